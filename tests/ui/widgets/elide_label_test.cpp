/*
 * Puts texts of many lengths through one label per row and compares the text it shows with what
 * QFontMetrics::elidedText gives for the same font and width. The label starts with a placeholder
 * and then takes the row's text, half the width and a larger font, and the two must agree after
 * every step. The data function supplies the rows that the test function of the same name fetches.
 */
#include "support/pixel_font.h"
#include "support/test_main.h"

#include "ui/widgets/elide_label.h"

#include <QFontMetrics>

// The label cuts exactly where the font's own eliding cuts, whichever way
// it measures the text first.
class ElideLabelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cuts_as_the_font_does_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("spare");  // the label's width less the text's own
        const QString title = QStringLiteral("Кошка на крыше — Camellia (Extended Mix)");
        QTest::newRow("wide enough") << title << 40;
        QTest::newRow("exactly wide enough") << title << 0;
        QTest::newRow("a pixel short") << title << -1;
        QTest::newRow("half") << title << -200;
        QTest::newRow("empty") << QString() << 10;
        // The length is built from the label's own limit, so the text stays 50 characters past it
        // if the constant changes.
        QTest::newRow("long") << QString(ElideLabel::WHOLE_LAYOUT_LIMIT + 50, QChar(u'ж')) << -100;
        QTest::newRow("trailing blanks, a pixel short") << QStringLiteral("Kasai Drive    ") << -1;
        QTest::newRow("trailing blanks, a blank short") << QStringLiteral("Kasai Drive    ") << -6;
        QTest::newRow("two lines") << QStringLiteral("первая\nвторая") << 20;
    }
    void cuts_as_the_font_does()
    {
        QFETCH(QString, text);
        QFETCH(int, spare);
        ElideLabel label(QStringLiteral("до того"));
        label.setFont(pixel_font(16));
        label.setContentsMargins(0, 0, 0, 0);
        const QFontMetrics metrics(label.font());
        // Keeps the width positive when a negative spare exceeds the measured text.
        const int width = std::max(1, metrics.horizontalAdvance(text) + spare);
        label.resize(width, 30);
        QCOMPARE(label.shown_text(), metrics.elidedText(QStringLiteral("до того"), Qt::ElideRight, width));
        label.setText(text);
        QCOMPARE(label.shown_text(), metrics.elidedText(text, Qt::ElideRight, width));
        // A new width and a new font cut it again.
        label.resize(width / 2, 30);
        QCOMPARE(label.shown_text(), metrics.elidedText(text, Qt::ElideRight, width / 2));
        label.setFont(pixel_font(24));
        QCOMPARE(label.shown_text(), QFontMetrics(pixel_font(24)).elidedText(text, Qt::ElideRight, width / 2));
        // Cutting affects only what is shown; text() still returns the full string.
        QCOMPARE(label.text(), text);
    }
};

QTEST_MAIN(ElideLabelTest)
#include "elide_label_test.moc"
