#include "support/map_builder.h"
#include "support/test_main.h"
#include "support/screen_host.h"

#include <algorithm>

#include "app/app_services.h"
#include "import/yandex_store.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/shell/screen.h"
#include "ui/widgets/map_row.h"
#include "ui/widgets/match_row.h"

#include <QApplication>
#include <QJsonArray>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

using MapBuilder::MapDoc;

namespace {

// A checked record whose map is the first of `candidates` slim map objects.
QJsonObject record_with(int candidates, const QString& status = QStringLiteral("exact"))
{
    QJsonArray entries;
    for (int i = 0; i < candidates; ++i) {
        const QJsonObject map = BSModels::Map::slim(
            MapDoc(MapBuilder::map_id(i)).song(QStringLiteral("Numb"), QStringLiteral("Linkin Park")).level_author(QStringLiteral("kival")).json());
        entries.append(QJsonObject{{"map", map}, {"score", 1.0}, {"title_score", 1.0}, {"artist_score", 1.0},
                                   {"analog", i == 2}, {"previous", false}, {"automapper", false}});
    }
    QJsonObject record{{"title", "Numb"}, {"artists", "Linkin Park"}, {"status", status}, {"checked", true},
                       {"title_score", 0.876}, {"artist_score", 0.5}, {"candidates", entries}};
    record.insert("map", candidates > 0 ? entries.at(0).toObject().value("map") : QJsonValue(QJsonObject()));
    return record;
}

}  // namespace

class MatchRowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> _window;
    AppServices* _services = nullptr;
    QVBoxLayout* _list = nullptr;

    MatchRow* row_of(const QJsonObject& record)
    {
        auto* row = new MatchRow;
        row->setup(_services, ImportTrack::from_json(record, 12));
        _list->addWidget(row);
        return row;
    }

private Q_SLOTS:
    void init()
    {
        _window = std::make_unique<QWidget>();
        _window->resize(1280, 720);
        _services = new AppServices(_window.get());
        _list = host_list(_window.get(), _services).layout;
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void cleanup() { _window.reset(); }

    void texts_by_state_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("map_line");
        QTest::addColumn<bool>("buttons");
        QTest::newRow("never searched")
            << QJsonObject{{"title", "Numb"}, {"artists", ""}, {"status", "new"}}
            << QStringLiteral("не искали · название 0% · исполнитель 0%") << QStringLiteral("—") << false;
        QTest::newRow("nothing found") << record_with(0, QStringLiteral("none"))
                                       << QStringLiteral("не найдено · название 88% · исполнитель 50%")
                                       << QStringLiteral("в BeatSaver ничего подходящего") << false;
        QTest::newRow("found") << record_with(1) << QStringLiteral("найдено · название 88% · исполнитель 50%")
                               << QStringLiteral("BeatSaver: Numb · Linkin Park · маппер: kival") << true;
    }

    void texts_by_state()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, status);
        QFETCH(QString, map_line);
        QFETCH(bool, buttons);
        MatchRow* row = row_of(record);
        QCOMPARE(row->shown_status(), status);
        QCOMPARE(row->shown_map_line(), map_line);
        QCOMPARE(row->download_button()->isHidden(), !buttons);
        QCOMPARE(row->open_button()->isHidden(), !buttons);
        // No preview player in this registry.
        QVERIFY(!row->preview_button()->isEnabled());
        if (record.value("artists").toString().isEmpty())
            QCOMPARE(row->shown_artists(), QStringLiteral("исполнитель неизвестен"));
    }

    void alternatives_count_and_fold_data()
    {
        QTest::addColumn<int>("candidates");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << 1 << QString();
        QTest::newRow("three") << 3 << QStringLiteral("▸ Ещё 2 варианта");
        QTest::newRow("twelve") << 12 << QStringLiteral("▸ Ещё 11 вариантов");
    }

    void alternatives_count_and_fold()
    {
        QFETCH(int, candidates);
        QFETCH(QString, text);
        MatchRow* row = row_of(record_with(candidates));
        QCOMPARE(row->variant_count(), candidates - 1);
        QCOMPARE(row->alternatives_button()->isHidden(), text.isEmpty());
        if (text.isEmpty())
            return;
        QCOMPARE(row->alternatives_button()->text(), text);
        QSignalSpy chosen(row, &MatchRow::candidate_chosen);
        row->track_index = 7;
        row->alternatives_button()->click();
        QVERIFY(row->alternatives_open());
        QCOMPARE(row->alternatives_button()->text(), QString(text).replace(QStringLiteral("▸"), QStringLiteral("▾")));
        // The current map is not among its own alternatives.
        const QList<MapRow*> cards = row->alternative_cards();
        QCOMPARE(cards.size(), candidates - 1);
        // The analog (position 2) is listed after every map of the same song.
        QCOMPARE(cards.last()->shown_note(), QStringLiteral("сходство: название 100 % · исполнитель 100 %"));
        cards.last()->extra_button()->click();
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.first(), (QVariantList{7, 2}));
        row->alternatives_button()->click();
        QVERIFY(!row->alternatives_open());
        QVERIFY(row->alternatives_box()->isHidden());
    }

    void layout_follows_the_orientation_without_rebuilding()
    {
        MatchRow* row = row_of(record_with(1));
        QCOMPARE(row->least_height(), 96);
        QPushButton* download = row->download_button();
        _services->set_portrait(true);
        QVERIFY(row->laid_out_portrait());
        QCOMPARE(row->least_height(), 150);
        QCOMPARE(row->download_button(), download);
        QVERIFY(row->sizeHint().height() >= 150);
        _services->set_portrait(false);
        QVERIFY(!row->laid_out_portrait());
    }

    void a_list_never_squeezes_a_row()
    {
        QList<MatchRow*> rows;
        for (int i = 0; i < 12; ++i)
            rows.append(row_of(record_with(1)));
        // Layout settles over a few event-loop turns; a squeezed row never gets there.
        const auto none_squeezed = [&rows] {
            return std::all_of(rows.begin(), rows.end(),
                               [](const MatchRow* row) { return row->height() >= row->sizeHint().height(); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(none_squeezed(), 3000);
    }
};

QTEST_MAIN(MatchRowTest)
#include "match_row_test.moc"
