/*
 * Deletes the files directly in a folder except the kept ones, then tries to remove its
 * subfolders.
 */
#include "files/folder_cleanup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace FolderCleanup {

int empty(const QString& path, const QStringList& keep)
{
    QDir dir(path);
    if (path.isEmpty() || !dir.exists())
        return 0;
    const QSet<QString> kept(keep.begin(), keep.end());
    int removed = 0;
    // Links count as files: the link goes, never what it points at.
    const QFileInfoList files =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : files) {
        // The paths are compared as text, so an entry of `keep` must be spelled just as
        // absoluteFilePath() gives it.
        if (kept.contains(file.absoluteFilePath()))
            continue;
        if (QFile::remove(file.absoluteFilePath()))
            ++removed;
    }
    const QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& folder : folders) {
        // rmdir() refuses a folder with content, which is what protects filled subfolders.
        if (!folder.isSymLink())
            dir.rmdir(folder.fileName());
    }
    return removed;
}

}  // namespace FolderCleanup
