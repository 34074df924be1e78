// Declaration-only stand-in of the Android class of the same name, so the
// plug-ins compile where no Android SDK is installed. Never shipped.
package android.content;

import android.content.pm.PackageManager;

public abstract class Context {
    public abstract ContentResolver getContentResolver();
    public abstract PackageManager getPackageManager();
    public abstract String getPackageName();
    public abstract void startActivity(Intent intent);
    public abstract int checkSelfPermission(String permission);
}
