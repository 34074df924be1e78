/*
 * Works on the raw bytes of import JSON so that large map objects need not become parsed
 * documents. cut_array() walks a text that may still hold blanks and returns views of one array's
 * elements plus the rest of the document. compact() checks a value's grammar and strips its
 * blanks, and read_track() relies on both, because the helpers that split objects and arrays step
 * over exactly one mark between values. Small fields go through the JSON parser, while maps are
 * packed as text. The pieces and members are views, so the text they were cut from must stay alive
 * and unchanged while they are used.
 */
#include "import/import_file.h"

#include "catalogue/bs_models.h"
#include "net/json.h"

#include <QStringList>

namespace ImportFile {

namespace {

// Deeper than any import record; a parser's own limit is of this order.
constexpr int MAX_DEPTH = 512;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_hex(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Copies one JSON value without its blanks, checking the grammar on the way
// as Qt's parser does.
class Compactor {
public:
    // Holds a view of the input and a reference to the output, so both must outlive the object.
    // After a failure the output holds a partial copy, which compact() throws away.
    Compactor(QByteArrayView text, QByteArray& out) : _at(text.data()), _end(text.data() + text.size()), _out(out) {}

    // Blanks may follow the value but nothing else may: "1 2" fails here because the 2 is still
    // unread.
    bool whole()
    {
        if (!value(0))
            return false;
        blanks();
        return _at == _end;
    }

private:
    void blanks()
    {
        while (_at < _end && is_blank(*_at))
            ++_at;
    }

    bool value(int depth)
    {
        blanks();
        // The depth bound keeps nested input from exhausting the stack, as value() recurses
        // through object() and array(). The outermost value has depth 0, so 513 nested empty
        // arrays pass and a 514th is refused.
        if (_at >= _end || depth > MAX_DEPTH)
            return false;
        switch (*_at) {
        case '{':
            return object(depth);
        case '[':
            return array(depth);
        case '"':
            return string();
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            // Any other character ends up here too; number() refuses whatever does not begin with
            // a minus or a digit, such as the closing bracket after the comma in "[1,]".
            return number();
        }
    }

    // Past an opening mark; true when its closing mark follows at once.
    bool opened_empty(char close)
    {
        _out.append(*_at++);
        blanks();
        if (_at < _end && *_at == close) {
            _out.append(*_at++);
            return true;
        }
        return false;
    }

    // After an element or a member: 1 when the closing mark ends the value,
    // 0 when a comma says another follows, -1 when neither comes.
    int next_or_closed(char close)
    {
        blanks();
        if (_at >= _end)
            return -1;
        const char c = *_at++;
        // Copied before it is judged: a wrong mark makes the whole run fail, so the stray byte is
        // never handed out.
        _out.append(c);
        if (c == close)
            return 1;
        return c == ',' ? 0 : -1;
    }

    bool object(int depth)
    {
        if (opened_empty('}'))
            return true;
        for (;;) {
            blanks();
            // The quote is checked again after every comma, so a trailing comma as in {"a":1,} is
            // refused.
            if (_at >= _end || *_at != '"' || !string())
                return false;
            blanks();
            if (_at >= _end || *_at != ':')
                return false;
            _out.append(*_at++);
            if (!value(depth + 1))
                return false;
            if (const int next = next_or_closed('}'); next != 0)
                return next > 0;
        }
    }

    bool array(int depth)
    {
        if (opened_empty(']'))
            return true;
        for (;;) {
            if (!value(depth + 1))
                return false;
            if (const int next = next_or_closed(']'); next != 0)
                return next > 0;
        }
    }

    // Finds the closing quote and copies the string with its quotes in one go. Escapes are checked
    // but stay as written, so the same text can have two spellings in the output.
    bool string()
    {
        const char* start = _at++;
        while (_at < _end) {
            // Qt's parser takes a raw control character and any escaped
            // character; so does this, a file it read must still be read.
            const char c = *_at;
            if (c == '"') {
                ++_at;
                _out.append(start, _at - start);
                return true;
            }
            if (c == '\\') {
                if (_at + 1 >= _end)
                    return false;
                const char e = _at[1];
                if (e == 'u') {
                    // The sequence takes six bytes: backslash, u and four hex digits. The length
                    // test comes first so that the digits are not read past the end.
                    if (_end - _at < 6 || !is_hex(_at[2]) || !is_hex(_at[3]) || !is_hex(_at[4]) || !is_hex(_at[5]))
                        return false;
                    _at += 6;
                    continue;
                }
                // Steps over the escaped character as well, so that an escaped quote does not end
                // the string and the second of two backslashes does not start a new escape.
                _at += 2;
                continue;
            }
            ++_at;
        }
        return false;
    }

    bool literal(const char* word)
    {
        const qsizetype size = qsizetype(qstrlen(word));
        // The length is compared first, since the view must not reach past the end. Letters after
        // the word, as in "truex", are left for the caller, which finds no comma, closing mark or
        // end there.
        if (_end - _at < size || QByteArrayView(_at, size) != QByteArrayView(word, size))
            return false;
        _out.append(_at, size);
        _at += size;
        return true;
    }

    bool number()
    {
        const char* start = _at;
        if (_at < _end && *_at == '-')
            ++_at;
        if (_at >= _end)
            return false;
        // A leading zero stands alone: in "01" the number ends after the 0, and the caller then
        // refuses the 1.
        if (*_at == '0') {
            ++_at;
        } else if (is_digit(*_at)) {
            while (_at < _end && is_digit(*_at))
                ++_at;
        } else {
            return false;
        }
        if (_at < _end && *_at == '.') {
            ++_at;
            // Digits after the point may be missing, so "1." passes, whereas an exponent without
            // digits such as "1e" does not.
            while (_at < _end && is_digit(*_at))
                ++_at;
        }
        if (_at < _end && (*_at == 'e' || *_at == 'E')) {
            ++_at;
            if (_at < _end && (*_at == '+' || *_at == '-'))
                ++_at;
            if (_at >= _end || !is_digit(*_at))
                return false;
            while (_at < _end && is_digit(*_at))
                ++_at;
        }
        _out.append(start, _at - start);
        return true;
    }

    const char* _at;
    const char* _end;
    QByteArray& _out;
};

// Moves past the JSON value at `at` without building it; -1 when the text
// ends inside it.
qsizetype skip_value(QByteArrayView text, qsizetype at)
{
    const qsizetype size = text.size();
    if (at >= size)
        return -1;
    const char first = text.at(at);
    if (first == '"') {
        for (qsizetype i = at + 1; i < size; ++i) {
            // Skips the character after a backslash, so an escaped quote is not taken for the end.
            if (text.at(i) == '\\')
                ++i;
            else if (text.at(i) == '"')
                return i + 1;
        }
        return -1;
    }
    if (first == '{' || first == '[') {
        // Both kinds of bracket share one counter and are not matched against each other; strings
        // are jumped over whole, so brackets inside them do not count.
        int depth = 0;
        for (qsizetype i = at; i < size; ++i) {
            const char c = text.at(i);
            if (c == '"') {
                i = skip_value(text, i);
                if (i < 0)
                    return -1;
                // skip_value() returned the position after the string; the loop's own increment
                // would otherwise miss the mark that follows it.
                --i;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0)
                    return i + 1;
            }
        }
        return -1;
    }
    // A number or word runs to the next mark or blank. One that reaches the end of the text gives
    // the text's size, not -1, so callers have to test for the end themselves.
    qsizetype i = at;
    while (i < size && !QByteArrayView(",}] \t\r\n").contains(text.at(i)))
        ++i;
    return i;
}

qsizetype skip_blanks(QByteArrayView text, qsizetype at)
{
    while (at < text.size() && is_blank(text.at(at)))
        ++at;
    return at;
}

// Both views point into the compact text. The key keeps its quotes and escapes, so it is compared
// with quoted names and matches only when spelled the same.
struct Member {
    QByteArrayView key;  // with its quotes
    QByteArrayView value;
};

// The values of a compact object or array (checked already), in order: an
// array's elements, or an object's keys and values one after the other (the
// mark after each, a colon, comma or closing mark, is passed over alike).
QList<QByteArrayView> items_of(QByteArrayView compact, char close)
{
    QList<QByteArrayView> items;
    // For {"a":1,"b":[2]} the steps yield "a", 1, "b" and [2]. Adding one to the end passes the
    // mark after each, which works only without blanks; after the last value it passes the closing
    // mark and the size test ends the loop. The test for the closing mark serves the empty object
    // or array.
    qsizetype at = 1;
    while (at < compact.size() && compact.at(at) != close) {
        const qsizetype end = skip_value(compact, at);
        if (end < 0)
            break;
        items.append(compact.sliced(at, end - at));
        at = end + 1;
    }
    return items;
}

// The members of a compact object (checked already), in order.
QList<Member> members_of(QByteArrayView object)
{
    const QList<QByteArrayView> items = items_of(object, '}');
    QList<Member> members;
    for (qsizetype i = 0; i + 1 < items.size(); i += 2)
        members.append({items.at(i), items.at(i + 1)});
    return members;
}

QList<QByteArrayView> elements_of(QByteArrayView array)
{
    return items_of(array, ']');
}

// The object without the members named, as compact text.
QByteArray without(const QList<Member>& members, std::initializer_list<QByteArrayView> names)
{
    QByteArray out("{");
    for (const Member& member : members) {
        if (std::find(names.begin(), names.end(), member.key) != names.end())
            continue;
        // More than the opening brace is already there, so a comma is due. Counting members
        // instead would go wrong when the first one is left out.
        if (out.size() > 1)
            out.append(',');
        out.append(member.key.data(), member.key.size());
        out.append(':');
        out.append(member.value.data(), member.value.size());
    }
    out.append('}');
    return out;
}

// With a repeated key the first member wins. An empty view means the key is absent, because a
// value in compact text has at least one byte.
QByteArrayView value_of(const QList<Member>& members, QByteArrayView key)
{
    for (const Member& member : members)
        if (member.key == key)
            return member.value;
    return {};
}

// As the records compare maps: a number id counts in its text form.
QString id_of(const QList<Member>& members)
{
    const QByteArrayView id = value_of(members, "\"id\"");
    if (id.isEmpty())
        return {};
    // A plain string needs no parser: its bytes between the quotes are the id. Strings with
    // escapes and numbers take the slower way below, and any other kind of value gives an empty
    // id.
    if (id.startsWith('"') && !id.contains('\\'))
        return QString::fromUtf8(id.sliced(1, id.size() - 2));
    const QJsonValue value = Json::parse_value(id.toByteArray());
    return value.isString() || value.isDouble() ? Json::to_text(value) : QString();
}

// The members Map::slim writes, with one version: such a candidate map is
// taken as it is.
bool looks_slim(const QList<Member>& members)
{
    static const QList<QByteArrayView> slim{"\"automapper\"", "\"id\"",     "\"metadata\"", "\"name\"",
                                            "\"qualified\"",  "\"ranked\"", "\"stats\"",    "\"uploaded\"",
                                            "\"versions\""};
    // One unknown key is enough to say no, but missing keys are tolerated, except "versions",
    // which must be an array of exactly one element.
    for (const Member& member : members)
        if (!slim.contains(member.key))
            return false;
    const QByteArrayView versions = value_of(members, "\"versions\"");
    return versions.startsWith('[') && elements_of(versions).size() == 1;
}

// Takes the members already split by the caller, so the id is found without going through the map
// again. The map's bytes are copied out of the viewed text.
PackedMap packed(QByteArrayView map, const QList<Member>& members)
{
    return PackedMap::from_text(map.toByteArray(), id_of(members));
}

}  // namespace

std::optional<QByteArray> compact(QByteArrayView text)
{
    QByteArray out;
    // The output only leaves bytes out, so it never outgrows the input and one allocation is
    // enough.
    out.reserve(text.size());
    Compactor compactor(text, out);
    if (!compactor.whole())
        return std::nullopt;
    return out;
}

std::optional<Pieces> cut_tracks(const QByteArray& text)
{
    return cut_array(text, "tracks");
}

std::optional<Pieces> cut_array(const QByteArray& text, QByteArrayView wanted, qsizetype limit)
{
    qsizetype at = skip_blanks(text, 0);
    if (at >= text.size() || text.at(at) != '{')
        return std::nullopt;
    Pieces pieces;
    qsizetype value_start = -1;
    qsizetype value_end = -1;
    at = skip_blanks(text, at + 1);
    while (at < text.size() && text.at(at) != '}') {
        const qsizetype key_end = skip_value(text, at);
        if (key_end < 0 || text.at(at) != '"')
            return std::nullopt;
        // The key without its quotes, unlike Member::key: for "tracks" starting at 1, key_end is 9
        // and the length is 9 - 1 - 2 = 6.
        const QByteArrayView key(text.constData() + at + 1, key_end - at - 2);
        at = skip_blanks(text, key_end);
        if (at >= text.size() || text.at(at) != ':')
            return std::nullopt;
        at = skip_blanks(text, at + 1);
        // Only the first array under the wanted key is cut out. A later duplicate, or a value that
        // is not an array, takes the other branch and stays in the head.
        if (key == wanted && value_start < 0 && at < text.size() && text.at(at) == '[') {
            value_start = at;
            at = skip_blanks(text, at + 1);
            while (at < text.size() && text.at(at) != ']') {
                const qsizetype end = skip_value(text, at);
                if (end < 0)
                    return std::nullopt;
                // Elements past the limit are still walked and counted: with a limit of 2 and five
                // elements, tracks holds 2 and total is 5.
                if (limit < 0 || pieces.tracks.size() < limit)
                    pieces.tracks.append(QByteArrayView(text.constData() + at, end - at));
                ++pieces.total;
                at = skip_blanks(text, end);
                if (at < text.size() && text.at(at) == ',')
                    at = skip_blanks(text, at + 1);
            }
            if (at >= text.size())
                return std::nullopt;
            // Now just past the closing bracket, so the head can replace the array with brackets
            // included.
            value_end = ++at;
        } else {
            at = skip_value(text, at);
            if (at < 0)
                return std::nullopt;
        }
        at = skip_blanks(text, at);
        if (at < text.size() && text.at(at) == ',')
            at = skip_blanks(text, at + 1);
    }
    if (at >= text.size())
        return std::nullopt;
    // {"a":1,"tracks":[5,6],"b":2} becomes {"a":1,"tracks":[],"b":2}. Without such an array the
    // head is the text itself, and the pieces stay empty with a total of 0.
    pieces.head = value_start < 0 ? text : text.left(value_start) + "[]" + text.mid(value_end);
    return pieces;
}

std::optional<ImportTrack> read_track(QByteArrayView text, int candidate_limit)
{
    if (!text.startsWith('{'))
        return std::nullopt;
    const QList<Member> members = members_of(text);
    // Everything but the maps is small: parsed as any record is.
    ImportTrack track =
        ImportTrack::from_json(Json::parse_object(without(members, {"\"map\"", "\"candidates\""})), candidate_limit);
    const QByteArrayView map = value_of(members, "\"map\"");
    if (map.startsWith('{'))
        track.map = packed(map, members_of(map));
    const QByteArrayView candidates = value_of(members, "\"candidates\"");
    if (!candidates.startsWith('['))
        return track;
    for (const QByteArrayView element : elements_of(candidates)) {
        // Only accepted candidates count towards the limit; the elements skipped below do not use
        // it up. A limit of 0 takes none.
        if (track.candidates.size() >= candidate_limit)
            break;
        if (!element.startsWith('{'))
            continue;
        const QList<Member> entry = members_of(element);
        const QByteArrayView entry_map = value_of(entry, "\"map\"");
        // The text is compact, so an empty map is always spelled "{}" and a plain comparison finds
        // it. A candidate without a map object is dropped.
        if (!entry_map.startsWith('{') || entry_map == "{}")
            continue;
        const QList<Member> map_members = members_of(entry_map);
        // A map that is slim already keeps its text and skips the parser; any other is parsed once
        // and cut down by Map::slim before it is packed.
        PackedMap candidate_map = looks_slim(map_members)
            ? packed(entry_map, map_members)
            : PackedMap(BSModels::Map::slim(Json::parse_object(entry_map.toByteArray())));
        track.candidates.append(
            ImportCandidate::from_parts(Json::parse_object(without(entry, {"\"map\""})), std::move(candidate_map)));
    }
    return track;
}

}  // namespace ImportFile
