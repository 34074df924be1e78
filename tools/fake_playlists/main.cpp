/*
 * Reads and checks the options, starts the playlist service, prints what a caller needs to connect
 * to it, then runs the event loop. The exit code is 2 for a number out of range or malformed, and
 * 1 when the port cannot be opened.
 */
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

#include "playlist_service.h"

// fake_playlists [--port N] [--latency MS] [--fixtures DIR] [--maps N] [--seed N]
// Prints "FAKE_PLAYLISTS_READY port=N", the application's --endpoint
// arguments and one line per playlist with the link to paste.
int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fake_playlists"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Local fakes of the Yandex Music site and API, the Spotify embed pages and the IP geolocation service."));
    parser.addHelpOption();
    const QCommandLineOption port_option(QStringLiteral("port"), QStringLiteral("Port to listen on; 0 picks a free one."),
                                         QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption latency_option(QStringLiteral("latency"),
                                            QStringLiteral("Delay before every answer, in milliseconds."),
                                            QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption fixtures_option(QStringLiteral("fixtures"),
                                             QStringLiteral("Folder of the real-world fixtures (the Spotify embed document)."),
                                             QStringLiteral("DIR"), QStringLiteral(TUNDREL_FIXTURES_DEFAULT));
    const QCommandLineOption maps_option(QStringLiteral("maps"), QStringLiteral("--maps of the fake BeatSaver."),
                                         QStringLiteral("N"), QStringLiteral("300"));
    const QCommandLineOption seed_option(QStringLiteral("seed"), QStringLiteral("--seed of the fake BeatSaver."),
                                         QStringLiteral("N"), QStringLiteral("20240917"));
    parser.addOptions({port_option, latency_option, fixtures_option, maps_option, seed_option});
    // Ends the process itself for --help or an unknown option, so the code below sees only options
    // that parsed.
    parser.process(application);

    FakePlaylists::Options options;
    bool ok = true;
    // Records a failure in ok and still returns the value, so one run reports every bad number
    // instead of stopping at the first. Since the value may be unusable, ok has to be checked
    // before options is used: --port 70000 would be narrowed to 4464 by the cast below.
    const auto number = [&parser, &ok](const QCommandLineOption& option, qint64 low, qint64 high) {
        bool valid = false;
        const qint64 value = parser.value(option).toLongLong(&valid);
        if (!valid || value < low || value > high) {
            QTextStream(stderr) << "fake_playlists: bad --" << option.names().first() << '\n';
            ok = false;
        }
        return value;
    };
    options.port = quint16(number(port_option, 0, 65535));
    options.latency_ms = int(number(latency_option, 0, 600000));
    options.maps = int(number(maps_option, 1, 100000));
    // The upper limit is the largest signed 32-bit value, so the cast to quint32 loses nothing.
    options.seed = quint32(number(seed_option, 0, 2147483647));
    options.fixtures = parser.value(fixtures_option);
    // Must stay ahead of the service's construction, which takes these values.
    if (!ok)
        return 2;

    FakePlaylists service(options);
    if (!service.listening()) {
        QTextStream(stderr) << "fake_playlists: cannot listen on 127.0.0.1:" << options.port << '\n';
        return 1;
    }
    QTextStream out(stdout);
    // Prints the service's own port, not options.port, because a request for port 0 leaves the
    // choice to the system.
    out << "FAKE_PLAYLISTS_READY port=" << service.port() << '\n';
    out << "endpoints: " << service.endpoint_arguments().join(QLatin1Char(' ')) << '\n';
    for (const Songs::Playlist& playlist : service.playlists())
        out << "playlist: " << playlist.link() << "  «" << playlist.title << "», " << playlist.tracks.size()
            << " tracks\n";
    // A missing fixture is only noted, and the program carries on with the other playlists.
    if (!service.has_fixture())
        out << "note: no Spotify fixture under " << options.fixtures << ", its playlist answers 404\n";
    out << "failures: https://music.yandex.ru/users/" << FakePlaylists::GEO_BLOCKED_LOGIN
        << "/playlists/1 (geo-blocked), https://music.yandex.ru/users/" << FakePlaylists::PRIVATE_LOGIN
        << "/playlists/1 (private), https://music.yandex.ru/users/nobody/playlists/1 (404)\n";
    // The event loop below blocks, and text still in the stream's buffer would not reach a script
    // waiting for the ready line.
    out.flush();
    return application.exec();
}
