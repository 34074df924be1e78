// The playlist import end to end in the real window: the shell with its real
// services and screens against the two local fakes (the BeatSaver service and
// the playlist services) started as child processes. With TUNDREL_SHOTS=DIR
// set, it also leaves screenshots of every step there, landscape and portrait.
#include "support/child_process.h"
#include "support/test_main.h"

#include "app/app_services.h"
#include "import/yandex_store.h"
#include "platform/credential_store.h"
#include "library/download_manager.h"
#include "ui/shell/app.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/screens/yandex_screen.h"
#include "ui/widgets/elide_label.h"
#include "ui/widgets/map_row.h"
#include "ui/widgets/match_row.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

// This playlist has 16 tracks in the fake service, and the first reading step checks that number.
const QString ROCK_LINK = QStringLiteral("https://music.yandex.ru/users/beatsaber.fan/playlists/1000");
// Used when the fixtures folder is there, and then 50 tracks are expected. The query part stays in
// the link on purpose: the link field must show it unchanged after the restart.
const QString FIXTURE_LINK = QStringLiteral("https://open.spotify.com/playlist/37i9dQZF1DXcBWIGoYBM5M?si=abc");
// The stand-by for a run without fixtures, with 13 tracks.
const QString CLASSICS_LINK = QStringLiteral("https://open.spotify.com/playlist/7hBsClassics0Tundrel22");

QString map_id(const ImportTrack& record)
{
    return record.map_id();
}

}  // namespace

// initTestCase starts both fakes and collects their addresses in _endpoints, and open_app hands
// these to each window it builds. The one test slot is a single long story: every step starts from
// the filter, playlist and window size the step before it left, so moving a step means checking
// the ones after it. Both windows of the story work in the folder held by _data, which is how the
// second one finds the import of the first.
class ImportEndToEndTest : public QObject {
    Q_OBJECT

private:
    // Empty when the variable is not set, and then initTestCase skips the whole test.
    QString _binary_dir = qEnvironmentVariable("TUNDREL_BINARY_DIR");
    // Empty turns shot() into a no-op, so the steps must not depend on anything it does.
    QString _shots = qEnvironmentVariable("TUNDREL_SHOTS");
    // Held by the test object, not by the slot, so the folder outlives the restart in the middle
    // and is removed at the end.
    std::unique_ptr<QTemporaryDir> _data;
    QProcess _beatsaver;
    QProcess _playlists;
    // Entries of the form name=address, as Endpoints::parse takes them.
    QStringList _endpoints;
    // Decides which Spotify link is read and how many tracks it must give.
    bool _have_fixture = false;

    // Builds a fresh set of services on the same fakes and the same data folder. Credentials are
    // kept in memory only, so a second window starts without those of the first. Gives null when
    // the window does not get exposed in time, so the result has to be checked before use.
    std::unique_ptr<App> open_app()
    {
        const Endpoints::Parsed parsed = Endpoints::parse(_endpoints);
        auto app = std::make_unique<App>(
            AppServices::build(parsed.endpoints, std::make_shared<MemoryCredentialStore>()));
        // The base size of the test; shot() and the row count below both come back to it.
        app->resize(1280, 720);
        app->start();
        app->show();
        if (!QTest::qWaitForWindowExposed(app.get()))
            return nullptr;
        return app;
    }

    // Goes through the navigation button as a user would, and then asks for the tab's screen. The
    // cast gives null if the tab holds some other screen.
    static YandexScreen* open_import(App* app)
    {
        app->nav_button(Target::YANDEX)->click();
        return qobject_cast<YandexScreen*>(app->tab_screen(Target::YANDEX));
    }

    // Landscape, then portrait, then back.
    // Landscape, then portrait, then back; `top` is scrolled to the top of the list.
    void shot(App* app, const QString& name, QWidget* top = nullptr)
    {
        if (_shots.isEmpty())
            return;
        QDir().mkpath(_shots);
        // Settling runs the event loop, and the list may drop the row meanwhile. The guarded
        // pointer then turns null and the scrolling is left out instead of touching a deleted
        // widget.
        const QPointer<QWidget> keep(top);
        // Runs after each resize, because a new width moves the rows and the old scroll position
        // no longer fits.
        const auto settle = [app, &keep] {
            QTest::qWait(250);
            auto* screen = qobject_cast<YandexScreen*>(app->tab_screen(Target::YANDEX));
            if (keep && screen && screen->scroll()) {
                // The widget's position is taken relative to the scrolled content, not to the
                // window, so it can serve as the scroll value directly: a row 640 pixels down the
                // content gives 640, which puts its top edge at the top of the view.
                screen->scroll()->verticalScrollBar()->setValue(keep->mapTo(screen->scroll()->widget(), QPoint(0, 0)).y());
                QTest::qWait(50);
            }
        };
        settle();
        app->grab().save(QDir(_shots).filePath(QStringLiteral("import-%1-landscape.png").arg(name)));
        app->resize(720, 1280);
        settle();
        app->grab().save(QDir(_shots).filePath(QStringLiteral("import-%1-portrait.png").arg(name)));
        // The main steps at the smallest and the largest window too.
        if (name == QLatin1String("filter-all") || name == QLatin1String("research-results")
            || name == QLatin1String("searching")) {
            // Both sizes are landscape; the size goes into the file name, as in
            // import-searching-960x540.png.
            for (const QSize size : {QSize(960, 540), QSize(1920, 1080)}) {
                app->resize(size);
                // A new scale takes a few frames to settle everywhere.
                QTest::qWait(1500);
                settle();
                app->grab().save(QDir(_shots).filePath(
                    QStringLiteral("import-%1-%2x%3.png").arg(name, QString::number(size.width()), QString::number(size.height()))));
            }
        }
        // The steps that follow expect the landscape base size again.
        app->resize(1280, 720);
        settle();
    }

    // Rows wholly inside the list's view.
    static int whole_rows(YandexScreen* screen)
    {
        // The viewport is the visible part only, without the content scrolled out of it.
        QWidget* view = screen->scroll()->viewport();
        int whole = 0;
        for (MatchRow* row : screen->rows()) {
            // The row's box in the viewport's coordinates. It counts only when all of it fits: in
            // a view 400 pixels high, a row of 120 at 280 just fits, while one at 300 ends at 420
            // and is left out.
            const QRect box(row->mapTo(view, QPoint(0, 0)), row->size());
            if (row->isVisible() && view->rect().contains(box))
                ++whole;
        }
        return whole;
    }

    static MatchRow* row_titled(YandexScreen* screen, const QString& title)
    {
        for (MatchRow* row : screen->rows()) {
            if (row->shown_title() == title)
                return row;
        }
        return nullptr;
    }

    // A click as the user makes it, once a freshly built control has its place.
    static void press(QWidget* control)
    {
        // Checked first, since the wait below reads through the pointer.
        QVERIFY(control);
        // Keeps the event loop running until the layout has given the control a size. The click
        // goes to the middle of the widget, so without a real size it would land in the wrong
        // place.
        QTRY_VERIFY(control->isVisible() && control->width() > 0 && control->height() > 0);
        QTest::mouseClick(control, Qt::LeftButton);
    }

    // Finds the chip by its "filter" property, which holds the same value as the YandexScreen
    // filter constants, so the wording on the chip can change freely.
    static void click_chip(YandexScreen* screen, const QString& filter)
    {
        for (QPushButton* chip : screen->filter_chips()) {
            if (chip->property("filter").toString() == filter) {
                press(chip);
                return;
            }
        }
        QFAIL("no chip for the filter");
    }

    // Types the link key by key and confirms it with Return, the way a user does. The field is
    // cleared first because it still holds the previous link, and typing would add to it.
    static void take(YandexScreen* screen, const QString& link)
    {
        screen->link_edit()->clear();
        QTest::keyClicks(screen->link_edit(), link);
        QTest::keyClick(screen->link_edit(), Qt::Key_Return);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString beatsaver = _binary_dir + QStringLiteral("/tools/fake_beatsaver/fake_beatsaver");
        const QString playlists = _binary_dir + QStringLiteral("/tools/fake_playlists/fake_playlists");
        // A build without the fakes skips the test rather than failing it.
        if (_binary_dir.isEmpty() || !QFileInfo(beatsaver).isExecutable() || !QFileInfo(playlists).isExecutable())
            QSKIP("the fake service executables are not built");
        _data = std::make_unique<QTemporaryDir>();
        QVERIFY(_data->isValid());
        // On Linux these variables decide where Qt's standard folders are. They are set before the
        // first window is built, so that its services start out in the temporary folder and not in
        // the user's own.
        qputenv("XDG_DATA_HOME", QFile::encodeName(_data->filePath(QStringLiteral("data"))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(_data->filePath(QStringLiteral("cache"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(_data->filePath(QStringLiteral("config"))));
        // Qt makes the application name a part of its data and cache paths, so it is set before
        // any of them is asked for.
        QCoreApplication::setApplicationName(QStringLiteral("tundrel"));

        // The child's error output goes straight to the test's own, while its standard output
        // stays readable for wait_for_line.
        _beatsaver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Port 0 lets the system choose a free port, so parallel runs do not collide. The ready
        // line tells which one it was.
        _beatsaver.start(beatsaver, {QStringLiteral("--port"), QStringLiteral("0")});
        const QString bs_ready = wait_for_line(_beatsaver, QStringLiteral("FAKE_BEATSAVER_READY port="), 10000);
        QVERIFY(!bs_ready.isEmpty());

        _have_fixture = !fixtures_dir().isEmpty();
        // The delay in the answers keeps the reading state up for a moment; the test waits to see
        // it.
        QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--latency"),
                              QStringLiteral("150")};
        // Without fixtures the service still gets a folder that exists, the temporary one.
        arguments << QStringLiteral("--fixtures") << (_have_fixture ? fixtures_dir() : _data->path());
        _playlists.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _playlists.start(playlists, arguments);
        QVERIFY(!wait_for_line(_playlists, QStringLiteral("FAKE_PLAYLISTS_READY port="), 10000).isEmpty());
        // Read after the ready line, in the order the waits expect the two from the service.
        const QString endpoints = wait_for_line(_playlists, QStringLiteral("endpoints: "), 5000);
        QVERIFY(!endpoints.isEmpty());
        // Turns the printed command line options into plain entries: "endpoints: --endpoint a=X
        // --endpoint b=Y" is cut after the prefix, split at the spaces, and loses each
        // "--endpoint", which leaves a=X and b=Y.
        _endpoints = endpoints.mid(QStringLiteral("endpoints: ").size()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        _endpoints.removeAll(QStringLiteral("--endpoint"));
        // The port is what follows the first equals sign, so "FAKE_BEATSAVER_READY port=41234"
        // gives 41234.
        _endpoints << QStringLiteral("beatsaver-api=http://127.0.0.1:%1").arg(bs_ready.section(QLatin1Char('='), 1));
    }

    void cleanupTestCase()
    {
        stop_process(_playlists);
        stop_process(_beatsaver);
    }

    void import_from_link_to_downloads_and_back_after_restart()
    {
        std::unique_ptr<App> app = open_app();
        QVERIFY(app);
        YandexScreen* screen = open_import(app.get());
        QVERIFY(screen);
        QVERIFY(screen->isVisible());
        QCOMPARE(app->title_label()->text(), QStringLiteral("Импорт плейлиста"));
        // There is nothing to search for until a playlist has been read.
        QVERIFY(!screen->search_button()->isEnabled());
        shot(app.get(), QStringLiteral("empty"));

        // A Yandex Music playlist.
        take(screen, ROCK_LINK);
        // Waits for the reading to begin before waiting for its end; otherwise the second wait
        // could pass before anything had started.
        QTRY_VERIFY(screen->reading());
        shot(app.get(), QStringLiteral("reading"));
        QTRY_VERIFY_WITH_TIMEOUT(!screen->reading(), 10000);
        // Only the beginning is compared, as the status may go on after the track count.
        QVERIFY2(screen->status_text().startsWith(QStringLiteral("Плейлист Яндекс.Музыка: «Русский рок для Beat Saber» (Саша Битсейбер) · треков 16.")),
                 qPrintable(screen->status_text()));
        QCOMPARE(screen->playlist_text(), QStringLiteral("«Русский рок для Beat Saber» · Яндекс.Музыка · треков 16"));
        // A new screen starts with a filter that lists found tracks, as the restart check at the
        // end shows, and nothing has been searched yet. Only this filter lists the whole playlist.
        click_chip(screen, YandexScreen::FILTER_ALL);
        QCOMPARE(screen->shown_tracks().size(), 16);
        // A track not searched yet already has a full status line, with both likenesses at zero.
        QCOMPARE(screen->rows().first()->shown_status(), QStringLiteral("не искали · название 0% · исполнитель 0%"));

        // Then a Spotify playlist replaces it.
        const QString link = _have_fixture ? FIXTURE_LINK : CLASSICS_LINK;
        const int tracks = _have_fixture ? 50 : 13;
        take(screen, link);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->reading(), 10000);
        QVERIFY2(screen->status_text().startsWith(QStringLiteral("Плейлист Spotify: «")), qPrintable(screen->status_text()));
        // The store belongs to the window's services, so this pointer is good only until the
        // window is closed.
        YandexStore* store = app->services->yandex;
        QCOMPARE(store->track_count(), tracks);
        QCOMPARE(store->source, QStringLiteral("spotify"));
        // The filter chosen for the first playlist stays on for the second, so all tracks are
        // listed here without another click.
        QCOMPARE(screen->shown_tracks().size(), tracks);
        QVERIFY(!screen->rows().isEmpty());
        // Each row is compared through its own track_index and not by its place, so this holds
        // whichever part of the list has rows at the moment.
        for (MatchRow* row : screen->rows())
            QCOMPARE(row->shown_title(), store->track(row->track_index).title);

        // Search, stop, continue.
        press(screen->search_button());
        // Checked without waiting: the click itself must start the search.
        QVERIFY(store->searching());
        QCOMPARE(screen->search_button()->text(), QStringLiteral("Идёт поиск…"));
        QVERIFY(screen->stop_button()->isVisible());
        // Lets some tracks be checked before the stop, so that there is something to continue
        // from.
        QTRY_VERIFY_WITH_TIMEOUT(store->checked_count() >= 6, 10000);
        shot(app.get(), QStringLiteral("searching"));
        press(screen->stop_button());
        // Stopping has two stages. The status changes at once, while searching() turns false only
        // later, hence the wait below.
        QCOMPARE(screen->status_text(), QStringLiteral("Поиск останавливаю…"));
        QTRY_VERIFY_WITH_TIMEOUT(!store->searching(), 10000);
        // Proves that the stop cut the search short and did not merely coincide with its end.
        QVERIFY(store->checked_count() < tracks);
        QVERIFY2(screen->status_text().startsWith(QStringLiteral("Поиск остановлен: проверено ")), qPrintable(screen->status_text()));
        QCOMPARE(screen->search_button()->text(), QStringLiteral("Продолжить поиск"));
        press(screen->search_button());
        QTRY_VERIFY_WITH_TIMEOUT(!store->searching(), 60000);
        // Continuing adds to what was checked before the stop, so the total comes to the whole
        // playlist.
        QCOMPARE(store->checked_count(), tracks);
        QCOMPARE(screen->status_text(),
                 QStringLiteral("Поиск закончен: проверено %1 треков, найдено %2").arg(tracks).arg(store->found_count()));

        // Every verdict has tracks, and each filter shows exactly its own.
        for (const QString& filter : {YandexScreen::FILTER_EXACT, YandexScreen::FILTER_SIMILAR, YandexScreen::FILTER_NONE}) {
            click_chip(screen, filter);
            // The names from verdict_name are the same strings as the filter constants, which lets
            // the loop compare them directly.
            QCOMPARE(screen->filter(), filter);
            QVERIFY2(!screen->shown_tracks().isEmpty(), qPrintable(filter));
            for (int index : screen->shown_tracks())
                QCOMPARE(BSMatcher::verdict_name(store->track(index).status), filter);
            // The track a row carries is checked as well as the store's record, so a row left over
            // from the previous filter would be noticed.
            for (MatchRow* row : screen->rows())
                QCOMPARE(BSMatcher::verdict_name(row->track.status), filter);
            shot(app.get(), QStringLiteral("filter-") + filter);
        }
        click_chip(screen, YandexScreen::FILTER_ALL);
        QCOMPARE(screen->shown_tracks().size(), tracks);
        // Content first: under the controls at least three whole rows, in
        // either orientation of the base size.
        for (const QSize size : {QSize(720, 1280), QSize(1280, 720)}) {
            // Portrait comes first, so the loop ends in the landscape size the later steps need.
            app->resize(size);
            QTest::qWait(300);
            screen->scroll()->verticalScrollBar()->setValue(0);
            // Counts again on every try, since the rows reach their places only after the resize
            // has been laid out.
            QTRY_VERIFY2(whole_rows(screen) >= 3, qPrintable(QStringLiteral("%1x%2: %3 whole rows")
                                                                 .arg(size.width()).arg(size.height()).arg(whole_rows(screen))));
        }
        shot(app.get(), QStringLiteral("filter-all"));

        // A difficulty narrows every filter to maps that offer it; the
        // difficulties are folded away under the chips' line.
        QVERIFY(!screen->difficulty_checks().value(QStringLiteral("ExpertPlus"))->isVisible());
        // The difficulties have to be unfolded first, because press() waits for a control to be
        // visible.
        press(screen->controls_button());
        QVERIFY(screen->controls_open());
        QCheckBox* expert_plus = screen->difficulty_checks().value(QStringLiteral("ExpertPlus"));
        QVERIFY(expert_plus);
        press(expert_plus);
        QCOMPARE(store->difficulties, QStringList{QStringLiteral("ExpertPlus")});
        QVERIFY(screen->shown_tracks().size() < tracks);
        // Reading through map_for relies on the filter: a track without a map offers no difficulty
        // and must not be among those shown.
        for (int index : screen->shown_tracks())
            QVERIFY(store->map_for(index)->difficulty_names().contains(QStringLiteral("ExpertPlus")));
        for (MatchRow* row : screen->rows())
            QVERIFY(screen->shown_tracks().contains(row->track_index));
        shot(app.get(), QStringLiteral("filter-difficulty"));
        // Clearing the only ticked box must lift the restriction and bring back the full list.
        press(screen->difficulty_checks().value(QStringLiteral("ExpertPlus")));
        QVERIFY(store->difficulties.isEmpty());
        QCOMPARE(screen->shown_tracks().size(), tracks);
        press(screen->controls_button());
        QVERIFY(!screen->controls_open());

        // Alternatives: unfold a row's and choose one.
        int alt_track = -1;
        // Two candidates are the least that will do: one is in use, and the other is left to be
        // offered as an alternative.
        for (int index : screen->shown_tracks()) {
            if (store->track(index).candidates.size() >= 2) {
                alt_track = index;
                break;
            }
        }
        QVERIFY(alt_track >= 0);
        // Scrolled to, it has its row once the list has settled at this size.
        MatchRow* with_alternatives = nullptr;
        // show_track gives null while the track has no row, so the call is repeated and the
        // assignment inside the check is intended.
        QTRY_VERIFY((with_alternatives = screen->show_track(alt_track)));
        QVERIFY(with_alternatives->variant_count() >= 1);
        const int alt_index = with_alternatives->track_index;
        const QString before = map_id(store->track(alt_index));
        press(with_alternatives->alternatives_button());
        QVERIFY(with_alternatives->alternatives_open());
        QList<MapRow*> cards = with_alternatives->alternative_cards();
        QVERIFY(!cards.isEmpty());
        shot(app.get(), QStringLiteral("alternatives"), with_alternatives);
        // On an alternative's card this button chooses the map.
        press(cards.first()->extra_button());
        QVERIFY(map_id(store->track(alt_index)) != before);
        // The choice is reported in two places with different wording, on the screen and in the
        // window's status line.
        QVERIFY2(screen->status_text().startsWith(QStringLiteral("В карточке: «")), qPrintable(screen->status_text()));
        QVERIFY(app->status_label()->text().startsWith(QStringLiteral("В карточке теперь «")));

        // Re-search a track that found nothing and choose a found map.
        click_chip(screen, YandexScreen::FILTER_NONE);
        QVERIFY(!screen->shown_tracks().isEmpty());
        MatchRow* lost = screen->rows().first();
        // The index is kept because the row will not last: once a map is chosen, the track no
        // longer belongs under this filter.
        const int lost_index = lost->track_index;
        press(lost->research_button());
        QVERIFY(screen->research_layer());
        // The dialog opens filled with the track's own title, which the next lines replace by a
        // search that does find maps.
        QCOMPARE(screen->research_title()->text(), store->track(lost_index).title);
        screen->research_title()->setText(QStringLiteral("Believer"));
        screen->research_artist()->setText(QStringLiteral("Imagine Dragons"));
        shot(app.get(), QStringLiteral("research-dialog"));
        press(screen->research_find_button());
        QTRY_VERIFY_WITH_TIMEOUT(screen->results_layer(), 10000);
        QVERIFY(!screen->research_layer());
        const QList<MapRow*> results = screen->result_cards();
        // The second result is the one chosen below, so one alone would not be enough.
        QVERIFY(results.size() >= 2);
        QVERIFY2(screen->status_text().startsWith(QStringLiteral("Нашлось вариантов: ")), qPrintable(screen->status_text()));
        shot(app.get(), QStringLiteral("research-results"));
        // Read before the click, as choosing closes the results and their cards with them.
        const QString chosen = results.at(1)->map->id;
        press(results.at(1)->extra_button());
        QVERIFY(!screen->results_layer());
        QCOMPARE(map_id(store->track(lost_index)), chosen);
        // A map chosen by hand also lifts the track out of the not-found verdict. The filter on
        // show therefore hides it, and the status has to tell the user so.
        QVERIFY(store->track(lost_index).status != BSMatcher::Verdict::None);
        QVERIFY(screen->status_text().endsWith(QStringLiteral(" Строка скрыта текущим фильтром.")));
        // The track remembers the corrected title it was searched by.
        QCOMPARE(store->track(lost_index).query_title, QStringLiteral("Believer"));

        // Queue the found maps.
        click_chip(screen, YandexScreen::FILTER_EXACT);
        // Taken only now, since the choice by hand has added one found track. The number comes
        // from the store and does not depend on the filter on show.
        const int found = store->found_count();
        QCOMPARE(screen->download_button()->text(), QStringLiteral("Скачать найденные (%1)").arg(found));
        press(screen->download_button());
        QCOMPARE(int(app->services->downloads->jobs.size()), found);
        QCOMPARE(screen->status_text(), QStringLiteral("В очередь загрузок добавлено карт: %1").arg(found));
        // The downloads must finish before the restart, because the new window is expected to see
        // the maps as installed.
        QTRY_VERIFY_WITH_TIMEOUT(!app->services->downloads->is_busy(), 60000);

        // After a restart the import is as it was.
        QList<ImportTrack> records = store->tracks();
        const QString title = store->title;
        // Closed explicitly before the next one is opened. Assigning alone would build the second
        // window while the first was still using the same data folder.
        app.reset();
        app = open_app();
        QVERIFY(app);
        screen = open_import(app.get());
        // The old pointer went with the first window, so the store is fetched anew.
        store = app->services->yandex;
        QCOMPARE(store->title, title);
        QCOMPARE(store->track_count(), tracks);
        // Covers the choices made by hand as well, since the records were copied after them.
        for (int i = 0; i < tracks; ++i) {
            QCOMPARE(map_id(store->track(i)), map_id(records.at(i)));
            QCOMPARE(store->track(i).status, records.at(i).status);
        }
        QCOMPARE(screen->link_edit()->text(), link.trimmed());
        QCOMPARE(screen->search_button()->text(), QStringLiteral("Продолжить поиск"));
        // The filter is not carried over: the new screen starts with the one that lists found
        // tracks.
        QCOMPARE(screen->shown_tracks().size(), store->found_count());
        // The queued maps are installed now.
        QCOMPARE(screen->download_button()->text(), QStringLiteral("Всё уже скачано"));
        QCOMPARE(screen->rows().first()->download_button()->text(), QStringLiteral("Уже скачана"));
        app.reset();
    }
};

QTEST_MAIN(ImportEndToEndTest)
#include "import_e2e_test.moc"
