#include "support/test_main.h"

#include "ui/shell/app_theme.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <cmath>

// The theme's scale and the states a player must read at arm's length.
class AppThemeTest : public QObject {
    Q_OBJECT

    static int count_pixels(const QImage& image, const QColor& color)
    {
        int found = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                found += QColor(image.pixel(x, y)) == color ? 1 : 0;
        }
        return found;
    }

    // Contrast of two colours as the WCAG defines it (1 to 21).
    static double contrast(const QColor& a, const QColor& b)
    {
        const auto luminance = [](const QColor& color) {
            const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
        };
        const double la = luminance(a) + 0.05;
        const double lb = luminance(b) + 0.05;
        return std::max(la, lb) / std::min(la, lb);
    }

    // The text's contrast on its panel as painted: the panel's colour against
    // the pixel farthest from it, the core of a glyph.
    static double painted_contrast(QWidget* panel)
    {
        const QImage image = panel->grab().toImage();
        const QColor background(image.pixel(1, 1));
        double best = 1.0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                best = std::max(best, contrast(background, QColor(image.pixel(x, y))));
        }
        return best;
    }

private Q_SLOTS:
    void initTestCase() { AppTheme::install(); }

    // Every text colour reads at 4.5:1 or more on every surface text sits on,
    // measured on rendered pixels at the smallest size.
    void text_is_legible_on_every_surface_data()
    {
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("surface");
        const QList<QPair<const char*, QColor>> texts{
            {"text", AppTheme::TEXT}, {"muted", AppTheme::TEXT_MUTED}, {"dim", AppTheme::TEXT_DIM},
            {"accent", AppTheme::ACCENT}, {"danger", AppTheme::DANGER}, {"warning", AppTheme::WARNING},
            {"success", AppTheme::SUCCESS}};
        const QList<QPair<const char*, QColor>> surfaces{
            {"background", AppTheme::BG}, {"surface", AppTheme::SURFACE}, {"raised", AppTheme::SURFACE_RAISED}};
        for (const auto& [text_name, text] : texts) {
            for (const auto& [surface_name, surface] : surfaces)
                QTest::addRow("%s on %s", text_name, surface_name) << text << surface;
        }
    }
    void text_is_legible_on_every_surface()
    {
        QFETCH(QColor, text);
        QFETCH(QColor, surface);
        QFrame panel;
        AppTheme::style_flat(&panel, surface, 0, 4);
        auto* layout = new QHBoxLayout(&panel);
        auto* label = new QLabel(QStringLiteral("ЖШЩ Expert+ 1:23"));
        AppTheme::set_font_size(label, AppTheme::FONT_TINY);
        AppTheme::set_text_color(label, text);
        layout->addWidget(label);
        panel.resize(panel.sizeHint());
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        const double painted = painted_contrast(&panel);
        QVERIFY2(painted >= 4.5, qPrintable(QString::number(painted)));
    }

    // No text below 14 design pixels, however it was asked for; a small
    // window keeps text at 12 real pixels or more.
    void text_has_a_floor_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("pixels");
        QTest::newRow("design size, 12 asked") << 1.0 << 12 << 14;
        QTest::newRow("design size, tiny") << 1.0 << AppTheme::FONT_TINY << 14;
        QTest::newRow("design size, body") << 1.0 << AppTheme::FONT_BODY << 16;
        QTest::newRow("960x540, tiny") << 0.75 << AppTheme::FONT_TINY << 12;
        QTest::newRow("960x540, body") << 0.75 << AppTheme::FONT_BODY << 12;
        QTest::newRow("960x540, title") << 0.75 << AppTheme::FONT_TITLE << 26;
        QTest::newRow("half size, small") << 0.5 << AppTheme::FONT_SMALL << 12;
        QTest::newRow("1.25, tiny") << 1.25 << AppTheme::FONT_TINY << 18;
    }
    void text_has_a_floor()
    {
        QFETCH(double, scale);
        QFETCH(int, asked);
        QFETCH(int, pixels);
        AppTheme::set_scale(scale);
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* label = new QLabel(QStringLiteral("Expert+"));
        AppTheme::set_font_size(label, asked);
        layout->addWidget(label);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(label->font().pixelSize(), pixels);
        // A label made before and re-scaled after keeps the floor as well.
        AppTheme::set_scale(1.0);
        AppTheme::set_scale(scale);
        QCOMPARE(label->font().pixelSize(), pixels);
    }
    void cleanup() { AppTheme::set_scale(1.0); }

    void scale_for_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("design");
        QTest::addColumn<int>("percent");
        QTest::addColumn<double>("scale");
        const QSize landscape(1280, 720);
        QTest::newRow("design size") << landscape << landscape << 100 << 1.0;
        QTest::newRow("three quarters") << QSize(960, 540) << landscape << 100 << 0.75;
        QTest::newRow("a quarter larger") << QSize(1600, 900) << landscape << 100 << 1.25;
        QTest::newRow("larger still: capped") << QSize(1920, 1080) << landscape << 100 << 1.25;
        QTest::newRow("4K: capped") << QSize(3840, 2160) << landscape << 100 << 1.25;
        QTest::newRow("too wide: the height decides") << QSize(1920, 720) << landscape << 100 << 1.0;
        QTest::newRow("too tall: the width decides") << QSize(640, 1280) << QSize(720, 1280) << 100 << 640.0 / 720.0;
        QTest::newRow("no size yet") << QSize(0, 0) << landscape << 100 << 1.0;
        QTest::newRow("user 150 %") << landscape << landscape << 150 << 1.5;
        QTest::newRow("user 80 % of a small window") << QSize(960, 540) << landscape << 80 << 0.6;
        QTest::newRow("user 150 % of a capped window") << QSize(1920, 1080) << landscape << 150 << 1.875;
    }
    void scale_for()
    {
        QFETCH(QSize, window);
        QFETCH(QSize, design);
        QFETCH(int, percent);
        QFETCH(double, scale);
        QCOMPARE(AppTheme::scale_for(window, design, percent), scale);
    }

    void px_rounds_and_keeps_hairlines()
    {
        AppTheme::set_scale(0.75);
        QCOMPARE(AppTheme::px(16), 12);
        QCOMPARE(AppTheme::px(1), 1);  // a border never vanishes
        QCOMPARE(AppTheme::px(0), 0);
        AppTheme::set_scale(1.5);
        QCOMPARE(AppTheme::px(22), 33);
        // The scroll bar's target for the pointer.
        QVERIFY(AppTheme::application_style_sheet().contains(QStringLiteral("width: 66px")));
    }

    // Layout gaps and sizes given while a widget is built are design values,
    // whatever the scale; re-scaling applies them anew.
    void built_widgets_follow_the_scale()
    {
        AppTheme::set_scale(2.0);
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        row->setSpacing(10);
        row->setContentsMargins(4, 4, 4, 4);
        auto* label = new QLabel(QStringLiteral("текст"));
        AppTheme::set_font_size(label, AppTheme::FONT_BODY);
        label->setMinimumHeight(40);
        row->addWidget(label);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(row->spacing(), 20);
        QCOMPARE(row->contentsMargins().left(), 8);
        QCOMPARE(label->font().pixelSize(), 32);
        QCOMPARE(label->minimumHeight(), 80);
        AppTheme::set_min_height(label, 30);
        QCOMPARE(label->minimumHeight(), 60);
        AppTheme::set_scale(1.0);
        QCOMPARE(row->spacing(), 10);
        QCOMPARE(label->font().pixelSize(), AppTheme::FONT_BODY);
        QCOMPARE(label->minimumHeight(), 30);
    }

    // Buttons styled while the interface is scaled — before their first polish
    // or restyled after it — take the scaled font like any other widget.
    void styled_buttons_follow_the_scale()
    {
        AppTheme::set_scale(1.5);
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        auto* fresh = new QPushButton(QStringLiteral("новая"));
        AppTheme::style_button_primary(fresh, AppTheme::FONT_SMALL);
        row->addWidget(fresh);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(fresh->font().pixelSize(), 21);
        AppTheme::style_button_secondary(fresh, AppTheme::FONT_SMALL);
        QCOMPARE(fresh->font().pixelSize(), 21);
        QCOMPARE(fresh->property(AppTheme::BUTTON_PROPERTY).toString(), QStringLiteral("secondary"));
        auto* late = new QPushButton(QStringLiteral("потом"));
        AppTheme::style_button_danger(late, AppTheme::FONT_BODY);
        row->addWidget(late);
        late->show();
        QCoreApplication::processEvents();
        QCOMPARE(late->font().pixelSize(), 24);
    }

    // Check boxes are as tall as the body text; ticked is the accent.
    void check_box_is_tall_and_ticked_in_the_accent()
    {
        QCheckBox box(QStringLiteral("Expert"));
        AppTheme::set_font_size(&box, AppTheme::FONT_SMALL);
        box.resize(box.sizeHint());
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QStyleOptionButton option;
        option.initFrom(&box);
        const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
        QFont body;
        body.setPixelSize(AppTheme::FONT_BODY);
        QVERIFY2(indicator.height() >= QFontMetrics(body).ascent(), qPrintable(QString::number(indicator.height())));

        QImage image = box.grab().toImage();
        QCOMPARE(QColor(image.pixel(indicator.center())), AppTheme::BG);
        box.setChecked(true);
        image = box.grab().toImage();
        QCOMPARE(QColor(image.pixel(indicator.center())), AppTheme::ACCENT);
    }

    // The focus frame belongs to the keyboard: a focused button shows it
    // only after a navigation key, and a press of the pointer takes it away.
    void focus_frame_only_after_a_key()
    {
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        auto* first = new QPushButton(QStringLiteral("Поиск"));
        auto* second = new QPushButton(QStringLiteral("Импорт"));
        AppTheme::style_button_secondary(first);
        AppTheme::style_button_secondary(second);
        row->addWidget(first);
        row->addWidget(second);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        const auto framed = [](QPushButton* button) {
            return count_pixels(button->grab().toImage(), AppTheme::ACCENT) > 0;
        };
        AppTheme::set_keyboard_in_use(false);
        // Focus that arrives without a key (a click, a screen that hid its
        // focused control) draws no frame.
        first->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(first->hasFocus());
        QVERIFY(!framed(first));
        QTest::mouseClick(second, Qt::LeftButton);
        QVERIFY(second->hasFocus());
        QVERIFY(!framed(second));

        // A key: the frame on the focused control, and it moves with Tab.
        QTest::keyClick(second, Qt::Key_Tab);
        QVERIFY(AppTheme::keyboard_in_use());
        QVERIFY(first->hasFocus());
        QVERIFY(framed(first));
        QTest::keyClick(first, Qt::Key_Tab);
        QVERIFY(second->hasFocus());
        QVERIFY(framed(second));
        QVERIFY(!framed(first));

        // The pointer again: gone at once, without moving the focus.
        QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(1, 1));
        QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(1, 1));
        QVERIFY(!AppTheme::keyboard_in_use());
        QVERIFY(second->hasFocus());
        QVERIFY(!framed(second));
    }

    // A drop-down's open list has items tall enough for a pointer at arm's
    // length.
    void drop_down_items_take_the_pointer()
    {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* box = new QComboBox;
        box->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")});
        AppTheme::set_font_size(box, AppTheme::FONT_BODY);
        layout->addWidget(box);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        box->showPopup();
        QAbstractItemView* view = box->view();
        QTRY_VERIFY(view->isVisible());
        for (int row = 0; row < box->count(); ++row) {
            const int height = view->visualRect(view->model()->index(row, 0)).height();
            QVERIFY2(height >= AppTheme::POINTER_TARGET, qPrintable(QString::number(height)));
        }
        box->hidePopup();
    }

    void caret_is_the_accent()
    {
        QLineEdit field;
        AppTheme::style_line_edit(&field);
        field.setText(QStringLiteral("Camellia"));
        field.resize(300, 44);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        QApplication::setActiveWindow(&field);
        field.setFocus();
        QTRY_VERIFY(field.hasFocus());
        // The caret, not the focus frame: inside the text, at the cursor.
        const QRect cursor = field.inputMethodQuery(Qt::ImCursorRectangle).toRect();
        QVERIFY(cursor.height() > 0);
        const QImage image = field.grab().toImage();
        QCOMPARE(QColor(image.pixel(cursor.x(), cursor.center().y())), AppTheme::ACCENT);
        field.clearFocus();
        // Without the focus the frame goes, and with it every accent pixel.
        QCOMPARE(count_pixels(field.grab().toImage(), AppTheme::ACCENT), 0);
    }
};

QTEST_MAIN(AppThemeTest)
#include "app_theme_test.moc"
