package com.morvane.tundrel.device;

import android.app.Activity;
import android.content.ActivityNotFoundException;
import android.content.Context;
import android.content.Intent;
import android.content.pm.ActivityInfo;
import android.content.pm.PackageInfo;
import android.content.pm.PackageManager;
import android.net.Uri;
import android.os.Build;
import android.os.Environment;
import android.provider.Settings;
import android.util.Log;

import java.util.List;

/**
 * Device facts and system requests for the native side, each one call that
 * never throws: a failure answers false or empty, and the reason goes to the
 * log.
 */
public final class DeviceFacts {
    private static final String TAG = "tundrel";
    private static final int REQUEST_CODE = 4711;

    private DeviceFacts() {
    }

    public static String model() {
        return Build.MODEL == null ? "" : Build.MODEL;
    }

    public static String manufacturer() {
        return Build.MANUFACTURER == null ? "" : Build.MANUFACTURER;
    }

    public static String osVersion() {
        return Build.VERSION.RELEASE == null ? "" : Build.VERSION.RELEASE;
    }

    public static String[] grantedPermissions(Context context) {
        try {
            final PackageInfo info = context.getPackageManager()
                    .getPackageInfo(context.getPackageName(), PackageManager.GET_PERMISSIONS);
            final List<String> held = Permissions.granted(info.requestedPermissions, info.requestedPermissionsFlags,
                    Build.VERSION.SDK_INT, storageManager());
            return held.toArray(new String[0]);
        } catch (PackageManager.NameNotFoundException | RuntimeException e) {
            Log.w(TAG, "permissions could not be read", e);
            return new String[0];
        }
    }

    public static boolean hasPermission(Context context, String name) {
        try {
            if (Permissions.ALL_FILES.equals(name)) {
                final boolean write = context.checkSelfPermission(Permissions.WRITE_STORAGE)
                        == PackageManager.PERMISSION_GRANTED;
                return Permissions.allFiles(Build.VERSION.SDK_INT, storageManager(), write);
            }
            return context.checkSelfPermission(name) == PackageManager.PERMISSION_GRANTED;
        } catch (RuntimeException e) {
            return false;
        }
    }

    /**
     * Brings up the system's prompt for a permission without waiting for the
     * answer. The all-files right has a settings page of its own (the one for
     * this application, else the general list, else the application's
     * details). True when a prompt or page was started.
     */
    public static boolean requestPermission(Context context, String name) {
        final String[] runtime = Permissions.runtimeRequest(name, Build.VERSION.SDK_INT);
        try {
            if (runtime.length > 0) {
                if (!(context instanceof Activity))
                    return false;
                ((Activity) context).requestPermissions(runtime, REQUEST_CODE);
                return true;
            }
            final Uri own = Uri.parse("package:" + context.getPackageName());
            final Intent[] pages = {
                new Intent(Settings.ACTION_MANAGE_APP_ALL_FILES_ACCESS_PERMISSION, own),
                new Intent(Settings.ACTION_MANAGE_ALL_FILES_ACCESS_PERMISSION),
                new Intent(Settings.ACTION_APPLICATION_DETAILS_SETTINGS, own),
            };
            for (Intent page : pages) {
                if (!(context instanceof Activity))
                    page.addFlags(Intent.FLAG_ACTIVITY_NEW_TASK);
                try {
                    context.startActivity(page);
                    return true;
                } catch (ActivityNotFoundException e) {
                    Log.w(TAG, "no settings page for " + page.getAction());
                }
            }
            return false;
        } catch (RuntimeException e) {
            Log.w(TAG, "permission request failed", e);
            return false;
        }
    }

    /** Fixed landscape, or following the device's sensor. */
    public static boolean setOrientation(Context context, boolean followSensor) {
        if (!(context instanceof Activity))
            return false;
        final Activity activity = (Activity) context;
        final int value = followSensor ? ActivityInfo.SCREEN_ORIENTATION_SENSOR
                                       : ActivityInfo.SCREEN_ORIENTATION_LANDSCAPE;
        activity.runOnUiThread(new Runnable() {
            @Override
            public void run() {
                try {
                    activity.setRequestedOrientation(value);
                } catch (RuntimeException e) {
                    Log.w(TAG, "orientation request failed", e);
                }
            }
        });
        return true;
    }

    private static boolean storageManager() {
        return Build.VERSION.SDK_INT >= Permissions.SDK_ALL_FILES && Environment.isExternalStorageManager();
    }
}
