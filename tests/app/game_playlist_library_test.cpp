/*
 * Runs GamePlaylistLibrary on real playlist files with a fake BeatSaver server behind it:
 * rewriting hashes in raw text, listing a folder, and fetching the maps a playlist lacks. The
 * fixture supplies the home folder, settings, download manager and server; init() builds the
 * services on top and gives the server one handler that answers from two tables and logs the
 * lookups. A test writes its playlists and installed maps first, then reads the catalogue, then
 * refreshes the library, because the installed counts are drawn from that catalogue.
 */
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include "app/app_services.h"
#include "app/game_playlist_library.h"
#include "app/hash_lookup.h"
#include "catalogue/beatsaver_api.h"
#include "library/installer.h"
#include "library/library_catalog.h"
#include "library/quest_paths.h"
#include "net/http.h"
#include "net/json.h"
#include "support/download_fixture.h"
#include "support/map_archive.h"
#include "support/map_builder.h"
#include "support/wait_for.h"
#include "support/test_files.h"
#include "support/test_services.h"

using Answer = FakeHttpServer::Answer;
using GPL = GamePlaylistLibrary;
using MapArchive::Entry;

using TestFiles::read;
using TestFiles::write;

namespace {

// Makes a distinct 40-digit hash, the length of a SHA-1 in hexadecimal, from a small number: 100
// gives 38 zeros and then 64.
QString hex(int n)
{
    return QString::number(n, 16).rightJustified(40, QLatin1Char('0'));
}

// One flat colour, so that a pixel can still be compared after the cover has been scaled.
QByteArray png(QColor color)
{
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray playlist(const QString& title, const QJsonArray& songs, const QByteArray& image = {})
{
    QJsonObject doc{{QStringLiteral("playlistTitle"), title},
                    {QStringLiteral("playlistAuthor"), QStringLiteral("Tester")},
                    {QStringLiteral("songs"), songs}};
    // Without image bytes the key is left out altogether instead of being written blank.
    if (!image.isEmpty())
        doc.insert(QStringLiteral("image"), QStringLiteral("data:image/png;base64,") + QString::fromLatin1(image.toBase64()));
    return Json::pretty(doc);
}

// Blank arguments leave their key out, which gives songs known by hash alone, by key alone or by
// both. Without a name the song is called after its key.
QJsonObject song(const QString& hash, const QString& key = {}, const QString& name = {})
{
    QJsonObject entry{{QStringLiteral("songName"), name.isEmpty() ? QStringLiteral("Song ") + key : name}};
    if (!hash.isEmpty())
        entry.insert(QStringLiteral("hash"), hash);
    if (!key.isEmpty())
        entry.insert(QStringLiteral("key"), key);
    return entry;
}

}  // namespace

// QObject has to be the first base, as moc requires. The members starting with m_ come from the
// fixture.
class GamePlaylistLibraryTest : public QObject, public DownloadFixture {
    Q_OBJECT

    AppServices* _services = nullptr;
    // The services hold a plain pointer to this catalogue, so they must be gone before it is
    // destroyed.
    std::unique_ptr<LibraryCatalog> _catalog;
    // One entry per request, holding its comma-separated hashes, so the size of the list is the
    // number of requests.
    QStringList _hash_requests;
    QStringList _id_requests;
    // Hash asked for → map id BeatSaver has; a hash asked for that is not
    // the map's current one gets the map with its current hash.
    QHash<QString, QString> _known;
    // Map id → the hash put into its document, whichever hash was asked for. An id that is missing
    // here is unknown to the lookup by id.
    QHash<QString, QString> _current;

    QString folder() const { return m_home.filePath(QStringLiteral("playlists")); }
    QString levels() const { return QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS); }

    // The download address leads back to the fake server, so a queued job fetches its archive from
    // the /zip/ branch of the handler in init().
    QJsonObject doc_for(const QString& id)
    {
        const QString hash = _current.value(id);
        return MapBuilder::MapDoc(id)
            .name(QStringLiteral("Song ") + id)
            .hash(hash)
            .set_version(QStringLiteral("downloadURL"), m_server->url(QStringLiteral("/zip/%1").arg(id)))
            .json();
    }

    // Call it before read_library(), which lists what is on disk at that time. A failed check
    // leaves just this helper; the test is marked as failed but runs on.
    void install(const QString& id, const QString& hash)
    {
        QVERIFY(place_installed(levels() + QStringLiteral("/Installed ") + id, id, id, hash));
    }

    // The listing of what is installed now, read to its end, as the registry's.
    void read_library()
    {
        // The assignment destroys the former catalogue, so the pointer in the services has to be
        // renewed right after it.
        _catalog = settled_catalog();
        _services->library = _catalog.get();
    }

private Q_SLOTS:
    void initTestCase() { fixture_init_case(std::chrono::milliseconds(10)); }

    void init()
    {
        fixture_init();
        // Playlists left by an earlier test would otherwise appear in the next listing, and a
        // saved catalogue could speak of maps that are no longer the subject.
        QDir(folder()).removeRecursively();
        QFile::remove(m_home.filePath(QStringLiteral("catalog.json")));
        // No pause between lookups, as the fill test needs more than one request.
        HashLookup::timing().request_gap = 0.0;
        _hash_requests.clear();
        _id_requests.clear();
        _known.clear();
        _current.clear();
        // Needs the manager and server that fixture_init() has set up. take() gives a raw pointer,
        // which cleanup() deletes.
        _services = TestServices(m_home.path()).use(m_settings, m_manager.get()).api(m_server->base_url()).take();
        // The handler reads the tables when a request arrives, so a test can fill them after
        // init().
        m_server->fallback([this](const FakeHttpServer::Request& request) {
            if (request.path.startsWith(QStringLiteral("/zip/"))) {
                Answer zip;
                // Cuts off the five characters of /zip/ and takes the rest as the map id; the 10
                // and 11 below do the same for the longer prefixes.
                zip.body = MapArchive::zip_bytes(MapArchive::synthetic_map(request.path.mid(5)));
                return zip;
            }
            if (request.path.startsWith(QStringLiteral("/maps/ids/"))) {
                _id_requests.append(request.path.mid(10));
                QJsonObject answer;
                // An unknown id is left out of this answer, while an unknown hash in the branch
                // below is answered with an explicit null.
                for (const QString& id : request.path.mid(10).split(QLatin1Char(',')))
                    if (_current.contains(id))
                        answer.insert(id, doc_for(id));
                return Answer::json(QJsonDocument(answer).toJson(QJsonDocument::Compact));
            }
            // Other paths get a 404, so an unexpected request does not pass for a map.
            if (!request.path.startsWith(QStringLiteral("/maps/hash/")))
                return Answer::json(R"({"error":"Not Found"})", 404);
            const QStringList hashes = request.path.mid(11).split(QLatin1Char(','));
            _hash_requests.append(request.path.mid(11));
            QJsonObject answer;
            for (const QString& hash : hashes)
                answer.insert(hash, _known.contains(hash) ? QJsonValue(doc_for(_known.value(hash))) : QJsonValue());
            return Answer::json(QJsonDocument(answer).toJson(QJsonDocument::Compact));
        });
    }

    void cleanup()
    {
        // The order matters: the services point to the catalogue and to the fixture's manager, so
        // they go first and the fixture last.
        delete _services;
        _services = nullptr;
        _catalog.reset();
        fixture_cleanup();
    }

    void rewrites_only_a_songs_hash_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("count");
        const QByteArray old = hex(1).toUtf8();
        const QByteArray fresh = hex(2).toUtf8();
        const QByteArray OLD = old.toUpper();
        QTest::newRow("lower case, indented")
            << QByteArray("{\n  \"songs\" : [ { \"hash\" : \"" + old + "\" } ]\n}\n")
            << QByteArray("{\n  \"songs\" : [ { \"hash\" : \"" + fresh + "\" } ]\n}\n") << 1;
        QTest::newRow("upper case stays upper case")
            << QByteArray("{\"songs\":[{\"hash\":\"" + OLD + "\",\"key\":\"1\"}]}")
            << QByteArray("{\"songs\":[{\"hash\":\"" + fresh.toUpper() + "\",\"key\":\"1\"}]}") << 1;
        // The count is of places changed, not of different hashes: one pair in the table, two
        // songs, so 2. The hash made from 9 has no pair and stays.
        QTest::newRow("twice, and other hashes left")
            << QByteArray("{\"songs\":[{\"hash\":\"" + old + "\"},{\"hash\":\"" + hex(9).toUtf8() + "\"},{\"hash\":\"" + old + "\"}]}")
            << QByteArray("{\"songs\":[{\"hash\":\"" + fresh + "\"},{\"hash\":\"" + hex(9).toUtf8() + "\"},{\"hash\":\"" + fresh + "\"}]}")
            << 2;
        // Three places that must not match: the document's own hash, a songs list inside
        // customData, and an object nested in a song. Just the hash directly in an entry of the
        // top-level songs counts.
        const QByteArray elsewhere = "{\"hash\":\"" + old + "\",\"customData\":{\"songs\":[{\"hash\":\"" + old
                                     + "\"}]},\"songs\":[{\"x\":{\"hash\":\"" + old + "\"}}]}";
        QTest::newRow("a hash anywhere but a song's own") << elsewhere << elsewhere << 0;
        QTest::newRow("escapes and unicode around it")
            << QByteArray("{\"playlistTitle\":\"\\\"Кино\\\" \\u0041\",\"songs\":[{\"songName\":\"a\\\\b\",\"hash\":\"" + old + "\"}]}")
            << QByteArray("{\"playlistTitle\":\"\\\"Кино\\\" \\u0041\",\"songs\":[{\"songName\":\"a\\\\b\",\"hash\":\"" + fresh + "\"}]}")
            << 1;
        // The list and the object are never closed. A matching hash comes before the break, yet
        // nothing may be changed.
        const QByteArray broken = "{\"songs\":[{\"hash\":\"" + old + "\"}";
        QTest::newRow("no JSON: left as it is") << broken << broken << 0;
        const QByteArray trailing = "{\"songs\":[{\"hash\":\"" + old + "\"}]} x";
        QTest::newRow("text after the object") << trailing << trailing << 0;
    }

    void rewrites_only_a_songs_hash()
    {
        QFETCH(QByteArray, text);
        // Starts at -1 so that the rows expecting 0 show that the count is written even when
        // nothing is replaced.
        int count = -1;
        const QByteArray out = GPL::rewrite_hashes(text, {{hex(1), hex(2)}}, &count);
        QTEST(out, "expected");
        QTEST(count, "count");
    }

    void lists_the_playlists_of_the_folder()
    {
        // One song with hash and key, one with a hash alone, one with a key alone.
        QVERIFY(write(folder() + QStringLiteral("/ours.bplist"),
                      playlist(QStringLiteral("Наш плейлист"),
                               {song(hex(1), QStringLiteral("1a")), song(hex(2).toUpper()), song({}, QStringLiteral("3c"))},
                               png(Qt::red))));
        // Has no title, so the file name without its ending takes that place, as it does for the
        // broken file below.
        QVERIFY(write(folder() + QStringLiteral("/untitled.bplist"), R"({"songs":[{"hash":"x"}]})"));
        QVERIFY(write(folder() + QStringLiteral("/broken.bplist"), "{"));
        QVERIFY(write(folder() + QStringLiteral("/settings.json"), R"({"volume":3})"));
        QVERIFY(write(m_home.filePath(QStringLiteral("elsewhere.bplist")), playlist(QStringLiteral("Elsewhere"), {})));
        QVERIFY(QFile::link(m_home.filePath(QStringLiteral("elsewhere.bplist")), folder() + QStringLiteral("/linked.bplist")));
        install(QStringLiteral("1a"), hex(1));
        install(QStringLiteral("2b"), hex(2));
        read_library();

        GPL library(_services, nullptr, folder());
        wait_for(library.refresh());
        QStringList titles;
        for (const GPL::PlaylistPtr& p : library.playlists())
            titles.append(p->title);
        // A link is never followed, a JSON file that is no playlist is left out.
        QCOMPARE(titles, (QStringList{QStringLiteral("broken"), QStringLiteral("Наш плейлист"), QStringLiteral("untitled")}));
        // Index 1 fits the order of the file names: ours.bplist lies between broken.bplist and
        // untitled.bplist.
        const GPL::PlaylistPtr ours = library.playlists().at(1);
        QCOMPARE(ours->songs.size(), 3);
        QCOMPARE(ours->songs.at(1).hash, hex(2));
        // The 32 by 32 picture comes out at the fixed cover size.
        QCOMPARE(ours->cover.size(), QSize(GPL::COVER_SIDE, GPL::COVER_SIDE));
        QCOMPARE(ours->cover.pixelColor(10, 10), QColor(Qt::red));
        // The first two songs are found by their hashes. The third has just the key 3c, which no
        // installed map has, so it is the missing one.
        QCOMPARE(library.installed_count(*ours), 2);
        QCOMPARE(library.missing_count(*ours), 1);
        QCOMPARE(library.state(ours->songs.at(2)), GPL::SongState::Missing);
        // An unreadable file stays in the list, with the reason shown in place of the author.
        QCOMPARE(library.playlists().at(0)->author, QStringLiteral("файл не читается"));
    }

    void fills_the_missing_maps()
    {
        // 55 maps to fetch by hash (two requests), one named by its key
        // alone, one BeatSaver no longer has, one by an earlier version's hash.
        QJsonArray songs;
        for (int n = 0; n < 55; ++n) {
            const QString id = MapBuilder::map_id(n);
            _current.insert(id, hex(100 + n));
            _known.insert(hex(100 + n), id);
            songs.append(song(hex(100 + n), id));
        }
        // Entered by id alone and given no hash in the playlist, so the lookup by id is the only
        // way to this map.
        _current.insert(QStringLiteral("aaaa"), hex(500));
        songs.append(song({}, QStringLiteral("aaaa")));
        // In neither table, so the server answers null for its hash; this is the song at index 56.
        songs.append(song(hex(999), QStringLiteral("dead")));
        // The playlist asks for hash 600, while the map now carries 601. The song is at index 57.
        _current.insert(QStringLiteral("bbbb"), hex(601));
        _known.insert(hex(600), QStringLiteral("bbbb"));
        songs.append(song(hex(600), QStringLiteral("bbbb")));
        // Already on disk, so it counts as installed from the start and is not asked for.
        install(QStringLiteral("cccc"), hex(700));
        songs.append(song(hex(700), QStringLiteral("cccc")));
        QVERIFY(write(folder() + QStringLiteral("/fill.bplist"), playlist(QStringLiteral("Fill"), songs)));
        QDir().mkpath(levels());
        read_library();

        GPL library(_services, nullptr, folder());
        wait_for(library.refresh());
        const GPL::PlaylistPtr fill = library.playlists().first();
        // 59 songs in all, 55 + 1 + 1 + 1 + 1, less the one installed.
        QCOMPARE(library.missing_count(*fill), 58);
        const GPL::FillReport report = wait_for(library.fill_missing(fill));
        QCOMPARE(report.missing, 58);
        // The 58 missing less the one the server does not know.
        QCOMPARE(report.queued, 57);
        QCOMPARE(report.gone, 1);
        QCOMPARE(report.message(), QStringLiteral("Поставлено в очередь: 57 из 58, нет на BeatSaver: 1"));
        // 57 songs have a hash to ask for, the 55 and the two at 56 and 57. They go out in groups
        // of at most 50, so 50 and then 7; aaaa goes through the lookup by id.
        QCOMPARE(_hash_requests.size(), 2);
        QCOMPARE(_hash_requests.at(0).split(QLatin1Char(',')).size(), 50);
        QCOMPARE(_hash_requests.at(1).split(QLatin1Char(',')).size(), 7);
        QCOMPARE(_id_requests, QStringList{QStringLiteral("aaaa")});
        QCOMPARE(library.state(fill->songs.at(56)), GPL::SongState::Gone);

        // The jobs have to end before the installed maps can be counted.
        for (const DownloadManager::JobPtr& job : m_manager->jobs)
            QVERIFY(wait_final(job));
        // Retried because the library takes note of finished jobs with some delay. 57 downloads
        // and the one installed before make 58.
        QTRY_COMPARE(library.installed_count(*fill), 58);
        // The verdict must outlast the downloads and not fall back to Missing.
        QCOMPARE(library.state(fill->songs.at(56)), GPL::SongState::Gone);
        // The earlier version's hash gave way to the one installed.
        QTRY_VERIFY(read(folder() + QStringLiteral("/fill.bplist")).contains(hex(601).toUtf8()));
        QVERIFY(!read(folder() + QStringLiteral("/fill.bplist")).contains(hex(600).toUtf8()));
        // Nothing left to fetch: a second press asks nothing.
        _hash_requests.clear();
        // The playlist is taken from the library anew, since the object in fill dates from before
        // the rewrite. Waiting for hash 601 makes sure the second fill works on the updated songs.
        QTRY_VERIFY(library.playlists().first()->songs.at(57).hash == hex(601));
        const GPL::FillReport again = wait_for(library.fill_missing(library.playlists().first()));
        // The song at 56 is still not on disk, but being known as gone it no longer counts as
        // missing; the message names it separately.
        QCOMPARE(again.missing, 0);
        QCOMPARE(again.message(), QStringLiteral("Остальные карты уже скачаны, нет на BeatSaver: 1"));
        QVERIFY(_hash_requests.isEmpty());
    }
};

// A core application is enough, as QImage works without a GUI one.
QTEST_GUILESS_MAIN(GamePlaylistLibraryTest)
#include "game_playlist_library_test.moc"
