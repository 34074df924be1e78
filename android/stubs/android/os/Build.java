// Declaration-only stand-in of the Android class of the same name, so the
// plug-ins compile where no Android SDK is installed. Never shipped.
package android.os;

public class Build {
    public static final String MANUFACTURER = null;
    public static final String MODEL = null;

    public static class VERSION {
        public static final String RELEASE = null;
        public static final int SDK_INT = 0;

        public VERSION() { throw new RuntimeException("Stub!"); }
    }

    public Build() { throw new RuntimeException("Stub!"); }
}
