#include "ui/widgets/text_cache.h"

#include <QFontMetricsF>
#include <QHash>
#include <QTransform>

namespace TextCache {

namespace {

struct Entry {
    double advance = -1.0;
    QStaticText laid_out;
    bool has_layout = false;
};

Entry& entry(const QFont& font, const QString& text)
{
    static QHash<QString, Entry> entries;
    if (entries.size() >= LIMIT)
        entries.clear();
    QString key = font.key();
    key += QChar(0x1f);
    key += text;
    return entries[key];
}

}  // namespace

double advance(const QFont& font, const QString& text)
{
    Entry& found = entry(font, text);
    if (found.advance < 0.0)
        found.advance = QFontMetricsF(font).horizontalAdvance(text);
    return found.advance;
}

QStaticText laid_out(const QFont& font, const QString& text)
{
    Entry& found = entry(font, text);
    if (!found.has_layout) {
        found.laid_out.setText(text);
        found.laid_out.setTextFormat(Qt::PlainText);
        found.laid_out.setPerformanceHint(QStaticText::AggressiveCaching);
        found.laid_out.prepare(QTransform(), font);
        found.has_layout = true;
    }
    return found.laid_out;
}

}  // namespace TextCache
