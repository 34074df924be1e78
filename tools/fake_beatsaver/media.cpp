/*
 * Makes the bytes of the files the fake service hands out. Covers and avatars are painted into a
 * QImage and encoded in memory, previews are read from Qt resources, and map archives come from
 * MapArchive. The functions keep no state between calls, so the same arguments paint the same
 * picture. An empty result from a cover or preview means nothing could be made, and the caller has
 * to test for it before answering.
 */
#include "media.h"

#include "support/map_archive.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cstdlib>

namespace Media {

QByteArray cover(const QColor& color, int seed, const QString& format, int side)
{
    const QByteArray kind = format == QStringLiteral("jpg") ? QByteArray("JPEG") : format.toUpper().toLatin1();
    // Upper-casing "jpg" would give "JPG", which this check refuses, hence the mapping above.
    // "jpeg" passes as well.
    if (kind != "JPEG" && kind != "PNG" && kind != "WEBP")
        return {};
    if (side <= 0)
        return {};
    // The pixels start uninitialised; the background below fills the whole design square, so none
    // stays unset.
    QImage image(side, side, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on the 256-pixel design, scaled to the side asked for.
    painter.scale(double(side) / COVER_SIDE, double(side) / COVER_SIDE);
    QLinearGradient background(0, 0, COVER_SIDE, COVER_SIDE);
    background.setColorAt(0.0, color.lighter(130));
    background.setColorAt(1.0, color.darker(220));
    painter.fillRect(QRect(0, 0, COVER_SIDE, COVER_SIDE), background);
    // A few rings and bars so covers differ beyond their colour.
    painter.setPen(Qt::NoPen);
    for (int ring = 0; ring < 3; ++ring) {
        // For seeds of zero or more the radius is 40 to 99 and the centre's coordinates 40 to 219.
        // Seed 1, ring 0: radius 53 at (77, 93).
        const int radius = 40 + ((seed * 13 + ring * 29) % 60);
        const QPointF centre(40 + (seed * 37 + ring * 71) % 180, 40 + (seed * 53 + ring * 43) % 180);
        QRadialGradient glow(centre, radius);
        glow.setColorAt(0.0, QColor(255, 255, 255, 110));
        glow.setColorAt(1.0, QColor(255, 255, 255, 0));
        painter.setBrush(glow);
        painter.drawEllipse(centre, radius, radius);
    }
    QColor bar = color.darker(300);
    bar.setAlpha(150);
    painter.setBrush(bar);
    for (int i = 0; i < 6; ++i) {
        // Heights run from 20 to 109 with all feet at 232. Seed 1 makes the first bar 20 + 51 = 71
        // high.
        const int height = 20 + (seed * (i + 3) * 17) % 90;
        painter.drawRoundedRect(QRectF(28 + i * 34, COVER_SIDE - 24 - height, 22, height), 4, 4);
    }
    painter.end();

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, kind.constData(), kind == "PNG" ? -1 : 82);
    return bytes;
}

QByteArray avatar(qint64 user_id)
{
    QImage image(AVATAR_SIDE, AVATAR_SIDE, QImage::Format_RGB32);
    // 61 and 360 share no factor, so 360 consecutive ids get different hues.
    image.fill(QColor::fromHsv(int((user_id * 61) % 360), 120, 200));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 170));
    painter.drawEllipse(QPointF(AVATAR_SIDE / 2.0, AVATAR_SIDE * 0.38), 26, 26);
    // Centred on the bottom edge, so only the upper half shows, as shoulders.
    painter.drawEllipse(QPointF(AVATAR_SIDE / 2.0, AVATAR_SIDE * 1.0), 50, 44);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray preview(int index)
{
    static const char* const NAMES[] = {":/previews/tone.mp3", ":/previews/speech.mp3"};
    // Even indexes play the tone, odd ones the speech.
    QFile file(QString::fromLatin1(NAMES[std::abs(index) % 2]));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray archive(const QString& song, const QStringList& difficulty_files)
{
    return MapArchive::zip_bytes(MapArchive::synthetic_map(song, difficulty_files));
}

QByteArray content_type(const QString& extension)
{
    if (extension == QStringLiteral("png"))
        return "image/png";
    if (extension == QStringLiteral("jpg"))
        return "image/jpeg";
    if (extension == QStringLiteral("webp"))
        return "image/webp";
    if (extension == QStringLiteral("mp3"))
        return "audio/mpeg";
    if (extension == QStringLiteral("zip"))
        return "application/zip";
    return "application/octet-stream";
}

}  // namespace Media
