/*
 * Dims a host widget and centres a panel over it, swallowing the mouse and wheel events that reach
 * the layer. Callers fill the content layout, and set_shrinkable() lets one part absorb a lack of
 * height. Sizes are taken from the host only inside place(), so it has to run again after the host
 * is resized.
 */
#include "ui/widgets/overlay_layer.h"

#include "ui/shell/app_theme.h"

#include <QFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int LAYER_MARGIN = 48;

}  // namespace

OverlayLayer::OverlayLayer(QWidget* host, int min_width, int max_width)
    : QWidget(host), _min_width(min_width), _max_width(max_width)
{
    setAttribute(Qt::WA_NoMousePropagation);
    // Key presses arrive here only while the layer, or a child that leaves them unhandled, has the
    // focus.
    setFocusPolicy(Qt::StrongFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _panel = new QFrame;
    AppTheme::style_panel(_panel, AppTheme::SURFACE_RAISED);
    _content = new QVBoxLayout(_panel);
    _content->setContentsMargins(0, 0, 0, 0);
    _content->setSpacing(10);
    outer->addWidget(_panel, 0, Qt::AlignCenter);
    place();
    show();
    raise();
}

void OverlayLayer::place()
{
    QWidget* host = parentWidget();
    if (!host)
        return;
    setGeometry(host->rect());
    _panel->setFixedWidth(std::clamp(host->width() - LAYER_MARGIN, _min_width, _max_width));
    _panel->setMaximumHeight(std::max(200, host->height() - 16));
    if (_shrinkable) {
        // What the rest of the panel needs, measured without the part.
        _shrinkable->setMinimumHeight(_least);
        // The panel's hint counts the part's minimum height, so one left from an earlier call
        // would inflate the rest.
        const int rest = _panel->sizeHint().height() - _shrinkable->sizeHint().height();
        // With a host 600 high, a rest of 300, least 100 and wanted 400, the part gets 284. The
        // inner max keeps the clamp's bounds in order when wanted is below least.
        _shrinkable->setMinimumHeight(std::clamp(host->height() - 16 - rest, _least, std::max(_least, _wanted)));
    }
    raise();
}

void OverlayLayer::set_shrinkable(QWidget* part, int wanted, int least)
{
    _shrinkable = part;
    _wanted = wanted;
    _least = least;
    place();
}

void OverlayLayer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 153));
}

void OverlayLayer::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void OverlayLayer::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void OverlayLayer::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

void OverlayLayer::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        event->accept();
        Q_EMIT cancel_requested();
        return;
    }
    QWidget::keyPressEvent(event);
}
