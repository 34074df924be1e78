/*
 * Clicks the save-as-playlist button on the bookmarks and import screens, then reads the written
 * playlist back from disk and compares its songs, cover and status text; a last test watches the
 * label that counts down a server wait. Before each test the fixture empties the storage and
 * builds a new temporary folder, a local HTTP server, a window and the services around them. A
 * test then fills a store, hands it to the services and shows the screen, in that order. The
 * storage root is set once for the whole run, so what one test writes there stays until the next
 * init().
 */
#include "support/fake_http_server.h"
#include "support/fake_playlist_services.h"
#include "support/map_builder.h"
#include "support/test_main.h"
#include "support/test_services.h"

#include "catalogue/beatsaver_api.h"
#include "app/game_playlists.h"
#include "app/app_services.h"
#include "settings/app_settings.h"
#include "account/bookmarks_store.h"
#include "covers/image_cache.h"
#include "import/yandex_store.h"
#include "library/download_manager.h"
#include "library/quest_paths.h"
#include "ui/widgets/drag_state.h"
#include "ui/screens/bookmarks_screen.h"
#include "ui/screens/yandex_screen.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

using BSModels::MapPtr;
using MapBuilder::DiffDoc;
using MapBuilder::MapDoc;

namespace {

MapPtr map_of(const QJsonObject& doc)
{
    return BSModels::Map::from_dict(doc);
}

// Keeps file order and repeats, so comparing the result checks order and duplicates as well as
// membership.
QStringList keys_of(const Bplist::Playlist& playlist)
{
    QStringList keys;
    for (const Bplist::Song& song : playlist.songs)
        keys.append(song.key);
    return keys;
}

// "characteristic:name" of each difficulty of each song, songs split by "|".
QString difficulties_of(const Bplist::Playlist& playlist)
{
    QStringList songs;
    for (const Bplist::Song& song : playlist.songs) {
        QStringList names;
        for (const Bplist::Difficulty& d : song.difficulties)
            names.append(d.characteristic + QLatin1Char(':') + d.name);
        // A song without difficulties still adds an empty piece, so the separators reveal the
        // number of songs: three songs with nothing ticked give "||".
        songs.append(names.join(QLatin1Char(',')));
    }
    return songs.join(QLatin1Char('|'));
}

// The path as the messages show it. It has to pass through QuestPaths::resolve before it is used
// on disk.
QString written(const QString& title)
{
    return Bplist::PLAYLISTS_DIR + QLatin1Char('/') + title + Bplist::EXTENSION;
}

// QVERIFY returns without a value and cannot be used in a function that returns one. A failed read
// is therefore logged, and the caller's comparisons have to catch it.
Bplist::Playlist read_back(const QString& title)
{
    bool ok = false;
    Bplist::Playlist playlist = Bplist::read_file(QuestPaths::resolve(written(title)), &ok);
    if (!ok)
        qWarning("no playlist at %s", qPrintable(written(title)));
    return playlist;
}

QString saved_text(const QString& title, int maps, int missing)
{
    // The three-argument arg() replaces all markers in one pass, so a title that itself contains
    // "%2" would not be filled in again.
    return QStringLiteral("Плейлист сохранён: %1 — карт: %2, ещё не скачано: %3 (мод плейлистов докачает их сам). "
                          "Игра увидит его после «Reload All Playlists» в моде плейлистов или после перезапуска")
        .arg(written(title), QString::number(maps), QString::number(missing));
}

// A regular file where the playlist folder should be: nothing can be written
// into it, also as root.
bool block_playlist_folder()
{
    const QString real = QuestPaths::resolve(Bplist::PLAYLISTS_DIR);
    // The parent alone is created. If the folder itself existed, opening a file under its name
    // would fail and the function would return false.
    if (!QDir().mkpath(QFileInfo(real).absolutePath()))
        return false;
    QFile blocker(real);
    // Opening for writing creates the empty file, and the QFile destructor closes it but leaves it
    // on disk.
    return blocker.open(QIODevice::WriteOnly);
}

const QString BLOCKED_TEXT = QStringLiteral("Нет доступа на запись в ") + Bplist::PLAYLISTS_DIR;

// The tracks "Song i" by "Band i", with the given owner.
PlaylistData playlist_of(int count, const QString& owner)
{
    PlaylistData data;
    data.ok = true;
    data.source = QStringLiteral("yandex");
    data.title = QStringLiteral("Вечер");
    data.owner = owner;
    // Numbering starts at 0 like the track index, so the index passed to apply_match is also the
    // number in the title: track 4 is "Song 4" by "Band 4".
    for (int i = 0; i < count; ++i)
        data.tracks.append(PlaylistData::make_track(QStringLiteral("Song %1").arg(i), QStringLiteral("Band %1").arg(i),
                                                    180000));
    return data;
}

// A search result with one candidate, found (title and artist agree) or only similar.
YandexStore::Match match_of(const QJsonObject& doc, bool exact)
{
    YandexStore::Match match;
    BSMatcher::Entry entry;
    entry.map = BSModels::Map::from_dict(doc);
    entry.title_score = 1.0;
    entry.artist_score = exact ? 1.0 : 0.0;
    // An exact match scores 0.75 + 0.25 = 1.0, a similar one 0.75 + 0 = 0.75. The flag decides
    // this alone; the names inside the map document are not compared here.
    entry.score = entry.title_score * 0.75 + entry.artist_score * 0.25;
    match.candidates.append(entry);
    // Assigns just the base part of the match, so the match itself describes the chosen entry
    // while the candidate list filled above stays intact.
    static_cast<BSMatcher::Entry&>(match) = entry;
    return match;
}

}  // namespace

class BplistButtonsTest : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    // Not reset in cleanup(): the folder stays until the next init() replaces it, and so outlives
    // the window and services that keep files in it.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<FakeHttpServer> _server;
    std::unique_ptr<QWidget> _window;
    // The fixture never deletes this itself; cleanup() clears it once the window is gone.
    AppServices* _services = nullptr;

    // A window with the services every screen here uses; the levels folder
    // is the Beat Saber target, so maps installed there count as downloaded.
    void make_services()
    {
        _window = std::make_unique<QWidget>();
        _window->resize(1280, 720);
        _services = TestServices(_dir->path(), _window.get()).settings().api(_server->base_url()).downloads().images().take();
        _services->settings->beat_saber_dir = levels();
    }

    // Call once per test: a widget accepts one layout, so a second screen must join the existing
    // one. The store the screen works on has to be in _services beforehand, because setup()
    // receives them here.
    template <typename S> S* show(S* screen, Target target)
    {
        auto* column = new QVBoxLayout(_window.get());
        column->addWidget(screen);
        screen->setup(_services, {}, target);
        _window->show();
        if (!QTest::qWaitForWindowExposed(_window.get()))
            qWarning("window not exposed");
        return screen;
    }

    QString levels() const { return _dir->filePath(QStringLiteral("levels")); }

    // Creates a folder named after the map id that holds a marker and no level data. A failed
    // QVERIFY leaves this helper, not the calling test, which runs on with the failure recorded.
    void install(const MapPtr& map)
    {
        const QString folder = levels() + QLatin1Char('/') + map->id;
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(Installer::write_marker(folder, map));
        // Must follow the marker, so that the new folder is already complete on disk when the
        // installed maps are looked up again.
        _services->downloads->refresh_installed();
    }

    void put_cover(const MapPtr& map, QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        // A flat colour stays the same when scaled, which lets the test recognise the cover by one
        // pixel afterwards.
        image.fill(Qt::darkCyan);
        const QString path = _services->images->cache_path(map->cover_url());
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // The format is named because QImage::save would otherwise choose it by the suffix of the
        // cache path.
        QVERIFY(image.save(path, "PNG"));
    }

    // Call before showing a YandexScreen, since this is what puts the store into the services.
    YandexStore* make_store()
    {
        auto* store = new YandexStore(_window.get(), _dir->filePath(QStringLiteral("yandex_import.json")));
        store->timing().search_pause = 0.01;
        store->attach(_services->api);
        _services->yandex = store;
        return store;
    }

private Q_SLOTS:
    // Qt Test runs this once before the first init(), so the variable is in place when init()
    // resolves the storage path.
    void initTestCase()
    {
        QVERIFY(_home.isValid());
        // The fake storage (and so the playlist folder) lives in a folder of this run.
        qputenv("XDG_DATA_HOME", _home.path().toUtf8());
    }

    void init()
    {
        // Without this, playlists from an earlier test would distort the file counts, and the
        // blocking file of the unwritable-folder test would stop later saves.
        QDir(QuestPaths::resolve(QStringLiteral("/sdcard"))).removeRecursively();
        DragState::clear();
        _dir = std::make_unique<QTemporaryDir>();
        _server = std::make_unique<FakeHttpServer>();
        // Comes last because it needs both the folder path and the server's address.
        make_services();
    }

    void cleanup()
    {
        // The window goes first, while the server its screens may be talking to still exists.
        _window.reset();
        _services = nullptr;
        _server.reset();
        DragState::clear();
    }

    void bookmarks_become_a_playlist_newest_first()
    {
        auto* bookmarks = new BookmarksStore(_services, _dir->filePath(QStringLiteral("bookmarks.json")));
        _services->bookmarks = bookmarks;
        auto* screen = show(new BookmarksScreen, Screen::TARGET_BOOKMARKS);
        QPushButton* button = screen->save_playlist_button();
        QCOMPARE(button->text(), QStringLiteral("Сохранить как плейлист игры"));
        QVERIFY(!button->isEnabled());  // nothing to save yet

        QList<MapPtr> maps;
        for (int n = 0; n < 3; ++n) {
            maps.append(map_of(MapDoc(MapBuilder::map_id(n))
                                   .song(QStringLiteral("Song %1").arg(n), QStringLiteral("Band"))
                                   .level_author(QStringLiteral("Mapper %1").arg(n))
                                   .json()));
            bookmarks->add(maps.last());
        }
        // One of the three maps is now installed, hence 3 maps and 2 missing in the message below.
        install(maps.at(1));
        // The screen was shown with no bookmarks, so it has to be resumed before the button is
        // checked again.
        screen->on_resume();
        QVERIFY(button->isEnabled());
        const QStringList listed{maps.at(2)->id, maps.at(1)->id, maps.at(0)->id};
        QSignalSpy toasts(screen, &Screen::toast);

        // No cover in the cache yet: the playlist has none.
        button->click();
        QCOMPARE(screen->playlist_label()->text(), saved_text(BookmarksScreen::PLAYLIST_TITLE, 3, 2));
        QVERIFY(screen->playlist_label()->isVisible());
        QCOMPARE(toasts.last().first().toString(), QStringLiteral("Плейлист игры сохранён: карт 3"));
        Bplist::Playlist back = read_back(BookmarksScreen::PLAYLIST_TITLE);
        QCOMPARE(back.title, QStringLiteral("Закладки Tundrel"));
        QCOMPARE(back.author, QStringLiteral("Tundrel"));
        QCOMPARE(keys_of(back), listed);
        for (int i = 0; i < 3; ++i) {
            // Walks the maps backwards to match newest first: song 0 is map 2, song 2 is map 0.
            const MapPtr& map = maps.at(2 - i);
            QCOMPARE(back.songs.at(i).hash, map->hash());
            QCOMPARE(back.songs.at(i).song_name, map->metadata->song_name);
            QCOMPARE(back.songs.at(i).level_author_name, map->metadata->level_author_name);
            QVERIFY(back.songs.at(i).difficulties.isEmpty());
        }
        QVERIFY(back.image.isEmpty());

        // With the first map's cover on disk, saving again replaces the file
        // and carries the cover, scaled to fit 512 pixels.
        put_cover(maps.at(2), QSize(900, 600));
        button->click();
        // The title gives the file name, so the second save lands on the same file and the count
        // stays at 1.
        QCOMPARE(Bplist::count_in_folder(), 1);
        back = read_back(BookmarksScreen::PLAYLIST_TITLE);
        QCOMPARE(keys_of(back), listed);
        const QImage cover = QImage::fromData(back.image);
        QVERIFY(!cover.isNull());
        // The source is 900 pixels wide and has to shrink. This bounds the longer side and does
        // not pin an exact size.
        QVERIFY(std::max(cover.width(), cover.height()) <= Bplist::IMAGE_SIDE);
        QCOMPARE(cover.pixelColor(cover.width() / 2, cover.height() / 2), QColor(Qt::darkCyan));
    }

    void an_unwritable_folder_shows_the_error()
    {
        auto* bookmarks = new BookmarksStore(_services, _dir->filePath(QStringLiteral("bookmarks.json")));
        _services->bookmarks = bookmarks;
        // Added before the screen is shown, so no on_resume() is needed for the button to work.
        bookmarks->add(map_of(MapDoc(QStringLiteral("a1")).json()));
        auto* bookmarks_screen = show(new BookmarksScreen, Screen::TARGET_BOOKMARKS);
        // Blocked after the screen is up, so the failure comes from the save itself.
        QVERIFY(block_playlist_folder());
        QSignalSpy failures(bookmarks_screen, &Screen::toast_failure);
        bookmarks_screen->save_playlist_button()->click();
        QCOMPARE(bookmarks_screen->playlist_label()->text(), BLOCKED_TEXT);
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().first().toString(), BLOCKED_TEXT);

        // The import screen says the same in its status line.
        YandexStore* store = make_store();
        store->set_playlist(playlist_of(1, QString()));
        // An exact match gives the default filter one map. Without it the save would stop at the
        // message about an empty filter and never reach the disk.
        store->apply_match(0, match_of(MapDoc(QStringLiteral("b1")).song("Song 0", "Band 0").json(), true));
        auto* import = new YandexScreen;
        // show() already gave the window its layout, so the second screen is added to that one.
        _window->layout()->addWidget(import);
        import->setup(_services, {}, Screen::TARGET_YANDEX);
        import->save_playlist_button()->click();
        QCOMPARE(import->status_text(), BLOCKED_TEXT);
        // The blocker is still a regular file, so neither attempt replaced it with a folder.
        QVERIFY(QFileInfo(QuestPaths::resolve(Bplist::PLAYLISTS_DIR)).isFile());
    }

    void import_saves_what_the_filter_shows_with_the_ticked_difficulties()
    {
        YandexStore* store = make_store();
        store->set_playlist(playlist_of(6, QStringLiteral("Мария")));
        // Expert exists here in two characteristics and Hard in one, so ticking Expert must keep
        // two of the three.
        const QJsonObject a = MapDoc(QStringLiteral("a1"))
                                  .song("Song 0", "Band 0")
                                  .diffs({DiffDoc("Expert"), DiffDoc("Hard"), DiffDoc("Expert", "OneSaber")})
                                  .json();
        const QJsonObject b = MapDoc(QStringLiteral("b1")).song("Song 1", "Other").diffs({DiffDoc("Expert")}).json();
        const QJsonObject c = MapDoc(QStringLiteral("c1")).song("Song 4", "Band 4").diffs({DiffDoc("ExpertPlus")}).json();
        const QJsonObject d = MapDoc(QStringLiteral("d1")).song("Song 5", "Band 5").diffs({DiffDoc("Easy")}).json();
        store->apply_match(0, match_of(a, true));
        store->apply_match(1, match_of(b, false));  // similar only
        store->apply_match(2, match_of(a, true));   // the same map again
        store->apply_match(3, YandexStore::Match{}); // none
        store->apply_match(4, match_of(c, true));
        store->apply_match(5, match_of(d, true));
        install(map_of(c));
        auto* screen = show(new YandexScreen, Screen::TARGET_YANDEX);
        QPushButton* button = screen->save_playlist_button();
        QCOMPARE(button->text(), QStringLiteral("Сохранить как плейлист игры"));

        // Found tracks, one entry per map, in track order; no difficulties ticked.
        QCOMPARE(screen->filter(), YandexScreen::FILTER_EXACT);
        button->click();
        // Tracks 0, 4 and 5 give a1, c1 and d1, as track 2 repeats a1. With c1 installed, 2 of the
        // 3 are missing.
        QCOMPARE(screen->status_text(), saved_text(QStringLiteral("Вечер"), 3, 2));
        Bplist::Playlist back = read_back(QStringLiteral("Вечер"));
        QCOMPARE(back.title, QStringLiteral("Вечер"));
        QCOMPARE(back.author, QStringLiteral("Мария"));
        QCOMPARE(keys_of(back), (QStringList{"a1", "c1", "d1"}));
        QCOMPARE(back.songs.at(1).hash, map_of(c)->hash());
        QCOMPARE(difficulties_of(back), QStringLiteral("||"));

        // Expert and Expert+ ticked: d1 leaves the filter, and each song lists
        // only the ticked difficulties its map has.
        screen->toggle_difficulty(QStringLiteral("Expert"), true);
        screen->toggle_difficulty(QStringLiteral("ExpertPlus"), true);
        button->click();
        back = read_back(QStringLiteral("Вечер"));
        QCOMPARE(keys_of(back), (QStringList{"a1", "c1"}));
        // Hard is dropped from a1. The file spells names with a small first letter, "expertPlus",
        // unlike the "ExpertPlus" used for ticking.
        QCOMPARE(difficulties_of(back), QStringLiteral("Standard:expert,OneSaber:expert|Standard:expertPlus"));
        QCOMPARE(screen->status_text(), saved_text(QStringLiteral("Вечер"), 2, 1));

        // "Все" adds the similar track; the track without a map adds nothing.
        screen->set_filter(YandexScreen::FILTER_ALL);
        // The ticks still apply: b1 gets in because it has Expert, while d1, with Easy alone,
        // stays out.
        button->click();
        QCOMPARE(keys_of(read_back(QStringLiteral("Вечер"))), (QStringList{"a1", "b1", "c1"}));
        QCOMPARE(Bplist::count_in_folder(), 1);

        // A filter without maps: nothing to save.
        screen->set_filter(YandexScreen::FILTER_NONE);
        QVERIFY(!button->isEnabled());
        // Called directly because click() does nothing on a disabled button.
        screen->save_playlist();
        QCOMPARE(screen->status_text(), QStringLiteral("Под этот фильтр карт нет — выбери другой фильтр или сначала поиск"));
        // The refused save must leave the previous file as it was, not empty or remove it.
        QCOMPARE(keys_of(read_back(QStringLiteral("Вечер"))), (QStringList{"a1", "b1", "c1"}));
    }

    void the_wait_line_follows_the_service()
    {
        // A real 429 in the middle of a search: the line counts down and goes.
        FakePlaylistServices::BeatSaverSearch search(*_server);
        for (int i = 0; i < 3; ++i)
            search.answer(QStringLiteral("song %1").arg(i),
                          {MapDoc(MapBuilder::map_id(i)).song(QStringLiteral("Song %1").arg(i), QStringLiteral("Band %1").arg(i)).json()});
        search.answer_request(2, FakeHttpServer::Answer::text(429, "Too Many Requests").header("Retry-After", "2"));
        YandexStore* store = make_store();
        store->set_playlist(playlist_of(3, QString()));
        auto* screen = show(new YandexScreen, Screen::TARGET_YANDEX);
        QLabel* line = screen->rate_wait_label();
        QVERIFY(line->isHidden());

        // Both spies exist before the click, so no early signal is missed.
        QSignalSpy waits(_services->api.get(), &BeatSaverAPI::rate_limit_wait);
        QSignalSpy finished(store, &YandexStore::search_finished);
        screen->search_button()->click();
        QVERIFY(waits.wait(5000));
        const int first = waits.first().first().toInt();
        // The server asked for 2 seconds; 1 is accepted as well, so the test does not depend on
        // exact timing.
        QVERIFY(first >= 1 && first <= 2);
        QCOMPARE(line->text(), QStringLiteral("BeatSaver просит подождать: %1 с").arg(first));
        QVERIFY(line->isVisible());
        // Follows the countdown, for example 2, 1, 0, and leaves at 0. Should the signals stop
        // early, the wait times out and fails the test instead of looping forever.
        while (waits.last().first().toInt() > 0) {
            QVERIFY(!line->isHidden());
            QVERIFY(waits.wait(3000));
        }
        QVERIFY(line->isHidden());
        QVERIFY(finished.wait(10000));
        QCOMPARE(store->checked_count(), 3);
        // All three tracks are found, so the request answered with 429 was repeated and not
        // skipped.
        QCOMPARE(store->found_count(), 3);

        // The signal alone drives it, whatever sent it.
        Q_EMIT _services->api->rate_limit_wait(7);
        // Compared right after the emit, without an event loop turn, so the label has to be
        // updated directly by the signal.
        QCOMPARE(line->text(), QStringLiteral("BeatSaver просит подождать: 7 с"));
        QVERIFY(!line->isHidden());
        Q_EMIT _services->api->rate_limit_wait(0);
        QVERIFY(line->isHidden());
    }
};

// Runs the private slots as tests, with init() and cleanup() around each. The moc file follows
// because a Q_OBJECT class defined in a source file needs its generated code included after the
// class.
QTEST_MAIN(BplistButtonsTest)
#include "bplist_buttons_test.moc"
