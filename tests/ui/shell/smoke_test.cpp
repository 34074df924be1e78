/*
 * Runs two child processes and follows them through the lines they print. The fake service starts
 * first, because the port it reports goes into the application's endpoint argument. The
 * application then has to print its ready line, a full first page and nothing less, and exit with
 * code 0 by itself. Each wait has its own time limit, and the lines read so far become the message
 * when one runs out.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "support/child_process.h"

// Starts the real executable headless against the fake BeatSaver service and
// waits until the search tab shows its first page.
class SmokeTest : public QObject {
    Q_OBJECT

private:
    QString _binary_dir = qEnvironmentVariable("TUNDREL_BINARY_DIR");

private Q_SLOTS:
    void app_shows_first_page_and_quits()
    {
        const QString app_path = _binary_dir + QStringLiteral("/src/tundrel");
        const QString fake_path = _binary_dir + QStringLiteral("/tools/fake_beatsaver/fake_beatsaver");
        // A missing file is not executable either, so a build without these programs skips the
        // test instead of failing it.
        if (_binary_dir.isEmpty() || !QFileInfo(app_path).isExecutable() || !QFileInfo(fake_path).isExecutable())
            QSKIP("the tundrel and fake_beatsaver executables are not built");

        QProcess fake;
        // Only the error channel is passed through to the test's own output; standard output stays
        // readable for wait_for_line().
        fake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Port 0 lets the system pick a free one, so parallel runs do not collide.
        fake.start(fake_path, {QStringLiteral("--port"), QStringLiteral("0")});
        QVERIFY(fake.waitForStarted(5000));
        QStringList fake_lines;
        const QString ready = wait_for_line(fake, QStringLiteral("FAKE_BEATSAVER_READY port="), 10000, &fake_lines);
        QVERIFY2(!ready.isEmpty(), qPrintable(fake_lines.join(QLatin1Char('\n'))));
        // Takes what follows the first equals sign: "FAKE_BEATSAVER_READY port=40123" gives
        // "40123".
        const QString port = ready.section(QLatin1Char('='), 1);

        // Declared before app, so the folder is removed only after the process object that uses it
        // is gone.
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), data.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), data.filePath(QStringLiteral("cache")));
        // No session bus: the credential store must not reach a real keychain.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        environment.insert(QStringLiteral("TUNDREL_SMOKE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("TUNDREL_SMOKE_QUIT"), QStringLiteral("1"));

        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(app_path, {QStringLiteral("--endpoint"),
                             QStringLiteral("beatsaver-api=http://127.0.0.1:%1").arg(port)});
        QVERIFY(app.waitForStarted(5000));
        QStringList lines;
        const QString ready_line = wait_for_line(app, QStringLiteral("TUNDREL_APP_READY "), 20000, &lines);
        QVERIFY2(!ready_line.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        const QRegularExpression ready_form(QStringLiteral(
            "^TUNDREL_APP_READY ver=\\S+ android=false beat_saber= song_beater= all_files=true$"));
        QVERIFY2(ready_form.match(ready_line).hasMatch(), qPrintable(ready_line));

        const QString page = wait_for_line(app, QStringLiteral("TUNDREL_FIRST_PAGE "), 20000, &lines);
        QVERIFY2(!page.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(page, QStringLiteral("TUNDREL_FIRST_PAGE rows=20"));

        const bool finished = app.waitForFinished(10000);
        // Stopped before the check below, which returns from the test on failure.
        if (!finished)
            stop_process(app);
        QVERIFY2(finished, "the application did not quit");
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        // Its data stayed in the temporary folder.
        QVERIFY(QDir(data.filePath(QStringLiteral("tundrel"))).exists());
        stop_process(fake);
    }
};

QTEST_GUILESS_MAIN(SmokeTest)
#include "smoke_test.moc"
