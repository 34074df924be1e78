// One resumable download: a whole-file request streamed to disk, then ranged
// requests for the rest (pieces when the server does not serve the rest whole)
// when it stalls or is cut.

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
#include <optional>

#include "net/http.h"
#include "net/units.h"

Q_LOGGING_CATEGORY(lcTransfer, "tundrel.transfer", QtWarningMsg)

namespace TransferDetail {

// Watches one request: the overall limit (when there is one), a stall limit
// restarted by every change of the byte count, and the stops. Lives as a
// child of the reply.
class RequestWatch : public QObject {
public:
    RequestWatch(QNetworkReply* reply, Net::Seconds limit, Net::Seconds stall) : QObject(reply), _reply(reply)
    {
        _arm(_limit, timed_out, limit);
        _arm(_stall, stalled, stall);
    }

    // Bytes moved: the stall clock starts again, with the given limit.
    void moved(Net::Seconds stall)
    {
        if (stall > Net::Seconds(0))
            _stall.start(Net::timer_ms(stall));
    }

    void stop()
    {
        if (_reply->isFinished())
            return;
        cancelled = true;
        _reply->abort();
    }

    // Ends the request for a reason of our own (an error status, a wrong
    // range, a write failure). The abort waits for the event loop, so the
    // awaiting coroutine never resumes inside the reply's own signal.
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
    // A clock that, once run out, sets the flag and aborts; started when the
    // limit is set.
    void _arm(QTimer& clock, bool& flag, Net::Seconds limit)
    {
        clock.setSingleShot(true);
        clock.setTimerType(Qt::PreciseTimer);
        connect(&clock, &QTimer::timeout, this, [this, &flag] {
            flag = true;
            _reply->abort();
        });
        if (limit > Net::Seconds(0))
            clock.start(Net::timer_ms(limit));
    }

    QNetworkReply* _reply;
    QTimer _limit{this};
    QTimer _stall{this};
};

}  // namespace TransferDetail

namespace {

using Http::ReplyPtr;
using TransferDetail::RequestWatch;
using End = Transfer::End;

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

Transfer::Failure transport_failure(const QNetworkReply* reply, const RequestWatch* watch)
{
    return Transfer::failure_of(Http::outcome_of(reply, watch->timed_out));
}

QString transport_text(const QNetworkReply* reply, const RequestWatch* watch)
{
    return Http::_result_message(Http::outcome_of(reply, watch->timed_out), int(reply->error()));
}

// A redirect loop or a redirect Qt refuses comes again with every request.
bool redirect_refused(const QNetworkReply* reply)
{
    using E = QNetworkReply::NetworkError;
    const E error = reply->error();
    return error == E::TooManyRedirectsError || error == E::InsecureRedirectError || error == E::ProtocolUnknownError;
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
    // Byte offsets are of the file itself, never of a compressed form of it.
    request.setRawHeader("Accept-Encoding", "identity");
    // One connection per request: after a stall the next request must not
    // share a connection (an HTTP/2 one) with the request that stalled.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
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

QString ignores_ranges_text()
{
    return QStringLiteral("сервер игнорирует Range-запросы (ответ 200 вместо 206)");
}

QString more_than_asked_text()
{
    return QStringLiteral("сервер вернул больше запрошенного куска");
}

// The address as a log line may show it: no user, password, query or fragment.
QString loggable(const QString& url)
{
    return QUrl(url).adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

}  // namespace

Transfer::Transfer(QString url, QString dest, Params params, QObject* parent)
    : QObject(parent), _url(std::move(url)), _dest(std::move(dest)), _params(std::move(params))
{
    _progress_timer = new QTimer(this);
    _progress_timer->setSingleShot(true);
    _progress_timer->setTimerType(Qt::PreciseTimer);
    connect(_progress_timer, &QTimer::timeout, this, &Transfer::_bound_hit);
    _deadline_timer = new QTimer(this);
    _deadline_timer->setSingleShot(true);
    _deadline_timer->setTimerType(Qt::PreciseTimer);
    connect(_deadline_timer, &QTimer::timeout, this, [this] {
        _past_deadline = true;
        _bound_hit();
    });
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

void Transfer::_bound_hit()
{
    _gave_up = true;
    _progress_timer->stop();
    _deadline_timer->stop();
    _stop_soon();
}

void Transfer::_grew(qint64 file_bytes)
{
    if (file_bytes - _progress_mark < _params.progress_bytes || _gave_up)
        return;
    _progress_mark = file_bytes;
    if (_progress_timer->isActive())
        _progress_timer->start();
}

void Transfer::_track(RequestWatch* watch)
{
    _watch = watch;
    // A stop asked for between the start and this point still applies.
    if (_cancelled || _gave_up)
        _stop_soon();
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

void Transfer::_log_failure(const QString& error, Failure failure, qint64 offset) const
{
    qCWarning(lcTransfer).noquote() << "transfer of" << loggable(_url)
                                    << QStringLiteral("failed (%1) at").arg(QString::fromLatin1(failure_key(failure)))
                                    << offset << "of" << _total << "bytes:" << error;
}

Transfer::Failure Transfer::failure_of(Http::Outcome outcome)
{
    using O = Http::Outcome;
    switch (outcome) {
    case O::Success:
    case O::Cancelled:
        return Failure::None;
    case O::ConnectFailed:
    case O::DnsFailed:
    case O::ConnectionError:
    case O::NoResponse:
    case O::TimedOut:
    case O::BodySizeMismatch:
    case O::Other:  // what Qt cannot name is mostly the socket's
        return Failure::Network;
    case O::FileOpenFailed:
    case O::FileWriteFailed:
        return Failure::Disk;
    case O::BodyTooLarge:
        return Failure::TooLarge;
    case O::NotStarted:
        return Failure::Request;
    case O::TlsFailed:
    case O::RequestFailed:
    case O::TooManyRedirects:
    case O::DecompressFailed:
    case O::RedirectRefused:
        return Failure::Server;
    }
    return Failure::Server;
}

const char* Transfer::failure_key(Failure failure)
{
    switch (failure) {
    case Failure::None:
        return "none";
    case Failure::Network:
        return "network";
    case Failure::Server:
        return "server";
    case Failure::Disk:
        return "disk";
    case Failure::TooLarge:
        return "too large";
    case Failure::Request:
        return "request";
    }
    return "server";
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

namespace {

// First and last byte of the first "Content-Range: bytes a-b/c" line that
// gives them.
std::optional<QPair<qint64, qint64>> content_range_span(const QStringList& headers)
{
    for (const QString& line : headers) {
        if (!line.toLower().startsWith(u"content-range:"))
            continue;
        QString value = line.mid(line.indexOf(QLatin1Char(':')) + 1).trimmed();
        if (!value.startsWith(QLatin1String("bytes"), Qt::CaseInsensitive))
            continue;
        value = value.mid(5).trimmed();
        const qsizetype dash = value.indexOf(QLatin1Char('-'));
        const qsizetype slash = value.indexOf(QLatin1Char('/'));
        if (dash <= 0)
            continue;
        bool first_ok = false;
        bool last_ok = false;
        const qint64 first = value.left(dash).trimmed().toLongLong(&first_ok);
        const qint64 last = value.mid(dash + 1, slash < 0 ? -1 : slash - dash - 1).trimmed().toLongLong(&last_ok);
        if (first_ok && first >= 0)
            return QPair<qint64, qint64>(first, last_ok && last >= first ? last : -1);
    }
    return std::nullopt;
}

}  // namespace

qint64 Transfer::content_range_start(const QStringList& headers)
{
    const auto span = content_range_span(headers);
    return span ? span->first : -1;
}

qint64 Transfer::content_range_end(const QStringList& headers)
{
    const auto span = content_range_span(headers);
    return span ? span->second : -1;
}

qint64 Transfer::file_size(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.size();
}

QCoro::Task<bool> Transfer::_pause(Seconds span)
{
    QPointer<Transfer> self(this);
    QTimer wait;
    wait.setSingleShot(true);
    wait.setTimerType(Qt::PreciseTimer);
    wait.start(Net::timer_ms(span));
    _pause_timer = &wait;
    co_await wait;
    if (!self)
        co_return false;
    _pause_timer = nullptr;
    co_return !_cancelled && !_gave_up;
}

QCoro::Task<Transfer::Result> Transfer::run()
{
    QPointer<Transfer> self(this);
    QString last_error;      // of the last ranged request that brought nothing
    Failure last_failure = Failure::Network;  // and why; no answer at all is the network's
    bool tried_ranges = false;
    bool range_wrote = false;
    bool cut_while_moving = false;  // the bound ended a request that still brought bytes

    const auto end_bounds = [this] {
        _progress_timer->stop();
        _deadline_timer->stop();
    };
    // The object may be gone by now (its owner ended with the run).
    const auto stopped = [&end_bounds, &self] {
        if (self)
            end_bounds();
        Result out;
        out.status = Status::Stopped;
        return out;
    };
    const auto failure = [this, &end_bounds](const QString& error, Failure why) {
        end_bounds();
        Result out;
        out.status = Status::Failed;
        out.failure = why == Failure::None ? Failure::Server : why;
        out.error = error;
        out.received = file_size(_dest);
        out.total = _total;
        _log_failure(error, out.failure, out.received);
        return out;
    };
    const auto success = [this, &end_bounds] {
        end_bounds();
        Result out;
        out.status = Status::Done;
        out.received = file_size(_dest);
        out.total = std::max(_total, out.received);
        return out;
    };
    // Nothing beyond the ceiling is kept: a later attempt must not continue it.
    const auto too_large = [this, &failure] {
        QFile::remove(_dest);
        return failure(_fill(_params.too_large_text, 0, 0, {}), Failure::TooLarge);
    };
    // The no-progress bound or the deadline ran out.
    const auto gave_up = [&, this] {
        const qint64 on_disk = file_size(_dest);
        QString reason = last_error.isEmpty() ? _params.no_reason : last_error;
        Failure why = last_error.isEmpty() ? Failure::Network : last_failure;
        if (_past_deadline) {
            reason = Http::_result_message(Http::Outcome::TimedOut);
            why = Failure::Network;
        } else if (cut_while_moving) {
            reason = _params.too_slow;
            why = Failure::Network;
        }
        const bool nothing_by_ranges = tried_ranges && !range_wrote && !_past_deadline && !cut_while_moving;
        return failure(_fill(nothing_by_ranges ? _params.no_success_text : _params.stuck_text, on_disk, _total, reason),
                       why);
    };

    if (_cancelled)
        co_return stopped();
    _gave_up = false;
    _past_deadline = false;
    _progress_mark = _resume_from;
    if (_params.no_progress > Seconds(0))
        _progress_timer->start(Net::timer_ms(_params.no_progress));
    if (_params.deadline > Seconds(0))
        _deadline_timer->start(Net::timer_ms(_params.deadline));

    qint64 offset = _resume_from;
    qint64 shown = _resume_from;
    _total = 0;

    if (offset <= 0) {
        const Step full = co_await whole();
        if (!self)
            co_return stopped();
        if (_gave_up) {
            cut_while_moving = full.written > 0;
            co_return gave_up();
        }
        _total = full.total;
        if (full.end == End::Complete && (_total <= 0 || full.written >= _total)) {
            if (_params.empty_is_failure && full.written <= 0)
                co_return failure(_params.nothing_text, Failure::Server);
            co_return success();
        }
        if (full.end == End::Stopped || _cancelled)
            co_return stopped();
        if (full.end == End::Fatal)
            co_return failure(full.error.isEmpty() ? _params.nothing_text : full.error, full.failure);
        offset = full.written;
        shown = std::max(offset, full.client_bytes);
        if (_total > 0 && offset >= _total)
            co_return success();
        if (offset <= 0 && full.end != End::Stalled)
            co_return failure(full.error.isEmpty() ? _params.nothing_text : full.error, full.failure);
        if (full.end == End::Stalled && _params.probe) {
            const qint64 probed = co_await probe(offset);
            if (!self)
                co_return stopped();
            if (_gave_up)
                co_return gave_up();
            if (_cancelled)
                co_return stopped();
            if (probed > _total)
                _total = probed;
        }
    }

    Q_EMIT pieces_started();
    if (_total <= 0) {
        if (_params.probe) {
            _total = co_await probe(offset);
            if (!self)
                co_return stopped();
            if (_gave_up)
                co_return gave_up();
            if (_cancelled)
                co_return stopped();
        }
        if (_total <= 0 && _known_total > offset)
            _total = _known_total;
    }
    if (_total > _params.max_bytes)
        co_return too_large();
    Q_EMIT progress(std::max(offset, shown), _total > 0 ? _total : 0);

    // First one request for the whole rest; pieces when the server answers it
    // short, or when such requests keep bringing nothing.
    bool pieces = false;
    int empty_rests = 0;
    qint64 size = _params.first_piece;
    qint64 cap = _params.piece_max;
    Seconds pause = _params.retry_pause;
    while (_total <= 0 || offset < _total) {
        if (_cancelled)
            co_return stopped();
        // Without a size the request asks one byte past the ceiling; the
        // server ends it where the file ends.
        const qint64 end = _total > 0 ? _total : _params.max_bytes + 1;
        if (offset >= end)
            co_return too_large();
        const qint64 to = (pieces ? std::min(end, offset + size) : end) - 1;
        tried_ranges = true;
        const Step step = co_await range(offset, to);
        if (!self)
            co_return stopped();
        if (_gave_up) {
            cut_while_moving = step.written > 0;
            co_return gave_up();
        }
        if (step.end == End::Stopped || _cancelled)
            co_return stopped();
        offset += step.written;
        if (step.total > 0)
            _total = step.total;
        if (step.written > 0) {
            range_wrote = true;
            pause = _params.retry_pause;
        }

        switch (step.end) {
        case End::Fatal:
            co_return failure(step.error.isEmpty() ? _params.fatal_text : step.error, step.failure);
        case End::Complete:
            if (pieces)
                size = std::min(size * 2, cap);
            break;
        case End::Short:
            // Without a size a short answer is the end of the file; an empty
            // one says there is nothing more (the size test tells the rest).
            if (_total <= 0 || offset >= _total || step.written <= 0)
                break;
            // The server gives at most this much per request: pieces of no
            // more than that from now on.
            if (pieces) {
                cap = std::min(cap, std::max(_params.piece_floor, step.written));
                size = std::min(size, cap);
            } else {
                pieces = true;
                cap = size = std::clamp(step.written, _params.piece_floor, _params.piece_max);
            }
            break;
        case End::Stalled:
        case End::Failed:
        case End::Stopped:
            if (step.written > 0) {
                // It broke off while moving: go on from the new end at once.
                if (pieces)
                    size = std::max(_params.piece_floor, size / 2);
                break;
            }
            last_error = step.error;
            last_failure = step.end == End::Stalled ? Failure::Network : step.failure;
            if (!pieces && step.status >= 400) {
                // The server answered and would not serve the rest whole:
                // smaller requests are other requests, asked at once.
                pieces = true;
                break;
            }
            if (pieces)
                size = std::max(_params.piece_floor, size / 2);
            else if (++empty_rests >= _params.rest_attempts)
                pieces = true;
            if (!co_await _pause(pause)) {
                if (!self)
                    co_return stopped();
                if (_gave_up)
                    co_return gave_up();
                co_return stopped();
            }
            pause = std::min(pause * 2, _params.retry_pause_max);
            break;
        }
        if (_total > 0 && offset >= _total)
            break;
        if (step.end == End::Short && (_total <= 0 || step.written <= 0))
            break;
    }

    const qint64 on_disk = file_size(_dest);
    if (_total > 0 && on_disk < _total)
        co_return failure(_fill(_params.incomplete_text, on_disk, _total, {}), Failure::Server);
    if (_params.empty_is_failure && on_disk <= 0)
        co_return failure(_params.nothing_text, Failure::Server);
    co_return success();
}

QCoro::Task<Transfer::Step> Transfer::whole()
{
    QPointer<Transfer> self(this);
    Step out;
    const auto fatal = [&out](const QString& error, Failure why) {
        out.end = End::Fatal;
        out.error = error;
        out.failure = why;
        return out;
    };

    // A fresh start never appends to an old file.
    if (QFileInfo::exists(_dest))
        QFile::remove(_dest);

    const QUrl target = startable(_url);
    QNetworkAccessManager* network = Http::network();
    if (target.isEmpty() || !network)
        co_return fatal(_params.start_failed, Failure::Request);
    QFile file(_dest);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        co_return fatal(Http::_result_message(Http::Outcome::FileOpenFailed), Failure::Disk);

    ReplyPtr reply(network->get(make_request(target, _params.user_agent)));
    if (!reply) {
        file.close();
        co_return fatal(_params.start_failed, Failure::Request);
    }
    // Qt reads the socket on its own thread; unbounded, a fast server piles
    // the file up in memory whenever the interface thread falls behind.
    reply->setReadBufferSize(READ_BUFFER_BYTES);
    auto* watch = new RequestWatch(reply.get(), _params.whole_limit, _params.no_data);
    QNetworkReply* raw = reply.get();
    _track(watch);

    const Seconds stall = _params.whole_stall;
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
        if (self)
            self->_grew(written);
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
    const bool stopped = !self || watch->cancelled || _cancelled || _gave_up;
    if (!stopped && !watch->stalled && !watch->timed_out)
        drain();
    // Writes sit in the file's buffer; a full disk may only show now.
    if (!file.flush())
        write_failed = true;
    file.close();
    if (file.error() != QFileDevice::NoError && !oversized)
        write_failed = true;
    if (!self) {
        out.end = End::Stopped;
        co_return out;
    }

    out.client_bytes = last_count;
    const bool completed = !watch->cancelled && !watch->stalled && !watch->timed_out && !watch->ended;
    out.total = std::max(announced, announced_length(raw));
    if (out.total <= 0 && completed)
        out.total = total_from_headers(header_lines(raw));
    out.written = file_size(_dest);

    if (stopped) {
        out.end = End::Stopped;
    } else if (oversized) {
        QFile::remove(_dest);
        out.written = 0;
        fatal(_fill(_params.too_large_text, 0, 0, {}), Failure::TooLarge);
    } else if (error_status || (!transport_failed(raw, watch) && status_of(raw) >= 400)) {
        QFile::remove(_dest);
        out.written = 0;
        fatal(_params.status_text.arg(error_status ? error_status : status_of(raw)), Failure::Server);
    } else if (write_failed) {
        fatal(disk_text(), Failure::Disk);
    } else if (watch->stalled) {
        out.end = End::Stalled;
        out.failure = Failure::Network;
    } else if (transport_failed(raw, watch)) {
        out.end = End::Failed;
        out.error = transport_text(raw, watch);
        out.failure = transport_failure(raw, watch);
    } else if (out.total > 0 && out.written < out.total) {
        out.end = End::Stalled;
        out.failure = Failure::Network;
    } else {
        out.end = End::Complete;
    }
    co_return out;
}

QCoro::Task<Transfer::Step> Transfer::range(qint64 from, qint64 to)
{
    QPointer<Transfer> self(this);
    Step out;
    const auto set = [&out](End end, const QString& error, Failure why) {
        out.end = end;
        out.error = error;
        out.failure = why;
        return out;
    };

    const QUrl target = startable(_url);
    QNetworkAccessManager* network = Http::network();
    if (target.isEmpty() || !network)
        co_return set(End::Fatal, _params.piece_not_sent, Failure::Request);

    // The file is opened before anything is asked: a disk that refuses will
    // not mend by asking again.
    QFile file(_dest);
    if (!file.exists()) {
        if (!file.open(QIODevice::WriteOnly))
            co_return set(End::Fatal, _params.piece_create, Failure::Disk);
        file.close();
    }
    if (!file.open(QIODevice::ReadWrite) || !file.seek(from))
        co_return set(End::Fatal, _params.piece_open, Failure::Disk);

    QNetworkRequest request = make_request(target, _params.user_agent);
    request.setRawHeader("Range", range_header(from, to));
    ReplyPtr reply(network->get(request));
    if (!reply)
        co_return set(End::Fatal, _params.piece_not_sent, Failure::Request);

    reply->setReadBufferSize(READ_BUFFER_BYTES);
    const Seconds stall = _params.range_stall;
    auto* watch = new RequestWatch(reply.get(), Seconds(0), stall);
    QNetworkReply* raw = reply.get();
    _track(watch);
    const qint64 expected = to - from + 1;
    const qint64 known_total = _total;

    // Set once the answer's head is in: the bytes that follow go into the file.
    bool accepted = false;
    bool judged = false;
    bool too_large = false;
    std::optional<Step> verdict;  // the answer was refused on its head or body
    int status = 0;
    QStringList headers;
    qint64 written = 0;
    qint64 told_total = 0;
    qint64 last_count = -1;

    // Every refusal is of the answer, but one of the disk or of the size.
    const auto refuse = [&](End end, const QString& error, Failure why = Failure::Server) {
        Step s;
        s.end = end;
        s.error = error;
        s.failure = why;
        verdict = s;
        accepted = false;
        watch->end();
    };
    // Every check on the head, before a byte of the body is kept. Made when
    // the first bytes of the body are in (Qt follows redirects before that)
    // or when the request ends.
    const auto judge = [&] {
        // No answer yet, or a redirect Qt is still following.
        const int now = status_of(raw);
        if (judged || now <= 0 || (now >= 300 && now < 400))
            return;
        judged = true;
        status = now;
        headers = header_lines(raw);
        if (status >= 400) {
            watch->end();  // only the status counts; the body is never read
            return;
        }
        const qint64 length = announced_length(raw);
        if (status == 200) {
            if (from > 0) {
                // The whole file again: what is on disk already is all of it
                // when its size is what the server announces.
                if (length > 0 && length == from) {
                    Step s;
                    s.end = End::Complete;
                    s.total = from;
                    verdict = s;
                    watch->end();
                    return;
                }
                refuse(End::Fatal, ignores_ranges_text());
                return;
            }
            if (length > expected) {
                refuse(End::Fatal, more_than_asked_text());
                return;
            }
            told_total = length;
        } else if (status == 206) {
            // A piece of another place or of another file is never written in.
            if (content_range_start(headers) != from) {
                refuse(End::Failed, _params.piece_wrong_start);
                return;
            }
            const qint64 last = content_range_end(headers);
            if (last > to || length > expected) {
                refuse(End::Fatal, more_than_asked_text());
                return;
            }
            told_total = content_range_total(headers);
            if (known_total > 0 && told_total > 0 && told_total != known_total) {
                refuse(End::Failed, _params.piece_total_changed);
                return;
            }
        } else {
            refuse(End::Failed, _params.status_text.arg(status));
            return;
        }
        if (told_total > _params.max_bytes) {
            too_large = true;
            refuse(End::Fatal, _fill(_params.too_large_text, 0, 0, {}), Failure::TooLarge);
            return;
        }
        accepted = true;
    };
    // Bytes are written as they come, never beyond what was asked.
    const auto take = [&] {
        const QByteArray data = raw->isOpen() ? raw->readAll() : QByteArray();
        judge();
        if (!accepted || data.isEmpty())
            return;
        if (written + data.size() > expected) {
            refuse(End::Fatal, more_than_asked_text());
            return;
        }
        if (from + written + data.size() > _params.max_bytes) {
            too_large = true;
            refuse(End::Fatal, _fill(_params.too_large_text, 0, 0, {}), Failure::TooLarge);
            return;
        }
        if (file.write(data) != data.size()) {
            refuse(End::Fatal, disk_text(), Failure::Disk);
            return;
        }
        written += data.size();
        watch->moved(stall);
        if (self) {
            Q_EMIT self->progress(from + written, told_total > 0 ? told_total : std::max<qint64>(known_total, 0));
            self->_grew(from + written);
        }
    };
    connect(raw, &QNetworkReply::readyRead, watch, take);
    connect(raw, &QNetworkReply::downloadProgress, watch, [&, stall](qint64 count, qint64) {
        if (count != last_count) {
            last_count = count;
            watch->moved(stall);
        }
    });

    co_await raw;
    watch->finish();
    const bool stopped = !self || watch->cancelled || _cancelled || _gave_up;
    if (!stopped && !watch->stalled)
        take();
    judge();
    const bool flushed = file.flush();
    file.close();
    if ((!flushed || file.error() != QFileDevice::NoError) && !verdict)
        refuse(End::Fatal, disk_text(), Failure::Disk);

    out.written = written;
    out.client_bytes = std::max<qint64>(0, last_count);
    out.total = told_total;
    if (too_large) {
        QFile::remove(_dest);
        out.written = 0;
    }
    if (stopped) {
        out.end = End::Stopped;
        out.error = QStringLiteral("остановлено");
        co_return out;
    }
    if (verdict) {
        // A refused answer tells nothing about the file.
        out.end = verdict->end;
        out.error = verdict->error;
        out.failure = verdict->failure;
        out.total = verdict->total;
        co_return out;
    }
    if (status >= 400 && !watch->timed_out) {
        const qint64 range_total = content_range_total(headers);
        // Asking past the end of a file whose size is only now learnt, or of
        // one whose size the server never tells: nothing more comes.
        if (status == 416 && (range_total > 0 ? range_total == from : from > 0)) {
            out.end = End::Short;
            out.total = range_total;
            co_return out;
        }
        // A server error may pass; a refusal of the request itself will not.
        const bool passing = status >= 500 || status == 408 || status == 429 || !_params.refusal_is_fatal;
        out.status = status;
        co_return set(passing ? End::Failed : End::Fatal, _params.status_text.arg(status), Failure::Server);
    }
    if (watch->stalled) {
        out.end = End::Stalled;
        out.error = _params.piece_stalled;
        out.failure = Failure::Network;
        co_return out;
    }
    if (transport_failed(raw, watch)) {
        out.end = redirect_refused(raw) ? End::Fatal : End::Failed;
        out.failure = out.end == End::Fatal ? Failure::Server : transport_failure(raw, watch);
        out.error = _params.piece_transport.isEmpty() || out.end == End::Fatal ? transport_text(raw, watch)
                                                                                : _params.piece_transport;
        co_return out;
    }
    if (written <= 0)
        co_return set(End::Failed, _params.piece_empty, Failure::Server);
    out.end = written >= expected ? End::Complete : End::Short;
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
    auto* watch = new RequestWatch(reply.get(), _params.probe_timeout, Seconds(0));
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
