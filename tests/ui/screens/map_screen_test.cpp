/*
 * Exercises MapScreen through its accessors and signals, with real child widgets but with fake
 * audio output, handmade download jobs and a local HTTP server in place of the outside world. For
 * each test and each data row, init() builds a fresh set of services, open() puts a screen for a
 * built map into one shared window, and cleanup() drops the pointers again. The checks read
 * labels, chips, buttons and spinners back as text or state, after clicks, timer ticks or player
 * signals. Because open() hides the screens opened before, tests can also tell how a hidden screen
 * behaves compared with the visible one. Objects local to a test, such as an image cache or
 * bookmarks store, are lent to the services and taken back before the test ends.
 */
#include "support/fake_http_server.h"
#include "support/map_builder.h"
#include "support/screen_fixture.h"
#include "support/silent_mp3.h"
#include "support/test_main.h"
#include "support/test_services.h"

#include "catalogue/bs_util.h"
#include "app/app_services.h"
#include "account/bookmarks_store.h"
#include "covers/image_cache.h"
#include "preview/fake_audio_output.h"
#include "preview/preview_player.h"
#include "library/download_manager.h"
#include "library/installer.h"
#include "ui/widgets/drag_state.h"
#include "ui/screens/map_screen.h"
#include "ui/widgets/picture_frame.h"
#include "ui/widgets/spinner.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QDir>
#include <QAbstractButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

using BSModels::MapPtr;
using MapBuilder::DiffDoc;
using MapBuilder::MapDoc;
using Job = DownloadManager::Job;

namespace {

// Takes a MapDoc directly too, since it converts to QJsonObject. Rows in the _data functions still
// need an explicit json(), because the value streamed there must have exactly the column's type.
MapPtr map_of(const QJsonObject& doc)
{
    return BSModels::Map::from_dict(doc);
}

// The id also goes into the song name, so two maps made here differ in both.
MapPtr map_with_preview(const QString& id, const QString& url)
{
    return map_of(MapDoc(id).song(QStringLiteral("Song ") + id).set_version(QStringLiteral("previewURL"), url));
}

// Builds a job record by hand, outside the DownloadManager, so nothing is downloaded and its
// fields stay as the test sets them. The map is left unset: a test that wants a screen to show the
// job must assign it.
std::shared_ptr<Job> job(JobStatus status, const QString& target, qint64 received = 0, qint64 total = 0,
                         const QString& error = {}, const QString& warning = {})
{
    auto made = std::make_shared<Job>();
    made->status = status;
    made->target_id = target;
    made->received = received;
    made->total = total;
    made->error = error;
    made->warning = warning;
    return made;
}

}  // namespace

// QObject has to come first among the bases for moc to accept the class. The window, the services,
// the temporary folder and the serial number used below are inherited from ScreenFixture.
class MapScreenTest : public QObject, public ScreenFixture {
    Q_OBJECT

    PreviewPlayer* _player = nullptr;
    // Borrowed: the output itself is handed over to the services in init(). Tests move its
    // position through this pointer to imitate sound being played.
    FakeAudioOutput* _output = nullptr;
    // Screens opened in the current test, not owned here; the window they were laid out in is
    // their parent. Whoever deletes the window must clear this list too, or the next open() would
    // call hide() on dead objects.
    QList<MapScreen*> _screens;

    // Opens a screen for the map, which may be null, and leaves it as the only visible one among
    // those opened. Earlier screens stay alive in the same window and can be shown again by the
    // test.
    MapScreen* open(const MapPtr& map)
    {
        // Made on first use, so a test may delete the window, null the pointer and simply call
        // open() again.
        if (!_window) {
            _window = new QWidget;
            _window->resize(1280, 720);
            // Constructed with the window as parent, the layout installs itself there; that is
            // what layout() finds further down.
            new QVBoxLayout(_window);
            _window->show();
        }
        // Two visible screens would share the window's height and would both react to the player,
        // which several tests rule out.
        for (MapScreen* other : std::as_const(_screens))
            other->hide();
        auto* screen = new MapScreen;
        // Adding to the layout also makes the window the screen's parent, so the screen dies with
        // it.
        _window->layout()->addWidget(screen);
        screen->setup(_services, NavParams::for_map(map), Screen::TARGET_MAP);
        // Shown explicitly because the window is already visible: the screen then counts as
        // visible at once, and tests may check isVisible() without running the event loop first.
        screen->show();
        _screens.append(screen);
        return screen;
    }

    // Puts a decodable preview of that length into the cache for the address.
    void cache_preview(const QString& url, double seconds)
    {
        QFile file(_player->cache_path(url));
        // A failed QVERIFY returns from this helper only; the calling test is marked as failed but
        // still runs on.
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(silent_mp3(seconds)) > 0);
        file.close();
    }

    // Presses the screen's preview button and waits until sound is playing. The address must be
    // that of the screen's own map, and the preview must be at rest beforehand, since the same
    // button pauses one that plays.
    void play_to_loaded(MapScreen* screen, const QString& url, double seconds = 30.0)
    {
        cache_preview(url, seconds);
        screen->preview_button()->click();
        // Starting may take some turns of the event loop, so this polls instead of checking once.
        QTRY_VERIFY(_player->is_playing());
        QCOMPARE(_player->current_url(), url);
    }

private Q_SLOTS:
    void initTestCase() { fixture_init_case(); }

    // Qt Test calls this before each test function and, for data-driven ones, before each row, so
    // no row sees the jobs or player state of another.
    void init()
    {
        fixture_init(false);
        auto output = std::make_unique<FakeAudioOutput>();
        // The raw pointer must be taken before the move below, after which the unique_ptr is
        // empty.
        _output = output.get();
        _services = TestServices(case_folder())
                        .settings()
                        .downloads()
                        .preview(std::move(output))
                        .take();
        _player = _services->preview;
    }

    void cleanup()
    {
        fixture_cleanup();
        // These were only borrowed, so they are dropped, not deleted; init() sets the player and
        // output again.
        _screens.clear();
        _player = nullptr;
        _output = nullptr;
    }

    void without_map_only_says_so()
    {
        // With no map the screen builds its message and no preview button, so the accessor gives
        // null. Tests that click the button therefore need a real map.
        MapScreen* screen = open(nullptr);
        QVERIFY(screen->missing_label());
        QCOMPARE(screen->missing_label()->text(), QStringLiteral("Карта не передана"));
        QVERIFY(!screen->preview_button());
        QCOMPARE(screen->screen_title(), QStringLiteral("Карта"));
        QCOMPARE(screen->screen_subtitle(), QString());
        QVERIFY(screen->wants_back_button());
    }

    void header_texts()
    {
        MapScreen* screen = open(map_of(MapDoc().song(QStringLiteral("Ghost")).name(QStringLiteral("Ghost - Remix"))
                                            .level_author(QStringLiteral("Joetastic"))));
        // The title is the map's own name, while the subtitle joins song name and level author.
        QCOMPARE(screen->screen_title(), QStringLiteral("Ghost - Remix"));
        QCOMPARE(screen->screen_subtitle(), QStringLiteral("Ghost — Joetastic"));
        // An empty name falls back to the same general title as a missing map.
        QCOMPARE(open(map_of(MapDoc().name(QString())))->screen_title(), QStringLiteral("Карта"));
    }

    void chips_data()
    {
        QTest::addColumn<QJsonObject>("doc");
        QTest::addColumn<QStringList>("expected");

        // Four more tags than the screen shows, so the row also proves that the first eight are
        // kept, in their order.
        QStringList twelve;
        for (int i = 1; i <= 12; ++i)
            twelve.append(QStringLiteral("tag%1").arg(i));
        // No NJS is set here, so the 16 expected in the rows comes from DiffDoc's default.
        const QList<DiffDoc> hard = {DiffDoc(QStringLiteral("Hard")).notes(300)};
        // Zero BPM and zero duration yield no chip at all, which keeps the expected list short in
        // this and later rows.
        QTest::newRow("twelve tags, eight shown")
            << MapDoc().bpm(0).duration(0).diffs(hard).tags(twelve).json()
            << (QStringList{QStringLiteral("NJS 16"), QStringLiteral("♪ нот 300"), QStringLiteral("сложности: Hard")}
                + twelve.mid(0, 8));
        // 125 seconds are two full minutes and 5 seconds, hence 2:05. With both flags set only the
        // ranked chip appears.
        QTest::newRow("ranked and qualified: ranked only")
            << MapDoc().bpm(128).duration(125).diffs(hard).tags({}).ranked().qualified().json()
            << QStringList{QStringLiteral("128 BPM"), QStringLiteral("2:05"), QStringLiteral("Ranked"),
                           QStringLiteral("NJS 16"), QStringLiteral("♪ нот 300"), QStringLiteral("сложности: Hard")};
        // Without the ranked flag the qualified chip does appear, and 7.256 stars are rounded to
        // 7.26.
        QTest::newRow("qualified, automapped, stars")
            << MapDoc().bpm(0).duration(0).diffs({DiffDoc(QStringLiteral("Expert")).notes(400).stars(7.256)})
                   .tags({}).qualified().automapper().json()
            << QStringList{QStringLiteral("Qualified"), QStringLiteral("AI-маппинг"), QStringLiteral("7.26 ★"),
                           QStringLiteral("NJS 16"), QStringLiteral("♪ нот 400"), QStringLiteral("сложности: Expert")};
        // As in the map's row: halves of the exact binary value go to the even digit.
        QTest::newRow("half BPM and stars as the row rounds them")
            << MapDoc().bpm(120.5).duration(0).diffs({DiffDoc(QStringLiteral("Expert")).notes(400).stars(7.125)})
                   .tags({}).ranked().json()
            << QStringList{QStringLiteral("120 BPM"), QStringLiteral("Ranked"), QStringLiteral("7.12 ★"),
                           QStringLiteral("NJS 16"), QStringLiteral("♪ нот 400"), QStringLiteral("сложности: Expert")};
        // Values are gathered over both difficulties: the NJS range runs from lowest to highest
        // (14–18) although 18 is listed first, and each of the two mods comes from a different
        // difficulty. Note counts and names keep the listed order, 400/300 and Expert, Hard.
        QTest::newRow("curated, both leaderboards, mods in full, NJS range")
            << MapDoc().bpm(0).duration(0).tags({}).set(QStringLiteral("curatedAt"), QStringLiteral("2024-05-18T00:00:00Z"))
                   .diffs({DiffDoc(QStringLiteral("Expert")).notes(400).njs(18).stars(6).set(QStringLiteral("blStars"), 6.5)
                               .set(QStringLiteral("me"), true),
                           DiffDoc(QStringLiteral("Hard")).notes(300).njs(14).set(QStringLiteral("cinema"), true)})
                   .json()
            << QStringList{QStringLiteral("Curated"), QStringLiteral("6.00 ★"), QStringLiteral("BL 6.50 ★"),
                           QStringLiteral("Mapping Extensions"), QStringLiteral("Cinema"), QStringLiteral("NJS 14–18"),
                           QStringLiteral("♪ нот 400/300"), QStringLiteral("сложности: Expert, Hard")};
        // An empty difficulty list leaves out the NJS, notes and difficulty chips. The expected
        // text is made with BSUtil::shorten itself, so the row fixes the limit of 20 and not the
        // way the cut is done.
        QTest::newRow("long tag shortened to 20")
            << MapDoc().bpm(0).duration(0).diffs({}).tags({QStringLiteral("abcdefghijklmnopqrstuvwxyz")}).json()
            << QStringList{BSUtil::shorten(QStringLiteral("abcdefghijklmnopqrstuvwxyz"), 20)};
    }

    void chips()
    {
        QFETCH(QJsonObject, doc);
        QFETCH(QStringList, expected);
        MapScreen* screen = open(map_of(doc));
        QStringList shown = screen->shown_chips();
        // The difficulty summary carries an icon; compare from the words on.
        for (QString& text : shown) {
            // For the other chips indexOf gives -1, and 0 would mean there is nothing in front of
            // the words; neither is cut.
            const qsizetype at = text.indexOf(QStringLiteral("сложност"));
            if (at > 0)
                text = text.mid(at);
        }
        QCOMPARE(shown, expected);
    }

    void counters_data()
    {
        QTest::addColumn<QJsonObject>("doc");
        // Tells the test to drop the statistics after parsing, so the row covers a map object that
        // has none.
        QTest::addColumn<bool>("without_stats");
        QTest::addColumn<QStringList>("expected");
        const QString hash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
        // 300 votes for and 100 against make 300 / 400 = 75%, 89000 downloads are shortened to
        // 89.0 thousand, and 0.8777 is rounded to 87.8%. The hash is cut to its first 12
        // characters. The first number, 1234567, shows up in no counter.
        QTest::newRow("with statistics")
            << MapDoc(QStringLiteral("1a2b")).stats(1234567, 89000, 300, 100, 0.8777)
                   .uploaded(QStringLiteral("2024-03-05T10:00:00.000Z")).hash(hash).json()
            << false << QStringList{QStringLiteral("Скачиваний=89.0 тыс."),
                           QStringLiteral("Положительных=75%"), QStringLiteral("Голоса за=300"),
                           QStringLiteral("Голоса против=100"), QStringLiteral("Рейтинг=87.8%"),
                           QStringLiteral("Загружено=2024-03-05"), QStringLiteral("Карта ID=1a2b"),
                           QStringLiteral("Хеш=0123456789ab…")};
        // A count below a thousand is written out in full, and the curator takes a place between
        // the rating and the upload date.
        QTest::newRow("curated")
            << MapDoc(QStringLiteral("1a2c")).stats(10, 20, 3, 1, 0.5).uploaded(QStringLiteral("2024-03-05T10:00:00.000Z"))
                   .hash(hash).set(QStringLiteral("curatedAt"), QStringLiteral("2024-03-06T00:00:00Z"))
                   .set(QStringLiteral("curator"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Cyclone")}})
                   .json()
            << false << QStringList{QStringLiteral("Скачиваний=20"), QStringLiteral("Положительных=75%"),
                           QStringLiteral("Голоса за=3"), QStringLiteral("Голоса против=1"), QStringLiteral("Рейтинг=50.0%"),
                           QStringLiteral("Куратор=Cyclone"), QStringLiteral("Загружено=2024-03-05"),
                           QStringLiteral("Карта ID=1a2c"), QStringLiteral("Хеш=0123456789ab…")};
        // The time is one second before midnight UTC: a conversion to a zone ahead of UTC would
        // show 2024-01-01, so this pins the date to the one in the document.
        QTest::newRow("without statistics")
            << MapDoc(QStringLiteral("ff")).uploaded(QStringLiteral("2023-12-31T23:59:59Z")).hash(hash).json()
            << true << QStringList{QStringLiteral("Загружено=2023-12-31"), QStringLiteral("Карта ID=ff"),
                           QStringLiteral("Хеш=0123456789ab…")};
    }

    void counters()
    {
        QFETCH(QJsonObject, doc);
        QFETCH(bool, without_stats);
        QFETCH(QStringList, expected);
        const MapPtr map = map_of(doc);
        // Has to happen before open(), since the counters are read from the screen straight after
        // it is set up.
        if (without_stats)
            map->stats.reset();
        QStringList shown;
        // Title and value are joined into one string, so that a failed comparison names the
        // counter along with its value.
        for (const MapScreen::Counter& counter : open(map)->shown_counters())
            shown.append(counter.title + u'=' + counter.value);
        QCOMPARE(shown, expected);
    }

    void difficulties_and_description()
    {
        // The first difficulty has both a length and seconds: the seconds win, and 125.9 is cut to
        // 125, giving 2:05. The second has 0 seconds, so its length of 61 is used and gives 1:01.
        // Walls and bombs are not set, so 20 and 12 are DiffDoc's defaults.
        MapScreen* screen = open(map_of(
            MapDoc().description(QStringLiteral("  Have fun  "))
                .diffs({DiffDoc(QStringLiteral("Expert")).nps(4.56).notes(747).length(251.8).seconds(125.9),
                        DiffDoc(QStringLiteral("ExpertPlus"), QStringLiteral("Lawless")).nps(6.0).notes(900)
                            .length(61).seconds(0).stars(8.1).njs(19.5).set(QStringLiteral("blStars"), 9.25)
                            .set(QStringLiteral("ne"), true).set(QStringLiteral("vivify"), true),
                        // Text from outside with place markers of its own stays as it came.
                        DiffDoc(QStringLiteral("Hard"), QStringLiteral("%2 %9")).nps(3).notes(300).seconds(60)})));
        QCOMPARE(screen->description_label()->text(), QStringLiteral("Have fun"));
        // The characteristic appears in brackets after the name only when it is not Standard. In
        // the last line, filling a template with chained arg() calls would put later values into
        // the markers %2 and %9; the text has to come through untouched.
        QCOMPARE(screen->shown_difficulties(),
                 (QStringList{QStringLiteral("Expert: Standard · NPS 4.6 · нот 747 · длительность 2:05 · NJS 16.0"
                                             " · стены 20 · бомбы 12"),
                              QStringLiteral("ExpertPlus (Lawless): Lawless · NPS 6.0 · нот 900 · длительность 1:01"
                                             " · NJS 19.5 · стены 20 · бомбы 12 · 8.10 ★ · BL 9.25 ★"
                                             " · моды: Noodle Extensions, Vivify"),
                              QStringLiteral("Hard (%2 %9): %2 %9 · NPS 3.0 · нот 300 · длительность 1:00 · NJS 16.0"
                                             " · стены 20 · бомбы 12")}));
        // A description of blanks alone creates no label, so the accessor gives null. Without
        // versions there is one line saying so in place of the difficulties.
        MapScreen* bare = open(map_of(MapDoc().description(QStringLiteral("   ")).no_versions()));
        QVERIFY(!bare->description_label());
        QCOMPARE(bare->shown_difficulties(), QStringList{QStringLiteral("Нет данных о сложностях")});
    }

    void cover_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("shown");
        QTest::newRow("picture") << 200 << true;
        QTest::newRow("not found") << 404 << false;
    }

    void cover()
    {
        QFETCH(int, status);
        QFETCH(bool, shown);
        FakeHttpServer server;
        QImage picture(300, 200, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QByteArray png;
        // The buffer writes straight into png, which must hold the finished picture before the
        // server's answer is built from it.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        // The delay keeps the answer back long enough for the test to see the spinner before the
        // cover arrives.
        server.on("GET", QStringLiteral("/cover.png"),
                  (status == 200 ? FakeHttpServer::Answer::text(200, png, "image/png")
                                 : FakeHttpServer::Answer::text(404, "<html>nope</html>", "text/html"))
                      .delay(150));
        QTemporaryDir covers;
        ImageCache cache(covers.path());
        // Set before open(), because the screen asks for its cover while it is being opened.
        _services->images = &cache;
        MapScreen* screen = open(map_of(
            MapDoc().set_version(QStringLiteral("coverURL"), server.url(QStringLiteral("/cover.png"))).json()));
        QVERIFY(screen->cover_spinner()->isVisible());
        // The spinner has to stop in both rows; only the picture tells success from failure.
        QTRY_VERIFY(!screen->cover_spinner()->isVisible());
        QCOMPARE(!screen->cover()->image().isNull(), shown);
        // Deleting the window takes the screen along while the cache it used still exists. The
        // pointer and the list are reset so that the next open() starts with a new window.
        delete _window;
        _window = nullptr;
        _screens.clear();
        // The cache is local to this test, so the services must not keep its address.
        _services->images = nullptr;

        // No version means no cover address, so the screen must not sit waiting with a spinner.
        MapScreen* bare = open(map_of(MapDoc().no_versions()));
        QVERIFY(!bare->cover_spinner()->isVisible());
    }

    void job_lines_data()
    {
        QTest::addColumn<std::shared_ptr<Job>>("made");
        QTest::addColumn<QString>("line");
        QTest::newRow("queued") << job(JobStatus::Queued, "beat_saber") << "В очереди · Beat Saber";
        // 29 of 100 bytes give 29%; the sizes follow in brackets because the total is known.
        QTest::newRow("downloading with total")
            << job(JobStatus::Downloading, "song_beater", 29, 100)
            << "Скачивание · Song Beater · 29% (29 Б из 100 Б)";
        // A total of 0 stands for an unknown size: no percentage is worked out and only the amount
        // received is shown. Units step by 1024, so 3 * 1024 * 1024 bytes read as 3.0.
        QTest::newRow("downloading without total")
            << job(JobStatus::Downloading, "inbox", 3 * 1024 * 1024) << "Скачивание · входящие · 3.0 МБ";
        QTest::newRow("installing") << job(JobStatus::Installing, "beat_saber") << "Распаковка · Beat Saber";
        QTest::newRow("done") << job(JobStatus::Done, "beat_saber") << "Готово · Beat Saber";
        // The warning is appended after the target, just as the error is for a failed job.
        QTest::newRow("skipped with warning")
            << job(JobStatus::Skipped, "beat_saber", 0, 0, {}, "лежит в Song Beater")
            << "Уже скачана · Beat Saber · лежит в Song Beater";
        QTest::newRow("stopped") << job(JobStatus::Stopped, "inbox") << "Остановлено · входящие";
        QTest::newRow("failed") << job(JobStatus::Failed, "song_beater", 0, 0, "Сервер ответил 500")
                                << "Ошибка · Song Beater · Сервер ответил 500";
    }

    void job_lines()
    {
        QFETCH(std::shared_ptr<Job>, made);
        QFETCH(QString, line);
        // job_line is static and depends on the job alone, so no screen is opened.
        QCOMPARE(MapScreen::job_line(*made), line);
    }

    void download_label_and_stop_follow_this_maps_jobs()
    {
        const MapPtr map = map_of(MapDoc(QStringLiteral("abc")));
        MapScreen* screen = open(map);
        QCOMPARE(screen->download_label()->text(), QStringLiteral("Эта карта ещё не скачивалась в этой сессии."));
        QVERIFY(screen->stop_button()->isHidden());
        QVERIFY(!screen->download_timer()->isActive());  // nothing to follow

        // Belongs to another map and is active too, yet it must add no line to this screen's
        // label.
        auto other = job(JobStatus::Downloading, "beat_saber");
        other->map = map_of(MapDoc(QStringLiteral("other")));
        auto done = job(JobStatus::Done, "inbox");
        done->map = map;
        auto running = job(JobStatus::Downloading, "beat_saber", 50, 200);
        running->map = map;
        // Placed in the list directly, so nothing really downloads and the manager has no reason
        // to change them.
        _services->downloads->jobs = {other, done, running};
        // The list was changed without any signal, so the screen has to be told; finding an active
        // job, it starts the timer.
        screen->refresh_downloads();
        QVERIFY(screen->download_timer()->isActive());
        // Only the field changes here. The label can catch up solely through a timer tick, hence
        // the waiting comparison: 100 of 200 bytes is 50%.
        running->received = 100;
        QTRY_COMPARE(screen->download_label()->text(),
                     QStringLiteral("Готово · входящие\nСкачивание · Beat Saber · 50% (100 Б из 200 Б)"));
        // The amount goes down this time, and 50 of 200 gives 25%: the label repeats what the job
        // says and does not only count upwards.
        running->received = 50;
        QTRY_COMPARE(screen->download_label()->text(),
                     QStringLiteral("Готово · входящие\nСкачивание · Beat Saber · 25% (50 Б из 200 Б)"));
        QVERIFY(!screen->stop_button()->isHidden());

        // A hidden screen reads nothing; one whose jobs are over neither.
        screen->hide();
        QVERIFY(!screen->download_timer()->isActive());
        screen->show();
        QVERIFY(screen->download_timer()->isActive());
        // The tick that finds no active job left must write the final line as well as stop the
        // timer, because the label is compared right after without another wait.
        running->status = JobStatus::Done;
        QTRY_VERIFY(!screen->download_timer()->isActive());
        QCOMPARE(screen->download_label()->text(), QStringLiteral("Готово · входящие\nГотово · Beat Saber"));
    }

    void enqueue_reports_the_destination_data()
    {
        // Index into target_buttons(), so the rows also fix the order of the buttons: Beat Saber,
        // Song Beater, inbox.
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("message");
        QTest::newRow("beat saber") << 0 << "beat_saber" << "Скачиваю «Song X» в Beat Saber";
        QTest::newRow("song beater") << 1 << "song_beater" << "Скачиваю «Song X» в Song Beater";
        QTest::newRow("inbox") << 2 << "inbox" << "Скачиваю «Song X» во «входящие»";
    }

    void enqueue_reports_the_destination()
    {
        QFETCH(int, button);
        QFETCH(QString, target);
        QFETCH(QString, message);
        MapScreen* screen = open(map_of(MapDoc(QStringLiteral("5e1")).name(QStringLiteral("Song X"))));
        // A spy records only what is emitted after it is made, so it has to exist before the
        // click.
        QSignalSpy toasts(screen, &Screen::toast);
        screen->target_buttons().at(button)->click();
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts.first().first().toString(), message);
        QCOMPARE(_services->downloads->jobs.size(), 1);
        QCOMPARE(_services->downloads->jobs.first()->target_id, target);
        // Checked without a refresh or a wait: the press itself must bring the label up to date.
        QVERIFY(!screen->download_label()->text().contains(QStringLiteral("ещё не скачивалась")));
        // Unlike the handmade jobs, this one was really queued by the click, so it is cancelled
        // before the test ends.
        _services->downloads->cancel(_services->downloads->jobs.first());
    }

    void a_press_that_ends_a_drag_does_nothing()
    {
        // The uploader is given so that the author button would navigate if the press were not
        // ignored.
        MapScreen* screen = open(map_of(MapDoc().uploader(4284, QStringLiteral("kival"))));
        QSignalSpy toasts(screen, &Screen::toast);
        QSignalSpy navigations(screen, &Screen::navigate);
        QSignalSpy player(_player, &PreviewPlayer::state_changed);
        // The drag state is shared by the whole program, not held by the screen. It must be
        // cleared after the clicks, or presses in later tests would be ignored as well.
        DragState::begin();
        for (QPushButton* button : screen->target_buttons())
            button->click();
        screen->author_button()->click();
        screen->preview_button()->click();
        DragState::clear();
        QVERIFY(_services->downloads->jobs.isEmpty());
        QCOMPARE(toasts.count(), 0);
        QCOMPARE(navigations.count(), 0);
        // No change of the player's state means the preview was neither started nor put into
        // loading.
        QCOMPARE(player.count(), 0);
    }

    void stop_cancels_this_maps_active_jobs()
    {
        const MapPtr map = map_of(MapDoc(QStringLiteral("77")));
        MapScreen* screen = open(map);
        // Queued through the manager and past the screen's buttons, so the screen learns of it
        // only with the refresh that follows.
        _services->downloads->enqueue(map, QStringLiteral("inbox"));
        screen->refresh_downloads();
        QVERIFY(!screen->stop_button()->isHidden());
        QSignalSpy toasts(screen, &Screen::toast);
        screen->stop_button()->click();
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts.first().first().toString(), QStringLiteral("Загрузка остановлена"));
        // The toast comes with the click, but the job may need a moment to reach its stopped
        // state.
        QTRY_COMPARE(_services->downloads->jobs.first()->status, JobStatus::Stopped);
        screen->refresh_downloads();
        QVERIFY(screen->stop_button()->isHidden());
        QCOMPARE(screen->download_label()->text(), QStringLiteral("Остановлено · входящие"));
    }

    void author_button()
    {
        MapScreen* screen = open(map_of(MapDoc().uploader(4284, QStringLiteral("kival"))));
        QSignalSpy navigations(screen, &Screen::navigate);
        screen->author_button()->click();
        QCOMPARE(navigations.count(), 1);
        // The signal carries the target first and its parameters second; the author's id and name
        // travel in the parameters.
        QCOMPARE(navigations.first().at(0).value<Target>(), Target::AUTHOR);
        const NavParams params = navigations.first().at(1).value<NavParams>();
        QCOMPARE(params.user_id, 4284);
        QCOMPARE(params.user_name, QStringLiteral("kival"));

        // A slim map read back from storage has no uploader id.
        MapScreen* slim = open(map_of(MapDoc().uploader(0, QStringLiteral("kival"))));
        QSignalSpy toasts(slim, &Screen::toast);
        QSignalSpy none(slim, &Screen::navigate);
        slim->author_button()->click();
        QCOMPARE(none.count(), 0);
        QCOMPARE(toasts.first().first().toString(), QStringLiteral("У карты не указан маппер"));
    }

    void bookmark_button_toggles_and_says_so()
    {
        BookmarksStore store(nullptr, _dir.filePath(QStringLiteral("bookmarks-%1.json").arg(_serial)));
        // Lent before open(), so that the screen reads the bookmark state from this store when it
        // sets its caption.
        _services->bookmarks = &store;
        MapScreen* screen = open(map_of(MapDoc(QStringLiteral("bb1")).name(QStringLiteral("Song B"))));
        QSignalSpy toasts(screen, &Screen::toast);
        QCOMPARE(screen->bookmark_button()->text(), MapScreen::BOOKMARK_OFF_TEXT);
        // The two captions differ in length; the button must keep its size and place all the same.
        const QRect before = screen->bookmark_button()->geometry();
        screen->bookmark_button()->click();
        // The caption follows at once, before any answer.
        QCOMPARE(screen->bookmark_button()->text(), QStringLiteral("В закладках"));
        QTRY_COMPARE(toasts.count(), 1);
        // A changed caption only posts a layout request. Delivering it now makes the comparison
        // see the new layout; without this the old geometry would match no matter what.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(screen->bookmark_button()->geometry(), before);
        QVERIFY(store.has(QStringLiteral("bb1")));
        QCOMPARE(toasts.last().first().toString(), QStringLiteral("В закладках: Song B"));
        screen->bookmark_button()->click();
        QTRY_COMPARE(toasts.count(), 2);
        QVERIFY(!store.has(QStringLiteral("bb1")));
        QCOMPARE(screen->bookmark_button()->text(), QStringLiteral("В закладки"));
        QCOMPARE(toasts.last().first().toString(), QStringLiteral("Убрано из закладок: Song B"));

        // Bookmarked elsewhere meanwhile: the screen says so when it shows again.
        store.toggle(screen->map());
        // The store was changed without the screen's button, and hiding and showing again is what
        // makes it read the state anew.
        screen->hide();
        screen->show();
        QCOMPARE(screen->bookmark_button()->text(), QStringLiteral("В закладках"));
        // The store is a local object, so the services must let go of it before it is destroyed.
        _services->bookmarks = nullptr;
    }

    void installed_map_says_where_and_offers_no_download()
    {
        QTemporaryDir levels;
        // Points the Beat Saber folder at an empty temporary one, so real installations play no
        // part.
        _services->settings->beat_saber_dir = levels.path();
        const MapPtr map = map_of(MapDoc(QStringLiteral("in1")));
        const QString folder = levels.filePath(QStringLiteral("in1 (Test Song)"));
        QVERIFY(QDir().mkpath(folder));
        // The marker ties the folder to this map. It was put there behind the manager's back, so
        // refresh_installed() must follow, and both must come before open(), as the screen is
        // checked without a further refresh.
        QVERIFY(Installer::write_marker(folder, map));
        _services->downloads->refresh_installed();
        MapScreen* screen = open(map);
        QCOMPARE(screen->download_label()->text(), QStringLiteral("Установлена: %1").arg(folder));
        for (QPushButton* button : screen->target_buttons()) {
            QVERIFY(!button->isEnabled());
            QCOMPARE(button->toolTip(), QStringLiteral("Карта уже установлена"));
        }
        // Being installed counts per map: another id opened with the same services keeps its
        // download buttons.
        MapScreen* fresh = open(map_of(MapDoc(QStringLiteral("in2"))));
        for (QPushButton* button : fresh->target_buttons())
            QVERIFY(button->isEnabled());
    }

    // Every button keeps its place while this map's download goes from idle
    // to running, done and failed.
    void buttons_stay_put_as_its_jobs_go_on()
    {
        const MapPtr map = map_of(MapDoc(QStringLiteral("geo1")).uploader(4284, QStringLiteral("kival")));
        MapScreen* screen = open(map);
        // Lists the place of each button in the screen's own coordinates, however deeply it is
        // nested. Pending layout requests are delivered first, or the boxes could be out of date.
        // findChildren also returns hidden buttons, so the stop button is part of the list even
        // while idle.
        const auto geometry = [screen] {
            QList<QRect> boxes;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            for (QAbstractButton* button : screen->findChildren<QAbstractButton*>())
                boxes.append(QRect(button->mapTo(screen, QPoint()), button->size()));
            return boxes;
        };
        const QList<QRect> idle = geometry();
        auto running = job(JobStatus::Downloading, "beat_saber", 10, 100);
        running->map = map;
        _services->downloads->jobs = {running};
        screen->refresh_downloads();
        QVERIFY(!screen->stop_button()->isHidden());
        // The stop button is now visible and was hidden when the idle boxes were taken; equal
        // lists mean the layout keeps room for it while it is hidden.
        QCOMPARE(geometry(), idle);
        running->status = JobStatus::Done;
        screen->refresh_downloads();
        QVERIFY(screen->stop_button()->isHidden());
        QCOMPARE(geometry(), idle);
        running->status = JobStatus::Failed;
        // The error text makes the download line longer, which must not push the buttons away
        // either.
        running->error = QStringLiteral("Сервер ответил 500");
        screen->refresh_downloads();
        QCOMPARE(geometry(), idle);
        _services->downloads->jobs.clear();
    }

    void map_without_preview_says_so()
    {
        MapScreen* screen = open(map_of(MapDoc().set_version(QStringLiteral("previewURL"), QString())));
        screen->preview_button()->click();
        // The press changes only the note; the button must not remain in its loading state.
        QCOMPARE(screen->preview_button()->text(), QStringLiteral("▶ Слушать"));
        QCOMPARE(screen->note_label()->text(), QStringLiteral("У этой карты нет превью"));
    }

    void loading_shows_the_spinner()
    {
        FakeHttpServer server;
        const QString url = server.base_url() + QStringLiteral("/preview.mp3");
        // The delay holds the player in its loading state while the checks after the click run.
        server.on("GET", QStringLiteral("/preview.mp3"),
                  FakeHttpServer::Answer::text(200, silent_mp3(30.0), "audio/mpeg").delay(300));
        MapScreen* screen = open(map_with_preview(QStringLiteral("a1"), url));
        QVERIFY(screen->preview_spinner()->isHidden());
        // Set before the press to show that starting a preview leaves the chosen volume alone.
        _player->set_volume_db(-6.0);
        screen->preview_button()->click();
        QCOMPARE(_player->volume_db(), -6.0);
        QCOMPARE(screen->preview_button()->text(), QStringLiteral("… загрузка"));
        QCOMPARE(screen->note_label()->text(), QStringLiteral("Скачиваю превью…"));
        QVERIFY(!screen->preview_spinner()->isHidden());
        // Being visible is not enough: the spinner must also be turning.
        QVERIFY(screen->preview_spinner()->running);
        QTRY_VERIFY(_player->is_playing());
        QCOMPARE(screen->preview_button()->text(), QStringLiteral("❚❚ Пауза"));
        QVERIFY(screen->preview_spinner()->isHidden());
        // One press makes exactly one request.
        QCOMPARE(server.hits(), 1);
    }

    void playing_pausing_and_the_end()
    {
        const QString url = QStringLiteral("http://127.0.0.1:9/cached.mp3");
        MapScreen* screen = open(map_with_preview(QStringLiteral("a2"), url));
        QCOMPARE(screen->preview_button()->text(), QStringLiteral("▶ Слушать"));
        QCOMPARE(screen->note_label()->text(), MapScreen::PREVIEW_HINT);
        play_to_loaded(screen, url);
        QCOMPARE(screen->preview_button()->text(), QStringLiteral("❚❚ Пауза"));
        QCOMPARE(screen->note_label()->text(), MapScreen::PREVIEW_HINT);

        // Moving the fake output announces nothing, so the signal is emitted by hand to stand for
        // the player's regular report.
        _output->seek(12.0);
        Q_EMIT _player->progress_changed(_player->position(), _player->length());
        QCOMPARE(screen->time_label()->text(), QStringLiteral("0:12 / 0:29"));
        // The slider counts in milliseconds, so 12.0 seconds become 12000. The length reported for
        // the 30-second file is a little under 30, which is why the label says 0:29 and the limit
        // is compared with length() and not with 30000.
        QCOMPARE(screen->preview_slider()->maximum(), int(_player->length() * 1000));
        QCOMPARE(screen->preview_slider()->value(), 12000);

        screen->preview_button()->click();  // pauses
        QVERIFY(!_player->is_playing());
        QCOMPARE(screen->preview_button()->text(), QStringLiteral("▶ Слушать"));
        QCOMPARE(screen->note_label()->text(), QStringLiteral("Пауза на 0:12 — нажмите, чтобы продолжить."));

        screen->preview_button()->click();  // goes on where it was
        QVERIFY(_player->is_playing());
        // Resuming must not start again from 0, which is what a press after the end does further
        // down.
        QCOMPARE(_player->position(), 12.0);

        // Played to its end: the panel is at rest, not "paused at 0:29".
        _output->advance(60.0);
        // From 12 seconds, 60 more go well past the end of the file. The player may notice this
        // only in the event loop, so the test waits.
        QTRY_VERIFY(!_player->is_playing());
        QCOMPARE(screen->preview_button()->text(), QStringLiteral("▶ Слушать"));
        QCOMPARE(screen->note_label()->text(), MapScreen::PREVIEW_HINT);
        // And the next press plays it again from the start.
        screen->preview_button()->click();
        QVERIFY(_player->is_playing());
        // The position must be back at 0.0; going on from the end would stop again at once.
        QCOMPARE(_player->position(), 0.0);
    }

    void failure_shows_the_players_message()
    {
        FakeHttpServer server;
        const QString url = server.base_url() + QStringLiteral("/gone.mp3");
        server.on("GET", QStringLiteral("/gone.mp3"), FakeHttpServer::Answer::text(404, "<html>nope</html>", "text/html"));
        MapScreen* screen = open(map_with_preview(QStringLiteral("b2"), url));
        screen->preview_button()->click();
        // Waits for the loading to finish, not for playing, because after a 404 no sound ever
        // starts.
        QTRY_VERIFY(!_player->is_loading());
        QCOMPARE(screen->preview_button()->text(), QStringLiteral("▶ Слушать"));
        QCOMPARE(screen->note_label()->text(), QStringLiteral("Сервер ответил 404"));
    }

    void another_maps_preview_leaves_the_panel_idle()
    {
        const QString mine = QStringLiteral("http://127.0.0.1:9/mine.mp3");
        const QString theirs = QStringLiteral("http://127.0.0.1:9/theirs.mp3");
        MapScreen* other = open(map_with_preview(QStringLiteral("c3"), theirs));
        play_to_loaded(other, theirs);
        _output->seek(5.0);
        // This hides the first screen, while the player still holds the other map's address. The
        // new screen must compare that address with its own before showing anything.
        MapScreen* screen = open(map_with_preview(QStringLiteral("c4"), mine));
        QCOMPARE(screen->preview_button()->text(), QStringLiteral("▶ Слушать"));
        QCOMPARE(screen->note_label()->text(), MapScreen::PREVIEW_HINT);
        QCOMPARE(screen->time_label()->text(), QStringLiteral("—"));
        // The report concerns the other preview, so even the visible screen has to ignore it.
        Q_EMIT _player->progress_changed(_player->position(), _player->length());
        QCOMPARE(screen->time_label()->text(), QStringLiteral("—"));
        QCOMPARE(screen->preview_slider()->value(), 0);

        // Its button starts its own preview, not the other one's.
        cache_preview(mine, 10.0);
        screen->preview_button()->click();
        // The address is awaited first: is_playing() alone could still be true because of the
        // other preview.
        QTRY_COMPARE(_player->current_url(), mine);
        QTRY_VERIFY(_player->is_playing());
        QCOMPARE(screen->preview_button()->text(), QStringLiteral("❚❚ Пауза"));
    }

    void hidden_screens_ignore_progress()
    {
        const QString url = QStringLiteral("http://127.0.0.1:9/same.mp3");
        MapScreen* below = open(map_with_preview(QStringLiteral("d5"), url));
        // Both screens show the same map and address, so only being hidden can keep the lower one
        // from following.
        MapScreen* top = open(map_with_preview(QStringLiteral("d5"), url));
        play_to_loaded(top, url);
        _output->seek(3.0);
        // The signal reaches both screens, but only the visible one may act on it.
        Q_EMIT _player->progress_changed(_player->position(), _player->length());
        QCOMPARE(top->time_label()->text(), QStringLiteral("0:03 / 0:29"));
        QCOMPARE(below->time_label()->text(), QStringLiteral("—"));
        // Shown again, it catches up at once.
        top->hide();
        // No further report is emitted here: showing the screen must itself read the position from
        // the player.
        below->show();
        QCOMPARE(below->time_label()->text(), QStringLiteral("0:03 / 0:29"));
    }

    void slider_seeks_on_drag_end_click_and_keys()
    {
        const QString url = QStringLiteral("http://127.0.0.1:9/seek.mp3");
        MapScreen* screen = open(map_with_preview(QStringLiteral("e6"), url));
        play_to_loaded(screen, url, 30.0);
        // One report by hand gives the slider the player's position and length before it is used.
        Q_EMIT _player->progress_changed(_player->position(), _player->length());
        SeekSlider* slider = screen->preview_slider();
        // Key focus and the slider's real width, needed for the click below, depend on the window
        // being on screen.
        QVERIFY(QTest::qWaitForWindowExposed(_window));

        // Keys step half a second.
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_Right);
        // From 0.0 one press of the right arrow gives exactly 0.5, and the player is moved at
        // once.
        QCOMPARE(_player->position(), 0.5);

        // A click on the groove goes there, not a page further.
        const QPoint middle(slider->width() / 2, slider->height() / 2);
        QTest::mouseClick(slider, Qt::LeftButton, {}, middle);
        // The middle of the groove is about 15 seconds in. The tolerance of 2 seconds allows for
        // the handle's width, which shifts how a pixel maps to a value; a mere page step from near
        // the start would miss it.
        QVERIFY(std::abs(_player->position() - _player->length() / 2) < 2.0);

        // While dragging, progress moves the time label but not the handle;
        // letting go seeks to where the handle is.
        slider->setSliderDown(true);
        // Still held down, so this only moves the handle to 20 seconds; the seek waits for the
        // release.
        slider->setValue(20000);
        _output->seek(4.0);
        Q_EMIT _player->progress_changed(4.0, _player->length());
        QCOMPARE(slider->value(), 20000);
        QCOMPARE(screen->time_label()->text(), QStringLiteral("0:04 / 0:29"));
        // The player stays at the 4 seconds just set: a progress report during a drag must not
        // send the handle's place to it.
        QCOMPARE(_player->position(), 4.0);
        // Releasing through setSliderDown emits the same signal as letting go with the mouse, and
        // 20000 milliseconds become a seek to 20.0.
        slider->setSliderDown(false);
        QCOMPARE(_player->position(), 20.0);
    }
};

// The class with Q_OBJECT is defined in a source file, so its generated moc code has to be
// included below, after the class definition.
QTEST_MAIN(MapScreenTest)
#include "map_screen_test.moc"
