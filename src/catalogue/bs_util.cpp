/*
 * Turns plain numbers, names and JSON values into the values and short texts the catalogue shows.
 * Reading JSON, fixed decimals, byte sizes and speeds are handed on to the Json and Units helpers,
 * while counts, plurals, times and shortened titles are worked out here. The difficulty texts
 * build on each other: the summary joins the names, and each name passes through the short label.
 * No state is kept between calls, so they may come in any order.
 */
#include "catalogue/bs_util.h"

#include "catalogue/bs_models.h"
#include "net/json.h"
#include "net/units.h"
#include "settings/difficulty_filter.h"

#include <algorithm>

namespace BSUtil {

namespace {

QString fixed(double value, int decimals)
{
    return format_fixed(value, decimals);
}

QString two_digits(qint64 value)
{
    return QString::number(value).rightJustified(2, u'0');
}

// Offsets of the code points of a text (a surrogate pair counts once, a lone
// surrogate counts as one character of its own).
QList<qsizetype> code_point_starts(QStringView s)
{
    QList<qsizetype> starts;
    starts.reserve(s.size());
    for (qsizetype i = 0; i < s.size();) {
        starts.append(i);
        // The bounds test comes before the look at the next unit, so a high surrogate at the very
        // end counts alone.
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            i += 2;
        else
            i += 1;
    }
    return starts;
}

}  // namespace

double num(const QJsonValue& value)
{
    return Json::number_of(value);
}

qint64 int_or(const QJsonValue& value, qint64 fallback)
{
    return Json::integer_of(value, fallback);
}

QStringList strings(const QJsonValue& value)
{
    return Json::strings_of(value);
}

QJsonObject dict(const QJsonValue& value)
{
    return Json::object_of(value);
}

QString difficulty_label(const BSModels::Diff* diff)
{
    // A missing difficulty gives an empty text. The Standard characteristic is left unsaid, so
    // "Expert" stays "Expert", while with "OneSaber" it becomes "Expert (OneSaber)".
    if (!diff || diff->difficulty.isEmpty())
        return QString();
    if (diff->characteristic.isEmpty() || diff->characteristic == u"Standard")
        return diff->difficulty;
    return diff->difficulty + QStringLiteral(" (") + diff->characteristic + u')';
}

QString difficulty_short(const QString& label)
{
    return DifficultyFilter::short_label(label);
}

QString difficulty_names_text(const QStringList& names)
{
    QStringList parts;
    parts.reserve(names.size());
    for (const QString& name : names)
        parts.append(difficulty_short(name));
    return parts.join(QStringLiteral(", "));
}

QString difficulty_summary(const QStringList& names)
{
    const QString text = difficulty_names_text(names);
    if (text.isEmpty())
        return QString();
    return QStringLiteral("🔍 сложности: ") + text;
}


QString compact_number(qint64 value)
{
    // The magnitude of the smallest 64-bit value does not fit a signed integer.
    const quint64 n = value < 0 ? quint64(0) - quint64(value) : quint64(value);
    const QString sign = value < 0 ? QStringLiteral("-") : QString();
    // The magnitude picks the unit and the sign goes in front: -1234567 gives "-1.23 млн", 12345
    // gives "12.3 тыс.", and 9999 stays whole.
    if (n >= 1000000)
        return sign + fixed(double(n) / 1000000.0, 2) + QStringLiteral(" млн");
    if (n >= 10000)
        return sign + fixed(double(n) / 1000.0, 1) + QStringLiteral(" тыс.");
    return sign + QString::number(n);
}

QString plural(qint64 value, const QString& one, const QString& few, const QString& many)
{
    // Remainder first: the magnitude of the smallest value would overflow.
    qint64 n = value % 100;
    if (n < 0)
        n = -n;
    // The teens must be tested before the last digit: 111 leaves 11 and takes the "many" form,
    // though 21 takes "one".
    if (n >= 11 && n <= 14)
        return many;
    switch (n % 10) {
    case 1: return one;
    case 2:
    case 3:
    case 4: return few;
    default: return many;
    }
}



QString format_fixed(double value, int decimals)
{
    return Units::format_fixed(value, decimals);
}

QString format_bytes(qint64 bytes)
{
    return Units::format_bytes(bytes);
}

QString format_speed(double bytes_per_second)
{
    return Units::format_speed(bytes_per_second);
}

QString format_duration(qint64 seconds)
{
    // Zero and negative lengths show a dash here, whereas format_clock shows them as "0:00".
    if (seconds <= 0)
        return QStringLiteral("—");
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    const qint64 secs = seconds % 60;
    if (hours > 0)
        return QString::number(hours) + u':' + two_digits(minutes) + u':' + two_digits(secs);
    return QString::number(minutes) + u':' + two_digits(secs);
}

QString format_clock(double seconds)
{
    // Truncated and clamped as a number read from JSON is (NaN gives 0).
    qint64 whole = Json::integer_of(QJsonValue(seconds));
    // Minutes are not split into hours below: 3725.9 seconds gives "62:05".
    if (whole < 0)
        whole = 0;
    return QString::number(whole / 60) + u':' + two_digits(whole % 60);
}

QString shorten(const QString& text, int limit)
{
    const QString trimmed = text.trimmed();
    // With no room for both a character and the ellipsis, the text comes back trimmed but uncut.
    if (limit <= 1)
        return trimmed;
    const QList<qsizetype> starts = code_point_starts(trimmed);
    if (starts.size() <= limit)
        return trimmed;
    // Keeps limit - 1 characters, leaving one for the ellipsis. The offset exists because there
    // are more than limit characters.
    QString piece = trimmed.left(starts.at(limit - 1));
    const qsizetype blank = piece.lastIndexOf(u' ');
    if (blank >= 0) {
        // Position in characters, not in UTF-16 units.
        const qsizetype position =
            std::lower_bound(starts.begin(), starts.end(), blank) - starts.begin();
        // A word break is used only in the second half, so that little text is lost. With limit
        // 10, "Wonder land here" becomes "Wonder…", but "Hello wonderful" is cut inside the word
        // as "Hello won…".
        if (position > limit / 2)
            piece.truncate(blank);
    }
    return piece.trimmed() + u'…';
}

}  // namespace BSUtil
