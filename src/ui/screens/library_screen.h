#pragma once

#include "app/game_playlist_library.h"
#include "library/library_catalog.h"
#include "ui/shell/screen.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

class DragScrollContainer;
class FolderCovers;
class GroupRow;
class LibraryRow;
class OverlayLayer;
class PlaylistRow;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class SongRow;
class VirtualList;

// The "library" root tab: every installed map of both games' folders and the
// inbox, with the free space and the space they take; sorting, a filter,
// marking and deleting; copies of one map with "Оставить одну"; the maps
// BeatSaver has a newer version of, with "Обновить"; and the playlists of the
// game's folder with "Докачать недостающие". Rows are made as they come into
// view and bound to other maps as the list moves.
class LibraryScreen : public Screen {
    Q_OBJECT
public:
    enum class Section { Maps, Duplicates, Playlists };
    // How long the head's line keeps a result (the shell's status lasts as long).
    static constexpr int STATUS_MS = 8000;

    explicit LibraryScreen(QWidget* parent = nullptr);
    ~LibraryScreen() override;

    QString screen_title() const override;
    QString screen_subtitle() const override;
    void on_resume() override;

    Section section() const { return _section; }
    void show_section(Section section);
    // Pressing the sort in use turns its order round.
    void set_sort(LibraryCatalog::Sort sort);
    LibraryCatalog::Sort sort() const { return _sort; }
    bool reversed() const { return _reversed; }
    void set_filter(const QString& text);

    // The maps as listed now, and the copies of one map.
    LibraryCatalog::Entries shown() const { return _view; }
    QList<LibraryCatalog::Group> groups() const { return _groups; }
    // The row bound to the entry now, or null when it is not near the view.
    LibraryRow* row_for(const LibraryCatalog::EntryPtr& entry) const;
    QList<LibraryRow*> map_rows() const;
    QList<GroupRow*> group_rows() const;
    QList<PlaylistRow*> playlist_rows() const;
    QList<SongRow*> song_rows() const;

    void set_marked(const LibraryCatalog::EntryPtr& entry, bool marked);
    void mark_all_shown();
    void clear_marks();
    QStringList marked_paths() const;

    // The confirmations; nothing is deleted before "Удалить" is pressed there.
    void ask_remove(const LibraryCatalog::Entries& entries);
    void ask_remove_marked();
    void ask_keep_one(int group);
    OverlayLayer* confirm_layer() const;
    QString confirm_text() const;
    QPushButton* confirm_button() const { return _confirm_yes.data(); }
    QPushButton* cancel_button() const { return _confirm_no.data(); }
    bool removing() const { return _removing; }

    QCoro::Task<> open_entry(LibraryCatalog::EntryPtr entry);
    QCoro::Task<> check_updates();
    QCoro::Task<> update_entry(LibraryCatalog::EntryPtr entry);
    QCoro::Task<> update_all();

    void open_playlist(const GamePlaylistLibrary::PlaylistPtr& playlist);
    void close_playlist();
    GamePlaylistLibrary::PlaylistPtr opened_playlist() const { return _playlist; }
    QCoro::Task<> fill_missing();

    // The parts, for tests.
    QString stats_text() const;
    QString marked_text() const;
    QString update_text() const;
    QString status_text() const;
    QString playlist_text() const;
    QString empty_text() const;
    QLineEdit* filter_edit() const { return _filter; }
    QList<QPushButton*> sort_buttons() const { return _sort_buttons; }
    QList<QPushButton*> section_buttons() const { return _section_buttons; }
    QPushButton* check_button() const { return _check; }
    QPushButton* update_all_button() const { return _update_all; }
    QPushButton* mark_all_button() const { return _mark_all; }
    QPushButton* clear_marks_button() const { return _clear_marks; }
    QPushButton* remove_marked_button() const { return _remove_marked; }
    QPushButton* fill_button() const { return _fill; }
    QPushButton* playlists_back_button() const { return _playlists_back; }
    VirtualList* maps_list() const { return _maps_list; }
    VirtualList* groups_list() const { return _groups_list; }
    VirtualList* playlists_list() const { return _playlists_list; }
    FolderCovers* covers() const { return _covers; }

protected:
    void build() override;
    void apply_layout() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct GroupItem {
        int group = -1;
        int member = -1;  // -1: the group's head
    };

    QWidget* _build_maps();
    QWidget* _build_duplicates();
    QWidget* _build_playlists();
    void _schedule_refresh();
    void _refresh();
    void _refresh_maps();
    void _refresh_groups();
    void _refresh_playlists();
    void _refresh_counts();
    void _refresh_update_line();
    void _style_sort_buttons();
    void _style_section_buttons();
    void _bind_map(LibraryRow* row, const LibraryCatalog::EntryPtr& entry);
    LibraryRow* _make_map_row();
    void _close_confirm();
    void _ask(const QString& title, const QString& text, const QString& yes, std::function<void()> action);
    QCoro::Task<> _remove(LibraryCatalog::Entries entries);
    QCoro::Task<> _keep_one(LibraryCatalog::Group group);
    QCoro::Task<> _open_song(int index);
    void _set_status(const QString& text, bool failure = false);

    QPointer<LibraryCatalog> _catalog;
    FolderCovers* _covers = nullptr;
    Section _section = Section::Maps;
    LibraryCatalog::Sort _sort = LibraryCatalog::Sort::Date;
    bool _reversed = false;
    QString _filter_text;
    LibraryCatalog::Entries _view;
    QList<LibraryCatalog::Group> _groups;
    QList<GroupItem> _group_items;
    QSet<QString> _marked;
    QSet<QString> _busy;  // paths being removed
    bool _removing = false;
    bool _checking = false;
    bool _update_checked_once = false;
    quint64 _open_serial = 0;
    GamePlaylistLibrary::PlaylistPtr _playlist;
    int _playlists_shown = -1;  // what the list holds: 0 playlists, 1 one playlist's maps
    QTimer* _refresh_timer = nullptr;
    QTimer* _status_timer = nullptr;

    QLabel* _stats = nullptr;
    QList<QPushButton*> _section_buttons;
    QWidget* _maps_page = nullptr;
    QWidget* _duplicates_page = nullptr;
    QWidget* _playlists_page = nullptr;
    QLineEdit* _filter = nullptr;
    QList<QPushButton*> _sort_buttons;
    QPushButton* _check = nullptr;
    QPushButton* _update_all = nullptr;
    QLabel* _update_line = nullptr;
    QLabel* _marked_line = nullptr;
    QPushButton* _mark_all = nullptr;
    QPushButton* _clear_marks = nullptr;
    QPushButton* _remove_marked = nullptr;
    QLabel* _status = nullptr;
    QLabel* _maps_empty = nullptr;
    VirtualList* _maps_list = nullptr;
    QLabel* _groups_empty = nullptr;
    VirtualList* _groups_list = nullptr;
    QLabel* _playlists_line = nullptr;
    QPushButton* _playlists_reread = nullptr;
    QWidget* _playlist_head = nullptr;
    QLabel* _playlist_title = nullptr;
    QLabel* _playlist_counts = nullptr;
    QPushButton* _playlists_back = nullptr;
    QPushButton* _fill = nullptr;
    QLabel* _playlists_empty = nullptr;
    VirtualList* _playlists_list = nullptr;

    QPointer<OverlayLayer> _confirm;
    QPointer<QLabel> _confirm_label;
    QPointer<QPushButton> _confirm_yes;
    QPointer<QPushButton> _confirm_no;
};
