#pragma once

#include "ui/shell/app_theme.h"

#include <QColor>
#include <QPainter>
#include <QWidget>

// A round busy indicator: a pale ring with an arc turning clockwise around it.
// Stopped, it shows a half-bright arc starting at the top. It takes frames
// from the frame clock only while it is running and on show.
class Spinner : public QWidget {
    Q_OBJECT
public:
    static constexpr double SPEED = 5.2;  // radians per second
    static constexpr double TAIL = 0.32;  // share of a full turn
    // Positions of the arc in a turn, each drawn once and then copied.
    static constexpr int STEPS = 72;
    static constexpr int FRAME_CACHE_LIMIT = 1024;

    explicit Spinner(int diameter = 28, double line = 3.0, const QColor& tint = AppTheme::ACCENT,
                     QWidget* parent = nullptr);
    static Spinner* make(int diameter = 28, double line = 3.0,
                         const QColor& tint = AppTheme::ACCENT);

    QColor color = AppTheme::ACCENT;
    double thickness = 3.0;
    bool running = true;

    void start();
    void stop();
    double angle() const { return _angle; }
    // One frame of the given duration in seconds.
    void advance(double delta);
    // A solid colour the spinner stands on (its parent's, where it sits).
    // The spinner then fills its box and paints alone each frame.
    void set_backdrop(const QColor& backdrop);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _draw(QPainter& painter, QSize size, double line, double angle) const;
    void _update_ticking();
    bool _on_screen() const;

    int _diameter;
    double _angle = 0.0;
    QColor _backdrop;
    bool _ticking = false;
};
