/*
 * Turns press, move and release events into movement of a vertical scroll bar, and goes on moving
 * it after the release. Events enter through handle(), which takes the gesture from IDLE to
 * PENDING on a press and to DRAGGING once the pointer leaves the dead zone. Each drag move leaves
 * a timed sample, and the samples give the release its speed. After that the caller must call
 * tick() on each frame, since nothing here runs by itself. Drag and glide share one scrolling step
 * and its leftover fraction of a pixel.
 */
#include "ui/widgets/drag_scroll.h"

#include "ui/widgets/drag_state.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTouchEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

qint64 monotonic_msec()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer.elapsed();
}

}  // namespace

DragScroll::DragScroll(QWidget* owner, QAbstractScrollArea* scroll)
    : _owner(owner)
    , _scroll(scroll ? scroll : find_scroll(owner))
    , _clock(monotonic_msec)
{
}

QAbstractScrollArea* DragScroll::find_scroll(QWidget* node)
{
    for (QWidget* widget = node; widget; widget = widget->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget))
            return area;
    }
    return nullptr;
}

void DragScroll::set_clock(Clock clock)
{
    // An empty clock falls back to the default, because _sample() calls it without a check.
    _clock = clock ? std::move(clock) : Clock(monotonic_msec);
}

bool DragScroll::handle(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin: {
        const auto* touch = static_cast<QTouchEvent*>(event);
        if (touch->points().isEmpty())
            return false;
        return _on_press(touch->points().first().globalPosition(), true);
    }
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        const auto* touch = static_cast<QTouchEvent*>(event);
        _by_touch = false;
        const QPointF pos = touch->points().isEmpty() ? _last
                                                      : touch->points().first().globalPosition();
        return _on_release(pos);
    }
    case QEvent::TouchUpdate: {
        const auto* touch = static_cast<QTouchEvent*>(event);
        if (_state == State::IDLE || touch->points().isEmpty())
            return false;
        return _move(touch->points().first().globalPosition());
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A platform may report a touch a second time as mouse events.
        if (mouse->button() != Qt::LeftButton || _by_touch)
            return false;
        if (event->type() == QEvent::MouseButtonPress)
            return _on_press(mouse->globalPosition(), false);
        return _on_release(mouse->globalPosition());
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (_by_touch || _state == State::IDLE)
            return false;
        return _move(mouse->globalPosition());
    }
    default:
        return false;
    }
}

bool DragScroll::_on_press(const QPointF& pos, bool by_touch)
{
    // The press is never used: a press that catches a glide stops it, and the
    // widget under it still receives the press (released unmoved, it is a tap).
    _stop_inertia();
    _samples.clear();
    _state = State::PENDING;
    _by_touch = by_touch;
    _press = pos;
    _last = pos;
    DragState::pressed_fresh();
    // Remembered so that its press can be taken back if this turns into a drag; a tap leaves it
    // untouched and its click goes through.
    _pressed_control = QApplication::widgetAt(pos.toPoint());
    return false;
}

bool DragScroll::_on_release(const QPointF& pos)
{
    if (_state == State::DRAGGING) {
        _finish_drag();
        return true;
    }
    _end_tap();
    return false;
}

bool DragScroll::_move(const QPointF& pos)
{
    if (_state == State::PENDING) {
        // The distance counts in every direction, so a sideways pull starts a drag too, though
        // only its vertical part scrolls.
        if (std::hypot(pos.x() - _press.x(), pos.y() - _press.y()) < DEADZONE)
            return false;
        _state = State::DRAGGING;
        DragState::begin();
        _release_pressed_control();
        // Measuring from the press makes up for the dead zone: pressed at y 300, a move to 310
        // does nothing, and one to 316 scrolls the full 16 pixels.
        _last = _press;
        _samples.clear();
        _sample(_press.y());
    }
    const double step = pos.y() - _last.y();
    _last = pos;
    _sample(pos.y());
    _scroll_by(step);
    return _state == State::DRAGGING;
}

void DragScroll::_finish_drag()
{
    _state = State::IDLE;
    DragState::clear();
    // The speed window ends at the last movement, not at the release, so a
    // swipe that rests before it is let go still glides.
    const double speed = _release_speed();
    _samples.clear();
    if (speed != 0.0) {
        _velocity = speed;
        _inertia = true;
    } else {
        _velocity = 0.0;
        _fraction = 0.0;
    }
}

void DragScroll::_end_tap()
{
    _state = State::IDLE;
    _samples.clear();
    _velocity = 0.0;
    _inertia = false;
    _fraction = 0.0;
    _pressed_control = nullptr;
    DragState::clear();
}

void DragScroll::_stop_inertia()
{
    _velocity = 0.0;
    _fraction = 0.0;
    _inertia = false;
}

void DragScroll::reset()
{
    _state = State::IDLE;
    _by_touch = false;
    _pressed_control = nullptr;
    _stop_inertia();
    _samples.clear();
    DragState::clear();
}

bool DragScroll::tick(double delta)
{
    if (!_inertia)
        return false;
    // A late frame counts as 0.05 s at most, so a stall causes no leap. At 1000 pixels a second
    // such a step leaves about 741 and scrolls about 37 pixels.
    const double step = std::clamp(delta, 0.0, MAX_STEP_SECONDS);
    _velocity *= std::pow(FRICTION_PER_SECOND, step);
    if (std::abs(_velocity) < MIN_VELOCITY) {
        _stop_inertia();
        return false;
    }
    _scroll_by(_velocity * step);
    return true;
}

void DragScroll::_scroll_by(double step)
{
    if (!_scroll)
        return;
    // The bar takes whole pixels only, so the rest is carried over: two steps of 0.6 move nothing,
    // then one pixel, and keep 0.2. The value falls as the pointer goes down, which makes the
    // content follow it.
    _fraction += step;
    const double whole = std::trunc(_fraction);
    _fraction -= whole;
    if (whole == 0.0)
        return;
    QScrollBar* bar = _scroll->verticalScrollBar();
    bar->setValue(bar->value() - int(whole));
}

void DragScroll::_sample(double y)
{
    const qint64 now = _clock();
    _samples.push_back({now, y});
    // The newest sample always stays. A move after a long rest therefore stands alone, and a
    // release right after it starts no glide.
    while (_samples.size() > 1 && now - _samples.front().msec > VELOCITY_WINDOW_MSEC)
        _samples.pop_front();
}

double DragScroll::_release_speed() const
{
    if (_samples.size() < 2)
        return 0.0;
    const Sample& oldest = _samples.front();
    const Sample& newest = _samples.back();
    // Samples may share a millisecond; the floor avoids dividing by zero. From y 300 to 240 in 60
    // ms gives -1000 pixels a second, while 20 pixels in 0 ms count as 8 ms and give 2500.
    const qint64 span = std::max<qint64>(newest.msec - oldest.msec, MIN_SAMPLE_MSEC);
    const double speed = (newest.y - oldest.y) / (double(span) / 1000.0);
    return std::clamp(speed, -MAX_VELOCITY, MAX_VELOCITY);
}

void DragScroll::_release_pressed_control()
{
    QPointer<QWidget> control = _pressed_control;
    _pressed_control = nullptr;
    if (!control)
        return;
    // The pointer "leaves" the widget: a button drops its pressed look and
    // the coming release is no click on it.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(control, &leave);
    // Handling the Leave may have destroyed the widget, and the QPointer is null then.
    if (!control)
        return;
    const QPointF outside(-100000.0, -100000.0);
    QMouseEvent away(QEvent::MouseMove, outside, control->mapToGlobal(outside), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(control, &away);
}
