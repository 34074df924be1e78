/*
 * Times downloads of the same random files by curl and by Transfer over a simulated link, and
 * prints the medians beside their goals. link_main() writes the source files, takes their digests
 * and walks a table of cases. For each run it starts one Simulator for curl and, once that has
 * ended, another for our side, so the two never share the link. run_curl() and run_ours() both
 * return an Outcome, which counts as good only when the digest of the download matches that of the
 * source. Successful times are gathered in Figures, from which the closing table is made.
 */
#pragma once

// The archive transfer against `curl -o FILE` over the simulated Wi-Fi link
// of bench/link_sim.py (20 ms a turn and a connection, 100 Mbit/s shared,
// optional 6 s drop-outs every 30 s), same run, same link. Every run of either
// client gets a fresh simulator, so drop-outs fall at the same moments of its
// download. Our side is Transfer with DownloadManager::transfer_params() and
// the real constants, in this process; the simulator is a process of its own.
//
//   build/bench/bench_transfer --link [--runs N] [--drop-runs N] [--small-mb 64]
//                              [--big-mb 512] [--cases clean,big,rest,pieces,stalled,drops]

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>
#include <vector>

#include "bench_support.h"
#include "library/download_manager.h"
#include "net/transfer.h"
#include "support/wait_for.h"

namespace LinkBench {

#ifndef BENCH_SOURCE_DIR
// The fallback is a relative path, so without the build's own definition the script is found only
// when the program is started from the directory above bench.
#define BENCH_SOURCE_DIR "bench"
#endif

// Being 64-bit, it also makes the products of the megabyte options 64-bit: 4096 * MIB would not
// fit an int.
constexpr qint64 MIB = 1024 * 1024;

QString simulator_path()
{
    return QDir(QStringLiteral(BENCH_SOURCE_DIR)).filePath(QStringLiteral("link_sim.py"));
}

// A fresh simulator serving the files; ends with the object.
class Simulator {
public:
    // Blocks until the script has printed its port, for at most about 10 s. A script that exits or
    // stays silent leaves the port at 0, so callers must check ok() before they use url().
    Simulator(const QStringList& files, const QString& dropout)
    {
        QStringList args{simulator_path()};
        for (const QString& f : files)
            args << QStringLiteral("--file") << f;
        // The text is passed on as it stands; the drop-out case uses "30:6", for 6 s in every 30
        // s.
        if (!dropout.isEmpty())
            args << QStringLiteral("--dropout") << dropout;
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral("python3"), args);
        QElapsedTimer started;
        started.start();
        while (_port == 0 && started.elapsed() < 10000 && _process.state() != QProcess::NotRunning) {
            if (!_process.canReadLine() && !_process.waitForReadyRead(200))
                continue;
            const QByteArray line = _process.readLine().trimmed();
            if (line.startsWith("PORT "))
                _port = line.mid(5).toInt();
        }
    }
    // Asks the script to end and kills it if it is still there after 3 s. The wait matters: the
    // next Simulator starts right after this one goes, and the two must not run side by side.
    ~Simulator()
    {
        _process.terminate();
        if (!_process.waitForFinished(3000)) {
            _process.kill();
            _process.waitForFinished(1000);
        }
    }
    bool ok() const { return _port > 0; }
    QString url(const QString& name, const QString& query = {}) const
    {
        // The name and the query go in with one arg() call, so a percent sign in the name is not
        // taken for a place marker. For small.bin and stall_at=0 the path becomes
        // /small.bin?stall_at=0; an empty query adds no question mark.
        return QStringLiteral("http://127.0.0.1:%1/%2%3").arg(_port).arg(name, query.isEmpty() ? QString() : u'?' + query);
    }

private:
    QProcess _process;
    int _port = 0;
};

// A file of random bytes (every block different, so a piece written at the
// wrong place shows in the digest).
bool make_file(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The fixed seed gives the same bytes in every run of the benchmark. It also makes the small
    // file equal to the start of the big one, so a mix-up of the two shows by length and not by
    // content at the front.
    QRandomGenerator gen(7);
    // MIB / 4 numbers of 4 bytes each fill exactly 1 MiB.
    QList<quint32> block(MIB / 4);
    for (qint64 done = 0; done < size; done += MIB) {
        gen.generate(block.begin(), block.end());
        const qint64 n = std::min<qint64>(MIB, size - done);
        if (file.write(reinterpret_cast<const char*>(block.constData()), n) != n)
            return false;
    }
    // Writes are buffered, so a full disk may show only here.
    return file.flush();
}

// Hashes the file as a stream, so 512 MiB are never held in memory. A file that cannot be opened
// gives an empty array, which does not match the 20-byte digest of a source file; a download that
// left nothing behind therefore fails.
QByteArray digest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result();
}

struct Outcome {
    bool ok = false;
    QString error;
    double seconds = 0;
    // Stays at -1 when the transfer never turned to ranged requests; readers test for > 0.
    double ranged_seconds = -1;  // from the turn to ranged requests to the end
    double first_piece_seconds = -1;
};

Outcome run_curl(const QString& url, const QString& dest, const QByteArray& expected)
{
    Outcome out;
    // A file left by an earlier run could otherwise pass the digest check for a download that
    // wrote nothing.
    QFile::remove(dest);
    const Bench::ProcessRun run = Bench::run_process(
        QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("-o"), dest, QStringLiteral("-w"), QStringLiteral("%{time_total}"), url},
        15 * 60 * 1000);
    // The time is the one curl measures itself and prints through -w, so starting the process is
    // not held against it. The digest is taken afterwards and is in neither client's time.
    out.seconds = run.out.trimmed().toDouble();
    out.ok = run.ok && digest(dest) == expected;
    if (!out.ok)
        out.error = QStringLiteral("curl exit %1 %2").arg(run.exit_code).arg(QString::fromLocal8Bit(run.err));
    QFile::remove(dest);
    return out;
}

Outcome run_ours(const QString& url, const QString& dest, const QByteArray& expected)
{
    Outcome out;
    QFile::remove(dest);
    Transfer transfer(url, dest, DownloadManager::transfer_params(DownloadManager::Timing{}));
    QElapsedTimer clock;
    double ranged_from = -1;
    // Declared after the clock and ranged_from, so it is destroyed first. That drops the
    // connection while the variables the lambda refers to still exist.
    QObject context;
    QObject::connect(&transfer, &Transfer::pieces_started, &context,
                     [&] { ranged_from = double(clock.nsecsElapsed()) / 1e9; });
    clock.start();
    const Transfer::Result result = wait_for(transfer.run(), std::chrono::minutes(15));
    out.seconds = double(clock.nsecsElapsed()) / 1e9;
    // With 12 s in all and the signal at 8 s, the ranged phase is 4 s.
    if (ranged_from >= 0)
        out.ranged_seconds = out.seconds - ranged_from;
    out.ok = result.ok() && digest(dest) == expected;
    // A transfer that reports success but fails the digest has no error text of its own, so it
    // gets one here.
    out.error = result.ok() && !out.ok ? QStringLiteral("wrong bytes") : result.error;
    QFile::remove(dest);
    return out;
}

struct Options {
    int runs = 3;
    int drop_runs = 5;
    qint64 small = 64 * MIB;
    qint64 big = 512 * MIB;
    QStringList cases{"clean", "big", "rest", "pieces", "stalled", "drops"};
};

double rate(qint64 bytes, double seconds)
{
    // Zero seconds give a rate of 0 rather than a division by zero; 64 MiB in 8 s gives 8.
    return seconds > 0 ? double(bytes) / MIB / seconds : 0;
}

// Medians of one case: curl's seconds, ours, and our ranged phase.
struct Figures {
    // Only successful runs add their seconds here, so a vector may hold fewer values than runs, or
    // none.
    std::vector<double> curl, ours, ranged;
    int curl_ok = 0, ours_ok = 0, runs = 0;
    QStringList errors;
};

int link_main(const QStringList& args)
{
    Options o;
    o.runs = Bench::count_option(args, QStringLiteral("--runs"), o.runs);
    o.drop_runs = Bench::count_option(args, QStringLiteral("--drop-runs"), o.drop_runs);
    o.small = Bench::count_option(args, QStringLiteral("--small-mb"), 64) * MIB;
    o.big = Bench::count_option(args, QStringLiteral("--big-mb"), 512) * MIB;
    const qsizetype at = args.indexOf(QStringLiteral("--cases"));
    // When --cases is the last word, with no list after it, all the cases run. A name that matches
    // no key selects nothing.
    if (at >= 0 && at + 1 < args.size())
        o.cases = args.at(at + 1).split(u',');

    if (!QFile::exists(simulator_path())) {
        std::fprintf(stderr, "bench_transfer: %s is missing\n", qPrintable(simulator_path()));
        return 1;
    }
    QTemporaryDir dir;
    const QString small_path = dir.filePath(QStringLiteral("small.bin"));
    const QString big_path = dir.filePath(QStringLiteral("big.bin"));
    const QString dest = dir.filePath(QStringLiteral("out.bin"));
    // Both cases on the big file look at this flag, so a run without them spares writing and
    // hashing it. Its digest then stays empty, but no case that is run compares against it.
    const bool need_big = o.cases.contains(u"big") || o.cases.contains(u"drops");
    if (!make_file(small_path, o.small) || (need_big && !make_file(big_path, o.big))) {
        std::fprintf(stderr, "bench_transfer: could not write the files\n");
        return 1;
    }
    const QByteArray small_digest = digest(small_path);
    const QByteArray big_digest = need_big ? digest(big_path) : QByteArray();
    const QStringList files{small_path, big_path};
    const QString small_name = QStringLiteral("small.bin");
    const QString big_name = QStringLiteral("big.bin");
    // Where the stalled whole request stops: a quarter of the file.
    const QString stall_query = QStringLiteral("stall_at=%1").arg(o.small / 4);
    // A server that serves no range longer than the largest piece.
    const QString pieces_query = QStringLiteral("stall_at=0&range_max=%1").arg(Transfer::CHUNK_MAX);

    std::printf("link: 20 ms a turn and a connection, 100 Mbit/s shared (bench/link_sim.py); files of %lld and %lld MiB;"
                " runs %d, drop-out runs %d\n",
                o.small / MIB, o.big / MIB, o.runs, o.drop_runs);
    std::fflush(stdout);

    // The query asks the simulator for a fault and goes to our side only, while the drop-out
    // applies to both clients. The name must be that of a served file, and the key is what --cases
    // selects.
    struct Case {
        QString key, title, name, query, dropout;
        qint64 size;
        QByteArray expected;
        int runs;
    };
    const QList<Case> all{
        {"clean", QStringLiteral("%1 MiB, clean link").arg(o.small / MIB), small_name, {}, {}, o.small, small_digest, o.runs},
        {"big", QStringLiteral("%1 MiB, clean link").arg(o.big / MIB), big_name, {}, {}, o.big, big_digest, o.runs},
        {"rest", QStringLiteral("after a stall at byte 0: the rest"), small_name, QStringLiteral("stall_at=0"), {},
         o.small, small_digest, o.runs},
        {"pieces", QStringLiteral("pieces phase (ranges over 8 MiB refused)"), small_name, pieces_query, {}, o.small,
         small_digest, o.runs},
        {"stalled", QStringLiteral("%1 MiB, stalled once").arg(o.small / MIB), small_name, stall_query, {}, o.small,
         small_digest, o.runs},
        {"drops", QStringLiteral("%1 MiB, 6 s drop-out every 30 s").arg(o.big / MIB), big_name, {}, QStringLiteral("30:6"),
         o.big, big_digest, o.drop_runs},
    };

    QList<QPair<Case, Figures>> results;
    for (const Case& c : all) {
        if (!o.cases.contains(c.key))
            continue;
        Figures f;
        for (int r = 0; r < c.runs; ++r) {
            // Declared outside the two blocks so that the results outlive the simulators; each
            // block ends its simulator before the next begins.
            Outcome curl, ours;
            {
                // curl meets the clean link (the drop-outs too), never our faults.
                Simulator sim(files, c.dropout);
                // A simulator that does not start ends the whole benchmark, without the table of
                // medians.
                if (!sim.ok())
                    return 1;
                curl = run_curl(sim.url(c.name), dest, c.expected);
            }
            {
                Simulator sim(files, c.dropout);
                if (!sim.ok())
                    return 1;
                ours = run_ours(sim.url(c.name, c.query), dest, c.expected);
            }
            ++f.runs;
            f.curl_ok += curl.ok;
            f.ours_ok += ours.ok;
            // The time of a failed run is left out: a download that broke off early would pull the
            // median down and look fast.
            if (curl.ok)
                f.curl.push_back(curl.seconds);
            if (ours.ok) {
                f.ours.push_back(ours.seconds);
                if (ours.ranged_seconds > 0)
                    f.ranged.push_back(ours.ranged_seconds);
            } else {
                f.errors << ours.error;
            }
            std::printf("  %-42s run %d: curl %s %.2f s (%.1f MiB/s), ours %s %.2f s (%.1f MiB/s)%s%s\n",
                        qPrintable(c.title), r + 1, curl.ok ? "ok" : "FAILED", curl.seconds,
                        rate(c.size, curl.seconds), ours.ok ? "ok" : "FAILED", ours.seconds, rate(c.size, ours.seconds),
                        ours.ranged_seconds > 0 ? qPrintable(QStringLiteral(", ranged phase %1 s").arg(ours.ranged_seconds, 0, 'f', 2)) : "",
                        ours.ok ? "" : qPrintable(QStringLiteral(" (") + ours.error + u')'));
            std::fflush(stdout);
        }
        results.append({c, f});
    }

    std::printf("\n%-44s %14s %14s %8s  %s\n", "case (medians)", "curl", "ours", "ratio", "goal");
    for (const auto& [c, f] : results) {
        const double curl = Bench::median(f.curl);
        const double ours = Bench::median(f.ours);
        // Both cases stall at byte 0, so the whole file falls in the ranged phase and its size can
        // be divided by that phase alone. Here a higher ratio is better: 64 MiB in 8 s against
        // curl's 6.4 s is 8 to 10 MiB/s, or 0.80. In the other cases the ratio is of times, and
        // lower is better.
        if (c.key == "rest" || c.key == "pieces") {
            // Rates: curl's over the whole file, ours over the ranged phase.
            const double ranged = Bench::median(f.ranged);
            const double ranged_rate = rate(c.size, ranged);
            std::printf("%-44s %9.1f MiB/s %9.1f MiB/s %8.2f  >= 0.90 of curl's rate (ranged phase %.2f s of %.2f s)\n",
                        qPrintable(c.title), rate(c.size, curl), ranged_rate, ranged_rate / rate(c.size, curl), ranged,
                        ours);
        } else if (c.key == "stalled") {
            // One stall must be waited out before the transfer can react, so its length is added
            // on top. If curl takes 6 s, the bound is 7.8 s plus STALL_SECONDS.
            const double bound = 1.3 * curl + Transfer::STALL_SECONDS.count();
            std::printf("%-44s %12.2f s %12.2f s %8.2f  <= 1.3 x curl + %.0f s stall = %.2f s\n", qPrintable(c.title),
                        curl, ours, ours / curl, Transfer::STALL_SECONDS.count(), bound);
        } else {
            std::printf("%-44s %12.2f s %12.2f s %8.2f  <= %s x curl", qPrintable(c.title), curl, ours, ours / curl,
                        c.key == "drops" ? "1.30" : "1.05");
            // The medians leave failed runs out, so the counts of successes are needed to read
            // them.
            if (c.key == "drops")
                std::printf(", %d/%d succeed (curl %d/%d)", f.ours_ok, f.runs, f.curl_ok, f.runs);
            std::printf("\n");
        }
        for (const QString& e : f.errors)
            std::printf("    failure: %s\n", qPrintable(e));
    }
    // The goals are printed but not enforced: a missed goal or a failed download still returns 0.
    // Only a failed setup returns 1.
    return 0;
}

}  // namespace LinkBench
