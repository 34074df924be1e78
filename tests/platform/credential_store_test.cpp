#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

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

    static int mode_of(const QString& path)
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    }

    // The file of its own: the user's alone from its first byte, whole or
    // not at all, gone when the value is emptied, never followed or waited on.
    void file_store_keeps_the_value_for_the_user_alone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data/session_cookie"));
        FileCredentialStore store(path);
        QVERIFY(store.is_persistent());
        QCOMPARE(store.plain_file(), path);
        QVERIFY(store.read().isEmpty());
        const mode_t old_mask = ::umask(0);  // a permissive umask must not widen it
        QVERIFY(store.write_file(QStringLiteral("cookie-1")));
        ::umask(old_mask);
        QCOMPARE(mode_of(path), 0600);
        QCOMPARE(FileCredentialStore(path).read(), QStringLiteral("cookie-1"));
        QVERIFY(store.write_file(QStringLiteral("cookie-2")));
        QCOMPARE(mode_of(path), 0600);
        QCOMPARE(FileCredentialStore(path).read(), QStringLiteral("cookie-2"));
        QVERIFY(!QFile::exists(path + QStringLiteral(".tmp")));

        // Widened by hand: narrowed when read.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        QCOMPARE(store.read(), QStringLiteral("cookie-2"));
        QCOMPARE(mode_of(path), 0600);

        QVERIFY(store.write_file(QString()));
        QVERIFY(!QFile::exists(path));
        QVERIFY(store.read().isEmpty());

        // A link in its place is not followed.
        QFile other(dir.filePath(QStringLiteral("other")));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("not-yours");
        other.close();
        QVERIFY(QFile::link(other.fileName(), path));
        QVERIFY(store.read().isEmpty());
    }

    // Without an answering keychain the cookie outlives the run in the
    // fallback file; it never is kept in memory only when a file is given.
    void keychain_without_a_backend_falls_back_to_the_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session_cookie"));
        KeychainCredentialStore::Timing timing;
        timing.read_timeout_ms = 300;
        {
            KeychainCredentialStore store(timing, nullptr, path);
            QVERIFY(store.read().isEmpty());
            QVERIFY(store.is_persistent());
            QCOMPARE(store.plain_file(), path);
            store.write(QStringLiteral("kept"));
            QCOMPARE(mode_of(path), 0600);
        }
        KeychainCredentialStore again(timing, nullptr, path);
        QCOMPARE(again.read(), QStringLiteral("kept"));
        again.write(QString());
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(CredentialStoreTest)
#include "credential_store_test.moc"
