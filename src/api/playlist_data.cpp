/*
 * Maps a playlist's source code to the service name shown to the user, with a generic word for
 * other codes, and packs one track under fixed JSON keys.
 */
#include "api/playlist_data.h"

QString PlaylistData::source_name() const
{
    if (source == QLatin1String("yandex"))
        return QStringLiteral("Яндекс.Музыка");
    if (source == QLatin1String("spotify"))
        return QStringLiteral("Spotify");
    return QStringLiteral("Плейлист");
}

QJsonObject PlaylistData::make_track(const QString& title, const QString& artists, qint64 duration)
{
    return QJsonObject{
        {QStringLiteral("title"), title},
        {QStringLiteral("artists"), artists},
        {QStringLiteral("duration"), duration},
    };
}
