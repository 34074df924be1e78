// Declaration-only stand-in of the Android class of the same name, so the
// plug-ins compile where no Android SDK is installed. Never shipped.
package android.database;

import java.io.Closeable;

public interface Cursor extends Closeable {
    boolean moveToNext();
    String getString(int columnIndex);
    void close();
}
