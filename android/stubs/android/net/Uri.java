// Declaration-only stand-in of the Android class of the same name, so the
// plug-ins compile where no Android SDK is installed. Never shipped.
package android.net;

import android.os.Parcelable;

public abstract class Uri implements Parcelable, Comparable<Uri> {
    Uri() { throw new RuntimeException("Stub!"); }
    public static Uri parse(String uriString) { throw new RuntimeException("Stub!"); }
    public abstract String getAuthority();
    public abstract String toString();
}
