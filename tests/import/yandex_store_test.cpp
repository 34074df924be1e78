/*
 * Runs a playlist import store against a fake map search on a local HTTP server and checks what it
 * requests, what it keeps in memory and what it leaves on disk. Each test builds its own fixture,
 * scripts the answers per query text, and starts a run or calls a single search. Hooks on the fake
 * server fire as a request arrives, so a test can stop the run, swap the playlist or look at the
 * files at an exact point. Results are then compared through the store's records, its signals, the
 * server's request log and often a second store that reads the same file back.
 */
#include "catalogue/beatsaver_api.h"
#include "import/bs_matcher.h"
#include "net/http.h"
#include "net/json.h"
#include "import/yandex_music.h"
#include "import/yandex_store.h"

#include "support/fake_http_server.h"
#include "support/fake_playlist_services.h"
#include "support/map_builder.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLocale>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <qcoro/qcorotask.h>


using namespace FakePlaylistServices;
using MapBuilder::MapDoc;

namespace {

QString track_title(int n)
{
    return QStringLiteral("Track %1").arg(n);
}

QString track_artist(int n)
{
    return QStringLiteral("Artist %1").arg(n);
}

// The one query of a track titled "Track <n>".
QString track_query(int n)
{
    return QStringLiteral("track %1").arg(n);
}

// A map that matches track n exactly (score 1.0).
QJsonObject exact_doc(int n, const QString& id = {})
{
    return MapDoc(id.isEmpty() ? MapBuilder::map_id(n) : id).song(track_title(n), track_artist(n)).json();
}

// The prefix goes into the titles and so into the queries: "New" gives "New 0", which no answer
// scripted for "track 0" fits. The artists and durations (1000, 1001, ...) stay the same for every
// prefix, so lists with different prefixes differ in titles only.
PlaylistData playlist(int count, const QString& prefix = QStringLiteral("Track"))
{
    PlaylistData data;
    data.ok = true;
    data.source = QStringLiteral("spotify");
    data.link = QStringLiteral("https://open.spotify.com/playlist/x");
    data.title = QStringLiteral("Сборник");
    data.owner = QStringLiteral("Вася");
    for (int i = 0; i < count; ++i)
        data.tracks.append(PlaylistData::make_track(QStringLiteral("%1 %2").arg(prefix).arg(i), track_artist(i), 1000 + i));
    return data;
}

// A record without a map gives an empty string, since each missing key turns into an empty object
// on the way down. Tests compare with QString() to say "no map".
QString map_id(const QJsonObject& record)
{
    return record.value("map").toObject().value("id").toString();
}

QStringList candidate_ids(const QJsonValue& list)
{
    QStringList ids;
    for (const QJsonValue& e : list.toArray())
        ids << e.toObject().value("map").toObject().value("id").toString();
    return ids;
}

// The flags stand in candidate order, so {true, false, false} means that the first candidate is
// marked as the previous choice.
QList<bool> previous_flags(const QJsonObject& record)
{
    QList<bool> flags;
    for (const QJsonValue& e : record.value("candidates").toArray())
        flags << e.toObject().value("previous").toBool();
    return flags;
}

// A file that cannot be read gives the same empty array as an empty one.
QByteArray file_bytes(const QString& path)
{
    return Json::read_file(path).value_or(QByteArray());
}

// A store on a temporary import file, attached to a client of the fake server.
struct Fixture {
    // Members are destroyed in reverse order, so this order matters: the store goes first, then
    // the fixture's share of the client, the client's host object, the server, and the directory
    // last. The store thus never outlives the folder its file is in.
    QTemporaryDir dir;
    FakeHttpServer server;
    BeatSaverSearch search{server};
    QObject host;
    std::shared_ptr<BeatSaverAPI> api;
    std::unique_ptr<YandexStore> store;

    // The pause between two launches is in seconds: the default 0.002 is 2 ms, which keeps runs
    // short where pacing is not the subject.
    explicit Fixture(double pause = 0.002)
    {
        api = std::make_shared<BeatSaverAPI>(&host, server.base_url());
        // Without retries a failed query is one request, so tests can compare request counts and
        // order exactly. The test of dropped searches turns retries back on for itself.
        api->timing().retries = 0;
        api->timing().timeout = 10.0;
        store = std::make_unique<YandexStore>(nullptr, path());
        store->timing().search_pause = pause;
        store->attach(api);
    }

    // The file name is fixed because the test of damaged files looks for copies named after it.
    QString path() const { return dir.filePath(QStringLiteral("yandex_import.json")); }

    // Starts a run and waits for its end; the argument of search_finished.
    bool run(int timeout_ms = 10000)
    {
        // The spy must exist before the start: a run with nothing to search emits its end inside
        // start_search(). The list is looked at before waiting for the same reason, as a wait
        // after the signal would sit until the timeout.
        QSignalSpy finished(store.get(), &YandexStore::search_finished);
        store->start_search();
        if (finished.isEmpty() && !finished.wait(timeout_ms))
            return false;
        // The argument is false when the run went through its whole list, and true when it was
        // stopped, when the list was replaced under it, or when tracks were left without an
        // answer.
        return finished.first().first().toBool();
    }
};

}  // namespace

class YandexStoreTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before the others, then the test slots in the order they are
    // declared. A slot ending in _data fills the table for the slot of the same name, which then
    // runs once per row.
    void initTestCase();

    void run_paces_limits_and_saves();
    void stop_and_resume();
    void run_goes_on_while_the_file_is_written();
    void newest_save_wins();
    void start_refusals();
    void find_map_queries_data();
    void find_map_queries();
    void candidate_limits();
    void select_candidate_marks_previous();
    void research_and_select_from_found_data();
    void research_and_select_from_found();
    void import_survives_restart();
    void threshold_rederives_data();
    void threshold_rederives();
    void load_tolerates_bad_files_data();
    void load_tolerates_bad_files();
    void stale_run_results_dropped_data();
    void stale_run_results_dropped();
    void stale_research_dropped();
    void rate_limit_mid_search_data();
    void rate_limit_mid_search();
    void earlier_files_read_and_written_alike();
    void journal_survives_a_kill_data();
    void journal_survives_a_kill();
    void journal_of_another_file_is_ignored_data();
    void journal_of_another_file_is_ignored();
    void run_rewrites_the_file_only_at_its_ends();
    void failed_queries_are_no_result_data();
    void failed_queries_are_no_result();
    void outage_stops_the_run_and_resumes();
    void stop_ends_the_run_at_once();
    void dropped_searches_send_nothing_more();
    void merge_keeps_matches_and_choices();
};

void YandexStoreTest::initTestCase()
{
    // This setting belongs to the process and not to one client, so it is made once here. It keeps
    // the retries of a failed request from slowing the tests down.
    Http::timing().retry_base_delay = std::chrono::milliseconds(1);
}

// With a pause of 40 ms and answers held for 400 ms, both limits show in one run: launches 0 to 3
// go out at about 0, 40, 80 and 120 ms, and launch 4 has to wait for the first answer at about 400
// ms.
void YandexStoreTest::run_paces_limits_and_saves()
{
    const int count = 25;
    const int delay = 400;
    const double pause = 0.04;
    Fixture f(pause);
    f.store->set_playlist(playlist(count));
    for (int i = 0; i < count; ++i)
        f.search.answer(track_query(i), {exact_doc(i)});
    f.search.set_delay(delay);
    // What the import file holds when each request arrives.
    QList<QByteArray> snapshots;
    const QString path = f.path();
    YandexStore* store = f.store.get();
    // The hook gets the request's number counted from 1, so the entry it appends for request k + 1
    // has index k. It runs before the answer goes out.
    f.search.set_hook([&snapshots, path, store](const FakeHttpServer::Request&, int number) {
        // Saves are written on the writer thread: what it was handed so far,
        // as a load would read it.
        store->flush();
        snapshots << YandexStore::saved_text(path);
        if (number == 2)
            store->start_search();  // refused: a run is under way
    });

    QSignalSpy state(f.store.get(), &YandexStore::search_state_changed);
    QSignalSpy progress(f.store.get(), &YandexStore::search_progress);
    QVERIFY(!f.run());
    QVERIFY(!f.store->searching());

    QStringList expected;
    for (int i = 0; i < count; ++i)
        expected << track_query(i);
    // Each track matches exactly at its first query, so 25 tracks make 25 requests, in playlist
    // order and without a duplicate. The start tried from inside the hook added none.
    QCOMPARE(f.search.queries(), expected);

    const QList<qint64> at = f.server.arrival_times(QStringLiteral("/search/text/0"));
    QCOMPARE(at.size(), count);
    // Arrival times carry the scheduling jitter of a loaded machine, so the
    // pacing is checked over the whole run, where jitter does not add up, and
    // loosely between neighbours.
    const qint64 gap = qint64(pause * 1000);
    // For the last launch this asks for at least 24 * 40 - 15 = 945 ms since the first, while two
    // neighbours need to be only 20 ms apart.
    const qint64 jitter = 15;
    for (int k = 1; k < count; ++k) {
        QVERIFY2(at[k] - at[0] >= k * gap - jitter, qPrintable(QStringLiteral("launch %1").arg(k)));
        QVERIFY2(at[k] - at[k - 1] >= gap / 2, qPrintable(QStringLiteral("launch %1").arg(k)));
    }
    // A fifth search starts only after one of the four before it got its answer...
    for (int k = 4; k < count; ++k)
        QVERIFY2(at[k] >= at[k - 4] + delay, qPrintable(QStringLiteral("launch %1").arg(k)));
    // ...and four do run at once.
    QVERIFY(at[3] - at[0] < delay);

    // Written after the 10th and the 20th launch, and at the end.
    for (int k = 0; k < 9; ++k)
        QVERIFY(snapshots[k].isEmpty());
    // Index 9 is the tenth launch. Indices 0 to 8 see no file, 9 to 18 see the first save
    // unchanged, and 19 to 24 see the second. A save at any other launch would break one of these
    // runs of equal snapshots.
    for (int k = 10; k < 19; ++k)
        QCOMPARE(snapshots[k], snapshots[9]);
    for (int k = 20; k < count; ++k)
        QCOMPARE(snapshots[k], snapshots[19]);
    QVERIFY(!snapshots[9].isEmpty());
    QVERIFY(snapshots[19] != snapshots[9]);
    // Read after the run, so it must also hold the results that came in after the save at the
    // twentieth launch.
    const QByteArray last = file_bytes(path);
    QVERIFY(last != snapshots[19]);

    // One change when the run begins and one when it ends. The refused second start must not add
    // to them.
    QCOMPARE(state.size(), 2);
    QCOMPARE(progress.size(), count);
    // The first two arguments are the tracks done and the total, so the last event reads 25 of 25.
    // The third is the index of the track.
    QCOMPARE(progress.last().mid(0, 2), (QVariantList{count, count}));
    // Each event names the track that got its result.
    QSet<int> named;
    for (const QList<QVariant>& event : std::as_const(progress))
        named.insert(event.at(2).toInt());
    // 25 events naming 25 different tracks leave no room for a track reported twice or passed
    // over.
    QCOMPARE(named.size(), count);
    QCOMPARE(f.store->checked_count(), count);
    QCOMPARE(f.store->found_count(), count);
    YandexStore reread(nullptr, path);
    reread.load_from_disk();
    QCOMPARE(reread.checked_count(), count);
}

// A stop lets searches that are about to be answered finish, and the next run goes on from the
// first unchecked track. Answers take only 60 ms here; the test with answers of six seconds covers
// the stop that does not wait for them.
void YandexStoreTest::stop_and_resume()
{
    const int count = 12;
    Fixture f(0.02);
    f.store->set_playlist(playlist(count));
    for (int i = 0; i < count; ++i)
        f.search.answer(track_query(i), {exact_doc(i)});
    f.search.set_delay(60);
    YandexStore* store = f.store.get();
    f.search.set_hook([store](const FakeHttpServer::Request&, int number) {
        // Called while the sixth request is still unanswered, so no seventh may be launched, yet
        // the sixth must still get its result.
        if (number == 6)
            store->stop_search();
    });

    QVERIFY(f.run());
    QCOMPARE(f.search.count(), 6);
    // The searches in flight at the stop kept their results.
    QCOMPARE(f.store->checked_count(), 6);
    // Indices 0 to 5 are checked, so the next run begins at 6.
    QCOMPARE(f.store->next_unchecked(), 6);

    f.search.set_hook({});
    QVERIFY(!f.run());
    QStringList expected;
    for (int i = 0; i < count; ++i)
        expected << track_query(i);
    // The log covers both runs. Twelve queries in order, each once, show that the second run
    // repeated none of the first six and skipped none of the rest.
    QCOMPARE(f.search.queries(), expected);
    QCOMPARE(f.store->checked_count(), count);
}

void YandexStoreTest::run_goes_on_while_the_file_is_written()
{
    const int count = 25;
    // The writer is held in its first write (after the 10th launch) until the
    // test lets it go.
    QSemaphore gate;
    // The count is raised on the writer thread and read on this one, hence atomic. It and the gate
    // are declared before the fixture so that they outlive the store, whose callback refers to
    // both.
    QAtomicInt writes;
    Fixture f;
    // A failed check returns from the function at once. The guard then opens the gate so that the
    // writer is not left blocked in acquire(), and being declared after the fixture it does so
    // before the store is destroyed.
    const auto release = qScopeGuard([&gate] { gate.release(1000); });
    f.store->set_playlist(playlist(count));
    for (int i = 0; i < count; ++i)
        f.search.answer(track_query(i), {exact_doc(i)});
    f.store->timing().before_write = [&gate, &writes] {
        writes.ref();
        gate.acquire();
    };

    QSignalSpy progress(f.store.get(), &YandexStore::search_progress);
    QSignalSpy finished(f.store.get(), &YandexStore::search_finished);
    // Started by hand and not through run(), because the test has to look at the store while the
    // run is still going.
    f.store->start_search();
    QTRY_COMPARE(writes.loadAcquire(), 1);
    // Every track gets its result while the write is under way...
    QTRY_COMPARE(progress.size(), count);
    // The callback blocks before the first byte is written, so the file cannot exist yet even
    // though every result is already in memory.
    QVERIFY(!QFileInfo::exists(f.path()));
    // ...but the run ends only once the file holds them.
    QVERIFY(f.store->searching());
    QVERIFY(finished.isEmpty());

    // Many more permits than there are writes, so the gate stays open for the rest of the test.
    gate.release(1000);
    QVERIFY(finished.wait());
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(!f.store->searching());
    // The saves after the 20th launch and at the end waited together: one write, of the newest.
    QCOMPARE(writes.loadAcquire(), 2);
    const QByteArray bytes = file_bytes(f.path());
    // Parsing and printing again gives the same bytes only for a whole document in the store's own
    // format, so a half-written file would fail here.
    QCOMPARE(Json::pretty(Json::parse_object(bytes)), bytes);
    YandexStore reread(nullptr, f.path());
    reread.load_from_disk();
    QCOMPARE(reread.checked_count(), count);
    QCOMPARE(reread.found_count(), count);
}

// Two semaphores make the order of the threads certain: the writer signals "entered" when it has
// taken up a save, then waits at "gate" until the test lets it write.
void YandexStoreTest::newest_save_wins()
{
    QSemaphore gate;
    QSemaphore entered;
    QAtomicInt writes;
    Fixture f;
    const auto release = qScopeGuard([&gate] { gate.release(1000); });
    f.store->timing().before_write = [&] {
        writes.ref();
        entered.release();
        gate.acquire();
    };
    // Reads through a new store each time, so the titles come from the file and not from what the
    // tested store holds in memory.
    const auto titles_on_disk = [&f] {
        YandexStore reread(nullptr, f.path());
        reread.load_from_disk();
        QStringList titles;
        for (const ImportTrack& record : reread.tracks())
            titles << record.title;
        return titles;
    };

    // Saves that queue up behind a write under way come down to the newest.
    f.store->set_playlist(playlist(1, QStringLiteral("One")));
    const QFuture<bool> first = f.store->save_later();
    // Waits until the writer holds the save of "One". Only then are "Two" and "Three" sure to
    // queue behind it and not to replace it before it starts.
    entered.acquire();
    f.store->set_playlist(playlist(1, QStringLiteral("Two")));
    f.store->save_later();
    f.store->set_playlist(playlist(1, QStringLiteral("Three")));
    const QFuture<bool> last = f.store->save_later();
    // One permit for the write of "One" and one for the write that stands for both saves behind
    // it. A separate write of "Two" would find no permit and hang the flush.
    gate.release(2);
    QVERIFY(f.store->flush());
    // Each future is fulfilled when its save is dealt with. The one for "One" holds true although
    // newer saves followed it.
    QVERIFY(first.result());
    QVERIFY(last.result());
    QCOMPARE(writes.loadAcquire(), 2);
    QCOMPARE(titles_on_disk(), QStringList{QStringLiteral("Three 0")});
    // The second write left one signal behind. It is used up below, since otherwise the wait for
    // "Four" would return before the writer had taken that save.
    QCOMPARE(entered.available(), 1);
    entered.acquire();

    // A save made at once while an older one is being written: the older one
    // never lands after it.
    f.store->set_playlist(playlist(1, QStringLiteral("Four")));
    f.store->save_later();
    entered.acquire();
    f.store->set_playlist(playlist(2, QStringLiteral("Five")));
    // Returns while the writer still stands at the gate with "Four", so this save neither waits
    // for the writer nor goes through the callback.
    QVERIFY(f.store->save_to_disk());
    const QStringList five{QStringLiteral("Five 0"), QStringLiteral("Five 1")};
    QCOMPARE(titles_on_disk(), five);
    // Lets the held save of "Four" go on. It must see that a newer one has reached the file and
    // leave the two "Five" tracks in place.
    gate.release(1);
    QVERIFY(f.store->flush());
    QCOMPARE(titles_on_disk(), five);
    // "One", "Three" and "Four" passed through the callback. The save made at once did not, which
    // is why the count is three and not four.
    QCOMPARE(writes.loadAcquire(), 3);
}

// Covers the starts that do nothing (no playlist, no client) and the start that has nothing to do.
// The first kind emits no state change, while the second counts as a run and ends with a signal.
void YandexStoreTest::start_refusals()
{
    Fixture f;
    QSignalSpy state(f.store.get(), &YandexStore::search_state_changed);
    f.store->start_search();  // no playlist
    QCOMPARE(state.size(), 0);

    f.store->set_playlist(playlist(2));
    // An empty pointer takes the client away from the store.
    f.store->attach({});
    f.store->start_search();  // no client
    QCOMPARE(state.size(), 0);
    // Without a client a single search also finishes, with no map and no request, so a caller
    // waiting on it does not hang.
    QVERIFY(!wait_for(f.store->find_map(f.store->track(0), {})).map);
    QCOMPARE(f.search.count(), 0);

    f.store->attach(f.api);
    QVERIFY(!f.run());
    QCOMPARE(f.search.count(), 2);

    // Every track checked: the run ends at once, without a request.
    QSignalSpy finished(f.store.get(), &YandexStore::search_finished);
    // The end is signalled inside this call, so the spy already holds it on the next lines without
    // an event loop.
    f.store->start_search();
    QVERIFY(!f.store->searching());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(f.search.count(), 2);
    // Two changes from the run of two tracks and two from the run that ended at once. The refused
    // starts added none.
    QCOMPARE(state.size(), 4);
}

void YandexStoreTest::find_map_queries_data()
{
    // What each query in turn is answered with: "exact" (score 1.0), "auto"
    // (exact by an automapper, score 0.6), "near" (exact, score about 0.94), "weak" (another song), "better"
    // (same title, another artist: similar, 0.75 and more), "twin" (a map with
    // the scores of "better"), "500", "page" (JSON that is no search page),
    // "" (an empty page).
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("sent");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("status");

    // Columns: the answers in query order, how many queries must go out, the id of the chosen map
    // and the status written to the record.
    QTest::newRow("exact at the first query stops") << QStringList{"exact"} << 1 << "e1" << "exact";
    QTest::newRow("exact at 0.94 stops too") << QStringList{"near"} << 1 << "n1" << "exact";
    // The 0.6 match is kept but does not end the search, the other song does not replace it, the
    // map of 0.75 and more does, and the last 0.6 does not win it back. All four queries are used.
    QTest::newRow("exact under 0.9 goes on; higher score replaces")
        << QStringList{"auto", "weak", "better", "auto"} << 4 << "b1" << "similar";
    // Both maps have the same score, so the earlier one stays. Replacing on an equal score would
    // choose "t1".
    QTest::newRow("equal score does not replace") << QStringList{"better", "twin"} << 4 << "b1" << "similar";
    // A 500 and an unreadable answer each use up one query, and the search goes on to the third.
    QTest::newRow("failures count as tried") << QStringList{"500", "page", "exact"} << 3 << "e1" << "exact";
    QTest::newRow("nothing anywhere") << QStringList{} << 4 << "" << "none";
}

// One track with a long title is searched directly, without a run, so that the order of queries,
// the point where they stop and the choice between their answers can be checked by row.
void YandexStoreTest::find_map_queries()
{
    QFETCH(QStringList, answers);
    QFETCH(int, sent);
    QFETCH(QString, chosen);
    QFETCH(QString, status);

    const QString title = QStringLiteral("Alpha Beta - Gamma Delta Epsilon");
    const QString artist = QStringLiteral("Some Band");
    const QStringList queries = BSMatcher::queries(BSMatcher::Track(title, artist));
    // The title must yield more queries than the limit. With fewer, the rows that expect four
    // requests would show only that the queries ran out and not that the limit held.
    QVERIFY(queries.size() > YandexStore::QUERY_LIMIT);

    Fixture f;
    PlaylistData data;
    data.tracks = {PlaylistData::make_track(title, artist, 1)};
    f.store->set_playlist(data);
    // Only the queries named in the row are scripted. "" and the queries past the end of the list
    // get the fake server's usual answer, an empty page.
    for (int i = 0; i < answers.size(); ++i) {
        const QString& a = answers[i];
        if (a == "exact")
            f.search.answer(queries[i], {MapDoc("e1").song(title, artist).json()});
        else if (a == "near")
            f.search.answer(queries[i], {MapDoc("n1").song(title, "Some Bxxd").json()});
        else if (a == "auto")
            f.search.answer(queries[i], {MapDoc("a1").song(title, artist).automapper().json()});
        else if (a == "weak")
            f.search.answer(queries[i], {MapDoc("w1").song("Zeta", "Nobody").json()});
        else if (a == "better")
            f.search.answer(queries[i], {MapDoc("b1").song(title, "Other Person").json()});
        else if (a == "twin")
            f.search.answer(queries[i], {MapDoc("t1").song(title, "Other Person").json()});
        else if (a == "500")
            f.search.fail(queries[i], 500);
        else if (a == "page")
            f.search.not_a_page(queries[i]);
    }

    const YandexStore::Match result = wait_for(f.store->find_map(f.store->track(0), {}));
    // Makes sure that the "near" row tests what it says: a score below 0.95 that is still enough
    // to stop at the first query.
    if (answers.value(0) == "near")
        QVERIFY(result.score >= 0.9 && result.score < 0.95);
    QCOMPARE(f.search.queries(), queries.mid(0, sent));
    const auto request = f.server.requests_for(QStringLiteral("/search/text/0")).first();
    // Compares the raw request, including the encoding: a space has to be sent as %20, the order
    // is by relevance and a page holds ten maps.
    QCOMPARE(request.target, "/search/text/0?q=" + QUrl::toPercentEncoding(queries[0]) + "&order=Relevance&pageSize=10");
    QCOMPARE(result.map ? result.map->id : QString(), chosen);
    if (result.map)
        QCOMPARE(result.candidates.first().map->id, chosen);
    else
        QVERIFY(result.candidates.isEmpty());

    // Writes the match into the record, as the journal tests also do by hand. The checks below
    // read the record in the form it is saved in.
    f.store->apply_match(0, result);
    const QJsonObject record = f.store->track(0).to_json();
    QCOMPARE(record.value("status").toString(), status);
    // A track is checked even when nothing was found. Otherwise each later run would search it
    // again.
    QVERIFY(record.value("checked").toBool());
    QCOMPARE(map_id(record), chosen);
    // The candidates come from the query that won and are not gathered over all queries: in the
    // row that ends with "b1" neither "a1" nor "w1" is listed.
    QCOMPARE(candidate_ids(record.value("candidates")), chosen.isEmpty() ? QStringList() : QStringList{chosen});
}

// Checks the cap on candidates twice: on the result of a search that finds 20 equal maps, and on a
// list read from JSON that also holds broken elements.
void YandexStoreTest::candidate_limits()
{
    Fixture f;
    f.store->set_playlist(playlist(1));
    QList<QJsonObject> docs;
    for (int i = 0; i < 20; ++i)
        docs << exact_doc(0, MapBuilder::map_id(100 + i));
    f.search.answer(track_query(0), docs);
    QVERIFY(!f.run());
    const QJsonObject record = f.store->track(0).to_json();
    const QJsonArray candidates = record.value("candidates").toArray();
    QCOMPARE(candidates.size(), YandexStore::CANDIDATE_LIMIT);
    QCOMPARE(record.value("candidate_index").toInt(), 0);
    // The chosen map is itself the first candidate, so index 0 has to point to the same id.
    QCOMPARE(candidates.first().toObject().value("map").toObject().value("id"), record.value("map").toObject().value("id"));
    // The card holds the whole map, the candidates its compact form.
    const QString chosen = map_id(record);
    // Which of the 20 maps comes first is up to the ranking, so the source document is looked up
    // by the chosen id and not assumed to be the first.
    const auto doc = std::find_if(docs.cbegin(), docs.cend(), [&](const QJsonObject& d) { return d.value("id") == chosen; });
    QVERIFY(doc != docs.cend());
    QCOMPARE(record.value("map").toObject(), BSModels::Map::from_dict(*doc)->to_dict());
    // Making a compact map compact again must change nothing, which holds only if the stored form
    // is compact already.
    for (const QJsonValue& c : candidates)
        QCOMPARE(c.toObject().value("map").toObject(), BSModels::Map::slim(c.toObject().value("map").toObject()));

    // Elements without a map object are skipped and do not count; extra keys go.
    QJsonArray mixed{5, "x", QJsonObject{}, QJsonObject{{"map", QJsonObject{}}}, QJsonObject{{"map", "id"}}};
    // Fifteen usable elements follow five broken ones. If the broken ones counted towards the
    // limit, the list would come out shorter than the limit below.
    for (int i = 0; i < 15; ++i)
        mixed.append(QJsonObject{{"map", exact_doc(i)}, {"verdict", "exact"}, {"covering", true}, {"score", 0.5},
                                 {"analog", i == 0}});
    const QJsonArray packed = ImportCandidate::list_to_json(ImportCandidate::list_from_json(mixed, YandexStore::CANDIDATE_LIMIT));
    QCOMPARE(packed.size(), YandexStore::CANDIDATE_LIMIT);
    const QJsonObject first = packed.first().toObject();
    // The keys "verdict" and "covering" from the input are gone, and the ones it lacked, such as
    // "previous", are there with default values.
    QCOMPARE(first.keys(), (QStringList{"analog", "artist_score", "automapper", "map", "previous", "score", "title_score"}));
    QCOMPARE(first.value("map").toObject(), BSModels::Map::slim(exact_doc(0)));
    QCOMPARE(first.value("score").toDouble(), 0.5);
    QCOMPARE(first.value("analog").toBool(), true);
    QCOMPARE(first.value("previous").toBool(), false);
}

// Changes the choice among three candidates and follows the mark that shows which map was chosen
// before. At most one candidate carries it at a time.
void YandexStoreTest::select_candidate_marks_previous()
{
    Fixture f;
    f.store->set_playlist(playlist(1));
    // Three maps of the song; the second artist fits worse.
    f.search.answer(track_query(0), {MapDoc("c0").song(track_title(0), track_artist(0)).stats(10, 10, 100, 0, 0.9).json(),
                                     MapDoc("c1").song(track_title(0), track_artist(0)).stats(10, 10, 50, 0, 0.9).json(),
                                     MapDoc("c2").song(track_title(0), "Cover Band").stats(10, 10, 10, 0, 0.9).json()});
    QVERIFY(!f.run());
    // "c0" and "c1" match equally well and differ only in the third stats value, 100 against 50,
    // which puts "c0" first. "c2" comes last with its other artist.
    QCOMPARE(candidate_ids(f.store->track(0).to_json().value("candidates")), (QStringList{"c0", "c1", "c2"}));
    QCOMPARE(YandexStore::current_candidate_index(f.store->track(0)), 0);

    QSignalSpy changed(f.store.get(), &YandexStore::changed);
    // An index one past the candidates, a track past the list and a negative track are refused
    // without a change signal.
    QVERIFY(!f.store->select_candidate(0, 3));
    QVERIFY(!f.store->select_candidate(1, 0));
    QVERIFY(!f.store->select_candidate(-1, 0));
    QCOMPARE(changed.size(), 0);

    QVERIFY(f.store->select_candidate(0, 2));
    QCOMPARE(changed.size(), 1);
    QJsonObject record = f.store->track(0).to_json();
    QCOMPARE(map_id(record), QStringLiteral("c2"));
    // The order of the list stays as it was. Only the mark goes to "c0", the map that was chosen
    // until now.
    QCOMPARE(previous_flags(record), (QList<bool>{true, false, false}));
    QCOMPARE(record.value("candidate_index").toInt(), 2);
    // The status follows the newly chosen map: "c2" has another artist, so the track falls from
    // exact to similar.
    QCOMPARE(f.store->track(0).status, f.store->status_for(f.store->track(0)));
    QCOMPARE(record.value("status").toString(), QStringLiteral("similar"));
    QCOMPARE(f.store->map_for(0)->id, QStringLiteral("c2"));

    QVERIFY(f.store->select_candidate(0, 0));
    record = f.store->track(0).to_json();
    // Going back to "c0" moves the mark to "c2" and takes it off "c0".
    QCOMPARE(previous_flags(record), (QList<bool>{false, false, true}));
    QCOMPARE(record.value("status").toString(), QStringLiteral("exact"));
    // Choosing the current one again clears the mark.
    QVERIFY(f.store->select_candidate(0, 0));
    QCOMPARE(previous_flags(f.store->track(0).to_json()), (QList<bool>{false, false, false}));
}

void YandexStoreTest::research_and_select_from_found_data()
{
    QTest::addColumn<bool>("old_among_found");
    QTest::addColumn<QStringList>("candidates");
    // The columns say whether the new search finds the map already chosen, and which candidates
    // the track must have after the choice. An old map that was not found again is added at the
    // end so that the user can go back to it.
    QTest::newRow("old map appended as previous") << false << QStringList{"f0", "f1", "c0"};
    QTest::newRow("old map already found") << true << QStringList{"f0", "c0"};
}

// A second search by hand has two steps: the search stores its results beside the current match
// without touching it, and only a choice from them replaces the match and the candidates.
void YandexStoreTest::research_and_select_from_found()
{
    QFETCH(bool, old_among_found);
    QFETCH(QStringList, candidates);

    Fixture f;
    f.store->set_playlist(playlist(2));
    f.search.answer(track_query(0), {MapDoc("c0").song(track_title(0), track_artist(0)).json()});
    QVERIFY(!f.run());
    QCOMPARE(map_id(f.store->track(0).to_json()), QStringLiteral("c0"));

    const QString title = QStringLiteral("Other Song");
    QList<QJsonObject> found{MapDoc("f0").song(title, track_artist(0)).stats(1, 1, 90, 0, 0.9).json()};
    found << MapDoc(old_among_found ? "c0" : "f1").song(title, track_artist(0)).stats(1, 1, 10, 0, 0.9).json();
    f.search.answer(QStringLiteral("other song"), found);
    // The run has saved the file already. With it removed, its existence further down shows that
    // the new search saves by itself.
    QFile::remove(f.path());

    QSignalSpy changed(f.store.get(), &YandexStore::changed);
    const YandexStore::Found result =
        wait_for(f.store->search_candidates(0, title, track_artist(0), {QStringLiteral("Hard")}));
    QCOMPARE(result.found.size(), 2);
    QVERIFY(result.picked);
    QCOMPARE(result.picked->map->id, result.found.first().map->id);
    QCOMPARE(result.found.first().verdict, BSMatcher::Verdict::Exact);
    // The search reports no change, as the match is still "c0". The signal comes with the choice.
    QCOMPARE(changed.size(), 0);
    QVERIFY(QFile::exists(f.path()));
    QJsonObject record = f.store->track(0).to_json();
    QCOMPARE(map_id(record), QStringLiteral("c0"));
    QCOMPARE(record.value("found_candidates").toArray().size(), 2);
    // The title and difficulties asked for are kept with the track, so the next search can begin
    // from them. Track 1 was never searched by hand and gives its own title.
    QCOMPARE(YandexStore::query_title_for(f.store->track(0)), title);
    QCOMPARE(f.store->query_difficulties_for(f.store->track(0)), QStringList{"Hard"});
    QCOMPARE(YandexStore::query_title_for(f.store->track(1)), track_title(1));

    QCOMPARE(candidate_ids(record.value("found_candidates")).first(), QStringLiteral("f0"));
    // Two maps were found, so index 2 is out of range. Track 1 has no found list at all, so even
    // index 0 is refused.
    QVERIFY(!f.store->select_from_found(0, 2));
    QVERIFY(!f.store->select_from_found(1, 0));
    QVERIFY(f.store->select_from_found(0, 0));
    QCOMPARE(changed.size(), 1);
    record = f.store->track(0).to_json();
    QCOMPARE(map_id(record), QStringLiteral("f0"));
    QCOMPARE(candidate_ids(record.value("candidates")), candidates);
    // The old map is marked only where it was appended. Where "c0" was among the found maps the
    // list stays as found and its last entry has no mark.
    QCOMPARE(previous_flags(record).last(), !old_among_found);
    QVERIFY(record.value("found_candidates").toArray().isEmpty());
    QVERIFY(record.value("checked").toBool());
    // The found list is used up by the choice.
    QVERIFY(!f.store->select_from_found(0, 0));
}

// Fills a store with each kind of state (a changed choice, a second search, a warning, another
// threshold), saves it and compares a new store with it record by record.
void YandexStoreTest::import_survives_restart()
{
    Fixture f;
    auto data = std::make_shared<YandexMusic::Playlist>();
    // Fills only the base part of the playlist. The fields of the derived type are set one by one
    // below.
    static_cast<PlaylistData&>(*data) = playlist(5);
    // With no source given, the store must name it "yandex" by itself.
    data->source.clear();
    data->warning = QStringLiteral("обрезано");
    data->uid = 12;
    data->kind = 7;
    f.store->set_playlist(*data);
    QCOMPARE(f.store->source, QStringLiteral("yandex"));
    // Tracks 0 to 2 get two maps each, so that another one can be chosen. Tracks 3 and 4 are
    // answered with empty pages and end up checked without a map.
    for (int i = 0; i < 3; ++i)
        f.search.answer(track_query(i), {exact_doc(i), exact_doc(i, MapBuilder::map_id(50 + i))});
    QVERIFY(!f.run());
    QVERIFY(f.store->select_candidate(1, 1));
    // Scripted only after the run, so track 4 has no match of its own and the map appears in its
    // found list alone.
    f.search.answer(QStringLiteral("track 4"), {MapDoc("r1").song(track_title(4), track_artist(4)).json()});
    QCOMPARE(wait_for(f.store->search_candidates(4, track_title(4), track_artist(4))).found.size(), 1);
    f.store->set_match_percent(70);
    QVERIFY(f.store->save_to_disk());

    const QByteArray bytes = file_bytes(f.path());
    QCOMPARE(Json::pretty(Json::parse_object(bytes)), bytes);
    QCOMPARE(Json::parse_object(bytes).value("version").toInt(), 1);

    YandexStore reloaded(nullptr, f.path());
    reloaded.load_from_disk();
    QCOMPARE(reloaded.link, f.store->link);
    QCOMPARE(reloaded.title, f.store->title);
    QCOMPARE(reloaded.owner_name, QStringLiteral("Вася"));
    QCOMPARE(reloaded.source, QStringLiteral("yandex"));
    QCOMPARE(reloaded.warning, QStringLiteral("обрезано"));
    QCOMPARE(reloaded.uid, 12);
    QCOMPARE(reloaded.kind, 7);
    QCOMPARE(reloaded.match_percent, 70);
    QCOMPARE(reloaded.track_count(), 5);
    for (int i = 0; i < 5; ++i) {
        QJsonObject before = f.store->track(i).to_json();
        QCOMPARE(reloaded.track(i).to_json().value("found_candidates").toArray(), QJsonArray());
        // A load leaves the found list empty, so it is blanked on the expected side too.
        // Everything else in the record has to be equal.
        before.insert("found_candidates", QJsonArray());
        QCOMPARE(reloaded.track(i).to_json(), before);
    }
    // Shows that there was a found list to drop. With an empty one the comparison above would
    // prove nothing about it.
    QVERIFY(!f.store->track(4).found_candidates.isEmpty());
    QCOMPARE(reloaded.map_for(1)->id, f.store->map_for(1)->id);
    QCOMPARE(reloaded.map_for(1)->id, candidate_ids(f.store->track(1).to_json().value("candidates")).at(1));
    QCOMPARE(reloaded.found_count(), f.store->found_count());
}

void YandexStoreTest::threshold_rederives_data()
{
    QTest::addColumn<double>("title_score");
    QTest::addColumn<double>("artist_score");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("changes");

    // Each file is loaded at the default of 85 percent and then set to the row's value. The last
    // column counts change signals: a threshold that alters no status must not emit one.
    QTest::newRow("raised: exact becomes similar") << 0.9 << 1.0 << true << 95 << "similar" << 1;
    QTest::newRow("same threshold: nothing") << 0.9 << 1.0 << true << 85 << "exact" << 0;
    QTest::newRow("lowered: similar becomes exact") << 0.75 << 0.5 << true << 70 << "exact" << 1;
    // The value is raised to 50 first. A title score of 0.6 is under 85 percent but over 50, so
    // the track becomes exact.
    QTest::newRow("30 counts as 50") << 0.6 << 1.0 << true << 30 << "exact" << 1;
    QTest::newRow("unchecked keeps its status") << 0.9 << 1.0 << false << 95 << "new" << 0;
}

void YandexStoreTest::threshold_rederives()
{
    QFETCH(double, title_score);
    QFETCH(double, artist_score);
    QFETCH(bool, checked);
    QFETCH(int, percent);
    QFETCH(QString, status);
    QFETCH(int, changes);

    Fixture f;
    const QJsonObject track{{"title", "T"}, {"artists", "A"}, {"status", "new"}, {"checked", checked},
                            {"title_score", title_score}, {"artist_score", artist_score},
                            {"map", exact_doc(1)}};
    // The file has only a track list and no percentage, so the load falls back to 85.
    QVERIFY(Json::write_file_atomic(f.path(), Json::pretty(QJsonObject{{"tracks", QJsonArray{track}}})));
    f.store->load_from_disk();
    // The file says "new" for each row. A checked track gets its status worked out from its scores
    // on loading, while an unchecked one keeps what the file says.
    const QString at_85 = checked ? BSMatcher::verdict_name(BSMatcher::verdict_for_parts(title_score, artist_score, 85)) : QStringLiteral("new");
    QCOMPARE(BSMatcher::verdict_name(f.store->track(0).status), at_85);

    QSignalSpy changed(f.store.get(), &YandexStore::changed);
    f.store->set_match_percent(percent);
    QCOMPARE(f.store->match_percent, std::clamp(percent, 50, 100));
    QCOMPARE(BSMatcher::verdict_name(f.store->track(0).status), status);
    QCOMPARE(changed.size(), changes);
    // Setting the same value again must not signal a second time.
    f.store->set_match_percent(percent);
    QCOMPARE(changed.size(), changes);
}

void YandexStoreTest::load_tolerates_bad_files_data()
{
    QTest::addColumn<QByteArray>("content");  // "-": no file
    QTest::addColumn<int>("tracks");          // -1: the store kept what it had
    QTest::addColumn<QString>("owner");
    QTest::addColumn<int>("percent");

    QTest::newRow("missing file") << QByteArray("-") << -1 << "" << 85;
    QTest::newRow("garbage") << QByteArray("\x89PNG{{{") << -1 << "" << 85;
    QTest::newRow("json list") << QByteArray("[{\"tracks\":[]}]") << -1 << "" << 85;
    QTest::newRow("null") << QByteArray("null") << -1 << "" << 85;
    QTest::newRow("truncated") << QByteArray(R"({"link":"https://music.yandex.ru/users/a/playlists/1","tracks":[{"ti)")
                               << -1 << "" << 85;
    QTest::newRow("empty object") << QByteArray("{}") << 0 << "" << 85;
    QTest::newRow("owner of an older file") << QByteArray(R"({"owner":"Вася"})") << 0 << "Вася" << 85;
    QTest::newRow("owner_name wins") << QByteArray(R"({"owner":"Вася","owner_name":"Петя"})") << 0 << "Петя" << 85;
    QTest::newRow("percent 30") << QByteArray(R"({"match_percent":30})") << 0 << "" << 50;
    // The number is far beyond the range of int, so it has to be limited before it is converted.
    // It ends at the upper bound of 100.
    QTest::newRow("percent huge") << QByteArray(R"({"match_percent":1e300})") << 0 << "" << 100;
    QTest::newRow("percent text") << QByteArray(R"({"match_percent":"x"})") << 0 << "" << 85;
    QTest::newRow("wrong top-level types")
        << QByteArray(R"({"link":[1],"title":{},"owner_name":5,"source":null,"uid":"u","kind":[],"tracks":{"a":1}})")
        << 0 << "" << 85;
    // Every member has the wrong type but the track itself is an object, so it is kept with
    // default values. The string "12" still counts as a duration of 12, and the number 1 is not
    // taken for true.
    QTest::newRow("wrong member types")
        << QByteArray(R"({"tracks":[5,"x",null,{"title":[1],"artists":{"a":1},"duration":"12","status":7,)"
                      R"("score":"bad","title_score":{},"checked":"yes","automapper":1,"map":"str","candidates":3,)"
                      R"("candidate_index":{},"found_candidates":[{"map":{"id":"f"}}],"query_title":2,)"
                      R"("query_difficulties":"Hard"}]})")
        << 1 << "" << 85;
}

// Two outcomes: a file that is no JSON object leaves the store as it was, while an object with odd
// contents replaces everything and falls back to defaults value by value.
void YandexStoreTest::load_tolerates_bad_files()
{
    QFETCH(QByteArray, content);
    QFETCH(int, tracks);
    QFETCH(QString, owner);
    QFETCH(int, percent);

    Fixture f;
    f.store->set_playlist(playlist(2));
    // The sample playlist has the same owner as one of the rows. Without clearing it, that row
    // would pass even if the load ignored the file's owner.
    f.store->owner_name.clear();
    if (content != "-")
        QVERIFY(Json::write_file_atomic(f.path(), content));
    f.store->load_from_disk();

    if (tracks < 0) {
        QCOMPARE(f.store->track_count(), 2);
        QCOMPARE(f.store->link, playlist(0).link);
        // A file that could not be read is kept aside by the first save.
        QVERIFY(f.store->save_to_disk());
        const QStringList aside =
            QDir(QFileInfo(f.path()).path()).entryList({QStringLiteral("yandex_import.json.damaged-*")}, QDir::Files);
        if (content == "-") {
            QVERIFY(aside.isEmpty());
        } else {
            QCOMPARE(aside.size(), 1);
            // The damaged file is kept byte for byte, so whatever can be rescued from it is still
            // there after the save.
            QCOMPARE(file_bytes(QFileInfo(f.path()).dir().filePath(aside.first())), content);
        }
        // The file is a good one now, so the second save must not put another copy aside.
        QVERIFY(f.store->save_to_disk());
        QCOMPARE(QDir(QFileInfo(f.path()).path()).entryList({QStringLiteral("*.damaged-*")}, QDir::Files).size(),
                 aside.size());
        return;
    }
    QCOMPARE(f.store->track_count(), tracks);
    QCOMPARE(f.store->owner_name, owner);
    QCOMPARE(f.store->match_percent, percent);
    QCOMPARE(f.store->uid, 0);
    // The playlist set before had a link. It must be gone, since a load replaces the old list and
    // does not mix with it.
    QVERIFY(f.store->link.isEmpty());
    if (tracks == 0)
        return;
    const QJsonObject record = f.store->track(0).to_json();
    QCOMPARE(record.value("title").toString(), QString());
    QCOMPARE(record.value("artists").toString(), QString());
    QCOMPARE(record.value("duration").toInteger(), 12);
    QCOMPARE(record.value("status").toString(), QStringLiteral("new"));
    QCOMPARE(record.value("score").toDouble(), 0.0);
    QCOMPARE(record.value("checked").toBool(), false);
    QCOMPARE(record.value("automapper").toBool(), false);
    QCOMPARE(record.value("map").toObject(), QJsonObject());
    QCOMPARE(record.value("candidates").toArray(), QJsonArray());
    QCOMPARE(record.value("found_candidates").toArray(), QJsonArray());
    QCOMPARE(record.value("query_difficulties").toArray(), QJsonArray());
    QVERIFY(!f.store->map_for(0));
    // -1 stands for no current candidate, as the list is empty.
    QCOMPARE(YandexStore::current_candidate_index(f.store->track(0)), -1);
    QCOMPARE(f.store->query_difficulties_for(f.store->track(0)), QStringList());
    // Such a store still runs and saves.
    QVERIFY(f.store->save_to_disk());
}

void YandexStoreTest::stale_run_results_dropped_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("tracks");
    // The second column is the number of tracks the store holds afterwards: the new list, nothing,
    // or the two tracks of the saved file.
    QTest::newRow("new playlist during the run") << "set_playlist" << 5;
    QTest::newRow("reset during the run") << "reset" << 0;
    QTest::newRow("load during the run") << "load" << 2;
}

// Changes the track list while three searches are in flight. Their answers carry indices into the
// old list, so applying them would put maps on the wrong tracks.
void YandexStoreTest::stale_run_results_dropped()
{
    QFETCH(QString, action);
    QFETCH(int, tracks);

    Fixture f;
    // The file a load would bring back: two other tracks.
    {
        YandexStore other(nullptr, f.path());
        other.set_playlist(playlist(2, QStringLiteral("Saved")));
        QVERIFY(other.save_to_disk());
    }
    f.store->set_playlist(playlist(3));
    for (int i = 0; i < 3; ++i)
        f.search.answer(track_query(i), {exact_doc(i)});
    // With launches 2 ms apart, none of the first three searches has its answer when the third
    // request arrives and the list is changed.
    f.search.set_delay(80);
    YandexStore* store = f.store.get();
    f.search.set_hook([store, action](const FakeHttpServer::Request&, int number) {
        if (number != 3)
            return;
        if (action == "set_playlist")
            store->set_playlist(playlist(5, QStringLiteral("New")));
        else if (action == "reset")
            store->reset();
        else
            store->load_from_disk();
    });

    QSignalSpy progress(f.store.get(), &YandexStore::search_progress);
    QVERIFY(f.run());
    // No fourth request: the run gives up on the old list and does not go on with the new one by
    // itself.
    QCOMPARE(f.search.count(), 3);
    // Three answers came in, yet none was reported or written to a record.
    QCOMPARE(progress.size(), 0);
    QCOMPARE(f.store->track_count(), tracks);
    for (const ImportTrack& record : f.store->tracks()) {
        QCOMPARE(record.checked, false);
        QCOMPARE(record.status, BSMatcher::Verdict::New);
        QVERIFY(!record.has_map());
        QVERIFY(!record.title.startsWith("Track"));
    }
    if (tracks == 0)
        return;
    // The next run searches the list now held.
    f.search.set_hook({});
    QVERIFY(!f.run());
    QCOMPARE(f.store->checked_count(), tracks);
    // One request for each track now held, on top of the three from the dropped run.
    QCOMPARE(f.search.count(), 3 + tracks);
    QVERIFY(!f.search.queries().last().startsWith("track"));
}

// The same rule for a search by hand: the caller still gets what was found, but with the list
// replaced meanwhile nothing is written to the track that now has index 0.
void YandexStoreTest::stale_research_dropped()
{
    Fixture f;
    f.store->set_playlist(playlist(2));
    f.search.answer(QStringLiteral("other song"), {MapDoc("f0").song("Other Song", track_artist(0)).json()});
    YandexStore* store = f.store.get();
    f.search.set_hook([store](const FakeHttpServer::Request&, int number) {
        if (number == 1)
            store->set_playlist(playlist(3, QStringLiteral("New")));
    });
    const YandexStore::Found result =
        wait_for(f.store->search_candidates(0, QStringLiteral("Other Song"), track_artist(0)));
    QCOMPARE(result.found.size(), 1);
    QCOMPARE(f.store->track_count(), 3);
    const QJsonObject record = f.store->track(0).to_json();
    QVERIFY(record.value("found_candidates").toArray().isEmpty());
    QVERIFY(record.value("query_title").toString().isEmpty());
    // The search would have saved its result. No file means that the outdated one was not saved
    // either.
    QVERIFY(!QFile::exists(f.path()));
    QVERIFY(!f.store->select_from_found(0, 0));
}

void YandexStoreTest::rate_limit_mid_search_data()
{
    // "Name: value" lines of the 429 (none: no 429 at all); {date} and {moment}
    // stand for two seconds from the moment the 429 is sent.
    QTest::addColumn<QStringList>("headers");
    QTest::newRow("no limit") << QStringList{};
    QTest::newRow("Retry-After in seconds") << QStringList{"Retry-After: 1"};
    QTest::newRow("Retry-After as a date") << QStringList{"Retry-After: {date}"};
    QTest::newRow("Rate-Limit-Reset as a moment") << QStringList{"Rate-Limit-Remaining: 0", "Rate-Limit-Reset: {moment}"};
    QTest::newRow("Rate-Limit-Reset as a span") << QStringList{"Rate-Limit-Remaining: 0", "Rate-Limit-Reset: 1"};
}

void YandexStoreTest::rate_limit_mid_search()
{
    // A 429 that says when to come back, in the middle of a 100-track search:
    // the search waits (retries are 0 here) and ends as it would without it.
    QFETCH(QStringList, headers);
    const int count = 100;
    Fixture f;
    f.store->set_playlist(playlist(count));
    // Only even tracks have a map, so a result that slipped to a neighbouring track during the
    // wait would show.
    for (int i = 0; i < count; i += 2)
        f.search.answer(track_query(i), {exact_doc(i)});
    if (!headers.isEmpty()) {
        // The moment is taken when the 429 goes out, so a slow run cannot let it pass before.
        f.search.set_hook([&f, headers](const FakeHttpServer::Request&, int number) {
            if (number != 50)
                return;
            // Whole seconds are rounded down, so two are added to leave a wait of more than one:
            // at 10.9 s the moment is 12, which is 1.1 s away.
            const qint64 then = QDateTime::currentSecsSinceEpoch() + 2;
            // HTTP dates use English day and month names and GMT, whatever the locale of the
            // machine, hence the C locale and UTC.
            const QString date = QLocale::c().toString(QDateTime::fromSecsSinceEpoch(then, QTimeZone::utc()),
                                                       QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
            FakeHttpServer::Answer limited = FakeHttpServer::Answer::text(429, "Too Many Requests");
            for (QString line : headers) {
                line.replace(QStringLiteral("{date}"), date).replace(QStringLiteral("{moment}"), QString::number(then));
                // The name ends at the first colon and the value is all that follows it. A plain
                // split would cut the date at the colons of its time.
                limited.header(line.section(u':', 0, 0).toLatin1(), line.section(u':', 1).trimmed().toLatin1());
            }
            f.search.answer_request(50, limited);
        });
    }
    QSignalSpy waits(f.api.get(), &BeatSaverAPI::rate_limit_wait);
    QVERIFY(!f.run(30000));

    QCOMPARE(f.store->checked_count(), count);
    QCOMPARE(f.store->found_count(), count / 2);
    for (int i = 0; i < count; ++i) {
        const QJsonObject record = f.store->track(i).to_json();
        QCOMPARE(map_id(record), i % 2 == 0 ? MapBuilder::map_id(i) : QString());
    }
    // The refused request is sent once more after the wait, which makes 101 requests for 100
    // tracks.
    QCOMPARE(f.search.count(), headers.isEmpty() ? count : count + 1);
    if (headers.isEmpty()) {
        QVERIFY(waits.isEmpty());
        return;
    }
    // Counted down to 0, and the search paused for the wait.
    QVERIFY(waits.size() >= 2);
    QVERIFY(waits.first().first().toInt() >= 1);
    QCOMPARE(waits.last().first().toInt(), 0);
    const QList<qint64> at = f.server.arrival_times(QStringLiteral("/search/text/0"));
    qint64 longest = 0;
    for (qsizetype k = 1; k < at.size(); ++k)
        longest = std::max(longest, at[k] - at[k - 1]);
    // The shortest wait asked for is one second, so some gap between two requests must come near
    // it. 900 ms leaves room for timing error.
    QVERIFY2(longest >= 900, qPrintable(QString::number(longest)));
}

void YandexStoreTest::earlier_files_read_and_written_alike()
{
    // A file the store wrote before its tracks were typed records: read and
    // written again, it comes out byte for byte, except the re-search answers
    // that no load keeps.
    const QString source = QStringLiteral(TUNDREL_TESTS_DIR "/import/data/import_written_before.json");
    const QByteArray before = file_bytes(source);
    QVERIFY(!before.isEmpty());
    // Checks the sample itself first: if it were not in the store's format, the comparison of
    // bytes below could not succeed.
    QCOMPARE(Json::pretty(Json::parse_object(before)), before);
    QJsonObject doc = Json::parse_object(before);
    QJsonArray tracks = doc.value("tracks").toArray();
    // Makes sure that the sample has found lists to lose, so that the one allowed difference is
    // really exercised.
    bool had_found = false;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        QJsonObject record = tracks.at(i).toObject();
        had_found = had_found || !record.value("found_candidates").toArray().isEmpty();
        record.insert("found_candidates", QJsonArray());
        tracks.replace(i, record);
    }
    QVERIFY(had_found);
    doc.insert("tracks", tracks);
    const QByteArray expected = Json::pretty(doc);

    Fixture f;
    QVERIFY(QFile::copy(source, f.path()));
    f.store->load_from_disk();
    QCOMPARE(f.store->track_count(), 5);
    // The title contains "%1" and a bare percent sign, which must come through as plain text and
    // never be filled in as a placeholder.
    QCOMPARE(f.store->title, QStringLiteral("Плейлист «%1» 100%"));
    // This id does not fit in 32 bits, whose signed limit is 2147483647, so a narrower field would
    // change it.
    QCOMPARE(f.store->uid, 123456789012LL);
    QCOMPARE(f.store->track(0).status, BSMatcher::Verdict::Exact);
    QCOMPARE(f.store->track(3).status, BSMatcher::Verdict::None);
    QCOMPARE(f.store->track(4).status, BSMatcher::Verdict::New);
    QCOMPARE(f.store->track(0).candidate_index, 1);
    QVERIFY(f.store->track(0).candidates.at(0).previous);
    QCOMPARE(f.store->track(1).query_difficulties, (QStringList{"Expert", "ExpertPlus"}));
    QCOMPARE(YandexStore::saved_text(f.path()), expected);
    // Asks for the whole file to be written again, not for lines in the journal, and the flush
    // waits for it. No journal may remain beside it.
    f.store->fold_later();
    QVERIFY(f.store->flush());
    QCOMPARE(file_bytes(f.path()), expected);
    QVERIFY(!QFileInfo::exists(YandexStore::journal_path(f.path())));
}

void YandexStoreTest::journal_survives_a_kill_data()
{
    QTest::addColumn<int>("at_request");
    // Saves come at the tenth launch and each tenth after it, so a kill at request 7 may lose
    // every result, while one at 58 may lose only the latest.
    QTest::newRow("before the first save") << 7;
    QTest::newRow("after the first save") << 14;
    QTest::newRow("mid-run") << 33;
    QTest::newRow("near the end") << 58;
}

void YandexStoreTest::journal_survives_a_kill()
{
    // The files as they are at some moment of a run are what a killed app
    // leaves; a new store reads back all but the last few results.
    QFETCH(int, at_request);
    const int count = 60;
    Fixture f;
    f.store->set_playlist(playlist(count));
    // The whole file is written first, so the saves during the run go to the journal beside it and
    // both files are needed to read the results back.
    QVERIFY(f.store->save_to_disk());
    for (int i = 0; i < count; ++i)
        f.search.answer(track_query(i), {exact_doc(i)});
    QTemporaryDir copy;
    const QString copied = copy.filePath(QStringLiteral("yandex_import.json"));
    // Stays -1 if the hook never reached its request, which is checked after the run.
    int results_then = -1;
    YandexStore* store = f.store.get();
    const QString path = f.path();
    f.search.set_hook([&, store, path](const FakeHttpServer::Request&, int number) {
        if (number != at_request)
            return;
        // Waits for the writer, so the copied files are not caught in the middle of a save.
        store->flush();
        results_then = store->checked_count();
        QFile::copy(path, copied);
        // Before the first save of the run there may be no journal yet. The copy then fails and
        // the new store has the main file alone.
        QFile::copy(YandexStore::journal_path(path), YandexStore::journal_path(copied));
    });
    QVERIFY(!f.run());
    QVERIFY(results_then >= 0);

    YandexStore reread(nullptr, copied);
    reread.load_from_disk();
    QCOMPARE(reread.track_count(), count);
    // The loss is limited to the results since the last save, fewer or equal to SAVE_EVERY. A
    // store that ignored the journal would read 0 and fail in the later rows.
    QVERIFY2(reread.checked_count() >= results_then - YandexStore::SAVE_EVERY,
             qPrintable(QStringLiteral("%1 of %2").arg(reread.checked_count()).arg(results_then)));
    QVERIFY(reread.checked_count() <= results_then);
    // The results come in playlist order here, so the checked tracks are the first ones and each
    // must have its own map.
    for (int i = 0; i < reread.checked_count(); ++i)
        QCOMPARE(reread.track(i).map_id(), MapBuilder::map_id(i));
    // Loading folded the journal in: one file, readable by any earlier store.
    QVERIFY(reread.flush());
    QVERIFY(!QFileInfo::exists(YandexStore::journal_path(copied)));
    const QByteArray bytes = file_bytes(copied);
    QCOMPARE(Json::pretty(Json::parse_object(bytes)), bytes);
    // With the journal gone, a second load shows that folding moved its results into the file and
    // did not merely delete them.
    YandexStore again(nullptr, copied);
    again.load_from_disk();
    QCOMPARE(again.checked_count(), reread.checked_count());
}

void YandexStoreTest::journal_of_another_file_is_ignored_data()
{
    QTest::addColumn<QString>("damage");
    // "newer file" puts an outdated journal beside a file that holds more, "torn" cuts the last
    // line short, and "garbage" puts an unreadable line before the results.
    QTest::newRow("the file was written anew") << "newer file";
    QTest::newRow("a torn last line") << "torn";
    QTest::newRow("a line of garbage") << "garbage";
}

void YandexStoreTest::journal_of_another_file_is_ignored()
{
    QFETCH(QString, damage);
    Fixture f;
    f.store->set_playlist(playlist(4));
    QVERIFY(f.store->save_to_disk());
    for (int i = 0; i < 4; ++i)
        f.search.answer(track_query(i), {exact_doc(i)});
    // Two tracks' results in the journal, as a run leaves them before its end.
    for (int i = 0; i < 2; ++i)
        f.store->apply_match(i, wait_for(f.store->find_map(f.store->track(i), {})));
    QVERIFY(f.store->save_to_disk());
    const QString journal = YandexStore::journal_path(f.path());
    QByteArray lines = file_bytes(journal);
    // Two results make three lines: the first line is not a result, which is why the garbage below
    // goes in after it.
    QCOMPARE(lines.count('\n'), 3);
    int expected = 2;
    if (damage == "newer file") {
        // A kill between writing the whole file and removing the journal:
        // the file already holds more than the journal.
        f.store->apply_match(2, wait_for(f.store->find_map(f.store->track(2), {})));
        f.store->fold_later();
        QVERIFY(f.store->flush());
        // Puts the old journal back beside the file that was written after it. It must be
        // recognised as belonging to the earlier file, so the three results in the file stand.
        QVERIFY(Json::write_file_atomic(journal, lines));
        expected = 3;
    } else if (damage == "torn") {
        // Cuts into the last line only. The result before it is whole and still counts.
        lines.chop(40);
        QVERIFY(Json::write_file_atomic(journal, lines));
        expected = 1;
    } else {
        const qsizetype second = lines.indexOf('\n') + 1;
        // Reading stops at the first line that cannot be understood, so both good results behind
        // it are left out and none is checked.
        lines.insert(second, "{not json}\n");
        QVERIFY(Json::write_file_atomic(journal, lines));
        expected = 0;
    }
    YandexStore reread(nullptr, f.path());
    reread.load_from_disk();
    QCOMPARE(reread.checked_count(), expected);
}

void YandexStoreTest::run_rewrites_the_file_only_at_its_ends()
{
    // The file stays as it was taken all through the run, its results going
    // to the journal, and is written once more when the run ends.
    const int count = 45;
    Fixture f;
    f.store->set_playlist(playlist(count));
    QVERIFY(f.store->save_to_disk());
    for (int i = 0; i < count; ++i)
        f.search.answer(track_query(i), {exact_doc(i)});
    // The state before the run, against which each look at the file is compared.
    const QByteArray taken = file_bytes(f.path());
    int rewritten = 0;
    YandexStore* store = f.store.get();
    const QString path = f.path();
    f.search.set_hook([&, store, path](const FakeHttpServer::Request&, int) {
        // Waits for any save handed over so far, so that a rewrite still on its way could not be
        // missed by the comparison.
        store->flush();
        if (file_bytes(path) != taken)
            ++rewritten;
    });
    QVERIFY(!f.run());
    QCOMPARE(rewritten, 0);
    QVERIFY(file_bytes(f.path()) != taken);
    // The last write takes in the results from the journal, which is then removed.
    QVERIFY(!QFileInfo::exists(YandexStore::journal_path(f.path())));
    YandexStore reread(nullptr, f.path());
    reread.load_from_disk();
    QCOMPARE(reread.checked_count(), count);
}

void YandexStoreTest::failed_queries_are_no_result_data()
{
    QTest::addColumn<QStringList>("answers");  // per query: "500", "page" (no search page), "" (empty page)
    QTest::addColumn<bool>("failed");
    // A track counts as failed only if no query got a proper answer. One empty page among three
    // failures is an answer: there is no map, and the track is checked.
    QTest::newRow("every query a 500") << QStringList{"500", "500", "500", "500"} << true;
    QTest::newRow("every answer no page") << QStringList{"page", "500", "page", "500"} << true;
    QTest::newRow("one empty page among failures") << QStringList{"500", "", "500", "500"} << false;
}

// Tells "nothing found" from "could not ask". The first is final for the track, while the second
// leaves it unchecked with an error so that the next run tries it again.
void YandexStoreTest::failed_queries_are_no_result()
{
    QFETCH(QStringList, answers);
    QFETCH(bool, failed);
    const QString title = QStringLiteral("Alpha Beta - Gamma Delta Epsilon");
    const QStringList queries = BSMatcher::queries(BSMatcher::Track(title, QStringLiteral("Band")));
    Fixture f;
    PlaylistData data;
    data.tracks = {PlaylistData::make_track(title, QStringLiteral("Band"), 1)};
    f.store->set_playlist(data);
    for (int i = 0; i < answers.size(); ++i) {
        if (answers[i] == "500")
            f.search.fail(queries[i], 500);
        else if (answers[i] == "page")
            f.search.not_a_page(queries[i]);
    }
    QSignalSpy progress(f.store.get(), &YandexStore::search_progress);
    QVERIFY(f.run() == failed);
    // A failed track is reported as progress too, so the count can still reach the total.
    QCOMPARE(progress.size(), 1);
    const ImportTrack track = f.store->track(0);
    QCOMPARE(track.checked, !failed);
    QCOMPARE(track.search_error.isEmpty(), !failed);
    QCOMPARE(track.status, failed ? BSMatcher::Verdict::New : BSMatcher::Verdict::None);
    QCOMPARE(f.store->failed_count(), failed ? 1 : 0);
    // One failing track is no outage.
    QVERIFY(!f.store->outage());
}

void YandexStoreTest::outage_stops_the_run_and_resumes()
{
    const int count = 20;
    Fixture f;
    f.store->set_playlist(playlist(count));
    for (int i = 0; i < count; ++i)
        f.search.answer(track_query(i), {exact_doc(i)});
    BeatSaverSearch* search = &f.search;
    // The answer set inside the hook is used for the very request that called it and goes before
    // the map scripted for that query.
    search->set_hook([search](const FakeHttpServer::Request&, int number) {
        search->answer_request(number, FakeHttpServer::Answer::text(503, "down"));
    });
    QVERIFY(f.run());
    QVERIFY(f.store->outage());
    QCOMPARE(f.store->checked_count(), 0);
    // It stops after a few tracks, not after the whole playlist.
    QVERIFY(f.search.count() < YandexStore::OUTAGE_TRACKS + YandexStore::PARALLEL_REQUESTS + 1);
    QVERIFY(f.store->failed_count() >= YandexStore::OUTAGE_TRACKS);
    QVERIFY(!f.store->track(0).search_error.isEmpty());
    // The failures survive a restart.
    YandexStore reread(nullptr, f.path());
    reread.load_from_disk();
    QCOMPARE(reread.failed_count(), f.store->failed_count());
    QCOMPARE(reread.checked_count(), 0);

    // BeatSaver is back: the next run searches every track again.
    search->set_hook({});
    // Failed tracks were left unchecked, so this run takes all 20 again, and each success clears
    // the error of its track.
    QVERIFY(!f.run());
    QVERIFY(!f.store->outage());
    QCOMPARE(f.store->checked_count(), count);
    QCOMPARE(f.store->found_count(), count);
    QCOMPARE(f.store->failed_count(), 0);
}

void YandexStoreTest::stop_ends_the_run_at_once()
{
    // Answers held back far longer than a stop may take (a server that makes
    // us wait): the run ends soon after the stop and the tracks in flight
    // stay unchecked for the next run.
    Fixture f;
    f.store->set_playlist(playlist(8));
    for (int i = 0; i < 8; ++i)
        f.search.answer(track_query(i), {exact_doc(i)});
    // The time allowed for the stop (3 s) and the wait for the end (5 s) are both shorter than
    // this delay, so a run that waited for its answers would fail.
    f.search.set_delay(6000);
    YandexStore* store = f.store.get();
    QElapsedTimer since_stop;
    f.search.set_hook([store, &since_stop](const FakeHttpServer::Request&, int number) {
        if (number == 2) {
            since_stop.start();
            store->stop_search();
        }
    });
    QSignalSpy finished(f.store.get(), &YandexStore::search_finished);
    f.store->start_search();
    QVERIFY(finished.wait(5000));
    // The clock is started in the hook. An invalid one would mean that the stop was never called.
    QVERIFY(since_stop.isValid());
    QVERIFY2(since_stop.elapsed() < 3000, qPrintable(QString::number(since_stop.elapsed())));
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(!f.store->searching());
    // The searches in flight were given up, so no track counts as checked and the next run starts
    // again at index 0.
    QCOMPARE(f.store->checked_count(), 0);
    QCOMPARE(f.store->next_unchecked(), 0);
    // The late answers change nothing.
    QTest::qWait(200);
    f.search.set_delay(0);
    f.search.set_hook({});
    QVERIFY(!f.run(20000));
    QCOMPARE(f.store->checked_count(), 8);
}

void YandexStoreTest::dropped_searches_send_nothing_more()
{
    // Slow failures that the client would retry: once the run has ended
    // after a stop, the searches it dropped send no further request.
    Fixture f;
    // With the default of the fixture there would be no retry to hold back and the test would
    // prove nothing.
    f.api->timing().retries = 2;
    f.store->set_playlist(playlist(8));
    YandexStore* store = f.store.get();
    BeatSaverSearch* search = &f.search;
    search->set_hook([store, search](const FakeHttpServer::Request&, int number) {
        // Each failure arrives 1.5 s after its request, well after the stop at the second one, so
        // a retry could only come from a search already dropped.
        search->answer_request(number, FakeHttpServer::Answer::text(503, "busy").delay(1500));
        if (number == 2)
            store->stop_search();
    });
    QSignalSpy finished(f.store.get(), &YandexStore::search_finished);
    f.store->start_search();
    QVERIFY(finished.wait(5000));
    const int sent = f.server.hits();
    // Longer than the held answers and the short retry delay together, so a retry would have
    // arrived by now and raised the count.
    QTest::qWait(4000);
    QCOMPARE(f.server.hits(), sent);
    QCOMPARE(f.store->checked_count(), 0);
}

// Merges a changed playlist into a searched one. Tracks are matched by title and artist and not by
// position, and those still present keep their results and the user's choice.
void YandexStoreTest::merge_keeps_matches_and_choices()
{
    Fixture f;
    f.store->set_playlist(playlist(4));
    for (int i = 0; i < 4; ++i)
        f.search.answer(track_query(i), {exact_doc(i), exact_doc(i, MapBuilder::map_id(40 + i))});
    QVERIFY(!f.run());
    // Takes the second map, which the search would not choose by itself, so that a lost choice can
    // be told from a fresh match.
    QVERIFY(f.store->select_candidate(2, 1));
    const ImportTrack chosen = f.store->track(2);

    // Read again: track 1 is gone, two new ones came, the rest moved.
    PlaylistData again = playlist(4);
    // The edits build up to Fresh A, 0, 2, 3, Fresh B: index 1 is track 0 again once the first new
    // track is in front, and that is the one respelled below.
    again.tracks.removeAt(1);
    again.tracks.prepend(PlaylistData::make_track(QStringLiteral("Fresh A"), QStringLiteral("New Band"), 5));
    again.tracks.append(PlaylistData::make_track(QStringLiteral("Fresh B"), QStringLiteral("New Band"), 6));
    // Letter case and surrounding blanks do not make another track.
    again.tracks[1] = PlaylistData::make_track(QStringLiteral(" track 0 "), track_artist(0).toUpper(), 1000);
    again.title = QStringLiteral("Сборник 2");
    QSignalSpy changed(f.store.get(), &YandexStore::changed);
    const YandexStore::Merge merge = f.store->merge_playlist(again);
    QCOMPARE(merge.added, 2);
    QCOMPARE(merge.removed, 1);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(f.store->title, QStringLiteral("Сборник 2"));
    QCOMPARE(f.store->track_count(), 5);
    QStringList titles;
    for (const ImportTrack& t : f.store->tracks())
        titles << t.title;
    // The order is that of the new list, but track 0 keeps the spelling it had in the store and
    // not the " track 0 " just read.
    QCOMPARE(titles, (QStringList{"Fresh A", track_title(0), track_title(2), track_title(3), "Fresh B"}));
    QVERIFY(!f.store->track(0).checked);
    QVERIFY(f.store->track(1).checked);
    QCOMPARE(f.store->track(2), chosen);
    QCOMPARE(f.store->map_for(2)->id, MapBuilder::map_id(42));

    // Only the new tracks are searched.
    f.search.answer(QStringLiteral("fresh a"), {MapDoc("fa").song("Fresh A", "New Band").json()});
    const int sent = f.search.count();
    QVERIFY(!f.run());
    // Taken from the requests after the merge: the three kept tracks are already checked and send
    // nothing.
    QCOMPARE(f.search.queries().mid(sent), (QStringList{"fresh a", "fresh b"}));
    QCOMPARE(f.store->track(2), chosen);
    YandexStore reread(nullptr, f.path());
    reread.load_from_disk();
    QCOMPARE(reread.track(2).map_id(), MapBuilder::map_id(42));
}

// Runs the slots under a QCoreApplication, whose event loop the signals, timers and waits here
// depend on, without needing a display.
QTEST_GUILESS_MAIN(YandexStoreTest)
#include "yandex_store_test.moc"
