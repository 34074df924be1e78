#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "catalogue/bs_util.h"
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

QByteArray noise(qint64 size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(gen.bounded(256));
    return data;
}

// Records the manager's events as "event status" lines, in order.
struct EventLog {
    QStringList lines;
    QList<DM::JobPtr> jobs;

    void attach(DM* manager, QObject* context)
    {
        QObject::connect(manager, &DM::job_added, context, [this](DM::JobPtr job) { add("added", job); });
        QObject::connect(manager, &DM::job_updated, context, [this](DM::JobPtr job) { add("updated", job); });
        QObject::connect(manager, &DM::job_finished, context, [this](DM::JobPtr job) { add("finished", job); });
    }
    void add(const QString& event, const DM::JobPtr& job)
    {
        lines.append(event + QLatin1Char(' ') + (job ? job->status : QStringLiteral("none")));
        jobs.append(job);
    }
    // The lines of one job, with repeats of the same line folded.
    QStringList of(const DM::JobPtr& job) const
    {
        QStringList out;
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (jobs.at(i) == job && (out.isEmpty() || out.last() != lines.at(i)))
                out.append(lines.at(i));
        return out;
    }
};

}  // namespace

class DownloadManagerTest : public QObject, public DownloadFixture {
    Q_OBJECT

private:
    int m_serial = 0;

    struct Served {
        BSModels::MapPtr map;
        QByteArray zip;
        QString path;  // on the server
    };

    // A real map archive of about audio_size bytes, served at /maps/<id>.zip.
    Served serve(const QString& name, qint64 audio_size = 4096, const std::function<void(Answer&)>& shape = {})
    {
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
        a.honour_ranges();
        if (shape)
            shape(a);
        m_server->on("GET", s.path, a);
        return s;
    }

    static BSModels::MapPtr map_doc(const QString& id, const QString& name, const QString& hash, const QString& url)
    {
        return BSModels::Map::from_dict(
            MapBuilder::MapDoc(id).name(name).hash(hash).set_version("downloadURL", url).json());
    }

    static BSModels::MapPtr no_url_map(const QString& id)
    {
        return BSModels::Map::from_dict(MapBuilder::MapDoc(id).name("No link " + id).set_version("downloadURL", "").json());
    }

private Q_SLOTS:
    void initTestCase() { fixture_init_case(); }

    void init() { fixture_init(); }

    void cleanup() { fixture_cleanup(); }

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
        job.received = 300;
        QCOMPARE(job.progress(), 1.0);
        job.status = DM::STATUS_SKIPPED;
        QVERIFY(!job.is_active());
        QVERIFY(QRegularExpression(R"(^Tundrel/0\.1 \([^;()]+; Quest 3S\)$)").match(DM::USER_AGENT).hasMatch());
    }

    void downloads_and_installs()
    {
        EventLog log;
        log.attach(m_manager.get(), this);
        const Served s = serve("Believer");
        const auto job = m_manager->enqueue(s.map, QuestPaths::TARGET_BEAT_SABER);
        QCOMPARE(job->dest_dir, QuestPaths::BEAT_SABER_LEVELS);
        QVERIFY(wait_final(job));
        QCOMPARE(job->status, DM::STATUS_DONE);
        QCOMPARE(job->error, QString());
        QCOMPARE(job->warning, QString());
        QVERIFY(!job->used_chunks);
        QCOMPARE(job->received, qint64(s.zip.size()));
        QCOMPARE(job->zip_path, temp_archive(s.map));
        QVERIFY(!QFileInfo::exists(job->zip_path));
        const QString folder = QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS) + "/Believer";
        QCOMPARE(m_manager->installed_path(s.map), folder);
        QVERIFY(m_manager->has_map(s.map->id));
        QVERIFY(!m_manager->is_busy());
        QCOMPARE(m_manager->running_count(), 0);
        const QStringList events = log.of(job);
        QCOMPARE(events.first(), QStringLiteral("added queued"));
        QCOMPARE(events.at(1), QStringLiteral("updated downloading"));
        QCOMPARE(events.mid(events.size() - 3),
                 (QStringList{"updated installing", "finished done", "updated done"}));
        QCOMPARE(m_server->last_request().header("User-Agent"), QByteArray(DM::USER_AGENT));

        // Queued again, it is skipped: nothing is fetched, the slot count stays.
        const int hits = m_server->hits();
        log.lines.clear();
        log.jobs.clear();
        const auto again = m_manager->enqueue(s.map, QuestPaths::TARGET_SONG_BEATER);
        QCOMPARE(again->status, DM::STATUS_SKIPPED);
        QCOMPARE(again->warning, QStringLiteral("уже скачана: %1 — если нужна заново, удали папку").arg(folder));
        QCOMPARE(log.lines, (QStringList{"added skipped", "finished skipped"}));
        QCOMPARE(m_manager->running_count(), 0);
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
        QTest::newRow("configured but blocked is still taken") << "song_beater" << "/sdcard/Blocked" << true
                                                               << "/sdcard/Blocked" << "";
        QTest::newRow("inbox") << "inbox" << "" << false << inbox << "";
        QTest::newRow("unknown id") << "x" << "" << false << inbox << "папка x недоступна — карта пойдёт во «входящие»";
    }

    void destination()
    {
        QFETCH(QString, target);
        QFETCH(QString, configured);
        QFETCH(bool, block_default);
        QFETCH(QString, dest);
        QFETCH(QString, warning);
        if (block_default) {
            // The probe's name is taken by a folder: no write test passes, even for root.
            for (const QString& dir : {QuestPaths::SONG_BEATER_DIR, QStringLiteral("/sdcard/Blocked")})
                QVERIFY(QDir().mkpath(QuestPaths::resolve(dir) + "/" + QuestPaths::WRITE_TEST_FILE));
        }
        if (!configured.isEmpty())
            m_settings->set_target_dir(target, configured);
        const auto job = m_manager->enqueue(no_url_map("d1"), target);
        QCOMPARE(job->dest_dir, dest);
        QCOMPARE(job->target_id, target);
        QVERIFY(wait_final(job));
        QCOMPARE(job->warning, warning);
        QCOMPARE(job->error, QStringLiteral("У карты нет ссылки на скачивание"));
        QCOMPARE(m_manager->running_count(), 0);
    }

    void temp_folder_cannot_be_made()
    {
        const QString cache = QuestPaths::resolve(QuestPaths::cache_dir());
        QVERIFY(QDir().mkpath(QFileInfo(cache).absolutePath()));
        QFile stand_in(cache);
        QVERIFY(stand_in.open(QIODevice::WriteOnly));
        stand_in.close();
        const auto job = m_manager->enqueue(serve("Temp").map, "inbox");
        QVERIFY(wait_final(job));
        QCOMPARE(job->error, QStringLiteral("Не удалось создать временную папку %1").arg(QuestPaths::beatsaver_temp_dir()));
    }

    void concurrency_limit()
    {
        m_settings->download_concurrency = 2;
        QList<Served> served;
        for (int i = 0; i < 5; ++i)
            served.append(serve(QStringLiteral("Queue %1").arg(i), 4096, [](Answer& a) { a.delay(150); }));
        QList<DM::JobPtr> started;
        QList<int> running_at_start;
        connect(m_manager.get(), &DM::job_updated, this, [&](DM::JobPtr job) {
            if (job && job->status == DM::STATUS_DOWNLOADING && !started.contains(job)) {
                started.append(job);
                running_at_start.append(m_manager->running_count());
            }
        });
        QList<DM::JobPtr> jobs;
        for (const Served& s : served)
            jobs.append(m_manager->enqueue(s.map, "inbox"));
        QCOMPARE(m_manager->active_jobs().size(), 5);
        QCOMPARE(jobs.at(0)->status, DM::STATUS_DOWNLOADING);
        QCOMPARE(jobs.at(1)->status, DM::STATUS_DOWNLOADING);
        for (int i = 2; i < 5; ++i)
            QCOMPARE(jobs.at(i)->status, DM::STATUS_QUEUED);
        QCOMPARE(m_manager->running_count(), 2);
        QVERIFY(m_manager->is_busy());

        // The limit is read anew at each scheduling: lowered, it lets the
        // running jobs end and then runs one at a time.
        m_settings->download_concurrency = 1;
        for (const auto& job : jobs)
            QVERIFY(wait_final(job));
        for (const auto& job : jobs)
            QCOMPARE(job->status, DM::STATUS_DONE);
        QCOMPARE(started, jobs);  // in queueing order
        QCOMPARE(running_at_start, (QList<int>{1, 2, 1, 1, 1}));
        QCOMPARE(m_manager->running_count(), 0);
    }

    void cancel_rules()
    {
        m_settings->download_concurrency = 1;
        const Served slow = serve("Slow", 200000, [](Answer& a) { a.drip(8192, 20); });
        const Served next = serve("Next");
        const auto running = m_manager->enqueue(slow.map, "inbox");
        const auto waiting = m_manager->enqueue(next.map, "inbox");
        QSignalSpy finished(m_manager.get(), &DM::job_finished);

        QVERIFY(m_manager->cancel(waiting));
        QCOMPARE(waiting->status, DM::STATUS_STOPPED);  // at once
        QCOMPARE(finished.size(), 1);
        QCOMPARE(m_manager->running_count(), 1);
        QVERIFY(!m_manager->cancel(waiting));
        QVERIFY(!m_manager->cancel(nullptr));

        // An installing job cannot be stopped.
        QList<bool> while_installing;
        connect(m_manager.get(), &DM::job_updated, this, [&](DM::JobPtr job) {
            if (job && job->status == DM::STATUS_INSTALLING)
                while_installing.append(m_manager->cancel(job));
        });
        QVERIFY(wait_final(running));
        QCOMPARE(running->status, DM::STATUS_DONE);
        QCOMPARE(while_installing, QList<bool>{false});
        QVERIFY(!m_manager->cancel(running));
        QCOMPARE(m_server->hits(next.path), 0);

        // A done job that is retried stays done.
        m_manager->retry(running);
        QCOMPARE(running->status, DM::STATUS_DONE);
    }

    void stop_and_resume()
    {
        const Served s = serve("Resume", 300000, [](Answer& a) { a.drip(8192, 15); });
        const auto job = m_manager->enqueue(s.map, "inbox");
        bool asked = false;
        connect(m_manager.get(), &DM::job_updated, this, [&](DM::JobPtr j) {
            if (j == job && !asked && j->received > 60000) {
                asked = true;
                QVERIFY(m_manager->cancel(j));
                QCOMPARE(j->status, DM::STATUS_DOWNLOADING);  // ends from the event loop
            }
        });
        QVERIFY(wait_final(job));
        QCOMPARE(job->status, DM::STATUS_STOPPED);
        QCOMPARE(job->error, QString());
        const qint64 partial = QFileInfo(job->zip_path).size();
        QVERIFY(partial > 60000 && partial < s.zip.size());
        QCOMPARE(job->received, partial);
        QCOMPARE(m_manager->running_count(), 0);

        m_server->clear_log();
        m_manager->retry(job);
        QVERIFY(wait_final(job));
        QCOMPARE(job->status, DM::STATUS_DONE);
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
        const auto blocker = m_manager->enqueue(slow.map, "inbox");
        const auto stopped = m_manager->enqueue(serve("Stopped").map, "inbox");
        QVERIFY(m_manager->cancel(stopped));
        const auto first = m_manager->enqueue(no_url_map("f1"), "inbox");
        const auto second = m_manager->enqueue(no_url_map("f2"), "inbox");
        QVERIFY(wait_final(first));
        QVERIFY(wait_final(second));
        QCOMPARE(first->status, DM::STATUS_FAILED);
        QCOMPARE(m_manager->retry_failed(), 2);
        QCOMPARE(stopped->status, DM::STATUS_STOPPED);
        QVERIFY(wait_final(first));
        QCOMPARE(first->error, QStringLiteral("У карты нет ссылки на скачивание"));
        QVERIFY(wait_final(blocker));
        QCOMPARE(blocker->status, DM::STATUS_DONE);
    }

    void clear_finished_keeps_active_jobs()
    {
        const Served stuck = serve("Stuck", 100000, [](Answer& a) { a.drip(1024, 50); });
        for (const char* id : {"c1", "c2", "c3"})
            QVERIFY(wait_final(m_manager->enqueue(no_url_map(id), "inbox")));
        const auto active = m_manager->enqueue(stuck.map, "inbox");
        QCOMPARE(active->status, DM::STATUS_DOWNLOADING);
        QSignalSpy updated(m_manager.get(), &DM::job_updated);
        m_manager->clear_finished();
        QCOMPARE(m_manager->jobs, QList<DM::JobPtr>{active});
        QCOMPARE(updated.size(), 1);
        QCOMPARE(updated.at(0).at(0).value<DM::JobPtr>(), DM::JobPtr());
    }

    void same_map_twice_runs_once()
    {
        m_settings->download_concurrency = 2;
        const Served s = serve("Twice", 100000, [](Answer& a) { a.drip(16384, 20); });
        const auto first = m_manager->enqueue(s.map, "inbox");
        const auto second = m_manager->enqueue(s.map, "inbox");
        QCOMPARE(first->status, DM::STATUS_DOWNLOADING);
        QCOMPARE(second->status, DM::STATUS_QUEUED);  // held back, not writing the same archive
        QVERIFY(wait_final(first));
        QVERIFY(wait_final(second));
        QCOMPARE(first->status, DM::STATUS_DONE);
        QCOMPARE(second->status, DM::STATUS_SKIPPED);
        QVERIFY(second->warning.startsWith(QStringLiteral("уже скачана: ")));
        QCOMPARE(m_server->hits(s.path), 1);
        QCOMPARE(m_manager->running_count(), 0);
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
        QCOMPARE(m_server->hits(s.path), 1);
        QVERIFY(!m_server->last_request().has_header("Range"));  // a whole request, not a resume
    }

    void failed_transfer_keeps_the_partial_archive()
    {
        const Served s = serve("Broken", 100000, [](Answer& a) {
            a.ranges = FakeHttpServer::Ranges::Ignore;
            a.stall(30000);
        });
        const auto job = m_manager->enqueue(s.map, "inbox");
        QVERIFY(wait_final(job));
        QCOMPARE(job->status, DM::STATUS_FAILED);
        QVERIFY(job->used_chunks);
        QCOMPARE(job->error, QStringLiteral("сервер игнорирует Range-запросы (ответ 200 вместо 206)"));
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
        m_settings->download_concurrency = 2;
        const Served first = serve("Throws one");
        const Served second = serve("Throws two");
        const Served third = serve("Goes through");
        const QStringList throwing{first.map->id, second.map->id};
        QObject context;
        if (where == "unpacking") {
            m_manager->install_work = [throwing](const Installer::Request& request) -> DM::InstallOutcome {
                if (throwing.contains(request.map_id))
                    throw std::bad_alloc();
                return Installer::install(request);
            };
        } else {
            connect(m_manager.get(), &DM::job_updated, &context, [throwing](DM::JobPtr job) {
                if (job && job->status == DM::STATUS_INSTALLING && throwing.contains(job->map->id))
                    throw std::runtime_error("listener failed");
            });
        }
        const auto a = m_manager->enqueue(first.map, DM::TARGET_INBOX);
        const auto b = m_manager->enqueue(second.map, DM::TARGET_INBOX);
        const auto c = m_manager->enqueue(third.map, DM::TARGET_INBOX);
        QVERIFY(wait_final(a));
        QVERIFY(wait_final(b));
        QVERIFY(wait_final(c));
        const QString error = where == "unpacking" ? QStringLiteral("Не удалось распаковать архив: std::bad_alloc")
                                                   : QStringLiteral("Внутренняя ошибка: listener failed");
        for (const auto& job : {a, b}) {
            QCOMPARE(job->status, DM::STATUS_FAILED);
            QCOMPARE(job->error, error);
        }
        QCOMPARE(c->status, DM::STATUS_DONE);
        QCOMPARE(m_manager->running_count(), 0);
        QVERIFY(!m_manager->is_busy());
    }

    void the_interface_runs_while_an_archive_unpacks()
    {
        const Served s = serve("Big one", 24 * 1024 * 1024);
        int ticks_while_installing = 0;
        bool installing = false;
        QTimer tick;
        tick.setInterval(1);
        connect(&tick, &QTimer::timeout, this, [&] { ticks_while_installing += installing ? 1 : 0; });
        connect(m_manager.get(), &DM::job_updated, &tick, [&](DM::JobPtr job) {
            if (job)
                installing = job->status == DM::STATUS_INSTALLING;
        });
        tick.start();
        const auto job = m_manager->enqueue(s.map, DM::TARGET_INBOX);
        QVERIFY(wait_final(job, 60000));
        QCOMPARE(job->status, DM::STATUS_DONE);
        // The timer fired between "installing" and the end: the event loop ran.
        QVERIFY2(ticks_while_installing > 0, qPrintable(QString::number(ticks_while_installing)));
        QCOMPARE(m_manager->installed_path(s.map), QuestPaths::resolve(QuestPaths::inbox_dir()) + "/Big one");
    }
};

QTEST_GUILESS_MAIN(DownloadManagerTest)
#include "download_manager_test.moc"
