/*
 * Shows one imported track beside the BeatSaver map matched to it, with the verdict, the scores,
 * the action buttons and a foldable list of the other candidates. setup builds the widgets, after
 * which bind can put another record into the same widgets; both end in refresh, which derives
 * texts, colours and button states from the row's own copy of the record. Preview presses drive
 * the player in services directly, while downloading, opening, searching again and choosing a
 * candidate go out as signals for the owner to act on. The row follows the player and the
 * orientation through connections, but a changed download state shows only at the next refresh.
 */
#include "ui/widgets/match_row.h"

#include "import/bs_matcher.h"
#include "catalogue/bs_util.h"
#include "app/app_services.h"
#include "settings/app_settings.h"
#include "import/yandex_store.h"
#include "preview/preview_player.h"
#include "library/download_manager.h"
#include "ui/shell/app_theme.h"
#include "ui/widgets/drag_state.h"
#include "settings/layout_mode.h"
#include "ui/widgets/narrow_row.h"
#include "ui/widgets/elide_label.h"
#include "ui/widgets/map_row.h"
#include "ui/widgets/virtual_list.h"


#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

using BSModels::Map;
using BSModels::MapPtr;

namespace {

// Turns a score into whole percent, rounding to the nearest instead of cutting: 0.876 gives 88 and
// 0.874 gives 87.
int percent_of(double score)
{
    return int(std::lround(score * 100.0));
}

// Sets a line's text and colour; an unchanged line is left alone, since every
// search answer refreshes its row.
void set_line(ElideLabel* line, const QString& text, const QColor& color)
{
    if (line->text() != text)
        line->setText(text);
    // The colour as painted, not as last set: a restyle of the window (a
    // new scale, an orientation) may have given the line the sheet's colour.
    if (line->palette().color(QPalette::Active, QPalette::WindowText) != color)
        AppTheme::set_text_color(line, color);
}

QLabel* small_heading(const QString& text)
{
    auto* label = new QLabel(text);
    // QLabel guesses the format by default, so text that looks like markup would be rendered as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    AppTheme::set_font_size(label, AppTheme::FONT_SMALL);
    AppTheme::set_text_color(label, AppTheme::TEXT_DIM);
    return label;
}

}  // namespace

QString MatchRow::STATUS_TEXT(BSMatcher::Verdict status)
{
    switch (status) {
    case BSMatcher::Verdict::Exact:
        return QStringLiteral("найдено");
    case BSMatcher::Verdict::Similar:
        return QStringLiteral("похоже");
    case BSMatcher::Verdict::None:
        return QStringLiteral("не найдено");
    // New leaves the switch and shares the final return, which also answers for a value outside
    // the enumeration, so the function returns a text on every path.
    case BSMatcher::Verdict::New:
        break;
    }
    return QStringLiteral("не искали");
}

// Leaves the row empty: the widgets come with setup, and until then _built keeps apply_layout,
// bind and refresh from touching null pointers.
MatchRow::MatchRow(QWidget* parent) : QFrame(parent) {}

// Builds the widgets and connections, places them with apply_layout and fills them with refresh.
// Meant for one call per row, since it creates everything anew; later records go through bind.
void MatchRow::setup(AppServices* registry, const ImportTrack& record)
{
    services = registry;
    track = record;
    AppTheme::style_panel(this);
    // Never squeezed below what it needs: a scroll area gives its list no
    // more than the rows' least heights.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);

    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(AppTheme::GAP);

    _left = new QWidget;
    _left->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* left = new QVBoxLayout(_left);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(4);
    _title = new ElideLabel(QString(), AppTheme::FONT_SUBHEADING, AppTheme::TEXT);
    _title->setText(track.title);
    _artists = new ElideLabel(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _artists->setText(track.artists.isEmpty() ? QStringLiteral("исполнитель неизвестен") : track.artists);
    _map_line = new ElideLabel(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _facts = new ElideLabel(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_DIM);
    _alts_button = new QPushButton;
    _alts_button->setMinimumHeight(40);
    _alts_button->setFocusPolicy(Qt::NoFocus);
    _alts_button->setToolTip(QStringLiteral("Другие карты этой песни — можно поставить любую в карточку"));
    AppTheme::style_button_secondary(_alts_button, AppTheme::FONT_SMALL);
    _alts_button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    _alts_button->hide();
    // The button handlers take the row as context object, so the connections end with it. They
    // read the track, its index and the map at the press, not now, because bind may have given the
    // row another track in between.
    connect(_alts_button, &QPushButton::clicked, this, [this] {
        if (DragState::was_drag())
            return;
        _toggle_alternatives();
    });
    left->addWidget(_title);
    left->addWidget(_artists);
    left->addWidget(_map_line);
    left->addWidget(_facts);
    left->addWidget(_alts_button, 0, Qt::AlignLeft);

    _right = new QWidget;
    auto* right = new QVBoxLayout(_right);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(8);
    _status = new ElideLabel(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    right->addWidget(_status);
    _buttons = new QWidget;
    auto* buttons = new QHBoxLayout(_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->setAlignment(Qt::AlignRight);
    _preview = new QPushButton(QStringLiteral("▶"));
    _preview->setMinimumWidth(56);
    _preview->setMinimumHeight(40);
    _preview->setFocusPolicy(Qt::NoFocus);
    _preview->setToolTip(QStringLiteral("Слушать превью"));
    AppTheme::style_button_secondary(_preview, AppTheme::FONT_SMALL);
    connect(_preview, &QPushButton::clicked, this, [this] {
        if (DragState::was_drag())
            return;
        _on_preview_pressed();
    });
    _download = new QPushButton(QStringLiteral("Скачать"));
    _download->setMinimumSize(140, 40);
    AppTheme::style_button_primary(_download, AppTheme::FONT_SMALL);
    // Guarded like every other press in a list: the release that ends a drag is no press.
    connect(_download, &QPushButton::clicked, this, [this] {
        if (DragState::was_drag())
            return;
        if (const MapPtr map = _map())
            Q_EMIT download_requested(map);
    });
    _open = new QPushButton(QStringLiteral("Карта"));
    _open->setMinimumSize(100, 40);
    AppTheme::style_button_secondary(_open, AppTheme::FONT_SMALL);
    connect(_open, &QPushButton::clicked, this, [this] {
        if (DragState::was_drag())
            return;
        if (const MapPtr map = _map())
            Q_EMIT open_requested(map);
    });
    _research = new QPushButton(QStringLiteral("Ещё раз"));
    _research->setMinimumSize(110, 40);
    _research->setFocusPolicy(Qt::NoFocus);
    _research->setToolTip(QStringLiteral("Повторить поиск: название, исполнитель и сложности"));
    AppTheme::style_button_secondary(_research, AppTheme::FONT_SMALL);
    connect(_research, &QPushButton::clicked, this, [this] {
        if (DragState::was_drag())
            return;
        Q_EMIT research_requested(track_index);
    });
    buttons->addWidget(_preview);
    buttons->addWidget(_download);
    buttons->addWidget(_open);
    buttons->addWidget(_research);
    right->addWidget(_buttons);
    right->addStretch(1);

    _alts = new QWidget;
    _alts_layout = new QVBoxLayout(_alts);
    _alts_layout->setContentsMargins(0, 0, 0, 0);
    _alts_layout->setSpacing(6);
    _alts->hide();
    // Added while the column is still empty; apply_layout inserts the main line at index 0, so the
    // alternatives stay beneath it in both orientations.
    _column->addWidget(_alts);

    if (services && services->preview) {
        connect(services->preview, &PreviewPlayer::state_changed, this, [this] { _refresh_preview(); });
        connect(services->preview, &PreviewPlayer::failed, this, &MatchRow::_on_preview_failed);
    }
    // The signal's flag is ignored because apply_layout reads the orientation from services
    // itself, the same way for this call and for the first one in setup.
    if (services)
        connect(services, &AppServices::layout_changed, this, [this](bool) { apply_layout(); });

    // Must come before the two calls below, since both return at once while this is false. The
    // layout goes first because it is what gives _left and _right their place in the row.
    _built = true;
    // Styled now, while the list is built: a search answer that shows them
    // later must not pay for it.
    for (QWidget* part : {static_cast<QWidget*>(_download), static_cast<QWidget*>(_open),
                          static_cast<QWidget*>(_alts_button), static_cast<QWidget*>(_facts)})
        part->ensurePolished();
    apply_layout();
    refresh();
}

// Places the left and right parts side by side in landscape and one above the other in portrait.
// The widgets are kept and only the layout holding them is replaced, so texts, states and
// connections survive a change of orientation.
void MatchRow::apply_layout()
{
    if (!_built)
        return;
    const bool portrait = services && services->portrait;
    // _laid_out lets the very first call through; after that a call with the same orientation
    // costs nothing.
    if (_laid_out && _laid_out_portrait == portrait)
        return;
    _laid_out = true;
    _laid_out_portrait = portrait;
    QBoxLayout* line = portrait ? static_cast<QBoxLayout*>(new QVBoxLayout)
                                : static_cast<QBoxLayout*>(new QHBoxLayout);
    // Sizes given after the row was first shown go through the theme, which
    // keeps them in design pixels for the scale.
    AppTheme::set_margins(line, 0, 0, 0, 0);
    AppTheme::set_spacing(line, AppTheme::GAP);
    // The old line gives up both parts before it is deleted. removeItem only detaches it from the
    // column without freeing it, so the delete is needed, and deleting a layout leaves the widgets
    // it managed alive.
    if (_line) {
        _line->removeWidget(_left);
        _line->removeWidget(_right);
        _column->removeItem(_line);
        delete _line;
    }
    // The left part has all the stretch and takes the spare width, while the right one stays near
    // its own size, at least 360 design pixels wide in landscape.
    line->addWidget(_left, 1);
    line->addWidget(_right, 0);
    _column->insertLayout(0, line);
    _line = line;
    AppTheme::set_min_width(_right, portrait ? 0 : 360);
    // In landscape the alternatives button stands first in the row of
    // buttons, so a row with alternatives is no taller than one without; in
    // portrait it closes the left part.
    auto* left = static_cast<QVBoxLayout*>(_left->layout());
    auto* buttons = static_cast<QHBoxLayout*>(_buttons->layout());
    // Removing a widget from a layout that does not hold it does nothing, so both are asked and
    // the previous place of the button need not be known.
    left->removeWidget(_alts_button);
    buttons->removeWidget(_alts_button);
    if (portrait)
        left->addWidget(_alts_button, 0, Qt::AlignLeft);
    else
        buttons->insertWidget(0, _alts_button);
    _status->setAlignment((portrait ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
    static_cast<QHBoxLayout*>(_buttons->layout())->setAlignment(portrait ? Qt::AlignLeft : Qt::AlignRight);
    // In design pixels; sizeHint scales it when it is asked.
    _least_height = portrait ? 150 : 96;
    // The layout system may go on using the old size hint until it is told that it changed.
    updateGeometry();
}

// The height is what the content needs, but no less than the floor for the orientation. In
// landscape, content asking for 80 pixels at scale 1 still gives a row of 96, so rows with little
// text keep a common height.
QSize MatchRow::sizeHint() const
{
    const QSize hint = QFrame::sizeHint();
    return {hint.width(), std::max(hint.height(), AppTheme::px(_least_height))};
}

// Repeats the hint so that the floor on the height holds for the minimum as well.
QSize MatchRow::minimumSizeHint() const
{
    return sizeHint();
}

// Finds the map for the record on show. The store answers only if the index is within its list and
// its record there holds the same map data; the list may have changed since the row was bound.
// Otherwise the map comes from the row's own copy, and the result may be null.
MapPtr MatchRow::_map() const
{
    YandexStore* store = services ? services->yandex.data() : nullptr;
    // The store's cached map, while the row shows the store's own record.
    if (store && track_index >= 0 && track_index < store->track_count()
        && store->tracks().at(track_index).map == track.map)
        return store->map_for(track_index);
    return YandexStore::map_for(track);
}

// One candidate counts as the map already in the card, so 4 candidates give 3 variants. The size
// is made signed before the subtraction and cut at zero, so an empty list gives 0, not -1.
int MatchRow::variant_count() const
{
    return std::max(0, int(track.candidates.size()) - 1);
}

// A Similar verdict with scores 0.92 and 0.5 gives "похоже · название 92% · исполнитель 50%". The
// percent sign after each number is literal text, not part of a placeholder.
QString MatchRow::status_line(const ImportTrack& record)
{
    return QStringLiteral("%1 · название %2% · исполнитель %3%")
        .arg(STATUS_TEXT(record.status), QString::number(percent_of(record.title_score)),
             QString::number(percent_of(record.artist_score)));
}

// A search error wins over the verdict, so a failed request is not shown as an empty result.
// Without an error, the dash for New keeps a track not searched yet apart from one with no match.
QString MatchRow::no_map_line(const ImportTrack& record)
{
    if (!record.search_error.isEmpty())
        return QStringLiteral("BeatSaver не ответил: %1").arg(record.search_error);
    return record.status == BSMatcher::Verdict::New ? QStringLiteral("—")
                                                     : QStringLiteral("в BeatSaver ничего подходящего");
}

// Falls back to the map's own name when it has no metadata. Empty authors and unset flags add no
// part, so the separator never stands beside a gap.
QString MatchRow::map_line(const Map& map)
{
    QStringList parts;
    const BSModels::Metadata* metadata = map.metadata.get();
    parts.append(QStringLiteral("BeatSaver: %1").arg(metadata ? metadata->song_name : map.name));
    if (metadata && !metadata->song_author_name.isEmpty())
        parts.append(metadata->song_author_name);
    if (metadata && !metadata->level_author_name.isEmpty())
        parts.append(QStringLiteral("маппер: %1").arg(metadata->level_author_name));
    if (map.automapper)
        parts.append(QStringLiteral("автомап"));
    if (map.ranked)
        parts.append(QStringLiteral("ranked"));
    return parts.join(QStringLiteral(" · "));
}

// Values that are zero or empty are left out, so the whole line can be empty; refresh then hides
// it.
QString MatchRow::facts_line(const Map& map)
{
    QStringList parts;
    if (map.duration_seconds() > 0)
        parts.append(QStringLiteral("⏱ %1").arg(BSUtil::format_duration(map.duration_seconds())));
    const QString notes = map.notes_text();
    if (!notes.isEmpty())
        parts.append(QStringLiteral("♪ нот %1").arg(notes));
    const QString npm = map.npm_text();
    if (!npm.isEmpty())
        parts.append(npm);
    const QString difficulties = BSUtil::difficulty_summary(map.difficulty_names());
    if (!difficulties.isEmpty())
        parts.append(difficulties);
    return parts.join(QStringLiteral(" · "));
}

// Brings every changing part in line with the current record, services and notice. It is safe to
// repeat, and the title and artists are not touched here, since they change only with the track,
// in bind.
void MatchRow::refresh()
{
    if (!_built)
        return;
    // The button comes first because it closes the list when no variants are left; the check below
    // then sees the final state. A folded row stays dirty and builds its cards only when opened.
    _refresh_alternatives_button();
    if (_alts_open && _alts_dirty)
        _rebuild_alternatives();

    // New keeps this muted colour; the other verdicts replace it.
    QColor color = AppTheme::TEXT_MUTED;
    if (track.status == BSMatcher::Verdict::Exact)
        color = AppTheme::SUCCESS;
    else if (track.status == BSMatcher::Verdict::Similar)
        color = AppTheme::WARNING;
    else if (track.status == BSMatcher::Verdict::None)
        color = AppTheme::TEXT_DIM;
    set_line(_status, status_line(track), color);

    const MapPtr map = _map();
    // With no map there is nothing to download, open or list facts about. The preview is still
    // refreshed before returning, since its button stays in view and must be disabled for the
    // empty address.
    if (!map) {
        set_line(_map_line, no_map_line(track),
                 track.search_error.isEmpty() ? AppTheme::TEXT_DIM : AppTheme::DANGER);
        _facts->setText(QString());
        _facts->hide();
        _download->setEnabled(false);
        _download->hide();
        _open->setEnabled(false);
        _open->hide();
        _refresh_preview();
        return;
    }
    set_line(_map_line, map_line(*map), AppTheme::TEXT_MUTED);
    // A failed preview of this row takes the facts' line until the next press,
    // so the row keeps its height.
    const QString facts = _notice.isEmpty() ? facts_line(*map) : _notice;
    set_line(_facts, facts, _notice.isEmpty() ? AppTheme::TEXT_DIM : AppTheme::DANGER);
    _facts->setToolTip(_notice);
    _facts->setVisible(!facts.isEmpty());

    // The order sets the priority: an installed map says so even if a job for it is active, an
    // active job comes next, and only a map with neither can be downloaded.
    const QString path = services && services->downloads ? services->downloads->installed_path(map) : QString();
    if (!path.isEmpty()) {
        _download->setText(QStringLiteral("Уже скачана"));
        _download->setEnabled(false);
        _download->setToolTip(QStringLiteral("Лежит в %1").arg(path));
    } else if (_queued(map)) {
        // A second press would only queue it again.
        _download->setText(QStringLiteral("В очереди"));
        _download->setEnabled(false);
        _download->setToolTip(QStringLiteral("Карта уже в очереди загрузок"));
    } else {
        _download->setText(QStringLiteral("Скачать"));
        _download->setEnabled(true);
        _download->setToolTip(QStringLiteral("Скачать карту"));
    }
    // Shown explicitly because an earlier refresh without a map may have hidden both buttons.
    _download->show();
    _open->setEnabled(true);
    _open->show();
    _refresh_preview();
}

void MatchRow::_refresh_alternatives_button()
{
    const int count = variant_count();
    // With no variants the row is also marked closed, otherwise it would unfold by itself as soon
    // as a later record brought some.
    if (count == 0) {
        _alts_button->hide();
        _alts_open = false;
        _alts->hide();
        return;
    }
    // The arrow follows the state of the list, and the noun needs one of three Russian forms: 1
    // вариант, 2 варианта, 5 вариантов.
    _alts_button->setText(QStringLiteral("%1 Ещё %2 %3")
                              .arg(_alts_open ? QStringLiteral("▾") : QStringLiteral("▸"), QString::number(count),
                                   BSUtil::plural(count, QStringLiteral("вариант"), QStringLiteral("варианта"),
                                                  QStringLiteral("вариантов"))));
    _alts_button->show();
}

// Closes the list from outside without emitting alternatives_toggled, which is kept for the
// player's own press. The rebuild finds the row closed, so it only removes the cards.
void MatchRow::fold()
{
    if (!_alts_open)
        return;
    _alts_open = false;
    _alts_dirty = true;
    _refresh_alternatives_button();
    _rebuild_alternatives();
}

void MatchRow::_toggle_alternatives()
{
    _alts_open = !_alts_open;
    _alts_dirty = true;
    _refresh_alternatives_button();
    _rebuild_alternatives();
    // Emitted last, when the cards already match the new state. The owner can keep the flag and
    // hand it back as the open argument of bind.
    Q_EMIT alternatives_toggled(track_index, _alts_open);
}

// Puts a record into the row, either another track or a newer state of the same one. A new index,
// title or artists counts as another track; if all three match, a notice and a pressed preview are
// kept, so a search answer does not wipe them.
void MatchRow::bind(const ImportTrack& record, int index, bool open)
{
    const bool other = index != track_index || record.title != track.title || record.artists != track.artists;
    track = record;
    track_index = index;
    // Before setup only the data is stored. setup replaces the record with its own argument but
    // leaves the index as set here.
    if (!_built)
        return;
    if (other) {
        // A notice and a pressed preview belong to the track shown before.
        _pressed_url.clear();
        _notice.clear();
        _title->setText(track.title);
        _artists->setText(track.artists.isEmpty() ? QStringLiteral("исполнитель неизвестен") : track.artists);
    }
    if (_alts_open != open || other) {
        // A remembered open state is honoured only if the record has something to unfold.
        _alts_open = open && variant_count() > 0;
        if (!_alts_open) {
            _alts->hide();
            // The cards of the track shown before go now, not when next unfolded.
            if (_alts_layout->count() > 0)
                _rebuild_alternatives();
        }
    }
    // Set after the rebuild above, which clears it. The candidates may differ even for the same
    // track, so an open list is rebuilt by the refresh below and a closed one when next opened.
    _alts_dirty = true;
    refresh();
}

// Empties the list and, if it is open, fills it again: first the other maps of the same song, then
// the analogs, each group under a heading that appears only if the group has entries.
void MatchRow::_rebuild_alternatives()
{
    _alts_dirty = false;
    while (QLayoutItem* item = _alts_layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the row at once (a row shows other tracks over its
            // life); deleted later, since it may be the sender of the press.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands over the layout item alone; the widget inside it is separate and was dealt
        // with above.
        delete item;
    }
    const int count = variant_count();
    _alts->setVisible(_alts_open && count > 0);
    if (!_alts_open || count == 0)
        return;

    const QList<ImportCandidate>& entries = track.candidates;
    // The candidate already in the card is skipped. The groups keep positions in the full list:
    // with candidates 0 to 3, current 0 and only 2 an analog, they are {1, 3} and {2}, and
    // choosing the second card reports 3, not 1.
    const int current = YandexStore::current_candidate_index(track);
    QList<int> same_song;
    QList<int> analogs;
    for (int i = 0; i < entries.size(); ++i) {
        if (i == current)
            continue;
        if (entries.at(i).analog)
            analogs.append(i);
        else
            same_song.append(i);
    }
    if (!same_song.isEmpty()) {
        _alts_layout->addWidget(small_heading(QStringLiteral("Другие карты этой песни:")));
        for (int i : same_song)
            _alts_layout->addWidget(_alternative_card(entries.at(i), i));
    }
    if (!analogs.isEmpty()) {
        _alts_layout->addWidget(small_heading(QStringLiteral("Похожие по названию (аналоги):")));
        for (int i : analogs)
            _alts_layout->addWidget(_alternative_card(entries.at(i), i));
    }
}

// Builds the card for one candidate, or a plain label if its map is empty or cannot be read, so
// the entry still takes its place in the list. The widget has no parent yet; the caller's layout
// adopts it.
QWidget* MatchRow::_alternative_card(const ImportCandidate& entry, int position)
{
    const MapPtr map = entry.map.isEmpty() ? MapPtr() : Map::from_dict(entry.map.object());
    if (!map) {
        auto* label = new QLabel(QStringLiteral("Карта недоступна"));
        AppTheme::set_font_size(label, AppTheme::FONT_SMALL);
        AppTheme::set_text_color(label, AppTheme::TEXT_DIM);
        return label;
    }
    QString badge;
    // There is room for one badge, and having been in the card before outranks being an automap.
    if (entry.previous)
        badge = QStringLiteral("было в карточке");
    else if (map->automapper)
        badge = QStringLiteral("автомап");
    QString note = QStringLiteral("сходство: название %1 % · исполнитель %2 %")
                       .arg(QString::number(percent_of(entry.title_score)), QString::number(percent_of(entry.artist_score)));
    QColor note_color = AppTheme::TEXT_MUTED;
    const QStringList wanted = services && services->yandex ? services->yandex->difficulties : QStringList();
    // With no difficulties chosen there is nothing to cover, so no warning is added.
    if (!wanted.isEmpty() && !BSMatcher::covers_difficulties(map, wanted)) {
        note += QStringLiteral(" · не покрывает отмеченные сложности");
        note_color = AppTheme::WARNING;
    }
    auto* card = new MapRow;
    card->setup(services, map,
                {.narrow = true,
                 .badge = badge,
                 .badge_color = AppTheme::ACCENT,
                 .note = note,
                 .note_color = note_color,
                 .extra = QStringLiteral("Выбрать")});
    // The card's signals are passed on as the row's own, so the owner connects to the row alone.
    // Bookmarks need no link, since a narrow card has no bookmark box.
    connect(card, &MapRow::download_requested, this, &MatchRow::download_requested);
    connect(card, &MapRow::open_requested, this, &MatchRow::open_requested);
    connect(card, &MapRow::extra_requested, this,
            [this, position](const MapPtr&) { Q_EMIT candidate_chosen(track_index, position); });
    // The side column's small print is too small at arm's length.
    for (QWidget* part : card->findChildren<QWidget*>())
        AppTheme::set_font_size(part, AppTheme::FONT_SMALL);
    return LayoutMode::narrow_row(card);
}

// The search goes through all levels, so it finds cards inside a wrapper too. Cards removed by a
// rebuild are not among them, even before their deletion, since they were detached from the row.
QList<MapRow*> MatchRow::alternative_cards() const
{
    return _alts ? _alts->findChildren<MapRow*>() : QList<MapRow*>();
}

// Runs on each state change of the player, whichever row caused it. The row counts the preview as
// its own only when the player's current address equals that of its map.
void MatchRow::_refresh_preview()
{
    PreviewPlayer* player = services ? services->preview.data() : nullptr;
    if (!player) {
        _preview->setEnabled(false);
        _preview->setText(QStringLiteral("▶"));
        AppTheme::set_text_color(_preview, AppTheme::TEXT);
        return;
    }
    const MapPtr map = _map();
    const QString url = map ? map->preview_url() : QString();
    const bool mine = !url.isEmpty() && url == player->current_url();
    // The preview has started, so the press is settled: a later failure is not reported as a
    // failed start.
    if (mine && player->is_playing())
        _pressed_url.clear();
    _preview->setEnabled(!url.isEmpty());
    QString text = QStringLiteral("▶");
    if (mine && player->is_loading())
        text = QStringLiteral("…");
    else if (mine && player->is_playing())
        text = QStringLiteral("❚❚");
    // Reported only when the sign differs, as most player changes concern other rows and leave
    // this one as it was.
    if (_preview->text() != text)
        VirtualList::changed(this);
    _preview->setText(text);
    AppTheme::set_text_color(_preview, mine ? AppTheme::ACCENT : AppTheme::TEXT);
}

// One button cancels, pauses, resumes or starts, checked in that order. Resuming needs the same
// address and a position above zero; a preview of another map or one at its beginning is started
// anew.
void MatchRow::_on_preview_pressed()
{
    PreviewPlayer* player = services ? services->preview.data() : nullptr;
    const MapPtr map = _map();
    const QString url = map ? map->preview_url() : QString();
    if (!player || url.isEmpty())
        return;
    if (player->is_loading()) {
        // The press cancels the loading, whichever preview it was.
        player->reset();
    } else if (player->current_url() == url && player->is_playing()) {
        player->pause();
    } else if (player->current_url() == url && player->position() > 0) {
        player->resume();
    } else {
        // Noted before play_url, so that a failure reported during that call is already recognised
        // as this row's. The old notice goes first for the same reason: clearing it later would
        // wipe the new one.
        _pressed_url = url;
        _set_notice(QString());
        player->play_url(url);
    }
}

void MatchRow::_on_preview_failed(const QString& message)
{
    // Only the row whose press started the preview says so.
    PreviewPlayer* player = services ? services->preview.data() : nullptr;
    // The signal reaches all rows connected to the player. The address is compared as well,
    // because another preview may have been started since this row's press.
    if (_pressed_url.isEmpty() || !player || player->current_url() != _pressed_url)
        return;
    // Cleared so that one press reports at most one failure.
    _pressed_url.clear();
    _set_notice(QStringLiteral("Превью не загрузилось: %1").arg(message));
}

// refresh is what puts the notice into the facts line or gives the line back to the facts. An
// equal text returns early, so a press with no notice to clear redraws nothing.
void MatchRow::_set_notice(const QString& text)
{
    if (_notice == text)
        return;
    _notice = text;
    refresh();
}

// Only an active job counts: once it is no longer active, refresh offers the download again unless
// the map is installed.
bool MatchRow::_queued(const MapPtr& map) const
{
    DownloadManager* downloads = services ? services->downloads.data() : nullptr;
    if (!downloads || !map)
        return false;
    const DownloadManager::JobPtr job = downloads->job_for_map(map->id);
    return job && job->is_active();
}

// A notice can be set while the facts line is hidden for want of a map, and then nothing is shown.
// isHidden looks at the line itself, whereas isVisible would also be false while a parent is not
// on screen.
QString MatchRow::shown_notice() const
{
    return _notice.isEmpty() || _facts->isHidden() ? QString() : _facts->text();
}

// This and the getters below give an empty string before setup has made the labels.
QString MatchRow::shown_title() const
{
    return _title ? _title->text() : QString();
}

QString MatchRow::shown_artists() const
{
    return _artists ? _artists->text() : QString();
}

QString MatchRow::shown_status() const
{
    return _status ? _status->text() : QString();
}

QString MatchRow::shown_map_line() const
{
    return _map_line ? _map_line->text() : QString();
}

QString MatchRow::shown_facts() const
{
    return _facts ? _facts->text() : QString();
}
