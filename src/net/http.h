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

#include <memory>
#include <variant>

class QNetworkAccessManager;

// Small HTTP requests whose whole answer fits in memory, with retries of
// transient failures. Stateless apart from the one shared network manager and
// the waits that servers ask for (RateLimits).
namespace Http {

inline constexpr double DEFAULT_TIMEOUT = 20.0;
inline constexpr int DEFAULT_RETRIES = 2;
inline constexpr double RETRY_BASE_DELAY = 0.6;
// Redirects followed before giving up with "too many redirects".
inline constexpr int MAX_REDIRECTS = 10;
// Largest answer body kept in memory: far above any page of JSON or HTML
// the application asks for, and a bound for one that never ends.
inline constexpr qint64 DEFAULT_MAX_BODY = 16LL * 1024 * 1024;
// Bytes Qt may hold unread for one request, whatever the server's speed.
inline constexpr qint64 READ_BUFFER_BYTES = 256 * 1024;

// Longest wait a 429 or 503 may ask for before the next request to its host.
inline constexpr double MAX_RATE_WAIT = 60.0;
// Stated waits one call honours without spending its retries.
inline constexpr int MAX_RATE_WAITS = 3;

// Pauses between attempts; tests shrink them.
struct Timing {
    double retry_base_delay = RETRY_BASE_DELAY;
    double max_rate_wait = MAX_RATE_WAIT;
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
    BodyTooLarge,  // the answer passed the request's body limit; never retried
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

// The moments before which no request goes to a host, as its 429 and 503
// answers stated them. One per process, on the interface thread.
class RateLimits : public QObject {
    Q_OBJECT
public:
    explicit RateLimits(QObject* parent = nullptr);

    // No request to the host for the next seconds (a later moment wins).
    void hold(const QString& host, double seconds);
    qint64 left_ms(const QString& host) const;
    // Sends what changed since the last announcement (the timer does it too).
    void announce();

    // "scheme://host:port" of an address, the key of the holds.
    static QString host_key(const QUrl& url);
    // Seconds a 429 or 503 asks to wait, from Retry-After (seconds or an HTTP
    // date) or Rate-Limit-Reset (epoch seconds, or seconds from now); -1 for
    // other answers and when none is stated.
    static double stated_wait(const Response& response);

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
QCoro::Task<ResponsePtr> request(QObject* parent, QString url, QString method = QStringLiteral("GET"),
                                 QStringList headers = {}, QByteArray body = {},
                                 double timeout = DEFAULT_TIMEOUT, int retries = DEFAULT_RETRIES,
                                 qint64 max_body = DEFAULT_MAX_BODY);

QCoro::Task<JsonResult> get_json(QObject* parent, QString url, QStringList headers = {},
                                 double timeout = DEFAULT_TIMEOUT, int retries = DEFAULT_RETRIES,
                                 qint64 max_body = DEFAULT_MAX_BODY);

bool _should_retry(const Response& response, const QString& method);
// A redirect is followed only to a web address, never from https to http.
bool _redirect_allowed(const QUrl& from, const QUrl& to);
// Same scheme, host and port: credentials may go along.
bool _same_origin(const QUrl& a, const QUrl& b);

QCoro::Task<ResponsePtr> _once(QObject* parent, QString url, QString method, QStringList headers,
                               QByteArray body, double timeout, qint64 max_body = DEFAULT_MAX_BODY);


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
