#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>

// The files the fake serves besides JSON: covers and avatars drawn with
// QImage, MP3 previews (a short tune and a spoken line, made with lame and
// espeak-ng and kept in previews/) and real map archives.
namespace Media {

inline constexpr int COVER_SIDE = 256;
inline constexpr int AVATAR_SIDE = 128;

// A cover in the given colour, side × side pixels, encoded as "png", "jpg"
// or "webp"; the seed varies the pattern. Empty for an unknown format.
QByteArray cover(const QColor& color, int seed, const QString& format, int side = COVER_SIDE);
QByteArray avatar(qint64 user_id);

// A real MP3 preview; the map's index picks one of the recordings.
QByteArray preview(int index);

// The map's archive: Info.dat, one file per difficulty and a song file.
QByteArray archive(const QString& song, const QStringList& difficulty_files);

QByteArray content_type(const QString& extension);

}  // namespace Media
