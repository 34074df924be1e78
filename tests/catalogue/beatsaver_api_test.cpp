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

using Answer = FakeHttpServer::Answer;
using Result = BeatSaverAPI::Result;
using ResultPtr = BeatSaverAPI::ResultPtr;
using Call = std::function<QCoro::Task<ResultPtr>(BeatSaverAPI&)>;

namespace {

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
    std::unique_ptr<QObject> host;
    std::unique_ptr<BeatSaverAPI> api;

    ResultPtr run(const Call& call) { return wait_for(call(*api)); }

private slots:
    void init()
    {
        Http::timing().retry_base_delay = std::chrono::milliseconds(5);
        server = std::make_unique<FakeHttpServer>();
        host = std::make_unique<QObject>();
        api = std::make_unique<BeatSaverAPI>(host.get(), server->base_url(), server->url("/site"));
        server->fallback([](const FakeHttpServer::Request&) { return Answer::json("{}"); });
    }

    void cleanup()
    {
        api.reset();
        host.reset();
        server.reset();
    }

    void request_targets_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("target");

        QTest::newRow("search, page 2") << Call([](BeatSaverAPI& a) { return a.search_text("daft punk", 2); })
                                        << QByteArray("/search/text/2?q=daft%20punk&order=Relevance&pageSize=20");
        QTest::newRow("search, page size overridden in place")
            << Call([](BeatSaverAPI& a) { return a.search_text("x", 0, "Relevance", {{"pageSize", 10}}); })
            << QByteArray("/search/text/0?q=x&order=Relevance&pageSize=10");
        QTest::newRow("search, new keys last, booleans, none left out")
            << Call([](BeatSaverAPI& a) {
                   return a.search_text("x", 1, "Rating",
                                        {{"ranked", true}, {"from", QVariant()}, {"curated", false}, {"order", "Latest"}});
               })
            << QByteArray("/search/text/1?q=x&order=Latest&pageSize=20&ranked=true&curated=false");
        QTest::newRow("search, Cyrillic and reserved characters")
            << Call([](BeatSaverAPI& a) { return a.search_text("Кино & ?/=#+%~._-", 0); })
            << QByteArray("/search/text/0?q=%D0%9A%D0%B8%D0%BD%D0%BE%20%26%20%3F%2F%3D%23%2B%25~._-"
                          "&order=Relevance&pageSize=20");
        QTest::newRow("latest") << Call([](BeatSaverAPI& a) { return a.latest(); })
                                << QByteArray("/maps/latest?pageSize=20&sort=FIRST_PUBLISHED");
        QTest::newRow("plays") << Call([](BeatSaverAPI& a) { return a.plays(3); }) << QByteArray("/maps/plays/3");
        QTest::newRow("map by id, encoded") << Call([](BeatSaverAPI& a) { return a.map_by_id("ab/c?d#e"); })
                                            << QByteArray("/maps/id/ab%2Fc%3Fd%23e");
        QTest::newRow("map by hash") << Call([](BeatSaverAPI& a) { return a.map_by_hash("ABC def"); })
                                     << QByteArray("/maps/hash/ABC%20def");
        QTest::newRow("maps by ids") << Call([](BeatSaverAPI& a) { return a.maps_by_ids({"1a", "2b", "3c"}); })
                                     << QByteArray("/maps/ids/1a,2b,3c");
        QTest::newRow("user by id") << Call([](BeatSaverAPI& a) { return a.user_by_id(4284); })
                                    << QByteArray("/users/id/4284");
        QTest::newRow("user by name") << Call([](BeatSaverAPI& a) { return a.user_by_name("Иван ../x"); })
                                      << QByteArray("/users/name/%D0%98%D0%B2%D0%B0%D0%BD%20..%2Fx");
        QTest::newRow("user maps") << Call([](BeatSaverAPI& a) { return a.user_maps(4284, 2); })
                                   << QByteArray("/maps/uploader/4284/2");
        QTest::newRow("bookmarks") << Call([](BeatSaverAPI& a) { return a.bookmarks(1, 50); })
                                   << QByteArray("/bookmarks/1?pageSize=50");
        QTest::newRow("account check") << Call([](BeatSaverAPI& a) { return a.check_account_access(); })
                                       << QByteArray("/bookmarks/0?pageSize=1");
        QTest::newRow("identity on the site") << Call([](BeatSaverAPI& a) { return a.identity(); })
                                              << QByteArray("/site/api/oauth2/identity");
    }

    void request_targets()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, target);
        const ResultPtr result = run(call);
        QVERIFY2(result->ok, qPrintable(result->error));
        QCOMPARE(server->hits(), 1);
        const auto sent = server->last_request();
        QCOMPARE(sent.method, QByteArray("GET"));
        QCOMPARE(sent.target, target);
        QCOMPARE(sent.header("Accept"), QByteArray("application/json"));
        QVERIFY(!sent.has_header("Cookie"));
    }

    void query_string_data()
    {
        QTest::addColumn<BeatSaverAPI::Params>("params");
        QTest::addColumn<QString>("query");
        QTest::newRow("none") << BeatSaverAPI::Params{} << "";
        QTest::newRow("only empty values") << BeatSaverAPI::Params{{"a", QVariant()}, {"b", QVariant()}} << "";
        QTest::newRow("empty text is kept") << BeatSaverAPI::Params{{"q", ""}} << "?q=";
        QTest::newRow("numbers and booleans")
            << BeatSaverAPI::Params{{"n", 7}, {"x", 2.5}, {"t", true}, {"f", false}} << "?n=7&x=2.5&t=true&f=false";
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
        QTest::newRow("CR LF cannot add a header") << "abc\r\nX-Evil: 1" << "abcX-Evil: 1";
        QTest::newRow("NUL, tab, DEL") << QString("\tab").append(QChar(0)).append("c\x7f ") << "abc";
        QTest::newRow("empty signs out") << "" << "";
        QTest::newRow("only white space") << " \r\n\t " << "";
    }

    void session_cookie()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        api->set_session_cookie("previous");
        api->set_session_cookie(given);
        QCOMPARE(api->session_cookie(), stored);
        QCOMPARE(api->has_session(), !stored.isEmpty());
        QCOMPARE(api->is_authorized(), !stored.isEmpty());

        QVERIFY(run([](BeatSaverAPI& a) { return a.plays(0); })->ok);
        const auto sent = server->last_request();
        if (stored.isEmpty())
            QVERIFY(!sent.has_header("Cookie"));
        else
            QCOMPARE(sent.header("Cookie"), "BMSESSIONID=" + stored.toUtf8());
        QVERIFY(!sent.has_header("X-Evil"));
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("attempts");

        QTest::newRow("401") << 401 << QByteArray("{\"error\":\"no session\"}") << "Нужна авторизация (401)" << 1;
        QTest::newRow("404") << 404 << QByteArray("Not here") << "Не найдено (404)" << 1;
        QTest::newRow("429") << 429 << QByteArray("slow down")
                             << "Слишком много запросов к BeatSaver (429), подожди немного" << 3;
        QTest::newRow("500, short body") << 500 << QByteArray("oops") << "BeatSaver: oops" << 3;
        QTest::newRow("503, JSON error") << 503 << QByteArray(R"({"error":"Too Many Requests"})")
                                         << "BeatSaver: Too Many Requests" << 3;
        QTest::newRow("500, JSON without a text") << 500 << QByteArray(R"({"code":7,"error":{"x":1}})") << "HTTP 500" << 3;
        QTest::newRow("500, 250 characters") << 500 << QByteArray(250, 'e') << "HTTP 500" << 3;
        QTest::newRow("500, blank body") << 500 << QByteArray(" \n ") << "HTTP 500" << 3;
        QTest::newRow("500, empty body") << 500 << QByteArray() << "HTTP 500" << 3;
        QTest::newRow("403, trimmed") << 403 << QByteArray("  Forbidden here\n") << "BeatSaver: Forbidden here" << 1;
        QTest::newRow("400, 199 characters") << 400 << QByteArray(199, 'x') << "BeatSaver: " + QString(199, 'x') << 1;
        QTest::newRow("400, 200 characters") << 400 << QByteArray(200, 'x') << "HTTP 400" << 1;
        // Counted in characters: 150 emoji are 300 UTF-16 units.
        const QString emoji = QString(150, QChar(u'x')).replace(QChar(u'x'), QStringLiteral("🎵"));
        QTest::newRow("400, 150 emoji") << 400 << emoji.toUtf8() << "BeatSaver: " + emoji << 1;
        QTest::newRow("400, Cyrillic") << 400 << QString("Ошибка").toUtf8() << "BeatSaver: Ошибка" << 1;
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
        const ResultPtr result = run([](BeatSaverAPI& a) { return a.bookmarks(); });
        QVERIFY(!result->ok);
        QCOMPARE(result->error, error);
        QCOMPARE(result->code, status);
        QVERIFY(!result->has_data());
        QCOMPARE(server->hits("/bookmarks/0"), attempts);
    }

    void time_out_is_a_transport_failure()
    {
        api->timing() = {0.2, 0};
        server->on("GET", "/maps/plays/0", Answer::json("{\"docs\":[]}").delay(5000));
        const ResultPtr result = run([](BeatSaverAPI& a) { return a.plays(); });
        QVERIFY(!result->ok);
        QCOMPARE(result->error, QString("Превышено время ожидания"));
        QCOMPARE(result->code, 0);
    }

    void maps_by_ids_none_sends_nothing()
    {
        const ResultPtr result = run([](BeatSaverAPI& a) { return a.maps_by_ids({}); });
        QVERIFY(result->ok);
        QVERIFY(std::holds_alternative<QList<BSModels::MapPtr>>(result->data));
        QVERIFY(result->maps().isEmpty());
        QCOMPARE(server->hits(), 0);
    }

    void maps_by_ids_asks_for_the_first_fifty()
    {
        const QStringList all = ids(60);
        QJsonObject answer;
        for (const QString& id : all.mid(0, 50))
            answer.insert(id, MapBuilder::MapDoc(id).json());
        server->fallback([answer](const FakeHttpServer::Request&) { return Answer::json(doc(answer)); });
        const ResultPtr result = run([all](BeatSaverAPI& a) { return a.maps_by_ids(all); });
        QVERIFY(result->ok);
        QCOMPARE(server->hits(), 1);
        QCOMPARE(server->last_request().target, QByteArray("/maps/ids/") + all.mid(0, 50).join(',').toLatin1());
        const auto maps = result->maps();
        QCOMPARE(maps.size(), 50);
        for (int i = 0; i < 50; ++i)
            QCOMPARE(maps[i]->id, all[i]);
    }

    void maps_by_ids_order_data()
    {
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("answered");  // keys of the answer
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("request order, not answer order") << QStringList{"c3", "a1", "b2"} << QStringList{"a1", "b2", "c3"}
                                                         << QStringList{"c3", "a1", "b2"};
        QTest::newRow("missing ones skipped") << QStringList{"c3", "a1", "b2"} << QStringList{"a1", "c3"}
                                              << QStringList{"c3", "a1"};
        QTest::newRow("unasked keys follow") << QStringList{"c3", "b2"} << QStringList{"a1", "b2", "zz"}
                                             << QStringList{"b2", "a1", "zz"};
    }

    void maps_by_ids_order()
    {
        QFETCH(QStringList, asked);
        QFETCH(QStringList, answered);
        QFETCH(QStringList, expected);
        QJsonObject answer;
        for (const QString& id : answered)
            answer.insert(id, MapBuilder::MapDoc(id).json());
        server->fallback([answer](const FakeHttpServer::Request&) { return Answer::json(doc(answer)); });
        const ResultPtr result = run([asked](BeatSaverAPI& a) { return a.maps_by_ids(asked); });
        QVERIFY(result->ok);
        QStringList got;
        for (const auto& map : result->maps())
            got.append(map->id);
        QCOMPARE(got, expected);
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
        QTest::newRow("odd entries skipped") << doc(QJsonObject{{"docs", QJsonArray{1, one, "x", QJsonValue(), two}}})
                                             << QStringList{"1a", "2b"};
        QTest::newRow("answer not an object") << QByteArray("[1,2]") << QStringList{};
        // One number beyond a double's range hides nothing but itself.
        QByteArray huge = doc(QJsonObject{{"docs", QJsonArray{one, two}}});
        huge.replace("\"id\":\"2b\"", "\"id\":\"2b\",\"score\":1e400");
        QTest::newRow("number beyond range") << huge << QStringList{"1a", "2b"};
    }

    void map_lists()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, ids);
        server->fallback([answer](const FakeHttpServer::Request&) { return Answer::json(answer); });
        const QList<Call> calls{[](BeatSaverAPI& a) { return a.latest(); },
                                [](BeatSaverAPI& a) { return a.plays(1); },
                                [](BeatSaverAPI& a) { return a.user_maps(7, 0); },
                                [](BeatSaverAPI& a) { return a.bookmarks(0, 50); }};
        for (const Call& call : calls) {
            const ResultPtr result = run(call);
            QVERIFY(result->ok);
            QVERIFY(std::holds_alternative<QList<BSModels::MapPtr>>(result->data));
            QStringList got;
            for (const auto& map : result->maps())
                got.append(map->id);
            QCOMPARE(got, ids);
        }
    }

    void records()
    {
        const QJsonObject map = MapBuilder::MapDoc("9f").song("Ringed Genesis", "Edelritter").json();
        server->on("GET", "/maps/id/9f", Answer::json(doc(map)));
        server->on("GET", "/maps/id/arr", Answer::json("[1]"));
        server->on("GET", "/users/id/4284", Answer::json(doc(MapBuilder::UserDoc(4284, "kival").json())));
        server->on("GET", "/search/text/0",
                   Answer::json(doc(MapBuilder::search_page({map, MapBuilder::MapDoc("8e").json()}))));
        server->on("GET", "/search/text/1", Answer::json("[]"));

        const ResultPtr by_id = run([](BeatSaverAPI& a) { return a.map_by_id("9f"); });
        QVERIFY(by_id->map());
        QCOMPARE(by_id->map()->metadata->song_name, QString("Ringed Genesis"));
        QCOMPARE(by_id->maps().size(), 1);

        const ResultPtr odd = run([](BeatSaverAPI& a) { return a.map_by_id("arr"); });
        QVERIFY(odd->ok);
        QCOMPARE(odd->json(), QJsonValue(QJsonArray{1}));
        QVERIFY(odd->maps().isEmpty());

        const ResultPtr user = run([](BeatSaverAPI& a) { return a.user_by_id(4284); });
        QVERIFY(user->user());
        QCOMPARE(user->user()->name, QString("kival"));
        QVERIFY(user->maps().isEmpty());

        const ResultPtr page = run([](BeatSaverAPI& a) { return a.search_text("ringed"); });
        QVERIFY(page->page());
        QCOMPARE(page->maps().size(), 2);
        QCOMPARE(page->maps()[0]->id, QString("9f"));

        // Valid JSON that is not a page: a success that carries nothing.
        const ResultPtr not_page = run([](BeatSaverAPI& a) { return a.search_text("x", 1); });
        QVERIFY(not_page->ok);
        QVERIFY(!not_page->has_data());
        QVERIFY(!not_page->page());
    }

    void set_bookmark_data()
    {
        QTest::addColumn<bool>("bookmarked");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("has_data");
        QTest::newRow("bookmark, JSON answer") << true << QByteArray("{\"ok\":true}") << true;
        QTest::newRow("remove, empty answer") << false << QByteArray() << false;
        QTest::newRow("non-JSON answer") << true << QByteArray("done") << false;
    }

    void set_bookmark()
    {
        QFETCH(bool, bookmarked);
        QFETCH(QByteArray, answer);
        QFETCH(bool, has_data);
        api->set_session_cookie("sess");
        server->on("POST", "/bookmark", Answer::json(answer));
        const auto map = BSModels::Map::from_dict(MapBuilder::MapDoc("5c").hash("deadbeef").json());
        const ResultPtr result = wait_for(api->set_bookmark(map, bookmarked));
        QVERIFY2(result->ok, qPrintable(result->error));
        QCOMPARE(result->has_data(), has_data);

        const auto sent = server->last_request();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.target, QByteArray("/bookmark"));
        QCOMPARE(sent.body, QByteArray("{\"bookmarked\":") + (bookmarked ? "true" : "false") +
                                ",\"hash\":\"deadbeef\",\"key\":\"5c\"}");
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(sent.header("Accept"), QByteArray("application/json"));
        QCOMPARE(sent.header("Cookie"), QByteArray("BMSESSIONID=sess"));
    }

    void set_bookmark_failure_keeps_the_rules()
    {
        server->on("POST", "/bookmark", Answer::text(401, "no"));
        const auto map = BSModels::Map::from_dict(MapBuilder::MapDoc("5c").json());
        const ResultPtr result = wait_for(api->set_bookmark(map, true));
        QVERIFY(!result->ok);
        QCOMPARE(result->error, QString("Нужна авторизация (401)"));
        QCOMPARE(result->code, 401);
    }

    void host_gone_sends_nothing_data()
    {
        QTest::addColumn<Call>("call");
        QTest::newRow("get") << Call([](BeatSaverAPI& a) { return a.bookmarks(); });
        QTest::newRow("post") << Call([](BeatSaverAPI& a) {
            return a.set_bookmark(BSModels::Map::from_dict(MapBuilder::MapDoc("5c").json()), true);
        });
    }

    void host_gone_sends_nothing()
    {
        // The shell is gone (shutting down): a search still looping over its
        // queries must not start requests that nothing hosts or aborts.
        QFETCH(Call, call);
        host.reset();
        const ResultPtr result = run(call);
        QVERIFY(!result->ok);
        QCOMPARE(result->error, QString("Запрос не выполнен"));
        QCOMPARE(result->code, 0);
        QCOMPARE(server->hits(), 0);
    }
};

QTEST_GUILESS_MAIN(BeatSaverApiTest)
#include "beatsaver_api_test.moc"
