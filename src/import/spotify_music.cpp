/*
 * Turns a pasted Spotify link into a playlist result by loading the embed page and reading the
 * JSON document inside it. fetch hands copies of its settings to a static coroutine, which parses
 * the link, requests the page and passes the text to parse_embed. There find_document picks out
 * the JSON and a strict reader checks its layout, so a changed page is reported instead of being
 * read halfway. Failures leave a message in the result's error; ok is set after the last check.
 */
#include "import/spotify_music.h"

#include "net/http.h"
#include "net/json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

const QString NO_DOCUMENT = QStringLiteral(
    "Spotify вернул страницу без данных плейлиста — похоже, он поменял формат встраиваемой страницы");
const QString NO_ENTITY = QStringLiteral("В ответе Spotify нет плейлиста — возможно, он приватный");
const QString NO_TRACKS = QStringLiteral("В плейлисте Spotify нет треков");
const QString NOT_FOUND = QStringLiteral("Плейлист Spotify не найден (404) — проверь ссылку");
const QString FORBIDDEN = QStringLiteral("Spotify закрыл доступ (403) — плейлист приватный?");

// For the status that the page document itself reports, while describe_failure handles the HTTP
// code. A page can load with success and still carry an error status.
QString status_message(qint64 status, const QString& reason)
{
    switch (status) {
    case 451:
        return QStringLiteral(
                   "Spotify не отдаёт плейлисты из этой сети — это гео-блокировка самого Spotify (451, «недоступно в "
                   "стране»): «%1». Приложение тут ничего сделать не может, поможет только VPN")
            .arg(reason.isEmpty() ? QStringLiteral("недоступно в стране") : reason);
    case 404: return NOT_FOUND;
    case 403: return FORBIDDEN;
    // One arg call fills both markers, so a "%1" or "%2" inside the reason is not taken for a
    // marker. That overload takes strings, hence QString::number.
    default: return QStringLiteral("Spotify ответил статусом %1: %2").arg(QString::number(status), reason);
    }
}

QString describe_failure(const Http::Response& response)
{
    switch (response.code) {
    case 404: return NOT_FOUND;
    case 451:
        return QStringLiteral(
            "Spotify не отдаёт плейлисты из этой сети — гео-блокировка самого Spotify (451, недоступно в стране). "
            "Помочь может только VPN");
    case 403: return FORBIDDEN;
    default: return QStringLiteral("Ошибка Spotify: %1").arg(response.describe());
    }
}

}  // namespace

// The host does not become the parent. It is held by a QPointer, which turns null when the host is
// destroyed.
SpotifyMusic::SpotifyMusic(QObject* host, QString site)
    : site(std::move(site))
    , _host(host)
{
}

bool SpotifyMusic::is_identifier(const QString& word)
{
    const QString w = word.trimmed();
    if (w.size() < 10 || w.size() > 64)
        return false;
    // The ASCII ranges are spelled out because QChar::isLetterOrNumber would also accept letters
    // such as "é". Together with the length test, 10 to 64 of these characters pass.
    for (const QChar c : w) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')))
            return false;
    }
    return true;
}

QVariantMap SpotifyMusic::parse_link(const QString& link)
{
    QString text = link.trimmed();
    if (text.isEmpty())
        return {};
    auto ref = [](const QString& kind, const QString& id) {
        return QVariantMap{{QStringLiteral("kind"), kind}, {QStringLiteral("id"), id.trimmed()}};
    };
    // The URI form: "spotify:album:ID" splits into three pieces with the kind in the second. Text
    // with this prefix does not go on to the link rules below.
    if (text.startsWith(QLatin1String("spotify:"))) {
        const QStringList pieces = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (pieces.size() >= 3 && KINDS.contains(pieces[1]) && is_identifier(pieces[2]))
            return ref(pieces[1], pieces[2]);
        return {};
    }
    const QStringList words = PlaylistData::link_words(text);
    // Takes the first kind directly followed by an identifier, wherever it stands, so a host or
    // language segment in front does no harm: for host, intl-de, playlist, ID the match is at i =
    // 2.
    for (int i = 0; i + 1 < words.size(); ++i) {
        if (KINDS.contains(words[i]) && is_identifier(words[i + 1]))
            return ref(words[i], words[i + 1]);
    }
    // A lone identifier carries no kind and is taken for a playlist; an album needs its kind in
    // the link.
    if (words.size() == 1 && is_identifier(words[0]))
        return ref(QStringLiteral("playlist"), words[0]);
    return {};
}

QString SpotifyMusic::embed_url(const QVariantMap& ref, const QString& site)
{
    QString base = site.trimmed();
    if (base.isEmpty())
        base = SITE;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // Both pieces are checked by parse_link; encoding keeps any other caller's input inside its segment.
    const auto segment = [](const QVariant& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v.toString())); };
    // One arg call fills both markers together, so a "%2F" in the encoded kind is not mistaken for
    // the second marker.
    return base + QStringLiteral("/embed/%1/%2").arg(segment(ref.value(QStringLiteral("kind"))),
                                                     segment(ref.value(QStringLiteral("id"))));
}

std::optional<QJsonObject> SpotifyMusic::find_document(const QString& html)
{
    static const QRegularExpression open_tag(QStringLiteral("<script\\b[^>]*>"));
    // Accepts the type in double quotes, in single quotes or bare. The lookahead keeps a longer
    // bare type, such as application/json5, from passing as JSON.
    static const QRegularExpression json_type(
        QStringLiteral(R"(type=(?:"application/json"|'application/json'|application/json(?![\w/+.-])))"));
    auto it = open_tag.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        if (!json_type.match(m.captured(0)).hasMatch())
            continue;
        const qsizetype start = m.capturedEnd(0);
        const qsizetype end = html.indexOf(QLatin1String("</script>"), start);
        // The first JSON script decides: when it is unclosed, malformed or holds no object, the
        // search ends with nothing instead of trying a later script.
        if (end < 0)
            return std::nullopt;
        const auto value = Json::parse(QStringView(html).mid(start, end - start).toUtf8());
        if (value && value->isObject())
            return value->toObject();
        return std::nullopt;
    }
    return std::nullopt;
}

QString SpotifyMusic::clean(const QString& text)
{
    QString out = text;
    out.replace(QChar(0x00A0), QLatin1Char(' '));
    out.replace(QChar(0x202F), QLatin1Char(' '));
    return out.trimmed();
}

bool SpotifyMusic::parse_embed(const QString& html, PlaylistData& result)
{
    const auto document = find_document(html);
    if (!document) {
        result.error = NO_DOCUMENT;
        return false;
    }
    // A member of the wrong type means the page no longer has the layout we
    // read, which is reported like a page without data.
    Json::StrictReader read;
    auto fail_broken = [&result] {
        result.error = NO_DOCUMENT;
        return false;
    };

    const QJsonObject page =
        read.object(read.object(*document, QStringLiteral("props")), QStringLiteral("pageProps"));
    const qint64 status = read.integer(page, QStringLiteral("status"));
    // One test covers the group of reads before it. It has to come before the values are used, or
    // a member of the wrong type would pass for a missing one.
    if (read.broken)
        return fail_broken();
    if (status != 0) {
        // The flag is not tested after these reads, because the call fails either way and the
        // reason is just added to the message.
        std::optional<QString> reason = read.text(page, QStringLiteral("description"));
        if (!reason)
            reason = read.text(page, QStringLiteral("title"));
        result.error = status_message(status, reason.value_or(QString()).trimmed());
        return false;
    }

    const QJsonObject entity = read.object(
        read.object(read.object(page, QStringLiteral("state")), QStringLiteral("data")),
        QStringLiteral("entity"));
    if (read.broken)
        return fail_broken();
    if (entity.isEmpty()) {
        result.error = NO_ENTITY;
        return false;
    }

    std::optional<QString> name = read.text(entity, QStringLiteral("name"));
    if (!name)
        name = read.text(entity, QStringLiteral("title"));
    const QString owner = clean(read.text(entity, QStringLiteral("subtitle")).value_or(QString()));
    const QJsonArray list = read.array(entity, QStringLiteral("trackList"));
    if (read.broken)
        return fail_broken();
    const QString title = clean(name.value_or(QStringLiteral("Плейлист")));
    // Cleaning can empty a name made of blanks, so the fallback is applied again. Title and owner
    // are stored before the tracks are checked, so a failed result may carry them; go by ok.
    result.title = title.isEmpty() ? QStringLiteral("Плейлист") : title;
    result.owner = owner;

    QList<QJsonObject> entries;
    for (const QJsonValue& element : list) {
        if (!element.isObject())
            continue;
        const QJsonObject track = element.toObject();
        const QString track_title = clean(read.text(track, QStringLiteral("title")).value_or(QString()));
        const QString artists = clean(read.text(track, QStringLiteral("subtitle")).value_or(QString()));
        const qint64 duration = read.integer(track, QStringLiteral("duration"));
        // A wrong type in one track fails the whole page, while an element that is no object or a
        // track without a title is skipped. Entries gather in a local list, so a failure leaves
        // result.tracks untouched.
        if (read.broken)
            return fail_broken();
        if (track_title.isEmpty())
            continue;
        entries.append(PlaylistData::make_track(track_title, artists, duration));
    }
    if (entries.isEmpty()) {
        result.error = NO_TRACKS;
        return false;
    }
    result.tracks = entries;
    // 100 entries set the warning, 99 do not. It is no error, because a playlist of exactly 100
    // tracks looks the same as one cut off there.
    if (entries.size() >= EMBED_LIMIT)
        result.warning =
            QStringLiteral("Spotify отдаёт не больше %1 треков — в плейлисте их, скорее всего, больше").arg(EMBED_LIMIT);
    result.error.clear();
    result.ok = true;
    return true;
}

QCoro::Task<PlaylistDataPtr> SpotifyMusic::fetch(QString link)
{
    // The static coroutine receives copies and does not touch this object, which may therefore be
    // destroyed while the request is pending. Later changes to site or timing do not reach a fetch
    // already started.
    return _fetch(_host, site, timing, std::move(link));
}

QCoro::Task<PlaylistDataPtr> SpotifyMusic::_fetch(QPointer<QObject> host, QString site, Timing timing, QString link)
{
    auto result = std::make_shared<PlaylistData>();
    result->source = QStringLiteral("spotify");
    result->link = link.trimmed();

    const QVariantMap ref = parse_link(link);
    if (ref.isEmpty()) {
        result->error = QStringLiteral("Не понимаю ссылку — нужна ссылка на плейлист Spotify (%1/playlist/…)")
                            .arg(QUrl(SITE).host());
        co_return result;
    }
    if (!host) {
        result->error = Http::_result_message(Http::Outcome::RequestFailed);
        co_return result;
    }
    // Built outside the awaited call: g++ 12 cannot keep a braced list in a coroutine frame.
    QStringList headers;
    headers << QStringLiteral("Accept: text/html") << QStringLiteral("User-Agent: ") + USER_AGENT;
    const Http::ResponsePtr response = co_await Http::request(host, embed_url(ref, site), QStringLiteral("GET"),
                                                              headers, QByteArray(), Net::Seconds(timing.embed_timeout), 1);
    if (!response->ok()) {
        result->error = describe_failure(*response);
        co_return result;
    }
    parse_embed(response->text(), *result);
    co_return result;
}
