#include <QElapsedTimer>
#include <QtTest>

#include "platform/credential_store.h"

class CredentialStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Never reach the keychain of whoever runs the tests: point the
        // session bus at nothing, as on a headless machine.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tundrel-test-bus");
    }

    void memory_store()
    {
        MemoryCredentialStore store;
        QVERIFY(store.read().isEmpty());
        QVERIFY(!store.is_persistent());
        store.write(QStringLiteral("abc"));
        QCOMPARE(store.read(), QStringLiteral("abc"));
        store.write(QString());
        QVERIFY(store.read().isEmpty());
        QCOMPARE(store.writes, 2);
    }

    void keychain_without_a_backend_keeps_the_value_in_memory()
    {
        KeychainCredentialStore::Timing timing;
        timing.read_timeout_ms = 300;
        KeychainCredentialStore store(timing);

        QElapsedTimer clock;
        clock.start();
        QVERIFY(store.read().isEmpty());
        // Bounded wait: the answer or the time-out, plus slack for a slow machine.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!store.is_persistent());

        store.write(QStringLiteral("cookie-1"));
        QCOMPARE(store.read(), QStringLiteral("cookie-1"));
        store.write(QString());
        QVERIFY(store.read().isEmpty());
    }

    void keychain_write_before_read()
    {
        KeychainCredentialStore::Timing timing;
        timing.read_timeout_ms = 300;
        KeychainCredentialStore store(timing);
        store.write(QStringLiteral("first"));
        QCOMPARE(store.read(), QStringLiteral("first"));
    }
};

QTEST_GUILESS_MAIN(CredentialStoreTest)
#include "credential_store_test.moc"
