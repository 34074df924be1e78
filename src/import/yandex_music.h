#pragma once

#include "import/playlist_data.h"

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <memory>

namespace Http {
struct Response;
}

// Reads a public Yandex Music playlist without an account: the playlist's web
// page gives the owner's id and the playlist number, the API gives the tracks.
// Explains geo-blocking with the country the user's traffic comes from.
class YandexMusic : public QObject {
    Q_OBJECT
public:
    // A playlist read from Yandex Music, with its identity there.
    struct Playlist : PlaylistData {
        qint64 uid = 0;
        qint64 kind = 0;
        QString uuid;
    };
    using PlaylistPtr = std::shared_ptr<Playlist>;

    static inline const QString SITE = QStringLiteral("https://music.yandex.ru");
    static inline const QString API_BASE = QStringLiteral("https://api.music.yandex.net");
    static constexpr double PAGE_TIMEOUT = 40.0;
    static inline const QString GEO_TITLE = QStringLiteral(
        "Яндекс.Музыка не отдаёт плейлисты из этой сети — это гео-блокировка самой Яндекс.Музыки "
        "(«недоступна в вашем регионе»).");
    static inline const QString GEO_COUNTRY = QStringLiteral("Внешний сервис видит твой IP из страны: %1.");
    static inline const QString GEO_ADVICE = QStringLiteral(
        "Ссылка и плейлист тут ни при чём: трафик выходит из другой страны, так что выключи VPN или "
        "туннель и попробуй снова");
    static inline const QString GEO_ERROR = GEO_TITLE + QLatin1Char(' ') + GEO_ADVICE;
    static inline const QString GEO_LOOKUP_URL = QStringLiteral("https://ipwho.is/?lang=ru");
    static constexpr double GEO_LOOKUP_TIMEOUT = 6.0;

    // Time limits of the requests; tests shrink them.
    struct Timing {
        double page_timeout = PAGE_TIMEOUT;
        double geo_lookup_timeout = GEO_LOOKUP_TIMEOUT;
    };

    explicit YandexMusic(QObject* host, QString site = SITE, QString api_base = API_BASE,
                         QString geo_lookup_url = GEO_LOOKUP_URL);

    // {"login", "kind"}, {"uuid"} or empty when the link is not a playlist link.
    static QVariantMap parse_link(const QString& link);
    // Login and uuid go in as single, percent-encoded path segments; fetch
    // refuses a login or uuid that is "." or "..".
    static QString page_url(const QVariantMap& ref, const QString& site = SITE);
    static QString api_url(qint64 uid, qint64 kind, const QString& api_base = API_BASE);
    // {"uid", "kind"} of the first playlist the page's embedded data names, or empty.
    static QVariantMap extract_ref(const QString& html);
    static bool is_geo_blocked(const QString& html);
    // True for an API answer whose error object says the content is blocked.
    static bool is_geo_answer(const QJsonValue& answer);
    static QString geo_message(const QString& country = {});
    static QString country_from(const QJsonValue& payload);

    QCoro::Task<QString> exit_country();
    QCoro::Task<PlaylistPtr> fetch(QString link);

    Timing timing;

private:
    struct Endpoints {
        QString site;
        QString api_base;
        QString geo_lookup_url;
        Timing timing;
    };
    static QCoro::Task<QString> _exit_country(QPointer<QObject> host, Endpoints ends);
    static QCoro::Task<PlaylistPtr> _fetch(QPointer<QObject> host, Endpoints ends, QString link);
    static QCoro::Task<QString> _describe_failure(QPointer<QObject> host, Endpoints ends,
                                                  std::shared_ptr<Http::Response> response);

    QPointer<QObject> _host;
    Endpoints _endpoints() const;
    QString _site;
    QString _api_base;
    QString _geo_lookup_url;
};
