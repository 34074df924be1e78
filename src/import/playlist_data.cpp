/*
 * Holds what playlist readers share: a display name for the source, the common shape of a track
 * entry and the splitting of pasted links.
 */
#include "import/playlist_data.h"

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

QStringList PlaylistData::link_words(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (const qsizetype q = text.indexOf(QLatin1Char('?')); q >= 0)
        text.truncate(q);
    if (const qsizetype h = text.indexOf(QLatin1Char('#')); h >= 0)
        text.truncate(h);
    text.remove(QStringLiteral("https://"));
    text.remove(QStringLiteral("http://"));
    if (text.startsWith(QLatin1String("www.")))
        text = text.mid(4);

    QStringList words;
    for (const QString& part : text.split(QLatin1Char('/'))) {
        const QString word = part.trimmed();
        if (!word.isEmpty())
            words.append(word);
    }
    return words;
}
