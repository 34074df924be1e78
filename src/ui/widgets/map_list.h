#pragma once

#include "catalogue/bs_models.h"
#include "ui/widgets/map_row.h"
#include "ui/widgets/virtual_list.h"

#include <QList>
#include <QPointer>
#include <QSet>

class AppServices;

// A list of maps of any length as map rows, in flat memory: it holds every
// map (and how each is shown), while rows exist only near the view and are
// handed other maps as it moves. The rows' requests come out here with the
// map they concern, whichever row showed it.
class MapList : public VirtualList {
    Q_OBJECT
public:
    // A row's height before it is measured, in design pixels.
    static constexpr int ESTIMATED_ROW_HEIGHT = 136;

    explicit MapList(QWidget* parent = nullptr);

    void set_services(AppServices* services);

    // Every map anew; the view stays where it was, as far as the list reaches.
    void set_maps(const QList<BSModels::MapPtr>& maps, const QList<MapRow::Options>& options = {});
    void append_maps(const QList<BSModels::MapPtr>& maps, const QList<MapRow::Options>& options = {});
    void insert_maps(int at, const QList<BSModels::MapPtr>& maps, const QList<MapRow::Options>& options = {});
    // No maps, and the view back at the top.
    void clear_maps();
    QList<BSModels::MapPtr> maps() const { return _maps; }
    BSModels::MapPtr map_at(int index) const { return _maps.value(index); }
    int index_of(const QString& id) const;
    void set_options(int index, const MapRow::Options& options);

    // A selection box on every row (manage mode); the selection is kept per
    // map id, whichever row shows it.
    void set_selectable(bool selectable);
    bool selectable() const { return _selectable; }
    QSet<QString> selected_ids() const { return _selected; }
    void set_selected(const QString& id, bool selected);
    // These ids marked, every other not.
    void set_selection(const QSet<QString>& ids);
    void clear_selection();

    // The rows on show, in order, and the row showing a map (null when none does).
    QList<MapRow*> rows() const;
    MapRow* row_for(int index) const;
    // The bookmark boxes of the rows on show follow the stores again.
    void refresh_bookmarks();
    // The map's row, if on show, follows its bookmark again.
    void refresh_bookmark(const QString& id);

Q_SIGNALS:
    void open_requested(BSModels::MapPtr map);
    void download_requested(BSModels::MapPtr map);
    void bookmark_requested(BSModels::MapPtr map);
    void extra_requested(BSModels::MapPtr map);
    void selected_changed(BSModels::MapPtr map, bool selected);

private:
    MapRow* _make(int index);
    void _bind(MapRow* row, int index);
    // The mark is kept per map, for rows made or rebound later.
    void _mark(const QString& id, bool selected);

    QPointer<AppServices> _services;
    QList<BSModels::MapPtr> _maps;
    QList<MapRow::Options> _options;
    bool _selectable = false;
    QSet<QString> _selected;
};
