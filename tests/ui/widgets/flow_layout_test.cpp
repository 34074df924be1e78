/*
 * Places boxes of known size in a flow layout and compares the resulting rectangles with ones
 * worked out by hand. The cases cover wrapping, hidden items, alignment, expanding items and
 * margins. The parents are never shown; each test calls setGeometry() itself, so the numbers do
 * not depend on a window system or on pending layout events.
 */
#include "support/test_main.h"

#include "ui/widgets/flow_layout.h"

#include <QWidget>

// Fixed-size boxes make the geometry exact.
class FlowLayoutTest : public QObject {
    Q_OBJECT

    static QWidget* box(QWidget* parent, int width, int height,
                        QSizePolicy::Policy horizontal = QSizePolicy::Fixed)
    {
        // The parent owns the box and deletes it, so the tests keep plain pointers.
        auto* widget = new QWidget(parent);
        widget->setMinimumSize(width, height);
        widget->setSizePolicy(horizontal, QSizePolicy::Fixed);
        widget->resize(width, height);
        // sizeHint of a plain widget is invalid; the minimum size stands in.
        return widget;
    }

private Q_SLOTS:
    void wraps_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<QRect>>("expected");
        // A box shorter than its line is centred in it: (40 - 30) / 2 puts the 30 high boxes at y
        // 5. All three need 3 * 100 + 2 * 10 = 320 pixels.
        QTest::addColumn<int>("height");
        // Boxes 100x30, 100x40, 100x30 with gaps 10 (horizontal) and 6 (vertical).
        QTest::newRow("one line") << 320
                                  << QList<QRect>{{0, 5, 100, 30}, {110, 0, 100, 40}, {220, 5, 100, 30}}
                                  << 40;
        // One pixel less than 320 sends the third box to a new line at 40 + 6 = 46, and the height
        // becomes 46 + 30 = 76.
        QTest::newRow("exactly two fit") << 319
                                         << QList<QRect>{{0, 5, 100, 30}, {110, 0, 100, 40}, {0, 46, 100, 30}}
                                         << 76;
        // Two boxes would need 210. The lines start at 0, 30 + 6 = 36 and 36 + 40 + 6 = 82, and
        // end at 82 + 30 = 112.
        QTest::newRow("one per line") << 150
                                      << QList<QRect>{{0, 0, 100, 30}, {0, 36, 100, 40}, {0, 82, 100, 30}}
                                      << 112;
    }
    void wraps()
    {
        QFETCH(int, width);
        QFETCH(QList<QRect>, expected);
        QWidget parent;
        auto* flow = new FlowLayout(&parent, 10, 6);
        QList<QWidget*> boxes{box(&parent, 100, 30), box(&parent, 100, 40), box(&parent, 100, 30)};
        for (QWidget* widget : boxes)
            flow->addWidget(widget);
        QVERIFY(flow->hasHeightForWidth());
        // QTEST compares the value with the "height" column of the current row.
        QTEST(flow->heightForWidth(width), "height");
        flow->setGeometry(QRect(0, 0, width, 200));
        for (int i = 0; i < boxes.size(); ++i)
            QCOMPARE(boxes.at(i)->geometry(), expected.at(i));
    }

    void hidden_items_take_no_room()
    {
        QWidget parent;
        auto* flow = new FlowLayout(&parent, 8, 8);
        QWidget* first = box(&parent, 50, 20);
        QWidget* hidden = box(&parent, 500, 20);
        QWidget* last = box(&parent, 50, 20);
        for (QWidget* widget : {first, hidden, last})
            flow->addWidget(widget);
        // With the parent never shown, isVisible() is false for all the boxes; only this explicit
        // hide sets the middle one apart.
        hidden->hide();
        flow->setGeometry(QRect(0, 0, 200, 100));
        // Neither the hidden box nor a second gap counts: 50 + 8 = 58.
        QCOMPARE(last->geometry(), QRect(58, 0, 50, 20));
        QCOMPARE(flow->sizeHint(), QSize(108, 20));
        QCOMPARE(flow->heightForWidth(200), 20);
    }

    void alignment_and_expanding()
    {
        QWidget parent;
        auto* flow = new FlowLayout(&parent, 10, 10);
        QWidget* a = box(&parent, 40, 20);
        QWidget* b = box(&parent, 40, 20);
        flow->addWidget(a);
        flow->addWidget(b);
        flow->setAlignment(Qt::AlignRight);
        flow->setGeometry(QRect(0, 0, 200, 50));
        // The line is 40 + 10 + 40 = 90 wide, so it moves right by 200 - 90 = 110.
        QCOMPARE(a->geometry(), QRect(110, 0, 40, 20));
        QCOMPARE(b->geometry(), QRect(160, 0, 40, 20));

        // An expanding item takes the rest of its line; alignment has nothing to move.
        a->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The rectangle does not change, so the layout has to be told that its items did.
        flow->invalidate();
        flow->setGeometry(QRect(0, 0, 200, 50));
        // The other box and the gap leave 200 - 40 - 10 = 150.
        QCOMPARE(a->geometry(), QRect(0, 0, 150, 20));
        QCOMPARE(b->geometry(), QRect(160, 0, 40, 20));
    }

    void margins_count()
    {
        QWidget parent;
        auto* flow = new FlowLayout(&parent, 5, 5);
        flow->setContentsMargins(7, 3, 7, 3);
        QWidget* a = box(&parent, 60, 20);
        QWidget* b = box(&parent, 60, 20);
        flow->addWidget(a);
        flow->addWidget(b);
        // Room for one box inside the margins: 60 + 7 + 7 by 20 + 3 + 3.
        QCOMPARE(flow->minimumSize(), QSize(74, 26));
        // The margins leave 86 of the 100 pixels and two boxes need 125, so they take two lines.
        // The second starts at 3 + 20 + 5 = 28.
        QCOMPARE(flow->heightForWidth(100), 3 + 20 + 5 + 20 + 3);
        flow->setGeometry(QRect(0, 0, 100, 60));
        QCOMPARE(b->geometry(), QRect(7, 28, 60, 20));
    }
};

QTEST_MAIN(FlowLayoutTest)
#include "flow_layout_test.moc"
