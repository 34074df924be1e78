// Declaration-only stand-in of the Android class of the same name, so the
// plug-ins compile where no Android SDK is installed. Never shipped.
package android.content.pm;

public class PackageInfo {
    public String[] requestedPermissions;
    public int[] requestedPermissionsFlags;

    public PackageInfo() { throw new RuntimeException("Stub!"); }
}
