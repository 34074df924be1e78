// Declaration-only stand-in of the Android class of the same name, so the
// plug-ins compile where no Android SDK is installed. Never shipped.
package android.os;

public class Environment {
    public Environment() { throw new RuntimeException("Stub!"); }
    public static boolean isExternalStorageManager() { throw new RuntimeException("Stub!"); }
}
