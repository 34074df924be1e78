/*
 * Loads maps from BeatSaver page by page and shows them as a list of rows. A change of mode,
 * query, order or server filter leads to _first_page, which wipes the old results and numbers a
 * new search; _request_page then fetches through _fetch and hands the answer to _take_answer.
 * Received maps are kept in _candidates, and the difficulty filter picks from them what the list
 * shows, so changing it rebuilds rows without asking the server again. One request runs at a time,
 * guarded by _loading, and an answer whose search number is out of date is dropped. build() has to
 * run before anything that loads.
 */
#include "ui/screens/search_screen.h"

#include "catalogue/bs_util.h"
#include "app/app_services.h"
#include "account/bookmarks_store.h"
#include "library/download_manager.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/drag_state.h"
#include "ui/widgets/loading_row.h"
#include "ui/widgets/map_list.h"
#include "ui/widgets/map_row.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/elide_label.h"
#include "ui/widgets/flow_layout.h"
#include "ui/screens/search_filter_panel.h"
#include "ui/widgets/compact_combo.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include <cmath>
#include <utility>

using BSModels::MapPtr;

const QStringList& SearchScreen::DIFFICULTIES()
{
    // The filter's labels are the one list of them.
    return DifficultyFilter::OPTIONS();
}

// Runs parallel to BeatSaverAPI::ORDERS(): build() gives label i to order i, so an order added or
// moved there needs its label at the same place here.
const QStringList& SearchScreen::ORDER_LABELS()
{
    static const QStringList labels{QStringLiteral("По совпадению"), QStringLiteral("Сначала новые"),
                                    QStringLiteral("По рейтингу"), QStringLiteral("Выбор кураторов"),
                                    QStringLiteral("По длительности")};
    return labels;
}

SearchScreen::SearchScreen(QWidget* parent)
    : Screen(parent)
{
}

QString SearchScreen::screen_title() const
{
    return QStringLiteral("BeatSaver");
}

QString SearchScreen::screen_subtitle() const
{
    return QStringLiteral("поиск карт и скачивание в шлем");
}

// Creates the widgets and ends by starting the first search. The call order matters: _first_page
// touches the list, the status label, the loading row and the query line, so all of them must
// exist by then. Services or settings may be absent; the screen is then built without saved
// values.
void SearchScreen::build()
{
    const AppSettingsPtr settings = services ? services->settings : AppSettingsPtr();
    // One filter object is shared with the panel below: the panel's boxes change it, and _shows()
    // reads it here. A saved order that ORDERS() does not know is ignored, and _order keeps its
    // initial value.
    _difficulty = DifficultyFilter::make(settings);
    if (settings && BeatSaverAPI::ORDERS().contains(settings->search_order))
        _order = settings->search_order;

    // The head: the search line, then the modes with the sort order, the
    // filters and the state of the page. No band of its own for the
    // spinner: it keeps its place in the modes line.
    QFrame* head = make_panel();
    // Kept tight: at 1280×720 three whole rows must fit below it.
    AppTheme::style_panel(head, AppTheme::SURFACE, AppTheme::RADIUS_CARD, 10);
    auto* column = new QVBoxLayout(head);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    QWidget* search_line = make_flow_row(10);
    _query_edit = new QLineEdit;
    _query_edit->setPlaceholderText(QStringLiteral("Название песни, маппер, исполнитель, ключ карты…"));
    _query_edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _query_edit->setMinimumHeight(44);
    _query_edit->setMinimumWidth(200);
    AppTheme::style_line_edit(_query_edit);
    connect(_query_edit, &QLineEdit::returnPressed, this, &SearchScreen::run_text_search);
    search_line->layout()->addWidget(_query_edit);
    _find_button = make_button(QStringLiteral("Найти"), true);
    _find_button->setFixedSize(140, 44);
    connect(_find_button, &QPushButton::clicked, this, &SearchScreen::run_text_search);
    search_line->layout()->addWidget(_find_button);
    _order_box = new CompactCombo(44);
    _order_box->setToolTip(QStringLiteral("Порядок результатов поиска по тексту"));
    for (int i = 0; i < BeatSaverAPI::ORDERS().size(); ++i)
        _order_box->addItem(ORDER_LABELS().at(i), BeatSaverAPI::ORDERS().at(i));
    // indexOf gives -1 for an unknown order, which would leave the box with nothing chosen; the
    // max turns it into 0, the first entry.
    _order_box->setCurrentIndex(int(std::max<qsizetype>(BeatSaverAPI::ORDERS().indexOf(_order), 0)));
    // activated comes from a choice by the user and not from setCurrentIndex, so set_order can
    // move the box itself without being called again.
    connect(_order_box, &QComboBox::activated, this,
            [this](int index) { set_order(BeatSaverAPI::ORDERS().value(index, QStringLiteral("Relevance"))); });
    search_line->layout()->addWidget(_order_box);
    column->addWidget(search_line);

    QWidget* modes_line = make_flow_row(8);
    // _style_mode_buttons finds a button's mode by its place in this list, so both lists must keep
    // the same order and length.
    const QList<QPair<QString, Mode>> modes{{QStringLiteral("Свежие карты"), Mode::LATEST},
                                            {QStringLiteral("Популярные"), Mode::PLAYS},
                                            {QStringLiteral("Поиск"), Mode::TEXT}};
    for (const auto& [caption, mode] : modes) {
        QPushButton* button = make_button(caption, false, AppTheme::FONT_SMALL);
        button->setMinimumHeight(40);
        // A plain copy, because a structured binding cannot be captured by a lambda before C++20.
        const Mode chosen = mode;
        connect(button, &QPushButton::clicked, this, [this, chosen] { set_mode(chosen); });
        modes_line->layout()->addWidget(button);
        _mode_buttons.append(button);
    }
    _filter_panel = new SearchFilterPanel(settings, _difficulty, this);
    // The first request needs the filters restored by the panel. The signal is connected only
    // after this, so a starting value has to be read by hand; later changes arrive through
    // _filters_changed.
    _filters = _filter_panel->filters();
    connect(_filter_panel, &SearchFilterPanel::filters_changed, this, &SearchScreen::_filters_changed);
    connect(_filter_panel, &SearchFilterPanel::difficulty_changed, this, &SearchScreen::_reload_for_filter);
    modes_line->layout()->addWidget(_filter_panel->toggle_button());
    _loading_row = LoadingRow::make(QStringLiteral("Ищу в BeatSaver…"), 24);
    // It stands on the head panel: a frame then repaints the spinner alone.
    _loading_row->spinner->set_backdrop(AppTheme::SURFACE);
    // Each page shows and hides it; nothing beside it may move.
    _loading_row->keep_place();
    modes_line->layout()->addWidget(_loading_row);
    _status = new ElideLabel(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _status->set_hint_cap(260);
    _status->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    modes_line->layout()->addWidget(_status);
    column->addWidget(modes_line);
    _body->addWidget(head);

    // Below the head: the list, with the filter panel as a layer over its top.
    _content = new QWidget;
    auto* content_layout = new QVBoxLayout(_content);
    content_layout->setContentsMargins(0, 0, 0, 0);

    const ScrollList list = make_scroll();
    _scroll = list.scroll;
    _list = list.list;
    _list_layout = list.layout;
    content_layout->addWidget(_scroll, 1);
    _body->addWidget(_content, 1);
    _filter_panel->place_over(_scroll);
    // Rows exist only near the view; the list holds every map found.
    _maps = new MapList;
    _maps->set_spacing(8);
    _maps->set_services(services);
    connect(_maps, &MapList::open_requested, this, &SearchScreen::_on_open);
    connect(_maps, &MapList::download_requested, this, &SearchScreen::_on_download);
    connect(_maps, &MapList::bookmark_requested, this, &SearchScreen::_on_bookmark);
    _list_layout->addWidget(_maps);
    // Paging hangs on the scroll bar's value: each move checks whether the end of the list is near
    // enough to ask for more.
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) { _on_scroll(); });

    // A query passed to the screen wins over the saved one, even when it is empty. With "abc"
    // saved and nothing passed, the screen opens in text mode and searches for "abc" at once; with
    // an empty query passed, it opens on the newest maps.
    QString initial = settings ? settings->last_search_query : QString();
    if (params.query)
        initial = *params.query;
    _query_edit->setText(initial);
    _mode = initial.isEmpty() ? Mode::LATEST : Mode::TEXT;
    _style_mode_buttons();
    _first_page();
}

bool SearchScreen::filters_open() const
{
    return _filter_panel && _filter_panel->is_open();
}

void SearchScreen::set_filters_open(bool open)
{
    if (_filter_panel)
        _filter_panel->set_open(open);
}

int SearchScreen::active_filter_count() const
{
    return _filter_panel ? _filter_panel->active_count() : 0;
}

QPushButton* SearchScreen::filters_button() const
{
    return _filter_panel ? _filter_panel->toggle_button() : nullptr;
}

QList<QCheckBox*> SearchScreen::difficulty_checks() const
{
    return _filter_panel ? _filter_panel->difficulty_checks() : QList<QCheckBox*>();
}

QPushButton* SearchScreen::reset_button() const
{
    return _filter_panel ? _filter_panel->reset_button() : nullptr;
}

QPushButton* SearchScreen::clear_filters_button() const
{
    return _filter_panel ? _filter_panel->clear_filters_button() : nullptr;
}

// Goes through the panel so that its controls, the settings and this screen stay in step: the
// panel saves the filters and emits filters_changed, which brings them back to _filters_changed.
void SearchScreen::set_filters(const SearchFilters& filters)
{
    if (_filter_panel)
        _filter_panel->set_filters(filters);
}

void SearchScreen::_filters_changed(const SearchFilters& next)
{
    // Must be set before _first_page, since _fetch builds the request from _filters. _take_answer
    // checks the received maps against the same copy.
    _filters = next;
    // The server applies them: the pages seen so far are no longer the answer.
    _first_page();
}

// Unknown orders are ignored. The box is moved before the test for an unchanged order, so it shows
// the right entry even when nothing needs reloading. The new order is saved in every mode, but
// takes effect on the list at once in text mode alone.
void SearchScreen::set_order(const QString& order)
{
    if (!BeatSaverAPI::ORDERS().contains(order))
        return;
    if (_order_box)
        _order_box->setCurrentIndex(int(BeatSaverAPI::ORDERS().indexOf(order)));
    if (order == _order)
        return;
    _order = order;
    if (services && services->settings) {
        services->settings->search_order = order;
        services->settings->save_to_disk();
    }
    // It orders the text search; the other modes keep their own order.
    if (_mode == Mode::TEXT)
        _first_page();
}

// Bookmarks may have changed while another screen was in front; the rows' marks are brought up to
// date without reloading the maps.
void SearchScreen::on_resume()
{
    if (_maps)
        _maps->refresh_bookmarks();
}

QList<MapRow*> SearchScreen::rows() const
{
    return _maps ? _maps->rows() : QList<MapRow*>();
}

QList<MapPtr> SearchScreen::shown_maps() const
{
    return _maps ? _maps->maps() : QList<MapPtr>();
}

int SearchScreen::row_count() const
{
    return _maps ? _maps->count() : 0;
}

QPushButton* SearchScreen::retry_button() const
{
    return _retry.data();
}

QString SearchScreen::status_text() const
{
    return _status ? _status->text() : QString();
}

// A failure takes precedence over a notice when both are present, and with neither the text is
// empty.
QString SearchScreen::note_text() const
{
    if (_failure_label)
        return _failure_label->text();
    return _notice ? _notice->text() : QString();
}

QStringList SearchScreen::selected_difficulties() const
{
    return _difficulty ? _difficulty->selected() : QStringList();
}

// Replaces the whole selection: labels not in DIFFICULTIES() are skipped, and an empty list turns
// the filter off. The rows are then rebuilt from the maps already received; unlike
// _reload_for_filter, this method does not itself ask for a further page.
void SearchScreen::set_difficulty_filter(const QStringList& labels)
{
    if (!_difficulty)
        return;
    _difficulty->clear();
    for (const QString& label : labels) {
        if (DIFFICULTIES().contains(label))
            _difficulty->toggle(label, true);
    }
    if (_filter_panel)
        _filter_panel->sync();
    _rebuild_rows();
}

// Choosing the current mode again does nothing, so it does not reload the list.
void SearchScreen::set_mode(Mode mode)
{
    if (mode == _mode)
        return;
    _mode = mode;
    _style_mode_buttons();
    _first_page();
}

void SearchScreen::run_text_search()
{
    const QString text = _query_edit->text().trimmed();
    if (services && services->settings) {
        services->settings->last_search_query = text;
        services->settings->save_to_disk();
    }
    // Set directly and not through set_mode, which would return early in text mode: pressing
    // "Найти" again has to repeat the search. An empty query is saved too, and the next start then
    // opens on the newest maps.
    _mode = Mode::TEXT;
    _style_mode_buttons();
    _first_page();
}

void SearchScreen::_style_mode_buttons()
{
    // Button i stands for order[i], as laid out in build(). A fourth button without an entry here
    // would read past the end of the array.
    const Mode order[] = {Mode::LATEST, Mode::PLAYS, Mode::TEXT};
    for (int i = 0; i < _mode_buttons.size(); ++i) {
        if (order[i] == _mode)
            AppTheme::style_button_primary(_mode_buttons.at(i), AppTheme::FONT_SMALL);
        else
            AppTheme::style_button_secondary(_mode_buttons.at(i), AppTheme::FONT_SMALL);
    }
}

// Starts a search from nothing: the page position, the cursor, the received maps and their ids all
// go, so nothing of the old search mixes with the new one. Safe to call while a request is
// running, because that answer will carry the old number.
void SearchScreen::_first_page()
{
    _page = 0;
    _pages = 0;
    _total = 0;
    _before.clear();
    _loaded_once = false;
    _end_reached = false;
    _filter_misses = 0;
    _candidates.clear();
    _candidate_ids.clear();
    _clear_rows();
    // A retry left by the previous search would ask for a page of that search.
    _remove_notes();
    // Has to come before _request_page, which remembers the number. If request 4 is still on its
    // way, _search becomes 5 and _request_page returns at once; when answer 4 arrives,
    // _end_loading sees 4 against 5, drops it and sends the first page of search 5.
    ++_search;
    _request_page();
}

// Call it only when nothing is loading. _page moves first, so a request refused because of
// _loading would leave that page skipped for good.
void SearchScreen::_next_page()
{
    ++_page;
    _request_page();
}

bool SearchScreen::_uses_search() const
{
    // The newest maps have a list of their own, which takes no filters; with
    // filters on, the search gives them in the same order.
    return _mode != Mode::LATEST || _filters.is_active();
}

// Asks for one page and puts both kinds of reply into one Answer. Members are read before the
// co_await and only locals after it, so the screen may be gone when the reply comes; the caller
// checks for that. The query is taken by value, as the coroutine outlives the call's arguments.
QCoro::Task<SearchScreen::Answer> SearchScreen::_fetch(int page, QString query)
{
    Answer answer;
    const std::shared_ptr<BeatSaverAPI> api = services ? services->api : nullptr;
    if (!api)
        co_return answer;
    const BeatSaverAPI::Params extra = _filters.to_params();
    if (!_uses_search()) {
        // The newest list is walked by a cursor and not by page number, so `page` plays no part
        // here. The copy keeps its value even if _first_page clears _before during the wait.
        const QString before = _before;
        const BeatSaverAPI::MapListReply reply = co_await api->latest(PAGE_SIZE, QStringLiteral("FIRST_PUBLISHED"), before);
        answer.ok = reply.ok;
        answer.error = reply.error;
        // This reply has no page object that could be missing. `paged` is left alone, which tells
        // _take_answer to move the cursor instead of counting pages.
        answer.shaped = true;
        answer.maps = reply.data;
        co_return answer;
    }
    // The newest maps reach this point only with server filters on, and "Latest" then keeps them
    // newest first. The order picked in the box applies to the text search alone.
    const QString order = _mode == Mode::LATEST ? QStringLiteral("Latest")
        : _mode == Mode::PLAYS                  ? QStringLiteral("Rating")
                                                : _order;
    // Named first: g++ 12 destroys a conditional's temporary twice inside co_await.
    QString text;
    if (_mode == Mode::TEXT)
        text = query;
    const BeatSaverAPI::PageReply reply = co_await api->search_text(text, page, order, extra);
    answer.ok = reply.ok;
    answer.error = reply.error;
    // Without a page object `shaped` stays unset, and _take_answer reports an answer that could
    // not be read, even if the request itself went well.
    if (const BSModels::SearchPagePtr found = reply.data) {
        answer.shaped = true;
        answer.paged = true;
        answer.maps = found->docs;
        answer.total = found->total;
        answer.pages = found->pages;
        answer.redirect = found->redirect;
    }
    co_return answer;
}

// Requests page _page of the current search. It leaves early when another request is running, when
// there is no connection object, or when text mode has no query; in the last case _loaded_once is
// still false, so scrolling cannot start paging either.
QCoro::Task<> SearchScreen::_request_page()
{
    if (_loading)
        co_return;
    if (!services || !services->api) {
        _set_status(QStringLiteral("Нет связи с BeatSaver"));
        co_return;
    }
    const QString query = _query_edit->text().trimmed();
    if (_mode == Mode::TEXT && query.isEmpty()) {
        _loading_row->idle();
        _set_status(QStringLiteral("Введи запрос и нажми «Найти»"));
        co_return;
    }

    _begin_loading(QStringLiteral("Загружаю…"), QStringLiteral("Ищу в BeatSaver…"));
    // The screen may be destroyed during the wait, so `self` is tested first: _end_loading already
    // touches members. The search number is remembered for the same wait, as _first_page may raise
    // it meanwhile.
    const QPointer<SearchScreen> self(this);
    const int search = _search;
    const Answer answer = co_await _fetch(_page, query);
    if (!self || !_end_loading(search))
        co_return;
    _take_answer(answer);
}

void SearchScreen::_begin_loading(const QString& status, const QString& busy)
{
    _loading = true;
    _set_status(status);
    _loading_row->busy(busy);
}

// Ends the busy state and tells whether the answer still belongs to the current search. On false
// the caller must drop the answer and leave the state alone, since a new request may already be
// running. _loading has to be cleared before that request, or it would be refused.
bool SearchScreen::_end_loading(int search)
{
    _loading = false;
    _loading_row->idle();
    if (search == _search)
        return true;
    // A new search began while this answer was on its way; its first page
    // was held back as a second request, so it goes out now.
    _request_page();
    return false;
}

bool SearchScreen::_shows(const MapPtr& map) const
{
    return _difficulty->accepts(map->difficulty_names());
}

// Turns an answer into rows. The early exits come first: a failure, an unreadable answer and a
// redirect leave _candidates and the paging position as they were, so "Повторить" can ask for the
// same page again.
void SearchScreen::_take_answer(const Answer& answer)
{
    if (!answer.ok) {
        const QString message = QStringLiteral("Ошибка: %1").arg(answer.error);
        _set_status(message);
        // The small label alone is easy to miss.
        notify_failure(message);
        _show_failure(message);
        return;
    }
    if (!answer.shaped) {
        _set_status(QStringLiteral("Не удалось разобрать ответ"));
        notify_failure(QStringLiteral("Не удалось разобрать ответ"));
        _show_failure(QStringLiteral("Не удалось разобрать ответ"));
        return;
    }
    // The number is handed on so that a search begun while the map is being fetched also cancels
    // its opening.
    if (!answer.redirect.isEmpty() && _page == 0) {
        // The query named a map's key: its screen opens.
        _open_key(answer.redirect, _search);
        return;
    }

    QList<MapPtr> maps;
    for (const MapPtr& map : answer.maps) {
        // A map the server let through a filter it was asked for, or sent
        // twice (pages shift while the catalogue grows), is not shown.
        if (!map || (_uses_search() && !_filters.accepts(*map)))
            continue;
        // Ids already taken in from earlier pages are left out. A map without an id cannot be
        // compared, so it is kept.
        if (!map->id.isEmpty() && _candidate_ids.contains(map->id))
            continue;
        maps.append(map);
    }
    if (answer.paged) {
        // Pages count from 0: with 3 pages, page 1 gives 2 >= 3 and more may follow, while page 2
        // gives 3 >= 3 and is the last. If the server names no page count, a page shorter than
        // PAGE_SIZE is taken as the end.
        _total = answer.total;
        _pages = std::max<qint64>(answer.pages, 0);
        _end_reached = _pages > 0 && _page + 1 >= _pages;
        if (_pages == 0 && answer.maps.size() < PAGE_SIZE)
            _end_reached = true;
    } else {
        // The newest maps: the next page goes on before the last one received.
        _total = 0;
        const QString before = answer.maps.isEmpty() ? QString() : BeatSaverAPI::before_of(*answer.maps.constLast());
        // Paging also stops when the cursor is empty or has not moved, as the next request would
        // bring the same maps again.
        _end_reached = answer.maps.size() < PAGE_SIZE || before.isEmpty() || before == _before;
        _before = before;
    }

    if (_page == 0)
        _loaded_once = true;
    // Every map that passed goes into _candidates, even one the difficulty filter hides, so that a
    // later change of that filter can bring it up without a request. `added` holds just those to
    // show now.
    QList<MapPtr> added;
    for (const MapPtr& map : std::as_const(maps)) {
        _candidates.append(map);
        if (!map->id.isEmpty())
            _candidate_ids.insert(map->id);
        if (_shows(map))
            added.append(map);
    }
    // Rows already on show stay where they are: the new ones go below.
    _maps->append_maps(added);
    _scroll->settle();
    _show_status_text();

    if (maps.isEmpty() && _page == 0) {
        QString message = _candidates.isEmpty() ? QStringLiteral("Ничего не найдено") : _empty_filter_message();
        // A text query that reads as a map key gets a message naming the key, which says more than
        // a plain "nothing found".
        const QString key = _mode == Mode::TEXT ? BeatSaverAPI::key_in_query(_query_edit->text()) : QString();
        if (!key.isEmpty())
            message = QStringLiteral("Карты с ключом «%1» нет на BeatSaver").arg(key);
        _set_status(message);
        _show_notice(message);
        return;
    }
    // The page brought nothing to show, so the list did not grow and the user may have nothing to
    // scroll. The next page is asked for straight away, up to MAX_FILTER_MISSES times in one
    // search; after that, or at the end, a message appears if the list is still empty.
    if (added.isEmpty()) {
        if (!_end_reached && _filter_misses < MAX_FILTER_MISSES) {
            ++_filter_misses;
            _next_page();
        } else if (row_count() == 0) {
            _set_status(_empty_filter_message());
            _show_notice(_empty_filter_message());
        }
    }
}

// Opens the map a query named by key. It runs after _end_loading has cleared _loading, and takes
// the slot again, so no other page is requested meanwhile. `id` is a copy because the answer it
// came from is destroyed while this waits.
QCoro::Task<> SearchScreen::_open_key(QString id, int search)
{
    const std::shared_ptr<BeatSaverAPI> api = services ? services->api : nullptr;
    if (!api)
        co_return;
    const QPointer<SearchScreen> self(this);
    _begin_loading(QStringLiteral("Открываю карту %1…").arg(id), QStringLiteral("Открываю карту…"));
    const BeatSaverAPI::MapReply reply = co_await api->map_by_id(id);
    if (!self || !_end_loading(search))
        co_return;
    // The search has no further pages to give after a redirect, so paging is closed whatever the
    // outcome.
    _loaded_once = true;
    _end_reached = true;
    if (reply.ok && reply.data) {
        _set_status(QStringLiteral("Карта %1 открыта").arg(id));
        _on_open(reply.data);
        co_return;
    }
    // A 404, or a good reply without a map, means the key does not exist: that gets a notice, as
    // trying again would not help. Other errors get the failure box, whose button repeats the
    // search and so follows the redirect again.
    const QString message = reply.code == 404 || reply.ok
        ? QStringLiteral("Карты с ключом «%1» нет на BeatSaver").arg(id)
        : QStringLiteral("Ошибка: %1").arg(reply.error);
    _set_status(message);
    if (reply.code == 404 || reply.ok) {
        _show_notice(message);
    } else {
        notify_failure(message);
        _show_failure(message);
    }
}

void SearchScreen::_clear_rows()
{
    if (_maps)
        _maps->clear_maps();
}

// The total is left out when it is 0, as for the newest list, which has no count. Twenty rows
// there with no difficulty chosen read "показано 20".
void SearchScreen::_show_status_text()
{
    QStringList parts;
    if (_total > 0)
        parts.append(QStringLiteral("найдено %1").arg(BSUtil::compact_number(_total)));
    parts.append(QStringLiteral("показано %1").arg(row_count()));
    if (_difficulty->is_active())
        parts.append(QStringLiteral("сложность: %1").arg(_difficulty->label()));
    _set_status(parts.join(QStringLiteral(" · ")));
}

// Names the difficulties that the received maps do have, so the user can see what to pick instead.
// Each name appears once, in the order first met: maps with A, B and then B, C give "A, B, C".
QString SearchScreen::_empty_filter_message() const
{
    if (!_difficulty->is_active())
        return QStringLiteral("Ничего не найдено");
    QStringList names;
    for (const MapPtr& map : _candidates) {
        for (const QString& name : map->difficulty_names()) {
            if (!names.contains(name))
                names.append(name);
        }
    }
    if (names.isEmpty())
        return QStringLiteral("Среди найденных карт нет сложности «%1»").arg(_difficulty->label());
    return QStringLiteral("Нет карт со сложностью «%1». У найденных есть: %2")
        .arg(_difficulty->label(), names.join(QStringLiteral(", ")));
}

void SearchScreen::_set_status(const QString& text)
{
    _status->setText(text);
    _status->setToolTip(text);
}

// Shows the error with its retry button, reusing the box if it is already there. The box is also a
// state: while _failure is set, _may_page refuses to page on.
void SearchScreen::_show_failure(const QString& message)
{
    if (_notice)
        _remove_notes();
    if (!_failure) {
        // In the list where the rows would go, centred, in the danger colour,
        // with the one thing to do about it.
        _failure = new QWidget;
        auto* column = new QVBoxLayout(_failure);
        AppTheme::set_margins(column, 0, 24, 0, 24);
        AppTheme::set_spacing(column, 12);
        _failure_label = make_wrapped_label(QString(), AppTheme::FONT_BODY, AppTheme::DANGER);
        _failure_label->setAlignment(Qt::AlignCenter);
        column->addWidget(_failure_label);
        _retry = make_button(QStringLiteral("Повторить"), true, AppTheme::FONT_SMALL);
        _retry->setMinimumSize(160, 44);
        connect(_retry, &QPushButton::clicked, this, &SearchScreen::_on_retry);
        column->addWidget(_retry, 0, Qt::AlignHCenter);
        _list_layout->addWidget(_failure);
    }
    _failure_label->setText(message);
}

// A message without a button, for an empty result. It does not hold up paging, since _may_page
// looks at _failure and not at _notice.
void SearchScreen::_show_notice(const QString& message)
{
    if (!_notice) {
        _notice = make_wrapped_label(QString(), AppTheme::FONT_BODY, AppTheme::TEXT_MUTED);
        _notice->setAlignment(Qt::AlignCenter);
        _notice->setContentsMargins(0, AppTheme::px(24), 0, AppTheme::px(24));
        _list_layout->addWidget(_notice);
    }
    _notice->setText(message);
}

void SearchScreen::_remove_notes()
{
    _remove_retry();
    if (_notice) {
        QLabel* notice = _notice;
        // The member is cleared first, so the next _show_notice builds a new label instead of
        // writing to one that is waiting to be deleted. Hiding takes it off the screen before the
        // deletion happens.
        _notice = nullptr;
        _list_layout->removeWidget(notice);
        notice->hide();
        notice->deleteLater();
    }
}

void SearchScreen::_add_retry()
{
    _show_failure(status_text());
}

// Forgets the box before deleting it: the members are cleared at once, which lets paging go on and
// makes a second call harmless.
void SearchScreen::_remove_retry()
{
    if (!_failure)
        return;
    QWidget* box = _failure;
    _failure = nullptr;
    _retry = nullptr;
    _failure_label = nullptr;
    _list_layout->removeWidget(box);
    // Pressed, its button has the focus; Qt would pass it on to the next control.
    if (box->isAncestorOf(QApplication::focusWidget()))
        QApplication::focusWidget()->clearFocus();
    box->hide();
    // Its button may be the sender of the press being handled.
    box->deleteLater();
}

// A press that turned out to be a drag of the list does not count. _page and the cursor were not
// moved by the failure, so the request repeats the page that failed, and rows above it stay.
void SearchScreen::_on_retry()
{
    if (DragState::was_drag())
        return;
    _remove_retry();
    _request_page();
}

bool SearchScreen::_may_page() const
{
    // While a failed page waits for "Повторить", paging on would skip it.
    return !_loading && _loaded_once && !_end_reached && !_failure;
}

void SearchScreen::_on_scroll()
{
    if (!_may_page() || !_scroll)
        return;
    // Qt's maximum already excludes the visible part, so what is left below
    // the view is maximum - value.
    const QScrollBar* bar = _scroll->verticalScrollBar();
    // Asks ahead of need: with a viewport 600 high, the next page is requested once less than 600
    // plus PAGING_MARGIN is left below the view.
    if (bar->maximum() - bar->value() < _scroll->viewport()->height() + PAGING_MARGIN)
        _next_page();
}

// Applies the difficulty filter again to all maps received so far, with no request. The old notice
// goes first because its text names the previous selection.
void SearchScreen::_rebuild_rows()
{
    if (_notice)
        _remove_notes();
    QList<MapPtr> shown;
    for (const MapPtr& map : std::as_const(_candidates)) {
        if (_shows(map))
            shown.append(map);
    }
    _maps->set_maps(shown);
    _scroll->settle();
    _show_status_text();
    if (shown.isEmpty() && !_candidates.isEmpty()) {
        _set_status(_empty_filter_message());
        _show_notice(_empty_filter_message());
    }
}

// Answers a change made in the panel. What is at hand is shown first, then one more page is
// requested if paging is open; _take_answer carries on from there when that page adds nothing.
void SearchScreen::_reload_for_filter()
{
    _rebuild_rows();
    // The new filter may want more maps than those already received.
    if (_may_page())
        _next_page();
}

void SearchScreen::_on_open(const MapPtr& map)
{
    open_map(map);
}

void SearchScreen::_on_download(const MapPtr& map)
{
    if (!services || !services->downloads || !map)
        return;
    // Taken once, so the queue and the message name the same target.
    const QString target = services->default_target_id();
    services->downloads->enqueue(map, target);
    notify(QStringLiteral("Скачиваю «%1» в %2").arg(map->name, AppSettings::target_label(target)));
}

// Takes the map by value, because the caller's reference may be gone by the time the account
// answers.
QCoro::Task<> SearchScreen::_on_bookmark(MapPtr map)
{
    if (!services || !map)
        co_return;
    if (!services->bookmarks) {
        // Nothing to toggle: the box shows the state again.
        _maps->refresh_bookmarks();
        co_return;
    }
    // Both the screen and the services may be destroyed during the wait, so both are watched and
    // tested before use.
    const QPointer<SearchScreen> self(this);
    const QPointer<AppServices> registry(services);
    const BookmarkOutcome outcome = co_await registry->toggle_bookmark(map);
    // The rows may have been rebuilt while the account answered.
    if (!self || !registry)
        co_return;
    notify(AppServices::bookmark_note(map, outcome));
    // Looked up by id, since the row that sent the request may no longer exist.
    _maps->refresh_bookmark(map->id);
}
