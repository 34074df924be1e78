/*
 * Drives DragScrollContainer with hand-made mouse and touch events and checks who gets each press:
 * the list, the row under the pointer, the scroll bar or a slider. Most tests share one window
 * with a list of buttons, built once, and init() puts the gesture, the offset, the click counts
 * and the clock back before each of them. The shared gesture reads its time from _now, so a swipe
 * has an exact speed. A glide moves on only through tick(), called by a test itself or by the
 * frame clock while the event loop runs.
 */
#include "support/test_main.h"

#include "ui/shell/app_theme.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/drag_state.h"
#include "net/frame_clock.h"

#include <QApplication>
#include <QFrame>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

// The drag gesture fed with pointer events the way the platform delivers
// them: to the window first, before any widget.
class DragScrollTest : public QObject {
    Q_OBJECT

    static constexpr int ROWS = 40;
    static constexpr int ROW_HEIGHT = 60;
    // The list is 40 * 60 = 2400 high and the window 400, so offsets run from 0 to about 2000 and
    // 900 leaves room both ways. centre() at y 200 then lies about 1100 down the list, in row 18,
    // which spans 1080 to 1140.
    static constexpr int START_OFFSET = 900;

    QWidget* _window = nullptr;
    DragScrollContainer* _scroll = nullptr;
    QList<QPushButton*> _rows;
    // One spy for each row, at the same index as in _rows. They have no parent, so
    // cleanupTestCase() deletes them.
    QList<QSignalSpy*> _clicks;
    QWidget* _overlay = nullptr;
    QPointingDevice* _touch = nullptr;
    // The gesture's clock in milliseconds. It stands still unless a test moves it.
    qint64 _now = 0;

    QWindow* handle() const { return _window->windowHandle(); }
    int offset() const { return _scroll->verticalScrollBar()->value(); }

    // A point in window coordinates over the middle of the visible list.
    QPointF centre() const { return QPointF(150.0, 200.0); }
    // Null when the topmost widget at the point is not a row, for example the overlay.
    QPushButton* row_at(const QPointF& local) const
    {
        return qobject_cast<QPushButton*>(_window->childAt(local.toPoint()));
    }
    int clicks_total() const
    {
        int total = 0;
        for (QSignalSpy* spy : _clicks)
            total += int(spy->count());
        return total;
    }

    // Fills in the button state as Qt expects it: a press reports its button as held, a release
    // reports none, and a move has no button of its own but carries those still held. The event is
    // sent directly, so it has been handled in full when this returns.
    void mouse(QEvent::Type type, const QPointF& local, Qt::MouseButton button = Qt::LeftButton)
    {
        Qt::MouseButtons buttons = button;
        if (type == QEvent::MouseButtonRelease)
            buttons = Qt::NoButton;
        if (type == QEvent::MouseMove) {
            buttons = _held;
            button = Qt::NoButton;
        }
        if (type == QEvent::MouseButtonPress)
            _held = buttons;
        if (type == QEvent::MouseButtonRelease)
            _held = Qt::NoButton;
        const QPointF global = local + QPointF(handle()->mapToGlobal(QPoint(0, 0)));
        QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(handle(), &event);
    }
    // Kept between calls, so a move after a right press goes out with the right button held.
    Qt::MouseButtons _held = Qt::NoButton;

    // The touch variants use a single finger, number 0, so press, move and release belong to one
    // touch sequence.
    void press(const QPointF& at, bool touch)
    {
        if (touch)
            QTest::touchEvent(handle(), _touch).press(0, at.toPoint(), handle());
        else
            mouse(QEvent::MouseButtonPress, at);
    }
    void move(const QPointF& to, bool touch)
    {
        if (touch)
            QTest::touchEvent(handle(), _touch).move(0, to.toPoint(), handle());
        else
            mouse(QEvent::MouseMove, to);
    }
    void release(const QPointF& at, bool touch)
    {
        if (touch)
            QTest::touchEvent(handle(), _touch).release(0, at.toPoint(), handle());
        else
            mouse(QEvent::MouseButtonRelease, at);
    }

    // A quick downward swipe of `distance` pixels in `msec`, still pressed.
    void swipe(const QPointF& from, double distance, int msec, int steps = 5)
    {
        press(from, false);
        for (int i = 1; i <= steps; ++i) {
            // An integer division: 30 ms in 5 steps gives 6 ms each, while 32 ms would also give 6
            // and end at 30. Time moves before the event, so each move is stamped later than the
            // one before.
            _now += msec / steps;
            move(from + QPointF(0.0, distance * i / steps), false);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        _touch = QTest::createTouchDevice();
        _window = new QWidget;
        _window->resize(300, 400);
        auto* layout = new QVBoxLayout(_window);
        layout->setContentsMargins(0, 0, 0, 0);
        _scroll = new DragScrollContainer;
        _scroll->setWidgetResizable(true);
        auto* list = new QWidget;
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        for (int i = 0; i < ROWS; ++i) {
            auto* row = new QPushButton(QStringLiteral("Карта %1").arg(i));
            row->setFixedHeight(ROW_HEIGHT);
            rows->addWidget(row);
            _rows.append(row);
            _clicks.append(new QSignalSpy(row, &QPushButton::clicked));
        }
        _scroll->setWidget(list);
        layout->addWidget(_scroll);
        // Something over the list that is not part of it.
        _overlay = new QWidget(_window);
        _overlay->setObjectName(QStringLiteral("Overlay"));
        _overlay->setGeometry(0, 340, 300, 60);
        _overlay->setAutoFillBackground(true);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        _overlay->raise();
        // Replaces the gesture's clock; without it the speed of a swipe would depend on how fast
        // the test runs.
        _scroll->gesture()->set_clock([this] { return _now; });
    }

    void cleanupTestCase()
    {
        qDeleteAll(_clicks);
        delete _window;
    }

    void init()
    {
        // Comes before the offset is set, so that no glide left by the last test can move the list
        // again.
        _scroll->reset_gesture();
        _scroll->verticalScrollBar()->setValue(START_OFFSET);
        for (QSignalSpy* spy : _clicks)
            spy->clear();
        _now = 1000;
    }

    void tap_reaches_the_row_data()
    {
        QTest::addColumn<bool>("touch");
        QTest::newRow("mouse") << false;
        QTest::newRow("touch") << true;
    }
    void tap_reaches_the_row()
    {
        QFETCH(bool, touch);
        const QPointF at = centre();
        QPushButton* row = row_at(at);
        QVERIFY(row);
        press(at, touch);
        // The list watches the press but does not keep it: the button goes down at once, before it
        // is known whether this is a tap or a drag.
        QVERIFY(row->isDown());
        move(at + QPointF(3.0, 9.0), touch);  // within the dead zone
        release(at + QPointF(3.0, 9.0), touch);
        QCOMPARE(offset(), START_OFFSET);
        QCOMPARE(_clicks.at(_rows.indexOf(row))->count(), 1);
        QCOMPARE(clicks_total(), 1);
        QVERIFY(!DragState::was_drag());
        QVERIFY(!_scroll->gesture()->is_pressed());
    }

    // QTest looks for the test's name plus _data, so the shared rows are passed on from here.
    void drag_scrolls_and_swallows_the_press_data() { tap_reaches_the_row_data(); }
    void drag_scrolls_and_swallows_the_press()
    {
        QFETCH(bool, touch);
        const QPointF at = centre();
        QPushButton* row = row_at(at);
        press(at, touch);
        QVERIFY(row->isDown());
        // 10 pixels are still within the dead zone and 20 are beyond it, so the drag starts
        // between these two moves.
        move(at + QPointF(0.0, 10.0), touch);
        QCOMPARE(offset(), START_OFFSET);
        QVERIFY(!DragState::was_drag());
        move(at + QPointF(0.0, 20.0), touch);
        // The whole travel from the press point, nothing lost to the dead zone.
        QCOMPARE(offset(), START_OFFSET - 20);
        QVERIFY(_scroll->gesture()->is_dragging());
        QVERIFY(DragState::was_drag());
        // The button is let go when the drag starts, and without a click, as the total below
        // shows.
        QVERIFY(!row->isDown());
        release(at + QPointF(0.0, 20.0), touch);
        QCOMPARE(clicks_total(), 0);
        QVERIFY(!_scroll->gesture()->is_pressed());

        // The swallowed release leaves no stale grab: the next tap works, and
        // it also stops the glide the drag left behind.
        const QPointF other = centre() + QPointF(0.0, -ROW_HEIGHT);
        // The content has moved down by 20, so the row at this point has to be looked up anew.
        QPushButton* next = row_at(other);
        QVERIFY(next && next != row);
        press(other, touch);
        release(other, touch);
        QCOMPARE(_clicks.at(_rows.indexOf(next))->count(), 1);
        QCOMPARE(clicks_total(), 1);
    }

    // The release that ends a drag is swallowed; Qt must not go on holding
    // the widget where the drag began as pressed, or nothing else would get
    // Enter (no hover under the pointer) until the next click.
    void hover_follows_the_pointer_after_a_drag()
    {
        const QPointF at = centre();
        QPushButton* pressed = row_at(at);
        press(at, false);
        move(at + QPointF(0.0, 30.0), false);
        move(at + QPointF(0.0, 130.0), false);
        QVERIFY(_scroll->gesture()->is_dragging());
        // This is y 330, just above the overlay, which begins at 340 and would hide the row.
        const QPointF end = at + QPointF(0.0, 130.0);
        release(end, false);
        _scroll->reset_gesture();  // no glide: the rows stay where they are
        // The content followed the pointer: the row it began on is under it.
        QPushButton* under = row_at(end);
        // The list now stands at 900 - 130 = 770, and 770 + 330 = 1100 is the same place in it as
        // 900 + 200 was at the press.
        QCOMPARE(under, pressed);
        QVERIFY(!under->isDown());

        const QPointF elsewhere = end - QPointF(0.0, 2 * ROW_HEIGHT);
        QPushButton* next = row_at(elsewhere);
        QVERIFY(next && next != under);
        move(elsewhere, false);
        QVERIFY(next->underMouse());
        QVERIFY(!under->underMouse());
        QCOMPARE(clicks_total(), 0);
    }

    // A press on the scroll bar is the bar's: dragging its handle moves the
    // list the bar's way and starts no gesture.
    void scroll_bar_drags_its_handle()
    {
        QScrollBar* bar = _scroll->verticalScrollBar();
        QVERIFY(bar->isVisible());
        // Filled by hand, since the bar's own initStyleOption() is protected. The style needs
        // range, position and page to tell where the handle is.
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        const QRect handle =
            bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
        QVERIFY(!handle.isEmpty());
        const QPointF at = QPointF(bar->mapTo(_window, handle.center()));
        press(at, false);
        QVERIFY(!_scroll->gesture()->is_pressed());
        QVERIFY(bar->isSliderDown());
        // 40 pixels in all, far past the dead zone, so a gesture would have started here had the
        // list taken the press.
        for (int step = 1; step <= 5; ++step)
            move(at + QPointF(0.0, 8.0 * step), false);
        release(at + QPointF(0.0, 40.0), false);
        QVERIFY(!DragState::was_drag());
        QVERIFY(!bar->isSliderDown());
        // Pulling the handle down raises the offset, whereas dragging the content down lowers it.
        // This tells the two apart.
        QVERIFY2(offset() > START_OFFSET, qPrintable(QString::number(offset())));
        QCOMPARE(clicks_total(), 0);
    }

    // A slider in a scrolled list takes its own drag, as the scroll bar
    // does: the knob follows the pointer, the list stays where it is.
    void slider_in_the_list_takes_its_drag()
    {
        QWidget window;
        window.resize(300, 300);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* scroll = new DragScrollContainer;
        scroll->setWidgetResizable(true);
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        auto* above = new QWidget;
        above->setFixedHeight(80);
        column->addWidget(above);
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setRange(0, 100);
        slider->setFixedHeight(40);
        column->addWidget(slider);
        auto* below = new QWidget;
        below->setFixedHeight(1200);
        column->addWidget(below);
        scroll->setWidget(page);
        layout->addWidget(scroll);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Neither 0 nor the end, so an unwanted scroll in either direction would show.
        scroll->verticalScrollBar()->setValue(40);

        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = Qt::Horizontal;
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        const QRect knob = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
        QVERIFY(!knob.isEmpty());
        QWindow* handle = window.windowHandle();
        const auto send = [handle](QEvent::Type type, const QPointF& local, Qt::MouseButtons buttons) {
            const QPointF global = local + QPointF(handle->mapToGlobal(QPoint(0, 0)));
            const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(handle, &event);
        };
        // Worked out after the list was scrolled, because the slider's place in the window depends
        // on the offset.
        const QPointF at = QPointF(slider->mapTo(&window, knob.center()));
        send(QEvent::MouseButtonPress, at, Qt::LeftButton);
        QVERIFY(!scroll->gesture()->is_pressed());
        QVERIFY(slider->isSliderDown());
        // Sideways and a little down, well past the drag's dead zone.
        for (int step = 1; step <= 6; ++step)
            send(QEvent::MouseMove, at + QPointF(20.0 * step, 5.0 * step), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, at + QPointF(120.0, 30.0), Qt::NoButton);
        QVERIFY(!DragState::was_drag());
        QVERIFY2(slider->value() > 20, qPrintable(QString::number(slider->value())));
        QCOMPARE(scroll->verticalScrollBar()->value(), 40);

        // Disabled, it is part of the page: a drag over it scrolls.
        slider->setEnabled(false);
        // The knob has moved away from this point, but the slider still lies under it, so the
        // press lands on the disabled widget.
        send(QEvent::MouseButtonPress, at, Qt::LeftButton);
        QVERIFY(scroll->gesture()->is_pressed());
        // Upward this time: the content follows the pointer, and the offset grows past 40.
        for (int step = 1; step <= 4; ++step)
            send(QEvent::MouseMove, at - QPointF(0.0, 10.0 * step), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, at - QPointF(0.0, 40.0), Qt::NoButton);
        scroll->reset_gesture();
        QVERIFY(scroll->verticalScrollBar()->value() > 40);
    }

    // A list on the window's background is filled with it, so a scroll
    // copies what was painted; inside a panel it stays transparent.
    void backdrop_only_on_the_window_background_data()
    {
        QTest::addColumn<bool>("in_panel");
        QTest::newRow("on the window") << false;
        QTest::newRow("inside a panel") << true;
    }
    void backdrop_only_on_the_window_background()
    {
        QFETCH(bool, in_panel);
        AppTheme::install();
        QWidget window;
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, AppTheme::BG);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.resize(300, 300);
        auto* layout = new QVBoxLayout(&window);
        QWidget* parent = &window;
        if (in_panel) {
            auto* panel = new QFrame;
            AppTheme::style_panel(panel, AppTheme::SURFACE);
            layout->addWidget(panel);
            parent = panel;
            // The panel installs this layout on itself, so parent->layout() below exists in both
            // cases.
            new QVBoxLayout(panel);
        }
        auto* scroll = new DragScrollContainer;
        scroll->setWidgetResizable(true);
        auto* content = new QWidget;
        content->setMinimumHeight(1000);
        scroll->setWidget(content);
        parent->layout()->addWidget(scroll);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(scroll->backdrop().isValid(), !in_panel);
        QCOMPARE(content->autoFillBackground(), !in_panel);
        if (!in_panel) {
            QCOMPARE(scroll->backdrop(), AppTheme::BG);
            QCOMPARE(content->palette().color(QPalette::Window), AppTheme::BG);
        }
    }

    void half_pixel_steps_add_up()
    {
        const QPointF at = centre();
        press(at, false);
        move(at + QPointF(0.0, -20.0), false);
        QCOMPARE(offset(), START_OFFSET + 20);
        QPointF pos = at + QPointF(0.0, -20.0);
        // Ten steps of 0.5 are 5 pixels down, from 920 to 915. Rounded one by one they would give
        // 910 or, with the fraction cut, leave the list at 920.
        for (int i = 0; i < 10; ++i) {
            pos += QPointF(0.0, 0.5);
            move(pos, false);
        }
        QCOMPARE(offset(), START_OFFSET + 15);
        release(pos, false);
    }

    void flick_is_capped_and_glides()
    {
        // 300 pixels in 30 ms is 10000 px/s.
        swipe(centre() + QPointF(0.0, -150.0), 300.0, 30);
        release(centre() + QPointF(0.0, 150.0), false);
        DragScrollPtr gesture = _scroll->gesture();
        QVERIFY(gesture->is_moving());
        // Equality with the cap shows that the swipe was faster than it.
        QCOMPARE(gesture->velocity(), DragScroll::MAX_VELOCITY);
        QVERIFY(_scroll->is_ticking());
        QVERIFY(FrameClock::instance()->is_subscribed(_scroll));
        QCOMPARE(clicks_total(), 0);

        // A long frame advances like the longest allowed step.
        const int before = offset();
        QVERIFY(gesture->tick(1.0));
        // tick(1.0) counts as MAX_STEP_SECONDS. Friction slows the speed first and the list then
        // moves at the slowed speed, which is why the distance below uses speed and not
        // MAX_VELOCITY. int() drops the part of a pixel.
        const double speed = DragScroll::MAX_VELOCITY
            * std::pow(DragScroll::FRICTION_PER_SECOND, DragScroll::MAX_STEP_SECONDS);
        QCOMPARE(gesture->velocity(), speed);
        QCOMPARE(before - offset(), int(speed * DragScroll::MAX_STEP_SECONDS));

        // It slows down and stops by itself.
        int frames = 0;
        while (gesture->tick(1.0 / 60.0))
            ++frames;
        QVERIFY(!gesture->is_moving());
        // 31 to 59 frames at 60 a second make a glide of about half a second to just under one.
        QVERIFY2(frames > 30 && frames < 60, qPrintable(QString::number(frames)));
    }

    void glide_ends_on_the_frame_clock()
    {
        // 60 pixels in 30 ms is 2000 px/s downward, so the glide goes on towards smaller offsets.
        swipe(centre(), 60.0, 30);
        release(centre() + QPointF(0.0, 60.0), false);
        QVERIFY(_scroll->gesture()->is_moving());
        const int released_at = offset();
        // The QTRY macros run the event loop while they wait, which lets the frame clock tick.
        QTRY_VERIFY(DragState::was_drag());  // set again on every frame of the glide
        QTRY_VERIFY_WITH_TIMEOUT(!_scroll->is_ticking(), 3000);
        QVERIFY(!DragState::was_drag());
        QVERIFY(offset() < released_at);
        QVERIFY(!FrameClock::instance()->is_subscribed(_scroll));
    }

    void rest_before_release_still_glides()
    {
        swipe(centre(), 40.0, 20);
        release(centre() + QPointF(0.0, 40.0), false);
        const double unrested = _scroll->gesture()->velocity();
        QVERIFY(unrested > 0.0);
        _scroll->reset_gesture();

        // The speed window ends at the last movement, not at the release.
        swipe(centre(), 40.0, 20);
        // The finger rests for 200 ms without a move. Counted into the speed, this would make the
        // second release slower than the first.
        _now += 200;
        release(centre() + QPointF(0.0, 40.0), false);
        QVERIFY(_scroll->gesture()->is_moving());
        QCOMPARE(_scroll->gesture()->velocity(), unrested);
        QVERIFY(_scroll->is_ticking());
    }

    void press_during_glide_stops_it_and_taps_data() { tap_reaches_the_row_data(); }
    void press_during_glide_stops_it_and_taps()
    {
        QFETCH(bool, touch);
        swipe(centre() + QPointF(0.0, -100.0), 200.0, 40);
        release(centre() + QPointF(0.0, 100.0), false);
        QVERIFY(_scroll->gesture()->is_moving());
        const QPointF at = centre();
        // Looked up after the swipe, which moved the list by 200 and brought another row under the
        // centre.
        QPushButton* row = row_at(at);
        press(at, touch);
        QVERIFY(!_scroll->gesture()->is_moving());
        QVERIFY(row->isDown());  // the press itself is never used
        // No tick runs between press and release, so the offset can change here only through the
        // gesture itself.
        const int stopped_at = offset();
        release(at, touch);
        QCOMPARE(offset(), stopped_at);
        QCOMPARE(_clicks.at(_rows.indexOf(row))->count(), 1);
        QCOMPARE(clicks_total(), 1);
        QVERIFY(!DragState::was_drag());
    }

    void other_buttons_do_not_drag()
    {
        const QPointF at = centre();
        mouse(QEvent::MouseButtonPress, at, Qt::RightButton);
        // These moves carry the right button, which mouse() remembered from the press.
        mouse(QEvent::MouseMove, at + QPointF(0.0, 60.0));
        mouse(QEvent::MouseMove, at + QPointF(0.0, 120.0));
        QCOMPARE(offset(), START_OFFSET);
        QVERIFY(!_scroll->gesture()->is_pressed());
        mouse(QEvent::MouseButtonRelease, at + QPointF(0.0, 120.0), Qt::RightButton);
        QVERIFY(!DragState::was_drag());
    }

    void press_on_a_widget_over_the_list_starts_nothing()
    {
        const QPointF at(150.0, 370.0);
        // Makes sure that the point really hits the overlay, or the test would prove nothing.
        QCOMPARE(_window->childAt(at.toPoint()), _overlay);
        press(at, false);
        QVERIFY(!_scroll->gesture()->is_pressed());
        // Ends at y 290, over the list with the button still held; a drag must not start halfway.
        move(at + QPointF(0.0, -80.0), false);
        QCOMPARE(offset(), START_OFFSET);
        release(at + QPointF(0.0, -80.0), false);
    }

    void hiding_resets_the_gesture()
    {
        const QPointF at = centre();
        press(at, false);
        move(at + QPointF(0.0, 40.0), false);
        QVERIFY(_scroll->gesture()->is_dragging());
        // Hidden in the middle of a drag, with the button still down, so no release has ended the
        // gesture.
        _scroll->hide();
        QVERIFY(!_scroll->gesture()->is_pressed());
        QVERIFY(!DragState::was_drag());
        _scroll->show();
        // The rest of the old drag no longer moves the list.
        const int shown_at = offset();
        move(at + QPointF(0.0, 90.0), false);
        release(at + QPointF(0.0, 90.0), false);
        QCOMPARE(offset(), shown_at);
        QVERIFY(!_scroll->gesture()->is_moving());
    }

    void debug_lines_under_the_variable()
    {
        // Set but empty is enough. The variable matters while the container is constructed: it is
        // gone before the window is shown, and the lines still come.
        qputenv(DragScrollContainer::DEBUG_VARIABLE, "");
        QWidget window;
        window.resize(200, 200);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* debugged = new DragScrollContainer;
        debugged->setWidget(new QWidget);
        layout->addWidget(debugged);
        qunsetenv(DragScrollContainer::DEBUG_VARIABLE);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The message handler is a plain function pointer, so the lambda cannot capture; a static
        // list is within its reach without that.
        static QStringList lines;
        lines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) { lines << message; });
        const QPoint global = window.windowHandle()->mapToGlobal(QPoint(0, 0));
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, QPointF(50, 60), QPointF(50, 60), QPointF(global) + QPointF(50, 60),
                              Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(window.windowHandle(), &event);
        }
        // Put back before the checks, so that a failing one does not leave the test's handler
        // installed.
        qInstallMessageHandler(previous);
        // Only the container made with the variable set speaks.
        QCOMPARE(lines.size(), 2);
        const QString prefix = QStringLiteral("[scroll %1] ").arg(debugged->instance_number());
        QVERIFY2(lines.at(0).startsWith(prefix + QStringLiteral("MouseButtonPress")), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(0).contains(QStringLiteral("state=press consumed=false scroll=0")),
                 qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).contains(QStringLiteral("state=idle consumed=false")), qPrintable(lines.at(1)));
    }
};

QTEST_MAIN(DragScrollTest)
#include "drag_scroll_test.moc"
