/*
 * Keeps the settings in a text file and the session cookie in a separate credential store. Loading
 * parses the whole file into sections before any setting from it is applied, so an unreadable file
 * changes none of them; after that each read helper overwrites its field only when the key is
 * there with a usable value. Saving builds the whole file anew from the fields, so keys it does
 * not write itself disappear. Loading should come before saving: it notes whether the file on disk
 * was unreadable, which cookie the store holds and whether the cookie came from the file, and
 * saving acts on all three.
 */
#include "settings/app_settings.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>

#include <cmath>
#include <limits>
#include <optional>

#include "net/json.h"
#include "platform/credential_store.h"
#include "settings/difficulty_filter.h"

// File format: "[section]" lines, then "key=value" lines, where every value
// is a JSON value (texts quoted and escaped, so any character survives and a
// value never spans lines), or one of inf, -inf, nan. Bare words are taken
// as texts for hand-edited files. A line that fits none of these makes the
// whole file unreadable, and unreadable files leave the defaults in place.

namespace {

using Section = QHash<QString, QJsonValue>;
using Sections = QHash<QString, Section>;

// Tries the forms from strict to loose: the number words, JSON, a typed array, then a bare word.
// The order matters, since the last step takes nearly anything as text. An empty result makes
// parse_file give up on the whole file.
std::optional<QJsonValue> parse_value(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    if (text == QLatin1String("inf"))
        return QJsonValue(std::numeric_limits<double>::infinity());
    if (text == QLatin1String("-inf") || text == QLatin1String("inf_neg"))
        return QJsonValue(-std::numeric_limits<double>::infinity());
    if (text == QLatin1String("nan"))
        return QJsonValue(std::numeric_limits<double>::quiet_NaN());
    if (auto value = Json::parse(text.toUtf8()))
        return value;
    // Typed arrays of older files: PackedStringArray("Easy", "Hard").
    static const QRegularExpression typed(QStringLiteral(R"(^[A-Za-z_][A-Za-z0-9_\[\]]*\((.*)\)$)"));
    const auto match = typed.match(text);
    if (match.hasMatch()) {
        const QString inner = match.captured(1);
        // The arguments are wrapped in brackets and read as a JSON array, so the example above
        // becomes ["Easy", "Hard"]. If that fails, the text goes on to the bare-word step.
        if (auto value = Json::parse(QByteArray("[") + inner.toUtf8() + "]"))
            return value;
    }
    const QChar first = text.front();
    if (first == QLatin1Char('"') || first == QLatin1Char('[') || first == QLatin1Char('{'))
        return std::nullopt;  // a quoted or bracketed value that does not close: a cut-off file
    return QJsonValue(text);
}

// Returns either all sections or nothing; a partly read file is never passed on. Trimming each
// line also takes off the carriage return of Windows line ends.
std::optional<Sections> parse_file(const QByteArray& data)
{
    if (data.contains('\0'))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(data);
    if (decoder.hasError())
        return std::nullopt;

    Sections sections;
    QString current;
    for (QStringView raw : QStringView(text).split(QLatin1Char('\n'))) {
        const QStringView line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // At least one character must stand between the brackets, so "[]" is refused.
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3)
                return std::nullopt;
            current = line.mid(1, line.size() - 2).trimmed().toString();
            // Creates the section even if no keys follow. A header that appears twice continues
            // the same section instead of emptying it.
            sections[current];
            continue;
        }
        // The first "=" divides the line, so a value may contain more of them. A line without one,
        // or with nothing before it, is refused.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return std::nullopt;
        const QString key = line.left(eq).trimmed().toString();
        if (key.isEmpty())
            return std::nullopt;
        const auto value = parse_value(line.mid(eq + 1).trimmed().toString());
        if (!value)
            return std::nullopt;
        // When a key is repeated within a section, the last value wins.
        sections[current].insert(key, *value);
    }
    return sections;
}

// Numbers and booleans are accepted as well, because a hand-typed 123 or true without quotes
// parses as JSON and not as text. Null, arrays and objects leave the field as it was.
void read_text(const Section& s, const char* key, QString& field)
{
    const auto it = s.constFind(QLatin1String(key));
    if (it == s.constEnd())
        return;
    if (it->isString() || it->isDouble() || it->isBool())
        field = Json::to_text(*it);
}

// Any number but 0 counts as true. Of texts only true, false, 1 and 0 are understood, in any
// letter case; another word such as "yes" leaves the field unchanged.
void read_bool(const Section& s, const char* key, bool& field)
{
    const auto it = s.constFind(QLatin1String(key));
    if (it == s.constEnd())
        return;
    if (it->isBool()) {
        field = it->toBool();
    } else if (it->isDouble()) {
        field = it->toDouble() != 0.0;
    } else if (it->isString()) {
        const QString t = it->toString().trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("1"))
            field = true;
        else if (t == QLatin1String("false") || t == QLatin1String("0"))
            field = false;
    }
}

void read_int(const Section& s, const char* key, int& field)
{
    const auto it = s.constFind(QLatin1String(key));
    if (it == s.constEnd())
        return;
    double d = std::numeric_limits<double>::quiet_NaN();
    if (it->isDouble()) {
        d = it->toDouble();
    } else if (it->isBool()) {
        d = it->toBool() ? 1 : 0;
    } else if (it->isString()) {
        bool ok = false;
        const double parsed = it->toString().trimmed().toDouble(&ok);
        if (ok)
            d = parsed;
    }
    if (std::isnan(d))
        return;
    // Clamp before converting: a huge number must not overflow the int.
    d = std::clamp(d, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max()));
    field = static_cast<int>(std::trunc(d));
}

// Unlike read_int it ignores booleans and lets inf and nan through, which float_value can write.
// No range is applied here.
void read_float(const Section& s, const char* key, double& field)
{
    const auto it = s.constFind(QLatin1String(key));
    if (it == s.constEnd())
        return;
    if (it->isDouble()) {
        field = it->toDouble();
    } else if (it->isString()) {
        bool ok = false;
        const double parsed = it->toString().trimmed().toDouble(&ok);
        if (ok)
            field = parsed;
    }
}

QByteArray text_value(const QString& text)
{
    return Json::compact(QJsonValue(text));
}

QByteArray bool_value(bool b)
{
    return b ? "true" : "false";
}

// Infinity and NaN have no JSON form, so they are written as the words parse_value knows. Other
// values get the shortest digits that read back as the same double: 0.1 stays 0.1, and -6 becomes
// -6.0.
QByteArray float_value(double d)
{
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d > 0 ? "inf" : "-inf";
    QByteArray out = QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
    if (!out.contains('.') && !out.contains('e'))
        out.append(".0");  // keeps the value visibly a float
    return out;
}

// Builds the file text, with a blank line between sections. Names and values go in as they are, so
// a value must already be encoded by one of the functions above or by Json::compact.
struct Writer {
    QByteArray out;
    void section(const char* name)
    {
        if (!out.isEmpty())
            out.append('\n');
        out.append('[').append(name).append("]\n");
    }
    void key(const char* name, const QByteArray& value) { out.append(name).append('=').append(value).append('\n'); }
};

}  // namespace

QString AppSettings::PATH()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/settings.cfg");
}

AppSettings::AppSettings(std::shared_ptr<CredentialStore> credentials, QString path)
    : _path(path.isEmpty() ? PATH() : std::move(path)), _credentials(std::move(credentials))
{
    // Loading and saving use the store without checking it, so there has to be one.
    if (!_credentials)
        _credentials = std::make_shared<MemoryCredentialStore>();
}

// Drops control characters wherever they stand, then trims the ends: "ab", a line break and "cd"
// give "abcd". Loading and saving both use it, so the comparison with the stored cookie is between
// texts cleaned the same way.
QString AppSettings::clean_cookie(const QString& cookie)
{
    QString clean;
    clean.reserve(cookie.size());
    for (const QChar c : cookie) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f)
            continue;
        clean.append(c);
    }
    return clean.trimmed();
}

void AppSettings::load_from_disk()
{
    // The cookie does not depend on the file: it comes from the store.
    _stored_cookie = clean_cookie(_credentials->read());
    // An empty store leaves session_cookie alone; the older place in the file is tried further
    // down.
    if (!_stored_cookie.isEmpty())
        session_cookie = _stored_cookie;

    const bool present = QFileInfo::exists(_path);
    const auto data = Json::read_file(_path, MAX_FILE_BYTES);
    const auto parsed = data ? parse_file(*data) : std::nullopt;
    if (!parsed) {
        // A missing file is an ordinary first run. One that exists but is too large, unreadable or
        // malformed is marked, so that save_to_disk sets it aside before writing.
        _damaged = present;
        return;
    }
    const Sections& file = *parsed;
    // A section missing from the file comes back empty, and its settings keep their defaults.
    const Section download = file.value(QStringLiteral("download"));
    const Section audio = file.value(QStringLiteral("audio"));
    const Section ui = file.value(QStringLiteral("ui"));
    const Section import = file.value(QStringLiteral("import"));

    read_text(download, "beat_saber_dir", beat_saber_dir);
    read_text(download, "song_beater_dir", song_beater_dir);
    read_bool(download, "auto_detect", auto_detect_dirs);
    read_bool(download, "extract_zip", extract_zip);
    read_bool(download, "overwrite", overwrite_existing);
    read_int(download, "concurrency", download_concurrency);
    read_bool(download, "dirs_autodetected", dirs_autodetected);
    read_float(audio, "volume_db", preview_volume_db);
    read_text(ui, "last_search_query", last_search_query);
    read_text(ui, "layout_mode", layout_mode);
    read_bool(ui, "follow_device", follow_device);
    // Checked for presence first, so that sanitize() is not given an absent value in place of the
    // default.
    if (ui.contains(QStringLiteral("difficulty_filter")))
        difficulty_filter = DifficultyFilter::sanitize(ui.value(QStringLiteral("difficulty_filter")).toVariant());
    read_text(ui, "search_order", search_order);
    if (ui.value(QStringLiteral("search_filters")).isObject())
        search_filters = ui.value(QStringLiteral("search_filters")).toObject();
    read_bool(ui, "search_filters_open", search_filters_open);
    read_int(ui, "ui_scale", ui_scale_percent);
    // A number out of range is moved to the nearest limit, not discarded; a match_percent of 20
    // becomes 50.
    ui_scale_percent = std::clamp(ui_scale_percent, UI_SCALE_MIN, UI_SCALE_MAX);
    read_int(import, "match_percent", import_match_percent);
    import_match_percent = std::clamp(import_match_percent, 50, 100);

    // A cookie in the file counts only when the store has none. The flag makes the next save write
    // it to the store, and as saving writes no "auth" section, the file no longer carries it
    // afterwards.
    if (_stored_cookie.isEmpty()) {
        QString legacy;
        read_text(file.value(QStringLiteral("auth")), "session_cookie", legacy);
        legacy = clean_cookie(legacy);
        if (!legacy.isEmpty()) {
            session_cookie = legacy;
            _legacy_cookie = true;
        }
    }

    // Applies to the value read above: 0 becomes 1 and 10 becomes 4.
    download_concurrency = std::clamp(download_concurrency, 1, 4);
}

// Writes the file first and the cookie second. If the file fails, it returns before touching the
// store, and the cookie fields stay as they were, so the next save still sees the change.
bool AppSettings::save_to_disk()
{
    Writer w;
    w.section("download");
    w.key("beat_saber_dir", text_value(beat_saber_dir));
    w.key("song_beater_dir", text_value(song_beater_dir));
    w.key("auto_detect", bool_value(auto_detect_dirs));
    w.key("extract_zip", bool_value(extract_zip));
    w.key("overwrite", bool_value(overwrite_existing));
    w.key("concurrency", QByteArray::number(download_concurrency));
    w.key("dirs_autodetected", bool_value(dirs_autodetected));
    w.section("audio");
    w.key("volume_db", float_value(preview_volume_db));
    w.section("ui");
    w.key("last_search_query", text_value(last_search_query));
    w.key("layout_mode", text_value(layout_mode));
    w.key("follow_device", bool_value(follow_device));
    w.key("difficulty_filter", Json::compact(QJsonArray::fromStringList(difficulty_filter)));
    w.key("search_order", text_value(search_order));
    w.key("search_filters", Json::compact(search_filters));
    w.key("search_filters_open", bool_value(search_filters_open));
    w.key("ui_scale", QByteArray::number(ui_scale_percent));
    w.section("import");
    w.key("match_percent", QByteArray::number(import_match_percent));

    // What could not be read is the user's all the same: never written over.
    if (_damaged && QFileInfo::exists(_path) && Json::keep_aside(_path).isEmpty())
        return false;
    // The unreadable file has been set aside or is gone, so later saves can write directly, even
    // if the write below fails.
    _damaged = false;
    if (!Json::write_file_atomic(_path, w.out))
        return false;

    const QString cookie = clean_cookie(session_cookie);
    session_cookie = cookie;
    // The store is written only when the cookie changed. The flag covers the case where a cookie
    // from the file was cleared before the first save: both texts are empty then, yet the write
    // still happens.
    if (cookie != _stored_cookie || _legacy_cookie) {
        _credentials->write(cookie);
        _stored_cookie = cookie;
    }
    _legacy_cookie = false;
    return true;
}

// False for an unknown target as well as for one with no folder set, since target_dir() returns an
// empty text for both.
bool AppSettings::has_target(const QString& target) const
{
    return !target_dir(target).isEmpty();
}

QString AppSettings::target_dir(const QString& target) const
{
    if (target == QLatin1String("beat_saber"))
        return beat_saber_dir;
    if (target == QLatin1String("song_beater"))
        return song_beater_dir;
    return {};
}

// An unknown target is ignored without a report.
void AppSettings::set_target_dir(const QString& target, const QString& path)
{
    if (target == QLatin1String("beat_saber"))
        beat_saber_dir = path;
    else if (target == QLatin1String("song_beater"))
        song_beater_dir = path;
}

QString AppSettings::target_label(const QString& target)
{
    if (target == QLatin1String("beat_saber"))
        return QStringLiteral("Beat Saber");
    if (target == QLatin1String("song_beater"))
        return QStringLiteral("Song Beater");
    // An unknown target is shown by its own id.
    return target;
}

bool AppSettings::keeps_cookie_across_runs() const
{
    return _credentials && _credentials->is_persistent();
}

QString AppSettings::cookie_file() const
{
    return _credentials ? _credentials->plain_file() : QString();
}
