#pragma once

// Small pieces the benchmarks share: process memory figures, medians,
// deterministic data, ZIP writing with a chosen method per entry, child
// processes run while the event loop keeps serving, options, covers and a
// cover server, the start of a widget benchmark.

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>
#include <QStringList>
#include <QTimer>

#include <zip.h>

#include "support/fake_http_server.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace Bench {

// Points the app data folder into home, so a run never touches the real one;
// call before the application object exists. False when home is unusable.
inline bool use_temporary_app_data(const QTemporaryDir& home)
{
    if (!home.isValid())
        return false;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    return true;
}

inline void name_application()
{
    QCoreApplication::setApplicationName(QStringLiteral("tundrel-bench"));
}

// What a widget benchmark starts with: the app data in a temporary folder
// (pointed to before the application exists), then the application under the
// benchmark's name and its arguments. Without a usable folder there is no
// application.
class WidgetRun {
public:
    WidgetRun(int& argc, char** argv)
    {
        if (!use_temporary_app_data(home))
            return;
        app = std::make_unique<QApplication>(argc, argv);
        name_application();
        args = QCoreApplication::arguments();
    }

    QTemporaryDir home;
    std::unique_ptr<QApplication> app;
    QStringList args;
};

// The whole number after the option's name, at least 1; the fallback without one.
inline int count_option(const QStringList& args, const QString& name, int fallback)
{
    const int at = int(args.indexOf(name));
    return at >= 0 && at + 1 < args.size() ? std::max(1, args.at(at + 1).toInt()) : fallback;
}

// A plain square cover of that side, its colour picked by kind.
inline QByteArray cover_jpeg(int kind, int side = 256)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((kind * 23) % 360, 160, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// A cover with detail in every pixel, so decoding and scaling it cost what a
// real cover costs (a flat one compresses to almost nothing).
inline QByteArray patterned_cover_jpeg(int kind, int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x + kind * 37) & 0xff, (y + kind * 59) & 0xff, ((x ^ y) + kind * 11) & 0xff);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// Covers of kinds 0 … count-1.
inline QList<QByteArray> cover_set(int count, int side = 256)
{
    QList<QByteArray> covers;
    for (int kind = 0; kind < count; ++kind)
        covers.append(cover_jpeg(kind, side));
    return covers;
}

// Answers every request with one of the covers, picked by the number in the
// last part of the path ("/cover/7.jpg"), round the list.
inline void serve_covers(FakeHttpServer& server, const QList<QByteArray>& covers)
{
    server.fallback([covers](const FakeHttpServer::Request& request) {
        const int n = request.path.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0).toInt();
        return FakeHttpServer::Answer::text(200, covers.at(n % covers.size()), "image/jpeg");
    });
}

// A "Name:   123 kB" line of /proc/self/status in kilobytes, or -1.
inline qint64 status_kb(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

inline qint64 rss_kb() { return status_kb("VmRSS"); }
inline qint64 hwm_kb() { return status_kb("VmHWM"); }

// Sets the peak resident figure (VmHWM) back to the current one.
inline bool reset_peak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// Runs the work in a process of its own and waits for its end, so that memory
// one measurement gave back to the allocator does not hide what the next takes.
template <typename Work>
void in_child(Work work)
{
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// CPU time of the calling thread, in milliseconds: on a loaded machine the
// wall clock also counts the time the scheduler gave to others.
inline double thread_cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

inline double ms_since(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e6; }

inline double mb(double bytes) { return bytes / (1024.0 * 1024.0); }

// Incompressible bytes, the same for the same seed.
inline QByteArray random_bytes(qint64 size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    const qint64 words = size / 4;
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), words);
    for (qint64 i = words * 4; i < size; ++i)
        data[i] = char(generator.bounded(256));
    return data;
}

// Note lists as difficulty files hold them: deflate shrinks them a few times.
inline QByteArray notes_text(qint64 size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray out;
    out.reserve(size + 128);
    out += "{\"_version\":\"2.0.0\",\"_notes\":[";
    double time = 0;
    while (out.size() < size) {
        time += generator.bounded(1000) / 1000.0;
        out += "{\"_time\":" + QByteArray::number(time, 'f', 3) + ",\"_lineIndex\":"
               + QByteArray::number(generator.bounded(4)) + ",\"_lineLayer\":" + QByteArray::number(generator.bounded(3))
               + ",\"_type\":" + QByteArray::number(generator.bounded(2)) + ",\"_cutDirection\":"
               + QByteArray::number(generator.bounded(9)) + "},";
    }
    out.chop(1);
    out += "]}";
    return out;
}

struct ZipEntry {
    QString name;
    QByteArray data;
    bool stored = false;  // false: deflated
};

// Entries must stay alive until this returns (libzip reads them on close).
inline bool write_zip(const QString& path, const QList<ZipEntry>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const ZipEntry& e : entries) {
        zip_source_t* source = zip_source_buffer(archive, e.data.constData(), zip_uint64_t(e.data.size()), 0);
        const zip_int64_t index =
            source ? zip_file_add(archive, e.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (source)
                zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        zip_set_file_compression(archive, zip_uint64_t(index), e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    return zip_close(archive) == 0;
}

struct ProcessRun {
    bool ok = false;  // started and exited with status 0
    int exit_code = -1;
    double wall_ms = 0;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end while this thread's event loop keeps running, so
// a server living on this thread goes on answering it.
inline ProcessRun run_process(const QString& program, const QStringList& arguments, int timeout_ms = 120000,
                              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    ProcessRun run;
    QProcess process;
    process.setProcessEnvironment(environment);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, [&loop] { loop.quit(); });
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&loop] { loop.quit(); });
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    limit.start(timeout_ms);
    loop.exec();
    run.wall_ms = double(clock.nsecsElapsed()) / 1e6;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(3000);
        run.err = "timed out";
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err += process.readAllStandardError();
    run.exit_code = process.exitCode();
    run.ok = process.exitStatus() == QProcess::NormalExit && run.exit_code == 0;
    return run;
}

}  // namespace Bench
