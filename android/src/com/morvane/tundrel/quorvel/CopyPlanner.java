package com.morvane.tundrel.quorvel;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.Comparator;
import java.util.List;

/**
 * Decides what a copy out of the inbox moves: every map folder directly in
 * it, in name order. Folders whose name starts with a dot are skipped, like
 * the application's own map count does; among them are the staging folders
 * of an install still running (".tundrel-staging-…"), which must not leave
 * half unpacked. Loose files and links are not maps; links inside a map are
 * not followed either.
 */
public final class CopyPlanner {
    public static final String STAGING_PREFIX = ".tundrel-staging-";

    /** One map folder to copy: its sub-folders and files relative to it, with '/'. */
    public static final class Item {
        public final String name;
        public final File folder;
        public final List<String> folders;  // parents before their children
        public final List<String> files;
        public final long bytes;

        Item(String name, File folder, List<String> folders, List<String> files, long bytes) {
            this.name = name;
            this.folder = folder;
            this.folders = Collections.unmodifiableList(folders);
            this.files = Collections.unmodifiableList(files);
            this.bytes = bytes;
        }
    }

    private static final Comparator<File> BY_NAME = new Comparator<File>() {
        @Override
        public int compare(File a, File b) {
            final int folded = a.getName().compareToIgnoreCase(b.getName());
            return folded != 0 ? folded : a.getName().compareTo(b.getName());
        }
    };

    private CopyPlanner() {
    }

    public static boolean isStaging(String name) {
        return name.startsWith(STAGING_PREFIX);
    }

    /** Whether a top-level entry of the inbox is a map folder to copy. */
    public static boolean isMapFolder(File entry) {
        final String name = entry.getName();
        if (name.isEmpty() || name.startsWith(".") || isStaging(name))
            return false;
        return isRealFolder(entry);
    }

    /** The map folders of {@code inbox}; empty when it is no folder. */
    public static List<Item> plan(File inbox) {
        final List<Item> items = new ArrayList<Item>();
        for (File entry : sorted(inbox)) {
            if (!isMapFolder(entry))
                continue;
            final List<String> folders = new ArrayList<String>();
            final List<String> files = new ArrayList<String>();
            final long bytes = walk(entry, "", folders, files);
            items.add(new Item(entry.getName(), entry, folders, files, bytes));
        }
        return items;
    }

    private static long walk(File folder, String prefix, List<String> folders, List<String> files) {
        long bytes = 0;
        final List<File> subfolders = new ArrayList<File>();
        for (File entry : sorted(folder)) {
            if (Files.isSymbolicLink(entry.toPath()))
                continue;
            final String relative = prefix + entry.getName();
            if (isRealFolder(entry)) {
                folders.add(relative);
                subfolders.add(entry);
            } else if (Files.isRegularFile(entry.toPath(), LinkOption.NOFOLLOW_LINKS)) {
                files.add(relative);
                bytes += entry.length();
            }
        }
        for (File sub : subfolders)
            bytes += walk(sub, prefix + sub.getName() + "/", folders, files);
        return bytes;
    }

    private static boolean isRealFolder(File entry) {
        return Files.isDirectory(entry.toPath(), LinkOption.NOFOLLOW_LINKS);
    }

    private static List<File> sorted(File folder) {
        final File[] entries = folder == null ? null : folder.listFiles();
        if (entries == null)
            return Collections.emptyList();
        final List<File> list = new ArrayList<File>(Arrays.asList(entries));
        Collections.sort(list, BY_NAME);
        return list;
    }
}
