package com.morvane.tundrel.checks;

import com.morvane.tundrel.device.Permissions;

import java.util.Arrays;
import java.util.Collections;

final class PermissionsChecks {
    private PermissionsChecks() {
    }

    static void run(Check check) {
        check.suite("Permissions");
        final String internet = "android.permission.INTERNET";
        final String all = Permissions.ALL_FILES;
        final String write = Permissions.WRITE_STORAGE;
        final String[] requested = {internet, all, write};
        final Object[][] cases = {
            // flags, sdk, storage manager, held
            {new int[] {2, 0, 0}, 30, true, Arrays.asList(internet, all)},
            {new int[] {2, 0, 0}, 30, false, Arrays.asList(internet)},
            {new int[] {2, 2, 2}, 32, false, Arrays.asList(internet, write)},
            {new int[] {2, 0, 2}, 29, false, Arrays.asList(internet, all, write)},
            {new int[] {2, 0, 0}, 29, true, Arrays.asList(internet)},
            {new int[] {3, 0, 1}, 29, false, Arrays.asList(internet)},
            {new int[] {2}, 30, false, Arrays.asList(internet)},
            {null, 30, true, Arrays.asList(all)},
        };
        for (Object[] c : cases) {
            final String name = "flags " + Arrays.toString((int[]) c[0]) + ", sdk " + c[1] + ", manager " + c[2];
            check.equal(name, c[3], Permissions.granted(requested, (int[]) c[0], (Integer) c[1], (Boolean) c[2]));
        }
        check.equal("nothing requested", Collections.<String>emptyList(), Permissions.granted(null, null, 30, true));

        final Object[][] asks = {
            {all, 30, Collections.<String>emptyList()},
            {all, 29, Arrays.asList(write, Permissions.READ_STORAGE)},
            {internet, 30, Arrays.asList(internet)},
        };
        for (Object[] c : asks)
            check.equal("request for " + c[0] + " on " + c[1], c[2],
                    Arrays.asList(Permissions.runtimeRequest((String) c[0], (Integer) c[1])));
    }
}
