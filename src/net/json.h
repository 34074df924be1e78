#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// The one place where JSON is read and written, and where files are read and
// written whole. Readers accept any shape; writers sort object members by name.
namespace Json {

// Parses any JSON text, including a bare number, string or boolean at the top.
// Returns nothing when the text is not valid JSON. The literal null parses to
// a Null value; callers that treat null as "no value" check isNull().
std::optional<QJsonValue> parse(const QByteArray& text);

// Like parse(), but gives an Undefined value for invalid text and for null.
QJsonValue parse_value(const QByteArray& text);

// Parses text that should hold an object; anything else gives an empty object.
QJsonObject parse_object(const QByteArray& text);

// Compact text: no white space between tokens, members sorted by name.
QByteArray compact(const QJsonValue& value);

// Text meant for reading: members sorted by name, two-blank indentation,
// a line break at the end.
QByteArray pretty(const QJsonValue& value);

// Member readers that never fail.
QString text(const QJsonObject& obj, const QString& key, const QString& fallback = {});
bool boolean(const QJsonObject& obj, const QString& key, bool fallback = false);
QJsonObject object(const QJsonObject& obj, const QString& key);
QJsonArray array(const QJsonObject& obj, const QString& key);

// Reads members of a document whose layout is known (a reader's answer from a
// site). Missing and null members give the default; a member of another JSON
// type sets broken instead of being guessed at.
struct StrictReader {
    bool broken = false;

    static bool present(const QJsonObject& obj, const QString& key);
    // Scalars in their text form; nothing when missing or null.
    std::optional<QString> text(const QJsonObject& obj, const QString& key);
    QString text(const QJsonObject& obj, const QString& key, const QString& fallback);
    // Numbers truncated toward zero (clamped), or a text holding an integer.
    qint64 integer(const QJsonObject& obj, const QString& key);
    QJsonObject object(const QJsonObject& obj, const QString& key);
    QJsonArray array(const QJsonObject& obj, const QString& key);
};

// Text form of any JSON value: strings as they are, numbers in their shortest
// form, booleans as true/false, null and undefined as empty text, arrays and
// objects as compact JSON.
QString to_text(const QJsonValue& value);

// Tolerant readers of one value, for documents from outside whose members may
// come in any shape. None fails.
// The text form (to_text); missing and null give the fallback.
QString text_of(const QJsonValue& value, const QString& fallback = {});
// A number, or a text that is a valid decimal number (sign, digits, at most
// one point, optional exponent; no blanks, no inf/nan); anything else 0.0.
double number_of(const QJsonValue& value);
// A number truncated toward zero, or a text holding an integer or a decimal
// number (truncated); clamped to the 64-bit range; anything else the fallback.
qint64 integer_of(const QJsonValue& value, qint64 fallback = 0);
// Every element of an array in its text form; anything else an empty list.
QStringList strings_of(const QJsonValue& value);
// The value itself when it is an object; otherwise an empty object.
QJsonObject object_of(const QJsonValue& value);

// Whole-file helpers. read_file gives nothing when the file cannot be read,
// is not a regular file (or is a link), or holds more than max_bytes.
std::optional<QByteArray> read_file(const QString& path, qint64 max_bytes = 512LL * 1024 * 1024);
// Moves a file that could not be read out of the way before it is replaced:
// "<path>.damaged-YYYYMMDD-HHMMSS" beside it, with "-2", "-3"... when that
// name is taken. Gives the new path, or empty text when the move failed.
QString keep_aside(const QString& path);
// Writes through a temporary file and renames it over the target, so a crash
// or a full disk never leaves a half-written file. Creates missing parent
// folders. Returns false on failure, leaving any old file intact.
bool write_file_atomic(const QString& path, const QByteArray& data);

}  // namespace Json
