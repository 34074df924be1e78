#pragma once

#include <QPointF>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>

class QAbstractScrollArea;
class QEvent;
class QWidget;

// The drag gesture of a vertical scroll container: presses and movements of
// the mouse or a finger drag the content, a release carries the drag's speed
// into a glide that slows down with friction. Positions are global, in
// interface pixels, y growing downward.
class DragScroll {
public:
    enum class State { IDLE, PENDING, DRAGGING };

    static constexpr double DEADZONE = 14.0;
    static constexpr int VELOCITY_WINDOW_MSEC = 90;
    static constexpr double FRICTION_PER_SECOND = 0.0025;
    static constexpr int MIN_SAMPLE_MSEC = 8;
    static constexpr double MAX_STEP_SECONDS = 0.05;
    static constexpr double MIN_VELOCITY = 45.0;
    static constexpr double MAX_VELOCITY = 4500.0;

    // Milliseconds of a monotonic clock; tests put in their own.
    using Clock = std::function<qint64()>;

    // Without a scroll container the nearest one among the owner's ancestors
    // (the owner included) is used.
    explicit DragScroll(QWidget* owner, QAbstractScrollArea* scroll = nullptr);

    static QAbstractScrollArea* find_scroll(QWidget* node);

    State state() const { return _state; }
    bool is_pressed() const { return _state != State::IDLE; }
    bool is_dragging() const { return _state == State::DRAGGING; }
    bool is_moving() const { return _inertia; }
    double velocity() const { return _velocity; }

    // True when the gesture used the event and no widget may receive it.
    bool handle(QEvent* event);
    void reset();
    // Advances the glide by one frame; true while it still moves.
    bool tick(double delta);

    void set_clock(Clock clock);

private:
    struct Sample {
        qint64 msec;
        double y;
    };

    bool _on_press(const QPointF& pos, bool by_touch);
    bool _on_release(const QPointF& pos);
    bool _move(const QPointF& pos);
    void _finish_drag();
    void _end_tap();
    void _stop_inertia();
    void _scroll_by(double step);
    void _sample(double y);
    double _release_speed() const;
    void _release_pressed_control();

    QPointer<QWidget> _owner;
    QPointer<QAbstractScrollArea> _scroll;
    Clock _clock;

    State _state = State::IDLE;
    bool _by_touch = false;
    // The press came during a glide: it only stops the glide, so neither it
    // nor its release reaches a widget.
    QPointF _press;
    QPointF _last;
    QPointer<QWidget> _pressed_control;
    std::deque<Sample> _samples;
    double _fraction = 0.0;
    double _velocity = 0.0;
    bool _inertia = false;
};
using DragScrollPtr = std::shared_ptr<DragScroll>;
