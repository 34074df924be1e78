/*
 * Checks which playlist reader takes a link when it goes through AppServices::read_playlist().
 * Each row names a link, whether a Spotify reader exists, and the source and error to expect;
 * routes_links() then builds the services on two fake servers and compares the result. Separate
 * servers for Spotify and Yandex let the hit counts prove which service was contacted, and that
 * neither was for a link nobody takes.
 */
#include "import/spotify_music.h"
#include "import/yandex_music.h"
#include "app/app_services.h"

#include "support/fake_http_server.h"
#include "support/fake_playlist_services.h"
#include "support/test_main.h"
#include "support/test_services.h"
#include "support/wait_for.h"

#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

using namespace FakePlaylistServices;

namespace {

const QString ID22 = QStringLiteral("37i9dQZF1DXcBWIGoYBM5M");

// Compared with the app's message character by character, dash and ellipses included. A proper
// Spotify link gets the same text when there is no Spotify reader.
const QString UNRECOGNISED = QStringLiteral(
    "Не понимаю ссылку — нужна ссылка на публичный плейлист Яндекс.Музыки (music.yandex.ru/playlists/…) "
    "или Spotify (open.spotify.com/playlist/…)");

}  // namespace

class ReadPlaylistTest : public QObject {
    Q_OBJECT

private slots:
    void routes_links_data();
    void routes_links();
};

void ReadPlaylistTest::routes_links_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("with_spotify");
    QTest::addColumn<QString>("source");  // reader that answered; empty: none
    QTest::addColumn<QString>("error");

    const QString yandex = QStringLiteral("https://music.yandex.ru/users/someone/playlists/7");
    const QString spotify = QStringLiteral("https://open.spotify.com/playlist/") + ID22 + QStringLiteral("?si=x");
    // "playlists/<word>" is a Yandex uuid link, "playlist/<id>" a Spotify one.
    const QString both = QStringLiteral("https://music.yandex.ru/playlists/playlist/") + ID22;
    // Secures the premise of the "both" rows: if one parser stopped taking this link, those rows
    // would no longer show which reader goes first.
    QVERIFY(!YandexMusic::parse_link(both).isEmpty());
    QVERIFY(!SpotifyMusic::parse_link(both).isEmpty());

    QTest::newRow("spotify link") << spotify << true << "spotify" << "";
    QTest::newRow("yandex link") << yandex << true << "yandex" << "";
    QTest::newRow("both would take it: spotify") << both << true << "spotify" << "";
    QTest::newRow("both, no spotify reader: yandex") << both << false << "yandex" << "";
    QTest::newRow("spotify link without its reader") << spotify << false << "" << UNRECOGNISED;
    // The blanks around the address are there for the check that result->link comes back trimmed
    // even when no reader takes it.
    QTest::newRow("unrecognised") << "  https://example.com/x  " << true << "" << UNRECOGNISED;
    QTest::newRow("empty") << "" << true << "" << UNRECOGNISED;
}

void ReadPlaylistTest::routes_links()
{
    QFETCH(QString, link);
    QFETCH(bool, with_spotify);
    QFETCH(QString, source);
    QFETCH(QString, error);

    FakeHttpServer spotify_server;
    FakeHttpServer yandex_server;
    serve_spotify(spotify_server, ID22, QStringLiteral("Сборник"), {{QStringLiteral("One"), QStringLiteral("A"), 1000}});
    // User 12 and playlist 7 are the numbers checked at the end of the test; one server plays both
    // Yandex addresses.
    serve_yandex(yandex_server, yandex_server, QStringLiteral("someone"), 12, 7, QStringLiteral("Мой плейлист"),
                 {{QStringLiteral("Песня"), QStringLiteral("Б"), 2000}});
    // The uuid form of the shared link: the page names the same playlist.
    yandex_server.on("GET", QStringLiteral("/playlists/playlist"),
                     FakeHttpServer::Answer::text(
                         200, "<html><script>\"{\\\"uid\\\": 12, \\\"kind\\\": 7}\"</script></html>", "text/html"));

    QTemporaryDir dir;
    TestServices build(dir.path());
    // Leaving this call out is what gives services without a Spotify reader.
    if (with_spotify)
        build.spotify(spotify_server.base_url());
    build.yandex(yandex_server.base_url(), yandex_server.base_url(), yandex_server.url("/geo"));
    const std::unique_ptr<AppServices> services(build.take());

    const PlaylistDataPtr result = wait_for(services->read_playlist(link));
    QVERIFY(result);
    QCOMPARE(result->error, error);
    QCOMPARE(result->source, source);
    QCOMPARE(result->link, link.trimmed());
    QCOMPARE(spotify_server.hits() > 0, source == QLatin1String("spotify"));
    QCOMPARE(yandex_server.hits() > 0, source == QLatin1String("yandex"));
    if (error.isEmpty()) {
        QVERIFY(result->ok);
        QCOMPARE(result->size(), 1);
    } else {
        QVERIFY(!result->ok);
        QCOMPARE(result->size(), 0);
    }
    if (source == QLatin1String("yandex")) {
        // The common pointer still holds the reader's own type. Both link forms must end at the
        // same numbers: the one with a user name and the uuid one, whose page supplies them.
        const auto playlist = std::dynamic_pointer_cast<YandexMusic::Playlist>(result);
        QVERIFY(playlist);
        QCOMPARE(playlist->uid, 12);
        QCOMPARE(playlist->kind, 7);
    }
}

QTEST_GUILESS_MAIN(ReadPlaylistTest)
#include "read_playlist_test.moc"
