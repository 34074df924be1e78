/*
 * Turns JSON text into Qt values and back, and reads, replaces or sets aside whole files. Text
 * comes in through parse(), which the narrower parsers call, and goes out through the recursive
 * write(), which to_text() also uses for arrays and objects, so a nested value looks the same as
 * text and in a document. Of the readers on top, the tolerant ones answer a wrong type with a
 * default or a conversion, while StrictReader also raises a flag that stays up across its calls.
 * File replacement goes through a temporary file that takes the target's name only on commit.
 */
#include "net/json.h"

#include "files/safe_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace Json {

namespace {

// Qt refuses a whole document for one number beyond the range of a double
// (1e400, 1e-400). Such numbers become null, so the member reads as its
// default and the rest of the document stays. One pass; strings are skipped.
QByteArray without_bad_numbers(const QByteArray& text)
{
    QByteArray out;
    // The result never outgrows the input: the shortest number out of range, such as 1e400, has
    // five characters, and "null" has four.
    out.reserve(text.size());
    const char* p = text.constData();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const char c = p[i];
        if (c == '"') {
            // Strings are copied whole, quotes included, so digits inside one, as in "1e400", are
            // never taken for a number.
            const qsizetype start = i++;
            while (i < n && p[i] != '"')
                i += p[i] == '\\' ? 2 : 1;
            i = std::min(i + 1, n);
            out.append(p + start, i - start);
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            // The run is taken by its characters, not by the number grammar. Something like 1-2
            // becomes one token, reads as 1, is copied unchanged and is still refused by the
            // parser.
            const qsizetype start = i++;
            while (i < n && (std::isdigit(uchar(p[i])) || p[i] == '.' || p[i] == 'e' || p[i] == 'E' || p[i] == '+'
                             || p[i] == '-'))
                ++i;
            const std::string token(p + start, size_t(i - start));
            // strtod sets errno on a range error but never clears it, so an old ERANGE would
            // condemn a good number.
            errno = 0;
            const double value = std::strtod(token.c_str(), nullptr);
            // Three ways to be out of range: overflow or underflow reported by errno, an infinite
            // result, and a subnormal such as 1e-310, which is not zero yet lies below the
            // smallest normal double. A plain 0 passes all three.
            const bool bad = errno == ERANGE || !std::isfinite(value)
                             || (value != 0.0 && std::fabs(value) < std::numeric_limits<double>::min());
            if (bad)
                out.append("null");
            else
                out.append(p + start, i - start);
            continue;
        }
        out.append(c);
        ++i;
    }
    return out;
}

QJsonDocument read_document(const QByteArray& text, QJsonParseError& err)
{
    // The text is parsed as it stands first, so the copying pass costs nothing for ordinary
    // documents. The second parse overwrites err, and callers see only the final verdict.
    QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    if (err.error == QJsonParseError::IllegalNumber)
        doc = QJsonDocument::fromJson(without_bad_numbers(text), &err);
    return doc;
}

}  // namespace

std::optional<QJsonValue> parse(const QByteArray& text)
{
    // QJsonDocument only takes arrays and objects at the top, so a bare value
    // is read as the single element of an array around it.
    // A byte-order mark is no JSON, but editors and some servers put one first.
    const QByteArray body = text.startsWith("\xEF\xBB\xBF") ? text.mid(3) : text;
    // Objects and arrays, by far the most common, parse without a copy.
    const QByteArray head = body.left(64).trimmed();
    // Only the first 64 bytes are looked at. A document with more leading blanks than that takes
    // the wrapped path below, which gives the same value at the price of a copy.
    if (head.startsWith('{') || head.startsWith('[')) {
        QJsonParseError err{};
        const QJsonDocument doc = read_document(body, err);
        if (err.error != QJsonParseError::NoError)
            return std::nullopt;
        return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    }
    QByteArray wrapped;
    wrapped.reserve(body.size() + 2);
    wrapped.append('[').append(body).append(']');
    QJsonParseError err{};
    const QJsonDocument doc = read_document(wrapped, err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray outer = doc.array();
    // The wrapping would let a list without brackets through: 1,2 becomes [1,2] with two elements,
    // and empty text becomes [] with none. Exactly one element means the text held exactly one
    // value.
    if (outer.size() != 1)
        return std::nullopt;
    return outer.at(0);
}

QJsonValue parse_value(const QByteArray& text)
{
    const auto value = parse(text);
    if (!value || value->isNull())
        return QJsonValue(QJsonValue::Undefined);
    return *value;
}

QJsonObject parse_object(const QByteArray& text)
{
    const auto value = parse(text);
    return value && value->isObject() ? value->toObject() : QJsonObject();
}

namespace {

void append_string(QByteArray& out, const QString& s)
{
    out.append('"');
    qsizetype run = 0;  // start of the stretch that needs no escaping
    auto flush = [&](qsizetype end) {
        if (end > run)
            out.append(QStringView(s).mid(run, end - run).toUtf8());
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s.at(i).unicode();
        const char* escaped = nullptr;
        switch (u) {
        case '"': escaped = "\\\""; break;
        case '\\': escaped = "\\\\"; break;
        case '\b': escaped = "\\b"; break;
        case '\f': escaped = "\\f"; break;
        case '\n': escaped = "\\n"; break;
        case '\r': escaped = "\\r"; break;
        case '\t': escaped = "\\t"; break;
        default: break;
        }
        if (!escaped && u >= 0x20)
            continue;
        flush(i);
        run = i + 1;
        if (escaped) {
            out.append(escaped);
        } else {
            out.append("\\u00");
            out.append(QByteArray::number(u, 16).rightJustified(2, '0'));
        }
    }
    flush(s.size());
    out.append('"');
}

QByteArray number_text(double d)
{
    // JSON has no notation for infinity or NaN; printing them would make the whole document
    // unreadable.
    if (!std::isfinite(d))
        return "null";
    // Whole numbers below 2^53 are written digit by digit, since the 'g' format would turn 1000000
    // into 1e+06. The bound also keeps the cast to qint64 defined.
    if (std::floor(d) == d && std::fabs(d) < 9007199254740992.0)
        return QByteArray::number(static_cast<qint64>(d));
    // The shortest digits that read back as the same double: 0.1 stays 0.1, without a tail of
    // rounding digits.
    return QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
}

// depth is the nesting level of v itself: its children go one level deeper and its closing bracket
// returns to depth. With indent 2, {"a":[1]} puts "a" after two blanks, 1 after four and the ]
// after two again. The caller has already placed the cursor, so nothing is written before the
// value.
void write(QByteArray& out, const QJsonValue& v, int indent, int depth)
{
    const bool pretty = indent > 0;
    auto newline = [&](int level) {
        if (!pretty)
            return;
        out.append('\n');
        out.append(QByteArray(level * indent, ' '));
    };
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: out.append("null"); break;
    case QJsonValue::Bool: out.append(v.toBool() ? "true" : "false"); break;
    case QJsonValue::Double: out.append(number_text(v.toDouble())); break;
    case QJsonValue::String: append_string(out, v.toString()); break;
    case QJsonValue::Array: {
        const QJsonArray a = v.toArray();
        // Empty containers leave before any newline() call; otherwise the pretty form would spread
        // [] over two lines.
        if (a.isEmpty()) {
            out.append("[]");
            break;
        }
        out.append('[');
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (i)
                out.append(',');
            newline(depth + 1);
            write(out, a.at(i), indent, depth + 1);
        }
        newline(depth);
        out.append(']');
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();  // QJsonObject keeps keys sorted
        if (o.isEmpty()) {
            out.append("{}");
            break;
        }
        out.append('{');
        bool first = true;
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!first)
                out.append(',');
            first = false;
            newline(depth + 1);
            append_string(out, it.key());
            out.append(pretty ? ": " : ":");
            write(out, it.value(), indent, depth + 1);
        }
        newline(depth);
        out.append('}');
        break;
    }
    }
}

}  // namespace

QByteArray compact(const QJsonValue& value)
{
    QByteArray out;
    write(out, value, 0, 0);
    return out;
}

QByteArray pretty(const QJsonValue& value)
{
    QByteArray out;
    write(out, value, 2, 0);
    out.append('\n');
    return out;
}

QString text(const QJsonObject& obj, const QString& key, const QString& fallback)
{
    const QJsonValue v = obj.value(key);
    // Only a missing member gives the fallback. A null member goes on to to_text() and comes back
    // as empty text, unlike in text_of(), where null gives the fallback too.
    if (v.isUndefined())
        return fallback;
    return to_text(v);
}

bool boolean(const QJsonObject& obj, const QString& key, bool fallback)
{
    const QJsonValue v = obj.value(key);
    // Nothing is converted: 1 or "true" gives the fallback, not true.
    return v.isBool() ? v.toBool() : fallback;
}

QJsonObject object(const QJsonObject& obj, const QString& key)
{
    const QJsonValue v = obj.value(key);
    return v.isObject() ? v.toObject() : QJsonObject();
}

QJsonArray array(const QJsonObject& obj, const QString& key)
{
    const QJsonValue v = obj.value(key);
    return v.isArray() ? v.toArray() : QJsonArray();
}

bool StrictReader::present(const QJsonObject& obj, const QString& key)
{
    const QJsonValue v = obj.value(key);
    return !v.isUndefined() && !v.isNull();
}

// broken is only ever raised by these readers, never lowered, so a caller can read many members
// and check it once at the end. A reader must not be reused for another document without resetting
// it.
std::optional<QString> StrictReader::text(const QJsonObject& obj, const QString& key)
{
    const QJsonValue v = obj.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (v.isObject() || v.isArray()) {
        broken = true;
        return std::nullopt;
    }
    return to_text(v);
}

QString StrictReader::text(const QJsonObject& obj, const QString& key, const QString& fallback)
{
    // A member of the wrong type also yields the fallback here; only broken tells it apart from a
    // missing one.
    return text(obj, key).value_or(fallback);
}

qint64 StrictReader::integer(const QJsonObject& obj, const QString& key)
{
    const QJsonValue v = obj.value(key);
    if (v.isUndefined() || v.isNull())
        return 0;
    if (v.isDouble()) {
        // Just under 2^63 (about 9.223e18), so the cast after clamping is defined. -2.7 becomes
        // -2, and 1e300 becomes 9200000000000000000.
        constexpr double limit = 9.2e18;
        return qint64(std::clamp(std::trunc(v.toDouble()), -limit, limit));
    }
    if (v.isString()) {
        static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
        const QString word = v.toString().trimmed();
        bool ok = false;
        // " 42 " gives 42, as blanks around it are trimmed. "4.5" fails the pattern and a
        // twenty-digit number fails the conversion; both leave ok false and fall through to
        // broken.
        const qint64 n = digits.match(word).hasMatch() ? word.toLongLong(&ok) : 0;
        if (ok)
            return n;
    }
    broken = true;
    return 0;
}

QJsonObject StrictReader::object(const QJsonObject& obj, const QString& key)
{
    const QJsonValue v = obj.value(key);
    if (v.isUndefined() || v.isNull())
        return {};
    if (!v.isObject()) {
        broken = true;
        return {};
    }
    return v.toObject();
}

QJsonArray StrictReader::array(const QJsonObject& obj, const QString& key)
{
    const QJsonValue v = obj.value(key);
    if (v.isUndefined() || v.isNull())
        return {};
    if (!v.isArray()) {
        broken = true;
        return {};
    }
    return v.toArray();
}

QString to_text(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Double: return QString::fromUtf8(number_text(value.toDouble()));
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
    case QJsonValue::Object: return QString::fromUtf8(compact(value));
    default: return QString();
    }
}

std::optional<QByteArray> read_file(const QString& path, qint64 max_bytes)
{
    return SafeFile::read_data(path, max_bytes);
}

QString keep_aside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = path + QStringLiteral(".damaged-") + stamp;
    QString target = base;
    // exists() follows links and says no for one whose target is gone, so links are tested
    // separately. The stamp counts whole seconds: a second file set aside within the same second
    // gets "-2".
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QStringLiteral("-%1").arg(n);
    return QFile::rename(path, target) ? target : QString();
}

bool write_file_atomic(const QString& path, const QByteArray& data)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    QSaveFile f(path);
    // Unbuffered: a buffered QSaveFile drops a short write at commit (a full
    // disk) and still reports success, leaving a truncated file behind.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    // A short count means that not all data reached the temporary file. Cancelling discards it,
    // and the target keeps its old content.
    if (f.write(data) != data.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

// ---- tolerant value readers ----------------------------------------------

namespace {

bool is_digit(QChar c)
{
    // ASCII digits only; QChar::isDigit() would also accept the digits of other scripts.
    return c >= u'0' && c <= u'9';
}

// Optional sign, then digits; nothing else, no white space.
bool is_integer_text(QStringView s)
{
    qsizetype i = 0;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        ++i;
    // Catches both empty text and a lone sign, which the loop below would pass as valid.
    if (i == s.size())
        return false;
    for (; i < s.size(); ++i) {
        if (!is_digit(s[i]))
            return false;
    }
    return true;
}

// Optional sign, digits with at most one decimal point (at least one digit),
// optional exponent. Rejects "inf", "nan", hexadecimal and white space, which
// the library converters would otherwise let through.
bool is_decimal_text(QStringView s)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    if (i < n && (s[i] == u'+' || s[i] == u'-'))
        ++i;
    int digits = 0;
    bool point = false;
    for (; i < n; ++i) {
        if (is_digit(s[i])) {
            ++digits;
        } else if (s[i] == u'.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // The count covers both sides of the point, so "5." and ".5" pass while "." and "-" do not.
    if (digits == 0)
        return false;
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        if (i < n && (s[i] == u'+' || s[i] == u'-'))
            ++i;
        int exp_digits = 0;
        for (; i < n && is_digit(s[i]); ++i)
            ++exp_digits;
        if (exp_digits == 0)
            return false;
    }
    // Whatever stopped the scan early is caught here: in "1.2.3" the second point ends the loop at
    // index 3 of 5, so the text is refused.
    return i == n;
}

// Truncates toward zero into the 64-bit range. 2^63 is exactly representable,
// so comparing against it keeps the cast defined.
qint64 clamp_to_int(double d, qint64 fallback)
{
    if (std::isnan(d))
        return fallback;
    // The largest qint64, 2^63 - 1, has no double of its own and would round up to 2^63, hence the
    // >= below. Infinities also end in these two comparisons; only NaN needs the fallback.
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63
    if (d >= LIMIT)
        return std::numeric_limits<qint64>::max();
    if (d <= -LIMIT)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(std::trunc(d));
}

}  // namespace

QString text_of(const QJsonValue& value, const QString& fallback)
{
    if (value.isUndefined() || value.isNull())
        return fallback;
    return to_text(value);
}

double number_of(const QJsonValue& value)
{
    double d = 0.0;
    if (value.isDouble()) {
        d = value.toDouble();
    } else if (value.isString()) {
        const QString s = value.toString();
        if (!is_decimal_text(s))
            return 0.0;
        d = s.toDouble();  // always the C locale
    } else {
        return 0.0;
    }
    // JSON has no infinities; an overflowing text or a computed NaN is no number.
    return std::isfinite(d) ? d : 0.0;
}

qint64 integer_of(const QJsonValue& value, qint64 fallback)
{
    if (value.isDouble()) {
        // Integers are kept exactly: going through a real would lose digits
        // beyond 2^53. Only whole values in range are asked for, since Qt's own
        // conversion gives garbage for NaN.
        const double d = value.toDouble();
        // toInteger() returns an integer that the value holds exactly: 9007199254740993 comes back
        // intact, though d has already rounded it to ...992. Its argument is used only if Qt
        // cannot give an integer.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9223372036854775808.0)
            return value.toInteger(clamp_to_int(d, fallback));
        return clamp_to_int(d, fallback);
    }
    if (!value.isString())
        return fallback;
    const QString s = value.toString();
    // Integer text is tried before decimal text for the same reason: toLongLong() keeps digits
    // that a double would round away.
    if (is_integer_text(s)) {
        bool ok = false;
        const qint64 v = s.toLongLong(&ok);
        if (ok)
            return v;
        // Too many digits: only the sign matters for the clamp.
        return s.startsWith(u'-') ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    }
    // Reached by forms such as "2.9", which gives 2, and "1e3", which gives 1000. "1e999" reads as
    // infinity and is clamped to the largest value, whereas number_of() gives 0.0 for it.
    if (is_decimal_text(s))
        return clamp_to_int(s.toDouble(), fallback);
    return fallback;
}

QStringList strings_of(const QJsonValue& value)
{
    QStringList out;
    if (!value.isArray())
        return out;
    const QJsonArray array = value.toArray();
    out.reserve(array.size());
    // No element is dropped, so positions match the array: [1,null,"a"] gives "1", an empty text
    // and "a".
    for (const QJsonValue& element : array)
        out.append(to_text(element));
    return out;
}

QJsonObject object_of(const QJsonValue& value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

}  // namespace Json
