/*
 * Tests the BeatSaver client against a local HTTP server: the exact requests it sends, how it
 * turns answers and failures into replies, and how it pages through and changes bookmarks. Calls
 * with different reply types are wrapped by outcome() into one Outcome, so a data table can hold
 * them as functions and run() can wait for any of them. Tests that look into typed records wait
 * for the client's reply directly. init() builds server, host and client anew for each test and
 * each data row, and unless a test sets its own answers the server returns an empty JSON object.
 */
#include "support/wait_for.h"
#include "catalogue/beatsaver_api.h"
#include "net/json.h"
#include "support/fake_http_server.h"
#include "support/map_builder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <functional>
#include <type_traits>

using Answer = FakeHttpServer::Answer;

namespace {

// Every reply seen through one shape: its outcome and the ids of the maps it carries.
struct Outcome {
    bool ok = false;
    QString error;
    // HTTP status of the answer, also for a 200 with an unreadable body; 0 when no answer came, as
    // after a time-out or without a host.
    int code = 0;
    // Can be false while ok is true: valid JSON of an unexpected shape is a success without a
    // record.
    bool has_data = false;
    QStringList ids;
};

// A null entry becomes an empty id instead of being left out, so a hole in a list makes a
// comparison fail rather than pass unseen.
QStringList ids_in(const BeatSaverAPI::MapList& maps)
{
    QStringList out;
    for (const auto& map : maps)
        out.append(map ? map->id : QString());
    return out;
}

// The branch is picked at compile time from the reply's data type. A map list counts as data even
// when it is empty, a page or a map when its pointer is set, a JSON value when it is neither
// undefined nor null. Anything else has to convert to bool and leaves ids empty.
template<typename T>
void fill(Outcome& out, const T& data)
{
    if constexpr (std::is_same_v<T, BeatSaverAPI::MapList>) {
        out.has_data = true;
        out.ids = ids_in(data);
    } else if constexpr (std::is_same_v<T, BSModels::SearchPagePtr>) {
        out.has_data = bool(data);
        out.ids = data ? ids_in(data->docs) : QStringList();
    } else if constexpr (std::is_same_v<T, BSModels::MapPtr>) {
        out.has_data = bool(data);
        out.ids = data ? QStringList{data->id} : QStringList();
    } else if constexpr (std::is_same_v<T, QJsonValue>) {
        out.has_data = !data.isUndefined() && !data.isNull();
    } else {
        out.has_data = bool(data);
    }
}

// The task is taken by value and so lives in this coroutine's frame while it is awaited. Data is
// read after a success alone; a failure keeps has_data false and ids empty, which failures()
// checks.
template<typename T>
QCoro::Task<Outcome> outcome(QCoro::Task<Reply<T>> task)
{
    const Reply<T> reply = co_await std::move(task);
    Outcome out;
    out.ok = reply.ok;
    out.error = reply.error;
    out.code = reply.code;
    if (reply.ok)
        fill(out, reply.data);
    co_return out;
}

using Call = std::function<QCoro::Task<Outcome>(BeatSaverAPI&)>;

// Compact output has no blanks between name and value; map_lists_data() depends on that when it
// searches the text for "id":"2b".
QByteArray doc(const QJsonValue& value)
{
    return Json::compact(value);
}

QStringList ids(int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(MapBuilder::map_id(i));
    return out;
}

}  // namespace

class BeatSaverApiTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> server;
    // The object the client's requests hang on. It is kept apart from the test class so that a
    // test can destroy it while the client lives on.
    std::unique_ptr<QObject> host;
    std::unique_ptr<BeatSaverAPI> api;

    Outcome run(const Call& call) { return wait_for(call(*api)); }

private slots:
    void init()
    {
        // Some failures are tried three times, so the pause between attempts is cut to 5 ms to
        // keep those rows short.
        Http::timing().retry_base_delay = std::chrono::milliseconds(5);
        server = std::make_unique<FakeHttpServer>();
        host = std::make_unique<QObject>();
        // The second address is the website's, as opposed to the API's: the identity call goes
        // there, which is why its target starts with "/site".
        api = std::make_unique<BeatSaverAPI>(host.get(), server->base_url(), server->url("/site"));
        // An empty object is valid JSON, enough for the calls in request_targets() to succeed
        // without an answer prepared for each path.
        server->fallback([](const FakeHttpServer::Request&) { return Answer::json("{}"); });
    }

    void cleanup()
    {
        // The reverse of the order in init(): the client goes while its host and the server still
        // exist.
        api.reset();
        host.reset();
        server.reset();
    }

    // Each row pairs a call with the literal request target, so the order of the query's keys and
    // the percent-encoding count as well as the values.
    void request_targets_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("target");

        QTest::newRow("search, page 2") << Call([](BeatSaverAPI& a) { return outcome(a.search_text("daft punk", 2)); })
                                        << QByteArray("/search/text/2?q=daft%20punk&order=Relevance&pageSize=20");
        // A key that has a default is replaced where it stands: pageSize stays in third place with
        // the value 10 and is not added a second time.
        QTest::newRow("search, page size overridden in place")
            << Call([](BeatSaverAPI& a) { return outcome(a.search_text("x", 0, "Relevance", {{"pageSize", 10}})); })
            << QByteArray("/search/text/0?q=x&order=Relevance&pageSize=10");
        // Four rules in one row: "order" is overwritten in its second place, "from" has no value
        // and disappears, the new keys follow the defaults in the order given, and booleans are
        // spelled true and false.
        QTest::newRow("search, new keys last, booleans, none left out")
            << Call([](BeatSaverAPI& a) {
                   return outcome(a.search_text("x", 1, "Rating",
                                        {{"ranked", true}, {"from", QVariant()}, {"curated", false}, {"order", "Latest"}}));
               })
            << QByteArray("/search/text/1?q=x&order=Latest&pageSize=20&ranked=true&curated=false");
        // Characters with a meaning in an address are encoded while ~ . _ - stay as they are.
        // Cyrillic goes out as UTF-8, two bytes a letter: К becomes %D0%9A.
        QTest::newRow("search, Cyrillic and reserved characters")
            << Call([](BeatSaverAPI& a) { return outcome(a.search_text("Кино & ?/=#+%~._-", 0)); })
            << QByteArray("/search/text/0?q=%D0%9A%D0%B8%D0%BD%D0%BE%20%26%20%3F%2F%3D%23%2B%25~._-"
                          "&order=Relevance&pageSize=20");
        QTest::newRow("latest") << Call([](BeatSaverAPI& a) { return outcome(a.latest()); })
                                << QByteArray("/maps/latest?pageSize=20&sort=FIRST_PUBLISHED");
        // The plus sign of the offset has to become %2B, since a bare + in a query is widely read
        // as a space and would spoil the time.
        QTest::newRow("latest, older than a time")
            << Call([](BeatSaverAPI& a) { return outcome(a.latest(20, "FIRST_PUBLISHED", "2024-05-17T10:11:12+00:00")); })
            << QByteArray("/maps/latest?pageSize=20&sort=FIRST_PUBLISHED&before=2024-05-17T10%3A11%3A12%2B00%3A00");
        QTest::newRow("popular: rating order, empty query")
            << Call([](BeatSaverAPI& a) { return outcome(a.search_text("", 3, "Rating")); })
            << QByteArray("/search/text/3?q=&order=Rating&pageSize=20");
        QTest::newRow("plays") << Call([](BeatSaverAPI& a) { return outcome(a.plays(3)); }) << QByteArray("/maps/plays/3");
        // Unencoded, the slash would open another path segment, the question mark a query and the
        // number sign a fragment; encoded, the whole id stays one segment.
        QTest::newRow("map by id, encoded") << Call([](BeatSaverAPI& a) { return outcome(a.map_by_id("ab/c?d#e")); })
                                            << QByteArray("/maps/id/ab%2Fc%3Fd%23e");
        QTest::newRow("map by hash") << Call([](BeatSaverAPI& a) { return outcome(a.map_by_hash("ABC def")); })
                                     << QByteArray("/maps/hash/ABC%20def");
        // The commas between the ids are separators and go out bare.
        QTest::newRow("maps by ids") << Call([](BeatSaverAPI& a) { return outcome(a.maps_by_ids({"1a", "2b", "3c"})); })
                                     << QByteArray("/maps/ids/1a,2b,3c");
        QTest::newRow("user by id") << Call([](BeatSaverAPI& a) { return outcome(a.user_by_id(4284)); })
                                    << QByteArray("/users/id/4284");
        // The dots stay but the slash becomes %2F, so "../x" remains part of the name and does not
        // change the path.
        QTest::newRow("user by name") << Call([](BeatSaverAPI& a) { return outcome(a.user_by_name("Иван ../x")); })
                                      << QByteArray("/users/name/%D0%98%D0%B2%D0%B0%D0%BD%20..%2Fx");
        QTest::newRow("user maps") << Call([](BeatSaverAPI& a) { return outcome(a.user_maps(4284, 2)); })
                                   << QByteArray("/maps/uploader/4284/2");
        QTest::newRow("bookmarks") << Call([](BeatSaverAPI& a) { return outcome(a.bookmarks(1, 50)); })
                                   << QByteArray("/bookmarks/1?pageSize=50");
        // Access is tested by asking for a single bookmark, an ordinary bookmarks request with the
        // smallest page.
        QTest::newRow("account check") << Call([](BeatSaverAPI& a) { return outcome(a.check_account_access()); })
                                       << QByteArray("/bookmarks/0?pageSize=1");
        QTest::newRow("identity on the site") << Call([](BeatSaverAPI& a) { return outcome(a.identity()); })
                                              << QByteArray("/site/api/oauth2/identity");
    }

    void request_targets()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, target);
        const Outcome result = run(call);
        QVERIFY2(result.ok, qPrintable(result.error));
        // A single hit also shows that a success is not repeated.
        QCOMPARE(server->hits(), 1);
        const auto sent = server->last_request();
        QCOMPARE(sent.method, QByteArray("GET"));
        QCOMPARE(sent.target, target);
        QCOMPARE(sent.header("Accept"), QByteArray("application/json"));
        // init() sets no session, and without one the header is left out altogether rather than
        // sent empty.
        QVERIFY(!sent.has_header("Cookie"));
    }

    void query_string_data()
    {
        QTest::addColumn<BeatSaverAPI::Params>("params");
        QTest::addColumn<QString>("query");
        QTest::newRow("none") << BeatSaverAPI::Params{} << "";
        // A QVariant without a value drops its key. When nothing remains, the question mark goes
        // too.
        QTest::newRow("only empty values") << BeatSaverAPI::Params{{"a", QVariant()}, {"b", QVariant()}} << "";
        // Empty text is a value, unlike an empty QVariant. The "popular" search depends on this,
        // because it sends "q=" with nothing after it.
        QTest::newRow("empty text is kept") << BeatSaverAPI::Params{{"q", ""}} << "?q=";
        QTest::newRow("numbers and booleans")
            << BeatSaverAPI::Params{{"n", 7}, {"x", 2.5}, {"t", true}, {"f", false}} << "?n=7&x=2.5&t=true&f=false";
        // Values are encoded and keys are not, so a caller has to pass keys that can stand in an
        // address.
        QTest::newRow("keys as they are") << BeatSaverAPI::Params{{"a[b]", "c d"}} << "?a[b]=c%20d";
    }

    void query_string()
    {
        QFETCH(BeatSaverAPI::Params, params);
        QFETCH(QString, query);
        QCOMPARE(BeatSaverAPI::_query_string(params), query);
    }

    void session_cookie_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::newRow("blanks and a line break") << "   abc123\n" << "abc123";
        // Line breaks are removed from the middle as well as the ends, so the rest stays in the
        // value of one header instead of starting a second one.
        QTest::newRow("CR LF cannot add a header") << "abc\r\nX-Evil: 1" << "abcX-Evil: 1";
        // The NUL is appended as a QChar because inside a literal it would end the text. The space
        // after \x7f ends the hex escape and is trimmed away with the rest.
        QTest::newRow("NUL, tab, DEL") << QString("\tab").append(QChar(0)).append("c\x7f ") << "abc";
        QTest::newRow("empty signs out") << "" << "";
        QTest::newRow("only white space") << " \r\n\t " << "";
    }

    void session_cookie()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        // Setting a cookie first makes the empty rows meaningful: they show that a stored session
        // is removed, not just that none was there.
        api->set_session_cookie("previous");
        api->set_session_cookie(given);
        QCOMPARE(api->session_cookie(), stored);
        QCOMPARE(api->has_session(), !stored.isEmpty());
        QCOMPARE(api->is_authorized(), !stored.isEmpty());

        // Any request would do here; it is sent to see the header that really goes out.
        QVERIFY(run([](BeatSaverAPI& a) { return outcome(a.plays(0)); }).ok);
        const auto sent = server->last_request();
        if (stored.isEmpty())
            QVERIFY(!sent.has_header("Cookie"));
        else
            QCOMPARE(sent.header("Cookie"), "BMSESSIONID=" + stored.toUtf8());
        QVERIFY(!sent.has_header("X-Evil"));
    }

    // The last column counts requests in all, the first one included. In these rows 429 and the
    // 5xx answers are tried three times, while the other 4xx answers and an unreadable 200 are
    // final at once.
    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("attempts");

        // 401, 404 and 429 have fixed texts, and the server's own words are not shown for them.
        QTest::newRow("401") << 401 << QByteArray("{\"error\":\"no session\"}") << "Нужна авторизация (401)" << 1;
        QTest::newRow("404") << 404 << QByteArray("Not here") << "Не найдено (404)" << 1;
        QTest::newRow("429") << 429 << QByteArray("slow down")
                             << "Слишком много запросов к BeatSaver (429), подожди немного" << 3;
        QTest::newRow("500, short body") << 500 << QByteArray("oops") << "BeatSaver: oops" << 3;
        // Too long to show to a user, so the text falls back to the bare status; blank and empty
        // bodies end the same way.
        QTest::newRow("500, 250 characters") << 500 << QByteArray(250, 'e') << "Сервер ответил 500" << 3;
        QTest::newRow("500, blank body") << 500 << QByteArray(" \n ") << "Сервер ответил 500" << 3;
        QTest::newRow("500, empty body") << 500 << QByteArray() << "Сервер ответил 500" << 3;
        // The message is taken out of the JSON's "error" member. JSON without one is not shown
        // raw, as the row with {"code":7} checks.
        QTest::newRow("500, JSON error") << 500 << QByteArray("{\"error\":\"store down\"}") << "BeatSaver: store down" << 3;
        // Short enough to be shown, but markup from a gateway is no message for a user.
        QTest::newRow("502, HTML page") << 502 << QByteArray("<html><body>Bad gateway</body></html>")
                                        << "Сервер ответил 502" << 3;
        QTest::newRow("500, JSON without a message") << 500 << QByteArray("{\"code\":7}") << "Сервер ответил 500" << 3;
        QTest::newRow("403, trimmed") << 403 << QByteArray("  Forbidden here\n") << "BeatSaver: Forbidden here" << 1;
        // This row and the next fix the limit from both sides: 199 characters are shown, 200 are
        // not.
        QTest::newRow("400, 199 characters") << 400 << QByteArray(199, 'x') << "BeatSaver: " + QString(199, 'x') << 1;
        QTest::newRow("400, 200 characters") << 400 << QByteArray(200, 'x') << "Сервер ответил 400" << 1;
        // Counted in characters: 150 emoji are 300 UTF-16 units.
        const QString emoji = QString(150, QChar(u'x')).replace(QChar(u'x'), QStringLiteral("🎵"));
        QTest::newRow("400, 150 emoji") << 400 << emoji.toUtf8() << "BeatSaver: " + emoji << 1;
        QTest::newRow("400, Cyrillic") << 400 << QString("Ошибка").toUtf8() << "BeatSaver: Ошибка" << 1;
        // A good status does not save an unreadable body: the reply fails but keeps the code 200.
        // A bare null is treated in the same way.
        QTest::newRow("200, not JSON") << 200 << QByteArray("<html>") << "Некорректный JSON в ответе" << 1;
        QTest::newRow("200, null") << 200 << QByteArray("null") << "Некорректный JSON в ответе" << 1;
    }

    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(int, attempts);
        server->on("GET", "/bookmarks/0", Answer::json(body, status));
        const Outcome result = run([](BeatSaverAPI& a) { return outcome(a.bookmarks()); });
        QVERIFY(!result.ok);
        QCOMPARE(result.error, error);
        QCOMPARE(result.code, status);
        QVERIFY(!result.has_data);
        QCOMPARE(server->hits("/bookmarks/0"), attempts);
    }

    void time_out_is_a_transport_failure()
    {
        // Allows 0.2 seconds and no retries, while the answer below is held back far longer, so a
        // single attempt has to run out.
        api->timing() = {0.2, 0};
        server->on("GET", "/maps/plays/0", Answer::json("{\"docs\":[]}").delay(5000));
        const Outcome result = run([](BeatSaverAPI& a) { return outcome(a.plays()); });
        QVERIFY(!result.ok);
        QCOMPARE(result.error, QString("Превышено время ожидания"));
        // Zero instead of a status tells callers that the server gave no answer at all.
        QCOMPARE(result.code, 0);
    }

    // An empty list is a success with an empty result, and the server is left alone, so callers
    // need no check of their own.
    void maps_by_ids_none_sends_nothing()
    {
        const Outcome result = run([](BeatSaverAPI& a) { return outcome(a.maps_by_ids({})); });
        QVERIFY(result.ok);
        QVERIFY(result.ids.isEmpty());
        QCOMPARE(server->hits(), 0);
    }

    // The ids after the fiftieth are dropped without an error or a second request, so a caller
    // with more than fifty has to split the list.
    void maps_by_ids_asks_for_the_first_fifty()
    {
        const QStringList all = ids(60);
        QJsonObject answer;
        for (const QString& id : all.mid(0, 50))
            answer.insert(id, MapBuilder::MapDoc(id).json());
        server->fallback([answer](const FakeHttpServer::Request&) { return Answer::json(doc(answer)); });
        const Outcome result = run([all](BeatSaverAPI& a) { return outcome(a.maps_by_ids(all)); });
        QVERIFY(result.ok);
        QCOMPARE(server->hits(), 1);
        QCOMPARE(server->last_request().target, QByteArray("/maps/ids/") + all.mid(0, 50).join(',').toLatin1());
        QCOMPARE(result.ids, all.mid(0, 50));
    }

    void maps_by_ids_order_data()
    {
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("answered");  // keys of the answer
        QTest::addColumn<QStringList>("expected");
        // The answer is an object, and its keys say nothing about the order the caller wanted, so
        // the reply is put back in the order of the request.
        QTest::newRow("request order, not answer order") << QStringList{"c3", "a1", "b2"} << QStringList{"a1", "b2", "c3"}
                                                         << QStringList{"c3", "a1", "b2"};
        QTest::newRow("missing ones skipped") << QStringList{"c3", "a1", "b2"} << QStringList{"a1", "c3"}
                                              << QStringList{"c3", "a1"};
        // b2 was asked for and found, so it comes first; c3 is missing and skipped; a1 and zz were
        // not asked for and follow in the order of the answer's keys.
        QTest::newRow("unasked keys follow") << QStringList{"c3", "b2"} << QStringList{"a1", "b2", "zz"}
                                             << QStringList{"b2", "a1", "zz"};
    }

    void maps_by_ids_order()
    {
        QFETCH(QStringList, asked);
        QFETCH(QStringList, answered);
        QFETCH(QStringList, expected);
        QJsonObject answer;
        // QJsonObject keeps its keys sorted, so the order of insertion does not reach the answer.
        // That is why the rows list the answered keys alphabetically.
        for (const QString& id : answered)
            answer.insert(id, MapBuilder::MapDoc(id).json());
        server->fallback([answer](const FakeHttpServer::Request&) { return Answer::json(doc(answer)); });
        const Outcome result = run([asked](BeatSaverAPI& a) { return outcome(a.maps_by_ids(asked)); });
        QVERIFY(result.ok);
        QCOMPARE(result.ids, expected);
    }

    void map_lists_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("ids");
        const QJsonObject one = MapBuilder::MapDoc("1a").json();
        const QJsonObject two = MapBuilder::MapDoc("2b").json();
        QTest::newRow("docs") << doc(QJsonObject{{"docs", QJsonArray{one, two}}}) << QStringList{"1a", "2b"};
        QTest::newRow("no docs") << QByteArray("{\"info\":{}}") << QStringList{};
        QTest::newRow("docs not a list") << QByteArray("{\"docs\":{}}") << QStringList{};
        // The number, the text and the null are passed over without a hole being left for them,
        // and the maps around them keep their order.
        QTest::newRow("odd entries skipped") << doc(QJsonObject{{"docs", QJsonArray{1, one, "x", QJsonValue(), two}}})
                                             << QStringList{"1a", "2b"};
        QTest::newRow("answer not an object") << QByteArray("[1,2]") << QStringList{};
        // One number beyond a double's range hides nothing but itself.
        QByteArray huge = doc(QJsonObject{{"docs", QJsonArray{one, two}}});
        // Added to the finished text because a QJsonValue could not carry it: the largest double
        // is about 1.8e308.
        huge.replace("\"id\":\"2b\"", "\"id\":\"2b\",\"score\":1e400");
        QTest::newRow("number beyond range") << huge << QStringList{"1a", "2b"};
    }

    void map_lists()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, ids);
        server->fallback([answer](const FakeHttpServer::Request&) { return Answer::json(answer); });
        // Four different addresses return the same kind of list, so each row runs through all of
        // them. has_data is expected even for rows without maps, because an empty list is still a
        // list.
        const QList<Call> calls{[](BeatSaverAPI& a) { return outcome(a.latest()); },
                                [](BeatSaverAPI& a) { return outcome(a.plays(1)); },
                                [](BeatSaverAPI& a) { return outcome(a.user_maps(7, 0)); },
                                [](BeatSaverAPI& a) { return outcome(a.bookmarks(0, 50)); }};
        for (const Call& call : calls) {
            const Outcome result = run(call);
            QVERIFY(result.ok);
            QVERIFY(result.has_data);
            QCOMPARE(result.ids, ids);
        }
    }

    void records()
    {
        const QJsonObject map = MapBuilder::MapDoc("9f").song("Ringed Genesis", "Edelritter").json();
        server->on("GET", "/maps/id/9f", Answer::json(doc(map)));
        // An array where a map object is expected, for the odd-shape check below.
        server->on("GET", "/maps/id/arr", Answer::json("[1]"));
        server->on("GET", "/users/id/4284", Answer::json(doc(MapBuilder::UserDoc(4284, "kival").json())));
        // The answer is registered by path alone; the query the search adds does not keep it from
        // matching.
        server->on("GET", "/search/text/0",
                   Answer::json(doc(MapBuilder::search_page({map, MapBuilder::MapDoc("8e").json()}))));
        server->on("GET", "/search/text/1", Answer::json("[]"));

        const BeatSaverAPI::MapReply by_id = wait_for(api->map_by_id("9f"));
        QVERIFY(by_id.data);
        QCOMPARE(by_id.data->metadata->song_name, QString("Ringed Genesis"));

        // Valid JSON of another shape: a success that carries no record.
        const BeatSaverAPI::MapReply odd = wait_for(api->map_by_id("arr"));
        QVERIFY(odd.ok);
        QVERIFY(!odd.data);

        const BeatSaverAPI::UserReply user = wait_for(api->user_by_id(4284));
        QVERIFY(user.data);
        QCOMPARE(user.data->name, QString("kival"));

        const BeatSaverAPI::PageReply page = wait_for(api->search_text("ringed"));
        QVERIFY(page.data);
        // The page keeps the server's order, best match first, and does not sort by id.
        QCOMPARE(ids_in(page.data->docs), (QStringList{"9f", "8e"}));
        QVERIFY(page.data->redirect.isEmpty());

        // For a search, too, the wrong shape gives a success with a null page, so a caller has to
        // test data as well as ok.
        const BeatSaverAPI::PageReply not_page = wait_for(api->search_text("x", 1));
        QVERIFY(not_page.ok);
        QVERIFY(!not_page.data);
    }

    // A query that names a map's key is answered with the key, not a list.
    void search_redirect()
    {
        server->on("GET", "/search/text/0", Answer::json("{\"redirect\":\"25f\"}"));
        const BeatSaverAPI::PageReply page = wait_for(api->search_text("!bsr 25f"));
        QVERIFY(page.ok);
        // The page exists although it lists no maps. A caller has to look at redirect before it
        // takes the empty list for "nothing found".
        QVERIFY(page.data);
        QCOMPARE(page.data->redirect, QString("25f"));
        QVERIFY(page.data->docs.isEmpty());
    }

    void key_in_query_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("key");
        QTest::newRow("chat command") << "!bsr 25f" << "25f";
        // Blanks around the query are ignored, and the key comes back in lower case whatever the
        // user typed.
        QTest::newRow("key prefix, upper case") << " key:1A2B3 " << "1a2b3";
        QTest::newRow("map address") << "https://beatsaver.com/maps/3c4d" << "3c4d";
        QTest::newRow("address without scheme, slash") << "www.beatsaver.com/maps/3c4d/" << "3c4d";
        // Without a prefix or an address "25f" may just as well be a word from a title, so no key
        // is reported.
        QTest::newRow("bare key is a text search") << "25f" << "";
        // The command alone is not enough: what follows has to be one key, and here it is two
        // words.
        QTest::newRow("words") << "!bsr daft punk" << "";
        QTest::newRow("too long") << "key:12345678" << "";
        // The path looks right but the host is not BeatSaver's, so it is not read as a map
        // address.
        QTest::newRow("another site") << "https://example.com/maps/3c4d" << "";
    }

    void key_in_query()
    {
        QFETCH(QString, query);
        QFETCH(QString, key);
        QCOMPARE(BeatSaverAPI::key_in_query(query), key);
    }

    void before_of_data()
    {
        QTest::addColumn<QString>("uploaded");
        QTest::addColumn<QString>("before");
        // The fraction is dropped and UTC is written as +00:00, the form that the row "latest,
        // older than a time" sends.
        QTest::newRow("milliseconds and Z") << "2024-05-17T10:11:12.345Z" << "2024-05-17T10:11:12+00:00";
        // 12:11:12 at two hours ahead of UTC is 10:11:12 in UTC, so both rows end in the same
        // text.
        QTest::newRow("offset turned to UTC") << "2024-05-17T12:11:12+02:00" << "2024-05-17T10:11:12+00:00";
        QTest::newRow("no date") << "" << "";
        // A date that cannot be read gives empty text, just like a missing one, and not an error.
        QTest::newRow("not a date") << "yesterday" << "";
    }

    void before_of()
    {
        QFETCH(QString, uploaded);
        QFETCH(QString, before);
        BSModels::Map map;
        map.uploaded = uploaded;
        QCOMPARE(BeatSaverAPI::before_of(map), before);
    }

    // The account's bookmarks: every page of 100, oldest first on the server,
    // newest first here, each page handed over as it arrives.
    void all_bookmarks_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("failing_page");  // -1: none
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("shown");
        // 250 bookmarks come as 100, 100 and 50; the short third page shows that there are no
        // more.
        QTest::newRow("two and a half pages") << 250 << -1 << 3 << 250;
        // A full page may not be the last one, so a second request is needed to find out, and it
        // comes back empty.
        QTest::newRow("exactly one page, then an empty one") << 100 << -1 << 2 << 100;
        QTest::newRow("none") << 0 << -1 << 1 << 0;
        // More bookmarks than the client will fetch: it stops at its own limit after full pages,
        // without one more request to look further.
        QTest::newRow("bounded") << 100000 << -1 << BeatSaverAPI::BOOKMARKS_MAX / BeatSaverAPI::BOOKMARKS_PAGE_SIZE
                                 << BeatSaverAPI::BOOKMARKS_MAX;
        // Pages count from 0, so page 1 is the second. The 100 shown are those of the first page,
        // which had already arrived.
        QTest::newRow("second page fails") << 250 << 1 << 2 << 100;
    }

    void all_bookmarks()
    {
        QFETCH(int, count);
        QFETCH(int, failing_page);
        QFETCH(int, requests);
        QFETCH(int, shown);
        // With retries the failing page would be requested more than once and the count of
        // requests would not match the row.
        api->timing().retries = 0;
        server->fallback([count, failing_page](const FakeHttpServer::Request& request) {
            // Before the first slash lies an empty section 0, so in "/bookmarks/1" section 1 is
            // "bookmarks" and section 2 the page number.
            const int page = request.path.section('/', 2).toInt();
            const int size = request.query.queryItemValue("pageSize").toInt();
            if (page == failing_page)
                return Answer::json("{\"error\":\"down\"}", 500);
            QJsonArray docs;
            // For 250 bookmarks page 2 runs from 200 up to min(250, 300), giving 50 maps; a page
            // past the end gives an empty list.
            for (int i = page * size; i < std::min(count, (page + 1) * size); ++i)
                docs.append(MapBuilder::MapDoc(MapBuilder::map_id(i)).json());  // oldest first
            return Answer::json(doc(QJsonObject{{"docs", docs}}));
        });
        QList<QStringList> pages;
        // Passed along with the callback and declared before the wait, so it lives until the last
        // page is in.
        QObject receiver;
        const BeatSaverAPI::MapListReply reply = wait_for(
            api->all_bookmarks(&receiver, [&pages](const BeatSaverAPI::MapList& page) { pages.append(ids_in(page)); }));
        QCOMPARE(server->hits(), requests);
        QCOMPARE(server->last_request().query.queryItemValue("pageSize"), QString("100"));
        // The expected order counts down from the newest map that was fetched: 249 to 0 for the
        // full run of 250, 99 to 0 when the second page fails.
        QStringList newest_first;
        for (int i = std::min(count, shown) - 1; i >= 0; --i)
            newest_first.append(MapBuilder::map_id(i));
        QStringList handed;
        // The pages arrive oldest page first, but each is already turned newest first: 99 to 0,
        // then 199 to 100, then 249 to 200. Joining them from the last to the first gives one run
        // from 249 to 0.
        for (auto it = pages.crbegin(); it != pages.crend(); ++it)
            handed += *it;
        QCOMPARE(handed, newest_first);
        // The reply as a whole fails, yet the page handed over before the failure has been
        // compared above and stays with the receiver.
        if (failing_page >= 0) {
            QVERIFY(!reply.ok);
            QCOMPARE(reply.error, QString("BeatSaver: down"));
            return;
        }
        QVERIFY(reply.ok);
        QCOMPARE(ids_in(reply.data), newest_first);
    }

    void set_bookmark_data()
    {
        QTest::addColumn<bool>("bookmarked");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("updated");
        QTest::newRow("bookmark, changed") << true << QByteArray("{\"updated\":true}") << true << true;
        QTest::newRow("remove, changed") << false << QByteArray("{\"updated\":true}") << true << true;
        // ok says that the server confirmed the request, data whether anything changed; a bookmark
        // that was already set is therefore a success with false.
        QTest::newRow("already so") << true << QByteArray("{\"updated\":false}") << true << false;
        // A proxy's or portal's page confirms nothing.
        QTest::newRow("empty answer") << false << QByteArray() << false << false;
        QTest::newRow("non-JSON answer") << true << QByteArray("done") << false << false;
        // A 200 with valid JSON is not enough: the "updated" member is what counts as the
        // confirmation.
        QTest::newRow("another object") << true << QByteArray("{\"success\":true}") << false << false;
    }

    void set_bookmark()
    {
        QFETCH(bool, bookmarked);
        QFETCH(QByteArray, answer);
        QFETCH(bool, ok);
        QFETCH(bool, updated);
        api->set_session_cookie("sess");
        server->on("POST", "/bookmark", Answer::json(answer));
        const auto map = BSModels::Map::from_dict(MapBuilder::MapDoc("5c").hash("deadbeef").json());
        const BeatSaverAPI::BookmarkReply result = wait_for(api->set_bookmark(map, bookmarked));
        QCOMPARE(result.ok, ok);
        QCOMPARE(result.data, updated);
        if (!ok)
            QCOMPARE(result.error, QString("BeatSaver не подтвердил изменение закладки"));

        const auto sent = server->last_request();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.target, QByteArray("/bookmark"));
        // Compared as text, so the members have to come in alphabetical order, as QJsonObject
        // writes them. The map is named by both its hash and its key.
        QCOMPARE(sent.body, QByteArray("{\"bookmarked\":") + (bookmarked ? "true" : "false") +
                                ",\"hash\":\"deadbeef\",\"key\":\"5c\"}");
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(sent.header("Accept"), QByteArray("application/json"));
        QCOMPARE(sent.header("Cookie"), QByteArray("BMSESSIONID=sess"));
    }

    // A POST refused with a status gets the same text and code as a GET would, and not the message
    // about an unconfirmed change.
    void set_bookmark_failure_keeps_the_rules()
    {
        server->on("POST", "/bookmark", Answer::text(401, "no"));
        const auto map = BSModels::Map::from_dict(MapBuilder::MapDoc("5c").json());
        const BeatSaverAPI::BookmarkReply result = wait_for(api->set_bookmark(map, true));
        QVERIFY(!result.ok);
        QCOMPARE(result.error, QString("Нужна авторизация (401)"));
        QCOMPARE(result.code, 401);
    }

    // Reading and writing are tried separately, since both have to notice the missing host before
    // anything is sent.
    void host_gone_sends_nothing_data()
    {
        QTest::addColumn<Call>("call");
        QTest::newRow("get") << Call([](BeatSaverAPI& a) { return outcome(a.bookmarks()); });
        QTest::newRow("post") << Call([](BeatSaverAPI& a) {
            return outcome(a.set_bookmark(BSModels::Map::from_dict(MapBuilder::MapDoc("5c").json()), true));
        });
    }

    void host_gone_sends_nothing()
    {
        // The shell is gone (shutting down): a search still looping over its
        // queries must not start requests that nothing hosts or aborts.
        QFETCH(Call, call);
        // The client is still alive here and has to find out by itself that its host is gone.
        // cleanup() later resets an empty pointer, which does nothing.
        host.reset();
        const Outcome result = run(call);
        QVERIFY(!result.ok);
        QCOMPARE(result.error, QString("Запрос не выполнен"));
        // The same code as after a time-out, so the error text is what tells the two apart.
        QCOMPARE(result.code, 0);
        QCOMPARE(server->hits(), 0);
    }
};

// Runs the tests on a core application with no GUI. The .moc file is included below because the
// class with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(BeatSaverApiTest)
#include "beatsaver_api_test.moc"
