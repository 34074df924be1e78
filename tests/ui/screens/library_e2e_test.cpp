// The library tab end to end in the real window: the shell with its real
// services against the fake BeatSaver started as a child process, which also
// fills the fake storage with installed maps (some at an earlier version,
// copies, a map of another tool) and game playlists. With TUNDREL_SHOTS=DIR
// set, it leaves screenshots of the library and its playlists there,
// landscape and portrait.
#include "support/app_host.h"
#include "support/child_process.h"
#include "support/test_main.h"
#include "support/test_files.h"

#include "app/app_services.h"
#include "app/game_playlist_library.h"
#include "app/map_updates.h"
#include "library/download_manager.h"
#include "library/library_catalog.h"
#include "library/quest_paths.h"
#include "net/json.h"
#include "platform/credential_store.h"
#include "ui/screens/library_screen.h"
#include "ui/screens/search_screen.h"
#include "ui/shell/app.h"
#include "ui/widgets/overlay_layer.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/elide_label.h"
#include "ui/widgets/library_rows.h"
#include "ui/widgets/map_row.h"
#include "ui/widgets/virtual_list.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using TestFiles::read;

namespace {

// The hash written in the marker file inside a map's folder, read from disk afresh on each call,
// so it can be polled during an update. Without a "hash" value the result is empty.
QString marker_hash(const QString& folder)
{
    return Json::parse_object(read(folder + QStringLiteral("/.tundrel-map.json"))).value(QStringLiteral("hash")).toString();
}

}  // namespace

// The fake service fills the storage before the window opens, and the single test slot then
// changes it step by step: install, delete, remove copies, update, fill a playlist. The counts are
// tied together through _seeded and the list of outdated maps taken early on, so each step picks
// its maps with care not to disturb the numbers a later one checks.
class LibraryEndToEndTest : public QObject {
    Q_OBJECT

    QString _binary_dir = qEnvironmentVariable("TUNDREL_BINARY_DIR");
    // Empty means no screenshots, and shot() returns at once.
    QString _shots = qEnvironmentVariable("TUNDREL_SHOTS");
    std::unique_ptr<QTemporaryDir> _data;
    QProcess _beatsaver;
    QString _api;
    // The number of maps the service says it has put into the storage; every later count is worked
    // out from it.
    int _seeded = 0;
    QString _levels;
    QString _playlists;

    std::unique_ptr<App> open_app() { return open_whole_app({QStringLiteral("beatsaver-api=") + _api}); }

    // Opens the tab by its navigation button; null if the tab's screen is of another type.
    static LibraryScreen* open_library(App* app)
    {
        app->nav_button(Target::LIBRARY)->click();
        return qobject_cast<LibraryScreen*>(app->tab_screen(Target::LIBRARY));
    }

    // A click as the user makes it, once the control has its place.
    static void press(QWidget* control)
    {
        QVERIFY(control);
        // Waits for the layout, since the click goes to the middle of the control and needs its
        // real size.
        QTRY_VERIFY(control->isVisible() && control->width() > 0 && control->height() > 0);
        QTest::mouseClick(control, Qt::LeftButton);
    }

    // The row of the map in the list on show, scrolled into view.
    static LibraryRow* row_of(LibraryScreen* screen, const LibraryCatalog::EntryPtr& entry)
    {
        // An entry that the current list does not show has no place in it, and the result is null.
        const qsizetype index = screen->shown().indexOf(entry);
        if (index < 0)
            return nullptr;
        // A row can be relied on only near the visible part of the list. The scroll, and the
        // events processed after it, bring the row about before it is asked for.
        screen->maps_list()->scroll_to(int(index));
        QCoreApplication::processEvents();
        return screen->row_for(entry);
    }

    // Takes both orientations and returns to landscape. The settle step is called again after
    // every resize, for example to scroll a list back to its top, and may be left out.
    void shot(App* app, const QString& name, const std::function<void()>& settle = {})
    {
        if (_shots.isEmpty())
            return;
        QDir().mkpath(_shots);
        // The first pause lets the new size be laid out, the second lets the result of settle be
        // drawn.
        const auto wait = [&settle] {
            QTest::qWait(300);
            if (settle)
                settle();
            QTest::qWait(200);
        };
        // No keyboard focus frame left by the clicks of the test.
        app->setFocus(Qt::OtherFocusReason);
        wait();
        app->grab().save(QDir(_shots).filePath(QStringLiteral("library-%1-landscape.png").arg(name)));
        app->resize(720, 1280);
        wait();
        app->grab().save(QDir(_shots).filePath(QStringLiteral("library-%1-portrait.png").arg(name)));
        app->resize(1280, 720);
        wait();
    }

    // True when no job is running, which includes an empty queue. It is therefore worth waiting on
    // only after something has been queued, and it does not say that the jobs succeeded; the
    // callers check that for themselves.
    static bool all_done(DownloadManager* downloads)
    {
        return std::none_of(downloads->jobs.begin(), downloads->jobs.end(),
                            [](const DownloadManager::JobPtr& job) { return job->is_active(); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString beatsaver = _binary_dir + QStringLiteral("/tools/fake_beatsaver/fake_beatsaver");
        if (_binary_dir.isEmpty() || !QFileInfo(beatsaver).isExecutable())
            QSKIP("the fake service executable is not built");
        _data = std::make_unique<QTemporaryDir>();
        QVERIFY(_data->isValid());
        // Comes before any path is resolved, so that the storage below lies in the temporary
        // folder.
        use_folders_of(*_data);
        // The same mapping of the headset's paths that the library code offers is used here, so
        // the service fills the very folders the window will scan.
        const QString storage = QuestPaths::resolve(QStringLiteral("/sdcard"));
        _levels = QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS);
        _playlists = QuestPaths::resolve(QStringLiteral("/sdcard/ModData/com.beatgames.beatsaber/Mods/PlaylistManager/Playlists"));

        _beatsaver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _beatsaver.start(beatsaver, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--storage"), storage,
                                     QStringLiteral("--storage-maps"), QStringLiteral("40")});
        // The storage line is awaited before the port line; filling the storage gets the longer
        // time limit.
        const QString seeded = wait_for_line(_beatsaver, QStringLiteral("FAKE_STORAGE_READY maps="), 20000);
        QVERIFY(!seeded.isEmpty());
        // Takes the number alone, even if more fields follow it: "maps=46 other=2" gives "46
        // other" between the equals signs, then "46" before the space.
        _seeded = seeded.section(QLatin1Char('='), 1, 1).section(QLatin1Char(' '), 0, 0).toInt();
        const QString ready = wait_for_line(_beatsaver, QStringLiteral("FAKE_BEATSAVER_READY port="), 10000);
        QVERIFY(!ready.isEmpty());
        _api = QStringLiteral("http://127.0.0.1:%1").arg(ready.section(QLatin1Char('='), 1));
    }

    void cleanupTestCase() { stop_process(_beatsaver); }

    // The steps build on one another in one window; the maps and hashes picked early are used
    // again further down.
    void installs_deletes_finds_copies_updates_and_fills_a_playlist()
    {
        std::unique_ptr<App> app = open_app();
        QVERIFY(app);
        AppServices* services = app->services;
        LibraryCatalog* catalog = services->library;

        // Install a map from the search tab: the library lists it at once.
        auto* search = qobject_cast<SearchScreen*>(app->tab_screen(Target::SEARCH));
        QVERIFY(search);
        QTRY_VERIFY_WITH_TIMEOUT(search->loaded_once() && !search->rows().isEmpty(), 10000);
        MapRow* fresh = nullptr;
        // Takes the first row that can still be downloaded, so a map already in the storage is
        // passed over.
        for (MapRow* row : search->rows())
            if (!fresh && row->download_button()->isEnabled())
                fresh = row;
        QVERIFY(fresh);
        const QString fresh_id = fresh->map->id;
        LibraryScreen* library = open_library(app.get());
        QVERIFY(library);
        // Both conditions are needed before counting, because a running scan could still change
        // the list.
        QTRY_VERIFY_WITH_TIMEOUT(catalog->loaded() && !catalog->scanning(), 10000);
        QCOMPARE(catalog->count(), _seeded);
        // The first opening checked for new versions in the background: the
        // maps installed at an earlier version have one.
        MapUpdates* updates = services->map_updates;
        // A valid time alone could belong to a check already followed by another, so the wait also
        // asks that none is running.
        QTRY_VERIFY_WITH_TIMEOUT(updates->last_check().isValid() && !updates->checking(), 20000);
        // Kept for later: these maps must not be deleted below, and one of them is updated
        // afterwards.
        const LibraryCatalog::Entries outdated = updates->outdated();
        QCOMPARE(outdated.size(), 4);
        QTRY_VERIFY(library->update_all_button()->text() == QStringLiteral("Обновить все (4)"));
        shot(app.get(), QStringLiteral("maps"), [library] { library->maps_list()->scroll_to(0); });
        // The row to press is on the search tab, and press() waits for a visible control.
        app->nav_button(Target::SEARCH)->click();
        press(fresh->download_button());
        QTRY_VERIFY_WITH_TIMEOUT(all_done(services->downloads), 15000);
        QCOMPARE(fresh->download_button()->text(), QStringLiteral("Установлена"));
        // The catalog may take the new map in a little after the download ends, hence the retry.
        QTRY_COMPARE(catalog->count(), _seeded + 1);
        library = open_library(app.get());
        QCOMPARE(app->title_label()->text(), QStringLiteral("Библиотека"));
        QTRY_VERIFY(library->stats_text().endsWith(QStringLiteral("карт: %1").arg(_seeded + 1)));


        // Delete: the map just installed and one more, marked, after the question.
        const LibraryCatalog::EntryPtr installed = catalog->entry_for({}, fresh_id);
        // Looked up by the map's id with an empty hash, as only the id is known from the search
        // row.
        QVERIFY(installed);
        LibraryCatalog::Entries copies;
        // Gathers the maps of all copy groups, so the second map to delete can be chosen outside
        // them.
        for (const LibraryCatalog::Group& group : library->groups())
            copies += group.entries;
        LibraryCatalog::EntryPtr other;
        // The first map that is neither the new one, nor outdated, nor a copy. Deleting one of
        // those would upset the counts of groups and updates checked later.
        for (const LibraryCatalog::EntryPtr& entry : library->shown())
            if (!other && entry != installed && !outdated.contains(entry) && !copies.contains(entry) && entry->marker)
                other = entry;
        QVERIFY(other);
        // The row is looked up right before each click, because scrolling to one map may take away
        // the row of another.
        press(row_of(library, installed)->mark_box());
        press(row_of(library, other)->mark_box());
        QVERIFY(library->marked_text().startsWith(QStringLiteral("Отмечено: 2 (")));
        press(library->remove_marked_button());
        // Marking and pressing delete only brings up the question; the maps go after the
        // confirmation.
        QCOMPARE(library->confirm_layer()->isVisible(), true);
        QVERIFY(library->confirm_text().startsWith(QStringLiteral("Освободится ")));
        press(library->confirm_button());
        QTRY_VERIFY_WITH_TIMEOUT(!library->removing(), 10000);
        // The entries are still held here, so their paths can be read after the catalog has
        // dropped them.
        QVERIFY(!QFileInfo::exists(installed->path()));
        QVERIFY(!QFileInfo::exists(other->path()));
        // One installed and two deleted: with 40 seeded maps the count goes to 41 and then to 39.
        QCOMPARE(catalog->count(), _seeded - 1);
        // The search tab's row offers it again.
        QCOMPARE(fresh->download_button()->text(), QStringLiteral("Скачать"));
        QVERIFY(fresh->download_button()->isEnabled());

        // Copies: the older complete one of the map with a lost file stays.
        press(library->section_buttons().at(1));
        // The section buttons go by position: 0 is the maps, 1 the copies, 2 the playlists.
        QCOMPARE(library->groups().size(), 2);
        shot(app.get(), QStringLiteral("duplicates"), [library] { library->groups_list()->scroll_to(0); });
        int broken = -1;
        // Looks for the group that has an incomplete copy in it.
        for (int g = 0; g < library->groups().size(); ++g)
            for (const LibraryCatalog::EntryPtr& entry : library->groups().at(g).entries)
                if (!entry->complete)
                    broken = g;
        QVERIFY(broken >= 0);
        // A copy of the group, not a reference, since the removal shortens the list it comes from.
        const LibraryCatalog::Group group = library->groups().at(broken);
        // Being complete decides which copy stays, so the damaged one must not be the one kept.
        QVERIFY(group.keep->complete);
        library->ask_keep_one(broken);
        press(library->confirm_button());
        QTRY_VERIFY_WITH_TIMEOUT(!library->removing(), 10000);
        QCOMPARE(library->groups().size(), 1);
        QVERIFY(QFileInfo::exists(group.keep->path()));
        // Exactly one folder of the group is left, the one named by keep.
        for (const LibraryCatalog::EntryPtr& entry : group.entries)
            QCOMPARE(QFileInfo::exists(entry->path()), entry == group.keep);

        // Update one map installed at an earlier version: the folder takes the
        // new version in place, and the other tool's playlist names its new hash.
        press(library->section_buttons().at(0));
        const QString other_tool = _playlists + QStringLiteral("/other-tool-weekly.bplist");
        const QByteArray before = read(other_tool);
        LibraryCatalog::EntryPtr old;
        // Picks an outdated map that the other tool's playlist mentions. That file writes hashes
        // in upper case, so the hash is converted before the search.
        for (const LibraryCatalog::EntryPtr& entry : outdated)
            if (!old && before.contains(entry->hash.toUpper().toUtf8()))
                old = entry;
        QVERIFY(old);
        // Both hashes are noted before the update, while the entry and the list of updates still
        // describe the earlier version.
        const QString old_hash = old->hash;
        const QString new_hash = updates->update_for(old_hash)->latest;
        LibraryRow* row = row_of(library, old);
        QVERIFY(row);
        QVERIFY(row->shown_state().startsWith(QStringLiteral("Есть новая версия")));
        press(row->update_button());
        // The download ending is not enough: the update also has to be done with this folder.
        QTRY_VERIFY_WITH_TIMEOUT(all_done(services->downloads) && !updates->updating(old->path()), 15000);
        // The path is the same as before, which shows that the new version took the old one's
        // place.
        QTRY_COMPARE(marker_hash(old->path()), new_hash);
        QTRY_VERIFY(catalog->has_hash(new_hash));
        // One of the four outdated maps has been dealt with.
        QTRY_COMPARE(updates->outdated().size(), 3);
        // Compares the whole file, so the new hash must stand in upper case like the old one and
        // not a byte around it may change.
        QTRY_COMPARE(read(other_tool), QByteArray(before).replace(old_hash.toUpper().toUtf8(), new_hash.toUpper().toUtf8()));

        // The game's playlists: ours lacks maps, one of them gone from BeatSaver.
        press(library->section_buttons().at(2));
        QTRY_COMPARE(library->playlist_rows().size(), 2);
        shot(app.get(), QStringLiteral("playlists"));
        PlaylistRow* ours = nullptr;
        // Found by title, so the order of the playlists does not matter.
        for (PlaylistRow* candidate : library->playlist_rows())
            if (candidate->shown_title() == QStringLiteral("Избранное с BeatSaver"))
                ours = candidate;
        QVERIFY(ours);
        press(ours->open_button());
        // This is the state before filling. The checks after it ask the screen for the open
        // playlist again, since it may have been read anew.
        const GamePlaylistLibrary::PlaylistPtr playlist = library->opened_playlist();
        QVERIFY(playlist);
        GamePlaylistLibrary* playlists = services->game_playlists;
        const int missing = playlists->missing_count(*playlist);
        QVERIFY(missing >= 5);
        QCOMPARE(library->fill_button()->text(), QStringLiteral("Докачать недостающие (%1)").arg(missing));
        shot(app.get(), QStringLiteral("playlist"));
        press(library->fill_button());
        // Filling is waited out first, because all_done is also true while nothing has been queued
        // yet and could pass too early.
        QTRY_VERIFY_WITH_TIMEOUT(!playlists->filling(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(all_done(services->downloads), 30000);
        // Reaches zero although one map cannot be had: a song gone from BeatSaver is not counted
        // as missing.
        QTRY_COMPARE_WITH_TIMEOUT(playlists->missing_count(*library->opened_playlist()), 0, 10000);
        int gone = 0;
        for (const GamePlaylistLibrary::Song& song : library->opened_playlist()->songs)
            gone += playlists->state(song) == GamePlaylistLibrary::SongState::Gone ? 1 : 0;
        QCOMPARE(gone, 1);
        // All songs but the one that is gone: a playlist of 12 would have 11 installed.
        QCOMPARE(playlists->installed_count(*library->opened_playlist()), int(playlist->songs.size()) - 1);
        QVERIFY(library->playlist_text().contains(QStringLiteral("нет на BeatSaver: 1")));
        shot(app.get(), QStringLiteral("playlist-filled"));
    }
};

QTEST_MAIN(LibraryEndToEndTest)
#include "library_e2e_test.moc"
