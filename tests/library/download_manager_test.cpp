/*
 * Runs a DownloadManager against a fake HTTP server and checks what becomes of its jobs, files,
 * signals and requests. A typical case puts a synthetic archive on the server, builds a map
 * document whose hash and link match it, enqueues the map and spins the event loop until the job
 * reaches a final status. The fixture's manager, settings and server are shared by the helpers and
 * the cases, and are set up and cleaned around each case. Cases that need a slow, stuck or failing
 * step shape the server's answer or replace the manager's install_work before the job gets that
 * far. Much of the checking relies on enqueue and cancel acting partly at once and partly from the
 * event loop, so the place of a check between two waits matters.
 */
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>
#include <QtTest>

#include "catalogue/bs_util.h"
#include "net/http.h"
#include "net/json.h"
#include "library/download_manager.h"
#include "library/installer.h"
#include "library/quest_paths.h"
#include "support/download_fixture.h"
#include "support/fake_http_server.h"
#include "support/map_archive.h"
#include "support/map_builder.h"

using DM = DownloadManager;
using Answer = FakeHttpServer::Answer;
using MapArchive::Entry;

namespace {

// The seed fixes the bytes, so a run can be repeated. Random bytes hardly compress, which keeps
// the ZIP near the asked size and lets cases count on a transfer being long enough to interrupt.
QByteArray noise(qint64 size, quint32 seed)
{
    // Leaving the buffer unset is fine because the loop below writes every byte of it.
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(gen.bounded(256));
    return data;
}

// Records the manager's events as "event status" lines, in order.
struct EventLog {
    // The two lists run in parallel: entry i of both belongs to the same event. Whoever clears one
    // must clear the other, or the lookup by job goes wrong.
    QStringList lines;
    QList<DM::JobPtr> jobs;

    // The lambdas hold a plain pointer to this log, so it has to be alive for every signal the
    // manager sends while connected.
    void attach(DM* manager, QObject* context)
    {
        QObject::connect(manager, &DM::job_added, context, [this](DM::JobPtr job) { add("added", job); });
        QObject::connect(manager, &DM::job_updated, context, [this](DM::JobPtr job) { add("updated", job); });
        QObject::connect(manager, &DM::job_finished, context, [this](DM::JobPtr job) { add("finished", job); });
    }
    void add(const QString& event, const DM::JobPtr& job)
    {
        // The status is turned into text now, because the job object is shared and will have moved
        // on by the time the lines are compared. A null job, which the manager sends when the
        // whole list changed, is written as "none".
        lines.append(event + QLatin1Char(' ') + (job ? job_status_key(job->status) : QStringLiteral("none")));
        jobs.append(job);
    }
    // The lines of one job, with repeats of the same line folded.
    QStringList of(const DM::JobPtr& job) const
    {
        QStringList out;
        // A line is compared with the last one kept for this job, not with the last one recorded.
        // Progress updates of job A with an update of job B between them therefore still fold into
        // a single "updated downloading".
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (jobs.at(i) == job && (out.isEmpty() || out.last() != lines.at(i)))
                out.append(lines.at(i));
        return out;
    }
};

}  // namespace

// QObject has to come first among the bases, as moc requires it; the fixture is a plain second
// base.
class DownloadManagerTest : public QObject, public DownloadFixture {
    Q_OBJECT

private:
    // Feeds both the noise seed and the map id, and is not reset between cases, so archives served
    // later in the run differ in content and id from earlier ones.
    int m_serial = 0;

    // Keeps the archive bytes beside the map, so a case can compare sizes with what was received
    // or put the same archive on the server again with another answer.
    struct Served {
        BSModels::MapPtr map;
        QByteArray zip;
        QString path;  // on the server
    };

    // A real map archive of about audio_size bytes, served at /maps/<id>.zip.
    Served serve(const QString& name, qint64 audio_size = 4096, const std::function<void(Answer&)>& shape = {})
    {
        // The audio is replaced before the ZIP and the hash are made, so both describe the same
        // files. Changing an entry after that point would leave a map whose hash does not match
        // its archive.
        QList<Entry> files = MapArchive::synthetic_map(name);
        for (Entry& e : files)
            if (e.name == u"song.egg")
                e.data = noise(audio_size, quint32(++m_serial));
        Served s;
        s.zip = MapArchive::zip_bytes(files);
        const QString id = MapBuilder::map_id(100 + m_serial);
        s.path = QStringLiteral("/maps/%1.zip").arg(id);
        s.map = map_doc(id, name, MapArchive::beatsaver_hash(files), m_server->url(s.path));
        Answer a;
        a.body = s.zip;
        // The defaults are set before the shape callback runs, so a case can override them, for
        // instance with another body or with ranges ignored. The answer is registered after that,
        // when it is complete.
        a.honour_ranges();
        if (shape)
            shape(a);
        m_server->on("GET", s.path, a);
        return s;
    }

    // Hash and link are parameters of their own, so two maps with different ids can point at one
    // archive.
    static BSModels::MapPtr map_doc(const QString& id, const QString& name, const QString& hash, const QString& url)
    {
        return BSModels::Map::from_dict(
            MapBuilder::MapDoc(id).name(name).hash(hash).set_version("downloadURL", url).json());
    }

    // With an empty link the job fails without a transfer, which gives cases a quick and certain
    // Failed job.
    static BSModels::MapPtr no_url_map(const QString& id)
    {
        return BSModels::Map::from_dict(MapBuilder::MapDoc(id).name("No link " + id).set_version("downloadURL", "").json());
    }

private Q_SLOTS:
    void initTestCase() { fixture_init_case(); }

    // QtTest runs this and cleanup() around each data row as well as each plain case, so settings
    // changed or a hook installed by one row are dealt with before the next.
    void init() { fixture_init(); }

    void cleanup() { fixture_cleanup(); }

    // Works on a bare job with no map: the name falls back to a fixed word, the hash is empty, and
    // a total of zero gives progress 0.0 instead of a division by zero.
    void job_values()
    {
        DM::Job job;
        QCOMPARE(job.display_name(), QStringLiteral("карта"));
        QCOMPARE(job.hash(), QString());
        QCOMPARE(job.progress(), 0.0);
        QVERIFY(job.is_active());
        job.total = 200;
        job.received = 50;
        QCOMPARE(job.progress(), 0.25);
        // More received than announced is capped: 300 of 200 would be 1.5 but is reported as 1.0.
        job.received = 300;
        QCOMPARE(job.progress(), 1.0);
        job.status = JobStatus::Skipped;
        QVERIFY(!job.is_active());
        // The first field inside the brackets must be non-empty and free of semicolons and
        // brackets, since those characters separate the fields.
        QVERIFY(QRegularExpression(R"(^Tundrel/0\.1 \([^;()]+; Quest 3S\)$)").match(DM::USER_AGENT).hasMatch());
    }

    void downloads_and_installs()
    {
        EventLog log;
        log.attach(m_manager.get(), this);
        const Served s = serve("Believer");
        const auto job = m_manager->enqueue(s.map, QuestPaths::TARGET_BEAT_SABER);
        // The destination is settled inside enqueue, before the event loop has run, so it can be
        // checked without waiting.
        QCOMPARE(job->dest_dir, QuestPaths::BEAT_SABER_LEVELS);
        QVERIFY(wait_final(job));
        QCOMPARE(job->status, JobStatus::Done);
        QCOMPARE(job->error, QString());
        QCOMPARE(job->warning, QString());
        // A fresh download that meets no trouble comes as one stream; the chunked way is for
        // resuming and for broken transfers.
        QVERIFY(!job->used_chunks);
        QCOMPARE(job->received, qint64(s.zip.size()));
        QCOMPARE(job->zip_path, temp_archive(s.map));
        // The path stays in the job, but the temporary archive itself is removed once the map is
        // installed.
        QVERIFY(!QFileInfo::exists(job->zip_path));
        const QString folder = QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS) + "/Believer";
        QCOMPARE(m_manager->installed_path(s.map), folder);
        QVERIFY(m_manager->has_map(s.map->id));
        QVERIFY(!m_manager->is_busy());
        QCOMPARE(m_manager->running_count(), 0);
        // The number of progress updates varies from run to run. Folded, they become one line,
        // which makes the fixed positions checked below reliable.
        const QStringList events = log.of(job);
        QCOMPARE(events.first(), QStringLiteral("added queued"));
        QCOMPARE(events.at(1), QStringLiteral("updated downloading"));
        // The finished signal comes before the last update, and the status is already Done in
        // both.
        QCOMPARE(events.mid(events.size() - 3),
                 (QStringList{"updated installing", "finished done", "updated done"}));
        QCOMPARE(m_server->last_request().header("User-Agent"), QByteArray(DM::USER_AGENT));

        // Queued again, it is skipped: nothing is fetched, the slot count stays.
        const int hits = m_server->hits();
        log.lines.clear();
        log.jobs.clear();
        // The second target differs from the first on purpose: an installed map is found wherever
        // it lies, not just in the folder now asked for. The skip is decided within enqueue, so
        // the status is final on return.
        const auto again = m_manager->enqueue(s.map, QuestPaths::TARGET_SONG_BEATER);
        QCOMPARE(again->status, JobStatus::Skipped);
        QCOMPARE(again->warning, QStringLiteral("уже скачана: %1 — если нужна заново, удали папку").arg(folder));
        QCOMPARE(log.lines, (QStringList{"added skipped", "finished skipped"}));
        QCOMPARE(m_manager->running_count(), 0);
        // Gives a stray request time to reach the server; without the wait the hit count would
        // prove nothing.
        QTest::qWait(50);
        QCOMPARE(m_server->hits(), hits);
        QCOMPARE(m_manager->jobs.size(), 2);
    }

    void destination_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<bool>("block_default");
        QTest::addColumn<QString>("dest");
        QTest::addColumn<QString>("warning");
        const QString inbox = QuestPaths::inbox_dir();
        QTest::newRow("song beater default") << "song_beater" << "" << false << QuestPaths::SONG_BEATER_DIR << "";
        QTest::newRow("song beater blocked") << "song_beater" << "" << true << inbox
                                             << "папка Song Beater недоступна — карта пойдёт во «входящие»";
        QTest::newRow("configured folder") << "beat_saber" << "/sdcard/Maps" << false << "/sdcard/Maps" << "";
        // A folder the user configured is not swapped for the inbox when its write test would
        // fail, unlike the default folder two rows up.
        QTest::newRow("configured but blocked is still taken") << "song_beater" << "/sdcard/Blocked" << true
                                                               << "/sdcard/Blocked" << "";
        QTest::newRow("inbox") << "inbox" << "" << false << inbox << "";
        // An unknown target id does not fail the job; it goes to the inbox, and the id itself
        // stands in the warning.
        QTest::newRow("unknown id") << "x" << "" << false << inbox << "папка x недоступна — карта пойдёт во «входящие»";
    }

    void destination()
    {
        QFETCH(QString, target);
        QFETCH(QString, configured);
        QFETCH(bool, block_default);
        QFETCH(QString, dest);
        QFETCH(QString, warning);
        // mkpath creates the target folder on the way to the probe's name, so the folder exists
        // and just the write test fails.
        if (block_default) {
            // The probe's name is taken by a folder: no write test passes, even for root.
            for (const QString& dir : {QuestPaths::SONG_BEATER_DIR, QStringLiteral("/sdcard/Blocked")})
                QVERIFY(QDir().mkpath(QuestPaths::resolve(dir) + "/" + QuestPaths::WRITE_TEST_FILE));
        }
        if (!configured.isEmpty())
            m_settings->set_target_dir(target, configured);
        // The map has no link, so the job ends without a transfer, yet the destination and its
        // warning are set beforehand and must outlast the failure.
        const auto job = m_manager->enqueue(no_url_map("d1"), target);
        QCOMPARE(job->dest_dir, dest);
        QCOMPARE(job->target_id, target);
        QVERIFY(wait_final(job));
        QCOMPARE(job->warning, warning);
        QCOMPARE(job->error, QStringLiteral("У карты нет ссылки на скачивание"));
        QCOMPARE(m_manager->running_count(), 0);
    }

    // A plain file is put where the cache folder belongs, so no folder can be made beneath it,
    // whatever rights the process has. Its parent has to exist first, or the file could not be
    // created.
    void temp_folder_cannot_be_made()
    {
        const QString cache = QuestPaths::resolve(QuestPaths::cache_dir());
        QVERIFY(QDir().mkpath(QFileInfo(cache).absolutePath()));
        QFile stand_in(cache);
        QVERIFY(stand_in.open(QIODevice::WriteOnly));
        stand_in.close();
        const auto job = m_manager->enqueue(serve("Temp").map, "inbox");
        QVERIFY(wait_final(job));
        QCOMPARE(job->error, QStringLiteral("Не удалось создать временную папку %1").arg(QuestPaths::shown_path(QuestPaths::beatsaver_temp_dir())));
    }

    void concurrency_limit()
    {
        m_settings->download_concurrency = 2;
        QList<Served> served;
        // The delay keeps the first two jobs running while the statuses of all five are checked.
        for (int i = 0; i < 5; ++i)
            served.append(serve(QStringLiteral("Queue %1").arg(i), 4096, [](Answer& a) { a.delay(150); }));
        QList<DM::JobPtr> started;
        QList<int> running_at_start;
        // Connected before the first enqueue, because a job with a free slot starts inside that
        // call and its first update would be missed. A job is noted once, at its first
        // "downloading" update, with itself already in the running count.
        connect(m_manager.get(), &DM::job_updated, this, [&](DM::JobPtr job) {
            if (job && job->status == JobStatus::Downloading && !started.contains(job)) {
                started.append(job);
                running_at_start.append(m_manager->running_count());
            }
        });
        QList<DM::JobPtr> jobs;
        for (const Served& s : served)
            jobs.append(m_manager->enqueue(s.map, "inbox"));
        QCOMPARE(m_manager->active_jobs().size(), 5);
        QCOMPARE(jobs.at(0)->status, JobStatus::Downloading);
        QCOMPARE(jobs.at(1)->status, JobStatus::Downloading);
        for (int i = 2; i < 5; ++i)
            QCOMPARE(jobs.at(i)->status, JobStatus::Queued);
        QCOMPARE(m_manager->running_count(), 2);
        QVERIFY(m_manager->is_busy());

        // The limit is read anew at each scheduling: lowered, it lets the
        // running jobs end and then runs one at a time.
        m_settings->download_concurrency = 1;
        for (const auto& job : jobs)
            QVERIFY(wait_final(job));
        for (const auto& job : jobs)
            QCOMPARE(job->status, JobStatus::Done);
        QCOMPARE(started, jobs);  // in queueing order
        // Under limit 2 the first two jobs start with counts 1 and 2. With the limit down to 1,
        // the end of the first leaves one still running, so nothing starts; after the second ends,
        // the other three run alone, each seeing 1.
        QCOMPARE(running_at_start, (QList<int>{1, 2, 1, 1, 1}));
        QCOMPARE(m_manager->running_count(), 0);
    }

    void cancel_rules()
    {
        m_settings->download_concurrency = 1;
        // The slow answer keeps this job in the single slot, so the next one is still queued when
        // it is cancelled.
        const Served slow = serve("Slow", 200000, [](Answer& a) { a.drip(8192, 20); });
        const Served next = serve("Next");
        const auto running = m_manager->enqueue(slow.map, "inbox");
        const auto waiting = m_manager->enqueue(next.map, "inbox");
        // Created after both jobs are queued, so the single signal counted below comes from the
        // cancelled one.
        QSignalSpy finished(m_manager.get(), &DM::job_finished);

        QVERIFY(m_manager->cancel(waiting));
        QCOMPARE(waiting->status, JobStatus::Stopped);  // at once
        QCOMPARE(finished.size(), 1);
        // Cancelling a queued job must not free a slot it did not hold: the running job still
        // counts.
        QCOMPARE(m_manager->running_count(), 1);
        // False means there was nothing to stop: the job had already ended, or there was no job.
        QVERIFY(!m_manager->cancel(waiting));
        QVERIFY(!m_manager->cancel(nullptr));

        QVERIFY(wait_final(running));
        QCOMPARE(running->status, JobStatus::Done);
        QVERIFY(!m_manager->cancel(running));
        // The cancelled job was not started when the slot became free, so its archive was not
        // asked for at all.
        QCOMPARE(m_server->hits(next.path), 0);

        // A done job that is retried stays done.
        m_manager->retry(running);
        QCOMPARE(running->status, JobStatus::Done);
    }

    void stop_and_resume()
    {
        const Served s = serve("Resume", 300000, [](Answer& a) { a.drip(8192, 15); });
        const auto job = m_manager->enqueue(s.map, "inbox");
        bool asked = false;
        connect(m_manager.get(), &DM::job_updated, this, [&](DM::JobPtr j) {
            // The flag stops a second cancel, since updates may still arrive between the request
            // to stop and the end. The threshold ensures a sizeable partial file, well short of
            // the roughly 300000 bytes served.
            if (j == job && !asked && j->received > 60000) {
                asked = true;
                // A failing check inside the lambda leaves the lambda alone, but QtTest still
                // records the failure for the case.
                QVERIFY(m_manager->cancel(j));
                QCOMPARE(j->status, JobStatus::Downloading);  // ends from the event loop
            }
        });
        QVERIFY(wait_final(job));
        QCOMPARE(job->status, JobStatus::Stopped);
        QCOMPARE(job->error, QString());
        // A stopped transfer keeps its partial file, and the job's received count must agree with
        // its size on disk, because the resume continues from there.
        const qint64 partial = QFileInfo(job->zip_path).size();
        QVERIFY(partial > 60000 && partial < s.zip.size());
        QCOMPARE(job->received, partial);
        QCOMPARE(m_manager->running_count(), 0);

        // Cleared so that the request list below holds just what the retry sent.
        m_server->clear_log();
        m_manager->retry(job);
        QVERIFY(wait_final(job));
        QCOMPARE(job->status, JobStatus::Done);
        QVERIFY(job->used_chunks);
        // Only the resume note: the bytes came together into the right archive.
        QCOMPARE(job->warning, QStringLiteral("докачиваю прерванный файл (%1)").arg(BSUtil::format_bytes(partial)));
        for (const auto& r : m_server->requests_for(s.path))
            QVERIFY(r.has_header("Range"));
        // After the size probe, one request for the whole rest.
        QCOMPARE(m_server->requests_for(s.path).value(1).header("Range"),
                 QStringLiteral("bytes=%1-%2").arg(partial).arg(s.zip.size() - 1).toLatin1());
    }

    void retry_failed_leaves_stopped_jobs()
    {
        m_settings->download_concurrency = 1;
        const Served slow = serve("Blocker", 4096, [](Answer& a) { a.delay(300); });
        // Holds the only slot, so the next job is certainly still queued when it is cancelled and
        // ends as Stopped.
        const auto blocker = m_manager->enqueue(slow.map, "inbox");
        const auto stopped = m_manager->enqueue(serve("Stopped").map, "inbox");
        QVERIFY(m_manager->cancel(stopped));
        const auto first = m_manager->enqueue(no_url_map("f1"), "inbox");
        const auto second = m_manager->enqueue(no_url_map("f2"), "inbox");
        QVERIFY(wait_final(first));
        QVERIFY(wait_final(second));
        QCOMPARE(first->status, JobStatus::Failed);
        // The return value counts the jobs queued again: the two failed ones. The stopped job was
        // ended by choice and is left out.
        QCOMPARE(m_manager->retry_failed(), 2);
        QCOMPARE(stopped->status, JobStatus::Stopped);
        QVERIFY(wait_final(first));
        QCOMPARE(first->error, QStringLiteral("У карты нет ссылки на скачивание"));
        QVERIFY(wait_final(blocker));
        QCOMPARE(blocker->status, JobStatus::Done);
    }

    void clear_finished_keeps_active_jobs()
    {
        const Served stuck = serve("Stuck", 100000, [](Answer& a) { a.drip(1024, 50); });
        for (const char* id : {"c1", "c2", "c3"})
            QVERIFY(wait_final(m_manager->enqueue(no_url_map(id), "inbox")));
        const auto active = m_manager->enqueue(stuck.map, "inbox");
        QCOMPARE(active->status, JobStatus::Downloading);
        QSignalSpy updated(m_manager.get(), &DM::job_updated);
        m_manager->clear_finished();
        // The three failed jobs go and the running one keeps its place in the list.
        QCOMPARE(m_manager->jobs, QList<DM::JobPtr>{active});
        // The list change is announced by a single update carrying a null job, so every listener
        // must cope with null. The count is exact because nothing runs the event loop between the
        // spy and this check, so no progress update can slip in.
        QCOMPARE(updated.size(), 1);
        QCOMPARE(updated.at(0).at(0).value<DM::JobPtr>(), DM::JobPtr());
    }

    // A second press on "Скачать" while the map's job is under way gives
    // that job back: no second job, no second transfer.
    void same_map_twice_is_one_job_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("queued") << "queued";
        QTest::newRow("downloading") << "downloading";
        QTest::newRow("installing") << "installing";
    }

    void same_map_twice_is_one_job()
    {
        QFETCH(QString, state);
        m_settings->download_concurrency = 1;
        const Served blocker = serve("Blocker", 100000, [](Answer& a) { a.drip(8192, 20); });
        const Served s = serve("Twice", 100000, [](Answer& a) { a.drip(16384, 20); });
        // Shared ownership, because the hook may still be running on the worker thread after this
        // function has returned.
        auto release = std::make_shared<std::atomic<bool>>(false);
        m_manager->install_work = [release](const Installer::Request& request) {
            // Holds the unpacking until released or stopped, and gives up after 2000 waits of 5
            // ms, about 10 seconds, so a failed check cannot hang the run.
            for (int i = 0; i < 2000 && !release->load() && !(request.stop && request.stop->load()); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return Installer::install(request);
        };
        // In the queued row the blocker takes the only slot, and the closed gate would hold its
        // unpacking as well, so the slot cannot come free before the checks are done.
        if (state == "queued")
            m_manager->enqueue(blocker.map, "inbox");
        else
            release->store(true);
        const auto first = m_manager->enqueue(s.map, "inbox");
        if (state == "installing") {
            // Closed right after enqueue returns, before the event loop has carried the transfer
            // through, so the worker finds the gate shut and the job stays in Installing.
            release->store(false);
            QTRY_COMPARE(first->status, JobStatus::Installing);
        }
        QCOMPARE(first->status, state == "queued"        ? JobStatus::Queued
                                : state == "downloading" ? JobStatus::Downloading
                                                         : JobStatus::Installing);
        QSignalSpy added(m_manager.get(), &DM::job_added);
        // The other target has no effect: the existing job is returned and no added signal is
        // sent.
        const auto second = m_manager->enqueue(s.map, QuestPaths::TARGET_BEAT_SABER);
        QCOMPARE(second, first);
        QCOMPARE(added.size(), 0);
        QCOMPARE(m_manager->job_for_map(s.map->id), first);
        release->store(true);
        QVERIFY(wait_final(first));
        QCOMPARE(first->status, JobStatus::Done);
        // One request for the whole case shows that the second press started no transfer of its
        // own.
        QCOMPARE(m_server->hits(s.path), 1);
        QCOMPARE(m_manager->job_for_map(s.map->id), first);
        QVERIFY(!m_manager->job_for_map("no such map"));

        // Finished, the map may be queued again: it is installed, so skipped.
        const auto again = m_manager->enqueue(s.map, "inbox");
        QVERIFY(again != first);
        QCOMPARE(again->status, JobStatus::Skipped);
        // With two jobs for one map in the list, the lookup gives the newer one.
        QCOMPARE(m_manager->job_for_map(s.map->id), again);
        m_manager->clear_finished();
        QVERIFY(!m_manager->job_for_map(s.map->id));
    }

    // Two maps of one archive never write it at the same time.
    void one_archive_is_written_by_one_job_at_a_time()
    {
        // Two slots for two jobs, so the second being queued below comes from the shared archive
        // and not from the limit.
        m_settings->download_concurrency = 2;
        const Served s = serve("Shared", 100000, [](Answer& a) { a.drip(16384, 20); });
        // Another id and name, but the same hash and link, so both jobs would use one archive
        // file.
        const auto twin = map_doc(s.map->id + "b", "Shared twin", s.map->hash(), s.map->download_url());
        const auto first = m_manager->enqueue(s.map, "inbox");
        const auto second = m_manager->enqueue(twin, "inbox");
        QVERIFY(second != first);
        QCOMPARE(first->status, JobStatus::Downloading);
        QCOMPARE(second->status, JobStatus::Queued);  // held back, not writing the same archive
        QVERIFY(wait_final(first));
        QVERIFY(wait_final(second));
        QCOMPARE(first->status, JobStatus::Done);
        // The twin may be installed itself or be found already installed through the same hash;
        // both endings are accepted.
        QVERIFY(second->status == JobStatus::Done || second->status == JobStatus::Skipped);
        QCOMPARE(m_manager->running_count(), 0);
    }

    // Every active job can be stopped, whatever it is doing, and its slot
    // goes to the next job at once.
    void a_job_in_any_state_stops_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("queued") << "queued";
        QTest::newRow("downloading") << "downloading";
        QTest::newRow("installing, the worker stuck") << "installing";
    }

    void a_job_in_any_state_stops()
    {
        QFETCH(QString, state);
        m_settings->download_concurrency = 1;
        // An unpacking that ignores the stop for a long time, as a system call
        // that hangs would.
        auto release = std::make_shared<std::atomic<bool>>(false);
        const Served slow = serve("Held", 200000, [](Answer& a) { a.drip(8192, 20); });
        const Served quick = serve("Quick");
        // Copied into the hook by value, since the hook runs on another thread and must not depend
        // on this function's locals.
        const QString held_id = slow.map->id;
        m_manager->install_work = [release, held_id](const Installer::Request& request) {
            // Just the held map waits, for at most 6000 times 5 ms, about 30 seconds, and the stop
            // flag is left unread in the loop. Other maps install straight away.
            if (request.map_id == held_id)
                for (int i = 0; i < 6000 && !release->load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return Installer::install(request);  // sees the stop and places nothing
        };
        const Served blocker = serve("Blocker", 200000, [](Answer& a) { a.drip(8192, 20); });
        DM::JobPtr first;
        DM::JobPtr job;
        if (state == "queued") {
            first = m_manager->enqueue(blocker.map, "inbox");
            job = m_manager->enqueue(slow.map, "inbox");
            QCOMPARE(job->status, JobStatus::Queued);
        } else {
            job = m_manager->enqueue(slow.map, "inbox");
            if (state == "downloading") {
                QTRY_VERIFY(job->received > 0);
                QCOMPARE(job->status, JobStatus::Downloading);
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(job->status, JobStatus::Installing, 15000);
            }
        }
        // Queued before the cancel, so it is there to take the slot the moment the stopped job
        // gives it up.
        const auto next = m_manager->enqueue(quick.map, "inbox");
        QVERIFY(m_manager->cancel(job));
        QTRY_COMPARE(job->status, JobStatus::Stopped);
        QCOMPARE(job->error, QString());
        // In the queued row the blocker still holds the single slot, so it has to be stopped too
        // before the next map can run.
        if (first)
            QVERIFY(m_manager->cancel(first));
        // The next map does not wait behind the stuck one.
        QVERIFY(wait_final(next));
        QCOMPARE(next->status, JobStatus::Done);
        // In the installing row the worker is still in its wait here, yet the manager no longer
        // counts the stopped job as work.
        QVERIFY(!m_manager->is_busy());
        // Nothing of the stopped map is in place.
        QVERIFY(m_manager->installed_path(slow.map).isEmpty());
        QVERIFY(!QFileInfo::exists(QuestPaths::resolve(QuestPaths::inbox_dir()) + "/Held"));

        // Quitting while the worker is still stuck takes a moment, not until it ends.
        QElapsedTimer clock;
        clock.start();
        // Destroys the manager before the gate is opened, so in the installing row the time
        // measured includes any waiting for the stuck worker. The limit of 3 seconds is far below
        // the 30 the hook may hold.
        m_manager.reset();
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        release->store(true);
        // Puts a manager back into the fixture's member, which would otherwise be null after this
        // case, and gives it the short transfer timing again because the new object starts with
        // its defaults.
        m_manager = std::make_unique<DownloadManager>(m_settings);
        m_manager->timing = quick_transfer_timing();
    }

    void stop_all_stops_every_active_job()
    {
        m_settings->download_concurrency = 2;
        QList<DM::JobPtr> queued;
        for (int i = 0; i < 40; ++i)
            queued.append(m_manager->enqueue(serve(QStringLiteral("All %1").arg(i), 100000,
                                                   [](Answer& a) { a.drip(4096, 30); }).map,
                                             "inbox"));
        // Waits for real data, so that stop_all meets both kinds of job: two in transfer and 38
        // still in the queue.
        QTRY_VERIFY(queued.at(0)->received > 0);
        QSignalSpy finished(m_manager.get(), &DM::job_finished);
        QCOMPARE(m_manager->stop_all(), 40);
        for (const auto& job : queued)
            QVERIFY(wait_final(job));
        for (const auto& job : queued)
            QCOMPARE(job->status, JobStatus::Stopped);
        // One finished signal per job: stopping a running job must not announce its end twice.
        QCOMPARE(finished.size(), 40);
        QCOMPARE(m_manager->running_count(), 0);
        // With nothing active left, the call finds no job and returns zero.
        QCOMPARE(m_manager->stop_all(), 0);
    }

    // A download broken by the network is queued again by itself, once, as
    // soon as another download from the same server succeeds; one the server
    // refused is not.
    void network_failures_are_retried_once_when_the_server_answers()
    {
        // One slot makes the jobs run one after another, so it is known which failure came before
        // which success.
        m_settings->download_concurrency = 1;
        const Served lost = serve("Lost", 4096, [](Answer& a) { a.drop = true; });
        const Served refused = serve("Refused", 4096, [](Answer& a) { a.status = 404; });
        const auto dropped = m_manager->enqueue(lost.map, "inbox");
        const auto missing = m_manager->enqueue(refused.map, "inbox");
        QVERIFY(wait_final(dropped));
        QVERIFY(wait_final(missing));
        QCOMPARE(dropped->status, JobStatus::Failed);
        QVERIFY2(dropped->network_failure, qPrintable(dropped->error));
        QCOMPARE(missing->status, JobStatus::Failed);
        QVERIFY2(!missing->network_failure, qPrintable(missing->error));

        // The network is back, and the next download succeeds.
        Answer back;
        // The same bytes as before, so the hash in the map document still fits when the automatic
        // retry fetches them.
        back.body = lost.zip;
        back.honour_ranges();
        m_server->on("GET", lost.path, back);
        const auto fine = m_manager->enqueue(serve("Fine").map, "inbox");
        QVERIFY(wait_final(fine));
        QCOMPARE(fine->status, JobStatus::Done);
        // The success of the other download merely queues this one again, so its own end has to be
        // waited for separately.
        QTRY_COMPARE(dropped->status, JobStatus::Done);
        QVERIFY(dropped->auto_retried);
        QCOMPARE(missing->status, JobStatus::Failed);
        // One hit in total: an answer of 404 proves the server was reachable, so its recovery
        // gives no reason to ask again.
        QCOMPARE(m_server->hits(refused.path), 1);

        // Only once: broken again, it waits for the user.
        const Served flaky = serve("Flaky", 4096, [](Answer& a) { a.drop = true; });
        const auto twice = m_manager->enqueue(flaky.map, "inbox");
        QVERIFY(wait_final(twice));
        QVERIFY(wait_final(m_manager->enqueue(serve("Fine 2").map, "inbox")));
        QVERIFY(wait_final(twice));
        QCOMPARE(twice->status, JobStatus::Failed);
        QVERIFY(twice->auto_retried);
        // Taken after the automatic retry has been used up. Another success follows, and the count
        // must stay where it is.
        const int hits = m_server->hits(flaky.path);
        QVERIFY(wait_final(m_manager->enqueue(serve("Fine 3").map, "inbox")));
        QTest::qWait(50);
        QCOMPARE(m_server->hits(flaky.path), hits);
        QCOMPARE(twice->status, JobStatus::Failed);
    }

    // How a failed transfer ended decides the automatic retry, never its text.
    void retry_follows_the_transfer_outcome_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<bool>("retried");
        QTest::newRow("network") << int(Transfer::Failure::Network) << true;
        QTest::newRow("server") << int(Transfer::Failure::Server) << false;
        QTest::newRow("disk") << int(Transfer::Failure::Disk) << false;
        QTest::newRow("too large") << int(Transfer::Failure::TooLarge) << false;
        QTest::newRow("request") << int(Transfer::Failure::Request) << false;
        QTest::newRow("none") << int(Transfer::Failure::None) << false;
    }

    void retry_follows_the_transfer_outcome()
    {
        QFETCH(int, failure);
        QFETCH(bool, retried);
        QCOMPARE(DM::retried_when_host_answers(Transfer::Failure(failure)), retried);
    }

    // Failures through the whole pipeline: the job's mark for the retry, and
    // one line of the download log with the map and the reason but nothing
    // of the address.
    void failures_are_classified_and_logged_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("network");
        QTest::addColumn<QString>("stage");
        QTest::newRow("connection dropped") << "drop" << true << "transfer (network)";
        QTest::newRow("server gone") << "closed" << true << "transfer (network)";
        QTest::newRow("not found") << "404" << false << "transfer (server)";
        QTest::newRow("server error") << "500" << false << "transfer (server)";
        // The unpacking fails with the wording of a dropped connection. Code that judged by the
        // text would mark it as a network failure; the expected mark is false.
        QTest::newRow("error text like the network's") << "liar" << false << "install";
    }

    void failures_are_classified_and_logged()
    {
        QFETCH(QString, shape);
        QFETCH(bool, network);
        QFETCH(QString, stage);
        Served served = serve("Classified", 4096, [&shape](Answer& a) {
            if (shape == "drop")
                a.drop = true;
            else if (shape == "404" || shape == "500")
                a.status = shape.toInt();
        });
        // The query carries a marker, so the check on the log line has something that would show
        // up if the address were written.
        QString url = m_server->url(served.path) + QStringLiteral("?token=s3cret");
        if (shape == "closed") {
            // The server lives just for this block. Once it is destroyed its port no longer
            // listens, and the link taken from it leads to a refused connection.
            FakeHttpServer closed;
            url = closed.url(served.path) + QStringLiteral("?token=s3cret");
        }
        // The document is built anew because the link changed; id and hash stay, as the log line
        // must contain both.
        served.map = map_doc(served.map->id, "Classified", served.map->hash(), url);
        if (shape == "liar") {
            // An install failure whose text reads like a dropped connection.
            m_manager->install_work = [](const Installer::Request&) {
                Installer::Outcome out;
                out.error = Http::_result_message(Http::Outcome::ConnectionError);
                return out;
            };
        }
        // Static because a Qt message handler is a plain function pointer and its lambda can
        // capture nothing. It keeps its content between data rows, hence the clear.
        static QStringList lines;
        lines.clear();
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
                if (QByteArray(context.category) == "tundrel.download")
                    lines.append(text);
            });
        const auto job = m_manager->enqueue(served.map, "inbox");
        // The result is stored and checked after the old handler is back. A failing QVERIFY
        // returns at once and would leave this handler installed for later cases.
        const bool ended = wait_final(job);
        qInstallMessageHandler(previous);
        QVERIFY(ended);
        QCOMPARE(job->status, JobStatus::Failed);
        QVERIFY2(job->network_failure == network, qPrintable(job->error));
        QCOMPARE(lines.size(), 1);
        const QString line = lines.first();
        QVERIFY2(line.contains(served.map->id) && line.contains(served.map->hash()), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("failed in %1: ").arg(stage)), qPrintable(line));
        QVERIFY2(line.endsWith(job->error), qPrintable(line));
        QVERIFY2(!line.contains("s3cret") && !line.contains("token") && !line.contains("127.0.0.1"), qPrintable(line));
    }

    // A name from outside with a NUL or other control characters becomes a
    // folder without them, through the whole pipeline; nothing hangs and
    // the folder of another map is left alone.
    void names_with_control_characters_install_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        // Built from a QChar, because a NUL inside a string literal would end the text there.
        const QString nul(QChar(0));
        QTest::newRow("dot, NUL") << "." + nul + "x" << ".x";
        QTest::newRow("two dots, NUL") << ".." + nul + "x" << "..x";
        // The NUL is removed and the rest kept, giving "Songx". A name cut off at the NUL would
        // become "Song" and land on the other map's folder.
        QTest::newRow("NUL beside an existing folder") << "Song" + nul + "x" << "Songx";
        // "Song" holds another map: its folder stays as it is.
        QTest::newRow("other controls") << "So" + QString(QChar(1)) + "ng" + QString(QChar(0x1f)) << "Song (2)";
    }

    void names_with_control_characters_install()
    {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        const QString inbox = QuestPaths::resolve(QuestPaths::inbox_dir());
        // A foreign map with its own Info.dat and a subfolder, so that overwriting, merging or
        // deleting would all be noticed at the end.
        QVERIFY(QDir().mkpath(inbox + "/Song/sub"));
        QVERIFY(Json::write_file_atomic(inbox + "/Song/Info.dat", "{\"other\":1}"));
        const Served s = serve(name);
        // Confirms that the control characters survive the map document, so the cleaning checked
        // below takes place later, when the folder is named.
        QCOMPARE(s.map->name, name);
        const auto job = m_manager->enqueue(s.map, DM::TARGET_INBOX);
        QVERIFY(wait_final(job));
        QCOMPARE(job->status, JobStatus::Done);
        QCOMPARE(job->folder, inbox + "/" + folder);
        QCOMPARE(m_manager->installed_path(s.map), inbox + "/" + folder);
        QVERIFY(QFileInfo(inbox + "/" + folder + "/Info.dat").isFile());
        QCOMPARE(Json::read_file(inbox + "/Song/Info.dat").value_or(QByteArray()), QByteArray("{\"other\":1}"));
        QVERIFY(QFileInfo(inbox + "/Song/sub").isDir());
    }

    void damaged_archive_is_fetched_afresh()
    {
        // A kept file that is no ZIP is dropped, so a retry downloads again
        // instead of failing on the same bytes.
        const Served s = serve("Damaged", 4096, [](Answer& a) { a.body = "<html>this is no zip</html>"; });
        const auto job = m_manager->enqueue(s.map, "inbox");
        QVERIFY(wait_final(job));
        QCOMPARE(job->error, QStringLiteral("Скачанный файл не читается как zip-архив"));
        QVERIFY(!QFileInfo::exists(job->zip_path));
        m_server->clear_log();
        m_manager->retry(job);
        QVERIFY(wait_final(job));
        QCOMPARE(job->error, QStringLiteral("Скачанный файл не читается как zip-архив"));
        // One request in the retry, and without a Range header: no leftover of the bad file was
        // probed or continued.
        QCOMPARE(m_server->hits(s.path), 1);
        QVERIFY(!m_server->last_request().has_header("Range"));  // a whole request, not a resume
    }

    void failed_transfer_keeps_the_partial_archive()
    {
        const Served s = serve("Broken", 100000, [](Answer& a) {
            // The first answer stops after 30000 bytes, and the server then answers range requests
            // with the whole file. The manager turns to chunks, meets 200 where it needs 206, and
            // gives up.
            a.ranges = FakeHttpServer::Ranges::Ignore;
            a.stall(30000);
        });
        const auto job = m_manager->enqueue(s.map, "inbox");
        QVERIFY(wait_final(job));
        QCOMPARE(job->status, JobStatus::Failed);
        QVERIFY(job->used_chunks);
        QCOMPARE(job->error, QStringLiteral("сервер игнорирует Range-запросы (ответ 200 вместо 206)"));
        // The unusable answer must not touch what was already on disk: the 30000 bytes stay for a
        // later attempt.
        QCOMPARE(QFileInfo(job->zip_path).size(), 30000);
    }

    void a_throwing_job_fails_and_frees_its_slot_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("while unpacking, on the worker") << "unpacking";
        QTest::newRow("in the pipeline, on the interface thread") << "pipeline";
    }

    void a_throwing_job_fails_and_frees_its_slot()
    {
        QFETCH(QString, where);
        // As many slots as throwing jobs: if neither gave its slot back, the third map could not
        // start and the wait for it would run out.
        m_settings->download_concurrency = 2;
        const Served first = serve("Throws one");
        const Served second = serve("Throws two");
        const Served third = serve("Goes through");
        const QStringList throwing{first.map->id, second.map->id};
        // Owns the throwing connection in the pipeline row, so the listener is gone when this
        // function ends and does not reach later cases.
        QObject context;
        if (where == "unpacking") {
            // The exception leaves the hook on the worker thread and has to arrive at the job as
            // an ordinary failure instead of ending the program.
            m_manager->install_work = [throwing](const Installer::Request& request) -> Installer::Outcome {
                if (throwing.contains(request.map_id))
                    throw std::bad_alloc();
                return Installer::install(request);
            };
        } else {
            // The listener is called directly from the signal, so its exception passes back
            // through the emit into the manager's own code, at the moment the status became
            // Installing.
            connect(m_manager.get(), &DM::job_updated, &context, [throwing](DM::JobPtr job) {
                if (job && job->status == JobStatus::Installing && throwing.contains(job->map->id))
                    throw std::runtime_error("listener failed");
            });
        }
        const auto a = m_manager->enqueue(first.map, DM::TARGET_INBOX);
        const auto b = m_manager->enqueue(second.map, DM::TARGET_INBOX);
        const auto c = m_manager->enqueue(third.map, DM::TARGET_INBOX);
        QVERIFY(wait_final(a));
        QVERIFY(wait_final(b));
        QVERIFY(wait_final(c));
        // The two prefixes tell where the exception was caught; the text after the colon is its
        // what().
        const QString error = where == "unpacking" ? QStringLiteral("Не удалось распаковать архив: std::bad_alloc")
                                                   : QStringLiteral("Внутренняя ошибка: listener failed");
        for (const auto& job : {a, b}) {
            QCOMPARE(job->status, JobStatus::Failed);
            QCOMPARE(job->error, error);
        }
        QCOMPARE(c->status, JobStatus::Done);
        QCOMPARE(m_manager->running_count(), 0);
        QVERIFY(!m_manager->is_busy());
    }

    void the_interface_runs_while_an_archive_unpacks()
    {
        // 24 MiB of noise, 25165824 bytes, keeps the unpacking going long enough for a timer of 1
        // ms to fire during it.
        const Served s = serve("Big one", 24 * 1024 * 1024);
        int ticks_while_installing = 0;
        bool installing = false;
        // Declared after the two variables its slots write to, so it is destroyed first and both
        // connections end while those variables still exist.
        QTimer tick;
        tick.setInterval(1);
        connect(&tick, &QTimer::timeout, this, [&] { ticks_while_installing += installing ? 1 : 0; });
        // Updates about the whole list carry no job and leave the flag as it is.
        connect(m_manager.get(), &DM::job_updated, &tick, [&](DM::JobPtr job) {
            if (job)
                installing = job->status == JobStatus::Installing;
        });
        tick.start();
        const auto job = m_manager->enqueue(s.map, DM::TARGET_INBOX);
        QVERIFY(wait_final(job, 60000));
        QCOMPARE(job->status, JobStatus::Done);
        // The timer fired between "installing" and the end: the event loop ran.
        QVERIFY2(ticks_while_installing > 0, qPrintable(QString::number(ticks_while_installing)));
        QCOMPARE(m_manager->installed_path(s.map), QuestPaths::resolve(QuestPaths::inbox_dir()) + "/Big one");
    }
};

// Provides a core application without a GUI, which is enough for the event loop, timers and
// sockets. The moc output is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(DownloadManagerTest)
#include "download_manager_test.moc"
