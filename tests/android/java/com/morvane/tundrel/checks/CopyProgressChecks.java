package com.morvane.tundrel.checks;

import com.morvane.tundrel.quorvel.CopyProgress;

final class CopyProgressChecks {
    private CopyProgressChecks() {
    }

    // Steps: 'c' copied, 'k' copied but its source stayed, 'f' failed, 'x' cancelled.
    private static CopyProgress replay(int total, String steps) {
        final CopyProgress progress = new CopyProgress(total);
        for (char step : steps.toCharArray()) {
            if (step == 'x') {
                progress.cancel();
                break;
            }
            progress.begin();
            if (step == 'c' || step == 'k')
                progress.copied(step == 'c');
            else
                progress.failed("M" + progress.failedCount(), "нет места");
        }
        return progress;
    }

    static void run(Check check) {
        check.suite("CopyProgress");
        final Object[][] cases = {
            // total, steps, ok, copied, failed, message
            {0, "", true, 0, 0, "Во «входящей» папке нет карт для Song Beater"},
            {1, "c", true, 1, 0, "Перенесено в Song Beater: 1 карта"},
            {3, "ccc", true, 3, 0, "Перенесено в Song Beater: 3 карты"},
            {5, "ccccc", true, 5, 0, "Перенесено в Song Beater: 5 карт"},
            {3, "cfc", false, 2, 1, "Перенесено 2 из 3, не удалось: 1 (M0: нет места)"},
            {2, "ff", false, 0, 2, "Перенесено 0 из 2, не удалось: 2 (M0: нет места)"},
            {3, "cx", false, 1, 0, "Перенос остановлен: перенесено 1 из 3"},
            {2, "ck", true, 2, 0, "Перенесено в Song Beater: 2 карты; во «входящей» папке не удалось удалить: 1"},
        };
        for (Object[] c : cases) {
            final CopyProgress p = replay((Integer) c[0], (String) c[1]);
            final String name = c[0] + " items, steps " + c[1];
            check.equal(name + ": ok", c[2], p.ok());
            check.equal(name + ": copied", c[3], p.copiedCount());
            check.equal(name + ": failed", c[4], p.failedCount());
            check.equal(name + ": message", c[5], p.message());
        }

        final CopyProgress numbering = new CopyProgress(2);
        check.equal("first item is number 1", 1, numbering.begin());
        check.equal("second item is number 2", 2, numbering.begin());
        check.equal("never past the total", 2, numbering.begin());
        check.equal("a negative total counts as none", 0, new CopyProgress(-3).total());
    }
}
