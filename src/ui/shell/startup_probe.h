#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class App;

// Start-up probe for the smoke test and the benchmarks, on only with
// TUNDREL_SMOKE set. It reports when the search tab shows its first rows and,
// with TUNDREL_SMOKE_ROWS=N, switches to the most played maps and scrolls the
// list until N rows are shown and their covers have settled;
// TUNDREL_SMOKE_QUIT ends the run once done.
//
// For the benchmarks: each page appended is reported with the interface
// thread's CPU time since the previous one ("TUNDREL_PAGE"); with
// TUNDREL_SMOKE_WHEEL set the list is scrolled by wheel events sent to the
// window under the list, as a real wheel does, instead of by moving the scroll
// bar. With TUNDREL_SMOKE_MARK=M the paging pauses once at M rows until the
// covers have settled ("TUNDREL_MARK", a moment to read the memory); with
// TUNDREL_SMOKE_IDLE=S the probe then goes quiet and the window stays on show
// for S seconds, hidden for S, minimised for S ("TUNDREL_IDLE <phase>" at
// each start, "TUNDREL_IDLE done" at the end), so that wake-ups can be counted.
class StartupProbe : public QObject {
public:
    static constexpr int POLL_MSEC = 20;
    static constexpr int SETTLE_MSEC = 1500;
    static constexpr int MARK_PAUSE_MSEC = 1000;
    // One notch of a wheel, in eighths of a degree.
    static constexpr int WHEEL_NOTCH = 120;

    // Makes a probe for the shell when the environment asks for one.
    static StartupProbe* attach_if_asked(App* app);

    StartupProbe(App* app, int wanted_rows, bool quit);

private:
    void _poll();
    void _hook_covers();
    bool _settled(int rows) const;
    void _scroll_on();
    void _finish();
    void _idle_phase(int phase);

    static double _thread_cpu_ms();
    static void _say(const QString& line);

    QPointer<App> _app;
    int _wanted;
    bool _quit;
    bool _wheel = false;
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
