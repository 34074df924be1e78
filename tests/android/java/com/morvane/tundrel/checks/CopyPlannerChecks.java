package com.morvane.tundrel.checks;

import com.morvane.tundrel.quorvel.CopyPlanner;

import java.io.File;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

final class CopyPlannerChecks {
    private CopyPlannerChecks() {
    }

    static void run(Check check) throws Exception {
        check.suite("CopyPlanner");
        final File inbox = Trees.temp("inbox");
        final File outside = Trees.temp("outside");
        Trees.make(outside, "secret.txt=not a map");
        Trees.make(inbox,
                "Map B/info.dat=0123456789",
                "Map B/song.egg=abc",
                "Map B/covers/x.jpg=12345",
                "map a/Info.dat=1",
                "Empty/",
                ".tundrel-staging-4242-1700000000000-1/info.dat=half",
                ".hidden/info.dat=h",
                "loose.zip=zip");
        Files.createSymbolicLink(new File(inbox, "linked").toPath(), outside.toPath());
        Files.createSymbolicLink(new File(inbox, "Map B/link.dat").toPath(), new File(outside, "secret.txt").toPath());
        Files.createSymbolicLink(new File(inbox, "Map B/linkdir").toPath(), outside.toPath());

        final List<CopyPlanner.Item> plan = CopyPlanner.plan(inbox);
        final List<String> names = new ArrayList<String>();
        for (CopyPlanner.Item item : plan)
            names.add(item.name);
        check.equal("map folders in name order, no staging, hidden, loose file or link",
                Arrays.asList("Empty", "map a", "Map B"), names);
        final CopyPlanner.Item b = plan.get(2);
        check.equal("files of a map, its own before its sub-folders', no links",
                Arrays.asList("info.dat", "song.egg", "covers/x.jpg"), b.files);
        check.equal("sub-folders of a map", Arrays.asList("covers"), b.folders);
        check.equal("bytes of a map", 18L, b.bytes);
        check.equal("an empty map folder is still one item", 0, plan.get(0).files.size());
        check.equal("nothing planned for a missing folder", 0, CopyPlanner.plan(new File(inbox, "missing")).size());
        check.equal("nothing planned for a file", 0, CopyPlanner.plan(new File(inbox, "loose.zip")).size());

        final Object[][] staging = {
            {".tundrel-staging-1-2-3", true},
            {".tundrel-staging-", true},
            {"tundrel-staging-1", false},
            {"Map .tundrel-staging-1", false},
        };
        for (Object[] c : staging)
            check.equal("is staging " + c[0], c[1], CopyPlanner.isStaging((String) c[0]));
    }
}
