/*
 * Builds the detail screen of one map: cover and facts, a preview player with a seek slider,
 * download and bookmark buttons, and a table of difficulties. The map arrives through the screen
 * parameters, and build() lays out the panels from it; the other methods then refresh those
 * widgets from shared services. The preview player belongs to the whole application, so its
 * signals are matched against this map's preview URL before they move the slider or the clock.
 * Download progress is polled by a timer that runs while a job of this map is active and the
 * screen is visible. The slider keeps moves made by code apart from moves made by the user, so
 * that following playback does not cause a seek.
 */
#include "ui/screens/map_screen.h"

#include "catalogue/bs_util.h"
#include "app/app_services.h"
#include "covers/image_cache.h"
#include "preview/preview_player.h"
#include "library/download_manager.h"
#include "account/bookmarks_store.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/drag_state.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/picture_frame.h"
#include "ui/widgets/spinner.h"
#include "catalogue/search_filters.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using BSModels::Map;
using BSModels::MapPtr;
using Job = DownloadManager::Job;
using JobPtr = DownloadManager::JobPtr;

namespace {

// Upper limit on tag chips in chips_for; tags after the eighth are left out.
constexpr int MAX_TAGS = 8;
constexpr int DIFFICULTY_NAME_WIDTH = 320;

// The inbox is named here in the wording of the job lines; other ids get their label from
// AppSettings.
QString destination_of(const QString& target_id)
{
    return target_id == QLatin1String("inbox") ? QStringLiteral("входящие") : AppSettings::target_label(target_id);
}

// Whole percent from the integers (29 of 100 is 29, not 0.29 × 100 truncated).
qint64 percent_of(const Job& job)
{
    // An unknown size (total of 0) gives 0 rather than a division by zero, and the clamp holds a
    // download that outruns its announced size at 100: 120 of 100 bytes gives 100, not 120.
    return job.total > 0 ? std::clamp<qint64>(job.received * 100 / job.total, 0, 100) : 0;
}

// Converts player seconds to the slider's integer milliseconds, so 2.5 becomes 2500. NaN,
// infinity, zero and negative times give 0. The cap of 1e9 stays below the largest int, since
// converting an out-of-range double would be undefined.
int to_ms(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0.0)
        return 0;
    return int(std::min(seconds * 1000.0, 1e9));
}

}  // namespace

// ---- slider ---------------------------------------------------------------

SeekSlider::SeekSlider(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
    // From press to release the valueChanged handler below stays silent, so a drag causes a single
    // seek at the place of release instead of one for each step on the way.
    connect(this, &QSlider::sliderPressed, this, [this] { _dragging = true; });
    connect(this, &QSlider::sliderReleased, this, [this] {
        // Cleared before the signal goes out, so a listener that asks dragging() during the seek
        // already sees the drag as over.
        _dragging = false;
        Q_EMIT seek_requested(value());
    });
    // Keys, the wheel and clicks: every move the user made that is not a drag.
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        // _quiet marks a change made by show_position or show_maximum. Without that test each
        // progress update would come back as a seek and playback would keep jumping to its own
        // position.
        if (!_quiet && !_dragging && !isSliderDown())
            Q_EMIT seek_requested(position);
    });
}

// Moves the handle on behalf of the player. setValue emits valueChanged before it returns, so
// raising the flag just around the call is enough to keep the change from becoming a seek.
void SeekSlider::show_position(int position)
{
    _quiet = true;
    setValue(position);
    _quiet = false;
}

void SeekSlider::show_maximum(int maximum)
{
    // A shorter range pulls the value in, which is no seek either.
    _quiet = true;
    setMaximum(maximum);
    _quiet = false;
}

// Makes a left click on the groove jump to the clicked place, where QSlider may only step by a
// page. Other buttons, an empty range and a press on the handle itself go straight to the base
// class.
void SeekSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && maximum() > minimum()) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        if (!handle.contains(event->position().toPoint())) {
            // A click on the groove puts the handle there (and seeks), then
            // the press goes on as a drag of the handle.
            const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
            // The handle's left edge can travel the groove's width less its own, and half a handle
            // is taken off the click so that its centre lands under the pointer. With a 200 px
            // groove and a 20 px handle the span is 180; a click 100 px into the groove gives x =
            // 90, which is the middle of the range. The minimum of 1 keeps the span positive in a
            // very narrow slider.
            const int span = std::max(1, groove.width() - handle.width());
            const int x = int(event->position().x()) - groove.x() - handle.width() / 2;
            // Has to run before the base handler: sliderPressed has not fired yet, so this change
            // still counts as a click and emits seek_requested. The base class then finds the
            // handle under the pointer and can begin a drag from there.
            setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), std::clamp(x, 0, span), span,
                                                     option.upsideDown));
        }
    }
    QSlider::mousePressEvent(event);
}

// ---- screen ---------------------------------------------------------------

MapScreen::MapScreen(QWidget* parent)
    : Screen(parent)
{
}

// A missing map or one with an empty name falls back to a generic title.
QString MapScreen::screen_title() const
{
    return _map && !_map->name.isEmpty() ? _map->name : QStringLiteral("Карта");
}

QString MapScreen::screen_subtitle() const
{
    if (!_map || !_map->metadata)
        return QString();
    // Both texts go into one arg call, so a "%2" inside a song name is kept as text and not taken
    // for a placeholder.
    return QStringLiteral("%1 — %2").arg(_map->metadata->song_name, _map->metadata->level_author_name);
}

// Reads the map first, then connects the player, builds the panels and at last sets up the
// download timer. The panel builders dereference _map without a check, which is why a missing map
// ends the method early with a message.
void MapScreen::build()
{
    _map = params.map;
    if (!_map) {
        _missing = make_label(QStringLiteral("Карта не передана"), AppTheme::FONT_BODY, AppTheme::DANGER);
        _body->addWidget(_missing);
        _body->addStretch(1);
        return;
    }
    // Needed before _build_preview, whose first state update compares this URL with the one in the
    // player.
    _preview_url = _map->preview_url();

    if (PreviewPlayer* player = services ? services->preview.data() : nullptr) {
        // With this screen as the receiver, Qt drops the connections when the screen is destroyed,
        // although the player lives on.
        connect(player, &PreviewPlayer::state_changed, this, &MapScreen::_show_player_state);
        connect(player, &PreviewPlayer::progress_changed, this, &MapScreen::_on_progress);
        connect(player, &PreviewPlayer::failed, this, &MapScreen::_on_player_failed);
    }

    const ScrollList list = make_scroll();
    _body->addWidget(list.scroll, 1);
    list.layout->addWidget(_build_top());
    list.layout->addWidget(_build_preview());
    list.layout->addWidget(_build_actions());
    list.layout->addWidget(_build_difficulties());

    _download_timer = new QTimer(this);
    _download_timer->setInterval(DOWNLOAD_REFRESH_MS);
    connect(_download_timer, &QTimer::timeout, this, &MapScreen::refresh_downloads);
    // Fills in the download lines at once. The timer must exist by now, because this call decides
    // whether it runs; if the screen is not visible yet, showEvent makes the same decision again.
    refresh_downloads();
}

QWidget* MapScreen::_build_top()
{
    QFrame* panel = make_panel();
    auto* line = new QHBoxLayout(panel);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(16);

    _cover = new PictureFrame(COVER_SIZE, 10);
    // The spinner sits in a layout inside the cover frame, so it stays centred over the place
    // where the picture will appear.
    _cover_spinner = Spinner::make(30, 3.0, AppTheme::TEXT_DIM);
    auto* cover_layout = new QHBoxLayout(_cover);
    cover_layout->setContentsMargins(0, 0, 0, 0);
    cover_layout->addWidget(_cover_spinner, 0, Qt::AlignCenter);
    line->addWidget(_cover, 0, Qt::AlignTop);

    auto* info = new QWidget;
    auto* column = new QVBoxLayout(info);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QLabel* name = make_wrapped_label(MapRow::title_text(*_map), AppTheme::FONT_HEADING, AppTheme::TEXT);
    column->addWidget(name);
    const QString authors = authors_text(*_map);
    if (!authors.isEmpty())
        column->addWidget(make_wrapped_label(authors, AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED));

    _chips = make_flow_row(6, 6);
    for (const MapRow::Chip& chip : chips_for(*_map))
        _chips->layout()->addWidget(make_chip(chip.text, chip.color));
    column->addWidget(_chips);

    const QString description = _map->description.trimmed();
    if (!description.isEmpty()) {
        _description = make_wrapped_label(description, AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
        column->addWidget(_description);
    }

    _counters = make_counter_grid(counters_for(*_map), true);
    column->addWidget(_counters);
    column->addStretch(1);
    line->addWidget(info, 1);

    // Comes after the cover and its spinner are created, since a cached image or a missing URL
    // touches both before the call returns.
    _load_cover();
    return panel;
}

// Creates the player row and then brings it in line with the player, which may already hold this
// map's preview when the screen opens.
QWidget* MapScreen::_build_preview()
{
    QFrame* panel = make_panel();
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(make_label(QStringLiteral("Предпросмотр"), AppTheme::FONT_SUBHEADING, AppTheme::TEXT));

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    _preview = make_button(QStringLiteral("▶ Слушать"), true);
    _preview->setMinimumWidth(150);
    _preview->setMinimumHeight(44);
    connect(_preview, &QPushButton::clicked, this, &MapScreen::_on_preview_pressed);
    row->addWidget(_preview);
    _preview_spinner = Spinner::make(24, 3.0);
    _preview_spinner->stop();
    _preview_spinner->hide();
    row->addWidget(_preview_spinner, 0, Qt::AlignVCenter);
    // The maximum given below is provisional; _on_progress replaces it with the real length once
    // the player reports one.
    _slider = new SeekSlider;
    // Milliseconds: the handle moves smoothly and keys step half a second.
    _slider->setRange(0, 1000);
    _slider->setSingleStep(500);
    _slider->setPageStep(5000);
    connect(_slider, &SeekSlider::seek_requested, this, &MapScreen::_on_seek);
    row->addWidget(_slider, 1);
    _time = make_label(QStringLiteral("—"), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _time->setMinimumWidth(96);
    _time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(_time);
    column->addLayout(row);

    _note = make_wrapped_label(PREVIEW_HINT, AppTheme::FONT_TINY, AppTheme::TEXT_MUTED);
    column->addWidget(_note);

    // Runs after the slider, clock, spinner and note exist, as it writes to them.
    _show_player_state();
    if (services && services->preview)
        _on_progress(services->preview->position(), services->preview->length());
    return panel;
}

QWidget* MapScreen::_build_actions()
{
    QFrame* panel = make_panel();
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(make_label(QStringLiteral("Скачать карту"), AppTheme::FONT_SUBHEADING, AppTheme::TEXT));

    QWidget* targets = make_flow_row(10, 10);
    // Button captions paired with the target ids that DownloadManager receives in enqueue.
    const QList<QPair<QString, QString>> captions{{QStringLiteral("В Beat Saber"), QStringLiteral("beat_saber")},
                                                  {QStringLiteral("В Song Beater"), QStringLiteral("song_beater")},
                                                  {QStringLiteral("Во «входящие»"), QStringLiteral("inbox")}};
    for (const auto& [caption, target_id] : captions) {
        QPushButton* button = make_button(caption, true, AppTheme::FONT_SMALL);
        button->setMinimumHeight(44);
        // The loop names refer to entries of the local list, which is gone by the time a button is
        // clicked, so the lambda captures a copy of the id.
        const QString id = target_id;
        connect(button, &QPushButton::clicked, this, [this, id] { _enqueue(id); });
        targets->layout()->addWidget(button);
        // Kept so that refresh_downloads can disable the buttons once the map is installed.
        _target_buttons.append(button);
    }
    column->addWidget(targets);

    QWidget* more = make_flow_row(10, 10);
    _bookmark = make_button(BOOKMARK_OFF_TEXT, false, AppTheme::FONT_SMALL);
    _bookmark->setMinimumHeight(44);
    // Both captions fit, so the buttons beside it stay put when it flips.
    _bookmark->setMinimumWidth(_bookmark->fontMetrics().horizontalAdvance(BOOKMARK_ON_TEXT) + 48);
    // A release that ended a drag is not a press, so it leaves the bookmark alone. The returned
    // task is dropped on purpose: a QCoro task starts when called and runs on without its handle.
    connect(_bookmark, &QPushButton::clicked, this, [this] {
        if (!DragState::was_drag())
            _toggle_bookmark();
    });
    more->layout()->addWidget(_bookmark);
    _author = make_button(QStringLiteral("Все карты маппера"), false, AppTheme::FONT_SMALL);
    _author->setMinimumHeight(44);
    connect(_author, &QPushButton::clicked, this, &MapScreen::_open_author);
    more->layout()->addWidget(_author);
    _stop = make_button(QStringLiteral("Стоп"), false, AppTheme::FONT_TINY);
    AppTheme::style_button_danger(_stop, AppTheme::FONT_TINY);
    _stop->setMinimumHeight(44);
    _stop->setToolTip(QStringLiteral("Остановить загрузку этой карты"));
    // Its place is kept while hidden: nothing moves when a download starts.
    QSizePolicy stop_policy = _stop->sizePolicy();
    stop_policy.setRetainSizeWhenHidden(true);
    _stop->setSizePolicy(stop_policy);
    _stop->hide();
    connect(_stop, &QPushButton::clicked, this, &MapScreen::_stop_downloads);
    more->layout()->addWidget(_stop);
    column->addWidget(more);

    _downloads = make_wrapped_label(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    column->addWidget(_downloads);
    _refresh_bookmark();
    return panel;
}

QWidget* MapScreen::_build_difficulties()
{
    QFrame* panel = make_panel();
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(make_label(QStringLiteral("Сложности"), AppTheme::FONT_SUBHEADING, AppTheme::TEXT));
    _difficulties = new QWidget;
    auto* lines = new QVBoxLayout(_difficulties);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    // The screen describes the first version in the list, the same one difficulty_lines reads.
    const BSModels::VersionPtr version = _map->versions.isEmpty() ? nullptr : _map->versions.first();
    if (!version || version->diffs.isEmpty()) {
        lines->addWidget(make_wrapped_label(QStringLiteral("Нет данных о сложностях")));
    } else {
        const QStringList details = difficulty_lines(*_map);
        for (int i = 0; i < version->diffs.size() && i < details.size(); ++i) {
            auto* line = new QHBoxLayout;
            line->setSpacing(12);
            QLabel* name = make_key_label(BSUtil::difficulty_label(version->diffs.at(i).get()),
                                          DIFFICULTY_NAME_WIDTH, AppTheme::FONT_SMALL, AppTheme::TEXT);
            // shown_difficulties finds the labels by these object names, so a rename must be made
            // in both places.
            name->setObjectName(QStringLiteral("DifficultyName"));
            QLabel* detail = make_wrapped_label(details.at(i), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
            detail->setObjectName(QStringLiteral("DifficultyDetail"));
            line->addWidget(name, 0, Qt::AlignTop);
            line->addWidget(detail, 1);
            lines->addLayout(line);
        }
    }
    column->addWidget(_difficulties);
    return panel;
}

// ---- texts ----------------------------------------------------------------

QString MapScreen::authors_text(const Map& map)
{
    // Collects song author, song subtitle and mapper in that order and skips empty ones. With
    // nothing to show the join gives an empty string, and _build_top then adds no label.
    QStringList parts;
    if (const BSModels::Metadata* metadata = map.metadata.get()) {
        if (!metadata->song_author_name.isEmpty())
            parts.append(metadata->song_author_name);
        if (!metadata->song_sub_name.isEmpty())
            parts.append(metadata->song_sub_name);
        if (!metadata->level_author_name.isEmpty())
            parts.append(QStringLiteral("маппер: ") + metadata->level_author_name);
    }
    return parts.join(QStringLiteral(" · "));
}

QList<MapRow::Chip> MapScreen::chips_for(const Map& map)
{
    // The order here is the order on screen: facts, mods, jump speed, note counts, difficulties,
    // then tags. Texts of open length are shortened so that one chip cannot fill the row.
    QList<MapRow::Chip> chips = MapRow::fact_chips(map);
    chips += MapRow::mod_chips(map, true);
    const QString njs = MapRow::njs_text(map);
    if (!njs.isEmpty())
        chips.append({njs, AppTheme::TEXT_MUTED});
    const QString notes = map.notes_text();
    if (!notes.isEmpty())
        chips.append({BSUtil::shorten(QStringLiteral("♪ нот ") + notes, 60), AppTheme::TEXT_MUTED});
    const QStringList names = map.difficulty_names();
    if (!names.isEmpty())
        chips.append({BSUtil::shorten(BSUtil::difficulty_summary(names), 48), AppTheme::TEXT_MUTED});
    for (const QString& tag : map.tags.mid(0, MAX_TAGS))
        chips.append({BSUtil::shorten(tag, 20), AppTheme::TEXT_MUTED});
    return chips;
}

QList<MapScreen::Counter> MapScreen::counters_for(const Map& map)
{
    QList<Counter> counters;
    // A map without statistics has no such rows, rather than rows of zeros. The score is clamped
    // before it is scaled, so 0.873 is shown as 87.3 percent and a value above 1 as 100.
    if (const BSModels::Stats* stats = map.stats.get()) {
        counters.append({QStringLiteral("Скачиваний"), BSUtil::compact_number(stats->downloads)});
        counters.append({QStringLiteral("Положительных"),
                         QString::number(stats->rating_percent(), 'f', 0) + QLatin1Char('%')});
        counters.append({QStringLiteral("Голоса за"), BSUtil::compact_number(stats->upvotes)});
        counters.append({QStringLiteral("Голоса против"), BSUtil::compact_number(stats->downvotes)});
        // BeatSaver's rating runs from 0 to 1; it no longer counts plays.
        counters.append({QStringLiteral("Рейтинг"),
                         BSUtil::format_fixed(std::clamp(stats->score, 0.0, 1.0) * 100.0, 1) + QLatin1Char('%')});
    }
    // When the curator's name is unknown, the first ten characters of the curation time stand in
    // its place.
    if (map.is_curated())
        counters.append({QStringLiteral("Куратор"),
                         map.curator_name.isEmpty() ? map.curated_at.left(10) : map.curator_name});
    counters.append({QStringLiteral("Загружено"), map.uploaded_date()});
    counters.append({QStringLiteral("Карта ID"), map.id});
    counters.append({QStringLiteral("Хеш"), map.hash().left(12) + QStringLiteral("…")});
    return counters;
}

QStringList MapScreen::difficulty_lines(const Map& map)
{
    QStringList lines;
    const BSModels::VersionPtr version = map.versions.isEmpty() ? nullptr : map.versions.first();
    // No version gives an empty list, not an error.
    if (!version)
        return lines;
    for (const BSModels::DiffPtr& diff : version->diffs) {
        if (!diff)
            continue;
        // BeatSaver's "length" counts beats; the song's time is "seconds".
        const double time = diff->seconds > 0.0 ? diff->seconds : diff->length;
        // Fractions are cut off, so 125.9 seconds count as 125, and NaN or infinity becomes 0. The
        // clamp further down keeps the value within what qint64 can hold before the conversion.
        const double length = std::isfinite(time) ? std::trunc(time) : 0.0;
        // One multi-argument fill: the characteristic comes from outside.
        QString line = QStringLiteral("%1 · NPS %2 · нот %3 · длительность %4 · NJS %5 · стены %6 · бомбы %7")
                           .arg(diff->characteristic, QString::number(diff->nps, 'f', 1),
                                QString::number(diff->notes),
                                BSUtil::format_duration(qint64(std::clamp(length, 0.0, 1e12))),
                                BSUtil::format_fixed(diff->njs, 1), QString::number(diff->obstacles),
                                QString::number(diff->bombs));
        // Star ratings are optional: a value of 0 adds nothing to the line.
        if (diff->stars > 0.0)
            line += QStringLiteral(" · %1 ★").arg(QString::number(diff->stars, 'f', 2));
        if (diff->bl_stars > 0.0)
            line += QStringLiteral(" · BL %1 ★").arg(QString::number(diff->bl_stars, 'f', 2));
        QStringList mods;
        // The fixed list sets the order of mod names, whatever order the data uses.
        for (BSModels::Mod mod : {BSModels::Mod::Chroma, BSModels::Mod::Noodle, BSModels::Mod::MappingExtensions,
                                  BSModels::Mod::Cinema, BSModels::Mod::Vivify}) {
            if (diff->needs(mod))
                mods.append(SearchFilters::mod_name(mod));
        }
        if (!mods.isEmpty())
            line += QStringLiteral(" · моды: ") + mods.join(QStringLiteral(", "));
        lines.append(line);
    }
    return lines;
}

// Turns a job's state into the single line shown for it under the buttons. Queued, downloading and
// installing lines leave the warning out; it appears once the job is done, skipped or stopped.
QString MapScreen::job_line(const Job& job)
{
    const QString destination = destination_of(job.target_id);
    // The separator is part of the warning text, so a job without a warning leaves no dangling dot
    // at the end of its line.
    const QString warning = job.warning.isEmpty() ? QString() : QStringLiteral(" · ") + job.warning;
    if (job.status == JobStatus::Queued)
        return QStringLiteral("В очереди · %1").arg(destination);
    if (job.status == JobStatus::Downloading) {
        // A percentage needs a known size: 500 of 2000 bytes reads as 25%. With no total the line
        // gives the received bytes alone.
        if (job.total > 0)
            return QStringLiteral("Скачивание · %1 · %2% (%3 из %4)")
                .arg(destination, QString::number(percent_of(job)), BSUtil::format_bytes(job.received),
                     BSUtil::format_bytes(job.total));
        return QStringLiteral("Скачивание · %1 · %2").arg(destination, BSUtil::format_bytes(job.received));
    }
    if (job.status == JobStatus::Installing)
        return QStringLiteral("Распаковка · %1").arg(destination);
    if (job.status == JobStatus::Done)
        return QStringLiteral("Готово · %1%2").arg(destination, warning);
    if (job.status == JobStatus::Skipped)
        return QStringLiteral("Уже скачана · %1%2").arg(destination, warning);
    if (job.status == JobStatus::Stopped)
        return QStringLiteral("Остановлено · %1%2").arg(destination, warning);
    // Any status not matched above is reported as an error with the job's message.
    return QStringLiteral("Ошибка · %1 · %2").arg(destination, job.error);
}

QStringList MapScreen::shown_chips() const
{
    // Reads the texts back from the widgets, so the result is what the screen displays and not a
    // fresh computation from the map.
    return chip_texts(_chips);
}

QList<MapScreen::Counter> MapScreen::shown_counters() const
{
    return counters_in(_counters);
}

QStringList MapScreen::shown_difficulties() const
{
    QStringList shown;
    if (!_difficulties)
        return shown;
    const QList<QLabel*> names = _difficulties->findChildren<QLabel*>(QStringLiteral("DifficultyName"));
    const QList<QLabel*> details = _difficulties->findChildren<QLabel*>(QStringLiteral("DifficultyDetail"));
    // Without difficulty data the container holds a plain message label with no object name, so
    // its text is returned instead of name and detail pairs.
    if (names.isEmpty()) {
        for (QLabel* label : _difficulties->findChildren<QLabel*>())
            shown.append(label->text());
        return shown;
    }
    for (int i = 0; i < names.size() && i < details.size(); ++i)
        shown.append(names.at(i)->text() + QStringLiteral(": ") + details.at(i)->text());
    return shown;
}

// ---- cover ----------------------------------------------------------------

void MapScreen::_load_cover()
{
    // Settles the cover in one of three ways: no URL or no cache hides the spinner, a cached image
    // is shown at once, and otherwise the image is requested while the spinner turns.
    _cover_url = _map->cover_url();
    ImageCache* images = services ? services->images.data() : nullptr;
    if (_cover_url.isEmpty() || !images) {
        _hide_cover_spinner();
        return;
    }
    // The cache is shared and reports failures for any URL, hence the comparison. The connection
    // is made before the request so that an early failure still stops the spinner.
    connect(images, &ImageCache::failed, this, [this](const QString& url) {
        if (url == _cover_url)
            _hide_cover_spinner();
    });
    const QImage cached = images->get_cached(_cover_url);
    if (!cached.isNull()) {
        _cover->set_image(cached);
        _hide_cover_spinner();
        return;
    }
    _cover_spinner->start();
    // The cache skips the callback once this screen is gone.
    images->request(_cover_url, this, [this](const QString&, const QImage& image) {
        _hide_cover_spinner();
        // An empty image leaves the frame as it was; the spinner is already hidden.
        if (!image.isNull())
            _cover->set_image(image);
    });
}

void MapScreen::_hide_cover_spinner()
{
    _cover_spinner->stop();
    _cover_spinner->hide();
}

// ---- preview --------------------------------------------------------------

bool MapScreen::_player_on_this() const
{
    // The test for an empty URL matters: a map without a preview would otherwise match a player
    // that has nothing loaded.
    return services && services->preview && !_preview_url.isEmpty()
        && services->preview->current_url() == _preview_url;
}

// Derives the button, note and spinner afresh from the player at each call, so it can be called at
// any time and in any order with the signals.
void MapScreen::_show_player_state()
{
    // No preview panel exists when build() received no map.
    if (!_preview)
        return;
    PreviewPlayer* player = services ? services->preview.data() : nullptr;
    QString button = QStringLiteral("▶ Слушать");
    // A map without a preview URL does not count as loaded in the player, so its failure text can
    // reach the note only through _local_error.
    QString note = _local_error.isEmpty() ? PREVIEW_HINT : _local_error;
    bool loading = false;
    if (player && _player_on_this()) {
        const double length = player->length();
        // The tolerance is a tenth of a second: with a length of 10, a position of 9.95 counts as
        // the end and shows the hint, while a stop at 4 is described as a pause.
        const double position = player->position();
        // A preview that played to its end waits at its end; it is idle, not paused.
        const bool at_end = length > 0.0 && position >= length - 0.1;
        // The order of the tests decides what is shown: loading wins over playing, and an error
        // wins over a pause, so a preview that broke off part-way shows its error rather than an
        // offer to continue.
        if (player->is_loading()) {
            loading = true;
            button = QStringLiteral("… загрузка");
            note = QStringLiteral("Скачиваю превью…");
        } else if (player->is_playing()) {
            button = QStringLiteral("❚❚ Пауза");
            note = PREVIEW_HINT;
        } else if (!player->last_error().isEmpty()) {
            note = player->last_error();
        } else if (position > 0.0 && !at_end) {
            note = QStringLiteral("Пауза на %1 — нажмите, чтобы продолжить.").arg(BSUtil::format_clock(position));
        } else {
            note = PREVIEW_HINT;
        }
    } else {
        // Another map's preview (or none): this panel stays at rest.
        _slider->show_position(0);
        _time->setText(QStringLiteral("—"));
    }
    _preview_spinner->setVisible(loading);
    if (loading)
        _preview_spinner->start();
    else
        _preview_spinner->stop();
    _preview->setText(button);
    _note->setText(note);
}

void MapScreen::_on_progress(double position, double length)
{
    // Sixteen stacked map screens must not all follow every frame: only the
    // one on show, and only for its own preview.
    if (!isVisible() || !_slider || !_player_on_this())
        return;
    // Written as a negated comparison so that NaN is refused along with zero and negative lengths.
    if (!(length > 0.0))
        return;
    // The range is set before the position; otherwise a position beyond the old maximum would be
    // cut down to it.
    const int maximum = to_ms(length);
    if (_slider->maximum() != maximum)
        _slider->show_maximum(maximum);
    // While the user holds the handle, playback does not pull it away. The clock below still
    // follows the player.
    if (!_slider->dragging() && !_slider->isSliderDown())
        _slider->show_position(std::min(to_ms(position), maximum));
    _time->setText(QStringLiteral("%1 / %2").arg(BSUtil::format_clock(position), BSUtil::format_clock(length)));
}

void MapScreen::_on_player_failed(const QString& message)
{
    if (!_note)
        return;
    // The failure signal carries a message but no URL. The flag, set by _on_preview_pressed, tells
    // that the failure answers this screen's own press with an empty URL. A failure of a real URL
    // is read from the player's last_error() instead.
    if (_awaiting_local_failure) {
        _awaiting_local_failure = false;
        _local_error = message;
    }
    _show_player_state();
}

void MapScreen::_on_preview_pressed()
{
    if (DragState::was_drag())
        return;
    PreviewPlayer* player = services ? services->preview.data() : nullptr;
    if (!player || !_map)
        return;
    // A playing preview of this map is paused; all other cases go through play_url, including a
    // pause part-way and a preview of another map.
    if (player->is_playing() && _player_on_this()) {
        player->toggle_pause();
        return;
    }
    _note->setText(QStringLiteral("Скачиваю превью…"));
    // Set before play_url, since the failure may be signalled from inside that call. An empty URL
    // is passed on too, which leaves the wording of the error to the player.
    _awaiting_local_failure = _preview_url.isEmpty();
    player->play_url(_preview_url);
}

void MapScreen::_on_seek(int milliseconds)
{
    if (!_player_on_this())
        return;
    // Dividing by 1000.0 keeps the fraction: 1500 becomes 1.5 seconds, where integer division
    // would give 1.
    services->preview->seek(milliseconds / 1000.0);
}

// Qt already reports the widget as visible here, so refresh_downloads can start its timer again
// and _on_progress does not turn the update away.
void MapScreen::showEvent(QShowEvent* event)
{
    Screen::showEvent(event);
    refresh_downloads();
    // Bookmarks may have changed on another screen meanwhile.
    _refresh_bookmark();
    // Progress was ignored while hidden; catch up once.
    if (_preview && services && services->preview) {
        _show_player_state();
        _on_progress(services->preview->position(), services->preview->length());
    }
}

void MapScreen::hideEvent(QHideEvent* event)
{
    Screen::hideEvent(event);
    // The timer is missing when build() ended without a map. Stopping it here is undone by the
    // refresh in showEvent.
    if (_download_timer)
        _download_timer->stop();
}

// ---- actions --------------------------------------------------------------

void MapScreen::_enqueue(const QString& target_id)
{
    if (DragState::was_drag() || !services || !services->downloads || !_map)
        return;
    // The download itself waits in the callback, which confirm_download runs when it goes ahead.
    MapRow::confirm_download(this, _map, this, [this, target_id] { _enqueue_now(target_id); });
}

void MapScreen::_enqueue_now(const QString& target_id)
{
    // Checked again because the callback may run later than _enqueue, when the services may have
    // changed.
    if (!services || !services->downloads || !_map)
        return;
    services->downloads->enqueue(_map, target_id);
    // The inbox takes another preposition and quotation marks here, so destination_of does not fit
    // this sentence.
    const QString where = target_id == QLatin1String("inbox")
        ? QStringLiteral("во «входящие»")
        : QStringLiteral("в ") + AppSettings::target_label(target_id);
    notify(QStringLiteral("Скачиваю «%1» %2").arg(_map->name, where));
    // An idle screen has its timer stopped, so without this call the new job would not appear and
    // polling would not begin.
    refresh_downloads();
}

QCoro::Task<> MapScreen::_toggle_bookmark()
{
    if (!services || !_map)
        co_return;
    // Screen and services can both be destroyed while the coroutine waits. The QPointers turn null
    // in that case, and the copied MapPtr keeps the map alive for the final note.
    const QPointer<MapScreen> self(this);
    const QPointer<AppServices> registry(services);
    const MapPtr map = _map;
    // The local bookmark flips at once; the caption follows it before the site answers.
    QCoro::Task<BookmarkOutcome> toggling = registry->toggle_bookmark(map);
    _refresh_bookmark();
    const BookmarkOutcome outcome = co_await std::move(toggling);
    // After the wait no member may be touched before this check.
    if (!self || !registry)
        co_return;
    // Reads the store again, as its state may have changed during the wait.
    _refresh_bookmark();
    notify(AppServices::bookmark_note(map, outcome));
}

bool MapScreen::bookmarked() const
{
    // A missing service or map counts as not bookmarked.
    return services && services->bookmarks && _map && services->bookmarks->has(_map->id);
}

void MapScreen::_refresh_bookmark()
{
    if (!_bookmark)
        return;
    const bool held = bookmarked();
    _bookmark->setText(held ? BOOKMARK_ON_TEXT : BOOKMARK_OFF_TEXT);
    _bookmark->setToolTip(held ? QStringLiteral("Убрать из закладок") : QStringLiteral("Добавить в закладки"));
    AppTheme::set_button_accent(_bookmark, held);
}

void MapScreen::_open_author()
{
    if (DragState::was_drag())
        return;
    // An uploader without a positive id cannot be opened, so the user gets a message instead of an
    // empty author screen.
    if (!_map || !_map->uploader || _map->uploader->id <= 0) {
        notify(QStringLiteral("У карты не указан маппер"));
        return;
    }
    open_author(_map->uploader->id, _map->uploader->name);
}

// Gathers this map's jobs, finished ones included, for as long as the manager keeps them. They are
// matched by map id and not by pointer, so a job started from another copy of the same map is
// found as well.
QList<JobPtr> MapScreen::_jobs() const
{
    QList<JobPtr> mine;
    if (!services || !services->downloads || !_map)
        return mine;
    for (const JobPtr& job : std::as_const(services->downloads->jobs)) {
        if (job && job->map && job->map->id == _map->id)
            mine.append(job);
    }
    return mine;
}

// Brings the job lines, the stop button, the timer and the target buttons up to date in one pass.
// It serves as the timer's tick and is also called directly after each action that changes the
// jobs.
void MapScreen::refresh_downloads()
{
    if (!_downloads)
        return;
    const QList<JobPtr> jobs = _jobs();
    int running = 0;
    bool active = false;
    QStringList lines;
    for (const JobPtr& job : jobs) {
        // Counts the jobs for which the stop button is offered. A job that is installing is not
        // counted, so the button disappears when unpacking begins, while active follows the job's
        // own is_active().
        if (job->status == JobStatus::Queued || job->status == JobStatus::Downloading)
            ++running;
        active = active || job->is_active();
        lines.append(job_line(*job));
    }
    _stop->setVisible(running > 0);
    // Only a job of this map under way changes the lines; jobs come only from
    // this screen's own buttons while it is on show, so an idle screen sleeps.
    if (_download_timer) {
        // Once the last job ends, this same pass has already written its final line, so the timer
        // can stop without losing a state.
        if (active && isVisible())
            _download_timer->start();
        else
            _download_timer->stop();
    }
    // An installed map says where it lies and offers no download; the
    // buttons stay in place, only unavailable.
    const QString folder = !active && services && services->downloads ? services->downloads->installed_path(_map)
                                                                      : QString();
    // An empty folder means not installed or not looked up: the lookup is skipped while a job is
    // active, so the buttons stay enabled and a second target can be queued during a download.
    for (QPushButton* button : std::as_const(_target_buttons)) {
        button->setEnabled(folder.isEmpty());
        button->setToolTip(folder.isEmpty() ? QString() : QStringLiteral("Карта уже установлена"));
    }
    if (!folder.isEmpty())
        lines.prepend(QStringLiteral("Установлена: %1").arg(folder));
    const QString text = lines.isEmpty() ? QStringLiteral("Эта карта ещё не скачивалась в этой сессии.")
                                         : lines.join(QLatin1Char('\n'));
    // Setting the text again would cause needless layout work on each tick.
    if (_downloads->text() != text)
        _downloads->setText(text);
}

void MapScreen::_stop_downloads()
{
    if (DragState::was_drag() || !services || !services->downloads)
        return;
    bool stopped = false;
    // _jobs() hands back a list of its own, so a cancel that changes the manager's list does not
    // disturb this loop.
    for (const JobPtr& job : _jobs()) {
        if (job->is_active() && services->downloads->cancel(job))
            stopped = true;
    }
    // The message appears when at least one cancel succeeded; the refresh after it runs either
    // way.
    if (stopped)
        notify(QStringLiteral("Загрузка остановлена"));
    refresh_downloads();
}
