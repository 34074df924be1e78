// The update check of 5 000 installed maps: the requests it sends to
// /maps/hash/a,b,… (how many, how many hashes each, the least time between
// two), how long it takes at the real pacing, and the memory the answers
// take (the peak resident size above the size before the check). The server
// is this benchmark in its --serve mode, a process of its own, so its map
// documents are not counted. Same-run anchor: the bytes of all the answers,
// which a check holding them at once would keep as text alone.
//
//   build/bench/bench_library_updates [--maps N] [--gap SECONDS]
#include "bench_support.h"

#include "support/fake_http_server.h"
#include "support/map_builder.h"

#include "app/hash_lookup.h"
#include "app/map_updates.h"
#include "catalogue/beatsaver_api.h"
#include "library/download_manager.h"
#include "library/installer.h"
#include "library/library_catalog.h"
#include "library/quest_paths.h"
#include "net/json.h"
#include "net/units.h"
#include "settings/app_settings.h"
#include "support/wait_for.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>

#include <cstdio>

namespace {

// The hash of map n is n + 1 in hexadecimal, padded with zeros to 40 digits: map 0 ends in 1, map
// 9 in a. The server gets n back by parsing the digits and taking 1 off, so the two must change
// together.
QString hash_of(int n)
{
    return QString::number(n + 1, 16).rightJustified(40, QLatin1Char('0'));
}

// A map document as BeatSaver sends it: five difficulties and a description.
QJsonObject doc_for(int n, bool outdated)
{
    QList<MapBuilder::DiffDoc> diffs;
    for (const char* name : {"Easy", "Normal", "Hard", "Expert", "ExpertPlus"})
        diffs.append(MapBuilder::DiffDoc(QString::fromLatin1(name)).njs(16));
    // The id, 0x10000 + n in hexadecimal, is the key main() writes into the marker of map n. An
    // outdated map is served with the hash of n + 1000000, which no installed map has while fewer
    // than a million are made, so it differs from the hash on disk.
    return MapBuilder::MapDoc(QString::number(0x10000 + n, 16))
        .song(QStringLiteral("Song %1").arg(n), QStringLiteral("Artist %1").arg(n))
        .description(QStringLiteral("A map for the benchmark, with a description of a usual length. ").repeated(4))
        .diffs(diffs)
        .hash(outdated ? hash_of(n + 1000000) : hash_of(n))
        .json();
}

int serve_main()
{
    FakeHttpServer server;
    if (!server.listening())
        return 1;
    server.fallback([](const FakeHttpServer::Request& request) {
        if (!request.path.startsWith(QStringLiteral("/maps/hash/")))
            return FakeHttpServer::Answer::json(R"({"error":"Not Found"})", 404);
        QJsonObject answer;
        // The prefix checked above is 11 characters long, so mid(11) leaves the comma-separated
        // hashes alone.
        for (const QString& hash : request.path.mid(11).split(QLatin1Char(','))) {
            // A hash ending in 0e parses to 14, so n is 13, and 13 % 10 is 3: outdated. Over 5000
            // maps that gives 500 outdated and 50 left out, and no map is both, because 99 % 10 is
            // 9.
            const int n = int(hash.toLongLong(nullptr, 16)) - 1;
            // Every tenth map has a newer version; every hundredth is gone.
            if (n % 100 != 99)
                answer.insert(hash, doc_for(n, n % 10 == 3));
        }
        return FakeHttpServer::Answer::json(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    });
    std::printf("PORT %u\n", unsigned(server.port()));
    // The parent reads this through a pipe, where stdout is block-buffered. Without the flush the
    // line would stay here while exec() runs, and the parent would give up waiting.
    std::fflush(stdout);
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!Bench::use_temporary_app_data(home))
        return 1;
    QCoreApplication application(argc, argv);
    Bench::name_application();
    const QStringList args = application.arguments();
    // value(1) is empty when there are no arguments, so a plain start falls through to the
    // measurement.
    if (args.value(1) == u"--serve")
        return serve_main();
    const int count = Bench::count_option(args, QStringLiteral("--maps"), 5000);
    const int gap_at = int(args.indexOf(QStringLiteral("--gap")));
    if (gap_at > 0)
        HashLookup::timing().request_gap = args.value(gap_at + 1).toDouble();

    QProcess server;
    // Only stderr is forwarded to ours; stdout stays readable here for the PORT line.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve")});
    int port = 0;
    QElapsedTimer clock;
    clock.start();
    // The wait goes in slices of 200 ms so that the 20 s limit and an early exit of the server are
    // both noticed.
    while (port == 0 && clock.elapsed() < 20000 && server.state() != QProcess::NotRunning) {
        if (!server.canReadLine() && !server.waitForReadyRead(200))
            continue;
        const QByteArray line = server.readLine().trimmed();
        if (line.startsWith("PORT "))
            port = line.mid(5).toInt();
    }
    if (port == 0) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }

    const QString levels = QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS);
    const QByteArray info = Json::pretty(QJsonObject{{QStringLiteral("_songName"), QStringLiteral("Song")}});
    for (int n = 0; n < count; ++n) {
        const QString folder = levels + QStringLiteral("/Map %1").arg(n);
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/Info.dat"));
        // The marker carries the hash that doc_for() serves for a map that is up to date.
        // Returning early is enough to stop the server, since the destructor of QProcess kills it.
        if (!file.open(QIODevice::WriteOnly) || file.write(info) != info.size()
            || !Installer::write_marker(folder, QString::number(0x10000 + n, 16), QStringLiteral("Song"), hash_of(n)))
            return 1;
    }
    auto settings = std::make_shared<AppSettings>(nullptr, home.filePath(QStringLiteral("settings.cfg")));
    DownloadManager downloads(settings);
    LibraryCatalog catalog(&downloads, settings);
    // The catalogue is loaded before the first memory reading, so what it takes counts as "before"
    // and not as the cost of the check.
    catalog.load();
    catalog.settle();
    QObject host;
    auto api = std::make_shared<BeatSaverAPI>(&host, QStringLiteral("http://127.0.0.1:%1").arg(port));
    MapUpdates updates(api, &downloads, &catalog);

    const qint64 before = Bench::rss_kb();
    // The peak is reset after the baseline is read and just before the check, so building the
    // folders and the catalogue does not raise it. If the reset fails, the figure covers the whole
    // run, and the report says so.
    const bool peak_reset = Bench::reset_peak();
    HashLookup::reset_counters();
    clock.restart();
    const MapUpdates::Report report = wait_for(updates.check(true), std::chrono::minutes(10));
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const qint64 peak = Bench::hwm_kb();
    const qint64 after = Bench::rss_kb();

    std::printf("update check of %d installed maps (pacing %.2f s between requests):\n", catalog.count(),
                HashLookup::timing().request_gap);
    std::printf("  requests sent: %d (answered %d, failed %d), %d hashes, least time between two starts %lld ms, "
                "whole check %.1f s\n",
                HashLookup::started(), report.batches, report.failed, report.asked, HashLookup::least_gap_ms(), seconds);
    std::printf("  found: %d with a newer version, %d no longer on BeatSaver; %s\n", report.updates, report.gone,
                qPrintable(report.message()));
    std::printf("  memory for the answers: peak %.1f MB above the %.1f MB before the check (%s), %.1f MB held after   "
                "goal < 20 MB\n",
                (peak - before) / 1024.0, before / 1024.0,
                peak_reset ? "VmHWM reset before the check" : "VmHWM could not be reset: peak of the whole run",
                (after - before) / 1024.0);
    // With no answered request the size per request is printed as 0 instead of dividing by zero.
    std::printf("  anchor: the answers' bodies came to %s in all (%.0f KB a request)\n",
                qPrintable(Units::format_bytes(report.answer_bytes)),
                report.batches > 0 ? double(report.answer_bytes) / 1024.0 / report.batches : 0.0);
    server.closeWriteChannel();
    // The server has no way out of its event loop, so it is killed and then waited for.
    server.kill();
    server.waitForFinished(3000);
    return 0;
}
