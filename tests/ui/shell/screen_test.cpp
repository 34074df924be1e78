/*
 * Checks the screen base class, its widget factories and the navigation names. AppServices serves
 * as the orientation switch: a call of set_portrait() makes a screen that was set up with it lay
 * itself out again. ProbeScreen logs the hooks it receives, and signal spies take the place of the
 * shell. Looks are tested by rendering a widget into an image and comparing single pixels with
 * theme colours, so the theme has to be installed before the first test runs.
 */
#include "support/test_main.h"

#include "app/app_services.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/flow_layout.h"
#include "ui/shell/screen.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace {

// Records what the base class calls and when.
class ProbeScreen : public Screen {
public:
    QStringList calls;
    bool building_seen = false;
    bool navigation_seen_while_building = false;
    // One label is made without a width and one with 200, so a return to landscape can show that
    // each gets back its own minimum.
    QLabel* key = nullptr;
    QLabel* wide_key = nullptr;

protected:
    void build() override
    {
        calls << QStringLiteral("build");
        // Sampled here because building() is false again by the time setup() returns.
        building_seen = building();
        // On failure QVERIFY returns from build() alone, leaving key and wide_key null while the
        // test itself goes on.
        QVERIFY(body());
        key = make_key_label(QStringLiteral("Папка"));
        wide_key = make_key_label(QStringLiteral("Громкость"), 200);
        body()->addWidget(key);
        body()->addWidget(wide_key);
    }
    // Logs the orientation instead of the hook's name, which shows that portrait() already has its
    // new value when the hook runs.
    void apply_layout() override { calls << QString::fromLatin1(portrait() ? "portrait" : "landscape"); }
};

}  // namespace

class ScreenTest : public QObject {
    Q_OBJECT

    static QColor pixel(QWidget* widget, const QPoint& at)
    {
        // The whole widget is painted with its children and one spot is read in the widget's own
        // coordinates. The image starts black, so a spot left unpainted reads as black.
        QImage image(widget->size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        widget->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        return image.pixelColor(at);
    }
    // Allows two steps of 255 per channel for rounding in blends: 200 against 202 passes, 203 does
    // not. Alpha is not compared.
    static bool near(const QColor& got, const QColor& want)
    {
        return std::abs(got.red() - want.red()) <= 2 && std::abs(got.green() - want.green()) <= 2
            && std::abs(got.blue() - want.blue()) <= 2;
    }

private Q_SLOTS:
    void initTestCase() { AppTheme::install(); }

    void setup_runs_build_then_layout()
    {
        // Declared before the screen, so it is destroyed after it and outlives the screen's use of
        // it.
        AppServices services;
        ProbeScreen screen;
        const NavParams params = NavParams::for_map(std::make_shared<BSModels::Map>());
        screen.setup(&services, params, Screen::TARGET_MAP);
        // A new AppServices is in landscape, so the first layout call logs that. Exactly two
        // entries mean that setup() ran each hook once.
        QCOMPARE(screen.calls, QStringList({"build", "landscape"}));
        QVERIFY(screen.building_seen);
        QVERIFY(!screen.building());
        QCOMPARE(screen.target(), Target::MAP);
        // Compares shared pointers, so this holds only if the screen keeps the very same map and
        // not a copy.
        QCOMPARE(screen.params.map, params.map);
        QCOMPARE(screen.services.data(), &services);
        QWidget* body = screen.findChild<QWidget*>(QStringLiteral("Body"));
        QVERIFY(body);
        QCOMPARE(body->layout(), screen.body());
        QCOMPARE(screen.body()->spacing(), AppTheme::GAP);

        // A change of layout: key labels first, then the hook.
        services.set_portrait(true);
        // No event loop runs between the switch and this check, so the screen has to react within
        // set_portrait() itself.
        QCOMPARE(screen.calls.last(), QStringLiteral("portrait"));
        QCOMPARE(screen.key->minimumWidth(), 0);
        QCOMPARE(screen.wide_key->minimumWidth(), 0);
        services.set_portrait(false);
        QCOMPARE(screen.calls.last(), QStringLiteral("landscape"));
        // 320 is the width of a label made without one; the other label returns to the 200 it was
        // made with.
        QCOMPARE(screen.key->minimumWidth(), 320);
        QCOMPARE(screen.wide_key->minimumWidth(), 200);

        // A key label that went away is simply skipped.
        delete screen.wide_key;
        services.set_portrait(true);
        QCOMPARE(screen.key->minimumWidth(), 0);
    }

    // A label made after setup() takes its minimum from the orientation of that moment and still
    // follows later switches.
    void key_label_made_in_portrait_starts_narrow()
    {
        AppServices services;
        services.set_portrait(true);
        Screen screen;
        screen.setup(&services, {});
        QCOMPARE(screen.target(), std::nullopt);
        QLabel* key = screen.make_key_label(QStringLiteral("Ключ"));
        QCOMPARE(key->minimumWidth(), 0);
        services.set_portrait(false);
        QCOMPARE(key->minimumWidth(), Screen::KEY_LABEL_WIDTH);
        delete key;
    }

    void base_hooks()
    {
        Screen screen;
        // Null services are allowed; portrait() then answers false.
        screen.setup(nullptr, {}, Screen::TARGET_SEARCH);
        QCOMPARE(screen.screen_title(), QString());
        QCOMPARE(screen.screen_subtitle(), QString());
        QVERIFY(!screen.wants_back_button());
        QVERIFY(!screen.portrait());
        screen.on_resume();
        screen.on_params(NavParams::for_query(QStringLiteral("x")));
    }

    void signals_to_the_shell()
    {
        Screen screen;
        screen.setup(nullptr, {});
        QSignalSpy toasts(&screen, &Screen::toast);
        QSignalSpy navigations(&screen, &Screen::navigate);
        screen.notify(QStringLiteral("Готово"));
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts.first().first().toString(), QStringLiteral("Готово"));
        screen.go_to(Screen::TARGET_ABOUT);
        screen.open_author(42, QStringLiteral("kival"));
        const auto map = std::make_shared<BSModels::Map>();
        screen.open_map(map);
        // The emissions are kept in call order: 0 is go_to(), 1 is open_author(), 2 is open_map().
        // Within each, argument 0 is the target and argument 1 the parameters.
        QCOMPARE(navigations.count(), 3);
        QCOMPARE(navigations.at(0).at(0).value<Target>(), Target::ABOUT);
        QVERIFY(navigations.at(0).at(1).value<NavParams>().is_empty());
        QCOMPARE(navigations.at(1).at(0).value<Target>(), Target::AUTHOR);
        QCOMPARE(navigations.at(1).at(1).value<NavParams>().user_id, 42);
        QCOMPARE(navigations.at(1).at(1).value<NavParams>().user_name, QStringLiteral("kival"));
        QCOMPARE(navigations.at(2).at(0).value<Target>(), Target::MAP);
        QCOMPARE(navigations.at(2).at(1).value<NavParams>().map, map);
    }

    // The command line and the log name targets by these ids; the root tabs
    // are the five of the navigation row, in its order.
    void target_names_data()
    {
        // The target travels as int so that -1 can stand for a name that must not parse.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("root");
        QTest::newRow("search") << "search" << int(Target::SEARCH) << true;
        QTest::newRow("map") << "map" << int(Target::MAP) << false;
        QTest::newRow("author") << "author" << int(Target::AUTHOR) << false;
        QTest::newRow("yandex") << "yandex" << int(Target::YANDEX) << true;
        QTest::newRow("bookmarks") << "bookmarks" << int(Target::BOOKMARKS) << true;
        QTest::newRow("library") << "library" << int(Target::LIBRARY) << true;
        QTest::newRow("downloads") << "downloads" << int(Target::DOWNLOADS) << true;
        QTest::newRow("settings") << "settings" << int(Target::SETTINGS) << true;
        QTest::newRow("about") << "about" << int(Target::ABOUT) << false;
        // Starts with a valid name, so a match on the beginning alone would fail here.
        QTest::newRow("unknown") << "settings-unknown" << -1 << false;
        QTest::newRow("case matters") << "Search" << -1 << false;
    }

    void target_names()
    {
        QFETCH(QString, name);
        QFETCH(int, target);
        QFETCH(bool, root);
        const std::optional<Target> parsed = Navigation::from_name(name);
        QCOMPARE(parsed.has_value(), target >= 0);
        if (!parsed)
            return;
        QCOMPARE(int(*parsed), target);
        QCOMPARE(Navigation::name(*parsed), name);
        QCOMPARE(Navigation::is_root(*parsed), root);
        QCOMPARE(Navigation::root_targets(),
                 QList<Target>({Target::SEARCH, Target::YANDEX, Target::BOOKMARKS, Target::LIBRARY, Target::DOWNLOADS,
                                Target::SETTINGS}));
    }

    void subscription_ends_with_the_screen()
    {
        AppServices services;
        auto* screen = new ProbeScreen;
        screen->setup(&services, {});
        delete screen;
        services.set_portrait(true);  // must not reach the destroyed screen
        QVERIFY(services.portrait);
    }

    void widget_makers()
    {
        Screen screen;
        screen.setup(nullptr, {});

        const Screen::ScrollList scroll = screen.make_scroll(6);
        // No layout takes the widgets made in this test, so unique_ptr holds them and frees them
        // also when a failed check returns early.
        std::unique_ptr<QWidget> scroll_owner(scroll.scroll);
        QCOMPARE(scroll.scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(scroll.layout->spacing(), 6);
        QCOMPARE(scroll.list->layout(), scroll.layout);
        QVERIFY(scroll.scroll->isAncestorOf(scroll.list));
        QCOMPARE(scroll.scroll->verticalScrollBar()->property(AppTheme::SCROLLBAR_PROPERTY).toString(),
                 QStringLiteral("true"));
        // The application sheet's rules reach the bar: it has the theme's width.
        QCOMPARE(scroll.scroll->verticalScrollBar()->sizeHint().width(), AppTheme::POINTER_TARGET);
        QScrollBar narrow;
        AppTheme::style_scrollbar(&narrow, 12);
        // A narrower track keeps the pointer's target.
        QCOMPARE(narrow.sizeHint().width(), AppTheme::POINTER_TARGET);
        QVERIFY(narrow.styleSheet().contains(QStringLiteral("width: 44px")));
        // Grabber and track in their colours, without the platform's arrows.
        // Kept clear of the host's corner, where the test pointer may rest.
        // The track is drawn in the middle of the wider target.
        QWidget host;
        host.resize(AppTheme::POINTER_TARGET, 260);
        auto* bar = new QScrollBar(Qt::Vertical, &host);
        AppTheme::style_scrollbar(bar);
        bar->setRange(0, 100);
        // With a range of 100 and a page of 100 the handle takes 100 / (100 + 100), half of the
        // bar. The bar is 200 high from y 60 and its value is 0, so the handle covers about 60 to
        // 160 and the bare track goes on to 260.
        bar->setPageStep(100);
        bar->setGeometry(0, 60, AppTheme::POINTER_TARGET, 200);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const int middle = AppTheme::POINTER_TARGET / 2;
        // y 90 lies in the handle, y 250 in the track below it.
        QVERIFY2(near(pixel(&host, QPoint(middle, 90)), AppTheme::BORDER_STRONG),
                 qPrintable(pixel(&host, QPoint(middle, 90)).name()));
        QVERIFY2(near(pixel(&host, QPoint(middle, 250)), AppTheme::SURFACE),
                 qPrintable(pixel(&host, QPoint(middle, 250)).name()));
        // x 3 is still inside the bar but beside the drawn track, so the track's colour must be
        // missing here.
        QVERIFY2(!near(pixel(&host, QPoint(3, 250)), AppTheme::SURFACE),
                 qPrintable(pixel(&host, QPoint(3, 250)).name()));

        std::unique_ptr<QLabel> label(screen.make_label(QStringLiteral("Текст"), 22, AppTheme::WARNING));
        QCOMPARE(label->font().pixelSize(), 22);
        QCOMPARE(label->palette().color(QPalette::WindowText), AppTheme::WARNING);

        std::unique_ptr<QLabel> wrapped(screen.make_wrapped_label(QStringLiteral("Очень длинное описание карты")));
        QVERIFY(wrapped->hasHeightForWidth());
        QCOMPARE(wrapped->palette().color(QPalette::WindowText), AppTheme::TEXT_MUTED);
        // A word longer than the width is broken rather than cut.
        std::unique_ptr<QLabel> word(screen.make_wrapped_label(QString(60, QLatin1Char('W'))));
        const int line = word->fontMetrics().height();
        // Sixty letters W cannot fit into 100 pixels; without breaks inside the word the label
        // would stay one line high.
        QVERIFY(word->heightForWidth(100) >= 3 * line);

        std::unique_ptr<QFrame> chip(screen.make_chip(QStringLiteral("Expert+"), AppTheme::SUCCESS));
        auto* chip_label = chip->findChild<QLabel*>(QStringLiteral("ChipLabel"));
        QVERIFY(chip_label);
        QCOMPARE(chip_label->font().pixelSize(), AppTheme::FONT_TINY);
        QCOMPARE(chip->property(AppTheme::PANEL_PROPERTY).toString(), QStringLiteral("chip"));

        std::unique_ptr<QWidget> flow(screen.make_flow_row(5, 7));
        auto* flow_layout = qobject_cast<FlowLayout*>(flow->layout());
        QVERIFY(flow_layout);
        QCOMPARE(flow_layout->h_separation(), 5);
        QCOMPARE(flow_layout->v_separation(), 7);

        std::unique_ptr<QWidget> section(screen.make_section(QStringLiteral("Папки")));
        auto* column = qobject_cast<QVBoxLayout*>(section->layout());
        QCOMPARE(column->spacing(), 8);
        auto* title = qobject_cast<QLabel*>(column->itemAt(0)->widget());
        QCOMPARE(title->text(), QStringLiteral("Папки"));
        QCOMPARE(title->font().pixelSize(), AppTheme::FONT_SUBHEADING);
    }

    void panel_margin_and_colours()
    {
        Screen screen;
        screen.setup(nullptr, {});
        std::unique_ptr<QFrame> panel(screen.make_panel());
        // This layout adds no margins of its own, so the whole distance from the panel's edge to
        // inside comes from the panel's style.
        auto* layout = new QVBoxLayout(panel.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* inside = new QWidget;
        layout->addWidget(inside);
        panel->resize(200, 100);
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        // Border 1 plus content margin 16.
        QCOMPARE(inside->geometry(), QRect(17, 17, 166, 66));
        QVERIFY(near(pixel(panel.get(), QPoint(100, 50)), AppTheme::SURFACE));
        QVERIFY(near(pixel(panel.get(), QPoint(100, 0)), AppTheme::BORDER));

        // Unusual parameters get a sheet of their own that reaches no nested panel.
        AppTheme::style_panel(panel.get(), AppTheme::DANGER, 4, 6, AppTheme::WARNING, 2);
        // The new margins reach the layout through a posted event, so the geometry is stale until
        // events are processed.
        QCoreApplication::processEvents();
        // Margin 6 plus border 2 is 8 on each side: 200 - 16 = 184 and 100 - 16 = 84.
        QCOMPARE(inside->geometry(), QRect(8, 8, 184, 84));
        QVERIFY(near(pixel(panel.get(), QPoint(100, 50)), AppTheme::DANGER));
        QVERIFY(near(pixel(panel.get(), QPoint(100, 0)), AppTheme::WARNING));
    }

    void button_states()
    {
        Screen screen;
        screen.setup(nullptr, {});
        // A child of a black host, as buttons sit in the interface.
        QWidget host;
        host.setAutoFillBackground(true);
        // Pure black adds nothing to a blend, which keeps the colour expected of the disabled
        // button a plain product.
        host.setPalette(QPalette(Qt::black));
        host.resize(160, 50);
        QPushButton* button = screen.make_button(QStringLiteral("Скачать"), true);
        // The button goes to host before host is shown, so it becomes visible with it and is
        // deleted with it.
        button->setParent(&host);
        button->setFocusPolicy(Qt::NoFocus);
        button->setGeometry(0, 0, 160, 50);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QPoint inside(6, 25);  // inside the border, left of the text
        QVERIFY(near(pixel(&host, inside), AppTheme::ACCENT));
        QVERIFY(near(pixel(&host, QPoint(80, 0)), AppTheme::BORDER_STRONG));

        // Restyled: nothing of the primary colours is left.
        AppTheme::style_button_secondary(button);
        QVERIFY(near(pixel(&host, inside), AppTheme::SURFACE_RAISED));
        button->setDown(true);
        QVERIFY(near(pixel(&host, inside), AppTheme::darkened(AppTheme::SURFACE_RAISED, 0.8)));
        button->setDown(false);

        // Disabled primary: the accent at 0.35 over what lies behind, no border.
        AppTheme::style_button_primary(button);
        button->setEnabled(false);
        QCoreApplication::processEvents();
        // Over black a blend leaves colour * 0.35 + 0 * 0.65. int() cuts the fraction, which the
        // tolerance of near() covers.
        const QColor expected(int(AppTheme::ACCENT.red() * 0.35), int(AppTheme::ACCENT.green() * 0.35),
                              int(AppTheme::ACCENT.blue() * 0.35));
        QVERIFY2(near(pixel(&host, inside), expected),
                 qPrintable(pixel(&host, inside).name()));
        // No border: the edge is no lighter than the faded inside.
        const QColor edge = pixel(&host, QPoint(80, 0));
        // One-sided on purpose of the check: a darker edge passes, while a lighter one would mean
        // that a border is drawn.
        QVERIFY2(edge.red() <= expected.red() + 2 && edge.blue() <= expected.blue() + 2,
                 qPrintable(edge.name()));
    }

    void colour_arithmetic()
    {
        const QColor hover = AppTheme::lightened(AppTheme::ACCENT, 0.15);
        // One step of an 8-bit channel is 1 / 255, about 0.0039, so a tolerance of 0.001 still
        // tells neighbouring shades apart.
        QVERIFY(std::abs(hover.redF() - 0.406667) < 1e-3);
        QVERIFY(std::abs(hover.greenF() - 0.8) < 1e-3);
        QCOMPARE(hover.blueF(), 1.0f);
        const QColor pressed = AppTheme::darkened(AppTheme::SURFACE_RAISED, 0.8);
        QVERIFY(std::abs(pressed.redF() - 0.10353) < 1e-3);
        QVERIFY(std::abs(pressed.blueF() - 0.175686) < 1e-3);
        // Alpha is written as 0 to 255: 0.5 * 255 = 127.5, which comes out as 128.
        QCOMPARE(AppTheme::css(AppTheme::with_opacity(AppTheme::TEXT, 0.5)),
                 QStringLiteral("rgba(232, 238, 247, 128)"));
    }
};

QTEST_MAIN(ScreenTest)
#include "screen_test.moc"
