// The cover body limit against a server faster than the interface thread.

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include "support/flood_server.h"
#include "covers/image_cache.h"

class ImageCacheLimitsTest : public QObject {
    Q_OBJECT

private slots:
    void cover_limit_holds_at_any_server_speed()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        ImageCache::Timing timing;
        timing.timeout = 20.0;
        timing.stall_seconds = 5.0;
        ImageCache cache(dir.filePath(QStringLiteral("covers")), timing);
        const qint64 before = peak_resident_bytes();
        FloodServer flood(512LL << 20, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\n\r\n");
        bool delivered = false;
        QImage image;
        cache.request(flood.url("/cover.jpg"), nullptr, [&](const QString&, const QImage& got) {
            delivered = true;
            image = got;
        });
        // The interface thread is busy for a while, as on a headset decoding
        // covers; the network thread must not pile the body up meanwhile.
        QTimer::singleShot(100, &cache, [] { QThread::msleep(1500); });
        QTRY_VERIFY_WITH_TIMEOUT(delivered, 20000);
        qInfo("grown %lld MiB, sent %lld MiB", (peak_resident_bytes() - before) >> 20, flood.sent() >> 20);
        QVERIFY(image.isNull());
        const qint64 grown = peak_resident_bytes() - before;
        QVERIFY2(grown < 128LL << 20, qPrintable(QString::number(grown >> 20) + " MiB"));
    }
};

QTEST_GUILESS_MAIN(ImageCacheLimitsTest)
#include "image_cache_limits_test.moc"
