/*
 * Checks how a session cookie is cleaned and stored, and how the server's answer to it becomes a
 * verdict. The first test passes one cookie through the API object, the settings and an in-memory
 * credential store, then looks at each of them. The second lets a fake server accept or refuse the
 * cookie.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "support/fake_http_server.h"
#include "support/wait_for.h"

#include "account/session.h"
#include "catalogue/beatsaver_api.h"
#include "platform/credential_store.h"
#include "settings/app_settings.h"

class SessionTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void set_session_cleans_and_keeps_the_cookie_in_the_credential_store()
    {
        // Shared with the settings, so the test can read directly what they stored.
        auto credentials = std::make_shared<MemoryCredentialStore>();
        QObject host;
        AppSettings settings(credentials, _dir.filePath(QStringLiteral("session.cfg")));
        BeatSaverAPI api(&host, QStringLiteral("http://127.0.0.1:9"));
        // The outer spaces and the inner CR LF both go, leaving "abcdef"; a line break would end
        // the header that carries the cookie.
        QVERIFY(Session::set(&api, &settings, QStringLiteral(" abc\r\ndef ")));
        QCOMPARE(api.session_cookie(), QStringLiteral("abcdef"));
        QCOMPARE(settings.session_cookie, QStringLiteral("abcdef"));
        QCOMPARE(credentials->read(), QStringLiteral("abcdef"));
        QFile file(settings.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The settings file is written, but the cookie must not be in it.
        QVERIFY(!file.readAll().contains("abcdef"));

        // An empty cookie returns false and also erases the stored one.
        QVERIFY(!Session::set(&api, &settings, QString()));
        QVERIFY(credentials->read().isEmpty());
    }


    // The check says whether the server takes the cookie, and why not.
    void check_tells_accepted_from_refused_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ok");
        QTest::newRow("accepted") << 200 << true;
        QTest::newRow("refused") << 401 << false;
    }

    void check_tells_accepted_from_refused()
    {
        QFETCH(int, status);
        QFETCH(bool, ok);
        FakeHttpServer server;
        server.on("GET", QStringLiteral("/bookmarks/0"),
                  FakeHttpServer::Answer::json(status == 200 ? QByteArray("{\"docs\":[]}") : QByteArray("{}"), status));
        QObject host;
        auto api = std::make_shared<BeatSaverAPI>(&host, server.base_url());
        api->timing().retries = 0;
        api->set_session_cookie(QStringLiteral("sess"));
        const Session::Check result = wait_for(Session::check(api));
        QCOMPARE(result.ok, ok);
        // The error is empty exactly when the check succeeded.
        QCOMPARE(result.error.isEmpty(), ok);
    }
};

QTEST_GUILESS_MAIN(SessionTest)
#include "session_test.moc"
