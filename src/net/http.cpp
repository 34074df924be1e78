/*
 * Sends HTTP requests as coroutines, with retries and with waits for servers that limit the rate.
 * get_json calls request, which waits out a hold on the host, runs one attempt through _once and
 * then returns, waits or tries again by what the answer says. _once follows redirects itself and
 * reduces the end of a reply to an Outcome with a message. Holds live in one shared RateLimits
 * object, so calls to the same server wait together, while each call spends a WaitBudget of its
 * own.
 */
#include "net/http.h"

#include "net/json.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotimer.h>
#include <qcoro/qcoronetworkreply.h>

#include <chrono>
#include <cmath>

namespace Http {

namespace {

// Holds are stored as milliseconds on this monotonic scale, so a change of the system's date
// neither lengthens nor cuts them.
const QElapsedTimer& clock()
{
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started;
}

bool is_cancelled(const CancelPtr& cancel)
{
    return cancel && cancel->cancelled();
}

// What is left of one call's waiting.
class WaitBudget {
public:
    explicit WaitBudget(Seconds total) : _left(std::max(Seconds(0), total)) {}
    Seconds left() const { return _left; }
    bool spent() const { return _left <= Seconds(0); }
    // Stops at zero: a sleep of 5.2 s against 5 s left makes the budget spent, not negative.
    void spend(Seconds span) { _left = std::max(Seconds(0), _left - span); }

private:
    Seconds _left;
};

// Sleeps for the span or until the call is cancelled; the time it slept is
// taken from the budget.
QCoro::Task<> sleep(Seconds span, WaitBudget* budget, CancelPtr cancel)
{
    // Cancel emits its signal once, so an earlier cancel has to be caught here; the connection
    // made below would never hear of it.
    if (is_cancelled(cancel) || span <= Seconds(0))
        co_return;
    QElapsedTimer slept;
    slept.start();
    QTimer wait;
    wait.setSingleShot(true);
    // A coarse timer may fire up to 5 % early.
    wait.setTimerType(Qt::PreciseTimer);
    if (cancel)
        QObject::connect(cancel.get(), &Cancel::triggered, &wait, [&wait] { wait.start(0); });
    // A cancel restarts this timer with 0, which ends the wait below on a coming pass of the event
    // loop rather than inside the signal.
    wait.start(Net::timer_ms(span));
    co_await wait;
    // The time that really passed is charged, so a sleep cut short by a cancel costs only its
    // part.
    budget->spend(Seconds(double(slept.nsecsElapsed()) / 1e9));
}

// Sleeps while the host is held (the hold may grow meanwhile), within what is
// left of the call's budget; true when it slept at all.
QCoro::Task<bool> wait_for_host(QString host, QPointer<QObject> parent, bool hosted, WaitBudget* budget,
                                CancelPtr cancel)
{
    bool slept = false;
    for (;;) {
        const std::chrono::milliseconds left = rate_limits()->left(host);
        // The hosted flag tells a call that never had a host object, which may wait on, from one
        // whose object has died; the pointer is null in both cases.
        if (left.count() <= 0 || (hosted && !parent) || is_cancelled(cancel) || budget->spent())
            break;
        // In steps of a second at most, so that a host object that is gone
        // ends the wait soon.
        const Seconds span = std::min(std::min(Seconds(left), budget->left()), Seconds(1.0));
        // With 2.5 s of hold and enough budget the steps are about 1, 1 and 0.5 s; the hold is
        // read anew before each.
        co_await sleep(span, budget, cancel);
        slept = true;
    }
    if (slept)
        rate_limits()->announce();  // the end of the wait shows at once
    co_return slept;
}

ResponsePtr failed(Outcome outcome, const QString& error)
{
    auto response = std::make_shared<Response>();
    response->outcome = outcome;
    response->error = error;
    return response;
}

ResponsePtr start_failure(StartFailure reason)
{
    return failed(Outcome::NotStarted, _start_failure_message(reason));
}

// A tab is legal white space inside a field value; every other control
// character could end the line early or confuse the server's parser.
bool has_control(const QString& line)
{
    for (QChar ch : line) {
        const char16_t u = ch.unicode();
        if ((u < 0x20 && u != '\t') || u == 0x7F)
            return true;
    }
    return false;
}

// Splits "Name: value". Returns false for a line that is not a clean header.
bool split_header(const QString& line, QByteArray& name, QByteArray& value)
{
    if (has_control(line))
        return false;
    // The first colon divides, so "Host: a:80" gives the value "a:80". A missing colon (-1) and an
    // empty name (0) are both refused, while an empty value passes.
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    const QString n = line.left(colon).trimmed();
    if (n.isEmpty() || n.contains(QLatin1Char(' ')) || n.contains(QLatin1Char('\t')))
        return false;
    name = n.toLatin1();
    value = line.mid(colon + 1).trimmed().toUtf8();
    return true;
}

// Errors by which Qt mirrors an HTTP status of 400 or more.
bool mirrors_status(QNetworkReply::NetworkError error)
{
    using E = QNetworkReply::NetworkError;
    const int n = int(error);
    // Qt numbers its content errors in 201-299 and its server errors in 401-499; the two named
    // singly lie outside those ranges but stand for the statuses 400 and 407.
    return (n >= 201 && n <= 299) || (n >= 401 && n <= 499) || error == E::ProtocolInvalidOperationError ||
           error == E::ProxyAuthenticationRequiredError;
}

// status is the answer's HTTP status, 0 when none arrived.
Outcome outcome_of_error(QNetworkReply::NetworkError error, int status, const QString& detail)
{
    using E = QNetworkReply::NetworkError;
    if (error == E::NoError)
        return Outcome::Success;
    const bool answered = status > 0;
    // An unpacking error is recognised by its text, whatever code Qt gave it. With a status of 400
    // or more the text is ignored, since the status itself is the answer.
    if (answered && status < 400 && detail.contains(QLatin1String("ecompress"), Qt::CaseInsensitive))
        return Outcome::DecompressFailed;
    // A 404 reaches Qt's caller as an error but leaves here as Success, so whoever reads the
    // response must look at its code as well as its outcome.
    if (answered && mirrors_status(error)) {
        // An error status is an answer, not a transport failure. A content
        // error on a successful status is Qt failing to unpack the body.
        return status >= 400 ? Outcome::Success : Outcome::DecompressFailed;
    }
    switch (error) {
    case E::ConnectionRefusedError:
        return Outcome::ConnectFailed;
    case E::HostNotFoundError:
        return Outcome::DnsFailed;
    case E::RemoteHostClosedError:
        // Once the status line is in, a close means the body broke off.
        return answered ? Outcome::BodySizeMismatch : Outcome::ConnectionError;
    case E::TimeoutError:
        // This is a timeout reported by the network layer; the limit on the whole attempt gives
        // TimedOut in outcome_of instead.
        return Outcome::NoResponse;
    case E::SslHandshakeFailedError:
        return Outcome::TlsFailed;
    case E::TooManyRedirectsError:
        return Outcome::TooManyRedirects;
    case E::OperationCanceledError:
    case E::InsecureRedirectError:
    case E::BackgroundRequestNotAllowedError:
    case E::ProtocolUnknownError:
    // Gets here only when no status arrived; with one, the check above has already dealt with it.
    case E::ProtocolInvalidOperationError:
        return Outcome::RequestFailed;
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
    case E::UnknownNetworkError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError:
        return Outcome::ConnectionError;
    case E::ProtocolFailure:
        return answered ? Outcome::BodySizeMismatch : Outcome::Other;
    default:
        return Outcome::Other;
    }
}

bool is_redirect(int status)
{
    // 300 and 304 are left out and go back to the caller as ordinary answers.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Lines that prove who the user is: they stay with the origin they were given for.
bool is_credential(const QByteArray& name)
{
    return name.compare("Cookie", Qt::CaseInsensitive) == 0 || name.compare("Authorization", Qt::CaseInsensitive) == 0
           || name.compare("Proxy-Authorization", Qt::CaseInsensitive) == 0;
}

int default_port(const QUrl& url)
{
    return url.scheme().toLower() == QLatin1String("https") ? 443 : 80;
}

}  // namespace

void Cancel::cancel()
{
    // A second call emits nothing, and the flag is set before the signal so that a slot asking
    // cancelled() already sees true.
    if (_cancelled)
        return;
    _cancelled = true;
    Q_EMIT triggered();
}

Timing& timing()
{
    // One object for the whole process, handed out by reference: a value changed here applies to
    // the calls that read it afterwards.
    static Timing value;
    return value;
}

RateLimits::RateLimits(QObject* parent) : QObject(parent)
{
    // Ticks only while a host is held: hold() starts the timer and announce() stops it when the
    // last hold has ended.
    _timer.setInterval(200);
    connect(&_timer, &QTimer::timeout, this, &RateLimits::announce);
}

// The default port is written out, so an https address with :443 and one without it share a hold.
// Path and letter case of the host do not matter, but http and https on one host are held apart.
QString RateLimits::host_key(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':')
           + QString::number(url.port(scheme == QLatin1String("https") ? 443 : 80));
}

void RateLimits::hold(const QString& host, Seconds span)
{
    // Whatever a server asks for, one hold lasts no longer than max_rate_wait; a zero or negative
    // span holds nothing.
    span = std::min(span, timing().max_rate_wait);
    if (span <= Seconds(0))
        return;
    const qint64 until = clock().elapsed() + Net::timer_ms(span).count();
    // A hold can only grow: while one runs to 9000, a new one that would end at 7000 changes
    // nothing.
    if (until <= _until.value(host, 0))
        return;
    _until.insert(host, until);
    announce();
    if (!_timer.isActive())
        _timer.start();
}

std::chrono::milliseconds RateLimits::left(const QString& host) const
{
    const auto it = _until.constFind(host);
    // A hold that has run out counts as 0 even before announce() has removed it.
    return std::chrono::milliseconds(it == _until.constEnd() ? 0 : std::max<qint64>(0, *it - clock().elapsed()));
}

void RateLimits::announce()
{
    const qint64 now = clock().elapsed();
    for (auto it = _until.begin(); it != _until.end();) {
        const QString host = it.key();
        const qint64 left = *it - now;
        // Rounded up, so 1 ms and 1000 ms both show as 1 and 1001 ms as 2; 0 is reported only when
        // the hold is over.
        const int seconds = left > 0 ? int((left + 999) / 1000) : 0;
        // The timer ticks several times a second, but a signal goes out only when the whole number
        // changes. The default -1 matches no count, so a new host is reported at once.
        if (_shown.value(host, -1) != seconds) {
            _shown.insert(host, seconds);
            Q_EMIT waiting(host, seconds);
        }
        // Removed only after the 0 has been reported above, so listeners learn that the wait
        // ended.
        if (left <= 0) {
            _shown.remove(host);
            it = _until.erase(it);
        } else {
            ++it;
        }
    }
    if (_until.isEmpty())
        _timer.stop();
}

namespace {

// The rate-limit lines of an answer, the first of each name.
struct LimitLines {
    QString retry_after;
    QString reset;
    QString remaining;
};

LimitLines limit_lines(const Response& response)
{
    LimitLines lines;
    for (const QString& line : response.headers) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        QString name = line.left(colon).trimmed().toLower();
        const QString value = line.mid(colon + 1).trimmed();
        // With the prefix and the hyphens gone, "X-RateLimit-Reset", "X-Rate-Limit-Reset" and
        // "RateLimit-Reset" all become "ratelimitreset".
        if (name.startsWith(QLatin1String("x-")))
            name = name.mid(2);
        name.remove(QLatin1Char('-'));
        if (name == QLatin1String("retryafter") && lines.retry_after.isEmpty())
            lines.retry_after = value;
        else if (name == QLatin1String("ratelimitreset") && lines.reset.isEmpty())
            lines.reset = value;
        else if (name == QLatin1String("ratelimitremaining") && lines.remaining.isEmpty())
            lines.remaining = value;
    }
    return lines;
}

// Wall-clock time, unlike clock(): servers state their moments as dates or epoch seconds, which
// can be compared only with this.
double now_epoch_seconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// "30" gives 30 s; "1700000010" read at 1700000000 gives 10 s, and a moment already past gives 0.
// Text that is no finite number, or a negative one, gives no wait at all.
std::optional<Seconds> reset_wait(const QString& reset)
{
    bool ok = false;
    const double value = reset.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0)
        return std::nullopt;
    // Large values are a moment (epoch seconds), small ones a span.
    return Seconds(std::max(0.0, value > 1e9 ? value - now_epoch_seconds() : value));
}

}  // namespace

std::optional<Seconds> RateLimits::stated_wait(const Response& response)
{
    // Retry-After on any other status is ignored, so such an answer falls under the ordinary retry
    // rules.
    if (response.code != 429 && response.code != 503)
        return std::nullopt;
    const LimitLines lines = limit_lines(response);
    // Retry-After goes before the reset line. If it is neither a finite number nor a readable
    // date, the reset line gets its chance below.
    if (!lines.retry_after.isEmpty()) {
        bool ok = false;
        const double seconds = lines.retry_after.toDouble(&ok);
        if (ok && std::isfinite(seconds))
            return Seconds(std::max(0.0, seconds));
        // An HTTP date: "Wed, 21 Oct 2015 07:28:00 GMT".
        QDateTime at =
            QLocale::c().toDateTime(lines.retry_after, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        if (at.isValid()) {
            // The text was parsed as local time, since the quoted GMT is plain text to the parser.
            // This keeps the clock reading and declares it UTC; otherwise the wait would be wrong
            // by the local offset.
            at.setTimeZone(QTimeZone::utc());
            return Seconds(std::max(0.0, double(at.toMSecsSinceEpoch()) / 1000.0 - now_epoch_seconds()));
        }
    }
    if (!lines.reset.isEmpty())
        return reset_wait(lines.reset);
    return std::nullopt;
}

// Looks at answers of any status: a successful one may already say that it used up the last
// request.
std::optional<Seconds> RateLimits::exhausted_wait(const Response& response)
{
    const LimitLines lines = limit_lines(response);
    bool ok = false;
    // A missing line is an empty text and fails to parse, so nothing is held unless the server
    // really stated that none are left.
    const qint64 remaining = lines.remaining.toLongLong(&ok);
    if (!ok || remaining > 0 || lines.reset.isEmpty())
        return std::nullopt;
    return reset_wait(lines.reset);
}

RateLimits* rate_limits()
{
    // The application object owns the instance. When it is deleted with its owner the pointer
    // turns null, and the next call makes a new one instead of using a dead object.
    static QPointer<RateLimits> limits;
    if (!limits)
        limits = new RateLimits(QCoreApplication::instance());
    return limits;
}

QNetworkAccessManager* network()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        // Applies to requests that set no policy of their own; _once asks for manual redirects on
        // each of its requests.
        manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return manager;
}

QJsonValue Response::json() const
{
    return Json::parse_value(body);
}

QString Response::describe() const
{
    if (!error.isEmpty())
        return error;
    return QStringLiteral("HTTP %1").arg(code);
}

// Only http and https targets with a host pass, and a step from https down to http is refused,
// while one from http up to https is allowed.
bool _redirect_allowed(const QUrl& from, const QUrl& to)
{
    const QString scheme = to.scheme().toLower();
    if (!to.isValid() || to.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return !(from.scheme().toLower() == QLatin1String("https") && scheme == QLatin1String("http"));
}

// A port left out equals the scheme's default, so adding :443 to an https address does not make it
// a different origin.
bool _same_origin(const QUrl& a, const QUrl& b)
{
    return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower()
           && a.port(default_port(a)) == b.port(default_port(b));
}

bool _should_retry(const Response& response, const QString& method)
{
    // The method plays no part: a POST is repeated on the same terms as a GET.
    Q_UNUSED(method);
    switch (response.outcome) {
    case Outcome::BodyTooLarge:
    case Outcome::NotStarted:
    case Outcome::TooManyRedirects:
    case Outcome::RedirectRefused:
    case Outcome::Cancelled:
        return false;  // the same would come again, or nobody waits for it
    default:
        break;
    }
    // Code 0 with an error text is how _once marks a transport failure. Below, 429 and the
    // statuses from 500 up are retried, while a 404 is final.
    if (!response.error.isEmpty() && response.code == 0)
        return true;
    return response.code == 429 || response.code >= 500;
}

// One attempt, redirects included. The input is checked before anything is sent; then each turn of
// the loop makes one request. Strings, headers and body are taken by value because the coroutine
// goes on after the caller's temporaries are gone.
QCoro::Task<ResponsePtr> _once(QObject* parent, QString url, QString method, QStringList headers,
                               QByteArray body, Seconds timeout, qint64 max_body, CancelPtr cancel)
{
    if (is_cancelled(cancel))
        co_return failed(Outcome::Cancelled, _result_message(Outcome::Cancelled));
    // Strict parsing refuses a malformed address, which Qt's default mode would try to mend.
    QUrl target(url, QUrl::StrictMode);
    if (!target.isValid() || target.isRelative() || target.host().isEmpty())
        co_return start_failure(StartFailure::InvalidUrl);
    const QString scheme = target.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        co_return start_failure(StartFailure::UnsupportedScheme);
    QString verb = method.toUpper();
    if (verb != QLatin1String("GET") && verb != QLatin1String("POST"))
        co_return start_failure(StartFailure::UnsupportedMethod);

    QList<QPair<QByteArray, QByteArray>> fields;
    for (const QString& line : headers) {
        QByteArray name, value;
        // One bad line fails the whole call; dropping it silently would send a request other than
        // the one asked for.
        if (!split_header(line, name, value))
            co_return start_failure(StartFailure::BadHeader);
        // Qt asks for gzip and deflate and unpacks them only while it picks the
        // encodings itself, so a caller's own Accept-Encoding is left out.
        if (name.compare("Accept-Encoding", Qt::CaseInsensitive) == 0)
            continue;
        fields.append({name, value});
    }
    const QUrl origin = target;

    QNetworkAccessManager* manager = network();
    // The limit covers the whole attempt, redirects included; Qt's own
    // transfer timeout only notices silence.
    bool timed_out = false;
    // The timer and the cancel handler outlive the single replies of a redirect chain. This
    // pointer turns null when a reply is deleted, so they never abort a dead one.
    QPointer<QNetworkReply> current;
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, &limit, [&current, &timed_out] {
        timed_out = true;
        if (current)
            current->abort();
    });
    limit.start(Net::timer_ms(timeout));
    // The abort waits for the event loop, so the call never ends inside cancel().
    bool cancelled = false;
    if (cancel) {
        // The handlers refer to locals of this coroutine. With limit as their context they are
        // disconnected when it is destroyed, even if the Cancel object lives on.
        QObject::connect(cancel.get(), &Cancel::triggered, &limit, [&current, &cancelled, &limit] {
            cancelled = true;
            QTimer::singleShot(0, &limit, [&current] {
                if (current)
                    current->abort();
            });
        });
    }

    auto response = std::make_shared<Response>();
    for (int redirects = 0;; ++redirects) {
        QNetworkRequest request(target);
        // Redirects are followed below, where the credentials can be left behind.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        // Compared with the first address, not with the previous hop: a chain that leaves the
        // origin and comes back carries the credentials again.
        const bool same_origin = _same_origin(target, origin);
        for (const auto& [name, value] : std::as_const(fields)) {
            if (!same_origin && is_credential(name))
                continue;
            request.setRawHeader(name, value);
        }

        // With no reply running, an abort has nothing to act on, so a cancel noticed before
        // sending ends the loop here and the check after it gives the Cancelled answer.
        if (cancelled)
            break;
        ReplyPtr reply(verb == QLatin1String("POST") ? manager->post(request, body) : manager->get(request));
        QNetworkReply* const raw = reply.get();
        current = raw;
        // Qt reads the socket on a thread of its own; bounded, a fast server
        // waits for the body to be taken here instead of piling it up.
        raw->setReadBufferSize(READ_BUFFER_BYTES);
        QByteArray received;
        bool too_large = false;
        QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, &received, &too_large, max_body] {
            if (too_large) {
                // The abort is still queued; until it runs, what arrives is read and dropped, so
                // the body does not grow any further.
                raw->readAll();
                return;
            }
            received.append(raw->readAll());
            // A max_body of 0 or less means no limit. A body of exactly max_body bytes is still
            // accepted.
            if (max_body > 0 && received.size() > max_body) {
                too_large = true;
                received.clear();
                // Not from inside the reply's own signal.
                QTimer::singleShot(0, raw, [raw] { raw->abort(); });
            }
        });
        // The request lives no longer than its host.
        if (parent)
            QObject::connect(parent, &QObject::destroyed, raw, [raw] { raw->abort(); });

        if (!raw->isFinished())
            co_await raw;
        // Takes what came in after the last readyRead, or the whole body if the signal never ran.
        // A reply closed by an abort has nothing to read.
        if (!too_large && raw->isOpen())
            received.append(raw->readAll());
        // The remainder just taken has not passed the check in the readyRead handler, so the size
        // is tested once more.
        if (!too_large && max_body > 0 && received.size() > max_body)
            too_large = true;

        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A cancel and an oversized body both end in abort(), which Qt reports as one and the same
        // error; the flags therefore decide before the reply's own error is asked.
        Outcome outcome =
            cancelled ? Outcome::Cancelled : too_large ? Outcome::BodyTooLarge : outcome_of(raw, timed_out);
        const QByteArray location = raw->rawHeader("Location");
        if (outcome == Outcome::Success && is_redirect(status) && !location.isEmpty()) {
            // Location may be relative: it is resolved against the address of this hop, not the
            // first one. A redirect status without a Location skips this block and is returned as
            // it is.
            const QUrl next = target.resolved(QUrl(QString::fromUtf8(location)));
            // The counter holds the redirects already followed, so exactly MAX_REDIRECTS are
            // followed and the next one fails.
            if (redirects >= MAX_REDIRECTS) {
                outcome = Outcome::TooManyRedirects;
            } else if (!_redirect_allowed(target, next)) {
                outcome = Outcome::RedirectRefused;
            } else {
                // 303 turns any method into a GET, 301 and 302 do so for a POST, and in each case
                // the body is dropped. 307 and 308 repeat the method and the body unchanged.
                if (status == 303 || ((status == 301 || status == 302) && verb == QLatin1String("POST"))) {
                    verb = QStringLiteral("GET");
                    body.clear();
                }
                target = next;
                continue;
            }
        }

        response->code = status;
        for (const auto& pair : raw->rawHeaderPairs()) {
            // Qt joins repeated Set-Cookie lines with a line break; give them back one by one.
            for (const QByteArray& value : pair.second.split('\n'))
                response->headers.append(QString::fromLatin1(pair.first) + QStringLiteral(": ") +
                                         QString::fromUtf8(value));
        }
        response->body = received;
        response->outcome = outcome;
        if (outcome == Outcome::BodyTooLarge) {
            response->error = QStringLiteral("Ответ сервера слишком большой (больше %1 МБ)")
                                  .arg(double(max_body) / (1024.0 * 1024.0), 0, 'f', 0);
            response->code = 0;
        } else if (outcome != Outcome::Success) {
            response->error = _result_message(outcome, int(raw->error()));
            // A 200 whose body broke off must not pass for a good answer: with code 0 and an error
            // text, _should_retry treats it as a transport failure.
            response->code = 0;
        }
        break;
    }
    limit.stop();
    // A cancel wins over whatever arrived, even a complete answer.
    if (cancelled)
        co_return failed(Outcome::Cancelled, _result_message(Outcome::Cancelled));
    co_return response;
}

// Repeats an attempt for two reasons with separate counts: waits the server asked for, up to
// MAX_RATE_WAITS, and ordinary retries, up to retries. Both draw on one budget, and when it or the
// count runs out the caller gets the latest answer, not a new error.
QCoro::Task<ResponsePtr> request(QObject* parent, QString url, QString method, QStringList headers,
                                 QByteArray body, Seconds timeout, int retries, qint64 max_body, CancelPtr cancel)
{
    const QPointer<QObject> host(parent);
    const bool hosted = parent != nullptr;
    const auto gone = [&host, hosted] { return hosted && !host; };
    // Taken from the address as given, so an answer reached through a redirect to another host
    // still holds the host the call began with.
    const QString host_key = RateLimits::host_key(QUrl(url));
    retries = std::max(0, retries);
    // Covers waiting only; the time the attempts themselves take is limited by timeout, separately
    // for each.
    WaitBudget budget(timing().max_rate_wait);
    int stated_waits = 0;
    ResponsePtr last;  // the answer that made the call wait
    for (int attempt = 0;;) {
        // A wait a server asked for holds every request to it.
        co_await wait_for_host(host_key, host, hosted, &budget, cancel);
        if (is_cancelled(cancel))
            co_return failed(Outcome::Cancelled, _result_message(Outcome::Cancelled));
        if (gone())
            co_return failed(Outcome::RequestFailed, _result_message(Outcome::RequestFailed));
        // Held longer than this call may wait: its last answer stands.
        if (last && rate_limits()->left(host_key).count() > 0)
            co_return last;
        // The checks above have just shown that the host object, if there was one, still lives, so
        // its plain pointer may be passed on.
        ResponsePtr response =
            co_await _once(host.data(), url, method, headers, body, timeout, max_body, cancel);
        if (gone() || response->outcome == Outcome::Cancelled)
            co_return response;
        // No request left until the reset: the next ones wait for it
        // instead of collecting a 429.
        if (const auto exhausted = RateLimits::exhausted_wait(*response))
            rate_limits()->hold(host_key, *exhausted);
        // The server said when to come back: wait for that moment instead of
        // spending a retry on an answer that would only repeat.
        const std::optional<Seconds> stated = RateLimits::stated_wait(*response);
        if (stated) {
            // The count is needed besides the budget: a stated wait of 0 holds nothing and costs
            // no time, so without it a server repeating "Retry-After: 0" would keep the loop going
            // endlessly.
            if (stated_waits >= MAX_RATE_WAITS || budget.spent())
                co_return response;
            ++stated_waits;
            rate_limits()->hold(host_key, *stated);
            last = response;
            // Goes back to the wait at the top without raising attempt, so a stated wait uses up
            // no retry.
            continue;
        }
        if (!_should_retry(*response, method) || attempt >= retries || budget.spent())
            co_return response;
        // The pause doubles: a base delay of 1 s gives 1, 2 and 4 s, cut to what is left of the
        // budget. The attempt number rises only afterwards, so the first pause is the base delay
        // itself.
        co_await sleep(std::min(timing().retry_base_delay * std::pow(2.0, attempt), budget.left()), &budget,
                       cancel);
        ++attempt;
        // Kept in case another call puts the host on hold during the sleep for longer than this
        // one may wait; then this answer is returned.
        last = response;
        if (is_cancelled(cancel))
            co_return failed(Outcome::Cancelled, _result_message(Outcome::Cancelled));
        if (gone())
            co_return response;
    }
}

QCoro::Task<JsonResult> get_json(QObject* parent, QString url, QStringList headers, Seconds timeout,
                                 int retries, qint64 max_body, CancelPtr cancel)
{
    ResponsePtr response =
        co_await request(parent, url, QStringLiteral("GET"), headers, {}, timeout, retries, max_body, cancel);
    if (!response->ok())
        co_return JsonResult(response);
    const std::optional<QJsonValue> value = Json::parse(response->body);
    // A body that is just "null" counts as bad JSON too, so a result built from a value never
    // carries null.
    if (!value || value->isNull() || value->isUndefined()) {
        // Code and outcome stay as they arrived; the error text alone marks this failure.
        response->error = QStringLiteral("Некорректный JSON в ответе");
        co_return JsonResult(response);
    }
    co_return JsonResult(*value);
}

Outcome outcome_of(const QNetworkReply* reply, bool timed_out)
{
    // Comes first because the limit works by aborting the reply, whose own error would read as
    // RequestFailed.
    if (timed_out)
        return Outcome::TimedOut;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return outcome_of_error(reply->error(), status, reply->errorString());
}

QString _result_message(Outcome outcome, int other_code)
{
    switch (outcome) {
    case Outcome::Success:
        return {};
    case Outcome::ConnectFailed:
        return QStringLiteral("Нет соединения с сервером");
    case Outcome::DnsFailed:
        return QStringLiteral("Не удалось разрешить имя сервера (DNS)");
    case Outcome::ConnectionError:
        return QStringLiteral("Ошибка соединения");
    case Outcome::TlsFailed:
        return QStringLiteral("Ошибка TLS");
    case Outcome::NoResponse:
        return QStringLiteral("Сервер не ответил (таймаут)");
    case Outcome::TimedOut:
        return QStringLiteral("Превышено время ожидания");
    case Outcome::RequestFailed:
        return QStringLiteral("Запрос не выполнен");
    case Outcome::FileOpenFailed:
        return QStringLiteral("Не удалось открыть файл для сохранения (нет папки или прав)");
    case Outcome::FileWriteFailed:
        return QStringLiteral("Ошибка записи файла (возможно, кончилось место)");
    case Outcome::TooManyRedirects:
        return QStringLiteral("Слишком много перенаправлений");
    case Outcome::BodySizeMismatch:
        return QStringLiteral("Ответ оборвался: размер тела не совпал");
    case Outcome::DecompressFailed:
        return QStringLiteral("Не удалось распаковать ответ");
    case Outcome::BodyTooLarge:
        return QStringLiteral("Ответ сервера слишком большой");
    case Outcome::NotStarted:
        return QStringLiteral("Не удалось отправить запрос");
    case Outcome::RedirectRefused:
        return QStringLiteral("Запрос не выполнен");
    case Outcome::Cancelled:
        return QStringLiteral("Запрос отменён");
    case Outcome::Other:
        break;
    }
    // Reached for Outcome::Other; the number is the only clue to the cause, so callers that have
    // Qt's error code pass it in.
    return QStringLiteral("Сетевая ошибка (%1)").arg(other_code);
}

QString _result_message(QNetworkReply::NetworkError error)
{
    // Status 0 treats the error as if no answer had come: a closed connection reads as a
    // connection error, not a broken body, and error 203 ends as the general text with its number.
    return _result_message(outcome_of_error(error, 0, QString()), int(error));
}

QString _start_failure_message(StartFailure reason)
{
    return QStringLiteral("Не удалось отправить запрос (код ошибки %1)").arg(int(reason));
}

}  // namespace Http
