#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

// Frames actually painted, counted over the last second: what the shell's
// frame-rate label shows. An idle window paints nothing and reads 0.
class PaintedRate {
public:
    static constexpr qint64 WINDOW_MSEC = 1000;

    // One frame painted at this time (milliseconds of a monotonic clock).
    void note(qint64 msec);
    // Frames painted in the second up to this time.
    int rate(qint64 msec) const;

private:
    void _forget_before(qint64 msec) const;

    mutable std::deque<qint64> _times;
};

// The per-frame beat of the interface: a ~16 ms timer that runs only while at
// least one subscriber needs it. Each frame hands every subscriber the frame's
// real duration in seconds, and the clock keeps its measured rate, which drops
// when the interface thread is held up.
class FrameClock : public QObject {
    Q_OBJECT
public:
    static constexpr int FRAME_MSEC = 16;
    static constexpr int RATE_WINDOW_MSEC = 1000;

    using Callback = std::function<void(double delta)>;

    explicit FrameClock(QObject* parent = nullptr);
    ~FrameClock() override;

    // The application's clock: the one the shell made, else one made on first use.
    static FrameClock* instance();

    // One subscription per object; subscribing again replaces its callback.
    // A subscription ends with the object.
    void subscribe(QObject* subscriber, Callback callback);
    void unsubscribe(QObject* subscriber);
    bool is_subscribed(const QObject* subscriber) const;

    // While paused no frame runs, whoever is subscribed (the window is out of
    // sight); subscriptions stay and frames resume with a fresh duration.
    void set_paused(bool paused);
    bool is_paused() const { return _paused; }

    bool is_running() const { return _timer.isActive(); }
    int subscriber_count() const { return int(_subscribers.size()); }
    // Frames per second over the last second of running.
    double rate() const;

private:
    struct Subscriber {
        QPointer<QObject> object;
        QMetaObject::Connection destroyed;
        Callback callback;
        quint64 serial = 0;
    };

    void _frame();
    void _update_timer();

    QTimer _timer;
    QElapsedTimer _elapsed;
    qint64 _last_frame = 0;
    qint64 _started = 0;
    std::deque<qint64> _frame_times;
    std::vector<Subscriber> _subscribers;
    quint64 _serial = 0;
    bool _paused = false;
};
