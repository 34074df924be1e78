/*
 * Tests the bookmarks screen over a real store, a fake HTTP server and a clock that the tests move
 * themselves. init() builds the services and a POST route whose refusals and delay are read from
 * members on each request, so a test can set them at any time. A test normally fills the store or
 * signs in first, then calls make_screen() and compares rows, toasts, status texts and requests.
 * Several tests hold an answer back on purpose to look at the screen while a request is under way.
 * Others count list rebuilds, to show that many changes in one go cost a single one.
 */
#include "support/fake_http_server.h"
#include "support/map_builder.h"
#include "support/screen_fixture.h"
#include "support/screen_host.h"
#include "support/test_main.h"
#include "support/test_services.h"
#include "support/wait_for.h"

#include "catalogue/beatsaver_api.h"
#include "app/app_services.h"
#include "account/bookmarks_store.h"
#include "account/web_login.h"
#include "platform/credential_store.h"
#include "platform/fake_plugin.h"
#include "library/download_manager.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/drag_state.h"
#include "ui/screens/bookmarks_screen.h"
#include "ui/widgets/loading_row.h"
#include "ui/widgets/map_list.h"
#include "ui/widgets/map_row.h"

#include <QCheckBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <qcoro/qcorotask.h>

using Answer = FakeHttpServer::Answer;
using BSModels::MapPtr;
using MapBuilder::MapDoc;

namespace {

// The same number always gives the same id and title, so a map added here matches an account
// record built from that number.
MapPtr map_of(int n)
{
    return BSModels::Map::from_dict(
        MapDoc(MapBuilder::map_id(n)).song(QStringLiteral("Song %1").arg(n)).json());
}

// Ids in row order, so a comparison checks the sorting too.
QStringList ids_of(const QList<MapRow*>& rows)
{
    QStringList ids;
    for (const MapRow* row : rows)
        ids.append(row->map->id);
    return ids;
}

// The server lists an account's bookmarks oldest first: the numbers are
// given newest first, as the screen shows them.
Answer account_page(const QList<int>& numbers)
{
    // Walks the numbers backwards: account_page({7, 8, 9}) writes 9, 8, 7, and the screen has to
    // turn them round to show 7 first.
    QJsonArray docs;
    for (auto it = numbers.crbegin(); it != numbers.crend(); ++it)
        docs.append(MapDoc(MapBuilder::map_id(*it)).song(QStringLiteral("Song %1").arg(*it)).json());
    return Answer::json(QJsonDocument(QJsonObject{{QStringLiteral("docs"), docs}}).toJson(QJsonDocument::Compact));
}

// A body that is not a JSON object gives an empty string, which matches no id in the list of
// refusals.
QString key_of(const FakeHttpServer::Request& request)
{
    return QJsonDocument::fromJson(request.body).object().value(QStringLiteral("key")).toString();
}


// The head's and the account panel's buttons (not those of the rows) and
// where they sit: in the list's coordinates when inside it, so scrolling is
// not moving.
QHash<QString, QPoint> button_places(BookmarksScreen* screen)
{
    // Keyed by the button's text, so one that changes its label counts as gone under the old name,
    // and of two with the same text only the last one is kept.
    QHash<QString, QPoint> places;
    QWidget* list = screen->scroll()->widget();
    for (QPushButton* button : screen->findChildren<QPushButton*>()) {
        // Asks whether the button would show if the screen did, which leaves out those in hidden
        // panels.
        if (!button->isVisibleTo(screen))
            continue;
        bool in_row = false;
        // Climbs the parents until it meets a row or runs out, as a row's button may sit several
        // widgets deep.
        for (QWidget* up = button->parentWidget(); up && !in_row; up = up->parentWidget())
            in_row = qobject_cast<MapRow*>(up) != nullptr;
        if (in_row)
            continue;
        // mapTo() needs an ancestor of the button as its target, so buttons outside the list are
        // measured against the screen.
        QWidget* frame = list->isAncestorOf(button) ? list : static_cast<QWidget*>(screen);
        places.insert(button->text(), button->mapTo(frame, QPoint(0, 0)));
    }
    return places;
}
}  // namespace

class BookmarksScreenTest : public QObject, public ScreenFixture {
    Q_OBJECT

    BookmarksStore* _store = nullptr;
    // Shared with the services, so a test can read what a login stored or a logout erased.
    std::shared_ptr<MemoryCredentialStore> _credentials;
    BookmarksScreen* _screen = nullptr;
    // The store's clock. It moves only when a test adds bookmarks, which makes the order of the
    // list the same in every run.
    QDateTime _now;
    QStringList _failing;   // keys POST /bookmark refuses
    // Milliseconds by which the answer to POST /bookmark is held back; init() sets it back to 0.
    int _post_delay = 0;

    void make_screen()
    {
        _screen = new BookmarksScreen;
        _window = host_screen(_screen, _services, {}, Screen::TARGET_BOOKMARKS);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }

    // Bookmarks n0 … n(count-1), the last one newest.
    void bookmark(int count, int first = 0)
    {
        // The clock moves on one second before each add, so no two bookmarks share a time and
        // newest first has one answer. bookmark(2, 1) adds maps 1 and 2.
        for (int n = first; n < first + count; ++n) {
            _now = _now.addSecs(1);
            _store->add(map_of(n));
        }
    }

    // Gives the client a session directly, without going through the login plug-in.
    void sign_in() { _services->api->set_session_cookie(QStringLiteral("sess")); }

    // The first argument of each emission, oldest first; for a toast that is its text.
    QStringList toasts(const QSignalSpy& spy) const
    {
        QStringList out;
        for (const QList<QVariant>& args : spy)
            out.append(args.at(0).toString());
        return out;
    }

    // Ticks the first row with this id, local rows before account rows. Only rows that exist at
    // the moment can be found, so a map scrolled far out of view ends in the failure below.
    void mark(const QString& id)
    {
        for (MapRow* row : _screen->local_rows() + _screen->account_rows()) {
            if (row->map->id == id) {
                row->selection_box()->click();
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no row for %1").arg(id)));
    }

private Q_SLOTS:
    void initTestCase() { fixture_init_case(); }

    void init()
    {
        // The drag state is static and outlives a test, so it is cleared on both sides to keep one
        // test's drag out of the next.
        DragState::clear();
        fixture_init();
        _now = QDateTime(QDate(2024, 5, 17), QTime(10, 0), QTimeZone::utc());
        _failing.clear();
        _post_delay = 0;
        // The lambda captures this and reads both members when a request arrives, so changes made
        // after init() count as well. An id in the list gets a 500, any other a success.
        _server->on("POST", QStringLiteral("/bookmark"), [this](const FakeHttpServer::Request& request) {
            Answer answer = _failing.contains(key_of(request)) ? Answer::json("site down", 500)
                                                               : Answer::json(R"({"updated":true})");
            return answer.delay(_post_delay);
        });
        _credentials = std::make_shared<MemoryCredentialStore>();
        _services = TestServices(case_folder())
                        .settings(_credentials)
                        .api(_server->base_url())
                        .bookmarks([this] { return _now; })
                        .web_login(_server->base_url())
                        .take();
        // Borrowed: the store belongs to the services and must not be used once they are gone.
        _store = _services->bookmarks;
    }

    void cleanup()
    {
        fixture_cleanup();
        _screen = nullptr;
        DragState::clear();
    }

    void empty_list_on_a_desktop()
    {
        make_screen();
        QCOMPARE(_screen->status_text(), QStringLiteral("Сохранено карт: 0"));
        QVERIFY(_screen->empty_label());
        QCOMPARE(_screen->empty_label()->text(),
                 QStringLiteral("Пока пусто. Нажми «В закладки» в списке поиска или на карточке песни."));
        // The account section stays below, explaining the Android build.
        auto* layout = _screen->account_section()->parentWidget()->layout();
        // The section has to be the last item of its layout, below the empty notice.
        QCOMPARE(layout->indexOf(_screen->account_section()), layout->count() - 1);
        QVERIFY(_screen->account_status_text().contains(QStringLiteral("только в Android-сборке")));
        QCOMPARE(_screen->sign_in_button()->text(), QStringLiteral("Войти"));
        // No login plug-in is registered in this test, so there is nothing a press could open. The
        // next button needs a session, which is missing too.
        QVERIFY(!_screen->sign_in_button()->isEnabled());
        QVERIFY(!_screen->show_account_button()->isEnabled());
        QCOMPARE(_screen->screen_title(), QStringLiteral("Закладки"));
        QCOMPARE(_screen->screen_subtitle(), QStringLiteral("сохранённые карты"));
    }

    void rows_newest_first_and_open_the_map()
    {
        bookmark(3);
        make_screen();
        QCOMPARE(_screen->status_text(), QStringLiteral("Сохранено карт: 3"));
        QVERIFY(!_screen->empty_label());
        const QList<MapRow*> rows = _screen->local_rows();
        // Added in the order 0, 1, 2, one second apart, so map 2 comes first.
        QCOMPARE(ids_of(rows), (QStringList{MapBuilder::map_id(2), MapBuilder::map_id(1), MapBuilder::map_id(0)}));
        for (MapRow* row : rows)
            QVERIFY(row->bookmark_box()->isChecked());

        QSignalSpy navigate(_screen, &Screen::navigate);
        QTest::mouseClick(rows.at(1), Qt::LeftButton, {}, QPoint(rows.at(1)->width() / 2, 8));
        QCOMPARE(navigate.count(), 1);
        QCOMPARE(navigate.at(0).at(0).value<Target>(), Target::MAP);
        QCOMPARE(navigate.at(0).at(1).value<NavParams>().map->id, MapBuilder::map_id(1));
    }

    void a_long_list_makes_its_rows_as_they_come_into_view()
    {
        bookmark(60);
        make_screen();
        QCOMPARE(_screen->status_text(), QStringLiteral("Сохранено карт: 60"));
        QCOMPARE(_screen->local_maps().size(), 60);
        QTRY_VERIFY(!_screen->local_rows().isEmpty());
        QCoreApplication::processEvents();
        // With 60 bookmarks, fewer than 30 rows may exist after opening; the others are known only
        // as maps.
        const int first = int(_screen->local_rows().size());
        QVERIFY2(first < 30, qPrintable(QString::number(first)));
        QCOMPARE(_screen->local_rows().first()->map->id, MapBuilder::map_id(59));
        // The rows made lay out one under the other, at their own height.
        const QList<MapRow*> rows = _screen->local_rows();
        // The second row must start no higher than the first one's top plus its minimum height,
        // otherwise the two would overlap.
        QTRY_VERIFY(rows.at(1)->mapTo(_screen, QPoint()).y() >= rows.at(0)->mapTo(_screen, QPoint()).y() + rows.at(0)->minimumHeight());

        // A new arrangement gives the rows a new height, and their places follow.
        const int landscape_height = rows.at(0)->height();
        _services->set_portrait(true);
        // Waits, because the new height arrives with the layout and not with the call that
        // switches the arrangement.
        QTRY_VERIFY(rows.at(0)->height() != landscape_height);
        QTRY_VERIFY(rows.at(1)->mapTo(_screen, QPoint()).y() >= rows.at(0)->mapTo(_screen, QPoint()).y() + rows.at(0)->height());
        QVERIFY(rows.at(0)->height() >= rows.at(0)->minimumSizeHint().height());
        _services->set_portrait(false);

        // Marks reach the rows made later too.
        _screen->set_manage(true);
        _screen->select_all(true);
        // All 60 are marked although only some have a row, so the marks cannot live in the row
        // widgets alone.
        QCOMPARE(_screen->marked_ids().size(), 60);

        QScrollBar* bar = _screen->scroll()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        // A jump to the end makes the rows there, not those in between.
        bar->setValue(bar->maximum());
        // The bar settles on the list's measured end; the rows there come with it.
        QTRY_VERIFY(!_screen->local_rows().isEmpty()
                    && _screen->local_rows().last()->map->id == MapBuilder::map_id(0));
        QVERIFY(_screen->local_rows().size() < 60);
        MapRow* last = _screen->local_rows().last();
        // This row was made after select_all(), so it must have picked up its mark when it was
        // created.
        QVERIFY(last->selected());
        QVERIFY(last->height() >= last->minimumSizeHint().height());
    }

    void download_goes_to_the_default_target()
    {
        // A missing file makes the download end quickly. The test is about where the job is sent,
        // not about its success.
        _server->on("GET", QStringLiteral("/zip/dl.zip"), Answer::text(404, "missing"));
        _store->add(BSModels::Map::from_dict(
            MapDoc(QStringLiteral("dl1"))
                .song(QStringLiteral("Ghost"), QStringLiteral("Camellia"))
                .set_version(QStringLiteral("downloadURL"), _server->url(QStringLiteral("/zip/dl.zip")))
                .json()));
        // Keeps anything the job might write inside the folder of this test case.
        _services->settings->song_beater_dir = QDir(case_folder()).filePath(QStringLiteral("songs"));
        DownloadManager downloads(_services->settings);
        _services->downloads = &downloads;
        make_screen();
        QSignalSpy toast(_screen, &Screen::toast);
        MapRow* row = _screen->local_rows().first();
        row->download_button()->click();
        QCOMPARE(downloads.jobs.size(), 1);
        QCOMPARE(downloads.jobs.first()->map, row->map);
        QCOMPARE(downloads.jobs.first()->target_id, QStringLiteral("song_beater"));
        QCOMPARE(toasts(toast), QStringList{QStringLiteral("Скачиваю «Ghost - Camellia» в Song Beater")});
        QTRY_VERIFY_WITH_TIMEOUT(!downloads.is_busy(), 15000);
        // The download manager is a local and would die before cleanup() removes the window, so
        // the screen goes first. The pointers are cleared to keep cleanup() from deleting the
        // window a second time.
        delete _window;
        _window = nullptr;
        _screen = nullptr;
    }

    void unticking_a_row_removes_it_while_the_site_answers()
    {
        bookmark(3);
        sign_in();
        // Holds the site's answer back long enough to look at the list before it comes.
        _post_delay = 300;
        make_screen();
        QSignalSpy toast(_screen, &Screen::toast);
        // Guarded, because rebuilding the list may delete the pressed row; the map is kept
        // separately to compare with afterwards.
        QPointer<MapRow> pressed = _screen->local_rows().at(0);
        const MapPtr map = pressed->map;
        pressed->bookmark_box()->click();
        // Gone from the list at once; the pressed row is let go or shows another map.
        QCOMPARE(ids_of(_screen->local_rows()), (QStringList{MapBuilder::map_id(1), MapBuilder::map_id(0)}));
        // The local store has dropped the map already, while the site's answer is still 300 ms
        // away.
        QVERIFY(!_store->has(map->id));
        QTRY_VERIFY(!pressed || pressed->isHidden() || pressed->map != map);
        // The toast waits for the site, since its text tells whether the change was kept there as
        // well.
        QTRY_COMPARE(toast.count(), 1);
        QCOMPARE(toasts(toast).first(), QStringLiteral("Убрано из закладок: %1 (и на сайте BeatSaver)").arg(map->name));
    }

    void the_screen_going_away_during_a_toggle_is_safe()
    {
        bookmark(1);
        sign_in();
        _post_delay = 200;
        make_screen();
        _screen->local_rows().at(0)->bookmark_box()->click();
        // Deletes the screen while its request is still open. Clearing the pointers leaves
        // cleanup() nothing to delete twice.
        delete _window;
        _window = nullptr;
        _screen = nullptr;
        // The request still reaches the server although the screen that started it is gone.
        QTRY_COMPARE(_server->hits(QStringLiteral("/bookmark")), 1);
        // Longer than the 200 ms delay, so the answer arrives with no screen left to receive it.
        QTest::qWait(300);
        QCOMPARE(_store->count(), 0);
    }

    void a_hidden_tab_only_marks_its_list_out_of_date()
    {
        bookmark(1);
        make_screen();
        // Taken as a base, so the test does not depend on how many rebuilds opening the screen
        // needs.
        const int builds = _screen->local_rebuilds();
        _window->hide();
        bookmark(2, 1);
        // With the two adds before it this makes three changes while hidden, and all of them
        // together cost one rebuild on resume.
        _store->remove(MapBuilder::map_id(0));
        QVERIFY(_screen->list_out_of_date());
        QCOMPARE(_screen->local_rebuilds(), builds);
        _window->show();
        _screen->on_resume();
        QVERIFY(!_screen->list_out_of_date());
        QCOMPARE(_screen->local_rebuilds(), builds + 1);
        QCOMPARE(ids_of(_screen->local_rows()), (QStringList{MapBuilder::map_id(2), MapBuilder::map_id(1)}));

        // Shown, a change rebuilds at once.
        bookmark(1, 5);
        // While the tab is visible a change is not put off: map 5 is in the list as soon as the
        // store has it.
        QCOMPARE(_screen->local_rebuilds(), builds + 2);
        QCOMPARE(_screen->local_rows().size(), 3);
    }

    void clear_removes_everything_at_once()
    {
        bookmark(3);
        make_screen();
        QSignalSpy toast(_screen, &Screen::toast);
        const int builds = _screen->local_rebuilds();
        // It asks first; "Отмена" keeps everything.
        _screen->clear_button()->click();
        QVERIFY(_screen->confirm_layer());
        QCOMPARE(_store->count(), 3);
        // Found by object name, so the test does not depend on the wording of the button.
        QPushButton* cancel = _screen->confirm_layer()->findChild<QPushButton*>(QStringLiteral("ConfirmNo"));
        QVERIFY(cancel);
        cancel->click();
        QVERIFY(!_screen->confirm_layer());
        QCOMPARE(_store->count(), 3);
        QVERIFY(toast.isEmpty());
        _screen->clear_button()->click();
        QPushButton* yes = _screen->confirm_layer()->findChild<QPushButton*>(QStringLiteral("ConfirmYes"));
        QVERIFY(yes);
        QVERIFY(_screen->confirm_layer()->findChildren<QLabel*>().size() >= 2);
        yes->click();
        QCOMPARE(_store->count(), 0);
        // Three bookmarks went in one rebuild, so the list is cleared as a whole and not map by
        // map.
        QCOMPARE(_screen->local_rebuilds(), builds + 1);
        QVERIFY(_screen->empty_label());
        QCOMPARE(toasts(toast), QStringList{QStringLiteral("Закладки очищены")});
    }

    void manage_mode_hint_and_nothing_marked()
    {
        bookmark(2);
        make_screen();
        // isHidden() tells whether the widget itself was hidden, whatever the state of its
        // parents.
        QVERIFY(_screen->manage_bar()->isHidden());
        QVERIFY(_screen->local_rows().at(0)->selection_box()->isHidden());
        _screen->manage_button()->click();
        QVERIFY(_screen->manage());
        QVERIFY(!_screen->manage_bar()->isHidden());
        for (MapRow* row : _screen->local_rows()) {
            QVERIFY(!row->selection_box()->isHidden());
            QVERIFY(!row->selected());
        }
        QCOMPARE(_screen->manage_hint_text(),
                 QStringLiteral("Отмечено карт: 0. Без входа в аккаунт «с сайта» удалить нельзя — только у себя."));

        QSignalSpy toast(_screen, &Screen::toast);
        _screen->remove_local_button()->click();
        _screen->remove_site_button()->click();
        // Having no marks is noticed before the missing session: signed out, both buttons give the
        // same answer here, and the request to sign in comes only once something is marked.
        QCOMPARE(toasts(toast), (QStringList{QStringLiteral("Ничего не отмечено"), QStringLiteral("Ничего не отмечено")}));

        _screen->select_all_button()->click();
        QCOMPARE(_screen->marked_ids().size(), 2);
        QVERIFY(_screen->manage_hint_text().startsWith(QStringLiteral("Отмечено карт: 2. ")));
        _screen->select_none_button()->click();
        QVERIFY(_screen->marked_ids().isEmpty());
        mark(MapBuilder::map_id(0));
        // Selecting none and then ticking one box leaves exactly that id, with nothing over from
        // the earlier selection.
        QCOMPARE(_screen->marked_ids(), QStringList{MapBuilder::map_id(0)});

        // Signed out, "with the site" removes nothing and asks to sign in.
        toast.clear();
        _screen->remove_site_button()->click();
        QCOMPARE(toasts(toast), QStringList{QStringLiteral("Сначала войди в аккаунт BeatSaver")});
        QCOMPARE(_store->count(), 2);

        // Leaving the mode forgets the marks.
        _screen->manage_button()->click();
        QVERIFY(!_screen->manage());
        QVERIFY(_screen->marked_ids().isEmpty());
        QCOMPARE(_screen->manage_hint_text(), QString());
    }

    void removing_locally_writes_once_and_counts_what_went()
    {
        bookmark(4);
        make_screen();
        _screen->set_manage(true);
        mark(MapBuilder::map_id(1));
        mark(MapBuilder::map_id(3));
        QSignalSpy changed(_store, &BookmarksStore::changed);
        QSignalSpy toast(_screen, &Screen::toast);
        const int builds = _screen->local_rebuilds();
        // One of them goes elsewhere before the press.
        _store->remove(MapBuilder::map_id(3));
        // Drops the signal of the outside removal, so the count below belongs to remove_marked()
        // alone.
        changed.clear();
        wait_for(_screen->remove_marked(false));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(_screen->local_rebuilds(), builds + 2);  // the outside removal, then this one
        // Two were marked but one had already gone, so the message counts 1: what was really
        // removed, not what was marked.
        QCOMPARE(toasts(toast), QStringList{QStringLiteral("Удалено у себя: 1")});
        QCOMPARE(ids_of(_screen->local_rows()), (QStringList{MapBuilder::map_id(2), MapBuilder::map_id(0)}));
        QVERIFY(_screen->manage());
        QVERIFY(_screen->marked_ids().isEmpty());
        // Passing false keeps the removal local, and the site is not asked at all.
        QCOMPARE(_server->hits(QStringLiteral("/bookmark")), 0);
    }

    void removing_with_the_site_takes_the_marks_as_they_were()
    {
        bookmark(3);
        sign_in();
        // Refuses the middle one of the three, which shows that the removal goes on after an
        // error.
        _failing = {MapBuilder::map_id(1)};
        _post_delay = 100;
        make_screen();
        _screen->set_manage(true);
        QVERIFY(_screen->manage_hint_text().endsWith(QStringLiteral("Удаление с сайта сработает: вход выполнен.")));
        _screen->select_all(true);
        QSignalSpy toast(_screen, &Screen::toast);
        QSignalSpy failure(_screen, &Screen::toast_failure);

        // The task runs at once up to its first wait, so on return the removal is already under
        // way and the buttons can be checked.
        QCoro::Task<> removal = _screen->remove_marked(true);
        QVERIFY(_screen->removing());
        QVERIFY(!_screen->remove_local_button()->isEnabled());
        QVERIFY(!_screen->remove_site_button()->isEnabled());
        // Marks changed and presses made meanwhile change nothing.
        _screen->select_all(false);
        // click() on a disabled button does nothing, so no second removal starts.
        _screen->remove_local_button()->click();
        wait_for(std::move(removal));

        QVERIFY(!_screen->removing());
        QVERIFY(_screen->remove_site_button()->isEnabled());
        // Three requests although the marks were cleared meanwhile: the removal works on the ids
        // it took at the start.
        QCOMPARE(_server->hits(QStringLiteral("/bookmark")), 3);
        QStringList order;
        for (const auto& request : _server->requests_for(QStringLiteral("/bookmark")))
            order.append(key_of(request));
        // Sent in list order, newest first, with map 0 still following the refused map 1.
        QCOMPARE(order, (QStringList{MapBuilder::map_id(2), MapBuilder::map_id(1), MapBuilder::map_id(0)}));
        QCOMPARE(_store->count(), 0);
        // Part of it failed: said as a failure, in the danger colour.
        QVERIFY(toast.isEmpty());
        // The local removal does not depend on the site: 3 went here, 2 there, and the site's own
        // error text is quoted.
        QCOMPARE(toasts(failure), QStringList{QStringLiteral("Удалено у себя: 3, с сайта: 2 (ошибка сайта: BeatSaver: site down)")});
    }

    // No status change moves a button of the head or of the account panel:
    // saving the game playlist, reading the account (busy, done, failed).
    void status_changes_move_no_button_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1280x720") << QSize(1280, 720);
        QTest::newRow("720x1280") << QSize(720, 1280);
        QTest::newRow("960x540") << QSize(960, 540);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }

    void status_changes_move_no_button()
    {
        QFETCH(QSize, size);
        sign_in();
        // The first reading succeeds and the second fails, each after 200 ms, so both the busy
        // state and the two outcomes can be seen.
        _server->on_sequence("GET", QStringLiteral("/bookmarks/0"),
                             {account_page({7, 8, 9}).delay(200), Answer::json("down", 500).delay(200)});
        bookmark(2);
        make_screen();
        _window->resize(size);
        // Rows are made and measured over a few turns of the loop.
        const auto settle = [&] {
            // Carries out pending deleteLater() calls, so widgets that were replaced are no longer
            // found among the children.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Shorter than the 200 ms of the answers, which lets the "reading" step measure while
            // the request is still open.
            QTest::qWait(100);
        };
        settle();
        QHash<QString, QPoint> before = button_places(_screen);
        // Makes sure that the account panel's button is among those measured; an empty set of
        // places would pass each step.
        QVERIFY(before.contains(QStringLiteral("Показать закладки аккаунта")));
        const auto step = [&](const char* what) {
            settle();
            const QHash<QString, QPoint> after = button_places(_screen);
            QStringList shifted;
            // Only buttons that were there before are compared, so new ones may appear. One that
            // vanished or changed its text reads as (-1, -1) and counts as moved.
            for (auto it = before.constBegin(); it != before.constEnd(); ++it)
                if (after.value(it.key(), QPoint(-1, -1)) != it.value())
                    shifted.append(it.key());
            QVERIFY2(shifted.isEmpty(), qPrintable(QStringLiteral("%1 moved: %2")
                                                       .arg(QString::fromLatin1(what), shifted.join(QStringLiteral(", ")))));
            // The next step is measured against this state, so a failure names the change that
            // caused the shift.
            before = after;
        };

        _screen->save_playlist();
        step("playlist saved");
        // Kept without waiting, so the next step sees the panel in the middle of the request.
        QCoro::Task<> reading = _screen->show_account_bookmarks();
        step("reading");
        wait_for(std::move(reading));
        step("read");
        wait_for(_screen->show_account_bookmarks());
        QVERIFY(_screen->account_status_text().startsWith(QStringLiteral("Ошибка: ")));
        step("failed");
    }

    void account_bookmarks_once_and_newest_request_wins()
    {
        sign_in();
        // The first request is answered 300 ms late and the second at once, so the older answer
        // arrives last and must not replace the newer one.
        _server->on_sequence("GET", QStringLiteral("/bookmarks/0"),
                             {account_page({7, 8, 9}).delay(300), account_page({4, 5})});
        // Map 5 is bookmarked here and map 4 is not, which gives the two account rows different
        // boxes further down.
        bookmark(1, 5);
        make_screen();
        QVERIFY(_screen->show_account_button()->isEnabled());
        QCOMPARE(_screen->sign_in_button()->text(), QStringLiteral("Выйти"));

        QCoro::Task<> first = _screen->show_account_bookmarks();
        QVERIFY(_screen->account_loading_row()->isVisibleTo(_screen));
        QCOMPARE(_screen->account_status_text(), QString());
        wait_for(_screen->show_account_bookmarks());
        // Waits for the late answer as well, since otherwise the check could pass simply because
        // it had not come yet.
        wait_for(std::move(first));
        QCOMPARE(ids_of(_screen->account_rows()), (QStringList{MapBuilder::map_id(4), MapBuilder::map_id(5)}));
        QCOMPARE(_screen->account_status_text(), QStringLiteral("С сервера получено карт: 2"));
        QVERIFY(!_screen->account_loading_row()->isVisibleTo(_screen));
        QCOMPARE(_server->requests_for(QStringLiteral("/bookmarks/0")).last().query.toString(),
                 QStringLiteral("pageSize=100"));
        // Their boxes tell the local state.
        QVERIFY(!_screen->account_rows().at(0)->bookmark_box()->isChecked());
        QVERIFY(_screen->account_rows().at(1)->bookmark_box()->isChecked());

        // Ticking an account row bookmarks it locally and on the site.
        QSignalSpy toast(_screen, &Screen::toast);
        _screen->account_rows().at(0)->bookmark_box()->click();
        // The local store and the site are both done when the toast comes, as its ending confirms
        // the site's part.
        QTRY_COMPARE(toast.count(), 1);
        QVERIFY(_store->has(MapBuilder::map_id(4)));
        QVERIFY(_screen->account_rows().at(0)->bookmark_box()->isChecked());
        QVERIFY(toasts(toast).first().endsWith(QStringLiteral("(и на сайте BeatSaver)")));

        // Rebuilding the section drops the rows.
        _screen->refresh();
        QVERIFY(_screen->account_rows().isEmpty());
    }

    void account_failure_and_signed_out()
    {
        make_screen();
        QSignalSpy toast(_screen, &Screen::toast);
        wait_for(_screen->show_account_bookmarks());
        // Signed out, the call ends with a toast and leaves the status text for real errors.
        QCOMPARE(toasts(toast), QStringList{QStringLiteral("Сначала войди в аккаунт BeatSaver")});

        sign_in();
        _server->on("GET", QStringLiteral("/bookmarks/0"), Answer::json(R"({"error":"Unauthorized"})", 401));
        wait_for(_screen->show_account_bookmarks());
        QCOMPARE(_screen->account_status_text(), QStringLiteral("Ошибка: Нужна авторизация (401)"));
        QVERIFY(_screen->account_rows().isEmpty());
    }

    void web_login_signs_in_and_a_cancel_says_so()
    {
        // Registered before the screen is made, so the sign-in button finds a plug-in and is
        // enabled, unlike in the test of the empty list.
        FakePlugin plugin(QString::fromLatin1(WebLogin::PLUGIN_NAME));
        make_screen();
        QVERIFY(_screen->account_status_text().startsWith(QStringLiteral("Вход не выполнен. Нажми «Войти»")));
        QVERIFY(_screen->sign_in_button()->isEnabled());
        QSignalSpy toast(_screen, &Screen::toast);

        _screen->sign_in_button()->click();
        QCOMPARE(plugin.methods_called(), QStringList{"openLogin"});
        QCOMPARE(plugin.calls.first().second.first().toString(), _server->base_url() + QStringLiteral("/login"));
        // Only spaces come back, which counts as no cookie: the login is reported as cancelled and
        // no session is set.
        plugin.send(QStringLiteral("login_result"), {QStringLiteral("  ")});
        QCOMPARE(toasts(toast), (QStringList{QStringLiteral("Войди в аккаунт BeatSaver — окно закроется само"),
                                             QStringLiteral("Вход отменён")}));
        QVERIFY(!_services->api->has_session());

        toast.clear();
        _screen->sign_in_button()->click();
        // The line ending must be cut off before the value is used; the client and the credential
        // store both get plain "new-session".
        plugin.send(QStringLiteral("login_result"), {QStringLiteral("new-session\r\n")});
        QCOMPARE(toasts(toast).last(), QStringLiteral("Сессия получена — закладки аккаунта доступны"));
        QCOMPARE(_services->api->session_cookie(), QStringLiteral("new-session"));
        QCOMPARE(_credentials->read(), QStringLiteral("new-session"));
        QCOMPARE(_screen->sign_in_button()->text(), QStringLiteral("Выйти"));
        QVERIFY(_screen->show_account_button()->isEnabled());

        // Signing out clears the client and the stored cookie.
        toast.clear();
        // The same button signs out while a session exists, as its text says.
        _screen->sign_in_button()->click();
        QCOMPARE(toasts(toast), QStringList{QStringLiteral("Вышел из аккаунта BeatSaver")});
        QVERIFY(!_services->api->has_session());
        QVERIFY(_credentials->read().isEmpty());
        QCOMPARE(_screen->sign_in_button()->text(), QStringLiteral("Войти"));
    }

    // Opened twice: the first attempt's empty end is no cancellation, and the
    // newest cookie is the one kept.
    void of_two_open_logins_the_newest_cookie_wins()
    {
        FakePlugin lindqvo(QString::fromLatin1(WebLogin::PLUGIN_NAME));
        make_screen();
        QSignalSpy toast(_screen, &Screen::toast);
        // Each press starts another attempt. The three results sent below are an empty one, then
        // "first", then "second".
        for (int opened = 0; opened < 3; ++opened)
            _screen->sign_in_button()->click();
        lindqvo.send(QStringLiteral("login_result"), {QString()});
        // Other attempts are still open, so an empty result is not yet the user giving up.
        QVERIFY(!toasts(toast).contains(QStringLiteral("Вход отменён")));
        lindqvo.send(QStringLiteral("login_result"), {QStringLiteral("first")});
        QCOMPARE(_services->api->session_cookie(), QStringLiteral("first"));
        QCOMPARE(toasts(toast).last(), QStringLiteral("Сессия получена — закладки аккаунта доступны"));
        lindqvo.send(QStringLiteral("login_result"), {QStringLiteral("second")});
        // A later result replaces a session that is already set, in the client and in the settings
        // alike.
        QCOMPARE(_services->api->session_cookie(), QStringLiteral("second"));
        QCOMPARE(_services->settings->session_cookie, QStringLiteral("second"));
    }

    void a_login_started_elsewhere_is_not_this_screens()
    {
        FakePlugin plugin(QString::fromLatin1(WebLogin::PLUGIN_NAME));
        make_screen();
        _screen->sign_in_button()->click();
        // Ends this screen's own attempt, so the next result cannot belong to it.
        plugin.send(QStringLiteral("login_result"), {QString()});
        // Created after the first result, so any toast for that one is not counted.
        QSignalSpy toast(_screen, &Screen::toast);
        // The settings screen opens the next one.
        QVERIFY(_services->web_login->open());
        plugin.send(QStringLiteral("login_result"), {QStringLiteral("other")});
        QVERIFY(toast.isEmpty());
        // This screen neither announces the cookie nor passes it to the client; that is left to
        // whoever opened the login.
        QVERIFY(!_services->api->has_session());
    }

    void opening_the_login_fails_or_goes_to_the_settings()
    {
        make_screen();
        // The sign-in button is disabled without a plug-in and click() would do nothing, so
        // press_sign_in() is called directly.
        QSignalSpy navigate(_screen, &Screen::navigate);
        // No plug-in: the settings at the account section.
        _screen->press_sign_in();
        QCOMPARE(navigate.count(), 1);
        QCOMPARE(navigate.at(0).at(0).value<Target>(), Target::SETTINGS);
        // The flag travels with the navigation, so the settings can open at the account section
        // and not at the top.
        QVERIFY(navigate.at(0).at(1).value<NavParams>().focus_account);
        _screen->account_settings_button()->click();
        // The panel's settings button navigates as well, one signal per press.
        QCOMPARE(navigate.count(), 2);
    }
};

QTEST_MAIN(BookmarksScreenTest)
#include "bookmarks_screen_test.moc"
