#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QList>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

class DragScrollContainer;

// A list of any length in flat memory, for the drag-scrolling lists: the
// caller keeps the data of every row, the list knows only how many there
// are, and a row widget exists only for rows within reach of the view. As
// the view moves, rows that come near are made by the factory (or, when the
// caller gives a rebinder, an idle row is handed the new index) and rows
// that go far are let go. Heights are measured when a row is made and
// remembered; a row never made counts with the estimate, so the scroll bar
// may settle a little as rows are met, while what is on show never jumps.
//
// The list sits in a scroll area, as its widget or anywhere inside it (in a
// column with other content above or below); it finds the area itself.
//
// Lists whose rows have known heights (fixed per kind of row) describe the
// kinds instead of a factory: then nothing is measured, the scroll bar is
// exact from the start, and rows of one kind are bound to other items as
// the list moves.
//
// While the list is dragged or glides, each row on show is painted from a
// picture of it, made once: a drag moves the view a few pixels a frame, and
// painting a row's labels, chips and buttons again for each of those bands
// costs more than the rest of the scroll. The pictures go once the view is
// still; a row whose looks change meanwhile says so with changed().
class VirtualList : public QWidget {
    Q_OBJECT
public:
    // A new row widget showing row `index` of the caller's data.
    using Factory = std::function<QWidget*(int index)>;
    // Shows row `index` on a row made before for another; false: it cannot,
    // a new one is made instead.
    using Rebinder = std::function<bool(QWidget* row, int index)>;

    // One kind of row of known height: how to make one and how to show an
    // item on it.
    struct Kind {
        int height = 0;  // design pixels
        std::function<QWidget*()> make;
        std::function<void(QWidget* row, int index)> bind;
    };

    // Visible heights above and below the view whose rows are kept made.
    static constexpr double DEFAULT_REACH = 1.0;
    // Rows let go wait this many more visible heights away, so a list moved
    // back and forth by a little does not make and drop the same rows.
    static constexpr double DROP_SLACK = 0.5;
    // Idle rows kept for rebinding.
    static constexpr int POOL_LIMIT = 8;
    // The view counts as still this long after its last move.
    static constexpr int STILL_MSEC = 150;

    explicit VirtualList(QWidget* parent = nullptr);
    // Becomes the container's widget.
    explicit VirtualList(DragScrollContainer* scroll);
    ~VirtualList() override;

    // Rows of known heights, by kind; set_items() says which item is of which.
    void set_kinds(const QList<Kind>& kinds);
    void set_kind_height(int kind, int design);
    // One kind per item, in order; every row is bound anew, the view stays.
    void set_items(const QList<int>& kinds);
    void set_count(int count, int kind = 0);
    // Binds the rows on show again (their items' data changed).
    void rebind();
    void set_gap(int design) { set_spacing(design); }
    // Rows made so far, and the row now bound to an item.
    int made() const { return _made_total; }
    QWidget* row_at(int index) const { return row_widget(index); }
    QList<int> bound_indexes() const { return made_rows(); }
    // The item's top in the list; the end of the list for `count()`.
    int offset_of(int index) const;
    DragScrollContainer* scroll() const;

    void set_factory(Factory factory, Rebinder rebinder = {});
    // In design pixels, as every size.
    void set_spacing(double design);
    void set_estimated_height(double design);
    void set_reach(double views);

    int count() const { return int(_heights.size()); }
    // Starts over with this many rows: every row widget goes, heights too.
    void reset(int count);
    void append(int added);
    void insert(int at, int added);
    void remove(int at, int removed);
    // Row `index` shows other data: it is made again (or rebound) and measured.
    void refresh(int index);
    // Every row made again: the data changed as a whole.
    void refresh_all();

    // The widget of a row, when the row is within reach; null otherwise.
    QWidget* row_widget(int index) const;
    // The rows that have a widget now, in order.
    QList<int> made_rows() const;
    int made_count() const { return int(_made.size()); }
    // In this list's coordinates.
    int row_top(int index) const;
    int row_height(int index) const;
    // The row at this height of the list, -1 when none.
    int index_at(int y) const;
    int total_height() const;
    // Scrolls so that the row's top is at the top of the view.
    void scroll_to(int index);
    QAbstractScrollArea* scroll_area() const { return _area; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The flat colour the rows stand on; invalid when they stand on a panel.
    QColor backdrop() const;
    // The looks of a row (or of a widget in one) changed: a picture of it,
    // shown while the list is dragged, is made again.
    static void changed(QWidget* widget);
    // Whether the rows on show are painted from pictures now.
    bool pictured() const { return _pictured; }

Q_SIGNALS:
    // A widget now shows row `index` (made or rebound); the caller connects
    // the row's own signals here.
    void row_shown(int index, QWidget* row);
    // Row `index` loses its widget, which is then destroyed or kept idle.
    void row_hidden(int index, QWidget* row);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Made {
        int index;
        QPointer<QWidget> widget;
    };
    class Picture;

    void _attach();
    void _schedule();
    // Makes and lets go of rows for where the view is, measures what it made
    // and places every made row.
    void _sync();
    // One round of it; true when keeping the view's top row in place moved the view.
    bool _sync_pass();
    // Measures a made row when its height is unknown or stale.
    void _note_height(int index, QWidget* row);
    void _drop_all();
    void _release(Made& made);
    void _retire(QWidget* row);
    // Hands the made row farthest out of reach over to the spares; false when none is.
    bool _steal_far_row(int index, int want_top, int want_bottom);
    // Hands a made row to the spares, for another item in this pass.
    void _to_spare(Made& made);
    QWidget* _take_row(int index);
    int _measure(QWidget* row) const;
    int _estimate() const;
    int _spacing_px() const;
    void _ensure_tops() const;
    void _set_total(int total);
    // Known heights of every row at the current scale; false when none are known.
    bool _apply_known_heights();
    QRect _view() const;
    bool _holds_focus(const QWidget* row) const;
    // The view moved: while dragged, rows are painted from pictures until it is still.
    void _moved();
    void _still();
    // A picture over every made row while pictured; the others go.
    void _place_pictures();

    Factory _factory;
    Rebinder _rebinder;
    double _spacing = 0.0;
    double _estimated = 100.0;
    double _reach = DEFAULT_REACH;

    // Height per row in pixels at the current width; -1: never measured.
    std::vector<int> _heights;
    // Measured at another width or scale: a guess until its row is made again.
    std::vector<bool> _stale;
    mutable std::vector<int> _tops;
    mutable bool _tops_valid = false;
    // Sorted by index.
    std::vector<Made> _made;
    QList<QPointer<QWidget>> _pool;
    // Rows let go in this pass, still shown: rebound to the rows coming into
    // reach in the same pass, they are never hidden and shown again.
    QList<QPointer<QWidget>> _spare;
    int _pool_limit = POOL_LIMIT;
    int _made_total = 0;
    QList<Kind> _kinds;
    QList<int> _kinds_of;
    QPointer<QAbstractScrollArea> _area;
    QPointer<QWidget> _viewport;
    int _measured_width = -1;
    double _measured_scale = 0.0;
    int _total = 0;
    bool _scheduled = false;
    bool _syncing = false;
    bool _pictured = false;
    QTimer _still_timer;
    // The picture over each made row while pictured, and idle ones.
    QHash<const QWidget*, Picture*> _pictures;
    QList<Picture*> _idle_pictures;
};
