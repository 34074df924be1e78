/*
 * Shows a long list of maps through VirtualList, which asks for a row widget by index and reuses
 * it for other indexes. The lasting state lives here, not in the widgets: maps and options in two
 * lists of equal length, and the selection as a set of map ids. Changes go into these lists before
 * VirtualList is told, because it may call back into _make() or _bind() and read them.
 */
#include "ui/widgets/map_list.h"

#include "app/app_services.h"
#include "ui/shell/app_theme.h"

#include <algorithm>

using BSModels::MapPtr;

MapList::MapList(QWidget* parent) : VirtualList(parent)
{
    set_spacing(AppTheme::GAP);
    set_estimated_height(ESTIMATED_ROW_HEIGHT);
    // The first function makes a row, the second refills an existing one. Returning false says the
    // widget is not a MapRow and could not be reused.
    set_factory([this](int index) { return _make(index); },
                [this](QWidget* row, int index) {
                    auto* map_row = qobject_cast<MapRow*>(row);
                    if (!map_row)
                        return false;
                    _bind(map_row, index);
                    return true;
                });
}

void MapList::set_services(AppServices* services)
{
    _services = services;
    refresh_all();
}

void MapList::set_maps(const QList<MapPtr>& maps, const QList<MapRow::Options>& options)
{
    _maps = maps;
    _options = options;
    // Keeps both lists equally long: 5 maps with 2 options get 3 default ones, and surplus options
    // are cut off. The selection is not touched, so ids that are also in the new list stay marked.
    _options.resize(_maps.size());
    set_count(int(_maps.size()));
}

void MapList::append_maps(const QList<MapPtr>& maps, const QList<MapRow::Options>& options)
{
    if (maps.isEmpty())
        return;
    _maps += maps;
    QList<MapRow::Options> added = options;
    added.resize(maps.size());
    _options += added;
    append(int(maps.size()));
}

void MapList::insert_maps(int at, const QList<MapPtr>& maps, const QList<MapRow::Options>& options)
{
    if (maps.isEmpty())
        return;
    // An index out of range is moved to the nearest end: -1 inserts at the front, 99 in a list of
    // 10 appends.
    at = std::clamp(at, 0, int(_maps.size()));
    QList<MapRow::Options> added = options;
    added.resize(maps.size());
    // Adding i keeps the given order: two maps inserted at 2 land at 2 and 3, and the old item 2
    // moves to 4.
    for (qsizetype i = 0; i < maps.size(); ++i) {
        _maps.insert(at + i, maps.at(i));
        _options.insert(at + i, added.at(i));
    }
    insert(at, int(maps.size()));
}

void MapList::clear_maps()
{
    _maps.clear();
    _options.clear();
    _selected.clear();
    reset(0);
}

// A linear search that skips null maps; -1 means the id is not in the list.
int MapList::index_of(const QString& id) const
{
    for (int i = 0; i < _maps.size(); ++i) {
        if (_maps.at(i) && _maps.at(i)->id == id)
            return i;
    }
    return -1;
}

void MapList::set_options(int index, const MapRow::Options& options)
{
    if (index < 0 || index >= _options.size())
        return;
    _options[index] = options;
    if (MapRow* row = row_for(index))
        _bind(row, index);
}

// Leaving selection mode forgets the chosen ids, so entering it again starts with nothing marked.
void MapList::set_selectable(bool selectable)
{
    if (selectable == _selectable)
        return;
    _selectable = selectable;
    if (!selectable)
        _selected.clear();
    rebind();
}

// The id is recorded even when its row has no widget now; _bind() applies the mark once one is
// made.
void MapList::set_selected(const QString& id, bool selected)
{
    _mark(id, selected);
    const int index = index_of(id);
    if (MapRow* row = row_for(index))
        row->set_selectable(_selectable, selected);
}

void MapList::set_selection(const QSet<QString>& ids)
{
    _selected = ids;
    for (MapRow* row : rows())
        row->set_selectable(_selectable, _selectable && row->map && _selected.contains(row->map->id));
}

void MapList::clear_selection()
{
    _selected.clear();
    for (MapRow* row : rows())
        row->set_selectable(_selectable, false);
}

QList<MapRow*> MapList::rows() const
{
    QList<MapRow*> shown;
    for (const int index : made_rows()) {
        if (auto* row = qobject_cast<MapRow*>(row_widget(index)))
            shown.append(row);
    }
    return shown;
}

MapRow* MapList::row_for(int index) const
{
    return qobject_cast<MapRow*>(row_widget(index));
}

void MapList::refresh_bookmarks()
{
    for (MapRow* row : rows())
        row->refresh_bookmark();
}

void MapList::refresh_bookmark(const QString& id)
{
    for (MapRow* row : rows()) {
        if (row->map && row->map->id == id)
            row->refresh_bookmark();
    }
}

MapRow* MapList::_make(int index)
{
    auto* row = new MapRow(this);
    // The signals carry the map the row shows when it is pressed.
    connect(row, &MapRow::open_requested, this, &MapList::open_requested);
    connect(row, &MapRow::download_requested, this, &MapList::download_requested);
    connect(row, &MapRow::bookmark_requested, this, &MapList::bookmark_requested);
    connect(row, &MapRow::extra_requested, this, &MapList::extra_requested);
    // The set is updated before the signal goes on, so listeners run with the new selection in
    // place.
    connect(row, &MapRow::selected_changed, this, [this](const MapPtr& map, bool selected) {
        if (!map)
            return;
        _mark(map->id, selected);
        Q_EMIT selected_changed(map, selected);
    });
    _bind(row, index);
    return row;
}

// value() gives a null map and default options for an index out of range, where at() would assert.
// The mark is set on each bind because a reused row may still carry that of another map.
void MapList::_bind(MapRow* row, int index)
{
    const MapPtr map = _maps.value(index);
    row->setup(_services, map, _options.value(index));
    row->set_selectable(_selectable, _selectable && map && _selected.contains(map->id));
}

void MapList::_mark(const QString& id, bool selected)
{
    if (selected)
        _selected.insert(id);
    else
        _selected.remove(id);
}
