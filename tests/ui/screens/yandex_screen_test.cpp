/*
 * Drives the playlist import screen through its real widgets and checks two sides of it: the
 * texts, rows and buttons on show, and the tracks, matches and settings held underneath. Every
 * test gets a new window, services, store and screen, with one local HTTP server standing in for
 * the map search and both music services. A test either puts tracks and matches straight into the
 * store, or types a link and waits for the event loop to bring the answer. Where the screen takes
 * its state from a store filled behind its back, on_resume() or a filter change has to come after
 * the filling.
 */
#include "support/fake_http_server.h"
#include "support/fake_playlist_services.h"
#include "support/map_builder.h"
#include "support/test_main.h"
#include "support/test_services.h"

#include "catalogue/beatsaver_api.h"
#include "import/spotify_music.h"
#include "import/yandex_music.h"
#include "app/app_services.h"
#include "settings/app_settings.h"
#include "import/yandex_store.h"
#include "library/download_manager.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/drag_state.h"
#include "ui/screens/yandex_screen.h"
#include "ui/widgets/loading_row.h"
#include "ui/widgets/map_row.h"
#include "ui/widgets/match_row.h"
#include "app/game_playlists.h"
#include "library/quest_paths.h"
#include "ui/shell/app_theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QVBoxLayout>

using FakePlaylistServices::TrackDoc;
using MapBuilder::MapDoc;

namespace {

// Numbers run from 0, so tracks_named("New", 2) gives "New 0" by "Band 0" and "New 1" by "Band 1".
// The artist does not depend on the stem: two lists with different stems share their artists and
// differ by title alone.
QList<TrackDoc> tracks_named(const QString& stem, int count)
{
    QList<TrackDoc> tracks;
    for (int i = 0; i < count; ++i)
        tracks.append({QStringLiteral("%1 %2").arg(stem).arg(i), QStringLiteral("Band %1").arg(i), 180000});
    return tracks;
}

// Builds a playlist as if it had been read without error, with none of its tracks searched yet.
// The default stem matters to the tests: the fake search is primed with answers for "song 0",
// "song 1" and so on.
PlaylistData playlist_of(int count, const QString& stem = QStringLiteral("Song"))
{
    PlaylistData data;
    data.source = QStringLiteral("spotify");
    data.ok = true;
    data.title = QStringLiteral("Mix");
    for (const TrackDoc& t : tracks_named(stem, count))
        data.tracks.append(PlaylistData::make_track(t.title, t.artists, t.duration));
    return data;
}

// A search result for a track: the given maps as candidates, scored as given.
YandexStore::Match match_of(const QList<QJsonObject>& docs, double title_score, double artist_score)
{
    // Without any documents this stays as constructed, with no candidates, which is how the tests
    // describe a track that was searched and not found.
    YandexStore::Match match;
    for (const QJsonObject& doc : docs) {
        BSMatcher::Entry entry;
        entry.map = BSModels::Map::from_dict(doc);
        entry.title_score = title_score;
        entry.artist_score = artist_score;
        // The title weighs three times as much as the artist. A right title by another artist, 1.0
        // and 0.0, gives 0.75; scores of 0.9 and 1.0 give 0.675 + 0.25 = 0.925.
        entry.score = title_score * 0.75 + artist_score * 0.25;
        match.candidates.append(entry);
    }
    // A match is itself an entry, the chosen one, besides holding the list of candidates.
    // Assigning through the base reference copies the first candidate into that entry part and
    // leaves the list as it is.
    if (!match.candidates.isEmpty())
        static_cast<BSMatcher::Entry&>(match) = match.candidates.first();
    return match;
}

}  // namespace

// Qt Test runs the private slots one by one, with init() before and cleanup() after each, so no
// test may rely on what another left behind. The helpers above the slots use the test macros and
// members of this fixture. A failed QVERIFY or QCOMPARE returns from the function it stands in,
// which is why cleanup() also has to put right whatever a broken-off test left set.
class YandexScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<FakeHttpServer> _server;
    // Holds on to the server it was built with, so it has to be made after the server and
    // destroyed before it.
    std::unique_ptr<FakePlaylistServices::BeatSaverSearch> _search;
    std::unique_ptr<QWidget> _window;
    // The three raw pointers are set by make_screen() and are not deleted by this class. They
    // belong to the current window's set-up and must not be used once cleanup() has reset the
    // window.
    AppServices* _services = nullptr;
    YandexStore* _store = nullptr;
    YandexScreen* _screen = nullptr;

    // Needs the temporary directory and the server, so init() makes those first. Inside, the order
    // counts as well: services, then the store attached to their api, then the screen that is set
    // up with both.
    void make_screen()
    {
        _window = std::make_unique<QWidget>();
        _window->resize(1280, 720);
        // One address serves for every remote service. The paths tell the requests apart, and a
        // test can count all traffic with a single hits().
        const QString base = _server->base_url();
        _services = TestServices(_dir->path(), _window.get())
                        .settings()
                        .api(base)
                        .yandex(base, base, base + QStringLiteral("/geo"))
                        .spotify(base)
                        .downloads()
                        .take();
        // The import file lies in the temporary directory, so each test starts without a saved
        // import, and a second store opened on the same path can read back what was written.
        _store = new YandexStore(_window.get(), _dir->filePath(QStringLiteral("yandex_import.json")));
        // Shortens the pause between searches; with the normal pacing the tests that search many
        // tracks would spend their time waiting.
        _store->timing().search_pause = 0.01;
        _store->attach(_services->api);
        // setup() is handed the services and no store of its own, so the store has to be in place
        // here before the call below.
        _services->yandex = _store;
        auto* column = new QVBoxLayout(_window.get());
        // Made without a parent; adding it to the layout hands it to the window, which then
        // destroys it.
        _screen = new YandexScreen;
        column->addWidget(_screen);
        _screen->setup(_services, {}, Screen::TARGET_YANDEX);
        _window->show();
        // Many checks ask isVisible() or compare positions. Both mean something only once the
        // window is really on show and its layout has run.
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    // Enters a link the way a user does, with the Return key. The key press is handled before this
    // returns, but the playlist arrives later through the event loop, so callers wait on reading()
    // or on the store.
    void take(const QString& link)
    {
        _screen->link_edit()->setText(link);
        QTest::keyClick(_screen->link_edit(), Qt::Key_Return);
    }

    // Looks the chip up by its "filter" property, because the text changes with the counts, as in
    // "Все (250)". Returns null for a filter that has no chip.
    QPushButton* chip(const QString& filter) const
    {
        for (QPushButton* button : _screen->filter_chips()) {
            if (button->property("filter").toString() == filter)
                return button;
        }
        return nullptr;
    }

    // Finds a button by its exact label and skips hidden ones, so a control with the same text
    // that is not on show cannot be pressed by mistake. Returns null when there is none.
    QPushButton* button_in(QWidget* parent, const QString& text) const
    {
        // Controls added to a shown layer appear at the next turn of the loop.
        QCoreApplication::processEvents();
        for (QPushButton* button : parent->findChildren<QPushButton*>()) {
            if (button->text() == text && button->isVisible())
                return button;
        }
        return nullptr;
    }

    // Three checked tracks: one found with two candidates, one similar, one without a map.
    void three_checked()
    {
        // The result gives one track to each of the three groups: track 0 counts as found, track 1
        // as similar because its title fits and its artist does not, and track 2 as not found.
        // With FILTER_ALL that makes three rows, of which two have a map to download.
        _store->set_playlist(playlist_of(3));
        _store->apply_match(0, match_of({MapDoc(QStringLiteral("a1")).song(QStringLiteral("Song 0"), QStringLiteral("Band 0")).json(),
                                         MapDoc(QStringLiteral("a2")).song(QStringLiteral("Song 0"), QStringLiteral("Band 0")).json()},
                                        1.0, 1.0));
        _store->apply_match(1, match_of({MapDoc(QStringLiteral("b1")).song(QStringLiteral("Song 1"), QStringLiteral("Other")).json()},
                                        1.0, 0.0));
        // An empty match still marks the track as checked. Without this call it would count as not
        // searched yet and would be missing from FILTER_NONE.
        _store->apply_match(2, match_of({}, 0.0, 0.0));
        // The store was filled directly, so the screen is told to take over its state, as when it
        // is returned to.
        _screen->on_resume();
    }

private Q_SLOTS:
    // Switches QStandardPaths to its test locations, so code that asks for the standard folders
    // does not touch the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The drag flag is shared by the whole program rather than kept per window, so it is cleared
    // before the new screen exists. make_screen() comes last because it reads the directory's path
    // and the server's address.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _server = std::make_unique<FakeHttpServer>();
        _search = std::make_unique<FakePlaylistServices::BeatSaverSearch>(*_server);
        DragState::clear();
        make_screen();
    }

    // Takes things down in the reverse order of use: the window with the screen first, then the
    // search, then the server the search refers to. The drag flag is cleared here too, since a
    // check that fails between begin() and clear() would otherwise leave it set. The directory
    // lives on until the next init() replaces it.
    void cleanup()
    {
        DragState::clear();
        _window.reset();
        _search.reset();
        _server.reset();
    }

    void empty_and_unknown_links_keep_the_import()
    {
        _store->set_playlist(playlist_of(2));
        _screen->on_resume();
        // Spaces alone count as no link: the screen answers with its prompt at once and starts no
        // read.
        take(QStringLiteral("   "));
        QCOMPARE(_screen->status_text(), QStringLiteral("Вставь ссылку на плейлист Яндекс.Музыки или Spotify"));
        QVERIFY(!_screen->reading());
        take(QStringLiteral("https://example.com/some/page"));
        QTRY_VERIFY(!_screen->reading());
        QCOMPARE(_screen->status_text(), AppServices::unrecognised_link_message());
        QCOMPARE(_store->track_count(), 2);
        // The unknown address was turned down by its form alone; not one request reached the
        // server.
        QCOMPARE(_server->hits(), 0);
    }

    // Two reads overlap and the one taken last must decide what is imported, whichever answer
    // comes in first. The lists differ in length, three tracks against two, so a mixture of both
    // would show in the counts.
    void only_the_newest_read_applies()
    {
        // An import on show, whose rows sit at the positions of the new tracks.
        _store->set_playlist(playlist_of(3));
        _screen->on_resume();
        _screen->set_filter(YandexScreen::FILTER_ALL);
        QCOMPARE(_screen->rows().size(), 3);
        // The first link answers late; the second, taken meanwhile, must win.
        FakePlaylistServices::serve_spotify(*_server, QStringLiteral("SlowPlaylist00000000a"), QStringLiteral("Slow"),
                                            tracks_named(QStringLiteral("Old"), 3));
        // Registers the same page once more, this time with a delay, so the first read is still
        // waiting when the second link is taken.
        _server->on("GET", QStringLiteral("/embed/playlist/SlowPlaylist00000000a"),
                    FakeHttpServer::Answer::text(200, FakePlaylistServices::spotify_embed_page(
                                                          QStringLiteral("Slow"), QStringLiteral("o"),
                                                          tracks_named(QStringLiteral("Old"), 3)),
                                                 "text/html")
                        .delay(400));
        // The 7 is the playlist number that the link below ends with; the user name has to match
        // the link as well.
        FakePlaylistServices::serve_yandex(*_server, *_server, QStringLiteral("someone"), 12, 7,
                                           QStringLiteral("Новый"), tracks_named(QStringLiteral("New"), 2));
        take(QStringLiteral("https://open.spotify.com/playlist/SlowPlaylist00000000a"));
        take(QStringLiteral("https://music.yandex.ru/users/someone/playlists/7"));
        QTRY_COMPARE(_store->title, QStringLiteral("Новый"));
        QTRY_VERIFY_WITH_TIMEOUT(!_screen->reading(), 3000);
        QTest::qWait(100);
        // Compared a second time after a pause: the title must hold, not just appear for a moment.
        QCOMPARE(_store->title, QStringLiteral("Новый"));
        QCOMPARE(_store->track_count(), 2);
        QVERIFY(_screen->status_text().startsWith(QStringLiteral("Плейлист Яндекс.Музыка: «Новый» (someone) · треков 2.")));
        QVERIFY(!_screen->loading_row()->isVisible());
        // The rows show the new tracks, not the old rows at the same positions.
        _screen->set_filter(YandexScreen::FILTER_ALL);
        // Three rows were on show before the read, so a count of two means that the row left over
        // at the third position is gone.
        QCOMPARE(_screen->rows().size(), 2);
        QCOMPARE(_screen->rows().at(0)->shown_title(), QStringLiteral("New 0"));
        QCOMPARE(_screen->rows().at(1)->shown_artists(), QStringLiteral("Band 1"));
    }

    // Walks 250 tracks through the list in steps of 60: 60 at first, 240 after three more steps,
    // and then a last step of 10. shown_tracks() counts what the list offers, while rows() holds
    // just the widgets that exist at the moment.
    void paging_by_sixty()
    {
        _store->set_playlist(playlist_of(250));
        _screen->on_resume();
        // The tracks are unsearched and the screen starts on a filter for search results, so
        // nothing fits yet, although the chip for all tracks already counts 250.
        QCOMPARE(_screen->shown_tracks().size(), 0);
        QCOMPARE(_screen->hint_label()->text(), QStringLiteral("Под этот фильтр ничего не подходит."));
        QCOMPARE(chip(YandexScreen::FILTER_ALL)->text(), QStringLiteral("Все (250)"));
        QCOMPARE(_screen->status_text(), QStringLiteral("Треков 250 — нажми «Искать в BeatSaver»"));
        chip(YandexScreen::FILTER_ALL)->click();
        QCOMPARE(_screen->shown_tracks().size(), 60);
        QCOMPARE(_screen->shown_label()->text(), QStringLiteral("Показано 60 из 250"));
        QCOMPARE(_screen->more_button()->text(), QStringLiteral("Показать ещё 60"));
        // The button is asked for anew at every press rather than kept in a variable, because the
        // screen may replace it and drops it once the list is complete.
        for (int i = 0; i < 3; ++i)
            _screen->more_button()->click();
        QCOMPARE(_screen->shown_tracks().size(), 240);
        // The label names what the next press will really add: 250 - 240 leaves 10, not a full 60.
        QCOMPARE(_screen->more_button()->text(), QStringLiteral("Показать ещё 10"));
        _screen->more_button()->click();
        QCOMPARE(_screen->shown_tracks().size(), 250);
        QVERIFY(!_screen->more_button());
        // Only the rows near the view have widgets, and the last track has
        // its row once scrolled to.
        QVERIFY2(_screen->rows().size() < 40, qPrintable(QString::number(_screen->rows().size())));
        QVERIFY(!_screen->row_for(249));
        // Tried repeatedly, since the row can exist only after the list has been laid out and
        // scrolled to its place.
        QTRY_VERIFY(_screen->show_track(249));
        QCOMPARE(_screen->row_for(249)->shown_title(), QStringLiteral("Song 249"));
        // Each filter keeps its own number of rows.
        chip(YandexScreen::FILTER_EXACT)->click();
        chip(YandexScreen::FILTER_ALL)->click();
        QCOMPARE(_screen->shown_tracks().size(), 250);
    }

    void each_filter_keeps_its_scroll_position()
    {
        three_checked();
        // Replaces the three checked tracks with forty unsearched ones. The exact filter is
        // therefore an empty list with nothing to scroll, while the filter for all tracks is long
        // enough to scroll.
        _store->set_playlist(playlist_of(40));
        _screen->on_resume();
        _screen->set_filter(YandexScreen::FILTER_ALL);
        QScrollBar* bar = _screen->scroll()->verticalScrollBar();
        // The range of the bar is known only after a layout pass. Setting 600 before that would be
        // cut down to the maximum of the moment, and the test would compare against the wrong
        // position.
        QTRY_VERIFY(bar->maximum() > 600);
        bar->setValue(600);
        _screen->set_filter(YandexScreen::FILTER_EXACT);
        QTRY_COMPARE(bar->value(), 0);
        _screen->set_filter(YandexScreen::FILTER_ALL);
        // The position returns once the longer list has its height back, so this waits instead of
        // comparing at once.
        QTRY_COMPARE(bar->value(), 600);
    }

    void search_buttons_and_outcome()
    {
        // Only the first of the two tracks gets an answer, so the search is expected to end with
        // one found and one not found. The key is in lower case, as the queries are when the fake
        // search looks them up.
        _search->answer(QStringLiteral("song 0"), {MapDoc(QStringLiteral("c0")).song(QStringLiteral("Song 0"), QStringLiteral("Band 0")).json()});
        _store->set_playlist(playlist_of(2));
        _screen->on_resume();
        QCOMPARE(_screen->search_button()->text(), QStringLiteral("Искать в BeatSaver"));
        QVERIFY(!_screen->download_button()->isEnabled());
        _screen->search_button()->click();
        // Checked without waiting: the press itself must change the buttons, before any answer has
        // come.
        QCOMPARE(_screen->search_button()->text(), QStringLiteral("Идёт поиск…"));
        QVERIFY(!_screen->search_button()->isEnabled());
        QVERIFY(!_screen->stop_button()->isHidden());
        QTRY_VERIFY(!_store->searching());
        QCOMPARE(_screen->status_text(), QStringLiteral("Поиск закончен: проверено 2 треков, найдено 1"));
        // The button keeps offering to continue even though both tracks are checked; the last
        // lines of this test press it in that state.
        QCOMPARE(_screen->search_button()->text(), QStringLiteral("Продолжить поиск"));
        QCOMPARE(_screen->progress_text(), QStringLiteral("проверено 2 из 2 · найдено 1 · похоже 0"));
        // The list follows within the pacing of its rebuilds.
        QTRY_COMPARE(chip(YandexScreen::FILTER_EXACT)->text(), QStringLiteral("Найденные (1)"));
        QCOMPARE(chip(YandexScreen::FILTER_NONE)->text(), QStringLiteral("Не найдено (1)"));
        QCOMPARE(_screen->rows().size(), 1);
        QCOMPARE(_screen->download_button()->text(), QStringLiteral("Скачать найденные (1)"));
        // Everything checked: a further press ends at once.
        _screen->search_button()->click();
        QTRY_VERIFY(!_store->searching());
        QCOMPARE(_screen->status_text(), QStringLiteral("Поиск закончен: проверено 2 треков, найдено 1"));
    }

    // Checks that a search result updates the existing row instead of rebuilding the list. With
    // eight tracks and no answers primed, all results are "not found", so both counters must reach
    // 8, one for each track.
    void progress_refreshes_the_row_of_its_track()
    {
        _search->set_delay(30);
        _store->set_playlist(playlist_of(8));
        _screen->on_resume();
        _screen->set_filter(YandexScreen::FILTER_ALL);
        // Keeps the row pointers themselves. Comparing this list with a later rows() shows whether
        // the very same widgets are still in use, not merely equal texts.
        const QList<MatchRow*> rows = _screen->rows();
        QCOMPARE(rows.size(), 8);
        const int rebuilds = _screen->rebuild_count();
        int same_rows = 0;
        int refreshed = 0;
        // The lambda refers to local variables of this test, so the search has to be over before
        // the function returns. Qt calls slots in the order they were connected, and this one
        // comes after the screen's set-up, so the row must already show its result when it is
        // looked at here.
        connect(_store, &YandexStore::search_progress, this, [&](int, int, int index) {
            // Nothing is found, so no count changes: the same rows show each result.
            if (_screen->rows() == rows && _screen->rebuild_count() == rebuilds)
                ++same_rows;
            if (rows.at(index)->shown_status() == QStringLiteral("не найдено · название 0% · исполнитель 0%"))
                ++refreshed;
        });
        _screen->search_button()->click();
        QTRY_VERIFY(!_store->searching());
        QCOMPARE(same_rows, 8);
        QCOMPARE(refreshed, 8);
    }

    void difficulties_filter_and_hint()
    {
        three_checked();
        _screen->set_filter(YandexScreen::FILTER_ALL);
        QCOMPARE(_screen->rows().size(), 3);
        _screen->difficulty_checks().value(QStringLiteral("ExpertPlus"))->click();
        QCOMPARE(_store->difficulties, QStringList{QStringLiteral("ExpertPlus")});
        // The track without a map leaves every filter.
        QCOMPARE(_screen->rows().size(), 2);
        _screen->difficulty_checks().value(QStringLiteral("Easy"))->click();
        // "Easy" comes first although it was ticked second: the store keeps the difficulties in
        // their own order, not in the order of the clicks.
        QCOMPARE(_store->difficulties, (QStringList{QStringLiteral("Easy"), QStringLiteral("ExpertPlus")}));
        _screen->difficulty_checks().value(QStringLiteral("ExpertPlus"))->click();
        QCOMPARE(_store->difficulties, QStringList{QStringLiteral("Easy")});
        // The test maps offer Expert and Expert+ only.
        QCOMPARE(_screen->rows().size(), 0);
        QCOMPARE(_screen->hint_label()->text(),
                 QStringLiteral("Нет карт со сложностью «Easy» — сними галочку. У найденных есть: Expert, Expert+"));
        // The chip counts follow the difficulty boxes too, so with no map left even the filter for
        // all tracks counts 0.
        QCOMPARE(chip(YandexScreen::FILTER_ALL)->text(), QStringLiteral("Все (0)"));

        // A toggle that ended a drag changes nothing.
        DragState::begin();
        // A click flips a check box by itself, before the screen has a say. To ignore the click
        // the screen has to tick the box again as well as leave the store alone, so both are
        // checked.
        _screen->difficulty_checks().value(QStringLiteral("Easy"))->click();
        QCOMPARE(_store->difficulties, QStringList{QStringLiteral("Easy")});
        QVERIFY(_screen->difficulty_checks().value(QStringLiteral("Easy"))->isChecked());
        DragState::clear();
    }

    void choosing_a_candidate_can_hide_the_row()
    {
        three_checked();
        // The second map of track 0 fits the title only.
        YandexStore::Match match = match_of({MapDoc(QStringLiteral("a1")).song(QStringLiteral("Song 0"), QStringLiteral("Band 0")).json(),
                                             MapDoc(QStringLiteral("a2")).song(QStringLiteral("Song 0"), QStringLiteral("Cover")).json()},
                                            1.0, 1.0);
        // match_of() gives all candidates the same scores, so the second one is lowered by hand.
        // Its score must agree with the parts: 1.0 * 0.75 + 0.0 * 0.25 = 0.75.
        match.candidates[1].artist_score = 0.0;
        match.candidates[1].score = 0.75;
        _store->apply_match(0, match);
        _screen->set_filter(YandexScreen::FILTER_EXACT);
        MatchRow* row = _screen->row_for(0);
        QVERIFY(row);
        // The number leaves out the map already in the row: two candidates make one further
        // variant.
        QCOMPARE(row->alternatives_button()->text(), QStringLiteral("▸ Ещё 1 вариант"));
        row->alternatives_button()->click();
        QCOMPARE(row->alternatives_button()->text(), QStringLiteral("▾ Ещё 1 вариант"));
        // There is one card, for the candidate that is not chosen at present.
        QCOMPARE(row->alternative_cards().size(), 1);
        QCOMPARE(row->alternative_cards().first()->shown_note(),
                 QStringLiteral("сходство: название 100 % · исполнитель 0 %"));
        row->alternative_cards().first()->extra_button()->click();
        QCOMPARE(_store->track(0).map_id(),
                 QStringLiteral("a2"));
        QVERIFY2(_screen->status_text().startsWith(QStringLiteral("В карточке: «Song 0» · ")), qPrintable(_screen->status_text()));
        QVERIFY(_screen->status_text().endsWith(QStringLiteral("похоже. Строка скрыта текущим фильтром.")));
        // With the second map the track is merely similar, so it leaves the exact filter and its
        // row goes. The pointer in row must not be used after this, which is why it is fetched
        // again under the other filter.
        QVERIFY(!_screen->row_for(0));
        QCOMPARE(chip(YandexScreen::FILTER_EXACT)->text(), QStringLiteral("Найденные (0)"));

        _screen->set_filter(YandexScreen::FILTER_SIMILAR);
        row = _screen->row_for(0);
        QVERIFY(row);
        row->alternatives_button()->click();
        // The roles have swapped: a2 is in the row now, and the remaining card is a1, marked as
        // the one that was there before.
        QCOMPARE(row->alternative_cards().first()->shown_badge(), QStringLiteral("было в карточке"));
    }

    void clearing_asks_first()
    {
        three_checked();
        _screen->link_edit()->setText(QStringLiteral("https://open.spotify.com/playlist/x"));
        _screen->clear_button()->click();
        QVERIFY(_screen->confirm_layer());
        QCOMPARE(_store->track_count(), 3);
        button_in(_screen->confirm_layer(), QStringLiteral("Отмена"))->click();
        // The layer disappears through the event loop, not within the click, so this has to wait.
        QTRY_VERIFY(!_screen->confirm_layer());
        QCOMPARE(_store->track_count(), 3);

        _screen->clear_button()->click();
        button_in(_screen->confirm_layer(), QStringLiteral("Очистить"))->click();
        // Clearing takes effect within the click on the confirming button, so no waiting is needed
        // here.
        QCOMPARE(_store->track_count(), 0);
        QCOMPARE(_screen->status_text(), QStringLiteral("Импорт очищен"));
        QCOMPARE(_screen->hint_label()->text(), YandexScreen::no_playlist_text());
        QVERIFY(!_screen->search_button()->isEnabled());
        QVERIFY(!_screen->download_button()->isEnabled());
        // Clearing removes the import but leaves the typed link, so the same playlist can be taken
        // again.
        QCOMPARE(_screen->link_edit()->text(), QStringLiteral("https://open.spotify.com/playlist/x"));
        // Saved at once.
        YandexStore reread(nullptr, _store->path());
        reread.load_from_disk();
        QCOMPARE(reread.track_count(), 0);
    }

    void research_dialog_and_results()
    {
        three_checked();
        // Two maps with the right title, one by the right artist and one by another. The first
        // must come out as found and the best, the second as similar.
        _search->answer(QStringLiteral("song 2"), {MapDoc(QStringLiteral("f1")).song(QStringLiteral("Song 2"), QStringLiteral("Band 2")).json(),
                                                   MapDoc(QStringLiteral("f2")).song(QStringLiteral("Song 2"), QStringLiteral("Cover")).json()});
        _screen->set_filter(YandexScreen::FILTER_NONE);
        MatchRow* row = _screen->row_for(2);
        QVERIFY(row);
        row->research_button()->click();
        QVERIFY(_screen->research_layer());
        // The fields start with the track's own title and artist, ready to be corrected.
        QCOMPARE(_screen->research_title()->text(), QStringLiteral("Song 2"));
        QCOMPARE(_screen->research_artist()->text(), QStringLiteral("Band 2"));

        _screen->research_title()->setText(QStringLiteral("   "));
        _screen->research_find_button()->click();
        QCOMPARE(_screen->status_text(), QStringLiteral("Название пустое — искать нечего"));
        QVERIFY(_screen->research_layer());
        // The blank title was refused before any request went out, and the dialog stayed open to
        // be corrected.
        QCOMPARE(_search->count(), 0);

        _screen->research_title()->setText(QStringLiteral("Song 2"));
        // Ticked here so that the end of the test can see the dialog bring the same box back
        // ticked.
        _screen->research_checks().value(QStringLiteral("Expert"))->setChecked(true);
        _screen->research_find_button()->click();
        QCOMPARE(_screen->status_text(), QStringLiteral("Ищу «Song 2» в BeatSaver…"));
        QTRY_VERIFY(_screen->results_layer());
        QVERIFY(!_screen->research_layer());
        QCOMPARE(_screen->status_text(), QStringLiteral("Нашлось вариантов: 2 — выбери карту"));
        const QList<MapRow*> cards = _screen->result_cards();
        QCOMPARE(cards.size(), 2);
        QCOMPARE(cards.at(0)->shown_badge(), QStringLiteral("лучшая"));
        QCOMPARE(cards.at(0)->shown_note(), QStringLiteral("найдено · сходство: название 100 % · исполнитель 100 %"));
        // Compares the verdict alone: the first six letters are exactly the word "похоже", and the
        // percentages after it are left out.
        QCOMPARE(cards.at(1)->shown_note().left(6), QStringLiteral("похоже"));

        // Cards of a drag do nothing.
        DragState::begin();
        cards.at(1)->extra_button()->click();
        QVERIFY(_screen->results_layer());
        DragState::clear();

        cards.at(1)->extra_button()->click();
        QVERIFY(!_screen->results_layer());
        QCOMPARE(_store->track(2).map_id(),
                 QStringLiteral("f2"));
        QVERIFY(_screen->status_text().endsWith(QStringLiteral(" Строка скрыта текущим фильтром.")));

        // The dialog opens again with the last re-search.
        _screen->open_research(2);
        QCOMPARE(_screen->research_title()->text(), QStringLiteral("Song 2"));
        QVERIFY(_screen->research_checks().value(QStringLiteral("Expert"))->isChecked());
        // Escape closes it.
        QTest::keyClick(_screen->research_title(), Qt::Key_Escape);
        QTRY_VERIFY(!_screen->research_layer());
    }

    void only_the_latest_find_applies()
    {
        three_checked();
        // The delay keeps the first find unanswered while the second is pressed; without it the
        // first results could open before the title is changed.
        _search->set_delay(150);
        _search->answer(QStringLiteral("first"), {MapDoc(QStringLiteral("x1")).song(QStringLiteral("First"), QStringLiteral("Band 2")).json()});
        _search->answer(QStringLiteral("second"), {MapDoc(QStringLiteral("y1")).song(QStringLiteral("Second"), QStringLiteral("Band 2")).json(),
                                                   MapDoc(QStringLiteral("y2")).song(QStringLiteral("Second"), QStringLiteral("Band 2")).json()});
        _screen->open_research(2);
        _screen->research_title()->setText(QStringLiteral("First"));
        _screen->research_find_button()->click();
        _screen->research_title()->setText(QStringLiteral("Second"));
        _screen->research_find_button()->click();
        // The first answer comes and goes without a word.
        QTRY_VERIFY_WITH_TIMEOUT(_screen->results_layer(), 3000);
        // The number of cards tells the answers apart: the first query would bring one map, the
        // second brings two.
        QCOMPARE(_screen->result_cards().size(), 2);
        QCOMPARE(_screen->result_cards().at(0)->map->id, QStringLiteral("y1"));
        _screen->result_cards().at(1)->extra_button()->click();
        QCOMPARE(_store->track(2).map_id(),
                 QStringLiteral("y2"));
    }

    void layers_close_with_a_new_import()
    {
        three_checked();
        // The playlist pages answer without delay and the search does not, so the new import is in
        // place before the old re-search comes back.
        _search->set_delay(200);
        _search->answer(QStringLiteral("song 2"), {MapDoc(QStringLiteral("f1")).song(QStringLiteral("Song 2"), QStringLiteral("Band 2")).json()});
        FakePlaylistServices::serve_spotify(*_server, QStringLiteral("OtherPlaylist0000000b"), QStringLiteral("Other"),
                                            tracks_named(QStringLiteral("Else"), 3));
        _screen->open_research(2);
        _screen->research_find_button()->click();
        take(QStringLiteral("https://open.spotify.com/playlist/OtherPlaylist0000000b"));
        QTRY_COMPARE(_store->title, QStringLiteral("Other"));
        QVERIFY(!_screen->research_layer());
        // The re-search of the old track answers later and touches nothing.
        QTest::qWait(400);
        QVERIFY(!_screen->results_layer());
        // Both playlists have a track at position 2. A late result applied by position alone would
        // land on "Else 2", which belongs to the new import.
        QCOMPARE(_store->track(2).title, QStringLiteral("Else 2"));
        QVERIFY(_store->track(2).found_candidates.isEmpty());

        // Results opened for a track are gone after clearing.
        BSMatcher::Entry entry;
        entry.map = BSModels::Map::from_dict(MapDoc(QStringLiteral("z1")).json());
        _screen->open_results(0, {entry});
        QVERIFY(_screen->results_layer());
        // Clears without the question that the button asks first.
        _screen->clear_import();
        QVERIFY(!_screen->results_layer());
    }

    // The release at the end of a drag can reach a button as a click. Each button of the row is
    // pressed once with the drag flag set, when nothing may happen, and two of them again with it
    // cleared, when the signals must come.
    void row_buttons_ignore_the_end_of_a_drag()
    {
        three_checked();
        MatchRow* row = _screen->row_for(0);
        QVERIFY(row);
        QSignalSpy downloads(row, &MatchRow::download_requested);
        QSignalSpy opens(row, &MatchRow::open_requested);
        QSignalSpy researches(row, &MatchRow::research_requested);
        DragState::begin();
        row->download_button()->click();
        row->open_button()->click();
        row->research_button()->click();
        row->alternatives_button()->click();
        QCOMPARE(downloads.size() + opens.size() + researches.size(), 0);
        // Unfolding the variants has no spy of its own here, so the row's state is asked for
        // instead.
        QVERIFY(!row->alternatives_open());
        DragState::clear();
        row->download_button()->click();
        row->open_button()->click();
        QCOMPARE(downloads.size(), 1);
        QCOMPARE(opens.size(), 1);
        // The signal also has to lead somewhere: one press puts exactly one job into the download
        // manager, and the press during the drag has added none.
        QCOMPARE(_services->downloads->jobs.size(), 1);
    }

    void threshold_changes_counts_and_is_saved_on_release()
    {
        _store->set_playlist(playlist_of(1));
        // A title score of 0.9 lies between the two thresholds used here: above the starting one,
        // so the track counts as found, and below 95, so it becomes similar after the move.
        _store->apply_match(0, match_of({MapDoc(QStringLiteral("t1")).song(QStringLiteral("Song 0"), QStringLiteral("Band 0")).json()},
                                        0.9, 1.0));
        _screen->on_resume();
        QCOMPARE(chip(YandexScreen::FILTER_EXACT)->text(), QStringLiteral("Найденные (1)"));
        // The slider settles on multiples of 5, so 93 becomes 95, and the label, the store and the
        // settings all take the settled value.
        _screen->threshold_slider()->setValue(93);
        QCOMPARE(_screen->threshold_slider()->value(), 95);
        QCOMPARE(_screen->threshold_label()->text(), QStringLiteral("95 %"));
        QCOMPARE(_store->match_percent, 95);
        QCOMPARE(chip(YandexScreen::FILTER_EXACT)->text(), QStringLiteral("Найденные (0)"));
        QCOMPARE(chip(YandexScreen::FILTER_SIMILAR)->text(), QStringLiteral("Похожие (1)"));
        QCOMPARE(_services->settings->import_match_percent, 95);
        // While the slider moves, the value changes in memory only; writing the file waits for the
        // release, so a drag does not write at every step.
        QVERIFY(!QFile::exists(_dir->filePath(QStringLiteral("settings.cfg"))));
        // setValue() does not make the slider report a release, so the signal is sent by hand.
        Q_EMIT _screen->threshold_slider()->sliderReleased();
        QVERIFY(QFile::exists(_dir->filePath(QStringLiteral("settings.cfg"))));
    }

    void download_by_filter_queues_the_filters_maps()
    {
        three_checked();
        _screen->set_filter(YandexScreen::FILTER_ALL);
        // Three rows are on show but the button counts two, because the third track has no map to
        // download.
        QCOMPARE(_screen->download_button()->text(), QStringLiteral("Скачать по фильтру (2)"));
        _screen->download_button()->click();
        QCOMPARE(_services->downloads->jobs.size(), 2);
        QCOMPARE(_screen->status_text(), QStringLiteral("В очередь загрузок добавлено карт: 2"));
        _screen->set_filter(YandexScreen::FILTER_NONE);
        // Called directly rather than through the button, so the message appears whether or not
        // the button can be pressed.
        _screen->download_by_filter();
        QCOMPARE(_screen->status_text(),
                 QStringLiteral("Под этот фильтр карт нет — выбери другой фильтр или сначала поиск"));
    }

    // Where each control of the panel is, in the screen's coordinates; a
    // control left out of the layout while hidden would show as moved.
    QHash<QString, QRect> geometry() const
    {
        // Lets waiting layout work finish first; otherwise the positions would still be those of
        // the state before. Although this helper stands among the slots, Qt Test does not run it
        // as a test, because it returns a value.
        QCoreApplication::processEvents();
        QHash<QString, QRect> out;
        // What is on show, and what keeps its place while hidden.
        const auto put = [&](const QString& name, QWidget* widget) {
            // A hidden widget that gives up its place has no position worth comparing, so it is
            // left out, as is a control that does not exist at the moment. One that keeps its
            // place while hidden must be measured, since that place is what holds its neighbours
            // still.
            if (widget && (widget->isVisible() || widget->sizePolicy().retainSizeWhenHidden()))
                out.insert(name, QRect(widget->mapTo(_screen, QPoint(0, 0)), widget->size()));
        };
        put("search", _screen->search_button());
        put("stop", _screen->stop_button());
        put("download", _screen->download_button());
        put("save", _screen->save_playlist_button());
        put("clear", _screen->clear_button());
        put("slider", _screen->threshold_slider());
        put("fold", _screen->controls_button());
        put("refresh", _screen->refresh_source_button());
        put("other link", _screen->other_link_button());
        for (QPushButton* button : _screen->filter_chips())
            put(QStringLiteral("chip ") + button->property("filter").toString(), button);
        for (auto it = _screen->difficulty_checks().cbegin(); it != _screen->difficulty_checks().cend(); ++it)
            put(QStringLiteral("box ") + it.key(), it.value());
        // The list's rows stay put: its top never moves (a longer message
        // under it only takes from its bottom).
        const QPoint list = _screen->scroll()->mapTo(_screen, QPoint(0, 0));
        out.insert("list top", QRect(list, QSize(1, 1)));
        return out;
    }

    // Lists the controls whose position or size differs between two measurements, as in "search
    // 10,20 100x40 -> 10,24 100x40"; an empty string means that nothing moved. A control found in
    // just one of the two is skipped, since appearing or vanishing is not moving. The numbers are
    // turned into strings first because the form of arg() that fills all the places in one pass
    // takes strings.
    static QString moved(const QHash<QString, QRect>& before, const QHash<QString, QRect>& after)
    {
        QStringList names;
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            if (after.contains(it.key()) && after.value(it.key()) != it.value())
                names << QStringLiteral("%1 %2,%3 %4x%5 -> %6,%7 %8x%9")
                             .arg(it.key(), QString::number(it.value().x()), QString::number(it.value().y()),
                                  QString::number(it.value().width()), QString::number(it.value().height()),
                                  QString::number(after.value(it.key()).x()), QString::number(after.value(it.key()).y()),
                                  QString::number(after.value(it.key()).width()),
                                  QString::number(after.value(it.key()).height()));
        return names.join(QStringLiteral("; "));
    }

    // Qt Test calls the slot of the same name once per row here. The column names and types have
    // to match the QFETCH lines there, or the fetch fails.
    void nothing_moves_when_the_state_changes_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("unfolded");
        QTest::newRow("1280x720") << QSize(1280, 720) << false;
        QTest::newRow("1280x720 unfolded") << QSize(1280, 720) << true;
        QTest::newRow("960x540") << QSize(960, 540) << false;
        QTest::newRow("960x540 unfolded") << QSize(960, 540) << true;
        QTest::newRow("1920x1080") << QSize(1920, 1080) << false;
        QTest::newRow("720x1280 unfolded") << QSize(720, 1280) << true;
    }

    void nothing_moves_when_the_state_changes()
    {
        // idle → busy → done → failed, and a playlist taken: every control
        // of the panel stays where it was (a status line of one line).
        QFETCH(QSize, window);
        QFETCH(bool, unfolded);
        // The size and the fold are set before the first measurement, so that the changes they
        // cause themselves are not taken for movement between states.
        _window->resize(window);
        _screen->set_controls_open(unfolded);
        const int count = 12;
        // Primes a fitting map for every one of the twelve tracks, so the finished search can be
        // checked by the count of 12 on the chip.
        for (int i = 0; i < count; ++i)
            _search->answer(QStringLiteral("song %1").arg(i),
                            {MapDoc(MapBuilder::map_id(i)).song(QStringLiteral("Song %1").arg(i), QStringLiteral("Band %1").arg(i)).json()});
        FakePlaylistServices::serve_spotify(*_server, QStringLiteral("GeometryPlaylist000001"), QStringLiteral("Mix"),
                                            tracks_named(QStringLiteral("Song"), count));
        const QHash<QString, QRect> empty = geometry();
        take(QStringLiteral("https://open.spotify.com/playlist/GeometryPlaylist000001"));
        QTRY_VERIFY(!_screen->reading());
        QTRY_COMPARE(_store->track_count(), count);
        const QHash<QString, QRect> idle = geometry();
        // Every state is compared with the one just before it, so a failure names the step at
        // which something moved.
        QVERIFY2(moved(empty, idle).isEmpty() || moved(empty, idle) == QStringLiteral(""), qPrintable(moved(empty, idle)));

        // Slows the answers so that the search is still running when the busy state is measured.
        _search->set_delay(120);
        _screen->search_button()->click();
        QVERIFY(_store->searching());
        QTest::qWait(300);
        const QHash<QString, QRect> busy = geometry();
        QVERIFY2(moved(idle, busy).isEmpty(), qPrintable(moved(idle, busy)));
        QVERIFY(!_screen->stop_button()->isHidden());

        QTRY_VERIFY_WITH_TIMEOUT(!_store->searching(), 10000);
        // The list is rebuilt at a limited pace, so the last results may still be waiting when the
        // search ends. Waiting a little longer than one interval makes sure that the finished
        // state is what gets measured.
        QTest::qWait(YandexScreen::REBUILD_INTERVAL_MSEC + 100);
        const QHash<QString, QRect> done = geometry();
        QVERIFY2(moved(busy, done).isEmpty(), qPrintable(moved(busy, done)));
        QCOMPARE(chip(YandexScreen::FILTER_EXACT)->text(), QStringLiteral("Найденные (12)"));

        // BeatSaver goes down for a new playlist's search.
        _search->set_delay(0);
        // The hook is stored in the search and calls back into it, so it captures a plain pointer,
        // which stays valid for as long as the hook itself exists.
        FakePlaylistServices::BeatSaverSearch* search = _search.get();
        _search->set_hook([search](const FakeHttpServer::Request&, int number) {
            search->answer_request(number, FakeHttpServer::Answer::text(503, "down"));
        });
        FakePlaylistServices::serve_spotify(*_server, QStringLiteral("GeometryPlaylist000002"), QStringLiteral("Other"),
                                            tracks_named(QStringLiteral("Else"), count));
        // The link row was folded away when the first playlist was taken; this opens it again
        // before the next link is typed.
        _screen->other_link_button()->click();
        take(QStringLiteral("https://open.spotify.com/playlist/GeometryPlaylist000002"));
        QTRY_VERIFY(!_screen->reading());
        QTRY_COMPARE(_store->title, QStringLiteral("Other"));
        const QHash<QString, QRect> retaken = geometry();
        QVERIFY2(moved(done, retaken).isEmpty(), qPrintable(moved(done, retaken)));
        _screen->search_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!_store->searching(), 10000);
        QTest::qWait(YandexScreen::REBUILD_INTERVAL_MSEC + 100);
        const QHash<QString, QRect> failed = geometry();
        QVERIFY2(moved(retaken, failed).isEmpty(), qPrintable(moved(retaken, failed)));
        QCOMPARE(_screen->status_text(), QStringLiteral("BeatSaver недоступен — поиск остановлен"));
        QVERIFY(_screen->status_is_danger());
    }

    void an_outage_keeps_the_tracks_for_the_next_search()
    {
        _store->set_playlist(playlist_of(6));
        _screen->on_resume();
        FakePlaylistServices::BeatSaverSearch* search = _search.get();
        _search->set_hook([search](const FakeHttpServer::Request&, int number) {
            search->answer_request(number, FakeHttpServer::Answer::text(503, "down"));
        });
        _screen->search_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!_store->searching(), 10000);
        QCOMPARE(_screen->status_text(), QStringLiteral("BeatSaver недоступен — поиск остановлен"));
        QCOMPARE(_screen->search_button()->text(), QStringLiteral("Продолжить поиск"));
        // A track whose request failed does not count as checked. That is what lets the next
        // search pick it up again instead of passing it over as not found.
        QCOMPARE(_store->checked_count(), 0);
        // Never "everything downloaded" when nothing was found.
        QVERIFY(_screen->download_button()->text() != QStringLiteral("Всё уже скачано"));
        _screen->set_filter(YandexScreen::FILTER_ALL);
        QVERIFY(_screen->rows().first()->shown_map_line().startsWith(QStringLiteral("BeatSaver не ответил: ")));

        // An empty hook gives the answering back to the primed maps, as if the service were up
        // again.
        _search->set_hook({});
        _search->answer(QStringLiteral("song 0"), {MapDoc(QStringLiteral("c0")).song(QStringLiteral("Song 0"), QStringLiteral("Band 0")).json()});
        _screen->search_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!_store->searching(), 10000);
        // All six tracks were searched this time. Only "song 0" has an answer, so the other five
        // count as checked without a map.
        QCOMPARE(_store->checked_count(), 6);
        QCOMPARE(_store->found_count(), 1);
        QVERIFY(!_screen->status_is_danger());
    }

    // Follows the screen from its first look, with the explanation and the link field, to a taken
    // playlist and then to a finished search, and checks which filter it picks by itself at each
    // stage.
    void a_taken_playlist_opens_on_its_tracks()
    {
        FakePlaylistServices::serve_spotify(*_server, QStringLiteral("TakenPlaylist000000001"), QStringLiteral("Mix"),
                                            tracks_named(QStringLiteral("Song"), 5));
        QVERIFY(_screen->link_row_shown());
        QVERIFY(_screen->explanation_label()->isVisible());
        take(QStringLiteral("https://open.spotify.com/playlist/TakenPlaylist000000001"));
        QTRY_COMPARE(_store->track_count(), 5);
        // Nothing is searched yet, so the filter for found tracks would show an empty list; the
        // screen opens on all tracks instead.
        QCOMPARE(_screen->filter(), YandexScreen::FILTER_ALL);
        QCOMPARE(_screen->rows().size(), 5);
        // The explanation and the link row fold into the playlist's line.
        QVERIFY(!_screen->link_row_shown());
        QVERIFY(!_screen->explanation_label()->isVisible());
        QCOMPARE(_screen->playlist_text(), QStringLiteral("«Mix» · Spotify · треков 5"));
        // The five tracks have no maps yet, so there is nothing to download.
        QCOMPARE(_screen->download_button()->text(), QStringLiteral("Скачать по фильтру (0)"));
        _screen->other_link_button()->click();
        QVERIFY(_screen->link_row_shown());
        // Once a search found something the list opens on it.
        _search->answer(QStringLiteral("song 1"), {MapDoc(QStringLiteral("s1")).song(QStringLiteral("Song 1"), QStringLiteral("Band 1")).json()});
        _screen->search_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!_store->searching(), 10000);
        QTRY_COMPARE(_screen->filter(), YandexScreen::FILTER_EXACT);
        QTRY_COMPARE(_screen->rows().size(), 1);
    }

    void the_download_count_leaves_out_what_is_queued()
    {
        // Archives that take long to come: the jobs stay in the queue.
        _server->on("GET", QStringLiteral("/slow.zip"), FakeHttpServer::Answer::text(200, "x").delay(20000));
        const QString slow = _server->base_url() + QStringLiteral("/slow.zip");
        _store->set_playlist(playlist_of(3));
        // Each map points its download at the slow address, so a started job stays unfinished for
        // the whole test and keeps counting as queued.
        _store->apply_match(0, match_of({MapDoc(QStringLiteral("a1")).song(QStringLiteral("Song 0"), QStringLiteral("Band 0")).set_version(QStringLiteral("downloadURL"), slow).json()}, 1.0, 1.0));
        _store->apply_match(1, match_of({MapDoc(QStringLiteral("b1")).song(QStringLiteral("Song 1"), QStringLiteral("Band 1")).set_version(QStringLiteral("downloadURL"), slow).json()}, 1.0, 1.0));
        _store->apply_match(2, match_of({}, 0.0, 0.0));
        _screen->on_resume();
        _screen->set_filter(YandexScreen::FILTER_ALL);
        QCOMPARE(_screen->downloadable_count(), 2);
        // The row's own button queues one map.
        MatchRow* row = _screen->row_for(0);
        QVERIFY(row);
        row->download_button()->click();
        // The counts and the row's label follow the queue through the event loop, so they are
        // waited for.
        QTRY_COMPARE(_screen->download_button()->text(), QStringLiteral("Скачать по фильтру (1)"));
        QTRY_COMPARE(row->download_button()->text(), QStringLiteral("В очереди"));
        QVERIFY(!row->download_button()->isEnabled());
        _screen->download_button()->click();
        // The press for the whole filter adds just the map that was not queued yet: one job from
        // the row plus one from here makes two, and the status line reports the 1.
        QCOMPARE(_services->downloads->jobs.size(), 2);
        QCOMPARE(_screen->status_text(), QStringLiteral("В очередь загрузок добавлено карт: 1"));
        QTRY_COMPARE(_screen->download_button()->text(), QStringLiteral("Всё уже в очереди"));
        // A second press queues nothing twice.
        _screen->download_by_filter();
        QCOMPARE(_services->downloads->jobs.size(), 2);
    }

    void a_filter_opened_first_starts_at_the_top()
    {
        _store->set_playlist(playlist_of(40));
        // Marks all forty tracks as searched without a result, so that they fit both the filter
        // for all tracks and the one for those not found.
        for (int i = 0; i < 40; ++i)
            _store->apply_match(i, match_of({}, 0.0, 0.0));
        _screen->on_resume();
        _screen->set_filter(YandexScreen::FILTER_ALL);
        QScrollBar* bar = _screen->scroll()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 600);
        bar->setValue(600);
        // The same forty rows, never shown under this filter before.
        _screen->set_filter(YandexScreen::FILTER_NONE);
        QTRY_VERIFY(bar->maximum() > 600);
        // The value is read once, after a pause. A waiting comparison would pass at the first zero
        // and miss a position that is put back a moment later.
        QTest::qWait(100);
        QCOMPARE(bar->value(), 0);
    }

    void the_threshold_says_what_it_means()
    {
        _store->set_playlist(playlist_of(1));
        // With a title score of 0.8 the track lies under the starting limit of 85 % but over 70 %,
        // so it begins as similar.
        _store->apply_match(0, match_of({MapDoc(QStringLiteral("t1")).song(QStringLiteral("Song 0"), QStringLiteral("Band 0")).json()},
                                        0.8, 1.0));
        _screen->on_resume();
        QCOMPARE(_screen->threshold_hint_label()->text(), QStringLiteral("название от 85 % — «найдено», от 70 % — «похоже»"));
        QVERIFY(_screen->progress_text().endsWith(QStringLiteral("найдено 0 · похоже 1")));
        // The lower limit follows 15 points behind the upper one: 85 goes with 70, and 80 with 65.
        // The upper limit itself is included, so a title at exactly 80 % now counts as found.
        _screen->threshold_slider()->setValue(80);
        QCOMPARE(_screen->threshold_hint_label()->text(), QStringLiteral("название от 80 % — «найдено», от 65 % — «похоже»"));
        QVERIFY(_screen->progress_text().endsWith(QStringLiteral("найдено 1 · похоже 0")));
    }

    // Refreshing must merge: tracks still in the playlist keep their results and the user's
    // choice, tracks that are gone leave, and new ones are searched without another press.
    void refresh_from_source_adds_and_keeps_choices()
    {
        const QString id = QStringLiteral("SourcePlaylist00000001");
        QList<TrackDoc> tracks = tracks_named(QStringLiteral("Song"), 4);
        FakePlaylistServices::serve_spotify(*_server, id, QStringLiteral("Mix"), tracks);
        // Answers are primed for six tracks though the playlist has four; numbers 4 and 5 are for
        // the tracks added later. Each track gets two maps, so there is a second one to choose.
        for (int i = 0; i < 6; ++i)
            _search->answer(QStringLiteral("song %1").arg(i),
                            {MapDoc(MapBuilder::map_id(i)).song(QStringLiteral("Song %1").arg(i), QStringLiteral("Band %1").arg(i)).json(),
                             MapDoc(MapBuilder::map_id(50 + i)).song(QStringLiteral("Song %1").arg(i), QStringLiteral("Band %1").arg(i)).json()});
        take(QStringLiteral("https://open.spotify.com/playlist/") + id);
        QTRY_COMPARE(_store->track_count(), 4);
        _screen->search_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!_store->searching(), 10000);
        // Picks the second map for track 2. A new search of that track would put the first one
        // back, so this choice shows whether the merge kept it.
        QVERIFY(_store->select_candidate(2, 1));
        const QString chosen = _store->track(2).map_id();
        _screen->set_filter(YandexScreen::FILTER_ALL);
        _screen->save_playlist_button()->click();
        QVERIFY(!_store->game_playlist.isEmpty());
        QCOMPARE(_screen->save_playlist_button()->text(), QStringLiteral("Сохранить как плейлист игры"));

        // The playlist changed at its source: one gone, two new.
        tracks.removeAt(0);
        tracks << TrackDoc{QStringLiteral("Song 4"), QStringLiteral("Band 4"), 1} << TrackDoc{QStringLiteral("Song 5"), QStringLiteral("Band 5"), 1};
        FakePlaylistServices::serve_spotify(*_server, id, QStringLiteral("Mix"), tracks);
        const int sent = _search->count();
        // The new tracks' search answers slowly enough for the merge's status to be seen.
        _search->set_delay(300);
        _screen->refresh_source_button()->click();
        QTRY_VERIFY(_screen->status_text().startsWith(QStringLiteral("Обновлено из источника: +2, −1")));
        QTRY_VERIFY_WITH_TIMEOUT(!_store->searching(), 10000);
        // Of everything sent since the refresh there are two queries, for the two new tracks; the
        // three that stayed were not searched again.
        QCOMPARE(_search->queries().mid(sent), (QStringList{"song 4", "song 5"}));
        // Four tracks, less one, plus two.
        QCOMPARE(_store->track_count(), 5);
        QCOMPARE(_store->checked_count(), 5);
        // The old track 2 now stands at position 1 and still has the map that was picked for it.
        QCOMPARE(_store->track(1).map_id(), chosen);
        // The import no longer agrees with the playlist saved from it, so the button offers an
        // update; saving turns the label back.
        QCOMPARE(_screen->save_playlist_button()->text(), QStringLiteral("Обновить плейлист игры"));
        _screen->save_playlist_button()->click();
        QCOMPARE(_screen->save_playlist_button()->text(), QStringLiteral("Сохранить как плейлист игры"));
        // Reads the file itself to see that the update reached the disk with all five songs.
        const Bplist::Playlist saved = Bplist::read_file(QuestPaths::resolve(_store->game_playlist));
        QCOMPARE(saved.songs.size(), 5);
    }

    // The sizes include a low window and an upright one, where room for both the list and the
    // button is shortest.
    void results_close_never_covers_a_card_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::newRow("1280x720") << QSize(1280, 720);
        QTest::newRow("960x540") << QSize(960, 540);
        QTest::newRow("720x1280") << QSize(720, 1280);
    }

    void results_close_never_covers_a_card()
    {
        QFETCH(QSize, window);
        _window->resize(window);
        three_checked();
        QList<BSMatcher::Entry> found;
        for (int i = 0; i < 3; ++i) {
            BSMatcher::Entry entry;
            entry.map = BSModels::Map::from_dict(MapDoc(MapBuilder::map_id(70 + i)).song(QStringLiteral("Song 0"), QStringLiteral("Band 0")).json());
            entry.title_score = 1.0;
            entry.artist_score = 1.0;
            // These entries go to the results layer directly, without passing through a search, so
            // the verdict is set by hand along with the scores.
            entry.verdict = BSMatcher::Verdict::Exact;
            found << entry;
        }
        _screen->open_results(0, found);
        QWidget* layer = _screen->results_layer();
        QVERIFY(layer);
        QPushButton* close = button_in(layer, QStringLiteral("Закрыть"));
        QVERIFY(close);
        // Gives the layer time for its layout; before that the rectangles would not be the final
        // ones.
        QTest::qWait(50);
        auto* list = layer->findChild<DragScrollContainer*>();
        QVERIFY(list);
        // Both rectangles are brought into the layer's coordinates, because the button and the
        // list may sit in different parents and their own positions could not be compared.
        const QRect close_rect(close->mapTo(layer, QPoint(0, 0)), close->size());
        const QRect list_rect(list->mapTo(layer, QPoint(0, 0)), list->size());
        QVERIFY2(!close_rect.intersects(list_rect), qPrintable(QStringLiteral("%1,%2 vs %3,%4 %5")
                     .arg(close_rect.y()).arg(close_rect.height()).arg(list_rect.y()).arg(list_rect.height()).arg(layer->height())));
        // Keeping clear of the list is not enough: a button pushed past the edge of a small window
        // would also pass that check, so it must lie fully inside the layer.
        QVERIFY(layer->rect().contains(close_rect));
        // Read at arm's length: no text of a card under the small size.
        for (MapRow* card : _screen->result_cards())
            for (QWidget* part : card->findChildren<QWidget*>())
                QVERIFY2(part->font().pixelSize() < 0 || part->font().pixelSize() >= AppTheme::px(AppTheme::FONT_SMALL),
                         qPrintable(part->metaObject()->className()));
    }
};

// Supplies main() with the application object and runs the slots above. The include after it is
// needed because the class with Q_OBJECT is declared in a source file, so its generated code has
// to be compiled in here.
QTEST_MAIN(YandexScreenTest)
#include "yandex_screen_test.moc"
