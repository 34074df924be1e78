/*
 * Checks how headset paths map to a desktop folder, how folders are probed for writing, and how
 * the two game targets are found and described. Paths under /sdcard resolve to a fake_storage
 * folder below the app data location, which initTestCase moves into a temporary directory. The
 * device facts are shared process state, so init clears them and deletes the fake storage before
 * each test and each data row. A test then creates just the folders its case needs, runs the
 * detection and compares the path, flags and status text.
 */
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/fake_device_info.h"
#include "library/quest_paths.h"

using namespace QuestPaths;

class QuestPathsTest : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, since the whole fake storage sits inside it; its
    // destructor removes the directory.
    QTemporaryDir m_home;

    // The functions under test take the /sdcard form and resolve it themselves. This is for places
    // where a test touches the disk directly through Qt.
    static QString real(const QString& path) { return resolve(path); }
    static void make(const QString& path) { QVERIFY(QDir().mkpath(resolve(path))); }
    // A folder that refuses the probe, even to root: the probe's name is taken by a folder.
    static void block_probe(const QString& path) { QVERIFY(QDir().mkpath(resolve(path) + "/" + WRITE_TEST_FILE)); }

private Q_SLOTS:
    // Must run before anything asks for the app data location, because Qt on Linux derives that
    // from XDG_DATA_HOME.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
    }

    void init()
    {
        DeviceInfo::set_current(nullptr);
        // Clears the folders of the previous test or row. Without it a levels folder created by
        // one detection would be found as existing by the next.
        QDir(real(QStringLiteral("/sdcard"))).removeRecursively();
    }

    void resolve_maps_headset_paths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected_rest");  // after the app data folder; empty: unchanged
        QTest::newRow("android data") << "/sdcard/Android/data/x" << "/fake_storage/Android/data/x";
        QTest::newRow("mod data") << "/sdcard/ModData/x" << "/fake_storage/ModData/x";
        QTest::newRow("root") << "/sdcard" << "/fake_storage";
        QTest::newRow("home") << "/home/u/maps" << "";
        // Shares the leading characters of /sdcard but is another folder, so a bare prefix match
        // would wrongly move it.
        QTest::newRow("look-alike") << "/sdcardx/maps" << "";
        QTest::newRow("empty") << "" << "";
    }

    void resolve_maps_headset_paths()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected_rest);
        const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // Confirms that the override took effect, since init deletes recursively below this base.
        QVERIFY(base.startsWith(m_home.path()));
        // An empty rest means the path must come back as it was: /home/u/maps stays the same,
        // while /sdcard/ModData/x becomes the base plus /fake_storage/ModData/x.
        QCOMPARE(resolve(path), expected_rest.isEmpty() ? path : base + expected_rest);
    }

    void resolve_follows_the_build_not_the_device_facts()
    {
        // A desktop build told that it runs on a headset still keeps its
        // hands off the machine's real /sdcard.
        auto device = std::make_shared<FakeDeviceInfo>();
        device->android = true;
        DeviceInfo::set_current(device);
        QVERIFY(resolve(QStringLiteral("/sdcard/ModData/x")).endsWith(QStringLiteral("/fake_storage/ModData/x")));
    }

    void own_folders()
    {
        QCOMPARE(inbox_dir(), QStringLiteral("/sdcard/Android/data/com.morvane.tundrel/files/Tundrel/inbox"));
        QCOMPARE(beatsaver_temp_dir(), QStringLiteral("/sdcard/Android/data/com.morvane.tundrel/files/Tundrel/cache/tmp"));
        QCOMPARE(inbox_dir_rel(), QStringLiteral("Android/data/com.morvane.tundrel/files/Tundrel/inbox"));
        // Only the /sdcard spelling counts as storage here; the other spelling yields an empty
        // string, while /sdcard/x/y yields x/y.
        QCOMPARE(relative_to_storage(QStringLiteral("/storage/emulated/0/x")), QString());
        QCOMPARE(relative_to_storage(QStringLiteral("/sdcard/x/y")), QStringLiteral("x/y"));
        // The trailing /. makes cp copy the contents of the inbox, so the maps land directly in
        // CustomSongs and not in a nested inbox folder.
        QCOMPARE(song_beater_adb_command(),
                 QStringLiteral("adb shell cp -r /sdcard/Android/data/com.morvane.tundrel/files/Tundrel/inbox/. "
                                "/sdcard/Android/data/com.Playito.SongBeater/CustomSongs/"));
        QVERIFY(file_manager_hint().startsWith(QStringLiteral("1) «Открыть папку с картами»")));
    }

    void permission_data()
    {
        QTest::addColumn<bool>("android");
        QTest::addColumn<QStringList>("granted");
        QTest::addColumn<bool>("access");
        QTest::addColumn<QString>("text");
        // Off Android access is reported as granted even with an empty permission list.
        QTest::newRow("desktop") << false << QStringList() << true
                                 << "Не Android: проверка прав не требуется";
        QTest::newRow("granted") << true << QStringList{ALL_FILES_PERMISSION} << true
                                 << "Доступ ко всем файлам: разрешён";
        // Holds an unrelated permission, so a check that merely looked for a non-empty list would
        // fail this row.
        QTest::newRow("denied") << true << QStringList{"android.permission.CAMERA"} << false
                                << "Доступ ко всем файлам: нет — карты в Beat Saber записать не получится";
    }

    void permission()
    {
        QFETCH(bool, android);
        QFETCH(QStringList, granted);
        QFETCH(bool, access);
        QFETCH(QString, text);
        auto device = std::make_shared<FakeDeviceInfo>();
        device->android = android;
        device->permissions = granted;
        DeviceInfo::set_current(device);
        QCOMPARE(has_all_files_access(), access);
        QCOMPARE(permission_text(), text);
        // Called in all three rows: on Android the request goes out even if the permission is
        // already granted, on desktop nothing is requested.
        request_all_files_access();
        QCOMPARE(device->requested_permissions, android ? QStringList{ALL_FILES_PERMISSION} : QStringList());
    }

    // Qt treats an empty QDir path as the current directory, so without these early refusals an
    // empty setting could list or probe the working directory.
    void empty_paths_are_never_touched()
    {
        QVERIFY(!dir_exists(QString()));
        QVERIFY(!ensure_dir(QString()));
        QVERIFY(!is_writable(QString()));
        QVERIFY(!can_write_or_create(QString()));
        QVERIFY(list_subdirs(QString()).isEmpty());
    }

    // The order matters: is_writable must fail while the folder is missing and must not create it,
    // then can_write_or_create makes it, and only after that does is_writable succeed.
    void write_probe()
    {
        const QString dir = QStringLiteral("/sdcard/probe");
        QVERIFY(!is_writable(dir));  // missing
        QVERIFY(can_write_or_create(dir));
        QVERIFY(dir_exists(dir));
        QVERIFY(is_writable(dir));
        QVERIFY(!QFile::exists(real(dir) + "/" + WRITE_TEST_FILE));  // the probe is gone again
        const QString blocked = QStringLiteral("/sdcard/blocked");
        block_probe(blocked);
        // This folder does exist, so both calls have to fail on the probe itself and not on a
        // missing directory.
        QVERIFY(!is_writable(blocked));
        QVERIFY(!can_write_or_create(blocked));
    }

    void list_subdirs_skips_hidden_and_files()
    {
        const QString dir = QStringLiteral("/sdcard/list");
        for (const char* name : {".trash", "A", "B"})
            make(dir + "/" + name);
        QFile file(real(dir) + "/file.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QStringList names = list_subdirs(dir);
        // Sorted so that the test does not depend on the order in which the folders are listed.
        names.sort();
        QCOMPARE(names, (QStringList{"A", "B"}));
        // The second argument caps the number of names; two folders qualify here and one comes
        // back.
        QCOMPARE(list_subdirs(dir, 1).size(), 1);
        QVERIFY(list_subdirs(QStringLiteral("/sdcard/none")).isEmpty());
        make(inbox_dir() + "/Map one");
        QCOMPARE(inbox_maps(), QStringList{"Map one"});
    }

    void beat_saber_prefers_first_candidate()
    {
        // The less preferred folder is created first, so the result cannot come from creation
        // order.
        make(BEAT_SABER_ALT_LEVELS);
        make(BEAT_SABER_LEVELS);
        const TargetPtr t = detect_beat_saber();
        QCOMPARE(t->path, BEAT_SABER_LEVELS);
        // The candidates are listed in order of preference whether or not they exist; the legacy
        // folder was never created here.
        QCOMPARE(t->candidates, (QStringList{BEAT_SABER_LEVELS, BEAT_SABER_LEVELS_LEGACY, BEAT_SABER_ALT_LEVELS}));
        QVERIFY(t->is_usable());
        QCOMPARE(t->status_text(), QStringLiteral("папка найдена, запись разрешена"));
    }

    // The levels folder is absent in each row; what else exists decides which explanation the user
    // gets.
    void beat_saber_missing_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("note");
        QTest::newRow("nothing") << QString() << "Beat Saber не найден на устройстве";
        QTest::newRow("modded") << MOD_DATA_ROOT << "Beat Saber модифицирован, но папка SongCore ещё не создана";
        QTest::newRow("plain game") << "/sdcard/Android/data/" + BEAT_SABER_PACKAGE
                                    << "Beat Saber установлен, но модов (SongCore/MBF) нет — кастомные уровни игра не увидит";
    }

    void beat_saber_missing()
    {
        QFETCH(QString, existing);
        QFETCH(QString, note);
        if (!existing.isEmpty())
            make(existing);
        const TargetPtr first = detect_beat_saber();
        // exists tells what was found before the folder was created, so it is false while writable
        // is true. A target is not usable in that state, and the status text still explains what
        // was missing.
        QVERIFY(!first->exists);
        QVERIFY(first->writable);  // the storage let it create the folder
        QVERIFY(!first->is_usable());
        QCOMPARE(first->path, BEAT_SABER_LEVELS);
        QCOMPARE(first->status_text(), note);
        // The folder made by the first detection is found by the next.
        const TargetPtr second = target_for(TARGET_BEAT_SABER);
        QVERIFY(second->is_usable());
        QCOMPARE(second->status_text(), QStringLiteral("папка найдена, запись разрешена"));
    }

    void beat_saber_not_writable()
    {
        // Only the legacy folder is created, so detection passes over the missing first candidate
        // and settles on this one even though it cannot be written.
        block_probe(BEAT_SABER_LEVELS_LEGACY);
        const TargetPtr t = detect_beat_saber();
        QCOMPARE(t->path, BEAT_SABER_LEVELS_LEGACY);
        // For Beat Saber a refused write is put down to the missing permission, so
        // direct_write_blocked stays false.
        QVERIFY(t->exists && !t->writable && !t->direct_write_blocked);
        QCOMPARE(t->status_text(), QStringLiteral("нет доступа на запись (нужно право «Доступ ко всем файлам»)"));
    }

    // The same refused probe as for Beat Saber, but here it sets direct_write_blocked and the text
    // names an Android restriction, not a permission the user could grant.
    void song_beater_blocked()
    {
        block_probe(SONG_BEATER_DIR_ALT);
        const TargetPtr t = detect_song_beater();
        QCOMPARE(t->path, SONG_BEATER_DIR_ALT);
        QVERIFY(t->exists);
        QVERIFY(!t->writable);
        QVERIFY(t->direct_write_blocked);
        QVERIFY(!t->is_usable());
        QCOMPARE(t->status_text(), QStringLiteral("Android запрещает сторонним приложениям писать в Android/data другой игры"));
    }

    // The steps build on each other within one storage: nothing, then the game's package folder,
    // then the shared folder. Each detection looks at the disk afresh, so t has to be fetched
    // again after each change.
    void song_beater_missing()
    {
        TargetPtr t = detect_song_beater();
        // With an empty note the status text falls back to the general wording.
        QVERIFY(!t->exists && !t->writable && t->note.isEmpty());
        QCOMPARE(t->status_text(), QStringLiteral("папка не найдена"));
        QVERIFY(!dir_exists(SONG_BEATER_DIR));  // nothing is created for Song Beater
        make("/sdcard/Android/data/" + SONG_BEATER_PACKAGE);
        t = detect_song_beater();
        QCOMPARE(t->status_text(), QStringLiteral("Song Beater установлен, папка CustomSongs пока не создана игрой"));
        // The package folder from the previous step is still there, yet the shared folder is
        // chosen and is usable at once.
        make(SONG_BEATER_SHARED);
        t = detect_song_beater();
        QCOMPARE(t->path, SONG_BEATER_SHARED);
        QVERIFY(t->is_usable());
    }

    void detect_all_and_target_for()
    {
        // The storage is empty here, so both targets are returned even when no game is found, Beat
        // Saber first.
        const QList<TargetPtr> all = detect_all();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all.at(0)->id, TARGET_BEAT_SABER);
        QCOMPARE(all.at(1)->label, QStringLiteral("Song Beater"));
        // The inbox has its own folder functions but is no game target, so its id gives a null
        // pointer just like an unknown one.
        QVERIFY(!target_for(QStringLiteral("inbox")));
        QVERIFY(!target_for(QStringLiteral("x")));
        QCOMPARE(target_for(TARGET_SONG_BEATER)->id, TARGET_SONG_BEATER);
    }
};

// These tests need no windows, so the guiless main runs them without a display.
QTEST_GUILESS_MAIN(QuestPathsTest)
#include "quest_paths_test.moc"
