#include "ui/widgets/drag_scroll_container.h"

#include "ui/shell/app_theme.h"
#include "ui/widgets/drag_state.h"
#include "net/frame_clock.h"

#include <QApplication>
#include <QMetaEnum>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QAbstractSlider>
#include <QScrollBar>
#include <QTouchEvent>
#include <QWindow>

namespace {

int container_serial = 0;

bool is_pointer_event(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return true;
    default:
        return false;
    }
}

bool event_position(QEvent* event, QPointF* global)
{
    if (auto* touch = dynamic_cast<QTouchEvent*>(event)) {
        if (touch->points().isEmpty())
            return false;
        *global = touch->points().first().globalPosition();
        return true;
    }
    if (auto* mouse = dynamic_cast<QMouseEvent*>(event)) {
        *global = mouse->globalPosition();
        return true;
    }
    return false;
}

QString event_kind(QEvent::Type type)
{
    const QMetaEnum meta = QMetaEnum::fromType<QEvent::Type>();
    const char* key = meta.valueToKey(type);
    return key ? QString::fromLatin1(key) : QString::number(int(type));
}

QString state_name(const DragScroll& gesture)
{
    if (gesture.is_dragging())
        return QStringLiteral("drag");
    return gesture.is_pressed() ? QStringLiteral("press") : QStringLiteral("idle");
}

QString widget_path(const QWidget* widget)
{
    QStringList parts;
    for (const QWidget* node = widget; node; node = node->parentWidget()) {
        const QString name = node->objectName();
        parts.prepend(name.isEmpty() ? QString::fromLatin1(node->metaObject()->className())
                                     : name);
    }
    return parts.join(QLatin1Char('/'));
}

}  // namespace

DragScrollContainer::DragScrollContainer(QWidget* parent)
    : QScrollArea(parent)
    , _instance(++container_serial)
{
    _debug = qEnvironmentVariableIsSet(DEBUG_VARIABLE);
    // Qt's scroll area has no touch scrolling of its own unless a QScroller is
    // grabbed for it, so there is no second dead zone to widen.
    _gesture = std::make_shared<DragScroll>(this, this);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    AppTheme::style_scrollbar(verticalScrollBar());
    qApp->installEventFilter(this);
}

void DragScrollContainer::reset_gesture()
{
    if (_gesture)
        _gesture->reset();
    _set_ticking(false);
}

void DragScrollContainer::settle()
{
    // Setting the flag makes the scroll area fit its widget now.
    setWidgetResizable(widgetResizable());
}

void DragScrollContainer::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    _choose_backdrop();
}

void DragScrollContainer::_choose_backdrop()
{
    QWidget* content = widget();
    if (!content)
        return;
    // Only a list that stands on the window's background: the first widget
    // above that paints is the window itself, no panel between.
    QColor backdrop;
    for (const QWidget* node = parentWidget(); node; node = node->parentWidget()) {
        if (node->property(AppTheme::PANEL_PROPERTY).isValid() || !node->styleSheet().isEmpty())
            break;
        if (node->isWindow()) {
            const QColor window = node->palette().color(QPalette::Window);
            if (node->autoFillBackground() && window.alpha() == 255)
                backdrop = window;
            break;
        }
        if (node->autoFillBackground())
            break;
    }
    if (backdrop == _backdrop && content->autoFillBackground() == backdrop.isValid())
        return;
    _backdrop = backdrop;
    // Opaque, the content is moved by copying what it painted; only the
    // band that comes into view is painted anew.
    content->setAutoFillBackground(backdrop.isValid());
    // The bar too: painted on the backdrop itself, it repaints alone when it
    // moves, not with every widget behind it.
    verticalScrollBar()->setAttribute(Qt::WA_OpaquePaintEvent, backdrop.isValid());
    if (backdrop.isValid()) {
        QPalette palette = content->palette();
        palette.setColor(QPalette::Window, backdrop);
        content->setPalette(palette);
    }
}

void DragScrollContainer::hideEvent(QHideEvent* event)
{
    QScrollArea::hideEvent(event);
    reset_gesture();
}

bool DragScrollContainer::_owns_point(const QPoint& global, QWidget** stranger) const
{
    QWidget* under = QApplication::widgetAt(global);
    if (!under || under == this || isAncestorOf(under))
        return true;
    *stranger = under;
    return false;
}

bool DragScrollContainer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint && _backdrop.isValid() && watched == verticalScrollBar()) {
        QPainter painter(verticalScrollBar());
        painter.fillRect(static_cast<QPaintEvent*>(event)->rect(), _backdrop);
        return false;
    }
    // Only what a window receives from the platform: the copies Qt then hands
    // to each widget on the way down must not count twice.
    if (!is_pointer_event(event->type()) || !watched->isWindowType())
        return false;
    if (!_gesture || !isVisible())
        return false;
    // Idle, a move changes nothing: the pointer passing over the list is not
    // hit-tested at every step.
    if (_gesture->state() == DragScroll::State::IDLE
        && (event->type() == QEvent::MouseMove || event->type() == QEvent::TouchUpdate))
        return false;
    // A press in another window (a dialog, a second top level) is none of ours;
    // once pressed, the gesture follows the pointer wherever it goes.
    if (_gesture->state() == DragScroll::State::IDLE && watched != window()->windowHandle())
        return false;
    QPointF global;
    if (!event_position(event, &global))
        return false;

    if (_gesture->state() == DragScroll::State::IDLE) {
        const QRect on_screen(mapToGlobal(QPoint(0, 0)), size());
        if (!on_screen.contains(global.toPoint()))
            return false;
        // A press on the scroll bar belongs to the bar, one on a slider to the
        // slider: their drags are theirs.
        if (_on_slider(global.toPoint()))
            return false;
        QWidget* stranger = nullptr;
        if (!_owns_point(global.toPoint(), &stranger)) {
            if (_debug)
                qInfo().noquote() << QStringLiteral("[scroll %1] чужой указатель: %2")
                                         .arg(_instance)
                                         .arg(widget_path(stranger));
            return false;
        }
    }

    const bool used = _gesture->handle(event);
    if (_debug) {
        qInfo().noquote() << QStringLiteral("[scroll %1] %2 pos=(%3, %4) state=%5 consumed=%6 scroll=%7")
                                 .arg(_instance)
                                 .arg(event_kind(event->type()))
                                 .arg(global.x())
                                 .arg(global.y())
                                 .arg(state_name(*_gesture))
                                 .arg(used ? QStringLiteral("true") : QStringLiteral("false"))
                                 .arg(verticalScrollBar()->value());
    }
    if (_gesture->is_moving())
        _set_ticking(true);
    if (used) {
        event->accept();
        if (event->type() == QEvent::MouseButtonRelease)
            _release_elsewhere(static_cast<QWindow*>(watched), global);
        return true;
    }
    return false;
}

bool DragScrollContainer::_on_slider(const QPoint& global) const
{
    for (const QWidget* widget = QApplication::widgetAt(global); widget && widget != this;
         widget = widget->parentWidget()) {
        if (qobject_cast<const QAbstractSlider*>(widget))
            return widget->isVisible() && widget->isEnabled();
    }
    return false;
}

void DragScrollContainer::_release_elsewhere(QWindow* window, const QPointF& global)
{
    // The window never saw the release that ended the drag, so Qt still holds
    // the widget where the drag began as pressed, and no other widget would
    // get Enter (no hover) until the next click. A release far outside every
    // widget ends that press without clicking anything; a move to where the
    // pointer is brings the hover back at once.
    if (!window)
        return;
    const QPointF outside(-100000.0, -100000.0);
    QMouseEvent release(QEvent::MouseButtonRelease, outside, outside, outside, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &release);
    const QPointF local = window->mapFromGlobal(global);
    QMouseEvent move(QEvent::MouseMove, local, local, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
}

void DragScrollContainer::_set_ticking(bool on)
{
    if (on == _ticking)
        return;
    _ticking = on;
    if (on)
        FrameClock::instance()->subscribe(this, [this](double delta) { _frame(delta); });
    else
        FrameClock::instance()->unsubscribe(this);
}

void DragScrollContainer::_frame(double delta)
{
    if (_gesture && _gesture->tick(delta)) {
        DragState::begin();
        return;
    }
    // A press stopped the glide; when it went on into a new drag, the flag
    // belongs to that drag now.
    if (!_gesture || !_gesture->is_dragging())
        DragState::clear();
    _set_ticking(false);
}
