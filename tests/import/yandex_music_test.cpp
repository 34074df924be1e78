/*
 * Checks how a Yandex Music playlist link becomes a track list, first through the pure helpers and
 * then through whole reads against a local fake server. A link is parsed into a reference, the
 * reference gives a page address, the page yields a uid and kind pair, and that pair addresses the
 * API request whose answer holds the tracks. A regional refusal at the page or API step adds a
 * country lookup that feeds the error message. The read tests share one server wrapper whose
 * default answers succeed, so a test replaces just the answer it is about, and must do so before
 * it starts the read. Most cases are table rows, with references and tracks flattened to text so
 * that one string comparison covers them.
 */
#include "net/http.h"
#include "net/json.h"
#include "import/yandex_music.h"

#include "import/reader_fixtures.h"
#include "support/fake_http_server.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QJsonArray>
#include <QUrl>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

using Answer = FakeHttpServer::Answer;
using ReaderFixtures::track_lines;

namespace {

// A reference as one comparable line.
QString ref_text(const QVariantMap& ref)
{
    // An empty map means nothing was recognised; the dash lets a table row state that outcome
    // explicitly.
    if (ref.isEmpty())
        return QStringLiteral("-");
    // The order picks the form: a uuid wins, then a numeric uid, and whatever is left is printed
    // as a login. A reference with login "someone" and kind 7 becomes "login=someone kind=7".
    if (ref.contains(QStringLiteral("uuid")))
        return QStringLiteral("uuid=") + ref.value(QStringLiteral("uuid")).toString();
    if (ref.contains(QStringLiteral("uid")))
        return QStringLiteral("uid=%1 kind=%2")
            .arg(ref.value(QStringLiteral("uid")).toLongLong())
            .arg(ref.value(QStringLiteral("kind")).toLongLong());
    return QStringLiteral("login=%1 kind=%2")
        .arg(ref.value(QStringLiteral("login")).toString())
        .arg(ref.value(QStringLiteral("kind")).toLongLong());
}

// The messages below are compared in full, so changing the wording in the reader means changing it
// here too.
const QString UNEXPECTED = QStringLiteral("Неожиданный ответ Яндекс.Музыки");
// Expected when the page arrives normally but holds no usable uid and kind pair, unlike CLOSED,
// which goes with the statuses 401 and 403.
const QString NO_PAGE_DATA = QStringLiteral(
    "На странице нет данных плейлиста. Скорее всего он закрытый — открой его на сайте Яндекс.Музыки "
    "(или сделай публичным)");
const QString CLOSED = QStringLiteral("Яндекс.Музыка не отдала плейлист: он закрытый (нужен публичный)");
const QString NOT_FOUND = QStringLiteral("Плейлист не найден (404) — проверь ссылку");
const QString LINK = QStringLiteral("https://music.yandex.ru/users/someone/playlists/7");

// The playlist page embeds its data as escaped JSON; the first pair names
// nobody, the second is the playlist.
const QByteArray PAGE = R"(<html><head><title>Плейлист</title></head><body><script>
window.__STATE__ = "{\"me\":{\"uid\":0,\"kind\":3},\"playlist\":{\"uid\": 12, \"kind\": 7,\"title\":\"x\"}}";
</script></body></html>)";

// Carries both the regional notice and a valid uid and kind pair, so a read that looked for the
// pair first would go on to the API instead of reporting the region.
const QByteArray GEO_PAGE = "<html><body><h1>Сервис <b>недоступен</b> в вашем регионе</h1>"
                            "<script>{\"uid\":12,\"kind\":7}</script></body></html>";

// Wraps a value the way the API does, with the payload under "result". Any JSON value is accepted,
// so rows can also put a wrong type inside.
QByteArray api_body(const QJsonValue& result)
{
    return Json::compact(QJsonObject{{"invocationInfo", QJsonObject{{"req-id", "r"}}}, {"result", result}});
}

// Title and owner are fixed here, so rows built with this helper expect "Мой плейлист" and
// "Некто"; the owner's name is preferred to the login beside it.
QByteArray api_tracks(const QJsonArray& tracks)
{
    return api_body(QJsonObject{{"title", "Мой плейлист"},
                                {"owner", QJsonObject{{"login", "someone"}, {"name", "Некто"}}},
                                {"tracks", tracks}});
}

// Playlist entries hold the real track one level down, under "track". Rows that pass TRACK_AB
// without this wrapper check that a bare track is read as well.
QJsonObject short_track(const QJsonObject& track)
{
    return QJsonObject{{"id", 1}, {"track", track}, {"timestamp", "2024-01-01"}};
}

// In the flattened form this is "Песня|A, B|201000": title, artists joined by a comma and a blank,
// then the duration.
const QJsonObject TRACK_AB{{"title", "Песня"},
                           {"durationMs", 201000},
                           {"artists", QJsonArray{QJsonObject{{"name", "A"}}, QJsonObject{{"name", "B"}}}}};


// The site, the API and the lookup of one read, each on its own path prefix.
struct Services {
    FakeHttpServer server;
    // These three defaults belong together: PAGE gives uid 12 and kind 7, and the API answer holds
    // one good track, so an untouched Services yields a successful read.
    Answer page = Answer::text(200, PAGE, "text/html; charset=utf-8");
    Answer api = Answer::json(api_tracks({short_track(TRACK_AB)}));
    Answer geo = Answer::json(R"({"success":true,"country":"Германия","country_code":"DE"})");

    Services()
    {
        // The handler captures this and looks at the members when a request arrives, which is why
        // a test can assign page, api or geo after construction. It also ties the handler to this
        // object's address, so a Services must not be copied or moved.
        server.fallback([this](const FakeHttpServer::Request& r) {
            if (r.path.startsWith("/site/"))
                return page;
            if (r.path.startsWith("/api/"))
                return api;
            // Compared whole rather than by prefix: the path excludes the query, so
            // "/geo/?lang=ru" still matches.
            if (r.path == "/geo/")
                return geo;
            // A request built outside the three routes gets a 404 instead of a plausible answer,
            // so a wrongly joined address shows up as a failed read.
            return Answer::text(404, "no route");
        });
    }

    QString site() const { return server.url("/site"); }
    QString api_base() const { return server.url("/api"); }
    QString geo_url() const { return server.url("/geo/?lang=ru"); }
    // Adds one for each logged request whose path starts with the prefix, since a true comparison
    // counts as 1. Repeated requests are counted separately, which lets tests notice retries.
    int hits_under(const QString& prefix) const
    {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path.startsWith(prefix);
        return n;
    }
};

// Expected texts for read tests come from the reader's own function; the exact wording is pinned
// separately in geo_message().
QString geo_for(const QString& country) { return YandexMusic::geo_message(country); }

}  // namespace

// Qt Test calls the private slots as tests, and a slot named like another with "_data" added fills
// the table for it. The test slot then runs once per row, fetching columns by name, so a column
// name and its type must match in both places.
class YandexMusicTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_link_data();
    void parse_link();
    void page_url_data();
    void page_url();
    void extract_ref_data();
    void extract_ref();
    void is_geo_blocked_data();
    void is_geo_blocked();
    void geo_answer_data();
    void geo_answer();
    void country_from_data();
    void country_from();
    void geo_message();
    void country_from_documented_answer();

    void initTestCase();
    void fetch_data();
    void fetch();
    void fetch_sends_the_documented_requests();
    void fetch_keeps_outside_input_in_its_path_segment_data();
    void fetch_keeps_outside_input_in_its_path_segment();
    void owner_list_and_uuid_pages_data();
    void owner_list_and_uuid_pages();
    void hostile_answers_data();
    void hostile_answers();
    void geo_lookup_data();
    void geo_lookup();
    void transport_failure();
    void unrecognised_link_sends_nothing_data();
    void unrecognised_link_sends_nothing();
};

void YandexMusicTest::parse_link_data()
{
    QTest::addColumn<QString>("link");
    // Holds the expected reference in the form ref_text() produces, with "-" for a link that must
    // be refused.
    QTest::addColumn<QString>("ref");
    QTest::newRow("bare login path") << "users/someone/playlists/7" << "login=someone kind=7";
    QTest::newRow("host") << "music.yandex.ru/users/someone/playlists/7" << "login=someone kind=7";
    QTest::newRow("scheme www query fragment")
        << "  https://www.music.yandex.ru/users/someone/playlists/7?utm=1#top  " << "login=someone kind=7";
    QTest::newRow("http and com host") << "http://music.yandex.com/users/someone/playlists/7/" << "login=someone kind=7";
    QTest::newRow("backslashes") << "music.yandex.ru\\users\\someone\\playlists\\7" << "login=someone kind=7";
    // A missing number gives kind 0, which page_url() turns into the address of the owner's whole
    // list.
    QTest::newRow("no number") << "music.yandex.ru/users/someone/playlists" << "login=someone kind=0";
    QTest::newRow("word after playlists") << "music.yandex.ru/users/someone/playlists/abc" << "login=someone kind=0";
    QTest::newRow("signed number") << "music.yandex.ru/users/someone/playlists/+3" << "login=someone kind=3";
    // The number is beyond the signed 64-bit maximum of 9223372036854775807, so it counts as no
    // number instead of being cut down to some other playlist.
    QTest::newRow("huge number") << "music.yandex.ru/users/someone/playlists/99999999999999999999"
                                 << "login=someone kind=0";
    QTest::newRow("uuid path") << "https://music.yandex.ru/playlists/lk.0a1b2c3d-4e5f" << "uuid=lk.0a1b2c3d-4e5f";
    // Without a "users" part, whatever follows "playlists" is taken as the uuid, with no check of
    // its form. The form matters just for an identifier placed directly after the host.
    QTest::newRow("uuid of any form") << "music.yandex.ru/playlists/anything" << "uuid=anything";
    QTest::newRow("playlists with nothing after") << "music.yandex.ru/playlists" << "-";
    // Eight hexadecimal characters are enough here, while the rows below show that seven, or eight
    // with a "g" among them, are refused.
    QTest::newRow("bare identifier after host") << "music.yandex.ru/0a1b2c3d" << "uuid=0a1b2c3d";
    QTest::newRow("identifier with lk prefix") << "music.yandex.ru/lk.0A1B2C3D-99" << "uuid=lk.0A1B2C3D-99";
    QTest::newRow("seven characters") << "music.yandex.ru/0a1b2c3" << "-";
    QTest::newRow("not hexadecimal") << "music.yandex.ru/0a1b2c3g" << "-";
    // With no host there is nothing to tell an identifier from any other word, so it is refused
    // although its form would do.
    QTest::newRow("identifier without host") << "0a1b2c3d4e5f" << "-";
    QTest::newRow("capital playlists") << "music.yandex.ru/users/someone/Playlists/7" << "-";
    QTest::newRow("album") << "https://music.yandex.ru/album/123/track/456" << "-";
    QTest::newRow("artist") << "https://music.yandex.ru/artist/123" << "-";
    QTest::newRow("empty") << "   " << "-";
    // The word after the first "playlists" is "x", which is no number, so kind is 0; the later
    // "playlists/5" must not be picked up.
    QTest::newRow("first playlists decides") << "music.yandex.ru/users/a/playlists/x/playlists/5" << "login=a kind=0";
    // Parsing lets the dots through as a login. The refusal comes later, in fetch(), as
    // unrecognised_link_sends_nothing() checks.
    QTest::newRow("dots as login") << "music.yandex.ru/users/../playlists/3" << "login=.. kind=3";
}

void YandexMusicTest::parse_link()
{
    QFETCH(QString, link);
    QFETCH(QString, ref);
    QCOMPARE(ref_text(YandexMusic::parse_link(link)), ref);
}

void YandexMusicTest::page_url_data()
{
    QTest::addColumn<QVariantMap>("ref");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("path");  // as the server gets it, decoded
    const QString site = YandexMusic::SITE;
    auto login = [](const QString& l, qint64 k) {
        return QVariantMap{{QStringLiteral("login"), l}, {QStringLiteral("kind"), k}};
    };
    auto uuid = [](const QString& u) { return QVariantMap{{QStringLiteral("uuid"), u}}; };
    QTest::newRow("login and kind") << login("someone", 7) << site + "/users/someone/playlists/7"
                                    << "/users/someone/playlists/7";
    QTest::newRow("owner's list") << login("someone", 0) << site + "/users/someone/playlists"
                                  << "/users/someone/playlists";
    QTest::newRow("uuid") << uuid("lk.0a1b-2c") << site + "/playlists/lk.0a1b-2c" << "/playlists/lk.0a1b-2c";
    // The slashes become %2F, so "a/../b" stays a single path segment and its dots cannot act as a
    // step upwards.
    QTest::newRow("slashes in login") << login("a/../b", 7) << site + "/users/a%2F..%2Fb/playlists/7"
                                      << "/users/a%2F..%2Fb/playlists/7";
    QTest::newRow("query in login") << login("x?y", 0) << site + "/users/x%3Fy/playlists" << "/users/x%3Fy/playlists";
    // The percent sign is itself encoded: "%2F" in the input becomes "%252F". Were it left alone,
    // the server would decode it to a slash the link never had.
    QTest::newRow("fragment and percent in uuid") << uuid("a#b%2F") << site + "/playlists/a%23b%252F"
                                                  << "/playlists/a%23b%252F";
    QTest::newRow("cyrillic login") << login("имя", 1) << site + "/users/%D0%B8%D0%BC%D1%8F/playlists/1"
                                    << "/users/%D0%B8%D0%BC%D1%8F/playlists/1";
}

void YandexMusicTest::page_url()
{
    QFETCH(QVariantMap, ref);
    QFETCH(QString, url);
    QFETCH(QString, path);
    const QString made = YandexMusic::page_url(ref);
    QCOMPARE(made, url);
    // Parses the address again, because equal text alone does not show how a URL parser splits it.
    // A stray "?" or "#" from a login would appear as a query or fragment and shorten the path.
    const QUrl parsed(made);
    QVERIFY(parsed.isValid());
    QCOMPARE(parsed.host(), QStringLiteral("music.yandex.ru"));
    QCOMPARE(parsed.path(QUrl::FullyEncoded), path);
    QVERIFY(!parsed.hasQuery());
    QVERIFY(!parsed.hasFragment());
    // Resolving dot segments must not move the request elsewhere.
    QCOMPARE(parsed.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded), path);
}

void YandexMusicTest::extract_ref_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("ref");
    // In a raw string the backslashes are real characters, so this is JSON escaped inside a script
    // string; the next row has plain quotes, and both must match.
    QTest::newRow("escaped json") << R"(<script>var d = "{\"owner\":{\"uid\":12,\"kind\":7}}";</script>)"
                                  << "uid=12 kind=7";
    QTest::newRow("blanks around colons and comma") << R"({"uid" :  12 ,  "kind":   7})" << "uid=12 kind=7";
    QTest::newRow("line breaks between") << "{\"uid\":12,\n\t\"kind\":7}" << "uid=12 kind=7";
    // Pages may carry a pair for a visitor who is not signed in. A zero in either number
    // disqualifies the pair and the search moves on to the next one.
    QTest::newRow("zero uid first") << R"({\"uid\":0,\"kind\":3} {\"uid\":12,\"kind\":7})" << "uid=12 kind=7";
    QTest::newRow("zero kind first") << R"({"uid":5,"kind":0},{"uid":6,"kind":2})" << "uid=6 kind=2";
    QTest::newRow("negative numbers skipped") << R"({"uid":-5,"kind":3},{"uid":6,"kind":-2})" << "-";
    // The two keys must be neighbours and in this order, so numbers belonging to different objects
    // are not combined into one reference.
    QTest::newRow("other key between") << R"({"uid":12,"login":"x","kind":7})" << "-";
    QTest::newRow("kind before uid") << R"({"kind":7,"uid":12})" << "-";
    QTest::newRow("quoted numbers") << R"({"uid":"12","kind":"7"})" << "-";
    // The kind must not be read as 7 by stopping at the point; the whole pair is rejected.
    QTest::newRow("fraction kind") << R"({"uid":12,"kind":7.5})" << "-";
    // A uid that does not fit is skipped like a zero one, and the search continues to the pair 1
    // and 2.
    QTest::newRow("too big to hold") << R"({"uid":99999999999999999999,"kind":7},{"uid":1,"kind":2})"
                                     << "uid=1 kind=2";
    QTest::newRow("nothing") << "<html><body>Плейлист</body></html>" << "-";
}

void YandexMusicTest::extract_ref()
{
    QFETCH(QString, html);
    QFETCH(QString, ref);
    QCOMPARE(ref_text(YandexMusic::extract_ref(html)), ref);
}

void YandexMusicTest::is_geo_blocked_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("blocked");
    QTest::newRow("russian region") << "<p>Сервис НЕДОСТУПЕН В ВАШЕМ РЕГИОНЕ</p>" << true;
    QTest::newRow("this region") << "<div>Музыка недоступна в этом регионе</div>" << true;
    // Each tag turns into a blank, so "в</i> вашем" ends up with two blanks between the words, and
    // the phrase needs exactly one there.
    QTest::newRow("split by tags") << "<b>недоступен</b> <i>в</i> вашем регионе" << false;
    // Here the tag stands where the blank would be, so replacing it gives "в вашем" and the phrase
    // matches. Dropping tags without a blank would glue the words together.
    QTest::newRow("tag in place of a blank") << "недоступен в<br>вашем регионе" << true;
    QTest::newRow("tag beside a blank leaves two") << "недоступен в <br>вашем регионе" << false;
    QTest::newRow("english") << "<h1>This content is Not Available in your country</h1>" << true;
    QTest::newRow("unavailable") << "Unavailable in your region" << true;
    QTest::newRow("only недоступ") << "<p>Трек недоступен</p>" << false;
    // Attribute text disappears with its tag, so wording a visitor would not see does not count as
    // a refusal.
    QTest::newRow("inside a tag only") << "<meta content=\"not available in your country\">" << false;
    // The notice decides alone; playlist data on the same page does not cancel it.
    QTest::newRow("with playlist data") << R"(недоступно в вашем регионе {"uid":12,"kind":7})" << true;
    QTest::newRow("plain page") << "<html>{\"uid\":12,\"kind\":7}</html>" << false;
}

void YandexMusicTest::is_geo_blocked()
{
    QFETCH(QString, html);
    QFETCH(bool, blocked);
    QCOMPARE(YandexMusic::is_geo_blocked(html), blocked);
}

void YandexMusicTest::geo_answer_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("geo");
    QTest::newRow("legal reasons") << QByteArray(R"({"error":{"name":"Unavailable For Legal Reasons"}})") << true;
    // The name is searched for the word regardless of case, so it may be part of a longer name.
    QTest::newRow("unavailable") << QByteArray(R"({"error":{"name":"content-UNAVAILABLE"}})") << true;
    QTest::newRow("other error") << QByteArray(R"({"error":{"name":"not-found"}})") << false;
    // The name must be a string inside an error object inside an object. Text, nested objects and
    // arrays in those places are not geo answers, even when they contain the words.
    QTest::newRow("error text") << QByteArray(R"({"error":"Unavailable For Legal Reasons"})") << false;
    QTest::newRow("name object") << QByteArray(R"({"error":{"name":{"x":"unavailable"}}})") << false;
    QTest::newRow("array") << QByteArray(R"([{"error":{"name":"unavailable"}}])") << false;
    QTest::newRow("not json") << QByteArray("<html>") << false;
}

void YandexMusicTest::geo_answer()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, geo);
    QCOMPARE(YandexMusic::is_geo_answer(Json::parse_value(body)), geo);
}

void YandexMusicTest::country_from_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("country");
    QTest::newRow("country") << QByteArray(R"({"country":" Германия ","country_code":"DE"})") << "Германия";
    QTest::newRow("code only") << QByteArray(R"({"country_code":"DE"})") << "DE";
    // Values are trimmed before they are judged, so a country made of blanks counts as absent and
    // the code takes over.
    QTest::newRow("blank country") << QByteArray(R"({"country":"  ","country_code":" DE "})") << "DE";
    QTest::newRow("neither") << QByteArray(R"({"success":false})") << "";
    // A number is accepted as text, whereas null and an object are passed over in favour of the
    // code.
    QTest::newRow("number") << QByteArray(R"({"country":49})") << "49";
    QTest::newRow("null country") << QByteArray(R"({"country":null,"country_code":"DE"})") << "DE";
    QTest::newRow("object country") << QByteArray(R"({"country":{"name":"X"},"country_code":"DE"})") << "DE";
    QTest::newRow("array code") << QByteArray(R"({"country_code":["DE"]})") << "";
    QTest::newRow("array payload") << QByteArray(R"([{"country":"X"}])") << "";
    QTest::newRow("string payload") << QByteArray(R"("Германия")") << "";
    QTest::newRow("null payload") << QByteArray("null") << "";
}

void YandexMusicTest::country_from()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, country);
    QCOMPARE(YandexMusic::country_from(Json::parse_value(payload)), country);
}

void YandexMusicTest::geo_message()
{
    // A missing country and a blank one both give the general message, so a failed lookup never
    // leaves an empty name in the sentence.
    QCOMPARE(YandexMusic::geo_message(), YandexMusic::GEO_ERROR);
    QCOMPARE(YandexMusic::geo_message(QStringLiteral("   ")), YandexMusic::GEO_ERROR);
    QCOMPARE(YandexMusic::geo_message(QStringLiteral(" Германия ")),
             YandexMusic::GEO_TITLE + " Внешний сервис видит твой IP из страны: Германия. " + YandexMusic::GEO_ADVICE);
    // Pins the general message as title and advice, so the version with a country differs from it
    // by the middle sentence alone.
    QCOMPARE(YandexMusic::GEO_ERROR, YandexMusic::GEO_TITLE + " " + YandexMusic::GEO_ADVICE);
}

void YandexMusicTest::country_from_documented_answer()
{
    // The macro supplies dir, the fixture folder used for the path below.
    REQUIRE_FIXTURES(dir);
    const auto body = Json::read_file(dir + "/geo/ipwhois_8.8.4.4_docs_example.json");
    QVERIFY(body);
    QCOMPARE(YandexMusic::country_from(Json::parse_value(*body)), QStringLiteral("United States"));

    // The same answer served by the lookup names the country in the message.
    Services services;
    // The lookup is asked after a regional refusal, so the page has to be the blocked one for the
    // saved answer to be used at all.
    services.page = Answer::text(200, GEO_PAGE, "text/html");
    services.geo = Answer::json(*body);
    QObject host;
    YandexMusic reader(&host, services.site(), services.api_base(), services.geo_url());
    QCOMPARE(wait_for(reader.fetch(LINK))->error,
             YandexMusic::GEO_TITLE + " Внешний сервис видит твой IP из страны: United States. " + YandexMusic::GEO_ADVICE);
}

void YandexMusicTest::initTestCase()
{
    // Shortens the wait between repeated requests so that rows with failing statuses finish
    // quickly. It is a shared setting that stays for the whole run; Qt Test calls this slot before
    // the first test, wherever it is declared.
    Http::timing().retry_base_delay = std::chrono::milliseconds(10);
}

void YandexMusicTest::fetch_data()
{
    QTest::addColumn<Answer>("page");
    QTest::addColumn<Answer>("api");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QStringList>("tracks");
    // The number of country lookups the read must make: 1 for regional refusals and 0 for every
    // other row, since other failures have nothing to do with the country.
    QTest::addColumn<int>("geo_hits");

    const Answer page = Answer::text(200, PAGE, "text/html");
    const auto json = [](const QByteArray& body, int status = 200) { return Answer::json(body, status); };
    const QString geo = geo_for("Германия");

    // Nine entries give four lines. Numbers, text and empty objects are skipped without failing
    // the read, yet an entry that has fields but no title, artists or duration can still give
    // "||0". The last track's three artist entries leave two names, an empty one and "D", hence ",
    // D".
    QTest::newRow("tracks") << page
                            << json(api_tracks({short_track(TRACK_AB), 5, "x", QJsonObject{}, short_track({}),
                                                QJsonObject{{"title", "Голый"}, {"durationMs", 1500}},
                                                short_track(QJsonObject{{"id", 9}}),
                                                QJsonObject{{"id", 3}, {"track", QJsonValue()}},
                                                short_track(QJsonObject{{"title", "C"},
                                                                        {"artists", QJsonArray{"bare", QJsonObject{},
                                                                                               QJsonObject{{"name", "D"}}}}})}))
                            << "" << "Мой плейлист" << "Некто"
                            << QStringList{"Песня|A, B|201000", "Голый||1500", "||0", "C|, D|0"} << 0;
    // With no owner name the login is shown, and with no title the default "Плейлист" is used. The
    // track here is bare, not wrapped.
    QTest::newRow("owner login, default title")
        << page << json(api_body(QJsonObject{{"owner", QJsonObject{{"login", "someone"}}}, {"tracks", QJsonArray{TRACK_AB}}}))
        << "" << "Плейлист" << "someone" << QStringList{"Песня|A, B|201000"} << 0;
    QTest::newRow("no owner") << page << json(api_body(QJsonObject{{"title", "T"}, {"tracks", QJsonArray{TRACK_AB}}}))
                              << "" << "T" << "" << QStringList{"Песня|A, B|201000"} << 0;

    QTest::newRow("page 404") << Answer::text(404, "nope") << json("{}") << NOT_FOUND << "" << "" << QStringList{} << 0;
    QTest::newRow("page 401") << Answer::text(401, "auth") << json("{}") << CLOSED << "" << "" << QStringList{} << 0;
    QTest::newRow("page 403") << Answer::text(403, "closed") << json("{}") << CLOSED << "" << "" << QStringList{} << 0;
    // Status 451 alone marks a regional refusal, whatever the body says, and so triggers the
    // lookup.
    QTest::newRow("page 451") << Answer::text(451, "legal") << json("{}") << geo << "" << "" << QStringList{} << 1;
    QTest::newRow("page 500") << Answer::text(500, "down") << json("{}") << "Ошибка Яндекс.Музыки: HTTP 500" << ""
                              << "" << QStringList{} << 0;
    QTest::newRow("page 418") << Answer::text(418, "teapot") << json("{}") << "Ошибка Яндекс.Музыки: HTTP 418" << ""
                              << "" << QStringList{} << 0;
    QTest::newRow("geo page") << Answer::text(200, GEO_PAGE, "text/html") << json("{}") << geo << "" << ""
                              << QStringList{} << 1;
    // The page has a pair, but its uid is 0, so it counts as having no data.
    QTest::newRow("page without data") << Answer::text(200, "<html>{\"uid\":0,\"kind\":1}</html>", "text/html")
                                       << json("{}") << NO_PAGE_DATA << "" << "" << QStringList{} << 0;

    QTest::newRow("api 404") << page << json("{}", 404) << NOT_FOUND << "" << "" << QStringList{} << 0;
    QTest::newRow("api 403") << page << json("{}", 403) << CLOSED << "" << "" << QStringList{} << 0;
    // The error name "x" says nothing about regions, so here the status decides; in the "api legal
    // reasons" row the status is 200 and the name decides.
    QTest::newRow("api 451") << page << json(R"({"error":{"name":"x"}})", 451) << geo << "" << "" << QStringList{} << 1;
    QTest::newRow("api 503") << page << json("{}", 503) << "Ошибка Яндекс.Музыки: HTTP 503" << "" << ""
                             << QStringList{} << 0;
    QTest::newRow("api legal reasons") << page
                                       << json(R"({"error":{"name":"Unavailable For Legal Reasons","message":"m"}})")
                                       << geo << "" << "" << QStringList{} << 1;
    QTest::newRow("api other error") << page << json(R"({"error":{"name":"playlist-not-found"}})") << UNEXPECTED << ""
                                     << "" << QStringList{} << 0;
    QTest::newRow("api not json") << page << Answer::text(200, "<html>") << UNEXPECTED << "" << "" << QStringList{} << 0;
    QTest::newRow("api array") << page << json("[1,2]") << UNEXPECTED << "" << "" << QStringList{} << 0;
    QTest::newRow("api null result") << page << json(R"({"result":null})") << UNEXPECTED << "" << "" << QStringList{}
                                     << 0;
    // A missing list gets its own message, while a "tracks" of the wrong type is an unexpected
    // answer, as hostile_answers_data() shows. The title stays empty although the answer has "T".
    QTest::newRow("no tracks member") << page << json(api_body(QJsonObject{{"title", "T"}}))
                                      << "В ответе нет списка треков (плейлист закрытый?)" << "" << ""
                                      << QStringList{} << 0;
    // An empty playlist is an error too, but title and owner are kept, unlike in the other failing
    // rows.
    QTest::newRow("nothing usable") << page << json(api_tracks({1, QJsonObject{}, short_track({})})) << "Плейлист пустой"
                                    << "Мой плейлист" << "Некто" << QStringList{} << 0;
}

void YandexMusicTest::fetch()
{
    QFETCH(Answer, page);
    QFETCH(Answer, api);
    QFETCH(QString, error);
    QFETCH(QString, title);
    QFETCH(QString, owner);
    QFETCH(QStringList, tracks);
    QFETCH(int, geo_hits);

    Services services;
    services.page = page;
    services.api = api;
    // Declared before the reader that receives its address, so it is still alive when the reader
    // is destroyed.
    QObject host;
    YandexMusic reader(&host, services.site(), services.api_base(), services.geo_url());
    // The added blanks must be gone from the link in the result, which is compared with LINK
    // below.
    const auto result = wait_for(reader.fetch("  " + LINK + "  "));
    QVERIFY(result);
    QCOMPARE(result->error, error);
    // Ties the two fields together: a result is ok exactly when its error text is empty.
    QCOMPARE(result->ok, error.isEmpty());
    QCOMPARE(result->source, QStringLiteral("yandex"));
    QCOMPARE(result->link, LINK);
    QCOMPARE(result->title, title);
    QCOMPARE(result->owner, owner);
    QCOMPARE(track_lines(*result), tracks);
    QVERIFY(result->warning.isEmpty());
    QCOMPARE(services.hits_under("/geo/"), geo_hits);
    // Once the API has been asked, the pair from the page must be in the result even if that
    // request failed. For reads that ended at the page nothing is demanded of these fields.
    if (services.hits_under("/api/") > 0) {
        QCOMPARE(result->uid, 12);
        QCOMPARE(result->kind, 7);
    }
}

void YandexMusicTest::fetch_sends_the_documented_requests()
{
    Services services;
    QObject host;
    YandexMusic reader(&host, services.site(), services.api_base(), services.geo_url());
    const auto result = wait_for(reader.fetch(LINK));
    QVERIFY2(result->ok, qPrintable(result->error));
    const auto log = services.server.requests();
    // Exactly two requests, page then API: a successful read does no country lookup and repeats
    // nothing.
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0].method, QByteArray("GET"));
    QCOMPARE(log[0].target, QByteArray("/site/users/someone/playlists/7"));
    QCOMPARE(log[0].header("Accept"), QByteArray("text/html"));
    QCOMPARE(log[0].header("User-Agent"), QByteArray("Mozilla/5.0 (Linux; Android 12)"));
    // The 12 comes from the page, as the link names the owner by login; a reader that took the API
    // address from the link could not produce it.
    QCOMPARE(log[1].target, QByteArray("/api/users/12/playlists/7"));
    QCOMPARE(log[1].header("Accept"), QByteArray("application/json"));
    QCOMPARE(result->uuid, QString());
}

void YandexMusicTest::fetch_keeps_outside_input_in_its_path_segment_data()
{
    QTest::addColumn<QString>("link");
    // target is the raw request line as sent, and path is the same after one decoding. Comparing
    // both shows that the text was encoded exactly once.
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("path");
    // The link's "%3F" is kept as literal text: it goes out as "%253F" and decodes to "%3F", never
    // to a question mark.
    QTest::newRow("query in login") << "music.yandex.ru/users/x%3Fy/playlists/2" << QByteArray("/site/users/x%253Fy/playlists/2")
                                    << "/site/users/x%3Fy/playlists/2";
    QTest::newRow("dots inside a login") << "music.yandex.ru/users/a..b/playlists/2"
                                         << QByteArray("/site/users/a..b/playlists/2") << "/site/users/a..b/playlists/2";
    // Decoded once, the dots and "%2F" are still one segment under "/playlists/", so the request
    // does not reach the "/api/" route.
    QTest::newRow("encoded slash uuid") << "music.yandex.ru/playlists/..%2F..%2Fapi" << QByteArray("/site/playlists/..%252F..%252Fapi")
                                        << "/site/playlists/..%2F..%2Fapi";
    QTest::newRow("blank in login") << "music.yandex.ru/users/a b/playlists/2" << QByteArray("/site/users/a%20b/playlists/2")
                                    << "/site/users/a b/playlists/2";
}

void YandexMusicTest::fetch_keeps_outside_input_in_its_path_segment()
{
    QFETCH(QString, link);
    QFETCH(QByteArray, target);
    QFETCH(QString, path);
    Services services;
    QObject host;
    YandexMusic reader(&host, services.site(), services.api_base(), services.geo_url());
    const auto result = wait_for(reader.fetch(link));
    QVERIFY2(result->ok, qPrintable(result->error));
    const auto first = services.server.requests().value(0);
    QCOMPARE(first.target, target);
    QCOMPARE(first.path, path);
    QVERIFY(first.query.isEmpty());
}

void YandexMusicTest::owner_list_and_uuid_pages_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("uuid");
    // The link gives kind 0, so the address ends at "playlists" with no number after it.
    QTest::newRow("owner's list") << "music.yandex.ru/users/someone/playlists" << QByteArray("/site/users/someone/playlists")
                                  << "";
    QTest::newRow("uuid") << "https://music.yandex.ru/playlists/lk.0a1b2c3d-4e5f?from=share"
                          << QByteArray("/site/playlists/lk.0a1b2c3d-4e5f") << "lk.0a1b2c3d-4e5f";
    QTest::newRow("bare identifier") << "music.yandex.ru/0a1b2c3d" << QByteArray("/site/playlists/0a1b2c3d") << "0a1b2c3d";
}

void YandexMusicTest::owner_list_and_uuid_pages()
{
    QFETCH(QString, link);
    QFETCH(QByteArray, target);
    QFETCH(QString, uuid);
    Services services;
    QObject host;
    YandexMusic reader(&host, services.site(), services.api_base(), services.geo_url());
    const auto result = wait_for(reader.fetch(link));
    QVERIFY2(result->ok, qPrintable(result->error));
    QCOMPARE(services.server.requests().value(0).target, target);
    // The three links differ, but the API address depends on the page alone, so it is the same for
    // each.
    QCOMPARE(services.server.requests().value(1).target, QByteArray("/api/users/12/playlists/7"));
    QCOMPARE(result->uid, 12);
    // The page's kind replaces the one from the link, which is 0 for an owner's list and absent
    // for a uuid.
    QCOMPARE(result->kind, 7);
    QCOMPARE(result->uuid, uuid);
}

// Each body is valid JSON with a wrong type somewhere. Such a mistake fails the whole read, in
// contrast to the stray entries that fetch_data() expects to be skipped.
void YandexMusicTest::hostile_answers_data()
{
    QTest::addColumn<QByteArray>("body");
    const auto row = [](const char* name, const QByteArray& body) { QTest::newRow(name) << body; };
    const QJsonArray one{TRACK_AB};
    row("result array", R"({"result":[{"tracks":[]}]})");
    row("result text", R"({"result":"tracks"})");
    row("result number", R"({"result":5})");
    row("result true", R"({"result":true})");
    row("tracks object", api_body(QJsonObject{{"tracks", QJsonObject{{"0", TRACK_AB}}}}));
    row("tracks text", api_body(QJsonObject{{"tracks", "many"}}));
    row("tracks number", api_body(QJsonObject{{"tracks", 3}}));
    row("owner text", api_body(QJsonObject{{"owner", "someone"}, {"tracks", one}}));
    row("owner array", api_body(QJsonObject{{"owner", QJsonArray{"someone"}}, {"tracks", one}}));
    row("owner name object", api_body(QJsonObject{{"owner", QJsonObject{{"name", QJsonObject{}}}}, {"tracks", one}}));
    row("owner login array", api_body(QJsonObject{{"owner", QJsonObject{{"login", QJsonArray{}}}}, {"tracks", one}}));
    row("title object", api_body(QJsonObject{{"title", QJsonObject{}}, {"tracks", one}}));
    // An entry that is not an object is skipped, but an object whose "track" is text, an array or
    // a number is an error.
    row("track member text", api_tracks({QJsonObject{{"track", "song"}}}));
    row("track member array", api_tracks({QJsonObject{{"track", QJsonArray{TRACK_AB}}}}));
    row("track member number", api_tracks({QJsonObject{{"track", 1}}}));
    row("artists object", api_tracks({short_track(QJsonObject{{"title", "t"}, {"artists", QJsonObject{{"name", "A"}}}})}));
    row("artists text", api_tracks({short_track(QJsonObject{{"title", "t"}, {"artists", "A"}})}));
    row("artist name array",
        api_tracks({short_track(QJsonObject{{"title", "t"}, {"artists", QJsonArray{QJsonObject{{"name", QJsonArray{}}}}}})}));
    row("track title object", api_tracks({short_track(QJsonObject{{"title", QJsonObject{}}})}));
    row("duration object", api_tracks({short_track(QJsonObject{{"title", "t"}, {"durationMs", QJsonObject{}}})}));
    // A duration that is not a number is refused rather than taken as 0, the value an absent
    // duration gets.
    row("duration text", api_tracks({short_track(QJsonObject{{"title", "t"}, {"durationMs", "long"}})}));
    row("duration boolean", api_tracks({short_track(QJsonObject{{"title", "t"}, {"durationMs", true}})}));
    // The first track is good and the second has a number for its artists. The tracks already read
    // must be dropped, as the test expects an empty list.
    row("bad track after good ones", api_tracks({TRACK_AB, short_track(QJsonObject{{"artists", 1}})}));
}

void YandexMusicTest::hostile_answers()
{
    QFETCH(QByteArray, body);
    Services services;
    services.api = Answer::json(body);
    QObject host;
    YandexMusic reader(&host, services.site(), services.api_base(), services.geo_url());
    const auto result = wait_for(reader.fetch(LINK));
    QVERIFY(!result->ok);
    QCOMPARE(result->error, UNEXPECTED);
    QVERIFY(result->tracks.isEmpty());
    // A malformed answer is not a regional refusal, so no lookup may follow it.
    QCOMPARE(services.hits_under("/geo/"), 0);
}

void YandexMusicTest::geo_lookup_data()
{
    QTest::addColumn<Answer>("geo");
    QTest::addColumn<QString>("message");
    // A negative value means the number of requests is not checked for that row.
    QTest::addColumn<int>("hits");
    QTest::newRow("country") << Answer::json(R"({"country":" Германия ","country_code":"DE"})") << geo_for("Германия") << 1;
    QTest::newRow("code only") << Answer::json(R"({"country_code":"DE"})") << geo_for("DE") << 1;
    // The failing status must not be repeated: the lookup only improves a message, and the read
    // has already failed. Its body names a country, which must be ignored because of the status.
    QTest::newRow("lookup fails, no retry") << Answer::json(R"({"country":"X"})", 503) << YandexMusic::GEO_ERROR << 1;
    QTest::newRow("not json") << Answer::text(200, "Германия") << YandexMusic::GEO_ERROR << 1;
    QTest::newRow("array") << Answer::json(R"(["Германия"])") << YandexMusic::GEO_ERROR << 1;
    QTest::newRow("country object") << Answer::json(R"({"country":{"ru":"Германия"}})") << YandexMusic::GEO_ERROR << 1;
    // Qt itself may resend a GET once when the server drops the connection.
    QTest::newRow("dropped") << Answer::disconnect() << YandexMusic::GEO_ERROR << -1;
    // The answer is valid but arrives long after the timeout set in geo_lookup(), so the general
    // message is expected.
    QTest::newRow("too slow") << Answer::json(R"({"country":"X"})").delay(3000) << YandexMusic::GEO_ERROR << 1;
}

void YandexMusicTest::geo_lookup()
{
    QFETCH(Answer, geo);
    QFETCH(QString, message);
    QFETCH(int, hits);
    Services services;
    // Makes every row a regional refusal at the first step, so what varies is the lookup alone.
    services.page = Answer::text(451, "Unavailable For Legal Reasons");
    services.geo = geo;
    QObject host;
    YandexMusic reader(&host, services.site(), services.api_base(), services.geo_url());
    // Has to be set before fetch(), and has to stay well below the delay of the "too slow" row, or
    // that row would receive its country.
    reader.timing.geo_lookup_timeout = 0.2;
    QCOMPARE(wait_for(reader.fetch(LINK))->error, message);
    if (hits >= 0)
        QCOMPARE(services.hits_under("/geo/"), hits);
    // value(0) returns an empty request when there was none, so a missing lookup fails the
    // comparisons below instead of reading past the list.
    const auto lookup = services.server.requests_for("/geo/").value(0);
    QCOMPARE(lookup.query.queryItemValue("lang"), QStringLiteral("ru"));
    QCOMPARE(lookup.header("Accept"), QByteArray("application/json"));
}

void YandexMusicTest::transport_failure()
{
    // All three addresses share a base that refuses connections, so the very first request fails
    // without any HTTP status.
    const QString base = ReaderFixtures::refusing_base();
    QObject host;
    YandexMusic reader(&host, base + "/site", base + "/api", base + "/geo");
    // The message must begin like the one for unexpected statuses, with the transport error in
    // place of "HTTP 500".
    ReaderFixtures::check_refused(wait_for(reader.fetch(LINK)), QStringLiteral("Ошибка Яндекс.Музыки: "));
}

void YandexMusicTest::unrecognised_link_sends_nothing_data()
{
    QTest::addColumn<QString>("link");
    // The blanks matter: the test compares the result's link with the trimmed text, so trimming is
    // checked for refused links as well.
    QTest::newRow("album") << " https://music.yandex.ru/album/1 ";
    // A dot segment would climb the request path whatever its encoding.
    QTest::newRow("dot-dot login") << "music.yandex.ru/users/../playlists/2";
    QTest::newRow("dot login") << "music.yandex.ru/users/./playlists/2";
    QTest::newRow("dot-dot uuid") << "music.yandex.ru/playlists/..";
}

void YandexMusicTest::unrecognised_link_sends_nothing()
{
    QFETCH(QString, link);
    Services services;
    QObject host;
    YandexMusic reader(&host, services.site(), services.api_base(), services.geo_url());
    const auto result = wait_for(reader.fetch(link));
    QCOMPARE(result->error, QStringLiteral("Не понимаю ссылку — нужна ссылка на плейлист Яндекс.Музыки"));
    QCOMPARE(result->link, link.trimmed());
    // Counts requests on any route, so neither a page request nor a country lookup may happen for
    // a refused link.
    QCOMPARE(services.server.hits(), 0);
}

// Runs the tests with a core application and no GUI. The include after it is needed because the
// class with Q_OBJECT is defined in a source file, so its generated code has to be compiled here.
QTEST_GUILESS_MAIN(YandexMusicTest)
#include "yandex_music_test.moc"
