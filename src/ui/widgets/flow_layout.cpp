/*
 * Places the items that are not empty from left to right and starts a new line when the next one
 * no longer fits. The height query and the real placement both run through _arrange(), which sets
 * geometries only when told to, so both break lines alike at the same width. Changes to the items
 * or gaps call invalidate() to drop cached results. The layout owns its items until takeAt() hands
 * one out.
 */
#include "ui/widgets/flow_layout.h"

#include "ui/shell/app_theme.h"

#include <QWidget>

#include <algorithm>

FlowLayout::FlowLayout(QWidget* parent, int h_separation, int v_separation)
    : QLayout(parent)
    , _h_separation(h_separation)
    , _v_separation(v_separation)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // takeAt() returns null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::set_h_separation(int value)
{
    _h_separation = value;
    invalidate();
}

void FlowLayout::set_v_separation(int value)
{
    _v_separation = value;
    invalidate();
}

void FlowLayout::addItem(QLayoutItem* item)
{
    _items.append(item);
    invalidate();
}

int FlowLayout::count() const
{
    return int(_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < _items.size() ? _items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= _items.size())
        return nullptr;
    QLayoutItem* item = _items.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    // The height of 0 does no harm: _arrange() reads only the width and the top left corner.
    return _arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    // Room for the widest and the tallest single item, since each may end up on a line of its own;
    // the height of several lines comes from heightForWidth().
    for (const QLayoutItem* item : _items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // Everything on one line.
    int width = 0;
    int height = 0;
    int visible = 0;
    for (const QLayoutItem* item : _items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += hint.width();
        height = std::max(height, hint.height());
        ++visible;
    }
    // Gaps lie only between items: three items 50 wide with a gap of 8 pixels need 150 + 16 = 166.
    if (visible > 1)
        width += (visible - 1) * AppTheme::px(_h_separation);
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right(),
                 height + margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    _arrange(rect, true);
}

int FlowLayout::_arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int available = std::max(area.width(), 0);

    struct Placed {
        QLayoutItem* item;
        QSize size;
        bool expands;
    };
    QList<Placed> line;
    int line_width = 0;
    int y = area.y();
    bool first_line = true;

    // Closes the collected line: finds its height, places its items if asked, moves y below it and
    // empties it for the next.
    const auto flush = [&] {
        if (line.isEmpty())
            return;
        int line_height = 0;
        int expanding = 0;
        for (const Placed& placed : line) {
            line_height = std::max(line_height, placed.size.height());
            expanding += placed.expands ? 1 : 0;
        }
        // The gap goes above each line but the first, so none is left over at the bottom.
        if (!first_line)
            y += AppTheme::px(_v_separation);
        first_line = false;
        if (apply) {
            int spare = std::max(available - line_width, 0);
            int x = area.x();
            if (expanding == 0) {
                const Qt::Alignment align = alignment() & Qt::AlignHorizontal_Mask;
                if (align & Qt::AlignRight)
                    x += spare;
                else if (align & Qt::AlignHCenter)
                    x += spare / 2;
            }
            int share_left = expanding;
            for (const Placed& placed : line) {
                int width = placed.size.width();
                if (placed.expands && share_left > 0) {
                    // Dividing by the shares still left loses no pixel to rounding: 10 spare among
                    // three items gives 3, then 7 / 2 = 3, then 4. What an item cannot take
                    // because of its maximum width stays in spare for those after it.
                    const int extra = spare / share_left;
                    width = std::min(width + extra, placed.item->maximumSize().width());
                    spare -= width - placed.size.width();
                    --share_left;
                }
                const int height = placed.size.height();
                const int top = y + (line_height - height) / 2;
                placed.item->setGeometry(QRect(x, top, width, height));
                x += width + AppTheme::px(_h_separation);
            }
        }
        y += line_height;
        line.clear();
        line_width = 0;
    };

    for (QLayoutItem* item : _items) {
        if (item->isEmpty())
            continue;
        QSize size = item->sizeHint().expandedTo(item->minimumSize()).boundedTo(item->maximumSize());
        // An item wider than the line is narrowed to it, but not below its minimum: with a hint of
        // 300 and a minimum of 120 it gets 200 of 200 available, and 120 of 100.
        size.setWidth(std::min(size.width(), std::max(available, item->minimumSize().width())));
        if (item->hasHeightForWidth())
            size.setHeight(std::max(item->heightForWidth(size.width()), item->minimumSize().height()));
        const int needed = line.isEmpty() ? size.width() : line_width + AppTheme::px(_h_separation) + size.width();
        // The first item of a line is taken whatever its width, so an oversized one does not cause
        // an empty line.
        if (!line.isEmpty() && needed > available)
            flush();
        // Worked out again because flush() may just have emptied the line.
        line_width = line.isEmpty() ? size.width() : line_width + AppTheme::px(_h_separation) + size.width();
        const bool expands = item->expandingDirections() & Qt::Horizontal;
        line.append({item, size, expands});
    }
    // The loop flushes only when an item overflows, so the last line is still waiting here.
    flush();
    const QMargins margins = contentsMargins();
    return y - area.y() + margins.top() + margins.bottom();
}
