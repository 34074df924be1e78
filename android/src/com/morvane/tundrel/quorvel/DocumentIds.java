package com.morvane.tundrel.quorvel;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * Document ids of the external-storage provider ("primary:Android/data/x"):
 * building them from paths of shared storage, and telling whether a granted
 * folder reaches Song Beater's custom-songs folder.
 */
public final class DocumentIds {
    public static final String PRIMARY = "primary";
    public static final String SONG_BEATER_PACKAGE = "com.Playito.SongBeater";
    /** Where Song Beater reads, relative to shared storage; the first is preferred. */
    public static final String[] SONG_BEATER_FOLDERS = {
        "Android/data/" + SONG_BEATER_PACKAGE + "/CustomSongs",
        "Android/data/" + SONG_BEATER_PACKAGE + "/files/CustomSongs",
    };
    private static final String[] STORAGE_PREFIXES = {"/sdcard/", "/storage/emulated/0/", "sdcard/"};

    private DocumentIds() {
    }

    /** A path of shared storage, absolute ("/sdcard/x") or relative ("x"), in relative form "x". */
    public static String relative(String path) {
        if (path == null)
            return "";
        String p = path.trim().replace('\\', '/');
        for (String prefix : STORAGE_PREFIXES) {
            if (p.startsWith(prefix)) {
                p = p.substring(prefix.length());
                break;
            }
        }
        if (p.equals("/sdcard") || p.equals("/storage/emulated/0"))
            p = "";
        final List<String> parts = segments(p);
        return join(parts);
    }

    /** The document id of a folder of shared storage. */
    public static String forPath(String path) {
        return PRIMARY + ":" + relative(path);
    }

    /**
     * The folders to walk down from a granted tree to {@code target} (both
     * document ids): empty when the tree is the target, null when the tree
     * does not contain it. Names compare without case, as shared storage does.
     */
    public static List<String> pathFrom(String treeId, String targetId) {
        if (treeId == null || targetId == null)
            return null;
        final int treeColon = treeId.indexOf(':');
        final int targetColon = targetId.indexOf(':');
        if (treeColon < 0 || targetColon < 0)
            return null;
        if (!treeId.substring(0, treeColon).equalsIgnoreCase(targetId.substring(0, targetColon)))
            return null;
        final List<String> tree = segments(treeId.substring(treeColon + 1));
        final List<String> target = segments(targetId.substring(targetColon + 1));
        if (tree.size() > target.size())
            return null;
        for (int i = 0; i < tree.size(); ++i) {
            if (!tree.get(i).equalsIgnoreCase(target.get(i)))
                return null;
        }
        return Collections.unmodifiableList(new ArrayList<String>(target.subList(tree.size(), target.size())));
    }

    /** Song Beater's folder as the granted tree reaches it: its index in SONG_BEATER_FOLDERS, or -1. */
    public static int songBeaterFolder(String treeId) {
        for (int i = 0; i < SONG_BEATER_FOLDERS.length; ++i) {
            if (pathFrom(treeId, forPath(SONG_BEATER_FOLDERS[i])) != null)
                return i;
        }
        return -1;
    }

    /** A granted tree as the user reads it: "Android/data", "внутренняя память", "1A2B-3C4D/Music". */
    public static String describe(String treeId) {
        if (treeId == null)
            return "";
        final int colon = treeId.indexOf(':');
        final String volume = colon < 0 ? "" : treeId.substring(0, colon);
        final String path = join(segments(colon < 0 ? treeId : treeId.substring(colon + 1)));
        if (volume.isEmpty() || volume.equalsIgnoreCase(PRIMARY))
            return path.isEmpty() ? "внутренняя память" : path;
        return path.isEmpty() ? volume : volume + "/" + path;
    }

    private static List<String> segments(String path) {
        final List<String> parts = new ArrayList<String>();
        for (String part : path.split("/")) {
            if (!part.isEmpty() && !part.equals("."))
                parts.add(part);
        }
        return parts;
    }

    private static String join(List<String> parts) {
        final StringBuilder text = new StringBuilder();
        for (String part : parts) {
            if (text.length() > 0)
                text.append('/');
            text.append(part);
        }
        return text.toString();
    }
}
