/*
 * Builds the application's look from one style sheet and palette, and scales widget sizes by a
 * single factor. The styling functions tag a widget with dynamic properties that select rules of
 * the sheet, then re-polish it so the rules take hold. Sizes and gaps are remembered in design
 * pixels, also as properties, and become real pixels through the current factor. A change of
 * factor records what polished widgets have under the old one, rebuilds the sheet, then applies
 * the records; an application-wide event filter does the same for widgets polished later. All this
 * state is global and unlocked, so it belongs to the GUI thread.
 */
#include "ui/shell/app_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyle>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>

namespace AppTheme {

// A widget's sizes in design pixels, as a re-scale applies them; -1: none.
struct DesignSizes {
    // Stays -1 for a widget that merely inherits its font, so that a re-scale does not pin a font
    // of its own on it.
    double font = -1.0;
    double min_width = 0.0;
    double min_height = 0.0;
    // A negative maximum stands for QWIDGETSIZE_MAX, Qt's "no limit", which must not be divided or
    // multiplied like a real size.
    double max_width = -1.0;
    double max_height = -1.0;
};

// A layout's gaps in design pixels; -1: none.
struct DesignGaps {
    // Negative when the layout leaves its spacing to the style or is neither a box nor a grid;
    // apply_gaps() then leaves the spacing alone.
    double spacing = -1.0;
    // The left margin speaks for all four: when it is negative, apply_gaps() touches none of them.
    double left = -1.0;
    double top = -1.0;
    double right = -1.0;
    double bottom = -1.0;
};

}  // namespace AppTheme

// The macro has to stand at global scope and before the first QVariant use of these types, which
// is why the namespace is closed above and opened again below.
Q_DECLARE_METATYPE(AppTheme::DesignSizes)
Q_DECLARE_METATYPE(AppTheme::DesignGaps)

namespace AppTheme {

namespace {

// Holds a DesignSizes. Its mere presence matters too: it marks a widget whose sizes are tracked
// and must be put back after a re-polish.
constexpr const char* SIZES_PROPERTY = "tundrelDesignSizes";
constexpr const char* GAPS_PROPERTY = "tundrelDesignGaps";
// Set for panels outside the preset table, whose own sheet has pixel values written into it and
// must be rebuilt on a re-scale.
constexpr const char* PANEL_ARGS_PROPERTY = "tundrelPanelArgs";
// Set for scroll bars of an uncommon width, for the same reason; the value is in design pixels.
constexpr const char* SCROLL_WIDTH_PROPERTY = "tundrelScrollWidth";
// Marks a field that already has the caret style and the caret filter.
constexpr const char* CARET_PROPERTY = "tundrelCaret";

// Real pixels per design pixel. set_scale() is the one place that changes it, and pixel values
// computed earlier, those inside style sheets included, are out of date after that.
double current_scale = 1.0;

// The first line of our sheet, so that install() can tell it is in place.
const QString SHEET_MARK = QStringLiteral("/* tundrel theme */\n");

// One shared panel look, in design pixels. A border width of 0 means no border, and the border
// colour is then ignored when presets are matched.
struct PanelPreset {
    const char* key;
    QColor bg;
    int radius;
    int pad;
    QColor border_color;
    int border_width;
};

// Panels used all over the interface; every other combination gets a sheet of
// its own (see style_panel).
const std::array<PanelPreset, 7>& panel_presets()
{
    // A local static is built at the first call, so the table does not depend on the order in
    // which globals are initialised. application_style_sheet() writes one rule per entry; the key
    // "card" is also named by the focus rule in extra_rules(), so a rename has to be made in both
    // places.
    static const std::array<PanelPreset, 7> presets{{
        {"card", SURFACE, RADIUS_CARD, PAD_CARD, BORDER, 1},
        {"card-bg", BG, RADIUS_CARD, PAD_CARD, BORDER, 1},
        {"card-raised", SURFACE_RAISED, RADIUS_CARD, PAD_CARD, BORDER, 1},
        {"card-hover", SURFACE_HOVER, RADIUS_CARD, PAD_CARD, BORDER, 1},
        {"chip", SURFACE_RAISED, 8, 8, QColor(), 0},
        {"banner", SURFACE_RAISED, RADIUS_CONTROL, 12, WARNING, 2},
        {"control", SURFACE_RAISED, RADIUS_CONTROL, 12, QColor(), 0},
    }};
    return presets;
}

// Numbers the keys of panels with a sheet of their own, so that no two of them share a selector.
int custom_panel_serial = 0;

QString panel_selector(const QString& key)
{
    // Gives a selector such as QFrame[property="card"]. It matches QFrame and its subclasses, so
    // the panel property draws nothing on a plain QWidget.
    return QStringLiteral("QFrame[%1=\"%2\"]").arg(QLatin1String(PANEL_PROPERTY), key);
}

double channel(double value)
{
    // Keeps colour arithmetic inside the range QColor accepts: 0.8 times a factor of 1.5 would be
    // 1.2 and becomes 1.0.
    return std::clamp(value, 0.0, 1.0);
}

void ensure_installed()
{
    // Lets the styling functions be called without a prior install(). The test is a prefix
    // comparison, so repeated calls do not set the sheet again, which would re-style the whole
    // application.
    if (!installed())
        install();
}

void style_button(QAbstractButton* button, const char* kind, int font_size)
{
    if (!button)
        return;
    ensure_installed();
    // The kind must equal a name used in the sheet's selectors ("primary", "secondary" or
    // "installed"). It is set before the re-polish below, because that is when the selectors are
    // evaluated again.
    button->setProperty(BUTTON_PROPERTY, QString::fromLatin1(kind));
    set_font_size(button, font_size);
    repolish(button);
}

double design_of(int pixels, double at_scale)
{
    // The inverse of px() without its rounding: 600 pixels at scale 1.5 give 400, while "no limit"
    // becomes -1.
    return pixels >= QWIDGETSIZE_MAX ? -1.0 : pixels / at_scale;
}

// The widget whose polish is being handled; Qt marks it polished only after.
const QWidget* being_polished = nullptr;

bool polished(const QWidget* widget)
{
    // The answer decides how a widget's present numbers are read: a polished widget holds scaled
    // pixels, an unpolished one plain design values. Mixing the two up would scale a size twice or
    // not at all.
    return widget == being_polished || widget->testAttribute(Qt::WA_WState_Polished);
}

bool has_sizes(const QWidget* widget)
{
    return widget->property(SIZES_PROPERTY).isValid();
}

// What the widget has now, read as pixels of the given scale.
DesignSizes read_sizes(const QWidget* widget, double at_scale)
{
    DesignSizes sizes;
    // WA_SetFont tells a font set on this widget from an inherited one. A font given in points
    // reports a pixel size of -1 and is left out as well.
    if (widget->testAttribute(Qt::WA_SetFont) && widget->font().pixelSize() > 0)
        sizes.font = widget->font().pixelSize() / at_scale;
    sizes.min_width = design_of(widget->minimumWidth(), at_scale);
    sizes.min_height = design_of(widget->minimumHeight(), at_scale);
    sizes.max_width = design_of(widget->maximumWidth(), at_scale);
    sizes.max_height = design_of(widget->maximumHeight(), at_scale);
    return sizes;
}

DesignSizes sizes_of(const QWidget* widget)
{
    // The record is preferred because reading pixels back loses the fraction: 15 at scale 0.75 is
    // shown as 11, which would read back as 14.67, and repeated re-scales would drift.
    const QVariant stored = widget->property(SIZES_PROPERTY);
    return stored.isValid() ? stored.value<DesignSizes>()
                            : read_sizes(widget, polished(widget) ? current_scale : 1.0);
}


// Before its polish a widget holds design values as they are; the polish
// takes them over and scales them.
int pixels_for(const QWidget* widget, double design)
{
    // The unpolished branch rounds but does not scale; negative values become 0 in both branches.
    return polished(widget) ? px(design) : int(std::lround(std::max(design, 0.0)));
}

void apply_sizes(QWidget* widget, const DesignSizes& sizes)
{
    // Hides the namespace's px() on purpose, so that an unpolished widget is not scaled ahead of
    // its polish. The comparisons further down skip setters that would change nothing.
    const auto px = [widget](double design) { return pixels_for(widget, design); };
    const auto px_or_none = [widget](double design) {
        return design < 0.0 ? QWIDGETSIZE_MAX : pixels_for(widget, design);
    };
    if (sizes.font > 0.0) {
        QFont font = widget->font();
        // Shrinking stops at MIN_TEXT_PIXELS, or at the design size where that is smaller still.
        // If the floor were 12, a design size of 20 at scale 0.5 would give max(10, 12) = 12,
        // while a design size of 9 would stay at 9.
        const int pixels = std::max(px(sizes.font), std::min(int(std::lround(sizes.font)), MIN_TEXT_PIXELS));
        // The attribute is checked too: an inherited font may happen to have the right size now,
        // but would change with the parent unless it is set here.
        if (font.pixelSize() != pixels || !widget->testAttribute(Qt::WA_SetFont)) {
            font.setPixelSize(pixels);
            widget->setFont(font);
        }
    }
    const QSize min(px(sizes.min_width), px(sizes.min_height));
    if (widget->minimumSize() != min)
        widget->setMinimumSize(min);
    const QSize max(px_or_none(sizes.max_width), px_or_none(sizes.max_height));
    if (widget->maximumSize() != max)
        widget->setMaximumSize(max);
}

// Remembers and applies; a record is only kept once scaling has begun.
void store_sizes(QWidget* widget, const DesignSizes& sizes)
{
    // At scale 1 the widget's pixels are its design values, so no record is needed. An existing
    // record must be updated even then, or sizes_of() would keep returning the old numbers. An
    // unpolished widget gets none, since its polish reads the values from the widget itself.
    if (polished(widget) && (current_scale != 1.0 || has_sizes(widget)))
        widget->setProperty(SIZES_PROPERTY, QVariant::fromValue(sizes));
    apply_sizes(widget, sizes);
}

DesignGaps read_gaps(const QLayout* layout, double at_scale)
{
    // A negative spacing from the layout means that the style chooses it, so it is not taken over
    // as a design value.
    DesignGaps gaps;
    // A flow layout keeps its own gaps in design pixels.
    if ((qobject_cast<const QBoxLayout*>(layout) || qobject_cast<const QGridLayout*>(layout))
        && layout->spacing() >= 0)
        gaps.spacing = layout->spacing() / at_scale;
    const QMargins margins = layout->contentsMargins();
    gaps.left = margins.left() / at_scale;
    gaps.top = margins.top() / at_scale;
    gaps.right = margins.right() / at_scale;
    gaps.bottom = margins.bottom() / at_scale;
    return gaps;
}

DesignGaps gaps_of(const QLayout* layout)
{
    const QVariant stored = layout->property(GAPS_PROPERTY);
    // A layout has no polish state of its own. For a nested layout too, parentWidget() gives the
    // widget it finally belongs to, and that widget's state tells whether the gaps are scaled yet.
    const QWidget* owner = layout->parentWidget();
    const bool scaled = owner && polished(owner);
    return stored.isValid() ? stored.value<DesignGaps>() : read_gaps(layout, scaled ? current_scale : 1.0);
}

void apply_gaps(QLayout* layout, const DesignGaps& gaps)
{
    const QWidget* owner = layout->parentWidget();
    const auto px = [owner](double design) {
        // Without an owner there is no polish to wait for, so the gaps are scaled at once.
        return owner ? pixels_for(owner, design) : AppTheme::px(design);
    };
    if (gaps.spacing >= 0.0 && layout->spacing() != px(gaps.spacing))
        layout->setSpacing(px(gaps.spacing));
    const QMargins margins(px(gaps.left), px(gaps.top), px(gaps.right), px(gaps.bottom));
    // Setting margins invalidates the layout, hence the comparison first. A negative value on
    // another side than the left comes out as 0.
    if (gaps.left >= 0.0 && layout->contentsMargins() != margins)
        layout->setContentsMargins(margins);
}

void store_gaps(QLayout* layout, const DesignGaps& gaps)
{
    const QWidget* owner = layout->parentWidget();
    // A layout whose owner is still unpolished is not recorded, as the owner's polish takes its
    // gaps over. One without an owner is recorded straight away, because apply_gaps() scales it
    // straight away.
    if ((!owner || polished(owner))
        && (current_scale != 1.0 || layout->property(GAPS_PROPERTY).isValid()))
        layout->setProperty(GAPS_PROPERTY, QVariant::fromValue(gaps));
    apply_gaps(layout, gaps);
}

// Keeps what the widget and its layouts have now as their design values,
// unless they are kept already.
void record(QWidget* widget, double at_scale);

void record_layout(QLayout* layout, double at_scale)
{
    if (!layout)
        return;
    // An existing record is kept: reading the gaps again would replace exact design values by
    // rounded ones.
    if (!layout->property(GAPS_PROPERTY).isValid())
        layout->setProperty(GAPS_PROPERTY, QVariant::fromValue(read_gaps(layout, at_scale)));
    for (int i = 0; i < layout->count(); ++i) {
        // Descends into nested layouts but not into widgets placed in the layout; those come up by
        // themselves, from set_scale() or at their own polish.
        if (QLayoutItem* item = layout->itemAt(i); item && item->layout())
            record_layout(item->layout(), at_scale);
    }
}

void record(QWidget* widget, double at_scale)
{
    // The scale passed in must be the one the present pixels were made with, so set_scale() has to
    // record before it changes the factor.
    if (!has_sizes(widget))
        widget->setProperty(SIZES_PROPERTY, QVariant::fromValue(read_sizes(widget, at_scale)));
    record_layout(widget->layout(), at_scale);
}

void apply_layout_gaps(QLayout* layout)
{
    if (!layout)
        return;
    apply_gaps(layout, gaps_of(layout));
    for (int i = 0; i < layout->count(); ++i) {
        if (QLayoutItem* item = layout->itemAt(i); item && item->layout())
            apply_layout_gaps(item->layout());
    }
}

void apply(QWidget* widget)
{
    // Sizes and gaps come from the records. The two blocks further down rebuild sheets with pixel
    // values in their text; preset panels and bars of the common width follow the application
    // sheet and need nothing here.
    apply_sizes(widget, sizes_of(widget));
    apply_layout_gaps(widget->layout());
    const QVariant panel = widget->property(PANEL_ARGS_PROPERTY);
    if (panel.isValid()) {
        // The order is the one style_panel() stores: background, radius, pad, border colour,
        // border width.
        const QVariantList args = panel.toList();
        style_panel(widget, args.value(0).value<QColor>(), args.value(1).toInt(), args.value(2).toInt(),
                    args.value(3).value<QColor>(), args.value(4).toInt());
    }
    const QVariant scroll_width = widget->property(SCROLL_WIDTH_PROPERTY);
    if (scroll_width.isValid())
        style_scrollbar(qobject_cast<QScrollBar*>(widget), scroll_width.toInt());
}

// Scales widgets that are first polished while the interface is scaled.
class Scaler : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // At scale 1 design values and pixels are the same, so there is nothing to do. The filter
        // returns false on each path, leaving the event to its receiver.
        if (current_scale == 1.0 || !watched->isWidgetType())
            return false;
        if (event->type() == QEvent::Polish) {
            auto* widget = static_cast<QWidget*>(watched);
            // Read at scale 1 whatever the current factor is, because an unpolished widget still
            // holds design values.
            record(widget, 1.0);
            // From here polished() counts this widget as polished, so apply() produces scaled
            // pixels and its re-polish is not skipped. It has to be cleared again right after,
            // since it names a single widget.
            being_polished = widget;
            apply(widget);
            being_polished = nullptr;
        } else if (event->type() == QEvent::ChildPolished) {
            // The style's own polish, which ran after ours, may have handed
            // back the font the widget had when the style first saw it.
            auto* child = static_cast<QChildEvent*>(event)->child();
            // This event goes to the parent once the child's polish is over, which is late enough
            // to put the scaled font back. Children without a record are left alone.
            if (child && child->isWidgetType() && has_sizes(static_cast<QWidget*>(child)))
                apply_sizes(static_cast<QWidget*>(child), sizes_of(static_cast<QWidget*>(child)));
        }
        return false;
    }
};

// Text fields draw their caret in the accent: the toolkit's own caret (an
// inverted line) is turned off through the style, and a filter paints ours
// over the field once the field has painted itself.
class CaretStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        // With a width of 0 the line edit draws no caret; CaretPainter supplies it.
        if (metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

class CaretPainter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // One painter serves the styled fields together. While it has a field painting itself,
        // further paint events pass through untouched instead of starting the same work again.
        if (event->type() != QEvent::Paint || _painting)
            return false;
        auto* field = qobject_cast<QLineEdit*>(watched);
        if (!field)
            return false;
        _painting = true;
        // Hands the event straight to the field, so that its normal painting is finished before
        // the caret goes on top.
        field->event(event);
        _painting = false;
        if (field->hasFocus() && !field->isReadOnly()) {
            // Asks the field for its caret position the way an input method would. The rectangle
            // supplies position and height; its width is replaced by px(2), which is at least one
            // pixel at small scales. The caret is drawn at each paint while the field has the
            // focus and is editable, so it does not blink.
            const QRect cursor = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
            if (cursor.height() > 0) {
                QPainter painter(field);
                const int width = px(2);
                painter.fillRect(QRect(cursor.x(), cursor.y(), width, cursor.height()), ACCENT);
            }
        }
        // The field has already handled the event above; returning false would have it paint a
        // second time, over the caret.
        return true;
    }

private:
    bool _painting = false;
};

// Follows which of keyboard and pointer was used last and marks the focused
// widget for the focus frame's rules.
class KeyFocus : public QObject {
public:
    explicit KeyFocus(QObject* parent) : QObject(parent)
    {
        // Covers focus moving between widgets while the input mode stays the same. Either pointer
        // may be null when focus enters or leaves the application, which mark() accepts.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
            mark(old, false);
            mark(now, in_use);
        });
    }

    // Starts as false, so no focus frame shows until a navigation key is pressed or
    // set_keyboard_in_use() turns it on.
    bool in_use = false;

    void set(bool on)
    {
        if (on == in_use)
            return;
        in_use = on;
        // A change of mode does not move the focus, so focusChanged is not emitted and the focused
        // widget has to be marked here.
        mark(QApplication::focusWidget(), on);
    }

    static void mark(QWidget* widget, bool on)
    {
        // Skips the costly re-polish when the mark is already right. An absent property reads as
        // false, and the string "true" as true.
        if (!widget || widget->property(KEY_FOCUS_PROPERTY).toBool() == on)
            return;
        // Stored as the text that the sheet's [...="true"] selectors compare with; an invalid
        // QVariant removes the property altogether.
        widget->setProperty(KEY_FOCUS_PROPERTY, on ? QVariant(QStringLiteral("true")) : QVariant());
        repolish(widget);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            // The application filter also sees key events on their way through the window object,
            // hence the widget check. The mode is set before the widget handles the key, so a Tab
            // press already marks the widget it moves to.
            if (watched->isWidgetType() && moves_focus(static_cast<QKeyEvent*>(event)->key()))
                set(true);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::TouchBegin:
            set(false);
            break;
        default:
            break;
        }
        return false;
    }

private:
    static bool moves_focus(int key)
    {
        // Letters and digits are absent, so typing them into a clicked field does not bring up the
        // focus frame. The space bar is listed and does.
        switch (key) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Select:
            return true;
        default:
            return false;
        }
    }
};

// The object is a child of the application and dies with it; the QPointer then turns null, and a
// later application gets a fresh one.
QPointer<KeyFocus> key_focus;

void ensure_key_focus()
{
    if (!key_focus && qApp) {
        key_focus = new KeyFocus(qApp);
        qApp->installEventFilter(key_focus);
    }
}

void ensure_scaler()
{
    // Made at the first real change of scale, so a run that stays at scale 1 has no such filter.
    // The QPointer works as for key_focus.
    static QPointer<Scaler> scaler;
    if (!scaler && qApp) {
        scaler = new Scaler(qApp);
        qApp->installEventFilter(scaler);
    }
}

}  // namespace

double scale()
{
    return current_scale;
}

double scale_for(const QSize& window, const QSize& design, int user_percent)
{
    // A percentage of 0 or less counts as 100.
    const double user = user_percent > 0 ? user_percent / 100.0 : 1.0;
    if (window.width() <= 0 || window.height() <= 0 || design.width() <= 0 || design.height() <= 0)
        return user;
    // The tighter side decides, so the whole design fits: 1920×800 for a design of 1280×720 gives
    // min(1.5, 1.11) = 1.11.
    const double fit = std::min(double(window.width()) / design.width(), double(window.height()) / design.height());
    // The cap limits the window's share alone; the user's factor comes after it and can go beyond.
    // A fit of 1.5 under the cap with 125 percent gives 1.875.
    return std::min(fit, MAX_WINDOW_SCALE) * user;
}

bool set_scale(double value)
{
    // Written as a negation so that NaN is caught along with zero and negative values.
    if (!(value > 0.0))
        value = 1.0;
    // A step below a thousandth moves no pixel worth re-styling everything for.
    if (std::abs(value - current_scale) < 0.001)
        return false;
    // Widgets not yet polished keep their design values; their polish scales them.
    QWidgetList widgets;
    // The list is taken before anything is re-styled and holds plain pointers, so nothing run by
    // the loops below may delete a widget.
    if (qApp) {
        for (QWidget* widget : QApplication::allWidgets()) {
            if (polished(widget))
                widgets.append(widget);
        }
    }
    // Has to precede the assignment below: the pixels now on the widgets were made with the old
    // factor and can be turned back into design values with that one alone.
    for (QWidget* widget : widgets)
        record(widget, current_scale);
    current_scale = value;
    ensure_scaler();
    // The sheet contains finished pixel values, so it is generated again under the new factor. If
    // it is not in place yet, the first styling call installs it at this scale.
    if (installed())
        install();
    // Comes after the new sheet, because the re-polish it causes may put back old fonts, which the
    // records then override.
    for (QWidget* widget : widgets)
        apply(widget);
    return true;
}

int px(double design)
{
    if (design <= 0.0)
        return 0;
    // A positive size stays at least 1, so a thin border does not vanish: 1 at scale 0.4 rounds to
    // 0 and becomes 1. Halves round up, so 18 at scale 1.25 is 22.5 and becomes 23.
    return std::max(1, int(std::lround(design * current_scale)));
}

QSize px(const QSize& design)
{
    return {px(design.width()), px(design.height())};
}

namespace {

// Changes a widget's remembered design sizes and applies them at the current scale.
template <typename Change>
void change_sizes(QWidget* widget, Change change)
{
    if (!widget)
        return;
    // Starts from all the remembered sizes, so that changing one of them leaves the rest as they
    // were.
    DesignSizes sizes = sizes_of(widget);
    change(sizes);
    store_sizes(widget, sizes);
}

}  // namespace

void set_min_width(QWidget* widget, double design)
{
    change_sizes(widget, [design](DesignSizes& sizes) { sizes.min_width = design; });
}

void set_min_height(QWidget* widget, double design)
{
    change_sizes(widget, [design](DesignSizes& sizes) { sizes.min_height = design; });
}

void set_min_size(QWidget* widget, double width, double height)
{
    change_sizes(widget, [width, height](DesignSizes& sizes) {
        sizes.min_width = width;
        sizes.min_height = height;
    });
}

void set_fixed_size(QWidget* widget, double width, double height)
{
    // Equal limits stop a layout from stretching or squeezing the widget. A negative side frees it
    // instead: the minimum becomes 0 and the maximum "no limit".
    change_sizes(widget, [width, height](DesignSizes& sizes) {
        sizes.min_width = sizes.max_width = width;
        sizes.min_height = sizes.max_height = height;
    });
}

void set_fixed_height(QWidget* widget, double design)
{
    change_sizes(widget, [design](DesignSizes& sizes) { sizes.min_height = sizes.max_height = design; });
}

void set_spacing(QLayout* layout, double design)
{
    if (!layout)
        return;
    // The margins are carried over unchanged. A negative spacing leaves the layout's present
    // spacing as it is.
    DesignGaps gaps = gaps_of(layout);
    gaps.spacing = design;
    store_gaps(layout, gaps);
}

void set_margins(QLayout* layout, double left, double top, double right, double bottom)
{
    if (!layout)
        return;
    // Keeps the spacing. The sides go together: a negative left margin makes apply_gaps() ignore
    // the other three as well.
    DesignGaps gaps = gaps_of(layout);
    gaps.left = left;
    gaps.top = top;
    gaps.right = right;
    gaps.bottom = bottom;
    store_gaps(layout, gaps);
}

QColor lightened(const QColor& color, double amount)
{
    // Moves each channel part of the way to white: 0.2 with an amount of 0.15 becomes 0.2 + 0.8 ×
    // 0.15 = 0.32. Alpha is kept.
    return QColor::fromRgbF(float(channel(color.redF() + (1.0 - color.redF()) * amount)),
                            float(channel(color.greenF() + (1.0 - color.greenF()) * amount)),
                            float(channel(color.blueF() + (1.0 - color.blueF()) * amount)),
                            color.alphaF());
}

QColor darkened(const QColor& color, double factor)
{
    // The factor is the share that remains, so 0.8 is slightly darker and 0 is black, the opposite
    // sense to the amount in lightened().
    return QColor::fromRgbF(float(channel(color.redF() * factor)),
                            float(channel(color.greenF() * factor)),
                            float(channel(color.blueF() * factor)), color.alphaF());
}

QColor with_opacity(const QColor& color, double opacity)
{
    QColor result = color;
    // Multiplies the alpha the colour already has: 0.5 on a half-transparent colour gives 0.25.
    result.setAlphaF(float(channel(color.alphaF() * opacity)));
    return result;
}

QString css(const QColor& color)
{
    // Alpha is written as an integer from 0 to 255, which Qt's style sheets accept; CSS on the web
    // would expect 0 to 1.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QString panel_style(const QColor& bg, int radius, int pad, const QColor& border_color,
                    int border_width)
{
    // The result is bare declarations, without selector or braces, for a caller to wrap. Lengths
    // are scaled here and then fixed in the text, so a string made before a change of scale must
    // be made again.
    const QString border = border_width > 0
        ? QStringLiteral("border: %1px solid %2;").arg(px(border_width)).arg(css(border_color))
        : QStringLiteral("border: none;");
    return QStringLiteral("background-color: %1; %2 border-radius: %3px; padding: %4px;")
        .arg(css(bg), border)
        .arg(px(radius))
        .arg(px(pad));
}

QString flat_style(const QColor& bg, int radius, int pad)
{
    return panel_style(bg, radius, pad, QColor(), 0);
}

QString focus_style(int radius, int pad)
{
    // A fill with alpha 0 lets whatever lies beneath show through the frame.
    return panel_style(QColor(0, 0, 0, 0), radius, pad, ACCENT, 3);
}

QString button_rules(const QString& selector, const QColor& bg, const QColor& fg)
{
    // Border and pad of this box are what the focus rule below has to add up to. Each term is
    // scaled separately there: with a pad of 12 at scale 1.5 the box takes 2 + 18 = 20 pixels, and
    // the frame 5 + (18 + 2 - 5) = 20. Scaling the difference as one number could be off by a
    // pixel.
    const QString box = panel_style(bg, RADIUS_CONTROL, BUTTON_PAD, BORDER_STRONG, 1);
    QString rules;
    rules += QStringLiteral("%1 { %2 color: %3; }\n").arg(selector, box, css(fg));
    rules += QStringLiteral("%1:hover { background-color: %2; }\n")
                 .arg(selector, css(lightened(bg, 0.15)));
    // Follows the hover rule because a button pressed with the mouse is hovered too, and of two
    // equally specific rules the later one wins.
    rules += QStringLiteral("%1:pressed { background-color: %2; }\n")
                 .arg(selector, css(darkened(bg, 0.8)));
    // No border when disabled: a transparent one keeps the box the same size.
    rules += QStringLiteral("%1:disabled { background-color: %2; color: %3; "
                            "border: %4px solid transparent; }\n")
                 .arg(selector, css(with_opacity(bg, 0.35)), css(with_opacity(fg, 0.5)))
                 .arg(px(1));
    // The focus frame replaces the border; the margin shrinks by as much as the
    // frame grows, so the text stays where it was.
    rules += QStringLiteral("%1[%5=\"true\"]:focus { border: %3px solid %2; padding: %4px; }\n")
                 .arg(selector, css(ACCENT))
                 .arg(px(3))
                 .arg(px(BUTTON_PAD) + px(1) - px(3))
                 .arg(QLatin1String(KEY_FOCUS_PROPERTY));
    return rules;
}

QString scrollbar_rules(const QString& selector, int width)
{
    // The bar the pointer can hit is POINTER_TARGET wide; the track drawn in
    // its middle keeps the given width, the grabber sits inside it.
    const int scaled = px(width);
    // If the pointer target were 48 and the width 16, at scale 1 the bar would be 48 wide with 16
    // clear on both sides, and the track would run from 0.3333 to 0.6667 of the width. The
    // grabber's padding of 16 + 5 then leaves it 6 wide.
    const int total = std::max(scaled, px(POINTER_TARGET));
    // Integer division: an odd remainder goes to the right-hand side.
    const int side = (total - scaled) / 2;
    const double from = double(side) / total;
    const double to = double(side + scaled) / total;
    QString rules;
    // The track is painted as a gradient with hard edges: two stops 0.0001 apart switch between
    // transparent and the track colour. Four decimals are printed so that this step survives, and
    // the outer stops are clamped to 0 and 1 for a track as wide as the bar.
    rules += QStringLiteral("%1:vertical { border: none; width: %2px; min-width: %2px; margin: 0px; "
                            "padding: %3px %4px %3px %4px; background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, "
                            "stop: 0 transparent, stop: %5 transparent, stop: %6 %8, stop: %7 %8, "
                            "stop: %9 transparent, stop: 1 transparent); }\n")
                 .arg(selector)
                 .arg(total)
                 .arg(px(2))
                 .arg(side + px(5))
                 .arg(std::max(0.0, from - 0.0001), 0, 'f', 4)
                 .arg(from, 0, 'f', 4)
                 .arg(to, 0, 'f', 4)
                 .arg(css(SURFACE))
                 .arg(std::min(1.0, to + 0.0001), 0, 'f', 4);
    // The radius is half the grabber's width, which rounds its ends; the lower bound of 1 covers
    // bars too narrow for the padding. The minimum height keeps the grabber easy to hit in very
    // long lists.
    rules += QStringLiteral("%1::handle:vertical { background-color: %2; border: none; "
                            "border-radius: %3px; min-height: %4px; }\n")
                 .arg(selector, css(BORDER_STRONG))
                 .arg(std::max(1, (scaled - 2 * px(5)) / 2))
                 .arg(std::max(scaled * 2, px(POINTER_TARGET)));
    rules += QStringLiteral("%1::handle:vertical:hover, %1::handle:vertical:pressed "
                            "{ background-color: %2; }\n")
                 .arg(selector, css(TEXT_MUTED));
    // Takes the arrow buttons away, so the grabber can use the full length.
    rules += QStringLiteral("%1::add-line:vertical, %1::sub-line:vertical "
                            "{ height: 0px; border: none; background: none; }\n")
                 .arg(selector);
    // The areas above and below the grabber stay unpainted, or they would cover the track's
    // gradient.
    rules += QStringLiteral("%1::add-page:vertical, %1::sub-page:vertical "
                            "{ background: none; }\n")
                 .arg(selector);
    return rules;
}

QString line_edit_rules(const QString& selector)
{
    // Text and placeholder colours come from the palette: a "color" here would
    // also decide the placeholder's colour. The unfocused border is drawn, so
    // a field still shows its edge on a raised panel, and focusing only
    // recolours the border, so the text does not move.
    QString rules;
    // flat_style() includes "border: none"; the border written after it in the same rule overrides
    // that, so the order matters.
    rules += QStringLiteral("%1 { %2 border: %6px solid %5; "
                            "selection-background-color: %3; selection-color: %4; }\n")
                 .arg(selector, flat_style(SURFACE_RAISED, RADIUS_CONTROL, 12), css(ACCENT),
                      css(ON_ACCENT), css(BORDER_STRONG))
                 .arg(px(2));
    rules += QStringLiteral("%1:focus { border: %3px solid %2; }\n")
                 .arg(selector, css(ACCENT))
                 .arg(px(2));
    return rules;
}

QString extra_rules()
{
    // These rules go last into the sheet. The text tones rely on it: they are as specific as the
    // plain button rules whose colour they replace, and the later rule wins.
    QString rules;
    // A focused card (a list row reached by keyboard or controller): raised,
    // framed in the accent; the margin gives way to the wider border so the
    // content stays where it was.
    rules += QStringLiteral("%1[%6=\"true\"]:focus { background-color: %2; border: %3px solid %4; padding: %5px; }\n")
                 .arg(panel_selector(QStringLiteral("card")), css(SURFACE_RAISED))
                 .arg(px(2))
                 .arg(css(ACCENT))
                 .arg(px(PAD_CARD) + px(1) - px(2))
                 .arg(QLatin1String(KEY_FOCUS_PROPERTY));
    // The installed state of a download button: disabled, yet readable at
    // arm's length (success on raised, about 7:1).
    rules += QStringLiteral("QAbstractButton[%1=\"installed\"], QAbstractButton[%1=\"installed\"]:disabled "
                            "{ %2 color: %3; }\n")
                 .arg(QLatin1String(BUTTON_PROPERTY),
                      panel_style(SURFACE_RAISED, RADIUS_CONTROL, BUTTON_PAD, with_opacity(SUCCESS, 0.5), 1),
                      css(SUCCESS));
    // Destructive actions: the secondary box with its text in the danger colour.
    rules += QStringLiteral("QAbstractButton[%1=\"danger\"] { color: %2; }\n"
                            "QAbstractButton[%1=\"danger\"]:disabled { color: %3; }\n")
                 .arg(QLatin1String(TEXT_TONE_PROPERTY), css(DANGER), css(with_opacity(DANGER, 0.5)));
    // Check boxes as tall as the body text; ticked is a filled accent square.
    const int side = px(CHECK_SIZE);
    // The disabled rule stands after the ticked one, so a ticked box that is disabled keeps its
    // accent fill but takes the weaker border.
    rules += QStringLiteral("QCheckBox { spacing: %1px; }\n"
                            "QCheckBox::indicator { width: %2px; height: %2px; border-radius: %3px; "
                            "border: %4px solid %5; background-color: %6; }\n"
                            "QCheckBox::indicator:hover { border-color: %7; }\n"
                            "QCheckBox::indicator:checked { background-color: %8; border-color: %8; }\n"
                            "QCheckBox::indicator:disabled { border-color: %9; }\n")
                 .arg(px(8))
                 .arg(side)
                 .arg(px(4))
                 .arg(px(2))
                 .arg(css(TEXT_MUTED), css(BG), css(TEXT), css(ACCENT), css(BORDER_STRONG));
    // Sliders and drop-down lists big enough for a controller's pointer.
    rules += QStringLiteral("QSlider { min-height: %1px; }\n"
                            "QSlider::groove:horizontal { background: %2; height: %3px; border-radius: %4px; }\n"
                            "QSlider::sub-page:horizontal { background: %5; border-radius: %4px; }\n"
                            "QSlider::handle:horizontal { background: %6; width: %7px; margin: -%8px 0; "
                            "border-radius: %9px; }\n")
                 .arg(px(40))
                 .arg(css(BORDER_STRONG))
                 .arg(px(8))
                 .arg(px(4))
                 .arg(css(ACCENT), css(TEXT))
                 .arg(px(24))
                 .arg(px(8))
                 .arg(px(12));
    // Colours for the handle laid out above, which is round: a groove of 8 plus a negative margin
    // of 8 above and below makes it 24 tall, equal to its width, and the radius is 12.
    rules += QStringLiteral("QSlider::handle:horizontal:hover { background: %1; }\n"
                            "QSlider::handle:horizontal:disabled { background: %2; }\n")
                 .arg(css(ACCENT), css(BORDER_STRONG));
    rules += QStringLiteral("QComboBox { %1 border: %2px solid %3; color: %4; min-height: %5px; }\n"
                            "QComboBox:hover { border-color: %6; }\n"

                            "QComboBox QAbstractItemView { background-color: %7; color: %4; "
                            "selection-background-color: %6; selection-color: %8; }\n"
                            // A list popup, not a menu: its items take the height below.
                            "QComboBox { combobox-popup: 0; }\n")
                 .arg(flat_style(SURFACE_RAISED, RADIUS_CONTROL, 10))
                 .arg(px(2))
                 .arg(css(BORDER_STRONG), css(TEXT))
                 .arg(px(40))
                 .arg(css(ACCENT), css(SURFACE_RAISED), css(ON_ACCENT));
    rules += QStringLiteral("QComboBox QAbstractItemView::item { min-height: %1px; padding: 0px %2px; }\n")
                 .arg(px(POINTER_TARGET))
                 .arg(px(10));
    // The bar and its filled chunk share a radius, so the fill follows the bar's rounded ends.
    rules += QStringLiteral("QProgressBar[%1=\"true\"] { background-color: %2; border: none; border-radius: %3px; }\n"
                            "QProgressBar[%1=\"true\"]::chunk { background-color: %4; border-radius: %3px; }\n")
                 .arg(QLatin1String(PROGRESS_PROPERTY), css(SURFACE_RAISED))
                 .arg(px(4))
                 .arg(css(ACCENT));
    rules += QStringLiteral("QAbstractButton[%1=\"accent\"] { color: %2; }\n")
                 .arg(QLatin1String(TEXT_TONE_PROPERTY), css(ACCENT));
    return rules;
}

QString application_style_sheet()
{
    // The mark has to come first, since installed() looks for it at the very start of the sheet.
    QString sheet = SHEET_MARK;
    const QString button = QStringLiteral("QAbstractButton[%1=\"%2\"]");
    sheet += button_rules(button.arg(QLatin1String(BUTTON_PROPERTY), QStringLiteral("primary")),
                          ACCENT, ON_ACCENT);
    sheet += button_rules(button.arg(QLatin1String(BUTTON_PROPERTY), QStringLiteral("secondary")),
                          SURFACE_RAISED, TEXT);
    // Gives the presets the keys that style_panel() puts on matching widgets, so those panels need
    // no sheet of their own.
    for (const PanelPreset& preset : panel_presets()) {
        sheet += QStringLiteral("%1 { %2 }\n")
                     .arg(panel_selector(QLatin1String(preset.key)),
                          panel_style(preset.bg, preset.radius, preset.pad, preset.border_color,
                                      preset.border_width));
    }
    sheet += scrollbar_rules(
        QStringLiteral("QScrollBar[%1=\"true\"]").arg(QLatin1String(SCROLLBAR_PROPERTY)));
    sheet += line_edit_rules(
        QStringLiteral("QLineEdit[%1=\"line\"]").arg(QLatin1String(FIELD_PROPERTY)));
    sheet += QStringLiteral("QToolTip { %1 color: %2; }\n")
                 .arg(panel_style(SURFACE_RAISED, 6, 6, BORDER_STRONG, 1), css(TEXT));
    // Must stay at the end, after the button and card rules that it overrides.
    sheet += extra_rules();
    return sheet;
}

bool keyboard_in_use()
{
    // False as well before the tracker has been created.
    return key_focus && key_focus->in_use;
}

void set_keyboard_in_use(bool on)
{
    // The mode can therefore be set before install() has run; without an application object there
    // is no tracker and the call does nothing.
    ensure_key_focus();
    if (key_focus)
        key_focus->set(on);
}

bool installed()
{
    // Also turns false when other code replaces the application's sheet, and the next styling call
    // then installs ours again.
    return qApp && qApp->styleSheet().startsWith(SHEET_MARK);
}

void install()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    QPalette palette = app->palette();
    const auto set = [&palette](QPalette::ColorRole role, const QColor& color) {
        // All colour groups come first and the disabled one after; the other way round the dimmed
        // colour would be overwritten.
        palette.setColor(QPalette::All, role, color);
        palette.setColor(QPalette::Disabled, role, with_opacity(color, 0.5));
    };
    set(QPalette::Window, BG);
    set(QPalette::WindowText, TEXT);
    set(QPalette::Base, SURFACE_RAISED);
    set(QPalette::AlternateBase, SURFACE);
    set(QPalette::Text, TEXT);
    set(QPalette::PlaceholderText, TEXT_DIM);
    set(QPalette::Button, SURFACE_RAISED);
    set(QPalette::ButtonText, TEXT);
    set(QPalette::Highlight, ACCENT);
    set(QPalette::HighlightedText, ON_ACCENT);
    set(QPalette::ToolTipBase, SURFACE_RAISED);
    set(QPalette::ToolTipText, TEXT);
    set(QPalette::Link, ACCENT);
    set(QPalette::Mid, BORDER);
    set(QPalette::Dark, BORDER_STRONG);
    app->setPalette(palette);
    // Setting the sheet re-styles the widgets of the whole application, so it is done for a first
    // install or a new scale, not per widget.
    app->setStyleSheet(application_style_sheet());
    ensure_key_focus();
}

void style_button_primary(QAbstractButton* button, int font_size)
{
    style_button(button, "primary", font_size);
}

void style_button_secondary(QAbstractButton* button, int font_size)
{
    style_button(button, "secondary", font_size);
}

void style_button_installed(QAbstractButton* button, int font_size)
{
    style_button(button, "installed", font_size);
}

void style_button_danger(QAbstractButton* button, int font_size)
{
    if (!button)
        return;
    // Set before style_button(), whose re-polish then picks up both properties at once.
    button->setProperty(TEXT_TONE_PROPERTY, QStringLiteral("danger"));
    style_button(button, "secondary", font_size);
}

void set_button_accent(QAbstractButton* button, bool accent)
{
    if (!button)
        return;
    const QString tone = accent ? QStringLiteral("accent") : QString();
    // An absent property reads as an empty string, which equals the tone for "no accent", so a
    // repeated call costs no re-polish. Both tones share this property, so a danger tone is
    // replaced or cleared here as well.
    if (button->property(TEXT_TONE_PROPERTY).toString() == tone)
        return;
    button->setProperty(TEXT_TONE_PROPERTY, accent ? QVariant(tone) : QVariant());
    repolish(button);
}

void style_progress(QWidget* bar)
{
    if (!bar)
        return;
    ensure_installed();
    // The sheet's rule names QProgressBar, so the property has no effect on other widgets.
    bar->setProperty(PROGRESS_PROPERTY, QStringLiteral("true"));
    repolish(bar);
}

void style_scrollbar(QScrollBar* bar, int width)
{
    if (!bar)
        return;
    ensure_installed();
    bar->setProperty(SCROLLBAR_PROPERTY, QStringLiteral("true"));
    // The common width is not stored, as the application sheet already covers it. Another one is
    // kept in design pixels for apply(), which calls this function again after a re-scale.
    bar->setProperty(SCROLL_WIDTH_PROPERTY, width == SCROLLBAR_WIDTH ? QVariant() : QVariant(width));
    // The common width is in the application sheet; another one needs its own rules.
    bar->setStyleSheet(width == SCROLLBAR_WIDTH
                           ? QString()
                           : scrollbar_rules(QStringLiteral("QScrollBar"), width));
    repolish(bar);
}

void style_line_edit(QLineEdit* line_edit, int font_size)
{
    if (!line_edit)
        return;
    ensure_installed();
    static QPointer<CaretStyle> caret_style;
    static QPointer<CaretPainter> caret_painter;
    // Both helpers are shared by the styled fields. setStyle() does not take ownership, so the
    // style is parented to the application, and the QPointers notice when that is gone.
    if (!caret_style) {
        caret_style = new CaretStyle;
        caret_style->setParent(qApp);
        caret_painter = new CaretPainter(qApp);
    }
    // Done once per field; styling the same field again just refreshes colours, font and polish.
    if (line_edit->property(CARET_PROPERTY).isNull()) {
        line_edit->setProperty(CARET_PROPERTY, true);
        line_edit->setStyle(caret_style);
        line_edit->installEventFilter(caret_painter);
    }
    line_edit->setProperty(FIELD_PROPERTY, QStringLiteral("line"));
    // The colours are set on the field itself, because the sheet's field rules leave text and
    // placeholder colour to the palette.
    QPalette palette = line_edit->palette();
    palette.setColor(QPalette::Text, TEXT);
    palette.setColor(QPalette::PlaceholderText, TEXT_DIM);
    line_edit->setPalette(palette);
    set_font_size(line_edit, font_size);
    repolish(line_edit);
}

void style_panel(QWidget* widget, const QColor& bg, int radius, int pad,
                 const QColor& border_color, int border_width)
{
    if (!widget)
        return;
    ensure_installed();
    const bool bordered = border_width > 0;
    // Compares design values, so the match is the same at any scale. SURFACE with the card radius,
    // pad and one-pixel BORDER border becomes "card"; with a two-pixel border it matches nothing
    // and gets a sheet of its own. Without a border the given border colour does not count.
    for (const PanelPreset& preset : panel_presets()) {
        const bool same_border = bordered
            ? preset.border_width == border_width && preset.border_color == border_color
            : preset.border_width == 0;
        if (preset.bg == bg && preset.radius == radius && preset.pad == pad && same_border) {
            widget->setProperty(PANEL_PROPERTY, QString::fromLatin1(preset.key));
            // Clears what an earlier custom look left behind; otherwise the next re-scale would
            // call this function with the old arguments and undo the preset.
            widget->setProperty(PANEL_ARGS_PROPERTY, QVariant());
            // A sheet on the widget itself takes precedence over the application's, so a leftover
            // one would hide the preset.
            if (!widget->styleSheet().isEmpty())
                widget->setStyleSheet(QString());
            repolish(widget);
            return;
        }
    }
    // A key of its own, so that the rule cannot reach panels nested inside;
    // the parameters stay with the widget for the next re-scale.
    widget->setProperty(PANEL_ARGS_PROPERTY,
                        QVariantList{bg, radius, pad, border_color, border_width});
    // A panel that is already custom keeps its key, so repeated styling and re-scales do not use
    // up new numbers.
    const QString existing = widget->property(PANEL_PROPERTY).toString();
    const QString key = existing.startsWith(QLatin1String("custom-"))
        ? existing
        : QStringLiteral("custom-%1").arg(++custom_panel_serial);
    widget->setProperty(PANEL_PROPERTY, key);
    widget->setStyleSheet(QStringLiteral("%1 { %2 }")
                              .arg(panel_selector(key),
                                   panel_style(bg, radius, pad, border_color, border_width)));
    repolish(widget);
}

void style_flat(QWidget* widget, const QColor& bg, int radius, int pad)
{
    style_panel(widget, bg, radius, pad, QColor(), 0);
}

void set_font_size(QWidget* widget, int pixel_size)
{
    if (!widget || pixel_size <= 0)
        return;
    // The lower bound is in design pixels, before scaling; apply_sizes() has a separate floor for
    // the size on screen.
    pixel_size = std::max(pixel_size, MIN_FONT);
    // The same condition as in store_sizes(). Otherwise the design size is set as it stands: at
    // scale 1 it is the right pixel size, and an unpolished widget is scaled at its polish.
    if (polished(widget) && (current_scale != 1.0 || has_sizes(widget))) {
        DesignSizes sizes = sizes_of(widget);
        sizes.font = pixel_size;
        store_sizes(widget, sizes);
        return;
    }
    QFont font = widget->font();
    if (font.pixelSize() == pixel_size && widget->testAttribute(Qt::WA_SetFont))
        return;
    font.setPixelSize(pixel_size);
    widget->setFont(font);
}

void set_text_color(QWidget* widget, const QColor& color)
{
    if (!widget)
        return;
    QPalette palette = widget->palette();
    // The three roles cover plain labels, text fields and buttons. A "color" in a matching style
    // sheet rule still takes precedence over the palette.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Active, role, color);
        palette.setColor(QPalette::Inactive, role, color);
        palette.setColor(QPalette::Disabled, role, with_opacity(color, 0.5));
    }
    widget->setPalette(palette);
}

void repolish(QWidget* widget)
{
    if (!widget)
        return;
    // A widget not polished yet reads its properties at its first polish; a
    // polish now would have the style sheet keep the font it has before the
    // interface scale is applied.
    if (!polished(widget))
        return;
    // Qt does not evaluate property selectors again when a dynamic property changes, so the style
    // is taken off and put on anew.
    QStyle* style = widget->style();
    style->unpolish(widget);
    style->polish(widget);
    // The style sheet's polish puts back the font the widget had when the
    // sheet first saw it; the scaled sizes win.
    if (has_sizes(widget))
        apply_sizes(widget, sizes_of(widget));
    widget->update();
}

void reapply(QWidget* root)
{
    if (!root)
        return;
    // findChildren() returns descendants at any depth but not the root, which is therefore added.
    // Widgets without a record are skipped, and layout gaps are not touched.
    QWidgetList widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : std::as_const(widgets)) {
        if (has_sizes(widget))
            apply_sizes(widget, sizes_of(widget));
    }
}

}  // namespace AppTheme
