/*
 * Shows the bookmarks kept on the device and, below them, those read from the signed-in BeatSaver
 * account. The store is the source of the local list: a change is made there, and its changed
 * signal leads back to _rebuild_local(). The account list is filled by show_account_bookmarks(),
 * where a request number lets a rebuild or a newer reading overrule answers still on the way. In
 * manage mode both lists share one selection keyed by map id, which remove_marked() works from.
 * Signing in or out changes the session and then rebuilds the account section.
 */
#include "ui/screens/bookmarks_screen.h"

#include "catalogue/beatsaver_api.h"
#include "app/game_playlists.h"
#include "app/app_services.h"
#include "account/bookmarks_store.h"
#include "covers/image_cache.h"
#include "account/web_login.h"
#include "library/download_manager.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/drag_state.h"
#include "ui/widgets/loading_row.h"
#include "ui/widgets/map_list.h"
#include "ui/widgets/map_row.h"
#include "ui/widgets/overlay_layer.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <utility>
#include <variant>

using BSModels::MapPtr;

namespace {

const QString SIGN_IN_FIRST = QStringLiteral("Сначала войди в аккаунт BeatSaver");

}  // namespace

BookmarksScreen::BookmarksScreen(QWidget* parent) : Screen(parent) {}

QString BookmarksScreen::screen_title() const
{
    return QStringLiteral("Закладки");
}

QString BookmarksScreen::screen_subtitle() const
{
    return QStringLiteral("сохранённые карты");
}

void BookmarksScreen::build()
{
    // Head: status, the three list buttons and the hint.
    QFrame* head = make_panel();
    auto* head_layout = new QVBoxLayout(head);
    head_layout->setContentsMargins(0, 0, 0, 0);
    head_layout->setSpacing(10);
    QWidget* line = make_flow_row(8);
    _status = make_label(QString(), AppTheme::FONT_BODY, AppTheme::TEXT);
    // Wide enough for any count: the buttons beside it never shift.
    _status->setMinimumWidth(_status->fontMetrics().horizontalAdvance(QStringLiteral("Сохранено карт: 000000")));
    line->layout()->addWidget(_status);
    _refresh = make_button(QStringLiteral("Обновить"), false, AppTheme::FONT_SMALL);
    // A drag of the list that ends on a button also arrives as a click, and DragState tells the
    // two apart.
    connect(_refresh, &QPushButton::clicked, this, [this] {
        if (!DragState::was_drag())
            _rebuild_local();
    });
    line->layout()->addWidget(_refresh);
    _manage_button = make_button(QStringLiteral("Выбрать"), false, AppTheme::FONT_SMALL);
    connect(_manage_button, &QPushButton::clicked, this, [this] {
        if (!DragState::was_drag())
            set_manage(!_manage);
    });
    line->layout()->addWidget(_manage_button);
    _clear = make_button(QStringLiteral("Очистить"), false, AppTheme::FONT_SMALL);
    connect(_clear, &QPushButton::clicked, this, [this] {
        if (!DragState::was_drag())
            confirm_clear();
    });
    line->layout()->addWidget(_clear);
    _save_playlist = make_button(QStringLiteral("Сохранить как плейлист игры"), false, AppTheme::FONT_SMALL);
    connect(_save_playlist, &QPushButton::clicked, this, [this] {
        if (!DragState::was_drag())
            save_playlist();
    });
    line->layout()->addWidget(_save_playlist);
    head_layout->addWidget(line);
    // The explanation and what the last save of the game playlist did share
    // one place, as tall as the taller of them from the start: the outcome
    // takes the explanation's lines, so it never pushes the list down and
    // no empty band waits for it.
    auto* notes = new QWidget;
    _notes = new QStackedLayout(notes);
    _notes->addWidget(make_wrapped_label(
        QStringLiteral("Закладки хранятся в самом приложении: карту можно открыть и скачать даже без сети. "
                       "Если выполнен вход в аккаунт BeatSaver, галочка ставится сразу и на сайте."),
        AppTheme::FONT_SMALL));
    _playlist_note = make_wrapped_label(QString(), AppTheme::FONT_SMALL, AppTheme::ACCENT);
    // Holds two lines while the note has no text yet. The stack is as tall as its taller page, so
    // an outcome of up to two lines fits the room already taken.
    _playlist_note->setMinimumHeight(2 * _playlist_note->fontMetrics().lineSpacing());
    _notes->addWidget(_playlist_note);
    head_layout->addWidget(notes);
    _body->addWidget(head);

    // The manage bar, hidden until the manage mode is on.
    _manage_bar = new QWidget;
    auto* bar_layout = new QVBoxLayout(_manage_bar);
    bar_layout->setContentsMargins(0, 0, 0, 0);
    bar_layout->setSpacing(6);
    QWidget* bar_buttons = make_flow_row(8);
    _select_all = make_button(QStringLiteral("Выбрать все"), false, AppTheme::FONT_SMALL);
    // The four buttons of this bar connect without a drag check, because select_all() and
    // remove_marked() make it themselves.
    connect(_select_all, &QPushButton::clicked, this, [this] { select_all(true); });
    bar_buttons->layout()->addWidget(_select_all);
    _select_none = make_button(QStringLiteral("Снять выбор"), false, AppTheme::FONT_SMALL);
    connect(_select_none, &QPushButton::clicked, this, [this] { select_all(false); });
    bar_buttons->layout()->addWidget(_select_none);
    _remove_local = make_button(QStringLiteral("Удалить у себя"), false, AppTheme::FONT_SMALL);
    connect(_remove_local, &QPushButton::clicked, this, [this] { remove_marked(false); });
    bar_buttons->layout()->addWidget(_remove_local);
    _remove_site = make_button(QStringLiteral("Удалить и с сайта"), true, AppTheme::FONT_SMALL);
    connect(_remove_site, &QPushButton::clicked, this, [this] { remove_marked(true); });
    bar_buttons->layout()->addWidget(_remove_site);
    bar_layout->addWidget(bar_buttons);
    _body->addWidget(_manage_bar);
    _hint = make_wrapped_label(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _body->addWidget(_hint);
    // Both stay in the layout and take no room until set_manage(true) shows them.
    _manage_bar->setVisible(false);
    _hint->setVisible(false);

    // The list: local rows, then the account section, always last.
    const ScrollList list = make_scroll();
    _scroll = list.scroll;
    // The bar's room is always kept: a list that grows past the view never
    // narrows the rows (and moves every button) when the bar comes.
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _list_layout = list.layout;
    _body->addWidget(_scroll, 1);
    // The local rows: a row exists only near the view, however many maps.
    _empty = make_wrapped_label(
        QStringLiteral("Пока пусто. Нажми «В закладки» в списке поиска или на карточке песни."),
        AppTheme::FONT_BODY, AppTheme::TEXT_MUTED);
    _empty->hide();
    _list_layout->addWidget(_empty.data());
    // Both lists come from _make_list(), so a press in either one ends in the same handlers.
    _local_list = _make_list();
    _list_layout->addWidget(_local_list);

    _account = new QWidget;
    _account_layout = new QVBoxLayout(_account);
    _account_layout->setContentsMargins(0, 0, 0, 0);
    _account_layout->setSpacing(AppTheme::GAP);
    QFrame* panel = make_panel(AppTheme::SURFACE_RAISED);
    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(0, 0, 0, 0);
    panel_layout->setSpacing(8);
    panel_layout->addWidget(
        make_label(QStringLiteral("Закладки на сайте BeatSaver"), AppTheme::FONT_SUBHEADING, AppTheme::TEXT));
    // The buttons come before the texts that change, so a reading or a
    // sign-in never moves them; the loading row keeps its place.
    _account_status = make_wrapped_label(QString(), AppTheme::FONT_SMALL);
    _loading = LoadingRow::make(QStringLiteral("Читаю закладки аккаунта…"), 22);
    _loading->keep_place(true);
    QWidget* account_buttons = make_flow_row(8);
    _show_account = make_button(QStringLiteral("Показать закладки аккаунта"), false, AppTheme::FONT_SMALL);
    connect(_show_account, &QPushButton::clicked, this, [this] {
        if (!DragState::was_drag())
            show_account_bookmarks();
    });
    account_buttons->layout()->addWidget(_show_account);
    _sign_in = make_button(QStringLiteral("Войти"), true, AppTheme::FONT_SMALL);
    connect(_sign_in, &QPushButton::clicked, this, [this] {
        if (!DragState::was_drag())
            press_sign_in();
    });
    account_buttons->layout()->addWidget(_sign_in);
    _account_settings = make_button(QStringLiteral("Аккаунт в настройках"), false, AppTheme::FONT_SMALL);
    connect(_account_settings, &QPushButton::clicked, this, [this] {
        if (!DragState::was_drag())
            go_to(TARGET_SETTINGS, NavParams::for_account());
    });
    account_buttons->layout()->addWidget(_account_settings);
    panel_layout->addWidget(account_buttons);
    panel_layout->addWidget(_account_status);
    panel_layout->addWidget(_loading);
    _account_layout->addWidget(panel);
    _account_list = _make_list();
    _account_layout->addWidget(_account_list);
    _list_layout->addWidget(_account);

    _rebuild_account();
    // Connected once for the life of the screen. Without a store there is nothing to listen to,
    // and _rebuild_local() shows the empty state.
    if (services && services->bookmarks)
        connect(services->bookmarks, &BookmarksStore::changed, this, &BookmarksScreen::_on_store_changed);
    _rebuild_local();
}

void BookmarksScreen::showEvent(QShowEvent* event)
{
    Screen::showEvent(event);
}

void BookmarksScreen::resizeEvent(QResizeEvent* event)
{
    Screen::resizeEvent(event);
}

void BookmarksScreen::on_resume()
{
    // Rebuilds whether or not the store changed while the tab was hidden, which also settles
    // _stale. The account section follows because the session may have changed on another screen;
    // the account rows read earlier are dropped with it.
    _rebuild_local();
    _rebuild_account();
}

void BookmarksScreen::refresh()
{
    // Only the account section is renewed here, as the store announces its own changes.
    _rebuild_account();
}

void BookmarksScreen::_on_store_changed()
{
    // A hidden tab only notes it; it rebuilds when it is shown again.
    if (!isVisible()) {
        _stale = true;
        return;
    }
    _rebuild_local();
}

// ---- local list -----------------------------------------------------------

MapList* BookmarksScreen::_make_list()
{
    // Made without a parent; the layout it is added to hands it to its widget, which then owns it.
    auto* list = new MapList;
    list->set_services(services);
    connect(list, &MapList::open_requested, this, [this](const MapPtr& opened) { open_map(opened); });
    connect(list, &MapList::download_requested, this, &BookmarksScreen::_on_download);
    connect(list, &MapList::bookmark_requested, this, &BookmarksScreen::_on_bookmark);
    connect(list, &MapList::selected_changed, this, &BookmarksScreen::_on_selected);
    return list;
}

QSet<QString> BookmarksScreen::_marked_set() const
{
    QSet<QString> marked;
    // An unmarked map stays in _selection with the value false, so finding the key is not enough.
    for (auto it = _selection.cbegin(); it != _selection.cend(); ++it) {
        if (it.value())
            marked.insert(it.key());
    }
    return marked;
}

void BookmarksScreen::_rebuild_local()
{
    // Before build() there are no widgets to fill.
    if (!_list_layout)
        return;
    _stale = false;
    ++_local_rebuilds;
    // A missing store reads as no bookmarks at all.
    _local_maps = services && services->bookmarks ? services->bookmarks->maps() : QList<MapPtr>();
    _status->setText(QStringLiteral("Сохранено карт: %1").arg(_local_maps.size()));
    _save_playlist->setEnabled(!_local_maps.isEmpty());
    _empty->setVisible(_local_maps.isEmpty());
    // An empty list keeps no place (nor a gap) above the account section.
    _local_list->setVisible(!_local_maps.isEmpty());
    // Rows on show are handed the maps now at their places; the marks follow the ids.
    _local_list->set_selectable(_manage);
    // Set before the maps, so the marks are already there when rows are made for them.
    _local_list->set_selection(_marked_set());
    _local_list->set_maps(_local_maps);
    _move_account_to_end();
}

void BookmarksScreen::_move_account_to_end()
{
    // indexOf() gives -1 for a widget not in the layout. One that is already last is left alone,
    // which spares a new layout pass; removeWidget() takes the section out without deleting it.
    const int index = _list_layout->indexOf(_account);
    if (index >= 0 && index != _list_layout->count() - 1) {
        _list_layout->removeWidget(_account);
        _list_layout->addWidget(_account);
    }
}

QList<MapRow*> BookmarksScreen::local_rows() const
{
    return _local_list ? _local_list->rows() : QList<MapRow*>();
}

QList<MapRow*> BookmarksScreen::account_rows() const
{
    return _account_list ? _account_list->rows() : QList<MapRow*>();
}

QList<MapPtr> BookmarksScreen::account_maps() const
{
    return _account_list ? _account_list->maps() : QList<MapPtr>();
}

QString BookmarksScreen::status_text() const
{
    return _status ? _status->text() : QString();
}

QString BookmarksScreen::account_status_text() const
{
    return _account_status ? _account_status->text() : QString();
}

QString BookmarksScreen::manage_hint_text() const
{
    return _hint ? _hint->text() : QString();
}

QWidget* BookmarksScreen::confirm_layer() const
{
    return _confirm_layer.data();
}

void BookmarksScreen::confirm_clear()
{
    if (!services || !services->bookmarks)
        return;
    // Nothing to lose: no question.
    if (services->bookmarks->count() == 0) {
        // Goes through the usual path even with nothing stored, so the user still gets the notice.
        _on_clear();
        return;
    }
    ask_to_confirm(_confirm_layer, QStringLiteral("Очистить закладки?"),
                   QStringLiteral("Все закладки на устройстве (%1) пропадут — вернуть их будет нельзя. Закладки "
                                  "на сайте BeatSaver останутся.")
                       .arg(QString::number(services->bookmarks->count())),
                   QStringLiteral("Очистить"), [this] { _on_clear(); });
}

void BookmarksScreen::_on_clear()
{
    // Checked again because this may run from the confirmation, some time after confirm_clear()
    // made the same check.
    if (!services || !services->bookmarks)
        return;
    // The store's change rebuilds the list.
    services->bookmarks->clear();
    // Asked after clear(), so it tells of that write. If the write failed, the notice says both
    // that the bookmarks are cleared and that this is not stored.
    if (services->bookmarks->last_save_ok())
        notify(QStringLiteral("Закладки очищены"));
    else
        notify_failure(QStringLiteral("Закладки очищены — ") + AppServices::NOT_STORED_TEXT);
}

void BookmarksScreen::save_playlist()
{
    // An empty store is not turned away here; _rebuild_local() disables the button for that case.
    if (!services || !services->bookmarks)
        return;
    Bplist::Playlist playlist;
    playlist.title = PLAYLIST_TITLE;
    playlist.author = QStringLiteral("Tundrel");
    playlist.description = QStringLiteral("Закладки из приложения Tundrel, новые сверху");
    const Bplist::Export result = Bplist::save_maps(playlist, services->bookmarks->maps(), {}, services->images,
                                                    services->downloads);
    _playlist_note->setText(result.message());
    AppTheme::set_text_color(_playlist_note, result.saved.ok ? AppTheme::ACCENT : AppTheme::DANGER);
    // Replaces the explanation from the first save on; nothing in this screen switches back to it.
    _notes->setCurrentWidget(_playlist_note);
    if (result.saved.ok)
        notify(QStringLiteral("Плейлист игры сохранён: карт ") + QString::number(result.maps));
    else
        notify_failure(result.message());
}

void BookmarksScreen::_on_download(const MapPtr& map)
{
    if (!services || !services->downloads || !map)
        return;
    // Read once, so that the queue and the notice name the same target.
    const QString target = services->default_target_id();
    services->downloads->enqueue(map, target);
    notify(QStringLiteral("Скачиваю «%1» в %2").arg(map->name, AppSettings::target_label(target)));
}

QCoro::Task<> BookmarksScreen::_on_bookmark(MapPtr map)
{
    // The map is taken by value and stays valid across the wait, whatever becomes of the row that
    // sent it.
    if (!services || !map)
        co_return;
    const QPointer<BookmarksScreen> self(this);
    const QPointer<AppServices> registry(services);
    // The local toggle happens before the first wait and rebuilds the list:
    // the row that was pressed is gone afterwards.
    const BookmarkOutcome outcome = co_await registry->toggle_bookmark(map);
    if (!self)
        co_return;
    notify(AppServices::bookmark_note(map, outcome));
    _refresh_bookmark_boxes();
}

void BookmarksScreen::_refresh_bookmark_boxes()
{
    // The same map may be in both lists. A change of the store rebuilds only the local one, so the
    // account rows have to be told here.
    _local_list->refresh_bookmarks();
    _account_list->refresh_bookmarks();
}

// ---- manage mode ----------------------------------------------------------

void BookmarksScreen::set_manage(bool on)
{
    _manage = on;
    // Each switch, on or off, starts with no marks. The selection has to be emptied before
    // _rebuild_local() below, which hands the marks to the rows.
    _selection.clear();
    _selection_order.clear();
    _manage_bar->setVisible(on);
    _hint->setVisible(on);
    if (on)
        AppTheme::style_button_primary(_manage_button, AppTheme::FONT_SMALL);
    else
        AppTheme::style_button_secondary(_manage_button, AppTheme::FONT_SMALL);
    _update_hint();
    _rebuild_local();
    // The local list got its mode from _rebuild_local(). The account list is told directly, which
    // keeps the rows already read from the site.
    _account_list->set_selectable(on);
    _account_list->set_selection({});
}

void BookmarksScreen::select_all(bool marked)
{
    if (DragState::was_drag())
        return;
    // Rows not on show take the marks from the selection when they come.
    for (const MapPtr& map : std::as_const(_local_maps))
        _record_selection(map, marked);
    for (const MapPtr& map : account_maps())
        _record_selection(map, marked);
    // Built once, after both lists are recorded: with one map in both lists and another only in
    // the local one, the set has two ids and each list picks out its own.
    const QSet<QString> marks = _marked_set();
    _local_list->set_selection(marks);
    _account_list->set_selection(marks);
    _update_hint();
}

void BookmarksScreen::_record_selection(const MapPtr& map, bool selected)
{
    // The selection is keyed by id, so a map without one cannot be marked.
    if (!map || map->id.isEmpty())
        return;
    // An id enters the order on its first mark and keeps that place even when unmarked: mark A,
    // mark B, unmark A, mark A again gives A, B. Without the check A would be listed, and later
    // removed, twice.
    if (!_selection.contains(map->id))
        _selection_order.append(map->id);
    _selection.insert(map->id, selected);
}

void BookmarksScreen::_on_selected(const MapPtr& map, bool selected)
{
    _record_selection(map, selected);
    // A map listed in both sections is marked in both.
    if (map) {
        _local_list->set_selected(map->id, selected);
        _account_list->set_selected(map->id, selected);
    }
    _update_hint();
}

QStringList BookmarksScreen::marked_ids() const
{
    // The ids come in the order they were first recorded, not in the order of the rows.
    QStringList ids;
    for (const QString& id : _selection_order) {
        if (_selection.value(id, false))
            ids.append(id);
    }
    return ids;
}

void BookmarksScreen::_update_hint()
{
    if (!_hint)
        return;
    if (!_manage) {
        _hint->setText(QString());
        return;
    }
    // The text depends on the mode, the marks and the session, so whatever changes one of them has
    // to call this method afterwards.
    const QString access = _signed_in()
                               ? QStringLiteral("Удаление с сайта сработает: вход выполнен.")
                               : QStringLiteral("Без входа в аккаунт «с сайта» удалить нельзя — только у себя.");
    _hint->setText(QStringLiteral("Отмечено карт: %1. %2").arg(QString::number(marked_ids().size()), access));
}

void BookmarksScreen::_update_remove_buttons()
{
    // Both buttons follow the one flag, since either removal works on the same selection and the
    // same store.
    _remove_local->setEnabled(!_removing);
    _remove_site->setEnabled(!_removing);
}

bool BookmarksScreen::_signed_in() const
{
    // Without services or the API the user counts as signed out.
    return services && services->api && services->api->is_authorized();
}

QCoro::Task<> BookmarksScreen::remove_marked(bool with_site)
{
    // _removing turns away a second removal, local or on the site, while the first still waits for
    // answers.
    if (_removing || DragState::was_drag() || !services || !services->bookmarks)
        co_return;
    // Taken now: marks changed while the site answers do not count.
    const QStringList ids = marked_ids();
    if (ids.isEmpty()) {
        notify(QStringLiteral("Ничего не отмечено"));
        co_return;
    }
    // Checked before anything is removed, so a press without a session leaves the local bookmarks
    // alone too.
    if (with_site && !_signed_in()) {
        notify(SIGN_IN_FIRST);
        co_return;
    }

    int site_removed = 0;
    QString site_error;
    if (with_site) {
        // The selection holds only ids, while set_bookmark() takes a map. The maps are gathered
        // before the first wait, from the store and then from the account list; for an id in both,
        // the store's one is used.
        QHash<QString, MapPtr> known;
        for (const MapPtr& map : services->bookmarks->maps())
            known.insert(map->id, map);
        for (const MapPtr& map : account_maps()) {
            if (map && !known.contains(map->id))
                known.insert(map->id, map);
        }
        _removing = true;
        _update_remove_buttons();
        const QPointer<BookmarksScreen> self(this);
        const std::shared_ptr<BeatSaverAPI> api = services->api;
        // One request at a time, and a failure does not stop the rest: if the second of three
        // fails, site_removed ends at 2 and site_error keeps that text. Later errors do not
        // replace the first.
        for (const QString& id : ids) {
            const MapPtr map = known.value(id);
            // An id found in neither list is passed over on the site but still goes to the local
            // removal below.
            if (!map)
                continue;
            const BeatSaverAPI::BookmarkReply result = co_await api->set_bookmark(map, false);
            if (!self)
                co_return;
            if (result.ok)
                ++site_removed;
            else if (site_error.isEmpty())
                site_error = result.error;
        }
        _removing = false;
        _update_remove_buttons();
        // Services were checked before the waits and may be gone by now.
        if (!services || !services->bookmarks)
            co_return;
    }

    // Emptied before the store changes, because the rebuild that follows reads the selection and
    // would hand the old marks back to the rows.
    _selection.clear();
    _selection_order.clear();
    // One write and, through the store's change, one rebuild of the list.
    const int removed = services->bookmarks->remove_many(ids);
    // Maps marked only in the account section are not in the store, so nothing may change there
    // and no rebuild would follow. This one takes the marks off the rows.
    if (removed == 0)
        _rebuild_local();
    // Drops the account rows too: they were read earlier and may still list maps just removed from
    // the site.
    _rebuild_account();
    _update_hint();

    // Grows by the parts that apply, for example "Удалено у себя: 3, с сайта: 2 (ошибка сайта:
    // …)".
    QString message = QStringLiteral("Удалено у себя: %1").arg(removed);
    if (with_site)
        message += QStringLiteral(", с сайта: %1").arg(site_removed);
    if (!site_error.isEmpty())
        message += QStringLiteral(" (ошибка сайта: %1)").arg(site_error);
    // The state of the last save matters only if something was removed; otherwise it could tell of
    // an earlier write.
    const bool not_stored = removed > 0 && !services->bookmarks->last_save_ok();
    if (not_stored)
        message += QStringLiteral(" — ") + AppServices::NOT_STORED_TEXT;
    if (!site_error.isEmpty() || not_stored)
        notify_failure(message);
    else
        notify(message);
}

// ---- account section ------------------------------------------------------

void BookmarksScreen::_clear_account_rows()
{
    if (_account_list)
        _account_list->clear_maps();
}

void BookmarksScreen::_rebuild_account()
{
    if (!_account)
        return;
    // An answer still on its way belongs to the section being replaced.
    ++_account_request;
    // The overruled request returns without touching the loading state, so it is reset here.
    _account_loading = false;
    _clear_account_rows();
    _loading->idle();
    _loading->hide();

    AppTheme::set_text_color(_account_status, AppTheme::TEXT_MUTED);
    // The session is looked at first, so someone signed in can read the account and sign out even
    // where no login form is supported. Only without both is the sign-in button disabled.
    const bool signed_in = _signed_in();
    const bool plugin = WebLogin::is_supported();
    if (signed_in) {
        _account_status->setText(QStringLiteral(
            "Вход по cookie-сессии выполнен — можно прочитать закладки аккаунта и ставить их галочкой прямо из списка."));
        _sign_in->setText(QStringLiteral("Выйти"));
        _sign_in->setEnabled(true);
    } else if (plugin) {
        _account_status->setText(QStringLiteral(
            "Вход не выполнен. Нажми «Войти» — откроется форма входа BeatSaver внутри приложения, приложение "
            "заберёт cookie сессии. Локальные закладки работают и без входа."));
        _sign_in->setText(QStringLiteral("Войти"));
        _sign_in->setEnabled(true);
    } else {
        _account_status->setText(QStringLiteral(
            "Вход в аккаунт BeatSaver делается по cookie-сессии через WebView, а он есть только в Android-сборке. "
            "Локальные закладки работают полностью."));
        _sign_in->setText(QStringLiteral("Войти"));
        _sign_in->setEnabled(false);
    }
    // Reading the account needs a session, so the button follows it and not the support for the
    // login form.
    _show_account->setEnabled(signed_in);
    _update_hint();
    _move_account_to_end();
}

QCoro::Task<> BookmarksScreen::show_account_bookmarks()
{
    if (!services || !services->api)
        co_return;
    if (!_signed_in()) {
        notify(SIGN_IN_FIRST);
        co_return;
    }
    // The number of this reading. If it is 4 and a rebuild or another press moves the counter to
    // 5, the pages and the final answer of reading 4 are ignored.
    const quint64 request = ++_account_request;
    _account_loading = true;
    _account_status->setText(QString());
    AppTheme::set_text_color(_account_status, AppTheme::TEXT_MUTED);
    _loading->show();
    _loading->busy(QStringLiteral("Читаю закладки аккаунта…"));

    const QPointer<BookmarksScreen> self(this);
    const std::shared_ptr<BeatSaverAPI> api = services->api;
    // Every page of the account, newest first; rows appear as pages arrive.
    _clear_account_rows();
    // Pages that arrive while manage mode is on need rows that can be marked.
    _account_list->set_selectable(_manage);
    _move_account_to_end();
    const QPointer<MapList> box(_account_list);
    // Named first: g++ 12 destroys temporaries inside co_await twice.
    std::function<void(const BeatSaverAPI::MapList&)> on_page = [this, request, box](const BeatSaverAPI::MapList& page) {
        if (request != _account_request || !box)
            return;
        // Each page goes on top, in its own order.
        QList<MapPtr> maps;
        for (const MapPtr& map : page) {
            if (map)
                maps.append(map);
        }
        box->insert_maps(0, maps);
    };
    const BeatSaverAPI::MapListReply result = co_await api->all_bookmarks(this, std::move(on_page));
    // Only the newest reading may end the loading state; an older one going on here would hide the
    // loading row of its successor.
    if (!self || request != _account_request)
        co_return;
    _account_loading = false;
    _loading->idle();
    _loading->hide();
    // The rows came in through on_page, so pages received before the failure stay on show and only
    // the status line tells of it.
    if (!result.ok) {
        _account_status->setText(QStringLiteral("Ошибка: %1").arg(result.error));
        AppTheme::set_text_color(_account_status, AppTheme::DANGER);
        co_return;
    }
    _account_status->setText(QStringLiteral("С сервера получено карт: %1").arg(result.data.size()));
    _move_account_to_end();
}

void BookmarksScreen::press_sign_in()
{
    if (!services)
        return;
    // One button serves both ways. The session at the moment of the press decides, not the text on
    // the button.
    if (_signed_in()) {
        services->set_session(QString());
        // Follows the change of session, because the texts and the enabled buttons come from
        // _signed_in().
        _rebuild_account();
        notify(QStringLiteral("Вышел из аккаунта BeatSaver"));
        return;
    }
    const std::shared_ptr<WebLogin> login = services->web_login;
    // Where the login form cannot be opened, the press leads to the account part of the settings.
    if (!login || !login->is_available()) {
        go_to(TARGET_SETTINGS, NavParams::for_account());
        return;
    }
    // The login object is shared and lasts beyond one login. Connecting at each press would run
    // the handler once for every press made so far.
    if (!_login_connected) {
        _login_connected = true;
        connect(login.get(), &WebLogin::finished, this, &BookmarksScreen::_on_login_finished);
    }
    if (!login->open()) {
        notify_failure(QStringLiteral("Не удалось открыть форму входа"));
        return;
    }
    // Noted only after the form has opened; _on_login_finished() compares this number to know its
    // own login.
    _login_attempt = login->last_attempt();
    notify(QStringLiteral("Войди в аккаунт BeatSaver — окно закроется само"));
}

void BookmarksScreen::_on_login_finished(const QString& cookie)
{
    const std::shared_ptr<WebLogin> login = services ? services->web_login : nullptr;
    // Only the login this screen started; the settings screen handles its own.
    if (!login || _login_attempt == 0 || login->finished_attempt() != _login_attempt)
        return;
    if (cookie.trimmed().isEmpty()) {
        // After a cancel nothing more is expected. After a success the number is kept, so another
        // cookie of the same attempt is still taken.
        _login_attempt = 0;
        notify(QStringLiteral("Вход отменён"));
        return;
    }
    // A newer cookie of the logins still open may follow; it wins.
    services->set_session(cookie);
    _rebuild_account();
    notify(QStringLiteral("Сессия получена — закладки аккаунта доступны"));
}
