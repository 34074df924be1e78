/*
 * Lays out and paints the text of a label itself, so that the height reported to a layout and the
 * lines drawn come from the same wrapping. The size queries and the painting meet in
 * text_height(), which measures and, when given a painter, also draws. It is static, so other code
 * can measure text without a label. The widget methods take off the contents margins before the
 * call, and the size queries add them back.
 */
#include "ui/widgets/wrap_label.h"

#include "ui/shell/app_theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

WrapLabel::WrapLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

bool WrapLabel::hasHeightForWidth() const
{
    return true;
}

int WrapLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return _layout_height(width - margins.left() - margins.right()) + margins.top()
        + margins.bottom();
}

QSize WrapLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const int one_line = fontMetrics().horizontalAdvance(text());
    // heightForWidth() takes the margins off again, so the text wraps at min(one_line, px(480)).
    const int width = std::min(one_line, AppTheme::px(480)) + margins.left() + margins.right();
    return QSize(width, heightForWidth(width));
}

QSize WrapLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    // One average character by one line is enough, since the layout may break inside a word.
    return QSize(fontMetrics().averageCharWidth() + margins.left() + margins.right(),
                 fontMetrics().height() + margins.top() + margins.bottom());
}

int WrapLabel::_layout_height(int width, QPainter* painter) const
{
    return text_height(text(), font(), width, painter, contentsRect().topLeft(), alignment());
}

int WrapLabel::text_height(const QString& text, const QFont& font, int width, QPainter* painter, QPointF origin,
                           Qt::Alignment alignment)
{
    // No line can be laid out without a width; text that is there still claims one line's height.
    if (width <= 0 || text.isEmpty())
        return text.isEmpty() ? 0 : QFontMetrics(font).height();
    // A line feed ends a line, as in a plain QLabel; QTextLayout only knows the separator.
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(shown, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Vertical alignment is dropped: the lines start at the top of the origin.
    option.setAlignment(alignment & Qt::AlignHorizontal_Mask);
    layout.setTextOption(option);
    const double leading = QFontMetrics(font).leading();
    double height = 0.0;
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // Leading goes above each line, the first too: three lines of height 14 with leading 1
        // give 45.
        height += leading;
        line.setPosition(QPointF(0.0, height));
        height += line.height();
    }
    layout.endLayout();
    if (painter)
        layout.draw(painter, origin);
    // Rounded up, so 44.2 gives 45 and the last line is not cut.
    return int(std::ceil(height));
}

void WrapLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // This replaces QLabel's painting, so the disabled colour has to be chosen here.
    painter.setPen(palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled,
                                   foregroundRole()));
    _layout_height(contentsRect().width(), &painter);
}
