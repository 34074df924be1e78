#include "ui/widgets/virtual_list.h"

#include "ui/shell/app_theme.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/drag_state.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <utility>

// Stands over a row while the list is dragged and paints it from a picture
// made once. Opaque, it keeps the row and its children from painting
// themselves: in each band a drag uncovers, the window paints this alone.
class VirtualList::Picture : public QWidget {
public:
    explicit Picture(VirtualList* list) : QWidget(list)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        // Presses and hovering go to the row beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

    void cover(QWidget* row, int index, const QColor& backdrop)
    {
        if (row != _row || index != _index || backdrop != _backdrop)
            stale();
        _row = row;
        _index = index;
        _backdrop = backdrop;
        if (geometry() != row->geometry())
            setGeometry(row->geometry());
        if (isHidden())
            show();
    }

    void stale()
    {
        _made = false;
        update();
    }

    void forget()
    {
        hide();
        _row = nullptr;
        _index = -1;
        _made = false;
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const qreal ratio = devicePixelRatioF();
        const QSize pixels = (QSizeF(size()) * ratio).toSize();
        if (!_made || _picture.size() != pixels || _picture.devicePixelRatio() != ratio)
            _make(pixels, ratio);
        QPainter painter(this);
        const QRect band = event->rect();
        painter.drawPixmap(band.topLeft(), _picture, QRectF(QPointF(band.topLeft()) * ratio, QSizeF(band.size()) * ratio));
    }

private:
    void _make(QSize pixels, qreal ratio)
    {
        // Rows of a list are alike in size: the buffer is kept for the next
        // row this stands over, not mapped and cleared afresh each time.
        if (_picture.size() != pixels)
            _picture = QPixmap(pixels);
        _picture.setDevicePixelRatio(ratio);
        _made = true;
        // A row that paints all of itself leaves nothing of the fill to see.
        if (!_row || !_row->testAttribute(Qt::WA_OpaquePaintEvent))
            _picture.fill(_backdrop);
        if (!_row)
            return;
        // A row just handed another item may not have laid its parts out yet.
        if (QLayout* layout = _row->layout())
            layout->activate();
        _row->render(&_picture, QPoint(), QRegion(), QWidget::DrawChildren);
    }

    QPointer<QWidget> _row;
    int _index = -1;
    QColor _backdrop;
    QPixmap _picture;
    bool _made = false;
};

VirtualList::VirtualList(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _still_timer.setSingleShot(true);
    _still_timer.setInterval(STILL_MSEC);
    connect(&_still_timer, &QTimer::timeout, this, &VirtualList::_still);
}

VirtualList::VirtualList(DragScrollContainer* scroll) : VirtualList(static_cast<QWidget*>(nullptr))
{
    scroll->setWidgetResizable(true);
    scroll->setWidget(this);
}

DragScrollContainer* VirtualList::scroll() const
{
    return qobject_cast<DragScrollContainer*>(_area.data());
}

int VirtualList::offset_of(int index) const
{
    if (index == count())
        return total_height();
    return std::max(0, row_top(index));
}

void VirtualList::set_kinds(const QList<Kind>& kinds)
{
    _kinds = kinds;
    // Rows of every kind wait to be bound again; a screenful of each is plenty.
    _pool_limit = std::max(POOL_LIMIT, 32 * int(kinds.size()));
    _factory = [this](int index) -> QWidget* {
        const int kind = _kinds_of.value(index, -1);
        if (kind < 0 || kind >= _kinds.size() || !_kinds.at(kind).make)
            return nullptr;
        QWidget* row = _kinds.at(kind).make();
        row->setProperty("virtualKind", kind);
        if (_kinds.at(kind).bind)
            _kinds.at(kind).bind(row, index);
        return row;
    };
    _rebinder = [this](QWidget* row, int index) {
        const int kind = _kinds_of.value(index, -1);
        if (kind < 0 || row->property("virtualKind").toInt() != kind)
            return false;
        if (_kinds.at(kind).bind)
            _kinds.at(kind).bind(row, index);
        return true;
    };
    set_items(_kinds_of);
}

void VirtualList::set_kind_height(int kind, int design)
{
    if (kind < 0 || kind >= _kinds.size() || _kinds.at(kind).height == design)
        return;
    _kinds[kind].height = design;
    _apply_known_heights();
    _sync();
}

void VirtualList::set_items(const QList<int>& kinds)
{
    _kinds_of = kinds;
    _drop_all();
    _heights.assign(size_t(kinds.size()), -1);
    _stale.assign(_heights.size(), true);
    _apply_known_heights();
    _sync();
}

void VirtualList::set_count(int count, int kind)
{
    set_items(QList<int>(std::max(0, count), kind));
}

void VirtualList::rebind()
{
    for (auto it = _made.begin(); it != _made.end();) {
        if (it->widget && _rebinder && _rebinder(it->widget, it->index)) {
            changed(it->widget);
            ++it;
            continue;
        }
        // Now of another kind: made again at the next look.
        _release(*it);
        it = _made.erase(it);
    }
    _sync();
}

bool VirtualList::_apply_known_heights()
{
    if (_kinds.isEmpty())
        return false;
    for (size_t i = 0; i < _heights.size(); ++i) {
        const int kind = _kinds_of.value(qsizetype(i), -1);
        _heights[i] = AppTheme::px(kind >= 0 && kind < _kinds.size() ? _kinds.at(kind).height : 0);
        _stale[i] = false;
    }
    _tops_valid = false;
    return true;
}

VirtualList::~VirtualList()
{
    // Rows are children and go with the list; nobody is told.
    _made.clear();
}

void VirtualList::set_factory(Factory factory, Rebinder rebinder)
{
    _factory = std::move(factory);
    _rebinder = std::move(rebinder);
    refresh_all();
}

void VirtualList::set_spacing(double design)
{
    _spacing = std::max(0.0, design);
    _tops_valid = false;
    _sync();
}

void VirtualList::set_estimated_height(double design)
{
    _estimated = std::max(1.0, design);
    _tops_valid = false;
    _sync();
}

void VirtualList::set_reach(double views)
{
    _reach = std::max(0.0, views);
    _sync();
}

void VirtualList::reset(int count)
{
    _drop_all();
    _heights.assign(size_t(std::max(0, count)), -1);
    _stale.assign(_heights.size(), true);
    _tops_valid = false;
    _sync();
    if (_area)
        _area->verticalScrollBar()->setValue(_area->verticalScrollBar()->minimum());
}

void VirtualList::append(int added)
{
    insert(count(), added);
}

void VirtualList::insert(int at, int added)
{
    if (added <= 0)
        return;
    at = std::clamp(at, 0, count());
    _heights.insert(_heights.begin() + at, size_t(added), -1);
    _stale.insert(_stale.begin() + at, size_t(added), true);
    for (Made& made : _made) {
        if (made.index >= at)
            made.index += added;
    }
    _tops_valid = false;
    _sync();
}

void VirtualList::remove(int at, int removed)
{
    if (at < 0 || at >= count() || removed <= 0)
        return;
    removed = std::min(removed, count() - at);
    for (auto it = _made.begin(); it != _made.end();) {
        if (it->index >= at && it->index < at + removed) {
            _release(*it);
            it = _made.erase(it);
        } else {
            if (it->index >= at + removed)
                it->index -= removed;
            ++it;
        }
    }
    _heights.erase(_heights.begin() + at, _heights.begin() + at + removed);
    _stale.erase(_stale.begin() + at, _stale.begin() + at + removed);
    _tops_valid = false;
    _sync();
}

void VirtualList::refresh(int index)
{
    if (index < 0 || index >= count())
        return;
    const auto it = std::find_if(_made.begin(), _made.end(), [index](const Made& made) { return made.index == index; });
    if (it != _made.end()) {
        _release(*it);
        _made.erase(it);
    }
    _stale[size_t(index)] = true;
    _sync();
}

void VirtualList::refresh_all()
{
    _drop_all();
    std::fill(_stale.begin(), _stale.end(), true);
    _tops_valid = false;
    _sync();
}

QWidget* VirtualList::row_widget(int index) const
{
    for (const Made& made : _made) {
        if (made.index == index)
            return made.widget;
    }
    return nullptr;
}

QList<int> VirtualList::made_rows() const
{
    QList<int> rows;
    rows.reserve(qsizetype(_made.size()));
    for (const Made& made : _made)
        rows.append(made.index);
    return rows;
}

int VirtualList::_spacing_px() const
{
    return AppTheme::px(_spacing);
}

int VirtualList::_estimate() const
{
    // What the rows met so far measure, else the caller's guess.
    qint64 sum = 0;
    int known = 0;
    for (const int height : _heights) {
        if (height >= 0) {
            sum += height;
            ++known;
        }
    }
    return known > 0 ? int(sum / known) : AppTheme::px(_estimated);
}

void VirtualList::_ensure_tops() const
{
    if (_tops_valid && _tops.size() == _heights.size() + 1)
        return;
    const int estimate = _estimate();
    const int gap = _spacing_px();
    _tops.resize(_heights.size() + 1);
    int y = 0;
    for (size_t i = 0; i < _heights.size(); ++i) {
        _tops[i] = y;
        y += (_heights[i] >= 0 ? _heights[i] : estimate) + gap;
    }
    _tops[_heights.size()] = _heights.empty() ? 0 : y - gap;
    _tops_valid = true;
}

int VirtualList::row_top(int index) const
{
    if (index < 0 || index >= count())
        return -1;
    _ensure_tops();
    return _tops[size_t(index)];
}

int VirtualList::row_height(int index) const
{
    if (index < 0 || index >= count())
        return 0;
    const int height = _heights[size_t(index)];
    return height >= 0 ? height : _estimate();
}

int VirtualList::total_height() const
{
    _ensure_tops();
    return _tops.back();
}

int VirtualList::index_at(int y) const
{
    if (_heights.empty() || y < 0)
        return -1;
    _ensure_tops();
    // The last row whose top is at or above y.
    const auto it = std::upper_bound(_tops.begin(), _tops.end() - 1, y);
    if (it == _tops.begin())
        return -1;
    const int index = int(it - _tops.begin()) - 1;
    return y < _tops[size_t(index)] + row_height(index) + _spacing_px() ? index : -1;
}

void VirtualList::scroll_to(int index)
{
    if (!_area || index < 0 || index >= count())
        return;
    const QRect view = _view();
    QScrollBar* bar = _area->verticalScrollBar();
    bar->setValue(bar->value() + row_top(index) - view.top());
}

QColor VirtualList::backdrop() const
{
    const DragScrollContainer* container = scroll();
    return container ? container->backdrop() : QColor();
}

QSize VirtualList::sizeHint() const
{
    return {QWidget::sizeHint().width(), total_height()};
}

QSize VirtualList::minimumSizeHint() const
{
    return {0, total_height()};
}

QRect VirtualList::_view() const
{
    if (!_viewport)
        return rect();
    return {mapFrom(_viewport, QPoint(0, 0)), _viewport->size()};
}

bool VirtualList::_holds_focus(const QWidget* row) const
{
    const QWidget* focused = QApplication::focusWidget();
    return row && focused && (focused == row || row->isAncestorOf(focused));
}

void VirtualList::_attach()
{
    QAbstractScrollArea* area = nullptr;
    for (QWidget* widget = parentWidget(); widget && !area; widget = widget->parentWidget())
        area = qobject_cast<QAbstractScrollArea*>(widget);
    if (area == _area)
        return;
    if (_area) {
        _area->verticalScrollBar()->disconnect(this);
        if (_viewport)
            _viewport->removeEventFilter(this);
    }
    _area = area;
    _viewport = area ? area->viewport() : nullptr;
    if (!_area)
        return;
    // Made and let go at once, as the view moves, so no blank band is ever painted.
    connect(_area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        _moved();
        _sync();
    });
    _viewport->installEventFilter(this);
}

void VirtualList::_schedule()
{
    if (_scheduled)
        return;
    _scheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _scheduled = false;
            _sync();
        },
        Qt::QueuedConnection);
}

QWidget* VirtualList::_take_row(int index)
{
    QWidget* row = nullptr;
    for (qsizetype i = _spare.size() - 1; i >= 0 && !row; --i) {
        const QPointer<QWidget> spare = _spare.at(i);
        if (spare && _rebinder && _rebinder(spare, index)) {
            row = spare;
            _spare.removeAt(i);
        }
    }
    // The newest idle row that can show this item; the others keep waiting.
    for (qsizetype i = _pool.size() - 1; i >= 0 && !row; --i) {
        const QPointer<QWidget> idle = _pool.at(i);
        if (!idle) {
            _pool.removeAt(i);
            continue;
        }
        if (_rebinder && _rebinder(idle, index)) {
            row = idle;
            _pool.removeAt(i);
        }
    }
    if (!row) {
        if (!_factory)
            return nullptr;
        row = _factory(index);
        if (!row)
            return nullptr;
        ++_made_total;
        if (row->parentWidget() != this)
            row->setParent(this);
        // Under the pictures that may stand over rows.
        row->lower();
    }
    // Styled now, so that it is measured with the fonts and paddings it shows with.
    row->ensurePolished();
    Q_EMIT row_shown(index, row);
    return row;
}

void VirtualList::_release(Made& made)
{
    QWidget* row = made.widget;
    made.widget = nullptr;
    if (!row)
        return;
    Q_EMIT row_hidden(made.index, row);
    _retire(row);
}

void VirtualList::_retire(QWidget* row)
{
    row->hide();
    if (_rebinder && _pool.size() < _pool_limit) {
        _pool.append(row);
        return;
    }
    // It may be the sender of the signal being handled.
    row->deleteLater();
}

void VirtualList::_drop_all()
{
    for (Made& made : _made)
        _release(made);
    _made.clear();
}

int VirtualList::_measure(QWidget* row) const
{
    const int width = this->width();
    int height = row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
    if (height < 0)
        height = row->sizeHint().height();
    return std::max({height, row->minimumHeight(), 1});
}

void VirtualList::_set_total(int total)
{
    if (total == _total)
        return;
    _total = total;
    updateGeometry();
    // The scroll area takes the new height now, not at the next turns of the
    // loop (one per box the list sits in): the rows placed below the old end
    // must not be cut, and the scroll bar must know the list's length.
    auto* scroll = qobject_cast<QScrollArea*>(_area.data());
    if (!scroll || !scroll->widgetResizable())
        return;
    QWidget* content = scroll->widget();
    for (QWidget* box = parentWidget(); box && content && (box == content || content->isAncestorOf(box));
         box = box->parentWidget()) {
        if (box->layout())
            box->layout()->invalidate();
        if (box == content)
            break;
        // Its box in the layout above remembers its old size until told.
        box->updateGeometry();
    }
    scroll->setWidgetResizable(true);
    if (content && content->layout())
        content->layout()->activate();
}

void VirtualList::_sync()
{
    if (_syncing) {
        _schedule();
        return;
    }
    _attach();
    if (!isVisible()) {
        _set_total(total_height());
        return;
    }
    _syncing = true;
    const int width = this->width();
    const double scale = AppTheme::scale();
    if (width != _measured_width || scale != _measured_scale) {
        // Heights measured at another width or scale stay as guesses until
        // their rows are made again; known ones follow the scale at once.
        if (!_apply_known_heights())
            std::fill(_stale.begin(), _stale.end(), true);
        _measured_width = width;
        _measured_scale = scale;
    }
    // Keeping the view's top row in place moves the view; the rows for where
    // it then is are made at once, not at the next turn of the loop.
    for (int pass = 0; pass < 4 && _sync_pass(); ++pass) {
    }
    _place_pictures();
    _syncing = false;
}

void VirtualList::changed(QWidget* widget)
{
    for (QWidget* row = widget; row; row = row->parentWidget()) {
        auto* list = qobject_cast<VirtualList*>(row->parentWidget());
        if (!list)
            continue;
        if (Picture* picture = list->_pictures.value(row))
            picture->stale();
        return;
    }
}

void VirtualList::_moved()
{
    // Only a drag or a glide: a wheel notch moves the view by a band tall
    // enough that painting the rows in it costs less than a picture.
    if (!_pictured && (!DragState::is_active() || !isVisible() || !backdrop().isValid()))
        return;
    _still_timer.start();
    _pictured = true;
}

void VirtualList::_still()
{
    _still_timer.stop();
    if (!_pictured)
        return;
    _pictured = false;
    _place_pictures();
}

void VirtualList::_place_pictures()
{
    if (!_pictured && _pictures.isEmpty())
        return;
    QHash<const QWidget*, Picture*> placed;
    if (_pictured) {
        const QColor under = backdrop();
        for (const Made& made : _made) {
            if (!made.widget)
                continue;
            Picture* picture = _pictures.take(made.widget);
            if (!picture)
                picture = _idle_pictures.isEmpty() ? new Picture(this) : _idle_pictures.takeLast();
            picture->cover(made.widget, made.index, under);
            placed.insert(made.widget, picture);
        }
    }
    for (Picture* picture : std::as_const(_pictures)) {
        picture->forget();
        _idle_pictures.append(picture);
    }
    _pictures = std::move(placed);
}

bool VirtualList::_sync_pass()
{
    const int width = this->width();
    const QRect view = _view();
    const int reach = int(std::lround(view.height() * _reach));
    const int slack = int(std::lround(view.height() * DROP_SLACK));
    // What shows at the top of the view stays there whatever is measured above it.
    const int anchor = index_at(std::max(view.top(), 0));
    const int anchor_offset = anchor >= 0 ? row_top(anchor) - view.top() : 0;

    // Let go of rows far from the view, unless one holds the focus.
    const int keep_top = view.top() - reach - slack;
    const int keep_bottom = view.bottom() + reach + slack;
    for (auto it = _made.begin(); it != _made.end();) {
        const int top = row_top(it->index);
        const bool far = top > keep_bottom || top + row_height(it->index) < keep_top;
        if (it->widget && it->index < count() && far && !_holds_focus(it->widget) && _rebinder) {
            _to_spare(*it);
            it = _made.erase(it);
        } else if (!it->widget || it->index >= count() || (far && !_holds_focus(it->widget))) {
            _release(*it);
            it = _made.erase(it);
        } else {
            ++it;
        }
    }

    // Rows measured at another width or scale are measured again.
    for (Made& made : _made)
        _note_height(made.index, made.widget);

    // Make the rows within reach.
    const int want_top = std::max(0, view.top() - reach);
    const int want_bottom = view.bottom() + reach;
    const int first = index_at(want_top);
    int index = first >= 0 ? first : (want_top > 0 ? count() : 0);
    for (; index < count() && row_top(index) <= want_bottom; ++index) {
        auto at = std::lower_bound(_made.begin(), _made.end(), index,
                                         [](const Made& made, int wanted) { return made.index < wanted; });
        if (at != _made.end() && at->index == index)
            continue;
        if (_spare.isEmpty() && _rebinder && _steal_far_row(index, want_top, want_bottom))
            at = std::lower_bound(_made.begin(), _made.end(), index,
                                  [](const Made& made, int wanted) { return made.index < wanted; });
        QWidget* row = _take_row(index);
        if (!row)
            break;
        const auto placed = _made.insert(at, Made{index, row});
        _stale[size_t(index)] = true;
        _note_height(index, placed->widget);
    }

    // Let go for good: hidden, kept idle or destroyed.
    const QList<QPointer<QWidget>> spare = std::exchange(_spare, {});
    for (const QPointer<QWidget>& row : spare) {
        if (row)
            _retire(row);
    }

    for (const Made& made : _made) {
        const QRect box(0, row_top(made.index), width, row_height(made.index));
        if (made.widget->geometry() != box)
            made.widget->setGeometry(box);
        if (made.widget->isHidden())
            made.widget->show();
    }
    _set_total(total_height());

    if (anchor < 0 || anchor >= count() || !_area)
        return false;
    const int moved = row_top(anchor) - view.top() - anchor_offset;
    if (moved == 0)
        return false;
    QScrollBar* bar = _area->verticalScrollBar();
    const int before = bar->value();
    bar->setValue(before + moved);
    return bar->value() != before;
}

bool VirtualList::_steal_far_row(int index, int want_top, int want_bottom)
{
    if (_made.empty())
        return false;
    // The row at the other end from the one wanted, when it is out of reach:
    // it would be let go a little later anyway.
    const bool from_front = index > _made.front().index;
    Made& far = from_front ? _made.front() : _made.back();
    const int top = row_top(far.index);
    const bool out = from_front ? top + row_height(far.index) < want_top : top > want_bottom;
    if (!out || !far.widget || _holds_focus(far.widget))
        return false;
    _to_spare(far);
    if (from_front)
        _made.erase(_made.begin());
    else
        _made.pop_back();
    return true;
}

void VirtualList::_to_spare(Made& made)
{
    QWidget* row = made.widget;
    made.widget = nullptr;
    Q_EMIT row_hidden(made.index, row);
    _spare.append(row);
}

void VirtualList::_note_height(int index, QWidget* row)
{
    if (!_kinds.isEmpty())
        return;
    if (!_stale[size_t(index)] && _heights[size_t(index)] >= 0)
        return;
    const int height = _measure(row);
    _stale[size_t(index)] = false;
    if (_heights[size_t(index)] != height) {
        _heights[size_t(index)] = height;
        _tops_valid = false;
    }
}

bool VirtualList::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::LayoutRequest:
        // A row's size hint changed (its text, a re-scale): measured anew.
        for (const Made& made : _made) {
            if (made.index < count())
                _stale[size_t(made.index)] = true;
        }
        _sync();
        return true;
    case QEvent::ParentChange:
        _attach();
        break;
    case QEvent::Hide:
        _still();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool VirtualList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _viewport && event->type() == QEvent::Resize)
        _schedule();
    return QWidget::eventFilter(watched, event);
}

void VirtualList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        _sync();
}

void VirtualList::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _sync();
}
