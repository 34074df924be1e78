#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

// While the view is scrolled by the wheel or a drag, a window is painted at
// most once a frame: notches and pointer moves arrive faster than frames,
// and each painted alone would repaint the scroll bar and the band it
// uncovers again. Scroll positions still change at once; only the paint
// waits for the frame. Its owner passes it every event it filters.
class ScrollPacing : public QObject {
public:
    // Paints are held to the frame this long after the last wheel notch or drag move.
    static constexpr int SCROLL_MSEC = 100;

    // Paces the window `inside` stands in, whichever it is at the time.
    explicit ScrollPacing(QWidget* inside, QObject* parent = nullptr);

    // True when the event is an update request of the window that waits for
    // the frame; a request sent when it is due paints everything marked so far.
    bool holds(QObject* watched, QEvent* event);

private:
    void _serve();

    QPointer<QWidget> _inside;
    QElapsedTimer _clock;
    QTimer _timer;
    qint64 _last_served = -1;
    qint64 _last_input = -1;
    bool _serving = false;
};
