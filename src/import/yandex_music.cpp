/*
 * Turns a pasted Yandex Music link into a playlist in two steps. The page named by the link is
 * searched for the numeric uid and kind, and these address the API that returns the track list. A
 * regional block can show as status 451, as text on the page or as an error in the API answer;
 * each leads to a further lookup, whose country goes into the message. The coroutines are static,
 * take host and settings as arguments, and test the host before each request, since it may be
 * destroyed while they wait. ok is set last.
 */
#include "import/yandex_music.h"

#include "net/http.h"
#include "net/json.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

const QString UNRECOGNISED_LINK = QStringLiteral("Не понимаю ссылку — нужна ссылка на плейлист Яндекс.Музыки");
const QString NO_PAGE_DATA = QStringLiteral(
    "На странице нет данных плейлиста. Скорее всего он закрытый — открой его на сайте Яндекс.Музыки "
    "(или сделай публичным)");
const QString UNEXPECTED_ANSWER = QStringLiteral("Неожиданный ответ Яндекс.Музыки");
const QString NO_TRACK_LIST = QStringLiteral("В ответе нет списка треков (плейлист закрытый?)");
const QString EMPTY_PLAYLIST = QStringLiteral("Плейлист пустой");

// Header lists are made by functions: g++ 12 cannot keep a braced list
// inside an awaited call in a coroutine frame.
QStringList page_headers()
{
    return {QStringLiteral("Accept: text/html"), QStringLiteral("User-Agent: Mozilla/5.0 (Linux; Android 12)")};
}

QStringList json_headers()
{
    return {QStringLiteral("Accept: application/json")};
}

// One path segment: everything outside the unreserved set is percent-encoded,
// so a login or uuid cannot add segments, a query or a fragment.
QString path_segment(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// "." and ".." survive any encoding (URL parsers decode %2E) and would climb
// the path, so such a reference is never requested.
bool is_dot_segment(const QString& word)
{
    return word == QLatin1String(".") || word == QLatin1String("..");
}

// An integer written as digits with an optional sign.
std::optional<qint64> integer_word(const QString& word)
{
    static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]+$"));
    if (!re.match(word).hasMatch())
        return std::nullopt;
    bool ok = false;
    // Digits beyond the qint64 range count as no number: 9223372036854775808 passes the pattern
    // but fails this conversion.
    const qint64 value = word.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The "lk." prefix goes before the length test, so "lk.1234567" fails with seven characters and
// "lk.12345678" passes. What remains may hold hex digits and hyphens, which fits a UUID.
bool looks_like_playlist_id(QString word)
{
    word = word.trimmed();
    if (word.startsWith(QLatin1String("lk.")))
        word = word.mid(3);
    if (word.size() < 8)
        return false;
    for (const QChar c : word) {
        const char16_t u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex && u != '-')
            return false;
    }
    return true;
}

// A text member of the geolocation answer; values that are not plain
// scalars count as missing, since the lookup only ever adds a sentence.
QString scalar_text(const QJsonObject& obj, const QString& key)
{
    const QJsonValue v = obj.value(key);
    if (v.isString() || v.isDouble() || v.isBool())
        return Json::to_text(v).trimmed();
    return {};
}

}  // namespace

YandexMusic::YandexMusic(QObject* host, QString site, QString api_base, QString geo_lookup_url)
    : _host(host)
    , _site(std::move(site))
    , _api_base(std::move(api_base))
    , _geo_lookup_url(std::move(geo_lookup_url))
{
}

QVariantMap YandexMusic::parse_link(const QString& link)
{
    QString text = link.trimmed();
    if (text.isEmpty())
        return {};
    const QStringList words = PlaylistData::link_words(text);
    // A first word with "yandex" or a dot in it is taken for the host, and the search starts
    // behind it. A path pasted without a host is searched from word 0.
    const int start =
        !words.isEmpty() && (words[0].contains(QLatin1String("yandex")) || words[0].contains(QLatin1Char('.')))
            ? 1
            : 0;

    // The first "playlists" word decides. For host, users, abc, playlists, 3 it stands at i = 3,
    // so words[1] is "users", the login is abc and the kind is 3. Without "users" two words before
    // it, the word that follows is the uuid.
    for (int i = start; i < words.size(); ++i) {
        if (words[i] != QLatin1String("playlists"))
            continue;
        const bool has_login = i >= 2 && words[i - 2] == QLatin1String("users");
        const bool has_next = i + 1 < words.size();
        if (has_login) {
            // A missing, malformed or overflowing number becomes kind 0, for which page_url gives
            // the address of the user's playlists instead of a single one.
            const qint64 kind = has_next ? integer_word(words[i + 1]).value_or(0) : 0;
            return {{QStringLiteral("login"), words[i - 1]}, {QStringLiteral("kind"), kind}};
        }
        if (has_next)
            return {{QStringLiteral("uuid"), words[i + 1]}};
        return {};
    }
    // Accepts an identifier straight after the host. The host is required, so a lone word is not
    // taken for a playlist.
    if (start == 1 && words.size() > 1 && looks_like_playlist_id(words[1]))
        return {{QStringLiteral("uuid"), words[1]}};
    return {};
}

QString YandexMusic::page_url(const QVariantMap& ref, const QString& site)
{
    // parse_link gives either a uuid or a login with its kind, so the two do not meet in its
    // references; if both are present, the uuid wins.
    if (ref.contains(QStringLiteral("uuid")))
        return site + QStringLiteral("/playlists/") + path_segment(ref.value(QStringLiteral("uuid")).toString());
    const QString login = path_segment(ref.value(QStringLiteral("login")).toString());
    const qint64 kind = ref.value(QStringLiteral("kind")).toLongLong();
    // Joined, not arg()-filled: an encoded login holds "%2F" and the like.
    if (kind > 0)
        return site + QStringLiteral("/users/") + login + QStringLiteral("/playlists/") + QString::number(kind);
    return site + QStringLiteral("/users/") + login + QStringLiteral("/playlists");
}

QString YandexMusic::api_url(qint64 uid, qint64 kind, const QString& api_base)
{
    return api_base + QStringLiteral("/users/%1/playlists/%2").arg(QString::number(uid), QString::number(kind));
}

QVariantMap YandexMusic::extract_ref(const QString& html)
{
    // The lookahead rejects a kind that is no whole number. For 12.5 the match 12 is refused
    // because of the dot, and the shorter match 1 because of the digit 2, so nothing is read from
    // it.
    static const QRegularExpression pair(QStringLiteral(
        R"("uid"\s*:\s*([+-]?\d+)\s*,\s*"kind"\s*:\s*([+-]?\d+)(?![\d.eE]))"));
    QString text = html;
    // The pair may sit inside a script string with its quotes escaped. Without backslashes both
    // spellings fit the one pattern.
    text.remove(QLatin1Char('\\'));
    auto it = pair.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const auto uid = integer_word(m.captured(1));
        const auto kind = integer_word(m.captured(2));
        // Passes over pairs with a zero, negative or overflowing number: uid 0, kind 3 followed by
        // uid 12, kind 5 gives 12 and 5.
        if (uid && kind && *uid > 0 && *kind > 0)
            return {{QStringLiteral("uid"), *uid}, {QStringLiteral("kind"), *kind}};
    }
    return {};
}

bool YandexMusic::is_geo_blocked(const QString& html)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // Lower case comes first, as the phrases below are written that way. A tag becomes a blank
    // instead of vanishing, so words parted by nothing but a line-break tag do not run together.
    QString text = html.toLower();
    text.replace(tag, QStringLiteral(" "));
    // The stem covers endings such as "недоступен" and "недоступно". It needs a region phrase
    // beside it, or a page that calls a single track unavailable would count as blocked.
    if (text.contains(QStringLiteral("недоступ"))
        && (text.contains(QStringLiteral("в вашем регионе")) || text.contains(QStringLiteral("в этом регионе"))))
        return true;
    return text.contains(QLatin1String("not available in your")) || text.contains(QLatin1String("unavailable in your"));
}

// Looks at the name inside the "error" object, in any letter case: "Unavailable For Legal Reasons"
// matches. An answer of another shape gives false, and _fetch then reports it as unexpected.
bool YandexMusic::is_geo_answer(const QJsonValue& answer)
{
    if (!answer.isObject())
        return false;
    const QJsonValue error = answer.toObject().value(QStringLiteral("error"));
    if (!error.isObject())
        return false;
    const QString name = scalar_text(error.toObject(), QStringLiteral("name")).toLower();
    return name.contains(QLatin1String("legal reasons")) || name.contains(QLatin1String("unavailable"));
}

QString YandexMusic::geo_message(const QString& country)
{
    const QString name = country.trimmed();
    // An empty name is a normal input: it is what _exit_country gives when the lookup fails.
    if (name.isEmpty())
        return GEO_ERROR;
    return GEO_TITLE + QLatin1Char(' ') + GEO_COUNTRY.arg(name) + QLatin1Char(' ') + GEO_ADVICE;
}

QString YandexMusic::country_from(const QJsonValue& payload)
{
    if (!payload.isObject())
        return {};
    const QJsonObject obj = payload.toObject();
    const QString country = scalar_text(obj, QStringLiteral("country"));
    // scalar_text trims, so a "country" made of blanks also falls back to the code.
    return country.isEmpty() ? scalar_text(obj, QStringLiteral("country_code")) : country;
}

// Gathers the addresses and time limits for the static coroutines, which then need no access to
// this object.
YandexMusic::Endpoints YandexMusic::_endpoints() const
{
    return {_site, _api_base, _geo_lookup_url, timing};
}

QCoro::Task<QString> YandexMusic::exit_country()
{
    return _exit_country(_host, _endpoints());
}

QCoro::Task<YandexMusic::PlaylistPtr> YandexMusic::fetch(QString link)
{
    return _fetch(_host, _endpoints(), std::move(link));
}

QCoro::Task<QString> YandexMusic::_exit_country(QPointer<QObject> host, Endpoints ends)
{
    // An empty text means that the country is unknown, here and after a failed request. The lookup
    // just adds to an error message, so its own failure is not reported.
    if (!host)
        co_return QString();
    const Http::ResponsePtr response = co_await Http::request(host, ends.geo_lookup_url, QStringLiteral("GET"),
                                                              json_headers(), QByteArray(),
                                                              Net::Seconds(ends.timing.geo_lookup_timeout), 0);
    if (!response || !response->ok())
        co_return QString();
    co_return country_from(response->json());
}

QCoro::Task<QString> YandexMusic::_describe_failure(QPointer<QObject> host, Endpoints ends,
                                                    std::shared_ptr<Http::Response> response)
{
    // Expects a response that has failed. 451 costs a further request for the country, while the
    // other codes are answered at once.
    switch (response->code) {
    case 451: co_return geo_message(co_await _exit_country(host, ends));
    case 404: co_return QStringLiteral("Плейлист не найден (404) — проверь ссылку");
    case 401:
    case 403: co_return QStringLiteral("Яндекс.Музыка не отдала плейлист: он закрытый (нужен публичный)");
    default: co_return QStringLiteral("Ошибка Яндекс.Музыки: %1").arg(response->describe());
    }
}

QCoro::Task<YandexMusic::PlaylistPtr> YandexMusic::_fetch(QPointer<QObject> host, Endpoints ends, QString link)
{
    auto result = std::make_shared<Playlist>();
    result->source = QStringLiteral("yandex");
    result->link = link.trimmed();

    const QVariantMap ref = parse_link(link);
    // A reference holds a login or a uuid. The absent one reads as empty text, which is no dot
    // segment and so does not block the other.
    if (ref.isEmpty() || is_dot_segment(ref.value(QStringLiteral("login")).toString())
        || is_dot_segment(ref.value(QStringLiteral("uuid")).toString())) {
        result->error = UNRECOGNISED_LINK;
        co_return result;
    }
    // The host carries every request; without it nothing can be sent.
    const QString host_gone = Http::_result_message(Http::Outcome::RequestFailed);
    if (!host) {
        result->error = host_gone;
        co_return result;
    }

    const Http::ResponsePtr page = co_await Http::request(host, page_url(ref, ends.site), QStringLiteral("GET"),
                                                          page_headers(), QByteArray(), Net::Seconds(ends.timing.page_timeout), 1);
    if (!page->ok()) {
        result->error = co_await _describe_failure(host, ends, page);
        co_return result;
    }
    const QString html = page->text();
    // Tested before the numbers are looked for: a block notice can come with a success status, and
    // without this it would be reported as a closed playlist.
    if (is_geo_blocked(html)) {
        result->error = geo_message(co_await _exit_country(host, ends));
        co_return result;
    }
    const QVariantMap found = extract_ref(html);
    if (found.isEmpty()) {
        result->error = NO_PAGE_DATA;
        co_return result;
    }
    result->uid = found.value(QStringLiteral("uid")).toLongLong();
    // The kind is taken from the page, not from the link, so a link without a number (kind 0) gets
    // that of the first usable pair found there.
    result->kind = found.value(QStringLiteral("kind")).toLongLong();
    result->uuid = ref.value(QStringLiteral("uuid")).toString();

    // The host may have been destroyed during the page request, so the earlier test no longer
    // holds.
    if (!host) {
        result->error = host_gone;
        co_return result;
    }
    const Http::ResponsePtr api =
        co_await Http::request(host, api_url(result->uid, result->kind, ends.api_base), QStringLiteral("GET"),
                               json_headers(), QByteArray(), Net::Seconds(ends.timing.page_timeout), 1);
    if (!api->ok()) {
        result->error = co_await _describe_failure(host, ends, api);
        co_return result;
    }

    const QJsonValue answer = Json::parse_value(api->body);
    // An answer with a success status can still lack a result. A regional refusal is told apart
    // here from other unexpected answers.
    if (!answer.isObject() || !Json::StrictReader::present(answer.toObject(), QStringLiteral("result"))) {
        // Not a conditional expression: g++ 12 runs a co_await in either branch.
        if (is_geo_answer(answer))
            result->error = geo_message(co_await _exit_country(host, ends));
        else
            result->error = UNEXPECTED_ANSWER;
        co_return result;
    }
    Json::StrictReader read;
    const QJsonObject payload = read.object(answer.toObject(), QStringLiteral("result"));
    if (read.broken) {
        result->error = UNEXPECTED_ANSWER;
        co_return result;
    }
    // Tested before the typed reads, so a missing track list gets the hint about a closed playlist
    // and not the general message.
    if (!Json::StrictReader::present(payload, QStringLiteral("tracks"))) {
        result->error = NO_TRACK_LIST;
        co_return result;
    }

    const QString title = read.text(payload, QStringLiteral("title"), QStringLiteral("Плейлист"));
    const QJsonObject owner = read.object(payload, QStringLiteral("owner"));
    QString owner_name = read.text(owner, QStringLiteral("name"), {});
    if (owner_name.isEmpty())
        owner_name = read.text(owner, QStringLiteral("login"), {});
    const QJsonArray tracks = read.array(payload, QStringLiteral("tracks"));
    // Title and owner are stored after this test, so a wrong type in these reads leaves both unset
    // in the result.
    if (read.broken) {
        result->error = UNEXPECTED_ANSWER;
        co_return result;
    }
    result->title = title;
    result->owner = owner_name;

    QList<QJsonObject> entries;
    for (const QJsonValue& element : tracks) {
        if (!element.isObject())
            continue;
        const QJsonObject item = element.toObject();
        QJsonObject track = item;
        // An item is either the track itself or a wrapper that holds it under "track"; both end up
        // in the same variable.
        if (item.contains(QStringLiteral("track"))) {
            // A wrapper whose track is null carries nothing to read.
            if (item.value(QStringLiteral("track")).isNull())
                continue;
            track = read.object(item, QStringLiteral("track"));
        }
        if (track.isEmpty())
            continue;
        QStringList names;
        for (const QJsonValue& artist : read.array(track, QStringLiteral("artists"))) {
            if (artist.isObject())
                names.append(read.text(artist.toObject(), QStringLiteral("name"), {}));
        }
        const QString track_title = read.text(track, QStringLiteral("title"), {});
        const qint64 duration = read.integer(track, QStringLiteral("durationMs"));
        // Leaves the loop for the test behind it, which fails the whole playlist: the entries
        // gathered so far are not returned as a shortened list.
        if (read.broken)
            break;
        entries.append(PlaylistData::make_track(track_title, names.join(QStringLiteral(", ")), duration));
    }
    if (read.broken) {
        result->error = UNEXPECTED_ANSWER;
        co_return result;
    }
    // Reached for an empty list and also when the loop skipped its items, for example wrappers
    // with a null track.
    if (entries.isEmpty()) {
        result->error = EMPTY_PLAYLIST;
        co_return result;
    }
    result->tracks = entries;
    result->ok = true;
    co_return result;
}
