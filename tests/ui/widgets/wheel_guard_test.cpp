/*
 * Checks WheelGuard on a real window: a wheel notch over a slider, drop-down or spin box may
 * change its value only while that control has the focus, and otherwise scrolls the page.
 * initTestCase() installs the theme and the guard, then builds one window that all tests share.
 * init() returns scroll position, values and focus to a known state before each test, so the order
 * of tests doesn't matter. Every notch goes through wheel_over(), and value_of() reads the three
 * kinds of control the same way.
 */
#include "support/test_main.h"

#include "ui/shell/app_theme.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/wheel_guard.h"

#include <QComboBox>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

// A settings page in a scrolled list: a slider, a drop-down and a spin box
// between tall fillers, so the wheel has somewhere to scroll.
class WheelGuardTest : public QObject {
    Q_OBJECT

    QWidget* _window = nullptr;
    DragScrollContainer* _scroll = nullptr;
    QSlider* _slider = nullptr;
    QComboBox* _combo = nullptr;
    QSpinBox* _spin = nullptr;
    QWidget* _elsewhere = nullptr;
    QWidget* _top = nullptr;

    // Maps a data row's name to its widget. A name other than "slider" or "combo" falls through to
    // the spin box, so a new control needs its own branch here.
    QWidget* control(const QString& name) const
    {
        if (name == QLatin1String("slider"))
            return _slider;
        if (name == QLatin1String("combo"))
            return _combo;
        return _spin;
    }

    // Takes only the three control types of this page: the last cast is used unchecked and would
    // be null for another widget. For the drop-down the value is the index of the current item,
    // not its text.
    static int value_of(const QWidget* widget)
    {
        if (const auto* slider = qobject_cast<const QSlider*>(widget))
            return slider->value();
        if (const auto* combo = qobject_cast<const QComboBox*>(widget))
            return combo->currentIndex();
        return qobject_cast<const QSpinBox*>(widget)->value();
    }

    // One notch down at the widget's centre, delivered as the platform's is.
    void wheel_over(QWidget* widget, int notches = -1)
    {
        // Qt counts a wheel turn in eighths of a degree, and a usual notch is 15 degrees, hence
        // 120 per notch. The default of -1 gives -120, which turns towards the user and scrolls
        // down.
        WheelGuard::deliver(_window, widget->mapToGlobal(widget->rect().center()), QPoint(0, 120 * notches));
    }

private Q_SLOTS:
    void initTestCase()
    {
        AppTheme::install();
        WheelGuard::install();
        WheelGuard::install();  // twice is once
        QVERIFY(WheelGuard::installed());
        _window = new QWidget;
        _window->resize(400, 300);
        auto* layout = new QVBoxLayout(_window);
        layout->setContentsMargins(0, 0, 0, 0);
        _elsewhere = new QWidget;
        _elsewhere->setFocusPolicy(Qt::StrongFocus);
        _elsewhere->setFixedHeight(20);
        layout->addWidget(_elsewhere);
        _scroll = new DragScrollContainer;
        _scroll->setWidgetResizable(true);
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        _top = new QWidget;
        // Plain background for wheel_elsewhere_scrolls_as_before(), placed at the top so that it
        // is in view when the page is unscrolled.
        _top->setFixedHeight(40);
        column->addWidget(_top);
        _slider = new QSlider(Qt::Horizontal);
        _slider->setRange(0, 100);
        _slider->setValue(50);
        column->addWidget(_slider);
        _combo = new QComboBox;
        _combo->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")});
        _combo->setCurrentIndex(1);
        column->addWidget(_combo);
        _spin = new QSpinBox;
        _spin->setRange(0, 10);
        _spin->setValue(5);
        column->addWidget(_spin);
        auto* bottom = new QWidget;
        // Far taller than the 300-pixel window, so the vertical bar has a range to move in.
        bottom->setFixedHeight(1200);
        column->addWidget(bottom);
        _scroll->setWidget(page);
        layout->addWidget(_scroll);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }

    // The layouts and the scroll container made everything else a descendant of the window, so
    // this one delete frees it all.
    void cleanupTestCase() { delete _window; }

    void init()
    {
        // Runs before each data row too. The values sit away from both ends of their ranges, so a
        // notch has room to change them, and the zero position is what the focused rows compare
        // with.
        _scroll->verticalScrollBar()->setValue(0);
        _slider->setValue(50);
        _combo->setCurrentIndex(1);
        _spin->setValue(5);
        // Takes the focus off a control that an earlier row may have left focused.
        _elsewhere->setFocus();
    }

    // Passing over a control scrolls the page and leaves the value; with the
    // focus the control takes the wheel, and the page stays.
    void wheel_changes_only_a_focused_control_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("focused");
        for (const char* name : {"slider", "combo", "spin"}) {
            QTest::addRow("%s passed over", name) << QString::fromLatin1(name) << false;
            QTest::addRow("%s focused", name) << QString::fromLatin1(name) << true;
        }
    }
    void wheel_changes_only_a_focused_control()
    {
        QFETCH(QString, name);
        QFETCH(bool, focused);
        QWidget* target = control(name);
        if (focused) {
            // A widget has the focus only inside the active window, so the window is activated
            // first.
            _window->activateWindow();
            target->setFocus();
            QVERIFY(target->hasFocus());
        }
        // The negation applies before the comparison: a focused control must not be reported as
        // blocked, and an unfocused one must be.
        QVERIFY(!WheelGuard::blocked_control(target) == focused);
        const int before = value_of(target);
        wheel_over(target);
        if (focused) {
            QVERIFY(value_of(target) != before);
            QCOMPARE(_scroll->verticalScrollBar()->value(), 0);
        } else {
            QCOMPARE(value_of(target), before);
            QVERIFY(_scroll->verticalScrollBar()->value() > 0);
        }
    }

    // The page's own scroll bar and the background still take the wheel.
    void wheel_elsewhere_scrolls_as_before()
    {
        QScrollBar* bar = _scroll->verticalScrollBar();
        QVERIFY(!WheelGuard::blocked_control(bar));
        wheel_over(_top);
        const int after_page = bar->value();
        QVERIFY(after_page > 0);
        // The bar already stands at after_page, so only a further move proves that the notch over
        // the bar itself worked.
        wheel_over(bar);
        QVERIFY(bar->value() > after_page);
    }
};

QTEST_MAIN(WheelGuardTest)
#include "wheel_guard_test.moc"
