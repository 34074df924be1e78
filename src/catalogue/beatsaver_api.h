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

#include <memory>
#include <variant>

// The application's one client of the BeatSaver REST API. Builds the request
// from a path and ordered query parameters, adds the JSON accept header and,
// when signed in, the session cookie, and turns every outcome into a Result.
class BeatSaverAPI : public QObject {
    Q_OBJECT

public:
    static inline const QString BASE = QStringLiteral("https://api.beatsaver.com");
    static inline const QString SITE = QStringLiteral("https://beatsaver.com");
    static constexpr int PAGE_SIZE_DEFAULT = 20;
    // Ids asked for in one maps_by_ids request; later ones are not asked for.
    static constexpr int IDS_MAX = 50;

    // What a successful call carries: nothing, raw JSON, a record, or a list of maps.
    using Data = std::variant<std::monostate, QJsonValue, BSModels::MapPtr, BSModels::UserPtr,
                              BSModels::SearchPagePtr, QList<BSModels::MapPtr>>;

    struct Result;
    using ResultPtr = std::shared_ptr<Result>;

    struct Result {
        bool ok = false;
        Data data;
        QString error;
        int code = 0;

        static ResultPtr failure(const QString& message, int status = 0);
        static ResultPtr success(Data payload = {});

        // The docs of a page, a one-element list for a map, the list itself,
        // otherwise empty.
        QList<BSModels::MapPtr> maps() const;
        // The payload when it is of that kind, else null (Undefined for json()).
        BSModels::SearchPagePtr page() const;
        BSModels::MapPtr map() const;
        BSModels::UserPtr user() const;
        QJsonValue json() const;
        bool has_data() const { return !std::holds_alternative<std::monostate>(data); }
    };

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

    QCoro::Task<ResultPtr> search_text(QString query, int page = 0, QString order = QStringLiteral("Relevance"),
                                       Params extra = {});
    QCoro::Task<ResultPtr> latest(int page_size = PAGE_SIZE_DEFAULT, QString sort = QStringLiteral("FIRST_PUBLISHED"));
    QCoro::Task<ResultPtr> plays(int page = 0);
    QCoro::Task<ResultPtr> map_by_id(QString id);
    QCoro::Task<ResultPtr> map_by_hash(QString hash);
    QCoro::Task<ResultPtr> maps_by_ids(QStringList ids);
    QCoro::Task<ResultPtr> user_by_id(qint64 id);
    QCoro::Task<ResultPtr> user_by_name(QString name);
    QCoro::Task<ResultPtr> user_maps(qint64 user_id, int page = 0);
    QCoro::Task<ResultPtr> bookmarks(int page = 0, int page_size = PAGE_SIZE_DEFAULT);
    QCoro::Task<ResultPtr> set_bookmark(BSModels::MapPtr map, bool bookmarked);
    QCoro::Task<ResultPtr> check_account_access();
    QCoro::Task<ResultPtr> identity();

    static QString _query_string(const Params& params);
    // Percent-encoding by the RFC 3986 unreserved rule, upper-case hex digits.
    static QString _encode(const QString& text);
    static ResultPtr _wrap(const Http::JsonResult& outcome);
    static QList<BSModels::MapPtr> _parse_map_list(const QJsonValue& entries);

    QStringList _headers(bool post) const;

Q_SIGNALS:
    // BeatSaver asked to wait (a 429 or 503 that tells until when): whole
    // seconds left before the next request goes out, counting down; 0 when
    // the wait is over. The import screen shows it.
    void rate_limit_wait(int seconds);

private:
    QCoro::Task<ResultPtr> _request_get(QString path, Params query = {});
    QCoro::Task<ResultPtr> _request_get_url(QString url);
    QCoro::Task<ResultPtr> _request_post(QString path, QJsonObject body);
    QCoro::Task<ResultPtr> _map_list(QString path, Params query = {});

    static ResultPtr _failure_of(const Http::Response& response);

    QPointer<QObject> _host;
    bool _hosted = false;  // a host was given; once it is gone nothing more is sent
    QString m_base;
    QString m_site;
    QString _cookie;
    Timing m_timing;
};
