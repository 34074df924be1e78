/*
 * Sends HTTP requests as coroutines and folds the ways they can end into one Response. request()
 * repeats _once() with growing pauses while _should_retry() asks for it, and get_json() adds
 * parsing on top. outcome_of() sorts a finished reply into an Outcome, which _result_message()
 * words for the user. Error statuses such as 404 count as answers and keep their code; transport
 * failures carry an error text and code 0, and the retry rule relies on that difference.
 */
#include "api/http.h"

#include "api/json.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotimer.h>
#include <qcoro/qcoronetworkreply.h>

#include <chrono>
#include <cmath>

namespace Http {

namespace {

// Leaves the deletion to the event loop: the coroutine may be resumed from the reply's own
// finished() signal, where deleting the reply directly is not allowed.
struct LaterDeleter {
    void operator()(QObject* object) const
    {
        if (object)
            object->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, LaterDeleter>;

ResponsePtr start_failure(StartFailure reason)
{
    auto response = std::make_shared<Response>();
    response->error = _start_failure_message(reason);
    return response;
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
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    // Refuses both a missing colon (-1) and an empty name (0).
    if (colon <= 0)
        return false;
    const QString n = line.left(colon).trimmed();
    if (n.isEmpty() || n.contains(QLatin1Char(' ')) || n.contains(QLatin1Char('\t')))
        return false;
    name = n.toLatin1();
    // Only the first colon splits the line, so a value like "a:b" stays whole.
    value = line.mid(colon + 1).trimmed().toUtf8();
    return true;
}

// Errors by which Qt mirrors an HTTP status of 400 or more.
bool mirrors_status(QNetworkReply::NetworkError error)
{
    using E = QNetworkReply::NetworkError;
    // Qt numbers its content errors from 201 and its server errors from 401; status 404, for one,
    // arrives as ContentNotFoundError, 203. Two statuses are mirrored outside these ranges: 400 as
    // an invalid operation and 407 as the proxy error.
    const int n = int(error);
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
    // Looked for in the text before the error code is sorted, since the code alone could pass for
    // a body that broke off. Leaving out the first letter matches "Decompression" as well as
    // "decompress".
    if (answered && status < 400 && detail.contains(QLatin1String("ecompress"), Qt::CaseInsensitive))
        return Outcome::DecompressFailed;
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
        return Outcome::NoResponse;
    case E::SslHandshakeFailedError:
        return Outcome::TlsFailed;
    case E::TooManyRedirectsError:
        return Outcome::TooManyRedirects;
    case E::OperationCanceledError:
    case E::InsecureRedirectError:
    case E::BackgroundRequestNotAllowedError:
    case E::ProtocolUnknownError:
    // Gets here only when no status arrived; with one, mirrors_status() has already taken it.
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

}  // namespace

Timing& timing()
{
    static Timing value;
    return value;
}

QNetworkAccessManager* network()
{
    // The manager belongs to the application object and dies with it. The QPointer then turns
    // null, so a later call makes a new manager and does not return a dangling one.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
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

bool _should_retry(const Response& response, const QString& method)
{
    // The method does not count: a POST is repeated on the same terms as a GET.
    Q_UNUSED(method);
    // An error with code 0 is a transport failure. Of the answers, 429 and 500 upwards are tried
    // again, while a 404 is final.
    if (!response.error.isEmpty() && response.code == 0)
        return true;
    return response.code == 429 || response.code >= 500;
}

// Makes one attempt: checks the input, sends, waits, and turns the reply into a Response. The
// arguments are taken by value because the coroutine still needs them after it has suspended, when
// a caller's temporaries may be gone.
QCoro::Task<ResponsePtr> _once(QObject* parent, QString url, QString method, QStringList headers,
                               QByteArray body, double timeout)
{
    const QUrl target(url, QUrl::StrictMode);
    if (!target.isValid() || target.isRelative() || target.host().isEmpty())
        co_return start_failure(StartFailure::InvalidUrl);
    const QString scheme = target.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        co_return start_failure(StartFailure::UnsupportedScheme);
    const QString verb = method.toUpper();
    if (verb != QLatin1String("GET") && verb != QLatin1String("POST"))
        co_return start_failure(StartFailure::UnsupportedMethod);

    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MAX_REDIRECTS);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const QString& line : headers) {
        QByteArray name, value;
        if (!split_header(line, name, value))
            co_return start_failure(StartFailure::BadHeader);
        // Qt asks for gzip and deflate and unpacks them only while it picks the
        // encodings itself, so a caller's own Accept-Encoding is left out.
        if (name.compare("Accept-Encoding", Qt::CaseInsensitive) == 0)
            continue;
        // A repeated name replaces the earlier value, so the last line wins.
        request.setRawHeader(name, value);
    }

    QNetworkAccessManager* manager = network();
    ReplyPtr reply(verb == QLatin1String("POST") ? manager->post(request, body) : manager->get(request));
    QNetworkReply* const raw = reply.get();

    // The transfer timeout of Qt only notices silence; this limits the whole attempt.
    bool timed_out = false;
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    // The flag is set before abort(), which emits finished() and may resume the coroutine right
    // there. The timer lives in the same frame as the flag, so the handler cannot run after the
    // flag is gone.
    QObject::connect(&limit, &QTimer::timeout, raw, [raw, &timed_out] {
        timed_out = true;
        raw->abort();
    });
    // 2.5 seconds become 2500 ms. Zero or less does not mean unlimited: the timer then fires as
    // soon as the event loop runs.
    limit.start(std::chrono::milliseconds(qint64(std::max(0.0, timeout) * 1000.0)));
    // The request lives no longer than its host.
    if (parent)
        QObject::connect(parent, &QObject::destroyed, raw, [raw] { raw->abort(); });

    // A reply that is already finished has no finished() left to wait for.
    if (!raw->isFinished())
        co_await raw;
    limit.stop();

    auto response = std::make_shared<Response>();
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    response->code = status.toInt();
    for (const auto& pair : raw->rawHeaderPairs()) {
        // Qt joins repeated Set-Cookie lines with a line break; give them back one by one.
        for (const QByteArray& value : pair.second.split('\n'))
            response->headers.append(QString::fromLatin1(pair.first) + QStringLiteral(": ") +
                                     QString::fromUtf8(value));
    }
    // An aborted reply may be closed, and reading a closed device gives nothing but a Qt warning.
    if (raw->isOpen())
        response->body = raw->readAll();
    const Outcome outcome = outcome_of(raw, timed_out);
    if (outcome != Outcome::Success) {
        response->error = _result_message(outcome, int(raw->error()));
        // A status may have arrived before the body failed. Clearing it makes a 200 that broke off
        // look like any transport failure, so _should_retry() repeats it.
        response->code = 0;
    }
    co_return response;
}

// Makes at most retries + 1 attempts and gives back the last response, good or bad. The pause
// doubles each time: with a base delay of 0.5 s and two retries it waits 0.5 s, then 1 s.
QCoro::Task<ResponsePtr> request(QObject* parent, QString url, QString method, QStringList headers,
                                 QByteArray body, double timeout, int retries)
{
    const QPointer<QObject> host(parent);
    // Remembers that there was a host, since a null QPointer alone cannot tell a destroyed host
    // from one never given.
    const bool hosted = parent != nullptr;
    retries = std::max(0, retries);
    for (int attempt = 0;; ++attempt) {
        ResponsePtr response = co_await _once(host.data(), url, method, headers, body, timeout);
        if (!_should_retry(*response, method) || attempt >= retries)
            co_return response;
        // Destroying the host aborts the reply, which looks like a failure worth repeating; this
        // stops it. The check comes again after the pause because the host may die meanwhile.
        if (hosted && !host)
            co_return response;
        // A precise timer: a coarse one may fire up to 5 % early.
        const double pause = timing().retry_base_delay * std::pow(2.0, attempt);
        QTimer wait;
        wait.setSingleShot(true);
        wait.setTimerType(Qt::PreciseTimer);
        wait.start(std::chrono::milliseconds(qint64(pause * 1000.0)));
        co_await wait;
        if (hosted && !host)
            co_return response;
    }
}

QCoro::Task<JsonResult> get_json(QObject* parent, QString url, QStringList headers, double timeout,
                                 int retries)
{
    ResponsePtr response = co_await request(parent, url, QStringLiteral("GET"), headers, {}, timeout, retries);
    if (!response->ok())
        co_return JsonResult(response);
    const std::optional<QJsonValue> value = Json::parse(response->body);
    // A bare JSON null is valid JSON but counts as a failure here too.
    if (!value || value->isNull() || value->isUndefined()) {
        // Only the error is set and the code stays, so such a response can hold an error beside a
        // 200. Parsing comes after request() has returned, so bad JSON is not fetched again.
        response->error = QStringLiteral("Некорректный JSON в ответе");
        co_return JsonResult(response);
    }
    co_return JsonResult(*value);
}

Outcome outcome_of(const QNetworkReply* reply, bool timed_out)
{
    // Must come first: the abort by the limit timer reaches Qt as a cancelled operation, which
    // would otherwise be reported as RequestFailed.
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
    case Outcome::Other:
        break;
    }
    // Only Other gets here, so the raw Qt error number is shown as the one clue left.
    return QStringLiteral("Сетевая ошибка (%1)").arg(other_code);
}

QString _result_message(QNetworkReply::NetworkError error)
{
    // Sorted as if no answer had arrived: a closed connection reads as a connection error, not a
    // broken-off body, and ContentNotFoundError falls to Other and shows its number, 203.
    return _result_message(outcome_of_error(error, 0, QString()), int(error));
}

QString _start_failure_message(StartFailure reason)
{
    return QStringLiteral("Не удалось отправить запрос (код ошибки %1)").arg(int(reason));
}

}  // namespace Http
