#include "support/test_main.h"

#include "ui/shell/app_theme.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/drag_state.h"
#include "ui/widgets/virtual_list.h"

#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

#include <memory>

// A list of labels whose heights vary with their row (40, 60 or 80 pixels),
// as map rows with one, two or three lines do; the estimate is off on
// purpose, so every measurement moves what lies below.
class VirtualListTest : public QObject {
    Q_OBJECT

    struct Fixture {
        std::unique_ptr<QWidget> window;
        DragScrollContainer* scroll = nullptr;
        VirtualList* list = nullptr;
        QWidget* header = nullptr;
        QStringList data;
        int made = 0;
        int alive = 0;
    };

    static int height_of(int index) { return 40 + (index % 3) * 20; }

    // The list as the scroll area's widget, or (nested) in a column under a
    // header inside it.
    static std::unique_ptr<Fixture> make(int rows, bool nested, bool rebind = false)
    {
        auto fixture = std::make_unique<Fixture>();
        Fixture* f = fixture.get();
        for (int i = 0; i < rows; ++i)
            f->data.append(QStringLiteral("row %1").arg(i));
        f->window = std::make_unique<QWidget>();
        f->window->resize(400, 300);
        auto* layout = new QVBoxLayout(f->window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        f->scroll = new DragScrollContainer;
        f->scroll->setWidgetResizable(true);
        f->list = new VirtualList;
        if (nested) {
            auto* holder = new QWidget;
            auto* column = new QVBoxLayout(holder);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            f->header = new QLabel(QStringLiteral("header"));
            f->header->setFixedHeight(120);
            column->addWidget(f->header);
            column->addWidget(f->list);
            column->addStretch(1);
            f->scroll->setWidget(holder);
        } else {
            f->scroll->setWidget(f->list);
        }
        layout->addWidget(f->scroll);
        f->list->set_spacing(4);
        f->list->set_estimated_height(100);
        const auto label_for = [f](QLabel* label, int index) {
            label->setText(f->data.at(index));
            label->setFixedHeight(height_of(f->data.at(index).section(QLatin1Char(' '), 1).toInt()));
        };
        VirtualList::Rebinder rebinder;
        if (rebind) {
            rebinder = [label_for](QWidget* row, int index) {
                label_for(static_cast<QLabel*>(row), index);
                return true;
            };
        }
        f->list->set_factory(
            [f, label_for](int index) {
                auto* label = new QLabel;
                label_for(label, index);
                ++f->made;
                ++f->alive;
                QObject::connect(label, &QObject::destroyed, f->list, [f] { --f->alive; });
                return label;
            },
            rebinder);
        f->list->reset(rows);
        f->window->show();
        return fixture;
    }

    // Every made row shows its own data, in order, where the list says.
    static bool consistent(const Fixture& f)
    {
        int last_bottom = -1;
        for (const int index : f.list->made_rows()) {
            auto* label = qobject_cast<QLabel*>(f.list->row_widget(index));
            if (!label || label->text() != f.data.at(index) || label->isHidden())
                return false;
            if (label->y() != f.list->row_top(index) || label->height() != f.list->row_height(index))
                return false;
            if (label->y() <= last_bottom)
                return false;
            last_bottom = label->geometry().bottom();
        }
        return true;
    }

    // Counts events of one type on every row the list shows, now and later.
    struct RowEvents : QObject {
        QEvent::Type type;
        int count = 0;
        RowEvents(const Fixture& f, QEvent::Type counted) : type(counted)
        {
            connect(f.list, &VirtualList::row_shown, this, [this](int, QWidget* row) { row->installEventFilter(this); });
            for (const int index : f.list->made_rows())
                f.list->row_widget(index)->installEventFilter(this);
        }
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == type)
                ++count;
            return false;
        }
    };

    // The view in the list's coordinates.
    static QRect view_of(const Fixture& f)
    {
        QWidget* viewport = f.scroll->viewport();
        return {f.list->mapFrom(viewport, QPoint(0, 0)), viewport->size()};
    }

private Q_SLOTS:
    void initTestCase() { AppTheme::install(); }

    // Scrolled from top to bottom a page at a time, the list never holds
    // more than the rows near the view, each showing its data in its place,
    // and every row of the view has its widget.
    void only_rows_near_the_view_exist_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("nested");
        QTest::addColumn<bool>("rebind");
        QTest::newRow("200 rows") << 200 << false << false;
        QTest::newRow("5000 rows") << 5000 << false << false;
        QTest::newRow("5000 rows under a header") << 5000 << true << false;
        QTest::newRow("5000 rows, rebound") << 5000 << false << true;
    }
    void only_rows_near_the_view_exist()
    {
        QFETCH(int, rows);
        QFETCH(bool, nested);
        QFETCH(bool, rebind);
        auto f = make(rows, nested, rebind);
        QVERIFY(QTest::qWaitForWindowExposed(f->window.get()));
        QScrollBar* bar = f->scroll->verticalScrollBar();
        // A view of 300 px, a row of 40 at least: the view, one view above
        // and below and the slack hold 300 * 3.5 / 44 rows at most.
        const int bound = 300 * 7 / 2 / 44 + 3;
        int pages = 0;
        int most_alive = 0;
        while (bar->value() < bar->maximum() && pages < 20000) {
            bar->setValue(bar->value() + 280);
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            ++pages;
            QVERIFY2(f->list->made_count() <= bound, qPrintable(QString::number(f->list->made_count())));
            most_alive = std::max(most_alive, f->alive);
            QVERIFY(consistent(*f));
            const QRect view = view_of(*f) & QRect(0, 0, f->list->width(), f->list->total_height());
            for (int y = std::max(0, view.top()); y < view.bottom(); y += 20) {
                const int index = f->list->index_at(y);
                QVERIFY2(index >= 0 && f->list->row_widget(index), qPrintable(QStringLiteral("y %1").arg(y)));
            }
        }
        QVERIFY(pages > 2);
        // The end of the list is reached: the last row is on show.
        QVERIFY(f->list->row_widget(rows - 1));
        QVERIFY2(most_alive <= bound + VirtualList::POOL_LIMIT, qPrintable(QString::number(most_alive)));
        if (rebind)
            QVERIFY2(f->made <= bound + VirtualList::POOL_LIMIT, qPrintable(QString::number(f->made)));
        // Every row was met on the way: the total is exact now.
        int exact = 0;
        for (int i = 0; i < rows; ++i)
            exact += height_of(i) + 4;
        QCOMPARE(f->list->total_height(), exact - 4);
    }

    // Scrolled by small steps, a row that leaves reach is handed to the row
    // that comes in within the same step: it is never hidden and shown again
    // (each show polishes and lays out the whole row), and every made row
    // still shows its own data.
    void rows_handed_over_stay_shown()
    {
        auto f = make(5000, false, true);
        QVERIFY(QTest::qWaitForWindowExposed(f->window.get()));
        QCoreApplication::processEvents();
        RowEvents counter(*f, QEvent::Hide);
        int& hides = counter.count;
        QScrollBar* bar = f->scroll->verticalScrollBar();
        int made = 0;
        for (int step = 0; step < 240; ++step) {
            // Past the first views the rows above the view are kept too; from
            // then on no row is made, only handed over.
            if (step == 40)
                made = f->made;
            bar->setValue(bar->value() + 30);
            QCoreApplication::processEvents();
            QVERIFY(consistent(*f));
        }
        QVERIFY(bar->value() > 6000);
        QCOMPARE(hides, 0);
        QCOMPARE(f->made, made);
    }

    // While dragged, rows paint from pictures: the narrow bands of a drag do
    // not reach the rows' own painting, a change a row announces shows at
    // once, and once the view is still the rows paint themselves again.
    void a_dragged_list_paints_rows_from_pictures()
    {
        auto f = make(200, false, true);
        // The window's flat fill is the backdrop pictures stand on.
        f->window->setAutoFillBackground(true);
        f->scroll->hide();
        f->scroll->show();
        QVERIFY(QTest::qWaitForWindowExposed(f->window.get()));
        QVERIFY(f->list->backdrop().isValid());
        RowEvents counter(*f, QEvent::Paint);
        int& paints = counter.count;
        QScrollBar* bar = f->scroll->verticalScrollBar();
        const auto step_by = [&](int pixels, int steps) {
            for (int i = 0; i < steps; ++i) {
                bar->setValue(bar->value() + pixels);
                QTest::qWait(5);
            }
        };

        // The wheel: rows paint themselves.
        step_by(4, 5);
        QVERIFY(!f->list->pictured());
        QVERIFY(paints > 0);

        DragState::begin();
        step_by(4, 30);
        QVERIFY(f->list->pictured());
        paints = 0;
        step_by(4, 30);
        // Each row coming into view is painted once, for its picture.
        QVERIFY2(paints <= 4, qPrintable(QString::number(paints)));
        QVERIFY(consistent(*f));

        const QRect view = view_of(*f);
        const int shown = f->list->index_at(view.top() + view.height() / 2);
        auto* label = qobject_cast<QLabel*>(f->list->row_widget(shown));
        QVERIFY(label);
        const QRect box = label->geometry().translated(-view.topLeft());
        const auto looks = [&] { return f->scroll->viewport()->grab(box).toImage(); };
        const QImage before = looks();
        f->data[shown] = QStringLiteral("row %1, changed").arg(shown);
        label->setText(f->data.at(shown));
        QTest::qWait(20);
        QCOMPARE(looks(), before);
        VirtualList::changed(label);
        QTest::qWait(20);
        const QImage announced = looks();
        QVERIFY(announced != before);

        DragState::clear();
        QTRY_VERIFY_WITH_TIMEOUT(!f->list->pictured(), VirtualList::STILL_MSEC * 10);
        QCOMPARE(looks(), announced);
        QVERIFY(consistent(*f));
    }

    // Rows measured above the view never move what is on show: a small
    // scroll moves the visible rows by exactly its distance.
    void the_view_does_not_jump()
    {
        auto f = make(5000, false);
        QVERIFY(QTest::qWaitForWindowExposed(f->window.get()));
        f->list->scroll_to(2500);
        QCoreApplication::processEvents();
        QWidget* viewport = f->scroll->viewport();
        QCOMPARE(f->list->row_widget(2500)->mapTo(viewport, QPoint(0, 0)).y(), 0);
        for (int step = 0; step < 40; ++step) {
            const int index = f->list->index_at(view_of(*f).top() + 150);
            QWidget* row = f->list->row_widget(index);
            QVERIFY(row);
            const int before = row->mapTo(viewport, QPoint(0, 0)).y();
            QScrollBar* bar = f->scroll->verticalScrollBar();
            bar->setValue(bar->value() - 37);
            QCoreApplication::processEvents();
            QVERIFY(f->list->row_widget(index) == row);
            QCOMPARE(row->mapTo(viewport, QPoint(0, 0)).y(), before + 37);
            QVERIFY(consistent(*f));
        }
    }

    // The caller changes its data: the rows follow the indexes.    // A list two boxes deep in the scroll area's widget (a column in a
    // holder, as a screen's list under its notes): rows added give the
    // scroll bar the list's new length at once, so a caller that pages on
    // or measures the view sees the real list, not the old one.
    void a_deep_list_gives_the_bar_its_length_at_once()
    {
        QWidget window;
        window.resize(400, 300);
        auto* layout = new QVBoxLayout(&window);
        auto* scroll = new DragScrollContainer;
        scroll->setWidgetResizable(true);
        auto* holder = new QWidget;
        auto* holder_layout = new QVBoxLayout(holder);
        auto* column = new QWidget;
        auto* column_layout = new QVBoxLayout(column);
        auto* list = new VirtualList;
        list->set_estimated_height(50);
        list->set_factory([](int) {
            auto* label = new QLabel(QStringLiteral("row"));
            label->setFixedHeight(50);
            return label;
        });
        column_layout->addWidget(list);
        holder_layout->addWidget(column);
        holder_layout->addStretch(1);
        scroll->setWidget(holder);
        layout->addWidget(scroll);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        list->append(100);
        const int view = scroll->viewport()->height();
        QVERIFY2(scroll->verticalScrollBar()->maximum() >= list->total_height() - view,
                 qPrintable(QStringLiteral("bar %1, list %2").arg(scroll->verticalScrollBar()->maximum()).arg(list->total_height())));
        QCOMPARE(list->height(), list->total_height());
    }

    void insert_remove_and_refresh()
    {
        auto f = make(300, true);
        QVERIFY(QTest::qWaitForWindowExposed(f->window.get()));
        f->list->scroll_to(100);
        QCoreApplication::processEvents();
        f->data.insert(0, QStringLiteral("row 7"));
        f->data.insert(0, QStringLiteral("row 8"));
        f->list->insert(0, 2);
        QVERIFY(consistent(*f));
        QCOMPARE(f->list->count(), 302);
        f->data.remove(101, 5);
        f->list->remove(101, 5);
        QCoreApplication::processEvents();
        QVERIFY(consistent(*f));
        QCOMPARE(f->list->count(), 297);
        const int shown = f->list->made_rows().constFirst();
        f->data[shown] = QStringLiteral("row 1 changed");
        f->list->refresh(shown);
        QVERIFY(consistent(*f));
        QCOMPARE(qobject_cast<QLabel*>(f->list->row_widget(shown))->text(), QStringLiteral("row 1 changed"));
        f->data.clear();
        f->list->reset(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(f->list->made_count(), 0);
        QCOMPARE(f->alive, 0);
        QCOMPARE(f->list->total_height(), 0);
    }

    // A row that holds the keyboard focus stays made when the view leaves it,
    // so the focus never jumps to another control.
    void a_focused_row_stays()
    {
        auto f = make(1000, false);
        QVERIFY(QTest::qWaitForWindowExposed(f->window.get()));
        QApplication::setActiveWindow(f->window.get());
        QWidget* row = f->list->row_widget(1);
        QVERIFY(row);
        row->setFocusPolicy(Qt::StrongFocus);
        row->setFocus();
        QTRY_VERIFY(row->hasFocus());
        f->list->scroll_to(600);
        QCoreApplication::processEvents();
        QCOMPARE(f->list->row_widget(1), row);
        QVERIFY(row->hasFocus());
        QVERIFY(consistent(*f));
    }
};

QTEST_MAIN(VirtualListTest)
#include "virtual_list_test.moc"
