#include "catalogue/beatsaver_api.h"

#include "net/json.h"

#include <QSet>
#include <QUrl>

using BSModels::MapPtr;

// ---- Result ----------------------------------------------------------------

BeatSaverAPI::ResultPtr BeatSaverAPI::Result::failure(const QString& message, int status)
{
    auto result = std::make_shared<Result>();
    result->error = message;
    result->code = status;
    return result;
}

BeatSaverAPI::ResultPtr BeatSaverAPI::Result::success(Data payload)
{
    auto result = std::make_shared<Result>();
    result->ok = true;
    result->data = std::move(payload);
    return result;
}

QList<MapPtr> BeatSaverAPI::Result::maps() const
{
    if (const auto* page = std::get_if<BSModels::SearchPagePtr>(&data))
        return *page ? (*page)->docs : QList<MapPtr>();
    if (const auto* map = std::get_if<MapPtr>(&data))
        return *map ? QList<MapPtr>{*map} : QList<MapPtr>();
    if (const auto* list = std::get_if<QList<MapPtr>>(&data))
        return *list;
    return {};
}

BSModels::SearchPagePtr BeatSaverAPI::Result::page() const
{
    const auto* page = std::get_if<BSModels::SearchPagePtr>(&data);
    return page ? *page : nullptr;
}

BSModels::MapPtr BeatSaverAPI::Result::map() const
{
    const auto* map = std::get_if<MapPtr>(&data);
    return map ? *map : nullptr;
}

BSModels::UserPtr BeatSaverAPI::Result::user() const
{
    const auto* user = std::get_if<BSModels::UserPtr>(&data);
    return user ? *user : nullptr;
}

QJsonValue BeatSaverAPI::Result::json() const
{
    const auto* value = std::get_if<QJsonValue>(&data);
    return value ? *value : QJsonValue(QJsonValue::Undefined);
}

// ---- Client ----------------------------------------------------------------

BeatSaverAPI::BeatSaverAPI(QObject* host, const QString& base, const QString& site)
    : _host(host)
    , _hosted(host != nullptr)
    , m_base(base.endsWith(QLatin1Char('/')) ? base.chopped(1) : base)
    , m_site(site.endsWith(QLatin1Char('/')) ? site.chopped(1) : site)
{
    const QString api_host = Http::RateLimits::host_key(QUrl(m_base));
    connect(Http::rate_limits(), &Http::RateLimits::waiting, this, [this, api_host](const QString& host, int seconds) {
        if (host == api_host)
            Q_EMIT rate_limit_wait(seconds);
    });
}

QString BeatSaverAPI::clean_cookie(const QString& cookie)
{
    // The value goes into a header line: no character may end that line or
    // confuse the server's parser (C0, DEL and C1 controls).
    QString clean;
    clean.reserve(cookie.size());
    for (QChar ch : cookie) {
        const char16_t u = ch.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            continue;
        clean.append(ch);
    }
    return clean.trimmed();
}

void BeatSaverAPI::set_session_cookie(const QString& cookie)
{
    _cookie = clean_cookie(cookie);
}

QStringList BeatSaverAPI::_headers(bool post) const
{
    QStringList headers{QStringLiteral("Accept: application/json")};
    if (!_cookie.isEmpty())
        headers.append(QStringLiteral("Cookie: BMSESSIONID=") + _cookie);
    if (post)
        headers.append(QStringLiteral("Content-Type: application/json"));
    return headers;
}

QString BeatSaverAPI::_encode(const QString& text)
{
    // Qt leaves exactly the RFC 3986 unreserved characters as they are.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString BeatSaverAPI::_query_string(const Params& params)
{
    QStringList parts;
    for (const auto& [key, value] : params) {
        if (!value.isValid() || value.isNull())
            continue;
        if (value.typeId() == QMetaType::Bool)
            parts.append(key + QLatin1Char('=') + (value.toBool() ? QStringLiteral("true") : QStringLiteral("false")));
        else
            parts.append(key + QLatin1Char('=') + _encode(value.toString()));
    }
    return parts.isEmpty() ? QString() : QLatin1Char('?') + parts.join(QLatin1Char('&'));
}

BeatSaverAPI::ResultPtr BeatSaverAPI::_failure_of(const Http::Response& response)
{
    QString message = response.describe();
    const int status = response.code;
    if (status == 401) {
        message = QStringLiteral("Нужна авторизация (401)");
    } else if (status == 404) {
        message = QStringLiteral("Не найдено (404)");
    } else if (status == 429) {
        message = QStringLiteral("Слишком много запросов к BeatSaver (429), подожди немного");
    } else if (status >= 400 && !response.body.isEmpty()) {
        // The server's own short explanation beats a bare status; a JSON
        // answer gives it in its "error" member and is never shown raw.
        QString text = response.text().trimmed();
        const std::optional<QJsonValue> value = Json::parse(response.body);
        if (value && (value->isObject() || value->isArray()))
            text = value->toObject().value(QStringLiteral("error")).toString().trimmed();
        const qsizetype characters = text.toUcs4().size();
        if (characters > 0 && characters < 200)
            message = QStringLiteral("BeatSaver: ") + text;
    }
    return Result::failure(message, status);
}

BeatSaverAPI::ResultPtr BeatSaverAPI::_wrap(const Http::JsonResult& outcome)
{
    if (const auto* response = std::get_if<Http::ResponsePtr>(&outcome))
        return _failure_of(**response);
    const QJsonValue value = std::get<QJsonValue>(outcome);
    if (value.isUndefined() || value.isNull())
        return Result::failure(QStringLiteral("Пустой ответ BeatSaver"));
    return Result::success(value);
}

QList<MapPtr> BeatSaverAPI::_parse_map_list(const QJsonValue& entries)
{
    QList<MapPtr> maps;
    if (!entries.isArray())
        return maps;
    for (const QJsonValue& entry : entries.toArray())
        if (entry.isObject())
            maps.append(BSModels::Map::from_dict(entry.toObject()));
    return maps;
}

QCoro::Task<BeatSaverAPI::ResultPtr> BeatSaverAPI::_request_get(QString path, Params query)
{
    return _request_get_url(m_base + path + _query_string(query));
}

QCoro::Task<BeatSaverAPI::ResultPtr> BeatSaverAPI::_request_get_url(QString url)
{
    // A request without its host would run unattached and never be aborted.
    if (_hosted && !_host)
        co_return Result::failure(Http::_result_message(Http::Outcome::RequestFailed));
    // Everything this needs from the client is read before the first await.
    const QStringList headers = _headers(false);
    QObject* host = _host.data();
    const Timing timing = m_timing;
    const Http::JsonResult outcome = co_await Http::get_json(host, url, headers, Net::Seconds(timing.timeout), timing.retries);
    co_return _wrap(outcome);
}

QCoro::Task<BeatSaverAPI::ResultPtr> BeatSaverAPI::_request_post(QString path, QJsonObject body)
{
    if (_hosted && !_host)
        co_return Result::failure(Http::_result_message(Http::Outcome::RequestFailed));
    const QString url = m_base + path;
    const QStringList headers = _headers(true);
    QObject* host = _host.data();
    const Timing timing = m_timing;
    const Http::ResponsePtr response = co_await Http::request(host, url, QStringLiteral("POST"), headers,
                                                              Json::compact(body), Net::Seconds(timing.timeout), timing.retries);
    if (!response->ok())
        co_return _failure_of(*response);
    const QJsonValue value = response->json();
    co_return value.isUndefined() ? Result::success() : Result::success(value);
}

QCoro::Task<BeatSaverAPI::ResultPtr> BeatSaverAPI::_map_list(QString path, Params query)
{
    ResultPtr result = co_await _request_get(path, query);
    if (!result->ok)
        co_return result;
    const QJsonValue value = result->json();
    co_return Result::success(value.isObject() ? _parse_map_list(value.toObject().value(QStringLiteral("docs")))
                                               : QList<MapPtr>());
}

QCoro::Task<BeatSaverAPI::ResultPtr> BeatSaverAPI::search_text(QString query, int page, QString order, Params extra)
{
    Params params{{QStringLiteral("q"), query},
                  {QStringLiteral("order"), order},
                  {QStringLiteral("pageSize"), PAGE_SIZE_DEFAULT}};
    // An entry of extra overrides its key where it stands; new keys go last.
    for (const auto& entry : extra) {
        auto it = std::find_if(params.begin(), params.end(), [&](const auto& p) { return p.first == entry.first; });
        if (it != params.end())
            it->second = entry.second;
        else
            params.append(entry);
    }
    ResultPtr result = co_await _request_get(QStringLiteral("/search/text/%1").arg(page), params);
    if (!result->ok)
        co_return result;
    const QJsonValue value = result->json();
    co_return value.isObject() ? Result::success(BSModels::SearchPage::from_dict(value.toObject()))
                               : Result::success();
}

QCoro::Task<BeatSaverAPI::ResultPtr> BeatSaverAPI::latest(int page_size, QString sort)
{
    return _map_list(QStringLiteral("/maps/latest"),
                     {{QStringLiteral("pageSize"), page_size}, {QStringLiteral("sort"), sort}});
}

QCoro::Task<BeatSaverAPI::ResultPtr> BeatSaverAPI::plays(int page)
{
    return _map_list(QStringLiteral("/maps/plays/%1").arg(page));
}

QCoro::Task<BeatSaverAPI::ResultPtr> BeatSaverAPI::map_by_id(QString id)
{
    ResultPtr result = co_await _request_get(QStringLiteral("/maps/id/") + _encode(id));
    if (result->ok && result->json().isObject())
        co_return Result::success(BSModels::Map::from_dict(result->json().toObject()));
    co_return result;
}

QCoro::Task<BeatSaverAPI::ResultPtr> BeatSaverAPI::map_by_hash(QString hash)
{
    ResultPtr result = co_await _request_get(QStringLiteral("/maps/hash/") + _encode(hash));
    if (result->ok && result->json().isObject())
        co_return Result::success(BSModels::Map::from_dict(result->json().toObject()));
    co_return result;
}

QCoro::Task<BeatSaverAPI::ResultPtr> BeatSaverAPI::maps_by_ids(QStringList ids)
{
    if (ids.isEmpty())
        co_return Result::success(QList<MapPtr>());
    const QStringList asked = ids.mid(0, IDS_MAX);
    // Each id is encoded, so an id can only ever name a map, never reshape the path.
    QStringList segments;
    for (const QString& id : asked)
        segments.append(_encode(id));
    ResultPtr result = co_await _request_get(QStringLiteral("/maps/ids/") + segments.join(QLatin1Char(',')));
    if (!result->ok)
        co_return result;
    const QJsonValue value = result->json();
    QList<MapPtr> maps;
    if (!value.isObject())
        co_return Result::success(maps);
    const QJsonObject answer = value.toObject();
    for (const QString& id : asked) {
        const QJsonValue entry = answer.value(id);
        if (entry.isObject())
            maps.append(BSModels::Map::from_dict(entry.toObject()));
    }
    if (maps.size() != answer.size()) {
        // Keys the server added on its own (another spelling of an id, say).
        const QSet<QString> requested(asked.begin(), asked.end());
        for (auto it = answer.begin(); it != answer.end(); ++it)
            if (!requested.contains(it.key()) && it.value().isObject())
                maps.append(BSModels::Map::from_dict(it.value().toObject()));
    }
    co_return Result::success(maps);
}

QCoro::Task<BeatSaverAPI::ResultPtr> BeatSaverAPI::user_by_id(qint64 id)
{
    ResultPtr result = co_await _request_get(QStringLiteral("/users/id/%1").arg(id));
    if (result->ok && result->json().isObject())
        co_return Result::success(BSModels::User::from_dict(result->json().toObject()));
    co_return result;
}

QCoro::Task<BeatSaverAPI::ResultPtr> BeatSaverAPI::user_by_name(QString name)
{
    ResultPtr result = co_await _request_get(QStringLiteral("/users/name/") + _encode(name));
    if (result->ok && result->json().isObject())
        co_return Result::success(BSModels::User::from_dict(result->json().toObject()));
    co_return result;
}

QCoro::Task<BeatSaverAPI::ResultPtr> BeatSaverAPI::user_maps(qint64 user_id, int page)
{
    return _map_list(QStringLiteral("/maps/uploader/%1/%2").arg(user_id).arg(page));
}

QCoro::Task<BeatSaverAPI::ResultPtr> BeatSaverAPI::bookmarks(int page, int page_size)
{
    return _map_list(QStringLiteral("/bookmarks/%1").arg(page), {{QStringLiteral("pageSize"), page_size}});
}

QCoro::Task<BeatSaverAPI::ResultPtr> BeatSaverAPI::set_bookmark(MapPtr map, bool bookmarked)
{
    QJsonObject body;
    body.insert(QStringLiteral("bookmarked"), bookmarked);
    body.insert(QStringLiteral("hash"), map ? map->hash() : QString());
    body.insert(QStringLiteral("key"), map ? map->id : QString());
    return _request_post(QStringLiteral("/bookmark"), body);
}

QCoro::Task<BeatSaverAPI::ResultPtr> BeatSaverAPI::check_account_access()
{
    return bookmarks(0, 1);
}

QCoro::Task<BeatSaverAPI::ResultPtr> BeatSaverAPI::identity()
{
    return _request_get_url(m_site + QStringLiteral("/api/oauth2/identity"));
}
