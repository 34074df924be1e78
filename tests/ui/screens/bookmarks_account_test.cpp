/*
 * Takes a complete App through one account session against a separate server process on the local
 * machine, with the login plug-in faked and the credentials held in memory. initTestCase()
 * redirects the data folders, starts the process and reads its port; cleanupTestCase() stops it.
 * The single test is one long path in which each step needs the one before: the login gives the
 * session that lets the account list load, ticking rows there creates the local bookmarks, and
 * these are then marked and removed. Reading the account again at the end shows what the server
 * really kept.
 */
#include "support/child_process.h"
#include "support/map_builder.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include "catalogue/beatsaver_api.h"
#include "app/app_services.h"
#include "account/bookmarks_store.h"
#include "account/web_login.h"
#include "platform/credential_store.h"
#include "platform/fake_plugin.h"
#include "ui/shell/app.h"
#include "ui/screens/bookmarks_screen.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/map_list.h"
#include "ui/widgets/map_row.h"

#include <QCheckBox>
#include <QLabel>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

// The whole shell against the fake BeatSaver executable: sign in through the
// web login with the fake's session value, read the account's bookmarks,
// remove three of them with the site refusing one.
class BookmarksAccountTest : public QObject {
    Q_OBJECT

    QTemporaryDir _data;
    // One process serves the whole run and remembers changes, so the bookmarks removed in the test
    // stay removed for later requests.
    QProcess _fake;
    QString _base;

    // Keeps the order of the list, so comparing the result checks the sequence as well as the
    // content.
    static QStringList ids_of(const QList<BSModels::MapPtr>& maps)
    {
        QStringList ids;
        for (const BSModels::MapPtr& map : maps)
            ids.append(map->id);
        return ids;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_data.isValid());
        // The shell's files (bookmarks, caches) go to a folder of this run.
        qputenv("XDG_DATA_HOME", _data.filePath(QStringLiteral("data")).toUtf8());
        // Both variables must be set before an App is built, since paths looked up earlier would
        // point at the user's own folders.
        qputenv("XDG_CACHE_HOME", _data.filePath(QStringLiteral("cache")).toUtf8());

        const QString fake_path =
            qEnvironmentVariable("TUNDREL_BINARY_DIR") + QStringLiteral("/tools/fake_beatsaver/fake_beatsaver");
        // A skip in initTestCase() skips the test functions too, so a build without the tool does
        // not count as a failure.
        if (!QFileInfo(fake_path).isExecutable())
            QSKIP("the fake_beatsaver executable is not built");
        // Only the error output is passed through; standard output stays with QProcess, where the
        // ready line is read.
        _fake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Port 0 lets the system pick a free one, so runs side by side do not collide. The account
        // starts with five bookmarks, and the fault is tied to map 1.
        _fake.start(fake_path, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--account-bookmarks"),
                                QStringLiteral("5"), QStringLiteral("--bookmark-fault"), MapBuilder::map_id(1)});
        QVERIFY(_fake.waitForStarted(5000));
        const QString ready = wait_for_line(_fake, QStringLiteral("FAKE_BEATSAVER_READY port="), 10000);
        QVERIFY(!ready.isEmpty());
        // Takes what follows the first "=": a line ending in "port=40123" gives "40123".
        _base = QStringLiteral("http://127.0.0.1:%1").arg(ready.section(QLatin1Char('='), 1));
    }

    void cleanupTestCase() { stop_process(_fake); }

    void sign_in_list_and_remove_three_with_one_refused()
    {
        FakePlugin plugin(QString::fromLatin1(WebLogin::PLUGIN_NAME));
        // Shared with the app, so the test can read back what the login stored.
        auto credentials = std::make_shared<MemoryCredentialStore>();
        Endpoints endpoints;
        endpoints.beatsaver_api = _base;
        endpoints.beatsaver_site = _base;
        AppServices::BuildOptions build;
        build.settings_path = _data.filePath(QStringLiteral("settings.cfg"));
        build.bookmarks_path = _data.filePath(QStringLiteral("bookmarks.json"));
        App::Options options;
        options.run_frames = false;
        // Declared after the plug-in and therefore destroyed before it, as locals go in reverse
        // order.
        App app(AppServices::build(endpoints, credentials, build), options);
        app.resize(1280, 720);
        app.show();
        app.start();
        AppServices* services = app.services;
        QVERIFY(services->bookmarks);
        QCOMPARE(services->bookmarks->path(), build.bookmarks_path);

        app.navigate(Screen::TARGET_BOOKMARKS);
        auto* screen = qobject_cast<BookmarksScreen*>(app.tab_screen(Screen::TARGET_BOOKMARKS));
        QVERIFY(screen);
        QCOMPARE(screen->status_text(), QStringLiteral("Сохранено карт: 0"));
        QSignalSpy toast(screen, &Screen::toast);

        // The web view hands back the fake's session value.
        screen->sign_in_button()->click();
        QCOMPARE(plugin.calls.first().second.first().toString(), _base + QStringLiteral("/login"));
        plugin.send(QStringLiteral("login_result"), {QStringLiteral("fake-session")});
        QCOMPARE(toast.last().at(0).toString(), QStringLiteral("Сессия получена — закладки аккаунта доступны"));
        QCOMPARE(credentials->read(), QStringLiteral("fake-session"));
        // A stored cookie proves little by itself; this call shows that the server accepts it and
        // knows a name for it.
        const BeatSaverAPI::JsonReply who = wait_for(services->api->identity());
        QVERIFY2(who.ok, qPrintable(who.error));
        QVERIFY(!who.data.toObject().value(QStringLiteral("name")).toString().isEmpty());

        wait_for(screen->show_account_bookmarks());
        QCOMPARE(screen->account_status_text(), QStringLiteral("С сервера получено карт: 5"));
        QStringList account;
        for (int n = 0; n < 5; ++n)
            account.append(MapBuilder::map_id(n));
        QCOMPARE(ids_of(screen->account_maps()), account);

        // Three of them bookmarked here too, through their boxes; the site
        // refuses every change of the second one, which stays bookmarked here.
        for (int n = 0; n < 3; ++n) {
            // Counted before the click, so the wait below ends on this row's own toast and not on
            // an earlier one.
            const int before = int(toast.count());
            // Brought into view first: rows exist only near it.
            screen->account_list()->scroll_to(n);
            QCoreApplication::processEvents();
            MapRow* row = screen->account_list()->row_for(n);
            QVERIFY(row);
            QCOMPARE(row->map->id, account.at(n));
            row->bookmark_box()->click();
            QTRY_VERIFY_WITH_TIMEOUT(toast.count() == before + 1, 15000);
            const QString note = toast.last().at(0).toString();
            if (n == 1)
                QVERIFY2(note.contains(QStringLiteral(" — на сайте не сохранилось: BeatSaver: ")), qPrintable(note));
            else
                QVERIFY2(note.endsWith(QStringLiteral("(и на сайте BeatSaver)")), qPrintable(note));
        }
        // Map 1 is among the three: the site's refusal did not undo the local bookmark.
        QCOMPARE(services->bookmarks->count(), 3);
        QCOMPARE(screen->local_maps().size(), 3);
        // Rows exist only near the visible part, so the view must return to the top before the
        // local rows can be counted.
        screen->scroll()->verticalScrollBar()->setValue(0);
        QCoreApplication::processEvents();
        QCOMPARE(screen->local_rows().size(), 3);

        // A row opens its map on a card above the tab; back, the tab lists the same maps.
        MapRow* first = screen->local_rows().first();
        const QString opened = first->map->id;
        QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(first->width() / 2, 8));
        QCOMPARE(app.stack_depth(), 1);
        QCOMPARE(app.current_screen()->target(), Target::MAP);
        QCOMPARE(app.current_screen()->params.map->id, opened);
        // Stepping back closes the card and reports that there was something to close.
        QVERIFY(app.cancel_action());
        QCOMPARE(app.current_screen(), screen);
        QCOMPARE(screen->local_rows().size(), 3);

        screen->set_manage(true);
        for (MapRow* row : screen->local_rows())
            row->selection_box()->click();
        QCOMPARE(screen->marked_ids().size(), 3);
        // Emptied so that the check after the removal can show that no ordinary toast was sent.
        toast.clear();
        // One refusal: said as a failure.
        QSignalSpy failure(screen, &Screen::toast_failure);
        screen->remove_site_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!failure.isEmpty(), 15000);
        QVERIFY(toast.isEmpty());
        // All three went locally. The site dropped maps 0 and 2 and refused map 1, hence 3 and 2.
        QCOMPARE(failure.last().at(0).toString(),
                 QStringLiteral("Удалено у себя: 3, с сайта: 2 (ошибка сайта: BeatSaver: bookmark store unavailable)"));
        QCOMPARE(services->bookmarks->count(), 0);
        QVERIFY(screen->account_maps().isEmpty());
        QVERIFY(screen->account_rows().isEmpty());

        // The site kept the one it refused.
        wait_for(screen->show_account_bookmarks());
        // Of maps 0 to 4 the site removed 0 and 2, which leaves the refused 1 and the untouched 3
        // and 4.
        QCOMPARE(ids_of(screen->account_maps()),
                 (QStringList{MapBuilder::map_id(1), MapBuilder::map_id(3), MapBuilder::map_id(4)}));
    }
};

QTEST_MAIN(BookmarksAccountTest)
#include "bookmarks_account_test.moc"
