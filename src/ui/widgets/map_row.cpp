#include "ui/widgets/map_row.h"

#include "catalogue/bs_util.h"
#include "app/app_services.h"
#include "preview/preview_player.h"
#include "account/bookmarks_store.h"
#include "library/download_manager.h"
#include "ui/widgets/drag_state.h"
#include "covers/image_cache.h"
#include "settings/layout_mode.h"
#include "ui/widgets/elide_label.h"
#include "ui/widgets/height_memo.h"
#include "ui/widgets/plain_widget.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/text_cache.h"
#include "ui/widgets/virtual_list.h"
#include "ui/widgets/wrap_label.h"
#include "catalogue/search_filters.h"
#include "platform/device_info.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QTouchEvent>
#include <QVBoxLayout>

#include <cmath>
#include <type_traits>
#include <utility>

using BSModels::Map;
using BSModels::MapPtr;


namespace {

// A button or box of a row that, while nothing happens to it (no pointer
// over it, not pressed, no keyboard focus), paints from a picture of its
// look shared by every row: the sheet's rounded frame and the text shaped
// again for each band a scroll uncovers would otherwise cost more than the
// rest of the row. The picture is made by the widget's own painting on the
// card's own fill, so it looks exactly the same; any other state paints
// directly.
template <class Base>
class QuietPaint : public Base {
public:
    using Base::Base;

    // The solid colour the widget stands on; none: it always paints directly.
    QColor backdrop;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (!backdrop.isValid() || this->underMouse() || this->isDown() || this->hasFocus() || !this->isVisible()) {
            Base::paintEvent(event);
            return;
        }
        const qreal ratio = this->devicePixelRatioF();
        const QSize pixels = this->size() * ratio;
        const QPalette& palette = this->palette();
        QString key = QStringLiteral("tundrel-quiet:") + QLatin1String(this->metaObject()->className())
            + QLatin1Char(':') + QString::number(pixels.width()) + QLatin1Char('x') + QString::number(pixels.height())
            + QLatin1Char(':') + QString::number(ratio) + QLatin1Char(':') + this->font().key() + QLatin1Char(':')
            + QString::number(palette.color(QPalette::Active, QPalette::ButtonText).rgba(), 16) + QLatin1Char(':')
            + QString::number(palette.color(QPalette::Active, QPalette::WindowText).rgba(), 16) + QLatin1Char(':')
            + this->property(AppTheme::BUTTON_PROPERTY).toString() + QLatin1Char(':')
            + this->property(AppTheme::TEXT_TONE_PROPERTY).toString() + QLatin1Char(':')
            + QLatin1Char(this->isEnabled() ? 'e' : 'd') + QLatin1Char(this->isChecked() ? 'c' : 'u') + QLatin1Char(':')
            + QString::number(backdrop.rgba(), 16) + QLatin1Char(':') + this->text();
        QPixmap picture;
        if (!QPixmapCache::find(key, &picture)) {
            // At the widget's own resolution, so that fonts given in points
            // come out at the size they have on the screen.
            QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.setDotsPerMeterX(int(std::lround(this->logicalDpiX() / 0.0254)));
            image.setDotsPerMeterY(int(std::lround(this->logicalDpiY() / 0.0254)));
            image.fill(backdrop);
            // What the widget's own paintEvent does, into the picture.
            QStylePainter painter(&image, this);
            // What a painter on the widget itself starts with.
            painter.setFont(this->font());
            painter.setPen(this->palette().color(this->foregroundRole()));
            painter.setBrush(this->palette().brush(this->backgroundRole()));
            QStyleOptionButton option;
            this->initStyleOption(&option);
            if constexpr (std::is_same_v<Base, QCheckBox>)
                painter.drawControl(QStyle::CE_CheckBox, option);
            else
                painter.drawControl(QStyle::CE_PushButton, option);
            painter.end();
            picture = QPixmap::fromImage(image);
            QPixmapCache::insert(key, picture);
        }
        QPainter painter(this);
        painter.drawPixmap(0, 0, picture);
    }

    void enterEvent(QEnterEvent* event) override
    {
        Base::enterEvent(event);
        this->update();
    }

    void leaveEvent(QEvent* event) override
    {
        Base::leaveEvent(event);
        this->update();
    }
};

using QuietButton = QuietPaint<QPushButton>;
using QuietBox = QuietPaint<QCheckBox>;

}  // namespace

// The fact chips: small rounded boxes in SURFACE_RAISED, radius 8, margin 7,
// each with a tiny label, wrapping onto further lines with gaps of 6. One
// widget paints them all: a list of hundreds of rows would otherwise carry
// up to eight widgets per row and measure each of them on its own.
class MapRow::ChipRow : public QWidget {
public:
    static constexpr int PAD = 7;
    static constexpr int RADIUS = 8;
    static constexpr int GAP = 6;
    static constexpr int MAX_TEXT_WIDTH = 420;

    explicit ChipRow(QList<Chip> chips) : _chips(std::move(chips))
    {
        AppTheme::set_font_size(this, AppTheme::FONT_TINY);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Another map's chips on the same widget; nothing moves when they are the same.
    void set_chips(QList<Chip> chips)
    {
        bool same = chips.size() == _chips.size();
        for (qsizetype i = 0; same && i < chips.size(); ++i)
            same = chips.at(i).text == _chips.at(i).text && chips.at(i).color == _chips.at(i).color;
        if (same)
            return;
        const bool texts_same = [&] {
            if (chips.size() != _chips.size())
                return false;
            for (qsizetype i = 0; i < chips.size(); ++i) {
                if (chips.at(i).text != _chips.at(i).text)
                    return false;
            }
            return true;
        }();
        _chips = std::move(chips);
        if (!texts_same) {
            _measured.clear();
            _fresh = false;
            updateGeometry();
        }
        update();
    }

    QStringList texts() const
    {
        QStringList texts;
        for (const Chip& chip : _chips)
            texts.append(chip.text);
        return texts;
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return _arrange(width, nullptr); }

    // All on one line.
    QSize sizeHint() const override
    {
        _measure();
        int width = 0;
        for (const Measured& chip : _measured)
            width += chip.width;
        if (_measured.size() > 1)
            width += int(_measured.size() - 1) * AppTheme::px(GAP);
        return {width, _measured.isEmpty() ? 0 : _chip_height};
    }

    QSize minimumSizeHint() const override
    {
        _measure();
        return _measured.isEmpty() ? QSize(0, 0) : QSize(2 * AppTheme::px(PAD), _chip_height);
    }

protected:
    bool event(QEvent* event) override
    {
        return PlainWidget::polish_plainly(this, event) || QWidget::event(event);
    }

    void changeEvent(QEvent* event) override
    {
        // A new font comes with every re-scale.
        if (event->type() == QEvent::FontChange) {
            _measured.clear();
            _fresh = false;
            updateGeometry();
        }
        QWidget::changeEvent(event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QList<QRect> boxes;
        _arrange(width(), &boxes);
        QPainter painter(this);
        for (int i = 0; i < boxes.size(); ++i)
            _paint_chip(painter, boxes.at(i), i);
    }

    // The same few chips recur in every row ("Expert+", "Noodle", "NJS 16"):
    // each is drawn once, at its size, colour and font, and copied after.
    void _paint_chip(QPainter& painter, const QRect& box, int i) const
    {
        const Measured& chip = _measured.at(i);
        const QColor color = _chips.at(i).color;
        const qreal ratio = devicePixelRatioF();
        const QString key = QStringLiteral("tundrel-chip:") + QString::number(box.width()) + QLatin1Char('x')
            + QString::number(box.height()) + QLatin1Char(':') + QString::number(ratio) + QLatin1Char(':')
            + font().key() + QLatin1Char(':') + QString::number(color.rgba(), 16) + QLatin1Char(':') + chip.shown;
        QPixmap picture;
        if (!QPixmapCache::find(key, &picture)) {
            picture = QPixmap(box.size() * ratio);
            picture.setDevicePixelRatio(ratio);
            picture.fill(Qt::transparent);
            QPainter chip_painter(&picture);
            _draw_chip(chip_painter, QRect(QPoint(0, 0), box.size()), i);
            chip_painter.end();
            QPixmapCache::insert(key, picture);
        }
        painter.drawPixmap(box.topLeft(), picture);
    }

    void _draw_chip(QPainter& painter, const QRect& box, int i) const
    {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(font());
        const QFontMetrics metrics(font());
        const int radius = AppTheme::px(RADIUS);
        const int pad = AppTheme::px(PAD);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppTheme::SURFACE_RAISED);
        painter.drawRoundedRect(QRectF(box), radius, radius);
        const QRect inner = box.adjusted(pad, pad, -pad, -pad);
        const Measured& chip = _measured.at(i);
        painter.setPen(_chips.at(i).color);
        if (box.width() < chip.width) {
            const QString cut = metrics.elidedText(_chips.at(i).text, Qt::ElideRight, inner.width());
            painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, cut);
            return;
        }
        const QStaticText text = TextCache::laid_out(font(), chip.shown);
        const QSizeF size = text.size();
        painter.drawStaticText(QPointF(inner.left() + (inner.width() - size.width()) / 2.0,
                                       inner.top() + (inner.height() - metrics.height()) / 2.0),
                               text);
    }

private:
    struct Measured {
        QString shown;
        int width = 0;
    };

    void _measure() const
    {
        // A re-polish announces a new font that often equals the old one.
        if (_fresh && _measured_font == font())
            return;
        _fresh = true;
        _measured_font = font();
        _measured.clear();
        const QFontMetrics metrics(font());
        const int pad = AppTheme::px(PAD);
        const int limit = AppTheme::px(MAX_TEXT_WIDTH);
        for (const Chip& chip : _chips) {
            // One measurement for the usual chip that fits; cutting only when needed.
            Measured measured{chip.text, int(std::ceil(TextCache::words_advance(font(), chip.text, QLatin1Char(' '))))};
            if (measured.width > limit) {
                measured.shown = metrics.elidedText(chip.text, Qt::ElideRight, limit);
                measured.width = metrics.horizontalAdvance(measured.shown);
            }
            measured.width += 2 * pad;
            _measured.append(measured);
        }
        _chip_height = metrics.height() + 2 * pad;
    }

    // Places the chips in lines of the given width; gives the height used.
    int _arrange(int width, QList<QRect>* boxes) const
    {
        _measure();
        if (_measured.isEmpty())
            return 0;
        const int gap = AppTheme::px(GAP);
        const int narrowest = 2 * AppTheme::px(PAD);
        int x = 0;
        int y = 0;
        for (const Measured& chip : _measured) {
            const int chip_width = std::min(chip.width, std::max(width, narrowest));
            if (x > 0 && x + gap + chip_width > width) {
                x = 0;
                y += _chip_height + gap;
            }
            const int left = x > 0 ? x + gap : 0;
            if (boxes)
                boxes->append(QRect(left, y, chip_width, _chip_height));
            x = left + chip_width;
        }
        return y + _chip_height;
    }

    QList<Chip> _chips;
    mutable QList<Measured> _measured;
    mutable QFont _measured_font;
    mutable int _chip_height = 0;
    mutable bool _fresh = false;
};

// The statistics line: wrapped text whose height for a width is measured
// once per width and font (a row is asked for it several times per pass).
// Its items break only after their separators, so the lines are made from
// the items' widths, measured once per font: laying the text out anew for
// every width would shape it again each time. A width that cannot hold an
// item whole is left to the label's own layout, which breaks inside words.
class MapRow::StatsLabel : public QWidget {
public:
    // A plain widget, not a label: a list holds hundreds of them, and a
    // label costs several times more to make and to style.
    explicit StatsLabel(const QString& text) : _text(text)
    {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    QString text() const { return _text; }
    // Another map's line: measured again, laid out again when painted.
    void set_text(const QString& text)
    {
        if (text == _text)
            return;
        _text = text;
        for (auto& known : _known)
            known = {-1, 0};
        _hint = QSize();
        _pieces.clear();
        _painted_width = -1;
        updateGeometry();
        update();
    }
    bool hasHeightForWidth() const override { return true; }

    int heightForWidth(int width) const override
    {
        for (const auto& [known, height] : _known) {
            if (known == width)
                return height;
        }
        auto& slot = _known[_next];
        _next = (_next + 1) % int(std::size(_known));
        const QMargins margins = contentsMargins();
        const int lines = _line_count(width - margins.left() - margins.right());
        const int height = (lines > 0 ? int(std::ceil(lines * _line_step))
                                      : WrapLabel::text_height(_text, font(), width - margins.left() - margins.right()))
            + margins.top() + margins.bottom();
        slot = {width, height};
        return slot.second;
    }

    QSize sizeHint() const override
    {
        if (_hint.isValid())
            return _hint;
        const QMargins margins = contentsMargins();
        if (_text.isEmpty() || _text.contains(QLatin1Char('\n'))) {
            const int one_line = fontMetrics().horizontalAdvance(_text);
            const int width = std::min(one_line, AppTheme::px(480)) + margins.left() + margins.right();
            _hint = QSize(width, heightForWidth(width));
            return _hint;
        }
        // The one-line width from the items already measured, not from
        // shaping the whole text again.
        _measure();
        double one_line = 0.0;
        for (const Piece& piece : std::as_const(_pieces))
            one_line += piece.advance;
        if (!_pieces.isEmpty())
            one_line += _pieces.constLast().width - _pieces.constLast().advance;
        const int width = std::min(int(std::ceil(one_line)), AppTheme::px(480)) + margins.left() + margins.right();
        _hint = QSize(width, heightForWidth(width));
        return _hint;
    }

protected:
    bool event(QEvent* event) override
    {
        return PlainWidget::polish_plainly(this, event) || QWidget::event(event);
    }

    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange
            || event->type() == QEvent::ContentsRectChange) {
            for (auto& known : _known)
                known = {-1, 0};
            _hint = QSize();
        }
        QWidget::changeEvent(event);
    }

    void paintEvent(QPaintEvent*) override
    {
        const QRect area = contentsRect();
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled,
                                       foregroundRole()));
        if (_line_count(area.width()) <= 0) {
            WrapLabel::text_height(_text, font(), area.width(), &painter, area.topLeft());
            return;
        }
        // The lines are laid out once per width: a glide repaints them on
        // every frame, and shaping them each time would dominate.
        if (_painted_width != area.width() || _painted_font != font()) {
            _painted_width = area.width();
            _painted_font = font();
            _painted.clear();
            const QFontMetricsF metrics(font());
            double top = 0.0;
            QString line;
            double used = 0.0;
            const auto finish = [&] {
                top += metrics.leading();
                _painted.append({TextCache::lay_out(font(), line), top});
                top += metrics.height();
                line.clear();
                used = 0.0;
            };
            for (const Piece& piece : std::as_const(_pieces)) {
                if (!line.isEmpty() && used + piece.width > area.width())
                    finish();
                line += piece.text;
                used += piece.advance;
            }
            if (!line.isEmpty())
                finish();
        }
        for (const auto& [text, top] : std::as_const(_painted))
            painter.drawStaticText(QPointF(area.left(), area.top() + top), text);
    }

private:
    // An item with the blank after it; the blank may hang past the line's end.
    struct Piece {
        QString text;
        double width = 0.0;   // without the blank
        double advance = 0.0; // with it
    };

    void _measure() const
    {
        // The text is fixed: only a new font measures it again.
        if (!_pieces.isEmpty() && _measured_font == font())
            return;
        _measured_font = font();
        _pieces.clear();
        const QFontMetricsF metrics(font());
        _line_step = metrics.leading() + metrics.height();
        const QString whole = text();
        qsizetype start = 0;
        while (start < whole.size()) {
            qsizetype end = whole.indexOf(QLatin1Char(' '), start);
            end = end < 0 ? whole.size() : end + 1;
            Piece piece;
            piece.text = whole.mid(start, end - start);
            const bool blank = piece.text.endsWith(QLatin1Char(' '));
            piece.width = TextCache::words_advance(font(), blank ? piece.text.chopped(1) : piece.text, QChar::Nbsp);
            piece.advance = blank ? piece.width + TextCache::advance(font(), QStringLiteral(" ")) : piece.width;
            _pieces.append(piece);
            start = end;
        }
    }

    // The lines the text takes at a width, or 0 when an item does not fit
    // it whole (or the text has line feeds of its own).
    int _line_count(int width) const
    {
        if (width <= 0 || text().isEmpty() || text().contains(QLatin1Char('\n')))
            return 0;
        _measure();
        int lines = 1;
        double used = 0.0;
        bool empty = true;
        for (const Piece& piece : std::as_const(_pieces)) {
            if (piece.width > width)
                return 0;
            if (!empty && used + piece.width > width) {
                ++lines;
                used = 0.0;
            }
            used += piece.advance;
            empty = false;
        }
        return lines;
    }

    mutable std::pair<int, int> _known[3] = {{-1, 0}, {-1, 0}, {-1, 0}};
    mutable int _next = 0;
    mutable QSize _hint;
    mutable QList<Piece> _pieces;
    mutable QFont _measured_font;
    mutable double _line_step = 0.0;
    QString _text;
    // The lines as last painted, with their tops.
    QList<std::pair<QStaticText, double>> _painted;
    int _painted_width = -1;
    QFont _painted_font;
};

// The cover: a square in flat_style(SURFACE_RAISED, 10, 0) that clips the
// picture, which covers the whole frame. It holds only the picture at the
// frame's size in device pixels, made by the cover cache off this thread;
// until a fresh one comes after a resize, the old one is stretched.
class MapRow::CoverFrame : public QWidget {
public:
    static constexpr int RADIUS = 10;

    CoverFrame() { setAttribute(Qt::WA_OpaquePaintEvent, false); }

    // In design pixels.
    void set_side(int side) { AppTheme::set_fixed_size(this, side, side); }

    // The device pixels a picture should have to fill the frame sharply.
    QSize wanted_pixels() const
    {
        const qreal ratio = devicePixelRatioF();
        return {std::max(1, int(std::ceil(minimumWidth() * ratio))),
                std::max(1, int(std::ceil(minimumHeight() * ratio)))};
    }

    void set_image(const QImage& image)
    {
        _image = image;
        _painted = QPixmap();
        update();
    }

    QImage image() const { return _image; }

protected:
    bool event(QEvent* event) override
    {
        return PlainWidget::polish_plainly(this, event) || QWidget::event(event);
    }

    void resizeEvent(QResizeEvent* event) override
    {
        _painted = QPixmap();
        QWidget::resizeEvent(event);
    }

    void paintEvent(QPaintEvent*) override
    {
        // The rounded picture is made once per picture and size, then copied:
        // clipping to a rounded path on every repaint of a scroll costs more
        // than the rest of the row.
        const qreal ratio = devicePixelRatioF();
        const QSize pixels = size() * ratio;
        if (_painted.isNull() || _painted.size() != pixels) {
            const QString key = QStringLiteral("tundrel-cover-frame:") + QString::number(pixels.width())
                + QLatin1Char('x') + QString::number(pixels.height()) + QLatin1Char(':')
                + QString::number(AppTheme::px(RADIUS));
            // The empty frame is the same for every row of a size.
            if (!_image.isNull() || !QPixmapCache::find(key, &_painted)) {
                _painted = QPixmap(pixels);
                _painted.setDevicePixelRatio(ratio);
                _painted.fill(Qt::transparent);
                QPainter painter(&_painted);
                painter.setRenderHint(QPainter::Antialiasing);
                QPainterPath clip;
                clip.addRoundedRect(QRectF(rect()), AppTheme::px(RADIUS), AppTheme::px(RADIUS));
                painter.fillPath(clip, AppTheme::SURFACE_RAISED);
                if (!_image.isNull()) {
                    painter.setClipPath(clip);
                    painter.setRenderHint(QPainter::SmoothPixmapTransform);
                    painter.drawImage(QRectF(rect()), _image);
                } else {
                    painter.end();
                    QPixmapCache::insert(key, _painted);
                }
            }
        }
        QPainter painter(this);
        painter.drawPixmap(0, 0, _painted);
    }

private:
    QImage _image;
    QPixmap _painted;
};

// The row's top layout: it holds the arrangement's box and remembers the
// box's height for the last few widths. Qt asks a row for its height for
// two or three widths on every pass of the list's layout, and a box keeps
// only one; without this every page appended to a long list would measure
// the texts of every row again. The memory is dropped whenever anything in
// the row changes its size wishes (Qt invalidates the layout then).
class MapRow::HeightCache : public QLayout {
public:
    explicit HeightCache(QWidget* row) : QLayout(row) { setContentsMargins(0, 0, 0, 0); }
    ~HeightCache() override { delete _box; }

    // Takes the box, destroying the one held before (its widgets stay).
    void set_box(QBoxLayout* box)
    {
        delete _box;
        _box = box;
        if (_box)
            addChildLayout(_box);
        invalidate();
    }

    void addItem(QLayoutItem* item) override { delete item; }
    int count() const override { return _box ? 1 : 0; }
    QLayoutItem* itemAt(int index) const override { return index == 0 ? _box : nullptr; }
    QLayoutItem* takeAt(int index) override
    {
        if (index != 0 || !_box)
            return nullptr;
        QLayoutItem* box = _box;
        _box = nullptr;
        invalidate();
        return box;
    }
    QSize sizeHint() const override { return _box ? _box->sizeHint() : QSize(); }
    QSize minimumSize() const override { return _box ? _box->minimumSize() : QSize(); }
    QSize maximumSize() const override { return _box ? _box->maximumSize() : QLayout::maximumSize(); }
    Qt::Orientations expandingDirections() const override
    {
        return _box ? _box->expandingDirections() : Qt::Orientations();
    }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        if (_box)
            _box->setGeometry(rect);
    }
    bool hasHeightForWidth() const override { return _box && _box->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return _known(width).height; }
    int minimumHeightForWidth(int width) const override { return _known(width).minimum; }
    void invalidate() override
    {
        _memo.forget();
        QLayout::invalidate();
    }

private:
    const HeightMemo::Known& _known(int width) const
    {
        return _memo.at(width, [this](int at, HeightMemo::Known& slot) {
            slot.height = _box ? _box->heightForWidth(at) : -1;
            slot.minimum = _box ? _box->minimumHeightForWidth(at) : -1;
        });
    }

    HeightMemo _memo;
    QBoxLayout* _box = nullptr;
};

MapRow::MapRow(QWidget* parent)
    : QFrame(parent)
{
}

void MapRow::setup(AppServices* registry, MapPtr shown)
{
    setup(registry, std::move(shown), Options());
}

void MapRow::setup(AppServices* registry, MapPtr shown, const Options& options)
{
    const bool built = _cover != nullptr;
    const bool services_changed = registry != services.data();
    const bool narrow_changed = options.narrow != _options.narrow;
    const QString old_cover = _cover_url;
    services = registry;
    map = shown ? std::move(shown) : std::make_shared<Map>();
    _options = options;
    if (!_options.badge_color.isValid())
        _options.badge_color = AppTheme::TEXT_MUTED;
    if (!_options.note_color.isValid())
        _options.note_color = AppTheme::TEXT_MUTED;
    if (!built) {
        _build();
        return;
    }
    // The same widgets show the new map: only what differs is touched, so a
    // list that hands its rows to other items as it moves styles nothing anew.
    if (services_changed)
        _connect_services();
    if (narrow_changed)
        _apply_narrow();
    _show_texts();
    if (_cover_url != map->cover_url() || old_cover.isEmpty()) {
        // The old map's picture goes at once; an answer for it that comes
        // late is dropped by the serial.
        ++_cover_serial;
        delete _cover_request.data();
        _cover->set_image(QImage());
        _cover_pixels = QSize();
        _cover_failed = false;
        _stop_spinner();
        _load_cover();
    }
    refresh_download();
    _refresh_preview();
    refresh_bookmark();
    apply_layout();
}

void MapRow::_show_texts()
{
    const auto show_line = [](ElideLabel* label, const QString& text, const QColor& color) {
        label->setText(text);
        if (label->palette().color(QPalette::Active, QPalette::WindowText) != color)
            AppTheme::set_text_color(label, color);
        if (label->isHidden() != text.isEmpty())
            label->setVisible(!text.isEmpty());
    };
    show_line(_badge, _options.badge, _options.badge_color);
    _title->setText(title_text(*map));
    _authors->setText(authors_text(*map));
    _chips->set_chips(chips_for(*map));
    show_line(_note, _options.note, _options.note_color);
    _stats->set_text(unbreakable_items(stats_text(*map)));
    if (!_options.extra.isEmpty() && !_extra) {
        _extra = new QuietButton(_options.extra);
        _extra->setMinimumHeight(40);
        _extra->setToolTip(QStringLiteral("Поставить эту карту"));
        AppTheme::style_button_secondary(_extra, AppTheme::FONT_TINY);
        connect(_extra, &QPushButton::clicked, this, [this] {
            if (DragState::was_drag())
                return;
            Q_EMIT extra_requested(map);
        });
        // After the download button, before a bookmark box standing beside them.
        _action_row_layout->insertWidget(_action_row_layout->indexOf(_download) + 1, _extra);
    }
    if (_extra) {
        if (_extra->text() != _options.extra && !_options.extra.isEmpty())
            _extra->setText(_options.extra);
        if (_extra->isHidden() != _options.extra.isEmpty())
            _extra->setVisible(!_options.extra.isEmpty());
    }
    if (!_options.narrow && !_bookmark) {
        _bookmark = new QuietBox(QStringLiteral("Закладка"));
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
        _laid_out = false;
    }
    if (_bookmark && _bookmark->isHidden() != _options.narrow)
        _bookmark->setVisible(!_options.narrow);
}

void MapRow::_apply_narrow()
{
    const int small = _options.narrow ? AppTheme::FONT_TINY : AppTheme::FONT_SMALL;
    AppTheme::set_font_size(_title, _options.narrow ? AppTheme::FONT_SMALL : AppTheme::FONT_SUBHEADING);
    AppTheme::set_font_size(_authors, small);
    AppTheme::set_font_size(_stats, small);
    _preview->setMinimumWidth(_options.narrow ? 48 : 56);
    _download->setMinimumWidth(_options.narrow ? 108 : 132);
    AppTheme::style_button_secondary(_preview, small);
    // The download button's look follows its state; the font goes with it.
    _download->setProperty(AppTheme::BUTTON_PROPERTY, QVariant());
    _laid_out = false;
}

void MapRow::_connect_services()
{
    for (const QMetaObject::Connection& link : std::as_const(_service_links))
        disconnect(link);
    _service_links.clear();
    if (services)
        _service_links.append(
            connect(services, &AppServices::layout_changed, this, [this](bool) { apply_layout(); }));
    if (DownloadManager* downloads = services ? services->downloads.data() : nullptr) {
        _service_links.append(connect(downloads, &DownloadManager::job_added, this, &MapRow::_on_job));
        _service_links.append(connect(downloads, &DownloadManager::job_updated, this, &MapRow::_on_job));
        _service_links.append(connect(downloads, &DownloadManager::job_finished, this, &MapRow::_on_job));
        // Rows drawn before the installed-map index was ready get their marks now.
        _service_links.append(
            connect(downloads, &DownloadManager::installed_changed, this, &MapRow::refresh_download));
    }
    if (PreviewPlayer* player = services ? services->preview.data() : nullptr)
        _service_links.append(connect(player, &PreviewPlayer::state_changed, this, &MapRow::_refresh_preview));
}

void MapRow::_build()
{
    // Keyboard and controller focus only: a pointer press leaves no frame.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_AcceptTouchEvents);

    const int small = _options.narrow ? AppTheme::FONT_TINY : AppTheme::FONT_SMALL;

    _cover = new CoverFrame;
    _cover->setParent(this);
    _cover->set_side(cover_side());
    _spinner = Spinner::make(22, 2.0, AppTheme::TEXT_DIM);
    // Shown only on the empty frame, whose fill it stands on.
    _spinner->set_backdrop(AppTheme::SURFACE_RAISED);
    _spinner->setParent(_cover);
    auto* cover_layout = new QHBoxLayout(_cover);
    cover_layout->setContentsMargins(0, 0, 0, 0);
    cover_layout->addWidget(_spinner, 0, Qt::AlignCenter);

    _info = new PlainBox(this);
    _info->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* info = new QVBoxLayout(_info);
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(4);
    // Every part is made once; a row handed another map shows it on the same
    // widgets, and the badge and note hide while they have nothing to say.
    _badge = new ElideLabel(QString(), AppTheme::FONT_TINY, _options.badge_color);
    _badge->hide();
    info->addWidget(_badge);
    _title = new ElideLabel(QString(), _options.narrow ? AppTheme::FONT_SMALL : AppTheme::FONT_SUBHEADING, AppTheme::TEXT);
    info->addWidget(_title);
    _authors = new ElideLabel(QString(), small, AppTheme::TEXT_MUTED);
    // The info column takes the width the row gives it: measuring every new
    // title for a width hint nobody uses would shape it once more per map.
    _title->set_hint_cap(0);
    _authors->set_hint_cap(0);
    info->addWidget(_authors);
    _chips = new ChipRow({});
    info->addWidget(_chips);
    _note = new ElideLabel(QString(), AppTheme::FONT_TINY, _options.note_color);
    _note->hide();
    info->addWidget(_note);
    // Complete, never cut: it wraps (breaking a word that does not fit) instead.
    _stats = new StatsLabel(QString());
    AppTheme::set_font_size(_stats, small);
    AppTheme::set_text_color(_stats, AppTheme::TEXT_DIM);
    info->addWidget(_stats);

    _actions = new PlainBox(this);
    _actions_layout = new QVBoxLayout(_actions);
    _actions_layout->setContentsMargins(0, 0, 0, 0);
    _actions_layout->setSpacing(8);
    _action_row = new PlainBox;
    _action_row_layout = new QHBoxLayout(_action_row);
    _action_row_layout->setContentsMargins(0, 0, 0, 0);
    _action_row_layout->setSpacing(8);

    _preview = new QuietButton;
    _preview->setMinimumWidth(_options.narrow ? 48 : 56);
    _preview->setToolTip(QStringLiteral("Слушать превью"));
    _preview->setFocusPolicy(Qt::NoFocus);
    AppTheme::style_button_secondary(_preview, small);
    connect(_preview, &QPushButton::clicked, this, [this] { _on_preview_pressed(); });
    _action_row_layout->addWidget(_preview);

    _download = new QuietButton(DOWNLOAD_TEXT);
    // Wide enough for every state's text: the button keeps its place as its job goes on.
    _download->setMinimumWidth(_options.narrow ? 108 : 132);
    AppTheme::style_button_primary(_download, small);
    connect(_download, &QPushButton::clicked, this, &MapRow::_on_download_pressed);
    _action_row_layout->addWidget(_download);
    _actions_layout->addWidget(_action_row);

    _show_texts();
    _load_cover();
    refresh_download();
    _connect_services();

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
    return _options.narrow ? COVER_SIZE_NARROW : LayoutMode::cover_size(_portrait());
}

void MapRow::apply_layout()
{
    if (!_cover)
        return;
    const bool portrait = _portrait();
    const int side = cover_side();
    AppTheme::set_min_height(this, _options.narrow ? side + 18 : side + 24);
    _cover->set_side(side);
    // A picture made for another side is replaced by one for this side.
    if (!_cover->image().isNull() && _cover_pixels != _cover->wanted_pixels())
        _request_cover();
    if (_laid_out && _laid_out_portrait == portrait)
        return;

    // Only the boxes are replaced; the four parts move over with their state.
    if (!_height_cache)
        _height_cache = new HeightCache(this);
    const Qt::Alignment actions_align = portrait ? (Qt::AlignLeft | Qt::AlignTop) : Qt::AlignCenter;
    if (portrait) {
        auto* column = new QVBoxLayout;
        AppTheme::set_margins(column, CARD_INSET, CARD_INSET, CARD_INSET, CARD_INSET);
        AppTheme::set_spacing(column, 10);
        auto* top = new QHBoxLayout;
        AppTheme::set_margins(top, 0, 0, 0, 0);
        AppTheme::set_spacing(top, 12);
        if (_select)
            top->addWidget(_select, 0, Qt::AlignTop);
        top->addWidget(_cover, 0, Qt::AlignTop);
        top->addWidget(_info, 1);
        column->addLayout(top);
        column->addWidget(_actions, 0, Qt::AlignLeft);
        _height_cache->set_box(column);
    } else {
        auto* line = new QHBoxLayout;
        AppTheme::set_margins(line, CARD_INSET, CARD_INSET, CARD_INSET, CARD_INSET);
        AppTheme::set_spacing(line, 14);
        if (_select)
            line->addWidget(_select, 0, Qt::AlignVCenter);
        line->addWidget(_cover, 0, Qt::AlignVCenter);
        line->addWidget(_info, 1);
        line->addWidget(_actions, 0, Qt::AlignVCenter);
        _height_cache->set_box(line);
    }
    _actions_layout->setAlignment(_action_row, actions_align);
    if (_bookmark) {
        // In portrait the box stands beside the buttons: the row spends its
        // width, not another line.
        _actions_layout->removeWidget(_bookmark);
        _action_row_layout->removeWidget(_bookmark);
        if (portrait) {
            _action_row_layout->addWidget(_bookmark);
        } else {
            _actions_layout->addWidget(_bookmark);
            _actions_layout->setAlignment(_bookmark, Qt::AlignHCenter);
        }
    }
    _action_row_layout->setAlignment(portrait ? Qt::AlignLeft : Qt::AlignHCenter);
    _laid_out = true;
    _laid_out_portrait = portrait;
}

void MapRow::_make_selection_box()
{
    // Made when first wanted: most lists never select, and a hidden box in
    // every row of a long list still costs its styling.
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
    _laid_out = false;
    apply_layout();
}

QCheckBox* MapRow::selection_box()
{
    if (!_select && _cover)
        _make_selection_box();
    return _select;
}

void MapRow::set_selectable(bool enabled, bool is_selected)
{
    if (!_select && !enabled)
        return;
    if (!_select)
        _make_selection_box();
    const QSignalBlocker blocker(_select);
    _select->setChecked(is_selected);
    _select->setVisible(enabled);
}

bool MapRow::selected() const
{
    return _select && !_select->isHidden() && _select->isChecked();
}

DownloadManager::JobPtr MapRow::newest_job(const AppServices* registry, const Map& shown)
{
    const DownloadManager* downloads = registry ? registry->downloads.data() : nullptr;
    if (!downloads || shown.id.isEmpty())
        return nullptr;
    if (DownloadManager::JobPtr job = downloads->job_for_map(shown.id))
        return job;
    // A list handed over whole (restored, or made by hand) is not indexed.
    for (auto it = downloads->jobs.crbegin(); it != downloads->jobs.crend(); ++it) {
        if (*it && (*it)->map && (*it)->map->id == shown.id)
            return *it;
    }
    return nullptr;
}

bool MapRow::job_running(const DownloadManager::JobPtr& job)
{
    return job && job->is_active();
}

QString MapRow::downloading_text(qint64 received, qint64 total)
{
    if (total <= 0)
        return QStringLiteral("Скачиваю…");
    const qint64 percent = std::clamp<qint64>(received * 100 / total, 0, 100);
    return QStringLiteral("Скачано %1%").arg(percent);
}

void MapRow::refresh_download()
{
    if (!_download)
        return;
    const DownloadManager::JobPtr job = newest_job(services, *map);
    const QString folder = !job_running(job) && services && services->downloads
        ? services->downloads->installed_path(map)
        : QString();
    const int font_size = _options.narrow ? AppTheme::FONT_TINY : AppTheme::FONT_SMALL;
    const QString kind = _download->property(AppTheme::BUTTON_PROPERTY).toString();
    QString text = DOWNLOAD_TEXT;
    QString tip = QStringLiteral("Скачать карту");
    bool enabled = true;
    if (job_running(job)) {
        // A second press would queue the map again: the button waits.
        enabled = false;
        if (job->status == JobStatus::Queued) {
            text = QUEUED_TEXT;
        } else if (job->status == JobStatus::Downloading) {
            text = downloading_text(job->received, job->total);
        } else {
            text = INSTALLING_TEXT;
        }
        tip = QStringLiteral("Загрузка идёт — её видно во вкладке «Загрузки»");
    } else if (!folder.isEmpty()) {
        enabled = false;
        text = INSTALLED_TEXT;
        tip = QStringLiteral("Лежит в %1").arg(folder);
    } else if (job && job->status == JobStatus::Failed) {
        tip = QStringLiteral("Прошлая попытка не удалась: %1").arg(job->error);
    }
    if (_download->text() != text || _download->isEnabled() != enabled)
        VirtualList::changed(this);
    if (_download->text() != text)
        _download->setText(text);
    _download->setEnabled(enabled);
    _download->setToolTip(tip);
    const bool plain = enabled;
    if (plain && kind != QLatin1String("primary"))
        AppTheme::style_button_primary(_download, font_size);
    else if (!plain && kind != QLatin1String("installed"))
        AppTheme::style_button_installed(_download, font_size);
}

void MapRow::_on_job(const DownloadManager::JobPtr& job)
{
    // A null job: the whole list changed.
    if (!job || (job->map && job->map->id == map->id))
        refresh_download();
}

void MapRow::_on_download_pressed()
{
    if (DragState::was_drag() || job_running(newest_job(services, *map)))
        return;
    confirm_download(this, map, this, [this] { Q_EMIT download_requested(map); });
}

bool MapRow::warns_on_quest(const Map& shown)
{
    return DeviceInfo::current().is_android() && shown.needs(BSModels::Mod::Vivify);
}

namespace {

// A question over the whole window: the panel in its middle, the rest dimmed
// and taking every press, so nothing below is reached by mistake.
class ConfirmLayer : public QWidget {
public:
    explicit ConfirmLayer(QWidget* window) : QWidget(window)
    {
        setObjectName(NAME);
        setAttribute(Qt::WA_StyledBackground, false);
        setFocusPolicy(Qt::StrongFocus);
        setGeometry(window->rect());
        window->installEventFilter(this);
    }

    static inline const QString NAME = QStringLiteral("TundrelConfirmLayer");

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            setGeometry(static_cast<QWidget*>(watched)->rect());
        return false;
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), AppTheme::with_opacity(AppTheme::BG, 0.8));
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
            deleteLater();
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

}  // namespace

void MapRow::confirm_download(QWidget* anchor, const MapPtr& shown, QObject* context, std::function<void()> proceed)
{
    if (!shown || !warns_on_quest(*shown) || !anchor || !anchor->window()) {
        proceed();
        return;
    }
    QWidget* window = anchor->window();
    // One question at a time.
    if (window->findChild<QWidget*>(ConfirmLayer::NAME, Qt::FindDirectChildrenOnly))
        return;
    auto* layer = new ConfirmLayer(window);
    auto* outer = new QVBoxLayout(layer);
    outer->setAlignment(Qt::AlignCenter);
    auto* panel = new QFrame;
    AppTheme::style_panel(panel, AppTheme::SURFACE_RAISED, AppTheme::RADIUS_CARD, 20, AppTheme::DANGER, 2);
    panel->setMaximumWidth(AppTheme::px(620));
    auto* content = new QVBoxLayout(panel);
    content->setSpacing(AppTheme::px(12));
    auto* heading = new QLabel(QStringLiteral("Карте нужен Vivify"));
    AppTheme::set_font_size(heading, AppTheme::FONT_HEADING);
    AppTheme::set_text_color(heading, AppTheme::TEXT);
    content->addWidget(heading);
    auto* text = new QLabel(QStringLiteral("«%1» использует мод Vivify, а он не работает на Quest: карта может не "
                                           "запуститься или показаться не так, как задумано. Всё равно скачать?")
                                .arg(shown->name));
    text->setWordWrap(true);
    AppTheme::set_font_size(text, AppTheme::FONT_BODY);
    AppTheme::set_text_color(text, AppTheme::TEXT_MUTED);
    content->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(AppTheme::px(10));
    auto* yes = new QPushButton(QStringLiteral("Всё равно скачать"));
    AppTheme::style_button_primary(yes, AppTheme::FONT_BODY);
    yes->setMinimumHeight(48);
    auto* no = new QPushButton(QStringLiteral("Отмена"));
    AppTheme::style_button_secondary(no, AppTheme::FONT_BODY);
    no->setMinimumHeight(48);
    buttons->addWidget(yes);
    buttons->addWidget(no);
    buttons->addStretch(1);
    content->addLayout(buttons);
    outer->addWidget(panel);
    const QPointer<QObject> receiver(context);
    QObject::connect(yes, &QPushButton::clicked, layer, [layer, receiver, proceed = std::move(proceed)] {
        layer->hide();
        layer->deleteLater();
        if (receiver)
            proceed();
    });
    QObject::connect(no, &QPushButton::clicked, layer, [layer] {
        layer->hide();
        layer->deleteLater();
    });
    layer->show();
    layer->raise();
    no->setFocus();
}

void MapRow::refresh_bookmark()
{
    if (!_bookmark)
        return;
    // Ticked exactly when the local store holds the map.
    const bool held = services && services->bookmarks && map && services->bookmarks->has(map->id);
    if (held != _bookmark->isChecked())
        VirtualList::changed(this);
    {
        const QSignalBlocker blocker(_bookmark);
        _bookmark->setChecked(held);
    }
    _bookmark->setToolTip(held ? QStringLiteral("В закладках") : QStringLiteral("Добавить в закладки"));
    const QColor color = held ? AppTheme::SUCCESS : AppTheme::TEXT;
    if (_bookmark->palette().color(QPalette::Active, QPalette::WindowText) != color)
        AppTheme::set_text_color(_bookmark, color);
}

void MapRow::_refresh_preview()
{
    if (!_preview)
        return;
    const PreviewPlayer* player = services ? services->preview.data() : nullptr;
    const QString url = map->preview_url();
    const bool on_row = player && !url.isEmpty() && player->current_url() == url;
    QString text = QStringLiteral("▶");
    if (on_row && player->is_loading())
        text = QStringLiteral("…");
    else if (on_row && player->is_playing())
        text = QStringLiteral("❚❚");
    // Every row hears every change of the player; only the rows whose look
    // changes are restyled.
    const bool accented = _preview->property(AppTheme::TEXT_TONE_PROPERTY).toString() == QLatin1String("accent");
    if (_preview->text() == text && accented == on_row)
        return;
    _preview->setText(text);
    AppTheme::set_button_accent(_preview, on_row);
    VirtualList::changed(this);
}

void MapRow::_on_preview_pressed()
{
    if (DragState::was_drag())
        return;
    PreviewPlayer* player = services ? services->preview.data() : nullptr;
    const QString url = map->preview_url();
    if (!player || url.isEmpty())
        return;
    if (player->current_url() == url && player->is_playing()) {
        player->pause();
        return;
    }
    if (player->current_url() == url && player->position() > 0.0) {
        player->resume();
        return;
    }
    player->play_url(url);
}

void MapRow::_load_cover()
{
    _cover_url = map->cover_url();
    ImageCache* images = services ? services->images.data() : nullptr;
    if (!images || _cover_url.isEmpty()) {
        _stop_spinner();
        return;
    }
    // A failure comes back through the request's own answer: a row listening
    // to every failure of the cache would cost each failure the whole list.
    _request_cover();
}

void MapRow::_request_cover()
{
    ImageCache* images = services ? services->images.data() : nullptr;
    if (!images || _cover_url.isEmpty() || _cover_failed || !_cover_resident)
        return;
    const QSize pixels = _cover->wanted_pixels();
    if (!_cover->image().isNull() && _cover_pixels == pixels)
        return;
    // The newest request wins: a result for an older size or an earlier
    // residence is dropped.
    const quint32 serial = ++_cover_serial;
    const QImage ready = images->cached_scaled(_cover_url, pixels);
    if (!ready.isNull()) {
        _show_cover(ready, pixels);
        _stop_spinner();
        return;
    }
    delete _cover_request.data();
    _cover_request = new QObject(this);
    if (_cover->image().isNull()) {
        // Only for a cover that keeps the frame waiting: one read from the
        // disk comes in a few milliseconds, and a spinner flashed on every row
        // a scroll brings in would cost the scroll its frames.
        QTimer::singleShot(SPINNER_DELAY_MS, _cover_request, [this, serial] {
            if (serial == _cover_serial && _cover->image().isNull() && !_cover_failed) {
                _spinner->show();
                _spinner->start();
                VirtualList::changed(this);
            }
        });
    }
    // The cache skips the callback once its owner is gone, and hands over a
    // picture already scaled to the frame. Each request has an owner of its
    // own, let go when the row wants another picture: a list that moves on
    // while covers load then has the superseded ones neither scaled nor
    // handed over.
    images->request_scaled(_cover_url, pixels, _cover_request, [this, serial, pixels](const QString&, const QImage& image) {
        if (serial != _cover_serial)
            return;
        delete _cover_request.data();
        _stop_spinner();
        if (image.isNull())
            _cover_failed = true;
        else
            _show_cover(image, pixels);
    });
}

void MapRow::_show_cover(const QImage& image, QSize pixels)
{
    _cover->set_image(image);
    _cover_pixels = pixels;
    VirtualList::changed(this);
}

void MapRow::set_resident(bool resident)
{
    if (resident == _cover_resident)
        return;
    _cover_resident = resident;
    if (resident) {
        _request_cover();
        return;
    }
    // Far from view: the picture goes; it is made again on return.
    ++_cover_serial;
    delete _cover_request.data();
    _cover->set_image(QImage());
    _cover_pixels = QSize();
    if (_spinner->running)
        _stop_spinner();
}

void MapRow::_stop_spinner()
{
    if (_spinner->isHidden())
        return;
    _spinner->stop();
    _spinner->hide();
    VirtualList::changed(this);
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
    return _stats ? QString(_stats->text()).replace(QChar::Nbsp, QLatin1Char(' ')) : QString();
}

QStringList MapRow::shown_chips() const
{
    return _chips ? _chips->texts() : QStringList();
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

QList<MapRow::Chip> MapRow::fact_chips(const Map& map)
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
    if (map.is_curated())
        chips.append({QStringLiteral("Curated"), AppTheme::SUCCESS});
    if (map.automapper)
        chips.append({QStringLiteral("AI-маппинг"), AppTheme::TEXT_DIM});
    const double stars = map.ranked_stars();
    if (stars > 0.0)
        chips.append({BSUtil::format_fixed(stars, 2) + QStringLiteral(" ★"), AppTheme::ACCENT});
    const double bl_stars = map.bl_stars();
    if (bl_stars > 0.0)
        chips.append({QStringLiteral("BL ") + BSUtil::format_fixed(bl_stars, 2) + QStringLiteral(" ★"),
                      AppTheme::ACCENT});
    if (warns_on_quest(map))
        chips.append({QUEST_WARNING, AppTheme::DANGER});
    return chips;
}

QList<MapRow::Chip> MapRow::mod_chips(const Map& map, bool full_names)
{
    QList<Chip> chips;
    for (BSModels::Mod mod : map.mods())
        chips.append({full_names ? SearchFilters::mod_name(mod) : SearchFilters::mod_short(mod), AppTheme::WARNING});
    return chips;
}

QString MapRow::njs_text(const Map& map)
{
    const auto [low, high] = map.njs_range();
    if (!(high > 0.0))
        return QString();
    const QString top = BSUtil::format_fixed(high, std::trunc(high) == high ? 0 : 1);
    if (low == high)
        return QStringLiteral("NJS ") + top;
    return QStringLiteral("NJS %1–%2").arg(BSUtil::format_fixed(low, std::trunc(low) == low ? 0 : 1), top);
}

QList<MapRow::Chip> MapRow::chips_for(const Map& map)
{
    QList<Chip> chips = fact_chips(map);
    chips += mod_chips(map, false);
    const QString npm = map.npm_text();
    if (!npm.isEmpty())
        chips.append({npm, AppTheme::TEXT_MUTED});
    const QString njs = njs_text(map);
    if (!njs.isEmpty())
        chips.append({njs, AppTheme::TEXT_MUTED});
    const QStringList names = map.difficulty_names();
    if (!names.isEmpty())
        chips.append({BSUtil::shorten(BSUtil::difficulty_summary(names), 40), AppTheme::TEXT_MUTED});
    return chips;
}

QString MapRow::unbreakable_items(const QString& line)
{
    // Blanks inside an item and before a separator do not break, so the
    // line wraps after a separator and never starts with one.
    QStringList items = line.split(QStringLiteral(" · "));
    for (QString& item : items)
        item.replace(QLatin1Char(' '), QChar::Nbsp);
    return items.join(QString(QChar::Nbsp) + QStringLiteral("· "));
}

QString MapRow::stats_text(const Map& map)
{
    const BSModels::Stats* stats = map.stats.get();
    if (!stats)
        return QStringLiteral("статистика недоступна");
    QStringList parts;
    parts.append(QStringLiteral("скачиваний %1").arg(BSUtil::compact_number(stats->downloads)));
    // BeatSaver no longer counts plays; its rating (0..1) orders "Популярные".
    if (stats->score > 0.0)
        parts.append(QStringLiteral("рейтинг %1%").arg(BSUtil::format_fixed(std::min(stats->score, 1.0) * 100.0, 0)));
    // In reals: the sum of two counters may not fit an integer.
    if (double(stats->upvotes) + double(stats->downvotes) > 0.0)
        parts.append(QStringLiteral("%1% положительных")
                         .arg(BSUtil::format_fixed(stats->rating_percent(), 0)));
    const qint64 walls = map.max_obstacles();
    const qint64 bombs = map.max_bombs();
    if (walls > 0 || bombs > 0)
        parts.append(QStringLiteral("стены до %1 · бомбы до %2").arg(QString::number(walls), QString::number(bombs)));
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

void MapRow::paintEvent(QPaintEvent*)
{
    // The card, drawn here: styled by the sheet, every row of a long list
    // would be matched against it and measured on its own. Focused (by the
    // keyboard or a controller) it is raised and framed in the accent; the
    // frame grows inwards, so the content stays where it was. Rows of a size
    // share one picture of their card, copied for each band a scroll
    // uncovers: rounding and stroking the whole card each time would cost
    // more than everything else the row paints.
    // Framed only while the keyboard or a controller moves the focus, like the buttons.
    const bool focused = hasFocus() && AppTheme::keyboard_in_use();
    // On a list's flat backdrop the card's corners are drawn in it: the card
    // is opaque, copied rather than blended, and nothing beneath it paints.
    const auto* list = qobject_cast<const VirtualList*>(parentWidget());
    const QColor under = list ? list->backdrop() : QColor();
    if (testAttribute(Qt::WA_OpaquePaintEvent) != under.isValid())
        setAttribute(Qt::WA_OpaquePaintEvent, under.isValid());
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = size() * ratio;
    const QString key = QStringLiteral("tundrel-card:") + QString::number(pixels.width()) + QLatin1Char('x')
        + QString::number(pixels.height()) + QLatin1Char(':') + QString::number(AppTheme::px(AppTheme::RADIUS_CARD))
        + QLatin1Char(':') + QString::number(AppTheme::px(1)) + (focused ? QStringLiteral(":focused") : QString())
        + QLatin1Char(':') + (under.isValid() ? QString::number(under.rgba(), 16) : QString());
    QPixmap card;
    if (!QPixmapCache::find(key, &card)) {
        card = QPixmap(pixels);
        card.setDevicePixelRatio(ratio);
        card.fill(under.isValid() ? under : QColor(Qt::transparent));
        QPainter painter(&card);
        painter.setRenderHint(QPainter::Antialiasing);
        const double border = AppTheme::px(focused ? 2 : 1);
        const QRectF box = QRectF(rect()).adjusted(border / 2.0, border / 2.0, -border / 2.0, -border / 2.0);
        painter.setPen(QPen(focused ? AppTheme::ACCENT : AppTheme::BORDER, border));
        painter.setBrush(focused ? AppTheme::SURFACE_RAISED : AppTheme::SURFACE);
        const double radius = std::max(0.0, AppTheme::px(AppTheme::RADIUS_CARD) - border / 2.0);
        painter.drawRoundedRect(box, radius, radius);
        painter.end();
        QPixmapCache::insert(key, card);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, card);
    // The buttons paint from pictures made on the card's fill; painted
    // after the card, they see the fill it has now.
    const QColor fill = focused ? AppTheme::SURFACE_RAISED : AppTheme::SURFACE;
    for (QWidget* part : {static_cast<QWidget*>(_preview), static_cast<QWidget*>(_download),
                          static_cast<QWidget*>(_extra), static_cast<QWidget*>(_bookmark)}) {
        if (auto* button = dynamic_cast<QuietButton*>(part))
            button->backdrop = fill;
        else if (auto* box = dynamic_cast<QuietBox*>(part))
            box->backdrop = fill;
    }
}

bool MapRow::event(QEvent* event)
{
    if (PlainWidget::polish_plainly(this, event))
        return true;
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
    case QEvent::ScreenChangeInternal:
        if (!_cover->image().isNull() && _cover_pixels != _cover->wanted_pixels())
            _request_cover();
        return QFrame::event(event);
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
    // A release away from the card (the one that ends a drag is delivered
    // far outside) opens nothing.
    if (event->button() != Qt::LeftButton || DragState::was_drag()
        || !rect().contains(event->position().toPoint())) {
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
