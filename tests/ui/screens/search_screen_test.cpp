/*
 * Runs the search screen in a plain window against a scripted HTTP server and checks what is
 * requested, shown and saved. A test usually puts its settings and the server's answers in place
 * first, because make_screen calls the screen's setup, which may send the first request at once.
 * It then clicks, types or scrolls, lets wait_idle see the load through, and compares row counts,
 * status text and server hits. The window, the services and the server come from the fixture and
 * are shared by the helpers, while init and cleanup reset them and the global drag state around
 * each test. Tests that lend the services a local store or download manager delete the window
 * themselves before that local goes out of scope.
 */
#include "support/fake_http_server.h"
#include "support/test_services.h"
#include "support/map_archive.h"
#include "support/map_builder.h"
#include "support/screen_fixture.h"
#include "support/test_main.h"

#include "catalogue/beatsaver_api.h"
#include "app/app_services.h"
#include "account/bookmarks_store.h"
#include "settings/layout_mode.h"
#include "library/download_manager.h"
#include "library/quest_paths.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/drag_state.h"
#include "ui/screens/search_screen.h"
#include "catalogue/search_filters.h"
#include "ui/widgets/loading_row.h"
#include "ui/widgets/map_list.h"
#include "ui/widgets/map_row.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QUrlQuery>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

using Answer = FakeHttpServer::Answer;
using BSModels::MapPtr;
using MapBuilder::DiffDoc;
using MapBuilder::MapDoc;

namespace {

// Arrays and objects need separate QJsonDocument constructors, hence the branch. Any other kind of
// value goes through toObject(), which yields an empty object, so a bare number or string would be
// sent as {}.
QByteArray json_bytes(const QJsonValue& value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// A catalogue list as /maps/latest and /maps/plays answer it.
Answer list_page(const QList<QJsonObject>& docs)
{
    QJsonArray array;
    for (const QJsonObject& doc : docs)
        array.append(doc);
    return Answer::json(json_bytes(QJsonObject{{QStringLiteral("docs"), array}}));
}

// Both counts default to -1 and are handed on unchanged. Tests about paging give them in full: 45
// maps in 3 pages means answers of 20, 20 and 5 documents.
Answer search_page(const QList<QJsonObject>& docs, qint64 total = -1, qint64 pages = -1)
{
    return Answer::json(json_bytes(MapBuilder::search_page(docs, total, pages)));
}

// Makes count maps numbered from first, all with the same difficulties. The range is half open:
// count 10 and first 10 give maps 10 to 19, so two calls can be joined without a repeated id.
QList<QJsonObject> with_diffs(int count, int first, const QList<DiffDoc>& diffs)
{
    QList<QJsonObject> out;
    for (int n = first; n < first + count; ++n)
        out.append(MapDoc(MapBuilder::map_id(n)).song(QStringLiteral("Song %1").arg(n)).diffs(diffs).json());
    return out;
}

// Keeps the order of the maps, so comparing the result with a list checks order as well as
// content. Tests that look for repeats turn it into a set and compare sizes.
QStringList ids_of(const QList<MapPtr>& maps)
{
    QStringList ids;
    for (const MapPtr& map : maps)
        ids.append(map->id);
    return ids;
}

}  // namespace

// The raw _screen pointer is borrowed: the layout in make_screen makes the screen a child of
// _window, so it dies with the window and must not be deleted on its own.
class SearchScreenTest : public QObject, public ScreenFixture {
    Q_OBJECT

    SearchScreen* _screen = nullptr;
    // Records the failures the screen reports to its shell. Each make_screen replaces it, so the
    // counts start at zero for every screen.
    std::unique_ptr<QSignalSpy> _failures;

    // The services save to this file, so a second AppSettings object that loads it shows what
    // really reached the disk and not what is still in memory.
    QString settings_path() const { return case_folder() + QStringLiteral("/settings.cfg"); }

    // Settings and the server's first answer must be ready before this call, as setup may start
    // loading at once. It returns when the window is exposed, not when the page has arrived, so
    // tests can look at the loading state before they call wait_idle.
    void make_screen(const NavParams& params = {})
    {
        _window = new QWidget;
        _window->resize(1280, 720);
        auto* layout = new QVBoxLayout(_window);
        _screen = new SearchScreen;
        layout->addWidget(_screen);
        // The spy is connected before setup runs, so a failure reported during setup is counted
        // too.
        _failures = std::make_unique<QSignalSpy>(_screen, &Screen::toast_failure);
        _screen->setup(_services, params, Screen::TARGET_SEARCH);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }

    // Polls until the screen stops loading, then runs the events still queued. It returns at once
    // if nothing is loading, so the action that starts a load has to come first. That works for
    // scrolling and clicking because the screen turns loading on inside the call.
    void wait_idle()
    {
        QTRY_VERIFY(!_screen->loading());
        QCoreApplication::processEvents();
    }

    QScrollBar* bar() const { return _screen->scroll()->verticalScrollBar(); }

    // Moves the bar to its end, which is what makes the screen ask for the next page. It needs a
    // list longer than the view, otherwise the wait for a range above zero times out. If the bar
    // already stands at the end, setting the same value emits no change, so tests that want a
    // fresh scroll first move it a few pixels away.
    void scroll_to_end()
    {
        // Rows of the last page are laid out by posted events; the bar's range
        // is only right once they have run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        QTRY_VERIFY(bar()->maximum() > 0);
        bar()->setValue(bar()->maximum());
    }

    // The chosen mode is read from the style property of the buttons. The first button marked
    // primary wins, and a null string comes back when none is marked, which fails any comparison
    // with a real label.
    QString highlighted_mode() const
    {
        for (QPushButton* button : _screen->mode_buttons()) {
            if (button->property(AppTheme::BUTTON_PROPERTY).toString() == u"primary")
                return button->text();
        }
        return QString();
    }

    // The default of 20 is a full page, the same number the screen sends as pageSize, so the
    // screen does not take the list as finished. A shorter answer ends it.
    void serve_latest(int count = 20)
    {
        _server->on("GET", QStringLiteral("/maps/latest"), list_page(MapBuilder::maps(count)));
    }

private Q_SLOTS:
    void initTestCase() { fixture_init_case(); }

    // Drag state is global, and while a drag is on the screen ignores clicks, so one left over
    // from another test would spoil this one. The services come last because they take the case
    // folder and the server's address.
    void init()
    {
        DragState::clear();
        fixture_init();
        _services = TestServices(case_folder()).settings().api(_server->base_url()).take();
    }

    // The screen went with its window, so its pointer is only nulled. Clearing the drag state
    // again covers a test that stopped between beginning and ending a drag.
    void cleanup()
    {
        fixture_cleanup();
        _screen = nullptr;
        DragState::clear();
    }

    // The rows set the precedence: a query passed as a parameter beats the remembered one, even
    // when it is empty. With Camellia remembered and an empty parameter the screen opens on the
    // newest maps. The query column is compared as one string, so the order of its items matters
    // too.
    void first_opening_data()
    {
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<NavParams>("params");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");

        QTest::newRow("nothing remembered") << QString() << NavParams() << "Свежие карты" << "/maps/latest"
                                            << "pageSize=20&sort=FIRST_PUBLISHED";
        QTest::newRow("remembered query") << "Camellia" << NavParams() << "Поиск" << "/search/text/0"
                                          << "q=Camellia&order=Relevance&pageSize=20";
        QTest::newRow("parameter wins") << "Camellia" << NavParams::for_query("Ghost") << "Поиск"
                                        << "/search/text/0" << "q=Ghost&order=Relevance&pageSize=20";
        QTest::newRow("empty parameter") << "Camellia" << NavParams::for_query("") << "Свежие карты"
                                         << "/maps/latest" << "pageSize=20&sort=FIRST_PUBLISHED";
    }

    // Both paths are given answers, so a wrong choice of mode still completes its load and shows
    // up as a wrong path. The hit count of 1 rules out a second request, such as loading the
    // newest maps before the search.
    void first_opening()
    {
        QFETCH(QString, remembered);
        QFETCH(NavParams, params);
        QFETCH(QString, mode);
        QFETCH(QString, path);
        QFETCH(QString, query);
        _services->settings->last_search_query = remembered;
        serve_latest();
        _server->on("GET", QStringLiteral("/search/text/0"), search_page(MapBuilder::maps(3)));
        make_screen(params);
        wait_idle();
        QCOMPARE(highlighted_mode(), mode);
        QCOMPARE(_server->hits(), 1);
        QCOMPARE(_server->last_request().path, path);
        QCOMPARE(_server->last_request().query.toString(QUrl::FullyDecoded), query);
        QCOMPARE(_screen->screen_title(), QStringLiteral("BeatSaver"));
        QCOMPARE(_screen->screen_subtitle(), QStringLiteral("поиск карт и скачивание в шлем"));
    }

    // The newest maps go on page after page, each older than the last map shown.
    void latest_pages_by_upload_time()
    {
        QList<QJsonObject> first = MapBuilder::maps(20);
        // Gives the maps falling upload times, one minute apart: i = 0 gives 10:59 and i = 19
        // gives 10:40. The last map is therefore the oldest, and its time is what the next request
        // has to carry.
        for (int i = 0; i < first.size(); ++i)
            first[i].insert(QStringLiteral("uploaded"),
                            QStringLiteral("2024-05-17T10:%1:00.500Z").arg(59 - i, 2, 10, QLatin1Char('0')));
        // The answers are handed out in turn. The second page starts at number 20, so its ids
        // follow on from 0 to 19, and its five maps make it a short page that ends the list.
        _server->on_sequence("GET", QStringLiteral("/maps/latest"), {list_page(first), list_page(MapBuilder::maps(5, 20))});
        make_screen();
        wait_idle();
        QCOMPARE(_screen->row_count(), 20);
        QCOMPARE(_screen->status_text(), QStringLiteral("показано 20"));
        QVERIFY(!_screen->end_reached());
        // The cursor is the last map's upload time in whole seconds with a numeric offset:
        // 10:40:00.500Z becomes 10:40:00+00:00.
        QCOMPARE(_screen->before(), QStringLiteral("2024-05-17T10:40:00+00:00"));
        scroll_to_end();
        wait_idle();
        QCOMPARE(_server->hits(QStringLiteral("/maps/latest")), 2);
        QCOMPARE(_server->last_request().query.queryItemValue(QStringLiteral("before"), QUrl::FullyDecoded),
                 QStringLiteral("2024-05-17T10:40:00+00:00"));
        QCOMPARE(_screen->row_count(), 25);
        QVERIFY(_screen->end_reached());
        scroll_to_end();
        // Nothing is expected to happen here, so there is no state to wait for. The short pause
        // gives an unwanted request time to reach the server before the hits are counted.
        QTest::qWait(50);
        QCOMPARE(_server->hits(), 2);
        QVERIFY(_screen->loading_row()->isHidden());
    }

    // The server reports 45 maps in 3 pages, served as 100 to 119, 120 to 139 and 140 to 144. The
    // test walks through all of them and checks that each page is asked for when the list's end is
    // reached, and not before.
    void plays_pages_one_request_at_a_time()
    {
        serve_latest();
        _server->on("GET", QStringLiteral("/search/text/0"), search_page(MapBuilder::maps(20, 100), 45, 3));
        // The delay keeps page 1 on its way long enough for the scrolling below to happen while it
        // is still loading.
        _server->on("GET", QStringLiteral("/search/text/1"), search_page(MapBuilder::maps(20, 120), 45, 3).delay(300));
        _server->on("GET", QStringLiteral("/search/text/2"), search_page(MapBuilder::maps(5, 140), 45, 3));
        make_screen();
        wait_idle();
        _screen->mode_buttons().at(1)->click();
        wait_idle();
        // The best rated maps: an empty query in the server's rating order.
        QCOMPARE(_server->last_request().query.toString(QUrl::FullyDecoded),
                 QStringLiteral("q=&order=Rating&pageSize=20"));
        QCOMPARE(_screen->row_count(), 20);
        QCOMPARE(_screen->status_text(), QStringLiteral("найдено 45 · показано 20"));

        scroll_to_end();
        // Read straight after the scroll with no waiting, so the screen has to enter its loading
        // state inside the scroll itself. This is also what blocks the next scroll from sending a
        // second request.
        QVERIFY(_screen->loading());
        QVERIFY(_screen->loading_row()->isVisible());
        // More scrolling while page 1 is on its way asks for nothing more.
        bar()->setValue(bar()->maximum() - 5);
        // The bar was moved five pixels up first, because setting it to the value it already has
        // would send no signal and the check would prove nothing.
        bar()->setValue(bar()->maximum());
        wait_idle();
        QCOMPARE(_server->hits(QStringLiteral("/search/text/1")), 1);
        QCOMPARE(_server->hits(QStringLiteral("/search/text/2")), 0);
        QCOMPARE(_screen->row_count(), 40);

        scroll_to_end();
        wait_idle();
        QCOMPARE(_screen->row_count(), 45);
        QVERIFY(_screen->end_reached());
        scroll_to_end();
        QTest::qWait(50);
        QCOMPARE(_server->hits(QStringLiteral("/search/text/3")), 0);
        // Pages count from zero, so the third and last one is number 2.
        QCOMPARE(_screen->page(), 2);
        const QStringList ids = ids_of(_screen->shown_maps());
        // A set drops repeats, so a size of 45 means that no map was shown twice across the three
        // pages.
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 45);
    }

    // A long list keeps rows only near the view; the rows on show, handed
    // other maps as the list moves, show exactly the maps at their places,
    // and a press on one acts on the map it shows now.
    void long_list_rows_show_their_own_maps()
    {
        serve_latest();
        // Five pages of 20 give maps 1000 to 1099, enough for the list to be much longer than the
        // rows it keeps.
        for (int page = 0; page < 5; ++page)
            _server->on("GET", QStringLiteral("/search/text/%1").arg(page),
                        search_page(MapBuilder::maps(20, 1000 + page * 20), 100, 5));
        make_screen();
        wait_idle();
        _screen->mode_buttons().at(1)->click();
        wait_idle();
        // Four more pages are needed after the first. The limit of ten turns ends the loop if the
        // end is never reported, and the row count below then fails instead of the test hanging.
        for (int turn = 0; turn < 10 && !_screen->end_reached(); ++turn) {
            scroll_to_end();
            wait_idle();
        }
        QCOMPARE(_screen->row_count(), 100);
        // The last page made the list longer after the previous scroll, so the bar has to be moved
        // to the new end before the last row can be on show.
        scroll_to_end();
        QCoreApplication::processEvents();
        const QList<MapRow*> rows = _screen->rows();
        QVERIFY(!rows.isEmpty());
        // row_count() speaks of maps and is 100 here, while rows() holds the widgets. The bound
        // leaves room for rows kept just outside the view but fails if one is made for each map.
        QVERIFY2(rows.size() < 50, qPrintable(QString::number(rows.size())));
        MapList* list = _screen->map_list();
        // Goes through the places that have a row now. Both the row's map and its drawn title are
        // compared, since a reused row could take the new map and still show the old text.
        for (const int index : list->made_rows()) {
            auto* row = list->row_for(index);
            QCOMPARE(row->map, _screen->shown_maps().at(index));
            QCOMPARE(row->shown_title(), MapRow::title_text(*row->map));
        }
        // The last map is on show at the end, on a row made for another.
        QVERIFY(list->row_for(99));
        QVERIFY(list->made() < 60);
        QSignalSpy navigations(_screen, &Screen::navigate);
        MapRow* last = list->row_for(99);
        // A real mouse click is sent to the row, and the map in the navigation must be number 99.
        // A row that kept the map it was first made for would open the wrong one.
        QTest::mouseClick(last, Qt::LeftButton, {}, QPoint(last->width() / 2, 6));
        QCOMPARE(navigations.count(), 1);
        QCOMPARE(navigations.first().at(1).value<NavParams>().map, _screen->shown_maps().at(99));
    }

    // All three pages are full, so the end cannot be told from a short page as with the newest
    // maps. It has to come from the reported counts: 60 maps in 3 pages, so after page 2 nothing
    // more is asked for.
    void text_search_stops_at_reported_pages()
    {
        _services->settings->last_search_query = QStringLiteral("ghost");
        for (int page = 0; page < 3; ++page)
            _server->on("GET", QStringLiteral("/search/text/%1").arg(page),
                        search_page(MapBuilder::maps(20, page * 20), 60, 3));
        make_screen();
        wait_idle();
        QCOMPARE(_screen->status_text(), QStringLiteral("найдено 60 · показано 20"));
        for (int page = 1; page < 3; ++page) {
            scroll_to_end();
            wait_idle();
            QCOMPARE(_server->hits(QStringLiteral("/search/text/%1").arg(page)), 1);
        }
        QVERIFY(_screen->end_reached());
        scroll_to_end();
        QTest::qWait(50);
        QCOMPARE(_server->hits(), 3);
        QCOMPARE(_screen->row_count(), 60);
        QCOMPARE(_server->last_request().query.queryItemValue(QStringLiteral("q")), QStringLiteral("ghost"));
    }

    // The first row has an Easy, but for one saber, which does not satisfy the filter. The message
    // lists it with its kind in brackets so the user can see why it did not count. With no
    // difficulties to list, a shorter message is used.
    void filter_misses_data()
    {
        QTest::addColumn<QList<DiffDoc>>("diffs");
        QTest::addColumn<QString>("message");

        QTest::newRow("other difficulties")
            << QList<DiffDoc>{DiffDoc("Expert"), DiffDoc("ExpertPlus"), DiffDoc("Easy", "OneSaber")}
            << "Нет карт со сложностью «Easy, Hard». У найденных есть: Expert, ExpertPlus, Easy (OneSaber)";
        QTest::newRow("no difficulties") << QList<DiffDoc>{}
                                         << "Среди найденных карт нет сложности «Easy, Hard»";
    }

    // When a page leaves nothing to show, the screen asks for the next one by itself, up to
    // MAX_FILTER_MISSES more. Ten pages are on offer, so it is this limit that stops it and not
    // the end of the results.
    void filter_misses()
    {
        QFETCH(QList<DiffDoc>, diffs);
        QFETCH(QString, message);
        _services->settings->last_search_query = QStringLiteral("nothing fits");
        _services->settings->difficulty_filter = {QStringLiteral("Easy"), QStringLiteral("Hard")};
        for (int page = 0; page < 10; ++page) {
            auto docs = with_diffs(20, page * 20, diffs);
            // An empty list of difficulties is not enough for this row: the whole versions field
            // is taken out, so the screen has to cope with maps that lack it.
            if (diffs.isEmpty())
                for (QJsonObject& doc : docs)
                    doc.remove(QStringLiteral("versions"));
            _server->on("GET", QStringLiteral("/search/text/%1").arg(page), search_page(docs, 200, 10));
        }
        make_screen();
        QTRY_COMPARE(_server->hits(), 1 + SearchScreen::MAX_FILTER_MISSES);
        wait_idle();
        QTest::qWait(50);
        // The wait above ends as soon as the count is reached, so it would not notice a request
        // beyond the limit. The count is compared again after a pause to catch that.
        QCOMPARE(_server->hits(), 1 + SearchScreen::MAX_FILTER_MISSES);
        QCOMPARE(_screen->row_count(), 0);
        // The hidden maps are kept: five pages of 20 make 100 candidates, although no row is
        // shown.
        QCOMPARE(_screen->candidates().size(), 100);
        QCOMPARE(_screen->status_text(), message);

        // Without the filter the same candidates come back without a request.
        _screen->reset_button()->click();
        // The count is read right after the click, with no wait, because the rows are rebuilt from
        // the maps at hand.
        QCOMPARE(_screen->row_count(), 100);
    }

    // Both rows expect the same text. With no maps at all, the filter is not to blame, so the
    // message about missing difficulties must not appear even when a filter is set.
    void empty_answers_data()
    {
        QTest::addColumn<QStringList>("filter");
        QTest::addColumn<QString>("message");
        QTest::newRow("no filter") << QStringList() << "Ничего не найдено";
        QTest::newRow("with filter") << QStringList{"Hard"} << "Ничего не найдено";
    }

    void empty_answers()
    {
        QFETCH(QStringList, filter);
        QFETCH(QString, message);
        _services->settings->difficulty_filter = filter;
        _services->settings->last_search_query = QStringLiteral("zzzz");
        _server->on("GET", QStringLiteral("/search/text/0"), search_page({}, 0, 0));
        make_screen();
        wait_idle();
        QCOMPARE(_screen->status_text(), message);
        // An empty first page ends the search. The screen must not go on asking as it does when a
        // filter hides a whole page.
        QCOMPARE(_server->hits(), 1);
    }

    void text_search_remembers_the_query()
    {
        _services->settings->last_search_query = QStringLiteral("old");
        // The old query is put on disk first, so the later reading shows that the file was changed
        // by the search.
        _services->settings->save_to_disk();
        _server->on("GET", QStringLiteral("/search/text/0"), search_page(MapBuilder::maps(4)));
        make_screen();
        wait_idle();

        // The spaces around the word have to be gone both from the request and from the saved
        // query.
        _screen->query_edit()->setText(QStringLiteral("  Camellia  "));
        QTest::keyClick(_screen->query_edit(), Qt::Key_Return);
        wait_idle();
        QCOMPARE(_server->last_request().query.queryItemValue(QStringLiteral("q")), QStringLiteral("Camellia"));
        AppSettings reread(nullptr, settings_path());
        reread.load_from_disk();
        QCOMPARE(reread.last_search_query, QStringLiteral("Camellia"));

        // "Найти" with an empty field forgets the query and asks for nothing.
        const int hits = _server->hits();
        _screen->query_edit()->setText(QStringLiteral("   "));
        _screen->find_button()->click();
        QCOMPARE(_screen->status_text(), QStringLiteral("Введи запрос и нажми «Найти»"));
        QVERIFY(_screen->loading_row()->isHidden());
        QVERIFY(!_screen->loading());
        QCOMPARE(_screen->row_count(), 0);
        QTest::qWait(50);
        QCOMPARE(_server->hits(), hits);
        // The same object is loaded again, so the value from the first reading must be overwritten
        // by the empty query now in the file.
        reread.load_from_disk();
        QCOMPARE(reread.last_search_query, QString());
        QCOMPARE(highlighted_mode(), QStringLiteral("Поиск"));
    }

    // The three rows cover a status that reports an error, valid JSON of the wrong kind, and a
    // body that is not JSON. The second has its own message, as the request itself went through.
    void failure_and_retry_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("server error") << 500 << QByteArray("{\"error\":\"boom\"}") << "Ошибка: ";
        QTest::newRow("unexpected shape") << 200 << QByteArray("[1,2,3]") << "Не удалось разобрать ответ";
        QTest::newRow("not json") << 200 << QByteArray("<html>") << "Ошибка: ";
    }

    // The first answer fails and the second is good, so the same request succeeds when it is
    // repeated. This shows that retry sends the failed page again and that the failure leaves the
    // list once the page has arrived.
    void failure_and_retry()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        _services->settings->last_search_query = QStringLiteral("retry me");
        _server->on_sequence("GET", QStringLiteral("/search/text/0"),
                             {Answer::text(status, body, "application/json"), search_page(MapBuilder::maps(20), 20, 1)});
        make_screen();
        wait_idle();
        QVERIFY2(_screen->status_text().startsWith(expected), qPrintable(_screen->status_text()));
        // The shell's status line says it too, not only the small label.
        QCOMPARE(_failures->count(), 1);
        QCOMPARE(_failures->at(0).at(0).toString(), _screen->status_text());
        QPushButton* retry = _screen->retry_button();
        QVERIFY(retry);
        QCOMPARE(retry->text(), QStringLiteral("Повторить"));
        QVERIFY(_screen->scroll()->widget()->isAncestorOf(retry));
        QCOMPARE(_screen->row_count(), 0);

        retry->click();
        wait_idle();
        QCOMPARE(_server->hits(QStringLiteral("/search/text/0")), 2);
        QCOMPARE(_screen->row_count(), 20);
        // The button is asked for afresh and polled, as its removal may come a little after the
        // answer. The local pointer is not used after the click, since the reload takes that
        // button away.
        QTRY_VERIFY(!_screen->retry_button());
        QCOMPARE(_screen->status_text(), QStringLiteral("найдено 20 · показано 20"));
    }

    // The loading row comes and goes with every page; the list stays put.
    void loading_row_keeps_the_list_still()
    {
        // The delay leaves time to measure the head while the page is still loading.
        _server->on("GET", QStringLiteral("/maps/latest"), list_page(MapBuilder::maps(20)).delay(300));
        make_screen();
        QVERIFY(_screen->loading_row()->isVisible());
        QWidget* head = _screen->loading_row()->parentWidget();
        // Pending layout work is run before measuring, both here and after the load, so that two
        // settled layouts are compared and not one of them halfway.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const int head_height = head->height();
        const int list_top = _screen->scroll()->mapTo(_window, QPoint()).y();
        wait_idle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QVERIFY(_screen->loading_row()->isHidden());
        QCOMPARE(head->height(), head_height);
        QCOMPARE(_screen->scroll()->mapTo(_window, QPoint()).y(), list_top);
    }

    // The first page must never show a frame of empty rows squeezed into
    // the list's old height: every row is painted at its full height.
    void rows_are_laid_out_before_their_first_paint()
    {
        // Notes where each row stood at its first paint event. An event filter on the application
        // sees the event before the widget does, so the geometry is the one about to be painted.
        // It returns false to let every event go on as usual.
        struct FirstPaints : QObject {
            QHash<QWidget*, QRect> seen;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (event->type() == QEvent::Paint) {
                    // Later paints of the same row are skipped. Otherwise a corrected layout would
                    // replace the squeezed one that this test is looking for.
                    if (auto* row = qobject_cast<MapRow*>(watched); row && !seen.contains(row))
                        seen.insert(row, row->geometry());
                }
                return false;
            }
        } paints;
        // Has to be in place before the screen exists, or the first paints would be missed.
        qApp->installEventFilter(&paints);
        serve_latest(20);
        make_screen();
        wait_idle();
        QTRY_VERIFY(!paints.seen.isEmpty());
        QTest::qWait(50);
        qApp->removeEventFilter(&paints);
        QList<QRect> painted = paints.seen.values();
        // A hash gives its values in no useful order, so the rows are sorted from top to bottom
        // before neighbours are compared.
        std::sort(painted.begin(), painted.end(), [](const QRect& a, const QRect& b) { return a.y() < b.y(); });
        const int row_height = LayoutMode::row_height(false);
        for (int i = 0; i < painted.size(); ++i) {
            QVERIFY2(painted.at(i).height() >= row_height, qPrintable(QString::number(painted.at(i).height())));
            // QRect::bottom() is the last pixel inside the box, so rows that touch pass: a row at
            // 0 with height 80 ends at 79, and the next may start at 80. Rows that share even one
            // pixel fail.
            if (i > 0)
                QVERIFY(painted.at(i).top() > painted.at(i - 1).bottom());
        }
    }

    void failed_later_page_keeps_rows_and_page()
    {
        serve_latest();
        _server->on("GET", QStringLiteral("/search/text/0"), search_page(MapBuilder::maps(20, 100), 60, 3));
        // Page 1 fails once and then succeeds, so the retry has something to fetch. Page 2 has no
        // answer here because it must not be asked for.
        _server->on_sequence("GET", QStringLiteral("/search/text/1"),
                             {Answer::text(503, "busy"), search_page(MapBuilder::maps(20, 120), 60, 3)});
        make_screen();
        wait_idle();
        _screen->mode_buttons().at(1)->click();
        wait_idle();
        scroll_to_end();
        wait_idle();
        QVERIFY(_screen->status_text().startsWith(QStringLiteral("Ошибка: ")));
        QCOMPARE(_screen->row_count(), 20);
        // The page number stays on the page that failed, so the retry asks for page 1 again and
        // its 20 maps are not lost from the list.
        QCOMPARE(_screen->page(), 1);
        QVERIFY(_screen->retry_button());
        // Scrolling on must not skip the failed page.
        bar()->setValue(bar()->maximum() - 3);
        scroll_to_end();
        QTest::qWait(50);
        QCOMPARE(_server->hits(QStringLiteral("/search/text/1")), 1);
        QCOMPARE(_server->hits(QStringLiteral("/search/text/2")), 0);
        // The failure stands in the list, in the danger colour, with its one action.
        QVERIFY(_screen->failure_box());
        QVERIFY(_screen->failure_box()->isAncestorOf(_screen->retry_button()));
        QCOMPARE(_screen->note_text(), QStringLiteral("Ошибка: BeatSaver: busy"));

        // A press that ends a drag is no retry.
        DragState::begin();
        // The click is delivered while a drag is on and must be ignored. The button still being
        // there is the first sign, and the total of two hits after the real retry confirms that
        // this click sent nothing.
        _screen->retry_button()->click();
        DragState::clear();
        QVERIFY(_screen->retry_button());

        _screen->retry_button()->click();
        wait_idle();
        QCOMPARE(_server->hits(QStringLiteral("/search/text/1")), 2);
        QCOMPARE(_screen->row_count(), 40);
        // The retry button was last; new rows go where it stood.
        QCOMPARE(ids_of(_screen->shown_maps()).constLast(), MapBuilder::map_id(139));
    }

    // Covers the three buttons in turn. Pressing the current mode does nothing, a new mode empties
    // the list at once and loads its own maps, and text mode without a query waits for the user.
    // That makes two requests in all.
    void mode_switches()
    {
        serve_latest();
        _server->on("GET", QStringLiteral("/search/text/0"), search_page(MapBuilder::maps(20, 200), 20, 1));
        make_screen();
        wait_idle();
        QCOMPARE(_screen->mode(), SearchScreen::Mode::LATEST);

        _screen->mode_buttons().at(0)->click();
        QTest::qWait(30);
        QCOMPARE(_server->hits(), 1);
        QVERIFY(!_screen->loading());

        _screen->mode_buttons().at(1)->click();
        QCOMPARE(_screen->row_count(), 0);
        wait_idle();
        QCOMPARE(_screen->mode(), SearchScreen::Mode::PLAYS);
        QCOMPARE(highlighted_mode(), QStringLiteral("Популярные"));
        QCOMPARE(_screen->row_count(), 20);
        QCOMPARE(_screen->shown_maps().first()->id, MapBuilder::map_id(200));

        _screen->mode_buttons().at(2)->click();
        QCOMPARE(_screen->mode(), SearchScreen::Mode::TEXT);
        QCOMPARE(_screen->row_count(), 0);
        QCOMPARE(_screen->status_text(), QStringLiteral("Введи запрос и нажми «Найти»"));
        QCOMPARE(_server->hits(), 2);
    }

    void search_started_while_a_page_runs()
    {
        serve_latest();
        // The best rated maps and the text search share a path; the query tells them apart.
        _server->on("GET", QStringLiteral("/search/text/0"), [](const FakeHttpServer::Request& request) {
            // The rating request is held back for 250 ms so that the text search starts while it
            // is still running.
            if (request.query.queryItemValue(QStringLiteral("q")).isEmpty())
                return search_page(MapBuilder::maps(20, 300), 20, 1).delay(250);
            return search_page(MapBuilder::maps(3, 400));
        });
        make_screen();
        wait_idle();
        _screen->mode_buttons().at(1)->click();
        QVERIFY(_screen->loading());
        _screen->query_edit()->setText(QStringLiteral("abc"));
        _screen->find_button()->click();
        // The running answer belongs to the earlier search: the new one is shown.
        QTRY_COMPARE(_server->hits(QStringLiteral("/search/text/0")), 2);
        // The second hit is awaited first, so the new search is known to have reached the server.
        // The late maps numbered from 300 must not show up, neither in place of the three new ones
        // nor next to them.
        wait_idle();
        QCOMPARE(ids_of(_screen->shown_maps()),
                 (QStringList{MapBuilder::map_id(400), MapBuilder::map_id(401), MapBuilder::map_id(402)}));
        QCOMPARE(_screen->mode(), SearchScreen::Mode::TEXT);
    }

    // Twenty maps in two halves: 0 to 9 have Easy and Expert, 10 to 19 a one-saber Hard and
    // ExpertPlus. Each filter below picks a known half, so the expected counts are 10, 0 or 20,
    // and they are read right after the click because the rows come from maps already loaded.
    void filter_rebuilds_from_candidates()
    {
        auto docs = with_diffs(10, 0, {DiffDoc("Easy"), DiffDoc("Expert")});
        docs += with_diffs(10, 10, {DiffDoc("Hard", "OneSaber"), DiffDoc("ExpertPlus")});
        // The next page holds nothing more.
        _server->on_sequence("GET", QStringLiteral("/maps/latest"), {list_page(docs), list_page({})});
        make_screen();
        wait_idle();
        QCOMPARE(_screen->row_count(), 20);

        QCheckBox* easy = _screen->difficulty_checks().at(0);
        QCheckBox* hard = _screen->difficulty_checks().at(2);
        QCOMPARE(_screen->difficulty_checks().at(4)->text(), QStringLiteral("Expert+"));
        easy->click();
        QCOMPARE(_screen->row_count(), 10);
        wait_idle();
        QCOMPARE(_screen->status_text(), QStringLiteral("показано 10 · сложность: Easy"));
        QCOMPARE(_screen->filters_button()->text(), QStringLiteral("Фильтры · 1"));
        QCOMPARE(_services->settings->difficulty_filter, QStringList{"Easy"});
        hard->click();  // only a one-saber Hard exists
        QCOMPARE(_screen->row_count(), 10);
        easy->click();
        // With Easy off, only Hard is left, and the one-saber kind does not count for it. All 20
        // maps are hidden, and the message lists what they do have.
        QCOMPARE(_screen->row_count(), 0);
        QCOMPARE(_screen->status_text(),
                 QStringLiteral("Нет карт со сложностью «Hard». У найденных есть: Easy, Expert, Hard (OneSaber), ExpertPlus"));

        // The unknown name is dropped and the rest are put in the order of the check boxes, so
        // Easy comes first although it was given last.
        _screen->set_difficulty_filter({QStringLiteral("ExpertPlus"), QStringLiteral("Bogus"), QStringLiteral("Easy")});
        QCOMPARE(_screen->selected_difficulties(), (QStringList{"Easy", "ExpertPlus"}));
        QVERIFY(easy->isChecked());
        QVERIFY(!hard->isChecked());
        // A map needs just one of the chosen difficulties: ten have Easy and ten have ExpertPlus,
        // which makes all 20. The set of ids below shows that rebuilding added none twice.
        QCOMPARE(_screen->row_count(), 20);
        const QStringList ids = ids_of(_screen->shown_maps());
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 20);

        // A box toggled while the list glides goes back; the filter stays.
        DragState::begin();
        hard->click();
        QVERIFY(!hard->isChecked());
        QCOMPARE(_screen->selected_difficulties(), (QStringList{"Easy", "ExpertPlus"}));
        DragState::clear();

        _screen->reset_button()->click();
        QCOMPARE(_screen->selected_difficulties(), QStringList());
        for (QCheckBox* box : _screen->difficulty_checks())
            QVERIFY(!box->isChecked());
        QCOMPARE(_screen->row_count(), 20);
        QCOMPARE(_screen->filters_button()->text(), QStringLiteral("Фильтры"));
        QTest::qWait(30);
        // One hit for the first page and one for the empty page after it. Once the end is known,
        // no change of the filter may send another request.
        QCOMPARE(_server->hits(), 2);
    }

    // Page 0 holds nothing but Expert and page 1 nothing but Easy. Choosing Easy empties the list,
    // and since the server reported more pages, the next one is fetched without any scrolling. Its
    // first map, number 20, becomes the first row.
    void filter_reload_pages_when_more_exist()
    {
        serve_latest();
        _server->on("GET", QStringLiteral("/search/text/0"), search_page(with_diffs(20, 0, {DiffDoc("Expert")}), 60, 3));
        _server->on("GET", QStringLiteral("/search/text/1"), search_page(with_diffs(20, 20, {DiffDoc("Easy")}), 60, 3));
        make_screen();
        wait_idle();
        _screen->mode_buttons().at(1)->click();
        wait_idle();
        _screen->difficulty_checks().at(0)->click();  // Easy: none of page 0
        wait_idle();
        QCOMPARE(_server->hits(QStringLiteral("/search/text/1")), 1);
        QCOMPARE(_screen->row_count(), 20);
        QCOMPARE(_screen->shown_maps().first()->id, MapBuilder::map_id(20));
    }

    // Feeds the screen documents with wrong types, missing fields, huge and negative numbers, very
    // long text, right-to-left text and joined emoji. No request fails here: the page has to be
    // read as far as possible and every remaining map has to be drawn.
    void hostile_page_renders()
    {
        const QString huge = QString(10000, QChar(u'щ'));
        const QString rtl = QStringLiteral("שיר ערב مرحبا بالعالم");
        const QString emoji = QStringLiteral("🎵🔥👩‍👩‍👧‍👦🏳️‍🌈 \u202Eevil\u202C");
        QJsonArray docs{
            QJsonObject{{"id", 5}, {"name", 12345}, {"metadata", "oops"}, {"stats", QJsonArray{1, 2}},
                        {"versions", QJsonObject{{"a", 1}}}, {"uploader", QJsonValue::Null},
                        {"ranked", "yes"}, {"automapper", 3}},
            QJsonObject{{"id", QJsonArray{"x"}}, {"name", QJsonArray{"x"}},
                        {"metadata", QJsonObject{{"bpm", "fast"}, {"duration", "long"}, {"songAuthorName", QJsonObject{{"a", 1}}},
                                                 {"levelAuthorName", rtl}}},
                        {"stats", QJsonObject{{"upvotes", "many"}, {"downvotes", -5}, {"downloads", 1e300}, {"plays", -1e300}}},
                        {"versions", QJsonArray{"str", QJsonObject{{"diffs", "none"}, {"coverURL", 7}, {"previewURL", QJsonArray{}}},
                                                QJsonValue::Null}}},
            MapDoc("big").song(huge, huge).name(huge).level_author(huge).uploaded(huge).json(),
            MapDoc("rtl").song(rtl, rtl).name(rtl).level_author(emoji).json(),
            MapDoc("emo").song(emoji, emoji).name(emoji).bpm(-3).duration(-10).json(),
            QJsonObject{},
            QJsonObject{{"versions", QJsonArray{QJsonObject{{"diffs", QJsonArray{
                QJsonObject{{"difficulty", 5}, {"characteristic", QJsonValue::Null}, {"stars", "high"}},
                "x",
                QJsonObject{{"difficulty", "Expert"}, {"characteristic", QJsonArray{"Standard"}}, {"nps", "∞"}}}}}}}},
            1, "str", QJsonValue::Null, QJsonArray{},
        };
        // The counts are broken as well: a word in place of the total, and a negative number of
        // pages.
        const QJsonObject page{{"docs", docs}, {"info", QJsonObject{{"total", "lots"}, {"pages", -3}}}};
        _services->settings->last_search_query = QStringLiteral("hostile");
        _server->on("GET", QStringLiteral("/search/text/0"), Answer::json(json_bytes(page)));
        make_screen();
        wait_idle();
        // The list has eleven entries. The seven objects each become a map, even the empty one,
        // while the number, the string, the null and the array are dropped.
        QCOMPARE(_screen->row_count(), 7);
        QCOMPARE(_screen->candidates().size(), 7);
        // Grabbing the window paints it on the spot, so the drawing code runs over these values
        // now. It is repeated for the portrait layout and with a filter on, since both draw the
        // rows anew.
        QVERIFY(!_window->grab().isNull());
        QCOMPARE(_screen->map_list()->row_for(2)->shown_title(), huge);

        _services->set_portrait(true);
        _window->resize(720, 1280);
        QCoreApplication::processEvents();
        QVERIFY(!_window->grab().isNull());
        _screen->difficulty_checks().at(3)->click();  // Expert
        QVERIFY(!_window->grab().isNull());
    }

    void row_actions()
    {
        const QJsonObject doc = MapDoc("dl1").song(QStringLiteral("Ghost"), QStringLiteral("Camellia"))
                                    .set_version(QStringLiteral("downloadURL"), _server->url(QStringLiteral("/zip/dl1.zip")))
                                    .json();
        _server->on("GET", QStringLiteral("/maps/latest"), list_page({doc}));
        // The archive is refused, so the job starts and ends without installing a map. This test
        // is about the row's buttons and not about the download's result.
        _server->on("GET", QStringLiteral("/zip/dl1.zip"), Answer::text(404, "missing"));
        DownloadManager downloads(_services->settings);
        _services->downloads = &downloads;
        make_screen();
        wait_idle();
        MapRow* row = _screen->rows().first();

        QSignalSpy navigations(_screen, &Screen::navigate);
        // The row's signal is sent directly to check that the screen turns it into a navigation
        // with the same map, without depending on where the row takes clicks.
        Q_EMIT row->open_requested(row->map);
        QCOMPARE(navigations.count(), 1);
        QCOMPARE(navigations.first().at(0).value<Target>(), Target::MAP);
        QCOMPARE(navigations.first().at(1).value<NavParams>().map, row->map);

        QSignalSpy toasts(_screen, &Screen::toast);
        row->download_button()->click();
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts.first().first().toString(), QStringLiteral("Скачиваю «Ghost - Camellia» в Beat Saber"));
        QCOMPARE(downloads.jobs.size(), 1);
        QCOMPARE(downloads.jobs.first()->target_id, QStringLiteral("beat_saber"));
        QCOMPARE(downloads.jobs.first()->map, row->map);
        // The manager is a local object, so its job has to finish before the test goes on to its
        // end. The longer limit leaves time for the download to fail.
        QTRY_VERIFY_WITH_TIMEOUT(!downloads.is_busy(), 15000);

        // Without a bookmarks store a toggle has nothing to change.
        row->bookmark_box()->click();
        QVERIFY(!row->bookmark_box()->isChecked());
        // The screen reaches the manager through the services, so the window must go before the
        // manager is destroyed at the end of this function, which is earlier than cleanup. The
        // pointer is nulled so that nothing later uses the dead window.
        delete _window;
        _window = nullptr;
    }

    void bookmark_box_toggles_the_local_bookmark()
    {
        _server->on("GET", QStringLiteral("/maps/latest"),
                    list_page({MapDoc("bm1").song(QStringLiteral("Ghost"), QStringLiteral("Camellia")).json()}));
        // The serial number in the file name gives the store a file of its own, so bookmarks from
        // another test cannot be found in it.
        BookmarksStore store(nullptr, _dir.filePath(QStringLiteral("bookmarks-%1.json").arg(_serial)));
        _services->bookmarks = &store;
        make_screen();
        wait_idle();
        MapRow* row = _screen->rows().first();
        QVERIFY(!row->bookmark_box()->isChecked());
        QSignalSpy toasts(_screen, &Screen::toast);
        row->bookmark_box()->click();
        // The message is awaited first. The store, the box and its tool tip are compared after
        // that, when the change has been made.
        QTRY_COMPARE(toasts.count(), 1);
        QCOMPARE(toasts.first().first().toString(), QStringLiteral("В закладках: Ghost - Camellia"));
        QVERIFY(store.has(QStringLiteral("bm1")));
        QVERIFY(row->bookmark_box()->isChecked());
        QCOMPARE(row->bookmark_box()->toolTip(), QStringLiteral("В закладках"));
        row->bookmark_box()->click();
        QTRY_COMPARE(toasts.count(), 2);
        QCOMPARE(toasts.last().first().toString(), QStringLiteral("Убрано из закладок: Ghost - Camellia"));
        QVERIFY(!row->bookmark_box()->isChecked());
        QCOMPARE(store.count(), 0);
        // The store is a local object that the screen still points to, so the window has to be
        // deleted first.
        delete _window;
        _window = nullptr;
    }

    void finished_download_marks_its_rows()
    {
        // A map left by an earlier run could make the row show as installed from the start. The
        // folder is emptied here and again at the end, so this test neither depends on old files
        // nor leaves any to others.
        QDir(QuestPaths::resolve(QStringLiteral("/sdcard"))).removeRecursively();
        const QList<MapArchive::Entry> files = MapArchive::synthetic_map(QStringLiteral("Ghost"));
        // The listed hash is worked out from the very files served in the archive, so the
        // installed map can be recognised as the one in this row.
        const QJsonObject doc = MapDoc("dl2").song(QStringLiteral("Ghost"), QStringLiteral("Camellia"))
                                    .set_version(QStringLiteral("hash"), MapArchive::beatsaver_hash(files))
                                    .set_version(QStringLiteral("downloadURL"), _server->url(QStringLiteral("/zip/dl2.zip")))
                                    .json();
        _server->on("GET", QStringLiteral("/maps/latest"), list_page({doc}));
        _server->on("GET", QStringLiteral("/zip/dl2.zip"), Answer::text(200, MapArchive::zip_bytes(files), "application/zip"));
        DownloadManager downloads(_services->settings);
        _services->downloads = &downloads;
        make_screen();
        wait_idle();
        MapRow* row = _screen->rows().first();
        QCOMPARE(row->download_button()->text(), QStringLiteral("Скачать"));

        row->download_button()->click();
        // The text changes without a reload of the list: the finished download has to reach the
        // row that is already on show.
        QTRY_COMPARE_WITH_TIMEOUT(row->download_button()->text(), QStringLiteral("Установлена"), 15000);
        QVERIFY(!row->download_button()->isEnabled());
        delete _window;
        _window = nullptr;
        QDir(QuestPaths::resolve(QStringLiteral("/sdcard"))).removeRecursively();
    }

    // A query that names a map's key opens that map's screen.
    void key_opens_its_map_data()
    {
        // In the first two rows the search answers with a redirect to a key, and the map behind it
        // is either there or gone. In the last row there is no redirect, so the map itself is not
        // asked for. Both failures give the same note with the key the user typed.
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");  // of /maps/id/25f; 0: not asked
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("note");
        QTest::newRow("chat command") << "!bsr 25f" << 200 << true << "";
        QTest::newRow("redirect to a map that went away") << "key:25f" << 404 << false
                                                          << "Карты с ключом «25f» нет на BeatSaver";
        QTest::newRow("no such key: no redirect") << "https://beatsaver.com/maps/ffff1" << 0 << false
                                                  << "Карты с ключом «ffff1» нет на BeatSaver";
    }

    void key_opens_its_map()
    {
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(bool, opened);
        QFETCH(QString, note);
        _services->settings->last_search_query = query;
        // The status doubles as a switch: any value above zero means that the search redirects,
        // and 0 means that it finds nothing.
        if (status > 0)
            _server->on("GET", QStringLiteral("/search/text/0"), Answer::json("{\"redirect\":\"25f\"}"));
        else
            _server->on("GET", QStringLiteral("/search/text/0"), search_page({}, 0, 0));
        _server->on("GET", QStringLiteral("/maps/id/25f"),
                    status == 200 ? Answer::json(json_bytes(MapDoc("25f").song(QStringLiteral("Key Song")).json()))
                                  : Answer::json("{\"error\":\"Not Found\"}", 404));
        make_screen();
        QSignalSpy opens(_screen, &Screen::navigate);
        wait_idle();
        QTRY_VERIFY(!_screen->loading());
        QCOMPARE(_server->hits(QStringLiteral("/maps/id/25f")), status > 0 ? 1 : 0);
        QCOMPARE(opens.count(), opened ? 1 : 0);
        if (opened) {
            QCOMPARE(opens.first().at(0).value<Target>(), Target::MAP);
            const MapPtr shown = opens.first().at(1).value<NavParams>().map;
            QVERIFY(shown);
            QCOMPARE(shown->id, QStringLiteral("25f"));
        }
        else
            QCOMPARE(_screen->note_text(), note);
        // A key search fills no list, whether the map opens or is missing.
        QCOMPARE(_screen->row_count(), 0);
    }

    void sort_order_is_sent_and_remembered()
    {
        _services->settings->last_search_query = QStringLiteral("ghost");
        _server->on("GET", QStringLiteral("/search/text/0"), search_page(MapBuilder::maps(3)));
        make_screen();
        wait_idle();
        QCOMPARE(_screen->order_box()->currentText(), QStringLiteral("По совпадению"));
        _screen->order_box()->setCurrentIndex(3);
        // Changing the index in code does not emit activated, which Qt keeps for a choice made by
        // the user. The test sends it by hand so that the screen reacts as to a real choice.
        Q_EMIT _screen->order_box()->activated(3);
        wait_idle();
        QCOMPARE(_server->last_request().query.queryItemValue(QStringLiteral("order")), QStringLiteral("Curated"));
        AppSettings reread(nullptr, settings_path());
        reread.load_from_disk();
        QCOMPARE(reread.search_order, QStringLiteral("Curated"));
        // The newest maps keep their own order.
        _screen->mode_buttons().at(0)->click();
        wait_idle();
        QCOMPARE(_server->last_request().path, QStringLiteral("/maps/latest"));
    }

    // Without filters the newest maps have a path of their own. With filters on, they are asked
    // for through the search in the order Latest, so both rows expect the same path and differ in
    // the order.
    void server_filters_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("order");
        QTest::newRow("newest maps go through the search") << 0 << "/search/text/0" << "Latest";
        QTest::newRow("best rated") << 1 << "/search/text/0" << "Rating";
    }

    void server_filters()
    {
        QFETCH(int, mode);
        QFETCH(QString, path);
        QFETCH(QString, order);
        serve_latest();
        // One map slips through the asked-for filter: it is not shown.
        QList<QJsonObject> docs = MapBuilder::maps(3);
        // Map 1 is marked as using a mod that the filter below excludes, although the server
        // returns it anyway. The screen checks the maps again itself, so maps 0 and 2 are left.
        docs[1] = MapDoc(MapBuilder::map_id(1)).diffs({DiffDoc("Expert").set(QStringLiteral("ne"), true)}).json();
        _server->on("GET", QStringLiteral("/search/text/0"), search_page(docs, 3, 1));
        make_screen();
        wait_idle();
        _screen->set_mode(SearchScreen::Mode(mode));
        wait_idle();
        // Three filters are set: a lowest note rate of 4, curated maps, and one excluded mod. They
        // are sent as minNps=4, curated=true and noodle=false, and the button counts them as 3.
        SearchFilters filters;
        filters.nps_from = 4;
        filters.curated = true;
        filters.set_rule(BSModels::Mod::Noodle, SearchFilters::ModRule::Excluded);
        _screen->set_filters(filters);
        wait_idle();
        QCOMPARE(_server->last_request().path, path);
        const QUrlQuery sent = _server->last_request().query;
        QCOMPARE(sent.queryItemValue(QStringLiteral("order")), order);
        QCOMPARE(sent.queryItemValue(QStringLiteral("minNps")), QStringLiteral("4"));
        QCOMPARE(sent.queryItemValue(QStringLiteral("curated")), QStringLiteral("true"));
        QCOMPARE(sent.queryItemValue(QStringLiteral("noodle")), QStringLiteral("false"));
        QCOMPARE(ids_of(_screen->shown_maps()), (QStringList{MapBuilder::map_id(0), MapBuilder::map_id(2)}));
        QCOMPARE(_screen->filters_button()->text(), QStringLiteral("Фильтры · 3"));
        AppSettings reread(nullptr, settings_path());
        reread.load_from_disk();
        // The filters are turned back from their saved JSON and compared as a whole, so a field
        // lost in saving would show here.
        QVERIFY(SearchFilters::from_json(reread.search_filters) == filters);

        // The panel folds away and is remembered so.
        _screen->set_filters_open(true);
        QVERIFY(_screen->filter_panel()->isVisible());
        _screen->filters_button()->click();
        QVERIFY(!_screen->filters_open());
        reread.load_from_disk();
        QVERIFY(!reread.search_filters_open);
        _screen->filters_button()->click();
        reread.load_from_disk();
        QVERIFY(reread.search_filters_open);
        _screen->clear_filters_button()->click();
        wait_idle();
        QCOMPARE(_screen->filters_button()->text(), QStringLiteral("Фильтры"));
    }

    // Every button of the tab keeps its place while a page is asked for,
    // arrives, and fails.
    void buttons_stay_put_through_a_page()
    {
        // The panel is opened so that its buttons are measured along with those of the head.
        _services->settings->search_filters_open = true;
        _server->on_sequence("GET", QStringLiteral("/maps/latest"),
                             {list_page(MapBuilder::maps(20)).delay(200), Answer::text(500, "")});
        make_screen();
        // Collects the boxes of the visible buttons outside the list, relative to the screen. The
        // order is that of the widget tree, so two results can be compared item by item, and a
        // button that appears or vanishes changes the length and fails too.
        const auto geometry = [this] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QList<QRect> boxes;
            for (QAbstractButton* button : _screen->findChildren<QAbstractButton*>()) {
                bool in_list = false;  // rows and the failure come and go in the list
                // Walks up through all parents, as a button in a row lies several levels below the
                // scroll area.
                for (QWidget* up = button; up; up = up->parentWidget())
                    in_list = in_list || up == _screen->scroll();
                if (in_list || button->isHidden())
                    continue;
                boxes.append(QRect(button->mapTo(_screen, QPoint()), button->size()));
            }
            return boxes;
        };
        // The first answer is delayed so that the page is still loading here. The boxes taken now
        // are the standard for both later states: page arrived and page failed.
        QVERIFY(_screen->loading());
        const QList<QRect> busy = geometry();
        wait_idle();
        QCOMPARE(_screen->row_count(), 20);
        QCOMPARE(geometry(), busy);
        scroll_to_end();
        wait_idle();
        QVERIFY(_screen->retry_button());
        QCOMPARE(geometry(), busy);
    }

    // At the design size the head leaves room for three whole rows.
    void three_rows_fit_under_the_head()
    {
        serve_latest();
        make_screen();
        // The screen's share of a 1280x720 window: the shell keeps its title and footer.
        _window->layout()->setContentsMargins(0, 0, 0, 0);
        // The margins are removed first, so the screen gets the full 557 pixels and not a part of
        // them.
        _window->resize(1280, 557);
        wait_idle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        const int view = _screen->scroll()->viewport()->height();
        int whole = 0;
        for (MapRow* row : _screen->rows()) {
            const QRect box(row->mapTo(_screen->scroll()->viewport(), QPoint()), row->size());
            // The bottom edge is the last pixel inside the row, so the comparison is strict: a row
            // from 0 to 99 is whole in a view 100 pixels high. Rows cut at either edge are not
            // counted.
            if (box.top() >= 0 && box.bottom() < view)
                ++whole;
        }
        QVERIFY2(whole >= 3, qPrintable(QStringLiteral("%1 rows in %2 px").arg(whole).arg(view)));
    }

    // The client is taken away before the screen is made. The message is expected right after
    // setup, with no wait, because without a client no load can start.
    void without_client()
    {
        _services->api.reset();
        make_screen();
        QCOMPARE(_screen->status_text(), QStringLiteral("Нет связи с BeatSaver"));
        QVERIFY(_screen->loading_row()->isHidden());
    }

    void list_survives_a_tab_switch()
    {
        // The empty second page ends the list. Any request after the switch would then be a
        // needless reload, and the hit count would show it.
        _server->on_sequence("GET", QStringLiteral("/maps/latest"), {list_page(MapBuilder::maps(20)), list_page({})});
        make_screen();
        wait_idle();
        scroll_to_end();
        wait_idle();
        QCOMPARE(_server->hits(), 2);
        // A place in the middle of the list, so a list that was rebuilt or sent back to its top
        // would be noticed.
        bar()->setValue(300);
        const QList<MapRow*> before = _screen->rows();
        _screen->hide();
        QCoreApplication::processEvents();
        _screen->show();
        _screen->on_resume();
        QCoreApplication::processEvents();
        // The row pointers themselves are compared: the same widgets have to be there, not new
        // ones that show the same maps.
        QCOMPARE(_screen->rows(), before);
        QCOMPARE(bar()->value(), 300);
        QCOMPARE(_server->hits(), 2);
    }
};

QTEST_MAIN(SearchScreenTest)
#include "search_screen_test.moc"
