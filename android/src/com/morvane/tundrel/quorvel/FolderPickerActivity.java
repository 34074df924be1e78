package com.morvane.tundrel.quorvel;

import android.app.Activity;
import android.content.ActivityNotFoundException;
import android.content.Intent;
import android.os.Bundle;
import android.provider.DocumentsContract;

/**
 * An invisible step between the application and the system's folder picker,
 * so the picker's answer reaches the plug-in without going through Qt's own
 * activity.
 */
public final class FolderPickerActivity extends Activity {
    private static final int PICK = 1;
    private static final String STARTED = "started";

    @Override
    protected void onCreate(Bundle saved) {
        super.onCreate(saved);
        if (saved != null && saved.getBoolean(STARTED, false))
            return;  // recreated while the picker is up: its answer still comes here
        final Intent pick = new Intent(Intent.ACTION_OPEN_DOCUMENT_TREE);
        pick.putExtra(DocumentsContract.EXTRA_INITIAL_URI, DocumentsContract.buildDocumentUri(
                Quorvel.EXTERNAL_STORAGE, DocumentIds.forPath(DocumentIds.SONG_BEATER_FOLDERS[0])));
        pick.addFlags(Intent.FLAG_GRANT_READ_URI_PERMISSION | Intent.FLAG_GRANT_WRITE_URI_PERMISSION
                | Intent.FLAG_GRANT_PERSISTABLE_URI_PERMISSION | Intent.FLAG_GRANT_PREFIX_URI_PERMISSION);
        try {
            startActivityForResult(pick, PICK);
        } catch (ActivityNotFoundException e) {
            report(null, 0, "Системный выбор папки недоступен");
            finish();
        }
    }

    @Override
    protected void onSaveInstanceState(Bundle state) {
        super.onSaveInstanceState(state);
        state.putBoolean(STARTED, true);
    }

    @Override
    protected void onActivityResult(int request, int result, Intent data) {
        super.onActivityResult(request, result, data);
        if (request != PICK)
            return;
        if (result == RESULT_OK && data != null && data.getData() != null)
            report(data.getData(), data.getFlags(), null);
        else
            report(null, 0, null);
        finish();
    }

    private static void report(android.net.Uri tree, int flags, String failure) {
        final Quorvel plugin = Quorvel.instance();
        if (plugin != null)
            plugin.onPicked(tree, flags, failure);
    }
}
