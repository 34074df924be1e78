// The library tab with 5 000 installed maps, in the real shell: opening the
// tab to its first painted rows with the listing saved by an earlier run
// (median of the runs; same-run anchors: the saved listing parsed alone, and
// the tab opened once without it); sorting and filtering the list; deleting
// 100 marked maps, with the longest the interface thread was held meanwhile
// (gaps between turns of a 5 ms timer).
//
//   QT_QPA_PLATFORM=offscreen bench_library_tab [--maps N] [--runs N]
#include "bench_support.h"

#include "support/app_host.h"
#include "support/map_archive.h"
#include "support/test_files.h"

#include "app/app_services.h"
#include "app/map_updates.h"
#include "library/download_manager.h"
#include "library/installer.h"
#include "library/library_catalog.h"
#include "library/quest_paths.h"
#include "net/json.h"
#include "net/units.h"
#include "platform/credential_store.h"
#include "ui/screens/library_screen.h"
#include "ui/shell/app.h"
#include "ui/widgets/library_rows.h"
#include "ui/widgets/virtual_list.h"

#include <QApplication>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <vector>

using Bench::ms_since;

namespace {

// Sixteen words, matching the literal 16 that make_library divides by: with another count the word
// pairs would no longer be covered evenly. The filter timings also rely on "Кино", "Neon" and
// "Drift" being here.
const QStringList WORDS{"Neon", "Drift", "Кино", "Звезда", "Lunar", "Garden", "Ночной", "город", "Solar", "Pulse",
                        "Северный", "ветер", "Paper", "Storm", "Белый", "поезд"};

bool make_library(const QString& levels, int count)
{
    const QList<QByteArray> covers = Bench::cover_set(16);
    // The first word changes with each map and the second every 16 maps, so map 16 becomes "Neon
    // Drift 16" and the pairs repeat after 256 maps. The number at the end keeps titles distinct.
    // A failed write ends the loop and leaves the folders made so far on disk.
    for (int i = 0; i < count; ++i) {
        const QString song = WORDS.at(i % WORDS.size()) + QLatin1Char(' ') + WORDS.at((i / 16) % WORDS.size())
                             + QStringLiteral(" %1").arg(i);
        const QString folder = levels + QStringLiteral("/Map %1").arg(i);
        if (!QDir().mkpath(folder))
            return false;
        QList<MapArchive::Entry> files = MapArchive::synthetic_map(song, {QStringLiteral("Hard.dat"), QStringLiteral("Expert.dat")});
        // The generated info is parsed and extended rather than written from scratch, so its other
        // fields stay as synthetic_map made them. The cover name set here must match the file
        // appended below.
        QJsonObject info = Json::parse_object(files.first().data);
        // 97 artists and 41 mappers share no factor, so the same artist and mapper meet again only
        // after 3977 maps.
        info.insert(QStringLiteral("_songAuthorName"), QStringLiteral("Artist %1").arg(i % 97));
        info.insert(QStringLiteral("_levelAuthorName"), QStringLiteral("Mapper %1").arg(i % 41));
        info.insert(QStringLiteral("_coverImageFilename"), QStringLiteral("cover.jpg"));
        files.first().data = Json::pretty(info);
        files.append({QStringLiteral("cover.jpg"), covers.at(i % covers.size())});
        for (const MapArchive::Entry& file : files)
            if (!TestFiles::write(folder + QLatin1Char('/') + file.name, file.data))
                return false;
        // Counting from i + 1 keeps the first hash from being all zeros. Map 255 gets "100" padded
        // on the left to 40 digits, and its id is 0x10000 + 255, written "100ff".
        const QString hash = QString::number(i + 1, 16).rightJustified(40, QLatin1Char('0'));
        if (!Installer::write_marker(folder, QString::number(0x10000 + i, 16), song, hash))
            return false;
    }
    return true;
}

// Notes the first paint of a row that shows a map.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Installed on the application, the filter sees an event before its receiver does, so the
        // flag is set just before the row draws itself. A row whose entry() is still null does not
        // count.
        if (event->type() == QEvent::Paint && !painted) {
            if (auto* row = qobject_cast<LibraryRow*>(watched); row && row->entry())
                painted = true;
        }
        // Passes the event on; returning true would swallow it and the row would never paint.
        return false;
    }
};

// The longest gap between turns of a fast timer while something runs.
class GapWatch : public QObject {
public:
    // The timer can fire only when the event loop turns, so a blocked interface thread shows up as
    // a late tick. Ticks at 5, 10 and 52 ms give a longest gap of 42 ms; the normal 5 ms interval
    // is part of each figure.
    GapWatch()
    {
        _timer.setInterval(5);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] {
            const qint64 now = _clock.nsecsElapsed();
            longest = std::max(longest, double(now - _last) / 1e6);
            _last = now;
        });
    }
    void start()
    {
        // The clock restarts together with _last = 0, so the wait for the first tick counts as a
        // gap too.
        longest = 0;
        _clock.start();
        _last = 0;
        _timer.start();
    }
    // A gap still open here is not counted, so callers turn the event loop once more before they
    // stop the watch.
    void stop() { _timer.stop(); }
    // In milliseconds, while _last holds nanoseconds since start().
    double longest = 0;

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
};

std::unique_ptr<App> open_app()
{
    // The API endpoint is on the loopback address, so the timings do not depend on the public
    // service.
    auto app = open_whole_app({QStringLiteral("beatsaver-api=http://127.0.0.1:9")});
    if (!app)
        return nullptr;
    // Runs the event loop for a moment, so that start-up work already queued is not charged to the
    // opening of the tab.
    QTest::qWait(200);
    return app;
}

// From the press on "Библиотека" to the first row painted with its map.
double open_tab(App* app, double* longest_gap)
{
    // The filter and the gap timer must be in place before the click, because click() runs the
    // connected slots before it returns.
    PaintWatch watch;
    qApp->installEventFilter(&watch);
    GapWatch gaps;
    QElapsedTimer clock;
    clock.start();
    gaps.start();
    app->nav_button(Target::LIBRARY)->click();
    while (!watch.painted && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Taken before the wait for the re-check, so the result covers the first rows alone, while the
    // gap watch goes on through the scan. If no row is painted within 20 s, this is simply the
    // time waited.
    const double first = ms_since(clock);
    // The re-check of the folders that follows, for the longest hold.
    while (app->services->library->scanning() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Gives the timer a chance to tick after the scan, so that a hold at its very end is still
    // measured.
    QTest::qWait(100);
    gaps.stop();
    *longest_gap = gaps.longest;
    qApp->removeEventFilter(&watch);
    return first;
}

}  // namespace

int main(int argc, char** argv)
{
    Bench::WidgetRun bench(argc, argv);
    if (!bench.app)
        return 1;
    const int count = Bench::count_option(bench.args, QStringLiteral("--maps"), 5000);
    const int runs = Bench::count_option(bench.args, QStringLiteral("--runs"), 3);

    const QString levels = QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS);
    QElapsedTimer clock;
    clock.start();
    if (!make_library(levels, count)) {
        std::fprintf(stderr, "cannot write the library\n");
        return 1;
    }
    std::printf("library: %d map folders written in %.0f ms\n", count, ms_since(clock));
    // Times this fresh are not trusted by a saved listing; an earlier run's are.
    QThread::msleep(2200);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The update check is not due: it was done today.
    Json::write_file_atomic(data + QLatin1Char('/') + MapUpdates::FILE_NAME,
                            Json::pretty(QJsonObject{{QStringLiteral("checked"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                                                     {QStringLiteral("gone"), QJsonArray()},
                                                     {QStringLiteral("updates"), QJsonArray()},
                                                     {QStringLiteral("version"), MapUpdates::FILE_VERSION}}));

    // Cold: no saved listing; this run saves it (and the installed-map table).
    double cold_gap = 0;
    double cold = 0;
    {
        // This shell lives only inside the block, so it is gone before its listing is parsed below
        // and before the timed runs open their own.
        std::unique_ptr<App> app = open_app();
        if (!app)
            return 1;
        cold = open_tab(app.get(), &cold_gap);
        app->services->library->settle();
    }
    const QString saved = data + QLatin1Char('/') + LibraryCatalog::FILE_NAME;
    clock.restart();
    bool ok = false;
    // Reading the file is part of the timed anchor. An unreadable file is parsed as empty bytes,
    // and the outcome is printed as ok and the entry count instead of ending the bench.
    const auto bytes = Json::read_file(saved);
    const LibraryCatalog::Entries parsed =
        LibraryCatalog::parse(bytes ? *bytes : QByteArray(), LibraryCatalog::known_roots(nullptr), &ok);
    const double parse_ms = ms_since(clock);
    std::printf("anchor: saved listing %lld bytes, read and parsed alone in %.1f ms (%lld entries, ok=%d)\n",
                qlonglong(QFileInfo(saved).size()), parse_ms, qlonglong(parsed.size()), int(ok));
    std::printf("anchor: tab opened without a saved listing: first rows painted after %.1f ms, longest hold %.1f ms\n",
                cold, cold_gap);

    std::vector<double> opens;
    std::vector<double> holds;
    // Declared outside the loop because the shell of the final run is used again for sorting,
    // filtering and deleting.
    std::unique_ptr<App> last;
    for (int run = 0; run < runs; ++run) {
        // Destroys the previous shell first; assigning alone would build the new one while the old
        // one was still alive.
        last.reset();
        last = open_app();
        if (!last)
            return 1;
        double gap = 0;
        opens.push_back(open_tab(last.get(), &gap));
        holds.push_back(gap);
    }
    std::printf("open tab to first painted rows, saved listing: median %.1f ms of %d (longest hold while the folders "
                "are checked again: %.1f ms)   goal < 300 ms\n",
                Bench::median(opens), runs, Bench::median(holds));

    auto* screen = qobject_cast<LibraryScreen*>(last->tab_screen(Target::LIBRARY));
    // The later figures are for exactly count maps, so extra maps left in the levels folder stop
    // the bench just as missing ones do.
    if (!screen || screen->shown().size() != count) {
        std::fprintf(stderr, "the tab shows %lld maps\n", screen ? qlonglong(screen->shown().size()) : -1LL);
        return 1;
    }
    // Each step timed from a state it changes (prepare is not timed).
    const auto timed = [&](const char* what, const std::function<void()>& prepare, const std::function<void()>& step) {
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            prepare();
            // repaint() draws at once instead of queueing, so what prepare changed is painted
            // before the clock starts. The second call puts the drawing of the step's own result
            // inside the measured time.
            last->repaint();
            QElapsedTimer one;
            one.start();
            step();
            last->repaint();
            times.push_back(ms_since(one));
        }
        std::printf("  %-34s median %.1f ms, slowest %.1f ms (%lld shown)\n", what, Bench::median(times),
                    *std::max_element(times.begin(), times.end()), qlonglong(screen->shown().size()));
        // The slowest pass is returned, not the median, so the goal is held against the worst
        // case.
        return *std::max_element(times.begin(), times.end());
    };
    std::printf("sort and filter %d maps (each with the window painted)   goal < 50 ms:\n", count);
    double worst = 0;
    // Builds the prepare step for a sort: if the screen already has that order, it switches to
    // value 0, or to 1 when the wanted order is itself 0. Otherwise the timed set_sort would have
    // nothing to change from the second pass on.
    const auto by = [&](LibraryCatalog::Sort sort) {
        return [&screen, sort] {
            if (screen->sort() == sort)
                screen->set_sort(LibraryCatalog::Sort(int(sort) == 0 ? 1 : 0));
        };
    };
    // The text is captured by value because the outer call has returned by the time timed() runs
    // the inner function.
    const auto filter = [&screen](const QString& text) { return [&screen, text] { screen->set_filter(text); }; };
    worst = std::max(worst, timed("sort by name", by(LibraryCatalog::Sort::Name), [&] { screen->set_sort(LibraryCatalog::Sort::Name); }));
    worst = std::max(worst, timed("sort by size", by(LibraryCatalog::Sort::Size), [&] { screen->set_sort(LibraryCatalog::Sort::Size); }));
    worst = std::max(worst, timed("sort by date", by(LibraryCatalog::Sort::Date), [&] { screen->set_sort(LibraryCatalog::Sort::Date); }));
    worst = std::max(worst, timed("filter \"кино\"", filter(QString()), filter(QStringLiteral("кино"))));
    worst = std::max(worst, timed("filter \"neon drift\" (two words)", filter(QString()), filter(QStringLiteral("neon drift"))));
    // Runs the other way round: each pass starts from a filtered list, so clearing the filter has
    // rows to bring back.
    worst = std::max(worst, timed("filter off", filter(QStringLiteral("кино")), filter(QString())));
    std::printf("  slowest of all: %.1f ms\n", worst);

    // Delete 100 marked maps, as the user does it.
    const LibraryCatalog::Entries shown = screen->shown();
    qint64 bytes_marked = 0;
    for (int i = 0; i < 100 && i < shown.size(); ++i) {
        screen->set_marked(shown.at(i), true);
        bytes_marked += shown.at(i)->bytes;
    }
    screen->ask_remove_marked();
    GapWatch gaps;
    // Started after marking and asking, so neither counts towards the deletion's longest hold.
    gaps.start();
    clock.restart();
    screen->confirm_button()->click();
    // Relies on removing() being true by the time click() returns; otherwise the loop would end at
    // once and the time would mean nothing.
    while (screen->removing() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double removed_ms = ms_since(clock);
    // Comes after removed_ms is taken, so it adds nothing to the deletion time but lets the gap
    // timer tick once more.
    QTest::qWait(50);
    gaps.stop();
    int left = 0;
    // Uses the list taken before the deletion, since the screen's own list may no longer hold
    // these maps. The count should be 0 when each marked folder is gone; it is printed, not
    // enforced.
    for (int i = 0; i < 100 && i < shown.size(); ++i)
        left += QFileInfo::exists(shown.at(i)->path()) ? 1 : 0;
    std::printf("delete 100 marked maps (%s): %.0f ms, folders left %d, longest hold of the interface %.1f ms   goal < "
                "2 s, hold < 50 ms\n",
                qPrintable(Units::format_bytes(bytes_marked)), removed_ms, left, gaps.longest);
    std::printf("tab now: %lld maps, %s\n", qlonglong(screen->shown().size()), qPrintable(screen->stats_text()));
    // The goals are only printed, so a slow run also ends with 0.
    return 0;
}
