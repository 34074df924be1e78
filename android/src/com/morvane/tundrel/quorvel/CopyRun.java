package com.morvane.tundrel.quorvel;

import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * Copies the inbox's map folders into Song Beater's folder, one item after
 * the other, and says how it went. A map that fails half-way is removed from
 * the target again unless it was there before, so Song Beater never sees a
 * half-copied new map. With deleteSource, each copied map leaves the inbox.
 */
public final class CopyRun implements Runnable {
    public interface Listener {
        void progress(int done, int total, String name);

        void finished(boolean ok, int copied, int failed, String message);
    }

    static final int BUFFER = 64 * 1024;

    private static final class Cancelled extends IOException {
        Cancelled() {
            super("cancelled");
        }
    }

    private final File inbox;
    private final TargetFolder songs;
    private final boolean deleteSource;
    private final AtomicBoolean cancel;
    private final Listener listener;

    public CopyRun(File inbox, TargetFolder songs, boolean deleteSource, AtomicBoolean cancel, Listener listener) {
        this.inbox = inbox;
        this.songs = songs;
        this.deleteSource = deleteSource;
        this.cancel = cancel;
        this.listener = listener;
    }

    @Override
    public void run() {
        if (!Files.isDirectory(inbox.toPath())) {
            listener.finished(false, 0, 0, "Нет «входящей» папки: " + inbox.getPath());
            return;
        }
        final List<CopyPlanner.Item> plan = CopyPlanner.plan(inbox);
        final CopyProgress progress = new CopyProgress(plan.size());
        for (CopyPlanner.Item item : plan) {
            if (cancel.get()) {
                progress.cancel();
                break;
            }
            listener.progress(progress.begin(), progress.total(), item.name);
            try {
                copy(item);
            } catch (Cancelled e) {
                progress.cancel();
                break;
            } catch (IOException | RuntimeException e) {
                progress.failed(item.name, reason(e));
                continue;
            }
            progress.copied(!deleteSource || removeTree(item.folder));
        }
        listener.finished(progress.ok(), progress.copiedCount(), progress.failedCount(), progress.message());
    }

    private void copy(CopyPlanner.Item item) throws IOException {
        final boolean existed = songs.folder(item.name) != null;
        final TargetFolder root = songs.makeFolder(item.name);
        try {
            final Map<String, TargetFolder> made = new HashMap<String, TargetFolder>();
            made.put("", root);
            for (String folder : item.folders)
                made.put(folder, parentOf(made, folder).makeFolder(nameOf(folder)));
            final byte[] buffer = new byte[BUFFER];
            for (String file : item.files)
                copyFile(new File(item.folder, file), parentOf(made, file), nameOf(file), buffer);
        } catch (IOException | RuntimeException e) {
            if (!existed) {
                try {
                    root.remove();
                } catch (IOException | RuntimeException ignored) {
                    // The copy's own failure is what the user needs to hear.
                }
            }
            throw e;
        }
    }

    private void copyFile(File source, TargetFolder parent, String name, byte[] buffer) throws IOException {
        try (InputStream in = new FileInputStream(source); OutputStream out = parent.createFile(name)) {
            int read;
            while ((read = in.read(buffer)) >= 0) {
                if (cancel.get())
                    throw new Cancelled();
                out.write(buffer, 0, read);
            }
        }
    }

    private static TargetFolder parentOf(Map<String, TargetFolder> made, String relative) throws IOException {
        final int slash = relative.lastIndexOf('/');
        final TargetFolder parent = made.get(slash < 0 ? "" : relative.substring(0, slash));
        if (parent == null)
            throw new IOException("нет папки для " + relative);
        return parent;
    }

    private static String nameOf(String relative) {
        return relative.substring(relative.lastIndexOf('/') + 1);
    }

    private static String reason(Exception e) {
        final String message = e.getMessage();
        return message == null || message.isEmpty() ? e.getClass().getSimpleName() : message;
    }

    /** Removes a folder and what is in it without following links; true when it is gone. */
    static boolean removeTree(File folder) {
        if (Files.isDirectory(folder.toPath(), LinkOption.NOFOLLOW_LINKS)) {
            final File[] entries = folder.listFiles();
            if (entries != null) {
                for (File entry : entries)
                    removeTree(entry);
            }
        }
        return folder.delete() || !Files.exists(folder.toPath(), LinkOption.NOFOLLOW_LINKS);
    }
}
