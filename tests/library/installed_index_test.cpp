// The saved installed-map table: read at start, re-checked by modification
// time, updated in place, never trusted over the disk.

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

#include "net/json.h"
#include "library/download_manager.h"
#include "library/installed_index.h"
#include "library/installer.h"
#include "library/quest_paths.h"
#include "support/fake_http_server.h"
#include "support/map_archive.h"
#include "support/map_builder.h"

using DM = DownloadManager;

namespace {

BSModels::MapPtr make_map(const QString& id, const QString& name)
{
    return BSModels::Map::from_dict(MapBuilder::MapDoc(id).name(name).hash(QString(40, 'a')).json());
}

// Sets a path's modification time to a fixed moment long past.
void make_old(const QString& path, int seconds = 0)
{
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = 1600000000 + seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

}  // namespace

class InstalledIndexTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    AppSettingsPtr m_settings;

    QString index_file() const { return m_home.filePath(QStringLiteral("index.json")); }
    static QString levels() { return QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS); }

    // A manager whose index has read the disk (or the table) once.
    std::unique_ptr<DM> manager()
    {
        auto made = std::make_unique<DM>(m_settings, nullptr, index_file());
        QElapsedTimer clock;
        clock.start();
        while (!made->index_ready() && clock.elapsed() < 10000)
            QTest::qWait(2);
        if (!made->index_ready())
            qWarning("the index did not become ready");
        return made;
    }

    // A map folder with a marker, as an install leaves it, its time set back.
    static void plant(const QString& name, const QString& id)
    {
        const QString folder = QDir(levels()).filePath(name);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(Json::write_file_atomic(folder + "/Info.dat", "{}"));
        QVERIFY(Installer::write_marker(folder, make_map(id, name)));
        make_old(folder);
    }

    // Rewrites a marker in place: the folder's own time does not move.
    static void rewrite_marker(const QString& name, const QString& id)
    {
        QFile marker(QDir(levels()).filePath(name) + "/" + DM::MARKER_FILE);
        QVERIFY(marker.open(QIODevice::WriteOnly | QIODevice::Truncate));
        marker.write(Json::pretty(QJsonObject{{"id", id}}));
        marker.close();
        make_old(QDir(levels()).filePath(name));
    }

    InstalledIndex::Roots saved() const
    {
        bool ok = false;
        const auto roots = InstalledIndex::parse(Json::read_file(index_file()).value_or(QByteArray()), &ok);
        return ok ? roots : InstalledIndex::Roots{};
    }

    QString saved_id(const QString& name) const
    {
        for (const auto& root : saved())
            if (root.path == levels())
                for (const auto& folder : root.folders)
                    if (folder.name == name)
                        return folder.id;
        return QStringLiteral("(absent)");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
    }

    void init()
    {
        QDir(QuestPaths::resolve(QStringLiteral("/sdcard"))).removeRecursively();
        QFile::remove(index_file());
        m_settings = std::make_shared<AppSettings>(nullptr, m_home.filePath(QStringLiteral("settings.cfg")));
        QVERIFY(QDir().mkpath(levels()));
        plant("One", "id1");
        plant("Two", "id2");
        make_old(levels());
    }

    void saved_table_is_read_and_rechecked_by_time()
    {
        manager().reset();  // the first start reads every marker and saves the table
        QCOMPARE(saved_id("One"), QStringLiteral("id1"));

        // A marker changed without its folder's time moving: the table holds.
        rewrite_marker("One", "id9");
        QCOMPARE(manager()->installed_path(make_map("id1", "x")), levels() + "/One");

        // Once the folder's time moves, that folder is read again.
        make_old(levels() + "/One", 60);
        {
            const auto m = manager();
            QVERIFY(m->installed_path(make_map("id1", "x")).isEmpty());
            QCOMPARE(m->installed_path(make_map("id9", "x")), levels() + "/One");
        }
        // A folder added to a root moves the root's time: it is listed again.
        plant("Three", "id3");
        QCOMPARE(manager()->installed_path(make_map("id3", "x")), levels() + "/Three");
        QCOMPARE(saved_id("Three"), QStringLiteral("id3"));
    }

    void a_missing_folder_is_never_reported()
    {
        manager().reset();
        QDir(levels() + "/Two").removeRecursively();
        make_old(levels());  // the root looks untouched, the table still lists it
        const auto m = manager();
        QVERIFY(m->installed_path(make_map("id2", "x")).isEmpty());
        QCOMPARE(m->installed_path(make_map("id1", "x")), levels() + "/One");
        // Gone during the run too.
        QDir(levels() + "/One").removeRecursively();
        QVERIFY(!m->is_installed(make_map("id1", "x")));
    }

    void a_damaged_table_is_rebuilt_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{{{ not json");
        QTest::newRow("cut short") << QByteArray(R"({"roots":[{"folders":[["One","id1","","1600000000000000000"])");
        QTest::newRow("another version") << QByteArray(R"({"roots":[],"version":99})");
        QTest::newRow("folder of the wrong shape")
            << QByteArray(R"({"roots":[{"folders":[["One"]],"mtime":"0","path":"/x"}],"version":1})");
        QTest::newRow("an array") << QByteArray("[1,2,3]");
        QTest::newRow("empty") << QByteArray();
    }

    void a_damaged_table_is_rebuilt()
    {
        QFETCH(QByteArray, content);
        QFile file(index_file());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        {
            const auto m = manager();
            QCOMPARE(m->installed_path(make_map("id1", "x")), levels() + "/One");
            QCOMPARE(m->installed_path(make_map("id2", "x")), levels() + "/Two");
        }
        QCOMPARE(saved_id("One"), QStringLiteral("id1"));
        QCOMPARE(saved_id("Two"), QStringLiteral("id2"));
    }

    void an_install_updates_the_table_in_place()
    {
        manager().reset();
        rewrite_marker("Two", "id8");  // not re-read: the install does not rebuild
        const QList<MapArchive::Entry> files = MapArchive::synthetic_map("Fresh");
        FakeHttpServer server;
        QVERIFY(server.listening());
        FakeHttpServer::Answer answer;
        answer.body = MapArchive::zip_bytes(files);
        answer.honour_ranges();
        server.on("GET", "/fresh.zip", answer);
        const auto map = BSModels::Map::from_dict(MapBuilder::MapDoc("idf")
                                                      .name("Fresh")
                                                      .hash(MapArchive::beatsaver_hash(files))
                                                      .set_version("downloadURL", server.url("/fresh.zip"))
                                                      .json());
        {
            const auto m = manager();
            m_settings->set_target_dir(QuestPaths::TARGET_BEAT_SABER, QuestPaths::BEAT_SABER_LEVELS);
            const auto job = m->enqueue(map, QuestPaths::TARGET_BEAT_SABER);
            QTRY_VERIFY_WITH_TIMEOUT(!job->is_active(), 15000);
            QCOMPARE(job->status, JobStatus::Done);
            QCOMPARE(m->installed_path(map), levels() + "/Fresh");
            QCOMPARE(m->installed_path(make_map("id2", "x")), levels() + "/Two");
        }
        QCOMPARE(saved_id("Fresh"), QStringLiteral("idf"));
        QCOMPARE(saved_id("Two"), QStringLiteral("id2"));
        QCOMPARE(saved_id("One"), QStringLiteral("id1"));
    }

    // A name in the table that is not one plain folder name would make a
    // folder outside the levels folder count as an installed map; such a
    // table is read again from the disk instead.
    void names_in_the_table_are_single_folder_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("climbing out") << "../../outside/dir_with_marker";
        QTest::newRow("a path") << "sub/dir_with_marker";
        QTest::newRow("the parent") << "..";
        QTest::newRow("a NUL") << QStringLiteral("dir") + QChar(0) + QStringLiteral("x");
    }

    void names_in_the_table_are_single_folder_names()
    {
        QFETCH(QString, name);
        const QString outside = QDir::cleanPath(levels() + "/../../outside/dir_with_marker");
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QDir().mkpath(levels() + "/sub/dir_with_marker"));
        for (const QString& folder : {outside, levels() + "/sub/dir_with_marker"}) {
            QVERIFY(Json::write_file_atomic(folder + "/Info.dat", "{}"));
            QVERIFY(Installer::write_marker(folder, make_map("out1", "Outside")));
            make_old(folder);
        }
        make_old(levels());
        manager().reset();  // a sound table of One and Two
        // The same table with the hostile entry added, every time as the disk has it.
        bool ok = false;
        InstalledIndex::Roots roots = InstalledIndex::parse(Json::read_file(index_file()).value_or(QByteArray()), &ok);
        QVERIFY(ok);
        for (auto& root : roots)
            if (root.path == levels())
                root.folders.append(InstalledIndex::Folder{name, "out1", QString(40, 'a'), Installer::mtime_ns(outside),
                                                           0, false});
        QVERIFY(Json::write_file_atomic(index_file(), InstalledIndex::serialize(roots, qint64(1) << 62)));

        const auto m = manager();
        QVERIFY(m->installed_path(make_map("out1", "Elsewhere")).isEmpty());
        QCOMPARE(m->installed_path(make_map("id1", "x")), levels() + "/One");
        QCOMPARE(saved_id(name), QStringLiteral("(absent)"));
    }

    // With no saved table, a start answers at once from the folders of the
    // maps' own names, and tells when the whole index is there.
    void a_first_start_answers_before_the_index_is_ready()
    {
        QVERIFY(QDir().mkpath(levels() + "/Renamed by hand"));
        QVERIFY(Json::write_file_atomic(levels() + "/Renamed by hand/Info.dat", "{}"));
        QVERIFY(Installer::write_marker(levels() + "/Renamed by hand", make_map("idr", "Original name")));
        QFile::remove(index_file());
        DM m(m_settings, nullptr, index_file());
        QSignalSpy changed(&m, &DM::installed_changed);
        if (!m.index_ready()) {
            // The map's own name is found; a folder of another name is not yet.
            QCOMPARE(m.installed_path(make_map("id1", "One")), levels() + "/One");
            QVERIFY(m.installed_path(make_map("idr", "Original name")).isEmpty());
        }
        QTRY_VERIFY(m.index_ready());
        QVERIFY(changed.size() >= 1);
        QCOMPARE(m.installed_path(make_map("idr", "Original name")), levels() + "/Renamed by hand");
        QCOMPARE(m.installed_path(make_map("id1", "x")), levels() + "/One");
    }

    void unmarked_folders_are_kept_in_the_table()
    {
        // A map copied in by hand: Info.dat, no marker.
        const QString hand = levels() + "/By hand";
        QVERIFY(QDir().mkpath(hand));
        QVERIFY(Json::write_file_atomic(hand + "/info.dat", "{}"));
        make_old(hand);
        make_old(levels());
        manager().reset();
        bool flagged = false;
        for (const auto& root : saved())
            for (const auto& folder : root.folders)
                flagged = flagged || (folder.name == "By hand" && folder.id.isEmpty() && folder.info);
        QVERIFY(flagged);
        QCOMPARE(manager()->installed_path(make_map("any", "By hand")), hand);
    }

    void a_root_configured_later_is_read()
    {
        const auto m = manager();
        QVERIFY(m->installed_path(make_map("id1", "x")).startsWith(levels()));
        QTemporaryDir custom;
        const QString folder = custom.filePath("Elsewhere");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(Installer::write_marker(folder, make_map("ide", "Elsewhere")));
        m_settings->set_target_dir(QuestPaths::TARGET_SONG_BEATER, custom.path());
        QTRY_COMPARE(m->installed_path(make_map("ide", "Other name")), folder);
    }
};

QTEST_GUILESS_MAIN(InstalledIndexTest)
#include "installed_index_test.moc"
