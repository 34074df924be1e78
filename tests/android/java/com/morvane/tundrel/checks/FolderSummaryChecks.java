package com.morvane.tundrel.checks;

import com.morvane.tundrel.quorvel.FolderSummary;

import java.io.File;

final class FolderSummaryChecks {
    private FolderSummaryChecks() {
    }

    static void run(Check check) throws Exception {
        check.suite("FolderSummary");
        final Object[][] maps = {
            {0, "0 карт"}, {1, "1 карта"}, {2, "2 карты"}, {4, "4 карты"}, {5, "5 карт"},
            {11, "11 карт"}, {12, "12 карт"}, {14, "14 карт"}, {21, "21 карта"}, {22, "22 карты"},
            {25, "25 карт"}, {101, "101 карта"}, {111, "111 карт"}, {112, "112 карт"}, {1004, "1004 карты"},
        };
        for (Object[] c : maps)
            check.equal("maps " + c[0], c[1], FolderSummary.maps((Integer) c[0]));

        // The same texts as the native size formatting, rounding of exact halves included.
        final Object[][] sizes = {
            {0L, "0 Б"}, {1023L, "1023 Б"}, {1024L, "1 КБ"}, {1536L, "2 КБ"}, {2560L, "2 КБ"},
            {1048575L, "1024 КБ"}, {1048576L, "1.0 МБ"}, {1310720L, "1.2 МБ"}, {1415577L, "1.3 МБ"}, {1415578L, "1.4 МБ"},
            {5242879L, "5.0 МБ"}, {3L * 1024 * 1024 * 1024, "3072.0 МБ"},
        };
        for (Object[] c : sizes)
            check.equal("bytes " + c[0], c[1], FolderSummary.bytes((Long) c[0]));

        final File inbox = Trees.temp("summary");
        check.equal("an empty folder", "карт нет", FolderSummary.of(inbox));
        Trees.make(inbox, "A/info.dat=" + repeat('a', 2048), "B/song.egg=" + repeat('b', 1024),
                ".tundrel-staging-1-1-1/big=" + repeat('c', 9000), "loose=x");
        check.equal("maps and their size, staging left out", "2 карты, 3 КБ", FolderSummary.of(inbox));
        check.equal("a missing folder", "карт нет", FolderSummary.of(new File(inbox, "missing")));
    }

    private static String repeat(char c, int count) {
        final StringBuilder text = new StringBuilder();
        for (int i = 0; i < count; ++i)
            text.append(c);
        return text.toString();
    }
}
