#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>

// The files the fake serves besides JSON: covers and avatars drawn with
// QImage, silent MP3 previews and real map archives.
namespace Media {

inline constexpr int COVER_SIDE = 256;
inline constexpr int AVATAR_SIDE = 128;
inline constexpr int PREVIEW_SECONDS = 10;

// A cover in the given colour, side × side pixels, encoded as "png", "jpg"
// or "webp"; the seed varies the pattern. Empty for an unknown format.
QByteArray cover(const QColor& color, int seed, const QString& format, int side = COVER_SIDE);
QByteArray avatar(qint64 user_id);

// MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz, mono) whose side information
// is all zero: every decoder plays them as silence of the given length.
QByteArray silent_mp3(int seconds = PREVIEW_SECONDS);

// The map's archive: Info.dat, one file per difficulty and a song file.
QByteArray archive(const QString& song, const QStringList& difficulty_files);

QByteArray content_type(const QString& extension);

}  // namespace Media
