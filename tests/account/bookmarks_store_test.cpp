/*
 * Runs the bookmark store against real files in a temporary folder: the file format, the order of
 * the list, the change signal, and what happens when reading or writing fails. init() gives each
 * test a new folder and sets the clock back. make_store() opens the same path each time, so a
 * second call within a test plays a restart of the program and shows what really reached the disk.
 * Time only moves when a test changes _clock.now, which makes the order and the dates in the file
 * predictable.
 */
#include "support/file_size_limit.h"
#include "support/map_builder.h"
#include "support/test_main.h"

#include "net/json.h"
#include "account/bookmarks_store.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using BSModels::MapPtr;
using MapBuilder::MapDoc;

namespace {

// Goes through from_dict(), as server data would; an empty id gives a map the store must refuse.
MapPtr map_of(const QString& id, const QString& song = QStringLiteral("Song"))
{
    return BSModels::Map::from_dict(MapDoc(id).song(song).json());
}

// Keeps the order of the list, so comparing the ids checks the sorting as well.
QStringList ids_of(const QList<MapPtr>& maps)
{
    QStringList ids;
    for (const MapPtr& map : maps)
        ids.append(map->id);
    return ids;
}

// A clock that stands still until moved.
struct TestClock {
    // Shows up in the file as "2024-05-17T10:11:12": whole seconds, without a zone.
    QDateTime now = QDateTime(QDate(2024, 5, 17), QTime(10, 11, 12), QTimeZone::utc());
    BookmarksStore::Clock fn()
    {
        // Captures this, so the clock must outlive the store; moving now is seen by stores already
        // made.
        return [this] { return now; };
    }
};

QStringList files_in(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

}  // namespace

class BookmarksStoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    TestClock _clock;

    QString path() const { return _dir->filePath(QStringLiteral("bookmarks.json")); }

    // The store has loaded before the caller gets it, so a spy attached afterwards misses what
    // loading announces. Tests that need that signal build the store by hand.
    std::unique_ptr<BookmarksStore> make_store()
    {
        auto store = std::make_unique<BookmarksStore>(nullptr, path(), _clock.fn());
        store->load_from_disk();
        return store;
    }

    void write(const QByteArray& bytes)
    {
        QFile f(path());
        // A failure here leaves only this helper; the test that called it goes on, already marked
        // as failed.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QByteArray file_text() const
    {
        QFile f(path());
        // A missing or unreadable file gives the same empty result as an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    void init()
    {
        // Runs before each test and each data row; replacing the pointer deletes the folder of the
        // one before.
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _clock = TestClock();
    }

    void file_has_the_members_sorted_and_indented_and_reads_back_whole()
    {
        auto store = make_store();
        const QJsonObject doc = MapDoc(QStringLiteral("1a2b")).song(QStringLiteral("Ringed Genesis")).json();
        store->add(BSModels::Map::from_dict(doc));

        const QByteArray text = file_text();
        // The literal text pins the two-space indent and the sorted members: "items" before
        // "version", "added" first in an entry.
        QVERIFY(text.startsWith("{\n  \"items\": {\n    \"1a2b\": {\n      \"added\": \"2024-05-17T10:11:12\",\n"));
        QVERIFY(text.contains("\n  \"version\": 1\n}"));
        const QJsonObject item = Json::parse_object(text).value(QStringLiteral("items")).toObject()
                                     .value(QStringLiteral("1a2b")).toObject();
        QCOMPARE(item.keys(), (QStringList{"added", "map", "name"}));
        QCOMPARE(item.value(QStringLiteral("map")).toObject(), BSModels::Map::from_dict(doc)->to_dict());
        QCOMPARE(item.value(QStringLiteral("name")).toString(), store->maps().first()->name);

        // Everything the server sent survives a restart: cover, preview, download, difficulties.
        auto again = make_store();
        QCOMPARE(again->count(), 1);
        const MapPtr back = again->maps().first();
        // Compares the values behind the pointers. The getters below are compared as well, so the
        // test does not rest on operator== alone.
        QVERIFY(*back == *BSModels::Map::from_dict(doc));
        const MapPtr original = BSModels::Map::from_dict(doc);
        QCOMPARE(back->cover_url(), original->cover_url());
        QCOMPARE(back->preview_url(), original->preview_url());
        QCOMPARE(back->download_url(), original->download_url());
        QCOMPARE(back->difficulty_names(), original->difficulty_names());
    }

    void toggle_twice_leaves_nothing_and_announces_both()
    {
        auto store = make_store();
        QSignalSpy changed(store.get(), &BookmarksStore::changed);
        const MapPtr map = map_of(QStringLiteral("abc"));
        // toggle() returns the new state: true once the map is in, false once it is out.
        QVERIFY(store->toggle(map));
        QVERIFY(store->has(QStringLiteral("abc")));
        QVERIFY(!store->toggle(map));
        QVERIFY(!store->has(QStringLiteral("abc")));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(make_store()->count(), 0);
    }

    void nothing_to_do_neither_writes_nor_announces()
    {
        auto store = make_store();
        QSignalSpy changed(store.get(), &BookmarksStore::changed);
        // A map without an id and a null map are both refused, and false here means not
        // bookmarked.
        QVERIFY(!store->toggle(map_of(QString())));
        QVERIFY(!store->toggle(nullptr));
        store->remove(QStringLiteral("nope"));
        QCOMPARE(store->remove_many({QStringLiteral("nope"), QString()}), 0);
        QCOMPARE(changed.count(), 0);
        // Loading alone creates no file either; the first real change does.
        QVERIFY(!QFile::exists(path()));
    }

    void newest_first_also_within_one_second()
    {
        auto store = make_store();
        // Three in the same second, then one a second later, then the first again.
        for (const QString& id : {QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b")})
            store->add(map_of(id));
        // The ids went in as a, c, b, so the expected b, c, a can come neither from sorting by id
        // nor from the equal times.
        QCOMPARE(ids_of(store->maps()), (QStringList{"b", "c", "a"}));
        _clock.now = _clock.now.addSecs(1);
        store->add(map_of(QStringLiteral("d")));
        store->add(map_of(QStringLiteral("a")));
        // Adding "a" again moves it to the front: it shares its second with "d" but came later.
        QCOMPARE(ids_of(store->maps()), (QStringList{"a", "d", "b", "c"}));
        // Asked twice, the same order.
        QCOMPARE(ids_of(store->maps()), ids_of(store->maps()));

        // From the file: by time, and within a second in a fixed order.
        auto again = make_store();
        // The file keeps whole seconds, so the order of adding within one second is lost. Only the
        // pairs are certain: a and d from the later second, then b and c.
        const QStringList loaded = ids_of(again->maps());
        QCOMPARE(QSet<QString>(loaded.begin(), loaded.begin() + 2), (QSet<QString>{"a", "d"}));
        QCOMPARE(QSet<QString>(loaded.begin() + 2, loaded.end()), (QSet<QString>{"b", "c"}));
        QCOMPARE(ids_of(make_store()->maps()), loaded);
    }

    void an_entry_without_map_counts_but_is_not_listed()
    {
        // "x" has an empty map: it stays in count() and has(), but maps() has nothing to show for
        // it. Such an entry does not make the file count as damaged.
        write(R"({"items": {"x": {"added": "2024-01-01T00:00:00", "map": {}, "name": "X"},
                            "y": {"added": "2024-01-02T00:00:00", "map": {"id": "y", "name": "Y"}, "name": "Y"}},
                  "version": 1})");
        auto store = make_store();
        QCOMPARE(store->count(), 2);
        QVERIFY(store->has(QStringLiteral("x")));
        QCOMPARE(ids_of(store->maps()), QStringList{"y"});
        QVERIFY(store->kept_aside().isEmpty());
    }

    void damaged_file_is_kept_aside_and_the_store_starts_empty_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Covers broken JSON, valid JSON of the wrong shape at two levels, and no content. An
        // empty file counts as damaged, while a missing one does not.
        QTest::newRow("not json") << QByteArray("{\"items\": {\"a\": ");
        QTest::newRow("items is a list") << QByteArray(R"({"items": [], "version": 1})");
        QTest::newRow("top is a list") << QByteArray("[1, 2]");
        QTest::newRow("empty file") << QByteArray();
    }

    void damaged_file_is_kept_aside_and_the_store_starts_empty()
    {
        QFETCH(QByteArray, text);
        write(text);
        // Built by hand so that the spy is attached before loading; loading announces once even
        // when the store ends up empty.
        auto store = std::make_unique<BookmarksStore>(nullptr, path(), _clock.fn());
        QSignalSpy changed(store.get(), &BookmarksStore::changed);
        store->load_from_disk();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(store->count(), 0);

        const QString aside = store->kept_aside();
        QVERIFY(!aside.isEmpty());
        QVERIFY(QFileInfo(aside).fileName().startsWith(QStringLiteral("bookmarks.json.damaged-")));
        QFile kept(aside);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The bytes are kept exactly as they were, so the contents can still be recovered by hand.
        QCOMPARE(kept.readAll(), text);

        // The next change writes a fresh file; the damaged one stays beside it.
        store->add(map_of(QStringLiteral("n")));
        QVERIFY(store->last_save_ok());
        QCOMPARE(make_store()->count(), 1);
        // The fresh bookmarks.json and the damaged file; more would mean that the good file had
        // been set aside too.
        QCOMPARE(files_in(_dir->path()).size(), 2);
    }

    void missing_file_is_an_empty_store_without_anything_aside()
    {
        auto store = make_store();
        QCOMPARE(store->count(), 0);
        QVERIFY(store->kept_aside().isEmpty());
        // Loading must not create the file.
        QVERIFY(files_in(_dir->path()).isEmpty());
    }

    void failed_write_is_reported_and_the_old_file_stays()
    {
        auto store = make_store();
        store->add(map_of(QStringLiteral("a")));
        const QByteArray before = file_text();
        QVERIFY(store->last_save_ok());

        {
            // A full disk.
            const FileSizeLimit full(16);
            store->add(map_of(QStringLiteral("b")));
        }
        QVERIFY(!store->last_save_ok());
        QVERIFY(store->has(QStringLiteral("b")));  // memory keeps the change
        QCOMPARE(file_text(), before);
        // Writes what memory holds, so "b", whose first write failed, now reaches the file and the
        // restart finds 2.
        QVERIFY(store->save());
        QCOMPARE(make_store()->count(), 2);
    }

    void remove_many_writes_and_announces_once()
    {
        auto store = make_store();
        for (int n = 0; n < 5; ++n)
            store->add(map_of(QStringLiteral("m%1").arg(n)));
        QSignalSpy changed(store.get(), &BookmarksStore::changed);
        // Four ids, but "zz" is unknown and "m1" comes twice, so only m1 and m3 are counted.
        QCOMPARE(store->remove_many({QStringLiteral("m1"), QStringLiteral("zz"), QStringLiteral("m3"),
                                     QStringLiteral("m1")}),
                 2);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(ids_of(store->maps()), (QStringList{"m4", "m2", "m0"}));
        QCOMPARE(ids_of(make_store()->maps()), (QStringList{"m4", "m2", "m0"}));
    }

    void clear_always_writes_and_announces()
    {
        auto store = make_store();
        store->add(map_of(QStringLiteral("a")));
        QSignalSpy changed(store.get(), &BookmarksStore::changed);
        store->clear();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(store->count(), 0);
        // The restart shows that the emptied list was written, not just dropped from memory.
        QCOMPARE(make_store()->count(), 0);
    }

    void oversized_file_is_not_read()
    {
        // Cheap to make: a sparse file just over the bound.
        {
            QFile f(path());
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(BookmarksStore::FILE_MAX + 1));
        }
        auto store = make_store();
        QCOMPARE(store->count(), 0);
        QVERIFY(!store->kept_aside().isEmpty());
        // The file was moved as a whole, not cut down to the bound.
        QCOMPARE(QFileInfo(store->kept_aside()).size(), BookmarksStore::FILE_MAX + 1);
    }

    // Something that is not a plain file stands where bookmarks.json should:
    // the store starts at once, empty, and moves it aside unread.
    void a_file_that_is_not_plain_is_set_aside_unread_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << QStringLiteral("fifo");
        QTest::newRow("link to bookmarks elsewhere") << QStringLiteral("link");
    }

    void a_file_that_is_not_plain_is_set_aside_unread()
    {
        QFETCH(QString, kind);
        const QString elsewhere = _dir->filePath(QStringLiteral("elsewhere.json"));
        if (kind == QLatin1String("fifo")) {
            // Nobody writes to this fifo, so an ordinary open for reading would wait without end.
            QCOMPARE(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
        } else {
            {
                // The link's target holds a valid bookmark, so a store that followed the link
                // would show a count of 1.
                BookmarksStore other(nullptr, elsewhere, _clock.fn());
                other.add(map_of(QStringLiteral("e1")));
            }
            QVERIFY(QFile::link(elsewhere, path()));
        }
        // Loading on another thread, so a blocking open fails the test
        // instead of hanging it; a writer unblocks it afterwards.
        auto store = std::make_unique<BookmarksStore>(nullptr, path(), _clock.fn());
        // The thread uses store by reference, and the future's destructor waits for it. The thread
        // must therefore be finished before any check can return from the test.
        auto loading = std::async(std::launch::async, [&store] { store->load_from_disk(); });
        const bool in_time = loading.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!in_time) {
            // Opening the writing end releases a reader stuck in open(). With O_NONBLOCK this call
            // fails at once when there is no reader, so it cannot hang itself.
            const int fd = ::open(QFile::encodeName(path()).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            loading.wait();
        }
        QVERIFY2(in_time, "loading blocked on the file");
        QCOMPARE(store->count(), 0);
        QVERIFY(!store->kept_aside().isEmpty());
        // exists() follows links and is false for a dangling one, so the link itself is asked
        // about separately.
        QVERIFY(!QFileInfo::exists(path()) && !QFileInfo(path()).isSymLink());
        // What the link pointed at is left alone.
        if (kind == QLatin1String("link")) {
            // Only the link was moved; the bookmark behind it can still be read from its own path.
            BookmarksStore other(nullptr, elsewhere);
            other.load_from_disk();
            QVERIFY(other.has(QStringLiteral("e1")));
        }
        store->add(map_of(QStringLiteral("a1")));
        QVERIFY(store->last_save_ok());
        // The new file is a plain one at this path, not a write through the old link.
        QVERIFY(QFileInfo(path()).isFile() && !QFileInfo(path()).isSymLink());
        QCOMPARE(make_store()->count(), 1);
    }

    // Whatever the store writes, it reads back: indented while that fits the
    // bound, compact when only that fits, and nothing at all (the old file
    // kept) when neither does.
    void writes_only_what_it_reads_back()
    {
        auto store = make_store();
        for (int n = 0; n < 20; ++n) {
            _clock.now = _clock.now.addSecs(1);
            store->add(map_of(MapBuilder::map_id(n)));
        }
        // Both sizes are measured, so the limits below fit whatever a built map weighs.
        const qint64 pretty = QFileInfo(path()).size();
        QVERIFY(file_text().contains("\n  \"items\""));
        const qint64 compact = Json::compact(QJsonDocument::fromJson(file_text()).object()).size();
        QVERIFY(compact < pretty);

        // Only the compact form fits now.
        store->set_max_bytes((compact + pretty) / 2);
        _clock.now = _clock.now.addSecs(1);
        // Any change would do; it makes the store write under the new limit.
        store->remove(MapBuilder::map_id(0));
        QVERIFY(store->last_save_ok());
        QVERIFY(QFileInfo(path()).size() <= store->max_bytes());
        QVERIFY(!file_text().contains('\n'));
        {
            BookmarksStore back(nullptr, path());
            // Set before loading, so the file is read under the limit it was written under.
            back.set_max_bytes(store->max_bytes());
            back.load_from_disk();
            QCOMPARE(back.count(), 19);
            QVERIFY(back.kept_aside().isEmpty());
        }

        // Nothing fits: the change stays in memory, the file as it was.
        const QByteArray before = file_text();
        // The 20 entries in memory need about the compact size again, some four times this limit.
        store->set_max_bytes(compact / 4);
        store->add(map_of(QStringLiteral("ffff")));
        QVERIFY(!store->last_save_ok());
        QVERIFY(store->has(QStringLiteral("ffff")));
        QCOMPARE(file_text(), before);
    }
};

QTEST_GUILESS_MAIN(BookmarksStoreTest)
#include "bookmarks_store_test.moc"
