/*
 * Checks how a card and the spacer beside it split a row: the layout's stretches are compared in
 * thousandths for three shares, and the default share is also measured in pixels on a shown row.
 */
#include "support/test_main.h"

#include "ui/widgets/narrow_row.h"

#include <QHBoxLayout>
#include <QWidget>

#include <memory>

class NarrowRowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void narrow_row_data()
    {
        QTest::addColumn<double>("share");
        QTest::addColumn<int>("card_stretch");
        QTest::addColumn<int>("spacer_stretch");
        QTest::newRow("default") << LayoutMode::NARROW_SHARE << 760 << 240;
        QTest::newRow("full share keeps a sliver") << 1.0 << 1000 << 10;
        QTest::newRow("half") << 0.5 << 500 << 500;
    }
    void narrow_row()
    {
        QFETCH(double, share);
        auto* card = new QWidget;
        // The card sits in the row's layout, so the row is its parent and deletes it; the row
        // alone needs an owner.
        std::unique_ptr<QWidget> row(LayoutMode::narrow_row(card, share));
        auto* layout = qobject_cast<QHBoxLayout*>(row->layout());
        QVERIFY(layout);
        QCOMPARE(layout->count(), 2);
        QCOMPARE(layout->itemAt(0)->widget(), card);
        QTEST(layout->stretch(0), "card_stretch");
        QTEST(layout->stretch(1), "spacer_stretch");
        QVERIFY(layout->itemAt(1)->widget()->testAttribute(Qt::WA_TransparentForMouseEvents));
        if (share == LayoutMode::NARROW_SHARE) {
            // At 1000 pixels one stretch unit is one pixel, provided margins and spacing take
            // none.
            row->resize(1000, 80);
            row->show();
            QVERIFY(QTest::qWaitForWindowExposed(row.get()));
            QCOMPARE(card->width(), 760);
        }
    }
};

QTEST_MAIN(NarrowRowTest)
#include "narrow_row_test.moc"
