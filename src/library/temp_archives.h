#pragma once

class DownloadManager;

// The folder of partial archives and of archives that failed to unpack.
namespace TempArchives {

// Empties it, sparing the archives of jobs that are running now (their
// transfer is still writing them). Jobs retried later start from the
// beginning. Gives the number of files deleted.
int clear(const DownloadManager* manager);

}  // namespace TempArchives
