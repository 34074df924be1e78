/*
 * Limits window repaints while the user scrolls. holds() notes scroll input and swallows an
 * UpdateRequest that comes before the next frame is due; the single-shot timer then has _serve()
 * send a new one.
 */
#include "ui/shell/scroll_pacing.h"

#include "net/frame_clock.h"
#include "ui/widgets/drag_state.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

ScrollPacing::ScrollPacing(QWidget* inside, QObject* parent) : QObject(parent), _inside(inside)
{
    _clock.start();
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &ScrollPacing::_serve);
}

bool ScrollPacing::holds(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Wheel || (type == QEvent::MouseMove && watched->isWindowType() && DragState::is_active()))
        _last_input = _clock.elapsed();
    if (type != QEvent::UpdateRequest || !_inside || watched != _inside->window())
        return false;
    // Only a request soon after scroll input and less than FRAME_MSEC after the last served one is
    // held; stopping the timer drops the delayed delivery that this one replaces.
    const qint64 now = _clock.elapsed();
    if (_serving || _last_input < 0 || now - _last_input > SCROLL_MSEC || _last_served < 0
        || now - _last_served >= FrameClock::FRAME_MSEC) {
        _timer.stop();
        _last_served = now;
        return false;
    }
    // Held until the frame is due: Qt posts no other request meanwhile.
    if (!_timer.isActive())
        _timer.start(int(std::max<qint64>(1, _last_served + FrameClock::FRAME_MSEC - now)));
    return true;
}

void ScrollPacing::_serve()
{
    if (!_inside)
        return;
    // sendEvent() delivers synchronously, so the flag is up exactly while holds() must pass this
    // request.
    _serving = true;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(_inside->window(), &request);
    _serving = false;
}
