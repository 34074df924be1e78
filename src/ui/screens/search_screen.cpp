#include "ui/screens/search_screen.h"

#include "catalogue/bs_util.h"
#include "app/app_services.h"
#include "account/bookmarks_store.h"
#include "library/download_manager.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/drag_state.h"
#include "ui/widgets/height_memo.h"
#include "ui/widgets/loading_row.h"
#include "ui/widgets/map_row.h"
#include "ui/widgets/spinner.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

#include <utility>
#include <variant>

using BSModels::MapPtr;

namespace {

// Rows going into a list as one change. Each row shown in a laid-out list
// would otherwise lay the whole list out again, in its old, too short
// rectangle, moving every row (twenty times a page, more the longer the list).
// Here the list's layout rests while the rows go in (only goes in: a resting
// layout does not notice a child being deleted); at the end the list and
// its holder get their new height first and the rows are placed once, so the
// rows already there do not move at all.
class ListBatch {
public:
    ListBatch(QWidget* list, QBoxLayout* layout) : _list(list), _layout(layout) { _layout->setEnabled(false); }
    ~ListBatch()
    {
        if (!_list || !_layout)
            return;
        _layout->setEnabled(true);
        if (_list->isVisible()) {
            const int width = _list->width();
            const int height = _layout->hasHeightForWidth() ? _layout->totalHeightForWidth(width)
                                                            : _layout->totalSizeHint().height();
            if (QWidget* holder = _list->parentWidget(); holder && height > holder->height())
                holder->resize(holder->width(), height);
            _list->resize(width, std::max(height, _list->height()));
        }
        _layout->invalidate();
        _layout->activate();
    }
    ListBatch(const ListBatch&) = delete;
    ListBatch& operator=(const ListBatch&) = delete;

private:
    QPointer<QWidget> _list;
    QPointer<QBoxLayout> _layout;
};

// A page's rows, with their heights remembered for several widths.
class PageBox : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;

    int heightForWidth(int width) const override { return _known(width).height; }
    int minimumHeightForWidth(int width) const override { return _known(width).minimum; }
    void invalidate() override
    {
        _memo.forget();
        QVBoxLayout::invalidate();
    }

private:
    const HeightMemo::Known& _known(int width) const
    {
        return _memo.at(width, [this](int at, HeightMemo::Known& slot) {
            slot.height = QVBoxLayout::heightForWidth(at);
            slot.minimum = QVBoxLayout::minimumHeightForWidth(at);
        });
    }

    HeightMemo _memo;
};

}  // namespace

const QStringList& SearchScreen::DIFFICULTIES()
{
    // The filter's labels are the one list of them.
    return DifficultyFilter::OPTIONS();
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

void SearchScreen::build()
{
    _difficulty = DifficultyFilter::make(services ? services->settings : AppSettingsPtr());

    QFrame* head = make_panel();
    auto* column = new QVBoxLayout(head);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    QWidget* search_line = make_flow_row(10);
    _query_edit = new QLineEdit;
    _query_edit->setPlaceholderText(QStringLiteral("Название песни, маппер, исполнитель…"));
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
    column->addWidget(search_line);

    QWidget* modes_line = make_flow_row(8);
    const QList<QPair<QString, Mode>> modes{{QStringLiteral("Свежие карты"), Mode::LATEST},
                                            {QStringLiteral("Популярные"), Mode::PLAYS},
                                            {QStringLiteral("Поиск"), Mode::TEXT}};
    for (const auto& [caption, mode] : modes) {
        QPushButton* button = make_button(caption, false, AppTheme::FONT_SMALL);
        button->setMinimumHeight(40);
        const Mode chosen = mode;
        connect(button, &QPushButton::clicked, this, [this, chosen] { set_mode(chosen); });
        modes_line->layout()->addWidget(button);
        _mode_buttons.append(button);
    }
    _status = make_label(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _status->setWordWrap(true);
    _status->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    modes_line->layout()->addWidget(_status);
    column->addWidget(modes_line);

    _loading_row = LoadingRow::make(QStringLiteral("Ищу в BeatSaver…"), 28);
    // It stands on the head panel: a frame then repaints the spinner alone.
    _loading_row->spinner->set_backdrop(AppTheme::SURFACE);
    // Each page shows and hides it; the list below must not jump.
    _loading_row->keep_place();
    column->addWidget(_loading_row);

    _filter_row = make_flow_row(8);
    _filter_row->layout()->addWidget(
        make_label(QStringLiteral("Сложность:"), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED));
    for (const QString& label : DIFFICULTIES()) {
        auto* box = new QCheckBox(BSUtil::difficulty_short(label));
        box->setMinimumHeight(40);
        AppTheme::set_font_size(box, AppTheme::FONT_SMALL);
        AppTheme::set_text_color(box, AppTheme::TEXT);
        box->setChecked(_difficulty->has(label));
        connect(box, &QCheckBox::clicked, this,
                [this, box, label](bool pressed) { _on_difficulty_toggled(box, label, pressed); });
        _filter_row->layout()->addWidget(box);
        _difficulty_checks.append(box);
    }
    _reset_button = make_button(QStringLiteral("Сбросить"), false, AppTheme::FONT_SMALL);
    _reset_button->setMinimumHeight(40);
    _reset_button->setToolTip(QStringLiteral("Снять все галочки сложности (показывать любые карты)"));
    connect(_reset_button, &QPushButton::clicked, this, &SearchScreen::_reset_filter);
    _filter_row->layout()->addWidget(_reset_button);
    column->addWidget(_filter_row);

    _body->addWidget(head);

    const ScrollList list = make_scroll();
    _scroll = list.scroll;
    _list = list.list;
    _list_layout = list.layout;
    _body->addWidget(_scroll, 1);
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) {
        _update_residence();
        _on_scroll();
    });
    // The list grew or its rows moved: which rows are near the view may differ.
    connect(_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int) { _update_residence(); });

    QString initial = services && services->settings ? services->settings->last_search_query : QString();
    if (params.query)
        initial = *params.query;
    _query_edit->setText(initial);
    // A row whose map has just been installed should say so, not offer the
    // download again.
    if (services && services->downloads) {
        connect(services->downloads, &DownloadManager::job_finished, this, &SearchScreen::_on_job_finished);
        // Rows drawn before the installed-map index was ready get their marks now.
        connect(services->downloads, &DownloadManager::installed_changed, this, [this] {
            for (const QPointer<MapRow>& row : std::as_const(_rows))
                if (row)
                    row->refresh_download();
        });
    }
    _mode = initial.isEmpty() ? Mode::LATEST : Mode::TEXT;
    _style_mode_buttons();
    _first_page();
}

void SearchScreen::on_resume()
{
    for (const QPointer<MapRow>& row : std::as_const(_rows)) {
        if (row)
            row->refresh_bookmark();
    }
}

QList<MapRow*> SearchScreen::rows() const
{
    QList<MapRow*> shown;
    for (const QPointer<MapRow>& row : _rows) {
        if (row)
            shown.append(row);
    }
    return shown;
}

QPushButton* SearchScreen::retry_button() const
{
    return _retry.data();
}

QString SearchScreen::status_text() const
{
    return _status ? _status->text() : QString();
}

QStringList SearchScreen::selected_difficulties() const
{
    return _difficulty ? _difficulty->selected() : QStringList();
}

void SearchScreen::set_difficulty_filter(const QStringList& labels)
{
    if (!_difficulty)
        return;
    _difficulty->clear();
    for (const QString& label : labels) {
        if (DIFFICULTIES().contains(label))
            _difficulty->toggle(label, true);
    }
    _sync_difficulty_checks();
    _rebuild_rows();
}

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
    _mode = Mode::TEXT;
    _style_mode_buttons();
    _first_page();
}

void SearchScreen::_style_mode_buttons()
{
    const Mode order[] = {Mode::LATEST, Mode::PLAYS, Mode::TEXT};
    for (int i = 0; i < _mode_buttons.size(); ++i) {
        if (order[i] == _mode)
            AppTheme::style_button_primary(_mode_buttons.at(i), AppTheme::FONT_SMALL);
        else
            AppTheme::style_button_secondary(_mode_buttons.at(i), AppTheme::FONT_SMALL);
    }
}

void SearchScreen::_first_page()
{
    _page = 0;
    _pages = 0;
    _total = 0;
    _loaded_once = false;
    _end_reached = false;
    _filter_misses = 0;
    _candidates.clear();
    _clear_rows();
    // A retry left by the previous search would ask for a page of that search.
    _remove_retry();
    ++_search;
    _request_page();
}

void SearchScreen::_next_page()
{
    ++_page;
    _request_page();
}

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

    _loading = true;
    _set_status(QStringLiteral("Загружаю…"));
    _loading_row->busy(QStringLiteral("Ищу в BeatSaver…"));

    const std::shared_ptr<BeatSaverAPI> api = services->api;
    const QPointer<SearchScreen> self(this);
    const int search = _search;
    BeatSaverAPI::ResultPtr result;
    switch (_mode) {
    case Mode::LATEST:
        result = co_await api->latest(PAGE_SIZE, QStringLiteral("FIRST_PUBLISHED"));
        break;
    case Mode::PLAYS:
        result = co_await api->plays(_page);
        break;
    case Mode::TEXT:
        result = co_await api->search_text(query, _page, QStringLiteral("Relevance"));
        break;
    }
    if (!self)
        co_return;
    _loading = false;
    _loading_row->idle();
    if (search != _search) {
        // A new search began while this answer was on its way; its first
        // page was held back as a second request, so it goes out now.
        _request_page();
        co_return;
    }
    _take_answer(result);
}

void SearchScreen::_take_answer(const BeatSaverAPI::ResultPtr& result)
{
    if (!result) {
        _set_status(QStringLiteral("Пустой ответ API"));
        return;
    }
    if (!result->ok) {
        const QString message = QStringLiteral("Ошибка: %1").arg(result->error);
        _set_status(message);
        // The small label alone is easy to miss.
        notify_failure(message);
        _add_retry();
        return;
    }

    QList<MapPtr> maps;
    if (const BSModels::SearchPagePtr found = result->page()) {
        maps = found->docs;
        _total = found->total;
        _pages = std::max<qint64>(found->pages, 0);
        _end_reached = _pages > 0 && _page + 1 >= _pages;
    } else if (const auto* list = std::get_if<QList<MapPtr>>(&result->data)) {
        maps = *list;
        if (_mode == Mode::LATEST) {
            // The newest maps are one page only.
            _total = maps.size();
            _end_reached = true;
        } else {
            _total = 0;
            _end_reached = maps.size() < PAGE_SIZE;
        }
    } else {
        _set_status(QStringLiteral("Не удалось разобрать ответ"));
        notify_failure(QStringLiteral("Не удалось разобрать ответ"));
        _add_retry();
        return;
    }

    if (_page == 0)
        _loaded_once = true;
    int added = 0;
    {
        const ListBatch batch(_list, _list_layout);
        for (const MapPtr& map : std::as_const(maps)) {
            if (!map)
                continue;
            _candidates.append(map);
            if (_difficulty->accepts(map->difficulty_names())) {
                _add_row(map);
                ++added;
            }
        }
        _show_new_groups();
    }
    _scroll->settle();
    _show_status_text();

    if (maps.isEmpty() && _page == 0) {
        _set_status(_candidates.isEmpty() ? QStringLiteral("Ничего не найдено") : _empty_filter_message());
        return;
    }
    if (added == 0) {
        if (!_end_reached && _filter_misses < MAX_FILTER_MISSES) {
            ++_filter_misses;
            _next_page();
        } else if (rows().isEmpty()) {
            _set_status(_empty_filter_message());
        }
    }
}

void SearchScreen::_add_row(const MapPtr& map)
{
    // Rows go in groups of a page: the list itself then has one child per
    // page, so that laying it out and finding what to paint walks the pages,
    // not every row of a long list. A group stays hidden while it is filled
    // (a row shown into a visible group would lay out the whole group again,
    // row after row) and is shown once, at its final size, by
    // _show_new_groups. Groups go before a retry button, which stays last.
    if (!_group || !_group->isHidden() || _group->layout()->count() >= PAGE_SIZE) {
        _group = new QWidget;
        auto* group_layout = new PageBox(_group);
        AppTheme::set_margins(group_layout, 0, 0, 0, 0);
        // The list's own gap, between rows of a group as between groups.
        AppTheme::set_spacing(group_layout, AppTheme::GAP);
        const int at = _retry ? _list_layout->indexOf(_retry.data()) : _list_layout->count();
        _list_layout->insertWidget(at < 0 ? _list_layout->count() : at, _group);
        _group->hide();
        _groups.append(_group);
        _new_groups.append(_group);
    }
    // Made in its group: moving a finished row there would send every one
    // of its widgets through the style sheet again.
    auto* row = new MapRow(_group);
    row->setup(services, map);
    connect(row, &MapRow::open_requested, this, &SearchScreen::_on_open);
    connect(row, &MapRow::download_requested, this, &SearchScreen::_on_download);
    connect(row, &MapRow::bookmark_requested, this, &SearchScreen::_on_bookmark);
    static_cast<QVBoxLayout*>(_group->layout())->addWidget(row);
    // Styled now, in its place in the list, so that its height is measured
    // with the fonts and paddings it will show with.
    row->ensurePolished();
    _rows.append(row);
}

void SearchScreen::_show_new_groups()
{
    // Each new group gets its height for the list's width before it shows:
    // its rows are then laid out once, at their real size, before anything
    // is painted.
    const int width = _list->width();
    for (const QPointer<QWidget>& group : std::exchange(_new_groups, {})) {
        if (!group)
            continue;
        QLayout* layout = group->layout();
        const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                       : layout->totalSizeHint().height();
        group->setGeometry(0, group->y(), width, height);
        group->show();
    }
}

void SearchScreen::_clear_rows()
{
    const QList<QPointer<MapRow>> rows = std::exchange(_rows, {});
    for (const QPointer<MapRow>& row : rows)
        delete row.data();
    const QList<QPointer<QWidget>> groups = std::exchange(_groups, {});
    for (const QPointer<QWidget>& group : groups)
        delete group.data();
    _group = nullptr;
    _new_groups.clear();
}

void SearchScreen::_show_status_text()
{
    QStringList parts;
    if (_total > 0)
        parts.append(QStringLiteral("найдено %1").arg(BSUtil::compact_number(_total)));
    parts.append(QStringLiteral("показано %1").arg(rows().size()));
    if (_difficulty->is_active())
        parts.append(QStringLiteral("сложность: %1").arg(_difficulty->label()));
    _set_status(parts.join(QStringLiteral(" · ")));
}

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
}

void SearchScreen::_add_retry()
{
    if (_retry)
        return;
    _retry = make_button(QStringLiteral("Повторить"), true, AppTheme::FONT_SMALL);
    connect(_retry, &QPushButton::clicked, this, &SearchScreen::_on_retry);
    _list_layout->addWidget(_retry);
}

void SearchScreen::_remove_retry()
{
    if (!_retry)
        return;
    QPushButton* button = _retry;
    _retry = nullptr;
    _list_layout->removeWidget(button);
    // Pressed, it has the focus; Qt would pass it on to the next control.
    if (button->hasFocus())
        button->clearFocus();
    button->hide();
    // It may be the sender of the press being handled.
    button->deleteLater();
}

void SearchScreen::_on_retry()
{
    if (DragState::was_drag())
        return;
    _remove_retry();
    _request_page();
}

void SearchScreen::_update_residence()
{
    if (!_scroll || _rows.isEmpty())
        return;
    const int view = std::max(1, _scroll->viewport()->height());
    const int value = _scroll->verticalScrollBar()->value();
    const int top = value - RESIDENT_VIEWS * view;
    const int bottom = value + view + RESIDENT_VIEWS * view;
    for (const QPointer<MapRow>& row : std::as_const(_rows)) {
        if (!row)
            continue;
        // In the list's coordinates: a row sits in its page's group.
        const QWidget* group = row->parentWidget();
        const QRect box = group && group != _list ? row->geometry().translated(group->pos()) : row->geometry();
        row->set_resident(box.bottom() >= top && box.top() <= bottom);
    }
}

bool SearchScreen::_may_page() const
{
    // While a failed page waits for "Повторить", paging on would skip it.
    return !_loading && _loaded_once && !_end_reached && !_retry;
}

void SearchScreen::_on_scroll()
{
    if (!_may_page() || !_scroll)
        return;
    // Qt's maximum already excludes the visible part, so what is left below
    // the view is maximum - value.
    const QScrollBar* bar = _scroll->verticalScrollBar();
    if (bar->maximum() - bar->value() < _scroll->viewport()->height() + PAGING_MARGIN)
        _next_page();
}

void SearchScreen::_on_difficulty_toggled(QCheckBox* box, const QString& label, bool pressed)
{
    if (DragState::was_drag()) {
        const QSignalBlocker blocker(box);
        box->setChecked(!pressed);
        return;
    }
    _difficulty->toggle(label, pressed);
    _reload_for_filter();
}

void SearchScreen::_reset_filter()
{
    _difficulty->clear();
    _sync_difficulty_checks();
    _reload_for_filter();
}

void SearchScreen::_sync_difficulty_checks()
{
    for (int i = 0; i < _difficulty_checks.size(); ++i) {
        const QSignalBlocker blocker(_difficulty_checks.at(i));
        _difficulty_checks.at(i)->setChecked(_difficulty->has(DIFFICULTIES().at(i)));
    }
}

void SearchScreen::_rebuild_rows()
{
    _clear_rows();
    // After the old rows are gone: a resting layout would not hear of them leaving.
    const ListBatch batch(_list, _list_layout);
    for (const MapPtr& map : std::as_const(_candidates)) {
        if (_difficulty->accepts(map->difficulty_names()))
            _add_row(map);
    }
    _show_new_groups();
    _scroll->settle();
    _show_status_text();
    if (_rows.isEmpty() && !_candidates.isEmpty())
        _set_status(_empty_filter_message());
}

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
    const QString target = services->default_target_id();
    services->downloads->enqueue(map, target);
    notify(QStringLiteral("Скачиваю «%1» в %2").arg(map->name, AppSettings::target_label(target)));
}

void SearchScreen::_on_job_finished(const DownloadManager::JobPtr& job)
{
    if (!job || !job->map || job->status != JobStatus::Done)
        return;
    for (const QPointer<MapRow>& row : std::as_const(_rows)) {
        if (row && row->map && row->map->id == job->map->id)
            row->refresh_download();
    }
}

QCoro::Task<> SearchScreen::_on_bookmark(MapPtr map)
{
    if (!services || !map)
        co_return;
    if (!services->bookmarks) {
        // Nothing to toggle: the box shows the state again.
        for (MapRow* row : rows())
            row->refresh_bookmark();
        co_return;
    }
    const QPointer<SearchScreen> self(this);
    const QPointer<AppServices> registry(services);
    const BookmarkOutcome outcome = co_await registry->toggle_bookmark(map);
    // The rows may have been rebuilt while the account answered.
    if (!self || !registry)
        co_return;
    notify(AppServices::bookmark_note(map, outcome));
    for (MapRow* row : rows()) {
        if (row->map && row->map->id == map->id)
            row->refresh_bookmark();
    }
}
