#pragma once

#include <QEvent>
#include <QWidget>

// Widgets that paint themselves with the font and palette they are given,
// and boxes that paint nothing. The application's style sheet has no rule
// for them, yet Qt's style-sheet style works through its whole sheet for
// each widget as it is first shown; a list holds hundreds of these. Their
// first polish stops at what Qt itself records. (A new application sheet,
// as on a re-scale, still goes through the style for every widget.)
namespace PlainWidget {

// For event(): true when the event was a polish, now handled.
inline bool polish_plainly(QWidget* widget, QEvent* event)
{
    if (event->type() != QEvent::Polish)
        return false;
    widget->setAttribute(Qt::WA_WState_Polished);
    return true;
}

}  // namespace PlainWidget

// A container that only lays out its children.
class PlainBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    bool event(QEvent* event) override
    {
        return PlainWidget::polish_plainly(this, event) || QWidget::event(event);
    }
};
