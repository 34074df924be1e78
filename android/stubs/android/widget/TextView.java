// Declaration-only stand-in of the Android class of the same name, so the
// plug-ins compile where no Android SDK is installed. Never shipped.
package android.widget;

import android.content.Context;
import android.view.View;

public class TextView extends View {
    public TextView(Context context) { super(context); throw new RuntimeException("Stub!"); }
    public final void setText(CharSequence text) { throw new RuntimeException("Stub!"); }
}
