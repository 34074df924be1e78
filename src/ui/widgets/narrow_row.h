#pragma once

#include "settings/layout_mode.h"

class QWidget;

namespace LayoutMode {

// A full-width row that gives the card `share` of its width and leaves the
// rest empty (the empty part lets the pointer through).
QWidget* narrow_row(QWidget* card, double share = NARROW_SHARE);

}  // namespace LayoutMode
