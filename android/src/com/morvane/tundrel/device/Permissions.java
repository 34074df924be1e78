package com.morvane.tundrel.device;

import java.util.ArrayList;
import java.util.List;

/**
 * Which of the application's permissions count as held. The all-files right
 * is no runtime permission from Android 11 on: the system answers it apart
 * (isExternalStorageManager). On Android 10 it does not exist, and the
 * legacy write permission gives the same reach.
 */
public final class Permissions {
    public static final String ALL_FILES = "android.permission.MANAGE_EXTERNAL_STORAGE";
    public static final String WRITE_STORAGE = "android.permission.WRITE_EXTERNAL_STORAGE";
    public static final String READ_STORAGE = "android.permission.READ_EXTERNAL_STORAGE";
    public static final int SDK_ALL_FILES = 30;
    // PackageInfo.REQUESTED_PERMISSION_GRANTED
    static final int GRANTED_FLAG = 2;

    private Permissions() {
    }

    /**
     * The requested permissions that are held, in the manifest's order.
     * {@code flags} are PackageInfo's requestedPermissionsFlags beside them.
     */
    public static List<String> granted(String[] requested, int[] flags, int sdk, boolean storageManager) {
        final List<String> held = new ArrayList<String>();
        if (requested == null)
            return held;
        boolean legacyWrite = false;
        for (int i = 0; i < requested.length; ++i) {
            final boolean on = flags != null && i < flags.length && (flags[i] & GRANTED_FLAG) != 0;
            if (WRITE_STORAGE.equals(requested[i]))
                legacyWrite = on;
        }
        for (int i = 0; i < requested.length; ++i) {
            final String name = requested[i];
            if (name == null)
                continue;
            final boolean on;
            if (ALL_FILES.equals(name))
                on = allFiles(sdk, storageManager, legacyWrite);
            else
                on = flags != null && i < flags.length && (flags[i] & GRANTED_FLAG) != 0;
            if (on)
                held.add(name);
        }
        return held;
    }

    public static boolean allFiles(int sdk, boolean storageManager, boolean legacyWrite) {
        return sdk >= SDK_ALL_FILES ? storageManager : legacyWrite;
    }

    /** What to ask the system for: the runtime permissions behind a name, empty for the settings page. */
    public static String[] runtimeRequest(String name, int sdk) {
        if (ALL_FILES.equals(name))
            return sdk >= SDK_ALL_FILES ? new String[0] : new String[] {WRITE_STORAGE, READ_STORAGE};
        return new String[] {name};
    }
}
