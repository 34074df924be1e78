/*
 * Pins down the text handling of the Yandex Music import: links, page text and JSON answers go in,
 * and playlist references, page addresses, geo-block verdicts and messages come out. Most tests
 * are a pair, a table function and a test of the same name that Qt Test runs once per row.
 * References are flattened to one line by a helper, so a row can hold a short text instead of a
 * map. The last test reads its input from the fixtures folder.
 */
#include "api/json.h"
#include "api/yandex_music.h"

#include "support/test_main.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

// A reference as one comparable line.
QString ref_text(const QVariantMap& ref)
{
    // The dash means that no reference was found, so a row expecting it is a row whose input must
    // be refused.
    if (ref.isEmpty())
        return QStringLiteral("-");
    // The first key present decides, uuid before uid before login, and the others are not shown. A
    // map with neither uuid nor uid falls through to the login line, where absent values print as
    // blank text and 0, so a wrong shape still fails the comparison.
    if (ref.contains(QStringLiteral("uuid")))
        return QStringLiteral("uuid=") + ref.value(QStringLiteral("uuid")).toString();
    if (ref.contains(QStringLiteral("uid")))
        return QStringLiteral("uid=%1 kind=%2")
            .arg(ref.value(QStringLiteral("uid")).toLongLong())
            .arg(ref.value(QStringLiteral("kind")).toLongLong());
    // kind=0 marks a link that names an owner but no particular playlist; page_url turns it into
    // the owner's list.
    return QStringLiteral("login=%1 kind=%2")
        .arg(ref.value(QStringLiteral("login")).toString())
        .arg(ref.value(QStringLiteral("kind")).toLongLong());
}

}  // namespace

// Qt Test finds tests through the meta-object, so each must be a private slot. A slot ending in
// _data is not run as a test of its own but fills the table for its namesake, so a new pair has to
// be declared in both halves.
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
};

void YandexMusicTest::parse_link_data()
{
    QTest::addColumn<QString>("link");
    // Written in the format of ref_text.
    QTest::addColumn<QString>("ref");
    QTest::newRow("bare login path") << "users/someone/playlists/7" << "login=someone kind=7";
    QTest::newRow("host") << "music.yandex.ru/users/someone/playlists/7" << "login=someone kind=7";
    // Outer blanks, scheme, www, query and fragment all have to go before the path is split, or
    // the number would be read as 7?utm=1#top.
    QTest::newRow("scheme www query fragment")
        << "  https://www.music.yandex.ru/users/someone/playlists/7?utm=1#top  " << "login=someone kind=7";
    QTest::newRow("http and com host") << "http://music.yandex.com/users/someone/playlists/7/" << "login=someone kind=7";
    QTest::newRow("backslashes") << "music.yandex.ru\\users\\someone\\playlists\\7" << "login=someone kind=7";
    QTest::newRow("no number") << "music.yandex.ru/users/someone/playlists" << "login=someone kind=0";
    // A segment that is no number does not spoil the link: the owner is kept and kind becomes 0,
    // as if nothing followed.
    QTest::newRow("word after playlists") << "music.yandex.ru/users/someone/playlists/abc" << "login=someone kind=0";
    // The number conversion accepts a leading plus sign, so +3 is 3.
    QTest::newRow("signed number") << "music.yandex.ru/users/someone/playlists/+3" << "login=someone kind=3";
    // Twenty digits do not fit in 64 bits, whose signed limit is 9223372036854775807. The result
    // is 0, not a clipped number.
    QTest::newRow("huge number") << "music.yandex.ru/users/someone/playlists/99999999999999999999"
                                 << "login=someone kind=0";
    QTest::newRow("uuid path") << "https://music.yandex.ru/playlists/lk.0a1b2c3d-4e5f" << "uuid=lk.0a1b2c3d-4e5f";
    // Directly after playlists the segment is taken as it stands, with no check of its form. The
    // rows without playlists below are stricter.
    QTest::newRow("uuid of any form") << "music.yandex.ru/playlists/anything" << "uuid=anything";
    QTest::newRow("playlists with nothing after") << "music.yandex.ru/playlists" << "-";
    // Without playlists in the path an identifier must look like one: this has eight hexadecimal
    // characters and passes, while seven characters, or a g among them, fail below.
    QTest::newRow("bare identifier after host") << "music.yandex.ru/0a1b2c3d" << "uuid=0a1b2c3d";
    QTest::newRow("identifier with lk prefix") << "music.yandex.ru/lk.0A1B2C3D-99" << "uuid=lk.0A1B2C3D-99";
    QTest::newRow("seven characters") << "music.yandex.ru/0a1b2c3" << "-";
    QTest::newRow("not hexadecimal") << "music.yandex.ru/0a1b2c3g" << "-";
    // A bare identifier needs the host before it, although a users path is accepted without one.
    QTest::newRow("identifier without host") << "0a1b2c3d4e5f" << "-";
    // Path words are matched with their case.
    QTest::newRow("capital playlists") << "music.yandex.ru/users/someone/Playlists/7" << "-";
    QTest::newRow("album") << "https://music.yandex.ru/album/123/track/456" << "-";
    QTest::newRow("artist") << "https://music.yandex.ru/artist/123" << "-";
    QTest::newRow("empty") << "   " << "-";
    // The segment after the first playlists is x, so kind is 0; the later 5 is not looked at.
    QTest::newRow("first playlists decides") << "music.yandex.ru/users/a/playlists/x/playlists/5" << "login=a kind=0";
    // The dots are passed on as a login, so page_url has to make them harmless to the path; its
    // dot segment row covers that.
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
    // These two build maps with the same keys that ref_text reads.
    auto login = [](const QString& l, qint64 k) {
        return QVariantMap{{QStringLiteral("login"), l}, {QStringLiteral("kind"), k}};
    };
    auto uuid = [](const QString& u) { return QVariantMap{{QStringLiteral("uuid"), u}}; };
    QTest::newRow("login and kind") << login("someone", 7) << site + "/users/someone/playlists/7"
                                    << "/users/someone/playlists/7";
    // Kind 0 drops the number altogether; the address ends in playlists, not in playlists/0.
    QTest::newRow("owner's list") << login("someone", 0) << site + "/users/someone/playlists"
                                  << "/users/someone/playlists";
    QTest::newRow("uuid") << uuid("lk.0a1b-2c") << site + "/playlists/lk.0a1b-2c" << "/playlists/lk.0a1b-2c";
    // Left plain, a/../b would add path segments and resolve to /users/b/playlists/7, another
    // owner's page.
    QTest::newRow("slashes in login") << login("a/../b", 7) << site + "/users/a%2F..%2Fb/playlists/7"
                                      << "/users/a%2F..%2Fb/playlists/7";
    QTest::newRow("query in login") << login("x?y", 0) << site + "/users/x%3Fy/playlists" << "/users/x%3Fy/playlists";
    // Dots are unreserved characters that percent-encoding normally leaves alone, so this login
    // needs treatment of its own. Plain dots would resolve to /playlists/3.
    QTest::newRow("dot segment login") << login("..", 3) << site + "/users/%2E%2E/playlists/3"
                                       << "/users/%2E%2E/playlists/3";
    // The percent sign is itself encoded, so %2F goes out as %252F and decodes once to the text
    // given. The # would otherwise start a fragment.
    QTest::newRow("fragment and percent in uuid") << uuid("a#b%2F") << site + "/playlists/a%23b%252F"
                                                  << "/playlists/a%23b%252F";
    // Letters are encoded as UTF-8, two bytes each here: the first one becomes %D0%B8.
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
    // Parsing the made text again shows how QUrl splits it: a character that slipped through
    // unencoded would turn up as a query, a fragment or a different path.
    const QUrl parsed(made);
    QVERIFY(parsed.isValid());
    QCOMPARE(parsed.host(), QStringLiteral("music.yandex.ru"));
    // The fully encoded form keeps the escapes visible; a decoded one could make different paths
    // look alike.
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
    // Inside a script string the quotes carry backslashes, so the search has to accept keys both
    // with and without them.
    QTest::newRow("escaped json") << R"(<script>var d = "{\"owner\":{\"uid\":12,\"kind\":7}}";</script>)"
                                  << "uid=12 kind=7";
    QTest::newRow("blanks around colons and comma") << R"({"uid" :  12 ,  "kind":   7})" << "uid=12 kind=7";
    QTest::newRow("line breaks between") << "{\"uid\":12,\n\t\"kind\":7}" << "uid=12 kind=7";
    // Both numbers must be above zero. The pair 0 and 3 is passed over and the search goes on to
    // 12 and 7.
    QTest::newRow("zero uid first") << R"({\"uid\":0,\"kind\":3} {\"uid\":12,\"kind\":7})" << "uid=12 kind=7";
    QTest::newRow("zero kind first") << R"({"uid":5,"kind":0},{"uid":6,"kind":2})" << "uid=6 kind=2";
    // A minus sign breaks the match, and numbers are not combined across objects: the 3 of the
    // first is not joined to the 6 of the second.
    QTest::newRow("negative numbers skipped") << R"({"uid":-5,"kind":3},{"uid":6,"kind":-2})" << "-";
    // The kind has to follow the uid directly, with just a comma and blanks between. Another key
    // in the middle or the reverse order gives no reference.
    QTest::newRow("other key between") << R"({"uid":12,"login":"x","kind":7})" << "-";
    QTest::newRow("kind before uid") << R"({"kind":7,"uid":12})" << "-";
    QTest::newRow("quoted numbers") << R"({"uid":"12","kind":"7"})" << "-";
    // A fraction is refused, not cut down to 7.
    QTest::newRow("fraction kind") << R"({"uid":12,"kind":7.5})" << "-";
    // A number beyond 64 bits discards its pair and the next pair is used, unlike in parse_link,
    // where it turns into kind 0.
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
    // Case is ignored for Cyrillic letters too.
    QTest::newRow("russian region") << "<p>Сервис НЕДОСТУПЕН В ВАШЕМ РЕГИОНЕ</p>" << true;
    QTest::newRow("this region") << "<div>Музыка недоступна в этом регионе</div>" << true;
    // A tag turns into a blank and runs of blanks are not joined, so the words here end up several
    // blanks apart and the phrase is not found.
    QTest::newRow("split by tags") << "<b>недоступен</b> <i>в</i> вашем регионе" << false;
    // The tag leaves exactly one blank, which completes the phrase. In the next row the blank
    // already there makes it two.
    QTest::newRow("tag in place of a blank") << "недоступен в<br>вашем регионе" << true;
    QTest::newRow("tag beside a blank leaves two") << "недоступен в <br>вашем регионе" << false;
    QTest::newRow("english") << "<h1>This content is Not Available in your country</h1>" << true;
    QTest::newRow("unavailable") << "Unavailable in your region" << true;
    // The word alone is not enough, since it can speak of a single track; the region has to be
    // named as well.
    QTest::newRow("only недоступ") << "<p>Трек недоступен</p>" << false;
    // Attribute text vanishes together with its tag.
    QTest::newRow("inside a tag only") << "<meta content=\"not available in your country\">" << false;
    // extract_ref would find a reference in this same page, so a page can satisfy both checks and
    // the caller has to choose which one goes first.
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
    // The word unavailable is enough, in whatever case and inside a longer name.
    QTest::newRow("unavailable") << QByteArray(R"({"error":{"name":"content-UNAVAILABLE"}})") << true;
    QTest::newRow("other error") << QByteArray(R"({"error":{"name":"not-found"}})") << false;
    // The error must be an object with a text name: the same words as a plain string, in a nested
    // object or inside an array do not count.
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
    // A country of blanks counts as absent and gives way to the trimmed code.
    QTest::newRow("blank country") << QByteArray(R"({"country":"  ","country_code":" DE "})") << "DE";
    QTest::newRow("neither") << QByteArray(R"({"success":false})") << "";
    // A number is turned into text, while null or an object in the next rows is skipped in favour
    // of the code.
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
    // With no country, or one made of blanks, the message is the general error, which is the title
    // and the advice joined by a blank. A known country is trimmed and put between the two.
    QCOMPARE(YandexMusic::geo_message(), YandexMusic::GEO_ERROR);
    QCOMPARE(YandexMusic::geo_message(QStringLiteral("   ")), YandexMusic::GEO_ERROR);
    QCOMPARE(YandexMusic::geo_message(QStringLiteral(" Германия ")),
             YandexMusic::GEO_TITLE + " Внешний сервис видит твой IP из страны: Германия. " + YandexMusic::GEO_ADVICE);
    QCOMPARE(YandexMusic::GEO_ERROR, YandexMusic::GEO_TITLE + " " + YandexMusic::GEO_ADVICE);
}

void YandexMusicTest::country_from_documented_answer()
{
    REQUIRE_FIXTURES(dir);
    const auto body = Json::read_file(dir + "/geo/ipwhois_8.8.4.4_docs_example.json");
    // Has to come before the dereference below, as the read may give nothing.
    QVERIFY(body);
    QCOMPARE(YandexMusic::country_from(Json::parse_value(*body)), QStringLiteral("United States"));
}

QTEST_GUILESS_MAIN(YandexMusicTest)
#include "yandex_music_test.moc"
