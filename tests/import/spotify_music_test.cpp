/*
 * Tests the Spotify playlist reader from the link a user pastes to the finished PlaylistData. The
 * first slots take the steps one at a time: a link becomes a kind and an id, these become the
 * address of an embed page, the JSON document is found in the page's HTML, and its entity is read
 * into title, owner and tracks. The fetch slots then run the same path as a whole against a local
 * FakeHttpServer, where the number of requests counts as well. Messages are compared word for
 * word, so a changed text in the reader needs the same change here.
 */
#include "net/http.h"
#include "net/json.h"
#include "import/spotify_music.h"

#include "import/reader_fixtures.h"
#include "support/fake_http_server.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QJsonArray>

#include <qcoro/qcorotask.h>

using Answer = FakeHttpServer::Answer;
using ReaderFixtures::track_lines;

namespace {

// Expected for a page without a JSON document, for a document that does not parse and for members
// of unexpected types.
const QString NO_DOCUMENT = QStringLiteral(
    "Spotify вернул страницу без данных плейлиста — похоже, он поменял формат встраиваемой страницы");
// Expected when the document is readable but its entity is missing, null or empty.
const QString NO_ENTITY = QStringLiteral("В ответе Spotify нет плейлиста — возможно, он приватный");
const QString NO_TRACKS = QStringLiteral("В плейлисте Spotify нет треков");
// Built from the code points because both no-break spaces look like a plain blank in source text.
const QString NBSP = QString(QChar(0x00A0));
const QString NNBSP = QString(QChar(0x202F));
// Has 22 characters, within the 10 to 64 that parse_link accepts for a bare identifier.
const QString ID22 = QStringLiteral("37i9dQZF1DXcBWIGoYBM5M");

// An embed page as the site sends it, around the given document text.
QString embed_page(const QByteArray& document)
{
    // The script with only a src attribute comes first, so the reader has to pass over it. The
    // document is inserted by a single arg() call, which leaves percent signs inside it untouched.
    return QStringLiteral("<!DOCTYPE html><html><head><script src=\"/x.js\"></script></head><body>"
                          "<script id=\"__NEXT_DATA__\" type=\"application/json\">%1</script></body></html>")
        .arg(QString::fromUtf8(document));
}

// Puts the entity at props.pageProps.state.data.entity. It takes a QJsonValue rather than an
// object so that rows can also place null, a boolean or an array there.
QJsonObject document_with_entity(const QJsonValue& entity)
{
    return QJsonObject{{"props", QJsonObject{{"pageProps", QJsonObject{{"state", QJsonObject{{"data", QJsonObject{
                                                                                   {"entity", entity}}}}}}}}}};
}

// Titles and durations follow the index, so track 0 is "Song 0" with 1000 and track 2 is "Song 2"
// with 1002.
QJsonArray track_list(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(QJsonObject{{"title", QStringLiteral("Song %1").arg(i)}, {"subtitle", "A"}, {"duration", 1000 + i}});
    return list;
}

// Flattens a parsed link to one text, such as "album" and the id with a blank between, so that a
// row needs a single column. An empty map, the sign of an unrecognised link, becomes "-".
QString ref_text(const QVariantMap& ref)
{
    if (ref.isEmpty())
        return QStringLiteral("-");
    return ref.value("kind").toString() + QLatin1Char(' ') + ref.value("id").toString();
}

}  // namespace

class SpotifyMusicTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_link_data();
    void parse_link();
    void embed_url_data();
    void embed_url();
    void find_document_data();
    void find_document();
    void parse_embed_data();
    void parse_embed();
    void embed_limit_data();
    void embed_limit();
    void clean();
    void real_playlist_document();
    void real_embed_pages_data();
    void real_embed_pages();

    // Qt Test calls this slot once before the tests, wherever it is declared.
    void initTestCase();
    void fetch_data();
    void fetch();
    void fetch_sends_the_documented_request_data();
    void fetch_sends_the_documented_request();
    void fetch_real_document();
    void transport_failure();
    void unrecognised_link_sends_nothing();
};

// Playlists and albums are accepted as web addresses and as spotify: URIs, and a bare identifier
// counts as a playlist. Other kinds give an empty reference, shown as "-".
void SpotifyMusicTest::parse_link_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("ref");
    QTest::newRow("web playlist") << "https://open.spotify.com/playlist/" + ID22 << "playlist " + ID22;
    QTest::newRow("language prefix and query") << "https://open.spotify.com/intl-de/playlist/" + ID22 + "?si=abc123"
                                               << "playlist " + ID22;
    QTest::newRow("album") << "open.spotify.com/intl-de/album/" + ID22 + "#x" << "album " + ID22;
    QTest::newRow("embed path") << "http://www.open.spotify.com/embed/playlist/" + ID22 + "/" << "playlist " + ID22;
    QTest::newRow("backslashes") << "open.spotify.com\\album\\" + ID22 << "album " + ID22;
    QTest::newRow("blanks") << "  https://open.spotify.com/playlist/" + ID22 + "  " << "playlist " + ID22;
    QTest::newRow("track") << "https://open.spotify.com/track/" + ID22 << "-";
    QTest::newRow("artist") << "https://open.spotify.com/artist/" + ID22 << "-";
    QTest::newRow("user") << "https://open.spotify.com/user/someuser1234" << "-";
    // The kind is matched with its case, so "Playlist" is not recognised.
    QTest::newRow("capital kind") << "https://open.spotify.com/Playlist/" + ID22 << "-";
    // "abc" is too short for an id, so the first pair is passed over and the search goes on to the
    // album behind it.
    QTest::newRow("kind then short word then kind") << "open.spotify.com/playlist/abc/album/" + ID22
                                                    << "album " + ID22;
    QTest::newRow("uri album") << "spotify:album:" + ID22 << "album " + ID22;
    QTest::newRow("uri playlist") << "spotify:playlist:" + ID22 << "playlist " + ID22;
    // A query is dropped from a web address but not from a URI. Here it stays part of the id,
    // whose characters are then refused.
    QTest::newRow("uri with query") << "spotify:album:" + ID22 + "?si=1" << "-";
    // In a URI the kind has to come right after "spotify", so the playlist further along is not
    // picked up.
    QTest::newRow("uri user") << "spotify:user:spotify:playlist:" + ID22 << "-";
    QTest::newRow("uri track") << "spotify:track:" + ID22 << "-";
    // Empty pieces between colons are skipped, which leaves spotify, playlist and the id.
    QTest::newRow("uri empty pieces") << "spotify::playlist::" + ID22 << "playlist " + ID22;
    QTest::newRow("uri too short") << "spotify:playlist" << "-";
    QTest::newRow("bare identifier") << ID22 << "playlist " + ID22;
    // Ten characters are the lower bound of an identifier and 64 the upper, with nine and 65
    // refused on either side.
    QTest::newRow("ten characters") << "abcdefghij" << "playlist abcdefghij";
    QTest::newRow("nine characters") << "abcdefghi" << "-";
    QTest::newRow("sixty-four characters") << QString(64, 'a') << "playlist " + QString(64, 'a');
    QTest::newRow("sixty-five characters") << QString(65, 'a') << "-";
    QTest::newRow("hyphen") << "abcde-fghijk" << "-";
    // The last letter is Cyrillic. Being a letter in Unicode is not enough; the identifier has to
    // be ASCII.
    QTest::newRow("non-ascii letter") << "abcdefghijя" << "-";
    // The percent-encoded dots and slashes are not decoded into a path, and the percent sign is no
    // identifier character, so no reference results.
    QTest::newRow("id with slash trick") << "open.spotify.com/playlist/..%2F..%2Fadmin" << "-";
    QTest::newRow("empty") << "" << "-";
}

void SpotifyMusicTest::parse_link()
{
    QFETCH(QString, link);
    QFETCH(QString, ref);
    QCOMPARE(ref_text(SpotifyMusic::parse_link(link)), ref);
}

// The site may come with blanks around it or slashes behind it, and both are trimmed. A site of
// nothing but blanks falls back to the default one.
void SpotifyMusicTest::embed_url_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("url");
    QTest::newRow("default") << SpotifyMusic::SITE << "https://open.spotify.com/embed/playlist/" + ID22;
    QTest::newRow("trailing slashes") << "https://open.spotify.com//" << "https://open.spotify.com/embed/playlist/" + ID22;
    QTest::newRow("blank site") << "  " << "https://open.spotify.com/embed/playlist/" + ID22;
    QTest::newRow("local") << " http://127.0.0.1:8080/ " << "http://127.0.0.1:8080/embed/playlist/" + ID22;
}

void SpotifyMusicTest::embed_url()
{
    QFETCH(QString, site);
    QFETCH(QString, url);
    QCOMPARE(SpotifyMusic::embed_url(SpotifyMusic::parse_link(ID22), site), url);
    // Outside pieces stay inside their segments.
    const QVariantMap hostile{{"kind", "a/b"}, {"id", "x?y#z"}};
    // The slash, question mark and hash become %2F, %3F and %23. Left as they are, they would
    // start a new segment, a query or a fragment and change which page is asked for.
    QCOMPARE(SpotifyMusic::embed_url(hostile, "https://s.example"), QStringLiteral("https://s.example/embed/a%2Fb/x%3Fy%23z"));
}

// The type attribute may be quoted either way or bare and may stand anywhere in the tag, but its
// value has to be application/json itself.
void SpotifyMusicTest::find_document_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("found");  // compact text of the document, "-" when none
    QTest::newRow("double quotes") << R"(<script id="d" type="application/json">{"a":1}</script>)" << R"({"a":1})";
    QTest::newRow("single quotes") << R"(<script type='application/json' id=x>{"a":2}</script>)" << R"({"a":2})";
    QTest::newRow("bare value") << R"(<script type=application/json>{"a":3}</script>)" << R"({"a":3})";
    QTest::newRow("across lines") << "<script type=\"application/json\">\n{\n\"a\":\n4}\n</script>" << R"({"a":4})";
    QTest::newRow("other scripts first")
        << R"(<script src="x.js"></script><script type="text/plain">{"b":1}</script><script type="application/json">{"a":5}</script>)"
        << R"({"a":5})";
    // The first JSON script decides. It holds a list instead of an object, and the good one behind
    // it is not tried.
    QTest::newRow("only the first json script") << R"(<script type="application/json">[1]</script><script type="application/json">{"a":6}</script>)"
                                                << "-";
    QTest::newRow("first is not json") << R"(<script type="application/json">{oops</script><script type="application/json">{"a":7}</script>)"
                                       << "-";
    QTest::newRow("ld json type") << R"(<script type="application/ld+json">{"a":8}</script>)" << "-";
    // Tag names are matched in lower case only, although HTML itself ignores their case.
    QTest::newRow("upper-case tag") << R"(<SCRIPT type="application/json">{"a":9}</SCRIPT>)" << "-";
    // Without a closing tag there is no document, even though the JSON text is complete.
    QTest::newRow("unterminated") << R"(<script type="application/json">{"a":10})" << "-";
    QTest::newRow("no script") << "<html><body>nothing</body></html>" << "-";
    QTest::newRow("empty") << "" << "-";
}

void SpotifyMusicTest::find_document()
{
    QFETCH(QString, html);
    QFETCH(QString, found);
    const auto document = SpotifyMusic::find_document(html);
    // Writing the found object out again removes the page's own line breaks, so the "across lines"
    // row compares as {"a":4}.
    QCOMPARE(document ? QString::fromUtf8(Json::compact(*document)) : QStringLiteral("-"), found);
}

// Rows fall into three groups: entities that can be read, pages that report a status in place of
// an entity, and members of the wrong type.
void SpotifyMusicTest::parse_embed_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("error");  // empty on success
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QStringList>("tracks");  // "title|artists|duration"

    const auto doc = [](const QJsonValue& entity) { return Json::compact(document_with_entity(entity)); };
    // Places the given members directly in pageProps, where the page reports a status, and adds no
    // state next to them.
    const auto status_doc = [](const QJsonObject& page) {
        return Json::compact(QJsonObject{{"props", QJsonObject{{"pageProps", page}}}});
    };
    // The no-break space between the artists has to come out as a plain one, hence "Song|A,
    // B|1234" in the rows below.
    const QJsonObject track{{"title", "Song"}, {"subtitle", "A," + NBSP + "B"}, {"duration", 1234}};

    QTest::newRow("playlist") << doc(QJsonObject{{"name", " Mix "}, {"subtitle", "Owner" + NNBSP},
                                                 {"trackList", QJsonArray{track}}})
                              << "" << "Mix" << "Owner" << QStringList{"Song|A, B|1234"};
    QTest::newRow("title when no name") << doc(QJsonObject{{"title", "Album"}, {"trackList", QJsonArray{track}}}) << ""
                                        << "Album" << "" << QStringList{"Song|A, B|1234"};
    // The title member stands in only for a missing name. A name that is present but blank leads
    // straight to the default title, not to "T".
    QTest::newRow("blank name") << doc(QJsonObject{{"name", NBSP + " "}, {"title", "T"}, {"trackList", QJsonArray{track}}})
                                << "" << "Плейлист" << "" << QStringList{"Song|A, B|1234"};
    QTest::newRow("neither name nor title") << doc(QJsonObject{{"trackList", QJsonArray{track}}}) << "" << "Плейлист"
                                            << "" << QStringList{"Song|A, B|1234"};
    // Eight elements go in and one comes out. Elements that are no objects and objects without a
    // visible title are dropped without an error. The kept one has neither artists nor duration,
    // which read as an empty text and 0.
    QTest::newRow("skipped elements")
        << doc(QJsonObject{{"name", "P"},
                           {"trackList", QJsonArray{1, "x", QJsonValue(), QJsonArray{}, QJsonObject{{"title", ""}},
                                                    QJsonObject{{"title", NBSP + NNBSP + " "}},
                                                    QJsonObject{{"subtitle", "no title"}},
                                                    QJsonObject{{"title", "Kept"}}}}})
        << "" << "P" << "" << QStringList{"Kept||0"};
    // Numbers are accepted where texts are expected, and a text of digits where the duration is
    // expected, so 42 and "99" both survive.
    QTest::newRow("numeric texts") << doc(QJsonObject{{"name", 7}, {"trackList", QJsonArray{QJsonObject{{"title", 42}, {"duration", "99"}}}}})
                                   << "" << "7" << "" << QStringList{"42||99"};

    // Title and owner are filled in although the read fails, because the missing tracks are
    // noticed after them.
    QTest::newRow("no tracks") << doc(QJsonObject{{"name", "P"}, {"subtitle", "O"}}) << NO_TRACKS << "P" << "O"
                               << QStringList{};
    QTest::newRow("only untitled tracks") << doc(QJsonObject{{"name", "P"}, {"trackList", QJsonArray{QJsonObject{}}}})
                                          << NO_TRACKS << "P" << "" << QStringList{};
    QTest::newRow("empty entity") << doc(QJsonObject{}) << NO_ENTITY << "" << "" << QStringList{};
    QTest::newRow("null entity") << doc(QJsonValue()) << NO_ENTITY << "" << "" << QStringList{};
    QTest::newRow("empty document") << QByteArray("{}") << NO_ENTITY << "" << "" << QStringList{};

    // A description that is present but blank gives the standard reason; the title beside it is
    // not consulted.
    QTest::newRow("451 without reason") << status_doc({{"status", 451}, {"description", " "}, {"title", "ignored"}})
                                        << "Spotify не отдаёт плейлисты из этой сети — это гео-блокировка самого "
                                           "Spotify (451, «недоступно в стране»): «недоступно в стране». Приложение "
                                           "тут ничего сделать не может, поможет только VPN"
                                        << "" << "" << QStringList{};
    // With no description member at all, the title serves as the reason, trimmed to "Blocked".
    QTest::newRow("451 with title") << status_doc({{"status", 451}, {"title", " Blocked "}})
                                    << "Spotify не отдаёт плейлисты из этой сети — это гео-блокировка самого Spotify "
                                       "(451, «недоступно в стране»): «Blocked». Приложение тут ничего сделать не "
                                       "может, поможет только VPN"
                                    << "" << "" << QStringList{};
    QTest::newRow("404") << status_doc({{"status", 404}}) << "Плейлист Spotify не найден (404) — проверь ссылку" << ""
                         << "" << QStringList{};
    QTest::newRow("403") << status_doc({{"status", 403}}) << "Spotify закрыл доступ (403) — плейлист приватный?" << ""
                         << "" << QStringList{};
    QTest::newRow("other status") << status_doc({{"status", 500}, {"description", "Oops"}})
                                  << "Spotify ответил статусом 500: Oops" << "" << "" << QStringList{};
    // With no reason given, the message ends right after the colon and its blank, so the trailing
    // blank in the expected text matters.
    QTest::newRow("other status, no reason") << status_doc({{"status", 410}}) << "Spotify ответил статусом 410: " << ""
                                             << "" << QStringList{};

    // Members of unexpected types end the read as a page of unknown layout.
    const auto hostile = [&](const char* name, const QByteArray& document, const QString& title = {}) {
        QTest::newRow(name) << document << NO_DOCUMENT << title << "" << QStringList{};
    };
    hostile("props array", R"({"props":[]})");
    hostile("props text", R"({"props":"x"})");
    hostile("pageProps number", R"({"props":{"pageProps":5}})");
    hostile("status text", R"({"props":{"pageProps":{"status":"bad"}}})");
    hostile("status object", R"({"props":{"pageProps":{"status":{}}}})");
    // A boolean is not taken for a number: true must not read as status 1.
    hostile("status boolean", R"({"props":{"pageProps":{"status":true}}})");
    hostile("state array", R"({"props":{"pageProps":{"state":[{"data":{}}]}}})");
    hostile("data text", R"({"props":{"pageProps":{"state":{"data":"entity"}}}})");
    hostile("entity array", doc(QJsonArray{QJsonObject{{"name", "x"}}}));
    hostile("entity boolean", doc(true));
    // The tracks are looked at before the title is set, so the result has no title here although
    // the name "P" is fine.
    hostile("trackList object", doc(QJsonObject{{"name", "P"}, {"trackList", QJsonObject{{"0", track}}}}));
    hostile("trackList text", doc(QJsonObject{{"name", "P"}, {"trackList", "tracks"}}));
    hostile("name object", doc(QJsonObject{{"name", QJsonObject{}}, {"trackList", QJsonArray{track}}}));
    hostile("subtitle array", doc(QJsonObject{{"subtitle", QJsonArray{"a"}}, {"trackList", QJsonArray{track}}}));
    hostile("track title array", doc(QJsonObject{{"trackList", QJsonArray{QJsonObject{{"title", QJsonArray{"t"}}}}}}), "Плейлист");
    hostile("track artists object",
            doc(QJsonObject{{"trackList", QJsonArray{QJsonObject{{"title", "t"}, {"subtitle", QJsonObject{}}}}}}), "Плейлист");
    hostile("duration object",
            doc(QJsonObject{{"trackList", QJsonArray{QJsonObject{{"title", "t"}, {"duration", QJsonObject{}}}}}}), "Плейлист");
    // Unlike the "99" above, this text is no number. One such track fails the whole read instead
    // of being skipped like an untitled one.
    hostile("duration text", doc(QJsonObject{{"trackList", QJsonArray{QJsonObject{{"title", "t"}, {"duration", "long"}}}}}), "Плейлист");
}

void SpotifyMusicTest::parse_embed()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, error);
    QFETCH(QString, title);
    QFETCH(QString, owner);
    QFETCH(QStringList, tracks);
    PlaylistData result;
    const bool ok = SpotifyMusic::parse_embed(embed_page(document), result);
    // The return value, the ok flag and an empty error have to tell the same story, as callers may
    // look at any of them.
    QCOMPARE(ok, error.isEmpty());
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.error, error);
    QCOMPARE(result.title, title);
    QCOMPARE(result.owner, owner);
    // keys() returns the names sorted, so the expected list is alphabetical. The comparison also
    // fails on an extra member, not just on a missing one.
    for (const QJsonObject& t : result.tracks)
        QCOMPARE(t.keys(), (QStringList{"artists", "duration", "title"}));
    QCOMPARE(track_lines(result), tracks);
    // The rows hold far fewer tracks than the page limit, so a warning here would be a false one.
    QVERIFY(result.warning.isEmpty());
}

// The warning starts at exactly 100 tracks. A list of that length may have been cut off by the
// page, while 99 tracks cannot have reached the limit.
void SpotifyMusicTest::embed_limit_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("warned");
    QTest::newRow("99") << 99 << false;
    QTest::newRow("100") << 100 << true;
    QTest::newRow("120") << 120 << true;
}

// Reaching the limit is a warning and no failure: the read still succeeds. The count shows that
// nothing is cut on this side either, so 120 tracks stay 120.
void SpotifyMusicTest::embed_limit()
{
    QFETCH(int, count);
    QFETCH(bool, warned);
    PlaylistData result;
    QVERIFY(SpotifyMusic::parse_embed(
        embed_page(Json::compact(document_with_entity(QJsonObject{{"name", "P"}, {"trackList", track_list(count)}}))),
        result));
    QCOMPARE(result.size(), count);
    QCOMPARE(result.warning,
             warned ? QStringLiteral("Spotify отдаёт не больше 100 треков — в плейлисте их, скорее всего, больше")
                    : QString());
}

void SpotifyMusicTest::clean()
{
    // Blanks of the three kinds are trimmed at the ends, while the no-break space between the
    // artists is replaced by a plain one.
    QCOMPARE(SpotifyMusic::clean(NBSP + "A," + NBSP + "B" + NNBSP + " "), QStringLiteral("A, B"));
    QCOMPARE(SpotifyMusic::clean(NNBSP + NBSP), QString());
    QCOMPARE(SpotifyMusic::clean("plain"), QStringLiteral("plain"));
}

// Reads a saved playlist document and compares the tracks with its raw JSON, so that the layout
// assumed by the handmade rows is also checked against real data.
void SpotifyMusicTest::real_playlist_document()
{
    REQUIRE_FIXTURES(dir);
    const auto document = Json::read_file(dir + "/spotify/embed_playlist_37i9dQZF1DXcBWIGoYBM5M.next_data.json");
    QVERIFY(document);
    PlaylistData result;
    // The saved file holds the JSON alone, so it is wrapped in a page first.
    QVERIFY(SpotifyMusic::parse_embed(embed_page(*document), result));
    QVERIFY(result.ok);
    QCOMPARE(result.title, QStringLiteral("Today’s Top Hits"));
    QCOMPARE(result.owner, QStringLiteral("Spotify"));
    QCOMPARE(result.size(), 50);
    // Fifty tracks lie below the limit of 100.
    QVERIFY(result.warning.isEmpty());
    QCOMPARE(result.tracks[0]["title"].toString(), QStringLiteral("hate that i made you love me"));
    QCOMPARE(result.tracks[0]["artists"].toString(), QStringLiteral("Ariana Grande"));
    QCOMPARE(result.tracks[0]["duration"].toInteger(), 197949);
    QCOMPARE(result.tracks[2]["artists"].toString(), QStringLiteral("Tame Impala, JENNIE"));
    // Every artist text the page joined with a no-break space reads as plain text.
    const QJsonObject doc = Json::parse_object(*document);
    const QJsonArray source = doc["props"]["pageProps"]["state"]["data"]["entity"].toObject()["trackList"].toArray();
    QCOMPARE(source.size(), 50);
    // Counts tracks with several artists. If there were none, the loop would pass without having
    // seen a joined text, so the check after it requires at least one.
    int joined = 0;
    for (int i = 0; i < 50; ++i) {
        const QString artists = result.tracks[i]["artists"].toString();
        QVERIFY(!artists.contains(QChar(0x00A0)) && !artists.contains(QChar(0x202F)));
        // The expected text is worked out from the raw subtitle, independently of
        // SpotifyMusic::clean.
        QCOMPARE(artists, source[i]["subtitle"].toString().replace(QChar(0x00A0), ' ').trimmed());
        QCOMPARE(result.tracks[i]["title"].toString(), source[i]["title"].toString().trimmed());
        QVERIFY(result.tracks[i]["duration"].toInteger() > 0);
        joined += artists.contains(", ");
    }
    QVERIFY(joined > 0);
}

// These are whole saved pages, so they go to parse_embed without embed_page around them. The reads
// are meant to fail, and the title column shows how far each one got.
void SpotifyMusicTest::real_embed_pages_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("title");
    // Track pages carry an entity without a track list.
    QTest::newRow("track page") << "embed_track_response.html" << NO_TRACKS << "Blackout";
    QTest::newRow("next data track page") << "embed_track_5nTtCOCds6I0PHMNtqelas_nextdata.html" << NO_TRACKS
                                          << "Immaterial";
    // The older layout's first JSON script is a configuration object.
    QTest::newRow("legacy page") << "embed_track_5nTtCOCds6I0PHMNtqelas_initial_state_legacy.html" << NO_ENTITY << "";
}

void SpotifyMusicTest::real_embed_pages()
{
    REQUIRE_FIXTURES(dir);
    QFETCH(QString, file);
    QFETCH(QString, error);
    QFETCH(QString, title);
    const auto html = Json::read_file(dir + "/spotify/" + file);
    QVERIFY(html);
    PlaylistData result;
    // The track pages fail for want of a track list, yet keep the title of their entity, such as
    // "Blackout".
    QVERIFY(!SpotifyMusic::parse_embed(QString::fromUtf8(*html), result));
    QCOMPARE(result.error, error);
    QCOMPARE(result.title, title);
}

// Shortens the wait before a repeated request to 10 ms, because the 502 row of fetch goes through
// a retry and would otherwise slow the run.
void SpotifyMusicTest::initTestCase()
{
    Http::timing().retry_base_delay = std::chrono::milliseconds(10);
}

// The hits column is the number of requests the server sees: one for most rows, two for 502, which
// is tried again once.
void SpotifyMusicTest::fetch_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("tracks");
    QTest::addColumn<int>("hits");
    const QByteArray good = embed_page(Json::compact(document_with_entity(
                                           QJsonObject{{"name", "P"}, {"subtitle", "O"}, {"trackList", track_list(3)}})))
                                .toUtf8();
    QTest::newRow("page") << Answer::text(200, good, "text/html; charset=utf-8") << "" << 3 << 1;
    // The same page sent compressed has to give the same three tracks.
    QTest::newRow("gzip page") << Answer::text(200, good, "text/html").gzip() << "" << 3 << 1;
    // The body is a readable playlist, but the HTTP status decides and no tracks are taken from
    // it.
    QTest::newRow("404") << Answer::text(404, good) << "Плейлист Spotify не найден (404) — проверь ссылку" << 0 << 1;
    // A 451 sent as the HTTP status has a shorter message than one reported inside a page, which
    // also quotes a reason. The last row covers the second kind.
    QTest::newRow("451") << Answer::text(451, "")
                         << "Spotify не отдаёт плейлисты из этой сети — гео-блокировка самого Spotify (451, недоступно "
                            "в стране). Помочь может только VPN"
                         << 0 << 1;
    QTest::newRow("403") << Answer::text(403, "") << "Spotify закрыл доступ (403) — плейлист приватный?" << 0 << 1;
    // A status without a message of its own is reported by its number, and it is not retried.
    QTest::newRow("401") << Answer::text(401, "") << "Ошибка Spotify: HTTP 401" << 0 << 1;
    QTest::newRow("502, retried once") << Answer::text(502, "") << "Ошибка Spotify: HTTP 502" << 0 << 2;
    QTest::newRow("page without document") << Answer::text(200, "<html><body>Hi</body></html>", "text/html")
                                           << NO_DOCUMENT << 0 << 1;
    QTest::newRow("broken document") << Answer::text(200, embed_page("{\"props\":").toUtf8(), "text/html")
                                     << NO_DOCUMENT << 0 << 1;
    // The HTTP answer is a plain 200 here, so the block shows only once the document is parsed.
    QTest::newRow("status inside the page")
        << Answer::text(200, embed_page(R"({"props":{"pageProps":{"status":451,"description":""}}})").toUtf8(), "text/html")
        << "Spotify не отдаёт плейлисты из этой сети — это гео-блокировка самого Spotify (451, «недоступно в "
           "стране»): «недоступно в стране». Приложение тут ничего сделать не может, поможет только VPN"
        << 0 << 1;
}

void SpotifyMusicTest::fetch()
{
    QFETCH(Answer, answer);
    QFETCH(QString, error);
    QFETCH(int, tracks);
    QFETCH(int, hits);
    FakeHttpServer server;
    server.on("GET", "/embed/playlist/" + ID22, answer);
    // Declared before the reader it is passed to, so it is destroyed after it.
    QObject host;
    SpotifyMusic reader(&host, server.base_url());
    // The blanks and the query are part of the test. The request goes to the clean embed path,
    // while the stored link loses the blanks and keeps "?si=1".
    const auto result = wait_for(reader.fetch(" https://open.spotify.com/playlist/" + ID22 + "?si=1 "));
    QVERIFY(result);
    QCOMPARE(result->error, error);
    QCOMPARE(result->ok, error.isEmpty());
    // Source and its name are filled in for failed reads too, as the failing rows pass through the
    // same checks.
    QCOMPARE(result->source, QStringLiteral("spotify"));
    QCOMPARE(result->source_name(), QStringLiteral("Spotify"));
    QCOMPARE(result->link, "https://open.spotify.com/playlist/" + ID22 + "?si=1");
    QCOMPARE(result->size(), tracks);
    QCOMPARE(server.hits(), hits);
}

void SpotifyMusicTest::fetch_sends_the_documented_request_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("playlist") << "" << "spotify:playlist:" + ID22 << QByteArray("/embed/playlist/" + ID22.toLatin1());
    // The site ends in a slash, and the target must still start with a single one.
    QTest::newRow("album, site with slash") << "/" << "open.spotify.com/album/" + ID22
                                            << QByteArray("/embed/album/" + ID22.toLatin1());
}

void SpotifyMusicTest::fetch_sends_the_documented_request()
{
    QFETCH(QString, suffix);
    QFETCH(QString, link);
    QFETCH(QByteArray, target);
    FakeHttpServer server;
    // Answers whatever path is asked for, so a wrong one shows up in the target comparison below.
    // A 404 is not retried, which keeps the count at one.
    server.fallback([](const FakeHttpServer::Request&) { return Answer::text(404, ""); });
    QObject host;
    SpotifyMusic reader(&host, server.base_url() + suffix);
    // The result is of no interest here; waiting just makes sure that the request has arrived.
    wait_for(reader.fetch(link));
    QCOMPARE(server.hits(), 1);
    const auto request = server.last_request();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, target);
    QCOMPARE(request.header("Accept"), QByteArray("text/html"));
    QCOMPARE(request.header("User-Agent"), SpotifyMusic::USER_AGENT.toLatin1());
}

// Takes the saved document through the whole path, from request and decompression to parsing,
// where real_playlist_document covers the parsing alone.
void SpotifyMusicTest::fetch_real_document()
{
    REQUIRE_FIXTURES(dir);
    const auto document = Json::read_file(dir + "/spotify/embed_playlist_37i9dQZF1DXcBWIGoYBM5M.next_data.json");
    QVERIFY(document);
    FakeHttpServer server;
    server.on("GET", "/embed/playlist/" + ID22, Answer::text(200, embed_page(*document).toUtf8(), "text/html").gzip());
    QObject host;
    SpotifyMusic reader(&host, server.base_url());
    const auto result = wait_for(reader.fetch("https://open.spotify.com/playlist/" + ID22));
    // Prints the reader's own message on failure, which tells more than a false flag.
    QVERIFY2(result->ok, qPrintable(result->error));
    QCOMPARE(result->title, QStringLiteral("Today’s Top Hits"));
    QCOMPARE(result->owner, QStringLiteral("Spotify"));
    QCOMPARE(result->size(), 50);
    QCOMPARE(result->tracks[9]["artists"].toString(), QStringLiteral("PinkPantheress, Zara Larsson"));
}

// Nothing listens on the port, so there is no HTTP status to report. The message joins the
// reader's prefix with the text Http has for a refused connection.
void SpotifyMusicTest::transport_failure()
{
    QObject host;
    SpotifyMusic reader(&host, ReaderFixtures::refusing_base());
    ReaderFixtures::check_refused(wait_for(reader.fetch(ID22)), QStringLiteral("Ошибка Spotify: "));
}

// A track link is turned down before any network use. The answer is still a result with an error,
// and the zero hits prove that the server was not asked.
void SpotifyMusicTest::unrecognised_link_sends_nothing()
{
    FakeHttpServer server;
    QObject host;
    SpotifyMusic reader(&host, server.base_url());
    const auto result = wait_for(reader.fetch("https://open.spotify.com/track/" + ID22));
    QCOMPARE(result->error,
             QStringLiteral("Не понимаю ссылку — нужна ссылка на плейлист Spotify (open.spotify.com/playlist/…)"));
    QCOMPARE(server.hits(), 0);
}

// Runs the class with a QCoreApplication, so no display is needed. The moc output has to be
// included below because the Q_OBJECT class lives in a .cpp file.
QTEST_GUILESS_MAIN(SpotifyMusicTest)
#include "spotify_music_test.moc"
