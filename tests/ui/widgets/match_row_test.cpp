/*
 * Puts list rows for imported tracks into their different states and checks what they show and
 * signal. Records are built as JSON, turned into ImportTrack values and given to a MatchRow,
 * through setup() on a fresh row or bind() on one already in use. The checks read the row back
 * through its shown texts, buttons and signals, and clicks stand in for the user. Window, services
 * and list are built anew around each test; the preview test adds a fake HTTP server and an audio
 * output that it moves forward by hand.
 */
#include "support/map_builder.h"
#include "support/test_main.h"
#include "support/screen_host.h"

#include <algorithm>

#include "app/app_services.h"
#include "preview/fake_audio_output.h"
#include "preview/preview_player.h"
#include "support/fake_http_server.h"
#include "preview/preview_samples.h"
#include "import/yandex_store.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/shell/screen.h"
#include "ui/widgets/map_row.h"
#include "ui/widgets/match_row.h"

#include <QApplication>
#include <QJsonArray>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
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
        // Position 2 alone is marked as an analog, so a record needs at least three candidates to
        // contain one. The fold test relies on this position.
        entries.append(QJsonObject{{"map", map}, {"score", 1.0}, {"title_score", 1.0}, {"artist_score", 1.0},
                                   {"analog", i == 2}, {"previous", false}, {"automapper", false}});
    }
    // The record's own scores differ from those of its candidates, so a row that mixed them up
    // would fail: 0.876 must show as 88%, 0.5 as 50%, while a candidate's 1.0 shows as 100 %.
    QJsonObject record{{"title", "Numb"}, {"artists", "Linkin Park"}, {"status", status}, {"checked", true},
                       {"title_score", 0.876}, {"artist_score", 0.5}, {"candidates", entries}};
    // With no candidates the key still has to hold an empty object. Inserting the undefined value
    // that at(0) gives on an empty array would remove the key instead.
    record.insert("map", candidates > 0 ? entries.at(0).toObject().value("map") : QJsonValue(QJsonObject()));
    return record;
}

}  // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so no widget
// carries over from one case to the next. The *_data() functions run before init() and must not
// touch the fixture's pointers.
class MatchRowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> _window;
    AppServices* _services = nullptr;
    QVBoxLayout* _list = nullptr;

    // Sets the row up before it enters the list. Adding it to the layout hands it to the widget
    // that carries the layout, so tests keep plain pointers and delete nothing. No track index is
    // given here; a test that checks signal arguments sets track_index itself.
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
        // Wider than tall, to match the landscape layout the tests start from. The height also
        // matters to the squeeze test, which needs more rows than fit into it.
        _window->resize(1280, 720);
        _services = new AppServices(_window.get());
        _list = host_list(_window.get(), _services).layout;
        _window->show();
        // Sizes are only meaningful once the window is really on screen. If this check fails, Qt
        // Test skips the test function itself.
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
        // isHidden() reads the button's own flag, whereas isVisible() would also depend on its
        // ancestors being shown.
        QCOMPARE(row->download_button()->isHidden(), !buttons);
        QCOMPARE(row->open_button()->isHidden(), !buttons);
        // No preview player in this registry.
        QVERIFY(!row->preview_button()->isEnabled());
        if (record.value("artists").toString().isEmpty())
            QCOMPARE(row->shown_artists(), QStringLiteral("исполнитель неизвестен"));
    }

    void rebinding_shows_the_other_track_on_the_same_widgets()
    {
        // A found track with alternatives unfolded, then a never-searched one
        // on the same row, as the list hands a row to the next track.
        MatchRow* row = row_of(record_with(3));
        // Differs from the 9 passed to bind() below, so a signal still carrying the old index
        // would be noticed.
        row->track_index = 4;
        row->alternatives_button()->click();
        QVERIFY(row->alternatives_open());
        QVERIFY(!row->alternative_cards().isEmpty());
        // Taken before the rebind, so that comparing the pointers afterwards proves the buttons
        // were kept and not replaced by equal ones.
        QPushButton* download = row->download_button();
        QPushButton* research = row->research_button();
        QSignalSpy researches(row, &MatchRow::research_requested);

        row->bind(ImportTrack::from_json(QJsonObject{{"title", "Faint"}, {"artists", ""}, {"status", "new"}}, 12), 9);
        QCOMPARE(row->download_button(), download);
        QCOMPARE(row->research_button(), research);
        QCOMPARE(row->shown_title(), QStringLiteral("Faint"));
        QCOMPARE(row->shown_artists(), QStringLiteral("исполнитель неизвестен"));
        QCOMPARE(row->shown_status(), QStringLiteral("не искали · название 0% · исполнитель 0%"));
        QCOMPARE(row->shown_map_line(), QStringLiteral("—"));
        QVERIFY(download->isHidden());
        QVERIFY(!row->alternatives_open());
        QVERIFY(row->alternatives_button()->isHidden());
        // The cards of the track shown before are gone, not only hidden.
        QVERIFY(row->alternative_cards().isEmpty());
        research->click();
        QCOMPARE(researches.size(), 1);
        // The signal's first argument is the index from the latest bind(), not the 4 the row had
        // before.
        QCOMPARE(researches.first().first().toInt(), 9);

        // Back to a found one, unfolded as the list remembered it.
        row->bind(ImportTrack::from_json(record_with(3), 12), 4, true);
        QCOMPARE(row->shown_title(), QStringLiteral("Numb"));
        QVERIFY(!download->isHidden());
        QVERIFY(row->alternatives_open());
        // Three candidates less the current map leave two cards. They come from bind() alone, as
        // nothing has clicked the button since.
        QCOMPARE(row->alternative_cards().size(), 2);
    }

    void alternatives_count_and_fold_data()
    {
        QTest::addColumn<int>("candidates");
        QTest::addColumn<QString>("text");
        // An empty text stands for "no button": with a single candidate there is nothing to
        // unfold, and the test ends after checking that.
        QTest::newRow("one") << 1 << QString();
        QTest::newRow("three") << 3 << QStringLiteral("▸ Ещё 2 варианта");
        // Russian needs different word forms here: 2 takes "варианта", while 11 takes "вариантов"
        // even though it ends in 1.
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
        // Unfolding changes only the arrow; the count and its wording stay.
        QCOMPARE(row->alternatives_button()->text(), QString(text).replace(QStringLiteral("▸"), QStringLiteral("▾")));
        // The current map is not among its own alternatives.
        const QList<MapRow*> cards = row->alternative_cards();
        QCOMPARE(cards.size(), candidates - 1);
        // The analog (position 2) is listed after every map of the same song.
        QCOMPARE(cards.last()->shown_note(), QStringLiteral("сходство: название 100 % · исполнитель 100 %"));
        cards.last()->extra_button()->click();
        QCOMPARE(chosen.size(), 1);
        // The signal carries the track index and the candidate's position in the record, not its
        // place among the cards. With twelve candidates the analog is the last of eleven cards,
        // yet 2 is reported.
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
        // Only the services are told about the turn. The row has to follow by itself, and before
        // this call returns, since the next check does not wait.
        _services->set_portrait(true);
        QVERIFY(row->laid_out_portrait());
        QCOMPARE(row->least_height(), 150);
        QCOMPARE(row->download_button(), download);
        QVERIFY(row->sizeHint().height() >= 150);
        _services->set_portrait(false);
        QVERIFY(!row->laid_out_portrait());
    }

    // A found track whose map's preview is at the given address.
    static QJsonObject record_previewing(const QString& id, const QString& preview)
    {
        // The record's map is kept in full with the preview address set on its version, while the
        // candidate holds the slim form of the same map.
        const QJsonObject map = MapDoc(id).song(QStringLiteral("Numb"), QStringLiteral("Linkin Park"))
                                    .set_version(QStringLiteral("previewURL"), preview)
                                    .json();
        return QJsonObject{{"title", "Numb"}, {"artists", "Linkin Park"}, {"status", "exact"}, {"checked", true},
                           {"title_score", 1.0}, {"artist_score", 1.0}, {"map", map},
                           {"candidates", QJsonArray{QJsonObject{{"map", BSModels::Map::slim(map)}}}}};
    }

    // Walks one shared player through loading, playing, pausing, cancelling and failing, with rows
    // competing for it. Button texts that depend on the player are awaited with QTRY, because the
    // state changes arrive through the event loop.
    void the_preview_button_drives_the_player()
    {
        // A preview that takes a moment to come, as over a real network.
        FakeHttpServer server;
        server.on("GET", QStringLiteral("/cdn/numb.mp3"),
                  FakeHttpServer::Answer::text(200, preview_sample(QStringLiteral("tone.mp3")), "audio/mpeg").delay(300));
        server.on("GET", QStringLiteral("/cdn/other.mp3"),
                  FakeHttpServer::Answer::text(200, preview_sample(QStringLiteral("tone.mp3")), "audio/mpeg").delay(300));
        server.on("GET", QStringLiteral("/cdn/gone.mp3"), FakeHttpServer::Answer::text(404, "<html></html>", "text/html"));
        QTemporaryDir cache;
        auto output = std::make_unique<FakeAudioOutput>();
        // Must be taken before the move below, which leaves the unique_ptr empty. The player owns
        // the output from then on.
        FakeAudioOutput* sound = output.get();
        PreviewPlayer::Timing timing;
        timing.timeout = 5.0;
        timing.stall_seconds = 0.5;
        timing.range_timeout = 3.0;
        timing.retry_pause = 0.1;
        auto* player = new PreviewPlayer(cache.path(), std::move(output), timing, _window.get());
        // Set before the rows are created, so they find a player and enable their preview buttons;
        // without one the button stays disabled, as texts_by_state() checks.
        _services->preview = player;
        MatchRow* row = row_of(record_previewing(QStringLiteral("p1"), server.url(QStringLiteral("/cdn/numb.mp3"))));
        MatchRow* other = row_of(record_previewing(QStringLiteral("p2"), server.url(QStringLiteral("/cdn/other.mp3"))));
        QPushButton* button = row->preview_button();
        QVERIFY(button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("▶"));

        // A press starts it: loading, then playing.
        button->click();
        QTRY_COMPARE(button->text(), QStringLiteral("…"));
        QTRY_COMPARE(button->text(), QStringLiteral("❚❚"));
        QVERIFY(player->is_playing());
        QCOMPARE(other->preview_button()->text(), QStringLiteral("▶"));
        // Pause, then resume where it stopped.
        sound->advance(1.0);
        button->click();
        QTRY_COMPARE(button->text(), QStringLiteral("▶"));
        QVERIFY(player->position() > 0);
        button->click();
        QTRY_COMPARE(button->text(), QStringLiteral("❚❚"));
        // The output was moved on by 1.0 before the pause, so a position above 0.5 shows that
        // playback went on from there and did not restart at zero.
        QVERIFY(player->position() > 0.5);

        // Another row's press while its preview loads cancels the loading,
        // and does not start this one; the next press starts it.
        other->preview_button()->click();
        QTRY_COMPARE(other->preview_button()->text(), QStringLiteral("…"));
        QCOMPARE(button->text(), QStringLiteral("▶"));
        button->click();
        QTRY_VERIFY(!player->is_loading());
        QVERIFY(!player->is_playing());
        QCOMPARE(other->preview_button()->text(), QStringLiteral("▶"));
        button->click();
        QTRY_COMPARE(button->text(), QStringLiteral("❚❚"));

        // A preview that cannot be had says so on the row that asked for it.
        MatchRow* gone = row_of(record_previewing(QStringLiteral("p3"), server.url(QStringLiteral("/cdn/gone.mp3"))));
        QVERIFY(gone->shown_notice().isEmpty());
        gone->preview_button()->click();
        QTRY_VERIFY(!gone->shown_notice().isEmpty());
        QVERIFY2(gone->shown_notice().startsWith(QStringLiteral("Превью не загрузилось: ")), qPrintable(gone->shown_notice()));
        QVERIFY(row->shown_notice().isEmpty());
        QVERIFY(other->shown_notice().isEmpty());
        // The notice keeps the row's height.
        QCOMPARE(gone->height(), row->height());
        // A new press takes it back.
        server.on("GET", QStringLiteral("/cdn/gone.mp3"),
                  FakeHttpServer::Answer::text(200, preview_sample(QStringLiteral("tone.mp3")), "audio/mpeg"));
        gone->preview_button()->click();
        // Checked without waiting: the click itself has to clear the notice, before any answer can
        // arrive.
        QVERIFY(gone->shown_notice().isEmpty());
        QTRY_COMPARE(gone->preview_button()->text(), QStringLiteral("❚❚"));
        // The player was given the window as its parent and goes away with it in cleanup(), so the
        // registry lets go of it first.
        _services->preview = nullptr;
    }

    void a_failed_search_shows_its_failure()
    {
        // The status is still "new", so the status line reads as for a track never searched. Only
        // the map line changes, from the dash to the error.
        QJsonObject record{{"title", "Numb"}, {"artists", "Linkin Park"}, {"status", "new"},
                           {"search_error", "Нет соединения с сервером"}};
        MatchRow* row = row_of(record);
        QCOMPARE(row->shown_map_line(), QStringLiteral("BeatSaver не ответил: Нет соединения с сервером"));
        QCOMPARE(row->shown_status(), QStringLiteral("не искали · название 0% · исполнитель 0%"));
    }

    void a_list_never_squeezes_a_row()
    {
        // Twelve rows at the landscape minimum of 96 need 1152 pixels, well over the window's 720,
        // so the list can only keep their height by letting them run past its edge.
        QList<MatchRow*> rows;
        for (int i = 0; i < 12; ++i)
            rows.append(row_of(record_with(1)));
        // Layout settles over a few event-loop turns; a squeezed row never gets there.
        const auto none_squeezed = [&rows] {
            return std::all_of(rows.begin(), rows.end(),
                               [](const MatchRow* row) { return row->height() >= row->sizeHint().height(); });
        };
        // The lambda is evaluated again on every poll and reads the current heights, so the test
        // passes as soon as the layout has settled.
        QTRY_VERIFY_WITH_TIMEOUT(none_squeezed(), 3000);
    }
};

// The class with Q_OBJECT lives in a .cpp file, so its generated moc code has to be included after
// the definition. Qt Test finds the private slots through it.
QTEST_MAIN(MatchRowTest)
#include "match_row_test.moc"
