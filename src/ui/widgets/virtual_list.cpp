#include "ui/widgets/virtual_list.h"

#include "ui/shell/app_theme.h"
#include "ui/widgets/drag_scroll_container.h"

#include <QEvent>
#include <QScrollBar>

#include <algorithm>

VirtualList::VirtualList(DragScrollContainer* scroll) : QWidget(nullptr), _scroll(scroll)
{
    _gap = AppTheme::GAP;
    // Sized by hand: the container must not stretch it or ask it for hints.
    scroll->setWidgetResizable(false);
    scroll->setWidget(this);
    scroll->viewport()->installEventFilter(this);
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) { _place(); });
}

DragScrollContainer* VirtualList::scroll() const
{
    return _scroll.data();
}

void VirtualList::set_kinds(const QList<Kind>& kinds)
{
    _kinds = kinds;
    _spare.resize(kinds.size());
    _recompute();
}

void VirtualList::set_kind_height(int kind, int height)
{
    if (kind < 0 || kind >= _kinds.size() || _kinds[kind].height == height)
        return;
    _kinds[kind].height = height;
    _recompute();
}

void VirtualList::set_items(const QList<int>& kinds)
{
    _kinds_of = kinds;
    // Every row goes back to its kind's spares; the ones on show are bound anew.
    for (auto it = _bound.cbegin(); it != _bound.cend(); ++it) {
        QWidget* row = it.value();
        row->hide();
        const int kind = row->property("virtualKind").toInt();
        _spare[kind].append(row);
    }
    _bound.clear();
    _recompute();
}

void VirtualList::set_count(int count, int kind)
{
    set_items(QList<int>(count, kind));
}

void VirtualList::rebind()
{
    for (auto it = _bound.cbegin(); it != _bound.cend(); ++it) {
        const int kind = _kinds_of.value(it.key(), -1);
        if (kind >= 0 && _kinds.at(kind).bind)
            _kinds.at(kind).bind(it.value(), it.key());
    }
}

QList<int> VirtualList::bound_indexes() const
{
    QList<int> indexes = _bound.keys();
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

int VirtualList::offset_of(int index) const
{
    if (index < 0 || index >= _offsets.size())
        return 0;
    return _offsets.at(index);
}

void VirtualList::scroll_to(int index)
{
    if (_scroll)
        _scroll->verticalScrollBar()->setValue(offset_of(index));
}

void VirtualList::_recompute()
{
    _scale_seen = AppTheme::scale();
    _offsets.resize(_kinds_of.size() + 1);
    const int gap = AppTheme::px(_gap);
    int y = 0;
    for (qsizetype i = 0; i < _kinds_of.size(); ++i) {
        _offsets[i] = y;
        const int kind = _kinds_of.at(i);
        y += AppTheme::px(kind >= 0 && kind < _kinds.size() ? _kinds.at(kind).height : 0) + gap;
    }
    _offsets[_kinds_of.size()] = std::max(0, y - (_kinds_of.isEmpty() ? 0 : gap));
    _fit();
    _place();
}

void VirtualList::_fit()
{
    if (!_scroll)
        return;
    const int width = _scroll->viewport()->width();
    const int height = std::max(1, _offsets.isEmpty() ? 0 : _offsets.last());
    if (size() != QSize(width, height))
        resize(width, height);
}

bool VirtualList::eventFilter(QObject* watched, QEvent* event)
{
    if (_scroll && watched == _scroll->viewport() && event->type() == QEvent::Resize) {
        if (AppTheme::scale() != _scale_seen)
            _recompute();
        else {
            _fit();
            _place();
        }
        // Rows follow the new width.
        for (QWidget* row : std::as_const(_bound))
            row->resize(width(), row->height());
    }
    return QWidget::eventFilter(watched, event);
}

void VirtualList::_place()
{
    if (!_scroll || _placing)
        return;
    _placing = true;
    const int view = std::max(1, _scroll->viewport()->height());
    const int top = std::max(0, _scroll->verticalScrollBar()->value() - view / 2);
    const int bottom = _scroll->verticalScrollBar()->value() + view + view / 2;
    // The first item that ends below the top and the first that starts below the bottom.
    const int items = int(_kinds_of.size());
    int first = int(std::upper_bound(_offsets.begin(), _offsets.begin() + items, top) - _offsets.begin()) - 1;
    first = std::max(0, first);
    int last = int(std::lower_bound(_offsets.begin(), _offsets.begin() + items, bottom) - _offsets.begin());
    last = std::min(items, last);

    for (auto it = _bound.begin(); it != _bound.end();) {
        if (it.key() < first || it.key() >= last) {
            QWidget* row = it.value();
            row->hide();
            _spare[row->property("virtualKind").toInt()].append(row);
            it = _bound.erase(it);
        } else {
            ++it;
        }
    }
    const int gap = AppTheme::px(_gap);
    for (int i = first; i < last; ++i) {
        const int kind = _kinds_of.at(i);
        if (kind < 0 || kind >= _kinds.size())
            continue;
        const int height = _offsets.at(i + 1) - _offsets.at(i) - (i + 1 < items ? gap : 0);
        QWidget* row = _bound.value(i);
        if (!row) {
            if (!_spare[kind].isEmpty()) {
                row = _spare[kind].takeLast();
            } else {
                row = _kinds.at(kind).make();
                row->setParent(this);
                row->setProperty("virtualKind", kind);
                ++_made;
            }
            _bound.insert(i, row);
            row->setGeometry(0, _offsets.at(i), width(), height);
            if (_kinds.at(kind).bind)
                _kinds.at(kind).bind(row, i);
            row->show();
        } else if (row->geometry() != QRect(0, _offsets.at(i), width(), height)) {
            row->setGeometry(0, _offsets.at(i), width(), height);
        }
    }
    _placing = false;
}
