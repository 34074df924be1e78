package com.morvane.tundrel.checks;

import com.morvane.tundrel.quorvel.TargetFolder;

import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;

/** A target folder on the local disk that can be told to fail on a file of a given name. */
final class FileTarget implements TargetFolder {
    private final File folder;
    private final String failOn;

    FileTarget(File folder, String failOn) {
        this.folder = folder;
        this.failOn = failOn;
    }

    @Override
    public TargetFolder folder(String name) {
        final File child = new File(folder, name);
        return Files.isDirectory(child.toPath(), LinkOption.NOFOLLOW_LINKS) ? new FileTarget(child, failOn) : null;
    }

    @Override
    public TargetFolder makeFolder(String name) throws IOException {
        final File child = new File(folder, name);
        Files.createDirectories(child.toPath());
        return new FileTarget(child, failOn);
    }

    @Override
    public OutputStream createFile(String name) throws IOException {
        if (name.equals(failOn))
            throw new IOException("нет места");
        return new FileOutputStream(new File(folder, name));
    }

    @Override
    public void remove() throws IOException {
        delete(folder);
    }

    private static void delete(File file) throws IOException {
        final File[] children = file.listFiles();
        if (children != null && !Files.isSymbolicLink(file.toPath())) {
            for (File child : children)
                delete(child);
        }
        Files.delete(file.toPath());
    }
}
