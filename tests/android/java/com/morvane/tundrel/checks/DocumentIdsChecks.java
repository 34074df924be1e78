package com.morvane.tundrel.checks;

import com.morvane.tundrel.quorvel.DocumentIds;

import java.util.Arrays;
import java.util.Collections;
import java.util.List;

final class DocumentIdsChecks {
    private DocumentIdsChecks() {
    }

    static void run(Check check) {
        check.suite("DocumentIds");
        final String[][] relative = {
            {"/sdcard/Android/data/com.morvane.tundrel/files/Tundrel/inbox", "Android/data/com.morvane.tundrel/files/Tundrel/inbox"},
            {"Android/data/com.morvane.tundrel/files/Tundrel/inbox/", "Android/data/com.morvane.tundrel/files/Tundrel/inbox"},
            {"/storage/emulated/0/Download", "Download"},
            {"sdcard/Music//x", "Music/x"},
            {"/sdcard", ""},
            {"/sdcard/", ""},
            {"", ""},
            {null, ""},
        };
        for (String[] c : relative)
            check.equal("relative " + c[0], c[1], DocumentIds.relative(c[0]));
        check.equal("document id of a path", "primary:Android/data", DocumentIds.forPath("/sdcard/Android/data/"));

        final String songs = "primary:Android/data/com.Playito.SongBeater/CustomSongs";
        final Object[][] paths = {
            {"primary:Android", Arrays.asList("data", "com.Playito.SongBeater", "CustomSongs")},
            {"primary:", Arrays.asList("Android", "data", "com.Playito.SongBeater", "CustomSongs")},
            {"primary:Android/data/com.Playito.SongBeater", Arrays.asList("CustomSongs")},
            {songs, Collections.emptyList()},
            {"primary:android/DATA/com.playito.songbeater", Arrays.asList("CustomSongs")},
            {"primary:Android/dat", null},
            {"primary:Download", null},
            {"primary:Android/data/com.Playito.SongBeater/CustomSongs/Map", null},
            {"1A2B-3C4D:Android", null},
            {"no-colon", null},
        };
        for (Object[] c : paths) {
            final List<String> actual = DocumentIds.pathFrom((String) c[0], songs);
            check.equal("path from " + c[0], c[1], actual);
        }

        final Object[][] folders = {
            {"primary:Android/data/com.Playito.SongBeater", 0},
            {"primary:Android/data/com.Playito.SongBeater/CustomSongs", 0},
            {"primary:Android/data/com.Playito.SongBeater/files", 1},
            {"primary:Android/data/com.Playito.SongBeater/files/CustomSongs", 1},
            {"primary:Android/data/com.beatgames.beatsaber", -1},
            {"primary:SongBeater/CustomSongs", -1},
        };
        for (Object[] c : folders)
            check.equal("Song Beater folder under " + c[0], c[1], DocumentIds.songBeaterFolder((String) c[0]));

        final String[][] described = {
            {"primary:", "внутренняя память"},
            {"primary:Android/data/", "Android/data"},
            {"1A2B-3C4D:Music", "1A2B-3C4D/Music"},
            {"1A2B-3C4D:", "1A2B-3C4D"},
        };
        for (String[] c : described)
            check.equal("describe " + c[0], c[1], DocumentIds.describe(c[0]));
    }
}
