// One resumable download: a whole-file request streamed to disk, then ranged
// pieces of adaptive size when it stalls or is cut.

#include "net/transfer.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>

#include "net/units.h"
#include "net/http.h"

namespace TransferDetail {

int ms(double seconds)
{
    return int(std::max(0.0, seconds) * 1000.0);
}

// Watches one request: the overall limit, a stall limit restarted by every
// change of the byte count, and the user's stop. Lives as a child of the reply.
class RequestWatch : public QObject {
public:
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
        if (stall > 0)
            _stall.start(ms(stall));
    }

    void stop()
    {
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
        QObject::disconnect(_reply, nullptr, this, nullptr);
    }

    bool cancelled = false;
    bool stalled = false;
    bool timed_out = false;
    bool ended = false;

private:
    QNetworkReply* _reply;
    QTimer _limit{this};
    QTimer _stall{this};
};

}  // namespace TransferDetail

namespace {

using Http::ReplyPtr;
using TransferDetail::ms;
using TransferDetail::RequestWatch;

QStringList header_lines(const QNetworkReply* reply)
{
    QStringList lines;
    for (const auto& [name, value] : reply->rawHeaderPairs())
        lines.append(QString::fromLatin1(name) + QStringLiteral(": ") + QString::fromLatin1(value));
    return lines;
}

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

qint64 announced_length(const QNetworkReply* reply)
{
    if (status_of(reply) >= 400)
        return 0;
    bool ok = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    return ok && length > 0 ? length : 0;
}

QNetworkRequest make_request(const QUrl& url, const QString& user_agent)
{
    QNetworkRequest request(url);
    if (!user_agent.isEmpty())
        request.setRawHeader("User-Agent", user_agent.toUtf8());
    // Never from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(Http::MAX_REDIRECTS);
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

QByteArray range_header(qint64 from, qint64 to)
{
    return QStringLiteral("bytes=%1-%2").arg(from).arg(to).toLatin1();
}

QString disk_text()
{
    return Http::_result_message(Http::Outcome::FileWriteFailed);
}

}  // namespace

Transfer::Transfer(QString url, QString dest, Params params, QObject* parent)
    : QObject(parent), _url(std::move(url)), _dest(std::move(dest)), _params(std::move(params))
{
}

Transfer::~Transfer()
{
    // The request outlives this object only until the event loop aborts it.
    _stop_soon();
}

void Transfer::resume_from(qint64 offset, qint64 known_total)
{
    _resume_from = std::max<qint64>(0, offset);
    _known_total = std::max<qint64>(0, known_total);
}

void Transfer::cancel()
{
    _cancelled = true;
    _stop_soon();
}

void Transfer::_stop_soon()
{
    // The request is aborted from the event loop, not from inside this call,
    // so whoever awaits run() sees the end after cancel() has returned; a
    // pause in progress ends at once.
    if (_watch) {
        QPointer<RequestWatch> watch = _watch;
        QTimer::singleShot(0, watch.data(), [watch] {
            if (watch)
                watch->stop();
        });
    }
    if (_pause_timer)
        _pause_timer->start(0);
}

void Transfer::_track(RequestWatch* watch)
{
    _watch = watch;
    // A stop asked for between the start and this point still applies.
    if (_cancelled)
        cancel();
}

QString Transfer::_fill(const QString& text, qint64 offset, qint64 total, const QString& reason) const
{
    QString out = text;
    out.replace(QLatin1String("{offset}"), Units::format_bytes(offset));
    out.replace(QLatin1String("{total}"), Units::format_bytes(total));
    out.replace(QLatin1String("{max}"), Units::format_bytes(_params.max_bytes));
    out.replace(QLatin1String("{reason}"), reason);
    return out;
}

qint64 Transfer::content_range_total(const QStringList& headers)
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

qint64 Transfer::content_length(const QStringList& headers)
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

qint64 Transfer::total_from_headers(const QStringList& headers)
{
    const qint64 range_total = content_range_total(headers);
    return range_total > 0 ? range_total : content_length(headers);
}

qint64 Transfer::content_range_start(const QStringList& headers)
{
    for (const QString& line : headers) {
        if (!line.toLower().startsWith(u"content-range:"))
            continue;
        // "Content-Range: bytes 100-199/500"
        QString value = line.mid(line.indexOf(QLatin1Char(':')) + 1).trimmed();
        if (!value.startsWith(QLatin1String("bytes"), Qt::CaseInsensitive))
            continue;
        value = value.mid(5).trimmed();
        const qsizetype dash = value.indexOf(QLatin1Char('-'));
        if (dash <= 0)
            continue;
        bool ok = false;
        const qint64 start = value.left(dash).trimmed().toLongLong(&ok);
        if (ok && start >= 0)
            return start;
    }
    return -1;
}

qint64 Transfer::file_size(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.size();
}

QCoro::Task<bool> Transfer::_pause()
{
    QPointer<Transfer> self(this);
    QTimer wait;
    wait.setSingleShot(true);
    wait.setTimerType(Qt::PreciseTimer);
    wait.start(ms(_params.retry_pause));
    _pause_timer = &wait;
    co_await wait;
    if (!self)
        co_return false;
    _pause_timer = nullptr;
    co_return !_cancelled;
}

QCoro::Task<Transfer::Outcome> Transfer::run()
{
    QPointer<Transfer> self(this);
    const auto stopped = [] {
        Outcome out;
        out.stopped = true;
        return out;
    };
    const auto failure = [this](const QString& error) {
        Outcome out;
        out.error = error;
        out.received = file_size(_dest);
        out.total = _total;
        return out;
    };
    const auto success = [this] {
        Outcome out;
        out.ok = true;
        out.received = file_size(_dest);
        out.total = std::max(_total, out.received);
        return out;
    };
    // Nothing beyond the ceiling is kept: a later attempt must not continue it.
    const auto too_large = [this, &failure] {
        QFile::remove(_dest);
        return failure(_fill(_params.too_large_text, 0, 0, {}));
    };

    if (_cancelled)
        co_return stopped();

    qint64 offset = _resume_from;
    qint64 shown = _resume_from;
    _total = 0;

    if (offset <= 0) {
        const WholeOutcome full = co_await whole();
        if (!self)
            co_return stopped();
        _total = full.total;
        if (full.ok && (_total <= 0 || full.received >= _total)) {
            if (_params.empty_is_failure && full.received <= 0)
                co_return failure(_params.nothing_text);
            co_return success();
        }
        if (full.cancelled || _cancelled)
            co_return stopped();
        if (full.fatal)
            co_return failure(full.error.isEmpty() ? _params.nothing_text : full.error);
        offset = full.received;
        shown = std::max(offset, full.client_bytes);
        if (_total > 0 && offset >= _total)
            co_return success();
        if (offset <= 0 && !full.stalled)
            co_return failure(full.error.isEmpty() ? _params.nothing_text : full.error);
        if (full.stalled && _params.probe) {
            const qint64 probed = co_await probe(offset);
            if (!self || _cancelled)
                co_return stopped();
            if (probed > _total)
                _total = probed;
        }
    }

    Q_EMIT pieces_started();
    qint64 size = _params.first_piece;
    qint64 cap = _params.piece_max;
    int good = 0;
    int failed = 0;

    if (_total <= 0) {
        if (_params.probe) {
            _total = co_await probe(offset);
            if (!self || _cancelled)
                co_return stopped();
        }
        if (_total <= 0 && _known_total > offset)
            _total = _known_total;
    }
    if (_total > _params.max_bytes)
        co_return too_large();
    Q_EMIT progress(std::max(offset, shown), _total > 0 ? _total : 0);

    while (_total <= 0 || offset < _total) {
        if (_cancelled)
            co_return stopped();
        const PieceOutcome piece = co_await this->piece(offset, offset + size - 1);
        if (!self)
            co_return stopped();
        if (piece.ok) {
            ++good;
            const qint64 n = piece.received;
            offset += n;
            if (piece.total > 0)
                _total = piece.total;
            Q_EMIT progress(offset, _total > 0 ? _total : 0);
            if (!_params.lower_cap) {
                size = std::min(size * 2, cap);
            } else if (n >= size) {
                size = std::min(size * 2, cap);
            } else if (offset < _total || _total <= 0) {
                const qint64 limit = std::max(_params.piece_floor, n);
                cap = std::min(cap, limit);
                size = std::min(size, limit);
            }
        } else {
            if (piece.cancelled || _cancelled)
                co_return stopped();
            if (piece.fatal) {
                if (piece.too_large)
                    co_return too_large();
                co_return failure(piece.error.isEmpty() ? _params.fatal_text : piece.error);
            }
            ++failed;
            if (_params.lower_cap)
                cap = std::max(_params.piece_floor, size / 2);
            size /= 2;
            const QString reason = piece.error.isEmpty() ? _params.no_reason : piece.error;
            if (_params.give_up_without_success > 0 && failed >= _params.give_up_without_success && good == 0)
                co_return failure(_fill(_params.no_success_text, offset, _total, reason));
            if (size < _params.piece_floor)
                co_return failure(_fill(_params.stuck_text, offset, _total, reason));
            if (!co_await _pause())
                co_return stopped();
            if (!self)
                co_return stopped();
        }
        if (_total > 0 && offset >= _total)
            break;
        if (_total <= 0 && piece.ok && piece.eof)
            break;
        // An empty end of file before the known total: asking again would
        // get the same; the size test below reports it.
        if (piece.ok && piece.received == 0)
            break;
    }

    const qint64 on_disk = file_size(_dest);
    if (_total > 0 && on_disk < _total)
        co_return failure(_fill(_params.incomplete_text, on_disk, _total, {}));
    if (_params.empty_is_failure && on_disk <= 0)
        co_return failure(_params.nothing_text);
    co_return success();
}

QCoro::Task<Transfer::WholeOutcome> Transfer::whole()
{
    QPointer<Transfer> self(this);
    WholeOutcome out;

    // A fresh start never appends to an old file.
    if (QFileInfo::exists(_dest))
        QFile::remove(_dest);

    const QUrl target = startable(_url);
    QNetworkAccessManager* network = Http::network();
    if (target.isEmpty() || !network) {
        out.error = _params.start_failed;
        out.fatal = true;
        co_return out;
    }
    QFile file(_dest);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        out.error = Http::_result_message(Http::Outcome::FileOpenFailed);
        out.fatal = true;
        co_return out;
    }

    ReplyPtr reply(network->get(make_request(target, _params.user_agent)));
    if (!reply) {
        file.close();
        out.error = _params.start_failed;
        out.fatal = true;
        co_return out;
    }
    // Qt reads the socket on its own thread; unbounded, a fast server piles
    // the file up in memory whenever the interface thread falls behind.
    reply->setReadBufferSize(READ_BUFFER_BYTES);
    auto* watch = new RequestWatch(reply.get(), _params.whole_timeout, _params.no_data);
    QNetworkReply* raw = reply.get();
    _track(watch);

    const double stall = _params.whole_stall;
    const qint64 max_bytes = _params.max_bytes;
    int error_status = 0;
    bool write_failed = false;
    bool oversized = false;
    qint64 written = 0;
    qint64 last_count = 0;
    qint64 announced = 0;

    // Bytes moved, as the client counts them or as they are read: the stall
    // clock starts again and the count is shown.
    const auto moved = [&, self, stall](qint64 count) {
        if (error_status || oversized || !self || count <= last_count)
            return;
        last_count = count;
        watch->moved(stall);
        Q_EMIT self->progress(count, std::max(count, announced));
    };
    // An error status body is never written into the file.
    const auto drain = [&] {
        const QByteArray data = raw->isOpen() ? raw->readAll() : QByteArray();
        if (error_status || write_failed || oversized)
            return;
        const int status = status_of(raw);
        if (status >= 400) {
            error_status = status;  // the body is read and dropped
            watch->end();
            return;
        }
        if (written + data.size() > max_bytes) {
            oversized = true;
            watch->end();
            return;
        }
        if (!data.isEmpty() && file.write(data) != data.size()) {
            write_failed = true;
            watch->end();
            return;
        }
        written += data.size();
        moved(written);
    };
    connect(raw, &QNetworkReply::readyRead, watch, drain);
    // The announced size is the Content-Length: the client's own total turns
    // into the count itself when a body of unknown size ends or is aborted.
    connect(raw, &QNetworkReply::metaDataChanged, watch, [&] {
        announced = announced_length(raw);
        if (announced > max_bytes && !oversized) {
            oversized = true;
            watch->end();
        }
    });
    connect(raw, &QNetworkReply::downloadProgress, watch, [&](qint64 count, qint64) { moved(count); });

    co_await raw;
    watch->finish();
    if (!watch->cancelled && !watch->stalled && !watch->timed_out)
        drain();
    // Writes sit in the file's buffer; a full disk may only show now.
    if (!file.flush())
        write_failed = true;
    file.close();
    if (file.error() != QFileDevice::NoError && !oversized)
        write_failed = true;
    if (!self) {
        out.cancelled = true;
        co_return out;
    }

    out.client_bytes = last_count;
    const bool completed = !watch->cancelled && !watch->stalled && !watch->timed_out && !watch->ended;
    out.total = std::max(announced, announced_length(raw));
    if (out.total <= 0 && completed)
        out.total = total_from_headers(header_lines(raw));
    out.received = file_size(_dest);

    if (watch->cancelled || _cancelled) {
        out.cancelled = true;
    } else if (oversized) {
        QFile::remove(_dest);
        out.received = 0;
        out.fatal = true;
        out.error = _fill(_params.too_large_text, 0, 0, {});
    } else if (error_status || (!transport_failed(raw, watch) && status_of(raw) >= 400)) {
        QFile::remove(_dest);
        out.received = 0;
        out.fatal = true;
        out.error = _params.status_text.arg(error_status ? error_status : status_of(raw));
    } else if (write_failed) {
        out.fatal = true;
        out.error = disk_text();
    } else if (watch->stalled) {
        out.stalled = true;
    } else if (transport_failed(raw, watch)) {
        out.error = transport_text(raw, watch);
    } else if (out.total > 0 && out.received < out.total) {
        out.stalled = true;
    } else {
        out.ok = true;
    }
    co_return out;
}

QCoro::Task<Transfer::PieceOutcome> Transfer::piece(qint64 from, qint64 to)
{
    QPointer<Transfer> self(this);
    PieceOutcome out;
    const auto fail = [&out](const QString& error, bool fatal = false) {
        out.ok = false;
        out.error = error;
        out.fatal = fatal;
        return out;
    };

    const QUrl target = startable(_url);
    QNetworkAccessManager* network = Http::network();
    if (target.isEmpty() || !network)
        co_return fail(_params.piece_not_sent);
    QNetworkRequest request = make_request(target, _params.user_agent);
    request.setRawHeader("Range", range_header(from, to));
    ReplyPtr reply(network->get(request));
    if (!reply)
        co_return fail(_params.piece_not_sent);

    reply->setReadBufferSize(READ_BUFFER_BYTES);
    const double stall = _params.piece_stall;
    auto* watch = new RequestWatch(reply.get(), _params.piece_timeout, stall);
    QNetworkReply* raw = reply.get();
    _track(watch);
    const qint64 expected = to - from + 1;
    QByteArray body;
    bool oversized = false;
    qint64 last_count = -1;
    // Bytes are taken as they come so that a server sending far more than
    // asked is cut off instead of filling memory.
    connect(raw, &QNetworkReply::readyRead, watch, [&] {
        const QByteArray data = raw->readAll();
        // An error page is never kept: only its status counts.
        if (oversized || status_of(raw) >= 400)
            return;
        body.append(data);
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
    if (raw->isOpen()) {
        const QByteArray rest = raw->readAll();
        if (!oversized && status_of(raw) < 400)
            body.append(rest);
    }

    if (!self || watch->cancelled || _cancelled) {
        out.cancelled = true;
        co_return fail(QStringLiteral("остановлено"));
    }
    if (watch->stalled)
        co_return fail(_params.piece_stalled);
    const int status = status_of(raw);
    const QStringList headers = header_lines(raw);
    out.total = content_range_total(headers);
    if (out.total <= 0 && status == 200 && from == 0)
        out.total = content_length(headers);

    if (status >= 400 && !watch->timed_out) {
        // Asking past the end of a file whose size is only now learnt, or of
        // one whose size the server never tells: nothing more comes.
        if (status == 416 && (out.total > 0 ? out.total == from : from > 0)) {
            out.ok = true;
            out.eof = true;
            co_return out;
        }
        // A server error may pass; a refusal of the request itself will not.
        const bool passing = status >= 500 || status == 408 || status == 429 || !_params.refusal_is_fatal;
        co_return fail(_params.status_text.arg(status), !passing);
    }
    if (oversized) {
        if (status == 200 && from > 0)
            co_return fail(QStringLiteral("сервер игнорирует Range-запросы (ответ 200 вместо 206)"), true);
        co_return fail(QStringLiteral("сервер вернул больше запрошенного куска"), true);
    }
    if (transport_failed(raw, watch))
        co_return fail(_params.piece_transport.isEmpty() ? transport_text(raw, watch) : _params.piece_transport);

    if (body.isEmpty())
        co_return fail(_params.piece_empty);
    if (status == 200 && from > 0)
        co_return fail(QStringLiteral("сервер игнорирует Range-запросы (ответ 200 вместо 206)"), true);
    if (body.size() > expected)
        co_return fail(QStringLiteral("сервер вернул больше запрошенного куска"), true);
    if (status != 200 && status != 206)
        co_return fail(_params.status_text.arg(status));
    // A piece of another place or of another file is never written in.
    if (status == 206 && content_range_start(headers) != from)
        co_return fail(_params.piece_wrong_start);
    if (_total > 0 && out.total > 0 && out.total != _total)
        co_return fail(_params.piece_total_changed);
    if (from + body.size() > _params.max_bytes) {
        out.too_large = true;
        co_return fail(_fill(_params.too_large_text, 0, 0, {}), true);
    }

    QFile file(_dest);
    if (!file.exists()) {
        if (!file.open(QIODevice::WriteOnly))
            co_return fail(_params.piece_create, true);
        file.close();
    }
    if (!file.open(QIODevice::ReadWrite))
        co_return fail(_params.piece_open, true);
    bool written = file.seek(from) && file.write(body) == body.size() && file.flush();
    file.close();
    written = written && file.error() == QFileDevice::NoError;
    // The disk will not mend within a pause: no retry.
    if (!written)
        co_return fail(disk_text(), true);

    out.ok = true;
    out.received = body.size();
    out.eof = body.size() < expected;
    co_return out;
}

QCoro::Task<qint64> Transfer::probe(qint64 offset)
{
    QPointer<Transfer> self(this);
    const QUrl target = startable(_url);
    QNetworkAccessManager* network = Http::network();
    if (target.isEmpty() || !network)
        co_return 0;
    QNetworkRequest request = make_request(target, _params.user_agent);
    request.setRawHeader("Range", range_header(offset, offset + PROBE_LENGTH));
    ReplyPtr reply(network->get(request));
    if (!reply)
        co_return 0;
    reply->setReadBufferSize(READ_BUFFER_BYTES);
    auto* watch = new RequestWatch(reply.get(), _params.probe_timeout, 0);
    QNetworkReply* raw = reply.get();
    _track(watch);
    // Only the headers count; the body is thrown away as it comes.
    connect(raw, &QNetworkReply::readyRead, watch, [raw] { raw->readAll(); });
    co_await raw;
    watch->finish();
    if (!self || watch->cancelled || transport_failed(raw, watch))
        co_return 0;
    const QStringList headers = header_lines(raw);
    const int status = status_of(raw);
    // Only a real answer tells the size: an error page's length is not the file's.
    if (status == 200 || status == 206)
        co_return total_from_headers(headers);
    if (status == 416)
        co_return content_range_total(headers);
    co_return 0;
}
