/*
 * Drives the image cache against a fake HTTP server and a temporary folder, and checks what
 * callers, signals, memory, disk and server log show afterwards. Helpers at the top build picture
 * bytes, both sound and broken, which the tests either write to disk or hand to the server as
 * answers. Every test gets a new folder, server and cache from init, and callbacks made by
 * recorder append to one shared list of deliveries. Because downloads and decoding finish on the
 * event loop, tests wait with the QTRY macros; a plain comparison straight after a request
 * therefore checks that the answer came before the call returned. The static scaling and decoding
 * functions are tested directly, without traffic.
 */
#include "library/download_manager.h"
#include "support/fake_http_server.h"
#include "support/test_main.h"
#include "covers/image_cache.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>

#include <cmath>
#include <memory>

using Answer = FakeHttpServer::Answer;

namespace {

// Noise keeps the encoders from shrinking the files to nothing, so a cut
// really lands inside the pixel data.
QImage noise(int width, int height, bool alpha = false)
{
    // Both formats hold 32 bits per pixel, which is what lets the loop below write the scan lines
    // as QRgb values.
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // The seed comes from the size alone, so a given size yields the same pixels on each run.
    // Tests that rely on the encoded length, such as the timing rows, would otherwise vary.
    QRandomGenerator random(width * 7919 + height);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const quint32 v = random.generate();
            // Format_RGB32 expects the top byte to be 0xff, so it is forced when no alpha is
            // wanted; with alpha the random top byte is kept as the transparency.
            line[x] = alpha ? v : (v | 0xff000000u);
        }
    }
    return image;
}

// One flat colour compresses to very little and gives a known value for each pixel, so it serves
// the tests that care about size, order or colour and not about bulk.
QImage solid(int width, int height, QColor colour = QColor(40, 120, 200))
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Encodes in memory through a QBuffer. A quality of -1 leaves the choice to the format's encoder.
// If the encoder is not available the whole run aborts, since an empty result would make the tests
// that expect a failure pass for the wrong reason.
QByteArray encode(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality))
        qFatal("cannot encode %s", format);
    return bytes;
}

// Bitwise CRC-32 as PNG chunks need it, taking the low bit first and starting and ending with an
// inversion. Empty input gives 0, because the two inversions cancel out.
quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) {
        // The cast matters where char is signed: a byte such as 0x89 would widen to a negative
        // number and flip the upper 24 bits of the sum as well.
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

// PNG stores its numbers with the high byte first, whatever the machine does; 300 becomes 00 00 01
// 2C.
QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The length counts the data alone, while the checksum covers type and data together. A chunk
// without data is therefore still 12 bytes long: length, type and checksum.
QByteArray png_chunk(const QByteArray& type, const QByteArray& data)
{
    return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
}

// A well-formed PNG start announcing a huge picture, with a few bytes of
// pixel data: what a decompression bomb looks like before it is decoded.
QByteArray png_header(quint32 width, quint32 height)
{
    // The explicit length of 5 is required because the literal contains zero bytes; built from the
    // bare pointer, the array would end at the first of them and the header would be too short.
    const QByteArray ihdr = be32(width) + be32(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
    const QByteArray idat = QByteArray::fromHex("789c636000000004000100");
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat)
           + png_chunk("IEND", {});
}

// A real, decodable black-and-white PNG: large in pixels, tiny on disk.
QByteArray png_bilevel(quint32 width, quint32 height)
{
    const QByteArray ihdr = be32(width) + be32(height) + QByteArray("\x01\x00\x00\x00\x00", 5);
    // Each row is one filter byte plus the pixels packed eight to a byte, rounded up. A width of
    // 5600 gives 1 + 700 bytes and 5700 gives 1 + 713, the last byte being half used.
    const QByteArray row = QByteArray(1 + int((width + 7) / 8), '\0');
    // qCompress puts a four-byte length of its own before the zlib stream. PNG wants the bare
    // stream, so those four bytes are dropped.
    const QByteArray zlib = qCompress(row.repeated(int(height)), 9).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", zlib)
           + png_chunk("IEND", {});
}

const QByteArray HTML = "<!DOCTYPE html><html><head><title>404 Not Found</title></head>"
                        "<body><h1>Not Found</h1></body></html>";

// One call of a recorder callback. A null image is how a failure shows up here.
struct Delivery {
    QString url;
    QImage image;
};

}  // namespace

// Lets an Answer be stored in a QVariant, which the test data columns and QFETCH need. The macro
// has to stand at global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(Answer)

class ImageCacheTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // The cache downloads from this server and writes below dir, so both have to outlive it;
    // cleanup takes the three down in that order.
    std::unique_ptr<FakeHttpServer> server;
    std::unique_ptr<ImageCache> cache;
    // Holds the callbacks in the order they ran, from all waiters and addresses of one test
    // together.
    QList<Delivery> deliveries;

    // Limits short enough to wait for in a test: 1.2 s for a whole download and 0.3 s without new
    // bytes. The time windows in timing_data are worked out from these two values and must change
    // with them.
    static ImageCache::Timing short_timing()
    {
        ImageCache::Timing timing;
        timing.timeout = 1.2;
        timing.stall_seconds = 0.3;
        return timing;
    }

    // Each call returns a new callback, but all of them append to the same list, so several
    // waiters can be counted by its size. The callback holds a pointer to the test object, which
    // outlives the cache.
    ImageCache::Callback recorder()
    {
        return [this](const QString& url, const QImage& image) { deliveries.append({url, image}); };
    }

    // Files in the cache folder, sub-folders aside.
    QStringList cache_files() const
    {
        // Hidden files are listed too, so a leftover whose name starts with a dot would not go
        // unnoticed.
        return QDir(cache->folder()).entryList(QDir::Files | QDir::Hidden);
    }

private slots:
    // Runs before each test function and again before each data row, so no row sees files,
    // failures or memory from the one before.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        server = std::make_unique<FakeHttpServer>();
        QVERIFY(server->listening());
        // Neither "cache" nor "covers" exists yet in the new temporary folder, so the constructor
        // has to create both levels; creates_its_folder depends on that.
        cache = std::make_unique<ImageCache>(dir->filePath(QStringLiteral("cache/covers")), short_timing());
        deliveries.clear();
    }

    // The order matters: the cache goes first, while its server and folder still exist, and the
    // folder goes last. After a test that has already dropped the cache, the first reset does
    // nothing.
    void cleanup()
    {
        cache.reset();
        server.reset();
        dir.reset();
    }

    // Pins the naming rule for files on disk: the SHA-256 of the address as 64 hex digits, then
    // ".img". A change to the rule would leave covers from earlier runs unfound.
    void creates_its_folder()
    {
        QVERIFY(QDir(cache->folder()).exists());
        QCOMPARE(cache->cache_path(QStringLiteral("https://cdn.beatsaver.com/abc.jpg")),
                 cache->folder() + QStringLiteral("/")
                     + QString::fromLatin1(QCryptographicHash::hash("https://cdn.beatsaver.com/abc.jpg",
                                                                    QCryptographicHash::Sha256)
                                               .toHex())
                     + QStringLiteral(".img"));
    }

    void decode_file_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");  // invalid: no image

        // Holds the whole PNG despite its name; the rows below cut it, once in the middle and once
        // a single byte after the eight-byte signature.
        const QByteArray truncated = encode(noise(256, 256), "png");
        QTest::newRow("png kept") << encode(noise(300, 200, true), "png") << QSize(300, 200);
        QTest::newRow("jpeg wide") << encode(noise(2048, 1024), "jpeg", 80) << QSize(512, 256);
        QTest::newRow("webp square") << encode(noise(640, 640), "webp", 80) << QSize(512, 512);
        // The long side goes from 1000 to 512, so the short one becomes 100 * 512 / 1000 = 51.2,
        // cut to 51.
        QTest::newRow("png tall, odd") << encode(solid(100, 1000), "png") << QSize(51, 512);
        // 8192 is the longest side still accepted, and the row with 8193 below is the first one
        // refused. The short side would shrink to 0.06 pixels and is held at 1.
        QTest::newRow("png longest side limit") << encode(solid(8192, 1), "png") << QSize(512, 1);
        // The file is always named cover.img, so only its content can tell the decoder which
        // format it has.
        QTest::newRow("bmp by content") << encode(solid(20, 10), "bmp") << QSize(20, 10);
        QTest::newRow("html page") << HTML << QSize();
        QTest::newRow("truncated png") << truncated.left(truncated.size() / 2) << QSize();
        QTest::newRow("png signature only") << truncated.left(9) << QSize();
        QTest::newRow("bomb 20000x20000") << png_header(20000, 20000) << QSize();
        // 5600 * 5600 is 31.4 million pixels and passes, while 5700 * 5700 in the next row is 32.5
        // million and is refused. Both sides stay well under 8192, so it is the pixel count alone
        // that decides between the two.
        QTest::newRow("bilevel 31 megapixels") << png_bilevel(5600, 5600) << QSize(512, 512);
        QTest::newRow("bilevel over 32 megapixels") << png_bilevel(5700, 5700) << QSize();
        QTest::newRow("png side over limit") << encode(solid(8193, 1), "png") << QSize();
        QTest::newRow("empty file") << QByteArray() << QSize();
        // WebP files start with RIFF as well, so those four letters must not be enough to accept a
        // file.
        QTest::newRow("riff that is no webp") << QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16) << QSize();
        QTest::newRow("jpeg magic, garbage") << QByteArray("\xFF\xD8\xFF\xE0garbage-garbage", 18) << QSize();
    }

    void decode_file()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        const QString path = dir->filePath(QStringLiteral("cover.img"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes the buffered bytes; decode_file opens the path on its own and could
        // otherwise find a short file.
        file.close();

        const QImage image = ImageCache::decode_file(path);
        // QSize() is invalid, which marks the rows where decoding has to give a null image. They
        // end here, as there is no size or format left to compare.
        if (!size.isValid()) {
            QVERIFY(image.isNull());
            return;
        }
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), size);
        // Holds for pictures that needed no scaling too, such as the 300x200 PNG and the small
        // BMP, so users of the image can count on one pixel format.
        QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
    }

    void fitted_size_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("fitted");
        QTest::newRow("wide") << QSize(2048, 1024) << QSize(512, 256);
        QTest::newRow("small") << QSize(300, 200) << QSize(300, 200);
        QTest::newRow("at the limit") << QSize(512, 512) << QSize(512, 512);
        // 100 * 512 / 513 is 99.8: the result is cut and not rounded, so 99 is right and 100 would
        // be wrong.
        QTest::newRow("just over, truncated") << QSize(513, 100) << QSize(512, 99);
        // The exact result is 512, and since fractions are cut off, the slightest error below it
        // would give 511.
        QTest::newRow("no float slip") << QSize(1000, 1000) << QSize(512, 512);
        // 3 * 512 / 4000 is 0.38, which would cut to an empty image; a side never goes below 1.
        QTest::newRow("thin line stays 1") << QSize(4000, 3) << QSize(512, 1);
        // The height is the long side here, and the width becomes 600 * 512 / 1800 = 170.7, cut to
        // 170.
        QTest::newRow("tall") << QSize(600, 1800) << QSize(170, 512);
    }

    void fitted_size()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, fitted);
        QCOMPARE(ImageCache::fitted_size(size), fitted);
    }

    void lanczos_keeps_flat_colour_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::newRow("opaque 4x") << QColor(200, 30, 90) << QSize(2048, 1024) << QSize(512, 256);
        // The ratio is about 1.95, not a whole number, so the filter weights differ from pixel to
        // pixel. At alpha 128 the stored colour is premultiplied: a channel of 250 is kept as
        // about 125.
        QTest::newRow("half transparent, odd ratio") << QColor(250, 250, 10, 128) << QSize(999, 777)
                                                     << QSize(512, 398);
        QTest::newRow("thin line") << QColor(0, 255, 0) << QSize(4000, 3) << QSize(512, 1);
        // Enlarging three times takes the filter through the case where one source pixel feeds
        // several new ones, and in a source this small the edges affect much of the result.
        QTest::newRow("upscale") << QColor(10, 20, 30) << QSize(7, 5) << QSize(21, 15);
    }

    // The weights of every output pixel sum to one, at the edges too.
    void lanczos_keeps_flat_colour()
    {
        QFETCH(QColor, colour);
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        const QImage source = solid(from.width(), from.height(), colour)
                                  .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Taken after the conversion, because the scaled lines are read as raw premultiplied
        // values. The colour from the data row would not match them when it is half transparent.
        const QRgb expected = source.pixel(0, 0);
        const QImage scaled = ImageCache::lanczos_scale(source, to.width(), to.height());
        QCOMPARE(scaled.size(), to);
        for (int y = 0; y < scaled.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
            for (int x = 0; x < scaled.width(); ++x) {
                // Compares blue, green, red and alpha in turn, each within 1, which leaves room
                // for rounding. Comparing whole pixels would turn an off-by-one in a single
                // channel into a failure.
                for (int shift : {0, 8, 16, 24}) {
                    const int got = int((line[x] >> shift) & 0xff);
                    const int want = int((expected >> shift) & 0xff);
                    if (qAbs(got - want) > 1)
                        QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3, wanted %4")
                                             .arg(x).arg(y).arg(line[x], 8, 16).arg(expected, 8, 16)));
                }
            }
        }
    }

    // Hard edges make the negative lobes overshoot: the result must stay a
    // valid premultiplied image, no channel above its alpha.
    void lanczos_clamps_overshoot()
    {
        QImage source(1200, 600, QImage::Format_ARGB32);
        for (int y = 0; y < source.height(); ++y) {
            for (int x = 0; x < source.width(); ++x) {
                const bool on = ((x / 9) + (y / 7)) % 2 == 0;
                // Opaque white beside nearly clear red gives a steep edge in alpha and in the
                // colours at once. Premultiplied, the red is only 20, equal to its alpha, so a
                // small overshoot of the colour alone is enough to break the rule.
                source.setPixel(x, y, on ? qRgba(255, 255, 255, 255) : qRgba(255, 0, 0, 20));
            }
        }
        // The source is passed without premultiplying it first; the format check on the next line
        // shows that lanczos_scale returns premultiplied pixels for such input too.
        const QImage scaled = ImageCache::lanczos_scale(source, 512, 256);
        QCOMPARE(scaled.format(), QImage::Format_ARGB32_Premultiplied);
        int overshoot = 0;
        for (int y = 0; y < scaled.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
            for (int x = 0; x < scaled.width(); ++x) {
                const QRgb p = line[x];
                QVERIFY(qRed(p) <= qAlpha(p) && qGreen(p) <= qAlpha(p) && qBlue(p) <= qAlpha(p));
                // Counts the pixels whose alpha ends at exactly 255. At least one must exist, or
                // the test would not have reached the upper bound at all.
                overshoot += qAlpha(p) == 255 ? 1 : 0;
            }
        }
        // The white squares ring above 255 and are held there.
        QVERIFY(overshoot > 0);
    }

    // Stripes finer than the new pixel grid must blur to an even grey; a box
    // filter (what Qt's smooth scaling does when shrinking) leaves beats.
    void lanczos_suppresses_aliasing()
    {
        // One white column in three, shrunk by four. Plain averages over four columns hold two,
        // one and one white ones in turn, so they repeat 127.5, 63.75, 63.75 around the true mean
        // of 85. An even result would be 85 throughout.
        QImage source(2048, 32, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x)
                source.setPixel(x, y, x % 3 == 0 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        // Returns the standard deviation of the red channel along the middle row: 0 for an even
        // grey, about 30 for the repeating averages above. Four pixels at each end are left out,
        // since the image border disturbs them.
        const auto spread = [](const QImage& image) {
            double sum = 0;
            double squares = 0;
            const int n = image.width() - 8;
            for (int x = 4; x < image.width() - 4; ++x) {
                const double v = qRed(image.pixel(x, image.height() / 2));
                sum += v;
                squares += v * v;
            }
            const double mean = sum / n;
            // For a nearly even row the difference can come out slightly below zero through
            // rounding, and its square root would be NaN.
            return std::sqrt(qMax(0.0, squares / n - mean * mean));
        };
        const double lanczos = spread(ImageCache::lanczos_scale(source, 512, 8));
        const double box = spread(source.scaled(512, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // The bound is relative, a quarter of what the box filter leaves, so it does not depend on
        // exact grey values.
        QVERIFY2(lanczos * 4 < box, qPrintable(QStringLiteral("%1 vs %2").arg(lanczos).arg(box)));
    }

    void loads_and_scales_data()
    {
        QTest::addColumn<QByteArray>("body");
        // When set, the request goes to /moved and reaches the cover through a redirect, while all
        // results must still carry the address that was asked for.
        QTest::addColumn<bool>("redirected");
        QTest::addColumn<QSize>("size");
        QTest::newRow("png 2048x1024") << encode(noise(2048, 1024), "png") << false << QSize(512, 256);
        QTest::newRow("jpeg 300x200 unchanged") << encode(noise(300, 200), "jpeg") << false << QSize(300, 200);
        QTest::newRow("webp 1024x768") << encode(noise(1024, 768), "webp") << false << QSize(512, 384);
        QTest::newRow("after a redirect") << encode(solid(64, 64), "png") << true << QSize(64, 64);
    }

    // The file keeps the server's bytes; the stored image is the scaled one,
    // from the download and again from the disk.
    void loads_and_scales()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, redirected);
        QFETCH(QSize, size);
        // The content type is deliberately not a real one: the cache has to recognise the picture
        // by its bytes.
        server->on("GET", "/cover", Answer::text(200, body, "image/whatever"));
        server->on("GET", "/moved", Answer::redirect("/cover"));
        const QString url = server->url(redirected ? QStringLiteral("/moved") : QStringLiteral("/cover"));
        // The spies have to exist before the request, since they record only what is emitted after
        // they are connected.
        QSignalSpy loaded(cache.get(), &ImageCache::loaded);
        QSignalSpy failed(cache.get(), &ImageCache::failed);

        QVERIFY(cache->get_cached(url).isNull());
        cache->request(url, this, recorder());
        QTRY_COMPARE(deliveries.size(), 1);
        // The address is the one requested, also after a redirect. Callers match covers by it and
        // know nothing of the target.
        QCOMPARE(deliveries[0].url, url);
        QCOMPARE(deliveries[0].image.size(), size);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded[0][0].toString(), url);
        QCOMPARE(loaded[0][1].value<QImage>().size(), size);
        QCOMPARE(failed.size(), 0);
        // Covers go out under the same name as the map archives.
        QCOMPARE(server->last_request().header("User-Agent"), QByteArray(DownloadManager::USER_AGENT));

        QFile file(cache->cache_path(url));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The body is stored as it came, so a 2048x1024 PNG stays that large on disk although the
        // delivered image is 512x256. The next check, for exactly one file, also rules out a
        // leftover temporary one.
        QCOMPARE(file.readAll(), body);
        QCOMPARE(cache_files(), QStringList{QFileInfo(file).fileName()});

        // With the memory emptied, get_cached can only answer from the file. The second cache on
        // the same folder plays the part of a later run, and both have to scale the picture again
        // as the first load did.
        cache->clear_memory();
        ImageCache fresh(cache->folder(), short_timing());
        QCOMPARE(fresh.get_cached(url).size(), size);
        QCOMPARE(cache->get_cached(url).size(), size);
    }

    void bad_cover_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::newRow("404 html") << Answer::text(404, HTML, "text/html");
        QTest::newRow("200 html") << Answer::text(200, HTML, "text/html");
        // Here the server's body simply is the first 5000 bytes of a picture, so the fault can
        // only show when the cover is decoded.
        QTest::newRow("truncated png") << Answer::text(200, encode(noise(200, 200), "png").left(5000), "image/png");
        QTest::newRow("bomb header") << Answer::text(200, png_header(20000, 20000), "image/png");
        QTest::newRow("empty body") << Answer::text(200, QByteArray(), "image/png");
        QTest::newRow("cut connection") << Answer::text(200, encode(noise(200, 200), "png"), "image/png").cut(3000);
        QTest::newRow("500 with an image") << Answer::text(500, encode(solid(8, 8), "png"), "image/png");
    }

    // Every waiter hears of the failure once; nothing stays on disk; the
    // address is then answered at once, without traffic, for the whole run.
    void bad_cover()
    {
        QFETCH(Answer, answer);
        // Two separate owners ask for the same address, which gives two callbacks to count against
        // a single download.
        QObject first;
        QObject second;
        server->on("GET", "/cover", answer);
        const QString url = server->url(QStringLiteral("/cover"));
        QSignalSpy loaded(cache.get(), &ImageCache::loaded);
        QSignalSpy failed(cache.get(), &ImageCache::failed);

        cache->request(url, &first, recorder());
        cache->request(url, &second, recorder());
        QTRY_COMPARE(deliveries.size(), 2);
        // This row expects the opposite of the others, so it returns before the checks for a
        // failure.
        if (QTest::currentDataTag() == QByteArray("500 with an image")) {
            // The status is not looked at: a server error that carries an
            // image still delivers it.
            QVERIFY(!deliveries[0].image.isNull());
            QCOMPARE(loaded.size(), 1);
            return;
        }
        QVERIFY(deliveries[0].image.isNull());
        QVERIFY(deliveries[1].image.isNull());
        // Two waiters but one signal: callbacks go out per request, signals per download.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(), url);
        QCOMPARE(loaded.size(), 0);
        QCOMPARE(server->hits(QStringLiteral("/cover")), 1);
        QVERIFY(!QFile::exists(cache->cache_path(url)));
        QCOMPARE(cache_files(), QStringList());
        QVERIFY(cache->is_failed(url));

        // Emptying the log sets the hit count back to zero, so the checks below see new traffic
        // only.
        server->clear_log();
        deliveries.clear();
        cache->request(url, this, recorder());
        QCOMPARE(deliveries.size(), 1);  // before request returned
        QVERIFY(deliveries[0].image.isNull());
        QVERIFY(cache->get_cached(url).isNull());
        // Gives a download started by mistake the time to reach the server; without the wait the
        // hit count would be 0 in any case.
        QTest::qWait(50);
        QCOMPARE(server->hits(), 0);
        // The second request was answered from the record of failures, and that does not emit the
        // signal again.
        QCOMPARE(failed.size(), 1);

        // Not even after the disk is cleared.
        cache->clear_disk();
        cache->request(url, this, recorder());
        // Grows to 2 before the event loop runs again, so clear_disk has removed files but not the
        // record of failed addresses.
        QCOMPARE(deliveries.size(), 2);
        QCOMPARE(server->hits(), 0);
    }

    void refuses_non_web_addresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << QStringLiteral("file:///etc/hostname");
        QTest::newRow("data") << QStringLiteral("data:image/png;base64,iVBORw0KGgo=");
        QTest::newRow("no scheme") << QStringLiteral("cdn.beatsaver.com/a.jpg");
    }

    // The refusal is complete before request returns: the caller has a null image, the signal has
    // gone out, and neither a download slot nor a file was used.
    void refuses_non_web_addresses()
    {
        QFETCH(QString, url);
        QSignalSpy failed(cache.get(), &ImageCache::failed);
        cache->request(url, this, recorder());
        QCOMPARE(deliveries.size(), 1);
        QVERIFY(deliveries[0].image.isNull());
        QCOMPARE(failed.size(), 1);
        QCOMPARE(cache->active(), 0);
        QCOMPARE(cache_files(), QStringList());
    }

    // Unlike a refused address, an empty one brings neither a callback nor a signal, so a caller
    // must not wait for an answer to it.
    void empty_address_does_nothing()
    {
        QSignalSpy failed(cache.get(), &ImageCache::failed);
        cache->request(QString(), this, recorder());
        cache->prefetch(QString());
        QVERIFY(cache->get_cached(QString()).isNull());
        // Lets anything queued on the event loop run first, so that the zeros below also cover
        // late callbacks.
        QTest::qWait(20);
        QCOMPARE(deliveries.size(), 0);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(server->hits(), 0);
    }

    // Four at once; each settled download lets the next queued one start,
    // in the order they were asked for.
    void ten_covers_four_at_a_time()
    {
        const QByteArray body = encode(solid(32, 32), "png");
        QStringList urls;
        for (int i = 0; i < 10; ++i) {
            const QString path = QStringLiteral("/c%1").arg(i);
            // The first four end 80 ms apart, so the followers start one by one.
            server->on("GET", path, Answer::text(200, body, "image/png").delay(i < 4 ? 80 * (i + 1) : 320));
            urls << server->url(path);
        }
        int settled = 0;
        int most_in_flight = 0;
        // Downloads in flight, counted by the cache when each request arrives: a
        // finished download frees its slot before its picture is decoded, so the
        // callbacks may lag one request behind.
        connect(server.get(), &FakeHttpServer::request_arrived, this, [&](const FakeHttpServer::Request&) {
            // Measured when a request arrives, as that is when the number of running downloads has
            // just gone up.
            most_in_flight = qMax(most_in_flight, cache->active());
        });
        QStringList order;
        for (const QString& url : urls) {
            cache->request(url, this, [&](const QString& got, const QImage& image) {
                ++settled;
                if (!image.isNull())
                    order << got;
            });
        }
        // Checked right after the loop: the first downloads start inside request itself, and the
        // other six stay queued.
        QCOMPARE(cache->active(), ImageCache::MAX_CONCURRENT);
        QTRY_COMPARE(settled, 10);
        QCOMPARE(most_in_flight, ImageCache::MAX_CONCURRENT);
        // Failed covers are not added to the list, so equality also shows that all ten arrived
        // with a picture.
        QCOMPARE(order, urls);
        QStringList asked;
        for (const FakeHttpServer::Request& request : server->requests())
            asked << server->url(request.path);
        QCOMPARE(asked, urls);
        QCOMPARE(cache->active(), 0);
    }

    void one_download_per_address()
    {
        server->on("GET", "/same", Answer::text(200, encode(solid(40, 30), "png"), "image/png").delay(50));
        const QString url = server->url(QStringLiteral("/same"));
        QSignalSpy loaded(cache.get(), &ImageCache::loaded);
        // Three owners, as when three rows of a list show the same cover.
        QObject rows[3];
        for (QObject& row : rows)
            cache->request(url, &row, recorder());
        QCOMPARE(cache->active(), 1);
        QTRY_COMPARE(deliveries.size(), 3);
        for (const Delivery& delivery : deliveries)
            QCOMPARE(delivery.image.size(), QSize(40, 30));
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(server->hits(QStringLiteral("/same")), 1);

        // From memory now: at once, no event, no traffic.
        cache->request(url, this, recorder());
        // Compared without waiting, so the fourth callback has to run inside request.
        QCOMPARE(deliveries.size(), 4);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(server->hits(QStringLiteral("/same")), 1);
    }

    void gone_owner_is_skipped()
    {
        server->on("GET", "/cover", Answer::text(200, encode(solid(16, 16), "png"), "image/png").delay(60));
        const QString url = server->url(QStringLiteral("/cover"));
        QSignalSpy loaded(cache.get(), &ImageCache::loaded);
        // Held by a pointer so that the owner can be destroyed in the middle of the download; the
        // 60 ms delay of the answer leaves time for that.
        auto removed = std::make_unique<QObject>();
        QObject kept;
        QStringList who;
        cache->request(url, removed.get(), [&](const QString&, const QImage&) { who << QStringLiteral("removed"); });
        cache->request(url, &kept, [&](const QString&, const QImage&) { who << QStringLiteral("kept"); });
        removed.reset();
        // Waits for the signal and not for a callback, since the point is which callbacks do not
        // come.
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(who, QStringList{QStringLiteral("kept")});
    }

    void timing_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("min_ms");
        QTest::addColumn<int>("max_ms");
        // A small PNG (a few hundred bytes) so that dripping ends in time.
        const QByteArray body = encode(noise(12, 12), "png");
        // Guards the arithmetic of the drip rows. Under 1000 bytes, steps of 100 every 100 ms
        // finish within a second, below the limit of 1.2 s. Over 400 bytes, steps of 40 every 150
        // ms need at least 1.5 s, beyond it.
        QVERIFY(body.size() > 400 && body.size() < 1000);
        // The bytes stop after the first 100, so the 0.3 s stall limit ends the download. The
        // upper bound of 1100 ms lies below the overall limit, which shows that it was not the
        // latter that ended it.
        QTest::newRow("stall after some bytes") << Answer::text(200, body, "image/png").stall(100) << false
                                                << 250 << 1100;
        // Nothing arrives at all, and the download still lasts until the overall limit. The lower
        // bound of 1150 ms would catch a stall limit that was already counting before the first
        // byte.
        QTest::newRow("silent server") << Answer::text(200, body, "image/png").delay(5000) << false << 1150
                                       << 3000;
        QTest::newRow("slow but steady") << Answer::text(200, body, "image/png").drip(100, 100) << true << 0
                                         << 1150;
        // The pauses of 150 ms stay under the stall limit, so only the overall limit can end this
        // one.
        QTest::newRow("steady but too long") << Answer::text(200, body, "image/png").drip(40, 150) << false
                                             << 1150 << 3000;
    }

    // A stall counts only once bytes flow; before that only the overall limit
    // applies, and it bounds the whole download.
    void timing()
    {
        QFETCH(Answer, answer);
        QFETCH(bool, succeeds);
        QFETCH(int, min_ms);
        QFETCH(int, max_ms);
        server->on("GET", "/slow", answer);
        const QString url = server->url(QStringLiteral("/slow"));
        QSignalSpy failed(cache.get(), &ImageCache::failed);
        QElapsedTimer clock;
        clock.start();
        cache->request(url, this, recorder());
        // Its 5 s are longer than the largest bound in the table, so a late answer fails on the
        // time check below, which prints the elapsed time.
        QTRY_COMPARE_WITH_TIMEOUT(deliveries.size(), 1, 5000);
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(!deliveries[0].image.isNull(), succeeds);
        QCOMPARE(failed.size(), succeeds ? 0 : 1);
        QVERIFY2(elapsed >= min_ms && elapsed <= max_ms, qPrintable(QString::number(elapsed)));
        // A download that was broken off must leave nothing under its final name, and the next
        // check extends that to the whole folder.
        QCOMPARE(QFile::exists(cache->cache_path(url)), succeeds);
        QCOMPARE(cache_files().size(), succeeds ? 1 : 0);
        QCOMPARE(cache->active(), 0);
    }

    void clear_disk_forces_a_new_download()
    {
        server->on("GET", "/cover", Answer::text(200, encode(solid(20, 20), "png"), "image/png"));
        const QString url = server->url(QStringLiteral("/cover"));
        QSignalSpy loaded(cache.get(), &ImageCache::loaded);
        cache->request(url, this, recorder());
        QTRY_COMPARE(loaded.size(), 1);
        // A sub-folder with a file in it, to show that clearing removes only the files directly in
        // the cache folder.
        QVERIFY(QDir(cache->folder()).mkdir(QStringLiteral("keep")));
        QFile inner(cache->folder() + QStringLiteral("/keep/inner.txt"));
        QVERIFY(inner.open(QIODevice::WriteOnly));
        inner.close();

        cache->clear_disk();
        QCOMPARE(cache_files(), QStringList());
        QVERIFY(inner.exists());
        // Null although the picture had been loaded: clear_disk has emptied the memory along with
        // the files, otherwise the next request would be answered without a download.
        QVERIFY(cache->get_cached(url).isNull());

        cache->request(url, this, recorder());
        QTRY_COMPARE(loaded.size(), 2);
        QCOMPARE(deliveries.size(), 2);
        QVERIFY(!deliveries[1].image.isNull());
        QCOMPARE(server->hits(QStringLiteral("/cover")), 2);
    }

    void clear_disk_of_a_missing_folder_keeps_memory()
    {
        server->on("GET", "/cover", Answer::text(200, encode(solid(20, 20), "png"), "image/png"));
        const QString url = server->url(QStringLiteral("/cover"));
        cache->request(url, this, recorder());
        QTRY_COMPARE(deliveries.size(), 1);
        // The folder is removed behind the cache's back. Clearing then finds nothing to clear and
        // leaves the images in memory alone, unlike the clearing in the test above.
        QVERIFY(QDir(cache->folder()).removeRecursively());
        cache->clear_disk();
        QVERIFY(!cache->get_cached(url).isNull());
    }

    // Disk files from an earlier run are decoded on the worker pool and
    // answered without traffic or event; one that no longer decodes is
    // fetched again and replaced.
    // A cache entry that is a FIFO or a link is not a cover: get_cached gives
    // nothing at once (never waits on a writer, never follows the link) and
    // a request fetches the cover afresh.
    void an_entry_that_is_not_a_plain_file_is_not_read_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::newRow("fifo") << true;
        QTest::newRow("link to a picture") << false;
    }

    void an_entry_that_is_not_a_plain_file_is_not_read()
    {
        QFETCH(bool, fifo);
        const QByteArray body = encode(solid(24, 24), "png");
        server->on("GET", "/cover", Answer::text(200, body, "image/png"));
        const QString url = server->url(QStringLiteral("/cover"));
        // mkfifo is a system call that takes bytes, so the path is encoded the way Qt encodes file
        // names. The folder already exists, as the cache made it when it was constructed.
        const QByteArray entry = QFile::encodeName(cache->cache_path(url));
        if (fifo) {
            QCOMPARE(::mkfifo(entry.constData(), 0600), 0);
        } else {
            // The link leads to a sound 24x24 picture, so following it would give an image and
            // fail the null check below. A link to nothing would prove little.
            const QString elsewhere = dir->filePath(QStringLiteral("elsewhere.png"));
            QFile picture(elsewhere);
            QVERIFY(picture.open(QIODevice::WriteOnly));
            picture.write(body);
            picture.close();
            QVERIFY(QFile::link(elsewhere, cache->cache_path(url)));
        }
        QElapsedTimer clock;
        clock.start();
        QVERIFY(cache->get_cached(url).isNull());
        // Opening a FIFO for reading normally blocks until somebody writes to it, and nobody does
        // here; an answer within the bound shows that the entry was not opened that way.
        QVERIFY(clock.elapsed() < 2000);
        cache->request(url, this, recorder());
        QTRY_COMPARE(deliveries.size(), 1);
        QCOMPARE(deliveries[0].image.size(), QSize(24, 24));
        QCOMPARE(server->hits(QStringLiteral("/cover")), 1);
        // The fetched cover has taken the place of the entry. isFile follows links and is true for
        // a link to a file, so the second condition is needed to tell that the link itself is
        // gone.
        QVERIFY(QFileInfo(cache->cache_path(url)).isFile() && !QFileInfo(cache->cache_path(url)).isSymLink());
    }

    void disk_level()
    {
        const QByteArray body = encode(solid(24, 24), "png");
        server->on("GET", "/good", Answer::text(200, body, "image/png"));
        server->on("GET", "/spoiled", Answer::text(200, body, "image/png"));
        const QString good = server->url(QStringLiteral("/good"));
        const QString spoiled = server->url(QStringLiteral("/spoiled"));
        for (const QString& url : {good, spoiled}) {
            QFile file(cache->cache_path(url));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Fills the cache folder by hand, as an earlier run would have left it: one whole
            // picture and one cut in half. Each file is closed at the end of its turn, before the
            // cache reads it.
            file.write(url == good ? body : body.left(body.size() / 2));
        }
        QSignalSpy loaded(cache.get(), &ImageCache::loaded);

        cache->request(good, this, recorder());
        // Nothing yet, although the file is there: request does not decode on the calling thread,
        // and the address counts as pending until the decoded image comes back.
        QCOMPARE(deliveries.size(), 0);
        QVERIFY(cache->is_pending(good));
        QTRY_COMPARE(deliveries.size(), 1);
        QCOMPARE(deliveries[0].image.size(), QSize(24, 24));
        // The signal reports downloads only. A cover read from disk reaches its waiter through the
        // callback alone.
        QCOMPARE(loaded.size(), 0);
        cache->request(good, this, recorder());
        QCOMPARE(deliveries.size(), 2);  // from memory now, at once

        cache->request(spoiled, this, recorder());
        QCOMPARE(deliveries.size(), 2);
        // The caller notices nothing of the broken file: no null image comes in between, just one
        // delivery after the new download.
        QTRY_COMPARE(deliveries.size(), 3);
        QCOMPARE(deliveries[2].image.size(), QSize(24, 24));
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(server->hits(QStringLiteral("/good")), 0);
        QCOMPARE(server->hits(QStringLiteral("/spoiled")), 1);
        QFile file(cache->cache_path(spoiled));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body);
    }

    void user_agent_is_configurable()
    {
        server->on("GET", "/cover", Answer::text(200, encode(solid(4, 4), "png"), "image/png"));
        cache->set_user_agent(QStringLiteral("Tundrel/9.9"));
        cache->prefetch(server->url(QStringLiteral("/cover")));
        // A prefetch has no callback, so the test asks repeatedly until the cover is there.
        QTRY_VERIFY(!cache->get_cached(server->url(QStringLiteral("/cover"))).isNull());
        QCOMPARE(server->last_request().header("User-Agent"), QByteArray("Tundrel/9.9"));
    }

    // The memory level keeps the most recently used images within its
    // limit; one that fell out comes back from the disk, not the network.
    void memory_is_bounded()
    {
        const QByteArray body = encode(noise(100, 100), "png");  // 40 000 bytes decoded
        QStringList urls;
        for (int i = 0; i < 5; ++i) {
            const QString path = QStringLiteral("/c%1").arg(i);
            server->on("GET", path, Answer::text(200, body, "image/png"));
            urls << server->url(path);
        }
        // Room for two decoded images: two take 80 000 bytes, and a third would make it 120 000.
        cache->set_memory_limit(100'000);
        for (const QString& url : urls) {
            cache->request(url, this, recorder());
            // Waits for each cover before asking for the next, so the order of use is the order of
            // the list and the last two, 3 and 4, are the ones left.
            QTRY_VERIFY(!cache->is_pending(url));
        }
        QCOMPARE(deliveries.size(), 5);
        QCOMPARE(cache->memory_count(), 2);
        QVERIFY(cache->memory_bytes() <= cache->memory_limit());
        // cached looks at the memory only, whereas get_cached would read the file back; the check
        // that the file exists shows the difference.
        QVERIFY(cache->cached(urls[0]).isNull());
        QVERIFY(!cache->cached(urls[4]).isNull());
        QVERIFY(QFile::exists(cache->cache_path(urls[0])));

        // Using one keeps it: the older one goes next.
        QVERIFY(!cache->cached(urls[3]).isNull());
        cache->request(urls[0], this, recorder());
        QTRY_COMPARE(deliveries.size(), 6);
        QCOMPARE(deliveries.last().image.size(), QSize(100, 100));
        // Still the five downloads from the start, so the sixth delivery was read from disk.
        QCOMPARE(server->hits(), 5);
        QVERIFY(!cache->cached(urls[3]).isNull());
        // The lookup of number 3 just before the request made it the more recent of the two, so
        // number 4 had to make room for number 0.
        QVERIFY(cache->cached(urls[4]).isNull());

        // An image larger than the whole limit is delivered but not kept.
        cache->set_memory_limit(1000);
        // Lowering the limit drops images at once and does not wait for the next one to be stored.
        QCOMPARE(cache->memory_count(), 0);
        cache->request(urls[1], this, recorder());
        QTRY_COMPARE(deliveries.size(), 7);
        QVERIFY(!deliveries.last().image.isNull());
        QCOMPARE(cache->memory_count(), 0);
    }

    // A frame gets the picture at its own size, cut from the middle; the
    // result is kept for the next row of that size, and a gone owner hears
    // nothing even when it goes while the picture is being scaled.
    void scaled_for_the_frame()
    {
        // Three equal parts, red, green and red. Covering a square frame takes the middle 100x100,
        // which is columns 100 to 199 and so exactly the green part.
        QImage wide(300, 100, QImage::Format_RGB32);
        wide.fill(Qt::red);
        for (int y = 0; y < 100; ++y)
            for (int x = 100; x < 200; ++x)
                wide.setPixel(x, y, qRgb(0, 200, 0));
        server->on("GET", "/wide", Answer::text(200, encode(wide, "png"), "image/png"));
        const QString url = server->url(QStringLiteral("/wide"));
        cache->prefetch(url);
        // The full image has to be in memory first, so that the requests below involve scaling and
        // no download.
        QTRY_VERIFY(!cache->cached(url).isNull());
        auto gone = std::make_unique<QObject>();
        int heard_by_gone = 0;
        cache->request_scaled(url, QSize(40, 40), gone.get(), [&](const QString&, const QImage&) { ++heard_by_gone; });
        cache->request_scaled(url, QSize(40, 40), this, recorder());
        // Even with the image in memory the scaling is done elsewhere.
        QVERIFY(deliveries.isEmpty());
        // The owner goes after its request was accepted but before the event loop has run, so its
        // callback has to be dropped on the way back.
        gone.reset();
        QTRY_COMPARE(deliveries.size(), 1);
        // Makes sure that no scaling is still running when the calls of the destroyed owner are
        // counted.
        cache->wait_for_workers();
        QCOMPARE(heard_by_gone, 0);
        const QImage shown = deliveries[0].image;
        QCOMPARE(shown.size(), QSize(40, 40));
        // Two points near opposite corners and one in the middle. Squeezing the whole picture into
        // the frame would make both corners red; the loose bounds allow for a little red mixed in
        // at the cut.
        for (const QPoint& at : {QPoint(2, 2), QPoint(20, 20), QPoint(37, 37)})
            QVERIFY2(qGreen(shown.pixel(at)) > 150 && qRed(shown.pixel(at)) < 60, qPrintable(QString::number(shown.pixel(at), 16)));
        QCOMPARE(cache->cached_scaled(url, QSize(40, 40)).size(), QSize(40, 40));
        // The scaled copies are kept by size as well as by address, and one of 40x40 does not
        // answer for 30x30.
        QVERIFY(cache->cached_scaled(url, QSize(30, 30)).isNull());
        // The stored image stays the full one.
        QCOMPARE(cache->cached(url).size(), QSize(300, 100));
        QCOMPARE(server->hits(), 1);
    }

    void cover_crop_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("target");
        QTest::newRow("square down") << QSize(512, 512) << QSize(88, 88);
        // The frame is square, so the middle 1024x1024 is used and then shrunk to 72x72.
        QTest::newRow("wide down") << QSize(2048, 1024) << QSize(72, 72);
        // Here the middle 20x20 is used and enlarged 3.2 times; a small cover fills the frame too
        // and does not keep its own size.
        QTest::newRow("tall up") << QSize(20, 60) << QSize(64, 64);
        QTest::newRow("same") << QSize(64, 64) << QSize(64, 64);
        // The frame is twice as wide as it is high, so a strip of 100x50 is cut out of the square
        // and enlarged to 176x88.
        QTest::newRow("wide frame") << QSize(100, 100) << QSize(176, 88);
    }

    void cover_crop()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        QImage image(source, QImage::Format_RGB32);
        image.fill(qRgb(10, 120, 200));
        const QImage covered = ImageCache::cover_crop(image, target);
        QCOMPARE(covered.size(), target);
        // Also expected where source and target have the same size, so such an image cannot be
        // passed through in its RGB32 format.
        QCOMPARE(covered.format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(QColor(covered.pixel(target.width() / 2, target.height() / 2)), QColor(10, 120, 200));
        QVERIFY(ImageCache::cover_crop(QImage(), target).isNull());
        // A missing picture or an invalid frame size gives a null image, so callers can pass
        // either without checking first.
        QVERIFY(ImageCache::cover_crop(image, QSize()).isNull());
    }

    // Closing with downloads in flight calls nobody back and leaves no
    // half-written file.
    void closing_mid_download()
    {
        // This one stops in the middle of its body and /b has sent nothing yet, which covers both
        // states in which a download can be cut off.
        server->on("GET", "/a", Answer::text(200, encode(noise(64, 64), "png"), "image/png").stall(200));
        server->on("GET", "/b", Answer::text(200, encode(solid(8, 8), "png"), "image/png").delay(5000));
        cache->request(server->url(QStringLiteral("/a")), this, recorder());
        cache->request(server->url(QStringLiteral("/b")), this, recorder());
        QTRY_COMPARE(server->hits(), 2);
        // Long enough for the first bytes to arrive, but well below the 0.3 s stall limit, so the
        // download is still open when the cache goes.
        QTest::qWait(50);
        // Copied first, because the cache is gone by the time the folder is listed.
        const QString folder = cache->folder();
        cache.reset();
        QTest::qWait(100);
        QCOMPARE(deliveries.size(), 0);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    }

    // A callback may take the cache down; the rest of the settling stops.
    void callback_destroying_the_cache()
    {
        server->on("GET", "/cover", Answer::text(200, encode(solid(8, 8), "png"), "image/png"));
        server->on("GET", "/next", Answer::text(200, encode(solid(8, 8), "png"), "image/png"));
        int calls = 0;
        const QString url = server->url(QStringLiteral("/cover"));
        cache->request(url, this, [&](const QString&, const QImage&) {
            ++calls;
            // Destroys the cache from within its own delivery. After each callback the cache
            // therefore has to find out whether it still exists before it touches its members or
            // goes on to the next waiter.
            cache.reset();
        });
        cache->request(url, this, [&](const QString&, const QImage&) { ++calls; });
        QTRY_VERIFY(!cache);
        // Gives the second waiter time to be called by mistake; the count has to stay at 1.
        QTest::qWait(50);
        QCOMPARE(calls, 1);
    }
};

// Runs on a QCoreApplication, which supplies the event loop for network and timers without needing
// a display; QImage works without one too. The .moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(ImageCacheTest)
#include "image_cache_test.moc"
