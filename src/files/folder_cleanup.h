#pragma once

#include <QString>
#include <QStringList>

// Emptying a cache or temporary folder.
namespace FolderCleanup {

// Deletes every file directly in the folder, then the subfolders that are
// empty (nothing inside a subfolder is touched). Files listed in `keep`
// (absolute paths) stay. A folder that cannot be opened is left alone.
// Gives the number of files deleted.
int empty(const QString& path, const QStringList& keep = {});

}  // namespace FolderCleanup
