/*
 * Checks what toggling a bookmark does to the local store and to the site, and the sentence that
 * tells the user about it. The note tests only build an Outcome by hand and compare the text. The
 * toggle tests run the real call against a store in a temporary folder, with a fake HTTP server as
 * the site, and toggle the same map twice: the first call adds it, the second removes it. The
 * local change and the site's answer are checked apart, since one may succeed while the other
 * fails.
 */
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "support/fake_http_server.h"
#include "support/map_builder.h"
#include "support/wait_for.h"

#include "account/bookmark_toggle.h"
#include "account/bookmarks_store.h"
#include "catalogue/beatsaver_api.h"

#include <qcoro/qcorotask.h>

class BookmarkToggleTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase()
    {
        // Keeps standard path lookups in Qt's test locations, away from the user's own files.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
    }

    void bookmark_note_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("note");
        // The name carries placeholders, which must come through untouched.
        QTest::newRow("added locally") << true << false << QString() << QStringLiteral("В закладках: Ghost %1 100%");
        QTest::newRow("added on the site too")
            << true << true << QString() << QStringLiteral("В закладках: Ghost %1 100% (и на сайте BeatSaver)");
        QTest::newRow("removed") << false << false << QString() << QStringLiteral("Убрано из закладок: Ghost %1 100%");
        QTest::newRow("removed on the site too")
            << false << true << QString() << QStringLiteral("Убрано из закладок: Ghost %1 100% (и на сайте BeatSaver)");
        // A site error is appended to the local result and does not replace it: the map is still
        // reported as bookmarked.
        QTest::newRow("site refused")
            << true << false << QStringLiteral("HTTP 401")
            << QStringLiteral("В закладках: Ghost %1 100% — на сайте не сохранилось: HTTP 401");
        // With both synced and an error set, only the error is told; the suffix about the site is
        // left out.
        QTest::newRow("error wins over synced")
            << false << true << QStringLiteral("нет сети")
            << QStringLiteral("Убрано из закладок: Ghost %1 100% — на сайте не сохранилось: нет сети");
    }

    void bookmark_note()
    {
        QFETCH(bool, saved);
        QFETCH(bool, synced);
        QFETCH(QString, error);
        QFETCH(QString, note);
        auto map = std::make_shared<BSModels::Map>();
        // Chained QString::arg() calls would take the "%1" of an inserted name for a place still
        // to fill.
        map->name = QStringLiteral("Ghost %1 100%");
        QCOMPARE(BookmarkToggle::note(map, BookmarkToggle::Outcome{saved, synced, error}), note);
    }

    void bookmark_note_of_an_empty_outcome_speaks_of_adding()
    {
        auto map = std::make_shared<BSModels::Map>();
        map->name = QStringLiteral("Карта");
        // The defaults have to read as a plain local success: no file failure, no site suffix, no
        // error.
        QCOMPARE(BookmarkToggle::note(map, BookmarkToggle::Outcome{}), QStringLiteral("В закладках: Карта"));
    }

    void bookmark_note_says_when_the_file_was_not_written()
    {
        auto map = std::make_shared<BSModels::Map>();
        map->name = QStringLiteral("Карта");
        BookmarkToggle::Outcome outcome;
        outcome.stored = false;
        outcome.synced = true;
        // The file failure and the site's success are independent, so the note tells both, the
        // file first.
        QCOMPARE(BookmarkToggle::note(map, outcome),
                 QStringLiteral("В закладках: Карта — не удалось записать закладки на устройство (и на сайте BeatSaver)"));
    }

    void toggle_bookmark_data()
    {
        QTest::addColumn<QString>("cookie");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("posts");
        // Without a cookie no request may go out, hence 0 posts; the status of this row is never
        // served.
        QTest::newRow("signed out: local only") << QString() << 200 << false << QString() << 0;
        QTest::newRow("signed in: the site follows") << QStringLiteral("sess") << 200 << true << QString() << 1;
        QTest::newRow("signed in: the site refuses")
            << QStringLiteral("sess") << 500 << false << QStringLiteral("BeatSaver: oops") << 1;
        // A 401 gets a text of its own, while the 500 above passes on the body, "oops", behind a
        // prefix.
        QTest::newRow("expired session")
            << QStringLiteral("sess") << 401 << false << QStringLiteral("Нужна авторизация (401)") << 1;
    }

    void toggle_bookmark()
    {
        QFETCH(QString, cookie);
        QFETCH(int, status);
        QFETCH(bool, synced);
        QFETCH(QString, error);
        QFETCH(int, posts);

        FakeHttpServer server;
        server.on("POST", QStringLiteral("/bookmark"),
                  FakeHttpServer::Answer::json(status == 200 ? QByteArray("{\"updated\":true}") : QByteArray("oops"),
                                               status));
        QObject host;
        auto api = std::make_shared<BeatSaverAPI>(&host, server.base_url(), server.base_url());
        // The hits are counted exactly, so a repeated request after the 500 would break the
        // expected 1.
        api->timing().retries = 0;
        api->set_session_cookie(cookie);
        // The row's tag is part of the file name, so no row meets the bookmarks of another.
        BookmarksStore store(nullptr, _dir.filePath(QStringLiteral("toggle-") + QString::fromLatin1(QTest::currentDataTag())
                                                    + QStringLiteral(".json")));
        const BSModels::MapPtr map =
            BSModels::Map::from_dict(MapBuilder::MapDoc(QStringLiteral("1a2b")).song(QStringLiteral("Song")).json());

        const BookmarkToggle::Outcome added = wait_for(BookmarkToggle::toggle(&store, api, map));
        // Holds in the refused rows too: saved and stored speak of the local side, synced and
        // error of the site.
        QVERIFY(added.saved);
        QVERIFY(added.stored);
        QCOMPARE(added.synced, synced);
        QCOMPARE(added.error, error);
        // The local change stays whatever the site said.
        QVERIFY(store.has(map->id));
        QCOMPARE(server.hits(QStringLiteral("/bookmark")), posts);
        if (posts > 0) {
            const QByteArray body = server.requests_for(QStringLiteral("/bookmark")).last().body;
            // Compared as bytes, which also fixes the order of the members: bookmarked, hash, key.
            const QByteArray expected = "{\"bookmarked\":true,\"hash\":\"" + map->hash().toUtf8() + "\",\"key\":\"1a2b\"}";
            QCOMPARE(body, expected);
        }

        // The map is in the store now, so the same call takes the other direction.
        const BookmarkToggle::Outcome removed = wait_for(BookmarkToggle::toggle(&store, api, map));
        QVERIFY(!removed.saved);
        QCOMPARE(removed.synced, synced);
        QVERIFY(!store.has(map->id));
        // The last request is the one of the removal; the one of the adding came before it.
        if (posts > 0)
            QVERIFY(server.requests_for(QStringLiteral("/bookmark")).last().body.startsWith("{\"bookmarked\":false,"));
    }

    void toggle_bookmark_reports_a_file_that_could_not_be_written()
    {
        // A folder stands where the file should be.
        const QString path = _dir.filePath(QStringLiteral("taken.json"));
        QVERIFY(QDir().mkpath(path));
        BookmarksStore store(nullptr, path);
        const BSModels::MapPtr map = BSModels::Map::from_dict(MapBuilder::MapDoc(QStringLiteral("ab")).json());
        // With a null api the toggle stays local, so the outcome depends on the file alone.
        const BookmarkToggle::Outcome outcome = wait_for(BookmarkToggle::toggle(&store, nullptr, map));
        // The bookmark counts as saved because the store in memory has it; stored alone tells that
        // the file failed.
        QVERIFY(outcome.saved);
        QVERIFY(!outcome.stored);
        QVERIFY(BookmarkToggle::note(map, outcome).contains(BookmarkToggle::NOT_STORED_TEXT));
    }

};

// No GUI is needed, so a QCoreApplication runs the tests. The .moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(BookmarkToggleTest)
#include "bookmark_toggle_test.moc"
