/*
 * Runs the installer and the manager's index of installed maps against real files in a temporary
 * home. Most cases build a list of archive entries, have job_for write it as a zip, let unpack
 * install it and refresh the index, then compare the outcome, the folders on disk and the path the
 * index reports. The naming, root-finding and hashing functions are also called directly, mostly
 * from data tables. init clears the /sdcard tree and builds new settings and a new manager before
 * each case and data row, so no row may count on folders another one installed there.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <thread>

#include "catalogue/bs_util.h"
#include "net/json.h"
#include "library/download_manager.h"
#include "library/installer.h"
#include "library/quest_paths.h"
#include "support/file_size_limit.h"
#include "support/map_archive.h"
#include "support/map_builder.h"
#include "support/test_main.h"

using DM = DownloadManager;
using MapArchive::Entry;

namespace {

// Goes through the map's JSON document instead of setting fields, so test maps take the from_dict
// route. An empty hash makes a map the installer cannot compare with folder contents, which
// several cases need.
BSModels::MapPtr make_map(const QString& id, const QString& name, const QString& hash)
{
    return BSModels::Map::from_dict(MapBuilder::MapDoc(id).name(name).hash(hash).json());
}

// Upper case is part of the contract: hash_variants results are compared with this text as plain
// strings, so lower-case digits would fail every such comparison.
QString sha1(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex()).toUpper();
}

// A file that cannot be read comes back as empty bytes. Compare with known non-empty data when the
// file's presence matters.
QByteArray read(const QString& path)
{
    return Json::read_file(path).value_or(QByteArray());
}

// Names of the folders under a destination, staging folders included.
QStringList folders_in(const QString& dir)
{
    // QDir::Hidden is needed because entryList leaves out dot-named folders by default, and a
    // leftover with such a name would then go unnoticed. A destination that does not exist gives
    // an empty list.
    return QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

}  // namespace

// Qt Test uses one object for the whole run. The settings and the manager are replaced by init
// before each row, while m_home and m_serial live through all of them.
class InstallTest : public QObject {
    Q_OBJECT

private:
    // Holds the settings file and is set as XDG_DATA_HOME. The folder is deleted together with the
    // test object.
    QTemporaryDir m_home;
    // Owns the index that installed_path asks. Its start-up pass runs in the background, so a test
    // that depends on that pass must wait for index_ready.
    std::unique_ptr<DownloadManager> m_manager;
    AppSettingsPtr m_settings;
    // Not reset between rows, so each archive gets a file name of its own: job1.zip, job2.zip and
    // so on. real_maps also builds its map ids from it.
    int m_serial = 0;

    // The destination used by most cases: the default Beat Saber folder.
    static QString dest() { return QuestPaths::BEAT_SABER_LEVELS; }
    // An empty name gives the levels folder itself, which the folders_in checks use. A trailing
    // slash is kept, so real("Taken/") can be joined directly with the marker's file name.
    static QString real(const QString& name) { return QDir(QuestPaths::resolve(dest())).filePath(name); }

    // A map's archive in the temporary folder, as the pipeline hands it on.
    struct Unpack {
        BSModels::MapPtr map;
        // The path before resolving. unpack derives both the path shown in messages and the real
        // one from it, whereas zip_path below is already resolved.
        QString dest_dir;
        QString zip_path;
    };
    using UnpackPtr = std::shared_ptr<Unpack>;

    // Writes the archive but does not install it. Cases that damage or replace the zip first, or
    // look at it afterwards, call this and unpack separately; the others use install.
    UnpackPtr job_for(const BSModels::MapPtr& map, const QList<Entry>& entries, const QString& dest_dir = dest())
    {
        auto job = std::make_shared<Unpack>();
        job->map = map;
        job->dest_dir = dest_dir;
        job->zip_path = QuestPaths::resolve(QuestPaths::beatsaver_temp_dir()) + QStringLiteral("/job%1.zip").arg(++m_serial);
        QDir().mkpath(QFileInfo(job->zip_path).absolutePath());
        // A warning instead of QVERIFY, because that macro returns without a value and cannot be
        // used in a function that returns a job. The install that follows then reports the
        // failure.
        if (!MapArchive::write_zip(job->zip_path, entries))
            qWarning("could not write the test archive");
        return job;
    }

    // Unpacks as the pipeline does; the manager's index then reads the disk again.
    Installer::Outcome unpack(const UnpackPtr& job)
    {
        const Installer::Outcome out = Installer::install(Installer::request_for(
            job->map, job->zip_path, QuestPaths::shown_path(job->dest_dir), QuestPaths::resolve(job->dest_dir)));
        // Runs after a failed install too, so the installed_path checks that follow are made
        // against what the attempt really left on the disk.
        m_manager->refresh_installed();
        return out;
    }

    // Shortcut for cases that do not need the archive's path. If the zip must be examined after
    // the install, keep the job from job_for and pass it to unpack.
    Installer::Outcome install(const BSModels::MapPtr& map, const QList<Entry>& entries, const QString& dest_dir = dest())
    {
        return unpack(job_for(map, entries, dest_dir));
    }

    // A folder holding another map (its own Info.dat), as another install left it.
    static void plant_other_map(const QString& folder)
    {
        // Writes no marker, so the folder can be told apart by its Info.dat and its name alone. A
        // failing QVERIFY in here marks the test as failed but returns from this helper alone; the
        // calling test goes on.
        QDir().mkpath(folder);
        for (const Entry& e : MapArchive::synthetic_map(QStringLiteral("Other song"))) {
            QFile f(QDir(folder).filePath(e.name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(e.data);
        }
    }

private Q_SLOTS:
    // Runs once, before the first init. If it fails, Qt Test runs none of the cases.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Has to be set before init resolves its first path and builds a manager: on Linux,
        // QStandardPaths takes the data location from this variable.
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
    }

    // Runs before each data row as well as before each plain case. It removes the tree behind
    // /sdcard but not files elsewhere, such as settings.cfg.
    void init()
    {
        // Comes before the new manager is built, so that its start-up pass does not pick up
        // folders of the previous row.
        QDir(QuestPaths::resolve(QStringLiteral("/sdcard"))).removeRecursively();
        m_settings = std::make_shared<AppSettings>(nullptr, m_home.filePath(QStringLiteral("settings.cfg")));
        m_manager = std::make_unique<DownloadManager>(m_settings);
    }

    // Forbidden characters and line breaks become blanks, and runs of blanks shrink to one. In the
    // first row the slash gives one blank, and the colon with the blank after it gives two, which
    // collapse: "a b c".
    void sanitize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("separators") << "a/b: c" << "a b c";
        QTest::newRow("every forbidden character") << "a\\b*c?d\"e<f>g|h" << "a b c d e f g h";
        // No trim follows the replacement, so the blank made from the question mark remains.
        // Folder names depend on this order, so trimming later would change the names of such
        // maps.
        QTest::newRow("trailing question mark stays a blank") << "Song?" << "Song ";
        QTest::newRow("ends trimmed, inside line breaks") << "  \tOne\nTwo\r\n " << "One Two";
        QTest::newRow("control characters at the ends") << QString("\x01Name\x7f") << "Name";
        QTest::newRow("blank runs collapse") << "a     b" << "a b";
        // The limit is 80 characters. Here the first 80 are 79 x and one blank, and a blank left
        // at the cut is dropped, so 79 remain.
        QTest::newRow("100 characters") << QString(79, 'x') + "  " + QString(19, 'y') << QString(79, 'x');
        QTest::newRow("Cyrillic stays") << "Песня: ремикс" << "Песня ремикс";
        // Each sign takes two QChars, so 81 of them are 162 units. The limit counts code points
        // and keeps 80 signs; counting QChars would keep 40, and could cut a pair in half
        // elsewhere.
        QTest::newRow("80 code points outside the BMP")
            << QString::fromUtf8("\xF0\x9F\x8E\xB5").repeated(81) << QString::fromUtf8("\xF0\x9F\x8E\xB5").repeated(80);
    }

    void sanitize()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(Installer::sanitize(text), expected);
    }

    // The rows walk down the order of choice: the map's own name, song and author joined by " - ",
    // whichever of the two is present, the id, and last the fixed word "map". A blank text counts
    // as absent.
    void folder_name_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("song");
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name as it is") << "Believer" << "Song" << "Mapper" << "1a" << "Believer";
        QTest::newRow("song and author") << "" << "Song" << "Mapper" << "1a" << "Song - Mapper";
        QTest::newRow("song alone") << " " << "Song" << "" << "1a" << "Song";
        QTest::newRow("author alone") << "" << "" << "Mapper" << "1a" << "Mapper";
        QTest::newRow("id") << "" << "" << "" << "1a" << "1a";
        // Names that would address the destination or its parent.
        QTest::newRow("two dots") << ".." << "Song" << "Mapper" << "1a" << "Song - Mapper";
        QTest::newRow("one dot") << "." << "" << "" << "1a" << "1a";
        // Both the name and the song consist of dots and blanks, so both are passed over and the
        // author alone is left.
        QTest::newRow("dots and blanks") << ". . ." << "..." << "Mapper" << "1a" << "Mapper";
        // Sanitizing turns the slash into a blank and leaves ".. ..". The test for dots must
        // therefore look at the sanitized text, after which the id is taken.
        QTest::newRow("dots after sanitizing") << "../.." << "" << "" << "1a" << "1a";
        // The id goes through the same test as the other texts. Without the last fallback this map
        // would be given its parent directory as a folder.
        QTest::newRow("unusable id") << "" << "" << "" << ".." << "map";
        QTest::newRow("dots inside a name are fine") << "...Baby One More Time" << "" << "" << "1a"
                                                     << "...Baby One More Time";
    }

    void folder_name()
    {
        QFETCH(QString, name);
        QFETCH(QString, song);
        QFETCH(QString, author);
        QFETCH(QString, id);
        QFETCH(QString, expected);
        const auto map = BSModels::Map::from_dict(MapBuilder::MapDoc(id).song(song).level_author(author).name(name).json());
        QCOMPARE(Installer::folder_name(map), expected);
    }

    // The result is a prefix to strip, with its slash, or empty when there is nothing to strip.
    // Just files count: one file at the top, or files under two top folders, make it empty.
    void common_root_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("root");
        QTest::newRow("one top folder") << QStringList{"Top/", "Top/Info.dat", "Top/sub/a.dat"} << "Top/";
        QTest::newRow("file at the top") << QStringList{"Info.dat", "sub/a.dat"} << "";
        QTest::newRow("two top folders") << QStringList{"A/Info.dat", "B/x.dat"} << "";
        // "Other/" holds no file, so it does not count as a second top folder and "A/" is still
        // stripped.
        QTest::newRow("folder entries ignored") << QStringList{"Other/", "A/Info.dat"} << "A/";
        QTest::newRow("no files") << QStringList{"A/"} << "";
    }

    void common_root()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, root);
        QCOMPARE(Installer::common_root(names), root);
    }

    // The expected list has the digest of Info.dat alone first, then that of Info.dat followed by
    // the listed files in their listed order. A map's hash may match either one.
    void hash_variants()
    {
        QTemporaryDir dir;
        // Mixes usable names with elements of the wrong type: a string among the beatmaps, an
        // empty file name and a number among the sets. They are skipped without spoiling the rest.
        // The line breaks in the literal are part of the hashed bytes.
        const QByteArray info = R"({"_difficultyBeatmapSets":[{"_difficultyBeatmaps":[
            {"_beatmapFilename":"Expert.dat"},{"_beatmapFilename":"missing.dat"},
            {"_beatmapFilename":"Expert.dat"},"junk",{"_beatmapFilename":""}]}, 7]})";
        // Opening with WriteOnly truncates, so info.dat can be rewritten for each step. The file
        // is closed when the lambda returns, so the hash that follows reads complete contents.
        const auto write = [&dir](const QString& name, const QByteArray& data) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        };
        write("info.dat", info);
        // Stored as expert.DAT but listed as Expert.dat. The two mentions give info + "EXPERT" +
        // "EXPERT", with missing.dat adding nothing.
        write("expert.DAT", "EXPERT");
        const QString info_path = dir.filePath("info.dat");
        // A name listed twice counts twice; a missing file is left out; case is ignored.
        QCOMPARE(Installer::hash_variants(dir.path(), info_path),
                 (QStringList{sha1(info), sha1(info + "EXPERT" + "EXPERT")}));

        // Contents that do not parse are still hashed as plain bytes; there are just no listed
        // files to add.
        write("info.dat", "not json");
        QCOMPARE(Installer::hash_variants(dir.path(), info_path), QStringList{sha1("not json")});
        write("info.dat", R"({"_songName":"x"})");
        QCOMPARE(Installer::hash_variants(dir.path(), info_path), QStringList{sha1(R"({"_songName":"x"})")});
        // The one listed file is missing, so a second digest would equal the first. One entry is
        // expected, not two alike.
        write("info.dat", R"({"_difficultyBeatmapSets":[{"_difficultyBeatmaps":[{"_beatmapFilename":"none.dat"}]}]})");
        QCOMPARE(Installer::hash_variants(dir.path(), info_path).size(), 1);
        // An empty Info.dat gives no digest at all, the same as an absent one, so the hash of zero
        // bytes is not offered for comparison.
        write("info.dat", "");
        QVERIFY(Installer::hash_variants(dir.path(), info_path).isEmpty());
        QVERIFY(Installer::hash_variants(dir.path(), dir.filePath("absent.dat")).isEmpty());
    }

    // Version 4 names its files under other keys. The digest takes Info.dat, then the audio data
    // file, then for each difficulty its beatmap followed by its lightshow.
    void hash_variants_of_version_4()
    {
        QTemporaryDir dir;
        const QByteArray info = R"({"version":"4.0.0","audio":{"audioDataFilename":"Audio.dat"},
            "difficultyBeatmaps":[
              {"beatmapDataFilename":"Easy.dat","lightshowDataFilename":"Lights.dat"},
              {"beatmapDataFilename":"Hard.dat","lightshowDataFilename":"Lights.dat"},
              {"beatmapDataFilename":"Gone.dat","lightshowDataFilename":"Gone-lights.dat"}]})";
        // Gone.dat and Gone-lights.dat are listed above but not written here, which gives the case
        // of a difficulty with no files.
        const QList<QPair<QString, QByteArray>> files{
            {"Info.dat", info}, {"Audio.dat", "AUDIO"}, {"Easy.dat", "EASY"}, {"Hard.dat", "HARD"}, {"Lights.dat", "LIGHTS"}};
        for (const auto& [name, data] : files) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        }
        // Shared lightshow counted each time; the entry whose files are gone is left out.
        QCOMPARE(Installer::hash_variants(dir.path(), dir.filePath("Info.dat")),
                 (QStringList{sha1(info), sha1(info + "AUDIO" + "EASY" + "LIGHTS" + "HARD" + "LIGHTS")}));
    }

    // Each fixture map gives two rows, one with its files at the top of the archive and one with
    // them inside a folder, since both forms must install alike.
    void real_maps_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("hash");
        QTest::addColumn<QString>("top");
        const QString dir = fixtures_dir();
        // The single row with an empty folder is the sign by which real_maps knows to skip.
        if (dir.isEmpty()) {
            QTest::newRow("no fixtures") << QString() << QString() << QString();
            return;
        }
        const QJsonObject expected = Json::parse_object(read(dir + "/maps/expected_hashes.json"));
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            const QString hash = it.value().toObject().value("hash").toString();
            QTest::addRow("%s flat", qPrintable(it.key())) << dir + "/maps/" + it.key() << hash << QString();
            QTest::addRow("%s in a top folder", qPrintable(it.key())) << dir + "/maps/" + it.key() << hash << it.key();
        }
    }

    // Installs each fixture three times: fresh, again as the same map, and as a map with a wrong
    // hash.
    void real_maps()
    {
        QFETCH(QString, folder);
        QFETCH(QString, hash);
        QFETCH(QString, top);
        if (folder.isEmpty())
            QSKIP("shared fixtures are not available");
        const QList<Entry> files = MapArchive::read_folder(folder);
        QVERIFY(!files.isEmpty());
        // The serial keeps ids apart between rows. Each row installs three times, so on a full run
        // the first row uses fx0 and wrong2, the second fx3 and wrong5.
        const auto map = make_map(QStringLiteral("fx%1").arg(m_serial), QFileInfo(folder).fileName(), hash);

        const auto first = install(map, MapArchive::under(top, files));
        QVERIFY2(first.ok, qPrintable(first.error));
        QCOMPARE(first.warning, QString());
        const QString installed = m_manager->installed_path(map);
        // The map is named after its fixture folder, so this holds for folder names that
        // sanitizing leaves as they are. Keep that in mind when adding fixtures.
        QCOMPARE(installed, real(QFileInfo(folder).fileName()));
        // Every file arrived byte for byte.
        for (const Entry& e : files)
            QCOMPARE(read(QDir(installed).filePath(e.name)), e.data);
        const QJsonObject marker = Json::parse_object(read(installed + "/" + DM::MARKER_FILE));
        QCOMPARE(marker.value("id").toString(), map->id);
        QCOMPARE(marker.value("hash").toString(), hash);

        // The same map again goes into the same folder, not into "(2)".
        const auto again = install(map, MapArchive::under(top, files));
        QVERIFY(again.ok);
        QCOMPARE(again.warning, QString());
        QVERIFY(!QFileInfo::exists(real(QFileInfo(folder).fileName() + " (2)")));

        // With a hash that is not the map's, the warning appears.
        const auto wrong = make_map(QStringLiteral("wrong%1").arg(m_serial), QStringLiteral("Wrong ") + QFileInfo(folder).fileName(),
                                    QString(40, QLatin1Char('a')));
        // A wrong hash gives a warning and not a failure. This map has a different name, so it
        // goes into a folder of its own and does not meet the first install.
        const auto mismatch = install(wrong, MapArchive::under(top, files));
        QVERIFY(mismatch.ok);
        QCOMPARE(mismatch.warning, QStringLiteral("Хеш карты не совпал со значением BeatSaver (файлы могли измениться)"));
    }

    void unpacks_and_marks()
    {
        const QList<Entry> files = MapArchive::synthetic_map("Believer", {"Expert.dat", "Hard.dat"});
        const auto map = make_map("b1", "Believer", MapArchive::beatsaver_hash(files));
        // The archive's top folder is "Believer - Dragons", yet the files are expected under
        // "Believer": the top folder is stripped and the map's name decides. The job is kept to
        // check its zip afterwards.
        const auto job = job_for(map, MapArchive::under("Believer - Dragons", files));
        const auto out = unpack(job);
        QVERIFY2(out.ok, qPrintable(out.error));
        QCOMPARE(out.warning, QString());
        QVERIFY(!QFileInfo::exists(job->zip_path));  // the temporary archive is deleted
        QVERIFY(QFileInfo(real("Believer/Info.dat")).isFile());
        QVERIFY(QFileInfo(real("Believer/Hard.dat")).isFile());

        const QByteArray marker = read(real("Believer/") + DM::MARKER_FILE);
        const QJsonObject doc = Json::parse_object(marker);
        // QJsonObject returns its keys sorted, so this compares the exact set of keys, and an
        // added or missing one fails.
        QCOMPARE(doc.keys(), (QStringList{"hash", "id", "name", "version"}));
        QCOMPARE(doc.value("name").toString(), QStringLiteral("Believer"));
        // The version is the time of the install, so its form is checked and not its value: date,
        // "T" and time to the second, with no zone.
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$").match(doc.value("version").toString()).hasMatch());
        QVERIFY(marker.startsWith("{\n  \"hash\""));  // pretty, sorted
        QCOMPARE(m_manager->installed_path(map), real("Believer"));
        QVERIFY(m_manager->is_installed(map));
    }

    void keeps_subfolders_when_info_is_at_the_top()
    {
        QList<Entry> files = MapArchive::synthetic_map("Sub");
        // Info.dat is at the top, so there is no common root to strip and "extra/" has to survive
        // as a subfolder.
        files.append(Entry{"extra/notes.txt", "x"});
        const auto out = install(make_map("s1", "Sub", MapArchive::beatsaver_hash(files)), files);
        QVERIFY(out.ok);
        QVERIFY(QFileInfo(real("Sub/extra/notes.txt")).isFile());
    }

    void warnings_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::addColumn<QString>("warning");
        QTest::newRow("no Info.dat") << "no info" << "В архиве нет Info.dat — Beat Saber такую карту не увидит";
        QTest::newRow("archive inside") << "zip inside" << "в папке карты лежит архив";
        // Both conditions hold here, but the outcome has room for one warning, and the hash
        // mismatch takes precedence over the archive inside.
        QTest::newRow("archive inside and hash wrong") << "zip and hash" << "Хеш карты не совпал со значением BeatSaver (файлы могли измениться)";
        QTest::newRow("lower-case info.dat, other case of a difficulty") << "case" << "";
        QTest::newRow("no hash") << "no hash" << "";
    }

    void warnings()
    {
        QFETCH(QString, case_name);
        QFETCH(QString, warning);
        QList<Entry> files = MapArchive::synthetic_map("Warn");
        // Computed before the branches change the list. A removed Info.dat or an added zip is
        // therefore measured against the hash of the untouched map.
        QString hash = MapArchive::beatsaver_hash(files);
        if (case_name == "no info") {
            // Relies on synthetic_map putting Info.dat first, as does files[0] below. Other cases
            // rely in the same way on song.egg being last.
            files.removeFirst();
        } else if (case_name == "zip inside") {
            // The upper-case suffix checks that inner archives are recognised whatever their case.
            // The added file is not listed in Info.dat, so the hash still matches.
            files.append(Entry{"Inner.ZIP", "PK"});
        } else if (case_name == "zip and hash") {
            files.append(Entry{"inner.zip", "PK"});
            hash = QString(40, 'b');
        } else if (case_name == "case") {
            // The difficulty is listed and stored in different case, and Info.dat is renamed to
            // info.dat. The empty warning expected shows that both are found and the hash still
            // fits.
            files = MapArchive::synthetic_map("Warn", {"ExpertPlus.dat"}, {"expertplus.DAT"});
            files[0].name = "info.dat";
            hash = MapArchive::beatsaver_hash(files);
        } else if (case_name == "no hash") {
            // With no hash there is nothing to compare, so no mismatch may be reported.
            hash.clear();
        }
        const auto map = make_map("w1", "Warn", hash);
        const auto out = install(map, files);
        QVERIFY2(out.ok, qPrintable(out.error));
        QCOMPARE(out.warning, warning);
        QVERIFY(QFileInfo(real("Warn/") + DM::MARKER_FILE).isFile());  // written in every case
    }

    // Each step provokes a different cause and compares the exact message, because the wording has
    // to tell the user which one it was.
    void failures()
    {
        const QList<Entry> files = MapArchive::synthetic_map("Fail");
        const auto map = make_map("f1", "Fail", MapArchive::beatsaver_hash(files));

        auto job = job_for(map, files);
        QFile garbage(job->zip_path);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("<html>not an archive</html>");
        // Closed before unpack so that the buffered bytes are in the file when the installer opens
        // it.
        garbage.close();
        QCOMPARE(unpack(job).error, QStringLiteral("Скачанный файл не читается как zip-архив"));
        QVERIFY(QFileInfo::exists(job->zip_path));  // kept for the retry

        // Neither a folder entry nor an entry with a blank name counts as a file to write, so this
        // archive is treated as empty although it has two entries.
        job = job_for(map, {{"only/", {}}, {"   ", "blank name"}});
        QCOMPARE(unpack(job).error, QStringLiteral("Архив пуст"));
        QVERIFY(QFileInfo::exists(job->zip_path));

        // The destination cannot be created: a file stands where its parent should be.
        const QString blocked = QStringLiteral("/sdcard/blocked");
        // Creates the parent of "blocked" and no more, leaving that name free for the file that
        // will stand in the way.
        QDir().mkpath(QFileInfo(QuestPaths::resolve(blocked)).absolutePath());
        QFile stand_in(QuestPaths::resolve(blocked));
        QVERIFY(stand_in.open(QIODevice::WriteOnly));
        stand_in.close();
        QCOMPARE(install(map, files, blocked + "/levels").error,
                 QStringLiteral("Не удалось создать папку карты в %1: на месте папки лежит файл")
                     .arg(QuestPaths::resolve(blocked + "/levels")));

        // A file cannot be created: the archive names a folder and a file alike.
        QList<Entry> clash = files;
        // song.egg is a file earlier in the same archive, so the folder needed for inner.txt
        // cannot be made under that name.
        clash.append(Entry{"song.egg/inner.txt", "x"});
        QCOMPARE(install(map, clash).error,
                 QStringLiteral("Не удалось записать song.egg/inner.txt (на месте папки лежит файл)"));
        // Info.dat and the other good entries came before the clash, yet no folder bears the map's
        // name, not even a partly filled one.
        QVERIFY(!QFileInfo::exists(real("Fail")));
    }

    void taken_folders()
    {
        const QList<Entry> files = MapArchive::synthetic_map("Taken");
        const auto map = make_map("t1", "Taken", MapArchive::beatsaver_hash(files));

        // This folder has an Info.dat of another map and no marker, so it counts as taken and the
        // search moves on to "Taken (2)".
        plant_other_map(real("Taken"));
        QVERIFY(QDir().mkpath(real("Taken (2)")));  // no Info.dat: free, unpacked into
        auto out = install(map, files);
        QVERIFY(out.ok);
        QVERIFY(QFileInfo(real("Taken (2)/Info.dat")).isFile());
        QCOMPARE(m_manager->installed_path(map), real("Taken (2)"));
        // The other map's folder is untouched.
        QVERIFY(!QFileInfo::exists(real("Taken/") + DM::MARKER_FILE));

        // A map without a hash cannot be compared: only a folder whose marker
        // names it is its own; the other map's folder stays untouched.
        const QByteArray other_info = read(real("Taken/Info.dat"));
        // The same files, but with no hash to compare. "Taken" belongs to the other map and the
        // marker in "Taken (2)" names t1, so the third name is the first one free.
        const auto hashless = make_map("t2", "Taken", QString());
        QVERIFY(install(hashless, files).ok);
        QCOMPARE(read(real("Taken/Info.dat")), other_info);
        QCOMPARE(Installer::read_marker_id(real("Taken (3)")), QStringLiteral("t2"));
        // Installed again, it goes back into the folder its marker names.
        QVERIFY(install(hashless, files).ok);
        QVERIFY(!QFileInfo::exists(real("Taken (4)")));
    }

    void all_names_taken()
    {
        const QList<Entry> files = MapArchive::synthetic_map("Crowded");
        const auto map = make_map("c1", "Crowded", MapArchive::beatsaver_hash(files));
        plant_other_map(real("Crowded"));
        // The plain name and the suffixes 2 to 9 make nine candidates, and all of them are
        // occupied. The installer must give up here and not go on to 10.
        for (int n = 2; n <= 9; ++n)
            plant_other_map(real(QStringLiteral("Crowded (%1)").arg(n)));
        const QByteArray before = read(real("Crowded (9)/Info.dat"));
        const auto job = job_for(map, files);
        const auto out = unpack(job);
        QVERIFY(!out.ok);
        // Compares a fragment of the message, which is enough to tell this refusal from the other
        // failures.
        QVERIFY2(out.error.contains("заняты другими картами"), qPrintable(out.error));
        QVERIFY(!QFileInfo::exists(real("Crowded (10)")));
        QCOMPARE(read(real("Crowded (9)/Info.dat")), before);
        QVERIFY(QFileInfo::exists(job->zip_path));
    }

    // Entries that point outside the map's folder, and links, are skipped, while the install as a
    // whole still succeeds.
    void hostile_entries()
    {
        QList<Entry> files = MapArchive::synthetic_map("Hostile");
        const QString outside = QuestPaths::resolve(QStringLiteral("/sdcard/escaped.txt"));
        files.append(Entry{"../../escaped.txt", "climb"});
        files.append(Entry{"sub/../../escaped.txt", "climb"});
        files.append(Entry{"/" + outside, "absolute"});
        // The third field makes the entry a symbolic link, and its data is then the path it points
        // to.
        files.append(Entry{"link", outside.toUtf8(), true});
        files.append(Entry{"C:/windows.txt", "drive"});
        const auto out = install(make_map("h1", "Hostile", MapArchive::beatsaver_hash(files)), files);
        QVERIFY2(out.ok, qPrintable(out.error));
        QVERIFY(!QFileInfo::exists(outside));
        // Both checks are needed. QFileInfo::exists follows links, so a link to the missing target
        // would count as absent; isSymLink looks at the link itself.
        QVERIFY(!QFileInfo(real("Hostile/link")).isSymLink());
        QVERIFY(!QFileInfo::exists(real("Hostile/link")));
        QVERIFY(QFileInfo(real("Hostile/Info.dat")).isFile());  // the other entries are written
    }

    void existing_link_in_the_folder_is_not_followed()
    {
        const QString outside = QuestPaths::resolve(QStringLiteral("/sdcard/outside"));
        QVERIFY(QDir().mkpath(outside));
        // The folder exists without an Info.dat, so it counts as free and the installer uses it,
        // links included.
        QVERIFY(QDir().mkpath(real("Linked")));
        QVERIFY(QFile::link(outside, real("Linked/sub")));
        // The target does not exist yet. A write that followed this link would create it in the
        // outside folder, where the check for emptiness below would find it.
        QVERIFY(QFile::link(outside + "/target.txt", real("Linked/song.egg")));
        QList<Entry> files = MapArchive::synthetic_map("Linked");
        files.append(Entry{"sub/file.txt", "through a link"});
        QVERIFY(install(make_map("l1", "Linked", MapArchive::beatsaver_hash(files)), files).ok);
        QVERIFY(QDir(outside).isEmpty());
        // The link has been replaced by a regular file; writing beside it or leaving it out would
        // not be enough.
        QVERIFY(QFileInfo(real("Linked/song.egg")).isFile() && !QFileInfo(real("Linked/song.egg")).isSymLink());
    }

    void index_over_every_root()
    {
        const QList<Entry> files = MapArchive::synthetic_map("Rooted");
        const auto map = make_map("r1", "Rooted", MapArchive::beatsaver_hash(files));
        QTemporaryDir custom;
        // Set before the first lookup, so that the index built there already includes the custom
        // folder as a root.
        m_settings->set_target_dir(QuestPaths::TARGET_SONG_BEATER, custom.path());
        QVERIFY(m_manager->installed_path(map).isEmpty());  // builds the index while empty
        QVERIFY(install(map, files, QuestPaths::inbox_dir()).ok);
        QCOMPARE(m_manager->installed_path(map), QuestPaths::resolve(QuestPaths::inbox_dir()) + "/Rooted");
        // The configured folder comes later among the roots, so its copy wins.
        QVERIFY(install(map, files, custom.path()).ok);
        QCOMPARE(m_manager->installed_path(map), custom.filePath("Rooted"));

        // A deleted folder is never reported, the copy in an earlier root is.
        QDir(custom.filePath("Rooted")).removeRecursively();
        // No refresh comes between the removal and this lookup, so the lookup has to check the
        // disk and fall back to the other copy it knows.
        QCOMPARE(m_manager->installed_path(map), QuestPaths::resolve(QuestPaths::inbox_dir()) + "/Rooted");
        QDir(QuestPaths::resolve(QuestPaths::inbox_dir()) + "/Rooted").removeRecursively();
        // Asked both before and after a refresh: first the index still holds entries for deleted
        // folders, then it has been rebuilt without them.
        QVERIFY(!m_manager->is_installed(map));
        m_manager->refresh_installed();
        QVERIFY(!m_manager->is_installed(map));
    }

    void installed_by_another_tool()
    {
        // The hash matches nothing on the disk and the folder has no marker, so its name is what
        // links it to this map.
        const auto map = make_map("m1", "By hand", QString(40, 'c'));
        plant_other_map(QuestPaths::resolve(QuestPaths::SONG_BEATER_SHARED) + "/By hand");
        QVERIFY(QDir().mkpath(QuestPaths::resolve(QuestPaths::SONG_BEATER_SHARED) + "/Empty"));
        // Unmarked folders are known to the index from its next pass on.
        m_manager->refresh_installed();
        QCOMPARE(m_manager->installed_path(map), QuestPaths::resolve(QuestPaths::SONG_BEATER_SHARED) + "/By hand");
        // An empty folder of the name, or one without Info.dat, is no map.
        QVERIFY(m_manager->installed_path(make_map("m2", "Empty", QString())).isEmpty());
        // A folder of that name marked for another map is not this map's.
        QVERIFY(Json::write_file_atomic(QuestPaths::resolve(QuestPaths::SONG_BEATER_SHARED) + "/By hand/" + DM::MARKER_FILE,
                                        R"({"id":"other"})"));
        // The marker was written after the last refresh, so the lookup itself has to read it and
        // turn down a folder it accepted a moment ago.
        QVERIFY(m_manager->installed_path(map).isEmpty());
        // A null map is an allowed argument and gives an empty path.
        QVERIFY(m_manager->installed_path(nullptr).isEmpty());
        // Gone, it is no longer reported.
        QVERIFY(QDir(QuestPaths::resolve(QuestPaths::SONG_BEATER_SHARED) + "/By hand").removeRecursively());
        QVERIFY(m_manager->installed_path(make_map("other", "x", QString())).isEmpty());
    }

    void a_failed_write_leaves_nothing_that_counts_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        // A full disk: every write beyond the limit fails, as does the close of
        // a file whose last block did not fit.
        QTest::newRow("full disk from the first byte") << "nothing fits" << "Не удалось записать Info.dat (нет места на диске)";
        QTest::newRow("full disk during a file") << "full disk" << "Не удалось записать song.egg (нет места на диске)";
        QTest::newRow("full disk at the marker") << "marker" << "Не удалось записать .tundrel-map.json (нет места на диске)";
        // With ".dat" the name is 264 bytes long, more than the 255 that common Linux file systems
        // take for one name.
        QTest::newRow("an entry name longer than a file name may be")
            << "long name" << "Не удалось записать " + QString(260, 'n') + ".dat (слишком длинное имя)";
        // Folders are made one level at a time, within a bound.
        QTest::newRow("nested deeper than any map") << "deep" << "Не удалось записать " + QString("d/").repeated(200) + "f.dat (слишком длинное имя)";
        // The wording of a real refusal stays; root is never refused.
        QTest::newRow("no rights on the destination") << "no rights" << "Нет доступа на запись в %1";
    }

    // Each fault breaks the install at a different point. Afterwards the destination must be empty
    // and, where a retry can help, the same archive must install once the fault is gone.
    void a_failed_write_leaves_nothing_that_counts()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        QList<Entry> files = MapArchive::synthetic_map("Half");
        // Zero means that no size limit is set; the faults that come from names or rights leave it
        // so.
        rlim_t limit = 0;
        if (fault == "nothing fits") {
            // Smaller than Info.dat, so the first file written already fails.
            limit = 16;
        } else if (fault == "full disk") {
            // The smaller files before it fit within 100000 bytes, and song.egg at 200000 breaks
            // off partway through.
            files.last().data = QByteArray(200000, 'a');  // song.egg
            limit = 100000;
        } else if (fault == "marker") {
            // The two files take 2 bytes and 1 byte, so they are written in full and the marker is
            // the first to reach the limit.
            files = {{"Info.dat", "{}"}, {"a.dat", "x"}};
            limit = 64;  // below the marker's size
        } else if (fault == "long name") {
            files.append(Entry{QString(260, 'n') + ".dat", "x"});
        } else if (fault == "deep") {
            // The whole path has 405 characters, well within the longest path Linux allows. It is
            // the bound on nesting that stops it.
            files.append(Entry{QString("d/").repeated(200) + "f.dat", "x"});
        } else if (fault == "no rights") {
            // Permission bits do not hold root back, so under root the install would succeed and
            // the row would prove nothing.
            if (::geteuid() == 0)
                QSKIP("root is never refused");
        }
        const auto map = make_map("half1", "Half", MapArchive::beatsaver_hash(files));
        const auto job = job_for(map, files);
        const QString levels = QuestPaths::resolve(dest());
        QVERIFY(QDir().mkpath(levels));
        // Reading and entering stay allowed, so the folder can be listed but nothing can be
        // created in it.
        if (fault == "no rights")
            QVERIFY(QFile::setPermissions(levels, QFile::ReadOwner | QFile::ExeOwner));
        Installer::Outcome out;
        {
            // The optional sets the limit just for the rows that need one, and the block ends it
            // right after the install. The archive was written before, and the retry below needs
            // room again.
            std::optional<FileSizeLimit> guard;
            if (limit > 0)
                guard.emplace(limit);
            out = unpack(job);
        }
        // Restored before the first check, because a failing check returns at once and would leave
        // a folder that init cannot clear for the next row.
        if (fault == "no rights")
            QVERIFY(QFile::setPermissions(levels, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(!out.ok);
        // The message about rights carries the resolved path, which is filled in here; the other
        // messages are complete in the table.
        QCOMPARE(out.error, error.contains("%1") ? error.arg(QuestPaths::resolve(dest())) : error);
        if (fault == "long name" || fault == "deep") {
            // The name comes from the archive; nothing else can make it fit.
            QCOMPARE(folders_in(real("")), QStringList());
            return;
        }
        QVERIFY(QFileInfo::exists(job->zip_path));  // kept for the retry
        // No folder under the map's name, no staging folder left, not installed.
        QCOMPARE(folders_in(real("")), QStringList());
        // Checked here and again after another refresh, so that neither the present index nor a
        // rebuilt one reports the failed install.
        QVERIFY(m_manager->installed_path(map).isEmpty());
        m_manager->refresh_installed();
        QVERIFY(m_manager->installed_path(map).isEmpty());
        // With room again, the same archive installs.
        const auto again = unpack(job);
        QVERIFY2(again.ok, qPrintable(again.error));
        QCOMPARE(m_manager->installed_path(map), real("Half"));
    }

    // A reinstall must either replace the folder's files completely or leave the folder as it was,
    // and files the archive does not bring survive both outcomes.
    void reinstall_failure_keeps_the_old_folder()
    {
        QList<Entry> files = MapArchive::synthetic_map("Kept");
        const auto map = make_map("k1", "Kept", MapArchive::beatsaver_hash(files));
        QVERIFY(install(map, files).ok);
        // Something of the user's that the archive does not bring stays too.
        QVERIFY(Json::write_file_atomic(real("Kept/notes.txt"), "mine"));
        const QByteArray marker = read(real("Kept/") + DM::MARKER_FILE);
        // Makes song.egg 200000 bytes, above the 100000 allowed below, so the first attempt fails
        // after smaller files have been unpacked.
        files.last().data = QByteArray(200000, 'b');
        const auto job = job_for(map, files);
        {
            FileSizeLimit guard(100000);
            QVERIFY(!unpack(job).ok);
        }
        QCOMPARE(folders_in(real("")), QStringList{"Kept"});
        QCOMPARE(read(real("Kept/") + DM::MARKER_FILE), marker);
        // A fresh synthetic_map gives the original bytes to compare with, because the entry in
        // files has been changed above.
        QCOMPARE(read(real("Kept/song.egg")), MapArchive::synthetic_map("Kept").last().data);
        QVERIFY(unpack(job).ok);
        QCOMPARE(read(real("Kept/song.egg")), files.last().data);
        QCOMPARE(read(real("Kept/notes.txt")), QByteArray("mine"));
        // Still one folder: the retry used the map's own folder, opened no "(2)" and left no
        // staging folder behind.
        QCOMPARE(folders_in(real("")), QStringList{"Kept"});
    }

    // A staging name carries the process id that made it. A new manager removes folders left by
    // processes that are gone and keeps those of the running one.
    void stale_staging_folders_are_removed_at_start()
    {
        const QList<Entry> files = MapArchive::synthetic_map("Stale");
        const auto map = make_map("st1", "Stale", MapArchive::beatsaver_hash(files));
        // What a killed install leaves: a complete-looking folder under a staging name.
        const QString stale = real(Installer::STAGING_PREFIX + "999999999-1-1");
        // The fixture's manager has done its start-up pass (and saved its
        // index) before the folder appears.
        QTRY_VERIFY(m_manager->index_ready());
        QVERIFY(m_manager->installed_path(map).isEmpty());
        // Given an Info.dat and then a valid marker, the folder would pass for an installed map if
        // the index did not tell staging names apart.
        plant_other_map(stale);
        QVERIFY(Installer::write_marker(stale, map));
        // Staging folders of this process are an install in progress.
        const QString own = real(Installer::STAGING_PREFIX + QString::number(::getpid()) + "-1-1");
        QVERIFY(QDir().mkpath(own));
        // Without a saved index the new manager cannot answer from an old one and has to read the
        // disk.
        QFile::remove(QDir(m_home.path()).filePath(QStringLiteral("tundrel-test-index.json")));
        DownloadManager fresh(m_settings, nullptr, m_home.filePath(QStringLiteral("tundrel-test-index.json")));
        // The pass runs in the background. QTRY_VERIFY keeps the event loop going while it waits,
        // and the checks below are valid once the index is ready.
        QTRY_VERIFY(fresh.index_ready());
        QVERIFY(fresh.installed_path(map).isEmpty());
        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY(QFileInfo::exists(own));
    }

    void archive_never_supplies_a_marker_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("at the top") << ".tundrel-map.json";
        QTest::newRow("other case") << ".Tundrel-Map.JSON";
        QTest::newRow("under the common root") << "Top/.tundrel-map.json";
    }

    // The marker says which map a folder belongs to, so one that comes in an archive must not be
    // written under any spelling; the installer's own takes its place.
    void archive_never_supplies_a_marker()
    {
        QFETCH(QString, entry);
        QList<Entry> files = MapArchive::synthetic_map("Marked");
        const auto other = make_map("other1", "Other", QString(40, 'd'));
        const QByteArray foreign = R"({"hash":"","id":"other1","name":"Other","version":"2020-01-01T00:00:00"})";
        // The map's files have to move under "Top" as well. Otherwise Info.dat would be at the
        // top, nothing would be stripped and the entry would stay in a subfolder.
        if (entry.startsWith("Top/"))
            files = MapArchive::under("Top", files);
        files.append(Entry{entry, foreign});
        // Hashes a fresh copy, because files may by now have the "Top" prefix and holds the
        // foreign marker.
        const auto map = make_map("m1", "Marked", MapArchive::beatsaver_hash(MapArchive::synthetic_map("Marked")));
        const auto out = install(map, files);
        QVERIFY2(out.ok, qPrintable(out.error));
        QCOMPARE(Installer::read_marker_id(real("Marked")), QStringLiteral("m1"));
        // On a file system that tells case apart, a differently spelled marker would be a second
        // file. Filtering without regard to case brings it into the list and fails the comparison.
        QCOMPARE(QDir(real("Marked")).entryList(QDir::Files | QDir::Hidden).filter("tundrel", Qt::CaseInsensitive),
                 QStringList{DM::MARKER_FILE});
        QVERIFY(m_manager->installed_path(other).isEmpty());
        m_manager->refresh_installed();
        QVERIFY(m_manager->installed_path(other).isEmpty());
    }

    void expansion_limits_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("error");
        const QString too_big = QStringLiteral("Архив слишком велик для карты: %1 в распакованном виде (допустимо до %2)");
        const QString limit = BSUtil::format_bytes(Installer::MAX_UNPACKED_BYTES);
        // The shift by 40 gives 1 TiB. The qint64 is needed, since shifting a plain int that far
        // is undefined.
        QTest::newRow("declared 1 TiB") << "1 TiB" << too_big.arg(BSUtil::format_bytes(qint64(1) << 40), limit);
        QTest::newRow("declared total above the limit")
            << "three of 400 MB" << too_big.arg(BSUtil::format_bytes(qint64(1200) << 20), limit);
        QTest::newRow("more entries than a map has")
            << "5001 entries" << "В архиве слишком много файлов: 5001 (для карты допустимо до 5000)";
        QTest::newRow("an entry bigger than it declares")
            << "liar" << "Архив повреждён: song.egg распаковывается больше заявленного размера";
    }

    // The first two shapes lie about sizes in the zip's records, the third has one entry too many,
    // and the last holds more data than it declares.
    void expansion_limits()
    {
        QFETCH(QString, shape);
        QFETCH(QString, error);
        QList<Entry> files = MapArchive::synthetic_map("Bomb");
        QByteArray zip;
        if (shape == "1 TiB") {
            zip = MapArchive::zip_with_declared_sizes(files, {{"song.egg", quint64(1) << 40}});
        } else if (shape == "three of 400 MB") {
            // 400 << 20 is 419430400 bytes. Three such entries make 1200 << 20, the total the
            // expected message names.
            const quint64 size = 400ull << 20;
            zip = MapArchive::zip_with_declared_sizes(files, {{"Info.dat", size}, {"Expert.dat", size}, {"song.egg", size}});
        } else if (shape == "5001 entries") {
            // The condition counts the whole list, so the synthetic map's own files are included
            // and the total is exactly one above MAX_ENTRIES.
            for (int i = 0; files.size() < Installer::MAX_ENTRIES + 1; ++i)
                files.append(Entry{QStringLiteral("extra/%1.dat").arg(i), "x"});
            zip = MapArchive::zip_bytes(files);
        } else {
            // song.egg really holds 3145728 bytes but declares 1000, so the declared total passes
            // and the excess shows while it is being unpacked.
            files.last().data = QByteArray(3 * 1024 * 1024, 'z');
            zip = MapArchive::zip_with_declared_sizes(files, {{"song.egg", 1000}});
        }
        QVERIFY(!zip.isEmpty());
        const auto map = make_map("bomb1", "Bomb", MapArchive::beatsaver_hash(files));
        // Called with no entries just to get the paths and the folder; the prepared zip replaces
        // that file on the next line.
        const auto job = job_for(map, {});
        QVERIFY(Json::write_file_atomic(job->zip_path, zip));
        const auto out = unpack(job);
        QVERIFY(!out.ok);
        QCOMPARE(out.error, error);
        // Staging folders count too. This matters most for the last shape, where unpacking can
        // have begun before the error is found.
        QCOMPARE(folders_in(real("")), QStringList());
        QVERIFY(QFileInfo::exists(job->zip_path));
    }

    void declared_sizes_that_hold_install()
    {
        // The hand-made archive itself is sound when it tells the truth.
        const QList<Entry> files = MapArchive::synthetic_map("Honest");
        const auto map = make_map("hn1", "Honest", MapArchive::beatsaver_hash(files));
        const auto job = job_for(map, {});
        // With no sizes to override, the same builder declares the true ones. If this failed, the
        // refusals in expansion_limits could come from the builder's format and not from the
        // limits.
        QVERIFY(Json::write_file_atomic(job->zip_path, MapArchive::zip_with_declared_sizes(files, {})));
        const auto out = unpack(job);
        QVERIFY2(out.ok, qPrintable(out.error));
        QCOMPARE(out.warning, QString());
    }

    void hashing_is_capped_by_the_archive()
    {
        // Info.dat lists one 1 MB file a thousand times.
        QTemporaryDir dir;
        QJsonArray beatmaps;
        for (int i = 0; i < 1000; ++i)
            beatmaps.append(QJsonObject{{"_beatmapFilename", "Big.dat"}});
        const QByteArray info = Json::compact(
            QJsonObject{{"_difficultyBeatmapSets", QJsonArray{QJsonObject{{"_difficultyBeatmaps", beatmaps}}}}});
        const QByteArray big(1024 * 1024, 'n');
        QVERIFY(Json::write_file_atomic(dir.filePath("Info.dat"), info));
        QVERIFY(Json::write_file_atomic(dir.filePath("Big.dat"), big));
        // Room for Info.dat and one reading of Big.dat. The list asks for a thousand, about 1 GiB,
        // so the second digest is dropped whole and not computed over a part.
        const qint64 archive_size = info.size() + big.size();
        QCOMPARE(Installer::hash_variants(dir.path(), dir.filePath("Info.dat"), archive_size), QStringList{sha1(info)});
        // Within the cap, a file listed twice still counts twice.
        const QByteArray two = R"({"_difficultyBeatmapSets":[{"_difficultyBeatmaps":[{"_beatmapFilename":"Big.dat"},{"_beatmapFilename":"Big.dat"}]}]})";
        QVERIFY(Json::write_file_atomic(dir.filePath("Info.dat"), two));
        // The cap is exactly what the second digest reads, Info.dat and two times 1 MiB, so an
        // exact fit has to be accepted.
        QCOMPARE(Installer::hash_variants(dir.path(), dir.filePath("Info.dat"), two.size() + 2 * big.size()),
                 (QStringList{sha1(two), sha1(two + big + big)}));

        // Through an install: the digest that would need a thousand reads is
        // left out, the install ends with the hash warning.
        const QList<Entry> files{{"Info.dat", info}, {"Big.dat", big}};
        const auto out = install(make_map("cap1", "Capped", QString(40, 'e')), files);
        QVERIFY2(out.ok, qPrintable(out.error));
        QCOMPARE(out.warning, QStringLiteral("Хеш карты не совпал со значением BeatSaver (файлы могли измениться)"));
    }

    void folder_names_fit_in_bytes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("expected");
        const QString note = QString::fromUtf8("\xF0\x9F\x8E\xB5");  // 4 bytes
        // Sanitizing keeps all 80 signs, which is 320 bytes. 63 signs are 252 bytes and a 64th
        // would make 256, too long for a file name.
        QTest::newRow("emoji cut to 252 bytes") << note.repeated(80) << 1 << note.repeated(63);
        // The suffix " (2)" takes 4 bytes and is counted before the cut: 62 signs and the suffix
        // make 252 bytes, while 63 would make 256.
        QTest::newRow("emoji with a suffix") << note.repeated(80) << 2 << note.repeated(62) + " (2)";
        QTest::newRow("Cyrillic fits") << QString(80, QChar(0x0416)) << 1 << QString(80, QChar(0x0416));
        // Cyrillic letters take 2 bytes each, so 160 bytes and the suffix make 164 and nothing is
        // cut.
        QTest::newRow("Cyrillic with a suffix") << QString(80, QChar(0x0416)) << 9 << QString(80, QChar(0x0416)) + " (9)";
        QTest::newRow("three-byte signs") << QString(80, QChar(0x2605)) << 1 << QString(80, QChar(0x2605));
        QTest::newRow("three-byte signs with a suffix")
            << QString(79, QChar(0x2605)) + "x" << 2 << QString(79, QChar(0x2605)) + "x (2)";
        // "a", 62 signs and the blank are 250 bytes; another sign and the suffix would make 258.
        // The cut falls there, and the blank is dropped so that it does not double the one before
        // "(2)".
        QTest::newRow("a blank at the cut goes") << "a" + note.repeated(62) + " " + note.repeated(17) << 2
                                                 << "a" + note.repeated(62) + " (2)";
    }

    void folder_names_fit_in_bytes()
    {
        QFETCH(QString, name);
        QFETCH(int, n);
        QFETCH(QString, expected);
        const auto map = make_map("nb1", name, QString());
        // The first candidate is the plain name, and later ones add their number in brackets. Both
        // steps shorten: sanitizing by characters, then this one by bytes.
        const QString got = Installer::candidate_name(Installer::folder_name(map), n);
        QCOMPARE(got, expected);
        QVERIFY(got.toUtf8().size() <= Installer::NAME_BYTES_MAX);
        // In an empty destination the installer takes the first candidate, so an install can
        // confirm just the rows with n at 1.
        if (n == 1) {
            const QList<Entry> files = MapArchive::synthetic_map("Long");
            const auto out = install(map, files);
            QVERIFY2(out.ok, qPrintable(out.error));
            QCOMPARE(m_manager->installed_path(map), real(expected));
        }
    }

    void a_name_that_cannot_be_created_names_the_cause()
    {
        // The destination is so deep that the map's name no longer fits the
        // longest path, while the short staging name still does.
        QString deep = QStringLiteral("/sdcard/deep");
        // Each round adds a slash and 200 letters, 201 bytes, and stops before the path would
        // reach 3950.
        while (QuestPaths::resolve(deep).toUtf8().size() + 201 < 3950)
            deep += "/" + QString(200, 'd');
        // Fills the rest with one last folder name, so the resolved path comes to 3950 bytes. A
        // slash and the map's 252-byte name then make 4203, beyond the 4096 that Linux allows.
        deep += "/" + QString(3950 - QuestPaths::resolve(deep).toUtf8().size() - 1, 'e');
        const QString note = QString::fromUtf8("\xF0\x9F\x8E\xB5");
        const auto out = install(make_map("deep1", note.repeated(80), QString()), MapArchive::synthetic_map("Deep"), deep);
        QVERIFY(!out.ok);
        QCOMPARE(out.error,
                 QStringLiteral("Не удалось создать папку «%1» в %2: слишком длинное имя").arg(note.repeated(63), QuestPaths::resolve(deep)));
        // The files were already unpacked under the staging name when the final name was refused,
        // so that folder has to be gone as well.
        QCOMPARE(folders_in(QuestPaths::resolve(deep)), QStringList());
    }

    void markers_are_read_only_when_small_and_regular_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a pipe") << "fifo";
        QTest::newRow("a link to a marker") << "link";
        QTest::newRow("larger than a marker can be") << "big";
        QTest::newRow("a folder") << "folder";
    }

    // Each kind puts something other than a small regular file under the marker's name. Where it
    // holds an id, the id is valid, so returning it would show that the file was read.
    void markers_are_read_only_when_small_and_regular()
    {
        QFETCH(QString, kind);
        const QString folder = real("Odd");
        plant_other_map(folder);
        const QString marker = QDir(folder).filePath(DM::MARKER_FILE);
        const QByteArray valid = R"({"id":"odd1"})";
        std::thread writer;
        // The reader may close the pipe between the writer's open and write.
        const auto previous_pipe_handler = std::signal(SIGPIPE, SIG_IGN);
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(marker).constData(), 0600), 0);
            // Should a reader wait on the pipe, this writer hands it an id.
            writer = std::thread([marker, valid] {
                // Opening a pipe for writing with O_NONBLOCK fails while nobody reads it, so the
                // thread tries 200 times, 10 ms apart, and gives up after about two seconds.
                for (int i = 0; i < 200; ++i) {
                    const int fd = ::open(QFile::encodeName(marker).constData(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) {
                        [[maybe_unused]] const auto n = ::write(fd, valid.constData(), size_t(valid.size()));
                        ::close(fd);
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
        } else if (kind == "link") {
            QVERIFY(Json::write_file_atomic(m_home.filePath("elsewhere.json"), valid));
            QVERIFY(QFile::link(m_home.filePath("elsewhere.json"), marker));
        } else if (kind == "big") {
            // The blanks are legal JSON, so the document is valid and names odd1. At 13 bytes over
            // MARKER_MAX_BYTES, its size is the one thing against it.
            QVERIFY(Json::write_file_atomic(marker, "{\"id\":\"odd1\"" + QByteArray(Installer::MARKER_MAX_BYTES, ' ') + "}"));
        } else {
            QVERIFY(QDir().mkpath(marker));
        }
        QCOMPARE(Installer::read_marker_id(folder), QString());
        m_manager->refresh_installed();
        // The map's name differs from the folder's, so the folder could be found just through the
        // id in the marker, which must not have been read.
        QVERIFY(m_manager->installed_path(make_map("odd1", "Not odd", QString())).isEmpty());
        // Joined before SIGPIPE gets its old handler back, as the thread may still be writing. A
        // std::thread destroyed while joinable would also end the program.
        if (writer.joinable())
            writer.join();
        std::signal(SIGPIPE, previous_pipe_handler);
        QFile::remove(marker);
    }
};

// Runs the cases under a QCoreApplication, which gives QTRY_VERIFY its event loop without a
// display. The class is declared in a source file, so the generated moc code has to be included
// after it.
QTEST_GUILESS_MAIN(InstallTest)
#include "install_test.moc"
