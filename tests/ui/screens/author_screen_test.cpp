/*
 * Runs the author screen against a local fake HTTP server that serves one user's profile and
 * numbered pages of maps. A test first registers the answers, then opens the screen, because
 * opening it is what sends the profile request; the map pages follow a profile that could be read.
 * Further pages are asked for when the list is scrolled, when the window grows or when a page
 * leaves room below it, and a page of fewer than 20 maps ends the list. settle() and
 * scroll_to_end() let the posted layout work finish, so the request counts compared afterwards are
 * stable.
 */
#include "support/fake_http_server.h"
#include "support/test_services.h"
#include "support/map_builder.h"
#include "support/screen_fixture.h"
#include "support/screen_host.h"
#include "support/test_main.h"

#include "catalogue/beatsaver_api.h"
#include "app/app_services.h"
#include "account/bookmarks_store.h"
#include "library/download_manager.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/screens/author_screen.h"
#include "ui/widgets/failure_notice.h"
#include "ui/widgets/loading_row.h"
#include "ui/widgets/map_list.h"
#include "ui/widgets/map_row.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

using Answer = FakeHttpServer::Answer;

namespace {

constexpr qint64 USER_ID = 4284;

// Answers with count maps numbered from first: maps_page(5, 40) holds maps 40 to 44. A count of 0
// gives a valid answer with an empty docs array, not an error.
Answer maps_page(int count, int first)
{
    QJsonArray docs;
    for (const QJsonObject& doc : MapBuilder::maps(count, first))
        docs.append(doc);
    return Answer::json(QJsonDocument(QJsonObject{{QStringLiteral("docs"), docs}}).toJson(QJsonDocument::Compact));
}

Answer profile(const MapBuilder::UserDoc& user)
{
    return Answer::json(QJsonDocument(user.json()).toJson(QJsonDocument::Compact));
}

// Pages count from 0, so maps_path(1) is "/maps/uploader/4284/1", the second page.
QString maps_path(int page)
{
    return QStringLiteral("/maps/uploader/%1/%2").arg(USER_ID).arg(page);
}

}  // namespace

class AuthorScreenTest : public QObject, public ScreenFixture {
    Q_OBJECT

    AuthorScreen* _screen = nullptr;

    // QVERIFY returns from this helper only. If the window is never exposed the test is marked
    // failed, but the caller still runs on.
    void open(const NavParams& params, QSize size = {1280, 720})
    {
        _screen = new AuthorScreen;
        _window = host_screen(_screen, _services, params, Screen::TARGET_AUTHOR, size);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }

    // The name passed here is what the title shows until the profile brings its own.
    void open_author(QSize size = {1280, 720})
    {
        open(NavParams::for_author(USER_ID, QStringLiteral("from the map")), size);
    }

    void serve_profile() { _server->on("GET", QStringLiteral("/users/id/%1").arg(USER_ID), profile(MapBuilder::UserDoc(USER_ID))); }

    // Counts page requests alone. The server's hits() would include the profile request as well.
    int map_requests() const
    {
        int count = 0;
        for (const FakeHttpServer::Request& request : _server->requests()) {
            if (request.path.startsWith(QStringLiteral("/maps/uploader/")))
                ++count;
        }
        return count;
    }

    // Waits twice because laying out the rows can itself start the next page: the first wait ends
    // the current load, the posted events place its rows, and the second wait covers a load they
    // set off.
    void settle()
    {
        QTRY_VERIFY(!_screen->loading());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        QTRY_VERIFY(!_screen->loading());
    }

    void scroll_to_end()
    {
        // The rows of the last page are laid out by posted events; the bar's
        // range is only right once they have run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        QScrollBar* bar = _screen->scroll()->verticalScrollBar();
        // Holds only when the rows are taller than the viewport, so this helper needs a list long
        // enough to scroll.
        QTRY_VERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        settle();
    }

private Q_SLOTS:
    void initTestCase() { fixture_init_case(); }

    void init()
    {
        fixture_init();
        // The API client is pointed at the fake server's address, so fixture_init() must come
        // first to have that server running.
        _services = TestServices(case_folder()).settings().api(_server->base_url()).take();
    }

    void cleanup()
    {
        fixture_cleanup();
        // The fixture does not know this pointer, so it is cleared here once the window is gone.
        _screen = nullptr;
    }

    void without_an_id_asks_nothing_data()
    {
        QTest::addColumn<NavParams>("params");
        // A missing id, zero and a negative number must all be treated as no author at all.
        QTest::newRow("no id") << NavParams();
        QTest::newRow("id 0") << NavParams::for_author(0, QString());
        QTest::newRow("negative id") << NavParams::for_author(-7, QString());
    }

    void without_an_id_asks_nothing()
    {
        QFETCH(NavParams, params);
        open(params);
        QCOMPARE(_screen->status_text(), QStringLiteral("Не указан автор"));
        // A request would need turns of the event loop to reach the server; without this wait,
        // zero hits would prove little.
        QTest::qWait(50);
        QCOMPARE(_server->hits(), 0);
        QCOMPARE(_screen->screen_title(), QStringLiteral("Маппер"));
        QCOMPARE(_screen->screen_subtitle(), QStringLiteral("профиль автора карт"));
        QVERIFY(_screen->wants_back_button());
    }

    void profile_failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("404") << 404 << QByteArray("{}") << "Не удалось загрузить профиль: Не найдено (404)";
        // The transfer succeeds here with status 200, but an array is no user record, so the text
        // differs from that of an HTTP error.
        QTest::newRow("not a user record") << 200 << QByteArray("[1, 2]") << "Профиль не разобран";
    }

    void profile_failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        _server->on("GET", QStringLiteral("/users/id/%1").arg(USER_ID), Answer::json(body, status));
        open_author();
        QCOMPARE(_screen->status_text(), QStringLiteral("Загружаю профиль…"));
        QCOMPARE(_screen->screen_title(), QStringLiteral("from the map"));
        QTRY_COMPARE(_screen->status_text(), text);
        QTest::qWait(50);
        // No map page is asked for after a profile that failed or could not be read.
        QCOMPARE(map_requests(), 0);
    }

    void profile_panel()
    {
        // The numbers are picked to show the rounding: 123456 becomes "123.5 тыс.", 12345 becomes
        // "12.3 тыс.", 171.26 becomes 171.3 and 87.24 becomes 87.2. A length of 185.9 seconds
        // drops its fraction and reads 3:05. The description comes with spaces around it that the
        // label must not show.
        _server->on("GET", QStringLiteral("/users/id/%1").arg(USER_ID),
                    profile(MapBuilder::UserDoc(USER_ID, QStringLiteral("Kival"))
                                .description(QStringLiteral("  Hello there  "))
                                .totals(45, 123456, 789, 87.24)
                                .followers(12345)
                                .verified()
                                .set(QStringLiteral("curator"), true)
                                .set(QStringLiteral("admin"), true)
                                .set(QStringLiteral("type"), QStringLiteral("SIMPLE"))
                                .set_stats(QStringLiteral("rankedMaps"), 3)
                                .set_stats(QStringLiteral("avgBpm"), 171.26)
                                .set_stats(QStringLiteral("avgDuration"), 185.9)
                                .set_stats(QStringLiteral("firstUpload"), QStringLiteral("2019-05-07T12:30:00.000Z"))
                                .set_follow(QStringLiteral("follows"), 7)));
        _server->on("GET", maps_path(0), maps_page(0, 0));
        open_author();
        QTRY_VERIFY(_screen->user());
        QCOMPARE(_screen->screen_title(), QStringLiteral("Kival"));
        QCOMPARE(_screen->shown_chips(), (QStringList{QStringLiteral("Verified mapper"), QStringLiteral("Куратор"),
                                                      QStringLiteral("Администратор"), QStringLiteral("SIMPLE")}));
        QCOMPARE(_screen->description_label()->text(), QStringLiteral("Hello there"));
        // Joined as "title=value" in display order, so one comparison covers the titles, the
        // values and their sequence.
        QStringList counters;
        for (const AuthorScreen::Counter& counter : _screen->shown_counters())
            counters.append(counter.title + u'=' + counter.value);
        QCOMPARE(counters, (QStringList{QStringLiteral("Карт всего=45"), QStringLiteral("Голоса за=123.5 тыс."),
                                        QStringLiteral("Голоса против=789"), QStringLiteral("Ранкед-карт=3"),
                                        QStringLiteral("Средний BPM=171.3"), QStringLiteral("Средняя оценка=87.2"),
                                        QStringLiteral("Средняя длина=3:05"), QStringLiteral("Подписчики=12.3 тыс."),
                                        QStringLiteral("Подписки=7"), QStringLiteral("Первый аплоад=2019-05-07")}));
        // The page served is empty, which reads as an author without maps although the profile
        // claims 45.
        QTRY_COMPARE(_screen->maps_status_text(), QStringLiteral("У автора пока нет карт"));
    }

    void first_upload_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("shown");
        // 1557232200 seconds is 12:30 UTC on 7 May 2019; the next row gives the same number as a
        // string.
        QTest::newRow("seconds") << QJsonValue(1557232200) << "2019-05-07";
        QTest::newRow("seconds as text") << QJsonValue(QStringLiteral("1557232200")) << "2019-05-07";
        QTest::newRow("ISO text") << QJsonValue(QStringLiteral("2019-05-07T23:30:00Z")) << "2019-05-07";
        // 01:30 at +03:00 is 22:30 UTC on the day before, so the date shown is the UTC one. The
        // 23:30Z row checks the same from the other side: a zone ahead of UTC would already have
        // the 8th.
        QTest::newRow("ISO text with offset") << QJsonValue(QStringLiteral("2019-05-08T01:30:00+03:00")) << "2019-05-07";
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "";
        QTest::newRow("zero") << QJsonValue(0) << "";
        QTest::newRow("not a date") << QJsonValue(QStringLiteral("soon")) << "";
        QTest::newRow("an object") << QJsonValue(QJsonObject{}) << "";
    }

    void first_upload()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, shown);
        QCOMPARE(AuthorScreen::first_upload_text(value), shown);
        BSModels::User user;
        // An undefined value stands for a missing key, so nothing is put into the stats for it.
        if (!value.isUndefined())
            user.stats.insert(QStringLiteral("firstUpload"), value);
        bool has_cell = false;
        for (const AuthorScreen::Counter& counter : AuthorScreen::counters_for(user))
            has_cell = has_cell || counter.title == u"Первый аплоад";
        // The counter exists exactly when there is a date to show; an unreadable value leaves no
        // empty cell.
        QCOMPARE(has_cell, !shown.isEmpty());
    }

    void pages_until_a_short_page()
    {
        serve_profile();
        // Two full pages and one of 5: 20 + 20 + 5 = 45 rows in three requests. The short page
        // tells the screen to stop.
        _server->on("GET", maps_path(0), maps_page(20, 0));
        _server->on("GET", maps_path(1), maps_page(20, 20));
        _server->on("GET", maps_path(2), maps_page(5, 40));
        open_author();
        QTRY_COMPARE(_screen->row_count(), 20);
        settle();
        QCOMPARE(_screen->maps_status_text(), QStringLiteral("показано карт: 20"));
        // At 1280x720 the first 20 rows are enough, so the second page waits for a scroll.
        QCOMPARE(map_requests(), 1);
        scroll_to_end();
        QTRY_COMPARE(_screen->row_count(), 40);
        scroll_to_end();
        QTRY_COMPARE(_screen->row_count(), 45);
        settle();
        QVERIFY(_screen->end_reached());
        QCOMPARE(_screen->maps_status_text(), QStringLiteral("показано карт: 45"));
        // Past the end, another scroll must not ask for page 3; the total stays at three requests.
        scroll_to_end();
        QTest::qWait(50);
        QCOMPARE(map_requests(), 3);
        QCOMPARE(_screen->shown_maps().first()->id, MapBuilder::map_id(0));
        QCOMPARE(_screen->shown_maps().last()->id, MapBuilder::map_id(44));
    }

    void a_long_list_pages_to_its_end()
    {
        serve_profile();
        for (int page = 0; page < 8; ++page)
            _server->on("GET", maps_path(page), maps_page(20, page * 20));
        // Eight full pages hold maps 0 to 159 and this one 160 to 164, hence 165 rows and nine
        // requests.
        _server->on("GET", maps_path(8), maps_page(5, 160));
        open_author();
        QTRY_COMPARE(_screen->row_count(), 20);
        // Eight scrolls are enough after the first page. The limit of 12 ends the loop if the list
        // never reports its end, and the check below then fails.
        for (int turn = 0; turn < 12 && !_screen->end_reached(); ++turn)
            scroll_to_end();
        QVERIFY(_screen->end_reached());
        QCOMPARE(_screen->row_count(), 165);
        QCOMPARE(map_requests(), 9);
    }

    void exactly_one_full_page()
    {
        serve_profile();
        _server->on("GET", maps_path(0), maps_page(20, 0));
        // A page of exactly 20 cannot tell whether more follow, so the screen has to ask once
        // more; the empty answer ends the list and leaves the count at 20.
        _server->on("GET", maps_path(1), maps_page(0, 0));
        open_author();
        QTRY_COMPARE(_screen->row_count(), 20);
        scroll_to_end();
        QTRY_VERIFY(_screen->end_reached());
        QCOMPARE(map_requests(), 2);
        QCOMPARE(_screen->maps_status_text(), QStringLiteral("показано карт: 20"));
    }

    void a_tall_window_pages_without_scrolling()
    {
        serve_profile();
        _server->on("GET", maps_path(0), maps_page(20, 0));
        _server->on("GET", maps_path(1), maps_page(20, 20));
        _server->on("GET", maps_path(2), maps_page(3, 40));
        // Twice the visible height plus the margin is more than 40 rows here,
        // so no scroll position ever changes: the arrival of a page must page on.
        open_author({720, 4000});
        // All three pages arrive with no scroll at all: 20 + 20 + 3 = 43.
        QTRY_COMPARE(_screen->row_count(), 43);
        QTRY_VERIFY(_screen->end_reached());
        QCOMPARE(map_requests(), 3);
    }

    void growing_the_window_pages_on()
    {
        serve_profile();
        _server->on("GET", maps_path(0), maps_page(20, 0));
        _server->on("GET", maps_path(1), maps_page(4, 20));
        open_author();
        QTRY_COMPARE(_screen->row_count(), 20);
        settle();
        QCOMPARE(map_requests(), 1);
        // The list is not scrolled here. The greater height alone must bring in the second page,
        // 20 + 4 = 24 rows.
        _window->resize(1280, 2400);
        QTRY_COMPARE(_screen->row_count(), 24);
        QCOMPARE(map_requests(), 2);
    }

    void a_failed_page_is_asked_for_again()
    {
        serve_profile();
        _server->on("GET", maps_path(0), maps_page(20, 0));
        // The first request for page 1 fails and the second gets maps 20 to 24, so the retry must
        // ask for the same page to reach 25 rows.
        _server->on_sequence("GET", maps_path(1), {Answer::json("{}", 404), maps_page(5, 20)});
        open_author();
        QTRY_COMPARE(_screen->row_count(), 20);
        scroll_to_end();
        QTRY_VERIFY(_screen->retry_button());
        QCOMPARE(_screen->maps_status_text(), QStringLiteral("Ошибка загрузки карт: Не найдено (404)"));
        QCOMPARE(_screen->row_count(), 20);
        // Shown as a failure: the notice under the rows, its action the retry.
        QVERIFY(_screen->failure_notice()->is_showing());
        QCOMPARE(_screen->failure_notice()->action_button(), _screen->retry_button());
        QCOMPARE(_screen->failure_notice()->message(), _screen->maps_status_text());
        QVERIFY(_screen->failure_notice()->geometry().top() >= _screen->map_list()->geometry().bottom());
        // Scrolling on does not skip the failed page.
        _screen->scroll()->verticalScrollBar()->setValue(0);
        // The bar was just set to 0, so this is a real change of value. Setting a scroll bar to
        // where it already stands signals nothing.
        scroll_to_end();
        // Page 0 and the one failed try at page 1: only the retry button may ask again.
        QCOMPARE(map_requests(), 2);

        _screen->retry_button()->click();
        QTRY_COMPARE(_screen->row_count(), 25);
        // The button exists only while a failure is shown, so a null pointer here means that the
        // notice is gone.
        QVERIFY(!_screen->retry_button());
        QCOMPARE(map_requests(), 3);
        const QList<FakeHttpServer::Request> requests = _server->requests();
        QCOMPARE(requests.last().path, maps_path(1));
        QCOMPARE(_screen->maps_status_text(), QStringLiteral("показано карт: 25"));
        QCOMPARE(_screen->shown_maps().last()->id, MapBuilder::map_id(24));
    }

    void row_bookmarks_toggle_and_come_back_on_resume()
    {
        serve_profile();
        _server->on("GET", maps_path(0), maps_page(2, 0));
        // The serial number gives each test a bookmarks file of its own in the shared folder, so
        // nothing saved earlier is loaded.
        BookmarksStore store(nullptr, _dir.filePath(QStringLiteral("bookmarks-%1.json").arg(_serial)));
        _services->bookmarks = &store;
        open_author();
        QTRY_COMPARE(_screen->row_count(), 2);
        MapRow* row = _screen->rows().first();
        QSignalSpy toasts(_screen, &Screen::toast);
        row->bookmark_box()->click();
        QTRY_COMPARE(toasts.count(), 1);
        QVERIFY(store.has(row->map->id));
        QVERIFY(row->bookmark_box()->isChecked());
        QCOMPARE(toasts.first().first().toString(), QStringLiteral("В закладках: %1").arg(row->map->name));
        // Changed on another screen: shown again when this one comes back.
        store.toggle(row->map);
        // The box does not follow the store by itself: it still shows the old state until
        // on_resume() reads the store again.
        QVERIFY(row->bookmark_box()->isChecked());
        _screen->on_resume();
        QVERIFY(!row->bookmark_box()->isChecked());
        // The store is a local of this test and dies before cleanup() runs, so the services must
        // not keep its address.
        _services->bookmarks = nullptr;
    }

    void rows_open_the_map_and_download()
    {
        serve_profile();
        _server->on("GET", maps_path(0), maps_page(2, 0));
        _services->downloads = new DownloadManager(_services->settings, _services);
        open_author();
        QTRY_COMPARE(_screen->row_count(), 2);
        MapRow* row = _screen->rows().first();
        QSignalSpy navigations(_screen, &Screen::navigate);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, 6));
        QCOMPARE(navigations.count(), 1);
        QCOMPARE(navigations.first().at(0).value<Target>(), Target::MAP);
        // The row's own map object travels with the navigation, not just its id.
        QCOMPARE(navigations.first().at(1).value<NavParams>().map, row->map);

        QSignalSpy toasts(_screen, &Screen::toast);
        row->download_button()->click();
        QCOMPARE(toasts.first().first().toString(), QStringLiteral("Скачиваю «%1»").arg(row->map->name));
        QCOMPARE(_services->downloads->jobs.size(), 1);
        QCOMPARE(_services->downloads->jobs.first()->target_id, _services->default_target_id());
        // Ends the job started by the press, so no download is left going when the fixture is
        // taken down.
        _services->downloads->cancel(_services->downloads->jobs.first());
    }
};

QTEST_MAIN(AuthorScreenTest)
#include "author_screen_test.moc"
