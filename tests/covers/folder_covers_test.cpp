/*
 * Writes small generated pictures to a temporary folder, asks for them as covers of a given size
 * and checks what comes back. Answers arrive later through a callback, so a helper turns each
 * request into a blocking call by running the event loop until the callback fires. The tests share
 * one temporary folder but use separate thumbnail folders, so the file counts of one are not
 * disturbed by another.
 */
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "covers/folder_covers.h"

namespace {

// Encodes in memory so that data rows can carry the bytes and alter them before they reach the
// disk.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage two_halves(int width, int height)
{
    // Left half red, right half blue: a centred cut of a wide picture keeps both.
    QImage image(width, height, QImage::Format_RGB32);
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            image.setPixelColor(x, y, x < width / 2 ? QColor(Qt::red) : QColor(Qt::blue));
    return image;
}

// Opening for writing truncates, so this also replaces an existing picture. A short write counts
// as failure.
bool write(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

}  // namespace

class FolderCoversTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    // The picture, or a null one; a 1x1 one when the answer came too early or never.
    QImage request(FolderCovers& covers, const QString& file, QSize size)
    {
        QImage got;
        bool answered = false;
        covers.request(file, size, this, [&](const QImage& image) {
            got = image;
            answered = true;
        });
        // Never before request returns, so a row binding its cover is not re-entered.
        if (answered)
            return QImage(1, 1, QImage::Format_Mono);
        // Processes events while waiting, up to 10 seconds. The 1x1 picture is not null, so a
        // timeout cannot pass for a refusal where a null picture is expected.
        if (!QTest::qWaitFor([&answered] { return answered; }, 10000))
            return QImage(1, 1, QImage::Format_Mono);
        return got;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void decodes_and_cuts_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("made");
        QTest::newRow("png, wide") << encoded(two_halves(300, 100), "PNG") << true;
        QTest::newRow("jpeg, decoded smaller") << encoded(two_halves(2000, 1000), "JPG") << true;
        QTest::newRow("not a picture") << QByteArray("<html>no</html>") << false;
        QTest::newRow("empty") << QByteArray() << false;
        // A header that announces a giant picture is refused before decoding.
        QByteArray giant = encoded(QImage(4, 4, QImage::Format_RGB32), "PNG");
        // In a PNG the width is a big-endian number at bytes 16 to 19, so 00 01 00 00 reads as
        // 65536. The height stays 4.
        giant[16] = 0x00; giant[17] = 0x01; giant[18] = 0x00; giant[19] = 0x00;  // width 65536
        QTest::newRow("announces a giant picture") << giant << false;
    }

    void decodes_and_cuts()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, made);
        // The row's tag keeps the files apart. The name carries no image suffix, so the format has
        // to be found from the content.
        const QString file = _dir.filePath(QStringLiteral("cover-%1").arg(QTest::currentDataTag()));
        QVERIFY(write(file, bytes));
        FolderCovers covers(_dir.filePath(QStringLiteral("thumbs")));
        const QImage image = request(covers, file, QSize(40, 40));
        QCOMPARE(!image.isNull(), made);
        if (!made)
            return;
        QCOMPARE(image.size(), QSize(40, 40));
        // The 300x100 picture is cut to columns 100 to 199, with the colours meeting at 150. Pixel
        // 5 of 40 then comes from about column 113 and pixel 35 from about 188, one in each half.
        // The limit of 200 leaves room for JPEG loss and scaling.
        QVERIFY(image.pixelColor(5, 20).red() > 200);
        QVERIFY(image.pixelColor(35, 20).blue() > 200);
        // Held now, without the worker.
        QCOMPARE(covers.cached(file, QSize(40, 40)).size(), QSize(40, 40));
    }

    void keeps_a_small_picture_across_runs()
    {
        const QString file = _dir.filePath(QStringLiteral("kept.png"));
        QVERIFY(write(file, encoded(two_halves(256, 256), "PNG")));
        const QString thumbs = _dir.filePath(QStringLiteral("kept-thumbs"));
        {
            // The block destroys the first object before the folder is counted, so what is found
            // there has outlived it.
            FolderCovers covers(thumbs);
            QVERIFY(!request(covers, file, QSize(64, 64)).isNull());
        }
        QCOMPARE(QDir(thumbs).entryList(QDir::Files).size(), 1);
        const QString thumb = thumbs + QLatin1Char('/') + FolderCovers::thumb_name(file, QSize(64, 64));
        QVERIFY(QFileInfo::exists(thumb));

        // A new picture under the same name is made again, not taken from the old one.
        QThread::msleep(20);
        // The pause before this write gives the new picture a later modification time.
        QVERIFY(write(file, encoded(QImage(256, 256, QImage::Format_RGB32), "PNG")));
        // Path and size are the same as before, so the different name must come from the state of
        // the file itself.
        QVERIFY(FolderCovers::thumb_name(file, QSize(64, 64)) != QFileInfo(thumb).fileName());
        FolderCovers again(thumbs);
        QVERIFY(!request(again, file, QSize(64, 64)).isNull());
        // The old thumbnail stays beside the new one, which makes two.
        QCOMPARE(QDir(thumbs).entryList(QDir::Files).size(), 2);
    }

    void never_follows_a_link()
    {
        const QString target = _dir.filePath(QStringLiteral("target.png"));
        // The target is a valid picture, so a null answer below is due to the link and not to the
        // content.
        QVERIFY(write(target, encoded(two_halves(64, 64), "PNG")));
        const QString link = _dir.filePath(QStringLiteral("link.png"));
        QVERIFY(QFile::link(target, link));
        FolderCovers covers(_dir.filePath(QStringLiteral("link-thumbs")));
        QVERIFY(request(covers, link, QSize(32, 32)).isNull());
    }

    void answers_every_waiter_once()
    {
        const QString file = _dir.filePath(QStringLiteral("shared.png"));
        QVERIFY(write(file, encoded(two_halves(128, 128), "PNG")));
        FolderCovers covers(_dir.filePath(QStringLiteral("shared-thumbs")));
        int answers = 0;
        auto* gone = new QObject;
        covers.request(file, QSize(20, 20), this, [&](const QImage&) { ++answers; });
        // Adds 100 so that a callback run for the deleted object would be unmistakable: the sum
        // would be 102 instead of 2.
        covers.request(file, QSize(20, 20), gone, [&](const QImage&) { answers += 100; });
        covers.request(file, QSize(20, 20), this, [&](const QImage&) { ++answers; });
        // Three requests for the same file and size count as one pending job. No events have run
        // since the first request, so no answer has been delivered yet.
        QCOMPARE(covers.pending(), 1);
        delete gone;  // a row that went: its callback is dropped
        QTRY_COMPARE(answers, 2);
        QCOMPARE(covers.pending(), 0);
    }
};

// The generated moc file is included below because the class is declared in this source; without
// it the private slots could not be found and run.
QTEST_MAIN(FolderCoversTest)
#include "folder_covers_test.moc"
