package com.morvane.tundrel.quorvel;

/**
 * The counting of one copy run and the texts it ends with. Items are
 * numbered from 1 as they start, so "2 of 5" is shown while the second one
 * is being copied.
 */
public final class CopyProgress {
    private final int total;
    private int started;
    private int copied;
    private int failed;
    private int leftInInbox;
    private boolean cancelled;
    private String firstError;

    public CopyProgress(int total) {
        this.total = Math.max(0, total);
    }

    public int total() {
        return total;
    }

    /** An item starts: its number, from 1, never past the total. */
    public int begin() {
        if (started < total)
            ++started;
        return started;
    }

    /** The item started last was copied; its source stayed when {@code sourceRemoved} is false. */
    public void copied(boolean sourceRemoved) {
        ++copied;
        if (!sourceRemoved)
            ++leftInInbox;
    }

    public void failed(String name, String reason) {
        ++failed;
        if (firstError == null)
            firstError = name + ": " + reason;
    }

    public void cancel() {
        cancelled = true;
    }

    public int copiedCount() {
        return copied;
    }

    public int failedCount() {
        return failed;
    }

    /** Every item was copied and nothing stopped the run. */
    public boolean ok() {
        return !cancelled && failed == 0 && copied == total;
    }

    public String message() {
        if (cancelled)
            return "Перенос остановлен: перенесено " + copied + " из " + total;
        if (total == 0)
            return "Во «входящей» папке нет карт для Song Beater";
        final StringBuilder text = new StringBuilder();
        if (failed == 0) {
            text.append("Перенесено в Song Beater: ").append(FolderSummary.maps(copied));
        } else {
            text.append("Перенесено ").append(copied).append(" из ").append(total)
                .append(", не удалось: ").append(failed).append(" (").append(firstError).append(')');
        }
        if (leftInInbox > 0)
            text.append("; во «входящей» папке не удалось удалить: ").append(leftInInbox);
        return text.toString();
    }
}
