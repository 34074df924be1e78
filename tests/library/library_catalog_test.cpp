/*
 * Exercises the map catalog on two levels: its static functions, called one at a time, and the
 * live object working together with the download manager. Folder tests write real files below the
 * resolved levels folder and compare what the catalog reads back, while the filter, sort and
 * grouping tests build entries in memory and need no disk. The home folder, settings and manager
 * come from the fixture, which is set up and cleaned around each test row, so rows can reuse the
 * same folder names. The service tests call load() and then settle() before they look at the
 * entries.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "library/download_manager.h"
#include "library/library_catalog.h"
#include "library/quest_paths.h"
#include "net/json.h"
#include "support/download_fixture.h"
#include "support/map_archive.h"
#include "support/wait_for.h"
#include "support/test_files.h"

using Catalog = LibraryCatalog;
using MapArchive::Entry;

using TestFiles::write;

namespace {

// A map folder with the given files and, when id is set, our marker.
void make_folder(const QString& folder, const QList<Entry>& files, const QString& id = {}, const QString& hash = {},
                 const QString& installed = QStringLiteral("2025-02-03T04:05:06"))
{
    // A failed QVERIFY in this helper records the failure and returns from the helper only; the
    // calling test runs on with whatever was written so far.
    QDir().mkpath(folder);
    for (const Entry& file : files)
        QVERIFY(write(folder + QLatin1Char('/') + file.name, file.data));
    // With an empty id no marker is written, and hash and installed are then ignored. The install
    // time goes under the key "version".
    if (!id.isEmpty())
        QVERIFY(write(folder + QStringLiteral("/.tundrel-map.json"),
                      Json::pretty(QJsonObject{{QStringLiteral("hash"), hash},
                                               {QStringLiteral("id"), id},
                                               {QStringLiteral("name"), QStringLiteral("Marker name")},
                                               {QStringLiteral("version"), installed}})));
}

// Writes none of the files that Info.dat names, so a test using this sees what the catalog decides
// from the names alone.
QList<Entry> info_only(const QJsonObject& info)
{
    return {{QStringLiteral("Info.dat"), Json::pretty(info)}};
}

// Builds an entry without a folder behind it. The root is made from the number of the place, so
// entries of the same name in two games still have different roots.
Catalog::EntryPtr entry(const QString& name, const QString& song, const QString& artist, const QString& mapper,
                        qint64 bytes, qint64 installed, Catalog::Place place = Catalog::Place::BeatSaber,
                        const QString& id = {}, const QString& hash = {}, bool complete = true)
{
    auto e = std::make_shared<Catalog::Entry>();
    e->root = QStringLiteral("/levels/") + QString::number(int(place));
    e->name = name;
    e->song = song;
    e->artist = artist;
    e->mapper = mapper;
    e->bytes = bytes;
    e->installed_ms = installed;
    e->place = place;
    e->id = id;
    e->hash = hash;
    e->info = true;
    e->complete = complete;
    // Comes last, when the fields above are filled in, because derive() works on the entry as it
    // stands.
    Catalog::derive(*e);
    return e;
}

// Keeps the order of the entries, so comparing the result checks the order as well as which maps
// are there.
QStringList titles(const Catalog::Entries& entries)
{
    QStringList out;
    for (const Catalog::EntryPtr& e : entries)
        out.append(e->title());
    return out;
}

// Written in lower case; the service test asks for the first one in upper case, so a lookup by
// hash must not depend on case.
const QString HASH_A = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
const QString HASH_B = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");

}  // namespace

// QObject has to be the first base, as moc requires for a class with several bases.
class LibraryCatalogTest : public QObject, public DownloadFixture {
    Q_OBJECT

    QString levels() const { return QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS); }
    // The place given here is part of the root, not something read from the folder: the same path
    // under another place would be another game's root.
    Catalog::Root root() const { return {levels(), Catalog::Place::BeatSaber}; }

private Q_SLOTS:
    // QtTest finds these three by name among the private slots of the test class, so the fixture's
    // own methods have to be called from here. init() and cleanup() run around each data row, not
    // once per function.
    void initTestCase() { fixture_init_case(); }
    void init() { fixture_init(); }
    void cleanup() { fixture_cleanup(); }

    void reads_a_folder_data()
    {
        QTest::addColumn<QList<Entry>>("files");
        // The id to write into the marker; empty means the folder gets no marker at all.
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("song");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("mapper");
        QTest::addColumn<QStringList>("difficulties");
        QTest::addColumn<bool>("info");
        QTest::addColumn<bool>("complete");

        QTest::newRow("older schema with marker")
            << MapArchive::synthetic_map(QStringLiteral("Believer"), {QStringLiteral("Expert.dat"), QStringLiteral("ExpertPlus.dat")})
            << QStringLiteral("1a2b") << QStringLiteral("Believer") << QStringLiteral("Tester") << QString()
            << QStringList{QStringLiteral("Expert"), QStringLiteral("ExpertPlus")} << true << true;

        // Info.dat is the first entry, so index 1 is the difficulty file. Info.dat still names it:
        // "Hard" therefore stays in the expected list, and only the complete flag turns false.
        QList<Entry> lost = MapArchive::synthetic_map(QStringLiteral("Lost"), {QStringLiteral("Hard.dat")});
        lost.removeAt(1);  // the difficulty file
        QTest::newRow("a named file is missing") << lost << QString() << QStringLiteral("Lost") << QStringLiteral("Tester")
                                                 << QString() << QStringList{QStringLiteral("Hard")} << true << false;

        // The version 4 layout keeps the mappers per difficulty. The two lists here, "Аня" and
        // "Аня, Bob", must join to "Аня, Bob" with the repeated name dropped. The Standard
        // characteristic gives plain "Hard", another one is added in brackets as "Expert
        // (Lawless)". The subtitle is not part of the expected song name.
        const QJsonObject v4{
            {QStringLiteral("version"), QStringLiteral("4.0.0")},
            {QStringLiteral("song"), QJsonObject{{QStringLiteral("title"), QStringLiteral("Звезда")},
                                                 {QStringLiteral("subTitle"), QStringLiteral("live")},
                                                 {QStringLiteral("author"), QStringLiteral("Кино")}}},
            {QStringLiteral("audio"), QJsonObject{{QStringLiteral("songFilename"), QStringLiteral("song.ogg")},
                                                  {QStringLiteral("bpm"), 128}}},
            {QStringLiteral("coverImageFilename"), QStringLiteral("cover.png")},
            {QStringLiteral("difficultyBeatmaps"),
             QJsonArray{QJsonObject{{QStringLiteral("characteristic"), QStringLiteral("Standard")},
                                    {QStringLiteral("difficulty"), QStringLiteral("Hard")},
                                    {QStringLiteral("beatmapAuthors"),
                                     QJsonObject{{QStringLiteral("mappers"), QJsonArray{QStringLiteral("Аня")}}}},
                                    {QStringLiteral("beatmapDataFilename"), QStringLiteral("Hard.beatmap.dat")}},
                        QJsonObject{{QStringLiteral("characteristic"), QStringLiteral("Lawless")},
                                    {QStringLiteral("difficulty"), QStringLiteral("Expert")},
                                    {QStringLiteral("beatmapAuthors"),
                                     QJsonObject{{QStringLiteral("mappers"), QJsonArray{QStringLiteral("Аня"), QStringLiteral("Bob")}}}},
                                    {QStringLiteral("beatmapDataFilename"), QStringLiteral("hard.BEATMAP.dat")}}}}};
        // Info.dat asks for song.ogg and hard.BEATMAP.dat, the folder has SONG.ogg and
        // Hard.beatmap.dat. The map counts as complete only if names are matched without regard to
        // case. The cover is named but not written, so a missing cover does not make a map
        // incomplete.
        QList<Entry> v4_files = info_only(v4);
        v4_files.append({QStringLiteral("SONG.ogg"), "ogg"});
        v4_files.append({QStringLiteral("Hard.beatmap.dat"), "{}"});
        QTest::newRow("version 4, names in another case") << v4_files << QString() << QStringLiteral("Звезда")
                                                          << QStringLiteral("Кино") << QStringLiteral("Аня, Bob")
                                                          << QStringList{QStringLiteral("Hard"), QStringLiteral("Expert (Lawless)")}
                                                          << true << true;

        // Three bytes stand before the JSON text. The reader has to get past them and find the
        // same fields as in a plain file.
        QList<Entry> bom = MapArchive::synthetic_map(QStringLiteral("Bom"));
        bom.first().data.prepend("\xEF\xBB\xBF");
        QTest::newRow("Info.dat with a byte-order mark") << bom << QString() << QStringLiteral("Bom") << QStringLiteral("Tester")
                                                         << QString() << QStringList{QStringLiteral("Expert")} << true << true;

        // Without Info.dat the song name falls back to the name in the marker, and artist, mapper
        // and difficulties stay empty. The song file alone does not make the map complete.
        QTest::newRow("no Info.dat, marker only") << QList<Entry>{{QStringLiteral("song.egg"), "x"}} << QStringLiteral("9f9f")
                                                  << QStringLiteral("Marker name") << QString() << QString() << QStringList()
                                                  << false << false;
    }

    void reads_a_folder()
    {
        QFETCH(QList<Entry>, files);
        QFETCH(QString, marker);
        const QString folder = levels() + QStringLiteral("/Map");
        // The hash goes along only with a marker, which is why the rows without one expect an
        // empty hash below.
        make_folder(folder, files, marker, marker.isEmpty() ? QString() : HASH_A);
        const Catalog::Entry e = Catalog::read_entry(root(), QStringLiteral("Map"), 1, false);
        QTEST(e.song, "song");
        QTEST(e.artist, "artist");
        QTEST(e.mapper, "mapper");
        QTEST(e.difficulties, "difficulties");
        QTEST(e.info, "info");
        QTEST(e.complete, "complete");
        QCOMPARE(e.marker, !marker.isEmpty());
        QCOMPARE(e.id, marker);
        QCOMPARE(e.hash, marker.isEmpty() ? QString() : HASH_A);
        QVERIFY(e.bytes > 0);
        // The time in the marker carries no zone and is read as UTC. Taken as local time it would
        // be off by the machine's offset, and this comparison would fail wherever that is not
        // zero.
        if (!marker.isEmpty())
            QCOMPARE(QDateTime::fromMSecsSinceEpoch(e.installed_ms, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")),
                     QStringLiteral("2025-02-03T04:05:06"));
    }

    void keeps_the_cover_inside_the_folder_data()
    {
        QTest::addColumn<QString>("cover");
        QTest::addColumn<QString>("kept");
        // Only Info.dat is written for these rows, so a cover is kept or dropped by its name, not
        // by whether the file exists. A dropped cover is an empty string.
        QTest::newRow("plain") << QStringLiteral("cover.jpg") << QStringLiteral("cover.jpg");
        QTest::newRow("in a subfolder") << QStringLiteral("img/cover.jpg") << QStringLiteral("img/cover.jpg");
        QTest::newRow("climbing out") << QStringLiteral("../../secret.png") << QString();
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << QString();
        // On Linux a backslash is an ordinary character in a file name, yet here it must count as
        // a separator, or this name would be kept.
        QTest::newRow("backslash climb") << QStringLiteral("..\\x.png") << QString();
    }

    void keeps_the_cover_inside_the_folder()
    {
        QFETCH(QString, cover);
        // Starts from a whole synthetic Info.dat and replaces one key, so the cover name is the
        // only thing that differs between rows.
        QJsonObject info = Json::parse_object(MapArchive::synthetic_map(QStringLiteral("C")).first().data);
        info.insert(QStringLiteral("_coverImageFilename"), cover);
        make_folder(levels() + QStringLiteral("/C"), info_only(info));
        QTEST(Catalog::read_entry(root(), QStringLiteral("C"), 1, false).cover, "kept");
    }

    void scan_reads_only_what_changed()
    {
        make_folder(levels() + QStringLiteral("/One"), MapArchive::synthetic_map(QStringLiteral("One")), QStringLiteral("1"), HASH_A);
        make_folder(levels() + QStringLiteral("/Two"), MapArchive::synthetic_map(QStringLiteral("Two")));
        // Folders whose names start with a dot and loose files are no maps: with these three
        // beside One and Two the scan must still give two entries.
        QDir().mkpath(levels() + QStringLiteral("/.hidden"));
        QDir().mkpath(levels() + QStringLiteral("/.tundrel-staging-1-2-3"));
        QVERIFY(write(levels() + QStringLiteral("/stray.txt"), "not a map"));
        bool changed = false;
        // Nothing is known yet, so both folders have to be read and changed must come back true.
        const Catalog::Entries first = Catalog::scan({root()}, {}, &changed);
        QVERIFY(changed);
        QCOMPARE(first.size(), 2);

        // Through the saved form and back, the same facts.
        bool ok = false;
        // The saved listing is parsed against the roots in use now, which is why they are passed
        // in again.
        const Catalog::Entries parsed = Catalog::parse(Catalog::serialize(first), {root()}, &ok);
        QVERIFY(ok);
        QCOMPARE(parsed.size(), 2);
        QHash<QString, Catalog::EntryPtr> known;
        for (const Catalog::EntryPtr& e : first) {
            // Matched by path, so the test does not depend on the order in which the parsed
            // entries come back.
            const auto again = std::find_if(parsed.begin(), parsed.end(),
                                            [&e](const Catalog::EntryPtr& p) { return p->path() == e->path(); });
            QVERIFY(again != parsed.end());
            QCOMPARE((*again)->song, e->song);
            QCOMPARE((*again)->hash, e->hash);
            QCOMPARE((*again)->bytes, e->bytes);
            QCOMPARE((*again)->complete, e->complete);
            QCOMPARE((*again)->difficulties, e->difficulties);
            // A time just now is not trusted by the next start: it reads the folder again.
            QCOMPARE((*again)->mtime, 0);
            // Takes the entries of the first scan, not the parsed ones: those carry the time 0 and
            // would make the next scan read the folders again.
            known.insert(e->path(), e);
        }

        changed = false;
        const Catalog::Entries second = Catalog::scan({root()}, known, &changed);
        QVERIFY(!changed);
        // The entries are shared pointers, so contains() compares addresses: the second scan must
        // hand back the very object it was given, not an equal copy read anew.
        QVERIFY(second.contains(known.value(levels() + QStringLiteral("/One"))));

        // One folder more and one less. The known table still lists Two, so a scan that copied
        // from it without looking at the disk would return Two as well.
        make_folder(levels() + QStringLiteral("/Three"), MapArchive::synthetic_map(QStringLiteral("Three")));
        QDir(levels() + QStringLiteral("/Two")).removeRecursively();
        changed = false;
        QCOMPARE(titles(Catalog::sorted(Catalog::scan({root()}, known, &changed), Catalog::Sort::Name, false)),
                 (QStringList{QStringLiteral("One"), QStringLiteral("Three")}));
        QVERIFY(changed);
    }

    void refuses_a_damaged_listing_data()
    {
        QTest::addColumn<QByteArray>("text");
        // The text breaks off after the version, so it is not valid JSON at all.
        QTest::newRow("no JSON") << QByteArray("{\"version\":1,");
        QTest::newRow("another layout") << QByteArray(R"({"version":2,"roots":[],"entries":[]})");
        // Holds only a root number and a name. The whole listing is refused rather than the one
        // entry skipped.
        QTest::newRow("short entry") << QByteArray(R"({"version":1,"roots":["/x"],"entries":[[0,"a"]]})");
        // The first field is the index into roots and the second the folder name. Here the index
        // is good and only the name "..", which would lead to the parent of the root, is the
        // reason to refuse.
        QTest::newRow("name that climbs")
            << QByteArray(R"({"version":1,"roots":["/x"],"entries":[[0,"..","0","","","","","","",[],"",0,"0","0",0]]})");
        // The index 3 points past the single root; only 0 would be valid.
        QTest::newRow("root out of range")
            << QByteArray(R"({"version":1,"roots":["/x"],"entries":[[3,"a","0","","","","","","",[],"",0,"0","0",0]]})");
    }

    void refuses_a_damaged_listing()
    {
        QFETCH(QByteArray, text);
        // Starts as true, so the check below passes only if parse() itself sets it to false.
        bool ok = true;
        QVERIFY(Catalog::parse(text, {{QStringLiteral("/x"), Catalog::Place::BeatSaber}}, &ok).isEmpty());
        QVERIFY(!ok);
    }

    void filters_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("expected");
        // An empty filter lets everything through, in the order the entries were given.
        QTest::newRow("empty") << QString() << QStringList{"Группа крови", "Believer", "Ёлка", "Numb"};
        QTest::newRow("Cyrillic, other case") << QStringLiteral("КИНО") << QStringList{"Группа крови"};
        QTest::newRow("Latin, other case") << QStringLiteral("believer") << QStringList{"Believer"};
        // The two letters count as one, so a filter typed with "е" finds a name spelled with "ё".
        QTest::newRow("ё as е") << QStringLiteral("елка") << QStringList{"Ёлка"};
        QTest::newRow("е finds ё, upper case") << QStringLiteral("ЁЛ") << QStringList{"Ёлка"};
        QTest::newRow("mapper") << QStringLiteral("joetastic") << QStringList{"Believer"};
        // The words may hit different fields of one map: "linkin" is in the artist, "hexa" begins
        // the mapper. The double space must not produce an empty word that spoils the match.
        QTest::newRow("every word, any field") << QStringLiteral("linkin  hexa") << QStringList{"Numb"};
        // Each word matches some map, "кино" the first and "numb" the last, but no single map has
        // both, so nothing is found.
        QTest::newRow("words from two maps") << QStringLiteral("кино numb") << QStringList{};
    }

    void filters()
    {
        QFETCH(QString, filter);
        const Catalog::Entries all{entry("a", "Группа крови", "Кино", "Фёдор", 10, 4),
                                   entry("b", "Believer", "Imagine Dragons", "Joetastic", 30, 3),
                                   entry("c", "Ёлка", "Дети", "Мурка", 20, 2),
                                   entry("d", "Numb", "Linkin Park", "Hexagonial", 40, 1)};
        QTEST(titles(Catalog::filtered(all, filter)), "expected");
    }

    void sorts_data()
    {
        QTest::addColumn<int>("sort");
        QTest::addColumn<bool>("reversed");
        QTest::addColumn<QStringList>("expected");
        // The install times are a=1, Я=2, b=3. Date order puts the newest first by default, so
        // reversed means oldest first.
        QTest::newRow("newest first") << int(Catalog::Sort::Date) << false << QStringList{"b", "Я", "a"};
        QTest::newRow("oldest first") << int(Catalog::Sort::Date) << true << QStringList{"a", "Я", "b"};
        QTest::newRow("by name, case ignored") << int(Catalog::Sort::Name) << false << QStringList{"a", "b", "Я"};
        // The sizes are Я=30, a=20, b=10, and size, like date, runs from the largest down when not
        // reversed.
        QTest::newRow("largest first") << int(Catalog::Sort::Size) << false << QStringList{"Я", "a", "b"};
    }

    void sorts()
    {
        QFETCH(int, sort);
        QFETCH(bool, reversed);
        // Title, size and time each give a different order, so sorting by the wrong field cannot
        // pass by chance.
        const Catalog::Entries all{entry("1", "a", "", "", 20, 1), entry("2", "Я", "", "", 30, 2),
                                   entry("3", "b", "", "", 10, 3)};
        QTEST(titles(Catalog::sorted(all, Catalog::Sort(sort), reversed)), "expected");
    }

    void groups_copies_of_one_map()
    {
        using P = Catalog::Place;
        // The copies are tied in two ways: old_full and new_part share id and hash, while
        // same_hash has no id and joins by its hash alone. other_game has the same id and hash but
        // another place, so it stays out.
        const Catalog::EntryPtr old_full = entry("Song", "Song", "", "", 100, 1, P::BeatSaber, "1a", HASH_A);
        const Catalog::EntryPtr new_part = entry("Song (2)", "Song", "", "", 60, 3, P::BeatSaber, "1a", HASH_A, false);
        const Catalog::EntryPtr same_hash = entry("Other tool", "Song", "", "", 90, 2, P::BeatSaber, {}, HASH_A);
        const Catalog::EntryPtr other_game = entry("Song", "Song", "", "", 100, 4, P::SongBeater, "1a", HASH_A);
        const Catalog::EntryPtr alone = entry("Alone", "Alone", "", "", 5, 5, P::BeatSaber, "2b", HASH_B);
        const QList<Catalog::Group> groups =
            Catalog::group_duplicates({old_full, new_part, same_hash, other_game, alone});
        // One map for both games is no copy; the same id or the same hash is.
        QCOMPARE(groups.size(), 1);
        // Newest first by install time: new_part 3, same_hash 2, old_full 1.
        QCOMPARE(groups.first().entries, (Catalog::Entries{new_part, same_hash, old_full}));
        // The newest complete copy stays, not the newest one.
        QCOMPARE(groups.first().keep, same_hash);
        // What goes when same_hash (90) stays: 60 of new_part and 100 of old_full, together 160.
        QCOMPARE(groups.first().spare_bytes, 160);

        // With no complete copy the newest stays.
        const QList<Catalog::Group> broken = Catalog::group_duplicates(
            {entry("x", "X", "", "", 1, 1, P::Inbox, "9", {}, false), entry("x (2)", "X", "", "", 1, 2, P::Inbox, "9", {}, false)});
        // These two have no hash and are grouped by the id "9" alone. Neither is complete, so the
        // later time, 2 against 1, decides.
        QCOMPARE(broken.size(), 1);
        QCOMPARE(broken.first().keep->name, QStringLiteral("x (2)"));
    }

    void removes_a_folder_safely_data()
    {
        // Names the setup to build in the test below; the last two rows are instead used directly
        // as the folder name to remove.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::newRow("a map folder") << QStringLiteral("plain") << true << QString();
        // Removing a link takes away the link itself; the folder it points to must keep its files.
        QTest::newRow("a link to a folder elsewhere") << QStringLiteral("link") << true << QString();
        QTest::newRow("links inside to files elsewhere") << QStringLiteral("inner") << true << QString();
        // A folder that is not there counts as removed, so asking twice is no error.
        QTest::newRow("already gone") << QStringLiteral("gone") << true << QString();
        QTest::newRow("a file, not a folder") << QStringLiteral("file") << false << QStringLiteral("это не папка");
        QTest::newRow("a name that climbs") << QStringLiteral("..") << false << QStringLiteral("недопустимое имя папки");
        QTest::newRow("a name with a separator") << QStringLiteral("a/b") << false << QStringLiteral("недопустимое имя папки");
    }

    void removes_a_folder_safely()
    {
        QFETCH(QString, kind);
        QFETCH(bool, ok);
        // What lies outside the levels folder and must survive.
        const QString outside = m_home.filePath(QStringLiteral("outside"));
        make_folder(outside, MapArchive::synthetic_map(QStringLiteral("Keep me")));
        QDir().mkpath(levels());
        QString name = QStringLiteral("Map");
        const QString folder = levels() + QStringLiteral("/Map");
        if (kind == u"plain") {
            make_folder(folder, MapArchive::synthetic_map(QStringLiteral("Map")));
            // Nested folders check that the removal goes down more than one level.
            QDir().mkpath(folder + QStringLiteral("/deep/deeper"));
            QVERIFY(write(folder + QStringLiteral("/deep/deeper/x.dat"), "x"));
        } else if (kind == u"link") {
            QVERIFY(QFile::link(outside, folder));
        } else if (kind == u"inner") {
            make_folder(folder, MapArchive::synthetic_map(QStringLiteral("Map")));
            // One link to a file and one to a folder: a removal that followed the second would
            // empty the outside folder, which the file count at the end would show.
            QVERIFY(QFile::link(outside + QStringLiteral("/Info.dat"), folder + QStringLiteral("/linked.dat")));
            QVERIFY(QFile::link(outside, folder + QStringLiteral("/linked-folder")));
        } else if (kind == u"file") {
            // No folder is made here: a plain file sits under the map's name, and it must be
            // refused and left in place.
            QVERIFY(write(folder, "file"));
        } else if (kind != u"gone") {
            // For "gone" nothing is made and the name stays "Map"; the kinds that reach this line
            // are bad names, passed on as they are.
            name = kind;
        }
        const Catalog::Removal removal = Catalog::remove_folder(levels(), name);
        QCOMPARE(removal.ok, ok);
        QTEST(removal.error, "error");
        // Holds for refused names too: a refusal must not report something half removed.
        QVERIFY(!removal.leftovers);
        // QFileInfo::exists() follows links, so a link to a missing target would look gone;
        // isSymLink() looks at the link itself.
        if (ok)
            QVERIFY(!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink());
        // Nothing outside was touched, nor anything else of the levels folder.
        QCOMPARE(MapArchive::read_folder(outside).size(), MapArchive::synthetic_map(QStringLiteral("Keep me")).size());
        // Hidden entries are counted as well, so a folder merely renamed to a dot name would be
        // noticed. After a success nothing may remain; after a refusal at most the plain file of
        // the "file" row.
        QVERIFY(QDir(levels()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size() <= (ok ? 0 : 1));
    }

    void service_lists_hashes_and_removes()
    {
        const QList<Entry> one = MapArchive::synthetic_map(QStringLiteral("Numb"), {QStringLiteral("Hard.dat")});
        const QList<Entry> two = MapArchive::synthetic_map(QStringLiteral("Believer"));
        const QList<Entry> three = MapArchive::synthetic_map(QStringLiteral("Кукушка"));
        make_folder(levels() + QStringLiteral("/Numb"), one, QStringLiteral("1a"), HASH_A);
        make_folder(levels() + QStringLiteral("/Believer"), two, QStringLiteral("2b"), HASH_B);
        // Another tool's map: no marker, its hash is computed from the files.
        make_folder(levels() + QStringLiteral("/Кукушка"), three);
        // The folders were written behind the manager's back, so its index has to be refreshed
        // before installed_path() can find them.
        m_manager->refresh_installed();  // as the next start finds them
        const QString file = m_home.filePath(QStringLiteral("catalog.json"));

        LibraryCatalog catalog(m_manager.get(), m_settings, nullptr, file);
        QSignalSpy changed(&catalog, &LibraryCatalog::changed);
        catalog.load();
        catalog.settle();
        QVERIFY(catalog.loaded());
        QCOMPARE(catalog.count(), 3);
        QVERIFY(changed.count() > 0);
        const Catalog::EntryPtr other = catalog.find(levels() + QStringLiteral("/Кукушка"));
        QVERIFY(other);
        QCOMPARE(other->hash, MapArchive::beatsaver_hash(three));
        QVERIFY(catalog.has_hash(HASH_A.toUpper()));
        // Found by the id alone, with the first argument left empty.
        QCOMPARE(catalog.entry_for({}, QStringLiteral("2b"))->name, QStringLiteral("Believer"));
        QVERIFY(catalog.used_bytes() > 0);

        // A map with nothing but an id is enough for the manager to find the folder through its
        // marker.
        auto numb = std::make_shared<BSModels::Map>();
        numb->id = QStringLiteral("1a");
        QVERIFY(!m_manager->installed_path(numb).isEmpty());
        // Set up just before the removal, so the count below covers nothing earlier. Two folders
        // go, but the signal must come once for the whole batch.
        QSignalSpy told(m_manager.get(), &DownloadManager::installed_changed);
        const Catalog::RemoveReport report = wait_for(catalog.remove(
            {catalog.find(levels() + QStringLiteral("/Numb")), catalog.find(levels() + QStringLiteral("/Кукушка"))}));
        QCOMPARE(report.removed, 2);
        QVERIFY(report.failures.isEmpty());
        QVERIFY(report.freed > 0);
        // Only the start of the message is compared, since the freed size after it depends on the
        // generated files.
        QVERIFY(report.message().startsWith(QStringLiteral("Удалено карт: 2, освобождено ")));
        QCOMPARE(catalog.count(), 1);
        QVERIFY(!QFileInfo::exists(levels() + QStringLiteral("/Numb")));
        // The index forgot it at once: every row offers the download again.
        QCOMPARE(m_manager->installed_path(numb), QString());
        QCOMPARE(told.count(), 1);
        QVERIFY(!catalog.has_hash(HASH_A));

        // The next start reads the listing without them.
        catalog.settle();
        LibraryCatalog again(m_manager.get(), m_settings, nullptr, file);
        again.load();
        again.settle();
        QCOMPARE(titles(again.entries()), QStringList{QStringLiteral("Believer")});
    }

    void service_reads_a_folder_again_when_told()
    {
        // The levels folder is empty at the first load, so the entry that shows up later can only
        // come from note_folder().
        QDir().mkpath(levels());
        LibraryCatalog catalog(m_manager.get(), m_settings, nullptr, m_home.filePath(QStringLiteral("c.json")));
        catalog.load();
        catalog.settle();
        QCOMPARE(catalog.count(), 0);
        make_folder(levels() + QStringLiteral("/New"), MapArchive::synthetic_map(QStringLiteral("New")), QStringLiteral("5e"), HASH_A);
        QSignalSpy changed(&catalog, &LibraryCatalog::changed);
        catalog.note_folder(levels() + QStringLiteral("/New"));
        // Keeps the event loop running until the signal arrives, as note_folder() need not have
        // read the folder when it returns.
        QTRY_VERIFY(changed.count() > 0);
        QCOMPARE(titles(catalog.entries()), QStringList{QStringLiteral("New")});
        // A folder outside the known roots is no map of ours.
        make_folder(m_home.filePath(QStringLiteral("elsewhere/X")), MapArchive::synthetic_map(QStringLiteral("X")));
        // The folder holds a proper map, so only its place outside the roots can keep the count at
        // 1.
        catalog.note_folder(m_home.filePath(QStringLiteral("elsewhere/X")));
        catalog.settle();
        QCOMPARE(catalog.count(), 1);
    }
};

// Runs with a QCoreApplication: the tests need an event loop for signals and waiting, but no
// display.
QTEST_GUILESS_MAIN(LibraryCatalogTest)
#include "library_catalog_test.moc"
