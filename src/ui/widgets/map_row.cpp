#include "ui/widgets/map_row.h"

#include "api/bs_util.h"
#include "app/app_services.h"
#include "storage/download_manager.h"
#include "ui/drag_state.h"
#include "ui/flow_layout.h"
#include "ui/image_cache.h"
#include "ui/layout_mode.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/wrap_label.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTouchEvent>
#include <QVBoxLayout>

using BSModels::Map;
using BSModels::MapPtr;

namespace {

QFont sized_font(const QFont& base, int pixel_size)
{
    QFont font = base;
    font.setPixelSize(pixel_size);
    return font;
}

}  // namespace

// A one-line label cut with an ellipsis. The elided form is kept per width,
// so a long name costs one measurement per resize, not one per frame.
class MapRow::ElidedLabel : public QWidget {
public:
    ElidedLabel(const QString& text, int pixel_size, const QColor& color)
        : _text(text)
        , _color(color)
    {
        setFont(sized_font(font(), pixel_size));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }

    QString text() const { return _text; }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        if (_hint_width < 0) {
            // Long texts are measured on a prefix: the hint only has to say
            // "wider than any row", and a 10 000-character name must not
            // cost a full measurement.
            _hint_width = metrics.horizontalAdvance(_text.left(200));
        }
        return {std::min(_hint_width, 480), metrics.height()};
    }

    QSize minimumSizeHint() const override { return {0, QFontMetrics(font()).height()}; }

protected:
    void resizeEvent(QResizeEvent*) override { _elided_width = -1; }

    void paintEvent(QPaintEvent*) override
    {
        if (_elided_width != width()) {
            _elided_width = width();
            _elided = QFontMetrics(font()).elidedText(_text, Qt::ElideRight, width());
        }
        QPainter painter(this);
        painter.setPen(_color);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, _elided);
    }

private:
    QString _text;
    QColor _color;
    mutable int _hint_width = -1;
    int _elided_width = -1;
    QString _elided;
};

// A fact chip: a small rounded box in SURFACE_RAISED, radius 8, margin 7,
// with a tiny label. Painted directly: a row has up to eight of them.
class MapRow::ChipLabel : public QWidget {
public:
    static constexpr int PAD = 7;
    static constexpr int RADIUS = 8;
    static constexpr int MAX_TEXT_WIDTH = 420;

    ChipLabel(const QString& text, const QColor& color)
        : _text(text)
        , _color(color)
    {
        setFont(sized_font(font(), AppTheme::FONT_TINY));
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        const QFontMetrics metrics(font());
        _shown = metrics.elidedText(_text, Qt::ElideRight, MAX_TEXT_WIDTH);
        _hint = QSize(metrics.horizontalAdvance(_shown) + 2 * PAD, metrics.height() + 2 * PAD);
    }

    QString text() const { return _text; }
    QSize sizeHint() const override { return _hint; }
    QSize minimumSizeHint() const override { return {2 * PAD, _hint.height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppTheme::SURFACE_RAISED);
        painter.drawRoundedRect(QRectF(rect()), RADIUS, RADIUS);
        painter.setPen(_color);
        painter.setFont(font());
        const QRect inner = rect().adjusted(PAD, PAD, -PAD, -PAD);
        const QString shown = inner.width() >= _hint.width() - 2 * PAD
            ? _shown
            : QFontMetrics(font()).elidedText(_text, Qt::ElideRight, inner.width());
        painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, shown);
    }

private:
    QString _text;
    QColor _color;
    QString _shown;
    QSize _hint;
};

// The cover: a square in flat_style(SURFACE_RAISED, 10, 0) that clips the
// picture, which is scaled to cover the whole frame. The scaled pixmap is
// kept per size, so scrolling only blits it.
class MapRow::CoverFrame : public QWidget {
public:
    static constexpr int RADIUS = 10;

    CoverFrame() { setAttribute(Qt::WA_OpaquePaintEvent, false); }

    void set_side(int side)
    {
        if (side == width() && side == height() && minimumWidth() == side)
            return;
        setFixedSize(side, side);
    }

    void set_image(const QImage& image)
    {
        _image = image;
        _scaled = QPixmap();
        update();
    }

    QImage image() const { return _image; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), RADIUS, RADIUS);
        painter.fillPath(clip, AppTheme::SURFACE_RAISED);
        if (_image.isNull())
            return;
        const qreal ratio = devicePixelRatioF();
        const QSize target = size() * ratio;
        if (_scaled.isNull() || _scaled.size() != target) {
            // Scaled to cover: the shorter side fills the frame, the overflow
            // of the longer one is cut off evenly.
            const QImage covered = _image.scaled(target, Qt::KeepAspectRatioByExpanding,
                                                 Qt::SmoothTransformation);
            const QRect crop((covered.width() - target.width()) / 2,
                             (covered.height() - target.height()) / 2, target.width(),
                             target.height());
            _scaled = QPixmap::fromImage(covered.copy(crop));
            _scaled.setDevicePixelRatio(ratio);
        }
        painter.setClipPath(clip);
        painter.drawPixmap(0, 0, _scaled);
    }

private:
    QImage _image;
    QPixmap _scaled;
};

MapRow::MapRow(QWidget* parent)
    : QFrame(parent)
{
}

void MapRow::setup(AppServices* registry, MapPtr shown, const QVariantMap& options)
{
    services = registry;
    map = shown ? std::move(shown) : std::make_shared<Map>();
    narrow = options.value(QStringLiteral("narrow"), false).toBool();
    badge_text = options.value(QStringLiteral("badge")).toString();
    note_text = options.value(QStringLiteral("note")).toString();
    extra_text = options.value(QStringLiteral("extra")).toString();
    const auto colour = [&options](const char* key, const QColor& fallback) {
        const QVariant value = options.value(QLatin1String(key));
        const QColor color = value.canConvert<QColor>() ? value.value<QColor>() : QColor();
        return color.isValid() ? color : fallback;
    };
    badge_color = colour("badge_color", AppTheme::TEXT_MUTED);
    note_color = colour("note_color", AppTheme::TEXT_MUTED);
    _build();
}

void MapRow::_build()
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_AcceptTouchEvents);
    AppTheme::style_panel(this);

    const int small = narrow ? AppTheme::FONT_TINY : AppTheme::FONT_SMALL;

    _select = new QCheckBox(this);
    _select->hide();
    _select->setFocusPolicy(Qt::NoFocus);
    _select->setMinimumWidth(56);
    connect(_select, &QCheckBox::clicked, this, [this](bool pressed) {
        if (DragState::was_drag()) {
            const QSignalBlocker blocker(_select);
            _select->setChecked(!pressed);
            return;
        }
        Q_EMIT selected_changed(map, pressed);
    });

    _cover = new CoverFrame;
    _cover->setParent(this);
    _cover->set_side(cover_side());
    _spinner = Spinner::make(22, 2.0, AppTheme::TEXT_DIM);
    _spinner->setParent(_cover);
    auto* cover_layout = new QHBoxLayout(_cover);
    cover_layout->setContentsMargins(0, 0, 0, 0);
    cover_layout->addWidget(_spinner, 0, Qt::AlignCenter);
    _load_cover();

    _info = new QWidget(this);
    _info->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* info = new QVBoxLayout(_info);
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(4);
    if (!badge_text.isEmpty()) {
        _badge = new ElidedLabel(badge_text, AppTheme::FONT_TINY, badge_color);
        info->addWidget(_badge);
    }
    _title = new ElidedLabel(title_text(*map),
                             narrow ? AppTheme::FONT_SMALL : AppTheme::FONT_SUBHEADING,
                             AppTheme::TEXT);
    info->addWidget(_title);
    _authors = new ElidedLabel(authors_text(*map), small, AppTheme::TEXT_MUTED);
    info->addWidget(_authors);
    _chips = new QWidget;
    auto* chips = new FlowLayout(_chips, 6, 6);
    chips->setContentsMargins(0, 0, 0, 0);
    for (const Chip& chip : chips_for(*map))
        chips->addWidget(new ChipLabel(chip.text, chip.color));
    info->addWidget(_chips);
    if (!note_text.isEmpty()) {
        _note = new ElidedLabel(note_text, AppTheme::FONT_TINY, note_color);
        info->addWidget(_note);
    }
    // Complete, never cut: it wraps (breaking a word that does not fit) instead.
    _stats = new WrapLabel(stats_text(*map));
    AppTheme::set_font_size(_stats, small);
    AppTheme::set_text_color(_stats, AppTheme::TEXT_DIM);
    QSizePolicy stats_policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    stats_policy.setHeightForWidth(true);
    _stats->setSizePolicy(stats_policy);
    info->addWidget(_stats);

    _actions = new QWidget(this);
    _actions_layout = new QVBoxLayout(_actions);
    _actions_layout->setContentsMargins(0, 0, 0, 0);
    _actions_layout->setSpacing(8);
    _action_row = new QWidget;
    _action_row_layout = new QHBoxLayout(_action_row);
    _action_row_layout->setContentsMargins(0, 0, 0, 0);
    _action_row_layout->setSpacing(8);

    _preview = new QPushButton;
    _preview->setMinimumWidth(narrow ? 48 : 56);
    _preview->setToolTip(QStringLiteral("Слушать превью"));
    _preview->setFocusPolicy(Qt::NoFocus);
    AppTheme::style_button_secondary(_preview, small);
    connect(_preview, &QPushButton::clicked, this, [this] { _on_preview_pressed(); });
    _action_row_layout->addWidget(_preview);

    _download = new QPushButton(QStringLiteral("Скачать"));
    _download->setMinimumWidth(narrow ? 108 : 132);
    AppTheme::style_button_primary(_download, small);
    connect(_download, &QPushButton::clicked, this, [this] {
        if (DragState::was_drag())
            return;
        Q_EMIT download_requested(map);
    });
    _action_row_layout->addWidget(_download);
    refresh_download();

    if (!extra_text.isEmpty()) {
        _extra = new QPushButton(extra_text);
        _extra->setMinimumHeight(40);
        _extra->setToolTip(QStringLiteral("Поставить эту карту"));
        AppTheme::style_button_secondary(_extra, AppTheme::FONT_TINY);
        connect(_extra, &QPushButton::clicked, this, [this] {
            if (DragState::was_drag())
                return;
            Q_EMIT extra_requested(map);
        });
        _action_row_layout->addWidget(_extra);
    }
    _actions_layout->addWidget(_action_row);

    if (!narrow) {
        _bookmark = new QCheckBox(QStringLiteral("Закладка"));
        _bookmark->setMinimumWidth(132);
        AppTheme::set_font_size(_bookmark, AppTheme::FONT_SMALL);
        connect(_bookmark, &QCheckBox::clicked, this, [this](bool pressed) {
            if (DragState::was_drag()) {
                const QSignalBlocker blocker(_bookmark);
                _bookmark->setChecked(!pressed);
                return;
            }
            Q_EMIT bookmark_requested(map);
        });
        _actions_layout->addWidget(_bookmark);
    }

    if (services)
        connect(services, &AppServices::layout_changed, this, [this](bool) { apply_layout(); });

    apply_layout();
    _refresh_preview();
    refresh_bookmark();
}

bool MapRow::_portrait() const
{
    return services && services->portrait;
}

int MapRow::cover_side() const
{
    return narrow ? COVER_SIZE_NARROW : LayoutMode::cover_size(_portrait());
}

void MapRow::apply_layout()
{
    if (!_cover)
        return;
    const bool portrait = _portrait();
    const int side = cover_side();
    setMinimumHeight(narrow ? side + 18 : side + 24);
    _cover->set_side(side);
    if (_laid_out && _laid_out_portrait == portrait)
        return;

    // Only the boxes are replaced; the four parts move over with their state.
    delete layout();
    const Qt::Alignment actions_align = portrait ? (Qt::AlignLeft | Qt::AlignTop) : Qt::AlignCenter;
    if (portrait) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        auto* top = new QHBoxLayout;
        top->setSpacing(12);
        top->addWidget(_select, 0, Qt::AlignTop);
        top->addWidget(_cover, 0, Qt::AlignTop);
        top->addWidget(_info, 1);
        column->addLayout(top);
        column->addWidget(_actions, 0, Qt::AlignLeft);
    } else {
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(14);
        line->addWidget(_select, 0, Qt::AlignVCenter);
        line->addWidget(_cover, 0, Qt::AlignVCenter);
        line->addWidget(_info, 1);
        line->addWidget(_actions, 0, Qt::AlignVCenter);
    }
    _actions_layout->setAlignment(_action_row, actions_align);
    if (_bookmark)
        _actions_layout->setAlignment(_bookmark, portrait ? Qt::AlignLeft : Qt::AlignHCenter);
    _action_row_layout->setAlignment(portrait ? Qt::AlignLeft : Qt::AlignHCenter);
    _laid_out = true;
    _laid_out_portrait = portrait;
}

void MapRow::set_selectable(bool enabled, bool is_selected)
{
    if (!_select)
        return;
    const QSignalBlocker blocker(_select);
    _select->setChecked(is_selected);
    _select->setVisible(enabled);
}

bool MapRow::selected() const
{
    return _select && !_select->isHidden() && _select->isChecked();
}

void MapRow::refresh_download()
{
    if (!_download)
        return;
    const QString folder = services && services->downloads ? services->downloads->installed_path(map)
                                                           : QString();
    if (!folder.isEmpty()) {
        _download->setText(QStringLiteral("Уже скачана"));
        _download->setEnabled(false);
        _download->setToolTip(QStringLiteral("Лежит в %1").arg(folder));
    } else {
        _download->setText(QStringLiteral("Скачать"));
        _download->setEnabled(true);
        _download->setToolTip(QStringLiteral("Скачать карту"));
    }
}

void MapRow::refresh_bookmark()
{
    if (!_bookmark)
        return;
    // Ticked exactly when the local store holds the map. The store joins the
    // registry with the bookmarks screen; without it nothing is held.
    const bool held = false;
    {
        const QSignalBlocker blocker(_bookmark);
        _bookmark->setChecked(held);
    }
    _bookmark->setToolTip(held ? QStringLiteral("В закладках") : QStringLiteral("Добавить в закладки"));
    AppTheme::set_text_color(_bookmark, held ? AppTheme::SUCCESS : AppTheme::TEXT);
}

void MapRow::_refresh_preview()
{
    if (!_preview)
        return;
    // The button follows the preview player while it plays this row's
    // preview; without a player in the registry it is always at rest.
    const bool on_row = false;
    _preview->setText(QStringLiteral("▶"));
    AppTheme::set_text_color(_preview, on_row ? AppTheme::ACCENT : AppTheme::TEXT);
}

void MapRow::_on_preview_pressed()
{
    // A press is ignored during a drag and without a player; the preview
    // player is not in the registry yet, so the button stays at rest.
}

void MapRow::_load_cover()
{
    _cover_url = map->cover_url();
    ImageCache* images = services ? services->images.data() : nullptr;
    if (!images || _cover_url.isEmpty()) {
        _stop_spinner();
        return;
    }
    if (!_watching_failures) {
        _watching_failures = true;
        connect(images, &ImageCache::failed, this, [this](const QString& url) {
            if (url == _cover_url)
                _stop_spinner();
        });
    }
    const QImage cached = images->get_cached(_cover_url);
    if (!cached.isNull()) {
        _show_cover(cached);
        _stop_spinner();
        return;
    }
    _spinner->show();
    _spinner->start();
    // The cache skips the callback once this row is gone.
    images->request(_cover_url, this, [this](const QString&, const QImage& image) {
        _stop_spinner();
        if (!image.isNull())
            _show_cover(image);
    });
}

void MapRow::_show_cover(const QImage& image)
{
    _cover->set_image(image);
}

void MapRow::_stop_spinner()
{
    _spinner->stop();
    _spinner->hide();
}

QWidget* MapRow::cover_frame() const
{
    return _cover;
}

QImage MapRow::cover_image() const
{
    return _cover ? _cover->image() : QImage();
}

QString MapRow::shown_title() const
{
    return _title ? _title->text() : QString();
}

QString MapRow::shown_authors() const
{
    return _authors ? _authors->text() : QString();
}

QString MapRow::shown_badge() const
{
    return _badge ? _badge->text() : QString();
}

QString MapRow::shown_note() const
{
    return _note ? _note->text() : QString();
}

QString MapRow::shown_stats() const
{
    return _stats ? _stats->text() : QString();
}

QStringList MapRow::shown_chips() const
{
    QStringList texts;
    if (!_chips)
        return texts;
    for (ChipLabel* chip : _chips->findChildren<ChipLabel*>(Qt::FindDirectChildrenOnly))
        texts.append(chip->text());
    return texts;
}

QString MapRow::title_text(const Map& map)
{
    return map.name.isEmpty() ? QStringLiteral("(без названия)") : map.name;
}

QString MapRow::authors_text(const Map& map)
{
    QStringList parts;
    const BSModels::Metadata* metadata = map.metadata.get();
    if (metadata && !metadata->song_author_name.isEmpty())
        parts.append(metadata->song_author_name);
    if (metadata && !metadata->level_author_name.isEmpty())
        parts.append(QStringLiteral("маппер: ") + metadata->level_author_name);
    else if (map.uploader && !map.uploader->name.isEmpty())
        parts.append(QStringLiteral("маппер: ") + map.uploader->name);
    return parts.join(QStringLiteral(" · "));
}

QList<MapRow::Chip> MapRow::chips_for(const Map& map)
{
    QList<Chip> chips;
    if (const BSModels::Metadata* metadata = map.metadata.get()) {
        if (metadata->bpm > 0.0)
            chips.append({BSUtil::format_fixed(metadata->bpm, 0) + QStringLiteral(" BPM"),
                          AppTheme::TEXT_MUTED});
        if (metadata->duration > 0)
            chips.append({BSUtil::format_duration(metadata->duration), AppTheme::TEXT_MUTED});
    }
    if (map.ranked)
        chips.append({QStringLiteral("Ranked"), AppTheme::SUCCESS});
    else if (map.qualified)
        chips.append({QStringLiteral("Qualified"), AppTheme::WARNING});
    if (map.automapper)
        chips.append({QStringLiteral("AI-маппинг"), AppTheme::TEXT_DIM});
    const double stars = map.ranked_stars();
    if (stars > 0.0)
        chips.append({BSUtil::format_fixed(stars, 2) + QStringLiteral(" ★"), AppTheme::ACCENT});
    const QString npm = map.npm_text();
    if (!npm.isEmpty())
        chips.append({npm, AppTheme::TEXT_MUTED});
    const QStringList names = map.difficulty_names();
    if (!names.isEmpty())
        chips.append({BSUtil::shorten(BSUtil::difficulty_summary(names), 40), AppTheme::TEXT_MUTED});
    return chips;
}

QString MapRow::stats_text(const Map& map)
{
    const BSModels::Stats* stats = map.stats.get();
    if (!stats)
        return QStringLiteral("статистика недоступна");
    QStringList parts;
    parts.append(QStringLiteral("скачиваний %1").arg(BSUtil::compact_number(stats->downloads)));
    parts.append(QStringLiteral("прослушиваний %1").arg(BSUtil::compact_number(stats->plays)));
    // In reals: the sum of two counters may not fit an integer.
    if (double(stats->upvotes) + double(stats->downvotes) > 0.0)
        parts.append(QStringLiteral("%1% положительных")
                         .arg(BSUtil::format_fixed(stats->rating_percent(), 0)));
    parts.append(QStringLiteral("загружено %1").arg(map.uploaded_date()));
    return parts.join(QStringLiteral(" · "));
}

bool MapRow::_over_control(const QPoint& local) const
{
    for (QWidget* under = childAt(local); under && under != this; under = under->parentWidget()) {
        if (qobject_cast<QAbstractButton*>(under))
            return true;
    }
    return false;
}

bool MapRow::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin: {
        // Touches on the row's own buttons and boxes are theirs: left
        // unaccepted, they reach them as mouse presses.
        auto* touch = static_cast<QTouchEvent*>(event);
        if (touch->points().isEmpty() || _over_control(touch->points().first().position().toPoint())) {
            event->ignore();
            return false;
        }
        event->accept();
        return true;
    }
    case QEvent::TouchUpdate:
        event->accept();
        return true;
    case QEvent::TouchEnd:
        if (!DragState::was_drag())
            Q_EMIT open_requested(map);
        event->accept();
        return true;
    case QEvent::TouchCancel:
        event->accept();
        return true;
    default:
        return QFrame::event(event);
    }
}

void MapRow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    // Taken here; the card opens on the release.
    event->accept();
}

void MapRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || DragState::was_drag()) {
        event->ignore();
        return;
    }
    event->accept();
    Q_EMIT open_requested(map);
}

void MapRow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
        if (!event->isAutoRepeat()) {
            event->accept();
            Q_EMIT open_requested(map);
            return;
        }
        break;
    default:
        break;
    }
    QFrame::keyPressEvent(event);
}

void MapRow::focusInEvent(QFocusEvent* event)
{
    QFrame::focusInEvent(event);
    AppTheme::style_panel(this, AppTheme::SURFACE_RAISED, AppTheme::RADIUS_CARD, AppTheme::PAD_CARD,
                          AppTheme::ACCENT, 2);
}

void MapRow::focusOutEvent(QFocusEvent* event)
{
    QFrame::focusOutEvent(event);
    AppTheme::style_panel(this);
}
