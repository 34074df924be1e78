/*
 * Runs the download manager against a fake HTTP server to check what an update does to a folder
 * that already holds an older version. Both tests lay the old version on disk with install_old,
 * publish an answer for the new one, queue it with enqueue_update and wait for the job's final
 * status before reading the folder back. One expects the new files alone in the same place, the
 * other expects a body that is no archive to leave the old files as they were. The manager, the
 * server and the waiting come from the inherited fixture, set up and torn down around each test.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include "library/download_manager.h"
#include "library/installer.h"
#include "library/quest_paths.h"
#include "net/json.h"
#include "support/download_fixture.h"
#include "support/fake_http_server.h"
#include "support/map_archive.h"
#include "support/map_builder.h"

using DM = DownloadManager;
using MapArchive::Entry;

// An update puts the new version in place of the installed folder, whole,
// in one step, whatever the folder held: a folder that holds the older
// version is never "taken" and never kept beside the new one.
class MapUpdateInstallTest : public QObject, public DownloadFixture {
    Q_OBJECT

    QString levels() const { return QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS); }

    // The hash is computed from the same entries that go into the zip, so the map's metadata
    // agrees with the served bytes. The URL contains the id, so maps with different ids get
    // different answers.
    BSModels::MapPtr serve_new(const QString& id, const QList<Entry>& files)
    {
        FakeHttpServer::Answer answer;
        answer.body = MapArchive::zip_bytes(files);
        answer.honour_ranges();
        const QString path = QStringLiteral("/cdn/%1.zip").arg(id);
        m_server->on("GET", path, answer);
        return BSModels::Map::from_dict(MapBuilder::MapDoc(id)
                                            .name(QStringLiteral("Song"))
                                            .hash(MapArchive::beatsaver_hash(files))
                                            .set_version(QStringLiteral("downloadURL"), m_server->url(path))
                                            .json());
    }

    // Returns void because QVERIFY leaves the function with a plain return on failure.
    void install_old(const QString& folder, const QString& id, const QList<Entry>& files, bool marker)
    {
        QDir().mkpath(folder);
        for (const Entry& entry : files) {
            QFile file(folder + QLatin1Char('/') + entry.name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(entry.data);
        }
        // This file is in neither version's entry list. Unpacking the new files over the old
        // folder would leave it behind, so it tells a merge from a real replacement.
        QFile extra(folder + QStringLiteral("/only-in-old.dat"));
        QVERIFY(extra.open(QIODevice::WriteOnly));
        extra.write("old");
        // The marker records the old version's hash. Without it the folder has only bare map
        // files.
        if (marker)
            QVERIFY(Installer::write_marker(folder, id, QStringLiteral("Song"), MapArchive::beatsaver_hash(files)));
    }

private Q_SLOTS:
    void initTestCase() { fixture_init_case(); }
    void init() { fixture_init(); }
    void cleanup() { fixture_cleanup(); }

    void replaces_the_folder_whole_data()
    {
        QTest::addColumn<bool>("marker");
        QTest::newRow("installed by us") << true;
        QTest::newRow("put there by another tool") << false;
    }

    void replaces_the_folder_whole()
    {
        QFETCH(bool, marker);
        const QString id = MapBuilder::map_id(7);
        const QList<Entry> old_files = MapArchive::synthetic_map(QStringLiteral("Song"), {QStringLiteral("Hard.dat")});
        // Same id and name as the old version but one more difficulty, so the two versions differ
        // in content.
        const QList<Entry> new_files =
            MapArchive::synthetic_map(QStringLiteral("Song"), {QStringLiteral("Hard.dat"), QStringLiteral("Expert.dat")});
        const QString folder = levels() + QStringLiteral("/Song");
        install_old(folder, id, old_files, marker);
        const BSModels::MapPtr map = serve_new(id, new_files);
        // The old folder was written straight to disk, so the manager has to rescan before it can
        // know about it.
        m_manager->refresh_installed();
        if (marker)
            QCOMPARE(m_manager->installed_path(map), folder);

        // The folder is handed over explicitly, so the row without a marker has a target too.
        const DM::JobPtr job = m_manager->enqueue_update(map, folder, QuestPaths::TARGET_BEAT_SABER);
        QCOMPARE(job->replace_folder, folder);
        QVERIFY(wait_final(job));
        QCOMPARE(job->status, JobStatus::Done);
        QCOMPARE(job->error, QString());

        // The new version alone, in the same folder; nothing beside it.
        QList<Entry> on_disk = MapArchive::read_folder(folder);
        // The marker is not part of the served archive, so it is taken out here and checked on its
        // own below.
        on_disk.removeIf([](const Entry& e) { return e.name == Installer::MARKER_FILE; });
        QList<Entry> wanted = new_files;
        // The comparison goes by index, so the wanted entries are put in name order to line up
        // with the listing from disk.
        std::sort(wanted.begin(), wanted.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        // Comparing sizes first keeps at(i) in range and also catches a leftover only-in-old.dat.
        QCOMPARE(on_disk.size(), wanted.size());
        for (qsizetype i = 0; i < wanted.size(); ++i) {
            QCOMPARE(on_disk.at(i).name, wanted.at(i).name);
            QCOMPARE(on_disk.at(i).data, wanted.at(i).data);
        }
        // Hidden folders are listed too, so a dot-named working or backup folder left beside the
        // map would fail this.
        QCOMPARE(QDir(levels()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Song")});
        // In the row without a marker this file can only come from the update, as the old folder
        // had none.
        const QJsonObject written =
            Json::parse_object(*Json::read_file(folder + QLatin1Char('/') + Installer::MARKER_FILE));
        QCOMPARE(written.value(QStringLiteral("hash")).toString(), map->hash());
        QCOMPARE(written.value(QStringLiteral("id")).toString(), id);
        QCOMPARE(m_manager->installed_path(map), folder);
        // A normal download of the same map now finds it installed.
        QCOMPARE(m_manager->enqueue(map, QuestPaths::TARGET_BEAT_SABER)->status, JobStatus::Skipped);
    }

    void a_failed_update_leaves_the_old_version()
    {
        const QString id = MapBuilder::map_id(8);
        const QList<Entry> old_files = MapArchive::synthetic_map(QStringLiteral("Song"));
        const QString folder = levels() + QStringLiteral("/Song");
        install_old(folder, id, old_files, true);
        // Read from disk, because old_files lacks the marker and the extra file that install_old
        // adds.
        const QList<Entry> before = MapArchive::read_folder(folder);
        FakeHttpServer::Answer broken;
        broken.body = "this is no zip archive at all";
        m_server->on("GET", QStringLiteral("/cdn/broken.zip"), broken);
        const BSModels::MapPtr map = BSModels::Map::from_dict(
            MapBuilder::MapDoc(id).name(QStringLiteral("Song")).set_version(QStringLiteral("downloadURL"), m_server->url(QStringLiteral("/cdn/broken.zip"))).json());
        const DM::JobPtr job = m_manager->enqueue_update(map, folder, QuestPaths::TARGET_BEAT_SABER);
        QVERIFY(wait_final(job));
        QCOMPARE(job->status, JobStatus::Failed);
        const QList<Entry> after = MapArchive::read_folder(folder);
        QCOMPARE(after.size(), before.size());
        for (qsizetype i = 0; i < before.size(); ++i)
            QCOMPARE(after.at(i).data, before.at(i).data);
        // A failed job must not leave a half-unpacked folder beside the old one either.
        QCOMPARE(QDir(levels()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Song")});
    }
};

QTEST_GUILESS_MAIN(MapUpdateInstallTest)
#include "map_update_install_test.moc"
