#pragma once

#include <QColor>
#include <QSize>
#include <QString>

class QAbstractButton;
class QLayout;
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
// Faint text and placeholders, still 4.5:1 or more on BG, SURFACE and
// SURFACE_RAISED (the first palette's #68788F was 3.5:1 on SURFACE).
inline constexpr QColor TEXT_DIM{0x85, 0x94, 0xAB};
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
// The smallest text is as big as the small one: at arm's length nothing
// below 14 design pixels reads.
inline constexpr int FONT_TINY = 14;
inline constexpr int MIN_FONT = 14;
// However small the window, text keeps at least this many real pixels.
inline constexpr int MIN_TEXT_PIXELS = 12;
inline constexpr int RADIUS_CARD = 14;
inline constexpr int RADIUS_CONTROL = 10;
inline constexpr int PAD_CARD = 16;
inline constexpr int PAD_SCREEN = 24;
inline constexpr int GAP = 12;
inline constexpr int SCROLLBAR_WIDTH = 22;
// What the pointer can hit of a scroll bar and of a drop-down's item: the
// bar's visible track stays SCROLLBAR_WIDTH inside a wider margin.
inline constexpr int POINTER_TARGET = 44;

// Content margin of a button box; the focus frame is 3 wide, so its margin is
// 11 and the text does not move when the focus arrives.
inline constexpr int BUTTON_PAD = 14;
inline constexpr int BUTTON_FOCUS_PAD = 11;

// Dynamic properties read by the application style sheet.
inline constexpr const char* BUTTON_PROPERTY = "tundrelButton";  // "primary" | "secondary"
inline constexpr const char* PANEL_PROPERTY = "tundrelPanel";    // see style_panel
inline constexpr const char* FIELD_PROPERTY = "tundrelField";    // "line"
inline constexpr const char* SCROLLBAR_PROPERTY = "tundrelScroll";
inline constexpr const char* TEXT_TONE_PROPERTY = "tundrelTone";       // "danger" | "accent"
inline constexpr const char* PROGRESS_PROPERTY = "tundrelProgress";    // "true"
// Set on the focused widget while the keyboard is in use: only then does a
// button or a card show the focus frame.
inline constexpr const char* KEY_FOCUS_PROPERTY = "tundrelKeyFocus";   // "true"

// Side of a check-box indicator: at least as tall as the body text.
inline constexpr int CHECK_SIZE = 20;

// ---- scale --------------------------------------------------------------
//
// Every size above is in design pixels (1280x720 landscape, 720x1280
// portrait). The interface is scaled uniformly to the window by the smaller of
// the two ratios, window to design resolution. A widget's sizes, font and
// layout gaps are in design pixels when it is made: the first time it is
// polished while the scale is not 1, and at the first re-scale otherwise, they
// are remembered as such, and every re-scale applies them anew, so screens are
// never rebuilt. Sizes changed after that go through the set_* helpers below.

double scale();
// A window larger than the design resolution scales up only this far;
// beyond it the extra room goes to content.
inline constexpr double MAX_WINDOW_SCALE = 1.25;
// The scale of a window of this size laid out in this design resolution:
// the smaller of the two ratios, at most MAX_WINDOW_SCALE, times the user's
// interface size in percent.
double scale_for(const QSize& window, const QSize& design, int user_percent = 100);
// Sets the scale and, when it changed, re-applies the style sheet and every
// remembered size of every widget. True when it changed.
bool set_scale(double value);
// Design pixels to window pixels; a positive size never rounds to nothing.
int px(double design);
QSize px(const QSize& design);

void set_min_width(QWidget* widget, double design);
void set_min_height(QWidget* widget, double design);
void set_min_size(QWidget* widget, double width, double height);
void set_fixed_size(QWidget* widget, double width, double height);
void set_fixed_height(QWidget* widget, double design);
void set_spacing(QLayout* layout, double design);
void set_margins(QLayout* layout, double left, double top, double right, double bottom);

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

// Whether the keyboard (or a controller's buttons) is in use: a navigation
// key turns it on, a press of the pointer or a touch off. The focus frame
// shows only while it is on, so a click or a screen change never frames a
// button as if Tab had been pressed. install() starts following the input.
bool keyboard_in_use();
void set_keyboard_in_use(bool on);

void style_button_primary(QAbstractButton* button, int font_size = FONT_BODY);
void style_button_secondary(QAbstractButton* button, int font_size = FONT_BODY);
// The disabled, still readable look of a download button whose map is installed.
void style_button_installed(QAbstractButton* button, int font_size = FONT_BODY);
// Text in the danger colour on a secondary button (destructive actions).
void style_button_danger(QAbstractButton* button, int font_size = FONT_BODY);
void style_progress(QWidget* bar);
// Text of a button in the accent colour (true) or its style's own (false).
void set_button_accent(QAbstractButton* button, bool accent);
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
// Applies the remembered sizes of the widget and everything in it again:
// a widget moved to a new parent gets back the font it was first polished with.
void reapply(QWidget* root);

}  // namespace AppTheme
