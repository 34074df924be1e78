package com.morvane.tundrel.quorvel;

import java.io.File;
import java.math.BigDecimal;
import java.math.RoundingMode;
import java.util.List;

/** What a folder holds for Song Beater, as one short line: "3 карты, 12.5 МБ". */
public final class FolderSummary {
    private static final long KB = 1024;
    private static final long MB = 1024 * 1024;

    private FolderSummary() {
    }

    public static String of(File folder) {
        final List<CopyPlanner.Item> items = CopyPlanner.plan(folder);
        if (items.isEmpty())
            return "карт нет";
        long bytes = 0;
        for (CopyPlanner.Item item : items)
            bytes += item.bytes;
        return maps(items.size()) + ", " + bytes(bytes);
    }

    /** "1 карта", "3 карты", "5 карт", "21 карта", "112 карт". */
    public static String maps(int count) {
        final int tens = Math.abs(count) % 100;
        final int ones = tens % 10;
        final String word;
        if (tens >= 11 && tens <= 14)
            word = "карт";
        else if (ones == 1)
            word = "карта";
        else if (ones >= 2 && ones <= 4)
            word = "карты";
        else
            word = "карт";
        return count + " " + word;
    }

    /** Sizes as the application writes them elsewhere: "4.5 МБ", "320 КБ", "12 Б". */
    public static String bytes(long bytes) {
        if (bytes >= MB)
            return fixed((double) bytes / MB, 1) + " МБ";
        if (bytes >= KB)
            return fixed((double) bytes / KB, 0) + " КБ";
        return bytes + " Б";
    }

    // The exact binary value rounded half to even, as C's printf does, so the
    // same size reads the same here and in the native screens.
    static String fixed(double value, int decimals) {
        return new BigDecimal(value).setScale(decimals, RoundingMode.HALF_EVEN).toPlainString();
    }
}
