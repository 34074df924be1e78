package com.morvane.tundrel.quorvel;

import android.app.Activity;
import android.content.ContentResolver;
import android.content.Context;
import android.content.Intent;
import android.content.UriPermission;
import android.content.pm.PackageManager;
import android.net.Uri;
import android.provider.DocumentsContract;
import android.util.Log;

import com.morvane.tundrel.bridge.PluginBridge;
import com.morvane.tundrel.bridge.PluginEvent;
import com.morvane.tundrel.bridge.PluginMethod;

import java.io.File;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * The shared-folder plug-in: a folder access granted once in the system's
 * picker and kept across runs, copies of the inbox's maps into Song Beater's
 * folder through it, and the system file manager opened at a folder. The
 * native side calls it on its interface thread; copies run on a worker of
 * their own and report through events.
 */
public final class Quorvel {
    public static final String NAME = "Quorvel";
    static final String EXTERNAL_STORAGE = "com.android.externalstorage.documents";
    private static final String TAG = "tundrel";
    // The system file managers, opened at their start when they do not take
    // a folder to show.
    private static final String[] FILE_MANAGERS = {"com.google.android.documentsui", "com.android.documentsui"};
    private static final int GRANT = Intent.FLAG_GRANT_READ_URI_PERMISSION | Intent.FLAG_GRANT_WRITE_URI_PERMISSION;

    private static volatile Quorvel instance;

    private final Context context;
    private final ExecutorService worker = Executors.newSingleThreadExecutor();
    private final AtomicBoolean copying = new AtomicBoolean();
    private final AtomicBoolean cancel = new AtomicBoolean();

    /** A granted tree that reaches Song Beater's folder. */
    static final class Grant {
        final Uri tree;
        final String treeId;
        final List<String> path;  // from the tree down to Song Beater's folder

        Grant(Uri tree, String treeId, List<String> path) {
            this.tree = tree;
            this.treeId = treeId;
            this.path = path;
        }
    }

    public Quorvel(Context context) {
        this.context = context;
        instance = this;
    }

    static Quorvel instance() {
        return instance;
    }

    @PluginMethod
    public boolean hasAccess() {
        return grant() != null;
    }

    @PluginMethod
    public String accessRoot() {
        final Grant grant = grant();
        return grant == null ? "" : DocumentIds.describe(grant.treeId);
    }

    /** Opens the system's folder picker; the answer comes as access_result. */
    @PluginMethod
    public void requestAccess() {
        final Intent intent = new Intent(context, FolderPickerActivity.class);
        if (!(context instanceof Activity))
            intent.addFlags(Intent.FLAG_ACTIVITY_NEW_TASK);
        try {
            context.startActivity(intent);
        } catch (RuntimeException e) {
            Log.w(TAG, "folder picker could not start", e);
            accessResult(false, "Системный выбор папки недоступен");
        }
    }

    /** Starts a copy unless one runs; the running one reports for both. */
    @PluginMethod
    public void copyToSongBeater(String sourcePath, boolean deleteSource) {
        if (!copying.compareAndSet(false, true))
            return;
        final Grant grant = grant();
        if (grant == null) {
            copying.set(false);
            copyResult(false, 0, 0, "Нет доступа к папке Song Beater — выдай его в настройках");
            return;
        }
        cancel.set(false);
        final CopyRun.Listener listener = new CopyRun.Listener() {
            @Override
            public void progress(int done, int total, String name) {
                copyProgress(done, total, name);
            }

            @Override
            public void finished(boolean ok, int copied, int failed, String message) {
                copying.set(false);
                copyResult(ok, copied, failed, message);
            }
        };
        worker.execute(new Runnable() {
            @Override
            public void run() {
                final TargetFolder songs;
                try {
                    songs = songBeaterFolder(grant);
                } catch (IOException | RuntimeException e) {
                    listener.finished(false, 0, 0, "Папка Song Beater недоступна: " + e.getMessage());
                    return;
                }
                try {
                    new CopyRun(new File(sourcePath), songs, deleteSource, cancel, listener).run();
                } catch (RuntimeException e) {
                    listener.finished(false, 0, 0, "Перенос прерван: " + e.getMessage());
                }
            }
        });
    }

    @PluginMethod
    public void cancelCopy() {
        cancel.set(true);
    }

    @PluginMethod
    public boolean hasFileManager() {
        final PackageManager packages = context.getPackageManager();
        for (Intent intent : fileManagerIntents(DocumentIds.SONG_BEATER_FOLDERS[0])) {
            if (intent.resolveActivity(packages) != null)
                return true;
        }
        return false;
    }

    /** Opens the system file manager at a folder given relative to shared storage. */
    @PluginMethod
    public boolean openFileManager(String relativePath) {
        final String folder = DocumentIds.relative(relativePath);
        for (Intent intent : fileManagerIntents(folder)) {
            try {
                context.startActivity(intent);
                fileManagerResult(true, "Открыт файловый менеджер: " + (folder.isEmpty() ? "внутренняя память" : folder));
                return true;
            } catch (RuntimeException e) {
                Log.w(TAG, "file manager did not start: " + intent, e);
            }
        }
        return false;
    }

    @PluginMethod
    public boolean openSongBeaterFolder() {
        return openFileManager(DocumentIds.SONG_BEATER_FOLDERS[0]);
    }

    @PluginMethod
    public String folderSummary(String path) {
        if (path == null || path.isEmpty())
            return "";
        return FolderSummary.of(new File(path));
    }

    @PluginEvent("access_result")
    private static void accessResult(boolean ok, String message) {
        PluginBridge.emit(NAME, "access_result", ok, message);
    }

    @PluginEvent("copy_progress")
    private static void copyProgress(int done, int total, String name) {
        PluginBridge.emit(NAME, "copy_progress", done, total, name);
    }

    @PluginEvent("copy_result")
    private static void copyResult(boolean ok, int copied, int failed, String message) {
        PluginBridge.emit(NAME, "copy_result", ok, copied, failed, message);
    }

    @PluginEvent("file_manager_result")
    private static void fileManagerResult(boolean ok, String message) {
        PluginBridge.emit(NAME, "file_manager_result", ok, message);
    }

    // --- called by FolderPickerActivity on the main thread ---

    /** The picker closed: keeps a grant that reaches Song Beater's folder, gives back any other. */
    void onPicked(Uri tree, int flags, String failure) {
        if (tree == null) {
            accessResult(false, failure != null ? failure : "Папка не выбрана");
            return;
        }
        final ContentResolver resolver = context.getContentResolver();
        final String treeId;
        try {
            treeId = DocumentsContract.getTreeDocumentId(tree);
            resolver.takePersistableUriPermission(tree, flags & GRANT);
        } catch (RuntimeException e) {
            accessResult(false, "Система не сохранила доступ: " + e.getMessage());
            return;
        }
        final String chosen = DocumentIds.describe(treeId);
        if (DocumentIds.songBeaterFolder(treeId) < 0 || (flags & Intent.FLAG_GRANT_WRITE_URI_PERMISSION) == 0) {
            try {
                resolver.releasePersistableUriPermission(tree, flags & GRANT);
            } catch (RuntimeException ignored) {
                // Nothing was kept, so nothing is left to give back.
            }
            accessResult(false, "«" + chosen + "» не ведёт в папку Song Beater: выбери "
                    + DocumentIds.SONG_BEATER_FOLDERS[0] + " или папку выше");
            return;
        }
        accessResult(true, chosen);
    }

    // The granted tree closest to Song Beater's folder, or null.
    private Grant grant() {
        Grant best = null;
        final List<UriPermission> granted;
        try {
            granted = context.getContentResolver().getPersistedUriPermissions();
        } catch (RuntimeException e) {
            return null;
        }
        for (UriPermission permission : granted) {
            final Uri tree = permission.getUri();
            if (!permission.isWritePermission() || tree == null || !EXTERNAL_STORAGE.equals(tree.getAuthority()))
                continue;
            final String treeId;
            try {
                treeId = DocumentsContract.getTreeDocumentId(tree);
            } catch (RuntimeException e) {
                continue;  // a single document, not a tree
            }
            final int folder = DocumentIds.songBeaterFolder(treeId);
            if (folder < 0)
                continue;
            final List<String> path = DocumentIds.pathFrom(treeId, DocumentIds.forPath(DocumentIds.SONG_BEATER_FOLDERS[folder]));
            if (best == null || path.size() < best.path.size())
                best = new Grant(tree, treeId, path);
        }
        return best;
    }

    private TargetFolder songBeaterFolder(Grant grant) throws IOException {
        TargetFolder folder = SafTarget.root(context.getContentResolver(), grant.tree);
        for (String name : grant.path)
            folder = folder.makeFolder(name);
        return folder;
    }

    private List<Intent> fileManagerIntents(String folder) {
        final List<Intent> intents = new ArrayList<Intent>();
        final Intent view = new Intent(Intent.ACTION_VIEW);
        view.setDataAndType(DocumentsContract.buildDocumentUri(EXTERNAL_STORAGE, DocumentIds.forPath(folder)),
                DocumentsContract.Document.MIME_TYPE_DIR);
        // No grant flag: the provider's own file manager needs none, and
        // granting what the application does not hold would throw.
        view.addFlags(Intent.FLAG_ACTIVITY_NEW_TASK);
        intents.add(view);
        final PackageManager packages = context.getPackageManager();
        for (String name : FILE_MANAGERS) {
            final Intent launch = packages.getLaunchIntentForPackage(name);
            if (launch != null) {
                launch.addFlags(Intent.FLAG_ACTIVITY_NEW_TASK);
                intents.add(launch);
            }
        }
        return intents;
    }
}
