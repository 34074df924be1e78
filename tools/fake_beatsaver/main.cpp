/*
 * Command-line entry of the fake server: it turns the options into FakeBeatSaver::Options, starts
 * the service, optionally fills a storage folder and then runs the event loop. Bad values are
 * gathered in one flag, so a single run reports several of them before it exits with 2; failures
 * to listen or to fill the storage exit with 1. The ready line is printed last, once the port is
 * open and the storage is filled, so a script can wait for it.
 */
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

#include "media.h"
#include "service.h"
#include "storage.h"

// fake_beatsaver [--port N] [--maps N] [--seed N] [--latency MS] [--file-latency MS] [--cover-side N]
//                [--session VALUE] [--archive-fault FAULT] [--preview-fault FAULT]
//                [--account-bookmarks N] [--bookmark-fault ID,...] [--rate-limit N:SECONDS]
//                [--storage DIR [--storage-maps N]]
// Prints "FAKE_BEATSAVER_READY port=N" once it listens on 127.0.0.1.
int main(int argc, char* argv[])
{
    // Must exist before parser.process(), which takes the arguments from it, and before the
    // service, which needs an event loop.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fake_beatsaver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A local fake of the BeatSaver API and its file servers, on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption port_option(QStringLiteral("port"), QStringLiteral("Port to listen on; 0 picks a free one."),
                                         QStringLiteral("N"), QStringLiteral("0"));
    // The defaults of maps, seed and cover side come from the classes' own constants, so the help
    // text and the code can't drift apart.
    const QCommandLineOption maps_option(QStringLiteral("maps"), QStringLiteral("Number of generated maps."),
                                         QStringLiteral("N"), QString::number(Catalogue::DEFAULT_MAPS));
    const QCommandLineOption seed_option(QStringLiteral("seed"), QStringLiteral("Seed of the generated catalogue."),
                                         QStringLiteral("N"), QString::number(Catalogue::DEFAULT_SEED));
    const QCommandLineOption latency_option(QStringLiteral("latency"),
                                            QStringLiteral("Delay before every API answer, in milliseconds."),
                                            QStringLiteral("MS"), QStringLiteral("0"));
    // The default of -1 stands for "not given", since 0 is a valid delay of its own. It is passed
    // on unchanged in the options.
    const QCommandLineOption file_latency_option(
        QStringLiteral("file-latency"),
        QStringLiteral("Delay before every archive, cover and preview, in milliseconds (default: --latency)."),
        QStringLiteral("MS"), QStringLiteral("-1"));
    const QCommandLineOption cover_side_option(QStringLiteral("cover-side"),
                                               QStringLiteral("Side of every cover in pixels."), QStringLiteral("N"),
                                               QString::number(Media::COVER_SIDE));
    const QCommandLineOption session_option(QStringLiteral("session"),
                                            QStringLiteral("The BMSESSIONID value accepted as signed in."),
                                            QStringLiteral("VALUE"), FakeBeatSaver::DEFAULT_SESSION);
    const QCommandLineOption fault_option(
        QStringLiteral("archive-fault"),
        QStringLiteral("A fault on every archive answer: stall:N, cut:N (after N body bytes), drip:N "
                       "(N bytes every 100 ms), status:N, no-ranges."),
        QStringLiteral("FAULT"));
    const QCommandLineOption preview_fault_option(
        QStringLiteral("preview-fault"),
        QStringLiteral("A fault on every preview answer: status:N (HTML body), stall:N (after N bytes; ranges "
                       "work), no-ranges:N (stall:N and a range gets the whole file), not-mp3, truncated:N."),
        QStringLiteral("FAULT"));
    const QCommandLineOption account_option(QStringLiteral("account-bookmarks"),
                                            QStringLiteral("Maps on the account's bookmarks at start (the first N of the catalogue)."),
                                            QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption bookmark_fault_option(
        QStringLiteral("bookmark-fault"),
        QStringLiteral("Map ids, separated by commas, whose POST /bookmark answers 500."), QStringLiteral("IDS"));
    const QCommandLineOption rate_limit_option(
        QStringLiteral("rate-limit"),
        QStringLiteral("Every N-th search answers 429 with Retry-After: SECONDS."), QStringLiteral("N:SECONDS"));
    const QCommandLineOption storage_option(
        QStringLiteral("storage"),
        QStringLiteral("Fills DIR, the folder that stands for /sdcard (the application's fake_storage), with "
                       "installed maps and game playlists, then serves as usual."),
        QStringLiteral("DIR"));
    const QCommandLineOption storage_maps_option(QStringLiteral("storage-maps"),
                                                 QStringLiteral("Maps of the catalogue considered for --storage."),
                                                 QStringLiteral("N"), QStringLiteral("40"));
    parser.addOptions({port_option, maps_option, seed_option, latency_option, file_latency_option, cover_side_option,
                       session_option, fault_option, preview_fault_option, account_option, bookmark_fault_option,
                       rate_limit_option, storage_option, storage_maps_option});
    // Ends the program by itself after --help or on an unknown option, so the code below sees only
    // options declared above.
    parser.process(application);

    FakeBeatSaver::Options options;
    // Shared by all checks up to the test further down. Nothing sets it back to true, so one bad
    // value is enough to stop the start.
    bool ok = true;
    // Reads a whole number within low and high, both included. On a bad value it reports the
    // option, clears ok and still returns what it parsed (0 for text that is no number), so the
    // result may be used only after ok has been tested.
    const auto number = [&parser, &ok](const QCommandLineOption& option, int low, int high) {
        bool valid = false;
        const int value = parser.value(option).toInt(&valid);
        if (!valid || value < low || value > high) {
            QTextStream(stderr) << "fake_beatsaver: bad --" << option.names().first() << '\n';
            ok = false;
        }
        return value;
    };
    // The range check is what makes the narrowing to 16 bits lossless: 65535 is the largest value
    // that fits.
    options.port = quint16(number(port_option, 0, 65535));
    options.maps = number(maps_option, 1, 100000);
    // Values are parsed as int, so the limit is the largest int and not the full range of the
    // unsigned seed.
    options.seed = quint32(number(seed_option, 0, 2147483647));
    options.latency_ms = number(latency_option, 0, 600000);
    options.file_latency_ms = number(file_latency_option, -1, 600000);
    options.cover_side = number(cover_side_option, 16, 4096);
    options.session = parser.value(session_option);
    options.archive_fault = parser.value(fault_option);
    options.account_bookmarks = number(account_option, 0, 100000);
    // Empty pieces are dropped, so without the option the list is empty, and "a,,b" gives two ids.
    options.bookmark_faults = parser.value(bookmark_fault_option).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Checked whether or not the option was given, so the value of a plain run has to pass as
    // well.
    if (!FakeBeatSaver::valid_fault(options.archive_fault)) {
        QTextStream(stderr) << "fake_beatsaver: bad --archive-fault\n";
        ok = false;
    }
    options.preview_fault = parser.value(preview_fault_option);
    if (!FakeBeatSaver::valid_preview_fault(options.preview_fault)) {
        QTextStream(stderr) << "fake_beatsaver: bad --preview-fault\n";
        ok = false;
    }
    // Looked at only when given; otherwise both fields keep the defaults of Options.
    if (parser.isSet(rate_limit_option)) {
        const QStringList parts = parser.value(rate_limit_option).split(QLatin1Char(':'));
        bool every_ok = false, seconds_ok = false;
        // value() yields an empty string for a missing part, so "5" without a colon fails the
        // conversion instead of reading past the list.
        options.rate_limit_every = parts.value(0).toInt(&every_ok);
        options.rate_limit_seconds = parts.value(1).toInt(&seconds_ok);
        // "5:2" passes: every 5th search, wait 2 seconds. "5:2:1" fails on the number of parts and
        // "0:2" on the interval, which must be at least 1. A wait of 0 seconds is allowed, up to
        // an hour.
        if (parts.size() != 2 || !every_ok || !seconds_ok || options.rate_limit_every < 1
            || options.rate_limit_seconds < 0 || options.rate_limit_seconds > 3600) {
            QTextStream(stderr) << "fake_beatsaver: bad --rate-limit\n";
            ok = false;
        }
    }
    // Stops before the service is created, so bad options never open a port.
    if (!ok)
        return 2;

    FakeBeatSaver service(options);
    // The constructor reports failure through listening() and error(), so this test must come
    // before any other use of the service.
    if (!service.listening()) {
        QTextStream(stderr) << "fake_beatsaver: " << service.error() << '\n';
        return 1;
    }
    // Runs after the service is up because it takes the catalogue and versions from it, so the
    // installed maps are the ones being served.
    if (parser.isSet(storage_option)) {
        // Checked only together with --storage; without it a bad --storage-maps goes unnoticed.
        // This check comes after the earlier test of ok, hence the second one.
        const int count = number(storage_maps_option, 1, 100000);
        if (!ok)
            return 2;
        // Covers in the storage are capped at 512 pixels a side: --cover-side 4096 still gives 512
        // here, while 256 stays 256.
        const Storage::Seeded seeded = Storage::seed(parser.value(storage_option), service.catalogue(),
                                                     service.versions(), count, std::min(options.cover_side, 512));
        if (!seeded.error.isEmpty()) {
            QTextStream(stderr) << "fake_beatsaver: " << seeded.error << '\n';
            return 1;
        }
        // The temporary stream is flushed at the end of the statement, so this line comes out
        // ahead of the ready line.
        QTextStream(stdout) << "FAKE_STORAGE_READY maps=" << seeded.maps << " levels=" << seeded.levels
                            << " playlists=" << seeded.playlists << '\n';
    }
    // Asks the service for its port instead of using options.port, which is 0 when the system was
    // left to pick one.
    std::printf("FAKE_BEATSAVER_READY port=%u\n", unsigned(service.port()));
    // Output into a pipe is buffered in blocks; without the flush a waiting parent process would
    // not see the line while the server runs.
    std::fflush(stdout);
    return application.exec();
}
