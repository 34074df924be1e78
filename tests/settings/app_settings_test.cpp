/*
 * Checks how the application settings survive the trip to disk and back, and what happens when the
 * file or the save goes wrong. Most cases write a settings file, by saving or as raw text through
 * load(), then read it into a settings object and compare fields, often all at once through
 * Snapshot. The session cookie takes another road: it belongs in the credential store, and the
 * cases check that it stays out of the file. The cases share one temporary folder, which cleanup()
 * empties of settings files after each run.
 */
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <unistd.h>

#include "net/json.h"
#include "settings/app_settings.h"
#include "platform/credential_store.h"
#include "support/file_size_limit.h"

namespace {

// A file that cannot be read gives the same empty array as an empty file; cases that must tell
// them apart check for existence separately.
QByteArray read_all(const QString& path)
{
    return Json::read_file(path).value_or(QByteArray());
}

// QVERIFY returns from this helper only: a failed open marks the case as failed, but the caller
// goes on. The file is flushed and closed when f goes out of scope.
void write_all(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Every persisted field, compared as one value.
struct Snapshot {
    // A new persisted setting has to be added here, in the constructor and in operator==, or the
    // comparisons below will not notice when it is lost.
    QString beat_saber_dir, song_beater_dir, last_search_query, layout_mode;
    bool auto_detect_dirs, extract_zip, overwrite_existing, dirs_autodetected, follow_device;
    int download_concurrency, import_match_percent;
    double preview_volume_db;
    QStringList difficulty_filter;
    QString session_cookie;

    // Holds its own values, so a snapshot taken before a save can be compared with the same object
    // afterwards.
    explicit Snapshot(const AppSettings& s)
        : beat_saber_dir(s.beat_saber_dir), song_beater_dir(s.song_beater_dir),
          last_search_query(s.last_search_query), layout_mode(s.layout_mode),
          auto_detect_dirs(s.auto_detect_dirs), extract_zip(s.extract_zip),
          overwrite_existing(s.overwrite_existing), dirs_autodetected(s.dirs_autodetected),
          follow_device(s.follow_device), download_concurrency(s.download_concurrency),
          import_match_percent(s.import_match_percent), preview_volume_db(s.preview_volume_db),
          difficulty_filter(s.difficulty_filter), session_cookie(s.session_cookie)
    {
    }
    bool operator==(const Snapshot& o) const
    {
        // NaN is not equal to itself, so two NaN volumes are matched explicitly. Infinities
        // compare equal without help.
        const bool same_volume = preview_volume_db == o.preview_volume_db
                                 || (std::isnan(preview_volume_db) && std::isnan(o.preview_volume_db));
        return beat_saber_dir == o.beat_saber_dir && song_beater_dir == o.song_beater_dir
               && last_search_query == o.last_search_query && layout_mode == o.layout_mode
               && auto_detect_dirs == o.auto_detect_dirs && extract_zip == o.extract_zip
               && overwrite_existing == o.overwrite_existing && dirs_autodetected == o.dirs_autodetected
               && follow_device == o.follow_device && download_concurrency == o.download_concurrency
               && import_match_percent == o.import_match_percent && same_volume
               && difficulty_filter == o.difficulty_filter && session_cookie == o.session_cookie;
    }
};

}  // namespace

// Qt Test calls init-style slots around the cases and runs a case once for each row of its _data
// slot. Rows therefore share the folder, but not the files in it.
class AppSettingsTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString path(const QString& name = QStringLiteral("settings.cfg")) const { return _dir.filePath(name); }

    // A new, empty store on each call, so no cookie leaks between settings objects. Cases that
    // follow a cookie from one object to the next keep the pointer and pass it to both.
    std::shared_ptr<MemoryCredentialStore> store() const { return std::make_shared<MemoryCredentialStore>(); }

    // Puts raw text at the shared path and reads it as a settings file. The returned object keeps
    // that path, so saving it replaces the text just written. Without a store argument it gets an
    // empty one of its own.
    AppSettings load(const QByteArray& text, std::shared_ptr<CredentialStore> credentials = {})
    {
        write_all(path(), text);
        AppSettings s(credentials ? credentials : store(), path());
        s.load_from_disk();
        return s;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Must come before any standard path is asked for: it moves the standard locations to test
        // folders, away from the user's real settings.
        QStandardPaths::setTestModeEnabled(true);
        // The application name is part of the app data path, so it is fixed before a case compares
        // that path.
        QCoreApplication::setApplicationName(QStringLiteral("tundrel-test"));
        QVERIFY(_dir.isValid());
    }

    // Runs after each row too. Without it the row for a missing file would find the previous row's
    // file, and the counts of files kept aside would add up.
    void cleanup()
    {
        QFile::remove(path());
        for (const QString& name : kept_aside())
            QFile::remove(path(name));
    }

    // Names only, without the folder, so callers pass them through path(). It sits among the
    // slots, but Qt Test does not run it as a case because it returns a value.
    QStringList kept_aside() const
    {
        return QDir(_dir.path()).entryList({QStringLiteral("settings.cfg.damaged-*")}, QDir::Files);
    }

    void default_path_is_in_app_data()
    {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QCOMPARE(AppSettings::PATH(), dir + QStringLiteral("/settings.cfg"));
        QCOMPARE(AppSettings().path(), AppSettings::PATH());
    }

    // Each row is a text that a line-based key=value format could misread: as a separator, quote,
    // section, comment, number or line end.
    void round_trip_texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("equals and semicolons") << QStringLiteral("a=b; c==d ;x");
        QTest::newRow("quotes") << QStringLiteral(R"("double" 'single' \"escaped\")");
        QTest::newRow("line breaks") << QStringLiteral("first\nsecond\r\nthird\r");
        QTest::newRow("leading and trailing blanks") << QStringLiteral("   /sdcard/x  \t");
        QTest::newRow("cyrillic") << QStringLiteral("Папка «Ёлка» — музыка");
        QTest::newRow("looks like a section") << QStringLiteral("[auth]");
        QTest::newRow("looks like a comment") << QStringLiteral("# not a comment");
        // Read with escapes applied by mistake, \n in the middle would become a line break and the
        // last backslash would swallow the closing quote.
        QTest::newRow("backslashes") << QStringLiteral(R"(C:\maps\new\)");
        QTest::newRow("control characters") << QString::fromUtf16(u"a\u0001b\u001fc\u007fd");
        QTest::newRow("emoji") << QStringLiteral("♪ 🎵 ★");
        // This and the next rows look like values of another type and must still come back as
        // text.
        QTest::newRow("bare word true") << QStringLiteral("true");
        QTest::newRow("bare number") << QStringLiteral("123");
        QTest::newRow("json-like") << QStringLiteral(R"(["Easy"])");
        QTest::newRow("inf") << QStringLiteral("inf");
    }

    void round_trip_texts()
    {
        QFETCH(QString, text);
        AppSettings s(store(), path());
        s.beat_saber_dir = text;
        // The suffix makes the two folders differ, so swapping their keys would be noticed. In the
        // empty row it leaves one empty and one filled text side by side.
        s.song_beater_dir = text + QStringLiteral("2");
        s.last_search_query = text;
        s.layout_mode = text;
        QVERIFY(s.save_to_disk());

        // A separate object with its own store, so the values can only have come from the file.
        AppSettings back(store(), path());
        back.load_from_disk();
        QCOMPARE(back.beat_saber_dir, text);
        QCOMPARE(back.song_beater_dir, text + QStringLiteral("2"));
        QCOMPARE(back.last_search_query, text);
        QCOMPARE(back.layout_mode, text);
    }

    // 0.1 and one third have no exact binary form and need up to 17 significant digits to return
    // to the same bits. The huge row is the largest finite double, where rounding up while writing
    // would give infinity.
    void round_trip_floats_data()
    {
        QTest::addColumn<double>("value");
        QTest::newRow("zero") << 0.0;
        QTest::newRow("tenth") << 0.1;
        QTest::newRow("negative") << -7.3;
        QTest::newRow("whole") << -60.0;
        QTest::newRow("tiny") << 1e-300;
        QTest::newRow("huge") << 1.7976931348623157e308;
        QTest::newRow("third") << (1.0 / 3.0);
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
    }

    void round_trip_floats()
    {
        QFETCH(double, value);
        AppSettings s(store(), path());
        s.preview_volume_db = value;
        QVERIFY(s.save_to_disk());
        AppSettings back(store(), path());
        back.load_from_disk();
        // Exact, not fuzzy: a slider value must come back to the same bits.
        QVERIFY2(back.preview_volume_db == value, qPrintable(QString::number(back.preview_volume_db, 'g', 17)));
    }

    // Values are chosen to differ from the defaults where the other cases show them, such as 3
    // against 2 downloads and 72 against 85 percent, so a field that was never written would show
    // up.
    void round_trip_every_field()
    {
        auto credentials = store();
        AppSettings s(credentials, path());
        s.beat_saber_dir = QStringLiteral("/sdcard/ModData/com.beatgames.beatsaber/Mods/SongCore/CustomLevels");
        s.song_beater_dir = QStringLiteral("/sdcard/Песни");
        s.auto_detect_dirs = false;
        s.extract_zip = false;
        s.overwrite_existing = true;
        s.download_concurrency = 3;
        s.dirs_autodetected = true;
        s.preview_volume_db = -12.5;
        s.last_search_query = QStringLiteral("camellia = ghost; \"x\"");
        s.layout_mode = QStringLiteral("portrait");
        s.follow_device = false;
        // Already in the order in which loading returns the labels, from easy to hard; another
        // order would come back sorted and fail the comparison.
        s.difficulty_filter = {QStringLiteral("Hard"), QStringLiteral("ExpertPlus")};
        s.import_match_percent = 72;
        s.session_cookie = QStringLiteral("s3cr3t-cookie");
        QVERIFY(s.save_to_disk());

        // Shares the store with the first object, because the cookie cannot come back from the
        // file.
        AppSettings back(credentials, path());
        back.load_from_disk();
        QVERIFY(Snapshot(back) == Snapshot(s));
        QVERIFY(!read_all(path()).contains("s3cr3t-cookie"));
    }

    void sections_and_keys_in_order()
    {
        AppSettings s(store(), path());
        QVERIFY(s.save_to_disk());
        const QByteArray text = read_all(path());
        const QList<QByteArray> expected = {
            "[download]",        "beat_saber_dir=",    "song_beater_dir=", "auto_detect=",
            "extract_zip=",      "overwrite=",         "concurrency=",     "dirs_autodetected=",
            "[audio]",           "volume_db=",         "[ui]",             "last_search_query=",
            "layout_mode=",      "follow_device=",     "difficulty_filter=", "[import]",
            "match_percent="};
        qsizetype at = 0;
        for (const QByteArray& piece : expected) {
            // Each search starts behind the previous match, so a piece that exists but stands too
            // early counts as missing. A missing piece gives -1, which is below any value of at.
            const qsizetype found = text.indexOf(piece, at);
            QVERIFY2(found >= at, piece.constData());
            at = found + piece.size();
        }
    }

    // Saving writes the file anew from the known fields; it does not edit the old text.
    void unknown_keys_dropped_on_save()
    {
        AppSettings s = load("[download]\nconcurrency=3\nextra=1\n[network]\nproxy=\"x\"\n");
        QCOMPARE(s.download_concurrency, 3);
        QVERIFY(s.save_to_disk());
        const QByteArray text = read_all(path());
        QVERIFY(!text.contains("extra="));
        QVERIFY(!text.contains("[network]"));
    }

    // The accepted ranges are 1 to 4 downloads and 50 to 100 percent. A row that sets one value
    // expects the default of the other, 2 or 85.
    void clamping_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("concurrency");
        QTest::addColumn<int>("match_percent");
        QTest::newRow("too many downloads") << QByteArray("[download]\nconcurrency=9\n") << 4 << 85;
        QTest::newRow("no downloads") << QByteArray("[download]\nconcurrency=0\n") << 1 << 85;
        QTest::newRow("negative downloads") << QByteArray("[download]\nconcurrency=-3\n") << 1 << 85;
        // The limit has to be applied before the number becomes an int, since converting a double
        // outside the int range is undefined.
        QTest::newRow("beyond int") << QByteArray("[download]\nconcurrency=1e300\n") << 4 << 85;
        QTest::newRow("low threshold") << QByteArray("[import]\nmatch_percent=30\n") << 2 << 50;
        QTest::newRow("high threshold") << QByteArray("[import]\nmatch_percent=120\n") << 2 << 100;
        QTest::newRow("in range") << QByteArray("[download]\nconcurrency=4\n[import]\nmatch_percent=50\n") << 4 << 50;
        QTest::newRow("quoted number") << QByteArray("[download]\nconcurrency=\"3\"\n") << 3 << 85;
        // A value of the wrong type is not clamped but ignored, so this gives the default 2 and
        // not the lower limit 1.
        QTest::newRow("not a number keeps default") << QByteArray("[download]\nconcurrency=[1]\n") << 2 << 85;
    }

    void clamping()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, concurrency);
        QFETCH(int, match_percent);
        const AppSettings s = load(file);
        QCOMPARE(s.download_concurrency, concurrency);
        QCOMPARE(s.import_match_percent, match_percent);
    }

    // Whatever form the value has, the result holds known labels, once each, in order of
    // difficulty.
    void difficulty_filter_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("expected");
        // Blanks around the labels are dropped and case is evened out, so hard and Hard become a
        // single entry.
        QTest::newRow("comma text with a lower-case label")
            << QByteArray(R"("Hard,Expert, Easy, hard")")
            << QStringList{QStringLiteral("Easy"), QStringLiteral("Hard"), QStringLiteral("Expert")};
        // Bogus is not a known label and disappears without spoiling the rest of the list.
        QTest::newRow("list in any order")
            << QByteArray(R"(["ExpertPlus","Normal","Normal","Bogus"])")
            << QStringList{QStringLiteral("Normal"), QStringLiteral("ExpertPlus")};
        QTest::newRow("typed array of an older file")
            << QByteArray(R"(PackedStringArray("Expert", "Easy"))")
            << QStringList{QStringLiteral("Easy"), QStringLiteral("Expert")};
        // A value that is neither text nor list gives an empty filter.
        QTest::newRow("number") << QByteArray("5") << QStringList();
    }

    void difficulty_filter()
    {
        QFETCH(QByteArray, value);
        QFETCH(QStringList, expected);
        const AppSettings s = load("[ui]\ndifficulty_filter=" + value + "\n");
        QCOMPARE(s.difficulty_filter, expected);
    }

    void unreadable_files_give_defaults_data()
    {
        QTest::addColumn<QByteArray>("file");
        // Tells a missing file from an empty one, since both rows carry the same empty bytes.
        QTest::addColumn<bool>("exists");
        // A valid file with changed values; cutting it must not give a mix.
        const QByteArray full = "[download]\nbeat_saber_dir=\"/sdcard/maps\"\nconcurrency=4\n"
                                "[ui]\nlast_search_query=\"camellia ghost\"\nfollow_device=false\n";
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("empty") << QByteArray() << true;
        // The length is given because the data contains zero bytes, at which the constructor would
        // otherwise stop.
        QTest::newRow("binary garbage") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18) << true;
        QTest::newRow("invalid utf-8") << QByteArray("[download]\nbeat_saber_dir=\"\xc3\x28\"\n") << true;
        // The folder on an earlier line is complete and readable here, yet it must not be taken
        // over: one broken line rejects the whole file.
        QTest::newRow("cut inside a text") << full.left(full.indexOf("ghost")) << true;
        // Ends in "[u", a section name without its closing bracket.
        QTest::newRow("cut inside a section name") << full.left(full.indexOf("[ui]") + 2) << true;
        // Ends in "concu", a key with neither an equals sign nor a value.
        QTest::newRow("cut inside a key") << full.left(full.indexOf("concurrency") + 5) << true;
        QTest::newRow("plain prose") << QByteArray("just some notes\nno settings here\n") << true;
        // Seven bytes repeated 200000 times make 1.4 million bytes of valid comment lines, so only
        // the size can be the reason for rejecting it.
        QTest::newRow("far too big") << QByteArray("; note\n").repeated(200000) << true;
    }

    void unreadable_files_give_defaults()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, exists);
        if (exists)
            write_all(path(), file);
        AppSettings s(store(), path());
        s.load_from_disk();
        const AppSettings defaults(store(), path());
        // Compared with an untouched object instead of fixed values, so this holds when a default
        // changes.
        QVERIFY(Snapshot(s) == Snapshot(defaults));

        // The first save keeps what could not be read beside the new file.
        QVERIFY(s.save_to_disk());
        const QStringList aside = kept_aside();
        // With no file or an empty one there is nothing worth keeping, so the save must not leave
        // a copy.
        if (!exists || file.isEmpty()) {
            QVERIFY(aside.isEmpty());
            return;
        }
        QCOMPARE(aside.size(), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^settings\\.cfg\\.damaged-\\d{8}-\\d{6}$")).match(aside.first()).hasMatch());
        // The copy has to be the original byte for byte, zero bytes and broken UTF-8 included, so
        // that it can still be repaired by hand.
        QCOMPARE(Json::read_file(path(aside.first())).value_or(QByteArray()), file);
        AppSettings back(store(), path());
        back.load_from_disk();
        QVERIFY(Snapshot(back) == Snapshot(defaults));
        // Only once: the next save replaces the new, readable file.
        QVERIFY(back.save_to_disk());
        // Still the one copy from the first save; a second would mean that a readable file was
        // treated as damaged.
        QCOMPARE(kept_aside().size(), 1);
    }

    void failed_save_keeps_old_file_and_fields_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("disk full") << QStringLiteral("limit");
        QTest::newRow("read-only folder") << QStringLiteral("readonly");
        QTest::newRow("target is a folder") << QStringLiteral("folder");
    }

    // Breaks a save in three ways and checks that each leaves no trace: the old file, the fields
    // in memory, the credential store and the folder listing must all be as before. A save that
    // stored the cookie before the file was safely written would fail the count of writes.
    void failed_save_keeps_old_file_and_fields()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        QString target = dir.filePath(QStringLiteral("cfg/settings.cfg"));
        auto credentials = store();
        {
            AppSettings old(credentials, target);
            old.last_search_query = QStringLiteral("old");
            QVERIFY(old.save_to_disk());
        }
        const QByteArray before = read_all(target);
        // Taken after the first save, so only writes made by the failing one can change it.
        const int writes_before = credentials->writes;

        AppSettings s(credentials, target);
        s.load_from_disk();
        s.last_search_query = QStringLiteral("new query that does not fit");
        s.download_concurrency = 7;  // saved as it stands, no clamping
        // A successful save stores the cleaned cookie back into the field. Leaving the blanks and
        // line break in place shows that a failed save does not do even that.
        s.session_cookie = QStringLiteral("  new-cookie\r\n");
        const Snapshot fields(s);

        // Starts as true so that a branch which forgot to set it would fail the check below.
        bool saved = true;
        if (how == QLatin1String("limit")) {
            // Lives in this block only, so the limit object is gone before the checks read the
            // file.
            FileSizeLimit limit(16);
            saved = s.save_to_disk();
        } else if (how == QLatin1String("readonly")) {
            // Root may write into a read-only folder, so the save would succeed and prove nothing.
            if (geteuid() == 0)
                QSKIP("permissions do not bind root");
            // Without write permission on the folder no file can be created or renamed in it,
            // although the old file itself stays writable.
            QFile::setPermissions(dir.filePath(QStringLiteral("cfg")), QFile::ReadOwner | QFile::ExeOwner);
            saved = s.save_to_disk();
            // Given back before any check can return early, since the temporary folder could not
            // be removed otherwise.
            QFile::setPermissions(dir.filePath(QStringLiteral("cfg")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        } else {
            // The path is set when a settings object is built, so this branch needs one of its
            // own. The target then goes back to the real file for the shared checks.
            target = dir.filePath(QStringLiteral("cfg"));
            AppSettings onto_folder(credentials, target);
            onto_folder.last_search_query = s.last_search_query;
            saved = onto_folder.save_to_disk();
            QVERIFY(QFileInfo(target).isDir());
            target = dir.filePath(QStringLiteral("cfg/settings.cfg"));
        }
        QVERIFY(!saved);
        QCOMPARE(read_all(target), before);
        QVERIFY(Snapshot(s) == fields);
        QCOMPARE(credentials->writes, writes_before);
        // No temporary leftovers beside the file.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("cfg"))).entryList(QDir::Files),
                 QStringList{QStringLiteral("settings.cfg")});
    }

    // An older file holds the cookie in its own section. Loading takes it from there, and the next
    // save moves it to the store and drops the section, so a third object finds it in the store
    // alone.
    void legacy_cookie_moves_into_the_store()
    {
        auto credentials = store();
        AppSettings s = load("[download]\nconcurrency=3\n[auth]\nsession_cookie=\"legacy-cookie-42\"\n"
                             "[ui]\nlast_search_query=\"x\"\n",
                             credentials);
        QCOMPARE(s.session_cookie, QStringLiteral("legacy-cookie-42"));
        QCOMPARE(s.download_concurrency, 3);
        QCOMPARE(s.last_search_query, QStringLiteral("x"));

        QVERIFY(s.save_to_disk());
        QCOMPARE(credentials->read(), QStringLiteral("legacy-cookie-42"));
        const QByteArray text = read_all(path());
        QVERIFY(!text.contains("[auth]"));
        QVERIFY(!text.contains("session_cookie"));
        QVERIFY(!text.contains("legacy-cookie-42"));

        AppSettings next(credentials, path());
        next.load_from_disk();
        QCOMPARE(next.session_cookie, QStringLiteral("legacy-cookie-42"));
    }

    void stored_cookie_wins_over_the_file()
    {
        // The store is filled before loading, which makes both sources hold a cookie at once.
        auto credentials = std::make_shared<MemoryCredentialStore>(QStringLiteral("from-store"));
        AppSettings s = load("[auth]\nsession_cookie=\"from-file\"\n", credentials);
        QCOMPARE(s.session_cookie, QStringLiteral("from-store"));
        QVERIFY(s.save_to_disk());
        // The cookie that lost is removed from the file as well, not left there to be found later.
        QVERIFY(!read_all(path()).contains("from-file"));
        QCOMPARE(credentials->read(), QStringLiteral("from-store"));
    }

    void no_cookie_anywhere()
    {
        auto credentials = store();
        AppSettings s = load("[ui]\nlayout_mode=\"landscape\"\n", credentials);
        QVERIFY(s.session_cookie.isEmpty());
        QCOMPARE(s.layout_mode, QStringLiteral("landscape"));
        QVERIFY(s.save_to_disk());
        // An empty cookie that was empty before is no change, so the store is not touched at all.
        QCOMPARE(credentials->writes, 0);
    }

    // Counts writes over three saves: the first stores abc, the second finds nothing new, and the
    // third, after clearing, removes it. That makes 1, 1 and 2.
    void cookie_store_written_only_on_change()
    {
        auto credentials = store();
        AppSettings s(credentials, path());
        s.session_cookie = QStringLiteral("abc");
        QVERIFY(s.save_to_disk());
        QVERIFY(s.save_to_disk());
        QCOMPARE(credentials->writes, 1);
        s.session_cookie.clear();  // signing out removes the entry
        QVERIFY(s.save_to_disk());
        QCOMPARE(credentials->writes, 2);
        QCOMPARE(credentials->read(), QString());
    }

    // Blanks at the ends go, and control characters go wherever they stand; blanks inside the text
    // stay.
    void cookie_cleaned_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("stored");
        QTest::newRow("plain") << QStringLiteral("abc.DEF-123") << QStringLiteral("abc.DEF-123");
        QTest::newRow("blanks") << QStringLiteral("  abc \t") << QStringLiteral("abc");
        // The line break is removed and the two parts join up, so the value can no longer begin a
        // second header line.
        QTest::newRow("header injection")
            << QStringLiteral("abc\r\nX-Evil: 1") << QStringLiteral("abcX-Evil: 1");
        // Seven units are named explicitly because the second is zero and would end the text after
        // a.
        QTest::newRow("nul, escape, del")
            << QString::fromUtf16(u"a\u0000b\u001bc\u007fd", 7) << QStringLiteral("abcd");
        QTest::newRow("only controls") << QStringLiteral("\r\n\t") << QString();
    }

    // Sends the same text through the three ways in: the cleaning function itself, a save and a
    // load from an old file. They must agree, or the cookie in memory would differ from the stored
    // one.
    void cookie_cleaned()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, stored);
        QCOMPARE(AppSettings::clean_cookie(pasted), stored);

        auto credentials = store();
        AppSettings s(credentials, path());
        s.session_cookie = pasted;
        QVERIFY(s.save_to_disk());
        QCOMPARE(credentials->read(), stored);
        // Saving also replaces the field, so the running program uses the same cleaned value as
        // the next start.
        QCOMPARE(s.session_cookie, stored);

        // A cookie smuggled into an old file is cleaned the same way.
        AppSettings legacy = load("[auth]\nsession_cookie=" + Json::compact(QJsonValue(pasted)) + "\n");
        QCOMPARE(legacy.session_cookie, stored);
    }

    // An empty folder marks a target that has no folder setting. Its label is then the name it was
    // asked for.
    void targets_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("label");
        QTest::newRow("beat saber") << QStringLiteral("beat_saber") << QStringLiteral("/bs") << QStringLiteral("Beat Saber");
        QTest::newRow("song beater") << QStringLiteral("song_beater") << QStringLiteral("/sb") << QStringLiteral("Song Beater");
        QTest::newRow("inbox") << QStringLiteral("inbox") << QString() << QStringLiteral("inbox");
        QTest::newRow("unknown") << QStringLiteral("elsewhere") << QString() << QStringLiteral("elsewhere");
    }

    void targets()
    {
        QFETCH(QString, target);
        QFETCH(QString, dir);
        QFETCH(QString, label);
        AppSettings s(store(), path());
        s.beat_saber_dir = QStringLiteral("/bs");
        s.song_beater_dir = QStringLiteral("/sb");
        // The two folders differ, so an answer taken from the wrong field would show.
        QCOMPARE(s.target_dir(target), dir);
        QCOMPARE(s.has_target(target), !dir.isEmpty());
        QCOMPARE(AppSettings::target_label(target), label);

        s.set_target_dir(target, QStringLiteral("/new"));
        // Setting a folder for a target without one is ignored: it still reads as empty, and the
        // next two checks show that neither real folder was overwritten by it.
        QCOMPARE(s.target_dir(target), dir.isEmpty() ? QString() : QStringLiteral("/new"));
        QCOMPARE(s.beat_saber_dir, target == QLatin1String("beat_saber") ? QStringLiteral("/new") : QStringLiteral("/bs"));
        QCOMPARE(s.song_beater_dir, target == QLatin1String("song_beater") ? QStringLiteral("/new") : QStringLiteral("/sb"));
        QVERIFY(!QFile::exists(path()));  // setting a folder does not save
    }
};

QTEST_GUILESS_MAIN(AppSettingsTest)
#include "app_settings_test.moc"
