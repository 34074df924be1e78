/*
 * Splits a row between the card and an empty spacer by stretch factors. The row is returned
 * without a parent, so the caller must place it; a given card becomes its child.
 */
#include "ui/widgets/narrow_row.h"

#include <QHBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace LayoutMode {

QWidget* narrow_row(QWidget* card, double share)
{
    // Box layouts weigh with whole numbers; a thousandth is fine enough.
    constexpr double SCALE = 1000.0;
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* spacer = new QWidget;
    spacer->setAttribute(Qt::WA_TransparentForMouseEvents);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    if (card) {
        QSizePolicy policy = card->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Expanding);
        card->setSizePolicy(policy);
        layout->addWidget(card, int(std::lround(std::max(share, 0.0) * SCALE)));
    }
    // A share of 0.7 gives factors 700 and 300; at 1.0 the spacer still keeps 10.
    layout->addWidget(spacer, int(std::lround(std::max(1.0 - share, 0.01) * SCALE)));
    return row;
}

}  // namespace LayoutMode
