// Faults of the network and of the archive, each through the whole job: queue,
// transfer, unpacking. Every case ends with the archive byte-identical to the
// one served, or with the expected text and the bytes fetched so far kept.
// Cases the transfer, install and queue tests already cover are not repeated.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <cstdio>

#include "catalogue/bs_util.h"
#include "net/json.h"
#include "library/download_manager.h"
#include "library/installer.h"
#include "library/quest_paths.h"
#include "support/download_fixture.h"
#include "support/fake_http_server.h"
#include "support/map_archive.h"
#include "support/archive_answers.h"
#include "support/map_builder.h"

using DM = DownloadManager;
using Answer = FakeHttpServer::Answer;
using Request = FakeHttpServer::Request;
using MapArchive::Entry;

using namespace ArchiveAnswers;

namespace {

// The child mode: one download against the URL, a line once bytes are on disk.
const char* CHILD_URL = "TUNDREL_MATRIX_CHILD_URL";
const char* CHILD_HASH = "TUNDREL_MATRIX_CHILD_HASH";
const char* CHILD_ID = "TUNDREL_MATRIX_CHILD_ID";
const char* CHILD_SETTINGS = "TUNDREL_MATRIX_CHILD_SETTINGS";
const char* CHILD_THRESHOLD = "TUNDREL_MATRIX_CHILD_THRESHOLD";
const char* CHILD_INSTALL = "TUNDREL_MATRIX_CHILD_INSTALL";
const QString ON_DISK_LINE = QStringLiteral("TUNDREL_CHILD_ON_DISK ");
const QString ENDED_LINE = QStringLiteral("TUNDREL_CHILD_ENDED ");

QByteArray noise(qint64 size, quint32 seed)
{
    QList<quint32> words((size + 3) / 4);
    QRandomGenerator(seed).generate(words.begin(), words.end());
    return QByteArray(reinterpret_cast<const char*>(words.constData()), size);
}

BSModels::MapPtr map_doc(const QString& id, const QString& hash, const QString& url)
{
    return BSModels::Map::from_dict(
        MapBuilder::MapDoc(id).name("Matrix " + id).hash(hash).set_version("downloadURL", url).json());
}

bool is_probe(const Request& request)
{
    const auto [first, last] = range_of(request);
    return first >= 0 && last - first == Transfer::PROBE_LENGTH;
}


// Flips a byte inside the stored data of the named entry, so that reading it
// fails its check while the archive itself still opens.
QByteArray corrupt_entry(QByteArray zip, const QByteArray& name)
{
    const auto word = [&zip](qsizetype pos) { return int(uchar(zip[pos])) | int(uchar(zip[pos + 1])) << 8; };
    for (qsizetype at = zip.indexOf("PK\x03\x04"); at >= 0; at = zip.indexOf("PK\x03\x04", at + 4)) {
        if (at + 30 > zip.size() || zip.mid(at + 30, word(at + 26)) != name)
            continue;
        const qsizetype data = at + 30 + word(at + 26) + word(at + 28);
        zip[data + 7] = char(zip[data + 7] ^ 0x5a);
        return zip;
    }
    return {};
}

// The child process: runs the download and reports what it has on disk.
int run_child()
{
    const QString url = qEnvironmentVariable(CHILD_URL);
    const qint64 threshold = qEnvironmentVariable(CHILD_THRESHOLD).toLongLong();
    auto settings = std::make_shared<AppSettings>(nullptr, qEnvironmentVariable(CHILD_SETTINGS));
    DownloadManager manager(settings);
    const auto job = manager.enqueue(map_doc(qEnvironmentVariable(CHILD_ID), qEnvironmentVariable(CHILD_HASH), url),
                                     DM::TARGET_INBOX);
    // The parent is expected to kill this process; it never waits longer.
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(3); });
    QTimer watch;
    bool told = false;
    QObject::connect(&watch, &QTimer::timeout, qApp, [&] {
        if (!job->is_active()) {
            std::printf("%s%s %s\n", qPrintable(ENDED_LINE), qPrintable(job_status_key(job->status)), qPrintable(job->error));
            std::fflush(stdout);
            QCoreApplication::exit(2);
            return;
        }
        const qint64 on_disk = job->zip_path.isEmpty() ? 0 : QFileInfo(job->zip_path).size();
        if (!told && on_disk >= threshold) {
            told = true;
            std::printf("%s%lld\n", qPrintable(ON_DISK_LINE), static_cast<long long>(on_disk));
            std::fflush(stdout);
        }
    });
    watch.start(10);
    return QCoreApplication::exec();
}

// The child process of the install case: unpacks the archive into the inbox.
int run_install_child()
{
    const auto map = map_doc(qEnvironmentVariable(CHILD_ID), qEnvironmentVariable(CHILD_HASH), QString());
    const QString inbox = QuestPaths::inbox_dir();
    const auto out = Installer::install(Installer::request_for(map, qEnvironmentVariable(CHILD_INSTALL),
                                                               QuestPaths::shown_path(inbox), QuestPaths::resolve(inbox)));
    std::printf("%s%d %s\n", qPrintable(ENDED_LINE), int(out.ok), qPrintable(out.error));
    return 0;
}

}  // namespace

class FaultMatrixTest : public QObject, public DownloadFixture {
    Q_OBJECT

private:
    int m_serial = 0;

    struct Served {
        QList<Entry> files;
        QByteArray zip;
        QString path;
        BSModels::MapPtr map;
    };

    // A real map archive with an audio file of about audio bytes, served by
    // the handler at its own path.
    Served serve(qint64 audio, std::function<Answer(const Request&, const QByteArray&)> shape)
    {
        Served s;
        ++m_serial;
        s.files = MapArchive::synthetic_map(QStringLiteral("Matrix %1").arg(m_serial));
        for (Entry& e : s.files)
            if (e.name == u"song.egg")
                e.data = noise(audio, quint32(m_serial));
        s.zip = MapArchive::zip_bytes(s.files);
        const QString id = MapBuilder::map_id(500 + m_serial);
        s.path = QStringLiteral("/cdn/%1.zip").arg(id);
        s.map = map_doc(id, MapArchive::beatsaver_hash(s.files), m_server->url(s.path));
        set_shape(s, std::move(shape));
        return s;
    }

    void set_shape(const Served& s, std::function<Answer(const Request&, const QByteArray&)> shape)
    {
        const QByteArray zip = s.zip;
        m_server->on("GET", s.path, [zip, shape](const Request& r) { return shape(r, zip); });
    }

    static QByteArray read(const QString& path) { return Json::read_file(path).value_or(QByteArray()); }

    struct Run {
        DM::JobPtr job;
        bool archive_seen = false;
        QByteArray archive;            // the temporary archive as unpacking began
        QList<qint64> piece_received;  // received, once the job went over to pieces
    };

    // Queues the map and waits for the job's end, keeping what it passed through.
    Run run(const BSModels::MapPtr& map, const std::function<void(const DM::JobPtr&)>& on_update = {})
    {
        Run out;
        QObject context;
        connect(m_manager.get(), &DM::job_updated, &context, [&out, &on_update](DM::JobPtr job) {
            if (!job || job != out.job)
                return;
            if (job->status == JobStatus::Installing && !out.archive_seen) {
                out.archive_seen = true;
                out.archive = read(job->zip_path);
            }
            if (job->status == JobStatus::Downloading && job->used_chunks)
                out.piece_received.append(job->received);
            if (on_update)
                on_update(job);
        });
        out.job = m_manager->enqueue(map, DM::TARGET_INBOX);
        if (!wait_final(out.job))
            qWarning("the job did not end in time");
        return out;
    }

    QList<QPair<qint64, qint64>> pieces(const Served& s) const
    {
        QList<QPair<qint64, qint64>> out;
        for (const Request& r : m_server->requests_for(s.path))
            if (r.has_header("Range") && !is_probe(r))
                out.append(range_of(r));
        return out;
    }

    // The map's files arrived byte for byte into its folder.
    void verify_installed(const Served& s)
    {
        const QString folder = m_manager->installed_path(s.map);
        QVERIFY(!folder.isEmpty());
        for (const Entry& e : s.files)
            QCOMPARE(read(QDir(folder).filePath(e.name)), e.data);
    }

    static void write_partial(const BSModels::MapPtr& map, const QByteArray& data)
    {
        QVERIFY(QuestPaths::ensure_dir(QuestPaths::beatsaver_temp_dir()));
        QFile f(temp_archive(map));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(data), data.size());
    }

private Q_SLOTS:
    void initTestCase() { fixture_init_case(); }

    void init() { fixture_init(); }

    void cleanup() { fixture_cleanup(); }

    void transfer_faults_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<qint64>("audio");
        // Where the fault strikes (a stall, a cut, a partial file); -1: see the shape.
        QTest::addColumn<qint64>("at");
        // Empty: the job ends done. Otherwise its error, with the first at bytes kept.
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("in_pieces");

        const qint64 mb = 1024 * 1024;
        QTest::newRow("nothing at all for the first-byte limit, then the file") << "silent" << 200000LL << 0LL << "" << true;
        QTest::newRow("slow first byte within the limit") << "slow start" << 200000LL << 0LL << "" << false;
        QTest::newRow("stall after 1 MB of 5 MB, size only from the probe")
            << "stall no size" << 5 * mb << mb << "" << true;
        QTest::newRow("chunked body cut midway") << "chunked cut" << 300000LL << 100000LL << "" << true;
        QTest::newRow("no size anywhere, the file ends on a piece boundary") << "boundary" << 200000LL << -1LL << "" << true;
        QTest::newRow("a failing piece among good ones") << "flaky piece" << 300000LL << 80000LL << "" << true;
        QTest::newRow("resume, server refuses a piece short of the total without a size")
            << "416 midway" << 200000LL << 90000LL << "Файл скачан не полностью (%1 из %2)" << true;
        QTest::newRow("resume from a partial file, server ignores ranges")
            << "resume ignored" << 200000LL << 90000LL << "сервер игнорирует Range-запросы (ответ 200 вместо 206)" << true;
    }

    void transfer_faults()
    {
        QFETCH(QString, shape);
        QFETCH(qint64, audio);
        QFETCH(qint64, at);
        QFETCH(QString, error);
        QFETCH(bool, in_pieces);

        // The zip's size is known only once it is built; a boundary case
        // stalls where two full pieces end exactly at the end of the file.
        const qint64 two_pieces = DM::CHUNK_INITIAL + 2 * DM::CHUNK_INITIAL;
        auto stall_at = std::make_shared<qint64>(at);
        auto served_pieces = std::make_shared<int>(0);
        const auto handler = [shape, stall_at, served_pieces](const Request& r, const QByteArray& zip) -> Answer {
            const bool range = r.has_header("Range");
            if (shape == "silent")
                return range ? ranged(zip, r) : whole(zip).delay(1500);
            if (shape == "slow start")
                return whole(zip).delay(100);
            if (shape == "stall no size") {
                if (range)
                    return ranged(zip, r);
                Answer a = whole(zip).stall(*stall_at);
                a.send_length = false;
                return a;
            }
            if (shape == "chunked cut")
                return range ? ranged(zip, r) : whole(zip).with_chunks().cut(*stall_at);
            if (shape == "boundary") {
                if (range)
                    return ranged(zip, r, -1, false);
                Answer a = whole(zip).stall(*stall_at);
                a.send_length = false;
                return a;
            }
            if (shape == "flaky piece") {
                if (!range)
                    return whole(zip).stall(*stall_at);
                if (!is_probe(r) && ++*served_pieces == 2)
                    return Answer::text(503, "<html>busy</html>");
                return ranged(zip, r);
            }
            if (shape == "416 midway") {
                if (is_probe(r))
                    return ranged(zip, r);
                Answer a;
                a.status = 416;
                return a;
            }
            return whole(zip);  // "resume ignored": every request gets the whole file
        };
        const Served s = serve(audio, handler);
        if (*stall_at < 0)
            *stall_at = s.zip.size() - two_pieces;
        if (shape == "slow start")
            m_manager->timing.no_data_seconds = std::chrono::seconds(3);
        if (shape.startsWith("resume") || shape == "416 midway")
            write_partial(s.map, s.zip.left(*stall_at));
        if (error.contains("%1"))
            error = error.arg(BSUtil::format_bytes(*stall_at), BSUtil::format_bytes(s.zip.size()));

        const Run r = run(s.map);
        QCOMPARE(r.job->error, error);
        QCOMPARE(r.job->used_chunks, in_pieces);
        if (error.isEmpty()) {
            QCOMPARE(r.job->status, JobStatus::Done);
            QVERIFY(r.archive_seen);
            QCOMPARE(r.archive.size(), s.zip.size());
            QVERIFY(r.archive == s.zip);
            QCOMPARE(r.job->received, qint64(s.zip.size()));
            if (shape != "boundary")  // no size was ever told
                QCOMPARE(r.job->total, qint64(s.zip.size()));
            verify_installed(s);
        } else {
            QCOMPARE(r.job->status, JobStatus::Failed);
            QVERIFY(!r.archive_seen);
            QVERIFY(read(temp_archive(s.map)) == s.zip.left(*stall_at));
        }
        if (!in_pieces) {
            QCOMPARE(m_server->hits(s.path), 1);
            return;
        }
        // Ranged requests start where the bytes on disk end, asking for the
        // whole rest, and the count shown never goes back.
        const auto ranges = pieces(s);
        QVERIFY(!ranges.isEmpty());
        QCOMPARE(ranges.first().first, *stall_at);
        QVERIFY(ranges.first().second >= s.zip.size() - 1);
        QVERIFY(!r.piece_received.isEmpty());
        QVERIFY(r.piece_received.first() >= *stall_at);
        QVERIFY(std::is_sorted(r.piece_received.begin(), r.piece_received.end()));
    }

    void stop_during_pieces_then_retry_data()
    {
        QTest::addColumn<bool>("in_flight");
        QTest::newRow("between two pieces") << false;
        QTest::newRow("while a piece is on its way") << true;
    }

    void stop_during_pieces_then_retry()
    {
        QFETCH(bool, in_flight);
        const qint64 stall_at = 120000;
        // Pieces come slowly, so that one is surely on its way when the stop comes.
        const Served s = serve(400000, [stall_at](const Request& r, const QByteArray& zip) {
            if (!r.has_header("Range"))
                return whole(zip).stall(stall_at);
            return is_probe(r) ? ranged(zip, r) : ranged(zip, r).drip(4096, 25);
        });
        bool asked = false;
        const Run stopped = run(s.map, [this, &asked, in_flight, stall_at](const DM::JobPtr& job) {
            if (asked || !job->used_chunks || job->received < stall_at + DM::CHUNK_INITIAL)
                return;
            asked = true;
            if (in_flight)
                QTimer::singleShot(60, m_manager.get(), [this, job] { QVERIFY(m_manager->cancel(job)); });
            else
                QVERIFY(m_manager->cancel(job));
        });
        QCOMPARE(stopped.job->status, JobStatus::Stopped);
        QCOMPARE(stopped.job->error, QString());
        // The bytes of the request on its way stay where they belong.
        const qint64 kept = stopped.job->received;
        QVERIFY(kept >= stall_at + DM::CHUNK_INITIAL && kept < s.zip.size());
        QVERIFY(read(temp_archive(s.map)) == s.zip.left(kept));

        // The retry goes on from the bytes on disk, without a whole request.
        set_shape(s, [](const Request& r, const QByteArray& zip) {
            return r.has_header("Range") ? ranged(zip, r) : whole(zip).stall(0);
        });
        m_server->clear_log();
        QByteArray archive;
        QObject context;
        connect(m_manager.get(), &DM::job_updated, &context, [&archive](DM::JobPtr job) {
            if (job && job->status == JobStatus::Installing)
                archive = read(job->zip_path);
        });
        m_manager->retry(stopped.job);
        QVERIFY(wait_final(stopped.job));
        QCOMPARE(stopped.job->status, JobStatus::Done);
        QCOMPARE(stopped.job->warning,
                 QStringLiteral("докачиваю прерванный файл (%1)").arg(BSUtil::format_bytes(kept)));
        QVERIFY(archive == s.zip);
        for (const Request& r : m_server->requests_for(s.path))
            QVERIFY(r.has_header("Range"));
        QCOMPARE(pieces(s).first(), qMakePair(kept, qint64(s.zip.size() - 1)));
        verify_installed(s);
    }

    void killed_process_is_continued_by_a_new_one()
    {
        const qint64 stall_at = 300000;
        const Served s = serve(700000, [stall_at](const Request& r, const QByteArray& zip) {
            return r.has_header("Range") ? ranged(zip, r) : whole(zip).stall(stall_at);
        });

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(CHILD_URL, m_server->url(s.path));
        env.insert(CHILD_HASH, s.map->hash());
        env.insert(CHILD_ID, s.map->id);
        env.insert(CHILD_SETTINGS, m_home.filePath("child-settings.cfg"));
        env.insert(CHILD_THRESHOLD, QString::number(stall_at / 2));
        env.insert("XDG_DATA_HOME", m_home.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(5000));

        // The server lives on this thread: wait with the event loop running.
        QString line;
        QElapsedTimer clock;
        clock.start();
        while (line.isEmpty() && child.state() != QProcess::NotRunning && clock.elapsed() < 15000) {
            QTest::qWait(10);
            while (child.canReadLine() && line.isEmpty()) {
                const QString got = QString::fromUtf8(child.readLine()).trimmed();
                if (got.startsWith(ON_DISK_LINE) || got.startsWith(ENDED_LINE))
                    line = got;
            }
        }
        child.kill();  // SIGKILL: no chance to tidy up
        QVERIFY(child.waitForFinished(5000));
        QVERIFY2(line.startsWith(ON_DISK_LINE), qPrintable(line));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        const qint64 partial = QFileInfo(temp_archive(s.map)).size();
        QVERIFY2(partial >= stall_at / 2 && partial <= stall_at, qPrintable(QString::number(partial)));
        QVERIFY(read(temp_archive(s.map)) == s.zip.left(partial));

        // A manager of this process, which never saw the job, takes it up.
        m_server->clear_log();
        const Run r = run(s.map);
        QCOMPARE(r.job->status, JobStatus::Done);
        QCOMPARE(r.job->warning, QStringLiteral("докачиваю прерванный файл (%1)").arg(BSUtil::format_bytes(partial)));
        QVERIFY(r.archive == s.zip);
        for (const Request& req : m_server->requests_for(s.path))
            QVERIFY(req.has_header("Range"));
        QCOMPARE(pieces(s).first().first, partial);
        verify_installed(s);
    }

    void archive_faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("kept");
        QTest::newRow("damaged entry data") << "corrupt" << "Скачанный файл не читается как zip-архив" << true;
        // Opens as no ZIP at all: dropped, so the retry downloads afresh.
        QTest::newRow("truncated archive") << "truncated" << "Скачанный файл не читается как zip-архив" << false;
        QTest::newRow("archive without entries") << "empty" << "Архив пуст" << true;
    }

    void archive_faults()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        QFETCH(bool, kept);
        // The archive arrives whole and intact over the wire; its bytes are the fault.
        auto bytes = std::make_shared<QByteArray>();
        const Served s = serve(60000, [bytes](const Request& r, const QByteArray&) {
            Answer a = whole(*bytes);
            return a.honour_ranges();
        });
        if (fault == "corrupt")
            *bytes = corrupt_entry(s.zip, "song.egg");
        else if (fault == "truncated")
            *bytes = s.zip.left(s.zip.size() / 2);
        else
            *bytes = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');  // the end record alone
        QVERIFY(!bytes->isEmpty());

        const Run r = run(s.map);
        QCOMPARE(r.job->status, JobStatus::Failed);
        QCOMPARE(r.job->error, error);
        if (kept)
            QVERIFY(read(temp_archive(s.map)) == *bytes);  // kept for the retry
        else
            QVERIFY(!QFileInfo::exists(temp_archive(s.map)));
        // A failed unpacking leaves nothing that would pass for the map.
        m_manager->refresh_installed();
        QCOMPARE(m_manager->installed_path(s.map), QString());
        const auto again = m_manager->enqueue(s.map, DM::TARGET_INBOX);
        QVERIFY(wait_final(again));
        QCOMPARE(again->status, JobStatus::Failed);
        QCOMPARE(again->error, error);
    }

    void killed_install_leaves_nothing_installed()
    {
        // A map whose last file is large enough that the kill lands inside it.
        QList<Entry> files = MapArchive::synthetic_map(QStringLiteral("Killed"));
        files.last().data = QByteArray(200 * 1024 * 1024, '\0');
        const auto map = map_doc(MapBuilder::map_id(990), MapArchive::beatsaver_hash(files), QString());
        QVERIFY(QuestPaths::ensure_dir(QuestPaths::beatsaver_temp_dir()));
        const QString zip = temp_archive(map);
        QVERIFY(MapArchive::write_zip(zip, files));
        files.clear();

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(CHILD_INSTALL, zip);
        env.insert(CHILD_HASH, map->hash());
        env.insert(CHILD_ID, map->id);
        env.insert(CHILD_SETTINGS, m_home.filePath("child-settings.cfg"));
        env.insert("XDG_DATA_HOME", m_home.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(5000));

        // Kill it once its folder holds Info.dat, while the big file is written.
        const QString inbox = QuestPaths::resolve(QuestPaths::inbox_dir());
        bool seen = false;
        QElapsedTimer clock;
        clock.start();
        while (!seen && child.state() != QProcess::NotRunning && clock.elapsed() < 20000) {
            for (const QString& name : QDir(inbox).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
                seen = seen || QFileInfo::exists(inbox + "/" + name + "/Info.dat");
            if (!seen)
                QThread::msleep(1);
        }
        child.kill();
        QVERIFY(child.waitForFinished(5000));
        QVERIFY2(seen, "the install ended before it could be cut");
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        // Nothing under the map's name; the next start clears the rest, and
        // the kept archive installs.
        QVERIFY(!QFileInfo::exists(inbox + "/Matrix " + map->id));
        DownloadManager next(m_settings);
        QTRY_VERIFY(next.index_ready());
        QCOMPARE(next.installed_path(map), QString());
        QCOMPARE(QDir(inbox).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QVERIFY(QFileInfo::exists(zip));
        QFile::remove(zip);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(CHILD_URL))
        return run_child();
    if (qEnvironmentVariableIsSet(CHILD_INSTALL))
        return run_install_child();
    FaultMatrixTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "fault_matrix_test.moc"
