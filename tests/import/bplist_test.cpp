/*
 * Saves playlists built from small map documents, reads them back, and checks the JSON, the file
 * names and the error texts. Paths are written in device form, such as /sdcard/..., and go through
 * QuestPaths::resolve before a test touches the disk itself. The data directory is redirected once
 * for the whole run and the resolved /sdcard tree is removed before each test, so folder counts
 * start from nothing. Some tests edit the saved file between two saves, to see what the second
 * save takes from disk and what it takes from the playlist in memory.
 */
#include "support/test_main.h"

#include "app/game_playlists.h"
#include "catalogue/bs_models.h"
#include "library/quest_paths.h"
#include "net/json.h"
#include "support/map_builder.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

// Goes through JSON and from_dict, so the map is parsed as a real document would be. The id is
// part of both name and hash: id a1 gives the hash ABCDEFa1, whose mixed case matters where a test
// changes it to upper case.
BSModels::MapPtr map_with(const QString& id, const QList<QPair<QString, QString>>& diffs)
{
    MapBuilder::MapDoc doc(id);
    doc.name(QStringLiteral("Song ") + id).hash(QStringLiteral("ABCDEF") + id);
    QJsonArray list;
    for (const auto& [characteristic, difficulty] : diffs)
        list.append(QJsonObject{{QStringLiteral("characteristic"), characteristic},
                                {QStringLiteral("difficulty"), difficulty}});
    doc.set_version(QStringLiteral("diffs"), list);
    return BSModels::Map::from_dict(doc.json());
}

// The same size gives the same bytes within a run, which lets a test encode the picture again and
// compare it with what was saved.
QByteArray png_of(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

class BplistTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private Q_SLOTS:
    // Runs once, before the first init. That init already resolves and deletes a folder, so the
    // variable has to be set by then.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
    }

    // Qt Test calls this before each test function and each data row, so no file left by an
    // earlier one can take a name or add to a count.
    void init() { QDir(QuestPaths::resolve(QStringLiteral("/sdcard"))).removeRecursively(); }

    void written_file_reads_back()
    {
        Bplist::Playlist playlist;
        playlist.title = QStringLiteral("Вечерний плейлист");
        playlist.author = QStringLiteral("Мария");
        playlist.description = QStringLiteral("из Яндекс Музыки");
        // Both sides are halved, 1024x600 to 512x300, which keeps the proportions; the size is
        // checked after the file is read back.
        playlist.image = Bplist::cover_bytes(QImage::fromData(png_of(1024, 600)));
        const auto map = map_with(QStringLiteral("1a2b"), {{"Standard", "Expert"},
                                                           {"Standard", "ExpertPlus"},
                                                           {"OneSaber", "Expert"},
                                                           {"Standard", "Easy"}});
        // Easy is in the map but not ticked, and Hard is ticked but not in the map, so three of
        // the four difficulties remain. They come out grouped by difficulty, both Expert entries
        // before ExpertPlus, and with the first letter in lower case.
        playlist.songs.append(Bplist::song_for(*map, {QStringLiteral("Expert"), QStringLiteral("ExpertPlus"),
                                                       QStringLiteral("Hard")}));

        const Bplist::SaveResult saved = Bplist::save(playlist);
        QVERIFY2(saved.ok, qPrintable(saved.error));
        // The reported path is the device form that a user would see, which is why it has to be
        // resolved before reading.
        QCOMPARE(saved.path, Bplist::PLAYLISTS_DIR + QStringLiteral("/Вечерний плейлист.bplist"));
        QCOMPARE(Bplist::count_in_folder(), 1);

        bool ok = false;
        const Bplist::Playlist back = Bplist::read_file(QuestPaths::resolve(saved.path), &ok);
        QVERIFY(ok);
        QCOMPARE(back.title, playlist.title);
        QCOMPARE(back.author, playlist.author);
        QCOMPARE(back.description, playlist.description);
        const QImage cover = QImage::fromData(back.image);
        QCOMPARE(cover.size(), QSize(512, 300));
        QCOMPARE(back.songs.size(), 1);
        const Bplist::Song& song = back.songs.at(0);
        QCOMPARE(song.key, QStringLiteral("1a2b"));
        QCOMPARE(song.hash, QStringLiteral("ABCDEF1a2b"));
        QCOMPARE(song.song_name, map->metadata->song_name);
        QStringList difficulties;
        for (const Bplist::Difficulty& d : song.difficulties)
            difficulties.append(d.characteristic + QLatin1Char(':') + d.name);
        // Only what was ticked and what the map has; Hard is not there.
        QCOMPARE(difficulties, (QStringList{"Standard:expert", "OneSaber:expert", "Standard:expertPlus"}));

        // Saving again replaces the same file whole.
        playlist.songs.clear();
        // The title in the existing file is the same, so the save goes to that file and no
        // numbered variant appears.
        QVERIFY(Bplist::save(playlist).ok);
        QCOMPARE(Bplist::count_in_folder(), 1);
        QVERIFY(Bplist::read_file(QuestPaths::resolve(saved.path)).songs.isEmpty());
    }

    void reads_what_other_tools_write_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("hashes");
        QTest::addColumn<bool>("image");
        const QByteArray png = png_of(4, 4).toBase64();
        QTest::newRow("minimal") << QByteArray(R"({"songs":[{"hash":"abc"}]})") << true << "" << QStringList{"abc"}
                                 << false;
        // The hash keeps the case it has in the file; matching without regard to case is left to
        // the save.
        QTest::newRow("upper-case hash, unknown members")
            << QByteArray(R"({"playlistTitle":"X","customData":{"a":1},"songs":[{"hash":"ABC","uploaded":3}],"x":[]})")
            << true << "X" << QStringList{"ABC"} << false;
        QTest::newRow("image without prefix")
            << QByteArray(R"({"image":")" + png + R"(","songs":[]})") << true << "" << QStringList{} << true;
        QTest::newRow("image with prefix")
            << QByteArray(R"({"image":"data:image/png;base64,)" + png + R"(","songs":[]})") << true << ""
            << QStringList{} << true;
        // The number and the string in songs are passed over without failing the file, and a title
        // that is not a string reads as empty.
        QTest::newRow("songs of the wrong shape are skipped")
            << QByteArray(R"({"songs":[1,"a",{"key":"1","hash":"h"}],"playlistTitle":5})") << true << ""
            << QStringList{"h"} << false;
        // A file that fails as a whole still returns a playlist, with empty title, songs and
        // image, so the same comparisons serve these rows too.
        QTest::newRow("not an object") << QByteArray("[1,2]") << false << "" << QStringList{} << false;
        QTest::newRow("not JSON") << QByteArray("{\"songs\":[") << false << "" << QStringList{} << false;
    }

    void reads_what_other_tools_write()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(QString, title);
        QFETCH(QStringList, hashes);
        QFETCH(bool, image);
        // Starts as the opposite of the expected value, so the comparison fails if from_json
        // leaves the flag untouched.
        bool parsed = !ok;
        const Bplist::Playlist playlist = Bplist::from_json(text, &parsed);
        QCOMPARE(parsed, ok);
        QCOMPARE(playlist.title, title);
        QStringList got;
        for (const Bplist::Song& song : playlist.songs)
            got.append(song.hash);
        QCOMPARE(got, hashes);
        QCOMPARE(!QImage::fromData(playlist.image).isNull(), image);
    }

    void file_names_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "Rock Mix" << "Rock Mix.bplist";
        QTest::newRow("separators") << "a/b\\c:d" << "a b c d.bplist";
        // With nothing but dots the name falls back to "playlist", while in the next row the dots
        // stay because other text remains and only the slashes become blanks.
        QTest::newRow("only dots") << "..." << "playlist.bplist";
        QTest::newRow("climbing") << "../../x" << ".. .. x.bplist";
        QTest::newRow("empty") << "" << "playlist.bplist";
    }

    void file_names()
    {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QCOMPARE(Bplist::file_name(title), name);
    }

    void long_names_fit_a_file_name()
    {
        // 200 letters are 400 bytes in UTF-8, over the usual 255-byte limit for one name. With 7
        // bytes for .bplist, at most 124 letters fit, so the title has to be cut and not the
        // extension.
        const QString name = Bplist::file_name(QString(200, QChar(0x0416)));  // Ж: two bytes each
        QVERIFY(name.toUtf8().size() <= 255);
        QVERIFY(name.endsWith(Bplist::EXTENSION));
    }

    void another_playlists_file_keeps_its_name()
    {
        // Gives back the whole SaveResult, so a caller can check the path taken, or the error when
        // no name was free.
        const auto save_titled = [](const QString& title) {
            Bplist::Playlist playlist;
            playlist.title = title;
            return Bplist::save(playlist);
        };
        const QString dir = Bplist::PLAYLISTS_DIR + QLatin1Char('/');
        QCOMPARE(save_titled(QStringLiteral("a/b")).path, dir + QStringLiteral("a b.bplist"));
        // Another title that gives the same name takes the next variant, and
        // keeps it when saved again.
        QCOMPARE(save_titled(QStringLiteral("a:b")).path, dir + QStringLiteral("a b (2).bplist"));
        // "a b.bplist" holds the title a/b and is passed over; "a b (2).bplist" holds a:b and is
        // reused. Ownership follows the title stored in the file, since both titles give the same
        // file name.
        QCOMPARE(save_titled(QStringLiteral("a:b")).path, dir + QStringLiteral("a b (2).bplist"));
        QCOMPARE(Bplist::read_file(QuestPaths::resolve(dir + QStringLiteral("a b.bplist"))).title, QStringLiteral("a/b"));
        QCOMPARE(save_titled(QStringLiteral("a/b")).path, dir + QStringLiteral("a b.bplist"));

        // Neither a file that is no playlist nor a folder is replaced.
        QFile damaged(QuestPaths::resolve(dir + QStringLiteral("x.bplist")));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("{not json");
        damaged.close();
        // The first name is held by an unreadable file and the second by a folder, so the save has
        // to go on to the third.
        QVERIFY(QDir().mkpath(QuestPaths::resolve(dir + QStringLiteral("x (2).bplist"))));
        QCOMPARE(save_titled(QStringLiteral("x")).path, dir + QStringLiteral("x (3).bplist"));
        QVERIFY(damaged.open(QIODevice::ReadOnly));
        QCOMPARE(damaged.readAll(), QByteArray("{not json"));
        damaged.close();

        // Every variant held by others: an error, nothing written.
        for (int n = 1; n <= Bplist::NAME_VARIANTS; ++n)
            QVERIFY(save_titled(QStringLiteral("y%1").arg(QString(n - 1, QLatin1Char('/')))).ok);
        // Taken after the loop has filled all variants with the titles y, y/, y// and so on. These
        // differ as titles but all give the name y.
        const int before = Bplist::count_in_folder();
        // The colons also reduce to the name y, but no stored file has this title, so there is
        // none to reuse and no variant left to take.
        const Bplist::SaveResult refused = save_titled(QStringLiteral("y") + QString(20, QLatin1Char(':')));
        QVERIFY(!refused.ok);
        QCOMPARE(refused.error, QStringLiteral("Не удалось записать плейлист: имя %1 занято другими файлами")
                                    .arg(dir + QStringLiteral("y.bplist")));
        QCOMPARE(Bplist::count_in_folder(), before);
    }

    void one_entry_per_map()
    {
        const auto a = map_with(QStringLiteral("a1"), {{"Standard", "Hard"}});
        const auto b = map_with(QStringLiteral("b2"), {{"Standard", "Hard"}});
        // The null pointer is skipped and the second a and b are dropped. Entries keep the order
        // of first appearance.
        const QList<Bplist::Song> songs = Bplist::songs_for({a, nullptr, b, a, b}, {QStringLiteral("Hard")});
        QCOMPARE(songs.size(), 2);
        QCOMPARE(songs.at(0).key, QStringLiteral("a1"));
        QCOMPARE(songs.at(1).key, QStringLiteral("b2"));
        QCOMPARE(songs.at(1).difficulties.size(), 1);
    }

    void written_as_the_mod_reads_it()
    {
        // No cover: no image member at all; a map without a hash is left out
        // and counted; the playlist allows no duplicates.
        const auto a = map_with(QStringLiteral("a1"), {{"Standard", "Hard"}});
        // The hash belongs to a version, so a document without versions gives a map whose hash is
        // empty.
        auto unhashed_doc = MapBuilder::MapDoc(QStringLiteral("c3")).no_versions().json();
        const auto unhashed = BSModels::Map::from_dict(unhashed_doc);
        QVERIFY(unhashed->hash().isEmpty());
        Bplist::Playlist playlist;
        playlist.title = QStringLiteral("Mod");
        const Bplist::Export result = Bplist::save_maps(playlist, {a, unhashed}, {}, nullptr, nullptr);
        QVERIFY(result.saved.ok);
        QCOMPARE(result.maps, 1);
        QCOMPARE(result.without_hash, 1);
        QCOMPARE(result.missing, 1);
        QVERIFY(result.message().contains(QStringLiteral("без хэша пропущено карт: 1")));
        QVERIFY(result.message().endsWith(QStringLiteral("после «Reload All Playlists» в моде плейлистов или после перезапуска")));
        // Read as raw JSON, because a Playlist could not tell an absent image member from an empty
        // one.
        const QJsonObject root = Bplist::read_object(QuestPaths::resolve(result.saved.path));
        QVERIFY(!root.contains(QStringLiteral("image")));
        QCOMPARE(root.value(QStringLiteral("customData")).toObject(), (QJsonObject{{"AllowDuplicates", false}}));
        QCOMPARE(root.value(QStringLiteral("songs")).toArray().size(), 1);
    }

    void saving_over_our_playlist_keeps_what_the_game_added()
    {
        const auto a = map_with(QStringLiteral("a1"), {{"Standard", "Hard"}});
        const auto b = map_with(QStringLiteral("b2"), {{"Standard", "Hard"}});
        Bplist::Playlist playlist;
        playlist.title = QStringLiteral("Kept");
        playlist.songs = Bplist::songs_for({a, b});
        const Bplist::SaveResult first = Bplist::save(playlist);
        QVERIFY(first.ok);
        // The mod rewrote the file: the cover under imageString, members of
        // its own at the top and in a song, an upper-case hash, and the
        // player allowed duplicates.
        const QString path = QuestPaths::resolve(first.path);
        // From here the test plays the part of the mod and edits the saved JSON directly. The
        // playlist object in memory learns nothing of it, so whatever survives the next save must
        // have been taken from the file.
        QJsonObject root = Bplist::read_object(path);
        root.insert("imageString", QString::fromLatin1(png_of(8, 8).toBase64()));
        root.insert("syncURL", "https://example.invalid/list");
        root.insert("customData", QJsonObject{{"AllowDuplicates", true}, {"owner", "me"}});
        QJsonArray songs = root.value("songs").toArray();
        QJsonObject song = songs.at(0).toObject();
        // ABCDEFa1 becomes ABCDEFA1. The next save must still recognise the song to keep its
        // dateAdded, and then writes the map's own spelling of the hash again.
        song.insert("hash", song.value("hash").toString().toUpper());
        song.insert("dateAdded", "2026-05-01");
        song.insert("difficulties", QJsonArray{QJsonObject{{"characteristic", "Standard"}, {"name", "Hard"}}});
        // The song and the array were taken out as copies, so each has to be put back into its
        // parent for the edit to reach the file.
        songs.replace(0, song);
        root.insert("songs", songs);
        QVERIFY(Json::write_file_atomic(path, Json::pretty(root)));

        // Read back as another tool's file: the cover from imageString, the rest in extra.
        const Bplist::Playlist read = Bplist::read_file(path);
        QVERIFY(!QImage::fromData(read.image).isNull());
        QCOMPARE(read.extra.value("syncURL").toString(), QStringLiteral("https://example.invalid/list"));
        QCOMPARE(read.songs.at(0).extra.value("dateAdded").toString(), QStringLiteral("2026-05-01"));

        // Saved again with one map of its own difficulties and a new one.
        const auto c = map_with(QStringLiteral("c3"), {{"Standard", "Expert"}});
        // Map a has only Hard, so ticking Expert leaves it without difficulties, and those the mod
        // wrote must go. Map b is no longer listed and drops out, while c is new.
        playlist.songs = Bplist::songs_for({a, c}, {QStringLiteral("Expert")});
        QVERIFY(Bplist::save(playlist).ok);
        const QJsonObject after = Bplist::read_object(path);
        QCOMPARE(after.value("syncURL").toString(), QStringLiteral("https://example.invalid/list"));
        QCOMPARE(after.value("customData").toObject(), (QJsonObject{{"AllowDuplicates", true}, {"owner", "me"}}));
        // The playlist has no image of its own here, so the cover on disk stays exactly as it was.
        QCOMPARE(after.value("imageString"), root.value("imageString"));
        QVERIFY(!after.contains("image"));
        const QJsonArray written = after.value("songs").toArray();
        QCOMPARE(written.size(), 2);
        QCOMPARE(written.at(0).toObject().value("dateAdded").toString(), QStringLiteral("2026-05-01"));
        QCOMPARE(written.at(0).toObject().value("hash").toString(), a->hash());
        // Difficulties are ours to write: none ticked for it, none kept.
        QVERIFY(!written.at(0).toObject().contains("difficulties"));
        QCOMPARE(written.at(1).toObject().value("key").toString(), QStringLiteral("c3"));
        // What the mod added stays with its song and is not carried over to a new entry.
        QVERIFY(!written.at(1).toObject().contains("dateAdded"));

        // A new cover goes where the mod keeps it.
        playlist.image = png_of(4, 4);
        QVERIFY(Bplist::save(playlist).ok);
        const QJsonObject covered = Bplist::read_object(path);
        QVERIFY(!covered.contains("image"));
        // Compares only the end, which leaves room for a prefix before the Base64 text. The
        // picture itself is stored byte for byte.
        QVERIFY(covered.value("imageString").toString().endsWith(QString::fromLatin1(png_of(4, 4).toBase64())));
    }

    void songs_read_are_capped()
    {
        // Tiny entries cost memory each: a file of many is read up to the cap.
        QByteArray text = "{\"playlistTitle\":\"big\",\"songs\":[";
        // All entries share one hash, so the test also shows that reading does not merge
        // duplicates: the cap is filled, and the 500 beyond it are counted as left out.
        const int count = Bplist::MAX_SONGS + 500;
        for (int i = 0; i < count; ++i)
            text += i ? ",{\"hash\":\"h\"}" : "{\"hash\":\"h\"}";
        text += "]}";
        const Bplist::Playlist read = Bplist::from_json(text);
        QCOMPARE(read.songs.size(), Bplist::MAX_SONGS);
        QCOMPARE(read.songs_left_out, 500);
    }

    void unwritable_folder_fails_with_a_message()
    {
        // A file where the folder should be: nothing can be written there, even as root.
        const QString folder = QStringLiteral("/sdcard/Locked");
        // init removed the whole tree, so the parent has to exist again before the blocking file
        // can be created in it.
        QVERIFY(QDir().mkpath(QuestPaths::resolve(QStringLiteral("/sdcard"))));
        QFile blocker(QuestPaths::resolve(folder));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Bplist::Playlist playlist;
        playlist.title = QStringLiteral("X");
        // The second argument replaces the default playlists folder, and the error names that
        // folder in its device form.
        const Bplist::SaveResult saved = Bplist::save(playlist, folder);
        QVERIFY(!saved.ok);
        QCOMPARE(saved.error, QStringLiteral("Нет доступа на запись в /sdcard/Locked"));
    }
};

QTEST_MAIN(BplistTest)
#include "bplist_test.moc"
