package com.morvane.tundrel.quorvel;

import java.io.IOException;
import java.io.OutputStream;

/**
 * A folder that a copy writes into: a folder of a granted document tree on
 * the device, a plain folder in the tests.
 */
public interface TargetFolder {
    /** The sub-folder of that name, or null when there is none. */
    TargetFolder folder(String name) throws IOException;

    /** The sub-folder of that name, made when missing. */
    TargetFolder makeFolder(String name) throws IOException;

    /** A new file of that name, replacing one that is there. */
    OutputStream createFile(String name) throws IOException;

    /** Removes this folder with everything in it. */
    void remove() throws IOException;
}
