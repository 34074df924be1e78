/*
 * Compares the text cache with QFontMetricsF, which gives the true width of a text in a font.
 * Every comparison is exact, so a cached width may differ neither by rounding nor by belonging to
 * another font or text. The laid-out text has to agree with the same widths to within a pixel.
 */
#include "support/test_main.h"

#include "ui/widgets/text_cache.h"

#include <QFontMetricsF>

#include <cmath>

class TextCacheTest : public QObject {
    Q_OBJECT

    static QFont sized(int pixels)
    {
        QFont font;
        font.setPixelSize(pixels);
        return font;
    }

private Q_SLOTS:
    void widths_are_the_fonts_own()
    {
        const QStringList texts = {QStringLiteral("120 BPM"), QStringLiteral("🔍 сложности: Easy, Expert+"),
                                   QStringLiteral("скачиваний 12 тыс."), QString()};
        // The second round repeats the same questions, so answers the cache has kept are checked
        // as well as fresh ones.
        for (int round = 0; round < 2; ++round) {
            for (const int pixels : {12, 24}) {
                for (const QString& text : texts)
                    QCOMPARE(TextCache::advance(sized(pixels), text), QFontMetricsF(sized(pixels)).horizontalAdvance(text));
            }
        }
        QVERIFY(TextCache::advance(sized(24), texts.first()) > TextCache::advance(sized(12), texts.first()));
        const QStaticText laid = TextCache::laid_out(sized(24), texts.first());
        QCOMPARE(laid.text(), texts.first());
        QVERIFY(std::abs(laid.size().width() - TextCache::advance(sized(24), texts.first())) < 1.0);
    }

    void many_fonts_never_mix_their_widths()
    {
        // More fonts than the cache numbers: a number given anew must not
        // answer with the width an earlier font left under it.
        const QString text = QStringLiteral("Kasai Drive");
        for (int pixels = 6; pixels < 6 + 300; ++pixels)
            QCOMPARE(TextCache::advance(sized(pixels), text), QFontMetricsF(sized(pixels)).horizontalAdvance(text));
        // Goes back to nine of the early and late sizes, 6, 43, 80 and so on to 302, after all 300
        // have passed through.
        for (int pixels = 6; pixels < 6 + 300; pixels += 37)
            QCOMPARE(TextCache::advance(sized(pixels), text), QFontMetricsF(sized(pixels)).horizontalAdvance(text));
    }
};

QTEST_MAIN(TextCacheTest)
#include "text_cache_test.moc"
