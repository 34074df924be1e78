// The archive download of a job: a Transfer with the archive's rules, whose
// progress goes into the job.

#include "library/download_manager.h"

#include "net/transfer.h"

#include <QFile>

#include <zip.h>

#include <algorithm>

static_assert(DownloadManager::READ_BUFFER_BYTES == Transfer::READ_BUFFER_BYTES);
static_assert(DownloadManager::PROBE_LENGTH == Transfer::PROBE_LENGTH);

namespace {

// The archive's transfer rules, with the waits of the manager's timing.
Transfer::Params archive_params(const DownloadManager::Timing& timing)
{
    using DM = DownloadManager;
    Transfer::Params p;
    p.user_agent = QString::fromLatin1(DM::USER_AGENT);
    p.whole_timeout = timing.full_request_timeout;
    p.whole_stall = timing.stall_seconds;
    p.no_data = timing.no_data_seconds;
    p.probe_timeout = timing.probe_timeout;
    p.first_piece = DM::CHUNK_INITIAL;
    p.piece_max = DM::CHUNK_MAX;
    p.piece_floor = DM::CHUNK_MIN;
    p.piece_timeout = timing.chunk_request_timeout;
    p.piece_stall = timing.chunk_stall_seconds;
    p.retry_pause = timing.chunk_retry_pause;
    return p;
}

}  // namespace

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

QCoro::Task<DownloadManager::FetchOutcome> DownloadManager::_fetch_resumable(QString url, QString dest, JobPtr job,
                                                                              qint64 resume_from)
{
    QPointer<DownloadManager> self(this);
    FetchOutcome stopped;
    stopped.stopped = true;
    if (job->cancelled)
        co_return stopped;

    Transfer transfer(url, dest, archive_params(timing));
    transfer.resume_from(resume_from, job->total);
    connect(&transfer, &Transfer::progress, this, [this, job](qint64 received, qint64 total) {
        job->received = received;
        if (total > 0)
            job->total = total;
        Q_EMIT job_updated(job);
    });
    connect(&transfer, &Transfer::pieces_started, this, [job] { job->used_chunks = true; });
    const Job* key = job.get();
    _transfers.insert(key, &transfer);

    const Transfer::Outcome out = co_await transfer.run();
    if (!self)
        co_return stopped;
    _transfers.remove(key);
    if (out.stopped || (job->cancelled && !out.ok))
        co_return stopped;
    if (out.ok) {
        job->received = out.received;
        job->total = std::max(out.total, out.received);
    }
    co_return FetchOutcome{out.ok, false, out.error};
}

QCoro::Task<DownloadManager::PieceOutcome> DownloadManager::_fetch_piece(QString url, QString dest, JobPtr job,
                                                                          qint64 from, qint64 to)
{
    QPointer<DownloadManager> self(this);
    Transfer transfer(url, dest, archive_params(timing));
    const Job* key = job.get();
    _transfers.insert(key, &transfer);
    const Transfer::PieceOutcome out = co_await transfer.piece(from, to);
    if (self)
        _transfers.remove(key);
    co_return PieceOutcome{out.ok, out.received, out.total, out.eof, out.fatal, out.cancelled, out.error};
}

bool DownloadManager::_opens_as_zip(const QString& path)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return false;
    zip_discard(archive);
    return true;
}
