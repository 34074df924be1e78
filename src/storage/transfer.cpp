// The resumable transfer of one map archive: a whole-file request streamed
// to disk, then ranged pieces of adaptive size when it stalls or is cut.

#include "storage/download_manager.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>

#include "api/bs_util.h"
#include "api/http.h"

namespace {

using Http::ReplyPtr;

// Seconds to whole milliseconds: 1.5 gives 1500, and a negative value gives 0.
int ms(double seconds)
{
    return int(std::max(0.0, seconds) * 1000.0);
}

// Watches one request: the overall limit, a stall limit restarted by every
// change of the byte count, and the user's stop. Lives as a child of the reply.
class RequestWatch : public QObject {
public:
    // The overall limit starts at once; a stall of 0 or less leaves the stall timer off, as
    // _probe_size() wants. The timer handlers set their flag before abort(), because the abort
    // finishes the reply and the code after the await reads the flags to learn the cause.
    RequestWatch(QNetworkReply* reply, double limit, double stall) : QObject(reply), _reply(reply)
    {
        _limit.setSingleShot(true);
        _limit.setTimerType(Qt::PreciseTimer);
        connect(&_limit, &QTimer::timeout, this, [this] {
            timed_out = true;
            _reply->abort();
        });
        _limit.start(ms(limit));
        _stall.setSingleShot(true);
        _stall.setTimerType(Qt::PreciseTimer);
        connect(&_stall, &QTimer::timeout, this, [this] {
            stalled = true;
            _reply->abort();
        });
        if (stall > 0)
            _stall.start(ms(stall));
    }

    // Bytes moved: the stall clock starts again, with the given limit.
    void moved(double stall)
    {
        // The limit may differ from the constructor's, which lets a caller allow a different wait
        // for the first bytes than between later ones.
        if (stall > 0)
            _stall.start(ms(stall));
    }

    void stop()
    {
        // A reply that has already finished keeps its result and is not marked as cancelled.
        if (_reply->isFinished())
            return;
        cancelled = true;
        _reply->abort();
    }

    // Ends the request for a reason of our own (an error status, a write
    // failure). The abort waits for the event loop, so the awaiting coroutine
    // never resumes inside the reply's own signal.
    void end()
    {
        if (ended)
            return;
        ended = true;
        // The watch is the timer's context object, so the call is dropped if the reply and its
        // watch are destroyed first.
        QTimer::singleShot(0, this, [this] {
            if (!_reply->isFinished())
                _reply->abort();
        });
    }

    // The request is over: no timer fires and no signal reaches the
    // handlers, whose captures end with the awaiting coroutine.
    void finish()
    {
        _limit.stop();
        _stall.stop();
        // Cuts the connections made with this watch as their context object, which includes the
        // callers' lambdas. Others on the reply stay.
        QObject::disconnect(_reply, nullptr, this, nullptr);
    }

    // These flags tell an abort of our own from a network failure, since both reach the awaiting
    // code as a finished reply with an error.
    bool cancelled = false;
    bool stalled = false;
    bool timed_out = false;
    bool ended = false;

private:
    QNetworkReply* _reply;
    QTimer _limit{this};
    QTimer _stall{this};
};

// Builds "Name: value" lines, the form in which the header parsers below expect them.
QStringList header_lines(const QNetworkReply* reply)
{
    QStringList lines;
    for (const auto& [name, value] : reply->rawHeaderPairs())
        lines.append(QString::fromLatin1(name) + QStringLiteral(": ") + QString::fromLatin1(value));
    return lines;
}

// Gives 0 when no HTTP status arrived, for example when the connection failed; such a reply passes
// the ">= 400" tests and has to be caught by transport_failed().
int status_of(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// A failure of the transport itself; an answer with an error status is none.
bool transport_failed(const QNetworkReply* reply, const RequestWatch* watch)
{
    return Http::outcome_of(reply, watch->timed_out) != Http::Outcome::Success;
}

QString transport_text(const QNetworkReply* reply, const RequestWatch* watch)
{
    return Http::_result_message(Http::outcome_of(reply, watch->timed_out), int(reply->error()));
}

// An error page's length says nothing about the archive, so it counts as 0, the value for
// "unknown" throughout.
qint64 announced_length(const QNetworkReply* reply)
{
    if (status_of(reply) >= 400)
        return 0;
    bool ok = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    return ok && length > 0 ? length : 0;
}

QString http_status_text(int status)
{
    return QStringLiteral("HTTP %1").arg(status);
}

// Redirects are followed, except from https down to http.
QNetworkRequest make_request(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", DownloadManager::USER_AGENT);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

QUrl startable(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return {};
    return parsed;
}

// Both ends are inclusive: 0 to 1023 asks for 1024 bytes.
QByteArray range_header(qint64 from, qint64 to)
{
    return QStringLiteral("bytes=%1-%2").arg(from).arg(to).toLatin1();
}

}  // namespace

qint64 DownloadManager::_content_range_total(const QStringList& headers)
{
    for (const QString& line : headers) {
        if (!line.toLower().startsWith(u"content-range:"))
            continue;
        const qsizetype slash = line.indexOf(QLatin1Char('/'));
        if (slash < 0)
            continue;
        bool ok = false;
        const qint64 total = line.mid(slash + 1).trimmed().toLongLong(&ok);
        if (ok)
            return total;
    }
    return 0;
}

qint64 DownloadManager::_content_length(const QStringList& headers)
{
    for (const QString& line : headers) {
        if (!line.toLower().startsWith(u"content-length:"))
            continue;
        bool ok = false;
        const qint64 length = line.mid(line.indexOf(QLatin1Char(':')) + 1).trimmed().toLongLong(&ok);
        if (ok)
            return length;
    }
    return 0;
}

qint64 DownloadManager::_total_from_headers(const QStringList& headers)
{
    // The range total goes first because in a partial answer Content-Length covers just the piece:
    // 100 for "bytes 0-99/5000".
    const qint64 range_total = _content_range_total(headers);
    return range_total > 0 ? range_total : _content_length(headers);
}

// A file that is missing or can't be opened counts as 0 bytes.
qint64 DownloadManager::_file_size(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.size();
}

// Starts with a whole-file request unless resume_from is above 0, then fetches the rest piece by
// piece. The arguments are taken by value so that they live in the coroutine's frame across
// suspensions. The manager may be destroyed during an await, so self is tested after each one
// before members are touched.
QCoro::Task<DownloadManager::FetchOutcome> DownloadManager::_fetch_resumable(QString url, QString dest, JobPtr job,
                                                                              qint64 resume_from)
{
    QPointer<DownloadManager> self(this);
    const auto stopped = [] { return FetchOutcome{false, true, QString()}; };
    const auto failure = [](const QString& error) { return FetchOutcome{false, false, error}; };
    const FetchOutcome success{true, false, QString()};

    if (job->cancelled)
        co_return stopped();

    qint64 offset = resume_from;
    qint64 shown = resume_from;
    qint64 total = 0;

    if (offset <= 0) {
        const FullOutcome full =
            co_await _full_request(url, dest, job, timing.full_request_timeout, timing.stall_seconds);
        if (!self)
            co_return stopped();
        total = full.total;
        // With no known total, a request that ended normally is accepted as the whole file.
        if (full.ok && (total <= 0 || full.received >= total)) {
            job->received = full.received;
            job->total = std::max(total, full.received);
            co_return success;
        }
        if (full.cancelled || job->cancelled)
            co_return stopped();
        // Pieces continue from what is on disk, while the displayed count may include bytes that
        // were received but not written, so that progress does not jump back.
        offset = full.received;
        shown = std::max(offset, full.client_bytes);
        // The request may have been cut just after the last byte; the file is complete all the
        // same.
        if (total > 0 && offset >= total)
            co_return success;
        // With nothing on disk and no stall, for instance after an error status, pieces are not
        // tried. A stall at 0 bytes does go on to pieces.
        if (offset <= 0 && !full.stalled)
            co_return failure(full.error.isEmpty() ? QStringLiteral("Не удалось скачать файл") : full.error);
        if (full.stalled) {
            const qint64 probed = co_await _probe_size(url, offset, job);
            if (!self || job->cancelled)
                co_return stopped();
            if (probed > total)
                total = probed;
        }
    }

    job->used_chunks = true;
    // size is the next piece's length and cap its upper bound. cap only goes down during the
    // transfer, so a length that failed is not tried again.
    qint64 size = CHUNK_INITIAL;
    qint64 cap = CHUNK_MAX;
    int good = 0;
    int failed = 0;

    // Reached on a resume, or when the first request did not reveal the size. A total left in the
    // job serves as a last resort if it lies beyond the offset.
    if (total <= 0) {
        total = co_await _probe_size(url, offset, job);
        if (!self || job->cancelled)
            co_return stopped();
        if (total <= 0 && job->total > offset)
            total = job->total;
    }
    job->received = std::max(offset, shown);
    if (total > 0)
        job->total = total;
    Q_EMIT job_updated(job);

    // While the total is unknown the loop runs on until a piece reports the end of the file.
    while (total <= 0 || offset < total) {
        if (job->cancelled)
            co_return stopped();
        const PieceOutcome piece = co_await _fetch_piece(url, dest, job, offset, offset + size - 1);
        if (!self)
            co_return stopped();
        if (piece.ok) {
            ++good;
            const qint64 n = piece.received;
            // Advances by what was really received, so a short piece leaves no gap: the next range
            // starts right behind it.
            offset += n;
            job->received = offset;
            if (piece.total > 0) {
                total = piece.total;
                job->total = total;
            }
            Q_EMIT job_updated(job);
            // A full piece doubles the next one up to cap. A short piece before the end suggests a
            // limit on the server's side, so both values drop to its length but not below
            // CHUNK_MIN: asking 4 MB and getting 1 MB makes later requests 1 MB, if CHUNK_MIN is
            // smaller.
            if (n >= size) {
                size = std::min(size * 2, cap);
            } else if (offset < total || total <= 0) {
                const qint64 limit = std::max(CHUNK_MIN, n);
                cap = std::min(cap, limit);
                size = std::min(size, limit);
            }
        } else {
            if (piece.cancelled || job->cancelled)
                co_return stopped();
            // A fatal answer would be the same for a smaller piece, so there is no retry.
            if (piece.fatal)
                co_return failure(piece.error.isEmpty() ? QStringLiteral("сервер не поддерживает докачку")
                                                        : piece.error);
            ++failed;
            // Must come before size is halved, as it uses the length that has just failed.
            cap = std::max(CHUNK_MIN, size / 2);
            size /= 2;
            const QString reason = piece.error.isEmpty() ? QStringLiteral("нет ответа") : piece.error;
            // Two failures without a single good piece end the attempt early, before the size has
            // shrunk all the way.
            if (failed >= 2 && good == 0)
                co_return failure(QStringLiteral("Сервер не отдаёт файл: ни целиком, ни кусками (%1)").arg(reason));
            // This bounds the retries. From four times CHUNK_MIN, failures leave twice, then once
            // CHUNK_MIN, and the third one gives up; good pieces in between can't raise the size
            // past cap.
            if (size < CHUNK_MIN)
                co_return failure(QStringLiteral("Загрузка встала на %1 из %2: %3")
                                      .arg(BSUtil::format_bytes(offset), BSUtil::format_bytes(total), reason));
            // A stop during the pause is noticed at the head of the loop.
            co_await QCoro::sleepFor(std::chrono::milliseconds(ms(timing.chunk_retry_pause)));
            if (!self)
                co_return stopped();
        }
        if (total > 0 && offset >= total)
            break;
        // Without a known total, a piece shorter than asked or a 416 answer is the sign that the
        // file has ended.
        if (total <= 0 && piece.ok && piece.eof)
            break;
        // An empty end of file before the known total: asking again would
        // get the same; the size test below reports it.
        if (piece.ok && piece.received == 0)
            break;
    }

    if (total > 0) {
        // Measures the file itself instead of relying on the offset. When the size was never
        // learnt there is nothing to compare with.
        const qint64 on_disk = _file_size(dest);
        if (on_disk < total)
            co_return failure(QStringLiteral("Файл скачан не полностью (%1 из %2)")
                                  .arg(BSUtil::format_bytes(on_disk), BSUtil::format_bytes(total)));
    }
    co_return success;
}

// Streams the archive into dest as it arrives. The outcome's received is the size on disk, from
// which pieces can go on; stalled tells the caller that pieces are worth trying even if nothing
// came.
QCoro::Task<DownloadManager::FullOutcome> DownloadManager::_full_request(QString url, QString dest, JobPtr job,
                                                                          double limit, double stall)
{
    QPointer<DownloadManager> self(this);
    FullOutcome out;

    // A fresh start never appends to an old file.
    if (QFileInfo::exists(dest))
        QFile::remove(dest);

    const QUrl target = startable(url);
    QNetworkAccessManager* network = Http::network();
    if (target.isEmpty() || !network) {
        out.error = QStringLiteral("Не удалось начать загрузку");
        co_return out;
    }
    QFile file(dest);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        out.error = Http::_result_message(Http::Outcome::FileOpenFailed);
        co_return out;
    }

    ReplyPtr reply(network->get(make_request(target)));
    if (!reply) {
        file.close();
        out.error = QStringLiteral("Не удалось начать загрузку");
        co_return out;
    }
    // Qt reads the socket on its own thread; unbounded, a fast server piles
    // the archive up in memory whenever the interface thread falls behind.
    reply->setReadBufferSize(READ_BUFFER_BYTES);
    // The first stall limit is no_data_seconds, the wait for the first bytes; after that each
    // change of the count restarts the clock with the stall argument.
    auto* watch = new RequestWatch(reply.get(), limit, timing.no_data_seconds);
    QNetworkReply* raw = reply.get();
    const Job* key = job.get();
    // The callback may outlive the reply, and with it the watch; the QPointer then turns a late
    // stop into nothing.
    _watch(key, [w = QPointer<RequestWatch>(watch)] {
        if (w)
            w->stop();
    });

    int error_status = 0;
    bool write_failed = false;
    qint64 last_count = 0;
    qint64 announced = 0;

    // An error status body is never written into the archive.
    const auto drain = [&] {
        // Data is taken out even when it will be dropped: the read buffer is bounded, and a full
        // one would hold up the rest of the reply.
        const QByteArray data = raw->isOpen() ? raw->readAll() : QByteArray();
        if (error_status || write_failed)
            return;
        const int status = status_of(raw);
        if (status >= 400) {
            error_status = status;  // the body is read and dropped
            return;
        }
        // A short write counts as a failure. This runs inside the reply's signal, hence end() and
        // not stop().
        if (!data.isEmpty() && file.write(data) != data.size()) {
            write_failed = true;
            watch->end();
        }
    };
    connect(raw, &QNetworkReply::readyRead, watch, drain);
    // The announced size is the Content-Length: the client's own total turns
    // into the count itself when a body of unknown size ends or is aborted.
    connect(raw, &QNetworkReply::metaDataChanged, watch, [&] { announced = announced_length(raw); });
    connect(raw, &QNetworkReply::downloadProgress, watch, [&, self, job, stall](qint64 count, qint64) {
        if (error_status || !self)
            return;
        // A signal that repeats the same count is no progress and must not restart the stall
        // clock.
        if (count == last_count)
            return;
        last_count = count;
        job->received = count;
        // Keeps the total from falling below the count; with no announced size the two are equal.
        job->total = std::max(count, announced);
        watch->moved(stall);
        Q_EMIT self->job_updated(job);
    });

    co_await raw;
    watch->finish();
    // finish() has cut readyRead, so whatever is still buffered is collected here. After an abort
    // by a stop or a timer it is left out.
    if (!watch->cancelled && !watch->stalled && !watch->timed_out)
        drain();
    // Writes sit in the file's buffer; a full disk may only show now.
    if (!file.flush())
        write_failed = true;
    file.close();
    if (self)
        self->_unwatch(key);

    out.client_bytes = last_count;
    // An aborted request may not fall back on the headers for its total below.
    const bool completed = !watch->cancelled && !watch->stalled && !watch->timed_out && !watch->ended;
    out.total = std::max(announced, announced_length(raw));
    if (out.total <= 0 && completed)
        out.total = _total_from_headers(header_lines(raw));
    out.received = _file_size(dest);

    // Our own reasons are tested before the transport, because an abort also looks like a
    // transport failure and would hide the real cause.
    if (watch->cancelled) {
        out.cancelled = true;
    } else if (watch->stalled) {
        out.stalled = true;
    } else if (error_status) {
        out.error = http_status_text(error_status);
    } else if (write_failed) {
        out.error = Http::_result_message(Http::Outcome::FileWriteFailed);
    } else if (transport_failed(raw, watch)) {
        out.error = transport_text(raw, watch);
    } else if (status_of(raw) >= 400) {
        out.error = http_status_text(status_of(raw));
    } else if (out.total > 0 && out.received < out.total) {
        // A body that ended early is treated like a stall: with 600 of 1000 bytes on disk the
        // caller goes on with pieces from byte 600.
        out.stalled = true;
    } else {
        out.ok = true;
    }
    co_return out;
}

// Collects the piece in memory and writes it after the answer has been checked, so a refused or
// incomplete piece leaves the file as it was. fatal in the outcome means that asking again with a
// smaller range is pointless.
QCoro::Task<DownloadManager::PieceOutcome> DownloadManager::_fetch_piece(QString url, QString dest, JobPtr job,
                                                                          qint64 from, qint64 to)
{
    QPointer<DownloadManager> self(this);
    PieceOutcome out;
    // Returns a copy of out, so fields set earlier, such as total or cancelled, go along with the
    // error.
    const auto fail = [&out](const QString& error, bool fatal = false) {
        out.ok = false;
        out.error = error;
        out.fatal = fatal;
        return out;
    };

    const QUrl target = startable(url);
    QNetworkAccessManager* network = Http::network();
    if (target.isEmpty() || !network)
        co_return fail(QStringLiteral("Не удалось отправить запрос фрагмента"));
    QNetworkRequest request = make_request(target);
    request.setRawHeader("Range", range_header(from, to));
    ReplyPtr reply(network->get(request));
    if (!reply)
        co_return fail(QStringLiteral("Не удалось отправить запрос фрагмента"));

    const double stall = timing.chunk_stall_seconds;
    auto* watch = new RequestWatch(reply.get(), timing.chunk_request_timeout, stall);
    QNetworkReply* raw = reply.get();
    const Job* key = job.get();
    _watch(key, [w = QPointer<RequestWatch>(watch)] {
        if (w)
            w->stop();
    });
    const qint64 expected = to - from + 1;
    QByteArray body;
    bool oversized = false;
    // Starts at -1 so that a first report of 0 bytes also restarts the stall clock.
    qint64 last_count = -1;
    // Bytes are taken as they come so that a server sending far more than
    // asked is cut off instead of filling memory.
    connect(raw, &QNetworkReply::readyRead, watch, [&] {
        const QByteArray data = raw->readAll();
        // An error page is never kept: only its status counts.
        if (oversized || status_of(raw) >= 400)
            return;
        body.append(data);
        // The connection is ended here, and the body is refused further down without being
        // written.
        if (body.size() > expected) {
            oversized = true;
            watch->end();
        }
    });
    connect(raw, &QNetworkReply::downloadProgress, watch, [&, stall](qint64 count, qint64) {
        if (count != last_count) {
            last_count = count;
            watch->moved(stall);
        }
    });

    co_await raw;
    watch->finish();
    // finish() has cut readyRead, so the last buffered bytes are fetched here. An aborted reply
    // may already be closed.
    if (raw->isOpen()) {
        const QByteArray rest = raw->readAll();
        if (!oversized && status_of(raw) < 400)
            body.append(rest);
    }
    if (self)
        self->_unwatch(key);

    if (watch->cancelled) {
        out.cancelled = true;
        co_return fail(QStringLiteral("остановлено"));
    }
    if (watch->stalled)
        co_return fail(QStringLiteral("фрагмент не докачался (таймаут)"));
    const int status = status_of(raw);
    const QStringList headers = header_lines(raw);
    out.total = _content_range_total(headers);
    // A 200 answer from byte 0 carries the whole file, so its Content-Length is the total. For a
    // partial answer it would be the piece's length.
    if (out.total <= 0 && status == 200 && from == 0)
        out.total = _content_length(headers);

    if (status >= 400 && !watch->timed_out) {
        // Asking past the end of a file whose size is only now learnt, or of
        // one whose size the server never tells: nothing more comes.
        if (status == 416 && (out.total > 0 ? out.total == from : from > 0)) {
            out.ok = true;
            out.eof = true;
            co_return out;
        }
        // A server error may pass; a refusal of the request itself will not.
        const bool passing = status >= 500 || status == 408 || status == 429;
        // So 503 or 429 is retried with a smaller piece, while 403, 404 or a 416 that did not
        // match above ends the transfer.
        co_return fail(http_status_text(status), !passing);
    }
    // Must come before the transport test, since end() aborted the reply and it would otherwise be
    // reported as a network failure that can be retried.
    if (oversized) {
        if (status == 200 && from > 0)
            co_return fail(QStringLiteral("сервер игнорирует Range-запросы (ответ 200 вместо 206)"), true);
        co_return fail(QStringLiteral("сервер вернул больше запрошенного куска"), true);
    }
    if (transport_failed(raw, watch))
        co_return fail(transport_text(raw, watch));

    // An empty body with a good status is not taken as the end of the file but as a failure to
    // retry.
    if (body.isEmpty())
        co_return fail(QStringLiteral("пустой фрагмент"));
    // The same refusal for a file small enough to fit the piece: 500 bytes sent from the start,
    // when 1024 from byte 200 were asked, are not oversized but would land in the wrong place.
    if (status == 200 && from > 0)
        co_return fail(QStringLiteral("сервер игнорирует Range-запросы (ответ 200 вместо 206)"), true);
    // Catches an excess that only showed up in the rest read after the reply had finished.
    if (body.size() > expected)
        co_return fail(QStringLiteral("сервер вернул больше запрошенного куска"), true);

    QFile file(dest);
    // Opening with WriteOnly truncates, so that mode is used just to create a missing file.
    // ReadWrite keeps the bytes already there.
    if (!file.exists()) {
        if (!file.open(QIODevice::WriteOnly))
            co_return fail(QStringLiteral("Не удалось создать файл для загрузки"));
        file.close();
    }
    if (!file.open(QIODevice::ReadWrite))
        co_return fail(QStringLiteral("Не удалось открыть файл для дозаписи"));
    // Writing at from, not at the file's end, lets a retry overwrite what a failed write left
    // behind. The flush brings out a full disk before the piece is reported as good.
    const bool written = file.seek(from) && file.write(body) == body.size() && file.flush();
    file.close();
    if (!written)
        co_return fail(Http::_result_message(Http::Outcome::FileWriteFailed));

    out.ok = true;
    out.received = body.size();
    // Less than asked, say 300 of 1024 bytes, may be the end of the file; the caller relies on
    // this only while the total is unknown.
    out.eof = body.size() < expected;
    co_return out;
}

// Learns the file's size from the headers of a small ranged request. The result 0 means "unknown"
// and also covers a stop, so callers test job->cancelled themselves.
QCoro::Task<qint64> DownloadManager::_probe_size(QString url, qint64 offset, JobPtr job)
{
    QPointer<DownloadManager> self(this);
    const QUrl target = startable(url);
    QNetworkAccessManager* network = Http::network();
    if (target.isEmpty() || !network)
        co_return 0;
    QNetworkRequest request = make_request(target);
    request.setRawHeader("Range", range_header(offset, offset + PROBE_LENGTH));
    ReplyPtr reply(network->get(request));
    if (!reply)
        co_return 0;
    // A stall limit of 0 turns that timer off; the overall limit is enough for so short a request.
    auto* watch = new RequestWatch(reply.get(), timing.probe_timeout, 0);
    QNetworkReply* raw = reply.get();
    // A stop does not wait for the probe's answer.
    const Job* key = job.get();
    if (key) {
        _watch(key, [w = QPointer<RequestWatch>(watch)] {
            if (w)
                w->stop();
        });
    }
    // Only the headers count; the body is thrown away as it comes.
    connect(raw, &QNetworkReply::readyRead, watch, [raw] { raw->readAll(); });
    co_await raw;
    watch->finish();
    if (self && key)
        self->_unwatch(key);
    if (watch->cancelled || transport_failed(raw, watch))
        co_return 0;
    // "bytes 5000-5099/90000" gives 90000. A server that ignores the range and answers 200 gives
    // the same through its Content-Length.
    co_return _total_from_headers(header_lines(raw));
}
