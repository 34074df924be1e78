/*
 * Lays out ten identical match rows in a real screen's scroll list inside a 1280x720 window and
 * logs the geometry the first row ends up with, beside the sizes of the list and the viewport.
 */
#include "support/map_builder.h"
#include "support/test_main.h"

#include "app/app_services.h"
#include "app/yandex_store.h"
#include "ui/screen.h"
#include "ui/drag_scroll_container.h"
#include "ui/widgets/match_row.h"

#include <QApplication>
#include <QVBoxLayout>

class MatchRowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sizes()
    {
        AppServices services;
        QWidget window;
        window.resize(1280, 720);
        auto* outer = new QVBoxLayout(&window);
        auto* screen = new Screen;
        outer->addWidget(screen);
        screen->setup(&services, {});
        const Screen::ScrollList list = screen->make_scroll();
        screen->body()->addWidget(list.scroll, 1);
        QJsonObject track{{"title", "Numb"}, {"artists", "Linkin Park"}, {"status", "new"}};
        QList<MatchRow*> rows;
        for (int i = 0; i < 10; ++i) {
            auto* row = new MatchRow;
            row->setup(&services, track);
            list.layout->addWidget(row);
            rows << row;
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Being exposed does not mean that posted layout events have run, so the loop gets another
        // 100 ms before the sizes are read.
        QTest::qWait(100);
        qDebug() << rows[0]->size() << rows[0]->sizeHint() << rows[0]->minimumSizeHint() << list.list->size() << list.scroll->viewport()->size();
    }
};

QTEST_MAIN(MatchRowTest)
#include "match_row_test.moc"
