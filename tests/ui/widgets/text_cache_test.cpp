/*
 * Holds the text cache to the font's own measurements. Widths from the cache are compared with
 * fresh QFontMetricsF results for repeated requests, for texts summed word by word, and for more
 * fonts than the cache can number at once. The fonts come from pixel_font(), so a test varies just
 * the pixel size.
 */
#include "support/pixel_font.h"
#include "support/test_main.h"

#include "ui/widgets/text_cache.h"

#include <QFontMetricsF>

#include <cmath>

class TextCacheTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void widths_are_the_fonts_own()
    {
        const QStringList texts = {QStringLiteral("120 BPM"), QStringLiteral("🔍 сложности: Easy, Expert+"),
                                   QStringLiteral("скачиваний 12 тыс."), QString()};
        // The second round repeats the same requests, so widths kept from the first are checked
        // too. Alternating two sizes catches a width stored without regard to its font.
        for (int round = 0; round < 2; ++round) {
            for (const int pixels : {12, 24}) {
                for (const QString& text : texts)
                    QCOMPARE(TextCache::advance(pixel_font(pixels), text), QFontMetricsF(pixel_font(pixels)).horizontalAdvance(text));
            }
        }
        QVERIFY(TextCache::advance(pixel_font(24), texts.first()) > TextCache::advance(pixel_font(12), texts.first()));
        const QStaticText laid = TextCache::laid_out(pixel_font(24), texts.first());
        QCOMPARE(laid.text(), texts.first());
        QVERIFY(std::abs(laid.size().width() - TextCache::advance(pixel_font(24), texts.first())) < 1.0);
    }

    void words_add_up_to_the_whole_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QChar>("separator");
        QTest::newRow("chip") << QStringLiteral("120 BPM") << QChar(u' ');
        QTest::newRow("emoji chip") << QStringLiteral("🔍 сложности: Normal, Expert+") << QChar(u' ');
        // The non-breaking space is the separator here, which splits this text into four words
        // with three gaps.
        QTest::newRow("statistics item") << QStringLiteral("скачиваний\u00A0248.8\u00A0тыс.\u00A0·") << QChar(QChar::Nbsp);
        QTest::newRow("one word") << QStringLiteral("Ranked") << QChar(u' ');
        QTest::newRow("empty") << QString() << QChar(u' ');
    }
    void words_add_up_to_the_whole_text()
    {
        QFETCH(QString, text);
        QFETCH(QChar, separator);
        const QFont font = pixel_font(14);
        const double whole = QFontMetricsF(font).horizontalAdvance(text);
        // Words measured apart miss any kerning across the joins, so the sum may differ slightly
        // from the whole. Empty text has to give 0.
        QVERIFY2(std::abs(TextCache::words_advance(font, text, separator) - whole) < 0.5,
                 qPrintable(QStringLiteral("%1 vs %2").arg(TextCache::words_advance(font, text, separator)).arg(whole)));
    }

    void many_fonts_never_mix_their_widths()
    {
        // More fonts than the cache numbers: a number given anew must not
        // answer with the width an earlier font left under it.
        const QString text = QStringLiteral("Kasai Drive");
        for (int pixels = 6; pixels < 6 + 300; ++pixels)
            QCOMPARE(TextCache::advance(pixel_font(pixels), text), QFontMetricsF(pixel_font(pixels)).horizontalAdvance(text));
        // Going back to sizes 6, 43, 80 and so on up to 302 asks again for fonts whose numbers
        // later ones may have taken over.
        for (int pixels = 6; pixels < 6 + 300; pixels += 37)
            QCOMPARE(TextCache::advance(pixel_font(pixels), text), QFontMetricsF(pixel_font(pixels)).horizontalAdvance(text));
    }
};

QTEST_MAIN(TextCacheTest)
#include "text_cache_test.moc"
