/*
 * Fetches a mapper's profile by id, then the mapper's maps page by page, into one scrolled list.
 * build() starts _load_profile(), which on success swaps the status line for the profile and an
 * empty maps section and asks for the first page. After that, scrolling, range changes, resizes
 * and a delayed look after each page all lead to _check_paging(), which loads on while little
 * content is left below the view. _loading, _end_reached and _retry hold requests back. Each
 * coroutine checks after its wait that the screen still exists before touching it.
 */
#include "ui/screens/author_screen.h"

#include "catalogue/beatsaver_api.h"
#include "catalogue/bs_util.h"
#include "app/app_services.h"
#include "covers/image_cache.h"
#include "library/download_manager.h"
#include "net/json.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/drag_state.h"
#include "ui/widgets/loading_row.h"
#include "ui/widgets/map_row.h"
#include "ui/widgets/picture_frame.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using BSModels::MapPtr;
using BSModels::User;
using BSModels::UserPtr;

AuthorScreen::AuthorScreen(QWidget* parent)
    : Screen(parent)
{
}

QString AuthorScreen::screen_title() const
{
    // The loaded name wins; until it arrives, or if it is empty, the name passed along with the
    // navigation is shown.
    if (_user && !_user->name.isEmpty())
        return _user->name;
    const QString name = params.user_name;
    return name.isEmpty() ? QStringLiteral("Маппер") : name;
}

QString AuthorScreen::screen_subtitle() const
{
    return QStringLiteral("профиль автора карт");
}

void AuthorScreen::build()
{
    _user_id = params.user_id;

    const ScrollList list = make_scroll();
    _scroll = list.scroll;
    _list_layout = list.layout;
    _body->addWidget(_scroll, 1);
    // Connected before there is any content: _check_paging() turns these early signals away until
    // the profile is in place.
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) { check_paging(); });
    // A new page changes the range without moving the position; a tall
    // window that the first page does not fill must still page on.
    connect(_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int) { check_paging(); });

    // Without a positive id nothing is requested. _user then stays null, which also keeps
    // _check_paging() idle for good.
    if (_user_id <= 0) {
        _status = make_label(QStringLiteral("Не указан автор"), AppTheme::FONT_BODY, AppTheme::DANGER);
        _list_layout->addWidget(_status);
        return;
    }
    _status = make_label(QStringLiteral("Загружаю профиль…"), AppTheme::FONT_BODY, AppTheme::TEXT_MUTED);
    _status->setWordWrap(true);
    _list_layout->addWidget(_status);
    _load_profile();
}

void AuthorScreen::on_resume()
{
    // Bookmarks may have changed elsewhere while the screen was away. std::as_const keeps the loop
    // from detaching the shared list.
    for (const QPointer<MapRow>& row : std::as_const(_rows)) {
        if (row)
            row->refresh_bookmark();
    }
}

void AuthorScreen::resizeEvent(QResizeEvent* event)
{
    Screen::resizeEvent(event);
    // A taller view needs more content below it, so a distance that was enough before may now be
    // too short.
    check_paging();
}

QList<MapRow*> AuthorScreen::rows() const
{
    // A QPointer turns null when its row is deleted, so the stored list may hold dead entries;
    // callers get live rows only.
    QList<MapRow*> shown;
    for (const QPointer<MapRow>& row : _rows) {
        if (row)
            shown.append(row);
    }
    return shown;
}

QString AuthorScreen::status_text() const
{
    return _status ? _status->text() : QString();
}

QString AuthorScreen::maps_status_text() const
{
    return _maps_status ? _maps_status->text() : QString();
}

void AuthorScreen::_set_status(const QString& text)
{
    // The label is deleted once the profile shows, and a text that comes later is dropped.
    if (_status)
        _status->setText(text);
}

// ---- profile --------------------------------------------------------------

QCoro::Task<> AuthorScreen::_load_profile()
{
    // A QCoro task runs at once up to its first wait, so this part still runs inside build(). The
    // status label therefore has to exist before the call.
    if (!services || !services->api) {
        _set_status(QStringLiteral("Не удалось загрузить профиль: %1").arg(QStringLiteral("нет связи с BeatSaver")));
        co_return;
    }
    // Members may be used after the wait only once self is checked, as the screen can be closed
    // meanwhile. The shared pointer keeps the API object alive until the reply is in.
    const QPointer<AuthorScreen> self(this);
    const std::shared_ptr<BeatSaverAPI> api = services->api;
    const BeatSaverAPI::UserReply result = co_await api->user_by_id(_user_id);
    if (!self)
        co_return;
    if (!result.ok) {
        _set_status(QStringLiteral("Не удалось загрузить профиль: %1").arg(result.error));
        co_return;
    }
    const UserPtr user = result.data;
    // A request can succeed and still bring no user; that gets a text of its own, apart from a
    // failed request.
    if (!user) {
        _set_status(QStringLiteral("Профиль не разобран"));
        co_return;
    }
    // Set before anything is built, because _show_profile() reads _user without a check.
    _user = user;
    if (_status) {
        _list_layout->removeWidget(_status);
        delete _status;
        // Null is how _set_status() and status_text() learn that the label is gone.
        _status = nullptr;
    }
    _show_profile();
    // Has to follow _show_profile(): _load_page() returns at once while _maps_layout is null.
    _load_page();
}

QList<AuthorScreen::Counter> AuthorScreen::counters_for(const User& user)
{
    // The order here is the order on screen. There are nine counters, and a tenth when the first
    // upload has a readable date.
    QList<Counter> counters;
    counters.append({QStringLiteral("Карт всего"), QString::number(user.total_maps())});
    counters.append({QStringLiteral("Голоса за"), BSUtil::compact_number(user.total_upvotes())});
    counters.append({QStringLiteral("Голоса против"), BSUtil::compact_number(user.total_downvotes())});
    counters.append({QStringLiteral("Ранкед-карт"),
                     QString::number(Json::integer_of(user.stats.value(QStringLiteral("rankedMaps")), 0))});
    counters.append({QStringLiteral("Средний BPM"),
                     QString::number(Json::number_of(user.stats.value(QStringLiteral("avgBpm"))), 'f', 1)});
    counters.append({QStringLiteral("Средняя оценка"), QString::number(user.avg_score(), 'f', 1)});
    // Only a finite, positive length is converted, and it is capped at 1e12, because casting NaN
    // or a number beyond qint64 is undefined. So 95.7 becomes 95, while -3 and NaN become 0.
    const double duration = Json::number_of(user.stats.value(QStringLiteral("avgDuration")));
    counters.append({QStringLiteral("Средняя длина"),
                     BSUtil::format_duration(std::isfinite(duration) && duration > 0.0
                                                 ? qint64(std::min(duration, 1e12))
                                                 : 0)});
    counters.append({QStringLiteral("Подписчики"), BSUtil::compact_number(user.followers())});
    counters.append({QStringLiteral("Подписки"),
                     QString::number(Json::integer_of(user.follow_data.value(QStringLiteral("follows")), 0))});
    const QString first = first_upload_text(user.stats.value(QStringLiteral("firstUpload")));
    if (!first.isEmpty())
        counters.append({QStringLiteral("Первый аплоад"), first});
    return counters;
}

QString AuthorScreen::first_upload_text(const QJsonValue& value)
{
    QDateTime when;
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        // BeatSaver writes ISO-8601 text; a plain number in text form counts
        // as seconds, like the numeric form.
        bool numeric = false;
        // The conversion succeeds only if the whole text is a number: "86400" is read as seconds
        // and gives "1970-01-02", while "1970-01-02T00:00:00Z" fails here and goes on to the ISO
        // branch with the same result.
        const qint64 seconds = text.toLongLong(&numeric);
        if (numeric)
            when = seconds > 0 ? QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC) : QDateTime();
        else
            when = QDateTime::fromString(text, Qt::ISODateWithMs);
    } else if (value.isDouble()) {
        const qint64 seconds = Json::integer_of(value, 0);
        // Zero or less counts as no date, as in the text form; otherwise a missing value would
        // show as 1970-01-01.
        if (seconds > 0)
            when = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    }
    if (!when.isValid())
        return QString();
    // Moved to UTC before the time is cut off: 01:00 on 2 January at +03:00 is 22:00 on 1 January
    // in UTC, so the earlier day is shown.
    return when.toUTC().date().toString(QStringLiteral("yyyy-MM-dd"));
}

void AuthorScreen::_show_profile()
{
    QFrame* panel = make_panel();
    auto* line = new QHBoxLayout(panel);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(18);

    _avatar = new PictureFrame(AVATAR_SIZE, -1);
    line->addWidget(_avatar, 0, Qt::AlignTop);
    _avatar_url = _user->avatar;
    // A picture already in the cache is set at once; otherwise it is requested and put in when it
    // comes. Without a cache or an avatar address the frame stays as it was made.
    if (ImageCache* images = services ? services->images.data() : nullptr; images && !_avatar_url.isEmpty()) {
        const QImage cached = images->get_cached(_avatar_url);
        if (!cached.isNull()) {
            _avatar->set_image(cached);
        } else {
            // The cache skips the callback once this screen is gone.
            images->request(_avatar_url, this, [this](const QString&, const QImage& image) {
                // A null image leaves the frame unchanged.
                if (_avatar && !image.isNull())
                    _avatar->set_image(image);
            });
        }
    }

    auto* info = new QWidget;
    auto* column = new QVBoxLayout(info);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(make_wrapped_label(_user->name, AppTheme::FONT_HEADING, AppTheme::TEXT));

    QList<QPair<QString, QColor>> roles;
    // The flags do not exclude one another, so each adds its own chip.
    if (_user->verified_mapper)
        roles.append({QStringLiteral("Verified mapper"), AppTheme::SUCCESS});
    if (_user->curator)
        roles.append({QStringLiteral("Куратор"), AppTheme::ACCENT});
    if (_user->senior_curator)
        roles.append({QStringLiteral("Старший куратор"), AppTheme::ACCENT});
    if (_user->admin)
        roles.append({QStringLiteral("Администратор"), AppTheme::WARNING});
    if (!_user->type.isEmpty())
        roles.append({_user->type, AppTheme::TEXT_MUTED});
    _chips = make_flow_row(6, 6);
    for (const auto& [text, color] : roles)
        _chips->layout()->addWidget(make_chip(text, color));
    // A hidden widget takes no room in a box layout, so without roles the column has no extra gap
    // under the name.
    _chips->setVisible(!roles.isEmpty());
    column->addWidget(_chips);

    const QString description = _user->description.trimmed();
    if (!description.isEmpty()) {
        _description = make_wrapped_label(description, AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
        column->addWidget(_description);
    }

    _counters = make_counter_grid(counters_for(*_user));
    column->addWidget(_counters);
    column->addStretch(1);
    line->addWidget(info, 1);
    _list_layout->addWidget(panel);

    _maps_section = make_section(QStringLiteral("Карты автора"));
    // Relies on make_section() installing a QVBoxLayout; with another kind of layout the cast
    // would be invalid. _add_retry() relies on the same.
    auto* section = static_cast<QVBoxLayout*>(_maps_section->layout());
    _loading_row = LoadingRow::make(QStringLiteral("Загружаю карты…"));
    section->addWidget(_loading_row);
    _maps_status = make_label(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _maps_status->setWordWrap(true);
    section->addWidget(_maps_status);
    // The rows have a container of their own, so later pages still land above the retry button,
    // which is added to the section itself.
    auto* maps = new QWidget;
    _maps_layout = new QVBoxLayout(maps);
    _maps_layout->setContentsMargins(0, 0, 0, 0);
    _maps_layout->setSpacing(AppTheme::GAP);
    section->addWidget(maps);
    _list_layout->addWidget(_maps_section);
}

QStringList AuthorScreen::shown_chips() const
{
    return chip_texts(_chips);
}

QList<AuthorScreen::Counter> AuthorScreen::shown_counters() const
{
    return counters_in(_counters);
}

// ---- maps -----------------------------------------------------------------

QCoro::Task<> AuthorScreen::_load_page()
{
    if (_loading || _end_reached || !_maps_layout || !services || !services->api)
        co_return;
    // Raised with no wait since the check above, so a scroll signal that arrives during the
    // request cannot start a second one.
    _loading = true;
    _maps_status->clear();
    _loading_row->busy(QStringLiteral("Загружаю карты…"));

    const QPointer<AuthorScreen> self(this);
    const std::shared_ptr<BeatSaverAPI> api = services->api;
    // Pages count from 0. _next_page moves on only after success, so a failed page keeps its
    // number for the retry.
    const int page = _next_page;
    const BeatSaverAPI::MapListReply result = co_await api->user_maps(_user_id, page);
    if (!self)
        co_return;
    // Lowered before the outcome is looked at, so a failure does not leave paging locked.
    _loading = false;
    _loading_row->idle();
    if (!result.ok) {
        // The page is asked for again by "Повторить": the next one would skip
        // its maps.
        _maps_status->setText(QStringLiteral("Ошибка загрузки карт: %1").arg(result.error));
        _add_retry();
        co_return;
    }
    const QList<MapPtr> maps = result.data;
    for (const MapPtr& map : maps) {
        if (map)
            _add_row(map);
    }
    _next_page = page + 1;
    // Fewer than PAGE_SIZE entries mark the last page: 20 go on, 7 end the list. With exactly 40
    // maps a third, empty page ends it. The size of the reply counts here, null entries included,
    // though those get no row.
    _end_reached = maps.size() < PAGE_SIZE;
    // Only an empty first page means there are no maps at all; an empty later one keeps the count
    // on show.
    if (page == 0 && maps.isEmpty())
        _maps_status->setText(QStringLiteral("У автора пока нет карт"));
    else
        _maps_status->setText(QStringLiteral("показано карт: %1").arg(rows().size()));
    // The new rows are laid out on the next turn; look again once they are.
    QTimer::singleShot(0, this, [this] { _check_paging(true); });
}

void AuthorScreen::check_paging()
{
    _check_paging(false);
}

void AuthorScreen::_check_paging(bool rows_just_added)
{
    // While the retry button exists, only a press asks again; otherwise every scroll or resize
    // would repeat the failed request.
    if (_loading || _end_reached || _retry || !_user || !_maps_layout || !_scroll)
        return;
    const QScrollBar* bar = _scroll->verticalScrollBar();
    const int visible = _scroll->viewport()->height();
    // Qt's maximum leaves out the visible part. Rows just added are not laid
    // out yet, so the range may still be the old one; their size hints (a
    // little taller than the rows will be) already count them. The range
    // change that follows the layout looks again with the real height.
    int content = bar->maximum() + visible;
    if (rows_just_added)
        content = std::max(content, _scroll->widget()->sizeHint().height());
    // The left side is what remains below the view. With a view 800 high the limit is 2 * 800 +
    // 240 = 1840: content of 5000 at position 2000 leaves 2200 and waits, at position 2400 it
    // leaves 1800 and loads.
    if (content - visible - bar->value() < 2 * visible + PAGING_MARGIN)
        _load_page();
}

void AuthorScreen::_add_row(const MapPtr& map)
{
    auto* row = new MapRow;
    row->setup(services, map);
    connect(row, &MapRow::open_requested, this,
            [this](const MapPtr& shown) { open_map(shown); });
    connect(row, &MapRow::download_requested, this, &AuthorScreen::_on_download);
    connect(row, &MapRow::bookmark_requested, this, [this](const MapPtr& shown) { _on_bookmark(shown); });
    // The row was made without a parent; adding it hands it to the widget that holds this layout.
    _maps_layout->addWidget(row);
    _rows.append(row);
}

void AuthorScreen::_add_retry()
{
    if (_retry)
        return;
    _retry = make_button(QStringLiteral("Повторить"), true, AppTheme::FONT_SMALL);
    _retry->setMinimumHeight(44);
    connect(_retry, &QPushButton::clicked, this, [this] {
        if (DragState::was_drag())
            return;
        // The button goes before the request: left in place, it would stop _check_paging() after a
        // good page.
        _remove_retry();
        _load_page();
    });
    static_cast<QVBoxLayout*>(_maps_section->layout())->addWidget(_retry, 0, Qt::AlignLeft);
}

void AuthorScreen::_remove_retry()
{
    if (!_retry)
        return;
    // The pointer is cleared and the button hidden at once, because the deletion waits for the
    // event loop. A new failure can then add a fresh button without meeting the old one.
    QPushButton* button = _retry;
    _retry = nullptr;
    button->hide();
    // It may be the sender of the press being handled.
    button->deleteLater();
}

void AuthorScreen::_on_download(const MapPtr& map)
{
    if (!services || !services->downloads || !map)
        return;
    services->downloads->enqueue(map, services->default_target_id());
    notify(QStringLiteral("Скачиваю «%1»").arg(map->name));
}

QCoro::Task<> AuthorScreen::_on_bookmark(MapPtr map)
{
    // The map is taken by value, so it lives in the coroutine and does not depend on the row that
    // sent it.
    if (!services || !map)
        co_return;
    const QPointer<AuthorScreen> self(this);
    const QPointer<AppServices> registry(services);
    const BookmarkOutcome outcome = co_await registry->toggle_bookmark(map);
    if (!self)
        co_return;
    notify(AppServices::bookmark_note(map, outcome));
    // The rows are looked up anew after the wait and matched by id, since the pressed one may be
    // gone and equal maps may be separate objects.
    for (MapRow* row : rows()) {
        if (row->map && row->map->id == map->id)
            row->refresh_bookmark();
    }
}
