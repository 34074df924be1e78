/*
 * Drives the application's shell window through Qt Test: navigation, header and footer, scaling,
 * paint pacing, status messages and the permission start-up. Tests usually get their window from
 * make_app, which swaps in probe screens that write their build, resume and params calls to a log
 * shared with the fixture, and then step frames themselves with frame(). The services keep their
 * settings in the test's temporary folder, so stored settings have to be written before the shell
 * is built, and a fake device has to be set before that too. Tests that need the real screens,
 * another settle time or self-running frames construct App directly. The device info and the theme
 * scale are process-wide, so init and cleanup reset them between tests.
 */
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QElapsedTimer>

#include <cmath>
#include <memory>

#include "app/app_services.h"
#include "settings/app_settings.h"
#include "import/yandex_store.h"
#include "preview/preview_player.h"
#include "platform/credential_store.h"
#include "platform/fake_device_info.h"
#include "library/download_manager.h"
#include "support/map_builder.h"
#include "ui/shell/app.h"
#include "net/frame_clock.h"
#include "ui/shell/app_theme.h"
#include "ui/shell/scroll_pacing.h"
#include "covers/image_cache.h"
#include "settings/layout_mode.h"
#include "ui/shell/screen.h"
#include "ui/screens/about_screen.h"
#include "ui/screens/author_screen.h"
#include "ui/screens/map_screen.h"
#include "ui/widgets/elide_label.h"

namespace {

// Records the keys that reach it.
class KeyRecorder : public QWidget {
public:
    // Kept in order of arrival, so comparing the whole list also catches a key delivered twice.
    QList<int> keys;

protected:
    // Does not call the base class, so a key that gets this far ends here and its presence in the
    // list shows that the shell did not take it first.
    void keyPressEvent(QKeyEvent* event) override
    {
        keys.append(event->key());
        // An accepted key event is not passed on to the parent widgets, so the shell cannot react
        // to it after the recorder did.
        event->accept();
    }
};

// A screen that records the shell's calls and can ask for navigation while
// it builds.
class ProbeScreen : public Screen {
public:
    // Held through a shared pointer by the fixture and the probes, so the entries stay readable
    // after the shell has destroyed a card.
    struct Log {
        // The title follows the kind after a colon, as in "resume:map-1", so tests can count the
        // calls of one screen or compare the order of two.
        QStringList events;  // "build", "resume", "params"
        // Gets one entry per on_params call, so its size is the number of calls.
        QList<NavParams> params;
        // Overwritten by each on_params call and false before the first one, so it means something
        // only once params has an entry.
        bool visible_at_params = false;
    };

    // The targets in during_build are requested from inside build(), in list order; by default a
    // probe asks for nothing.
    ProbeScreen(QString title, std::shared_ptr<Log> log, QList<Target> during_build = {})
        : _title(std::move(title)), _log(std::move(log)), _during_build(std::move(during_build))
    {
    }

    QString screen_title() const override { return _title; }
    // Derived from the title, so the highlight test can tell which tab set the header's subtitle.
    QString screen_subtitle() const override { return _title + QStringLiteral(" sub"); }
    void on_resume() override { _log->events.append(QStringLiteral("resume:") + _title); }
    void on_params(const NavParams& params) override
    {
        _log->events.append(QStringLiteral("params:") + _title);
        _log->params.append(params);
        _log->visible_at_params = isVisible();
    }

    // Null until build() has run, so read it only from a screen the shell has already opened.
    KeyRecorder* recorder = nullptr;

protected:
    // Logs first and navigates last: the requests leave from a screen that is still being built,
    // which is the case the shell has to defer.
    void build() override
    {
        _log->events.append(QStringLiteral("build:") + _title);
        recorder = new KeyRecorder;
        _body->addWidget(recorder);
        for (const Target target : _during_build)
            go_to(target);
    }

private:
    QString _title;
    std::shared_ptr<Log> _log;
    QList<Target> _during_build;
};

}  // namespace

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // The counter is a child of the widget and also writes through count, so the integer must
    // outlive it. A counter on the stack has to be declared after both the shell and the integer,
    // so that it is destroyed before them.
    PaintCounter(QWidget* widget, int* count) : QObject(widget), _count(count) { widget->installEventFilter(this); }

protected:
    // Counts paint events that were delivered, not update() calls, so several updates merged into
    // one paint count once. Returning false lets the event go on to the widget, which still paints
    // normally.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++*_count;
        return false;
    }

private:
    int* _count;
};

// Qt Test runs the private slots as tests, apart from the fixture hooks and the slots ending in
// _data, which supply the rows for the test of the same name. A new test therefore belongs in the
// private Q_SLOTS section.
class AppTest : public QObject {
    Q_OBJECT

private:
    // Replaced in init(), which also deletes the previous test's folder. Settings read back at the
    // end of a test are therefore still on disk.
    std::unique_ptr<QTemporaryDir> _dir;
    // The probe factories read this member when a screen is built, so it has to be set before the
    // shell opens anything.
    std::shared_ptr<ProbeScreen::Log> _log;
    // One counter for both card targets, raised when a card is built. A map card followed by an
    // about card gives "map-1" and "about-2".
    int _cards_made = 0;

    // The registry of a real run, in the test's own folder, with no server behind it.
    AppServices* build_services() const
    {
        Endpoints endpoints;
        endpoints.beatsaver_api = QStringLiteral("http://127.0.0.1:9");
        AppServices::BuildOptions build;
        // The same path that tests write to beforehand in order to start from stored settings.
        build.settings_path = _dir->filePath(QStringLiteral("settings.cfg"));
        build.covers_folder = _dir->filePath(QStringLiteral("covers"));
        return AppServices::build(endpoints, std::make_shared<MemoryCredentialStore>(), build);
    }

    // A shell whose every target opens a probe screen; frames are stepped by hand.
    std::unique_ptr<App> make_app(QSize size = LayoutMode::BASE_LANDSCAPE, bool start = true,
                                  double status_timeout = App::STATUS_TIMEOUT)
    {
        App::Options options;
        // Without self-running frames nothing moves between two checks unless the test calls
        // frame() or turns the event loop.
        options.run_frames = false;
        // The timings are in seconds. This one is kept short because the permission test waits for
        // it in real time.
        options.timing.permission_delay = 0.01;
        // With no settling time a new window size takes effect on the next frame, so the scale can
        // be checked right after frame().
        options.timing.scale_settle = 0.0;
        options.timing.status_timeout = status_timeout;
        auto app = std::make_unique<App>(
            build_services(), options);
        for (const Target target : App::ROOT_TARGETS()) {
            // Replaces the shell's own factory for the target. The title is the plain navigation
            // name, which is why tests look for entries such as "resume:search".
            app->register_screen(target, [this, target] { return new ProbeScreen(Navigation::name(target), _log); });
        }
        for (const Target target : {Target::MAP, Target::ABOUT}) {
            app->register_screen(target, [this, target] {
                // The number is taken when the factory runs, not when it is registered, so titles
                // follow the order in which cards were opened.
                return new ProbeScreen(QStringLiteral("%1-%2").arg(Navigation::name(target)).arg(++_cards_made), _log);
            });
        }
        // Sized before start(), so the first layout is already made for the window under test.
        app->resize(size);
        // Passing false for start lets a test attach a signal spy first; on a desktop, ready is
        // emitted inside start() and a later spy would miss it.
        if (start)
            app->start();
        return app;
    }

    // The base window in landscape and in portrait, as a "window" column.
    static void both_orientations()
    {
        // The column name must match the QFETCH(QSize, window) in the tests that share these rows.
        QTest::addColumn<QSize>("window");
        QTest::newRow("landscape") << LayoutMode::BASE_LANDSCAPE;
        QTest::newRow("portrait") << LayoutMode::BASE_PORTRAIT;
    }

    // Shows the shell and lets one frame lay it out; false when it never showed.
    static bool show_laid_out(App& app)
    {
        app.show();
        // Layout and paint checks need a window that is really on screen; callers wrap the result
        // in QVERIFY so that a window that was not exposed fails there and not in a later geometry
        // check.
        if (!QTest::qWaitForWindowExposed(&app))
            return false;
        app.frame();
        // Delivers the layout requests that the frame posted, so positions read afterwards are the
        // final ones.
        QCoreApplication::processEvents();
        return true;
    }

    // Looks at the style property and not at colours. A button without the property gives an empty
    // string and so counts as not primary.
    static bool is_primary(QPushButton* button)
    {
        return button->property(AppTheme::BUTTON_PROPERTY).toString() == QStringLiteral("primary");
    }

private Q_SLOTS:
    // Points QStandardPaths at test locations, so code that asks for the user's folders does not
    // touch the real ones.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Runs before each test and each data row, so rows share neither files nor log entries nor
    // card numbers.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _log = std::make_shared<ProbeScreen::Log>();
        _cards_made = 0;
        DeviceInfo::set_current({});
    }

    // Qt Test calls this after a failed test as well, so a fake device or a scale of 1.25 does not
    // carry over into the next test.
    void cleanup()
    {
        DeviceInfo::set_current({});
        AppTheme::set_scale(1.0);
    }

    void startup_opens_search_and_wires_services()
    {
        auto app = make_app(LayoutMode::BASE_LANDSCAPE, false);
        // Attached between construction and start(), because the count is checked straight after
        // start() without turning the event loop.
        QSignalSpy ready(app.get(), &App::ready);
        app->start();
        QCOMPARE(ready.count(), 1);
        QVERIFY(app->services->settings);
        QVERIFY(app->services->api);
        QVERIFY(app->services->images);
        QVERIFY(app->services->downloads);
        QVERIFY(app->services->yandex_music);
        QVERIFY(app->services->spotify_music);
        QCOMPARE(app->windowTitle(), QStringLiteral("Tundrel"));
        QVERIFY(app->tab_screen(Target::SEARCH));
        // Tabs are built when first opened: make_app registered a factory for every root target,
        // yet one screen exists.
        QCOMPARE(app->screen_count(), 1);
        QCOMPARE(app->title_label()->text(), QStringLiteral("search"));
        QCOMPARE(app->status_label()->text(), QStringLiteral("Готов"));
        QCOMPARE(app->downloads_button()->text(), QStringLiteral("Загрузок: 0"));
        // The dash stands there before a frame rate has been measured.
        QCOMPARE(app->fps_label()->text(), QStringLiteral("—"));
        QVERIFY(!app->banner()->isVisibleTo(app.get()));
        // The line is compared whole, so its field order and spelling are fixed. Folders that were
        // not found appear as nothing after the equals sign.
        QCOMPARE(app->ready_line(),
                 QStringLiteral("TUNDREL_APP_READY ver=0.2 android=false beat_saber= song_beater= all_files=true"));
    }

    // A window that becomes active must not frame its first button as if it
    // had been reached by the keyboard; Tab still walks into the widgets.
    void activation_focuses_no_control_until_tab()
    {
        auto app = make_app();
        app->show();
        app->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        QWidget* focused = QApplication::focusWidget();
        // The message is built even when the check holds, so it must not
        // assume a focused widget.
        const auto* button = qobject_cast<QPushButton*>(focused);
        // Both no focus at all and focus on the window itself are accepted; a focused control
        // inside the window fails.
        QVERIFY2(!focused || focused == app.get(),
                 qPrintable(QStringLiteral("focus on %1").arg(button ? button->text() : QStringLiteral("a control"))));
        QTest::keyClick(app.get(), Qt::Key_Tab);
        focused = QApplication::focusWidget();
        // The window itself is excluded, so Tab must have moved the focus into a descendant.
        QVERIFY(focused && focused != app.get() && app->isAncestorOf(focused));
    }

    void import_store_takes_the_saved_threshold()
    {
        // Written before make_app, because the threshold is checked right after the shell is
        // built, with no reload in between.
        QFile file(_dir->filePath(QStringLiteral("settings.cfg")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[import]\nmatch_percent=70\n");
        file.close();
        auto app = make_app();
        QVERIFY(app->services->yandex);
        QCOMPARE(app->services->yandex->match_percent, 70);
    }

    // Pushes one card more than the stack holds. Cards 0 to 16 make 17, so card 0 at the bottom is
    // dropped and 1 to 16 stay, in order.
    void stack_keeps_sixteen_cards()
    {
        auto app = make_app();
        QList<QPointer<Screen>> cards;
        for (int i = 0; i < 17; ++i) {
            app->navigate(Target::MAP);
            cards.append(app->current_screen());
        }
        QCOMPARE(app->stack_depth(), App::MAX_STACK);
        // The dropped card is deleted some time after navigate() returns, so the check turns the
        // event loop until the guarded pointer becomes null.
        QTRY_VERIFY(cards.first().isNull());
        for (int i = 1; i < 17; ++i)
            QVERIFY(cards.at(i));

        // Goes back from the newest card: sixteen cancels, from i = 16 down to 1, empty the stack
        // and uncover the tab.
        for (int i = 16; i >= 1; --i) {
            QCOMPARE(app->current_screen(), cards.at(i).data());
            QVERIFY(cards.at(i)->isVisibleTo(app.get()));
            QVERIFY(app->back_button()->isVisibleTo(app.get()));
            app->cancel_action();
        }
        QCOMPARE(app->stack_depth(), 0);
        QCOMPARE(app->current_screen(), app->tab_screen(Target::SEARCH));
        QVERIFY(app->tab_screen(Target::SEARCH)->isVisibleTo(app.get()));
        QCOMPARE(app->title_label()->text(), QStringLiteral("search"));
        QVERIFY(!app->back_button()->isVisibleTo(app.get()));
        // With no card left there is nothing to close, and the return value says so; callers can
        // let the key or click go on elsewhere.
        QVERIFY(!app->cancel_action());
        QCOMPARE(app->screen_count(), 1);
    }

    // The depth counts the builder card itself. A requested card lies on top of it (2), a root tab
    // closes the stack (0), and a target without a screen leaves the builder alone (1).
    void requests_while_building_wait_data()
    {
        QTest::addColumn<Target>("requested");
        QTest::addColumn<int>("depth");
        QTest::addColumn<QString>("title");
        QTest::newRow("a card") << Target::ABOUT << 2 << QStringLiteral("about-1");
        QTest::newRow("a root tab") << Target::BOOKMARKS << 0 << QStringLiteral("bookmarks");
        // The map screen is removed below, so this target has none.
        QTest::newRow("nothing there") << Target::MAP << 1 << QStringLiteral("builder");
    }

    void requests_while_building_wait()
    {
        QFETCH(Target, requested);
        QFETCH(int, depth);
        QFETCH(QString, title);
        auto app = make_app();
        // Registering an empty factory takes the target's screen away. It has to happen before the
        // builder asks for it.
        if (requested == Target::MAP)
            app->register_screen(Target::MAP, {});
        // The probe asks for the row's target from inside its own build(), while navigate() is
        // still opening it.
        app->register_screen(Target::AUTHOR, [this, requested] {
            return new ProbeScreen(QStringLiteral("builder"), _log, {requested});
        });
        app->navigate(Target::AUTHOR);
        // Checked without turning the event loop, so the deferred request must have run by the
        // time navigate() returns.
        QCOMPARE(app->stack_depth(), depth);
        QCOMPARE(app->current_screen()->screen_title(), title);
        // The builder was shown before the deferred request ran.
        const qsizetype shown = _log->events.indexOf(QStringLiteral("resume:builder"));
        QVERIFY(shown >= 0);
        // In the row without a screen the title is "builder" itself, so both searches find the
        // same entry; that is why equality is allowed.
        QVERIFY(_log->events.indexOf(QStringLiteral("resume:") + title) >= shown);
    }

    // Follows the running total of resumes for the search tab: 1 after start, 2 after coming back
    // from another tab, 3 after clicking it while on show, 4 when the last card closes, 5 when its
    // button closes two cards at once.
    void resume_runs_on_every_show()
    {
        auto app = make_app();
        QCOMPARE(_log->events.count(QStringLiteral("resume:search")), 1);
        app->nav_button(Target::BOOKMARKS)->click();
        app->nav_button(Target::SEARCH)->click();
        QCOMPARE(_log->events.count(QStringLiteral("resume:search")), 2);
        app->nav_button(Target::SEARCH)->click();  // the tab on show
        QCOMPARE(_log->events.count(QStringLiteral("resume:search")), 3);
        app->navigate(Target::MAP);
        app->navigate(Target::MAP);
        QPointer<Screen> first = app->stack().first();
        app->cancel_action();
        // Once when the first map card was pushed and once when the second was closed above it.
        QCOMPARE(_log->events.count(QStringLiteral("resume:map-1")), 2);
        app->cancel_action();
        QCOMPARE(_log->events.count(QStringLiteral("resume:search")), 4);
        // Showing the tab again reuses the screen it already has; its build ran a single time
        // through all of this.
        QCOMPARE(_log->events.count(QStringLiteral("build:search")), 1);

        // The tab's own button with cards open destroys them all.
        app->navigate(Target::MAP);
        app->navigate(Target::MAP);
        QList<QPointer<Screen>> cards{app->stack().at(0), app->stack().at(1)};
        app->nav_button(Target::SEARCH)->click();
        QCOMPARE(app->stack_depth(), 0);
        // The cards leave the stack at once, but their deletion waits for the event loop, hence
        // the retrying check.
        QTRY_VERIFY(cards.at(0).isNull() && cards.at(1).isNull());
        QCOMPARE(_log->events.count(QStringLiteral("resume:search")), 5);
    }

    // An empty query is not the same as empty params: for_query with an empty string still reaches
    // the screen, so a caller can clear a search, while default params cause no call.
    void params_reach_an_open_tab_data()
    {
        QTest::addColumn<NavParams>("params");
        QTest::addColumn<int>("calls");
        QTest::newRow("empty") << NavParams() << 0;
        QTest::newRow("query") << NavParams::for_query(QStringLiteral("ветер")) << 1;
        QTest::newRow("empty query") << NavParams::for_query(QString()) << 1;
    }

    void params_reach_an_open_tab()
    {
        QFETCH(NavParams, params);
        QFETCH(int, calls);
        auto app = make_app();
        // Moves away first, so that the search tab is already built but not the current one when
        // the params arrive.
        app->navigate(Target::BOOKMARKS);
        app->navigate(Target::SEARCH, params);
        QCOMPARE(int(_log->params.size()), calls);
        if (calls) {
            QCOMPARE(_log->params.first().query, params.query);
            QVERIFY(!_log->visible_at_params);  // before it was shown
        }
        QCOMPARE(app->current_screen(), app->tab_screen(Target::SEARCH));
    }

    void cancel_action_only_with_a_card_data()
    {
        QTest::addColumn<bool>("mouse");
        QTest::newRow("escape") << false;
        QTest::newRow("mouse back button") << true;
    }

    // Without a card the press must change nothing and Escape must reach the focused widget; with
    // a card the shell takes the press and closes it.
    void cancel_action_only_with_a_card()
    {
        QFETCH(bool, mouse);
        auto app = make_app();
        // Sends the press to the widget inside the screen, the way real input arrives, so the
        // shell has to catch it before or after that widget.
        const auto press = [mouse](QWidget* target) {
            if (mouse)
                QTest::mouseClick(target, Qt::BackButton);
            else
                QTest::keyClick(target, Qt::Key_Escape);
        };
        // The static cast holds because make_app registered a ProbeScreen for this target.
        auto* tab = static_cast<ProbeScreen*>(app->tab_screen(Target::SEARCH));
        press(tab->recorder);
        QCOMPARE(app->screen_count(), 1);
        if (!mouse)
            QCOMPARE(tab->recorder->keys, QList<int>{Qt::Key_Escape});  // left alone

        app->navigate(Target::MAP);
        auto* card = static_cast<ProbeScreen*>(app->current_screen());
        press(card->recorder);
        QCOMPARE(app->stack_depth(), 0);
        // The closed card is still read here, which relies on its deletion waiting for the event
        // loop; do not process events between the press and this line.
        QVERIFY(card->recorder->keys.isEmpty());  // consumed
        QCOMPARE(app->current_screen(), tab);
    }

    // A card target is not reused when it is already on top: the second click gives a new screen,
    // numbered 2 by the card counter.
    void about_twice_pushes_two()
    {
        auto app = make_app();
        app->about_button()->click();
        app->about_button()->click();
        QCOMPARE(app->stack_depth(), 2);
        QCOMPARE(app->title_label()->text(), QStringLiteral("about-2"));
        QVERIFY(app->stack().at(0) != app->stack().at(1));
    }

    void the_cards_are_the_real_screens()
    {
        // Built without make_app, so no probe replaces the shell's own factories and the casts
        // below test the real registrations.
        App::Options options;
        options.run_frames = false;
        App app(build_services(), options);
        app.resize(LayoutMode::BASE_LANDSCAPE);
        app.start();
        app.about_button()->click();
        QVERIFY(qobject_cast<AboutScreen*>(app.current_screen()));
        QCOMPARE(app.title_label()->text(), QStringLiteral("О приложении"));
        app.navigate(Target::MAP, NavParams::for_map(BSModels::Map::from_dict(MapBuilder::MapDoc().json())));
        QVERIFY(qobject_cast<MapScreen*>(app.current_screen()));
        // An author with id 0 and no name still opens a card, so missing details do not block
        // navigation.
        app.navigate(Target::AUTHOR, NavParams::for_author(0, QString()));
        QVERIFY(qobject_cast<AuthorScreen*>(app.current_screen()));
        QCOMPARE(app.stack_depth(), 3);
    }

    // Counts state_changed as the sign of a stop; it is emitted here although nothing was playing.
    // The totals are 0 after a push, 1 after going back and 2 after a root tab.
    void root_tabs_and_going_back_stop_the_preview()
    {
        auto app = make_app();
        QVERIFY(app->services->preview);
        // Attached after start(), so opening the first tab is not counted.
        QSignalSpy stops(app->services->preview.data(), &PreviewPlayer::state_changed);
        app->navigate(Target::ABOUT);
        QCOMPARE(stops.count(), 0);  // a push leaves it playing
        app->cancel_action();
        QCOMPARE(stops.count(), 1);
        app->navigate(Target::BOOKMARKS);
        QCOMPARE(stops.count(), 2);
    }

    void target_without_screen_opens_nothing()
    {
        auto app = make_app();
        app->register_screen(Target::YANDEX, {});
        app->navigate(Target::MAP);
        app->navigate(Target::YANDEX);  // closes the stack all the same
        QCOMPARE(app->stack_depth(), 0);
        // The tab that was on show before stays current, since the target has nothing to replace
        // it with.
        QCOMPARE(app->current_screen(), app->tab_screen(Target::SEARCH));
        // A card target without a screen pushes nothing.
        app->register_screen(Target::ABOUT, {});
        app->navigate(Target::ABOUT);
        QCOMPARE(app->stack_depth(), 0);
        QCOMPARE(app->screen_count(), 1);
    }

    // At most one tab is highlighted: the current one, or none while a card covers it.
    void navigation_highlights_the_active_tab()
    {
        auto app = make_app();
        for (const Target target : App::ROOT_TARGETS()) {
            app->nav_button(target)->click();
            QCOMPARE(app->subtitle_label()->text(), Navigation::name(target) + QStringLiteral(" sub"));
            for (const Target other : App::ROOT_TARGETS())
                QCOMPARE(is_primary(app->nav_button(other)), other == target);
        }
        app->navigate(Target::MAP);
        for (const Target other : App::ROOT_TARGETS())
            QVERIFY(!is_primary(app->nav_button(other)));
        app->cancel_action();
        // The loop above ended on the last root target, so closing the card returns to settings.
        // Reordering ROOT_TARGETS would change the tab expected here.
        QVERIFY(is_primary(app->nav_button(Target::SETTINGS)));
    }

    // The whole interface is laid out in the design resolution and scaled by
    // the smaller ratio; a resize re-applies it to the same widgets.
    void scales_to_the_window_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<double>("scale");
        // Both ratios agree: 960/1280 and 540/720 are 0.75.
        QTest::newRow("small headset window") << QSize(960, 540) << 0.75;
        QTest::newRow("design size") << QSize(1280, 720) << 1.0;
        // Larger than the design scales up to a quarter more; the rest of the
        // room goes to content.
        QTest::newRow("full HD") << QSize(1920, 1080) << 1.25;
        // The width would allow 2560/1280 = 2, the height 900/720 = 1.25, and the smaller one
        // wins.
        QTest::newRow("wide: the height decides") << QSize(2560, 900) << 1.25;
        // Portrait is measured against 720×1280, so 360/720 and 640/1280 both give 0.5.
        QTest::newRow("portrait half size") << QSize(360, 640) << 0.5;
    }
    void scales_to_the_window()
    {
        QFETCH(QSize, window);
        QFETCH(double, scale);
        auto app = make_app(window);
        app->show();
        app->frame();
        QCOMPARE(AppTheme::scale(), scale);
        // Rounds to the nearest pixel as the shell does: a 56 pixel button at 0.75 is 42 wide, a
        // 48 pixel one at 1.25 is 60.
        const auto scaled = [scale](int design) { return int(std::lround(design * scale)); };
        // Text never goes below its floor of real pixels.
        const auto text = [scaled](int design) { return std::max(scaled(design), AppTheme::MIN_TEXT_PIXELS); };
        const bool portrait = window.height() > window.width();
        QCOMPARE(app->status_label()->font().pixelSize(), text(AppTheme::FONT_SMALL));
        QCOMPARE(app->title_label()->font().pixelSize(), text(LayoutMode::title_font(portrait)));
        QCOMPARE(app->back_button()->width(), scaled(portrait ? 48 : 56));
        QCOMPARE(app->nav_button(Target::SEARCH)->minimumHeight(), scaled(48));
        // Restyled (the active tab's button is primary), it keeps the scaled font.
        QCOMPARE(app->nav_button(Target::SEARCH)->font().pixelSize(), text(AppTheme::FONT_SMALL));
        QCOMPARE(app->nav_button(Target::YANDEX)->font().pixelSize(), text(AppTheme::FONT_SMALL));
        // The margin belongs to the layout around the content host, so it is reached through the
        // host's parent.
        QCOMPARE(app->host()->parentWidget()->layout()->contentsMargins().top(), scaled(App::MARGIN_TOP));

        // Back to the design size: the same screen, design sizes again.
        Screen* tab = app->current_screen();
        app->resize(portrait ? LayoutMode::BASE_PORTRAIT : LayoutMode::BASE_LANDSCAPE);
        app->frame();
        QCOMPARE(AppTheme::scale(), 1.0);
        // The same pointer as before the resize: rescaling restyles the existing screen and does
        // not build a new one.
        QCOMPARE(app->current_screen(), tab);
        QCOMPARE(app->status_label()->font().pixelSize(), AppTheme::FONT_SMALL);
        QCOMPARE(app->back_button()->width(), portrait ? 48 : 56);
        QCOMPARE(app->nav_button(Target::SEARCH)->minimumHeight(), 48);
    }

    // The interface size the user chose multiplies the window's scale, is
    // kept within its bounds, saved, and shows at once.
    void interface_size_setting_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("after");
        QTest::addColumn<int>("saved");
        // With nothing stored the size is 100 percent, so the scale starts at 1.0 and 150 takes it
        // to 1.5.
        QTest::newRow("default, then larger") << QByteArray() << 150 << 1.0 << 1.5 << 150;
        QTest::newRow("stored 125, then smaller") << QByteArray("[ui]\nui_scale=125\n") << 80 << 1.25 << 0.8 << 80;
        // Both directions are clamped: the stored 400 is read as 150 (1.5), the chosen 10 becomes
        // 80 (0.8), and the clamped 80 is what gets saved.
        QTest::newRow("stored out of bounds") << QByteArray("[ui]\nui_scale=400\n") << 10 << 1.5 << 0.8 << 80;
    }
    void interface_size_setting()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, chosen);
        QFETCH(double, start);
        QFETCH(double, after);
        QFETCH(int, saved);
        // An empty row writes no file, so the defaults apply. The QFile closes at the end of this
        // block, which puts the text on disk before the shell reads it.
        if (!stored.isEmpty()) {
            QFile file(_dir->filePath(QStringLiteral("settings.cfg")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(stored);
        }
        auto app = make_app();
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        app->frame();
        QCOMPARE(AppTheme::scale(), start);
        app->services->set_ui_scale(chosen);
        // Checked with no frame() in between, because the setter has to apply the new scale
        // itself.
        QCOMPARE(AppTheme::scale(), after);
        // 48 × 1.5 gives 72; 48 × 0.8 is 38.4 and rounds to 38.
        QCOMPARE(app->nav_button(Target::SEARCH)->minimumHeight(), int(std::lround(48 * after)));
        // A second settings object on the same file shows that the value was written to disk and
        // not just kept in memory.
        AppSettings reread(std::make_shared<MemoryCredentialStore>(), app->services->settings->path());
        reread.load_from_disk();
        QCOMPARE(reread.ui_scale_percent, saved);
    }

    // While the window is being resized the scale waits for the size to rest.
    void scale_waits_for_the_size_to_rest()
    {
        App::Options options;
        options.run_frames = false;
        // Fifty milliseconds of rest. make_app uses zero here, which would apply the scale at the
        // first frame.
        options.timing.scale_settle = 0.05;
        App app(build_services(), options);
        app.resize(LayoutMode::BASE_LANDSCAPE);
        app.start();
        app.frame();
        QCOMPARE(AppTheme::scale(), 1.0);
        // Each step is a new size, so the wait starts over and the scale stays at 1.0 even though
        // frames are being run.
        for (int width : {1400, 1600, 1920}) {
            app.resize(width, 1080);
            app.frame();
            QCOMPARE(AppTheme::scale(), 1.0);
        }
        // No frame() is called any more: the pending scale has to arrive through the event loop.
        // 1920/1280 and 1080/720 are 1.5, capped at 1.25.
        QTRY_COMPARE(AppTheme::scale(), 1.25);
        // 56 × 1.25.
        QCOMPARE(app.back_button()->width(), 70);
    }

    // Turning the window rebuilds the header box with the same widgets; they
    // keep the sizes of the new scale.
    void turning_and_scaling_at_once()
    {
        // Starts above the design size, so the one resize below changes both the orientation and
        // the scale.
        auto app = make_app(QSize(1920, 1080));
        app->show();
        app->frame();
        QCOMPARE(AppTheme::scale(), 1.25);
        QCOMPARE(app->nav_button(Target::SEARCH)->font().pixelSize(), 18);
        app->resize(LayoutMode::BASE_PORTRAIT);
        app->frame();
        QCoreApplication::processEvents();
        QVERIFY(app->header_is_vertical());
        QCOMPARE(AppTheme::scale(), 1.0);
        QCOMPARE(app->nav_button(Target::SEARCH)->font().pixelSize(), AppTheme::FONT_SMALL);
        // QFont holds the size that was asked for, QFontInfo the size of the font actually
        // matched, so this catches a style sheet that overrides the request.
        QCOMPARE(QFontInfo(app->nav_button(Target::SEARCH)->font()).pixelSize(), AppTheme::FONT_SMALL);
        QCOMPARE(app->title_label()->font().pixelSize(), 26);
        QCOMPARE(app->back_button()->width(), 48);
        QCOMPARE(app->status_label()->font().pixelSize(), AppTheme::FONT_SMALL);
    }

    // A message wider than the footer is cut; the footer keeps its one line.
    void long_status_keeps_the_footer_height_data()
    {
        both_orientations();
    }
    void long_status_keeps_the_footer_height()
    {
        QFETCH(QSize, window);
        auto app = make_app(window);
        QVERIFY(show_laid_out(*app));
        // Measured before the long text arrives; checking it is above zero keeps the later
        // comparison from passing on a footer that was not laid out.
        const int height = app->footer()->height();
        QVERIFY(height > 0);
        // 160 wide letters are more than either base window can show on one line.
        app->set_status(QStringLiteral("Скачиваю «%1» в Beat Saber").arg(QString(160, QChar(u'ж'))));
        QCoreApplication::processEvents();
        QCOMPARE(app->footer()->height(), height);
        // U+2026 is the ellipsis, so the visible text was cut at its end and not wrapped.
        QVERIFY(app->status_label()->shown_text().endsWith(QChar(0x2026)));
        QCOMPARE(app->status_label()->y() + app->status_label()->height() <= height, true);
    }

    // A status change never moves a target: the footer's buttons keep their
    // place whatever the status line, the frame-rate label or the badge say.
    void footer_targets_stay_put_data()
    {
        both_orientations();
    }
    void footer_targets_stay_put()
    {
        QFETCH(QSize, window);
        auto app = make_app(window);
        QVERIFY(show_laid_out(*app));
        // Maps to window coordinates, so widgets with different parents can be compared and a move
        // of any container shows up as well.
        const auto where = [&app](QWidget* widget) {
            return QRect(widget->mapTo(app.get(), QPoint(0, 0)), widget->size());
        };
        const QRect about = where(app->about_button());
        const QRect badge = where(app->downloads_button());
        const QRect fps = where(app->fps_label());
        // Runs from an empty label to a long one and ends on the dash shown before the first
        // measurement, so the reserved width has to fit all of them.
        const QStringList rates{QString(), QStringLiteral("7 FPS · 720×1280"), QStringLiteral("144 FPS · 1920×1080"),
                                QStringLiteral("—")};
        for (const QString& text : rates) {
            app->fps_label()->setText(text);
            app->set_status(QStringLiteral("Скачиваю «%1»").arg(text));
            QCoreApplication::processEvents();
            QCOMPARE(where(app->about_button()), about);
            QCOMPARE(where(app->downloads_button()), badge);
            QCOMPARE(where(app->fps_label()), fps);
        }
        // A longer badge grows to the left, away from its neighbours, which stay.
        auto job = std::make_shared<DownloadManager::Job>();
        job->status = JobStatus::Failed;
        app->services->downloads->jobs.append(job);
        // The job was appended without a signal, so the frame is what makes the shell count it.
        app->frame();
        QCoreApplication::processEvents();
        QCOMPARE(app->downloads_button()->text(), QStringLiteral("Загрузок: 0 · ошибок 1"));
        QCOMPARE(where(app->about_button()), about);
        QCOMPARE(where(app->fps_label()), fps);
        // The left edge may move, but the right one has to stay: the badge grows into free space.
        QCOMPARE(where(app->downloads_button()).right(), badge.right());
    }

    // In portrait the back button stands beside the title, taking no line of
    // its own; in landscape the header is one line.
    void back_button_beside_the_title_data()
    {
        both_orientations();
    }
    void back_button_beside_the_title()
    {
        QFETCH(QSize, window);
        auto app = make_app(window);
        QVERIFY(show_laid_out(*app));
        // Taken while the back button is still hidden, to compare with its place once a card has
        // made the button appear.
        const int host_top = app->host()->mapTo(app.get(), QPoint(0, 0)).y();
        app->navigate(Target::MAP);
        QCoreApplication::processEvents();
        QVERIFY(app->back_button()->isVisible());
        const QRect back(app->back_button()->mapTo(app.get(), QPoint(0, 0)), app->back_button()->size());
        const QRect title(app->title_label()->mapTo(app.get(), QPoint(0, 0)), app->title_label()->size());
        // Asks that the two vertical spans overlap, which means one line whatever the exact
        // heights and alignment are.
        QVERIFY2(back.top() < title.bottom() && title.top() < back.bottom(),
                 qPrintable(QStringLiteral("back %1..%2, title %3..%4")
                                .arg(back.top()).arg(back.bottom()).arg(title.top()).arg(title.bottom())));
        QVERIFY(back.right() < title.left());
        // The content does not move down when the back button appears.
        QCOMPARE(app->host()->mapTo(app.get(), QPoint(0, 0)).y(), host_top);
    }

    // While the wheel turns, the window paints at most once a frame however
    // often it is marked dirty, yet what was marked last is always painted;
    // with the wheel at rest an update paints at once.
    void wheel_paints_once_a_frame()
    {
        auto app = make_app();
        QVERIFY(show_laid_out(*app));
        QWidget* host = app->host();
        int paints = 0;
        // Declared after the shell and the count, so it is destroyed first and its filter does not
        // outlive either of them.
        PaintCounter counter(host, &paints);
        // Drains paints left over from showing the window, so they do not count towards the first
        // measurement.
        QCoreApplication::processEvents();

        paints = 0;
        host->update();
        QCoreApplication::processEvents();
        QCOMPARE(paints, 1);

        QElapsedTimer clock;
        clock.start();
        paints = 0;
        // Turns the wheel and marks the host dirty about every 4 ms for 320 ms, far more often
        // than frames come, so unpaced painting would go over the limit.
        while (clock.elapsed() < 320) {
            const QPointF at(host->width() / 2.0, host->height() / 2.0);
            // An angle delta of -120 is one notch of an ordinary wheel.
            QWheelEvent wheel(at, host->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(host, &wheel);
            host->update();
            QCoreApplication::processEvents();
            QTest::qWait(4);
        }
        // Based on the time that really passed, since a busy machine can stretch the loop. The two
        // extra paints allowed below cover the partly used frames at either end.
        const qint64 frames = clock.elapsed() / FrameClock::FRAME_MSEC;
        QVERIFY2(paints >= 1 && paints <= frames + 2,
                 qPrintable(QStringLiteral("%1 paints in %2 frames").arg(paints).arg(frames)));
        // The last mark is painted within a frame.
        paints = 0;
        host->update();
        QTRY_VERIFY_WITH_TIMEOUT(paints >= 1, 200);
        // At rest again: at once.
        QTest::qWait(ScrollPacing::SCROLL_MSEC + 20);
        QCoreApplication::processEvents();
        paints = 0;
        host->update();
        QCoreApplication::processEvents();
        QCOMPARE(paints, 1);
    }

    void failures_show_in_the_danger_colour()
    {
        auto app = make_app();
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        // Messages are sent only once the shell is awake, so the changes below are seen in its
        // normal running state.
        QTRY_VERIFY(app->awake());
        // Emitted from the screen and not set on the shell, so the connection made when the screen
        // was opened is tested too.
        Q_EMIT app->current_screen()->toast_failure(QStringLiteral("Ошибка: HTTP 500"));
        QCOMPARE(app->status_label()->text(), QStringLiteral("Ошибка: HTTP 500"));
        QCOMPARE(app->status_label()->palette().color(QPalette::WindowText), AppTheme::DANGER);

        // A download that turned failed is told once, with its error.
        auto job = std::make_shared<DownloadManager::Job>();
        job->map = std::make_shared<BSModels::Map>();
        job->map->name = QStringLiteral("Ghost");
        job->status = JobStatus::Downloading;
        app->services->downloads->jobs.append(job);
        Q_EMIT app->services->downloads->job_added(job);
        // Puts a neutral text in the line, so the failure message below can only come from the
        // job.
        app->set_status(QStringLiteral("Скачиваю"));
        QTest::qWait(10);
        QCOMPARE(app->status_label()->text(), QStringLiteral("Скачиваю"));
        QCOMPARE(app->downloads_button()->text(), QStringLiteral("Загрузок: 1"));
        // The badge and the message follow the manager's event, not a timer.
        job->status = JobStatus::Failed;
        job->error = QStringLiteral("Сервер ответил 404");
        Q_EMIT app->services->downloads->job_finished(job);
        // Compares with the shell's own wording and then looks for the error inside it, so the
        // surrounding phrase can change without breaking the test.
        QTRY_COMPARE(app->status_label()->text(), App::failure_text(*job));
        QVERIFY(app->status_label()->text().contains(QStringLiteral("Сервер ответил 404")));
        QCOMPARE(app->status_label()->palette().color(QPalette::WindowText), AppTheme::DANGER);
        QCOMPARE(app->downloads_button()->text(), QStringLiteral("Загрузок: 0 · ошибок 1"));
        app->set_status(QStringLiteral("другое"));
        // Announces the same failed job again; the neutral text must survive, since a failure is
        // reported once per job.
        Q_EMIT app->services->downloads->job_updated(job);
        QTest::qWait(10);
        QCOMPARE(app->status_label()->text(), QStringLiteral("другое"));
    }

    // The message stays its full time, then the line says "Готов" again; a
    // second message (a screen's toast counts too) restarts the time.
    void status_returns_to_ready()
    {
        // The status timeout is 0.4 seconds, which the elapsed times below check as 400 ms.
        auto app = make_app(LayoutMode::BASE_LANDSCAPE, true, 0.4);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QElapsedTimer clock;
        app->set_status(QStringLiteral("Скачано"));
        clock.start();
        // An ordinary message uses the accent colour, and the idle text goes back to the muted
        // one.
        QCOMPARE(app->status_label()->palette().color(QPalette::WindowText), AppTheme::ACCENT);
        QTRY_COMPARE_WITH_TIMEOUT(app->status_label()->text(), QStringLiteral("Готов"), 2000);
        QVERIFY2(clock.elapsed() >= 400, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(app->status_label()->palette().color(QPalette::WindowText), AppTheme::TEXT_MUTED);

        app->set_status(QStringLiteral("первое"));
        QTest::qWait(250);
        Q_EMIT app->current_screen()->toast(QStringLiteral("второе"));
        clock.start();
        QTest::qWait(250);
        // 500 ms after the first message and 250 ms after the second. Had the toast not restarted
        // the 400 ms, the line would already be back to its idle text.
        QCOMPARE(app->status_label()->text(), QStringLiteral("второе"));
        QTRY_COMPARE_WITH_TIMEOUT(app->status_label()->text(), QStringLiteral("Готов"), 2000);
        QVERIFY2(clock.elapsed() >= 400, qPrintable(QString::number(clock.elapsed())));
    }

    // The rows fix what the badge prefers to say. Active jobs or failures give the count form,
    // with failures added to it; otherwise stopped jobs are named, then finished ones, and skipped
    // jobs do not show.
    void badge_texts_data()
    {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QStringList() << QStringLiteral("Загрузок: 0");
        // The failure forces the count form, so the two finished jobs are not mentioned.
        QTest::newRow("two done, one failed")
            << QStringList{QStringLiteral("done"), QStringLiteral("done"), QStringLiteral("failed")}
            << QStringLiteral("Загрузок: 0 · ошибок 1");
        // One job is active, which hides the stopped one.
        QTest::newRow("downloading and stopped")
            << QStringList{QStringLiteral("downloading"), QStringLiteral("stopped")} << QStringLiteral("Загрузок: 1");
        QTest::newRow("only skipped") << QStringList{QStringLiteral("skipped"), QStringLiteral("skipped")}
                                      << QStringLiteral("Загрузок: 0");
        // Queued, installing and downloading all count as active, which makes 3 beside 2 failures.
        QTest::newRow("active kinds")
            << QStringList{QStringLiteral("queued"), QStringLiteral("installing"), QStringLiteral("downloading"),
                           QStringLiteral("failed"), QStringLiteral("failed")}
            << QStringLiteral("Загрузок: 3 · ошибок 2");
        QTest::newRow("stopped before done")
            << QStringList{QStringLiteral("done"), QStringLiteral("stopped"), QStringLiteral("skipped")}
            << QStringLiteral("Загрузок: остановлено 1");
        QTest::newRow("done") << QStringList{QStringLiteral("done"), QStringLiteral("skipped")}
                              << QStringLiteral("Загрузок: готово 1");
    }

    void badge_texts()
    {
        QFETCH(QStringList, statuses);
        QFETCH(QString, text);
        auto app = make_app();
        for (const QString& status : statuses) {
            auto job = std::make_shared<DownloadManager::Job>();
            // Turns the text key back into the enum by trying the known values. A key that matches
            // none leaves the job at its default status, so rows must use the exact spelling of
            // job_status_key.
            for (const JobStatus known : {JobStatus::Queued, JobStatus::Downloading, JobStatus::Installing,
                                          JobStatus::Done, JobStatus::Failed, JobStatus::Stopped, JobStatus::Skipped})
                if (job_status_key(known) == status)
                    job->status = known;
            app->services->downloads->jobs.append(job);
        }
        app->frame();
        QCOMPARE(app->downloads_button()->text(), text);
    }

    void layout_follows_the_window()
    {
        auto app = make_app();
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        // A running count, so the checks use the difference and do not depend on how often
        // start-up applied the layout.
        const int applied = app->layout_applications();
        app->frame();  // the first frame applies it once more
        QCOMPARE(app->layout_applications(), applied + 1);
        app->frame();
        // A second frame with nothing changed must not lay the window out again.
        QCOMPARE(app->layout_applications(), applied + 1);
        QVERIFY(!app->header_is_vertical());
        QCOMPARE(app->design_resolution(), QSize(1280, 720));
        QCOMPARE(app->title_label()->font().pixelSize(), AppTheme::FONT_TITLE);
        QCOMPARE(app->back_button()->size(), QSize(56, 56));
        QVERIFY(app->navigation_row()->minimumWidth() > 5 * 40);

        QSignalSpy layout(app->services, &AppServices::layout_changed);
        app->resize(720, 1280);
        app->frame();
        QTest::qWait(20);  // the moved header is shown and polished at the next turn
        // One turn of the window gives one signal, even though the event loop ran on for a while
        // afterwards.
        QCOMPARE(layout.count(), 1);
        QVERIFY(app->services->portrait);
        QVERIFY(app->header_is_vertical());
        QCOMPARE(app->design_resolution(), QSize(720, 1280));
        QCOMPARE(app->title_label()->font().pixelSize(), 26);
        QCOMPARE(QFontInfo(app->title_label()->font()).pixelSize(), 26);
        QCOMPARE(app->back_button()->size(), QSize(48, 48));
        // Landscape reserves a width for the row; portrait must drop it, or the narrow window
        // could not shrink to its size.
        QCOMPARE(app->navigation_row()->minimumWidth(), 0);

        // A forced mode wins over the window; an unknown one behaves as "auto".
        app->services->settings->layout_mode = QStringLiteral("landscape");
        // The setting is changed directly, and the next frame picks it up.
        app->frame();
        QVERIFY(!app->header_is_vertical());
        app->services->settings->layout_mode = QStringLiteral("diagonal");
        app->frame();
        // The window is still 720×1280, so falling back to the automatic mode gives the portrait
        // header.
        QVERIFY(app->header_is_vertical());
        app->services->settings->layout_mode = QStringLiteral("portrait");
        app->resize(1280, 720);
        app->frame();
        // The window is wide again, yet the forced portrait mode holds.
        QVERIFY(app->header_is_vertical());
    }

    // The device model decides the default: one of them follows the sensor, the other is held in
    // landscape.
    void orientation_through_the_platform_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("follow");
        QTest::newRow("headset") << QStringLiteral("Quest 3S") << false;
        QTest::newRow("phone") << QStringLiteral("Pixel 8") << true;
    }

    void orientation_through_the_platform()
    {
        QFETCH(QString, model);
        QFETCH(bool, follow);
        // A mobile platform other than Android, so no folder of the machine is probed.
        auto device = std::make_shared<FakeDeviceInfo>();
        device->mobile = true;
        device->device_model = model;
        // Set before make_app, because start() already asks the platform for an orientation.
        DeviceInfo::set_current(device);
        auto app = make_app();
        QCOMPARE(app->follows_device(), follow);
        QCOMPARE(device->orientations.last(),
                 follow ? DeviceInfo::Orientation::Sensor : DeviceInfo::Orientation::Landscape);

        // For the phone this switches from the sensor to landscape; for the headset it repeats the
        // state it is in.
        app->services->request_follow_device(false);
        QVERIFY(!app->follows_device());
        QCOMPARE(device->orientations.last(), DeviceInfo::Orientation::Landscape);
        AppSettings reread(std::make_shared<MemoryCredentialStore>(), app->services->settings->path());
        reread.load_from_disk();
        // Read back from the file, so the choice lasts beyond this run.
        QVERIFY(!reread.follow_device);
    }

    // A fake device left at its defaults counts as a desktop: no permission, no orientation
    // request, no folder detection and no banner.
    void desktop_start_asks_for_nothing()
    {
        auto device = std::make_shared<FakeDeviceInfo>();
        DeviceInfo::set_current(device);
        auto app = make_app();
        app->frame();
        QVERIFY(device->requested_permissions.isEmpty());
        QVERIFY(device->orientations.isEmpty());
        QVERIFY(!app->services->settings->dirs_autodetected);
        QVERIFY(!app->banner()->isVisibleTo(app.get()));
    }

    void android_asks_for_all_files_access()
    {
        // Folder detection would probe the machine's own /sdcard: keep it off,
        // and step no frame (the banner re-detects the folders).
        AppSettings stored(std::make_shared<MemoryCredentialStore>(), _dir->filePath(QStringLiteral("settings.cfg")));
        // Saved to the file the shell will read, since the setting has to be in force during
        // start().
        stored.auto_detect_dirs = false;
        QVERIFY(stored.save_to_disk());
        auto device = std::make_shared<FakeDeviceInfo>();
        device->android = true;
        device->mobile = true;
        device->device_model = QStringLiteral("Quest 3");
        DeviceInfo::set_current(device);
        auto app = make_app(LayoutMode::BASE_LANDSCAPE, false);
        QSignalSpy ready(app.get(), &App::ready);
        app->start();
        // The request is delayed by the 0.01 seconds set in make_app, so right after start()
        // neither the signal nor the request has happened.
        QCOMPARE(ready.count(), 0);  // waits before asking
        QVERIFY(device->requested_permissions.isEmpty());
        // The request is checked after ready arrives, so it has to be made before the shell
        // reports itself ready.
        QVERIFY(ready.wait(2000));
        QCOMPARE(device->requested_permissions,
                 QStringList{QString::fromLatin1(DeviceInfo::ALL_FILES_PERMISSION)});
        QCOMPARE(app->status_label()->text(),
                 QStringLiteral("Разреши доступ ко всем файлам, иначе карты некуда будет скачивать"));
        QCOMPARE(app->ready_line(),
                 QStringLiteral("TUNDREL_APP_READY ver=0.2 android=true beat_saber= song_beater= all_files=false"));
        QVERIFY(!app->follows_device());
    }

    void banner_texts_data()
    {
        QTest::addColumn<bool>("all_files");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("problems");
        QTest::newRow("fine") << true << true << true << QString();
        // A folder that does not exist is no problem by itself, even though it cannot be written
        // to either.
        QTest::newRow("no folder yet") << true << false << false << QString();
        QTest::newRow("no access") << false << false << false << QStringLiteral("нет доступа ко всем файлам");
        QTest::newRow("read-only folder") << true << true << false
                                          << QStringLiteral("папка Beat Saber недоступна для записи");
        // Both problems are joined by a comma, access first.
        QTest::newRow("both") << false << true << false
                              << QStringLiteral("нет доступа ко всем файлам, папка Beat Saber недоступна для записи");
    }

    void banner_texts()
    {
        QFETCH(bool, all_files);
        QFETCH(bool, exists);
        QFETCH(bool, writable);
        QFETCH(QString, problems);
        // Without a problem the whole text is empty, not just the list, which is what lets the
        // banner stay hidden.
        const QString expected = problems.isEmpty()
            ? QString()
            : QStringLiteral("Нужно настроить: ") + problems
                + QStringLiteral(". Без этого карты будут складываться во «входящие» приложения.");
        QCOMPARE(App::banner_text(all_files, exists, writable), expected);
    }

    // An idle window sleeps: no timer of the shell runs once nothing on show
    // changes, the frame-rate label empties when no frame is painted, and a
    // hidden or minimised window pauses the frame clock. A status message
    // still expires on time across a hidden spell; the layout check follows
    // a resize at once.
    void idle_window_sleeps()
    {
        // run_frames is left at its default here, because the test is about the shell waking and
        // sleeping by itself.
        App::Options options;
        options.timing.permission_delay = 0.01;
        options.timing.refresh_interval = 0.05;
        options.timing.status_timeout = 0.3;
        App app(build_services(), options);
        for (const Target target : App::ROOT_TARGETS())
            app.register_screen(target, [this, target] { return new ProbeScreen(Navigation::name(target), _log); });
        app.resize(LayoutMode::BASE_LANDSCAPE);
        app.start();
        // Starting is not enough to wake the shell; it has to be on screen.
        QVERIFY(!app.awake());
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QTRY_VERIFY(app.awake());
        // Nothing has subscribed to the frame clock yet, so it stands still although the window is
        // awake.
        QVERIFY(!FrameClock::instance()->is_running());
        QTRY_VERIFY(app.fps_label()->text().endsWith(QStringLiteral(" FPS · 1280×720")));
        // Nothing painted for a while: the label shows nothing and no timer
        // of the shell is left running.
        const auto running_timers = [&app] {
            int running = 0;
            // Looks at direct children only, which limits the count to the shell's own timers and
            // leaves out those inside its widgets.
            for (const QTimer* timer : app.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
                running += timer->isActive() ? 1 : 0;
            return running;
        };
        QTRY_COMPARE_WITH_TIMEOUT(app.fps_label()->text(), QString(), 3000);
        // Two refresh intervals of 50 ms, enough for a timer that restarts itself to show up.
        QTest::qWait(100);
        QCOMPARE(running_timers(), 0);
        QCOMPARE(app.fps_label()->text(), QString());

        app.resize(LayoutMode::BASE_PORTRAIT);
        // Checked straight after resize(), with neither a frame nor an event loop turn in between.
        QVERIFY(app.header_is_vertical());

        // Hidden: asleep, the frame clock paused even with a subscriber.
        QObject animation;
        int frames = 0;
        // The callback writes to a local variable, so it has to be unsubscribed before the test
        // ends.
        FrameClock::instance()->subscribe(&animation, [&frames](double) { ++frames; });
        app.set_status(QStringLiteral("Скачиваю"));
        app.hide();
        QVERIFY(!app.awake());
        QVERIFY(FrameClock::instance()->is_paused());
        QVERIFY(!FrameClock::instance()->is_running());
        frames = 0;
        // Longer than the 0.3 second status timeout, so the message runs out while the window is
        // hidden. The text still stands, because no timer of the shell is running to replace it.
        QTest::qWait(400);
        QCOMPARE(frames, 0);
        QCOMPARE(running_timers(), 0);
        QCOMPARE(app.status_label()->text(), QStringLiteral("Скачиваю"));
        app.show();
        QTRY_VERIFY(app.awake());
        QVERIFY(!FrameClock::instance()->is_paused());
        QTRY_VERIFY(frames > 0);
        // The 200 ms limit is shorter than the full timeout, so the message must expire by its
        // original time and not start again on show.
        QTRY_COMPARE_WITH_TIMEOUT(app.status_label()->text(), QStringLiteral("Готов"), 200);
        FrameClock::instance()->unsubscribe(&animation);

        app.showMinimized();
        // The window system reports the minimised state later, unlike hide() above, so this check
        // has to retry.
        QTRY_VERIFY(!app.awake());
        app.showNormal();
        QTRY_VERIFY(app.awake());
    }

    // The badge counts jobs as the manager announces them, and the shell's
    // own label repaints are no frames: with nothing else painted the
    // frame-rate label does not keep itself awake.
    void badge_follows_job_events()
    {
        auto app = make_app();
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QTRY_VERIFY(app->awake());
        DownloadManager* downloads = app->services->downloads;
        auto job = std::make_shared<DownloadManager::Job>();
        job->status = JobStatus::Queued;
        downloads->jobs.append(job);
        Q_EMIT downloads->job_added(job);
        // No frame() is called in this test, so the signal alone has to bring the badge up to
        // date.
        QTRY_COMPARE(app->downloads_button()->text(), QStringLiteral("Загрузок: 1"));
        job->status = JobStatus::Done;
        Q_EMIT downloads->job_finished(job);
        QTRY_COMPARE(app->downloads_button()->text(), QStringLiteral("Загрузок: готово 1"));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because AppTest declares Q_OBJECT in a source file and not in a header.
QTEST_MAIN(AppTest)
#include "app_test.moc"
