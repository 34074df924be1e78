/*
 * Turns the theme's colours and sizes into style-sheet text and attaches widgets to it. The colour
 * helpers feed css(), css() feeds panel_style() and the rule builders, and
 * application_style_sheet() joins their output, which install() hands to QApplication with a
 * matching palette. The style_* functions return on a null widget, make sure the sheet is in
 * place, write a dynamic property and end in repolish(), because Qt does not re-evaluate property
 * selectors by itself. The preset table is shared by both sides: it writes the panel rules into
 * the sheet and later decides whether a panel can use one of them.
 */
#include "ui/app_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QPalette>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <array>
#include <cmath>

namespace AppTheme {

namespace {

// The first line of our sheet, so that install() can tell it is in place.
const QString SHEET_MARK = QStringLiteral("/* tundrel theme */\n");

// One panel look. The key is both the property value put on a widget and the value its selector
// matches, so it must be unique in the table. With border_width 0 the border colour is ignored and
// may be an invalid QColor.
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
    // The array size must equal the number of entries: a larger one would leave trailing presets
    // with a null key.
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

// Source of the "custom-N" keys. It only grows, so restyling a panel with unusual parameters takes
// a new key each time.
int custom_panel_serial = 0;

QString panel_selector(const QString& key)
{
    // For "card" this gives QFrame[tundrelPanel="card"], which matches QFrame and its subclasses
    // but not a plain QWidget.
    return QStringLiteral("QFrame[%1=\"%2\"]").arg(QLatin1String(PANEL_PROPERTY), key);
}

double channel(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

void ensure_installed()
{
    // Without a QApplication install() does nothing, so the next style_* call simply tries again.
    if (!installed())
        install();
}

void style_button(QAbstractButton* button, const char* kind, int font_size)
{
    if (!button)
        return;
    ensure_installed();
    // The kind must be one of the values application_style_sheet() writes a button rule for. It
    // has to be set before repolish(), which is when the selectors are matched against it.
    button->setProperty(BUTTON_PROPERTY, QString::fromLatin1(kind));
    set_font_size(button, font_size);
    repolish(button);
}

}  // namespace

QColor lightened(const QColor& color, double amount)
{
    // Moves each channel the given part of the way to white and keeps alpha. With amount 0.15 a
    // red of 33 becomes 33 + 222 * 0.15, about 66.
    return QColor::fromRgbF(float(channel(color.redF() + (1.0 - color.redF()) * amount)),
                            float(channel(color.greenF() + (1.0 - color.greenF()) * amount)),
                            float(channel(color.blueF() + (1.0 - color.blueF()) * amount)),
                            color.alphaF());
}

QColor darkened(const QColor& color, double factor)
{
    return QColor::fromRgbF(float(channel(color.redF() * factor)),
                            float(channel(color.greenF() * factor)),
                            float(channel(color.blueF() * factor)), color.alphaF());
}

QColor with_opacity(const QColor& color, double opacity)
{
    QColor result = color;
    // Scales the alpha the colour already has instead of replacing it, so a half-transparent
    // colour at opacity 0.5 ends at a quarter.
    result.setAlphaF(float(channel(color.alphaF() * opacity)));
    return result;
}

QString css(const QColor& color)
{
    // All four numbers are integers from 0 to 255, alpha included: ACCENT becomes rgba(77, 195,
    // 255, 255).
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QString panel_style(const QColor& bg, int radius, int pad, const QColor& border_color,
                    int border_width)
{
    // A width of zero or less never reads border_color, which lets flat_style() pass an invalid
    // one.
    const QString border = border_width > 0
        ? QStringLiteral("border: %1px solid %2;").arg(border_width).arg(css(border_color))
        : QStringLiteral("border: none;");
    return QStringLiteral("background-color: %1; %2 border-radius: %3px; padding: %4px;")
        .arg(css(bg), border)
        .arg(radius)
        .arg(pad);
}

QString flat_style(const QColor& bg, int radius, int pad)
{
    return panel_style(bg, radius, pad, QColor(), 0);
}

QString focus_style(int radius, int pad)
{
    return panel_style(QColor(0, 0, 0, 0), radius, pad, ACCENT, 3);
}

QString button_rules(const QString& selector, const QColor& bg, const QColor& fg)
{
    const QString box = panel_style(bg, RADIUS_CONTROL, BUTTON_PAD, BORDER_STRONG, 1);
    QString rules;
    // The state rules below have equal specificity, so the later one wins where two apply:
    // disabled overrides hover and pressed. Focus sets only border and padding, so a focused
    // button still shows its hover or pressed background.
    rules += QStringLiteral("%1 { %2 color: %3; }\n").arg(selector, box, css(fg));
    rules += QStringLiteral("%1:hover { background-color: %2; }\n")
                 .arg(selector, css(lightened(bg, 0.15)));
    rules += QStringLiteral("%1:pressed { background-color: %2; }\n")
                 .arg(selector, css(darkened(bg, 0.8)));
    // No border when disabled: a transparent one keeps the box the same size.
    rules += QStringLiteral("%1:disabled { background-color: %2; color: %3; "
                            "border: 1px solid transparent; }\n")
                 .arg(selector, css(with_opacity(bg, 0.35)), css(with_opacity(fg, 0.5)));
    // The focus frame replaces the border; the margin shrinks by as much as the
    // frame grows, so the text stays where it was.
    rules += QStringLiteral("%1:focus { border: 3px solid %2; padding: %3px; }\n")
                 .arg(selector, css(ACCENT))
                 .arg(BUTTON_FOCUS_PAD);
    return rules;
}

QString scrollbar_rules(const QString& selector, int width)
{
    // Half the width rounds the ends fully: 22 gives a radius of 11. The handle below is never
    // shorter than twice the width, 44 here, so long content cannot shrink it to a sliver.
    const int radius = width / 2;
    QString rules;
    rules += QStringLiteral("%1:vertical { background-color: %2; border: none; border-radius: %3px; "
                            "width: %4px; min-width: %4px; margin: 0px; "
                            "padding: 2px 5px 2px 5px; }\n")
                 .arg(selector, css(SURFACE))
                 .arg(radius)
                 .arg(width);
    rules += QStringLiteral("%1::handle:vertical { background-color: %2; border: none; "
                            "border-radius: %3px; min-height: %4px; }\n")
                 .arg(selector, css(BORDER_STRONG))
                 .arg(radius)
                 .arg(width * 2);
    rules += QStringLiteral("%1::handle:vertical:hover, %1::handle:vertical:pressed "
                            "{ background-color: %2; }\n")
                 .arg(selector, css(TEXT_MUTED));
    // Zero height removes the arrow buttons at both ends; the page areas lose their background so
    // that the groove shows through.
    rules += QStringLiteral("%1::add-line:vertical, %1::sub-line:vertical "
                            "{ height: 0px; border: none; background: none; }\n")
                 .arg(selector);
    rules += QStringLiteral("%1::add-page:vertical, %1::sub-page:vertical "
                            "{ background: none; }\n")
                 .arg(selector);
    return rules;
}

QString line_edit_rules(const QString& selector)
{
    // Text and placeholder colours come from the palette: a "color" here would
    // also decide the placeholder's colour. The unfocused border is transparent
    // so that focusing does not move the text.
    QString rules;
    // flat_style() already contains "border: none", so the transparent border must come after it
    // to take effect. Both states use a 2px border.
    rules += QStringLiteral("%1 { %2 border: 2px solid transparent; "
                            "selection-background-color: %3; selection-color: %4; }\n")
                 .arg(selector, flat_style(SURFACE_RAISED, RADIUS_CONTROL, 12), css(ACCENT),
                      css(ON_ACCENT));
    rules += QStringLiteral("%1:focus { border: 2px solid %2; }\n").arg(selector, css(ACCENT));
    return rules;
}

QString application_style_sheet()
{
    // The mark has to stay at the very start, since installed() tests only the prefix.
    QString sheet = SHEET_MARK;
    const QString button = QStringLiteral("QAbstractButton[%1=\"%2\"]");
    sheet += button_rules(button.arg(QLatin1String(BUTTON_PROPERTY), QStringLiteral("primary")),
                          ACCENT, ON_ACCENT);
    sheet += button_rules(button.arg(QLatin1String(BUTTON_PROPERTY), QStringLiteral("secondary")),
                          SURFACE_RAISED, TEXT);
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
    // Tooltips are matched by type, so they need no property and no style_* call.
    sheet += QStringLiteral("QToolTip { %1 color: %2; }\n")
                 .arg(panel_style(SURFACE_RAISED, 6, 6, BORDER_STRONG, 1), css(TEXT));
    return sheet;
}

bool installed()
{
    return qApp && qApp->styleSheet().startsWith(SHEET_MARK);
}

void install()
{
    // The cast also fails for an application object without widget support, and then nothing is
    // changed.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    QPalette palette = app->palette();
    const auto set = [&palette](QPalette::ColorRole role, const QColor& color) {
        // All groups first, then the disabled one: in the reverse order the full colour would
        // overwrite the half-opacity one.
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
    // Replaces whatever sheet the application had; nothing is merged.
    app->setStyleSheet(application_style_sheet());
}

void style_button_primary(QAbstractButton* button, int font_size)
{
    style_button(button, "primary", font_size);
}

void style_button_secondary(QAbstractButton* button, int font_size)
{
    style_button(button, "secondary", font_size);
}

void style_scrollbar(QScrollBar* bar, int width)
{
    if (!bar)
        return;
    ensure_installed();
    bar->setProperty(SCROLLBAR_PROPERTY, QStringLiteral("true"));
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
    line_edit->setProperty(FIELD_PROPERTY, QStringLiteral("line"));
    QPalette palette = line_edit->palette();
    // Without a colour group, setColor() covers all of them, so a disabled field keeps the same
    // text colours. Calling this again undoes an earlier set_text_color() on the field.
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
    // Border colours are compared only when a border is drawn. The default arguments match "card",
    // and style_flat() with SURFACE_RAISED and its defaults (radius 10, pad 12) matches "control".
    const bool bordered = border_width > 0;
    for (const PanelPreset& preset : panel_presets()) {
        const bool same_border = bordered
            ? preset.border_width == border_width && preset.border_color == border_color
            : preset.border_width == 0;
        if (preset.bg == bg && preset.radius == radius && preset.pad == pad && same_border) {
            widget->setProperty(PANEL_PROPERTY, QString::fromLatin1(preset.key));
            // Drops the sheet of an earlier custom look, along with anything else the caller had
            // put there. The check spares widgets without a sheet a needless reset.
            if (!widget->styleSheet().isEmpty())
                widget->setStyleSheet(QString());
            repolish(widget);
            return;
        }
    }
    // A key of its own, so that the rule cannot reach panels nested inside.
    const QString key = QStringLiteral("custom-%1").arg(++custom_panel_serial);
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
    // Zero or a negative size leaves the current font alone.
    if (!widget || pixel_size <= 0)
        return;
    QFont font = widget->font();
    // pixelSize() is -1 for a font set in points, so such a font is always converted. An equal
    // size returns early and avoids a needless font change and layout pass.
    if (font.pixelSize() == pixel_size)
        return;
    font.setPixelSize(pixel_size);
    widget->setFont(font);
}

void set_text_color(QWidget* widget, const QColor& color)
{
    if (!widget)
        return;
    QPalette palette = widget->palette();
    // Which role draws the text depends on the widget: labels use WindowText, edits Text and
    // buttons ButtonText. Setting all three lets one function serve them; the placeholder colour
    // is left as it was.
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
    QStyle* style = widget->style();
    // Unpolishing drops the rules matched with the old property values, and polishing matches them
    // again. The order matters, and update() then requests the repaint.
    style->unpolish(widget);
    style->polish(widget);
    widget->update();
}

}  // namespace AppTheme
