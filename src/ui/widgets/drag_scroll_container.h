#pragma once

#include "ui/widgets/drag_scroll.h"

#include <QScrollArea>

class QWindow;

// The vertical scroll container of every list. It watches the pointer events
// of all windows before any widget sees them (an application event filter),
// feeds those that concern it to its drag gesture, swallows what the gesture
// used, and runs the glide on the frame clock while it lasts.
class DragScrollContainer : public QScrollArea {
    Q_OBJECT
public:
    static constexpr const char* DEBUG_VARIABLE = "TUNDREL_DEBUG_SCROLL";
    // Our dead zone's whole part plus 4, for toolkits with a touch dead zone of
    // their own; the gesture must always start first.
    static constexpr int TOOLKIT_DEADZONE = int(DragScroll::DEADZONE) + 4;

    explicit DragScrollContainer(QWidget* parent = nullptr);

    void reset_gesture();
    // Fits the content to its new size at once rather than at the next turn
    // of the loop, so rows just added are never painted squeezed into the
    // old height.
    void settle();
    DragScrollPtr gesture() const { return _gesture; }
    bool is_ticking() const { return _ticking; }
    int instance_number() const { return _instance; }
    // The colour the content is filled with, so that scrolling moves what is
    // painted instead of painting the whole view again: the window's own
    // background when the list stands on it, none (invalid) inside a panel.
    QColor backdrop() const { return _backdrop; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _set_ticking(bool on);
    void _frame(double delta);
    bool _owns_point(const QPoint& global, QWidget** stranger) const;
    // The point lies on a slider inside the list or on the list's own bar.
    bool _on_slider(const QPoint& global) const;
    void _release_elsewhere(QWindow* window, const QPointF& global);
    void _choose_backdrop();

    DragScrollPtr _gesture;
    bool _debug = false;
    bool _ticking = false;
    int _instance = 0;
    QColor _backdrop;
};
