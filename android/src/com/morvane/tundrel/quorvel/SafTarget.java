package com.morvane.tundrel.quorvel;

import android.content.ContentResolver;
import android.database.Cursor;
import android.net.Uri;
import android.provider.DocumentsContract;

import java.io.FileNotFoundException;
import java.io.IOException;
import java.io.OutputStream;

/** A folder of a document tree the user granted, written through its provider. */
final class SafTarget implements TargetFolder {
    // Keeps a display name as given: the external-storage provider adds an
    // extension only for types it knows.
    private static final String BINARY = "application/octet-stream";
    private static final String[] COLUMNS = {
        DocumentsContract.Document.COLUMN_DOCUMENT_ID,
        DocumentsContract.Document.COLUMN_DISPLAY_NAME,
        DocumentsContract.Document.COLUMN_MIME_TYPE,
    };

    private final ContentResolver resolver;
    private final Uri tree;
    private final String documentId;

    SafTarget(ContentResolver resolver, Uri tree, String documentId) {
        this.resolver = resolver;
        this.tree = tree;
        this.documentId = documentId;
    }

    /** The root folder of a granted tree. */
    static SafTarget root(ContentResolver resolver, Uri tree) {
        return new SafTarget(resolver, tree, DocumentsContract.getTreeDocumentId(tree));
    }

    String documentId() {
        return documentId;
    }

    @Override
    public TargetFolder folder(String name) throws IOException {
        final String[] child = child(name);
        if (child == null)
            return null;
        if (!DocumentsContract.Document.MIME_TYPE_DIR.equals(child[2]))
            throw new IOException("«" + name + "» — файл, а не папка");
        return new SafTarget(resolver, tree, child[0]);
    }

    @Override
    public TargetFolder makeFolder(String name) throws IOException {
        final TargetFolder existing = folder(name);
        if (existing != null)
            return existing;
        final Uri made = DocumentsContract.createDocument(resolver, uri(),
                DocumentsContract.Document.MIME_TYPE_DIR, name);
        if (made == null)
            throw new IOException("не удалось создать папку «" + name + "»");
        return new SafTarget(resolver, tree, DocumentsContract.getDocumentId(made));
    }

    @Override
    public OutputStream createFile(String name) throws IOException {
        final String[] existing = child(name);
        if (existing != null) {
            if (DocumentsContract.Document.MIME_TYPE_DIR.equals(existing[2]))
                throw new IOException("«" + name + "» — папка, а не файл");
            DocumentsContract.deleteDocument(resolver, DocumentsContract.buildDocumentUriUsingTree(tree, existing[0]));
        }
        final Uri made = DocumentsContract.createDocument(resolver, uri(), BINARY, name);
        if (made == null)
            throw new IOException("не удалось создать файл «" + name + "»");
        final OutputStream out = resolver.openOutputStream(made, "w");
        if (out == null)
            throw new FileNotFoundException("не удалось открыть «" + name + "»");
        return out;
    }

    @Override
    public void remove() throws IOException {
        if (!DocumentsContract.deleteDocument(resolver, uri()))
            throw new IOException("не удалось удалить папку");
    }

    private Uri uri() {
        return DocumentsContract.buildDocumentUriUsingTree(tree, documentId);
    }

    // {id, name, type} of the child of that name; shared storage ignores case.
    private String[] child(String name) throws IOException {
        final Uri children = DocumentsContract.buildChildDocumentsUriUsingTree(tree, documentId);
        final Cursor cursor = resolver.query(children, COLUMNS, null, null, null);
        if (cursor == null)
            throw new IOException("папка не читается");
        try {
            while (cursor.moveToNext()) {
                final String display = cursor.getString(1);
                if (display != null && display.equalsIgnoreCase(name))
                    return new String[] {cursor.getString(0), display, cursor.getString(2)};
            }
            return null;
        } finally {
            cursor.close();
        }
    }
}
