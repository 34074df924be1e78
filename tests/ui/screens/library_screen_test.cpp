/*
 * Runs the library screen against map folders written to disk and a fake HTTP server, checking
 * listing, sorting, filtering, deletion, duplicates, opening, updates, playlists and portrait
 * layout. Each test writes its folders and fills the table of server answers first, then builds
 * the screen, since loading the library reads what is on disk at that moment. After that it clicks
 * real buttons and compares shown texts, signals and the folders left behind. Screen, window and
 * services live in members that are set up before each test and torn down after it, in the reverse
 * order of their dependence.
 */
#include "support/download_fixture.h"
#include "support/fake_http_server.h"
#include "support/map_archive.h"
#include "support/map_builder.h"
#include "support/screen_host.h"
#include "support/wait_for.h"
#include "support/test_files.h"
#include "support/test_services.h"

#include "app/app_services.h"
#include "app/game_playlist_library.h"
#include "app/hash_lookup.h"
#include "app/map_updates.h"
#include "catalogue/beatsaver_api.h"
#include "catalogue/bs_util.h"
#include "library/installer.h"
#include "library/library_catalog.h"
#include "net/http.h"
#include "net/json.h"
#include "ui/screens/library_screen.h"
#include "ui/widgets/overlay_layer.h"
#include "ui/screens/search_screen.h"
#include "ui/widgets/drag_state.h"
#include "ui/widgets/library_rows.h"
#include "ui/widgets/map_row.h"
#include "ui/widgets/virtual_list.h"
#include "ui/widgets/drag_scroll_container.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

using Answer = FakeHttpServer::Answer;
using MapArchive::Entry;

using TestFiles::write;

namespace {

// Writes n + 1 in hex and pads it on the left with 'a' to 40 characters. So hash_of(1) ends in
// "a2", and hash_of(9) is forty letters 'a', because 10 is itself "a" in hex. Values are distinct
// for n from 0 to 159.
QString hash_of(int n)
{
    return QString::number(n + 1, 16).rightJustified(40, QLatin1Char('a'));
}

}  // namespace

// Qt Test runs the private slots: init() and cleanup() surround each test, and each data row, so
// tests share no services or screen. The helpers above the slots are plain methods and are not run
// as tests.
class LibraryScreenTest : public QObject, public DownloadFixture {
    Q_OBJECT

    AppServices* _services = nullptr;
    // Deleted by cleanup(), which only sets _screen to null: the screen goes with the window that
    // hosts it.
    QWidget* _window = nullptr;
    LibraryScreen* _screen = nullptr;
    // The server handler reads this at request time, so a test can fill it after init(). It should
    // be filled before make_screen(), because opening the screen may already start requests.
    QHash<QString, QJsonObject> _known;  // hash → map document

    // Tests build the paths of map folders from this, both to write files and to look entries up
    // with find().
    QString levels() const { return QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS); }
    // The update service and the playlist service are both given this folder, and init() removes
    // it so that no playlist carries over.
    QString playlists() const { return m_home.filePath(QStringLiteral("playlists")); }

    // "Song n" by "Artist n" in the folder "Folder n", installed n days before 2025-03-01.
    void install(int n, const QString& folder = {}, const QString& id = {}, bool marker = true)
    {
        // Passing a folder name allows a second copy of the same n: the marker then holds the same
        // hash, which is how the duplicates test gets its pair.
        const QString path = levels() + QLatin1Char('/') + (folder.isEmpty() ? QStringLiteral("Folder %1").arg(n) : folder);
        QList<Entry> files = MapArchive::synthetic_map(QStringLiteral("Song %1").arg(n));
        // The info document has to be the first entry of the synthetic map, as the author names
        // are patched into it before anything is written.
        QJsonObject info = Json::parse_object(files.first().data);
        info.insert(QStringLiteral("_songAuthorName"), QStringLiteral("Artist %1").arg(n));
        // Odd n get one mapper and even n the other, so a filter on the mapper splits the maps: of
        // 1, 2 and 3 it keeps 1 and 3.
        info.insert(QStringLiteral("_levelAuthorName"), n % 2 ? QStringLiteral("Мурка") : QStringLiteral("kival"));
        files.first().data = Json::pretty(info);
        // A failed QVERIFY in a helper returns from the helper only. The test is marked as failed
        // but its body goes on.
        for (const Entry& entry : files)
            QVERIFY(write(path + QLatin1Char('/') + entry.name, entry.data));
        // Without the marker the folder carries no recorded hash, id or time, like a map put there
        // by another tool.
        if (marker) {
            // A larger n is an older map: n = 1 gives 2025-02-28T12:00:00 and n = 5 gives
            // 2025-02-24T12:00:00. Newest first therefore means ascending n.
            const QString when = QDateTime(QDate(2025, 3, 1), QTime(12, 0), QTimeZone::utc())
                                     .addDays(-n)
                                     .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
            QVERIFY(write(path + QStringLiteral("/.tundrel-map.json"),
                          Json::pretty(QJsonObject{{QStringLiteral("hash"), hash_of(n)},
                                                   {QStringLiteral("id"), id.isEmpty() ? MapBuilder::map_id(n) : id},
                                                   {QStringLiteral("name"), QStringLiteral("Song %1").arg(n)},
                                                   {QStringLiteral("version"), when}})));
        }
    }

    // Call it after the folders are installed. The catalogue is loaded and settled before the
    // screen exists, then settled again after on_resume(), which may start more work; the last
    // processEvents() lets queued events reach the rows before the test looks at them.
    void make_screen(QSize size = {1280, 720})
    {
        _services->library->load();
        _services->library->settle();
        _screen = new LibraryScreen;
        _window = host_screen(_screen, _services, {}, Screen::TARGET_LIBRARY, size);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        _screen->on_resume();
        _services->library->settle();
        QCoreApplication::processEvents();
    }

    // Searches only the rows that exist now, so a map scrolled far out of view gives null just as
    // a deleted one does. With equal titles the first row wins. Callers that use the result
    // directly rely on the map being near the view.
    LibraryRow* row_titled(const QString& title)
    {
        for (LibraryRow* row : _screen->map_rows())
            if (row->shown_title() == title)
                return row;
        return nullptr;
    }

    // Takes titles from the screen's filtered and sorted entries, not from row widgets, so maps
    // without a row are included and the order is the list order.
    QStringList shown_titles() const
    {
        QStringList out;
        for (const LibraryCatalog::EntryPtr& entry : _screen->shown())
            out.append(entry->title());
        return out;
    }

private Q_SLOTS:
    void initTestCase() { fixture_init_case(std::chrono::milliseconds(10)); }

    void init()
    {
        fixture_init();
        DragState::clear();
        QDir(playlists()).removeRecursively();
        // The saved catalogue and the record of update checks would otherwise outlive a test in
        // the same home folder; the update test needs a start at which no check was ever done.
        for (const char* name : {"catalog.json", "updates.json"})
            QFile::remove(m_home.filePath(QString::fromLatin1(name)));
        // No pause between hash requests, so tests that wait for lookups stay quick.
        HashLookup::timing().request_gap = 0.0;
        _known.clear();
        // Builds the services on the fixture's settings and download manager, with the API pointed
        // at the fake server. take() hands over the pointer that cleanup() deletes.
        _services = TestServices(m_home.path())
                        .use(m_settings, m_manager.get())
                        .api(m_server->base_url())
                        .library()
                        .map_updates(playlists())
                        .game_playlists(playlists())
                        .take();
        // Answers requests by path. The lambda reads _known through this, so entries added later
        // in a test are seen.
        m_server->fallback([this](const FakeHttpServer::Request& request) {
            if (request.path.startsWith(QStringLiteral("/maps/hash/"))) {
                // 11 is the length of "/maps/hash/"; what remains is one hash or a comma-separated
                // list.
                const QStringList hashes = request.path.mid(11).split(QLatin1Char(','));
                QJsonObject answer;
                for (const QString& hash : hashes)
                    if (_known.contains(hash))
                        answer.insert(hash, _known.value(hash));
                // The shape of the answer depends on the number of hashes. One hash gives the bare
                // map document, or 404 if unknown; several give an object keyed by hash, from
                // which unknown ones are simply absent.
                if (hashes.size() == 1)
                    return _known.contains(hashes.first())
                               ? Answer::json(QJsonDocument(_known.value(hashes.first())).toJson(QJsonDocument::Compact))
                               : Answer::json(R"({"error":"Not Found"})", 404);
                return Answer::json(QJsonDocument(answer).toJson(QJsonDocument::Compact));
            }
            // The search screen's list: maps 0 to 3 with the ids that install() writes by default,
            // so search results can match installed folders.
            if (request.path == QStringLiteral("/maps/latest")) {
                QJsonArray docs;
                for (int n = 0; n < 4; ++n)
                    docs.append(MapBuilder::MapDoc(MapBuilder::map_id(n)).name(QStringLiteral("Song %1").arg(n)).json());
                return Answer::json(QJsonDocument(QJsonObject{{QStringLiteral("docs"), docs}}).toJson(QJsonDocument::Compact));
            }
            // Looking a map up by id always fails here, which forces the path that falls back to
            // the details in the map's folder.
            if (request.path.startsWith(QStringLiteral("/maps/id/")))
                return Answer::json(R"({"error":"down"})", 503);
            return Answer::json(R"({"error":"Not Found"})", 404);
        });
    }

    void cleanup()
    {
        // The window goes first because its screen works with the services, and the services go
        // before the fixture whose manager and server they were built on. After a test that
        // stopped early the pointers may be null, which delete accepts.
        delete _window;
        _window = nullptr;
        _screen = nullptr;
        delete _services;
        _services = nullptr;
        fixture_cleanup();
        DragState::clear();
    }

    void lists_the_library_making_rows_as_they_come_into_view()
    {
        for (int n = 0; n < 400; ++n)
            install(n);
        make_screen();
        QCOMPARE(_screen->shown().size(), 400);
        QVERIFY(_screen->stats_text().startsWith(QStringLiteral("Свободно: ")));
        QVERIFY(_screen->stats_text().contains(QStringLiteral(" · карты занимают: ")));
        QVERIFY(_screen->stats_text().endsWith(QStringLiteral(" · карт: 400")));
        // Newest first: the first screenful and not much more.
        QCOMPARE(_screen->map_rows().first()->shown_title(), QStringLiteral("Song 0"));
        // The row count of the first screenful is measured, not fixed, and the limit after
        // scrolling is derived from it: 7 rows at first would allow at most 2 * 7 + 2 = 16.
        const int first = _screen->maps_list()->made();
        QVERIFY2(first > 2 && first < 16, qPrintable(QString::number(first)));
        QCOMPARE(_screen->screen_title(), QStringLiteral("Библиотека"));

        // Down to the end: rows are bound to the maps near the view, none more made.
        QScrollBar* bar = _screen->maps_list()->scroll()->verticalScrollBar();
        // Moves in 21 steps from top to bottom, handling events after each so that rows are
        // rebound on the way. The maximum is read again each time in case the range changes during
        // scrolling.
        for (int step = 0; step <= 20; ++step) {
            bar->setValue(bar->maximum() * step / 20);
            QCoreApplication::processEvents();
        }
        // Song 399 is the oldest and so the last in the list; Song 0 no longer having a row shows
        // that rows are reused and not piled up.
        QVERIFY(row_titled(QStringLiteral("Song 399")));
        QVERIFY(!row_titled(QStringLiteral("Song 0")));
        // Half a view above and below the view: never more than two views' worth.
        QVERIFY2(_screen->maps_list()->made() <= 2 * first + 2, qPrintable(QString::number(_screen->maps_list()->made())));
        QVERIFY(row_titled(QStringLiteral("Song 399"))->shown_state().endsWith(QStringLiteral("Beat Saber · папка «Folder 399»")));
    }

    void sorts_and_filters()
    {
        install(1);
        install(2);
        install(3, QStringLiteral("Кино"));
        make_screen();
        QCOMPARE(shown_titles(), (QStringList{"Song 1", "Song 2", "Song 3"}));
        _screen->sort_buttons().at(0)->click();  // the active one: turned round
        QCOMPARE(shown_titles(), (QStringList{"Song 3", "Song 2", "Song 1"}));
        QCOMPARE(_screen->sort_buttons().at(0)->text(), QStringLiteral("Старые"));
        // Upper-case Cyrillic must match the mapper's name "Мурка", so the comparison ignores case
        // beyond ASCII. The reversed order from the click above stays in force, hence 3 before 1.
        _screen->filter_edit()->setText(QStringLiteral("МУРКА"));
        QCOMPARE(shown_titles(), (QStringList{"Song 3", "Song 1"}));
        // Matches the song author, again without regard to case.
        _screen->filter_edit()->setText(QStringLiteral("artist 2"));
        QCOMPARE(shown_titles(), (QStringList{"Song 2"}));
        _screen->filter_edit()->setText(QStringLiteral("нет такого"));
        QVERIFY(_screen->shown().isEmpty());
        QCOMPARE(_screen->empty_text(), QStringLiteral("По фильтру «нет такого» ничего не нашлось."));
    }

    // Qt Test pairs this with the test of the same name without "_data", so the two must be
    // renamed together. Each row is a full run with its own init() and cleanup().
    void deletes_after_asking_and_every_row_follows_data()
    {
        QTest::addColumn<bool>("marked");
        QTest::newRow("one map, from its row") << false;
        QTest::newRow("a marked set") << true;
    }

    void deletes_after_asking_and_every_row_follows()
    {
        QFETCH(bool, marked);
        for (int n = 0; n < 4; ++n)
            install(n);
        m_manager->refresh_installed();  // as the next start finds them
        make_screen();
        // The search tab shows map 1 as installed.
        auto* search = new SearchScreen;
        // A second window on the same services. Being local, it is destroyed when the test
        // returns, before cleanup() deletes the services it uses.
        std::unique_ptr<QWidget> search_window(host_screen(search, _services, {}, Screen::TARGET_SEARCH));
        QTRY_COMPARE(search->rows().size(), 4);
        // This pointer is kept until the end: the deletion must update this very row, not one made
        // by a new search.
        MapRow* map_row = search->rows().at(1);
        QCOMPARE(map_row->map->id, MapBuilder::map_id(1));
        QCOMPARE(map_row->download_button()->text(), QStringLiteral("Установлена"));

        // Read now, because the entry is gone from the library once the folder is deleted.
        const qint64 size_one = _services->library->find(levels() + QStringLiteral("/Folder 1"))->bytes;
        if (marked) {
            row_titled(QStringLiteral("Song 1"))->mark_box()->click();
            row_titled(QStringLiteral("Song 2"))->mark_box()->click();
            QVERIFY(_screen->marked_text().startsWith(QStringLiteral("Отмечено: 2 (")));
            _screen->remove_marked_button()->click();
        } else {
            row_titled(QStringLiteral("Song 1"))->delete_button()->click();
        }
        QVERIFY(_screen->confirm_layer());
        if (marked) {
            QVERIFY(_screen->confirm_text().startsWith(QStringLiteral("Освободится ")));
            QVERIFY(_screen->confirm_text().contains(QStringLiteral("«Song 1», «Song 2»")));
        } else {
            QCOMPARE(_screen->confirm_text(), QStringLiteral("Освободится %1. Папка «Folder 1» (Beat Saber) будет удалена с устройства.")
                                                  .arg(BSUtil::format_bytes(size_one)));
        }
        // "Отмена" deletes nothing.
        _screen->cancel_button()->click();
        // The layer may take some turns of the event loop to close, so this polls; the second
        // round of clicks must not start while it is still up.
        QTRY_VERIFY(!_screen->confirm_layer());
        QVERIFY(QFileInfo::exists(levels() + QStringLiteral("/Folder 1")));

        // The boxes are not ticked again, so this also checks that cancelling keeps the marks.
        if (marked)
            _screen->remove_marked_button()->click();
        else
            row_titled(QStringLiteral("Song 1"))->delete_button()->click();
        // Created after the cancelled round, so the count of 1 below covers the real deletion
        // alone.
        QSignalSpy toasts(_screen, &Screen::toast);
        _screen->confirm_button()->click();
        QTRY_VERIFY(!_screen->removing());
        QVERIFY(!QFileInfo::exists(levels() + QStringLiteral("/Folder 1")));
        // Folder 2 goes only in the marked run. Of the 4 maps, 2 are left there and 3 in the
        // single run.
        QCOMPARE(QFileInfo::exists(levels() + QStringLiteral("/Folder 2")), !marked);
        QCOMPARE(_screen->shown().size(), marked ? 2 : 3);
        QVERIFY(!row_titled(QStringLiteral("Song 1")));
        QCOMPARE(toasts.count(), 1);
        QVERIFY(toasts.first().at(0).toString().startsWith(QStringLiteral("Удалено карт: %1, освобождено ").arg(marked ? 2 : 1)));
        QVERIFY(_screen->stats_text().endsWith(QStringLiteral(" · карт: %1").arg(marked ? 2 : 3)));
        QCOMPARE(_screen->marked_text(), QStringLiteral("Отмечено: 0"));
        // The search tab's row offers the download again.
        QCOMPARE(map_row->download_button()->text(), QStringLiteral("Скачать"));
    }

    void keeps_one_copy_of_a_map()
    {
        // Both folders get hash_of(5) in their markers and so form one group; map 6 has no twin
        // and must stay out of the section.
        install(5);
        install(5, QStringLiteral("Folder 5 (2)"));
        // An older complete copy and a newer incomplete one: the complete one stays.
        QFile::remove(levels() + QStringLiteral("/Folder 5 (2)/Expert.dat"));
        QJsonObject marker = Json::parse_object(*Json::read_file(levels() + QStringLiteral("/Folder 5 (2)/.tundrel-map.json")));
        // Makes the incomplete copy the newer one, against 2025-02-24 for the complete copy. A
        // rule that kept the newest would then choose wrongly, so the test tells the two rules
        // apart.
        marker.insert(QStringLiteral("version"), QStringLiteral("2026-01-01T00:00:00"));
        QVERIFY(write(levels() + QStringLiteral("/Folder 5 (2)/.tundrel-map.json"), Json::pretty(marker)));
        install(6);
        make_screen();
        QCOMPARE(_screen->section_buttons().at(1)->text(), QStringLiteral("Дубликаты: 1"));
        _screen->section_buttons().at(1)->click();
        QCOMPARE(_screen->section(), LibraryScreen::Section::Duplicates);
        QCOMPARE(_screen->group_rows().size(), 1);
        QCOMPARE(_screen->group_rows().first()->shown_title(), QStringLiteral("«Song 5» — копий: 2"));
        QCOMPARE(_screen->map_rows().size(), 2);
        // The newer, incomplete copy is listed first, yet the second row is the one marked to
        // stay.
        QVERIFY(_screen->map_rows().at(0)->shown_state().contains(QStringLiteral("Неполная")));
        QVERIFY(_screen->map_rows().at(1)->shown_state().contains(QStringLiteral("Останется эта копия")));

        _screen->group_rows().first()->keep_button()->click();
        QVERIFY(_screen->confirm_text().contains(QStringLiteral("Удалится копий: 1")));
        // The closing quote matters: it makes the text match "Folder 5" and not "Folder 5 (2)", so
        // the dialog names the folder that is kept.
        QVERIFY(_screen->confirm_text().contains(QStringLiteral("папка «Folder 5»")));
        _screen->confirm_button()->click();
        QTRY_VERIFY(!_screen->removing());
        QVERIFY(QFileInfo::exists(levels() + QStringLiteral("/Folder 5")));
        QVERIFY(!QFileInfo::exists(levels() + QStringLiteral("/Folder 5 (2)")));
        QCOMPARE(_screen->group_rows().size(), 0);
        QCOMPARE(_screen->empty_text(), QStringLiteral("Дубликатов нет: каждая карта лежит в одной папке."));
    }

    void opens_a_map_from_beatsaver_or_from_its_folder()
    {
        install(1);  // has an id: /maps/id answers 503 here
        install(2, QStringLiteral("Other tool"), {}, false);
        // Computed from the files just written, since this folder has no marker to give a hash.
        // The server table needs the same hash that the app will work out.
        const QString other_hash = MapArchive::beatsaver_hash(MapArchive::read_folder(levels() + QStringLiteral("/Other tool")));
        _known.insert(other_hash, MapBuilder::MapDoc(QStringLiteral("77aa")).name(QStringLiteral("From BeatSaver")).json());
        make_screen();
        QSignalSpy navigate(_screen, &Screen::navigate);
        QSignalSpy toasts(_screen, &Screen::toast);

        // The id lookup gets 503, so the map shown is put together from the folder: name from song
        // author and title, mapper from the info file, difficulty from the level files.
        wait_for(_screen->open_entry(_services->library->find(levels() + QStringLiteral("/Folder 1"))));
        QCOMPARE(navigate.count(), 1);
        // The second argument of navigate carries the parameters, with the map to be shown.
        const BSModels::MapPtr offline = navigate.at(0).at(1).value<NavParams>().map;
        QCOMPARE(offline->name, QStringLiteral("Artist 1 - Song 1"));
        QCOMPARE(offline->metadata->level_author_name, QStringLiteral("Мурка"));
        QCOMPARE(offline->difficulty_names(), QStringList{QStringLiteral("Expert")});
        QVERIFY(offline->description.contains(QStringLiteral("Folder 1")));
        QVERIFY(toasts.last().at(0).toString().contains(QStringLiteral("показываю сведения из папки карты")));

        // Without an id the hash finds it on BeatSaver.
        wait_for(_screen->open_entry(_services->library->find(levels() + QStringLiteral("/Other tool"))));
        QCOMPARE(navigate.count(), 2);
        QCOMPARE(navigate.at(1).at(1).value<NavParams>().map->id,
                 QStringLiteral("77aa"));
    }

    void offers_new_versions_without_moving_a_button()
    {
        install(1);
        install(2);
        // The server is asked by the installed hash. For map 1 the document carries another hash,
        // hash_of(100), which means a newer version; for map 2 it carries the same one, so nothing
        // is offered.
        _known.insert(hash_of(1), MapBuilder::MapDoc(MapBuilder::map_id(1)).name(QStringLiteral("Song 1")).hash(hash_of(100)).json());
        _known.insert(hash_of(2), MapBuilder::MapDoc(MapBuilder::map_id(2)).name(QStringLiteral("Song 2")).hash(hash_of(2)).json());
        make_screen();
        // The first opening checks in the background: it was never done.
        QTRY_VERIFY(_services->map_updates->last_check().isValid());
        QTRY_VERIFY(row_titled(QStringLiteral("Song 1"))->update_button()->isVisible());
        QVERIFY(row_titled(QStringLiteral("Song 1"))->shown_state().startsWith(QStringLiteral("Есть новая версия")));
        QVERIFY(!row_titled(QStringLiteral("Song 2"))->update_button()->isVisible());
        // Only Song 1 shows the update button, yet the delete buttons must line up, so the
        // button's place has to stay reserved while it is hidden.
        QCOMPARE(row_titled(QStringLiteral("Song 1"))->delete_button()->mapTo(_window, QPoint()).x(),
                 row_titled(QStringLiteral("Song 2"))->delete_button()->mapTo(_window, QPoint()).x());
        QCOMPARE(_screen->update_all_button()->text(), QStringLiteral("Обновить все (1)"));
        QVERIFY(_screen->update_text().endsWith(QStringLiteral("новых версий: 1")));
        // A second opening the same day asks nothing.
        m_server->clear_log();
        _screen->on_resume();
        _services->library->settle();
        // The absence of a request cannot be polled for, so a short fixed wait gives one time to
        // arrive before the count is read.
        QTest::qWait(50);
        QCOMPARE(m_server->hits(), 0);
    }

    void shows_the_game_playlists()
    {
        install(1);
        // Song 1 is installed, hash_of(9) is known to the server and hash_of(8) is not. That gives
        // 3 songs, 1 present and 2 missing, of which one cannot be found on BeatSaver. Song rows
        // keep this order, so index 2 is "Gone".
        const QJsonArray songs{QJsonObject{{QStringLiteral("hash"), hash_of(1)}, {QStringLiteral("songName"), QStringLiteral("Song 1")}},
                               QJsonObject{{QStringLiteral("hash"), hash_of(9)}, {QStringLiteral("songName"), QStringLiteral("Song 9")}},
                               QJsonObject{{QStringLiteral("hash"), hash_of(8)}, {QStringLiteral("songName"), QStringLiteral("Gone")}}};
        QVERIFY(write(playlists() + QStringLiteral("/mix.bplist"),
                      Json::pretty(QJsonObject{{QStringLiteral("playlistTitle"), QStringLiteral("Микс")},
                                               {QStringLiteral("songs"), songs}})));
        _known.insert(hash_of(9), MapBuilder::MapDoc(MapBuilder::map_id(9)).name(QStringLiteral("Song 9")).hash(hash_of(9))
                                      .set_version(QStringLiteral("downloadURL"), QString()).json());
        make_screen();
        _screen->section_buttons().at(2)->click();
        // The list may come after the click returns, so the row count is polled.
        QTRY_COMPARE(_screen->playlist_rows().size(), 1);
        QCOMPARE(_screen->playlist_rows().first()->shown_title(), QStringLiteral("Микс"));
        QCOMPARE(_screen->playlist_rows().first()->shown_counts(), QStringLiteral("карт: 3 · скачано: 1 · не хватает: 2"));
        _screen->playlist_rows().first()->open_button()->click();
        QCOMPARE(_screen->song_rows().size(), 3);
        QCOMPARE(_screen->song_rows().at(0)->shown_state(), QStringLiteral("✓ скачана"));
        QCOMPARE(_screen->fill_button()->text(), QStringLiteral("Докачать недостающие (2)"));
        wait_for(_screen->fill_missing());
        QTRY_COMPARE(_screen->song_rows().at(2)->shown_state(), QStringLiteral("нет на BeatSaver"));
        QVERIFY(_screen->playlist_text().contains(QStringLiteral("нет на BeatSaver: 1")));
        _screen->playlists_back_button()->click();
        QCOMPARE(_screen->playlist_rows().size(), 1);
    }

    void portrait_puts_the_buttons_under_the_texts()
    {
        install(1);
        make_screen({720, 1280});
        // The window size alone does not choose the layout here: the portrait flag is set on the
        // services, and events are handled so that the rows can follow.
        _services->set_portrait(true);
        QCoreApplication::processEvents();
        LibraryRow* row = row_titled(QStringLiteral("Song 1"));
        QVERIFY(row);
        QCOMPARE(row->height(), AppTheme::px(LibraryRow::height_for(true)));
        // The position is taken relative to the row: the top of the button must lie in its lower
        // half.
        QVERIFY(row->delete_button()->mapTo(row, QPoint()).y() > row->height() / 2);
        _services->set_portrait(false);
        QCoreApplication::processEvents();
        // The row is looked up again, as switching the layout may have replaced the widget held in
        // row.
        QCOMPARE(row_titled(QStringLiteral("Song 1"))->height(), AppTheme::px(LibraryRow::height_for(false)));
    }
};

// Supplies main() with an application object, which the widgets need. The .moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(LibraryScreenTest)
#include "library_screen_test.moc"
