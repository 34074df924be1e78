// Declaration-only stand-in of the Android class of the same name, so the
// plug-ins compile where no Android SDK is installed. Never shipped.
package android.content;

import android.net.Uri;

public final class UriPermission {
    private UriPermission() { throw new RuntimeException("Stub!"); }
    public Uri getUri() { throw new RuntimeException("Stub!"); }
    public boolean isReadPermission() { throw new RuntimeException("Stub!"); }
    public boolean isWritePermission() { throw new RuntimeException("Stub!"); }
}
