/*
 * Checks the sign-in window that a platform plugin provides, with a fake plugin that records
 * calls, returns prepared results and sends events. Each successful open() starts a numbered
 * attempt, and a "login_result" event ends one. The cookie is cleaned and announced through
 * finished(), and an empty one means cancelled. Results that belong to no open attempt are
 * dropped, which most of the later tests approach from different sides.
 */
#include "support/test_main.h"

#include "account/web_login.h"
#include "platform/fake_plugin.h"

#include <QSignalSpy>

#include <memory>

class WebLoginTest : public QObject {
    Q_OBJECT

    static constexpr const char* SITE = "http://127.0.0.1:9/site";

private Q_SLOTS:
    void without_the_plugin_everything_is_unavailable()
    {
        // No fake plugin exists in this test, so each call has to cope with finding none.
        WebLogin login(QString::fromLatin1(SITE));
        QVERIFY(!WebLogin::is_supported());
        QVERIFY(!login.is_available());
        QVERIFY(!login.open());
        QVERIFY(!login.is_open());
        QVERIFY(login.current_cookie().isEmpty());
        login.close();
        // An open() that failed does not use up a number.
        QCOMPARE(login.last_attempt(), 0u);
    }

    void before_open_no_plugin_is_touched()
    {
        FakePlugin plugin(QString::fromLatin1(WebLogin::PLUGIN_NAME));
        // The plugin would answer true, so the false from is_open() below shows that it was not
        // asked.
        plugin.results.insert(QStringLiteral("isLoginOpen"), true);
        WebLogin login(QString::fromLatin1(SITE));
        QVERIFY(WebLogin::is_supported());
        QVERIFY(login.is_available());
        QVERIFY(!login.is_open());
        login.close();
        QVERIFY(login.current_cookie().isEmpty());
        // Being available is found out without a call, and close() and current_cookie() stay
        // silent too.
        QVERIFY(plugin.calls.isEmpty());
    }

    void two_logins_share_one_subscription_and_each_result_is_handled_once()
    {
        FakePlugin plugin(QString::fromLatin1(WebLogin::PLUGIN_NAME));
        // The trailing slash must not double: the expected address has "/site/login".
        WebLogin login(QString::fromLatin1(SITE) + QStringLiteral("/"));
        QSignalSpy finished(&login, &WebLogin::finished);

        QVERIFY(login.open());
        QCOMPARE(plugin.calls.first().first, QStringLiteral("openLogin"));
        QCOMPARE(plugin.calls.first().second, QVariantList{QStringLiteral("http://127.0.0.1:9/site/login")});
        QCOMPARE(login.last_attempt(), 1u);
        // An empty result is still announced, as an empty string, and ends attempt 1.
        plugin.send(QStringLiteral("login_result"), {QString()});
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toString(), QString());
        QCOMPARE(login.finished_attempt(), 1u);

        QVERIFY(login.open());
        QCOMPARE(login.last_attempt(), 2u);
        // Cleaning trims the ends and drops CR, LF and 0x7f, but keeps the inner space:
        // "abcSet-Cookie: x".
        plugin.send(QStringLiteral("login_result"), {QStringLiteral("  abc\r\nSet-Cookie: x\x7f ")});
        // A second result of the same attempt, and an unrelated event, are dropped.
        plugin.send(QStringLiteral("login_result"), {QStringLiteral("other")});
        plugin.send(QStringLiteral("something_else"), {QStringLiteral("x")});
        QCOMPARE(finished.count(), 2);
        QCOMPARE(finished.at(1).at(0).toString(), QStringLiteral("abcSet-Cookie: x"));
        QCOMPARE(login.finished_attempt(), 2u);
        QCOMPARE(plugin.methods_called(), (QStringList{"openLogin", "openLogin"}));
    }

    void queries_go_to_the_plugin_after_open()
    {
        FakePlugin plugin(QString::fromLatin1(WebLogin::PLUGIN_NAME));
        plugin.results.insert(QStringLiteral("isLoginOpen"), true);
        // The cookie asked for directly is cleaned like one that arrives as a result, so "sess\n"
        // becomes "sess".
        plugin.results.insert(QStringLiteral("currentCookie"), QStringLiteral("sess\n"));
        WebLogin login(QString::fromLatin1(SITE));
        QVERIFY(login.open());
        QVERIFY(login.is_open());
        QCOMPARE(login.current_cookie(), QStringLiteral("sess"));
        login.close();
        // After open() each query makes exactly one call, in this order.
        QCOMPARE(plugin.methods_called(), (QStringList{"openLogin", "isLoginOpen", "currentCookie", "closeLogin"}));
    }

    void a_plugin_that_went_away_is_looked_up_again()
    {
        WebLogin login(QString::fromLatin1(SITE));
        QSignalSpy finished(&login, &WebLogin::finished);
        {
            // Lives only in this block, so the plugin disappears while an attempt is still open.
            FakePlugin first(QString::fromLatin1(WebLogin::PLUGIN_NAME));
            QVERIFY(login.open());
        }
        // Gone: nothing to call, nothing crashes.
        QVERIFY(!login.is_open());
        QVERIFY(!login.open());

        FakePlugin second(QString::fromLatin1(WebLogin::PLUGIN_NAME));
        // The same WebLogin object finds the new plugin, so the lookup is not tied to the first
        // one.
        QVERIFY(login.open());
        QCOMPARE(second.methods_called(), QStringList{"openLogin"});
        second.send(QStringLiteral("login_result"), {QStringLiteral("cookie")});
        // The attempt lost with the first plugin announces nothing; the one signal comes from the
        // second.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("cookie"));
    }

    void a_result_nobody_asked_for_is_dropped()
    {
        FakePlugin plugin(QString::fromLatin1(WebLogin::PLUGIN_NAME));
        WebLogin login(QString::fromLatin1(SITE));
        QSignalSpy finished(&login, &WebLogin::finished);
        QVERIFY(login.open());
        plugin.send(QStringLiteral("login_result"), {QStringLiteral("a")});
        // The result "a" has ended the only attempt, so none is left for "b".
        plugin.send(QStringLiteral("login_result"), {QStringLiteral("b")});
        QCOMPARE(finished.count(), 1);
    }
    // Two attempts open; their results come in either order. A cookie from any
    // of them wins, the empty result of the other is no cancellation.
    void the_newest_cookie_of_any_open_attempt_wins_data()
    {
        QTest::addColumn<QStringList>("results");
        QTest::addColumn<QStringList>("announced");
        // The empty result is held back while the other attempt may still bring a cookie.
        QTest::newRow("first cancelled, then signed in")
            << QStringList{QString(), QStringLiteral("good")} << QStringList{QStringLiteral("good")};
        QTest::newRow("signed in, then the other closes empty")
            << QStringList{QStringLiteral("good"), QString()} << QStringList{QStringLiteral("good")};
        QTest::newRow("both bring a cookie: each, the newest last")
            << QStringList{QStringLiteral("old"), QStringLiteral("new")}
            << QStringList{QStringLiteral("old"), QStringLiteral("new")};
        // " \r\n" is cleaned to nothing and so counts as a cancellation; the single signal stands
        // for both.
        QTest::newRow("both cancelled: one cancellation")
            << QStringList{QString(), QStringLiteral(" \r\n")} << QStringList{QString()};
    }

    void the_newest_cookie_of_any_open_attempt_wins()
    {
        QFETCH(QStringList, results);
        QFETCH(QStringList, announced);
        FakePlugin plugin(QString::fromLatin1(WebLogin::PLUGIN_NAME));
        WebLogin login(QString::fromLatin1(SITE));
        QSignalSpy finished(&login, &WebLogin::finished);
        QVERIFY(login.open());
        QVERIFY(login.open());
        // A result carries no attempt number; two of them end the two open attempts, whichever
        // window they came from.
        for (const QString& result : results)
            plugin.send(QStringLiteral("login_result"), {result});
        QStringList got;
        for (const QList<QVariant>& args : finished)
            got.append(args.at(0).toString());
        // Compares the order too, so the newest cookie has to be announced last.
        QCOMPARE(got, announced);
        QCOMPARE(login.finished_attempt(), 2u);
        QVERIFY(!login.pending());
        // A late repeat after both ended is nobody's.
        plugin.send(QStringLiteral("login_result"), {QStringLiteral("late")});
        QCOMPARE(finished.count(), announced.size());
    }
};

QTEST_GUILESS_MAIN(WebLoginTest)
#include "web_login_test.moc"
