/*
 * Turns free text into a single path component and judges finished names. sanitize cleans the
 * characters and applies the code point limit; candidate_name then takes its result as a base,
 * applies the byte limit and adds the number. The two predicates only look at a name and change
 * nothing.
 */
#include "files/file_names.h"

#include <QList>

#include <algorithm>

namespace FileNames {

namespace {

bool is_control(QChar c)
{
    return c.category() == QChar::Other_Control;
}

bool is_trimmable(QChar c)
{
    return c.isSpace() || is_control(c);
}

// Unlike QString::trimmed(), this also strips control characters, so a mix of blanks and controls
// at an end goes in one pass.
QString trim_controls(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && is_trimmable(text.at(start)))
        ++start;
    while (end > start && is_trimmable(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

}  // namespace

QString sanitize(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // Line breaks and tabs are controls too, but listed here they become blanks: "a\tb" gives "a
    // b", not "ab".
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|\n\r\t");
    for (const QChar c : trim_controls(text)) {
        if (forbidden.contains(c))
            out.append(QLatin1Char(' '));
        else if (!is_control(c))
            // A NUL would cut the name short for the system calls while Qt
            // refuses the whole path; other controls have no place in a name.
            out.append(c);
    }
    // One pass halves a run, so it repeats: four blanks become two, then one.
    while (out.contains(QStringLiteral("  ")))
        out.replace(QStringLiteral("  "), QStringLiteral(" "));
    const QList<uint> points = out.toUcs4();
    if (points.size() > NAME_POINTS_MAX)
        out = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), NAME_POINTS_MAX).trimmed();
    return out;
}

QString candidate_name(const QString& base, int n, int reserved)
{
    const QString suffix = n > 1 ? QStringLiteral(" (%1)").arg(n) : QString();
    // For n = 2 and 7 reserved bytes the suffix takes 4, which leaves 255 - 7 - 4 = 244 for the
    // base.
    const qsizetype room = NAME_BYTES_MAX - std::max(0, reserved) - suffix.toUtf8().size();
    QString name = base;
    if (name.toUtf8().size() > room) {
        // The longest prefix of whole code points that fits.
        const QList<uint> points = base.toUcs4();
        qsizetype bytes = 0;
        qsizetype keep = 0;
        for (const uint point : points) {
            // The length of this code point in UTF-8.
            const qsizetype size = point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
            if (bytes + size > room)
                break;
            bytes += size;
            ++keep;
        }
        name = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), keep).trimmed();
    }
    return name + suffix;
}

bool usable(const QString& name)
{
    for (const QChar c : name)
        if (c != QLatin1Char('.') && !c.isSpace())
            return true;
    return false;
}

bool is_single_component(const QString& name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('\\') || is_control(c);
    });
}

}  // namespace FileNames
