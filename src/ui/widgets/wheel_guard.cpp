/*
 * Filters wheel events for the whole application so that a value control without focus does not
 * take them. The filter asks blocked_control() whether the receiver lies in such a control; if so,
 * a copy of the wheel goes to the viewport of the nearest enclosing scroll area and the original
 * stops there. deliver() feeds in synthetic wheels, which pass through the same filter.
 */
#include "ui/widgets/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

// The application owns the guard; this pointer turns null when it is destroyed, so install() can
// then work again.
QPointer<WheelGuard> the_guard;

bool takes_values(const QWidget* widget)
{
    // A scroll bar is a QAbstractSlider too, so it must be ruled out first.
    if (qobject_cast<const QScrollBar*>(widget))
        return false;
    return qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QComboBox*>(widget)
        || qobject_cast<const QAbstractSpinBox*>(widget);
}

}  // namespace

void WheelGuard::install()
{
    if (the_guard || !qApp)
        return;
    the_guard = new WheelGuard(qApp);
    qApp->installEventFilter(the_guard);
}

bool WheelGuard::installed()
{
    return !the_guard.isNull();
}

QWidget* WheelGuard::blocked_control(QWidget* under)
{
    // Within the window only: a drop-down's open list is a window of its own
    // whose parent is the drop-down, and it scrolls as any list does.
    for (QWidget* widget = under; widget; widget = widget->parentWidget()) {
        // The nearest value control decides, even when the wheel landed on a child such as a spin
        // box's line edit.
        if (takes_values(widget))
            return widget->hasFocus() ? nullptr : widget;
        if (widget->isWindow())
            break;
    }
    return nullptr;
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel || !watched->isWidgetType())
        return false;
    QWidget* control = blocked_control(static_cast<QWidget*>(watched));
    if (!control)
        return false;
    _scroll_instead(control, *static_cast<QWheelEvent*>(event));
    // Accepted even when no scroll area was found: the wheel is then dropped.
    event->accept();
    return true;
}

bool WheelGuard::deliver(QWidget* window, const QPoint& global, const QPoint& angle_delta)
{
    if (!window)
        return false;
    QWidget* under = window->childAt(window->mapFromGlobal(global));
    for (QPointer<QWidget> widget = under ? under : window; widget; widget = widget->parentWidget()) {
        QWheelEvent wheel(widget->mapFromGlobal(QPointF(global)), QPointF(global), QPoint(), angle_delta,
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // Events start out accepted; without this the first widget would always seem to take the
        // wheel.
        wheel.ignore();
        QCoreApplication::sendEvent(widget, &wheel);
        // A handler may delete the widget, which counts as taken.
        if (!widget || wheel.isAccepted())
            return true;
        if (widget->isWindow())
            break;
    }
    return false;
}

void WheelGuard::_scroll_instead(QWidget* control, const QWheelEvent& wheel)
{
    QAbstractScrollArea* area = nullptr;
    for (QWidget* widget = control->parentWidget(); widget && !area; widget = widget->parentWidget()) {
        area = qobject_cast<QAbstractScrollArea*>(widget);
        if (widget->isWindow())
            break;
    }
    if (!area)
        return;
    // The page's own scrolling, as if the pointer were over its background.
    QWidget* viewport = area->viewport();
    const QPointF global = wheel.globalPosition();
    // Rebuilt because the local position must be the viewport's.
    QWheelEvent copy(viewport->mapFromGlobal(global), global, wheel.pixelDelta(), wheel.angleDelta(),
                     wheel.buttons(), wheel.modifiers(), wheel.phase(), wheel.inverted(), wheel.source());
    QCoreApplication::sendEvent(viewport, &copy);
}
