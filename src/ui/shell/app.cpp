/*
 * Builds the main window around the screens, opens and closes those screens, and keeps the chrome
 * (header, banner, status line, download badge, frame rate) in step with what it shows. start()
 * must run once before navigation does anything: it sets orientation and scale, builds the chrome,
 * then opens the search tab. Root targets become tabs that are kept once built, while other
 * targets become cards on a bounded stack above the active tab, and a navigation request passes
 * through _on_navigate to one or the other. Size, orientation and layout mode changes meet in
 * _check_layout. _update_awake stops the timers and the shared frame clock while the window is not
 * seen and catches up afterwards.
 */
#include "ui/shell/app.h"

#include "app/app_services.h"
#include "settings/app_settings.h"
#include "preview/preview_player.h"
#include "platform/device_info.h"
#include "library/download_manager.h"
#include "library/quest_paths.h"
#include "ui/shell/app_theme.h"
#include "ui/shell/scroll_pacing.h"
#include "ui/widgets/flow_layout.h"
#include "net/frame_clock.h"
#include "settings/layout_mode.h"
#include "ui/shell/screen.h"
#include "ui/screens/about_screen.h"
#include "ui/screens/author_screen.h"
#include "ui/screens/bookmarks_screen.h"
#include "ui/screens/downloads_screen.h"
#include "ui/screens/library_screen.h"
#include "ui/screens/map_screen.h"
#include "ui/screens/settings_screen.h"
#include "ui/screens/search_screen.h"
#include "ui/widgets/elide_label.h"
#include "ui/screens/yandex_screen.h"
#include "ui/widgets/wheel_guard.h"
#include "ui/widgets/wrap_label.h"
#include "version.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTextStream>
#include <QTimer>
#include <QWindow>

#include <qcoro/qcorotimer.h>

#include <cmath>
#include <cstdio>

namespace {

// The Ignored width policy lets a layout squeeze the line below the width of its text, so a long
// title is shortened instead of pushing its neighbours aside.
ElideLabel* make_line(const QString& text, int font_size, const QColor& color)
{
    auto* label = new ElideLabel(text, font_size, color);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
}

// Any target outside the five named ones reads as the settings button, so a new root target needs
// its own case here.
QString nav_text(Target target)
{
    switch (target) {
    case Target::SEARCH:
        return QStringLiteral("Поиск");
    case Target::YANDEX:
        return QStringLiteral("Импорт");
    case Target::BOOKMARKS:
        return QStringLiteral("Закладки");
    case Target::LIBRARY:
        return QStringLiteral("Библиотека");
    case Target::DOWNLOADS:
        return QStringLiteral("Загрузки");
    default:
        return QStringLiteral("Настройки");
    }
}

const char* flag(bool value)
{
    return value ? "true" : "false";
}

// The frame-rate label's width in design pixels: its widest text.
double fps_label_width()
{
    // Measured at the unscaled font size, because set_min_width takes design pixels. The sample
    // has room for a three-digit rate and four-digit window sides; the 4 added is slack.
    QFont font;
    font.setPixelSize(AppTheme::FONT_TINY);
    return QFontMetrics(font).horizontalAdvance(QStringLiteral("000 FPS · 0000×0000")) + 4;
}

}  // namespace

const QList<Target>& App::ROOT_TARGETS()
{
    return Navigation::root_targets();
}

App::App(AppServices* registry, QWidget* parent) : App(registry, Options(), parent) {}

// _timing is initialised from the member _options, since the parameter has been moved from by
// then. Members are initialised in the order they are declared, so _options has to be declared
// before _timing.
App::App(AppServices* registry, Options options, QWidget* parent)
    : QWidget(parent), services(registry), _options(std::move(options)), _timing(_options.timing)
{
    setWindowTitle(QStringLiteral("Tundrel"));
    // As a child object the services are destroyed by the base class, after the destructor body
    // has run, which leaves them alive while the screens are deleted there.
    services->setParent(this);
    connect(services, &AppServices::follow_device_changed, this, &App::set_follow_device);
    // The screens of this build; the other targets open nothing until their
    // screens exist.
    register_screen(Screen::TARGET_SEARCH, [] { return new SearchScreen; });
    register_screen(Screen::TARGET_BOOKMARKS, [] { return new BookmarksScreen; });
    register_screen(Screen::TARGET_LIBRARY, [] { return new LibraryScreen; });
    register_screen(Screen::TARGET_YANDEX, [] { return new YandexScreen; });
    register_screen(Screen::TARGET_DOWNLOADS, [] { return new DownloadsScreen; });
    register_screen(Screen::TARGET_MAP, [] { return new MapScreen; });
    register_screen(Screen::TARGET_AUTHOR, [] { return new AuthorScreen; });
    register_screen(Screen::TARGET_ABOUT, [] { return new AboutScreen; });
    register_screen(Screen::TARGET_SETTINGS, [] { return new SettingsScreen; });
    // Installed on the application, not on this widget, because keys, mouse presses and window
    // events go to other objects first; eventFilter sorts out the ones that concern this window.
    qApp->installEventFilter(this);
}

App::~App()
{
    // qApp is null when the application object is already gone, and there is then no filter left
    // to remove.
    if (qApp)
        qApp->removeEventFilter(this);
    // The frame clock is shared and outlives the window, so a pause made by this window is undone
    // here or it would stay paused for others.
    if (_paused_clock)
        FrameClock::instance()->set_paused(false);
    // Screens refer to the services; let them go first.
    for (const QPointer<Screen>& card : std::as_const(_stack))
        delete card.data();
    _stack.clear();
    for (const QPointer<Screen>& tab : std::as_const(_tabs))
        delete tab.data();
    _tabs.clear();
}

// A later maker replaces an earlier one, and an empty maker unregisters the target. A target
// without a maker opens nothing, because _make_screen returns null for it.
void App::register_screen(Target target, ScreenMaker maker)
{
    if (maker)
        _makers.insert(target, std::move(maker));
    else
        _makers.remove(target);
}

// ---- start-up -------------------------------------------------------------

void App::start()
{
    // A second call changes nothing: building the chrome twice would install a second layout and
    // connect the signals again.
    if (_started)
        return;
    _started = true;

    QPalette clear = palette();
    clear.setColor(QPalette::Window, AppTheme::BG);
    setPalette(clear);
    setAutoFillBackground(true);

    // Portrait or landscape comes first because _apply_scale picks its base resolution from
    // services->portrait. On a mobile device _apply_orientation resolves it once more after
    // setting the screen orientation.
    services->set_portrait(LayoutMode::resolve(services->settings->layout_mode, window_size()));
    _apply_orientation();
    AppTheme::install();
    WheelGuard::install();
    // Each size change restarts this timer, so while a window edge is being dragged the scale
    // waits until the size has rested. The layout runs again when _apply_scale reports true.
    _scale_timer = new QTimer(this);
    _scale_timer->setSingleShot(true);
    connect(_scale_timer, &QTimer::timeout, this, [this] {
        if (_apply_scale())
            _apply_layout();
    });
    // Called directly, without the settling timer, so the chrome below is built at the scale it
    // will be shown at.
    _apply_scale();
    AppTheme::set_font_size(this, AppTheme::FONT_BODY);
    _build_chrome();
    _apply_layout();
    if (QuestPaths::is_android() && services->settings->auto_detect_dirs)
        _autodetect_silently();
    _open_root(Screen::TARGET_SEARCH, {});

    _paint_clock.start();
    _pacing = new ScrollPacing(this, this);
    // Nothing runs on a period: each part of the chrome changes when what it
    // shows changes, so an idle window sleeps.
    _status_timer = new QTimer(this);
    _status_timer->setSingleShot(true);
    connect(_status_timer, &QTimer::timeout, this, &App::_expire_status);
    _fps_timer = new QTimer(this);
    _fps_timer->setSingleShot(true);
    connect(_fps_timer, &QTimer::timeout, this, &App::_refresh_fps);
    // With a zero interval the timer fires at the next turn of the event loop, so a burst of job
    // signals ends in a single badge refresh.
    _badge_timer = new QTimer(this);
    _badge_timer->setSingleShot(true);
    _badge_timer->setInterval(0);
    connect(_badge_timer, &QTimer::timeout, this, &App::_refresh_badge);
    if (DownloadManager* downloads = services->downloads) {
        connect(downloads, &DownloadManager::job_added, this, &App::_schedule_badge);
        connect(downloads, &DownloadManager::job_updated, this, &App::_schedule_badge);
        connect(downloads, &DownloadManager::job_finished, this, &App::_schedule_badge);
    }
    // The application going to the background or coming back can change whether the window is
    // seen, without a show or hide event arriving here.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { _update_awake(); });
    // A new interface size shows at once, without waiting for the window.
    connect(services, &AppServices::ui_scale_changed, this, [this] {
        if (_apply_scale())
            _apply_layout();
    });
    // Without run_frames the window does not follow resizes, rotations or layout changes by
    // itself; the layout is then checked when frame() is called.
    if (_options.run_frames) {
        if (QScreen* display = screen()) {
            connect(display, &QScreen::orientationChanged, this, [this] { _check_layout(); });
            connect(display, &QScreen::geometryChanged, this, [this] { _check_layout(); });
        }
        // A layout mode set elsewhere shows at once.
        connect(services, &AppServices::layout_changed, this, [this](bool) { _check_layout(); });
    }
    _refresh_banner();
    _update_awake();
    // The window holds the focus itself until the keyboard moves it: when it
    // becomes active Qt would otherwise hand it to the first control of the
    // tab chain, which then shows the focus frame as if Tab had been pressed.
    setFocus(Qt::OtherFocusReason);
    // The task is dropped on purpose: a QCoro task starts at once and runs on without its handle.
    // When no permission has to be asked for it reaches ready() before start() returns, so
    // listeners must be connected before start() is called.
    _finish_start();
}

// Fills in just the directories that are still empty, so a folder the user picked by hand is kept.
// Targets that are not usable are passed over and stay empty.
void App::_autodetect_silently()
{
    AppSettings& settings = *services->settings;
    for (const QuestPaths::TargetPtr& target : QuestPaths::detect_all()) {
        if (target && target->is_usable() && settings.target_dir(target->id).isEmpty())
            settings.set_target_dir(target->id, target->path);
    }
    // Set and saved even when no directory was found, so the flag tells that detection has run,
    // not that it succeeded.
    settings.dirs_autodetected = true;
    settings.save_to_disk();
}

// Asks for file access when it is missing, then prints the ready line and emits ready(). Without
// the need to ask, nothing is awaited and the whole body runs inside the call.
QCoro::Task<> App::_finish_start()
{
    // The window can be destroyed during the wait, and the coroutine would resume with a dangling
    // this; the guarded pointer is checked before any member is touched again.
    QPointer<App> self(this);
    if (QuestPaths::is_android() && !QuestPaths::has_all_files_access()) {
        // The delay is kept in seconds and converted here: 0.5 becomes 500 milliseconds.
        co_await QCoro::sleepFor(std::chrono::milliseconds(qint64(_timing.permission_delay * 1000.0)));
        if (!self)
            co_return;
        QuestPaths::request_all_files_access();
        _set_status(QStringLiteral("Разреши доступ ко всем файлам, иначе карты некуда будет скачивать"));
    }
    // Built right after the request, without waiting for the user's answer, so all_files tells the
    // state at this moment and may still be false.
    const QByteArray line = ready_line().toUtf8();
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered, so without the flush a process waiting for this line might not
    // see it until much later.
    std::fflush(stdout);
    Q_EMIT ready();
}

// One line of key=value pairs for whoever reads the output. A directory that is not set leaves its
// key with nothing after the equals sign, and missing settings give the same.
QString App::ready_line() const
{
    const AppSettings* settings = services->settings.get();
    return QStringLiteral("TUNDREL_APP_READY ver=") + services->version
        + QStringLiteral(" android=") + QLatin1String(flag(QuestPaths::is_android()))
        + QStringLiteral(" beat_saber=")
        + (settings ? settings->target_dir(QuestPaths::TARGET_BEAT_SABER) : QString())
        + QStringLiteral(" song_beater=")
        + (settings ? settings->target_dir(QuestPaths::TARGET_SONG_BEATER) : QString())
        + QStringLiteral(" all_files=") + QLatin1String(flag(QuestPaths::has_all_files_access()));
}

// ---- chrome ---------------------------------------------------------------

void App::_build_chrome()
{
    // The background lies outside the layout, below everything else, and lets the mouse through.
    // Because no layout sizes it, resizeEvent has to keep it as large as the window.
    _background = new QWidget(this);
    _background->setAttribute(Qt::WA_TransparentForMouseEvents);
    _background->setAutoFillBackground(true);
    _background->setPalette(palette());
    _background->setGeometry(rect());
    _background->lower();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The interface is scaled to the window, so the window may take any
    // size: a minimum made of the header at the old scale would keep a
    // shrinking window from ever reaching the size that changes the scale.
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    _margin = new QWidget;
    _margin->setObjectName(QStringLiteral("Margin"));
    outer->addWidget(_margin);
    _margin_layout = new QVBoxLayout(_margin);
    _margin_layout->setContentsMargins(AppTheme::PAD_SCREEN, MARGIN_TOP, AppTheme::PAD_SCREEN, MARGIN_BOTTOM);
    _margin_layout->setSpacing(12);

    // Header: back button, titles and navigation; the box around them is
    // made by the layout step.
    _header_holder = new QWidget;
    _header_holder->setObjectName(QStringLiteral("HeaderHolder"));
    _header_holder_layout = new QVBoxLayout(_header_holder);
    _header_holder_layout->setContentsMargins(0, 0, 0, 0);
    _header_holder_layout->setSpacing(0);

    _back_button = Screen::make_button(QStringLiteral("‹"), false, AppTheme::FONT_HEADING);
    _back_button->setObjectName(QStringLiteral("BackButton"));
    _back_button->setVisible(false);
    connect(_back_button, &QPushButton::clicked, this, &App::_go_back);

    _titles = new QWidget;
    _titles->setObjectName(QStringLiteral("Titles"));
    auto* titles_layout = new QVBoxLayout(_titles);
    titles_layout->setContentsMargins(0, 0, 0, 0);
    titles_layout->setSpacing(0);
    titles_layout->setAlignment(Qt::AlignVCenter);
    _title = make_line(QString(), AppTheme::FONT_TITLE, AppTheme::TEXT);
    _title->setObjectName(QStringLiteral("Title"));
    _subtitle = make_line(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _subtitle->setObjectName(QStringLiteral("Subtitle"));
    titles_layout->addWidget(_title);
    titles_layout->addWidget(_subtitle);
    _titles->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    _nav = new QWidget;
    _nav->setObjectName(QStringLiteral("Navigation"));
    _nav_layout = new FlowLayout(_nav, 8, 8);
    // The target is captured by value, so each button keeps its own. The target's name is also
    // stored as a property, by which a button can be told apart without its text.
    for (const Target target : ROOT_TARGETS()) {
        QPushButton* button = Screen::make_button(nav_text(target), false, AppTheme::FONT_SMALL);
        button->setMinimumHeight(48);
        button->setProperty("target", Navigation::name(target));
        connect(button, &QPushButton::clicked, this, [this, target] { _on_navigate(target, {}); });
        _nav_layout->addWidget(button);
        _nav_buttons.insert(target, button);
    }
    _margin_layout->addWidget(_header_holder);

    auto* accent = new QFrame;
    accent->setObjectName(QStringLiteral("AccentLine"));
    accent->setFixedHeight(2);
    accent->setAutoFillBackground(true);
    QPalette accent_palette = accent->palette();
    accent_palette.setColor(QPalette::Window, AppTheme::ACCENT);
    accent->setPalette(accent_palette);
    _margin_layout->addWidget(accent);

    _banner = new QFrame;
    _banner->setObjectName(QStringLiteral("Banner"));
    AppTheme::style_panel(_banner, AppTheme::SURFACE_RAISED, AppTheme::RADIUS_CONTROL, 12,
                          AppTheme::WARNING, 2);
    auto* banner_row = new QHBoxLayout(_banner);
    banner_row->setSpacing(12);
    _banner_label = new WrapLabel;
    AppTheme::set_font_size(_banner_label, AppTheme::FONT_SMALL);
    AppTheme::set_text_color(_banner_label, AppTheme::WARNING);
    QSizePolicy wrap_policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    wrap_policy.setHeightForWidth(true);
    _banner_label->setSizePolicy(wrap_policy);
    banner_row->addWidget(_banner_label, 1);
    QPushButton* configure = Screen::make_button(QStringLiteral("Настроить"), true, AppTheme::FONT_SMALL);
    connect(configure, &QPushButton::clicked, this,
            [this] { _on_navigate(Screen::TARGET_SETTINGS, {}); });
    banner_row->addWidget(configure, 0, Qt::AlignVCenter);
    _banner->setVisible(false);
    _margin_layout->addWidget(_banner);

    // All screens are put into the one cell of this grid and so lie on top of each other;
    // _show_tab and _show_card see to it that one of them is visible. The stretch given below lets
    // the host take the height left over by header and footer.
    _host = new QWidget;
    _host->setObjectName(QStringLiteral("Host"));
    _host->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* host_layout = new QGridLayout(_host);
    host_layout->setContentsMargins(0, 0, 0, 0);
    host_layout->setSpacing(0);
    _margin_layout->addWidget(_host, 1);

    _footer = new QWidget;
    _footer->setObjectName(QStringLiteral("Footer"));
    _footer_layout = new FlowLayout(_footer, 14, 6);
    _status = make_line(READY_TEXT, AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _status->setObjectName(QStringLiteral("Status"));
    // It takes the free width of its line and never asks for more: a long
    // message is cut, the footer keeps its one line.
    _status->set_hint_cap(0);
    _status->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _footer_layout->addWidget(_status);
    // The same text that _refresh_badge gives for an empty job list, so nothing changes on screen
    // until there are jobs.
    _downloads_button = Screen::make_button(badge_text(0, 0, 0, 0), false, AppTheme::FONT_SMALL);
    _downloads_button->setObjectName(QStringLiteral("DownloadsButton"));
    connect(_downloads_button, &QPushButton::clicked, this,
            [this] { _on_navigate(Screen::TARGET_DOWNLOADS, {}); });
    _footer_layout->addWidget(_downloads_button);
    _about_button = Screen::make_button(QStringLiteral("О приложении"), false, AppTheme::FONT_SMALL);
    _about_button->setObjectName(QStringLiteral("AboutButton"));
    connect(_about_button, &QPushButton::clicked, this,
            [this] { _on_navigate(Screen::TARGET_ABOUT, {}); });
    _footer_layout->addWidget(_about_button);
    _fps_label = new QLabel(QStringLiteral("—"));
    _fps_label->setObjectName(QStringLiteral("FpsLabel"));
    AppTheme::set_font_size(_fps_label, AppTheme::FONT_TINY);
    AppTheme::set_text_color(_fps_label, AppTheme::TEXT_DIM);
    // As wide as its widest text, whatever it says now: the buttons beside
    // it never move when the rate or the size changes, or when it empties.
    _fps_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _fps_label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    AppTheme::set_min_width(_fps_label, fps_label_width());
    _footer_layout->addWidget(_fps_label);
    _margin_layout->addWidget(_footer);
}

// Reads the direction from the layout in use instead of a separate flag, so the two cannot
// disagree. Before the first header exists the cast gives null and the answer is false.
bool App::header_is_vertical() const
{
    auto* box = qobject_cast<QBoxLayout*>(_header_layout);
    return box && box->direction() == QBoxLayout::TopToBottom;
}

// Can be called as often as needed. The header box is rebuilt when there is none or its direction
// no longer fits the orientation; margins, navigation width and alignments are set anew on each
// call.
void App::_apply_layout()
{
    // Resize events can arrive before _build_chrome has run, and then there is nothing to lay out
    // yet.
    if (!_margin)
        return;
    ++_layout_applications;
    const bool portrait = services->portrait;

    const QSize base = LayoutMode::base_for(portrait);
    if (_design_resolution != base)
        _design_resolution = base;

    const int pad = LayoutMode::screen_pad(portrait);
    AppTheme::set_margins(_margin_layout, pad, MARGIN_TOP, pad, MARGIN_BOTTOM);

    // The back button, titles and navigation are the same widgets in both orientations and move
    // into a new box. A box layout of the right class is made each time, vertical for portrait and
    // horizontal for landscape.
    if (!_header || header_is_vertical() != portrait) {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("Header"));
        QBoxLayout* layout = portrait ? static_cast<QBoxLayout*>(new QVBoxLayout(box))
                                      : static_cast<QBoxLayout*>(new QHBoxLayout(box));
        AppTheme::set_margins(layout, 0, 0, 0, 0);
        AppTheme::set_spacing(layout, portrait ? 10 : 14);
        const int side = portrait ? 48 : 56;
        AppTheme::set_fixed_size(_back_button, side, side);
        if (portrait) {
            // The back button stands beside the titles, not on a line of its own.
            auto* title_row = new QWidget;
            title_row->setObjectName(QStringLiteral("TitleRow"));
            // As tall as the back button, so the page below stays put when
            // the button comes and goes.
            AppTheme::set_min_height(title_row, side);
            auto* row = new QHBoxLayout(title_row);
            AppTheme::set_margins(row, 0, 0, 0, 0);
            AppTheme::set_spacing(row, 12);
            row->addWidget(_back_button, 0, Qt::AlignVCenter);
            row->addWidget(_titles, 1, Qt::AlignVCenter);
            layout->addWidget(title_row);
            layout->addWidget(_nav, 0, Qt::AlignLeft);
        } else {
            layout->addWidget(_back_button, 0, Qt::AlignVCenter);
            layout->addWidget(_titles, 1, Qt::AlignVCenter);
            layout->addWidget(_nav, 0, Qt::AlignRight | Qt::AlignVCenter);
        }
        _subtitle->setVisible(true);

        // The new box takes the place of the old one in the holder; the first time there is
        // nothing to replace and it is simply added.
        QWidget* old = _header;
        if (old)
            _header_holder_layout->replaceWidget(old, box);
        else
            _header_holder_layout->addWidget(box);
        _header = box;
        _header_layout = layout;
        // Deleted after its contents have moved to the new box. Any earlier, the back button,
        // titles and navigation would still be its children and would be destroyed with it.
        delete old;
        // Only now: moving a styled widget to a new parent brings back the
        // font it had when it was first polished.
        AppTheme::reapply(box);
        AppTheme::set_font_size(_title, LayoutMode::title_font(portrait));
    }

    // In portrait the navigation has a line of its own and may wrap its buttons, so the minimum
    // width left over from landscape has to be cleared.
    if (portrait) {
        AppTheme::set_min_width(_nav, 0);
        _nav->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    } else {
        // In landscape the buttons should stay on one line, so the minimum is the sum of their
        // widths plus the gaps between them: six buttons have five gaps of 8 design pixels.
        int width = AppTheme::px(8) * (int(ROOT_TARGETS().size()) - 1);
        for (const Target target : ROOT_TARGETS()) {
            QPushButton* button = _nav_buttons.value(target);
            // Applies the style before measuring; an unpolished button would report the size of
            // the default font and padding.
            button->ensurePolished();
            width += std::max(button->minimumSizeHint().width(), button->minimumWidth());
        }
        // Measured in window pixels; kept in design pixels like every size.
        AppTheme::set_min_width(_nav, width / AppTheme::scale());
        _nav->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    }

    const Qt::Alignment side = portrait ? Qt::AlignLeft : Qt::AlignRight;
    // Navigation and footer start at the left in portrait and end at the right in landscape. Both
    // layouts are invalidated so that no geometry computed for the other side is reused.
    _nav_layout->setAlignment(side);
    _footer_layout->setAlignment(side);
    _nav_layout->invalidate();
    _footer_layout->invalidate();
}

// Returns what set_scale reports, and callers run _apply_layout again when it is true, since the
// navigation width is measured from scaled buttons. Missing settings count as 100 percent.
bool App::_apply_scale()
{
    // One uniform factor, the smaller of the two ratios, so the whole design
    // resolution fits the window whatever its pixel size; a larger window
    // grows only so far and shows more, and the user's size applies on top.
    const int percent = services->settings ? services->settings->ui_scale_percent : 100;
    return AppTheme::set_scale(AppTheme::scale_for(window_size(), LayoutMode::base_for(services->portrait), percent));
}

// Following the device needs both the user's setting and a platform that can do it. Outside mobile
// devices the flag is stored and nothing else happens.
void App::_apply_orientation()
{
    _follow_device = services->settings->follow_device && LayoutMode::can_follow_device();
    DeviceInfo& device = DeviceInfo::current();
    if (!device.is_mobile())
        return;
    // The orientation is requested before the layout is resolved. If the window changes size as a
    // result, the resize comes back through _check_layout.
    device.set_screen_orientation(LayoutMode::screen_orientation(_follow_device));
    services->set_portrait(LayoutMode::resolve(services->settings->layout_mode, window_size()));
}

// Writes to disk when the value differs, but applies the orientation in either case, so a repeated
// call with the same value still brings the device into the wanted state.
void App::set_follow_device(bool value)
{
    if (!services->settings)
        return;
    if (services->settings->follow_device != value) {
        services->settings->follow_device = value;
        services->settings->save_to_disk();
    }
    _apply_orientation();
}

// Measures the top-level window, which may be larger than this widget when it is embedded. Before
// the window has a size the available screen area stands in; without a screen the result is an
// invalid size.
QSize App::window_size() const
{
    const QWidget* root = window();
    QSize size = root->size();
    if (size.width() <= 0 || size.height() <= 0) {
        const QScreen* display = root->screen();
        size = display ? display->availableSize() : QSize();
    }
    return size;
}

// ---- frames ---------------------------------------------------------------

void App::frame()
{
    // One step made by hand of the work that signals and timers otherwise trigger: layout, badge,
    // banner and the status deadline. It does not look at whether the window is awake.
    if (!_started)
        return;
    _check_layout();
    _refresh_badge();
    _refresh_banner();
    if (_status_showing && _status_deadline.hasExpired())
        _expire_status();
}

// The one place where a changed window size, layout mode or base resolution takes effect. It
// compares with the values seen last, so it is cheap to call from several signals that announce
// the same change.
void App::_check_layout()
{
    if (!_started)
        return;
    const QSize size = window_size();
    const QString mode = services->settings->layout_mode;
    const bool portrait = LayoutMode::resolve(mode, size);
    const QSize base = LayoutMode::base_for(portrait);
    if (size != _last_window || mode != _last_layout_mode || base != _last_base) {
        // Remembered before set_portrait is called: should that lead to layout_changed, this
        // method is entered again through the connection made in start() and then finds nothing
        // new.
        _last_window = size;
        _last_layout_mode = mode;
        _last_base = base;
        services->set_portrait(portrait);
        // A settling time of zero scales at once. Otherwise the timer is restarted, 0.2 seconds
        // becoming 200 milliseconds, and the layout below runs with the old scale until the timer
        // brings the new one.
        if (_timing.scale_settle <= 0.0)
            _apply_scale();
        else
            _scale_timer->start(int(_timing.scale_settle * 1000.0));
        _apply_layout();
    }
}

// Called from show, hide, window state, expose and application state changes, which often come
// together; it acts when the answer differs from the last one.
void App::_update_awake()
{
    if (!_started)
        return;
    const bool wanted = Screen::seen(this);
    if (wanted == _awake)
        return;
    _awake = wanted;
    if (!wanted) {
        // The status line keeps its deadline; the rest catches up on waking.
        _status_timer->stop();
        _fps_timer->stop();
        _badge_timer->stop();
        // The flag records that this window paused the shared clock, so waking and the destructor
        // lift just that pause.
        FrameClock::instance()->set_paused(true);
        _paused_clock = true;
        return;
    }
    if (_paused_clock) {
        FrameClock::instance()->set_paused(false);
        _paused_clock = false;
    }
    if (_options.run_frames)
        _check_layout();
    // The deadline runs on during sleep: a message with 2 seconds left is cleared at once after 5
    // seconds out of sight, while one with time remaining gets its timer back for the rest.
    if (_status_showing) {
        if (_status_deadline.hasExpired())
            _expire_status();
        else
            _status_timer->start(std::max<qint64>(1, _status_deadline.remainingTime()));
    }
    // Job signals that came during sleep set just the flag, so one refresh here covers them all.
    if (_badge_pending)
        _refresh_badge();
    _refresh_banner();
}

// Zero until start() has started the paint clock, as there is no time to measure the frames
// against.
int App::painted_rate() const
{
    return _paint_clock.isValid() ? _painted.rate(_paint_clock.elapsed()) : 0;
}

// Called once for each frame the window paints. It records the time of the frame and makes sure a
// look at the rate is due soon.
void App::_note_paint()
{
    // The label's own repaint is no frame of the interface: counted, the
    // label would keep itself awake.
    if (_own_paints > 0) {
        --_own_paints;
        return;
    }
    _last_paint = _paint_clock.elapsed();
    _painted.note(_last_paint);
    // A timer already due within one interval is left alone: restarted at each frame, it would not
    // fire while painting goes on. A longer wait, set after painting had stopped, is cut short
    // here.
    if (_awake && _fps_timer && (!_fps_timer->isActive() || _fps_timer->interval() > _fps_interval()))
        _fps_timer->start(_fps_interval());
}

void App::_refresh_fps()
{
    if (!_fps_label)
        return;
    // Lost to a repaint that never came (the window went away meanwhile).
    _own_paints = 0;
    const int rate = painted_rate();
    const QSize size = window_size();
    const QString text = rate > 0 ? QStringLiteral("%1 FPS · %2×%3").arg(rate).arg(size.width()).arg(size.height())
                                  : QString();
    // Unchanged text causes no repaint, so the repaint to be skipped by _note_paint is counted
    // just when the text differs.
    if (_fps_label->text() != text) {
        _fps_label->setText(text);
        ++_own_paints;
    }
    // At a rate of zero the label has just been emptied, and no timer is started; the next painted
    // frame starts it again through _note_paint.
    if (rate <= 0 || !_awake)
        return;
    // Painting goes on: look again soon. It stopped: look once more when the
    // last frame has left the count, so the label empties and then rests.
    const qint64 now = _paint_clock.elapsed();
    // If the last frame was painted longer ago than one interval, the wait is the rest of the
    // counting window: 600 milliseconds after that frame, it is WINDOW_MSEC less 600.
    if (now - _last_paint < _fps_interval())
        _fps_timer->start(_fps_interval());
    else
        _fps_timer->start(int(std::max<qint64>(1, _last_paint + PaintedRate::WINDOW_MSEC - now)));
}

// Converts seconds to milliseconds, 0.5 giving 500. The lower bound of 1 matters because a zero
// interval would fire at each turn of the event loop.
int App::_fps_interval() const
{
    return std::max(1, int(std::lround(_timing.refresh_interval * 1000.0)));
}

// Failures come before running jobs, those before stopped ones, and finished jobs come last;
// counts of lower rank are left out. With active 2, failed 1, stopped 3 and done 4 the text is
// "Загрузок: 2 · ошибок 1".
QString App::badge_text(int active, int failed, int stopped, int done)
{
    if (failed > 0)
        return QStringLiteral("Загрузок: %1 · ошибок %2").arg(active).arg(failed);
    if (active > 0)
        return QStringLiteral("Загрузок: %1").arg(active);
    if (stopped > 0)
        return QStringLiteral("Загрузок: остановлено %1").arg(stopped);
    if (done > 0)
        return QStringLiteral("Загрузок: готово %1").arg(done);
    return QStringLiteral("Загрузок: 0");
}

// Queued, downloading and installing jobs all count as active, and an unknown key counts as
// nothing. Two done jobs and one queued give "Загрузок: 1", since active outranks done.
QString App::badge_text_for(const QStringList& statuses)
{
    int active = 0, failed = 0, stopped = 0, done = 0;
    for (const QString& status : statuses) {
        if (status == job_status_key(JobStatus::Done))
            ++done;
        else if (status == job_status_key(JobStatus::Failed))
            ++failed;
        else if (status == job_status_key(JobStatus::Stopped))
            ++stopped;
        else if (status == job_status_key(JobStatus::Queued) || status == job_status_key(JobStatus::Downloading)
                 || status == job_status_key(JobStatus::Installing))
            ++active;
    }
    return badge_text(active, failed, stopped, done);
}

// While asleep this sets just the flag and leaves the refresh to _update_awake. A timer that is
// already running takes in further signals without being restarted.
void App::_schedule_badge()
{
    _badge_pending = true;
    if (_awake && _badge_timer && !_badge_timer->isActive())
        _badge_timer->start();
}

void App::_refresh_badge()
{
    // Cleared before the check below, so a window without a download manager does not keep a
    // refresh pending.
    _badge_pending = false;
    if (!_downloads_button || !services->downloads)
        return;
    QStringList statuses;
    statuses.reserve(services->downloads->jobs.size());
    for (const DownloadManager::JobPtr& job : std::as_const(services->downloads->jobs)) {
        if (job)
            statuses.append(job_status_key(job->status));
    }
    const QString text = badge_text_for(statuses);
    if (_downloads_button->text() != text)
        _downloads_button->setText(text);
    // Runs after the null check above, on which it relies: it reads the job list without testing
    // the download manager itself.
    _tell_new_failures();
}

QString App::failure_text(const DownloadManager::Job& job)
{
    if (job.error.isEmpty())
        return QStringLiteral("Не скачалось «%1»").arg(job.display_name());
    // Both values are filled in by one arg call, so a piece like %2 inside a map's name is not
    // mistaken for the place of the error text.
    return QStringLiteral("Не скачалось «%1»: %2").arg(job.display_name(), job.error);
}

void App::_tell_new_failures()
{
    // Only a job that turned failed since the last look is told; a retried
    // job that fails again is told again.
    QSet<const void*> failed;
    // Points into the job list, which is not changed during the loop. When several jobs failed
    // since the last look, the last of them in list order is told, and the others still count as
    // seen.
    const DownloadManager::JobPtr* newest = nullptr;
    for (const DownloadManager::JobPtr& job : std::as_const(services->downloads->jobs)) {
        if (!job || job->status != JobStatus::Failed)
            continue;
        failed.insert(job.get());
        if (!_failed_jobs.contains(job.get()))
            newest = &job;
    }
    // The set is replaced, not added to: a retried job drops out of it once a look finds it no
    // longer failed, and its next failure is then new again.
    _failed_jobs = failed;
    if (newest)
        _set_status(failure_text(**newest), true);
}

// An empty result means there is nothing to tell and the banner stays hidden. A Beat Saber folder
// that does not exist is no problem in itself; one that exists but cannot be written is. Both
// problems together are joined by a comma.
QString App::banner_text(bool all_files_access, bool beat_saber_exists, bool beat_saber_writable)
{
    QStringList problems;
    if (!all_files_access)
        problems.append(QStringLiteral("нет доступа ко всем файлам"));
    if (beat_saber_exists && !beat_saber_writable)
        problems.append(QStringLiteral("папка Beat Saber недоступна для записи"));
    if (problems.isEmpty())
        return QString();
    return QStringLiteral("Нужно настроить: %1. Без этого карты будут складываться во «входящие» приложения.")
        .arg(problems.join(QStringLiteral(", ")));
}

void App::_refresh_banner()
{
    if (!_banner)
        return;
    if (!QuestPaths::is_android()) {
        _banner->setVisible(false);
        return;
    }
    // A missing target counts as a folder that does not exist, so the banner then depends on file
    // access alone.
    const QuestPaths::TargetPtr beat_saber = QuestPaths::target_for(QuestPaths::TARGET_BEAT_SABER);
    const QString text = banner_text(QuestPaths::has_all_files_access(), beat_saber && beat_saber->exists,
                                     beat_saber && beat_saber->writable);
    if (text.isEmpty()) {
        _banner->setVisible(false);
        return;
    }
    _banner_label->setText(text);
    _banner->setVisible(true);
}

void App::_set_status(const QString& message, bool failure)
{
    if (!_status)
        return;
    _status->setText(message);
    AppTheme::set_text_color(_status, failure ? AppTheme::DANGER : AppTheme::ACCENT);
    _status->update();
    // The timeout is at least one millisecond, so even a setting of zero goes through the normal
    // expiry. Four seconds become 4000.
    const qint64 msec = std::max<qint64>(1, std::llround(_timing.status_timeout * 1000.0));
    // The deadline is kept apart from the timer: the timer stops while the window is asleep, and
    // the deadline then tells on waking how much time is left. A new message replaces the old
    // deadline.
    _status_deadline.setRemainingTime(msec);
    _status_showing = true;
    if (_awake)
        _status_timer->start(int(msec));
}

// Reached from the timer, from frame() and from waking. It puts the ready text back in its muted
// colour once the deadline has passed.
void App::_expire_status()
{
    if (!_status_showing)
        return;
    // Coarse Qt timers may fire a little early, so the remaining time is waited for again instead
    // of cutting the message short.
    if (!_status_deadline.hasExpired()) {
        if (_awake)
            _status_timer->start(std::max<qint64>(1, _status_deadline.remainingTime()));
        return;
    }
    _status_showing = false;
    AppTheme::set_text_color(_status, AppTheme::TEXT_MUTED);
    _status->setText(READY_TEXT);
}

// ---- navigation -----------------------------------------------------------

Screen* App::current_screen() const
{
    // The newest card that still exists covers everything below it; entries whose screen has been
    // destroyed are null and skipped. Without cards the active tab is current, or null before the
    // first one opens.
    for (auto it = _stack.crbegin(); it != _stack.crend(); ++it) {
        if (*it)
            return it->data();
    }
    return _active_tab.data();
}

int App::screen_count() const
{
    return int(_stack.size()) + (_active_tab ? 1 : 0);
}

QList<Screen*> App::stack() const
{
    QList<Screen*> screens;
    for (const QPointer<Screen>& card : _stack) {
        if (card)
            screens.append(card.data());
    }
    return screens;
}

// Null when the tab has not been opened yet, since tabs are built on first use; _open_root tells
// the two cases apart by this.
Screen* App::tab_screen(Target target) const
{
    return _tabs.value(target).data();
}

void App::navigate(Target target, const NavParams& params)
{
    _on_navigate(target, params);
}

// All navigation passes here, from screens, buttons and navigate() alike. Requests before start()
// are dropped, as there is no host to put a screen in.
void App::_on_navigate(Target target, const NavParams& params)
{
    if (!_started)
        return;
    Screen* current = current_screen();
    // Opening another screen could remove the one that is in the middle of its build, so the
    // request waits in _pending until _flush_pending runs after setup.
    if (current && current->building()) {
        _pending.append({target, params});
        return;
    }
    if (Navigation::is_root(target))
        _open_root(target, params);
    else
        _push(target, params);
}

Screen* App::_make_screen(Target target)
{
    const auto it = _makers.constFind(target);
    if (it == _makers.constEnd() || !*it)
        return nullptr;
    return (*it)();
}

// Hidden until it has been set up, so no half-built page is seen. The signals are connected before
// setup() runs, so a request or message sent during the build already arrives.
void App::_attach(Screen* screen)
{
    screen->hide();
    static_cast<QGridLayout*>(_host->layout())->addWidget(screen, 0, 0);
    connect(screen, &Screen::navigate, this, &App::_on_navigate);
    connect(screen, &Screen::toast, this, [this](const QString& message) { _set_status(message); });
    connect(screen, &Screen::toast_failure, this, &App::set_failure_status);
}

// Stops the preview and closes the cards, then shows the tab. A tab opened before is shown again
// with the state it had and gets the parameters just when there are some; otherwise the screen is
// made and kept for later.
void App::_open_root(Target target, const NavParams& params)
{
    _stop_preview();
    _close_stack();

    if (Screen* tab = tab_screen(target)) {
        if (!params.is_empty())
            tab->on_params(params);
        _show_tab(tab);
        return;
    }
    Screen* screen = _make_screen(target);
    if (!screen)
        return;
    _attach(screen);
    screen->setup(services, params, target);
    _tabs.insert(target, screen);
    _show_tab(screen);
    _flush_pending();
}

void App::_push(Target target, const NavParams& params)
{
    Screen* screen = _make_screen(target);
    if (!screen)
        return;
    _attach(screen);
    // Put on the stack before setup(), so that a navigation request made while the card builds
    // finds it as the current screen and is held back.
    _stack.append(screen);
    // Beyond MAX_STACK the oldest cards are dropped from the bottom, so going back does not return
    // to them. They are deleted later because one of them may be the sender of the request being
    // handled.
    while (_stack.size() > MAX_STACK) {
        const QPointer<Screen> oldest = _stack.takeFirst();
        if (oldest) {
            oldest->disconnect(this);
            oldest->hide();
            oldest->deleteLater();
        }
    }
    screen->setup(services, params, target);
    _show_card(screen);
    _flush_pending();
}

// on_resume() comes after the tab is visible and before the chrome is refreshed, so titles the
// screen changes on resuming are the ones shown.
void App::_show_tab(Screen* tab)
{
    for (const QPointer<Screen>& other : std::as_const(_tabs)) {
        if (other)
            other->setVisible(other == tab);
    }
    tab->setVisible(true);
    _active_tab = tab;
    tab->on_resume();
    _refresh_chrome();
}

void App::_show_card(Screen* card)
{
    for (const QPointer<Screen>& other : std::as_const(_stack)) {
        if (other)
            other->setVisible(other == card);
    }
    // Just hidden: _active_tab keeps its value, so _go_back can return to the tab once the last
    // card is closed.
    if (_active_tab)
        _active_tab->hide();
    card->on_resume();
    _refresh_chrome();
}

void App::_close_stack()
{
    // Newest first. A card may be the one whose signal brought us here, so it
    // goes at the next turn of the loop, hidden and silenced now.
    while (!_stack.isEmpty()) {
        const QPointer<Screen> card = _stack.takeLast();
        if (card) {
            card->disconnect(this);
            card->hide();
            card->deleteLater();
        }
    }
}

// Closes the newest card and resumes whatever lies below it, the previous card or the active tab.
// Without cards it does nothing.
void App::_go_back()
{
    if (_stack.isEmpty())
        return;
    _stop_preview();
    const QPointer<Screen> top = _stack.takeLast();
    if (top) {
        top->disconnect(this);
        top->hide();
        top->deleteLater();
    }
    // Cards destroyed behind our back leave null entries; skip them.
    while (!_stack.isEmpty() && !_stack.last())
        _stack.removeLast();
    if (_stack.isEmpty()) {
        if (_active_tab)
            _show_tab(_active_tab);
    } else {
        _show_card(_stack.last());
    }
}

// The result tells whether a card was closed. With false, eventFilter lets the key or mouse press
// go on to the widget it was meant for.
bool App::cancel_action()
{
    if (_stack.isEmpty())
        return false;
    _go_back();
    return true;
}

void App::_flush_pending()
{
    while (!_pending.isEmpty()) {
        // Taken out of the list before it runs, because opening a screen calls this method again
        // and would otherwise repeat the same request.
        const PendingRequest request = _pending.takeFirst();
        _on_navigate(request.target, request.params);
    }
}

void App::_stop_preview()
{
    if (services->preview)
        services->preview->stop();
}

void App::_refresh_chrome()
{
    Screen* screen = current_screen();
    if (!screen || !_title)
        return;
    // A folder chosen or a permission granted shows the next time a screen does.
    _refresh_banner();
    _title->setText(screen->screen_title());
    _subtitle->setText(screen->screen_subtitle());
    _back_button->setVisible(can_go_back() || screen->wants_back_button());
    _style_nav_buttons();
}

// While a card covers the tabs no button is highlighted; otherwise the button of the active tab
// is.
void App::_style_nav_buttons()
{
    const std::optional<Target> tab = _active_tab ? _active_tab->target() : std::nullopt;
    const bool any = _stack.isEmpty() && tab.has_value();
    for (auto it = _nav_buttons.cbegin(); it != _nav_buttons.cend(); ++it) {
        const bool active = any && it.key() == tab.value_or(it.key());
        const QString kind = active ? QStringLiteral("primary") : QStringLiteral("secondary");
        // The kind is kept as a property of the button, so a button already in the wanted style is
        // not styled again.
        if (it.value()->property(AppTheme::BUTTON_PROPERTY).toString() == kind)
            continue;
        if (active)
            AppTheme::style_button_primary(it.value(), AppTheme::FONT_SMALL);
        else
            AppTheme::style_button_secondary(it.value(), AppTheme::FONT_SMALL);
    }
}

// ---- input ----------------------------------------------------------------

void App::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (_background)
        _background->setGeometry(rect());
    if (_options.run_frames)
        _check_layout();
}

void App::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _update_awake();
}

void App::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    _update_awake();
}

// Minimising and restoring arrive as a window state change, which can change whether the window is
// seen without a show or hide event.
void App::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        _update_awake();
}

// Sees the events of the whole application. Scroll pacing may hold an event back first; then
// frames are counted, and last come the keys and mouse buttons that close a card.
bool App::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (_pacing && _pacing->holds(watched, event))
        return true;
    // The window paints a frame for each update request it serves.
    if (type == QEvent::UpdateRequest && watched == window() && _paint_clock.isValid())
        _note_paint();
    // Expose events go to the native window object, not to the widget, hence the comparison with
    // windowHandle().
    if (type == QEvent::Expose && _started && watched == window()->windowHandle()) {
        _update_awake();
        // An exposed window is painted at once, without an update request.
        if (_awake)
            _note_paint();
    }
    // Nearly everything that passes is neither a key nor a mouse press, so the rest of the work is
    // skipped here.
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress)
        return QWidget::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only input of this window; a dialog's Escape is the dialog's.
    if (!widget || widget->window() != window())
        return QWidget::eventFilter(watched, event);
    if (type == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Key_Back is the Android back key. The event is swallowed when a card was closed; with no
        // card open, Escape stays available to the focused widget and Back to the system.
        if ((key->key() == Qt::Key_Escape || key->key() == Qt::Key_Back) && cancel_action())
            return true;
    } else {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The back button of a mouse acts like the back key, and passes on as a normal press when
        // there is no card to close.
        if (mouse->button() == Qt::BackButton && cancel_action())
            return true;
    }
    return QWidget::eventFilter(watched, event);
}
