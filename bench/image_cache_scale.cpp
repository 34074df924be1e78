// Time to turn downloaded covers into stored images: decoding plus the
// Lanczos-3 downscale, for a list of 200 covers of the usual sizes; then the
// picture a row keeps (cut and scaled to its 88-pixel frame), and the same
// work through the cover cache's worker pool, with how long the interface
// thread is held by it (the longest gap of a 2 ms timer while 200 covers
// are decoded and scaled).
#include "covers/image_cache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

#include <cstdio>

namespace {

// Smooth gradients with a little noise compress like photographs do.
QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(uint(width * 31 + height));
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = int(random.bounded(24));
            line[x] = qRgb((x * 255 / width + n) & 0xff, (y * 255 / height + n) & 0xff, ((x + y) / 8 + n) & 0xff);
        }
    }
    return image;
}

QByteArray encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 85);
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    struct Kind {
        int width;
        int height;
        const char* format;
    };
    // BeatSaver covers are mostly square JPEGs; avatars PNG or WebP.
    const Kind kinds[] = {{512, 512, "jpeg"}, {1024, 1024, "jpeg"}, {2048, 1024, "png"}, {800, 800, "webp"}};
    QStringList paths;
    for (const Kind& kind : kinds) {
        const QString path = dir.filePath(QStringLiteral("%1x%2.%3").arg(kind.width).arg(kind.height).arg(kind.format));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(encode(picture(kind.width, kind.height), kind.format));
        paths << path;
    }

    const int COVERS = 200;
    QTextStream out(stdout);
    double total_ms = 0;
    for (int k = 0; k < int(std::size(kinds)); ++k) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < COVERS; ++i) {
            if (ImageCache::decode_file(paths[k]).isNull())
                return 1;
        }
        const double ms = clock.nsecsElapsed() / 1e6;
        total_ms += ms;
        out << QStringLiteral("decode + fit %1x%2 %3: %4 ms per cover, %5 ms for %6\n")
                   .arg(kinds[k].width).arg(kinds[k].height).arg(QString::fromLatin1(kinds[k].format))
                   .arg(ms / COVERS, 0, 'f', 2).arg(ms, 0, 'f', 0).arg(COVERS);
    }

    const QImage big = picture(1024, 1024).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < COVERS; ++i)
        ImageCache::lanczos_scale(big, 512, 512);
    const double lanczos_ms = clock.nsecsElapsed() / 1e6;
    clock.restart();
    for (int i = 0; i < COVERS; ++i)
        (void)big.scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double smooth_ms = clock.nsecsElapsed() / 1e6;
    out << QStringLiteral("lanczos 1024->512 alone: %1 ms per cover (Qt smooth: %2 ms)\n")
               .arg(lanczos_ms / COVERS, 0, 'f', 2).arg(smooth_ms / COVERS, 0, 'f', 2);
    out << QStringLiteral("mixed list of %1 covers (a quarter of each kind): %2 ms\n")
               .arg(COVERS).arg(total_ms / std::size(kinds), 0, 'f', 0);

    const QImage stored = ImageCache::decode_file(paths[0]);
    clock.restart();
    for (int i = 0; i < COVERS; ++i)
        ImageCache::cover_crop(stored, QSize(88, 88));
    out << QStringLiteral("frame picture 512->88 (what a row keeps): %1 ms per cover\n")
               .arg(clock.nsecsElapsed() / 1e6 / COVERS, 0, 'f', 2);
    out.flush();

    // Through the cache: files already on disk, decoded and scaled on its pool.
    for (int k = 0; k < 2; ++k) {
        QTemporaryDir cache_dir;
        ImageCache cache(cache_dir.path());
        QStringList urls;
        for (int i = 0; i < COVERS; ++i) {
            const QString url = QStringLiteral("https://covers.invalid/%1/%2.img").arg(k).arg(i);
            QFile::copy(paths[k], cache.cache_path(url));
            urls << url;
        }
        int delivered = 0;
        qint64 longest = 0;
        QElapsedTimer gap;
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        beat.setInterval(2);
        QObject::connect(&beat, &QTimer::timeout, &app, [&] {
            longest = std::max(longest, gap.nsecsElapsed());
            gap.restart();
        });
        QElapsedTimer wall;
        wall.start();
        gap.start();
        beat.start();
        for (const QString& url : std::as_const(urls))
            cache.request_scaled(url, QSize(88, 88), &app, [&delivered](const QString&, const QImage&) { ++delivered; });
        while (delivered < COVERS && wall.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        beat.stop();
        out << QStringLiteral("pool (%1 threads), %2 covers %3x%3 from disk to frame pictures: %4 ms wall; "
                              "interface thread held at most %5 ms\n")
                   .arg(ImageCache::DECODE_THREADS).arg(delivered).arg(kinds[k].width)
                   .arg(wall.nsecsElapsed() / 1e6, 0, 'f', 0).arg(longest / 1e6, 0, 'f', 1);
        out.flush();
    }
    return 0;
}
