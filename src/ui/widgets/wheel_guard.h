#pragma once

#include <QObject>

class QWheelEvent;
class QWidget;

// The wheel (and a controller's thumbstick, which arrives as wheel events)
// scrolls the page under the pointer. It changes a slider, a drop-down or a
// spin box only while that control has the keyboard focus: passing over one
// on the way down a list never changes a setting. Scroll bars scroll, as
// ever. One guard serves the whole application.
class WheelGuard : public QObject {
    Q_OBJECT
public:
    // Installs the application's guard once; later calls do nothing.
    static void install();
    static bool installed();

    // The value control a wheel over this widget would change, unless it has
    // the focus; null when the wheel may go where it goes.
    static QWidget* blocked_control(QWidget* under);

    // Delivers a wheel turn at a point of the screen as the toolkit delivers
    // one from the platform: to the widget of the window under the point,
    // then up its parents until one takes it, every application filter
    // seeing each step. For the start-up probe and tests, which cannot send
    // input through the platform. True when a widget took it.
    static bool deliver(QWidget* window, const QPoint& global, const QPoint& angle_delta);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
    static void _scroll_instead(QWidget* control, const QWheelEvent& wheel);
};
