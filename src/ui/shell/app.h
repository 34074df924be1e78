#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "library/download_manager.h"
#include "net/frame_clock.h"
#include "ui/shell/navigation.h"

class AppServices;
class ElideLabel;
class FlowLayout;
class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class ScrollPacing;
class QVBoxLayout;
class Screen;

// The root of the interface: receives the service registry (assembled by
// AppServices::build) and owns it, builds the window's chrome, hosts the screens (root tabs kept for the run,
// pushed cards on a bounded stack) and follows the window's shape.
class App : public QWidget {
    Q_OBJECT
public:
    static const QList<Target>& ROOT_TARGETS();  // in navigation-button order
    static constexpr double STATUS_TIMEOUT = 8.0;
    // How often the frame-rate label follows while frames are painted.
    static constexpr double REFRESH_INTERVAL = 0.5;
    static constexpr double PERMISSION_DELAY = 1.2;
    // A new scale re-styles every widget, so it waits until the window's size
    // has rested this long (a window dragged bigger changes size every frame).
    static constexpr double SCALE_SETTLE = 0.2;
    static constexpr int MAX_STACK = 16;
    static constexpr int MARGIN_TOP = 18;
    static constexpr int MARGIN_BOTTOM = 16;
    static inline const QString READY_TEXT = QStringLiteral("Готов");

    // Waits of the shell; tests shrink them.
    struct Timing {
        double status_timeout = STATUS_TIMEOUT;
        double refresh_interval = REFRESH_INTERVAL;
        double permission_delay = PERMISSION_DELAY;
        double scale_settle = SCALE_SETTLE;
    };

    // How the shell runs. The defaults are those of a real run.
    struct Options {
        // True: the layout follows resize and orientation events at once.
        // False: only frame() checks it (tests step it by hand). Either way
        // nothing runs on a period: the status line expires on a single-shot
        // timer, the badge follows the download manager's events.
        bool run_frames = true;
        Timing timing;
    };

    using ScreenMaker = std::function<Screen*()>;

    // Takes the registry over: it and the services under it end with the shell.
    explicit App(AppServices* services, QWidget* parent = nullptr);
    App(AppServices* services, Options options, QWidget* parent = nullptr);
    ~App() override;

    AppServices* services = nullptr;

    // Replaces (or, with an empty maker, removes) the screen a target creates.
    // The screens this build has are registered by the constructor.
    void register_screen(Target target, ScreenMaker maker);
    bool has_screen(Target target) const { return _makers.contains(target); }

    // The start-up sequence; the window should already have its size.
    void start();
    bool started() const { return _started; }

    // The checks of one turn of the loop, at once: window shape, badge,
    // banner, and the status line when its time is up.
    void frame();
    // Whether the shell's work runs: the window is on show and exposed and,
    // on a mobile platform, the application active. Asleep, no timer of the
    // shell runs and the frame clock is paused.
    bool awake() const { return _awake; }
    // Frames painted in the last second, the shell's own label repaints left out.
    int painted_rate() const;

    void set_follow_device(bool value);
    bool follows_device() const { return _follow_device; }
    bool can_go_back() const { return !_stack.isEmpty(); }
    int stack_depth() const { return int(_stack.size()); }
    int screen_count() const;
    Screen* tab_screen(Target target) const;
    // The top pushed screen, else the active tab, else null.
    Screen* current_screen() const;
    QList<Screen*> stack() const;

    // Goes back when a card is open; true when it did (the key is consumed).
    bool cancel_action();
    void navigate(Target target, const NavParams& params = {});
    void set_status(const QString& message) { _set_status(message); }
    // A failure: the same status line, in the danger colour.
    void set_failure_status(const QString& message) { _set_status(message, true); }

    // The logical size the interface is laid out in (1280×720 or 720×1280).
    QSize design_resolution() const { return _design_resolution; }
    // The window size in pixels, falling back to the visible area.
    QSize window_size() const;
    int layout_applications() const { return _layout_applications; }

    // Chrome, read by tests and the smoke probe.
    ElideLabel* status_label() const { return _status; }
    QPushButton* downloads_button() const { return _downloads_button; }
    QPushButton* about_button() const { return _about_button; }
    QPushButton* back_button() const { return _back_button; }
    QPushButton* nav_button(Target target) const { return _nav_buttons.value(target); }
    ElideLabel* title_label() const { return _title; }
    ElideLabel* subtitle_label() const { return _subtitle; }
    QLabel* fps_label() const { return _fps_label; }
    QFrame* banner() const { return _banner; }
    QWidget* host() const { return _host; }
    QWidget* footer() const { return _footer; }
    QWidget* navigation_row() const { return _nav; }
    bool header_is_vertical() const;

    // The badge text for jobs counted by status (failed, active, stopped, done).
    static QString badge_text(int active, int failed, int stopped, int done);
    // The badge text for a list of job status strings.
    static QString badge_text_for(const QStringList& statuses);
    // The banner's text for these facts of an Android device; empty: no banner.
    static QString banner_text(bool all_files_access, bool beat_saber_exists, bool beat_saber_writable);
    // What the status line says when a download fails.
    static QString failure_text(const DownloadManager::Job& job);
    // The ready line of the log, without the line break.
    QString ready_line() const;

Q_SIGNALS:
    // After the ready line was written.
    void ready();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct PendingRequest {
        Target target;
        NavParams params;
    };

    void _build_chrome();
    void _apply_layout();
    void _apply_orientation();
    void _autodetect_silently();
    QCoro::Task<> _finish_start();

    void _on_navigate(Target target, const NavParams& params);
    void _open_root(Target target, const NavParams& params);
    void _push(Target target, const NavParams& params);
    Screen* _make_screen(Target target);
    void _attach(Screen* screen);
    void _show_tab(Screen* tab);
    void _show_card(Screen* card);
    void _go_back();
    void _close_stack();
    void _flush_pending();
    void _stop_preview();

    void _refresh_chrome();
    void _set_status(const QString& message, bool failure = false);
    void _expire_status();
    bool _apply_scale();
    void _tell_new_failures();
    void _note_paint();
    void _refresh_fps();
    int _fps_interval() const;
    void _check_layout();
    void _update_awake();
    void _schedule_badge();
    void _refresh_badge();
    void _refresh_banner();
    void _style_nav_buttons();

    Options _options;
    Timing _timing;
    QMap<Target, ScreenMaker> _makers;
    QTimer* _scale_timer = nullptr;
    // Single-shot: the status line's expiry, the frame-rate label's next
    // look, and one badge refresh for a burst of job events.
    QTimer* _status_timer = nullptr;
    QTimer* _fps_timer = nullptr;
    QTimer* _badge_timer = nullptr;
    QDeadlineTimer _status_deadline;
    bool _status_showing = false;
    bool _badge_pending = false;
    // Repaints that the frame-rate label's own change caused.
    int _own_paints = 0;
    QElapsedTimer _paint_clock;
    qint64 _last_paint = 0;
    ScrollPacing* _pacing = nullptr;
    PaintedRate _painted;
    bool _started = false;
    bool _awake = false;
    // Whether this shell paused the frame clock (it lets it go when it ends).
    bool _paused_clock = false;

    QMap<Target, QPointer<Screen>> _tabs;
    QPointer<Screen> _active_tab;
    QList<QPointer<Screen>> _stack;
    QList<PendingRequest> _pending;
    bool _follow_device = false;
    QSize _last_window;
    QString _last_layout_mode;
    QSize _last_base;
    QSize _design_resolution;
    int _layout_applications = 0;
    // Jobs that were failed at the last refresh, so each failure is told once.
    QSet<const void*> _failed_jobs;

    QWidget* _background = nullptr;
    QWidget* _margin = nullptr;
    QVBoxLayout* _margin_layout = nullptr;
    QWidget* _header_holder = nullptr;
    QVBoxLayout* _header_holder_layout = nullptr;
    QWidget* _header = nullptr;
    QBoxLayout* _header_layout = nullptr;
    QPushButton* _back_button = nullptr;
    QWidget* _titles = nullptr;
    ElideLabel* _title = nullptr;
    ElideLabel* _subtitle = nullptr;
    QWidget* _nav = nullptr;
    FlowLayout* _nav_layout = nullptr;
    QMap<Target, QPushButton*> _nav_buttons;
    QFrame* _banner = nullptr;
    QLabel* _banner_label = nullptr;
    QWidget* _host = nullptr;
    QWidget* _footer = nullptr;
    FlowLayout* _footer_layout = nullptr;
    ElideLabel* _status = nullptr;
    QPushButton* _downloads_button = nullptr;
    QPushButton* _about_button = nullptr;
    QLabel* _fps_label = nullptr;
};
