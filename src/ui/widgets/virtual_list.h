#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QVector>
#include <QWidget>

#include <functional>

class DragScrollContainer;

// A long list of fixed-height rows inside a drag-scrolling container that
// makes only the rows near the visible part: each row widget is made on its
// first need and bound to another item as the list moves, so a list of
// thousands costs what a screenful does. Heights are in design pixels and
// follow the interface's scale.
class VirtualList : public QWidget {
    Q_OBJECT
public:
    struct Kind {
        int height = 0;  // design pixels
        std::function<QWidget*()> make;
        std::function<void(QWidget* row, int index)> bind;
    };

    // Becomes the container's widget.
    explicit VirtualList(DragScrollContainer* scroll);

    void set_kinds(const QList<Kind>& kinds);
    void set_kind_height(int kind, int height);
    // One kind per item, in order; every row is bound anew.
    void set_items(const QList<int>& kinds);
    void set_count(int count, int kind = 0);
    int count() const { return int(_kinds_of.size()); }
    // Binds the rows on show again (their items' data changed).
    void rebind();
    void set_gap(int design) { _gap = design; _recompute(); }

    // Rows made so far, and the row now bound to an item (null when that
    // item is not near the view).
    int made() const { return _made; }
    QWidget* row_at(int index) const { return _bound.value(index); }
    QList<int> bound_indexes() const;
    // Top of the item in the list, in window pixels.
    int offset_of(int index) const;
    void scroll_to(int index);
    DragScrollContainer* scroll() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _recompute();
    void _fit();
    void _place();

    QPointer<DragScrollContainer> _scroll;
    QList<Kind> _kinds;
    QList<int> _kinds_of;
    QVector<int> _offsets;  // window pixels; one more than items: the end
    double _scale_seen = 0.0;
    int _gap = 12;
    QHash<int, QWidget*> _bound;
    QList<QList<QWidget*>> _spare;
    int _made = 0;
    bool _placing = false;
};
