package com.morvane.tundrel.checks;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/** Folders on disk for the checks: made from a list of files, read back as "path=content" lines. */
final class Trees {
    private Trees() {
    }

    static File temp(String name) throws IOException {
        final File folder = Files.createTempDirectory("tundrel-" + name + "-").toFile();
        folder.deleteOnExit();
        return folder;
    }

    /** Writes "path=content" entries; a path ending in '/' is an empty folder. */
    static void make(File root, String... entries) throws IOException {
        for (String entry : entries) {
            final int equals = entry.indexOf('=');
            final String path = equals < 0 ? entry : entry.substring(0, equals);
            final File file = new File(root, path);
            if (path.endsWith("/")) {
                Files.createDirectories(file.toPath());
                continue;
            }
            Files.createDirectories(file.getParentFile().toPath());
            Files.write(file.toPath(), entry.substring(equals + 1).getBytes(StandardCharsets.UTF_8));
        }
    }

    /** Every file under root as "path=content", and every empty folder as "path/", sorted. */
    static List<String> read(File root) throws IOException {
        final List<String> lines = new ArrayList<String>();
        collect(root, "", lines);
        Collections.sort(lines);
        return lines;
    }

    private static void collect(File folder, String prefix, List<String> lines) throws IOException {
        final File[] entries = folder.listFiles();
        if (entries == null)
            return;
        if (entries.length == 0 && !prefix.isEmpty())
            lines.add(prefix);
        for (File entry : entries) {
            if (Files.isDirectory(entry.toPath(), LinkOption.NOFOLLOW_LINKS))
                collect(entry, prefix + entry.getName() + "/", lines);
            else
                lines.add(prefix + entry.getName() + "="
                        + new String(Files.readAllBytes(entry.toPath()), StandardCharsets.UTF_8));
        }
    }
}
