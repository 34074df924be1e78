#pragma once

#include <QColor>
#include <QString>

class QAbstractButton;
class QLineEdit;
class QScrollBar;
class QWidget;

// Palette, sizes and flat styles of the whole interface.
//
// One application-wide style sheet (installed by install(), or lazily by the
// first style_* call) holds every rule; its selectors read dynamic properties
// of the widgets, so restyling a widget is a property change and a re-polish
// instead of a new per-widget sheet. Only panels with unusual parameters get a
// small sheet of their own.
namespace AppTheme {

inline constexpr QColor BG{0x0F, 0x13, 0x19};
inline constexpr QColor SURFACE{0x1B, 0x22, 0x30};
inline constexpr QColor SURFACE_HOVER{0x25, 0x2E, 0x3E};
inline constexpr QColor SURFACE_RAISED{0x21, 0x29, 0x38};
inline constexpr QColor BORDER{0x2A, 0x34, 0x46};
inline constexpr QColor BORDER_STRONG{0x3C, 0x4B, 0x62};
inline constexpr QColor TEXT{0xE8, 0xEE, 0xF7};
inline constexpr QColor TEXT_MUTED{0x8F, 0xA3, 0xBD};
inline constexpr QColor TEXT_DIM{0x68, 0x78, 0x8F};
inline constexpr QColor ACCENT{0x4D, 0xC3, 0xFF};
inline constexpr QColor ACCENT_DARK{0x32, 0x8D, 0xC2};
inline constexpr QColor ON_ACCENT{0x0B, 0x10, 0x17};
inline constexpr QColor SUCCESS{0x57, 0xD3, 0x89};
inline constexpr QColor WARNING{0xF7, 0xBD, 0x4B};
inline constexpr QColor DANGER{0xEF, 0x67, 0x6E};

inline constexpr int FONT_TITLE = 34;
inline constexpr int FONT_HEADING = 22;
inline constexpr int FONT_SUBHEADING = 18;
inline constexpr int FONT_BODY = 16;
inline constexpr int FONT_SMALL = 14;
inline constexpr int FONT_TINY = 12;
inline constexpr int RADIUS_CARD = 14;
inline constexpr int RADIUS_CONTROL = 10;
inline constexpr int PAD_CARD = 16;
inline constexpr int PAD_SCREEN = 24;
inline constexpr int GAP = 12;
inline constexpr int SCROLLBAR_WIDTH = 22;

// Content margin of a button box; the focus frame is 3 wide, so its margin is
// 11 and the text does not move when the focus arrives.
inline constexpr int BUTTON_PAD = 14;
inline constexpr int BUTTON_FOCUS_PAD = 11;

// Dynamic properties read by the application style sheet.
inline constexpr const char* BUTTON_PROPERTY = "tundrelButton";  // "primary" | "secondary"
inline constexpr const char* PANEL_PROPERTY = "tundrelPanel";    // see style_panel
inline constexpr const char* FIELD_PROPERTY = "tundrelField";    // "line"
inline constexpr const char* SCROLLBAR_PROPERTY = "tundrelScroll";

// Colour arithmetic on fractions of 1, as the button states use it.
QColor lightened(const QColor& color, double amount);  // c + (1 - c) * amount
QColor darkened(const QColor& color, double factor);   // c * factor
QColor with_opacity(const QColor& color, double opacity);
QString css(const QColor& color);  // "rgba(r, g, b, a)"

// Flat styles as style-sheet declarations (no selector, no braces).
QString panel_style(const QColor& bg = SURFACE, int radius = RADIUS_CARD, int pad = PAD_CARD,
                    const QColor& border_color = BORDER, int border_width = 1);
QString flat_style(const QColor& bg, int radius = RADIUS_CONTROL, int pad = 12);
QString focus_style(int radius = RADIUS_CONTROL, int pad = 12);

// Complete rule sets for a selector, every state included.
QString button_rules(const QString& selector, const QColor& bg, const QColor& fg);
// The selector names the bar without its orientation; the rules are for vertical bars.
QString scrollbar_rules(const QString& selector, int width = SCROLLBAR_WIDTH);
QString line_edit_rules(const QString& selector);

// The one sheet of the application and the palette that goes with it.
QString application_style_sheet();
void install();
bool installed();

void style_button_primary(QAbstractButton* button, int font_size = FONT_BODY);
void style_button_secondary(QAbstractButton* button, int font_size = FONT_BODY);
void style_scrollbar(QScrollBar* bar, int width = SCROLLBAR_WIDTH);
void style_line_edit(QLineEdit* line_edit, int font_size = FONT_BODY);
// Draws the widget (a QFrame) as panel_style(...); the widget's layout then
// sits inside the content margin.
void style_panel(QWidget* widget, const QColor& bg = SURFACE, int radius = RADIUS_CARD,
                 int pad = PAD_CARD, const QColor& border_color = BORDER, int border_width = 1);
// flat_style(bg, radius, pad) on a QFrame.
void style_flat(QWidget* widget, const QColor& bg, int radius = RADIUS_CONTROL, int pad = 12);

void set_font_size(QWidget* widget, int pixel_size);
void set_text_color(QWidget* widget, const QColor& color);
// Re-applies the style sheet after a dynamic property changed.
void repolish(QWidget* widget);

}  // namespace AppTheme
