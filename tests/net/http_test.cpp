/*
 * Drives Http against scripted local servers and checks what a caller gets back: status, body,
 * error text, number of attempts and the waits between them. Most tests script a FakeHttpServer,
 * run the request coroutine to its end with wait_for, then compare the response with what the
 * server logged: hits, arrival times, headers. A few call the rules of Http directly, without a
 * server. Http::timing() is shared by the whole process, so a test that changes it for its own
 * case puts the old value back.
 */
#include "support/wait_for.h"
#include "net/http.h"
#include "net/json.h"
#include "support/fake_http_server.h"
#include "support/flood_server.h"

#include <QJsonArray>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <qcoro/qcorotask.h>

using Answer = FakeHttpServer::Answer;

namespace {

// Retry pauses shrunk for the tests: 40 ms, then 80 ms.
constexpr double TEST_BASE_DELAY = 0.04;

// A port on 127.0.0.1 where nobody listens.
quint16 closed_port()
{
    // Listening on port 0 makes the system pick a free port. Its number has to be read before
    // close(), since a server that no longer listens reports port 0.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// ".invalid" never resolves, and a name over the 255 octets a DNS query can
// carry makes the resolver give up locally, without sending anything.
QString unresolvable_host()
{
    // 63 is the longest label DNS allows, so each label is valid by itself and only the whole name
    // is too long: four times 63, plus 7 for the last label, plus 4 dots makes 263 characters.
    const QString label(63, QLatin1Char('a'));
    return QStringList{label, label, label, label, QStringLiteral("invalid")}.join(QLatin1Char('.'));
}

// Sends a GET without a host object or a body and spins until the call has ended. With the default
// of 0 retries a failure comes back after the first attempt, so tests about retrying must pass
// their own count.
Http::ResponsePtr fetch(const QString& url, double timeout = 5.0, int retries = 0,
                        const QStringList& headers = {})
{
    return wait_for(Http::request(nullptr, url, QStringLiteral("GET"), headers, {}, Net::Seconds(timeout), retries));
}

}  // namespace

// A slot whose name ends in _data fills a table, and Qt Test runs the slot without that ending
// once for each row. The column names and types there must match the QFETCH lines here, or the
// test stops at run time.
class HttpTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other test slots, so the short pause holds for each test
    // that does not set its own.
    void initTestCase() { Http::timing().retry_base_delay = Net::Seconds(TEST_BASE_DELAY); }

    void retry_timeline_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("described");

        // retries counts the attempts after the first, so 2 allows three requests. The 200 in
        // fourth place is there to catch one attempt too many: the call has to end with the third
        // 503 and never reach it.
        QTest::newRow("503 three times") << "GET" << QList<int>{503, 503, 503, 200} << 2 << 3 << 503 << "HTTP 503";
        QTest::newRow("429 then 200") << "GET" << QList<int>{429, 200} << 2 << 2 << 200 << "HTTP 200";
        QTest::newRow("POST 500 retried") << "POST" << QList<int>{500, 502, 200} << 2 << 3 << 200 << "HTTP 200";
        // A 404 or 400 ends the call at the first answer, even with retries left; the 200 behind
        // it would show up in the code and the hit count if the request were repeated.
        QTest::newRow("404 not retried") << "GET" << QList<int>{404, 200} << 2 << 1 << 404 << "HTTP 404";
        QTest::newRow("400 not retried") << "POST" << QList<int>{400, 200} << 2 << 1 << 400 << "HTTP 400";
        QTest::newRow("retries 0") << "GET" << QList<int>{503, 200} << 0 << 1 << 503 << "HTTP 503";
        QTest::newRow("more retries") << "GET" << QList<int>{503, 503, 503, 503, 200} << 4 << 5 << 200 << "HTTP 200";
    }

    void retry_timeline()
    {
        QFETCH(QString, method);
        QFETCH(QList<int>, statuses);
        QFETCH(int, retries);
        QFETCH(int, attempts);
        QFETCH(int, code);
        QFETCH(QString, described);

        FakeHttpServer server;
        QList<Answer> answers;
        // Each answer names its own status in the body, so the body check further down proves that
        // the response handed back is the one of the last attempt, not a mix of two.
        for (int status : statuses)
            answers.append(Answer::text(status, "answer " + QByteArray::number(status)));
        server.on_sequence("*", "/r", answers);

        const auto response = wait_for(Http::request(nullptr, server.url("/r"), method,
                                                           method == "POST" ? QStringList{"Content-Type: application/json"} : QStringList{},
                                                           method == "POST" ? QByteArray("{\"a\":1}") : QByteArray(),
                                                           std::chrono::seconds(5), retries));
        QCOMPARE(response->code, code);
        QCOMPARE(response->describe(), described);
        QVERIFY(response->error.isEmpty());
        QCOMPARE(response->body, "answer " + QByteArray::number(code));  // HTTP errors keep their body
        QCOMPARE(server.hits("/r"), attempts);

        const auto log = server.requests_for("/r");
        // A repeated request must be the same request: each attempt is checked for its method and,
        // with POST, for the full body, which would be missing if the first attempt had used it
        // up.
        for (int i = 0; i < log.size(); ++i) {
            QCOMPARE(log[i].method, method.toLatin1());
            if (method == "POST")
                QCOMPARE(log[i].body, QByteArray("{\"a\":1}"));
            if (i > 0) {
                const qint64 pause = log[i].at_ms - log[i - 1].at_ms;
                // The pause doubles with each attempt: i = 1 gives 40 ms, i = 2 gives 80, i = 3
                // gives 160 and i = 4 gives 320.
                const qint64 wanted = qint64(TEST_BASE_DELAY * 1000 * (1 << (i - 1)));
                // Only a lower limit is checked, less 2 ms for timer rounding, because a busy
                // machine may make a pause longer but never shorter than asked.
                QVERIFY2(pause >= wanted - 2, qPrintable(QStringLiteral("pause %1 ms before attempt %2, wanted %3 ms")
                                                             .arg(pause).arg(i + 1).arg(wanted)));
            }
        }
    }

    void transport_failure_retried_like_an_answer_data()
    {
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("attempts");
        QTest::newRow("retries 0") << 0 << 1;
        QTest::newRow("retries 2") << 2 << 3;
    }

    void transport_failure_retried_like_an_answer()
    {
        QFETCH(int, retries);
        QFETCH(int, attempts);
        FakeHttpServer server;
        server.on("GET", "/cut", Answer::text(200, QByteArray(100, 'x')).cut(10));
        // The status line said 200 before the body broke off, yet the response reports code 0 and
        // an error, so a caller that looks at the code alone does not take a partial body for a
        // whole one.
        const auto response = fetch(server.url("/cut"), 5.0, retries);
        QCOMPARE(response->code, 0);
        QCOMPARE(response->error, QString("Ответ оборвался: размер тела не совпал"));
        QCOMPARE(server.hits("/cut"), attempts);
    }

    void unresolvable_host_is_retried()
    {
        // No server sees these attempts, so elapsed time takes the place of a hit count: 40 ms and
        // 80 ms of pause make three times the base delay.
        QElapsedTimer clock;
        clock.start();
        const auto response = fetch(QStringLiteral("http://%1/x").arg(unresolvable_host()), 5.0, 2);
        QCOMPARE(response->code, 0);
        QCOMPARE(response->error, QString("Не удалось разрешить имя сервера (DNS)"));
        // Two pauses, so it was tried three times.
        QVERIFY(clock.elapsed() >= qint64(TEST_BASE_DELAY * 1000 * 3) - 2);
    }

    void transport_failures_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QString>("url");  // empty: the fake server's /t
        QTest::addColumn<double>("timeout");
        QTest::addColumn<QString>("error");
        // The verdict of Http::_should_retry on the finished response. The request itself is sent
        // without retries, so a row marked true still costs one attempt.
        QTest::addColumn<bool>("retried");

        const QByteArray body(5000, 'b');
        QTest::newRow("refused") << Answer() << QStringLiteral("http://127.0.0.1:%1/t").arg(closed_port()) << 5.0
                                 << "Нет соединения с сервером" << true;
        QTest::newRow("unresolvable host") << Answer() << QStringLiteral("http://%1/t").arg(unresolvable_host())
                                           << 5.0 << "Не удалось разрешить имя сервера (DNS)" << true;
        // The rows meant to run out of time get a limit of 0.3 s. The others get 5 s, so that the
        // time limit is not what ends them and their own error shows.
        QTest::newRow("stalled body") << Answer::text(200, body).stall(100) << QString() << 0.3
                                      << "Превышено время ожидания" << true;
        QTest::newRow("slow first byte") << Answer::text(200, body).delay(3000) << QString() << 0.3
                                         << "Превышено время ожидания" << true;
        // A steady drip never trips a stall timer, only the overall limit.
        QTest::newRow("slow drip") << Answer::text(200, body).drip(10, 20) << QString() << 0.3
                                   << "Превышено время ожидания" << true;
        QTest::newRow("cut body") << Answer::text(200, body).cut(1000) << QString() << 5.0
                                  << "Ответ оборвался: размер тела не совпал" << true;
        // A chunked answer states no total length, so the break can be noticed only by the closing
        // chunk that never comes. It has to give the same error as a body shorter than its stated
        // length.
        QTest::newRow("cut chunked body") << Answer::text(200, body).with_chunks().drip(500, 20).cut(1000)
                                          << QString() << 5.0 << "Ответ оборвался: размер тела не совпал" << true;
        QTest::newRow("closed before answering") << Answer::disconnect() << QString() << 5.0 << "Ошибка соединения" << true;
        // This transfer is complete and its length is right; the failure comes only when the body
        // is unpacked. It still counts as a failed request, with code 0 instead of the 200
        // received.
        QTest::newRow("corrupt gzip") << Answer::text(200, "this is not gzip at all").header("Content-Encoding", "gzip")
                                      << QString() << 5.0 << "Не удалось распаковать ответ" << true;
        // The answer points back to its own path, so following it can end only at the redirect
        // limit.
        QTest::newRow("redirect loop") << Answer::redirect("/t") << QString() << 5.0 << "Слишком много перенаправлений" << false;
        QTest::newRow("redirect to another scheme") << Answer::redirect("ftp://127.0.0.1/t") << QString() << 5.0
                                                    << "Запрос не выполнен" << false;
        // The last two rows bring their own url, so the Answer in them is never asked for; the
        // request fails before it gets as far as a server.
        QTest::newRow("not http") << Answer() << QStringLiteral("ftp://127.0.0.1/t") << 5.0
                                  << "Не удалось отправить запрос (код ошибки 2)" << false;
        QTest::newRow("not a url") << Answer() << QStringLiteral("no scheme") << 5.0
                                   << "Не удалось отправить запрос (код ошибки 1)" << false;
    }

    void transport_failures()
    {
        QFETCH(Answer, answer);
        QFETCH(QString, url);
        QFETCH(double, timeout);
        QFETCH(QString, error);
        QFETCH(bool, retried);

        FakeHttpServer server;
        server.on("GET", "/t", answer);
        const auto response = fetch(url.isEmpty() ? server.url("/t") : url, timeout);
        QCOMPARE(response->error, error);
        QCOMPARE(response->code, 0);
        QVERIFY(!response->ok());
        // describe() gives the error text when there is one; without an error it gives the status,
        // such as HTTP 503 in retry_timeline.
        QCOMPARE(response->describe(), error);
        // What would only come again is not asked again.
        QCOMPARE(Http::_should_retry(*response, QStringLiteral("GET")), retried);
    }

    void redirect_failures_are_not_retried_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<int>("hits");
        // The first request plus one for each redirect followed: the redirect that comes as the
        // answer to the last of them is one too many and ends the call. In the other row the
        // target is refused at once, so the first request stays the only one.
        QTest::newRow("loop") << QByteArray("/t") << Http::MAX_REDIRECTS + 1;
        QTest::newRow("another scheme") << QByteArray("ftp://127.0.0.1/t") << 1;
    }

    void redirect_failures_are_not_retried()
    {
        QFETCH(QByteArray, location);
        QFETCH(int, hits);
        FakeHttpServer server;
        server.on("GET", "/t", Answer::redirect(location));
        // Two retries are allowed on purpose. If these failures were retried, the server would see
        // three times the hits: 3 instead of 1 for the other scheme.
        const auto response = fetch(server.url("/t"), 5.0, 2);
        QVERIFY(!response->ok());
        QCOMPARE(server.hits("/t"), hits);  // one attempt with its redirects, no retry
    }

    void redirect_limit()
    {
        // A chain one step inside the limit is followed to its end.
        FakeHttpServer server;
        for (int i = 0; i < Http::MAX_REDIRECTS; ++i)
            server.on("GET", QStringLiteral("/hop%1").arg(i), Answer::redirect("/hop" + QByteArray::number(i + 1)));
        // The hops from 0 up to this one make exactly MAX_REDIRECTS redirects and MAX_REDIRECTS +
        // 1 requests, as many as the loop test above counts before it fails. The difference is
        // that the last request here gets a 200, so a limit that is off by one breaks one of the
        // two tests.
        server.on("GET", QStringLiteral("/hop%1").arg(Http::MAX_REDIRECTS), Answer::text(200, "arrived"));
        const auto response = fetch(server.url("/hop0"));
        QVERIFY2(response->ok(), qPrintable(response->describe()));
        QCOMPARE(response->body, QByteArray("arrived"));
    }

    void credentials_stay_with_their_origin_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("kept");
        QTest::newRow("same server, another path") << "same" << true;
        QTest::newRow("another port") << "port" << false;
        // This row leads to the second server too, so its port differs from the first request as
        // well as the name.
        QTest::newRow("another host name") << "host" << false;
    }

    void credentials_stay_with_their_origin()
    {
        QFETCH(QString, where);
        QFETCH(bool, kept);
        FakeHttpServer api;
        FakeHttpServer other;
        other.on("GET", "/landing", Answer::json("{}"));
        api.on("GET", "/landing", Answer::json("{}"));
        QByteArray location = "/landing";
        if (where == "port")
            location = other.url("/landing").toUtf8();
        else if (where == "host")
            location = QStringLiteral("http://localhost:%1/landing").arg(other.port()).toUtf8();
        api.on("GET", "/maps/latest", Answer::redirect(location));
        // Two headers carry credentials and the third does not. X-Other has to arrive in each row,
        // which shows that a redirect to another origin drops chosen headers and not the caller's
        // whole list.
        const auto response = fetch(api.url("/maps/latest"), 5.0, 0,
                                    {"Cookie: BMSESSIONID=secret", "Authorization: Bearer token", "X-Other: kept"});
        QVERIFY2(response->ok(), qPrintable(response->describe()));
        // The redirect and the landing page are different requests, and for the row that stays on
        // one server both are in the same log. The path check below makes sure that the headers
        // are read from the second.
        const FakeHttpServer::Request landed = where == "same" ? api.last_request() : other.last_request();
        QCOMPARE(landed.path, QStringLiteral("/landing"));
        QCOMPARE(landed.has_header("Cookie"), kept);
        QCOMPARE(landed.has_header("Authorization"), kept);
        QCOMPARE(landed.header("X-Other"), QByteArray("kept"));
    }

    void redirect_rules_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("same_origin");
        // The two columns answer separate questions. A redirect may be followed and still lead to
        // another origin, as with http to https, where the new scheme alone makes the origin a
        // different one; the step back from https to http is not followed at all.
        QTest::newRow("https to http refused") << "https://api.beatsaver.com/a" << "http://api.beatsaver.com/a" << false << false;
        QTest::newRow("http to https") << "http://example.org/a" << "https://example.org/a" << true << false;
        // Written differently but the same origin: host names ignore letter case, and 443 is what
        // https means when no port is given. A plain comparison of the strings would call this
        // another origin and drop the credentials.
        QTest::newRow("another path") << "https://api.beatsaver.com/a" << "https://API.beatsaver.com:443/b" << true << true;
        QTest::newRow("another host") << "https://api.beatsaver.com/a" << "https://cdn.beatsaver.com/a" << true << false;
        QTest::newRow("another port") << "https://api.beatsaver.com/a" << "https://api.beatsaver.com:8443/a" << true << false;
        QTest::newRow("not the web") << "https://api.beatsaver.com/a" << "file:///etc/passwd" << false << false;
    }

    void redirect_rules()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, allowed);
        QFETCH(bool, same_origin);
        QCOMPARE(Http::_redirect_allowed(QUrl(from), QUrl(to)), allowed);
        QCOMPARE(Http::_same_origin(QUrl(from), QUrl(to)), same_origin);
    }

    void post_redirected_with_303_becomes_get()
    {
        FakeHttpServer server;
        server.on("POST", "/bookmark", Answer::redirect("/done", 303));
        // /done is scripted for GET only. After a 303 the client has to change the method and
        // leave the body behind; a repeated POST would not match this entry.
        server.on("GET", "/done", Answer::json("{\"ok\":true}"));
        const auto response = wait_for(
            Http::request(nullptr, server.url("/bookmark"), QStringLiteral("POST"), {"Content-Type: application/json"}, "{}", std::chrono::seconds(5), 0));
        QVERIFY2(response->ok(), qPrintable(response->describe()));
        QCOMPARE(server.last_request().method, QByteArray("GET"));
        QVERIFY(server.last_request().body.isEmpty());
    }

    void body_limit_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("chunked");
        // The limit itself is still allowed: 5000 bytes pass a limit of 5000 and fail one of 4999.
        QTest::newRow("within the limit") << qint64(5000) << 5000 << false;
        QTest::newRow("over it, with a length") << qint64(4999) << 5000 << false;
        // Without a stated length the size is not known beforehand, so the limit has to be noticed
        // while the chunks are being read.
        QTest::newRow("over it, chunked") << qint64(1000) << 50000 << true;
    }

    void body_limit()
    {
        QFETCH(qint64, limit);
        QFETCH(int, size);
        QFETCH(bool, chunked);
        FakeHttpServer server;
        Answer a = Answer::text(200, QByteArray(size, 'x'));
        if (chunked)
            a.with_chunks().drip(1000, 1);
        server.on("GET", "/t", a);
        // Two retries are allowed, so the single hit checked at the end shows that a body over the
        // limit is not asked for again: it would be just as large the next time.
        const auto response = wait_for(Http::request(nullptr, server.url("/t"), QStringLiteral("GET"), {}, {},
                                                           std::chrono::seconds(5), 2, limit));
        if (limit >= size) {
            QVERIFY2(response->ok(), qPrintable(response->describe()));
            QCOMPARE(response->body.size(), size);
            return;
        }
        QVERIFY(!response->ok());
        QVERIFY2(response->error.startsWith(QStringLiteral("Ответ сервера слишком большой")), qPrintable(response->error));
        // The bytes read before the limit was passed are not handed out, so a caller cannot
        // mistake them for the answer.
        QVERIFY(response->body.isEmpty());
        QCOMPARE(server.hits("/t"), 1);  // never retried
    }

    void endless_answer_is_cut_at_the_default_limit()
    {
        // The fastest possible server on its own thread; the body limit holds
        // while reading, so memory stays near it.
        const qint64 before = peak_resident_bytes();
        FloodServer flood(512LL << 20);
        // No body limit is passed, so this also shows that get_json has one by default. Its result
        // is either a parsed value or, on failure, the response, which is why the variant is
        // checked before std::get.
        const auto json = wait_for(Http::get_json(nullptr, flood.url("/maps/latest"), {}, std::chrono::seconds(10), 2));
        QVERIFY(std::holds_alternative<Http::ResponsePtr>(json));
        const auto response = std::get<Http::ResponsePtr>(json);
        QCOMPARE(response->error, QStringLiteral("Ответ сервера слишком большой (больше 16 МБ)"));
        const qint64 grown = peak_resident_bytes() - before;
        // The allowed growth of 128 MiB leaves ample room for buffers above the 16 MB limit, yet a
        // client that kept the whole flood of 512 MiB would go far beyond it.
        QVERIFY2(grown < 128LL << 20, qPrintable(QString::number(grown >> 20) + " MiB"));
    }

    void stated_wait_data()
    {
        // "stated": what a 429 or 503 asks to wait; "exhausted": the hold an
        // answer of any status asks for when no request is left.
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<double>("seconds");  // -1: none
        QTest::newRow("429 Retry-After seconds") << "stated" << 429 << QStringList{"Retry-After: 7"} << 7.0;
        // Header names are matched without regard to letter case, as HTTP demands; the rows with
        // lower-case names fail if the lookup compares exactly.
        QTest::newRow("503 Retry-After seconds") << "stated" << 503 << QStringList{"retry-after: 2"} << 2.0;
        QTest::newRow("429 reset as a span") << "stated" << 429 << QStringList{"Rate-Limit-Remaining: 0", "Rate-Limit-Reset: 3"} << 3.0;
        // A reset value may be a span in seconds or a moment in Unix time. 3 in the row above is a
        // span; 1500000000 is a moment long gone. The result is 0 and not -1, because a wait was
        // stated and is already over.
        QTest::newRow("429 reset in the past") << "stated" << 429 << QStringList{"Rate-Limit-Reset: 1500000000"} << 0.0;
        QTest::newRow("429 standard reset") << "stated" << 429 << QStringList{"RateLimit-Remaining: 0", "RateLimit-Reset: 4"} << 4.0;
        QTest::newRow("429 X- reset") << "stated" << 429 << QStringList{"X-RateLimit-Reset: 5"} << 5.0;
        // The reset stands first in the list, so the row fails if the first usable header simply
        // wins.
        QTest::newRow("Retry-After wins over the reset") << "stated" << 429 << QStringList{"RateLimit-Reset: 9", "Retry-After: 2"} << 2.0;
        QTest::newRow("429 date in the past") << "stated" << 429 << QStringList{"Retry-After: Wed, 21 Oct 2015 07:28:00 GMT"} << 0.0;
        // That nothing is left does not say for how long, so no wait can be taken from it.
        QTest::newRow("429 nothing stated") << "stated" << 429 << QStringList{"Rate-Limit-Remaining: 0"} << -1.0;
        QTest::newRow("429 garbage") << "stated" << 429 << QStringList{"Retry-After: soon"} << -1.0;
        QTest::newRow("500 is no rate limit") << "stated" << 500 << QStringList{"Retry-After: 7"} << -1.0;
        QTest::newRow("200 is no rate limit") << "stated" << 200 << QStringList{"Retry-After: 7"} << -1.0;
        QTest::newRow("none left, standard names") << "exhausted" << 200 << QStringList{"RateLimit-Remaining: 0", "RateLimit-Reset: 12"} << 12.0;
        QTest::newRow("none left, X- names") << "exhausted" << 200 << QStringList{"x-ratelimit-remaining: 0", "X-RateLimit-Reset: 3"} << 3.0;
        QTest::newRow("none left on a 404 too") << "exhausted" << 404 << QStringList{"RateLimit-Remaining: 0", "RateLimit-Reset: 1"} << 1.0;
        // A reset alone is no reason to hold the host: with 4 requests left, the 12 seconds are
        // ignored.
        QTest::newRow("requests left") << "exhausted" << 200 << QStringList{"RateLimit-Remaining: 4", "RateLimit-Reset: 12"} << -1.0;
        QTest::newRow("none left, no reset") << "exhausted" << 200 << QStringList{"RateLimit-Remaining: 0"} << -1.0;
        // Qt's number conversions return 0 when they fail, so the result flag has to be checked;
        // otherwise the word none would read as nothing left and hold the host for 12 seconds.
        QTest::newRow("remaining garbage") << "exhausted" << 200 << QStringList{"RateLimit-Remaining: none", "RateLimit-Reset: 12"} << -1.0;
    }

    void stated_wait()
    {
        QFETCH(QString, which);
        QFETCH(int, status);
        QFETCH(QStringList, headers);
        QFETCH(double, seconds);
        Http::Response response;
        response.code = status;
        response.headers = headers;
        const std::optional<Net::Seconds> wait = which == "stated" ? Http::RateLimits::stated_wait(response)
                                                                   : Http::RateLimits::exhausted_wait(response);
        // 0 is a real answer, a wait that is already over, and must stay apart from no answer at
        // all. So the table uses -1 for none, and the test here is >= 0 and not > 0.
        QCOMPARE(wait.has_value(), seconds >= 0);
        if (wait)
            QCOMPARE(wait->count(), seconds);
    }

    void nothing_left_holds_the_host_before_a_429()
    {
        // The answer itself is fine and comes back at once; the next request
        // to the host waits for the reset instead of meeting a 429.
        FakeHttpServer server;
        server.on("GET", "/a", Answer::json("{}").header("RateLimit-Remaining", "0").header("RateLimit-Reset", "1"));
        server.on("GET", "/b", Answer::json("{}"));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(fetch(server.url("/a"))->ok());
        // The hold of one second must not delay the answer that announced it; it falls on the next
        // request to the host.
        QVERIFY(clock.elapsed() < 800);
        QVERIFY(fetch(server.url("/b"))->ok());
        const QList<qint64> a = server.arrival_times("/a");
        const QList<qint64> b = server.arrival_times("/b");
        // Arrival times are taken on the server's side, so they show when the request was really
        // sent. The reset asks for 1 s, and 900 ms leaves some room for coarse timers.
        QVERIFY2(b.first() - a.first() >= 900, qPrintable(QString::number(b.first() - a.first())));
    }

    void stated_wait_holds_the_host_without_a_retry()
    {
        // retries = 0, yet the 429 that says when is waited out and asked again;
        // a request to another path of the same host waits as well.
        FakeHttpServer server;
        server.on_sequence("GET", "/a", {Answer::text(429, "slow down").header("Retry-After", "1"), Answer::json("{}")});
        server.on("GET", "/b", Answer::json("{}"));
        QSignalSpy waits(Http::rate_limits(), &Http::RateLimits::waiting);
        // A QCoro task starts running when it is created, so this request is under way before
        // anything waits for it.
        auto a = Http::request(nullptr, server.url("/a"), QStringLiteral("GET"), {}, {}, std::chrono::seconds(5), 0);
        // Request /b may start only once the 429 has been read and the wait announced. Sent
        // earlier, it could slip out before the host is on hold, and the check of its arrival time
        // would prove nothing.
        QTRY_VERIFY(server.hits("/a") == 1 && !waits.isEmpty());
        const auto b = wait_for(Http::request(nullptr, server.url("/b"), QStringLiteral("GET"), {}, {}, std::chrono::seconds(5), 0));
        const auto response = wait_for(std::move(a));
        QVERIFY2(response->ok(), qPrintable(response->describe()));
        QVERIFY(b->ok());
        const qint64 first = server.arrival_times("/a").first();
        QVERIFY(server.arrival_times("/a").last() - first >= 900);
        QVERIFY(server.arrival_times("/b").first() - first >= 900);
        QCOMPARE(waits.last().at(1).toInt(), 0);
    }

    void stated_wait_is_bounded()
    {
        const Net::Seconds saved = Http::timing().max_rate_wait;
        // With this bound the stated 3600 s shrink to 0.3 s, after which the second request meets
        // the 200.
        Http::timing().max_rate_wait = std::chrono::milliseconds(300);
        FakeHttpServer server;
        server.on_sequence("GET", "/a", {Answer::text(429, "").header("Retry-After", "3600"), Answer::json("{}")});
        QElapsedTimer clock;
        clock.start();
        const auto response = fetch(server.url("/a"));
        // Put back before the checks, because a failing QVERIFY leaves the function at once and
        // the short bound would stay in force for the tests that follow.
        Http::timing().max_rate_wait = saved;
        QVERIFY2(response->ok(), qPrintable(response->describe()));
        QVERIFY(clock.elapsed() >= 250);
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }

    void all_waiting_of_a_call_is_bounded_data()
    {
        QTest::addColumn<QByteArray>("retry_after");  // empty: none stated
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("hits");
        // The stated hour is cut to the whole bound of 0.6 s. The second request gets a 429 again,
        // and with no waiting time left the call ends there, though it had a retry to spare.
        QTest::newRow("one wait far beyond the bound") << QByteArray("3600") << 2 << 2;
        // Two waits of 0.25 s fit into the bound of 0.6 s, a third would not.
        QTest::newRow("waits that add up beyond it") << QByteArray("0.25") << 2 << 3;
        // With nothing stated the doubling pauses run alone: 40, 80, 160 and 320 ms add up to
        // exactly 600. So the fifth request is the last, although 20 retries are allowed.
        QTest::newRow("pauses of many retries") << QByteArray() << 20 << 5;
    }

    void all_waiting_of_a_call_is_bounded()
    {
        // A storm of 429s: whatever they state, the call waits at most the
        // bound in all (here 0.6 s), then hands back the 429.
        QFETCH(QByteArray, retry_after);
        QFETCH(int, retries);
        QFETCH(int, hits);
        const Net::Seconds saved = Http::timing().max_rate_wait;
        Http::timing().max_rate_wait = std::chrono::milliseconds(600);
        FakeHttpServer server;
        Answer limited = Answer::json(R"({"error":"Too Many Requests"})", 429);
        if (!retry_after.isEmpty())
            limited.header("Retry-After", retry_after);
        server.on("GET", "/storm", limited);
        QElapsedTimer clock;
        clock.start();
        const auto response = fetch(server.url("/storm"), 5.0, retries);
        const qint64 took = clock.elapsed();
        Http::timing().max_rate_wait = saved;
        QCOMPARE(response->code, 429);
        QCOMPARE(server.hits("/storm"), hits);
        // The lower limit shows that the call did use its waiting time before giving up, the upper
        // one that it did not go on waiting after the bound.
        QVERIFY2(took >= 550 && took < 1100, qPrintable(QString::number(took)));
    }

    void cancel_ends_a_call_at_once_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("hits");  // of each of the two calls
        QTest::newRow("in a wait the server stated") << "stated" << 1;
        QTest::newRow("in a pause between attempts") << "pause" << 1;
        QTest::newRow("while the answer is on its way") << "slow" << 1;
        QTest::newRow("token cancelled before the call") << "before" << 0;
    }

    void cancel_ends_a_call_at_once()
    {
        // Two calls of one run share the token; one cancel() ends both.
        QFETCH(QString, shape);
        QFETCH(int, hits);
        const Net::Seconds saved = Http::timing().retry_base_delay;
        // At the usual 40 ms the pause would be over before the cancel below, and a second request
        // would spoil the hit count. With 20 s the call is surely still in its first pause.
        if (shape == "pause")
            Http::timing().retry_base_delay = std::chrono::seconds(20);
        FakeHttpServer server;
        for (const QString& path : {QStringLiteral("/one"), QStringLiteral("/two")}) {
            if (shape == "stated")
                server.on("GET", path, Answer::text(429, "slow down").header("Retry-After", "30"));
            else if (shape == "pause")
                server.on("GET", path, Answer::text(503, "busy"));
            else
                server.on("GET", path, Answer::text(200, "late").delay(10000));
        }
        auto stop = std::make_shared<Http::Cancel>();
        // The token is already cancelled when the calls are made, so they must end without sending
        // anything: 0 hits on both paths.
        if (shape == "before")
            stop->cancel();
        auto one = Http::request(nullptr, server.url("/one"), QStringLiteral("GET"), {}, {}, std::chrono::seconds(20), 2,
                                 Http::DEFAULT_MAX_BODY, stop);
        // The second call goes through get_json, so both ways into Http are shown to obey the
        // token. It is started before the event loop runs again; otherwise the 429 for the first
        // call could put the host on hold and /two would not be sent.
        auto two = Http::get_json(nullptr, server.url("/two"), {}, std::chrono::seconds(20), 2, Http::DEFAULT_MAX_BODY,
                                  stop);
        if (hits > 0) {
            QTRY_VERIFY(server.hits("/one") == 1 && server.hits("/two") == 1);
            // A hit says only that the request has arrived. The extra 200 ms let the 429 or 503
            // travel back, so that the cancel meets the call in its wait and not still in its
            // transfer.
            QTest::qWait(200);
        }
        QElapsedTimer clock;
        clock.start();
        // In the row that cancelled the token earlier this is a second cancel(), and the results
        // below must be the same.
        stop->cancel();
        const auto first = wait_for(std::move(one));
        const auto second = wait_for(std::move(two));
        const qint64 took = clock.elapsed();
        Http::timing().retry_base_delay = saved;
        // Left alone, the calls would have gone on for 10 s with the late answer, 20 s in the
        // pause or 30 s in the stated wait, so ending within a second can only be the work of the
        // cancel.
        QVERIFY2(took < 1000, qPrintable(QString::number(took)));
        QVERIFY(std::holds_alternative<Http::ResponsePtr>(second));
        for (const Http::ResponsePtr& response : {first, std::get<Http::ResponsePtr>(second)}) {
            // A cancelled call has an outcome of its own, so a caller can tell it from a network
            // failure even though both have code 0.
            QCOMPARE(response->outcome, Http::Outcome::Cancelled);
            QCOMPARE(response->error, QStringLiteral("Запрос отменён"));
            QCOMPARE(response->code, 0);
            QVERIFY(!Http::_should_retry(*response, QStringLiteral("GET")));
        }
        QCOMPARE(server.hits("/one"), hits);
        QCOMPARE(server.hits("/two"), hits);
    }

    void compressed_answers_data()
    {
        QTest::addColumn<int>("encoding");
        QTest::addColumn<bool>("chunked");
        QTest::newRow("gzip") << int(FakeHttpServer::Encoding::Gzip) << false;
        QTest::newRow("gzip, chunked") << int(FakeHttpServer::Encoding::Gzip) << true;
        QTest::newRow("deflate") << int(FakeHttpServer::Encoding::Deflate) << false;
        QTest::newRow("identity, chunked") << int(FakeHttpServer::Encoding::Identity) << true;
    }

    void compressed_answers()
    {
        QFETCH(int, encoding);
        QFETCH(bool, chunked);
        // A Cyrillic letter takes two bytes in UTF-8, so one phrase has 13 characters but 22
        // bytes, and 500 of them make 11000 bytes. That is why the bytes of body and the decoded
        // text() are checked separately.
        const QByteArray body = QString("Привет, мир! ").repeated(500).toUtf8();
        Answer answer = Answer::text(200, body);
        answer.encoding = FakeHttpServer::Encoding(encoding);
        answer.chunked = chunked;
        FakeHttpServer server;
        server.on("GET", "/z", answer);
        // A caller's own Accept-Encoding must not switch off the unpacking.
        const auto response = fetch(server.url("/z"), 5.0, 0, {"Accept-Encoding: identity"});
        QVERIFY2(response->ok(), qPrintable(response->describe()));
        QCOMPARE(response->body, body);
        QCOMPARE(response->text(), QString("Привет, мир! ").repeated(500));
        // The caller asked for identity, yet the server has to see gzip: the client's own header
        // wins, so the answer is unpacked for the caller as usual.
        QVERIFY(server.last_request().header("Accept-Encoding").contains("gzip"));
    }

    void header_lines()
    {
        FakeHttpServer server;
        // Set-Cookie is sent twice and has to stay two entries. Joined with a comma, as other
        // repeated headers may be, the cookies could no longer be split reliably.
        server.on("GET", "/h", Answer::text(200, "ok").header("X-Thing", "one two").header("Set-Cookie", "a=1")
                                   .header("Set-Cookie", "b=2"));
        // The blanks around the value are dropped on the way, while the one inside it stays.
        const auto response = fetch(server.url("/h"), 5.0, 0, {"Accept: application/json", "X-Custom:  spaced value "});
        QVERIFY(response->ok());
        QVERIFY2(response->headers.contains("X-Thing: one two"), qPrintable(response->headers.join(" | ")));
        QVERIFY(response->headers.contains("Set-Cookie: a=1"));
        QVERIFY(response->headers.contains("Set-Cookie: b=2"));
        const auto sent = server.last_request();
        QCOMPARE(sent.header("Accept"), QByteArray("application/json"));
        QCOMPARE(sent.header("X-Custom"), QByteArray("spaced value"));
    }

    void header_injection_refused_data()
    {
        QTest::addColumn<QString>("line");
        // Sent as it stands, the part after the line break would reach the server as a header of
        // its own, so the line must be refused and not shortened.
        QTest::newRow("CR LF") << QString("Cookie: a=1\r\nX-Evil: 1");
        QTest::newRow("LF") << QString("Cookie: a=1\nX-Evil: 1");
        // The NUL is appended as a QChar because a string built from a C literal would end at it,
        // and the row would test a harmless header.
        QTest::newRow("NUL") << QString("Cookie: a=1").append(QChar(0)).append("x");
        QTest::newRow("DEL") << QString("Cookie: a=1\x7f");
        QTest::newRow("no colon") << QString("Cookie a=1");
        QTest::newRow("blank in name") << QString("Bad Name: 1");
    }

    void header_injection_refused()
    {
        QFETCH(QString, line);
        FakeHttpServer server;
        server.on("GET", "/i", Answer::text(200, "ok"));
        // A valid line goes first, to show that one bad line stops the whole request instead of
        // being left out while the rest is sent.
        const auto response = fetch(server.url("/i"), 5.0, 0, {"Accept: application/json", line});
        QCOMPARE(response->code, 0);
        QCOMPARE(response->error, QString("Не удалось отправить запрос (код ошибки 4)"));
        QCOMPARE(server.hits(), 0);
    }

    void get_json_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("is_value");
        QTest::addColumn<QString>("compact");  // of the value, or the response's error

        // The keys go in as b, a and are expected as a, b, because QJsonObject keeps its keys
        // sorted. The expected text of an object must therefore be written in that order.
        QTest::newRow("object") << QByteArray(R"({"b":1,"a":[true]})") << 200 << true << R"({"a":[true],"b":1})";
        QTest::newRow("array") << QByteArray(" [1, \"x\", null] ") << 200 << true << R"([1,"x",null])";
        QTest::newRow("number") << QByteArray("42.5") << 200 << true << "42.5";
        QTest::newRow("string") << QByteArray("\"hi\"") << 200 << true << "\"hi\"";
        QTest::newRow("false") << QByteArray("false") << 200 << true << "false";
        // null is valid JSON but is treated like a broken answer, so a caller that gets a value
        // never has to handle a null at the top level. false, in the row above, is a value like
        // any other.
        QTest::newRow("null") << QByteArray("null") << 200 << false << "Некорректный JSON в ответе";
        QTest::newRow("not JSON") << QByteArray("<html>oops</html>") << 200 << false << "Некорректный JSON в ответе";
        QTest::newRow("empty") << QByteArray() << 200 << false << "Некорректный JSON в ответе";
        QTest::newRow("two values") << QByteArray("1 2") << 200 << false << "Некорректный JSON в ответе";
        // With an HTTP error the body is not turned into a value even if it is JSON. The error
        // text stays empty, because the request itself worked; the status tells what happened.
        QTest::newRow("404 with JSON body") << QByteArray(R"({"error":"x"})") << 404 << false << "";
    }

    void get_json()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, is_value);
        QFETCH(QString, compact);

        FakeHttpServer server;
        server.on("GET", "/j", Answer::json(body, status));
        const Http::JsonResult result = wait_for(Http::get_json(nullptr, server.url("/j")));
        QCOMPARE(std::holds_alternative<QJsonValue>(result), is_value);
        if (is_value) {
            const QJsonValue value = std::get<QJsonValue>(result);
            // The value is turned back into JSON text, so that a single string column can hold the
            // expected result of any type. Plain strings get their quotes here by hand.
            const QByteArray text = value.isArray() || value.isObject() ? Json::compact(value)
                                    : value.isString() ? "\"" + value.toString().toUtf8() + "\""
                                                       : Json::to_text(value).toUtf8();
            QCOMPARE(QString::fromUtf8(text), compact);
        } else {
            const auto response = std::get<Http::ResponsePtr>(result);
            // A body that cannot be parsed keeps its status 200, and it is the error text that
            // makes ok() false. The body is kept as well, so the caller can still look at what the
            // server sent.
            QCOMPARE(response->code, status);
            QCOMPARE(response->error, compact);
            QVERIFY(!response->ok());
            QCOMPARE(response->body, body);
        }
        QCOMPARE(server.hits("/j"), 1);
    }

    void host_gone_mid_request()
    {
        // A screen destroyed while its request waits: the call ends at once and
        // is not retried.
        FakeHttpServer server;
        server.on("GET", "/slow", Answer::text(200, "late").delay(10000));
        // Held by a unique_ptr so that the test can destroy it at a chosen moment while the task
        // is still running.
        auto host = std::make_unique<QObject>();
        auto task = Http::request(host.get(), server.url("/slow"), QStringLiteral("GET"), {}, {}, std::chrono::seconds(20), 2);
        // The host may go only after the request has reached the server; destroyed sooner, it
        // would test a call that was never sent.
        QTRY_COMPARE(server.hits("/slow"), 1);
        host.reset();
        QElapsedTimer clock;
        clock.start();
        const auto response = wait_for(std::move(task));
        // The server answers after 10 s and the time limit is 20 s, so an end within 5 s can come
        // only from the destroyed host.
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(response->code, 0);
        // This is the text for Qt's OperationCanceledError in the table below, not the one for a
        // cancelled token: a vanished host and a deliberate cancel stay distinguishable.
        QCOMPARE(response->error, QString("Запрос не выполнен"));
        QCOMPARE(server.hits("/slow"), 1);
    }

    void result_messages_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        using E = QNetworkReply::NetworkError;
        QTest::newRow("refused") << int(E::ConnectionRefusedError) << "Нет соединения с сервером";
        QTest::newRow("host") << int(E::HostNotFoundError) << "Не удалось разрешить имя сервера (DNS)";
        QTest::newRow("tls") << int(E::SslHandshakeFailedError) << "Ошибка TLS";
        // A timeout reported by Qt has its own text, apart from the one for the call's overall
        // limit in transport_failures.
        QTest::newRow("qt timeout") << int(E::TimeoutError) << "Сервер не ответил (таймаут)";
        QTest::newRow("temporary") << int(E::TemporaryNetworkFailureError) << "Ошибка соединения";
        QTest::newRow("cancelled") << int(E::OperationCanceledError) << "Запрос не выполнен";
        QTest::newRow("redirects") << int(E::TooManyRedirectsError) << "Слишком много перенаправлений";
        // An error without a text of its own shows its number: 105 is the value of
        // ProxyAuthenticationRequiredError in Qt's enum.
        QTest::newRow("other") << int(E::ProxyAuthenticationRequiredError) << "Сетевая ошибка (105)";
    }

    void result_messages()
    {
        QFETCH(int, error);
        QFETCH(QString, message);
        QCOMPARE(Http::_result_message(QNetworkReply::NetworkError(error)), message);
    }
};

// Creates a QCoreApplication, which gives the network code its event loop and lets the tests run
// on a machine without a display.
QTEST_GUILESS_MAIN(HttpTest)
#include "http_test.moc"
