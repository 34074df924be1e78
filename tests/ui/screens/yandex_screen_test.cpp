#include "support/fake_http_server.h"
#include "support/fake_playlist_services.h"
#include "support/map_builder.h"
#include "support/test_main.h"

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

QList<TrackDoc> tracks_named(const QString& stem, int count)
{
    QList<TrackDoc> tracks;
    for (int i = 0; i < count; ++i)
        tracks.append({QStringLiteral("%1 %2").arg(stem).arg(i), QStringLiteral("Band %1").arg(i), 180000});
    return tracks;
}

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
    YandexStore::Match match;
    for (const QJsonObject& doc : docs) {
        BSMatcher::Entry entry;
        entry.map = BSModels::Map::from_dict(doc);
        entry.title_score = title_score;
        entry.artist_score = artist_score;
        entry.score = title_score * 0.75 + artist_score * 0.25;
        match.candidates.append(entry);
    }
    if (!match.candidates.isEmpty())
        static_cast<BSMatcher::Entry&>(match) = match.candidates.first();
    return match;
}

}  // namespace

class YandexScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<FakeHttpServer> _server;
    std::unique_ptr<FakePlaylistServices::BeatSaverSearch> _search;
    std::unique_ptr<QWidget> _window;
    AppServices* _services = nullptr;
    YandexStore* _store = nullptr;
    YandexScreen* _screen = nullptr;

    void make_screen()
    {
        _window = std::make_unique<QWidget>();
        _window->resize(1280, 720);
        _services = new AppServices(_window.get());
        _services->settings = std::make_shared<AppSettings>(nullptr, _dir->filePath(QStringLiteral("settings.cfg")));
        _services->api = std::make_shared<BeatSaverAPI>(_window.get(), _server->base_url());
        const QString base = _server->base_url();
        _services->yandex_music = std::make_shared<YandexMusic>(_window.get(), base, base, base + QStringLiteral("/geo"));
        _services->spotify_music = std::make_shared<SpotifyMusic>(_window.get(), base);
        _services->downloads = new DownloadManager(_services->settings, _window.get());
        _store = new YandexStore(_window.get(), _dir->filePath(QStringLiteral("yandex_import.json")));
        _store->timing().search_pause = 0.01;
        _store->attach(_services->api);
        _services->yandex = _store;
        auto* column = new QVBoxLayout(_window.get());
        _screen = new YandexScreen;
        column->addWidget(_screen);
        _screen->setup(_services, {}, Screen::TARGET_YANDEX);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void take(const QString& link)
    {
        _screen->link_edit()->setText(link);
        QTest::keyClick(_screen->link_edit(), Qt::Key_Return);
    }

    QPushButton* chip(const QString& filter) const
    {
        for (QPushButton* button : _screen->filter_chips()) {
            if (button->property("filter").toString() == filter)
                return button;
        }
        return nullptr;
    }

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
        _store->set_playlist(playlist_of(3));
        _store->apply_match(0, match_of({MapDoc(QStringLiteral("a1")).song(QStringLiteral("Song 0"), QStringLiteral("Band 0")).json(),
                                         MapDoc(QStringLiteral("a2")).song(QStringLiteral("Song 0"), QStringLiteral("Band 0")).json()},
                                        1.0, 1.0));
        _store->apply_match(1, match_of({MapDoc(QStringLiteral("b1")).song(QStringLiteral("Song 1"), QStringLiteral("Other")).json()},
                                        1.0, 0.0));
        _store->apply_match(2, match_of({}, 0.0, 0.0));
        _screen->on_resume();
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _server = std::make_unique<FakeHttpServer>();
        _search = std::make_unique<FakePlaylistServices::BeatSaverSearch>(*_server);
        DragState::clear();
        make_screen();
    }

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
        take(QStringLiteral("   "));
        QCOMPARE(_screen->status_text(), QStringLiteral("Вставь ссылку на плейлист Яндекс.Музыки или Spotify"));
        QVERIFY(!_screen->reading());
        take(QStringLiteral("https://example.com/some/page"));
        QTRY_VERIFY(!_screen->reading());
        QCOMPARE(_screen->status_text(), AppServices::unrecognised_link_message());
        QCOMPARE(_store->track_count(), 2);
        QCOMPARE(_server->hits(), 0);
    }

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
        _server->on("GET", QStringLiteral("/embed/playlist/SlowPlaylist00000000a"),
                    FakeHttpServer::Answer::text(200, FakePlaylistServices::spotify_embed_page(
                                                          QStringLiteral("Slow"), QStringLiteral("o"),
                                                          tracks_named(QStringLiteral("Old"), 3)),
                                                 "text/html")
                        .delay(400));
        FakePlaylistServices::serve_yandex(*_server, *_server, QStringLiteral("someone"), 12, 7,
                                           QStringLiteral("Новый"), tracks_named(QStringLiteral("New"), 2));
        take(QStringLiteral("https://open.spotify.com/playlist/SlowPlaylist00000000a"));
        take(QStringLiteral("https://music.yandex.ru/users/someone/playlists/7"));
        QTRY_COMPARE(_store->title, QStringLiteral("Новый"));
        QTRY_VERIFY_WITH_TIMEOUT(!_screen->reading(), 3000);
        QTest::qWait(100);
        QCOMPARE(_store->title, QStringLiteral("Новый"));
        QCOMPARE(_store->track_count(), 2);
        QVERIFY(_screen->status_text().startsWith(QStringLiteral("Плейлист Яндекс.Музыка: «Новый» (someone) · треков 2.")));
        QVERIFY(!_screen->loading_row()->isVisible());
        // The rows show the new tracks, not the old rows at the same positions.
        _screen->set_filter(YandexScreen::FILTER_ALL);
        QCOMPARE(_screen->rows().size(), 2);
        QCOMPARE(_screen->rows().at(0)->shown_title(), QStringLiteral("New 0"));
        QCOMPARE(_screen->rows().at(1)->shown_artists(), QStringLiteral("Band 1"));
    }

    void paging_by_sixty()
    {
        _store->set_playlist(playlist_of(250));
        _screen->on_resume();
        QCOMPARE(_screen->rows().size(), 0);
        QCOMPARE(_screen->hint_label()->text(), QStringLiteral("Под этот фильтр ничего не подходит."));
        QCOMPARE(chip(YandexScreen::FILTER_ALL)->text(), QStringLiteral("Все (250)"));
        QCOMPARE(_screen->status_text(), QStringLiteral("Треков 250 — нажми «Искать в BeatSaver»"));
        chip(YandexScreen::FILTER_ALL)->click();
        QCOMPARE(_screen->rows().size(), 60);
        QCOMPARE(_screen->shown_label()->text(), QStringLiteral("Показано 60 из 250"));
        QCOMPARE(_screen->more_button()->text(), QStringLiteral("Показать ещё 60"));
        for (int i = 0; i < 3; ++i)
            _screen->more_button()->click();
        QCOMPARE(_screen->rows().size(), 240);
        QCOMPARE(_screen->more_button()->text(), QStringLiteral("Показать ещё 10"));
        _screen->more_button()->click();
        QCOMPARE(_screen->rows().size(), 250);
        QVERIFY(!_screen->more_button());
        // Each filter keeps its own number of rows.
        chip(YandexScreen::FILTER_EXACT)->click();
        chip(YandexScreen::FILTER_ALL)->click();
        QCOMPARE(_screen->rows().size(), 250);
    }

    void each_filter_keeps_its_scroll_position()
    {
        three_checked();
        _store->set_playlist(playlist_of(40));
        _screen->on_resume();
        _screen->set_filter(YandexScreen::FILTER_ALL);
        QScrollBar* bar = _screen->scroll()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 600);
        bar->setValue(600);
        _screen->set_filter(YandexScreen::FILTER_EXACT);
        QTRY_COMPARE(bar->value(), 0);
        _screen->set_filter(YandexScreen::FILTER_ALL);
        QTRY_COMPARE(bar->value(), 600);
    }

    void search_buttons_and_outcome()
    {
        _search->answer(QStringLiteral("song 0"), {MapDoc(QStringLiteral("c0")).song(QStringLiteral("Song 0"), QStringLiteral("Band 0")).json()});
        _store->set_playlist(playlist_of(2));
        _screen->on_resume();
        QCOMPARE(_screen->search_button()->text(), QStringLiteral("Искать в BeatSaver"));
        QVERIFY(!_screen->download_button()->isEnabled());
        _screen->search_button()->click();
        QCOMPARE(_screen->search_button()->text(), QStringLiteral("Идёт поиск…"));
        QVERIFY(!_screen->search_button()->isEnabled());
        QVERIFY(!_screen->stop_button()->isHidden());
        QTRY_VERIFY(!_store->searching());
        QCOMPARE(_screen->status_text(), QStringLiteral("Поиск закончен: проверено 2 треков, найдено 1"));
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

    void progress_refreshes_the_row_of_its_track()
    {
        _search->set_delay(30);
        _store->set_playlist(playlist_of(8));
        _screen->on_resume();
        _screen->set_filter(YandexScreen::FILTER_ALL);
        const QList<MatchRow*> rows = _screen->rows();
        QCOMPARE(rows.size(), 8);
        const int rebuilds = _screen->rebuild_count();
        int same_rows = 0;
        int refreshed = 0;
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
        QCOMPARE(_store->difficulties, (QStringList{QStringLiteral("Easy"), QStringLiteral("ExpertPlus")}));
        _screen->difficulty_checks().value(QStringLiteral("ExpertPlus"))->click();
        QCOMPARE(_store->difficulties, QStringList{QStringLiteral("Easy")});
        // The test maps offer Expert and Expert+ only.
        QCOMPARE(_screen->rows().size(), 0);
        QCOMPARE(_screen->hint_label()->text(),
                 QStringLiteral("Нет карт со сложностью «Easy» — сними галочку. У найденных есть: Expert, Expert+"));
        QCOMPARE(chip(YandexScreen::FILTER_ALL)->text(), QStringLiteral("Все (0)"));

        // A toggle that ended a drag changes nothing.
        DragState::begin();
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
        match.candidates[1].artist_score = 0.0;
        match.candidates[1].score = 0.75;
        _store->apply_match(0, match);
        _screen->set_filter(YandexScreen::FILTER_EXACT);
        MatchRow* row = _screen->row_for(0);
        QVERIFY(row);
        QCOMPARE(row->alternatives_button()->text(), QStringLiteral("▸ Ещё 1 вариант"));
        row->alternatives_button()->click();
        QCOMPARE(row->alternatives_button()->text(), QStringLiteral("▾ Ещё 1 вариант"));
        QCOMPARE(row->alternative_cards().size(), 1);
        QCOMPARE(row->alternative_cards().first()->shown_note(),
                 QStringLiteral("сходство: название 100 % · исполнитель 0 %"));
        row->alternative_cards().first()->extra_button()->click();
        QCOMPARE(_store->track(0).map_id(),
                 QStringLiteral("a2"));
        QVERIFY2(_screen->status_text().startsWith(QStringLiteral("В карточке: «Song 0» · ")), qPrintable(_screen->status_text()));
        QVERIFY(_screen->status_text().endsWith(QStringLiteral("похоже. Строка скрыта текущим фильтром.")));
        QVERIFY(!_screen->row_for(0));
        QCOMPARE(chip(YandexScreen::FILTER_EXACT)->text(), QStringLiteral("Найденные (0)"));

        _screen->set_filter(YandexScreen::FILTER_SIMILAR);
        row = _screen->row_for(0);
        QVERIFY(row);
        row->alternatives_button()->click();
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
        QTRY_VERIFY(!_screen->confirm_layer());
        QCOMPARE(_store->track_count(), 3);

        _screen->clear_button()->click();
        button_in(_screen->confirm_layer(), QStringLiteral("Очистить"))->click();
        QCOMPARE(_store->track_count(), 0);
        QCOMPARE(_screen->status_text(), QStringLiteral("Импорт очищен"));
        QCOMPARE(_screen->hint_label()->text(), YandexScreen::no_playlist_text());
        QVERIFY(!_screen->search_button()->isEnabled());
        QVERIFY(!_screen->download_button()->isEnabled());
        QCOMPARE(_screen->link_edit()->text(), QStringLiteral("https://open.spotify.com/playlist/x"));
        // Saved at once.
        YandexStore reread(nullptr, _store->path());
        reread.load_from_disk();
        QCOMPARE(reread.track_count(), 0);
    }

    void research_dialog_and_results()
    {
        three_checked();
        _search->answer(QStringLiteral("song 2"), {MapDoc(QStringLiteral("f1")).song(QStringLiteral("Song 2"), QStringLiteral("Band 2")).json(),
                                                   MapDoc(QStringLiteral("f2")).song(QStringLiteral("Song 2"), QStringLiteral("Cover")).json()});
        _screen->set_filter(YandexScreen::FILTER_NONE);
        MatchRow* row = _screen->row_for(2);
        QVERIFY(row);
        row->research_button()->click();
        QVERIFY(_screen->research_layer());
        QCOMPARE(_screen->research_title()->text(), QStringLiteral("Song 2"));
        QCOMPARE(_screen->research_artist()->text(), QStringLiteral("Band 2"));

        _screen->research_title()->setText(QStringLiteral("   "));
        _screen->research_find_button()->click();
        QCOMPARE(_screen->status_text(), QStringLiteral("Название пустое — искать нечего"));
        QVERIFY(_screen->research_layer());
        QCOMPARE(_search->count(), 0);

        _screen->research_title()->setText(QStringLiteral("Song 2"));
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
        QCOMPARE(_screen->result_cards().size(), 2);
        QCOMPARE(_screen->result_cards().at(0)->map->id, QStringLiteral("y1"));
        _screen->result_cards().at(1)->extra_button()->click();
        QCOMPARE(_store->track(2).map_id(),
                 QStringLiteral("y2"));
    }

    void layers_close_with_a_new_import()
    {
        three_checked();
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
        QCOMPARE(_store->track(2).title, QStringLiteral("Else 2"));
        QVERIFY(_store->track(2).found_candidates.isEmpty());

        // Results opened for a track are gone after clearing.
        BSMatcher::Entry entry;
        entry.map = BSModels::Map::from_dict(MapDoc(QStringLiteral("z1")).json());
        _screen->open_results(0, {entry});
        QVERIFY(_screen->results_layer());
        _screen->clear_import();
        QVERIFY(!_screen->results_layer());
    }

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
        QVERIFY(!row->alternatives_open());
        DragState::clear();
        row->download_button()->click();
        row->open_button()->click();
        QCOMPARE(downloads.size(), 1);
        QCOMPARE(opens.size(), 1);
        QCOMPARE(_services->downloads->jobs.size(), 1);
    }

    void threshold_changes_counts_and_is_saved_on_release()
    {
        _store->set_playlist(playlist_of(1));
        _store->apply_match(0, match_of({MapDoc(QStringLiteral("t1")).song(QStringLiteral("Song 0"), QStringLiteral("Band 0")).json()},
                                        0.9, 1.0));
        _screen->on_resume();
        QCOMPARE(chip(YandexScreen::FILTER_EXACT)->text(), QStringLiteral("Найденные (1)"));
        _screen->threshold_slider()->setValue(93);
        QCOMPARE(_screen->threshold_slider()->value(), 95);
        QCOMPARE(_screen->threshold_label()->text(), QStringLiteral("95 %"));
        QCOMPARE(_store->match_percent, 95);
        QCOMPARE(chip(YandexScreen::FILTER_EXACT)->text(), QStringLiteral("Найденные (0)"));
        QCOMPARE(chip(YandexScreen::FILTER_SIMILAR)->text(), QStringLiteral("Похожие (1)"));
        QCOMPARE(_services->settings->import_match_percent, 95);
        QVERIFY(!QFile::exists(_dir->filePath(QStringLiteral("settings.cfg"))));
        Q_EMIT _screen->threshold_slider()->sliderReleased();
        QVERIFY(QFile::exists(_dir->filePath(QStringLiteral("settings.cfg"))));
    }

    void download_by_filter_queues_the_filters_maps()
    {
        three_checked();
        _screen->set_filter(YandexScreen::FILTER_ALL);
        QCOMPARE(_screen->download_button()->text(), QStringLiteral("Скачать по фильтру (2)"));
        _screen->download_button()->click();
        QCOMPARE(_services->downloads->jobs.size(), 2);
        QCOMPARE(_screen->status_text(), QStringLiteral("В очередь загрузок добавлено карт: 2"));
        _screen->set_filter(YandexScreen::FILTER_NONE);
        _screen->download_by_filter();
        QCOMPARE(_screen->status_text(),
                 QStringLiteral("Под этот фильтр карт нет — выбери другой фильтр или сначала поиск"));
    }
};

QTEST_MAIN(YandexScreenTest)
#include "yandex_screen_test.moc"
