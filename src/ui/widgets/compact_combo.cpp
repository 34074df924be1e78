#include "ui/widgets/compact_combo.h"

#include "ui/shell/app_theme.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

CompactCombo::CompactCombo(int height, QWidget* parent)
    : QComboBox(parent)
    , _height(height)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The text sits in the middle of the box instead of on the sheet's
    // vertical padding. The height is the size hint's alone: a least height
    // from a sheet stays that of the scale at the time, and a fixed one
    // would be taken over by the sheet's.
    setStyleSheet(QStringLiteral("QComboBox { padding-top: 0px; padding-bottom: 0px; min-height: 0px; }"
                                 "QComboBox::drop-down { border: none; width: %1px; }"
                                 "QComboBox::down-arrow { image: none; width: 0px; height: 0px; }")
                      .arg(AppTheme::px(ARROW_WIDTH)));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    AppTheme::set_font_size(this, AppTheme::FONT_SMALL);
}

void CompactCombo::paintEvent(QPaintEvent* event)
{
    QComboBox::paintEvent(event);
    // The sheet's drop-down part has no frame of its own (it drew a box in
    // the box); its mark is drawn here, a chevron as large as the text.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(isEnabled() ? AppTheme::TEXT_MUTED : AppTheme::BORDER_STRONG);
    pen.setWidthF(std::max(1.5, AppTheme::px(2) * 1.0));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    const double half = AppTheme::px(5);
    const QPointF middle(width() - AppTheme::px(ARROW_WIDTH) / 2.0 - AppTheme::px(2), height() / 2.0);
    const QPointF points[] = {middle + QPointF(-half, -half / 2), middle + QPointF(0, half / 2),
                              middle + QPointF(half, -half / 2)};
    painter.drawPolyline(points, 3);
}

QSize CompactCombo::sizeHint() const
{
    return {QComboBox::sizeHint().width(), AppTheme::px(_height)};
}

QSize CompactCombo::minimumSizeHint() const
{
    return {QComboBox::minimumSizeHint().width(), AppTheme::px(_height)};
}
