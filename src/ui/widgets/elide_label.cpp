#include "ui/widgets/elide_label.h"

#include "ui/widgets/plain_widget.h"
#include "ui/widgets/text_cache.h"

#include "ui/shell/app_theme.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

ElideLabel::ElideLabel(const QString& text, QWidget* parent)
    : QWidget(parent)
    , _text(text)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

ElideLabel::ElideLabel(const QString& text, int font_size, const QColor& color, QWidget* parent)
    : ElideLabel(text, parent)
{
    AppTheme::set_font_size(this, font_size);
    AppTheme::set_text_color(this, color);
}

void ElideLabel::setText(const QString& text)
{
    if (text == _text)
        return;
    const bool hint_changes = _hint_cap > 0;
    _text = text;
    _hint_width = -1;
    _elided_width = -1;
    if (hint_changes)
        updateGeometry();
    update();
}

QString ElideLabel::shown_text() const
{
    _lay_out();
    return _elided;
}

void ElideLabel::_lay_out() const
{
    const int width = contentsRect().width();
    if (_elided_width == width && _laid_font == font())
        return;
    _elided_width = width;
    _laid_font = font();
    // Shaping is the cost: the whole text laid out is its measurement too,
    // and only a text too wide is cut and laid out again. A long or
    // many-line text goes straight to the cutting.
    if (_text.size() <= WHOLE_LAYOUT_LIMIT && !_text.contains(QLatin1Char('\n'))) {
        QStaticText whole = TextCache::lay_out(font(), _text);
        if (whole.size().width() <= width) {
            _elided = _text;
            _laid_out = std::move(whole);
            return;
        }
    }
    _elided = fontMetrics().elidedText(_text, Qt::ElideRight, width);
    _laid_out = TextCache::lay_out(font(), _elided);
}

void ElideLabel::setAlignment(Qt::Alignment alignment)
{
    _alignment = alignment;
    update();
}

void ElideLabel::set_hint_cap(int cap)
{
    _hint_cap = std::max(cap, 0);
    updateGeometry();
}

QSize ElideLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    if (_hint_width < 0) {
        // Long texts are measured on a prefix: the hint only has to say
        // "wider than the cap", and a 10 000-character name must not cost a
        // full measurement.
        _hint_width = _hint_cap > 0 ? fontMetrics().horizontalAdvance(_text.left(200)) : 0;
    }
    const int cap = AppTheme::px(_hint_cap);
    return {std::min(_hint_width, cap) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize ElideLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right(), fontMetrics().height() + margins.top() + margins.bottom()};
}

void ElideLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        _hint_width = -1;
        _elided_width = -1;
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

void ElideLabel::resizeEvent(QResizeEvent* event)
{
    _elided_width = -1;
    QWidget::resizeEvent(event);
}

void ElideLabel::paintEvent(QPaintEvent*)
{
    // Laid out once per text, font and width: a list repaints its labels on
    // every frame of a glide, and shaping the text each time would dominate.
    _lay_out();
    const QRectF area = contentsRect();
    const double width = _laid_out.size().width();
    const double height = fontMetrics().height();
    double x = area.left();
    if (_alignment & Qt::AlignRight)
        x = area.right() + 1.0 - width;
    else if (_alignment & Qt::AlignHCenter)
        x = area.left() + (area.width() - width) / 2.0;
    double y = area.top() + (area.height() - height) / 2.0;
    if (_alignment & Qt::AlignTop)
        y = area.top();
    else if (_alignment & Qt::AlignBottom)
        y = area.bottom() + 1.0 - height;
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, QPalette::WindowText));
    painter.drawStaticText(QPointF(x, y), _laid_out);
}

bool ElideLabel::event(QEvent* event)
{
    // Painted by hand: the style sheet has nothing to add (see PlainWidget).
    return PlainWidget::polish_plainly(this, event) || QWidget::event(event);
}
