#pragma once

#include "import/playlist_data.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>

class QJsonObject;

// Reads a public Spotify playlist or album from the site's embed page, which
// carries the collection as a JSON document for its own scripts.
class SpotifyMusic : public QObject {
    Q_OBJECT
public:
    static inline const QString SITE = QStringLiteral("https://open.spotify.com");
    static constexpr double EMBED_TIMEOUT = 30.0;
    static constexpr int EMBED_LIMIT = 100;
    static inline const QString USER_AGENT = QStringLiteral(
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36");
    static inline const QStringList KINDS = {QStringLiteral("playlist"), QStringLiteral("album")};

    // Time limit of the page request; tests shrink it.
    struct Timing {
        double embed_timeout = EMBED_TIMEOUT;
    };

    explicit SpotifyMusic(QObject* host, QString site = SITE);

    // {"kind", "id"} or empty when the link is not a playlist or album.
    static QVariantMap parse_link(const QString& link);
    static bool is_identifier(const QString& word);
    // The embed page of a reference, below the given site address.
    static QString embed_url(const QVariantMap& ref, const QString& site = SITE);
    // The first script element of type application/json, when it holds an object.
    static std::optional<QJsonObject> find_document(const QString& html);
    static bool parse_embed(const QString& html, PlaylistData& result);
    // No-break spaces become blanks, then blanks are trimmed.
    static QString clean(const QString& text);

    QCoro::Task<PlaylistDataPtr> fetch(QString link);

    QString site;
    Timing timing;

private:
    static QCoro::Task<PlaylistDataPtr> _fetch(QPointer<QObject> host, QString site, Timing timing, QString link);

    QPointer<QObject> _host;
};
