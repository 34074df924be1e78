/*
 * Answers the HTTP requests of the fake service from a generated catalogue. The constructor binds
 * the server first, because the catalogue and the versions are built with its address, and then
 * installs _route as the handler. _route sends file paths to _file and the rest to _api, and adds
 * the configured delay to whichever answer comes back. Requests share three pieces of changing
 * state: the bookmark list, the count of searches used for rate limiting, and the cache of
 * generated files. Faults from the options are applied to answers as they are built, never to the
 * cached bytes.
 */
#include "service.h"

#include "net/json.h"
#include "media.h"
#include "support/map_builder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrlQuery>

#include <optional>

#include <algorithm>
#include <cmath>

namespace {

constexpr int LOG_TRIM_MSEC = 5000;

// Serialises an object or an array on one line. A value of another type comes out as an empty
// object, because toObject() falls back to one.
QByteArray compact(const QJsonValue& value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// Reads a page number. Text that is no number, is negative or overflows an int is refused and
// leaves *value untouched; in _api the route then does not match and the request ends as 404.
bool to_int(const QString& text, int* value)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok || number < 0)
        return false;
    *value = number;
    return true;
}

}  // namespace

// The server is initialised from _options.port, so _options has to stay declared before _server in
// the class.
FakeBeatSaver::FakeBeatSaver(const Options& options, QObject* parent)
    : QObject(parent), _options(options), _server(nullptr, _options.port)
{
    if (_options.file_latency_ms < 0)
        _options.file_latency_ms = _options.latency_ms;
    // A failed bind is only recorded and construction goes on, so the owner has to check
    // listening() before using the address.
    if (!_server.listening())
        _error = QStringLiteral("cannot listen on 127.0.0.1:%1").arg(_options.port);
    // Needs the bound server: with port 0 the real port is known only now. Versions keeps to the
    // same order, as it is built from the finished catalogue.
    _catalogue = std::make_unique<Catalogue>(base_url(), _options.maps, _options.seed);
    _versions = std::make_unique<Versions>(*_catalogue, base_url());
    _server.fallback([this](const Request& request) { return _route(request); });
    // Appending puts map_id(0) at the front, which is the newest place in _bookmarked. Ids the
    // catalogue does not know are skipped, so a count above its size does no more than bookmark
    // what exists.
    for (int i = 0; i < _options.account_bookmarks; ++i) {
        if (const Catalogue::Map* map = _catalogue->by_id(MapBuilder::map_id(i)))
            _bookmarked.append(map->id);
    }

    // The shared server keeps a log of every request; a long run needs none.
    _log_trim.setInterval(LOG_TRIM_MSEC);
    connect(&_log_trim, &QTimer::timeout, this, [this] { _server.clear_log(); });
    _log_trim.start();
}

bool FakeBeatSaver::listening() const
{
    return _server.listening() && _error.isEmpty();
}

quint16 FakeBeatSaver::port() const
{
    return _server.port();
}

QString FakeBeatSaver::base_url() const
{
    return _server.base_url();
}

FakeBeatSaver::Answer FakeBeatSaver::_route(const Request& request)
{
    // Empty segments are dropped, so doubled or trailing slashes do not change which route
    // matches.
    const QStringList parts = request.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty() && (parts.first() == QStringLiteral("cdn") || parts.first() == QStringLiteral("avatar")))
        return _file(request, parts).delay(_options.file_latency_ms);
    return _api(request, parts).delay(_options.latency_ms);
}

// Matches the path by its number of segments and their fixed words, first match wins. A path that
// fits no route, or has a bad page number, falls through to the 404 at the end.
FakeBeatSaver::Answer FakeBeatSaver::_api(const Request& request, const QStringList& parts)
{
    const int n = int(parts.size());
    const bool get = request.method == "GET" || request.method == "HEAD";
    int page = 0;

    // The one POST route has to come before the method check, which answers 405 to whatever is not
    // GET or HEAD.
    if (request.method == "POST" && n == 1 && parts[0] == QStringLiteral("bookmark"))
        return _set_bookmark(request);
    if (!get)
        return Answer::json(R"({"error":"Method Not Allowed"})", 405);

    if (n == 2 && parts[0] == QStringLiteral("maps") && parts[1] == QStringLiteral("latest")) {
        QList<const Catalogue::Map*> maps = _catalogue->latest();
        const QString before = request.query.queryItemValue(QStringLiteral("before"), QUrl::FullyDecoded);
        if (!before.isEmpty()) {
            const QDateTime limit = QDateTime::fromString(before, Qt::ISODateWithMs);
            if (limit.isValid()) {
                // Maps uploaded exactly at the limit go too, so a client can pass the time of the
                // last map it received and not get that map again. A date that does not parse is
                // ignored and the list starts at the newest.
                maps.erase(std::remove_if(maps.begin(), maps.end(),
                                          [&limit](const Catalogue::Map* map) { return map->uploaded >= limit; }),
                           maps.end());
            }
        }
        return _map_list(maps, 0, _page_size(request));
    }
    if (n == 3 && parts[0] == QStringLiteral("maps") && parts[1] == QStringLiteral("plays") && to_int(parts[2], &page))
        return _map_list(_catalogue->most_played(), page, PAGE_SIZE);
    if (n == 3 && parts[0] == QStringLiteral("search") && parts[1] == QStringLiteral("text") && to_int(parts[2], &page)) {
        // Searches are counted only while the limit is on, and refused ones count as well. With
        // rate_limit_every 3, searches 3, 6 and 9 get 429, so a retry straight after a refusal
        // succeeds.
        if (_options.rate_limit_every > 0 && ++_searches % _options.rate_limit_every == 0)
            return Answer::json(R"({"error":"Too Many Requests"})", 429)
                .header("Retry-After", QByteArray::number(_options.rate_limit_seconds));
        return _search(request, page);
    }
    if (n == 3 && parts[0] == QStringLiteral("maps") && parts[1] == QStringLiteral("id")) {
        const Catalogue::Map* map = _catalogue->by_id(parts[2]);
        return map ? Answer::json(compact(map->doc)) : _not_found();
    }
    if (n == 3 && parts[0] == QStringLiteral("maps") && parts[1] == QStringLiteral("hash")) {
        // Earlier versions too, and several hashes at once (versions.cpp).
        int status = 200;
        const QByteArray body = _versions->hash_answer(parts[2], &status);
        return Answer::json(body, status);
    }
    if (n == 3 && parts[0] == QStringLiteral("_fake") && parts[1] == QStringLiteral("versions")) {
        QJsonArray docs;
        for (const Versions::Old* old : _versions->of_map(parts[2]))
            docs.append(old->doc);
        return Answer::json(compact(QJsonObject{{QStringLiteral("versions"), docs}}));
    }
    if (n == 3 && parts[0] == QStringLiteral("maps") && parts[1] == QStringLiteral("ids")) {
        QJsonObject found;
        // Only the first 50 ids are looked up. Unknown ids are left out without an error, and a
        // repeated id gives one entry because the answer is keyed by map id.
        for (const QString& id : parts[2].split(QLatin1Char(','), Qt::SkipEmptyParts).mid(0, 50)) {
            if (const Catalogue::Map* map = _catalogue->by_id(id))
                found.insert(map->id, map->doc);
        }
        return Answer::json(compact(found));
    }
    if (n == 4 && parts[0] == QStringLiteral("maps") && parts[1] == QStringLiteral("uploader")
        && to_int(parts[3], &page)) {
        bool ok = false;
        const qint64 id = parts[2].toLongLong(&ok);
        // An unknown uploader is a 404, while a known one with a page past the end gets an empty
        // list.
        if (!ok || !_catalogue->user_by_id(id))
            return _not_found();
        return _map_list(_catalogue->by_uploader(id), page, PAGE_SIZE);
    }
    if (n == 3 && parts[0] == QStringLiteral("users") && parts[1] == QStringLiteral("id")) {
        bool ok = false;
        // A failed conversion yields 0, which could be looked up like a real id; testing ok below
        // keeps such text a 404.
        const Catalogue::User* user = _catalogue->user_by_id(parts[2].toLongLong(&ok));
        return ok && user ? Answer::json(compact(user->doc)) : _not_found();
    }
    if (n == 3 && parts[0] == QStringLiteral("users") && parts[1] == QStringLiteral("name")) {
        const Catalogue::User* user = _catalogue->user_by_name(parts[2]);
        return user ? Answer::json(compact(user->doc)) : _not_found();
    }
    if (n == 2 && parts[0] == QStringLiteral("bookmarks") && to_int(parts[1], &page))
        return _bookmarks(request, page);
    if (n == 3 && parts[0] == QStringLiteral("api") && parts[1] == QStringLiteral("oauth2")
        && parts[2] == QStringLiteral("identity"))
        return _identity(request);
    return _not_found();
}

// Serves a two-segment path of the form folder/stem.extension. The bytes are made on the first
// request and cached; the answer around them is built anew each time, which lets faults and ranges
// vary by request.
FakeBeatSaver::Answer FakeBeatSaver::_file(const Request& request, const QStringList& parts)
{
    if (parts.size() != 2 || (request.method != "GET" && request.method != "HEAD"))
        return _not_found();
    const QString name = parts[1];
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    // Refuses names without a dot and names that start with their only dot, since both leave no
    // usable stem.
    if (dot <= 0)
        return _not_found();
    const QString stem = name.left(dot);
    const QString extension = name.mid(dot + 1).toLower();

    // The key is the path as requested, so two spellings of an extension, such as "zip" and "ZIP",
    // are cached separately although they lead to the same kind of file.
    auto it = _files.constFind(request.path);
    if (it == _files.constEnd()) {
        QByteArray bytes;
        if (parts[0] == QStringLiteral("avatar")) {
            bool ok = false;
            const qint64 id = stem.toLongLong(&ok);
            // The id must belong to a catalogue user; otherwise bytes stays empty and the request
            // becomes a 404.
            if (ok && extension == QStringLiteral("png") && _catalogue->user_by_id(id))
                bytes = Media::avatar(id);
        } else if (const Catalogue::Map* map = _catalogue->by_hash(stem)) {
            // A cover is served only in the map's own format; asking for another one leaves bytes
            // empty.
            if (extension == QStringLiteral("zip"))
                bytes = Media::archive(map->song, _catalogue->difficulty_files(*map));
            else if (extension == QStringLiteral("mp3"))
                bytes = Media::preview(map->index);
            else if (extension == map->cover_format)
                bytes = Media::cover(map->color, map->index, extension, _options.cover_side);
        } else if (const Versions::Old* old = _versions->by_hash(stem)) {
            // An earlier version: its own archive, the map's cover and preview.
            const Catalogue::Map& current = _catalogue->maps().at(old->map);
            if (extension == QStringLiteral("zip"))
                bytes = _versions->archive(*old);
            else if (extension == QStringLiteral("mp3"))
                bytes = Media::preview(current.index);
            else if (extension == current.cover_format)
                bytes = Media::cover(current.color, current.index, extension, _options.cover_side);
        }
        // Empty means an unknown name or a file that could not be made. It is not cached, so a
        // later request tries again.
        if (bytes.isEmpty())
            return _not_found();
        it = _files.insert(request.path, bytes);
    }
    Answer answer = Answer::text(200, *it, Media::content_type(extension));
    if (extension == QStringLiteral("zip"))
        return _with_fault(answer);
    if (extension == QStringLiteral("mp3") && parts[0] != QStringLiteral("avatar"))
        return _preview(request, *it);
    answer.honour_ranges();
    return answer;
}

namespace {

// "kind:N" split into its kind and number; the number is -1 when absent.
std::pair<QString, int> split_fault(const QString& fault)
{
    const qsizetype colon = fault.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {fault, -1};
    // Text that is no number, or a negative one, counts as absent: "stall:4096" gives ("stall",
    // 4096) and "stall:x" gives ("stall", -1).
    bool ok = false;
    const int n = fault.mid(colon + 1).toInt(&ok);
    return {fault.left(colon), ok && n >= 0 ? n : -1};
}

}  // namespace

// Accepts what _with_fault can carry out. "no-ranges" stands alone here, so "no-ranges:5" is
// refused, whereas the preview form requires the number.
bool FakeBeatSaver::valid_fault(const QString& fault)
{
    if (fault.isEmpty() || fault == QStringLiteral("no-ranges"))
        return true;
    const auto [kind, n] = split_fault(fault);
    if (kind == QStringLiteral("status"))
        return n >= 100 && n <= 599;
    return n >= 0
        && (kind == QStringLiteral("stall") || kind == QStringLiteral("cut") || kind == QStringLiteral("drip"));
}

// Turns a plain archive answer into the configured one. The status fault replaces the answer
// altogether; the others keep the bytes and change how they are sent. With no fault the kind is
// empty and only range support is added.
FakeBeatSaver::Answer FakeBeatSaver::_with_fault(Answer answer) const
{
    const auto [kind, n] = split_fault(_options.archive_fault);
    if (kind == QStringLiteral("status"))
        return Answer::text(n, QByteArrayLiteral("<html><body>archive unavailable</body></html>"), "text/html");
    if (kind != QStringLiteral("no-ranges"))
        answer.honour_ranges();
    if (kind == QStringLiteral("stall"))
        answer.stall(n);
    else if (kind == QStringLiteral("cut"))
        answer.cut(n);
    else if (kind == QStringLiteral("drip"))
        answer.drip(std::max(1, n), 100);
    return answer;
}

// Differs from the archive check: the status has to be an error, 400 to 599, and "no-ranges" needs
// its byte count.
bool FakeBeatSaver::valid_preview_fault(const QString& fault)
{
    if (fault.isEmpty() || fault == QStringLiteral("not-mp3"))
        return true;
    const auto [kind, n] = split_fault(fault);
    if (kind == QStringLiteral("status"))
        return n >= 400 && n <= 599;
    return n >= 0
        && (kind == QStringLiteral("stall") || kind == QStringLiteral("no-ranges")
            || kind == QStringLiteral("truncated"));
}

// Builds the preview answer for the configured fault. Whether the request has a Range header
// matters for two of them: "stall" and "no-ranges" hold up only a request without one, so a player
// that comes back for the rest gets its data.
FakeBeatSaver::Answer FakeBeatSaver::_preview(const Request& request, const QByteArray& bytes) const
{
    const auto [kind, n] = split_fault(_options.preview_fault);
    const QByteArray type = Media::content_type(QStringLiteral("mp3"));
    if (kind == QStringLiteral("status"))
        return Answer::text(n, QByteArrayLiteral("<html><body><h1>Not Found</h1></body></html>"), "text/html");
    if (kind == QStringLiteral("not-mp3"))
        return Answer::text(200, QByteArrayLiteral("<!DOCTYPE html><html><body>preview moved</body></html>"), type);
    // The shortened bytes are the whole body, so the client sees a complete answer and can notice
    // the loss only in the audio.
    if (kind == QStringLiteral("truncated"))
        return Answer::text(200, bytes.left(n), type);
    const bool ranged = request.has_header("Range");
    Answer answer = Answer::text(200, bytes, type);
    // Range support is never switched on here, so a range request receives the full file from its
    // start with status 200.
    if (kind == QStringLiteral("no-ranges"))
        return ranged ? answer : answer.stall(n);
    answer.honour_ranges();
    if (kind == QStringLiteral("stall") && !ranged)
        answer.stall(n);
    return answer;
}

FakeBeatSaver::Answer FakeBeatSaver::_map_list(const QList<const Catalogue::Map*>& maps, int page,
                                                int page_size) const
{
    QJsonArray docs;
    // Widened before multiplying, since a large page number times the page size can exceed an int.
    // Page 2 of 45 maps at 20 a page covers 40 to 44; a page past the end gives an empty list.
    const qsizetype first = qsizetype(page) * page_size;
    for (qsizetype i = first; i < std::min<qsizetype>(maps.size(), first + page_size); ++i)
        docs.append(maps.at(i)->doc);
    return Answer::json(compact(QJsonObject{{QStringLiteral("docs"), docs}}));
}

namespace {

// The key a query names in the forms the real search redirects: a bare key
// of hexadecimal digits, "!bsr KEY", "key:KEY" or a map page's address.
QString key_of(const QString& query)
{
    // Case is ignored and the result lowered, so "!bsr 1A2B" gives "1a2b". A plain word such as
    // "face" fits too, which is why _search also requires that the map exists.
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*(?:!bsr\s+|key:\s*|(?:https?://)?(?:www\.)?beatsaver\.com/maps/)?([0-9a-f]{1,7})/?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(query);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

// A query value as the server reads a boolean: absent is none.
std::optional<bool> flag(const QUrlQuery& query, const char* key)
{
    const QString name = QString::fromLatin1(key);
    if (!query.hasQueryItem(name))
        return std::nullopt;
    const QString value = query.queryItemValue(name).toLower();
    // A value other than these two, even an empty one, reads as false rather than absent.
    return value == u"true" || value == u"1";
}

std::optional<double> real(const QUrlQuery& query, const char* key)
{
    bool ok = false;
    // A missing parameter reads as empty text, which fails to convert just as malformed text does;
    // either way the filter is not applied.
    const double value = query.queryItemValue(QString::fromLatin1(key)).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

}  // namespace

// Filters combine with "and": the first one that fails rejects the map. A parameter that is absent
// or malformed rejects nothing.
bool FakeBeatSaver::_passes(const Catalogue::Map& map, const QUrlQuery& query) const
{
    // Automapped maps only when asked for: the server leaves them out otherwise.
    if (map.automapper && !flag(query, "automapper").value_or(false))
        return false;
    // The two speed limits test whether the ranges overlap, not whether the map lies inside. A map
    // spanning 3 to 8 passes minNps 5 because 8 reaches it, and maxNps 4 because 3 is below it.
    if (const auto low = real(query, "minNps"); low && map.max_nps < *low)
        return false;
    if (const auto high = real(query, "maxNps"); high && map.min_nps > *high)
        return false;
    if (const auto rating = real(query, "minRating"); rating && map.score < *rating)
        return false;
    const QString characteristic = query.queryItemValue(QStringLiteral("characteristic"));
    if (!characteristic.isEmpty()
        && !map.characteristics.contains(characteristic, Qt::CaseInsensitive))
        return false;
    const QString board = query.queryItemValue(QStringLiteral("leaderboard"));
    // "Ranked" accepts a map ranked on either board. A name not listed here filters nothing.
    if (board == u"Ranked" && !map.ranked && !map.bl_ranked)
        return false;
    if (board == u"ScoreSaber" && !map.ranked)
        return false;
    if (board == u"BeatLeader" && !map.bl_ranked)
        return false;
    // Asking for false is the same as not asking, for this filter and the next; neither can select
    // only the uncurated or unverified maps.
    if (flag(query, "curated").value_or(false) && !map.curated)
        return false;
    if (flag(query, "verified").value_or(false)) {
        const Catalogue::User* uploader = _catalogue->user_by_id(map.uploader_id);
        if (!uploader || !uploader->doc.value(QStringLiteral("verifiedMapper")).toBool())
            return false;
    }
    for (const char* mod : {"chroma", "noodle", "me", "cinema", "vivify"}) {
        // Here false does count: "chroma=false" drops maps that have the mod, "chroma=true" drops
        // those without it, and leaving it out keeps both.
        if (const auto wanted = flag(query, mod); wanted && map.mods.contains(QString::fromLatin1(mod)) != *wanted)
            return false;
    }
    return true;
}

// Tries the redirect first, then searches, filters and cuts out one page. The redirect ignores the
// filters, so a key finds its map even when that map is automapped.
FakeBeatSaver::Answer FakeBeatSaver::_search(const Request& request, int page) const
{
    const QString query = request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
    // A query that names an existing map's key is answered with its id.
    if (page == 0) {
        const QString key = key_of(query);
        if (const Catalogue::Map* map = key.isEmpty() ? nullptr : _catalogue->by_id(key))
            return Answer::json(compact(QJsonObject{{QStringLiteral("redirect"), map->id}}));
    }
    QString order = request.query.queryItemValue(QStringLiteral("order"), QUrl::FullyDecoded);
    if (order.isEmpty())
        order = QStringLiteral("Relevance");
    const int page_size = _page_size(request);
    QList<const Catalogue::Map*> hits = _catalogue->search(query, order);
    // Filtering has to come before paging, or pages would have gaps and the totals would count
    // maps that are never listed.
    hits.erase(std::remove_if(hits.begin(), hits.end(),
                              [&](const Catalogue::Map* map) { return !_passes(*map, request.query); }),
               hits.end());
    QJsonArray docs;
    const qsizetype first = qsizetype(page) * page_size;
    for (qsizetype i = first; i < std::min<qsizetype>(hits.size(), first + page_size); ++i)
        docs.append(hits.at(i)->doc);
    const qint64 total = hits.size();
    // Rounds up: 41 hits at 20 a page make 3 pages, no hits make 0. _page_size never returns less
    // than 1, so the division is defined.
    const qint64 pages = (total + page_size - 1) / page_size;
    const QJsonObject info{{QStringLiteral("total"), total},
                           {QStringLiteral("pages"), pages},
                           {QStringLiteral("duration"), 0.004}};
    return Answer::json(compact(QJsonObject{{QStringLiteral("docs"), docs}, {QStringLiteral("info"), info}}));
}

FakeBeatSaver::Answer FakeBeatSaver::_bookmarks(const Request& request, int page) const
{
    if (!_signed_in(request))
        return _unauthorized();
    // The server lists bookmarks in the order they were made, oldest first.
    QList<const Catalogue::Map*> maps;
    // _bookmarked holds the newest first, so it is walked backwards to list the oldest first.
    for (auto it = _bookmarked.crbegin(); it != _bookmarked.crend(); ++it) {
        if (const Catalogue::Map* map = _catalogue->by_id(*it))
            maps.append(map);
    }
    return _map_list(maps, page, _page_size(request));
}

// Checks in a fixed order: session (401), body (400), map (404), configured fault (500). The list
// is touched only after all of them pass, so a refused request leaves the bookmarks as they were.
FakeBeatSaver::Answer FakeBeatSaver::_set_bookmark(const Request& request)
{
    if (!_signed_in(request))
        return _unauthorized();
    const QJsonObject body = Json::parse_object(request.body);
    const QString key = body.value(QStringLiteral("key")).toString();
    const QJsonValue bookmarked = body.value(QStringLiteral("bookmarked"));
    // The flag must be a JSON boolean; a missing one, the text "true" or the number 1 is a bad
    // request.
    if (key.isEmpty() || !bookmarked.isBool())
        return Answer::json(R"({"error":"Bad Request"})", 400);
    const Catalogue::Map* map = _catalogue->by_id(key);
    if (!map)
        return _not_found();
    if (_options.bookmark_faults.contains(map->id))
        return Answer::json(R"({"error":"bookmark store unavailable"})", 500);
    // "updated" tells whether the bookmark changed; a bookmark made again
    // keeps its place.
    const bool held = _bookmarked.contains(map->id);
    // Equal means the wanted state already holds, so nothing changes. Past this point held alone
    // tells whether to remove or to add.
    if (bookmarked.toBool() == held)
        return Answer::json(R"({"updated":false})");
    if (held)
        _bookmarked.removeAll(map->id);
    else
        _bookmarked.prepend(map->id);
    return Answer::json(R"({"updated":true})");
}

FakeBeatSaver::Answer FakeBeatSaver::_identity(const Request& request) const
{
    if (!_signed_in(request))
        return _unauthorized();
    // The signed-in account is the catalogue's first user, whatever the session value, so the
    // catalogue must hold at least one.
    const Catalogue::User& user = _catalogue->users().first();
    return Answer::json(compact(QJsonObject{{QStringLiteral("id"), user.id},
                                            {QStringLiteral("name"), user.name},
                                            {QStringLiteral("avatar"), user.doc.value(QStringLiteral("avatar"))}}));
}

bool FakeBeatSaver::_signed_in(const Request& request) const
{
    const QList<QByteArray> cookies = request.header("Cookie").split(';');
    for (const QByteArray& cookie : cookies) {
        const QByteArray pair = cookie.trimmed();
        // The first cookie of this name decides, even if a later one would match. 12 is the length
        // of "BMSESSIONID=". With an empty session option nobody counts as signed in.
        if (pair.startsWith("BMSESSIONID="))
            return !_options.session.isEmpty() && pair.mid(12) == _options.session.toUtf8();
    }
    return false;
}

FakeBeatSaver::Answer FakeBeatSaver::_not_found()
{
    return Answer::json(R"({"error":"Not Found"})", 404);
}

FakeBeatSaver::Answer FakeBeatSaver::_unauthorized()
{
    return Answer::json(R"({"error":"Unauthorized"})", 401);
}

int FakeBeatSaver::_page_size(const Request& request)
{
    bool ok = false;
    const int size = request.query.queryItemValue(QStringLiteral("pageSize")).toInt(&ok);
    // Absent or unreadable text gives the default of 20; a number is forced into 1 to 100, so 0
    // becomes 1 and 500 becomes 100.
    return ok ? std::clamp(size, 1, PAGE_SIZE_MAX) : PAGE_SIZE;
}
