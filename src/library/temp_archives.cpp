/*
 * Builds the list of archives to spare as absolute paths from the active jobs that have one, then
 * hands it with the temporary folder to the cleanup; with a null manager the list stays empty.
 */
#include "library/temp_archives.h"

#include <QFileInfo>
#include <QStringList>

#include "files/folder_cleanup.h"
#include "library/download_manager.h"
#include "library/quest_paths.h"

namespace TempArchives {

int clear(const DownloadManager* manager)
{
    QStringList keep;
    if (manager) {
        for (const DownloadManager::JobPtr& job : manager->active_jobs())
            if (!job->zip_path.isEmpty())
                keep.append(QFileInfo(job->zip_path).absoluteFilePath());
    }
    return FolderCleanup::empty(QuestPaths::resolve(QuestPaths::beatsaver_temp_dir()), keep);
}

}  // namespace TempArchives
