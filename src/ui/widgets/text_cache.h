#pragma once

#include <QFont>
#include <QStaticText>
#include <QString>

// Widths and laid-out forms of the short texts that many rows of a list
// repeat (fact chips, statistics items). Shaping is the costly part of
// measuring or drawing text, and more so for a colour emoji: FreeType
// decodes its PNG glyph every time an advance is asked for. Interface
// thread only; bounded, and emptied whole when full.
namespace TextCache {

inline constexpr int LIMIT = 4096;

// QFontMetricsF::horizontalAdvance, remembered per font and text.
double advance(const QFont& font, const QString& text);
// The same, as the sum of the text's words and the separators between
// them: for texts that differ only in a number or two, whose words recur
// from row to row while shaping each whole text anew would not.
double words_advance(const QFont& font, const QString& text, QChar separator);
// The text laid out in that font now, for a caller that keeps it itself.
QStaticText lay_out(const QFont& font, const QString& text);
// The text laid out once in that font, for QPainter::drawStaticText.
QStaticText laid_out(const QFont& font, const QString& text);

}  // namespace TextCache
