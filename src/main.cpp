#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <ctime>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app/app_services.h"
#ifdef Q_OS_ANDROID
#include "platform/android_platform.h"
#endif
#include "settings/endpoints.h"
#include "ui/shell/app.h"
#include "ui/widgets/drag_scroll_container.h"
#include "covers/image_cache.h"
#include "settings/layout_mode.h"
#include "ui/shell/screen.h"
#include "ui/screens/search_screen.h"
#include "version.h"

namespace {

// Start-up probe for the smoke test and the start-up benchmark, on only with
// TUNDREL_SMOKE set. It reports when the search tab shows its first rows and,
// with TUNDREL_SMOKE_ROWS=N, switches to the most played maps and scrolls the
// list until N rows are shown and their covers have settled. TUNDREL_SMOKE_QUIT ends the run once done.
// For the benchmarks: each page appended is reported with the interface
// thread's CPU time since the previous one ("TUNDREL_PAGE"); with
// TUNDREL_SMOKE_MARK=M the paging pauses once at M rows until the covers have
// settled ("TUNDREL_MARK", a moment to read the memory); with
// TUNDREL_SMOKE_IDLE=S the probe then goes quiet and the window stays on show
// for S seconds, hidden for S, minimised for S ("TUNDREL_IDLE <phase>" at
// each start, "TUNDREL_IDLE done" at the end), so that wake-ups can be counted.
class SmokeProbe : public QObject {
public:
    static constexpr int POLL_MSEC = 20;
    static constexpr int SETTLE_MSEC = 1500;
    static constexpr int MARK_PAUSE_MSEC = 1000;

    SmokeProbe(App* app, int wanted_rows, bool quit)
        : QObject(app), _app(app), _wanted(wanted_rows), _quit(quit)
    {
        _mark = qEnvironmentVariableIntValue("TUNDREL_SMOKE_MARK");
        _idle_seconds = qEnvironmentVariableIntValue("TUNDREL_SMOKE_IDLE");
        _page_cpu = _thread_cpu_ms();
        _clock.start();
        connect(&_timer, &QTimer::timeout, this, &SmokeProbe::_poll);
        _timer.start(POLL_MSEC);
    }

private:
    void _poll()
    {
        if (!_app)
            return;
        if (!_covers_hooked && _app->services->images) {
            _covers_hooked = true;
            connect(_app->services->images, &ImageCache::loaded, this, [this] {
                ++_covers;
                _last_change = _clock.elapsed();
            });
            connect(_app->services->images, &ImageCache::failed, this, [this] {
                ++_cover_failures;
                _last_change = _clock.elapsed();
            });
        }
        auto* search = qobject_cast<SearchScreen*>(_app->tab_screen(Screen::TARGET_SEARCH));
        if (!search)
            return;
        const int rows = search->row_count();
        if (rows != _rows) {
            if (rows > _rows && _first_page) {
                const double cpu = _thread_cpu_ms();
                _say(QStringLiteral("TUNDREL_PAGE rows=%1 cpu_ms=%2").arg(rows).arg(cpu - _page_cpu, 0, 'f', 1));
                _page_cpu = cpu;
            }
            _rows = rows;
            _last_change = _clock.elapsed();
        }
        if (rows > 0 && !_first_page) {
            _first_page = true;
            _page_cpu = _thread_cpu_ms();
            _say(QStringLiteral("TUNDREL_FIRST_PAGE rows=%1").arg(rows));
        }
        if (_first_page && _wanted <= 0 && !_done) {
            // Before the idle phases the first page's covers settle too.
            if (_idle_seconds > 0 && !_settled(rows))
                return;
            _done = true;
            _finish();
            return;
        }
        if (!_first_page || _done)
            return;
        if (_mark > 0 && !_marked && rows >= _mark) {
            if (!_settled(rows))
                return;
            _marked = true;
            _say(QStringLiteral("TUNDREL_MARK rows=%1 covers=%2").arg(rows).arg(_covers));
            _timer.stop();
            QTimer::singleShot(MARK_PAUSE_MSEC, this, [this] {
                _page_cpu = _thread_cpu_ms();
                _timer.start(POLL_MSEC);
            });
            return;
        }
        if (rows < _wanted) {
            // The newest maps are one page; the most played ones page on.
            if (search->mode() == SearchScreen::Mode::LATEST) {
                search->set_mode(SearchScreen::Mode::PLAYS);
                // The switch empties the list at once; its first page may
                // arrive before the next poll, and must still count as a page
                // of its own rather than join the second.
                _rows = search->row_count();
                return;
            }
            if (search->end_reached()) {
                _done = true;
                _say(QStringLiteral("TUNDREL_ROWS rows=%1 covers=%2 end=true").arg(rows).arg(_covers));
                _finish();
                return;
            }
            // Towards the end of the list, so the screen asks for the next page.
            if (QScrollArea* scroll = search->scroll()) {
                QScrollBar* bar = scroll->verticalScrollBar();
                if (!search->loading() && bar->value() != bar->maximum())
                    bar->setValue(bar->maximum());
            }
            return;
        }
        if (!_settled(rows))
            return;
        _done = true;
        _say(QStringLiteral("TUNDREL_ROWS rows=%1 covers=%2").arg(rows).arg(_covers));
        _finish();
    }

    bool _settled(int rows) const
    {
        return _covers + _cover_failures >= rows || _clock.elapsed() - _last_change > SETTLE_MSEC;
    }

    void _finish()
    {
        _timer.stop();
        if (_idle_seconds > 0) {
            _idle_phase(0);
            return;
        }
        if (_quit)
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

    // One timer per phase and nothing else: the probe itself adds one
    // wake-up per phase to what is counted.
    void _idle_phase(int phase)
    {
        static const char* const names[] = {"visible", "hidden", "minimised", "done"};
        if (!_app)
            return;
        if (phase == 1)
            _app->hide();
        else if (phase == 2) {
            _app->showMinimized();
        }
        _say(QStringLiteral("TUNDREL_IDLE %1 refreshing=%2 painted=%3")
                 .arg(QLatin1String(names[phase]))
                 .arg(_app->refreshing() ? QStringLiteral("true") : QStringLiteral("false"))
                 .arg(_app->painted_rate()));
        if (phase == 3) {
            if (_quit)
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            return;
        }
        QTimer::singleShot(_idle_seconds * 1000, this, [this, phase] { _idle_phase(phase + 1); });
    }

    static double _thread_cpu_ms()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    }

    static void _say(const QString& line)
    {
        const QByteArray bytes = line.toUtf8();
        std::fputs(bytes.constData(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    QPointer<App> _app;
    int _wanted;
    bool _quit;
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last_change = 0;
    int _rows = 0;
    int _covers = 0;
    int _cover_failures = 0;
    bool _covers_hooked = false;
    bool _first_page = false;
    bool _done = false;
    int _mark = 0;
    bool _marked = false;
    int _idle_seconds = 0;
    double _page_cpu = 0.0;
};

}  // namespace

int main(int argc, char* argv[])
{
#ifdef __GLIBC__
    // Decoded covers and their scaling buffers are large, short-lived blocks,
    // made on worker threads. With glibc's sliding threshold they soon come
    // from the heap and, once freed, stay resident as fragments; a fixed
    // threshold keeps them mapped and returns them at once.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tundrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TUNDREL_VERSION));
#ifdef Q_OS_ANDROID
    AndroidPlatform::start(&application);
#endif

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tundrel: карты BeatSaver для Beat Saber и Song Beater"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption endpoint_option(
        QStringLiteral("endpoint"),
        QStringLiteral("Адрес внешней службы для разработки и тестов, ИМЯ одно из: %1. Можно повторять.")
            .arg(Endpoints::NAMES().join(QStringLiteral(", "))),
        QStringLiteral("ИМЯ=АДРЕС"));
    parser.addOption(endpoint_option);
    parser.process(application);

    const Endpoints::Parsed endpoints = Endpoints::parse(parser.values(endpoint_option));
    if (!endpoints.ok) {
        QTextStream(stderr) << "tundrel: " << endpoints.error << '\n';
        return 2;
    }

    App app(AppServices::build(endpoints.endpoints));
    app.resize(LayoutMode::BASE_LANDSCAPE);
    app.start();
    app.show();

    if (qEnvironmentVariableIsSet("TUNDREL_SMOKE")) {
        new SmokeProbe(&app, qEnvironmentVariableIntValue("TUNDREL_SMOKE_ROWS"),
                       qEnvironmentVariableIsSet("TUNDREL_SMOKE_QUIT"));
    }
    return application.exec();
}
