#pragma once

#include "catalogue/bs_models.h"
#include "net/http.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// The outcome of one BeatSaver call: the payload on success, or the Russian
// error text and the HTTP status of the failed answer (0 for a transport
// failure or one the client found itself). A successful answer whose JSON
// has another shape than the call expects leaves the payload at its default
// (a null record, an empty list).
template<typename T>
struct Reply {
    bool ok = false;
    T data{};
    QString error;
    int code = 0;

    static Reply success(T payload)
    {
        Reply reply;
        reply.ok = true;
        reply.data = std::move(payload);
        return reply;
    }
    static Reply failure(const QString& message, int status = 0)
    {
        Reply reply;
        reply.error = message;
        reply.code = status;
        return reply;
    }
    // The same failure, for a call of another payload.
    template<typename U>
    static Reply failed(const Reply<U>& other)
    {
        return failure(other.error, other.code);
    }
};

// The application's one client of the BeatSaver REST API. Builds the request
// from a path and ordered query parameters, adds the JSON accept header and,
// when signed in, the session cookie, and turns every outcome into a Reply.
class BeatSaverAPI : public QObject {
    Q_OBJECT

public:
    static inline const QString BASE = QStringLiteral("https://api.beatsaver.com");
    static inline const QString SITE = QStringLiteral("https://beatsaver.com");
    static constexpr int PAGE_SIZE_DEFAULT = 20;
    // Ids asked for in one maps_by_ids request; later ones are not asked for.
    static constexpr int IDS_MAX = 50;
    // The server's largest page of bookmarks, and the most read in all.
    static constexpr int BOOKMARKS_PAGE_SIZE = 100;
    static constexpr int BOOKMARKS_MAX = 5000;

    using MapList = QList<BSModels::MapPtr>;
    using MapReply = Reply<BSModels::MapPtr>;
    using MapListReply = Reply<MapList>;
    using PageReply = Reply<BSModels::SearchPagePtr>;
    using UserReply = Reply<BSModels::UserPtr>;
    // set_bookmark: whether the server changed the bookmark.
    using BookmarkReply = Reply<bool>;
    using JsonReply = Reply<QJsonValue>;

    // Query parameters in the order they are sent. An invalid (none) value is
    // left out; a boolean is sent as true or false.
    using Params = QList<QPair<QString, QVariant>>;

    // Time-out and retries of every call; tests shrink them.
    struct Timing {
        double timeout = Http::DEFAULT_TIMEOUT.count();
        int retries = Http::DEFAULT_RETRIES;
    };

    explicit BeatSaverAPI(QObject* host, const QString& base = BASE, const QString& site = SITE);

    Timing& timing() { return m_timing; }

    QString base_url() const { return m_base; }
    QString site_url() const { return m_site; }

    // Trims the value and drops every control character, so a pasted cookie
    // can never add a header line. An empty value signs out.
    void set_session_cookie(const QString& cookie);
    // The cookie as set_session_cookie() keeps it.
    static QString clean_cookie(const QString& cookie);
    QString session_cookie() const { return _cookie; }
    bool has_session() const { return !_cookie.isEmpty(); }
    bool is_authorized() const { return has_session(); }

    // Sort orders of a text search, as the server names them.
    static const QStringList& ORDERS();

    QCoro::Task<PageReply> search_text(QString query, int page = 0, QString order = QStringLiteral("Relevance"),
                                       Params extra = {});
    // The newest maps; a page goes on from `before`, the upload time of the
    // last map already shown (empty: the newest).
    QCoro::Task<MapListReply> latest(int page_size = PAGE_SIZE_DEFAULT,
                                     QString sort = QStringLiteral("FIRST_PUBLISHED"), QString before = {});
    QCoro::Task<MapListReply> plays(int page = 0);
    QCoro::Task<MapReply> map_by_id(QString id);
    QCoro::Task<MapReply> map_by_hash(QString hash);
    QCoro::Task<MapListReply> maps_by_ids(QStringList ids);
    QCoro::Task<UserReply> user_by_id(qint64 id);
    QCoro::Task<UserReply> user_by_name(QString name);
    QCoro::Task<MapListReply> user_maps(qint64 user_id, int page = 0);
    QCoro::Task<MapListReply> bookmarks(int page = 0, int page_size = PAGE_SIZE_DEFAULT);
    // Every page of the account's bookmarks, BOOKMARKS_PAGE_SIZE a page, up
    // to BOOKMARKS_MAX maps. The server gives them oldest first; each page
    // reaches on_page newest first as it arrives (while context lives), and
    // the whole list comes back newest first, each map once. A page that
    // fails ends the reading with its error; the pages before it were handed
    // over already.
    QCoro::Task<MapListReply> all_bookmarks(QObject* context = nullptr,
                                            std::function<void(const MapList&)> on_page = {});
    QCoro::Task<BookmarkReply> set_bookmark(BSModels::MapPtr map, bool bookmarked);
    QCoro::Task<MapListReply> check_account_access();
    QCoro::Task<JsonReply> identity();

    // The map key a query names in one of the forms BeatSaver answers with a
    // redirect ("!bsr 25f", "key:25f", a map's address on the site); empty
    // for any other query, a bare key included.
    static QString key_in_query(const QString& query);
    // `before` for the page after this map: its upload time in whole seconds,
    // "YYYY-MM-DDTHH:MM:SS+00:00"; empty when the map has none.
    static QString before_of(const BSModels::Map& map);

    static QString _query_string(const Params& params);
    // Percent-encoding by the RFC 3986 unreserved rule, upper-case hex digits.
    static QString _encode(const QString& text);
    static JsonReply _wrap(const Http::JsonResult& outcome);
    static MapList _parse_map_list(const QJsonValue& entries);

    QStringList _headers(bool post) const;

Q_SIGNALS:
    // BeatSaver asked to wait (a 429 or 503 that tells until when): whole
    // seconds left before the next request goes out, counting down; 0 when
    // the wait is over. The import screen shows it.
    void rate_limit_wait(int seconds);

private:
    QCoro::Task<JsonReply> _request_get(QString path, Params query = {});
    QCoro::Task<JsonReply> _request_get_url(QString url);
    QCoro::Task<JsonReply> _request_post(QString path, QJsonObject body);
    QCoro::Task<MapListReply> _map_list(QString path, Params query = {});

    static JsonReply _failure_of(const Http::Response& response);

    QPointer<QObject> _host;
    bool _hosted = false;  // a host was given; once it is gone nothing more is sent
    QString m_base;
    QString m_site;
    QString _cookie;
    Timing m_timing;
};
