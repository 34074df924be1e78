#pragma once

#include "catalogue/bs_models.h"
#include "ui/shell/screen.h"

#include <QHash>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <qcoro/qcorotask.h>

class DragScrollContainer;
class LoadingRow;
class MapList;
class MapRow;
class OverlayLayer;
class QFrame;
class QLabel;
class QStackedLayout;
class QPushButton;
class QVBoxLayout;

// The "bookmarks" root tab: the maps bookmarked on the device, newest first,
// a manage mode that removes many at once (locally, or on the BeatSaver site
// too), and the account section: sign-in state, web login or the settings,
// sign-out, and the account's own bookmarks from the site.
class BookmarksScreen : public Screen {
    Q_OBJECT
public:
    // Maps asked for by "Показать закладки аккаунта"; the list has no further pages.
    static constexpr int ACCOUNT_PAGE_SIZE = 50;
    // The game playlist the local bookmarks are saved as.
    static inline const QString PLAYLIST_TITLE = QStringLiteral("Закладки Tundrel");

    explicit BookmarksScreen(QWidget* parent = nullptr);

    QString screen_title() const override;
    QString screen_subtitle() const override;
    bool wants_back_button() const override { return false; }
    void on_resume() override;
    // Rebuilds the account section.
    void refresh();

    void set_manage(bool on);
    void select_all(bool marked);
    // "Удалить у себя" (without the site) and "Удалить и с сайта".
    QCoro::Task<> remove_marked(bool with_site);
    QCoro::Task<> show_account_bookmarks();
    void press_sign_in();
    // "Сохранить как плейлист игры": the local bookmarks, as listed, into the
    // playlist mod's folder.
    void save_playlist();
    // "Очистить": asks first (when there is anything to lose), then removes
    // every local bookmark.
    void confirm_clear();
    QWidget* confirm_layer() const;

    // State, for tests.
    bool manage() const { return _manage; }
    bool removing() const { return _removing; }
    bool loading_account() const { return _account_loading; }
    bool list_out_of_date() const { return _stale; }
    int local_rebuilds() const { return _local_rebuilds; }
    QStringList marked_ids() const;
    // The rows on show, in list order: a row exists only near the view.
    QList<MapRow*> local_rows() const;
    QList<BSModels::MapPtr> local_maps() const { return _local_maps; }
    QList<MapRow*> account_rows() const;
    QList<BSModels::MapPtr> account_maps() const;
    MapList* local_list() const { return _local_list; }
    MapList* account_list() const { return _account_list; }
    QString status_text() const;
    QString account_status_text() const;
    QString manage_hint_text() const;
    // The note standing in an empty list, while it shows.
    QLabel* empty_label() const { return _empty && !_empty->isHidden() ? _empty.data() : nullptr; }
    QPushButton* refresh_button() const { return _refresh; }
    QPushButton* manage_button() const { return _manage_button; }
    QPushButton* clear_button() const { return _clear; }
    QPushButton* save_playlist_button() const { return _save_playlist; }
    QLabel* playlist_label() const { return _playlist_note; }
    QWidget* manage_bar() const { return _manage_bar; }
    QPushButton* select_all_button() const { return _select_all; }
    QPushButton* select_none_button() const { return _select_none; }
    QPushButton* remove_local_button() const { return _remove_local; }
    QPushButton* remove_site_button() const { return _remove_site; }
    QPushButton* show_account_button() const { return _show_account; }
    QPushButton* sign_in_button() const { return _sign_in; }
    QPushButton* account_settings_button() const { return _account_settings; }
    LoadingRow* account_loading_row() const { return _loading; }
    QWidget* account_section() const { return _account; }
    DragScrollContainer* scroll() const { return _scroll; }

protected:
    void build() override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _rebuild_local();
    void _rebuild_account();
    void _on_store_changed();
    void _clear_account_rows();
    MapList* _make_list();
    QSet<QString> _marked_set() const;
    void _move_account_to_end();
    void _update_hint();
    void _update_remove_buttons();
    bool _signed_in() const;
    void _on_clear();
    void _on_download(const BSModels::MapPtr& map);
    QCoro::Task<> _on_bookmark(BSModels::MapPtr map);
    void _record_selection(const BSModels::MapPtr& map, bool selected);
    void _on_selected(const BSModels::MapPtr& map, bool selected);
    void _refresh_bookmark_boxes();
    void _on_login_finished(const QString& cookie);

    bool _manage = false;
    bool _removing = false;
    bool _account_loading = false;
    bool _stale = false;
    int _local_rebuilds = 0;
    // Bumped by every rebuild of the account section and every request of
    // its maps: only the newest request's answer is shown.
    quint64 _account_request = 0;
    // The web-login attempt this screen started, 0 when none is pending.
    quint64 _login_attempt = 0;
    bool _login_connected = false;
    // Marked or not per map id, in the order the ids were first touched.
    QStringList _selection_order;
    QHash<QString, bool> _selection;

    QLabel* _status = nullptr;
    QPushButton* _refresh = nullptr;
    QPushButton* _manage_button = nullptr;
    QPushButton* _clear = nullptr;
    QPushButton* _save_playlist = nullptr;
    QStackedLayout* _notes = nullptr;
    QLabel* _playlist_note = nullptr;  // what the last save of the game playlist did
    QWidget* _manage_bar = nullptr;
    QPushButton* _select_all = nullptr;
    QPushButton* _select_none = nullptr;
    QPushButton* _remove_local = nullptr;
    QPushButton* _remove_site = nullptr;
    QLabel* _hint = nullptr;
    DragScrollContainer* _scroll = nullptr;
    QVBoxLayout* _list_layout = nullptr;
    QPointer<QLabel> _empty;
    MapList* _local_list = nullptr;
    QList<BSModels::MapPtr> _local_maps;

    QPointer<OverlayLayer> _confirm_layer;
    QWidget* _account = nullptr;
    QVBoxLayout* _account_layout = nullptr;
    QLabel* _account_status = nullptr;
    LoadingRow* _loading = nullptr;
    QPushButton* _show_account = nullptr;
    QPushButton* _sign_in = nullptr;
    QPushButton* _account_settings = nullptr;
    MapList* _account_list = nullptr;
};
