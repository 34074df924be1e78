/*
 * Shows the maps on the device in three sections (maps, duplicates, the game's playlists) and lets
 * the user filter, mark, delete, update and open them. The data belongs to the catalogue, the
 * update checker and the playlist library in services, and a service may be absent. Their changed
 * signals start a zero-length timer that ends in one _refresh(), which takes fresh data into
 * _view, _groups and _playlist, and the virtual lists bind their rows from those. Removal, update
 * checks and filling a playlist run as coroutines that check the screen still exists after the
 * wait, then refresh it. Marks and busy rows are kept by folder path and shared by the sections
 * that show maps.
 */
#include "ui/screens/library_screen.h"

#include "app/app_services.h"
#include "app/hash_lookup.h"
#include "app/map_updates.h"
#include "catalogue/beatsaver_api.h"
#include "catalogue/bs_util.h"
#include "covers/folder_covers.h"
#include "library/download_manager.h"
#include "net/units.h"
#include "settings/layout_mode.h"
#include "ui/widgets/overlay_layer.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/drag_state.h"
#include "ui/widgets/library_rows.h"
#include "ui/widgets/virtual_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

using Entries = LibraryCatalog::Entries;
using EntryPtr = LibraryCatalog::EntryPtr;

namespace {

// Sizes from 1 GB up are shown in gigabytes with one decimal, so 1610612736 bytes divide to 1.5;
// anything smaller is left to format_bytes. The bound is inclusive: exactly 1073741824 bytes is
// already 1.0.
QString size_text(qint64 bytes)
{
    // The first factor is cast to qint64 so that the product is computed in 64 bits.
    constexpr qint64 GB = qint64(1024) * 1024 * 1024;
    if (bytes >= GB)
        return Units::format_fixed(double(bytes) / double(GB), 1) + QStringLiteral(" ГБ");
    return BSUtil::format_bytes(bytes);
}

// The forms are in the accusative because the word follows the verb in the title of the removal
// question.
QString maps_word(qint64 n)
{
    return BSUtil::plural(n, QStringLiteral("карту"), QStringLiteral("карты"), QStringLiteral("карт"));
}

// The common button of this screen: small font and one minimum height, so that buttons and the
// filter field line up in a flow row.
QPushButton* small_button(const QString& text, bool primary = false)
{
    QPushButton* button = Screen::make_button(text, primary, AppTheme::FONT_SMALL);
    AppTheme::set_min_height(button, 44);
    return button;
}

// A handler for a press that ignores the press ending a drag.
template <typename Action>
auto pressed(Action action)
{
    // The action is captured by copy, so the handler may outlive the scope that made it. The drag
    // is checked when the click arrives, not when the handler is connected: a finger that scrolled
    // and was lifted over a button must not press it.
    return [action] {
        if (!DragState::was_drag())
            action();
    };
}

}  // namespace

LibraryScreen::LibraryScreen(QWidget* parent) : Screen(parent) {}

LibraryScreen::~LibraryScreen() = default;

QString LibraryScreen::screen_title() const
{
    return QStringLiteral("Библиотека");
}

QString LibraryScreen::screen_subtitle() const
{
    return QStringLiteral("карты на устройстве");
}

// ---- building -------------------------------------------------------------------

void LibraryScreen::build()
{
    // Stays null when there are no services; the code below checks _catalog before use and shows
    // that the library is unavailable instead.
    _catalog = services ? services->library.data() : nullptr;
    // One cover source serves the map rows of both the maps and the duplicates list; it is handed
    // to them in _make_map_row().
    _covers = new FolderCovers({}, this);
    _refresh_timer = new QTimer(this);
    _refresh_timer->setSingleShot(true);
    // A zero interval fires on the next pass of the event loop, so a burst of changed signals from
    // one operation makes one refresh instead of one per signal.
    _refresh_timer->setInterval(0);
    connect(_refresh_timer, &QTimer::timeout, this, &LibraryScreen::_refresh);
    _status_timer = new QTimer(this);
    _status_timer->setSingleShot(true);
    _status_timer->setInterval(STATUS_MS);
    // While a removal or a playlist fill is still running the timer starts over instead of hiding
    // the line, so progress text does not vanish half way. The first timeout after the work has
    // ended hides it.
    connect(_status_timer, &QTimer::timeout, this, [this] {
        if (_removing || (services && services->game_playlists && services->game_playlists->filling()))
            _status_timer->start();
        else
            _status->setVisible(false);
    });

    // Head: sections and the figures of the volume.
    QFrame* head = make_panel();
    auto* head_layout = new QVBoxLayout(head);
    AppTheme::set_margins(head_layout, 0, 0, 0, 0);
    AppTheme::set_spacing(head_layout, 8);
    QWidget* sections = make_flow_row(8);
    // The order must match the Section values, since the index is cast to Section on a click and
    // in _style_section_buttons(). _refresh_groups() and _refresh_playlists() also address buttons
    // 1 and 2 by number to put counts in their texts.
    const QStringList names{QStringLiteral("Карты"), QStringLiteral("Дубликаты"), QStringLiteral("Плейлисты игры")};
    for (int i = 0; i < names.size(); ++i) {
        QPushButton* button = small_button(names.at(i));
        connect(button, &QPushButton::clicked, this, pressed([this, i] { show_section(Section(i)); }));
        sections->layout()->addWidget(button);
        _section_buttons.append(button);
    }
    _stats = make_label(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _stats->setObjectName(QStringLiteral("LibraryStats"));
    sections->layout()->addWidget(_stats);
    head_layout->addWidget(sections);
    _status = make_wrapped_label(QString(), AppTheme::FONT_SMALL, AppTheme::ACCENT);
    _status->setVisible(false);
    head_layout->addWidget(_status);
    _body->addWidget(head);

    // The pages must exist before show_section() is called at the end of build(), because it uses
    // the three page pointers without checking them.
    _maps_page = _build_maps();
    _duplicates_page = _build_duplicates();
    _playlists_page = _build_playlists();
    _body->addWidget(_maps_page, 1);
    _body->addWidget(_duplicates_page, 1);
    _body->addWidget(_playlists_page, 1);

    if (_catalog) {
        connect(_catalog, &LibraryCatalog::changed, this, &LibraryScreen::_schedule_refresh);
        // Rewrites the status line that _remove() opened with "0 из N". Setting the text also
        // restarts the hide timer.
        connect(_catalog, &LibraryCatalog::remove_progress, this, [this](int done, int total) {
            _set_status(QStringLiteral("Удаляю: %1 из %2…").arg(done).arg(total));
        });
    }
    if (MapUpdates* updates = services ? services->map_updates.data() : nullptr) {
        connect(updates, &MapUpdates::changed, this, &LibraryScreen::_schedule_refresh);
        // Progress of a check changes only the text of the update line, so the lists are not
        // rebuilt for it.
        connect(updates, &MapUpdates::progress, this, [this](int, int) { _refresh_update_line(); });
        connect(updates, &MapUpdates::update_finished, this, [this](const QString&, bool ok, const QString& message) {
            if (ok)
                notify(message);
            else
                notify_failure(message);
            // Done after a failed update as well as a good one. The reread playlists come back
            // through their own changed signal and so through the scheduled refresh.
            if (services && services->game_playlists)
                services->game_playlists->refresh();
        });
    }
    if (GamePlaylistLibrary* playlists = services ? services->game_playlists.data() : nullptr)
        connect(playlists, &GamePlaylistLibrary::changed, this, &LibraryScreen::_schedule_refresh);
    // With a playlist open the end of any job leads to a refresh, as the job may have brought one
    // of its songs. With none open only jobs that replace a folder count. Jobs still active are
    // skipped, so download progress does not rebuild the lists.
    if (services && services->downloads)
        connect(services->downloads, &DownloadManager::job_updated, this, [this](const DownloadManager::JobPtr& job) {
            // Only the end of a job of this tab's own changes a row.
            if (job && !job->is_active() && (!job->replace_folder.isEmpty() || _playlist))
                _schedule_refresh();
        });

    // Hides the two pages that are not current; until this call nothing has chosen between the
    // three.
    show_section(Section::Maps);
    _style_sort_buttons();
    _refresh();
}

// Builds the maps page from top to bottom: filter, sort and update buttons, then the line about
// marks, the text for an empty list, and the list itself. The texts and enabled states that depend
// on data are left to _refresh_maps() and _refresh_update_line().
QWidget* LibraryScreen::_build_maps()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    AppTheme::set_margins(layout, 0, 0, 0, 0);
    AppTheme::set_spacing(layout, 8);

    QWidget* tools = make_flow_row(8);
    _filter = new QLineEdit;
    _filter->setPlaceholderText(QStringLiteral("Фильтр: песня, исполнитель, маппер"));
    _filter->setClearButtonEnabled(true);
    AppTheme::style_line_edit(_filter, AppTheme::FONT_SMALL);
    AppTheme::set_min_size(_filter, 300, 44);
    // Typing goes through the same set_filter() that code may call directly; that method also
    // writes the text back into the field and breaks the loop itself.
    connect(_filter, &QLineEdit::textChanged, this, &LibraryScreen::set_filter);
    tools->layout()->addWidget(_filter);
    const QStringList sorts{QStringLiteral("Новые"), QStringLiteral("По названию"), QStringLiteral("По размеру")};
    for (int i = 0; i < sorts.size(); ++i) {
        QPushButton* button = small_button(sorts.at(i));
        // The index is cast to LibraryCatalog::Sort, so the buttons must stand in the order of its
        // values.
        connect(button, &QPushButton::clicked, this, pressed([this, i] { set_sort(LibraryCatalog::Sort(i)); }));
        tools->layout()->addWidget(button);
        _sort_buttons.append(button);
    }
    _check = small_button(QStringLiteral("Проверить обновления"));
    connect(_check, &QPushButton::clicked, this, pressed([this] { check_updates(); }));
    tools->layout()->addWidget(_check);
    _update_all = small_button(QStringLiteral("Обновить все"), true);
    connect(_update_all, &QPushButton::clicked, this, pressed([this] { update_all(); }));
    tools->layout()->addWidget(_update_all);
    layout->addWidget(tools);

    QWidget* marks = make_flow_row(8);
    _marked_line = make_label(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT);
    _marked_line->setObjectName(QStringLiteral("MarkedLine"));
    marks->layout()->addWidget(_marked_line);
    _mark_all = small_button(QStringLiteral("Отметить все"));
    connect(_mark_all, &QPushButton::clicked, this, pressed([this] { mark_all_shown(); }));
    marks->layout()->addWidget(_mark_all);
    _clear_marks = small_button(QStringLiteral("Снять отметки"));
    connect(_clear_marks, &QPushButton::clicked, this, pressed([this] { clear_marks(); }));
    marks->layout()->addWidget(_clear_marks);
    _remove_marked = small_button(QStringLiteral("Удалить отмеченные"));
    AppTheme::style_button_danger(_remove_marked, AppTheme::FONT_SMALL);
    connect(_remove_marked, &QPushButton::clicked, this, pressed([this] { ask_remove_marked(); }));
    marks->layout()->addWidget(_remove_marked);
    _update_line = make_label(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _update_line->setObjectName(QStringLiteral("UpdateLine"));
    marks->layout()->addWidget(_update_line);
    layout->addWidget(marks);

    _maps_empty = make_wrapped_label(QString(), AppTheme::FONT_BODY, AppTheme::TEXT_MUTED);
    _maps_empty->setVisible(false);
    layout->addWidget(_maps_empty);

    auto* scroll = new DragScrollContainer;
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _maps_list = new VirtualList(scroll);
    // The list has a single kind of row. Binding uses value(), which gives a null entry for an
    // index past the end of _view, and _bind_map() leaves the row alone in that case. The height
    // is the landscape one until apply_layout() sets it by orientation.
    _maps_list->set_kinds({{LibraryRow::height_for(false), [this] { return _make_map_row(); },
                            [this](QWidget* row, int index) {
                                _bind_map(static_cast<LibraryRow*>(row), _view.value(index));
                            }}});
    layout->addWidget(scroll, 1);
    return page;
}

// Builds one list that mixes two kinds of rows: a head for a group and a map row for each copy in
// it. The kinds' numbers come from the order in set_kinds(): 0 is the head, 1 the copy, and both
// _refresh_groups() and apply_layout() rely on that.
QWidget* LibraryScreen::_build_duplicates()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    AppTheme::set_margins(layout, 0, 0, 0, 0);
    AppTheme::set_spacing(layout, 8);
    layout->addWidget(make_wrapped_label(
        QStringLiteral("Одна и та же карта (тот же id или хеш) в нескольких папках одной игры. «Оставить одну» "
                       "удаляет остальные копии и оставляет новейшую полную."),
        AppTheme::FONT_SMALL));
    _groups_empty = make_wrapped_label(QStringLiteral("Дубликатов нет: каждая карта лежит в одной папке."),
                                       AppTheme::FONT_BODY, AppTheme::TEXT_MUTED);
    layout->addWidget(_groups_empty);
    auto* scroll = new DragScrollContainer;
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _groups_list = new VirtualList(scroll);
    VirtualList::Kind head;
    head.height = GroupRow::HEIGHT;
    head.make = [this] {
        auto* row = new GroupRow;
        connect(row, &GroupRow::keep_requested, this, &LibraryScreen::ask_keep_one);
        return row;
    };
    head.bind = [this](QWidget* widget, int index) {
        auto* row = static_cast<GroupRow*>(widget);
        const GroupItem item = _group_items.value(index);
        // The index is translated through _group_items into a group and a member. A group out of
        // range leaves the row as it was, so a row asked for with no matching item cannot read
        // past _groups.
        if (item.group < 0 || item.group >= _groups.size())
            return;
        const LibraryCatalog::Group& group = _groups.at(item.group);
        const int copies = int(group.entries.size());
        // The head is busy during any removal, not only one in its own group, because
        // ask_keep_one() refuses to start while _removing is set.
        bool busy = _removing;
        for (const EntryPtr& entry : group.entries)
            busy = busy || _busy.contains(entry->path());
        row->bind(item.group,
                  QStringLiteral("«%1» — копий: %2").arg(group.keep->title(), QString::number(copies)),
                  QStringLiteral("%1 · лишние занимают %2")
                      .arg(LibraryCatalog::place_label(group.keep->place), BSUtil::format_bytes(group.spare_bytes)),
                  busy);
    };
    VirtualList::Kind member;
    member.height = LibraryRow::height_for(false);
    member.make = [this] { return _make_map_row(); };
    member.bind = [this](QWidget* widget, int index) {
        const GroupItem item = _group_items.value(index);
        if (item.group < 0 || item.group >= _groups.size())
            return;
        // The copy is taken with value(), so a member of -1, which marks a head, would give a null
        // entry that _bind_map() ignores.
        _bind_map(static_cast<LibraryRow*>(widget), _groups.at(item.group).entries.value(item.member));
    };
    _groups_list->set_kinds({head, member});
    layout->addWidget(scroll, 1);
    return page;
}

// Builds one list with two uses: the playlists of the game (kind 0), or the songs of the open
// playlist (kind 1). The panel with the title, the counts and the fill button is shown only while
// a playlist is open. _refresh_playlists() switches between the two.
QWidget* LibraryScreen::_build_playlists()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    AppTheme::set_margins(layout, 0, 0, 0, 0);
    AppTheme::set_spacing(layout, 8);

    QWidget* line = make_flow_row(8);
    _playlists_line = make_wrapped_label(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    line->layout()->addWidget(_playlists_line);
    _playlists_reread = small_button(QStringLiteral("Прочитать заново"));
    connect(_playlists_reread, &QPushButton::clicked, this, pressed([this] {
        if (services && services->game_playlists)
            services->game_playlists->refresh();
    }));
    line->layout()->addWidget(_playlists_reread);
    layout->addWidget(line);

    _playlist_head = make_panel(AppTheme::SURFACE_RAISED);
    auto* head = new QVBoxLayout(_playlist_head);
    AppTheme::set_margins(head, 0, 0, 0, 0);
    AppTheme::set_spacing(head, 6);
    _playlist_title = make_label(QString(), AppTheme::FONT_SUBHEADING, AppTheme::TEXT);
    head->addWidget(_playlist_title);
    _playlist_counts = make_wrapped_label(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    head->addWidget(_playlist_counts);
    QWidget* buttons = make_flow_row(8);
    _playlists_back = small_button(QStringLiteral("‹ Все плейлисты"));
    connect(_playlists_back, &QPushButton::clicked, this, pressed([this] { close_playlist(); }));
    buttons->layout()->addWidget(_playlists_back);
    _fill = small_button(QStringLiteral("Докачать недостающие"), true);
    connect(_fill, &QPushButton::clicked, this, pressed([this] { fill_missing(); }));
    buttons->layout()->addWidget(_fill);
    head->addWidget(buttons);
    _playlist_head->setVisible(false);
    layout->addWidget(_playlist_head);

    _playlists_empty = make_wrapped_label(QString(), AppTheme::FONT_BODY, AppTheme::TEXT_MUTED);
    _playlists_empty->setVisible(false);
    layout->addWidget(_playlists_empty);

    auto* scroll = new DragScrollContainer;
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _playlists_list = new VirtualList(scroll);
    VirtualList::Kind playlist;
    playlist.height = PlaylistRow::height_for(false);
    playlist.make = [this] {
        auto* row = new PlaylistRow;
        connect(row, &PlaylistRow::open_requested, this, &LibraryScreen::open_playlist);
        return row;
    };
    playlist.bind = [this](QWidget* widget, int index) {
        GamePlaylistLibrary* library = services ? services->game_playlists.data() : nullptr;
        if (!library)
            return;
        // The playlists are asked from the library at each bind instead of being kept here, so an
        // index that no longer exists yields null and the row is skipped.
        const GamePlaylistLibrary::PlaylistPtr item = library->playlists().value(index);
        if (item)
            static_cast<PlaylistRow*>(widget)->bind(item, library->installed_count(*item),
                                                    library->missing_count(*item), portrait());
    };
    VirtualList::Kind song;
    song.height = SongRow::HEIGHT;
    song.make = [this] {
        auto* row = new SongRow;
        connect(row, &SongRow::open_requested, this, [this](int index) { _open_song(index); });
        return row;
    };
    song.bind = [this](QWidget* widget, int index) {
        GamePlaylistLibrary* library = services ? services->game_playlists.data() : nullptr;
        // _playlist can be null or shorter than the list expects, hence the check before at().
        if (!library || !_playlist || index >= _playlist->songs.size())
            return;
        const GamePlaylistLibrary::Song& item = _playlist->songs.at(index);
        static_cast<SongRow*>(widget)->bind(index, item, library->state(item));
    };
    _playlists_list->set_kinds({playlist, song});
    layout->addWidget(scroll, 1);
    return page;
}

// Makes a row without data for either list that shows maps; _bind_map() fills it later and again
// whenever the list reuses it. The signals carry the entry itself, so the handlers do not depend
// on the row's place in the list.
LibraryRow* LibraryScreen::_make_map_row()
{
    auto* row = new LibraryRow(_covers);
    connect(row, &LibraryRow::open_requested, this, [this](const EntryPtr& entry) { open_entry(entry); });
    connect(row, &LibraryRow::mark_toggled, this, &LibraryScreen::set_marked);
    connect(row, &LibraryRow::delete_requested, this, [this](const EntryPtr& entry) { ask_remove({entry}); });
    connect(row, &LibraryRow::update_requested, this, [this](const EntryPtr& entry) { update_entry(entry); });
    return row;
}

void LibraryScreen::_bind_map(LibraryRow* row, const EntryPtr& entry)
{
    if (!row || !entry)
        return;
    LibraryRow::State state;
    // Looked up by folder path, so a mark or a busy state holds even if the catalogue hands out
    // another entry object for the same folder.
    state.marked = _marked.contains(entry->path());
    state.busy = _busy.contains(entry->path());
    if (MapUpdates* updates = services ? services->map_updates.data() : nullptr) {
        // A map without a hash can have neither an update nor a "gone" state here, as both are
        // looked up by hash. Whether it is being updated is asked by path and works without one.
        state.update = !entry->hash.isEmpty() && updates->update_for(entry->hash).has_value();
        state.updating = updates->updating(entry->path());
        state.gone = !entry->hash.isEmpty() && updates->is_gone(entry->hash);
    }
    // The copy to be kept is marked only among duplicates; in the maps list the same entry shows
    // no such mark. The comparison is by pointer, so _groups must hold the same entry objects that
    // the rows are bound to.
    if (_section == Section::Duplicates) {
        for (const LibraryCatalog::Group& group : std::as_const(_groups))
            if (group.keep == entry)
                state.keep = true;
    }
    row->bind(entry, state, portrait());
}

// Adapts the lists to portrait or landscape. The height of a kind is set before the rebind,
// because the bind passes portrait() to the row and the two must agree. Group heads and songs have
// one height for both orientations, so only kind 1 of the duplicates and kind 0 of the playlists
// change.
void LibraryScreen::apply_layout()
{
    const bool tall = portrait();
    if (_maps_list) {
        _maps_list->set_kind_height(0, LibraryRow::height_for(tall));
        _maps_list->rebind();
    }
    if (_groups_list) {
        _groups_list->set_kind_height(1, LibraryRow::height_for(tall));
        _groups_list->rebind();
    }
    if (_playlists_list) {
        _playlists_list->set_kind_height(0, PlaylistRow::height_for(tall));
        _playlists_list->rebind();
    }
    if (_filter)
        AppTheme::set_min_width(_filter, tall ? 660 : 300);
}

void LibraryScreen::resizeEvent(QResizeEvent* event)
{
    Screen::resizeEvent(event);
    // The confirmation lies over the screen and not in the body's layout, so it has to be placed
    // again by hand when the size changes.
    if (_confirm)
        _confirm->place();
}

// ---- showing ----------------------------------------------------------------------

void LibraryScreen::on_resume()
{
    // The first visit loads the catalogue and later ones only refresh it, which catches maps that
    // appeared or went while the screen was away.
    if (_catalog) {
        if (_catalog->loaded())
            _catalog->refresh();
        else
            _catalog->load();
    }
    if (services && services->game_playlists)
        services->game_playlists->refresh();
    // Asked only with a loaded catalogue. On the first visit loading has just begun, and the check
    // is then made by _refresh() once the catalogue is loaded and not scanning.
    if (services && services->map_updates && _catalog && _catalog->loaded())
        services->map_updates->check_if_due();
    // Shows what is known now, such as the "reading" texts, without waiting for the signals of the
    // work started above.
    _refresh();
}

// Switches the page. _section is set first, because the button styles and the refresh at the end
// read it: _bind_map() decides by it whether to mark the copy that is kept.
void LibraryScreen::show_section(Section section)
{
    _section = section;
    _maps_page->setVisible(section == Section::Maps);
    _duplicates_page->setVisible(section == Section::Duplicates);
    _playlists_page->setVisible(section == Section::Playlists);
    _style_section_buttons();
    // The playlists are read on the first visit to their section unless that is already done or
    // under way, so switching back and forth does not read the folder again.
    if (section == Section::Playlists && services && services->game_playlists
        && !services->game_playlists->loaded() && !services->game_playlists->reading())
        services->game_playlists->refresh();
    _refresh();
}

void LibraryScreen::_style_section_buttons()
{
    for (int i = 0; i < _section_buttons.size(); ++i) {
        if (Section(i) == _section)
            AppTheme::style_button_primary(_section_buttons.at(i), AppTheme::FONT_SMALL);
        else
            AppTheme::style_button_secondary(_section_buttons.at(i), AppTheme::FONT_SMALL);
    }
}

// Pressing the active sort turns its order round; pressing another selects it in its normal order.
// From "Новые" a second press gives "Старые", then "По размеру" starts unreversed, and a return to
// "Новые" is unreversed too.
void LibraryScreen::set_sort(LibraryCatalog::Sort sort)
{
    if (sort == _sort)
        _reversed = !_reversed;
    else {
        _sort = sort;
        _reversed = false;
    }
    _style_sort_buttons();
    _refresh_maps();
    // After a new order the old scroll position would show unrelated maps, so the list starts from
    // the top.
    if (_maps_list)
        _maps_list->scroll_to(0);
}

// Only the active button can show its reversed name; the others go back to the normal one. Both
// lists of names are indexed by the Sort value and must stay in the same order and length as the
// buttons.
void LibraryScreen::_style_sort_buttons()
{
    const QStringList names{QStringLiteral("Новые"), QStringLiteral("По названию"), QStringLiteral("По размеру")};
    const QStringList turned{QStringLiteral("Старые"), QStringLiteral("По названию ↑"), QStringLiteral("Меньшие")};
    for (int i = 0; i < _sort_buttons.size(); ++i) {
        QPushButton* button = _sort_buttons.at(i);
        const bool active = LibraryCatalog::Sort(i) == _sort;
        button->setText(active && _reversed ? turned.at(i) : names.at(i));
        if (active)
            AppTheme::style_button_primary(button, AppTheme::FONT_SMALL);
        else
            AppTheme::style_button_secondary(button, AppTheme::FONT_SMALL);
    }
}

void LibraryScreen::set_filter(const QString& text)
{
    // Ends the loop between the field and this method: writing into the field emits textChanged,
    // which calls back with the same text and returns here. For that _filter_text must be assigned
    // before the field is changed.
    if (text == _filter_text)
        return;
    _filter_text = text;
    if (_filter && _filter->text() != text)
        _filter->setText(text);
    _refresh_maps();
    if (_maps_list)
        _maps_list->scroll_to(0);
}

void LibraryScreen::_schedule_refresh()
{
    // A timer already running is left alone, so a steady stream of signals cannot keep pushing the
    // refresh back.
    if (_refresh_timer && !_refresh_timer->isActive())
        _refresh_timer->start();
}

// Brings the whole screen up to date, hidden sections included, since the section buttons show
// counts of pages that are not on view.
void LibraryScreen::_refresh()
{
    if (!_maps_list)
        return;
    // A refresh made directly also covers one that was scheduled, so the pending one is dropped.
    if (_refresh_timer)
        _refresh_timer->stop();
    _refresh_maps();
    _refresh_groups();
    _refresh_playlists();
    _refresh_counts();
    _refresh_update_line();
    // One automatic check for updates in the life of the screen, made when the catalogue has been
    // read, its scan is over and the screen is visible. Until these hold together the flag stays
    // unset and a later refresh tries again.
    if (!_update_checked_once && _catalog && _catalog->loaded() && !_catalog->scanning() && services
        && services->map_updates && isVisible()) {
        _update_checked_once = true;
        services->map_updates->check_if_due();
    }
}

void LibraryScreen::_refresh_maps()
{
    if (!_maps_list)
        return;
    // Must be replaced before set_count() below, because binding a row reads the entry from _view
    // by index.
    _view = _catalog ? _catalog->view(_sort, _reversed, _filter_text) : Entries();
    // Marks of maps that are gone go with them.
    if (_catalog) {
        // The test is against the whole catalogue and not against _view, so marks survive when the
        // filter hides their maps. The marked total and the removal therefore cover hidden maps
        // too. erase() returns the next iterator, which keeps the loop valid while it removes.
        for (auto it = _marked.begin(); it != _marked.end();)
            it = _catalog->find(*it) ? std::next(it) : _marked.erase(it);
    }
    _maps_list->set_count(int(_view.size()));
    // The order of the cases matters: a catalogue not loaded yet is tested before the count,
    // otherwise a library still being read would be reported as having no maps. The filter is
    // blamed only when maps exist but none passed it.
    QString empty;
    if (!_catalog)
        empty = QStringLiteral("Библиотека недоступна.");
    else if (!_catalog->loaded())
        empty = QStringLiteral("Читаю папки с картами…");
    else if (_catalog->count() == 0)
        empty = QStringLiteral("Карт пока нет: найди их во вкладке «Поиск» и нажми «Скачать».");
    else if (_view.isEmpty())
        empty = QStringLiteral("По фильтру «%1» ничего не нашлось.").arg(_filter_text.trimmed());
    _maps_empty->setText(empty);
    _maps_empty->setVisible(!empty.isEmpty());

    qint64 marked_bytes = 0;
    for (const QString& path : std::as_const(_marked))
        if (const EntryPtr entry = _catalog ? _catalog->find(path) : nullptr)
            marked_bytes += entry->bytes;
    _marked_line->setText(_marked.isEmpty() ? QStringLiteral("Отмечено: 0")
                                            : QStringLiteral("Отмечено: %1 (%2)")
                                                  .arg(QString::number(_marked.size()), size_text(marked_bytes)));
    // During a removal marks can still be set and cleared, but a second removal cannot be started.
    _remove_marked->setEnabled(!_marked.isEmpty() && !_removing);
    _clear_marks->setEnabled(!_marked.isEmpty());
    _mark_all->setEnabled(!_view.isEmpty());
}

// Flattens the groups into one run of rows. Two groups with 2 and 3 copies give seven rows: head,
// copy, copy, head, copy, copy, copy, with kinds 0 1 1 0 1 1 1. The items {0,-1}, {0,0}, {0,1},
// {1,-1} and so on lead each row back to its group and member.
void LibraryScreen::_refresh_groups()
{
    if (!_groups_list)
        return;
    _groups = _catalog ? _catalog->duplicates() : QList<LibraryCatalog::Group>();
    _group_items.clear();
    QList<int> kinds;
    for (int g = 0; g < _groups.size(); ++g) {
        _group_items.append({g, -1});
        kinds.append(0);
        for (int m = 0; m < _groups.at(g).entries.size(); ++m) {
            _group_items.append({g, m});
            kinds.append(1);
        }
    }
    // Called once _groups and _group_items are complete, since binding reads both.
    _groups_list->set_items(kinds);
    _groups_empty->setVisible(_groups.isEmpty());
    // The number on the button counts groups, not copies: one map lying in three folders adds 1.
    if (_section_buttons.size() > 1)
        _section_buttons.at(1)->setText(_groups.isEmpty() ? QStringLiteral("Дубликаты")
                                                          : QStringLiteral("Дубликаты: %1").arg(_groups.size()));
}

void LibraryScreen::_refresh_playlists()
{
    if (!_playlists_list)
        return;
    GamePlaylistLibrary* library = services ? services->game_playlists.data() : nullptr;
    const QList<GamePlaylistLibrary::PlaylistPtr> playlists = library ? library->playlists() : QList<GamePlaylistLibrary::PlaylistPtr>();
    // The open playlist is swapped for the newly read object with the same path. If none is found,
    // the old object stays, so the page keeps its last known songs instead of closing under the
    // user.
    if (_playlist && library) {
        // The file may have been read again (a hash rewritten).
        if (const GamePlaylistLibrary::PlaylistPtr again = library->find(_playlist->path))
            _playlist = again;
    }
    if (_section_buttons.size() > 2)
        _section_buttons.at(2)->setText(playlists.isEmpty() ? QStringLiteral("Плейлисты игры")
                                                            : QStringLiteral("Плейлисты игры: %1").arg(playlists.size()));
    _playlists_line->setText(library ? QStringLiteral("Плейлистов в папке игры: %1 · %2")
                                           .arg(QString::number(playlists.size()), library->folder())
                                     : QStringLiteral("Плейлисты недоступны"));
    _playlist_head->setVisible(bool(_playlist));
    if (_playlist) {
        const int installed = library ? library->installed_count(*_playlist) : 0;
        const int missing = library ? library->missing_count(*_playlist) : 0;
        int gone = 0;
        if (library)
            for (const GamePlaylistLibrary::Song& song : _playlist->songs)
                gone += library->state(song) == GamePlaylistLibrary::SongState::Gone ? 1 : 0;
        _playlist_title->setText(_playlist->title);
        QString counts = QStringLiteral("Карт: %1 · скачано: %2 · не хватает: %3")
                             .arg(QString::number(_playlist->songs.size()), QString::number(installed),
                                  QString::number(missing));
        if (gone > 0)
            counts += QStringLiteral(" · нет на BeatSaver: %1").arg(gone);
        _playlist_counts->setText(counts);
        _fill->setText(missing > 0 ? QStringLiteral("Докачать недостающие (%1)").arg(missing)
                                   : QStringLiteral("Докачать недостающие"));
        // Disabled while a fill is running, whichever playlist it was started for, as filling()
        // belongs to the library and not to one playlist.
        _fill->setEnabled(missing > 0 && library && !library->filling());
        const int songs = int(_playlist->songs.size());
        // _playlists_shown tells what the list holds: 1 for songs, 0 for playlists, -1 for "set it
        // anew". With the same content kind and the same length the rows are only bound again;
        // otherwise the list gets a new count and kind. The mode is stored after the list was set.
        if (_playlists_shown != 1 || _playlists_list->count() != songs)
            _playlists_list->set_count(songs, 1);
        else
            _playlists_list->rebind();
        _playlists_shown = 1;
        _playlists_empty->setText(QStringLiteral("В плейлисте нет карт."));
        _playlists_empty->setVisible(songs == 0);
    } else {
        if (_playlists_shown != 0 || _playlists_list->count() != playlists.size())
            _playlists_list->set_count(int(playlists.size()), 0);
        else
            _playlists_list->rebind();
        _playlists_shown = 0;
        QString empty;
        // While the library is still reading, an empty list does not yet mean an empty folder, so
        // this case is tested first.
        if (library && !library->loaded())
            empty = QStringLiteral("Читаю плейлисты…");
        else if (playlists.isEmpty())
            empty = QStringLiteral("В папке плейлистов игры пока ничего нет. Плейлист можно сохранить во вкладках "
                                   "«Закладки» и «Импорт».");
        _playlists_empty->setText(empty);
        _playlists_empty->setVisible(!empty.isEmpty());
    }
}

void LibraryScreen::_refresh_counts()
{
    if (!_stats)
        return;
    if (!_catalog) {
        _stats->setText(QString());
        return;
    }
    if (!_catalog->loaded()) {
        _stats->setText(QStringLiteral("Читаю папки с картами…"));
        return;
    }
    QStringList parts;
    const LibraryCatalog::Volume volume = _catalog->volume();
    // A negative value means the free space is unknown, and that part is left out; zero is shown
    // as a real figure.
    if (volume.free >= 0)
        parts.append(QStringLiteral("Свободно: %1").arg(size_text(volume.free)));
    parts.append(QStringLiteral("карты занимают: %1").arg(size_text(_catalog->used_bytes())));
    parts.append(QStringLiteral("карт: %1").arg(_catalog->count()));
    _stats->setText(parts.join(QStringLiteral(" · ")));
}

// Chooses one text by priority: a running check, then the result of the last one, then hashing,
// and last that nothing was checked. Hashing is thus mentioned only until there has been a first
// check.
void LibraryScreen::_refresh_update_line()
{
    if (!_update_line)
        return;
    MapUpdates* updates = services ? services->map_updates.data() : nullptr;
    if (!updates) {
        _update_line->setText(QString());
        _check->setEnabled(false);
        _update_all->setVisible(false);
        return;
    }
    const int outdated = int(updates->outdated().size());
    QString text;
    if (updates->checking())
        text = QStringLiteral("Проверяю обновления: запрос %1 из %2…")
                   .arg(updates->batches_done())
                   .arg(updates->batches_total());
    else if (updates->last_check().isValid())
        text = QStringLiteral("Проверено %1 · новых версий: %2")
                   .arg(updates->last_check().toLocalTime().toString(QStringLiteral("dd.MM HH:mm")))
                   .arg(outdated);
    else if (_catalog && _catalog->hashing())
        text = QStringLiteral("Считаю хеши карт других программ…");
    else
        text = QStringLiteral("Обновления ещё не проверялись");
    _update_line->setText(text);
    // Two conditions, because updates->checking() also covers checks not started by this button,
    // while _checking covers the whole of check_updates() on this screen, from the press until the
    // reply is handled.
    _check->setEnabled(!updates->checking() && !_checking);
    _update_all->setText(outdated > 0 ? QStringLiteral("Обновить все (%1)").arg(outdated)
                                      : QStringLiteral("Обновить все"));
    _update_all->setEnabled(outdated > 0);
}

// Sets the line's text and colour together, so the red of an earlier failure does not stay on the
// next message. An empty text hides the line at once.
void LibraryScreen::_set_status(const QString& text, bool failure)
{
    _status->setText(text);
    AppTheme::set_text_color(_status, failure ? AppTheme::DANGER : AppTheme::ACCENT);
    _status->setVisible(!text.isEmpty());
    // A result goes after a while like the status line's; progress stays while it runs.
    _status_timer->start();
}

// ---- rows -------------------------------------------------------------------------

LibraryRow* LibraryScreen::row_for(const EntryPtr& entry) const
{
    // Searches only the rows bound at the moment, so a map scrolled out of view gives null even
    // though it is in the library. Entries are compared by pointer.
    for (LibraryRow* row : map_rows())
        if (row->entry() == entry)
            return row;
    return nullptr;
}

// Takes the rows from the duplicates list in that section and from the maps list in the other two.
// The cast drops the group heads, which share a list with the copies.
QList<LibraryRow*> LibraryScreen::map_rows() const
{
    QList<LibraryRow*> rows;
    VirtualList* list = _section == Section::Duplicates ? _groups_list : _maps_list;
    if (!list)
        return rows;
    for (int index : list->bound_indexes())
        if (auto* row = qobject_cast<LibraryRow*>(list->row_at(index)))
            rows.append(row);
    return rows;
}

QList<GroupRow*> LibraryScreen::group_rows() const
{
    QList<GroupRow*> rows;
    for (int index : _groups_list->bound_indexes())
        if (auto* row = qobject_cast<GroupRow*>(_groups_list->row_at(index)))
            rows.append(row);
    return rows;
}

// Playlists and songs take turns in the same list, so the cast decides: with a playlist open its
// song rows do not pass here, and song_rows() is the one to return them.
QList<PlaylistRow*> LibraryScreen::playlist_rows() const
{
    QList<PlaylistRow*> rows;
    for (int index : _playlists_list->bound_indexes())
        if (auto* row = qobject_cast<PlaylistRow*>(_playlists_list->row_at(index)))
            rows.append(row);
    return rows;
}

QList<SongRow*> LibraryScreen::song_rows() const
{
    QList<SongRow*> rows;
    for (int index : _playlists_list->bound_indexes())
        if (auto* row = qobject_cast<SongRow*>(_playlists_list->row_at(index)))
            rows.append(row);
    return rows;
}

// ---- marks and removal ------------------------------------------------------------

void LibraryScreen::set_marked(const EntryPtr& entry, bool marked)
{
    if (!entry)
        return;
    if (marked)
        _marked.insert(entry->path());
    else
        _marked.remove(entry->path());
    // Besides rebinding the rows this recounts the marked maps and their size and sets the buttons
    // that depend on marks.
    _refresh_maps();
}

// Adds the maps that pass the current filter to the marks already there. Filtering for one mapper,
// marking all, then doing the same for another leaves the maps of both marked.
void LibraryScreen::mark_all_shown()
{
    for (const EntryPtr& entry : std::as_const(_view))
        _marked.insert(entry->path());
    _refresh_maps();
}

void LibraryScreen::clear_marks()
{
    _marked.clear();
    _refresh_maps();
}

// Sorted because a set has no fixed order; ask_remove() names the first three maps, and they
// should be the same ones each time the question is asked.
QStringList LibraryScreen::marked_paths() const
{
    QStringList paths(_marked.begin(), _marked.end());
    paths.sort();
    return paths;
}

void LibraryScreen::_close_confirm()
{
    if (_confirm) {
        _confirm->hide();
        // Deleted later and not at once, because this often runs inside the clicked signal of one
        // of the layer's own buttons.
        _confirm->deleteLater();
    }
    // Cleared by hand because the layer lives on until the event loop deletes it; without this a
    // resize would still place it and confirm_layer() would still return it.
    _confirm = nullptr;
}

// Shows a question over the screen and runs the action only on "yes". An earlier question is
// closed first, so there is at most one. The answer arrives later through signals, which means the
// action must own whatever it needs.
void LibraryScreen::_ask(const QString& title, const QString& text, const QString& yes,
                             std::function<void()> action)
{
    _close_confirm();
    auto* layer = new OverlayLayer(this, 360, 640);
    connect(layer, &OverlayLayer::cancel_requested, this, &LibraryScreen::_close_confirm);
    layer->content()->addWidget(make_label(title, AppTheme::FONT_SUBHEADING, AppTheme::TEXT));
    QLabel* label = make_wrapped_label(text, AppTheme::FONT_BODY, AppTheme::TEXT_MUTED);
    layer->content()->addWidget(label);
    QWidget* buttons = make_flow_row(8);
    QPushButton* confirm = small_button(yes);
    AppTheme::style_button_danger(confirm, AppTheme::FONT_SMALL);
    QPushButton* cancel = small_button(QStringLiteral("Отмена"));
    buttons->layout()->addWidget(confirm);
    buttons->layout()->addWidget(cancel);
    layer->content()->addWidget(buttons);
    connect(cancel, &QPushButton::clicked, this, &LibraryScreen::_close_confirm);
    // The question is closed before the action runs, so the action starts with no layer in the
    // way. These buttons act on any click and do not use the drag check.
    connect(confirm, &QPushButton::clicked, this, [this, action] {
        _close_confirm();
        action();
    });
    _confirm = layer;
    _confirm_label = label;
    _confirm_yes = confirm;
    _confirm_no = cancel;
    layer->place();
    layer->show();
}

OverlayLayer* LibraryScreen::confirm_layer() const
{
    return _confirm.data();
}

QString LibraryScreen::confirm_text() const
{
    return _confirm_label ? _confirm_label->text() : QString();
}

// Asks before deleting and tells how much space is freed. One map is described by its folder and
// place; for several, the first three titles are listed and the rest counted, so five maps give
// three names and "и ещё 2". An empty list and a removal still running each end in a notice
// without a question.
void LibraryScreen::ask_remove(const Entries& entries)
{
    if (entries.isEmpty()) {
        notify(QStringLiteral("Ничего не отмечено"));
        return;
    }
    if (_removing) {
        notify(QStringLiteral("Подожди: удаление ещё идёт"));
        return;
    }
    qint64 bytes = 0;
    QStringList names;
    for (const EntryPtr& entry : entries) {
        bytes += entry->bytes;
        if (names.size() < 3)
            names.append(QStringLiteral("«%1»").arg(entry->title()));
    }
    const qint64 count = entries.size();
    QString text;
    if (count == 1)
        text = QStringLiteral("Освободится %1. Папка «%2» (%3) будет удалена с устройства.")
                   .arg(size_text(bytes), entries.first()->name, LibraryCatalog::place_label(entries.first()->place));
    else
        text = QStringLiteral("Освободится %1. Папки будут удалены с устройства: %2%3.")
                   .arg(size_text(bytes), names.join(QStringLiteral(", ")),
                        count > 3 ? QStringLiteral(" и ещё %1").arg(count - 3) : QString());
    const QString title = count == 1 ? QStringLiteral("Удалить «%1»?").arg(entries.first()->title())
                                     : QStringLiteral("Удалить %1 %2?").arg(QString::number(count), maps_word(count));
    // The entries are captured by value: what gets deleted is exactly what the question described,
    // even if marks or the filter change while it is open.
    _ask(title, text, QStringLiteral("Удалить"), [this, entries] { _remove(entries); });
}

// Marked paths the catalogue no longer knows are skipped. If none is left, ask_remove() gets an
// empty list and says that nothing is marked.
void LibraryScreen::ask_remove_marked()
{
    Entries entries;
    if (_catalog)
        for (const QString& path : marked_paths())
            if (const EntryPtr entry = _catalog->find(path))
                entries.append(entry);
    ask_remove(entries);
}

void LibraryScreen::ask_keep_one(int group_index)
{
    if (group_index < 0 || group_index >= _groups.size() || _removing)
        return;
    // A copy and not a reference, because a refresh may rebuild _groups while the question is
    // open, and group_index could then mean another group.
    const LibraryCatalog::Group group = _groups.at(group_index);
    // The kept copy is one of the entries, so a group of three has two copies to delete.
    const int others = int(group.entries.size()) - 1;
    const QString kept = QStringLiteral("%1, папка «%2», %3")
                             .arg(LibraryCatalog::place_label(group.keep->place), group.keep->name,
                                  LibraryRow::facts_text(*group.keep));
    _ask(QStringLiteral("Оставить одну копию «%1»?").arg(group.keep->title()),
             QStringLiteral("Удалится копий: %1, освободится %2. Останется новейшая полная: %3.")
                 .arg(QString::number(others), size_text(group.spare_bytes), kept),
             QStringLiteral("Удалить копии"), [this, group] { _keep_one(group); });
}

// The entries are taken by value so that they live in the coroutine's own frame; the question that
// started the removal, and the list captured in it, may be destroyed during the wait.
QCoro::Task<> LibraryScreen::_remove(Entries entries)
{
    // Two removals must not overlap: they share _removing and _busy, and the first to end would
    // clear the flag while the other was still deleting.
    if (!_catalog || _removing)
        co_return;
    // The screen may be destroyed while the folders are being deleted. The pointer is tested right
    // after the wait, before any member is touched.
    const QPointer<LibraryScreen> self(this);
    const QPointer<LibraryCatalog> catalog(_catalog);
    _removing = true;
    for (const EntryPtr& entry : entries)
        _busy.insert(entry->path());
    _set_status(QStringLiteral("Удаляю: 0 из %1…").arg(entries.size()));
    // Made after _removing and _busy are set, so the rows and the removal button show the busy
    // state before the deletion starts.
    _refresh();
    const LibraryCatalog::RemoveReport report = co_await catalog->remove(entries);
    if (!self)
        co_return;
    // The flag and the busy paths are cleared before the final _refresh(), or the rows would be
    // bound as busy again. That refresh also drops the marks of the folders that are gone.
    _removing = false;
    for (const EntryPtr& entry : entries)
        _busy.remove(entry->path());
    _set_status(report.message(), !report.failures.isEmpty());
    if (report.failures.isEmpty())
        notify(report.message());
    else
        notify_failure(report.message());
    _refresh();
}

// Deletes the group's copies except the kept one, told apart by pointer. It goes through
// _remove(), so the guard against overlapping removals, the progress and the final report are the
// same.
QCoro::Task<> LibraryScreen::_keep_one(LibraryCatalog::Group group)
{
    Entries others;
    for (const EntryPtr& entry : std::as_const(group.entries))
        if (entry != group.keep)
            others.append(entry);
    co_await _remove(others);
}

// ---- opening ----------------------------------------------------------------------

QCoro::Task<> LibraryScreen::open_entry(EntryPtr entry)
{
    if (!entry)
        co_return;
    // Only the latest request may open a page. Pressing map A takes serial 1 and map B serial 2;
    // when the reply for A comes it finds 1 != 2 and is dropped without even a notice.
    const quint64 serial = ++_open_serial;
    const QPointer<LibraryScreen> self(this);
    // The copied shared pointer keeps the API object alive during the wait, even if services lets
    // go of it.
    const std::shared_ptr<BeatSaverAPI> api = services ? services->api : nullptr;
    QString why;
    // The id is preferred and the hash is used only without one. With neither, or with no API, the
    // request is skipped and why stays empty, so the offline page opens without a message about
    // BeatSaver.
    if (api && (!entry->id.isEmpty() || HashLookup::valid(entry->hash))) {
        QCoro::Task<BeatSaverAPI::MapReply> asked =
            !entry->id.isEmpty() ? api->map_by_id(entry->id) : api->map_by_hash(entry->hash);
        const BeatSaverAPI::MapReply result = co_await std::move(asked);
        // The order of the two tests matters: _open_serial is a member and may be read only once
        // the screen is known to exist.
        if (!self || serial != _open_serial)
            co_return;
        if (result.ok && result.data) {
            open_map(result.data);
            co_return;
        }
        why = result.error;
    }
    // Without BeatSaver the folder tells what it holds.
    if (!why.isEmpty())
        notify(QStringLiteral("BeatSaver не ответил (%1) — показываю сведения из папки карты").arg(why));
    open_map(LibraryCatalog::offline_map(*entry));
}

QCoro::Task<> LibraryScreen::_open_song(int index)
{
    // The index comes from a row and may be older than the playlist now open, so it is checked
    // again here.
    if (!_playlist || index < 0 || index >= _playlist->songs.size())
        co_return;
    // Copied because _playlist may be replaced or closed during the wait below.
    const GamePlaylistLibrary::Song song = _playlist->songs.at(index);
    if (_catalog) {
        // A song already on the device opens as its library entry, which also gives it the offline
        // page if BeatSaver does not answer. Only songs that are not installed go on to the
        // request below.
        if (const EntryPtr entry = _catalog->entry_for(song.hash, song.key)) {
            co_await open_entry(entry);
            co_return;
        }
    }
    const std::shared_ptr<BeatSaverAPI> api = services ? services->api : nullptr;
    if (!api)
        co_return;
    // The same counter as in open_entry(), so a later press on a map or a song cancels whichever
    // of the two was waiting.
    const quint64 serial = ++_open_serial;
    const QPointer<LibraryScreen> self(this);
    // Here the hash comes first and the key is the fallback, the reverse of open_entry().
    QCoro::Task<BeatSaverAPI::MapReply> asked =
        HashLookup::valid(song.hash) ? api->map_by_hash(song.hash) : api->map_by_id(song.key);
    const BeatSaverAPI::MapReply result = co_await std::move(asked);
    if (!self || serial != _open_serial)
        co_return;
    // There is no folder to fall back on, so a failure is reported. A reply can be successful and
    // still hold no map; it has no error text, and a fixed one is used.
    if (result.ok && result.data)
        open_map(result.data);
    else
        notify_failure(QStringLiteral("Карта не открылась: %1")
                           .arg(result.ok ? QStringLiteral("нет ответа BeatSaver") : result.error));
}

// ---- updates ----------------------------------------------------------------------

QCoro::Task<> LibraryScreen::check_updates()
{
    MapUpdates* updates = services ? services->map_updates.data() : nullptr;
    // The flag refuses a second check from this screen while the first is awaited; the line
    // refresh below then greys the button at once.
    if (!updates || _checking)
        co_return;
    const QPointer<LibraryScreen> self(this);
    const QPointer<MapUpdates> keeper(updates);
    _checking = true;
    _refresh_update_line();
    const MapUpdates::Report report = co_await keeper->check(true);
    if (!self)
        co_return;
    _checking = false;
    // A check that had nothing to ask about is told as an ordinary notice and not as a failure,
    // even if the report is not marked complete.
    if (report.complete || report.asked == 0)
        notify(report.message());
    else
        notify_failure(report.message());
    _refresh();
}

QCoro::Task<> LibraryScreen::update_entry(EntryPtr entry)
{
    MapUpdates* updates = services ? services->map_updates.data() : nullptr;
    if (!updates || !entry)
        co_return;
    const QPointer<LibraryScreen> self(this);
    const QPointer<MapUpdates> keeper(updates);
    const bool queued = co_await keeper->update(entry);
    if (!self)
        co_return;
    // This tells only that the new version was queued. How the update ended is reported by the
    // update_finished handler connected in build().
    if (queued)
        notify(QStringLiteral("Обновляю «%1»: новая версия в очереди загрузок").arg(entry->title()));
    _refresh();
}

QCoro::Task<> LibraryScreen::update_all()
{
    MapUpdates* updates = services ? services->map_updates.data() : nullptr;
    if (!updates)
        co_return;
    const QPointer<LibraryScreen> self(this);
    const QPointer<MapUpdates> keeper(updates);
    // The returned number of maps queued is what the notice shows; it need not equal the count on
    // the button, which was taken at the last refresh.
    const int queued = co_await keeper->update_all();
    if (!self)
        co_return;
    notify(QStringLiteral("Обновляю карт: %1 — новые версии в очереди загрузок").arg(queued));
    _refresh();
}

// ---- playlists ----------------------------------------------------------------------

void LibraryScreen::open_playlist(const GamePlaylistLibrary::PlaylistPtr& playlist)
{
    // Set before the section is switched, so the refresh inside show_section() already shows the
    // songs instead of the list of playlists.
    _playlist = playlist;
    if (_section != Section::Playlists)
        show_section(Section::Playlists);
    // Forces the list to be set anew. Going from one playlist of 12 songs to another of 12, the
    // kind and the count would match and the rows would only be bound again.
    _playlists_shown = -1;
    _refresh_playlists();
    _playlists_list->scroll_to(0);
}

void LibraryScreen::close_playlist()
{
    // Must be null before the refresh, which decides by it whether to show songs or playlists.
    _playlist = nullptr;
    _playlists_shown = -1;
    _refresh_playlists();
    _playlists_list->scroll_to(0);
}

QCoro::Task<> LibraryScreen::fill_missing()
{
    GamePlaylistLibrary* library = services ? services->game_playlists.data() : nullptr;
    if (!library || !_playlist)
        co_return;
    const QPointer<LibraryScreen> self(this);
    const QPointer<GamePlaylistLibrary> keeper(library);
    // The playlist is held here because the user may close it or open another during the wait; the
    // fill goes on for the one it was started for.
    const GamePlaylistLibrary::PlaylistPtr playlist = _playlist;
    // The line stays up for the whole search: its timer starts over for as long as the library
    // reports filling().
    _set_status(QStringLiteral("Ищу недостающие карты на BeatSaver…"));
    const GamePlaylistLibrary::FillReport report = co_await keeper->fill_missing(playlist);
    if (!self)
        co_return;
    // A single failed map is enough to show the report as a failure, both in the line's colour and
    // in the notice.
    _set_status(report.message(), report.failed > 0);
    if (report.failed > 0)
        notify_failure(report.message());
    else
        notify(report.message());
    _refresh();
}

// ---- texts for tests --------------------------------------------------------------

QString LibraryScreen::stats_text() const
{
    return _stats ? _stats->text() : QString();
}

QString LibraryScreen::marked_text() const
{
    return _marked_line ? _marked_line->text() : QString();
}

QString LibraryScreen::update_text() const
{
    return _update_line ? _update_line->text() : QString();
}

QString LibraryScreen::status_text() const
{
    // isHidden() is true only when the line itself was hidden, so the text is returned even while
    // the screen as a whole is not on show; isVisible() would be false then.
    return _status && !_status->isHidden() ? _status->text() : QString();
}

QString LibraryScreen::playlist_text() const
{
    // Mirrors the page: the counts of the open playlist, or the line about the folder when none is
    // open.
    return _playlist ? _playlist_counts->text() : _playlists_line->text();
}

QString LibraryScreen::empty_text() const
{
    switch (_section) {
    case Section::Maps:
        // isVisibleTo() asks whether the label would show if its page did, so the answer does not
        // depend on the screen being on show.
        return _maps_empty->isVisibleTo(_maps_page) ? _maps_empty->text() : QString();
    case Section::Duplicates:
        return _groups_empty->isVisibleTo(_duplicates_page) ? _groups_empty->text() : QString();
    case Section::Playlists:
        // The playlists' text is returned after the switch, which gives the function a result on
        // every path.
        break;
    }
    return _playlists_empty->isVisibleTo(_playlists_page) ? _playlists_empty->text() : QString();
}
