// Start-up figures of the real executable against the fake BeatSaver service:
// time from process start to the ready line and to the first rows shown, and
// resident memory once 200 rows with their covers are on the list.
// Goals: ready line within 300 ms, first rows within 600 ms, under 150 MB.
//
//   build/bench/bench_startup [runs]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "support/child_process.h"

namespace {

constexpr int ROWS = 200;
constexpr int LINE_TIMEOUT_MS = 30000;

// VmRSS of a process in kilobytes, or -1.
qint64 resident_kb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QString binary_dir = qEnvironmentVariable("TUNDREL_BINARY_DIR");
    if (binary_dir.isEmpty())
        binary_dir = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    const QString app_path = binary_dir + QStringLiteral("/src/tundrel");
    const QString fake_path = binary_dir + QStringLiteral("/tools/fake_beatsaver/fake_beatsaver");
    if (!QFileInfo(app_path).isExecutable() || !QFileInfo(fake_path).isExecutable()) {
        std::fprintf(stderr, "bench_startup: build tundrel and fake_beatsaver first (%s)\n", qPrintable(binary_dir));
        return 1;
    }

    QProcess fake;
    fake.start(fake_path, {QStringLiteral("--port"), QStringLiteral("0")});
    const QString fake_ready = wait_for_line(fake, QStringLiteral("FAKE_BEATSAVER_READY port="), LINE_TIMEOUT_MS);
    if (fake_ready.isEmpty()) {
        std::fprintf(stderr, "bench_startup: the fake service did not start\n");
        return 1;
    }
    const QString endpoint = QStringLiteral("beatsaver-api=http://127.0.0.1:%1").arg(fake_ready.section(QLatin1Char('='), 1));

    std::vector<double> ready_ms, first_ms, rows_ms, rss_mb;
    for (int run = 0; run < runs; ++run) {
        // A fresh data folder each run: no covers on disk from an earlier one.
        QTemporaryDir data;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        environment.insert(QStringLiteral("TUNDREL_SMOKE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("TUNDREL_SMOKE_ROWS"), QString::number(ROWS));

        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer clock;
        clock.start();
        app.start(app_path, {QStringLiteral("--endpoint"), endpoint});
        if (!app.waitForStarted(5000)) {
            std::fprintf(stderr, "bench_startup: cannot start %s\n", qPrintable(app_path));
            return 1;
        }
        if (wait_for_line(app, QStringLiteral("TUNDREL_APP_READY "), LINE_TIMEOUT_MS).isEmpty())
            break;
        ready_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (wait_for_line(app, QStringLiteral("TUNDREL_FIRST_PAGE "), LINE_TIMEOUT_MS).isEmpty())
            break;
        first_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        const QString rows = wait_for_line(app, QStringLiteral("TUNDREL_ROWS "), LINE_TIMEOUT_MS);
        if (rows.isEmpty())
            break;
        rows_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        rss_mb.push_back(double(resident_kb(app.processId())) / 1024.0);
        std::printf("run %d: ready %.0f ms, first rows %.0f ms, %s after %.0f ms, resident %.1f MB\n", run + 1,
                    ready_ms.back(), first_ms.back(), qPrintable(rows), rows_ms.back(), rss_mb.back());
        std::fflush(stdout);
        stop_process(app);
    }
    stop_process(fake);
    if (rss_mb.empty()) {
        std::fprintf(stderr, "bench_startup: a run did not finish\n");
        return 1;
    }
    std::printf("median of %zu runs: ready line %.0f ms (goal 300), first rows %.0f ms (goal 600), "
                "%d rows with covers %.0f ms, resident %.1f MB (goal 150)\n",
                rss_mb.size(), Bench::median(ready_ms), Bench::median(first_ms), ROWS,
                Bench::median(rows_ms), Bench::median(rss_mb));
    return 0;
}
