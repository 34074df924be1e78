#include "ui/widgets/text_cache.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QList>
#include <QTransform>

namespace TextCache {

namespace {

struct Entry {
    double advance = -1.0;
    QStaticText laid_out;
    bool has_layout = false;
};

// Fonts are numbered in the key: comparing a font is cheap, spelling out
// its key for every lookup is not. A list shows a few sizes of one family.
struct State {
    QList<QFont> fonts;
    QHash<QString, Entry> entries;
};

State& shared_state()
{
    // Emptied as the application goes: fonts and laid-out texts must not
    // outlive the font database they came from.
    static State* state = [] {
        qAddPostRoutine([] {
            shared_state().fonts.clear();
            shared_state().entries.clear();
        });
        return new State;
    }();
    return *state;
}

Entry& entry(const QFont& font, const QString& text)
{
    State& state = shared_state();
    qsizetype number = state.fonts.indexOf(font);
    if (number < 0) {
        if (state.fonts.size() >= 256) {
            // Numbers are about to be reused: what they named goes too.
            state.fonts.clear();
            state.entries.clear();
        }
        state.fonts.append(font);
        number = state.fonts.size() - 1;
    }
    if (state.entries.size() >= LIMIT)
        state.entries.clear();
    QString key;
    key.reserve(text.size() + 1);
    key += QChar(char16_t(0xe000 + number));
    key += text;
    return state.entries[key];
}

}  // namespace

double advance(const QFont& font, const QString& text)
{
    Entry& found = entry(font, text);
    if (found.advance < 0.0)
        found.advance = QFontMetricsF(font).horizontalAdvance(text);
    return found.advance;
}

double words_advance(const QFont& font, const QString& text, QChar separator)
{
    double width = 0.0;
    qsizetype start = 0;
    while (true) {
        const qsizetype at = text.indexOf(separator, start);
        width += advance(font, text.mid(start, at < 0 ? -1 : at - start));
        if (at < 0)
            return width;
        width += advance(font, QString(separator));
        start = at + 1;
    }
}

QStaticText lay_out(const QFont& font, const QString& text)
{
    QStaticText laid(text);
    laid.setTextFormat(Qt::PlainText);
    laid.prepare(QTransform(), font);
    return laid;
}

QStaticText laid_out(const QFont& font, const QString& text)
{
    Entry& found = entry(font, text);
    if (!found.has_layout) {
        found.laid_out = lay_out(font, text);
        found.has_layout = true;
    }
    return found.laid_out;
}

}  // namespace TextCache
