#include <QAbstractButton>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

#include "app/app_services.h"
#include "platform/credential_store.h"
#include "settings/app_settings.h"
#include "support/child_process.h"
#include "ui/screens/search_filter_panel.h"
#include "ui/screens/search_screen.h"
#include "ui/shell/app.h"
#include "ui/shell/app_theme.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/map_row.h"
#include "ui/widgets/wheel_guard.h"

// The filter panel in the real window, against the real fake_beatsaver, at
// the design sizes: a layer over the list that leaves the list its height,
// with controls a pointer at arm's length can hit, none moving while the
// filters and the page change.
class SearchFilterPanelTest : public QObject {
    Q_OBJECT

    QString _fake_path;
    QProcess _fake;
    QString _base;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<App> _app;

    SearchScreen* screen() const { return qobject_cast<SearchScreen*>(_app->tab_screen(Target::SEARCH)); }

    void settle()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }

    void open_app(QSize size, bool filters_open)
    {
        const QString settings_path = _dir->filePath(QStringLiteral("settings.cfg"));
        {
            AppSettings settings(nullptr, settings_path);
            settings.search_filters_open = filters_open;
            QVERIFY(settings.save_to_disk());
        }
        Endpoints endpoints;
        endpoints.beatsaver_api = _base;
        endpoints.beatsaver_site = _base;
        AppServices::BuildOptions build;
        build.settings_path = settings_path;
        build.covers_folder = _dir->filePath(QStringLiteral("covers"));
        build.bookmarks_path = _dir->filePath(QStringLiteral("bookmarks.json"));
        App::Options options;
        options.timing.scale_settle = 0.0;
        _app = std::make_unique<App>(AppServices::build(endpoints, std::make_shared<MemoryCredentialStore>(), build),
                                     options);
        _app->resize(size);
        _app->start();
        _app->show();
        QVERIFY(QTest::qWaitForWindowExposed(_app.get()));
        QTRY_VERIFY(screen() && screen()->loaded_once() && !screen()->loading());
        QTRY_COMPARE(screen()->row_count(), SearchScreen::PAGE_SIZE);
        settle();
    }

    // The rows wholly inside the list's view, and those of them the layer leaves uncovered.
    QPair<int, int> whole_rows() const
    {
        QWidget* view = screen()->scroll()->viewport();
        const QRect seen(view->mapTo(screen(), QPoint()), view->size());
        SearchFilterPanel* layer = screen()->filter_panel();
        const QRect covered = layer->isVisible() ? layer->geometry().translated(layer->parentWidget()->mapTo(screen(), QPoint()))
                                                 : QRect();
        int whole = 0;
        int uncovered = 0;
        for (MapRow* row : screen()->rows()) {
            const QRect box(row->mapTo(screen(), QPoint()), row->size());
            if (!seen.contains(box))
                continue;
            ++whole;
            uncovered += box.intersects(covered) ? 0 : 1;
        }
        return {whole, uncovered};
    }

    // Every control of the tab outside the list (and outside the layer
    // unless asked for), where it stands in the window.
    QList<QRect> controls(bool with_layer = true) const
    {
        QList<QRect> boxes;
        for (QWidget* widget : screen()->findChildren<QWidget*>()) {
            if (!qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QComboBox*>(widget))
                continue;
            if (!widget->isVisible() || screen()->scroll()->isAncestorOf(widget))
                continue;
            if (!with_layer && screen()->filter_panel()->isAncestorOf(widget))
                continue;
            boxes.append(QRect(widget->mapTo(_app.get(), QPoint()), widget->size()));
        }
        return boxes;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _fake_path = qEnvironmentVariable("TUNDREL_BINARY_DIR") + QStringLiteral("/tools/fake_beatsaver/fake_beatsaver");
        if (!QFile::exists(_fake_path))
            QSKIP("fake_beatsaver is not built");
        _fake.start(_fake_path, {QStringLiteral("--port"), QStringLiteral("0")});
        const QString ready = wait_for_line(_fake, QStringLiteral("FAKE_BEATSAVER_READY port="), 10000);
        QVERIFY2(!ready.isEmpty(), "the fake did not start");
        _base = QStringLiteral("http://127.0.0.1:") + ready.section(QLatin1Char('='), 1);
        AppTheme::install();
        WheelGuard::install();
    }

    void cleanupTestCase() { stop_process(_fake); }

    void init() { _dir = std::make_unique<QTemporaryDir>(); }

    void cleanup()
    {
        _app.reset();
        AppTheme::set_scale(1.0);
    }

    void layer_leaves_the_list_whole_data()
    {
        QTest::addColumn<QSize>("size");
        // Whole rows the folded list shows with the fake's maps at that size.
        QTest::addColumn<int>("least_rows");
        QTest::newRow("landscape 1280x720") << QSize(1280, 720) << 3;
        QTest::newRow("portrait 720x1280") << QSize(720, 1280) << 3;
        // Opened scaled: sizes made at one scale must follow to the next.
        QTest::newRow("1920x1080") << QSize(1920, 1080) << 2;
    }

    void layer_leaves_the_list_whole()
    {
        QFETCH(QSize, size);
        QFETCH(int, least_rows);
        open_app(size, false);
        SearchScreen* tab = screen();
        SearchFilterPanel* layer = tab->filter_panel();
        QVERIFY(!layer->isVisible());
        const QRect folded_view(tab->scroll()->viewport()->mapTo(_app.get(), QPoint()), tab->scroll()->viewport()->size());
        const int folded_rows = whole_rows().first;
        QVERIFY2(folded_rows >= least_rows, qPrintable(QStringLiteral("folded: %1 rows").arg(folded_rows)));

        const QList<QRect> head = controls(false);
        tab->filters_button()->click();
        settle();
        QVERIFY(layer->isVisible());
        QCOMPARE(controls(false), head);
        // The list keeps its place and height: as many rows fit in its view
        // as folded, and all of it shows again once the layer is closed.
        const QRect open_view(tab->scroll()->viewport()->mapTo(_app.get(), QPoint()), tab->scroll()->viewport()->size());
        QCOMPARE(open_view, folded_view);
        const QPair<int, int> rows = whole_rows();
        QCOMPARE(rows.first, folded_rows);
        qInfo("%dx%d: list view %d px, layer %d px, %d whole rows in the view, %d of them uncovered",
              size.width(), size.height(), open_view.height(), layer->height(), rows.first, rows.second);

        // The layer stands over the list's top, within it, and needs no
        // scrolling of its own at these sizes: every control shows whole.
        const QRect area = tab->scroll()->geometry();
        QCOMPARE(layer->parentWidget(), tab->scroll()->parentWidget());
        QCOMPARE(layer->geometry().topLeft(), area.topLeft());
        QCOMPARE(layer->width(), area.width());
        QVERIFY(layer->geometry().bottom() < area.bottom());
        const QRect inside(layer->mapToGlobal(layer->contentsRect().topLeft()), layer->contentsRect().size());
        int checked = 0;
        for (QWidget* control : layer->findChildren<QWidget*>()) {
            if (!qobject_cast<QAbstractButton*>(control) && !qobject_cast<QComboBox*>(control))
                continue;
            QVERIFY(control->isVisible());
            const QRect box(control->mapToGlobal(QPoint()), control->size());
            QVERIFY2(inside.contains(box), qPrintable(control->objectName() + QLatin1Char(' ')
                                                      + (qobject_cast<QAbstractButton*>(control)
                                                             ? qobject_cast<QAbstractButton*>(control)->text()
                                                             : QStringLiteral("drop-down"))));
            // As tall as a pointer's target, and no taller than the line it stands in.
            QVERIFY2(std::abs(control->height() - AppTheme::px(AppTheme::POINTER_TARGET)) <= 1,
                     qPrintable(QStringLiteral("%1 px high").arg(control->height())));
            ++checked;
        }
        QVERIFY(checked >= 20);
        QVERIFY(tab->filters_button()->height() >= AppTheme::px(AppTheme::POINTER_TARGET));
        QCOMPARE(tab->order_box()->height(), AppTheme::px(AppTheme::POINTER_TARGET));

        // Nothing moves while filters change and the first page comes again.
        const QList<QRect> before = controls();
        tab->filter_panel()->mod_buttons().at(0)->click();  // Chroma needed
        QVERIFY(tab->loading());
        QCOMPARE(controls(), before);
        QTRY_VERIFY(!tab->loading());
        settle();
        QCOMPARE(tab->filters_button()->text(), QStringLiteral("Фильтры · 1"));
        tab->filter_panel()->difficulty_checks().at(3)->click();
        settle();
        QCOMPARE(tab->filters_button()->text(), QStringLiteral("Фильтры · 2"));
        QTRY_VERIFY(!tab->loading());
        settle();
        QCOMPARE(controls(), before);

        layer->done_button()->click();
        settle();
        QVERIFY(!layer->isVisible());
        QCOMPARE(QRect(tab->scroll()->viewport()->mapTo(_app.get(), QPoint()), tab->scroll()->viewport()->size()),
                 folded_view);
        AppSettings reread(nullptr, _dir->filePath(QStringLiteral("settings.cfg")));
        reread.load_from_disk();
        QVERIFY(!reread.search_filters_open);
        QCOMPARE(SearchFilters::from_json(reread.search_filters).rule(BSModels::Mod::Chroma),
                 SearchFilters::ModRule::Required);
    }

    // Opened from the settings; the wheel over a drop-down leaves it be; the
    // cancel key closes the layer.
    void wheel_and_cancel_key()
    {
        open_app(QSize(1280, 720), true);
        SearchFilterPanel* layer = screen()->filter_panel();
        QVERIFY(layer->isVisible());
        QCOMPARE(screen()->filters_button()->property(AppTheme::BUTTON_PROPERTY).toString(), QStringLiteral("primary"));
        for (QComboBox* box : {layer->nps_from_box(), layer->characteristic_box(), layer->leaderboard_box()}) {
            const QPoint middle = box->mapToGlobal(box->rect().center());
            WheelGuard::deliver(_app.get(), middle, QPoint(0, -120));
            WheelGuard::deliver(_app.get(), middle, QPoint(0, -120));
            QCOMPARE(box->currentIndex(), 0);
        }
        QCOMPARE(layer->filters(), SearchFilters());

        // The open list's items are a pointer's target too.
        QComboBox* speed = layer->nps_from_box();
        speed->showPopup();
        QTRY_VERIFY(speed->view()->isVisible());
        QVERIFY(speed->view()->visualRect(speed->model()->index(1, 0)).height() >= AppTheme::px(AppTheme::POINTER_TARGET));
        speed->hidePopup();

        layer->curated_box()->setFocus();
        QTest::keyClick(layer->curated_box(), Qt::Key_Escape);
        QVERIFY(!layer->isVisible());
        QCOMPARE(screen()->filters_button()->property(AppTheme::BUTTON_PROPERTY).toString(), QStringLiteral("secondary"));
        AppSettings reread(nullptr, _dir->filePath(QStringLiteral("settings.cfg")));
        reread.load_from_disk();
        QVERIFY(!reread.search_filters_open);
    }
};

QTEST_MAIN(SearchFilterPanelTest)
#include "search_filter_panel_test.moc"
