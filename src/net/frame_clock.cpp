/*
 * Counts painted frames over a sliding second and drives the interface's callbacks from one timer.
 * A new or ended subscription and a change of the pause go through _update_timer, which starts or
 * stops that timer; its ticks reach _frame, which records the time and calls the subscribers. All
 * times are milliseconds of _elapsed, started in the constructor, and rate() reads the same list
 * of frame times that _frame fills.
 */
#include "net/frame_clock.h"

#include <QCoreApplication>

#include <algorithm>

namespace {
QPointer<FrameClock> the_clock;
}

void PaintedRate::note(qint64 msec)
{
    _times.push_back(msec);
    _forget_before(msec);
}

// Asked at 1500, a frame noted at 500 is dropped for good (1500 - 500 >= 1000) and one at 501
// counts. Frames noted later than the given time are kept but not counted.
int PaintedRate::rate(qint64 msec) const
{
    _forget_before(msec);
    return int(std::count_if(_times.begin(), _times.end(), [msec](qint64 time) { return time <= msec; }));
}

void PaintedRate::_forget_before(qint64 msec) const
{
    while (!_times.empty() && msec - _times.front() >= WINDOW_MSEC)
        _times.pop_front();
}

FrameClock::FrameClock(QObject* parent)
    : QObject(parent)
{
    // The first clock made becomes the shared one; a later one runs by itself and leaves it in
    // place.
    if (!the_clock)
        the_clock = this;
    _timer.setInterval(FRAME_MSEC);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &FrameClock::_frame);
    _elapsed.start();
}

FrameClock::~FrameClock()
{
    // Cut while the list still exists: the QObject base would drop these connections only after
    // _subscribers is gone.
    for (Subscriber& subscriber : _subscribers)
        disconnect(subscriber.destroyed);
}

FrameClock* FrameClock::instance()
{
    if (!the_clock)
        the_clock = new FrameClock(QCoreApplication::instance());
    return the_clock;
}

void FrameClock::subscribe(QObject* subscriber, Callback callback)
{
    if (!subscriber || !callback)
        return;
    for (Subscriber& entry : _subscribers) {
        if (entry.object == subscriber) {
            // The serial stays, so a callback replaced in the middle of a frame still gets its
            // turn in that frame.
            entry.callback = std::move(callback);
            return;
        }
    }
    Subscriber entry;
    entry.object = subscriber;
    entry.callback = std::move(callback);
    // The serial names the subscription, not the object: one ended and made again during a frame
    // waits for the next frame.
    entry.serial = ++_serial;
    entry.destroyed = connect(subscriber, &QObject::destroyed, this,
                              [this, subscriber] { unsubscribe(subscriber); });
    _subscribers.push_back(std::move(entry));
    _update_timer();
}

void FrameClock::unsubscribe(QObject* subscriber)
{
    const auto it = std::find_if(_subscribers.begin(), _subscribers.end(),
                                 [subscriber](const Subscriber& entry) {
                                     // A destroyed object's pointer is already null.
                                     return entry.object == subscriber || entry.object.isNull();
                                 });
    if (it == _subscribers.end())
        return;
    disconnect(it->destroyed);
    _subscribers.erase(it);
    _update_timer();
}

bool FrameClock::is_subscribed(const QObject* subscriber) const
{
    return std::any_of(_subscribers.begin(), _subscribers.end(),
                       [subscriber](const Subscriber& entry) { return entry.object == subscriber; });
}

double FrameClock::rate() const
{
    if (!_timer.isActive())
        return 0.0;
    const qint64 now = _elapsed.elapsed();
    // Frames of the last second over the time looked at, up to now: a frame
    // that is late lowers the figure even before it arrives.
    const qint64 span = std::min<qint64>(now - _started, RATE_WINDOW_MSEC);
    if (span <= 0)
        return 0.0;
    const auto frames = std::count_if(_frame_times.begin(), _frame_times.end(),
                                      [now](qint64 time) { return now - time < RATE_WINDOW_MSEC; });
    // Thirty frames in the first 500 ms give 30 * 1000 / 500 = 60; with a full span of 1000 ms the
    // result is simply the count.
    return double(frames) * 1000.0 / double(span);
}

void FrameClock::_frame()
{
    const qint64 now = _elapsed.elapsed();
    const double delta = double(now - _last_frame) / 1000.0;
    _last_frame = now;
    _frame_times.push_back(now);
    while (!_frame_times.empty() && now - _frame_times.front() >= RATE_WINDOW_MSEC)
        _frame_times.pop_front();

    // A callback may subscribe or unsubscribe anyone; walk a snapshot and skip
    // entries that went away meanwhile.
    std::vector<std::pair<quint64, QPointer<QObject>>> snapshot;
    snapshot.reserve(_subscribers.size());
    for (const Subscriber& entry : _subscribers)
        snapshot.emplace_back(entry.serial, entry.object);
    // A callback may even delete the clock, so this is checked before the members are touched
    // again.
    QPointer<FrameClock> self(this);
    for (const auto& [serial, object] : snapshot) {
        if (!self)
            return;
        if (!object)
            continue;
        const auto it = std::find_if(_subscribers.begin(), _subscribers.end(),
                                     [serial](const Subscriber& entry) {
                                         return entry.serial == serial;
                                     });
        if (it == _subscribers.end())
            continue;
        // A copy, since a callback that unsubscribes itself would otherwise destroy the function
        // while it runs.
        const Callback callback = it->callback;
        callback(delta);
    }
}

void FrameClock::set_paused(bool paused)
{
    if (paused == _paused)
        return;
    _paused = paused;
    _update_timer();
}

void FrameClock::_update_timer()
{
    if (_subscribers.empty() || _paused) {
        _timer.stop();
        _frame_times.clear();
    } else if (!_timer.isActive()) {
        // Both marks move to now, so the time spent stopped enters neither the next frame's
        // duration nor the rate.
        _started = _elapsed.elapsed();
        _last_frame = _started;
        _timer.start();
    }
}
