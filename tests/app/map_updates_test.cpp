/*
 * Runs the update check and the folder update against a local HTTP server that plays BeatSaver and
 * a temporary library of installed maps. A test places folders with chosen hashes, files in _known
 * the documents the server may return, settles the catalogue and then lets a checker from
 * updates() ask. The handler set in init() answers hash requests from _known and writes down what
 * was asked, so a test can compare the checker's report with the traffic behind it. Folders have
 * to be in place before load_catalog(), and the catalogue before updates(), which passes on its
 * raw pointer. Two checkers in one test share what they know through the state file.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include "app/hash_lookup.h"
#include "app/map_updates.h"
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

using Answer = FakeHttpServer::Answer;
using MapArchive::Entry;

using TestFiles::read;
using TestFiles::write;

namespace {

// SHA-1 of the number's decimal text as 40 lower-case hex digits: shaped like a map hash, the same
// on each run and different for different numbers. hash_of(2) and hash_of(22) can so play the old
// and the new version of one map.
QString hash_of(int n)
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Sha1).toHex());
}

}  // namespace

// QObject has to stand first among the bases, as moc requires. The private members are the fake
// server's script and its notes; init() resets them before each test, so tests don't depend on
// their order.
class MapUpdatesTest : public QObject, public DownloadFixture {
    Q_OBJECT

    // What the fake BeatSaver knows: a hash asked for → the map document
    // (whose first version may carry another, newer hash).
    QHash<QString, QJsonObject> _known;
    int _failing = 0;  // answers with 500 for this many batch requests
    // Size of each hash request that was really looked up, in order of arrival; requests answered
    // with 500 are not in here.
    QList<int> _batch_sizes;
    QStringList _asked;
    // Put on the answers that come from _known, both found and not found; the 500 answers go out
    // without them.
    QList<QPair<QByteArray, QByteArray>> _extra_headers;
    std::shared_ptr<BeatSaverAPI> _api;
    // Owned here and lent to the checkers as a raw pointer. The checkers are locals of the tests,
    // so they are gone before cleanup() resets it.
    std::unique_ptr<LibraryCatalog> _catalog;

    QString levels() const { return QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS); }
    QString playlists() const { return m_home.filePath(QStringLiteral("playlists")); }
    QString state() const { return m_home.filePath(QStringLiteral("updates.json")); }

    // A failed QVERIFY in here returns from install() alone: the test counts as failed but runs on
    // to its next line. Without files the folder gets the synthetic map for its name, which the
    // batch test relies on when it works out the hash for "No hash".
    void install(const QString& name, const QString& id, const QString& hash, const QList<Entry>& files = {})
    {
        QVERIFY(place_installed(levels() + QLatin1Char('/') + name, id, name, hash, files));
    }

    void load_catalog() { _catalog = settled_catalog(); }

    // Every call builds a new checker over the same state file, so a second call in a test plays
    // the next start of the app.
    std::unique_ptr<MapUpdates> updates()
    {
        return std::make_unique<MapUpdates>(_api, m_manager.get(), _catalog.get(), nullptr, state(), playlists());
    }

    // The document BeatSaver would give for a map whose newest version has the hash `latest`.
    // Filed in _known under the installed hash, it means "up to date" when both hashes agree and
    // "new version" when they differ.
    static QJsonObject doc(const QString& id, const QString& name, const QString& latest, const QString& url = {})
    {
        MapBuilder::MapDoc builder(id);
        builder.name(name).hash(latest);
        if (!url.isEmpty())
            builder.set_version(QStringLiteral("downloadURL"), url);
        return builder.json();
    }

private Q_SLOTS:
    void initTestCase() { fixture_init_case(std::chrono::milliseconds(10)); }

    void init()
    {
        fixture_init();
        // Clears what an earlier test may have left in the home folder: a saved check date would
        // make due() false, and an old playlist could be rewritten or counted in an update's
        // message.
        QDir(m_home.filePath(QStringLiteral("playlists"))).removeRecursively();
        QFile::remove(state());
        QFile::remove(m_home.filePath(QStringLiteral("catalog.json")));
        _known.clear();
        _failing = 0;
        _batch_sizes.clear();
        _asked.clear();
        _extra_headers.clear();
        // In seconds. The setting is shared by the whole process and waits_out_a_spent_allowance()
        // changes it to 0, so it is set again before each test.
        HashLookup::timing().request_gap = 0.1;
        HashLookup::reset_counters();
        _api = std::make_shared<BeatSaverAPI>(this, m_server->base_url());
        m_server->fallback([this](const FakeHttpServer::Request& request) {
            if (!request.path.startsWith(QStringLiteral("/maps/hash/")))
                return Answer::json(R"({"error":"Not Found"})", 404);
            // Comes before the bookkeeping below, so a failed request leaves no trace in
            // _batch_sizes and _asked.
            if (_failing > 0) {
                --_failing;
                return Answer::json(R"({"error":"down"})", 500);
            }
            // "/maps/hash/" is 11 characters long, so "/maps/hash/aa,bb" leaves "aa,bb" and gives
            // two hashes.
            const QStringList hashes = request.path.mid(11).split(QLatin1Char(','));
            _batch_sizes.append(int(hashes.size()));
            _asked += hashes;
            QJsonObject answer;
            for (const QString& hash : hashes)
                if (_known.contains(hash))
                    answer.insert(hash, _known.value(hash));
            // One hash is answered with the bare map document, several with an object keyed by
            // hash. An unknown map therefore shows in two ways: as a 404 when asked for alone, as
            // a missing key in a 200 answer when asked for with others.
            Answer out = Answer::json(QJsonDocument(hashes.size() == 1 ? _known.value(hashes.first()) : answer)
                                          .toJson(QJsonDocument::Compact),
                                      hashes.size() == 1 && !_known.contains(hashes.first()) ? 404 : 200);
            for (const auto& [name, value] : std::as_const(_extra_headers))
                out.header(name, value);
            return out;
        });
    }

    void cleanup()
    {
        _catalog.reset();
        fixture_cleanup();
        _api.reset();
    }

    // 120 maps with proper hashes and one with an unusable marker make 121 questions, which fill
    // two batches and part of a third: 50 + 50 + 21.
    void checks_in_paced_batches_of_fifty()
    {
        for (int n = 0; n < 120; ++n)
            install(QStringLiteral("Map %1").arg(n), MapBuilder::map_id(n), hash_of(n));
        // A marker whose hash is no hash: that text never reaches the request,
        // the hash of the map's files goes instead.
        install(QStringLiteral("No hash"), QStringLiteral("ffff"), QStringLiteral("not/a,hash"));
        load_catalog();
        const auto checker = updates();
        QSignalSpy progress(checker.get(), &MapUpdates::progress);
        const MapUpdates::Report report = wait_for(checker->check(false));
        QCOMPARE(report.asked, 121);
        QCOMPARE(report.batches, 3);
        QVERIFY(report.complete);
        QCOMPARE(_batch_sizes, (QList<int>{50, 50, 21}));
        QStringList sorted = _asked;
        sorted.sort();
        sorted.removeDuplicates();
        // The batch sizes already add up to 121, so 121 different hashes mean that none was asked
        // for twice.
        QCOMPARE(sorted.size(), 121);
        QVERIFY(_asked.contains(MapArchive::beatsaver_hash(MapArchive::synthetic_map(QStringLiteral("No hash")))));
        for (const QString& hash : std::as_const(_asked))
            QVERIFY(HashLookup::valid(hash));
        // Arrival times as the server logged them, so the pause is measured between requests on
        // the wire and not between calls in the checker.
        const QList<qint64> times = [this] {
            QList<qint64> out;
            for (const FakeHttpServer::Request& request : m_server->requests())
                out.append(request.at_ms);
            return out;
        }();
        QCOMPARE(times.size(), 3);
        // The gap is set to 0.1 s; asking for 90 ms leaves 10 ms for the slack of timers and
        // clocks.
        for (int i = 1; i < times.size(); ++i)
            QVERIFY2(times.at(i) - times.at(i - 1) >= 90, qPrintable(QString::number(times.at(i) - times.at(i - 1))));
        QCOMPARE(progress.last().at(0).toInt(), 3);
        // BeatSaver knew none of them.
        QCOMPARE(report.gone, 121);
    }

    // One map for each outcome: hash 1 leads to a document with the same hash, hash 2 to one with
    // hash 22, and hash 3 to nothing. All three go in one request, so the third is recognised by
    // its missing key, not by a 404.
    void tells_new_versions_and_maps_taken_down()
    {
        install(QStringLiteral("Current"), QStringLiteral("1a"), hash_of(1));
        install(QStringLiteral("Outdated"), QStringLiteral("2b"), hash_of(2));
        install(QStringLiteral("Taken down"), QStringLiteral("3c"), hash_of(3));
        _known.insert(hash_of(1), doc(QStringLiteral("1a"), QStringLiteral("Current"), hash_of(1)));
        _known.insert(hash_of(2), doc(QStringLiteral("2b"), QStringLiteral("Outdated"), hash_of(22)));
        load_catalog();
        const auto checker = updates();
        const MapUpdates::Report report = wait_for(checker->check(true));
        QVERIFY(report.complete);
        QCOMPARE(report.updates, 1);
        QCOMPARE(report.gone, 1);
        QCOMPARE(report.message(), QStringLiteral("Есть новые версии: 1, нет на BeatSaver: 1"));
        QVERIFY(!checker->update_for(hash_of(1)));
        // The map was installed with its hash in lower case; finding it by the upper-case form
        // shows that the lookup ignores case.
        const auto update = checker->update_for(hash_of(2).toUpper());
        QVERIFY(update);
        QCOMPARE(update->latest, hash_of(22));
        QCOMPARE(update->id, QStringLiteral("2b"));
        QVERIFY(checker->is_gone(hash_of(3)));
        QCOMPARE(checker->outdated().size(), 1);
        QCOMPARE(checker->outdated().first()->name, QStringLiteral("Outdated"));
    }

    // check(false) keeps to the daily interval and check(true) overrides it. The server's hits
    // follow: 1 after the first check, still 1 after the skipped one, 2 after the forced one. With
    // one map installed, the answers here are the bare document of a single-hash request.
    void checks_at_most_once_a_day()
    {
        install(QStringLiteral("Outdated"), QStringLiteral("2b"), hash_of(2));
        _known.insert(hash_of(2), doc(QStringLiteral("2b"), QStringLiteral("Outdated"), hash_of(22)));
        load_catalog();
        {
            // The braces end this checker before the next one is built, so what the next one knows
            // has to come from the saved file.
            const auto checker = updates();
            QVERIFY(checker->due());
            QVERIFY(wait_for(checker->check(false)).complete);
            QCOMPARE(m_server->hits(), 1);
            QVERIFY(!checker->due());
            QVERIFY(wait_for(checker->check(false)).skipped);
            QCOMPARE(m_server->hits(), 1);
            // Asked for, it goes.
            QVERIFY(wait_for(checker->check(true)).complete);
            QCOMPARE(m_server->hits(), 2);
        }
        // The next start knows the answer and when it came.
        const auto again = updates();
        QVERIFY(!again->due());
        QVERIFY(again->update_for(hash_of(2)));
        QVERIFY(again->last_check().isValid());

        // A day later it is due again.
        QJsonObject saved = Json::parse_object(read(state()));
        // Moves the saved time back instead of waiting: 25 * 3600 = 90000 seconds is one hour more
        // than a day. The other members go back as they were read.
        saved.insert(QStringLiteral("checked"),
                     QDateTime::currentDateTimeUtc().addSecs(-25 * 3600).toString(Qt::ISODateWithMs));
        QVERIFY(write(state(), Json::pretty(saved)));
        QVERIFY(updates()->due());
    }

    // 200 maps make four batches of 50, one more than the three failures in a row that end a
    // check, so giving up can be told from running out of batches.
    void a_failure_is_no_answer()
    {
        for (int n = 0; n < 200; ++n)
            install(QStringLiteral("Map %1").arg(n), MapBuilder::map_id(n), hash_of(n));
        _known.insert(hash_of(0), doc(MapBuilder::map_id(0), QStringLiteral("Map 0"), hash_of(1000)));
        load_catalog();
        const auto checker = updates();
        QVERIFY(wait_for(checker->check(true)).complete);
        QVERIFY(checker->update_for(hash_of(0)));
        const QDateTime first = checker->last_check();

        // Far more than one check can use up, retries included, so no request of the second check
        // succeeds.
        _failing = 1000;
        m_server->clear_log();
        const MapUpdates::Report report = wait_for(checker->check(true));
        QVERIFY(!report.complete);
        QCOMPARE(report.failed, MapUpdates::MAX_FAILURES_IN_ROW);
        QVERIFY(report.message().contains(QStringLiteral("Проверка не закончена")));
        // It gave up after three batches in a row and kept what it knew.
        QCOMPARE(checker->last_check(), first);
        // A hash without an answer must not be taken for a missing map: the update found earlier
        // stays, and the map is not reported as gone.
        QVERIFY(checker->update_for(hash_of(0)));
        QVERIFY(!checker->is_gone(hash_of(0)));
    }

    void waits_out_a_spent_allowance()
    {
        for (int n = 0; n < 60; ++n)
            install(QStringLiteral("Map %1").arg(n), MapBuilder::map_id(n), hash_of(n));
        load_catalog();
        // Without a gap of its own the checker has no other reason to pause, so the delay measured
        // below comes from the headers.
        HashLookup::timing().request_gap = 0.0;
        // No requests left and a reset in 1 second: the second batch (60 maps are 50 + 10) has to
        // wait that long. The check below accepts 900 ms to allow for timer slack.
        _extra_headers = {{"Rate-Limit-Remaining", "0"}, {"Rate-Limit-Reset", "1"}};
        const auto checker = updates();
        QVERIFY(wait_for(checker->check(true)).complete);
        const QList<FakeHttpServer::Request> requests = m_server->requests();
        QCOMPARE(requests.size(), 2);
        QVERIFY2(requests.at(1).at_ms - requests.at(0).at_ms >= 900,
                 qPrintable(QString::number(requests.at(1).at_ms - requests.at(0).at_ms)));
    }

    // No check is run here. Building the checker is enough to move the unreadable file to a
    // "damaged-" name, and without a saved date it is due at once.
    void keeps_a_damaged_state_file_aside()
    {
        QVERIFY(write(state(), "{ broken"));
        load_catalog();
        const auto checker = updates();
        QVERIFY(checker->due());
        QVERIFY(!QFileInfo::exists(state()));
        QCOMPARE(QDir(m_home.path()).entryList({QStringLiteral("updates.json.damaged-*")}).size(), 1);
    }

    void updates_the_folder_and_every_playlist_naming_it()
    {
        const QString id = QStringLiteral("2b");
        // The new version has one difficulty more, so its files give a different hash, and the
        // update can be recognised by content alone.
        const QList<Entry> old_files = MapArchive::synthetic_map(QStringLiteral("Song"), {QStringLiteral("Hard.dat")});
        const QList<Entry> new_files =
            MapArchive::synthetic_map(QStringLiteral("Song"), {QStringLiteral("Hard.dat"), QStringLiteral("Expert.dat")});
        const QString old_hash = MapArchive::beatsaver_hash(old_files);
        const QString new_hash = MapArchive::beatsaver_hash(new_files);
        install(QStringLiteral("Song"), id, old_hash, old_files);
        Answer archive;
        archive.body = MapArchive::zip_bytes(new_files);
        m_server->on("GET", QStringLiteral("/cdn/new.zip"), archive);
        _known.insert(old_hash, doc(id, QStringLiteral("Song"), new_hash, m_server->url(QStringLiteral("/cdn/new.zip"))));

        // Ours names it in lower case, another tool's in upper case among
        // members we do not know; a third names another map.
        const QByteArray ours = QStringLiteral("{\n  \"playlistTitle\": \"Ours\",\n  \"songs\": [\n    {\n      \"hash\": \"%1\",\n"
                                               "      \"key\": \"2b\"\n    }\n  ]\n}\n")
                                    .arg(old_hash)
                                    .toUtf8();
        // The lower-case hash under customData is bait for a plain text replacement. The song's
        // own hash is in upper case, and the new one has to be written in upper case too.
        const QByteArray theirs = QStringLiteral("{\"customData\":{\"hash\":\"%1\"},\"songs\":[{\"songName\":\"Song\","
                                                 "\"hash\":\"%2\",\"x\":[1,2,{\"y\":null}]}],\"playlistTitle\":\"T\"}")
                                      .arg(old_hash, old_hash.toUpper())
                                      .toUtf8();
        const QByteArray unrelated = R"({"playlistTitle":"U","songs":[{"hash":"0000000000000000000000000000000000000000"}]})";
        QVERIFY(write(playlists() + QStringLiteral("/ours.bplist"), ours));
        QVERIFY(write(playlists() + QStringLiteral("/theirs.bplist"), theirs));
        QVERIFY(write(playlists() + QStringLiteral("/unrelated.bplist"), unrelated));

        load_catalog();
        const auto checker = updates();
        QVERIFY(wait_for(checker->check(true)).complete);
        QCOMPARE(checker->outdated().size(), 1);
        QSignalSpy finished(checker.get(), &MapUpdates::update_finished);
        // The awaited result says that the update was started, not that it is done: updating() is
        // still true afterwards and a second request gets false. The end is announced by
        // update_finished, so the spy has to exist before this call.
        QVERIFY(wait_for(checker->update(checker->outdated().first())));
        QVERIFY(checker->updating(levels() + QStringLiteral("/Song")));
        // Asked twice, it runs once.
        QVERIFY(!wait_for(checker->update(_catalog->find(levels() + QStringLiteral("/Song")))));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
        // The signal carries success at index 1 and the text for the user at index 2. Two
        // playlists are counted because the match ignores letter case; the third names another
        // map.
        QVERIFY(finished.first().at(1).toBool());
        QCOMPARE(finished.first().at(2).toString(), QStringLiteral("Карта «Song» обновлена, плейлистов с ней: 2"));

        // Whole files are compared byte for byte, so line breaks, indents and the order of members
        // have to survive the rewrite.
        QCOMPARE(read(playlists() + QStringLiteral("/ours.bplist")), QByteArray(ours).replace(old_hash.toUtf8(), new_hash.toUtf8()));
        // Only the song's hash changed: another member named "hash" stays.
        QCOMPARE(read(playlists() + QStringLiteral("/theirs.bplist")),
                 QByteArray(theirs).replace(old_hash.toUpper().toUtf8(), new_hash.toUpper().toUtf8()));
        QCOMPARE(read(playlists() + QStringLiteral("/unrelated.bplist")), unrelated);
        QVERIFY(!checker->update_for(old_hash));
        // The catalogue may notice the new folder after the signal, so this line polls. The old
        // hash must then be gone and the count still 1: the folder was replaced, not joined by a
        // second one.
        QTRY_VERIFY(_catalog->has_hash(new_hash));
        QVERIFY(!_catalog->has_hash(old_hash));
        QCOMPARE(_catalog->count(), 1);
    }
};

// A core application without a GUI is enough here. The .moc include below is needed because a
// class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(MapUpdatesTest)
#include "map_updates_test.moc"
