#include "ui/shell/startup_probe.h"

#include "app/app_services.h"
#include "covers/image_cache.h"
#include "ui/screens/search_screen.h"
#include "ui/shell/app.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/wheel_guard.h"

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWindow>

#include <cstdio>
#include <ctime>

StartupProbe* StartupProbe::attach_if_asked(App* app)
{
    if (!app || !qEnvironmentVariableIsSet("TUNDREL_SMOKE"))
        return nullptr;
    return new StartupProbe(app, qEnvironmentVariableIntValue("TUNDREL_SMOKE_ROWS"),
                            qEnvironmentVariableIsSet("TUNDREL_SMOKE_QUIT"));
}

StartupProbe::StartupProbe(App* app, int wanted_rows, bool quit)
    : QObject(app), _app(app), _wanted(wanted_rows), _quit(quit)
{
    _mark = qEnvironmentVariableIntValue("TUNDREL_SMOKE_MARK");
    _idle_seconds = qEnvironmentVariableIntValue("TUNDREL_SMOKE_IDLE");
    _wheel = qEnvironmentVariableIsSet("TUNDREL_SMOKE_WHEEL");
    _page_cpu = _thread_cpu_ms();
    _clock.start();
    connect(&_timer, &QTimer::timeout, this, &StartupProbe::_poll);
    _timer.start(POLL_MSEC);
}

void StartupProbe::_hook_covers()
{
    if (_covers_hooked || !_app->services->images)
        return;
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

void StartupProbe::_poll()
{
    if (!_app)
        return;
    _hook_covers();
    auto* search = qobject_cast<SearchScreen*>(_app->tab_screen(Target::SEARCH));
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
        _scroll_on();
        return;
    }
    if (!_settled(rows))
        return;
    _done = true;
    _say(QStringLiteral("TUNDREL_ROWS rows=%1 covers=%2").arg(rows).arg(_covers));
    _finish();
}

void StartupProbe::_scroll_on()
{
    auto* search = qobject_cast<SearchScreen*>(_app->tab_screen(Target::SEARCH));
    QScrollArea* scroll = search ? search->scroll() : nullptr;
    if (!scroll || search->loading())
        return;
    QScrollBar* bar = scroll->verticalScrollBar();
    if (bar->value() == bar->maximum())
        return;
    if (!_wheel) {
        // Towards the end of the list, so the screen asks for the next page.
        bar->setValue(bar->maximum());
        return;
    }
    // Three notches a poll at the middle of the list: the turn takes the way
    // a real wheel's does, through every filter to the widget under the
    // pointer and up to the list.
    const QPoint global = scroll->viewport()->mapToGlobal(scroll->viewport()->rect().center());
    WheelGuard::deliver(_app->window(), global, QPoint(0, -3 * WHEEL_NOTCH));
}

bool StartupProbe::_settled(int rows) const
{
    return _covers + _cover_failures >= rows || _clock.elapsed() - _last_change > SETTLE_MSEC;
}

void StartupProbe::_finish()
{
    _timer.stop();
    if (_idle_seconds > 0) {
        _idle_phase(0);
        return;
    }
    if (_quit)
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

// One timer per phase and nothing else: the probe itself adds one wake-up
// per phase to what is counted.
void StartupProbe::_idle_phase(int phase)
{
    static const char* const names[] = {"visible", "hidden", "minimised", "done"};
    if (!_app)
        return;
    if (phase == 1)
        _app->hide();
    else if (phase == 2)
        _app->showMinimized();
    _say(QStringLiteral("TUNDREL_IDLE %1 awake=%2 painted=%3")
             .arg(QLatin1String(names[phase]), _app->awake() ? QStringLiteral("true") : QStringLiteral("false"))
             .arg(_app->painted_rate()));
    if (phase == 3) {
        if (_quit)
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return;
    }
    QTimer::singleShot(_idle_seconds * 1000, this, [this, phase] { _idle_phase(phase + 1); });
}

double StartupProbe::_thread_cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

void StartupProbe::_say(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fputs(bytes.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
