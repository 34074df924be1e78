// The archive download of a job: a Transfer with the archive's rules, whose
// progress goes into the job.

#include "library/download_manager.h"

#include "net/transfer.h"

#include <QFile>

#include <zip.h>

#include <algorithm>

// Translates the job-side waits into Transfer's own names. Being static, it can be checked without
// a manager.
Transfer::Params DownloadManager::transfer_params(const Timing& timing)
{
    Transfer::Params p;
    p.user_agent = QString::fromLatin1(USER_AGENT);
    p.whole_stall = timing.stall_seconds;
    p.no_data = timing.no_data_seconds;
    p.probe_timeout = timing.probe_timeout;
    p.range_stall = timing.chunk_stall_seconds;
    p.retry_pause = timing.chunk_retry_pause;
    p.retry_pause_max = timing.chunk_retry_pause_max;
    p.no_progress = timing.no_progress_seconds;
    return p;
}

qint64 DownloadManager::_content_range_total(const QStringList& headers)
{
    return Transfer::content_range_total(headers);
}

qint64 DownloadManager::_content_length(const QStringList& headers)
{
    return Transfer::content_length(headers);
}

qint64 DownloadManager::_total_from_headers(const QStringList& headers)
{
    return Transfer::total_from_headers(headers);
}

qint64 DownloadManager::_file_size(const QString& path)
{
    return Transfer::file_size(path);
}

QCoro::Task<Transfer::Result> DownloadManager::_fetch_resumable(QString url, QString dest, JobPtr job,
                                                              qint64 resume_from)
{
    // The manager may be destroyed during the await below, so no member is touched afterwards
    // until this pointer has been checked.
    QPointer<DownloadManager> self(this);
    Transfer::Result stopped;
    stopped.status = Transfer::Status::Stopped;
    if (job->cancelled)
        co_return stopped;

    Transfer transfer(url, dest, transfer_params(timing));
    // The total known from an earlier attempt goes along with the offset; it is 0 for a job that
    // never learned its size.
    transfer.resume_from(resume_from, job->total);
    connect(&transfer, &Transfer::progress, this, [this, job](qint64 received, qint64 total) {
        job->received = received;
        // An unknown size does not wipe out a total learned before.
        if (total > 0)
            job->total = total;
        Q_EMIT job_updated(job);
    });
    connect(&transfer, &Transfer::pieces_started, this, [job] { job->used_chunks = true; });
    const Job* key = job.get();
    // From here until the removal below, cancel() and the destructor can reach the running
    // transfer.
    _transfers.insert(key, &transfer);

    Transfer::Result out = co_await transfer.run();
    if (!self)
        co_return stopped;
    _transfers.remove(key);
    // A download that completed despite a late stop is returned as complete; _pipeline then
    // decides by the cancelled flag.
    if (out.status == Transfer::Status::Stopped || (job->cancelled && !out.ok()))
        co_return stopped;
    if (out.ok()) {
        job->received = out.received;
        // With 500 bytes received and no announced size, the total becomes 500, so progress()
        // reaches 1.0.
        job->total = std::max(out.total, out.received);
    }
    co_return out;
}

bool DownloadManager::_opens_as_zip(const QString& path)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return false;
    // Closes the archive without writing anything back to the file.
    zip_discard(archive);
    return true;
}
