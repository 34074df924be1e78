#pragma once

#include <QString>

// Where a job of the download queue stands. The texts ("queued", …) are the
// names the statuses carry wherever they are written out.
enum class JobStatus {
    Queued,       // waiting for a free slot
    Downloading,  // the transfer runs
    Installing,   // the archive is being unpacked
    Done,         // unpacked into its folder
    Failed,       // ended with an error text
    Stopped,      // stopped by the user
    Skipped,      // the map was already installed; nothing was fetched
};

inline bool job_status_active(JobStatus status)
{
    return status == JobStatus::Queued || status == JobStatus::Downloading || status == JobStatus::Installing;
}

inline QString job_status_key(JobStatus status)
{
    switch (status) {
    case JobStatus::Queued:
        return QStringLiteral("queued");
    case JobStatus::Downloading:
        return QStringLiteral("downloading");
    case JobStatus::Installing:
        return QStringLiteral("installing");
    case JobStatus::Done:
        return QStringLiteral("done");
    case JobStatus::Failed:
        return QStringLiteral("failed");
    case JobStatus::Stopped:
        return QStringLiteral("stopped");
    case JobStatus::Skipped:
        return QStringLiteral("skipped");
    }
    return QStringLiteral("failed");
}
