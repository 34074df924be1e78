#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include "net/seconds.h"

class QNetworkAccessManager;

// Small HTTP requests whose whole answer fits in memory, with retries of
// transient failures. Stateless apart from the one shared network manager and
// the waits that servers ask for (RateLimits).
namespace Http {

using Net::Seconds;

inline constexpr Seconds DEFAULT_TIMEOUT{20.0};
inline constexpr int DEFAULT_RETRIES = 2;
inline constexpr Seconds RETRY_BASE_DELAY{0.6};
// Redirects followed before giving up with "too many redirects".
inline constexpr int MAX_REDIRECTS = 10;
// Largest answer body kept in memory: far above any page of JSON or HTML
// the application asks for, and a bound for one that never ends.
inline constexpr qint64 DEFAULT_MAX_BODY = 16LL * 1024 * 1024;
// Bytes Qt may hold unread for one request, whatever the server's speed.
inline constexpr qint64 READ_BUFFER_BYTES = 256 * 1024;

// The most one call waits in all: for its host's holds, for the waits its
// 429 and 503 answers state and in the pauses between attempts together.
// A hold of a host is never longer either.
inline constexpr Seconds MAX_RATE_WAIT{60.0};
// Stated waits one call honours without spending its retries.
inline constexpr int MAX_RATE_WAITS = 3;

// Pauses between attempts; tests shrink them.
struct Timing {
    Seconds retry_base_delay = RETRY_BASE_DELAY;
    Seconds max_rate_wait = MAX_RATE_WAIT;
};
Timing& timing();


// Transport outcomes beyond Qt's own network errors, for transfers that write
// straight into a file and for the attempt's own time-out.
enum class Outcome {
    Success,
    ConnectFailed,
    DnsFailed,
    ConnectionError,
    TlsFailed,
    NoResponse,
    TimedOut,
    RequestFailed,
    FileOpenFailed,
    FileWriteFailed,
    TooManyRedirects,
    BodySizeMismatch,
    DecompressFailed,
    BodyTooLarge,     // the answer passed the request's body limit
    NotStarted,       // refused before sending (see StartFailure)
    RedirectRefused,  // a redirect to another scheme, or from https to http
    Cancelled,        // the call's Cancel token was triggered
    Other,
};

struct Response {
    int code = 0;
    QByteArray body;
    QString error;
    QStringList headers;
    Outcome outcome = Outcome::Success;

    bool ok() const { return error.isEmpty() && code >= 200 && code < 300; }
    QString text() const { return QString::fromUtf8(body); }
    // The parsed body; Undefined when it is not JSON or is the literal null.
    QJsonValue json() const;
    QString describe() const;
};
using ResponsePtr = std::shared_ptr<Response>;

// The parsed JSON value on success, the failed response otherwise.
using JsonResult = std::variant<QJsonValue, ResponsePtr>;

// Ends calls at once: their request in flight, the pauses between their
// attempts and their waits for a held host. Hand one token to every call of a
// run and cancel() it when the run is stopped:
//
//     auto stop = std::make_shared<Http::Cancel>();
//     Http::get_json(host, url, headers, Http::DEFAULT_TIMEOUT, 2, Http::DEFAULT_MAX_BODY, stop);
//     ...
//     stop->cancel();  // from a "Stop" button
//
// Each call then returns, from the event loop right after cancel(), a
// Response with outcome Cancelled and the error "Запрос отменён"; a call
// given a token that is already cancelled sends nothing. A token stays
// cancelled: the next run takes a new one. Interface thread only.
class Cancel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void cancel();
    bool cancelled() const { return _cancelled; }

Q_SIGNALS:
    void triggered();

private:
    bool _cancelled = false;
};
using CancelPtr = std::shared_ptr<Cancel>;

// The moments before which no request goes to a host, as its answers stated
// them. One per process, on the interface thread.
class RateLimits : public QObject {
    Q_OBJECT
public:
    explicit RateLimits(QObject* parent = nullptr);

    // No request to the host for the next span (a later moment wins; never
    // more than MAX_RATE_WAIT).
    void hold(const QString& host, Seconds span);
    std::chrono::milliseconds left(const QString& host) const;
    // Sends what changed since the last announcement (the timer does it too).
    void announce();

    // "scheme://host:port" of an address, the key of the holds.
    static QString host_key(const QUrl& url);
    // The wait a 429 or 503 asks for, from Retry-After (seconds or an HTTP
    // date) or else the reset of the rate limit; none for other answers and
    // when none is stated.
    static std::optional<Seconds> stated_wait(const Response& response);
    // An answer of any status that says no request is left before the
    // reset: the time until then. The reset is read from RateLimit-Reset
    // (also X-RateLimit-Reset, Rate-Limit-Reset): seconds from now, or a
    // moment in epoch seconds when the number is that large.
    static std::optional<Seconds> exhausted_wait(const Response& response);

Q_SIGNALS:
    // Whole seconds left of a host's hold, counting down; 0 when it ends.
    void waiting(const QString& host, int seconds);

private:
    QHash<QString, qint64> _until;  // monotonic milliseconds
    QHash<QString, int> _shown;     // the seconds last announced
    QTimer _timer;
};
RateLimits* rate_limits();

// The application's one network manager, owned by the application object.
QNetworkAccessManager* network();

// Owns a running reply; a reply is never deleted from inside its own signals.
struct LaterDeleter {
    void operator()(QObject* object) const
    {
        if (object)
            object->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, LaterDeleter>;

// Redirects are followed by hand: never from https to http, and a Cookie or
// Authorization line goes only to the origin (scheme, host, port) it was
// given for. A body beyond max_body ends the request with BodyTooLarge.
// timeout bounds each attempt; all waiting of the call together is bounded by
// timing().max_rate_wait. cancel (optional) ends the call at once.
QCoro::Task<ResponsePtr> request(QObject* parent, QString url, QString method = QStringLiteral("GET"),
                                 QStringList headers = {}, QByteArray body = {},
                                 Seconds timeout = DEFAULT_TIMEOUT, int retries = DEFAULT_RETRIES,
                                 qint64 max_body = DEFAULT_MAX_BODY, CancelPtr cancel = {});

QCoro::Task<JsonResult> get_json(QObject* parent, QString url, QStringList headers = {},
                                 Seconds timeout = DEFAULT_TIMEOUT, int retries = DEFAULT_RETRIES,
                                 qint64 max_body = DEFAULT_MAX_BODY, CancelPtr cancel = {});

// Transient failures are retried: the transport (but not a request refused
// before sending, a redirect loop or a refused redirect, a body over the
// limit or a cancelled call, which would only repeat), 429 and 5xx.
bool _should_retry(const Response& response, const QString& method);
// A redirect is followed only to a web address, never from https to http.
bool _redirect_allowed(const QUrl& from, const QUrl& to);
// Same scheme, host and port: credentials may go along.
bool _same_origin(const QUrl& a, const QUrl& b);

QCoro::Task<ResponsePtr> _once(QObject* parent, QString url, QString method, QStringList headers,
                               QByteArray body, Seconds timeout, qint64 max_body = DEFAULT_MAX_BODY,
                               CancelPtr cancel = {});


// Why a request was not even started; the number is the one shown in
// "Не удалось отправить запрос (код ошибки %d)". A header line holding a
// control character (CR, LF, NUL, other C0 or DEL; a tab is allowed) is
// refused whole, so no value can smuggle in a header line of its own.
enum class StartFailure {
    InvalidUrl = 1,
    UnsupportedScheme = 2,
    UnsupportedMethod = 3,
    BadHeader = 4,
};

// Maps a finished (or aborted) reply to its outcome. timed_out tells that the
// caller aborted the reply because its own time limit ran out.
Outcome outcome_of(const QNetworkReply* reply, bool timed_out = false);

// The one table of transport-failure messages. other_code is the number shown
// for Outcome::Other (Qt's network error code).
QString _result_message(Outcome outcome, int other_code = 0);
QString _result_message(QNetworkReply::NetworkError error);
QString _start_failure_message(StartFailure reason);

}  // namespace Http
