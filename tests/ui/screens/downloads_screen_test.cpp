/*
 * Drives the downloads screen against a real DownloadManager, whose job list is either filled by
 * hand through put() or fed with generated map archives from a local HTTP server. init() builds
 * the server, settings, manager and services anew for each case, and make_screen() ties a screen
 * to them. The tests then change jobs, click buttons or emit manager signals, and compare texts,
 * toasts, card identity and geometry. A hidden screen does not follow manager signals, so tests
 * that never show it call refresh() themselves. Sharing with Song Beater is played through a
 * FakePlugin with canned answers. The data home and the theme last for the whole run, so what a
 * test changes there has to be put back or wiped.
 */
#include "support/test_main.h"

#include "catalogue/bs_models.h"
#include "catalogue/bs_util.h"
#include "app/app_services.h"
#include "platform/saf_folder.h"
#include "platform/fake_plugin.h"
#include "library/download_manager.h"
#include "library/quest_paths.h"
#include "support/data_home.h"
#include "support/fake_http_server.h"
#include "support/map_archive.h"
#include "support/map_builder.h"
#include "support/queue_jobs.h"
#include "ui/shell/app_theme.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/elide_label.h"
#include "ui/screens/downloads_screen.h"
#include "ui/widgets/job_row.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

using DM = DownloadManager;
using Answer = FakeHttpServer::Answer;

namespace {

// Text of the summary label, not of the list's placeholder: with no jobs, a refresh after the
// build puts it where the counts stood.
const QString EMPTY_QUEUE = QStringLiteral("Очередь пуста — скачай карту из поиска или из закладок");
// What stands in the list's place before this screen has had downloads to clear;
// placeholder_after_clearing checks the other text.
const QString PLACEHOLDER = DownloadsScreen::PLACEHOLDER_NEVER;
// Status line of the share section when the inbox holds no map folder but the plug-in offers a way
// to hand maps over.
const QString EMPTY_INBOX =
    QStringLiteral("Во «входящей» папке пусто: скачанные для Song Beater карты кладутся туда.");

// Without a url the map serves display only. A test that really starts a download passes an
// address or uses serve().
BSModels::MapPtr make_map(const QString& id, const QString& url = QString())
{
    return queued_map(id, QStringLiteral("Map ") + id, url);
}

// Appends the job straight to the manager's list, past enqueue(), so no download starts and no
// signal is sent: a screen learns of it at its next refresh. The returned pointer is the same job
// the manager holds, which lets a test change its state later. The beat_saber target is why row
// texts begin with "Beat Saber · ".
DM::JobPtr put(DownloadManager& manager, JobStatus status, const QString& id)
{
    auto job = std::make_shared<DM::Job>();
    job->map = make_map(id);
    job->target_id = QStringLiteral("beat_saber");
    job->status = status;
    manager.jobs.append(job);
    return job;
}

// deleteLater() takes effect only when deferred deletes are delivered. Sending them here, for
// every receiver, makes dropped widgets vanish at once, so QPointer checks and row counts don't
// depend on timing.
void flush_deletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

// Qt Test runs the private slots as tests: initTestCase() once, init() and cleanup() around each
// case. A slot named with _data supplies the rows of its namesake, and each row gets its own
// init() and cleanup().
class DownloadsScreenTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<FakeHttpServer> m_server;
    // Shared with the manager and the services, so a test that sets download_concurrency here
    // changes what the manager reads.
    AppSettingsPtr m_settings;
    std::unique_ptr<DownloadManager> m_manager;
    std::unique_ptr<AppServices> m_services;
    // Not reset between cases, so each archive made during the run has its own id, path and noise:
    // the first serve() uses number 201, the next 202.
    int m_serial = 0;

    // The screen keeps using the services it is given by raw pointer, so it must die before them.
    // Tests hold it in a local unique_ptr, which is gone by the time cleanup() runs. It comes back
    // hidden; a test that needs visibility or live updates calls show().
    std::unique_ptr<DownloadsScreen> make_screen()
    {
        auto screen = std::make_unique<DownloadsScreen>();
        screen->setup(m_services.get(), {}, Screen::TARGET_DOWNLOADS);
        screen->resize(1280, 720);
        return screen;
    }

    // A real map archive served at /maps/<id>.zip; shape changes how it travels.
    BSModels::MapPtr serve(const std::function<void(Answer&)>& shape = {})
    {
        const QString id = MapBuilder::map_id(200 + ++m_serial);
        // Title and files are built from the id, so archives of two calls differ in content as
        // well as in address.
        QList<MapArchive::Entry> files = MapArchive::synthetic_map(QStringLiteral("Song ") + id);
        // Random audio keeps the archive at its size (about 8 KB) after compression.
        QRandomGenerator noise{quint32(m_serial)};
        for (MapArchive::Entry& entry : files)
            if (entry.name == u"song.egg") {
                // 8192 random bytes don't shrink, and the other files and zip headers come on top;
                // this is the size refreshes_while_visible sees as "из 9 КБ". Seeding from
                // m_serial gives the same bytes on each run.
                entry.data.resize(8192);
                for (char& byte : entry.data)
                    byte = char(noise.bounded(256));
            }
        Answer answer;
        answer.body = MapArchive::zip_bytes(files);
        answer.honour_ranges();
        // Runs last, so a caller can still change what was set above, as the tests do with drip()
        // to make the answer slow.
        if (shape)
            shape(answer);
        const QString path = QStringLiteral("/maps/%1.zip").arg(id);
        m_server->on("GET", path, answer);
        MapBuilder::MapDoc doc(id);
        // The hash is taken from the same files that went into the zip, so the map's data agree
        // with what the server sends. The download address is the local server's, which keeps the
        // transfer on this machine.
        doc.name(QStringLiteral("Song ") + id)
            .hash(MapArchive::beatsaver_hash(files))
            .set_version(QStringLiteral("downloadURL"), m_server->url(path));
        return BSModels::Map::from_dict(doc.json());
    }

    // An empty list still creates the inbox itself, so "exists but empty" can be tested. A failed
    // QVERIFY leaves only this helper, and the calling test goes on with its failure already
    // recorded.
    static void make_inbox(const QStringList& folders)
    {
        // inbox_dir() is a headset path; resolve() turns it into the one really used on this
        // machine, and the screen is expected to hand that same path to the plug-in.
        const QString inbox = QuestPaths::resolve(QuestPaths::inbox_dir());
        QVERIFY(QDir().mkpath(inbox));
        for (const QString& name : folders)
            QVERIFY(QDir(inbox).mkpath(name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Has to come before anything resolves a path, since init() deletes a whole resolved tree
        // before each case.
        QVERIFY(use_data_home(m_home));
        // One theme serves the whole run, which is why cards_follow_a_new_scale sets the scale
        // back to 1.0.
        AppTheme::install();
    }

    void init()
    {
        // The data home outlives a case, so inbox folders made by one test would be counted by the
        // next: after a row with two maps, "empty inbox" would no longer show 0.
        QDir(QuestPaths::resolve(QStringLiteral("/sdcard"))).removeRecursively();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->listening());
        m_settings = std::make_shared<AppSettings>(nullptr, m_home.filePath(QStringLiteral("settings.cfg")));
        m_manager = std::make_unique<DownloadManager>(m_settings);
        m_services = std::make_unique<AppServices>();
        m_services->settings = m_settings;
        // A plain pointer: m_manager stays the owner. empty_queue sets this field to null to play
        // a screen without a manager.
        m_services->downloads = m_manager.get();
    }

    void cleanup()
    {
        // Covers jobs put in by hand as well as real transfers, so that none is still active when
        // the manager goes.
        for (const auto& job : m_manager->active_jobs())
            m_manager->cancel(job);
        // Cancelling a running transfer finishes in the event loop, which this wait keeps turning,
        // for at most three seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!m_manager->is_busy(), 3000);
        // The order follows who points at whom: the services refer to the manager, and the manager
        // downloads from the server, so each goes before the thing it uses.
        m_services.reset();
        m_manager.reset();
        m_server.reset();
    }

    void titles_and_fixed_texts()
    {
        auto screen = make_screen();
        QCOMPARE(screen->screen_title(), QStringLiteral("Загрузки"));
        QCOMPARE(screen->screen_subtitle(), QStringLiteral("скачивание и распаковка карт"));
        QCOMPARE(screen->clear_button()->text(), QStringLiteral("Убрать завершённые"));
        QCOMPARE(screen->retry_failed_button()->text(), QStringLiteral("Повторить все с ошибкой"));
        QCOMPARE(screen->settings_button()->text(), QStringLiteral("Папки и права"));
        // Only the opening words are compared, so the rest of the explanation may be reworded
        // without touching this test.
        QVERIFY(screen->explanation_label()->text().startsWith(
            QStringLiteral("Файлы сначала скачиваются во временную папку приложения")));
        QVERIFY(screen->scroll());
    }

    void empty_queue()
    {
        auto screen = make_screen();
        // placeholder() is null as soon as there are rows, so its presence is itself the sign of
        // an empty list.
        QVERIFY(screen->placeholder());
        QCOMPARE(screen->placeholder()->text(), PLACEHOLDER);
        QVERIFY(screen->rows().isEmpty());
        // The build's refresh ends with the rebuild; the next one names the empty queue.
        QCOMPARE(screen->summary_label()->text(),
                 QStringLiteral("Всего: 0 · в работе: 0 · готово: 0 · остановлено: 0 · с ошибкой: 0"));
        screen->refresh();
        QCOMPARE(screen->summary_label()->text(), EMPTY_QUEUE);

        // Without a manager nothing happens at all.
        m_services->downloads = nullptr;
        // The job is in the real manager's list, so an unchanged text and no rows show that the
        // screen didn't read it, even with refresh(true).
        put(*m_manager, JobStatus::Done, QStringLiteral("a1"));
        screen->refresh(true);
        QCOMPARE(screen->summary_label()->text(), EMPTY_QUEUE);
        QVERIFY(screen->rows().isEmpty());
    }

    void summary_data()
    {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("summary");
        // "в работе" joins queued, downloading and installing, hence 3. Skipped jobs count in the
        // total, 3 + 1 + 1 + 1 + 1 = 7, and get a part of their own at the end.
        QTest::newRow("one of each")
            << QStringList{"queued", "downloading", "installing", "done", "failed", "stopped", "skipped"}
            << "Всего: 7 · в работе: 3 · готово: 1 · остановлено: 1 · с ошибкой: 1 · уже скачано: 1";
        // With no skipped job that last part is left out altogether instead of showing a zero.
        QTest::newRow("nothing skipped")
            << QStringList{"done", "done", "failed"}
            << "Всего: 3 · в работе: 0 · готово: 2 · остановлено: 0 · с ошибкой: 1";
        // A skipped job is not a finished one: "готово" stays 0 and the total is 1 + 2 = 3.
        QTest::newRow("skipped ones counted apart")
            << QStringList{"installing", "skipped", "skipped"}
            << "Всего: 3 · в работе: 1 · готово: 0 · остановлено: 0 · с ошибкой: 0 · уже скачано: 2";
    }

    void summary()
    {
        QFETCH(QStringList, statuses);
        QFETCH(QString, summary);
        // Jobs go in before the screen exists, so the first comparison checks the summary made
        // while building and the second the one made by refresh().
        for (int i = 0; i < statuses.size(); ++i)
            put(*m_manager, job_status_of(statuses.at(i)), QStringLiteral("s%1").arg(i));
        auto screen = make_screen();
        QCOMPARE(screen->summary_label()->text(), summary);
        screen->refresh();
        QCOMPARE(screen->summary_label()->text(), summary);
        QCOMPARE(screen->rows().size(), statuses.size());
        QVERIFY(!screen->placeholder());
        // Rows stand in the order of the manager's list. Seven jobs at most are few enough for
        // each to have a card; longer lists get cards only near the view.
        for (int i = 0; i < statuses.size(); ++i)
            QCOMPARE(screen->rows().at(i)->job(), m_manager->jobs.at(i));
    }

    // Rows belong to their jobs: a refresh adds and removes rows for jobs that
    // came and went and leaves every other row as it was.
    void rows_follow_jobs_by_identity()
    {
        const auto a = put(*m_manager, JobStatus::Done, QStringLiteral("a"));
        const auto b = put(*m_manager, JobStatus::Failed, QStringLiteral("b"));
        auto screen = make_screen();
        // A QPointer turns null when its widget is deleted, so comparing it later proves both that
        // the card survived and that it is the same one.
        QPointer<JobRow> row_a = screen->row_for(a);
        QPointer<JobRow> row_b = screen->row_for(b);
        QVERIFY(row_a && row_b);

        // Unchanged list: rows stay and follow their jobs in place.
        b->status = JobStatus::Stopped;
        // The status was changed without a signal, so the new text can come only from this refresh
        // reading the job again.
        screen->refresh();
        QCOMPARE(screen->row_for(b), row_b.data());
        QCOMPARE(row_b->status_label()->text(), QStringLiteral("Beat Saber · остановлено"));

        // A new job: one new row at the end.
        const auto c = put(*m_manager, JobStatus::Queued, QStringLiteral("c"));
        screen->refresh();
        QCOMPARE(screen->rows().size(), 3);
        QCOMPARE(screen->rows().at(0), row_a.data());
        QCOMPARE(screen->rows().at(1), row_b.data());
        QCOMPARE(screen->rows().at(2)->job(), c);
        QPointer<JobRow> row_c = screen->rows().at(2);

        // One job gone and another come in the same tick: same count, other jobs.
        m_manager->jobs.removeOne(b);
        // The list goes from a, b, c to a, c, d, so comparing counts would miss the change. The
        // test still holds b, which keeps that job alive and stops d from taking over its address;
        // matching by pointer stays sound.
        const auto d = put(*m_manager, JobStatus::Downloading, QStringLiteral("d"));
        screen->refresh();
        // A dropped card may still be waiting for its deferred delete, so it's sent on its way
        // before row_b is looked at.
        flush_deletes();
        QVERIFY(!row_b || row_b->job() != b);  // a card may be handed on to another job
        QCOMPARE(screen->rows().size(), 3);
        QCOMPARE(screen->rows().at(0), row_a.data());
        QCOMPARE(screen->rows().at(1), row_c.data());
        QCOMPARE(screen->rows().at(2)->job(), d);
        QCOMPARE(screen->row_for(b), nullptr);
        // c is queued and d downloading, which makes 2 in work; a is the one done. b, stopped
        // before it left, must no longer be counted.
        QCOMPARE(screen->summary_label()->text(),
                 QStringLiteral("Всего: 3 · в работе: 2 · готово: 1 · остановлено: 0 · с ошибкой: 0"));

        // All gone: the placeholder comes back.
        m_manager->jobs.clear();
        screen->refresh();
        flush_deletes();
        QVERIFY(screen->rows().isEmpty());
        QVERIFY(screen->placeholder());
    }

    void clear_finished_button()
    {
        const auto running = put(*m_manager, JobStatus::Downloading, QStringLiteral("r"));
        put(*m_manager, JobStatus::Done, QStringLiteral("d"));
        put(*m_manager, JobStatus::Failed, QStringLiteral("f"));
        put(*m_manager, JobStatus::Skipped, QStringLiteral("s"));
        auto screen = make_screen();
        // Taken before the click, to show that clearing the others leaves the running job's card
        // in place and doesn't rebuild it.
        QPointer<JobRow> kept = screen->row_for(running);
        QCOMPARE(screen->rows().size(), 4);

        // click() calls its slots before returning, so the result can be checked without waiting;
        // only the deletion of widgets is put off.
        screen->clear_button()->click();
        flush_deletes();
        // Done, failed and skipped jobs leave the manager's own list, not just the screen. The
        // comparison is by pointer, so the survivor must be this very job.
        QCOMPARE(m_manager->jobs, QList<DM::JobPtr>{running});
        QCOMPARE(screen->rows().size(), 1);
        QCOMPARE(screen->rows().first(), kept.data());
        QCOMPARE(screen->summary_label()->text(),
                 QStringLiteral("Всего: 1 · в работе: 1 · готово: 0 · остановлено: 0 · с ошибкой: 0"));
    }

    void retry_failed_button()
    {
        auto screen = make_screen();
        QSignalSpy toasts(screen.get(), &Screen::toast);
        // A stopped job doesn't count as a failed one: the click must leave it alone and say there
        // is nothing to repeat.
        const auto stopped = put(*m_manager, JobStatus::Stopped, QStringLiteral("st"));
        screen->retry_failed_button()->click();
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("Неудачных загрузок нет"));
        QCOMPARE(stopped->status, JobStatus::Stopped);
        // The job was added after the screen was built and no refresh was called, so its row shows
        // that the click refreshes the list even with nothing to retry.
        QCOMPARE(screen->rows().size(), 1);

        // Two failed jobs whose archives the server now has: both run again.
        QList<DM::JobPtr> failed;
        for (int i = 0; i < 2; ++i) {
            // Built by hand instead of with put(), because these jobs really run: they need a map
            // the server can deliver and a destination folder.
            auto job = std::make_shared<DM::Job>();
            job->map = serve();
            job->target_id = QStringLiteral("beat_saber");
            job->dest_dir = QuestPaths::BEAT_SABER_LEVELS;
            job->status = JobStatus::Failed;
            job->error = QStringLiteral("HTTP 503");
            m_manager->jobs.append(job);
            failed.append(job);
        }
        screen->retry_failed_button()->click();
        QCOMPARE(toasts.size(), 2);
        QCOMPARE(toasts.at(1).at(0).toString(), QStringLiteral("Повторяю загрузок: 2"));
        QCOMPARE(screen->rows().size(), 3);
        // The event loop hasn't turned since the click, so no byte has arrived. The row already
        // says "downloading" and the old error no longer shows.
        QCOMPARE(screen->row_for(failed.at(0))->status_label()->text(), QStringLiteral("Beat Saber · скачивание 0%"));
        // Each wait turns the event loop until the job has been downloaded and unpacked.
        for (const auto& job : failed)
            QTRY_COMPARE(job->status, JobStatus::Done);
        // This screen was never shown, so it doesn't follow the manager's signals and the finished
        // state has to be fetched.
        screen->refresh();
        QCOMPARE(screen->row_for(failed.at(1))->status_label()->text(), QStringLiteral("Beat Saber · готово"));
        QCOMPARE(stopped->status, JobStatus::Stopped);
    }

    void stop_all_button()
    {
        // With one slot, one job downloads and two wait in the queue; the button has to stop both
        // kinds, which is why the toast says 3.
        m_settings->download_concurrency = 1;
        auto screen = make_screen();
        QSignalSpy toasts(screen.get(), &Screen::toast);
        QCOMPARE(screen->stop_all_button()->text(), QStringLiteral("Остановить все"));
        QList<DM::JobPtr> jobs;
        // The slow answers keep the first job from finishing before the click, which would lower
        // the count.
        for (int i = 0; i < 3; ++i)
            jobs.append(m_manager->enqueue(serve([](Answer& a) { a.drip(512, 60); }), QStringLiteral("inbox")));
        screen->stop_all_button()->click();
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("Остановлено загрузок: 3"));
        // The toast comes at once, but a running transfer may need the event loop to come to its
        // end, so the statuses are waited for.
        for (const auto& job : jobs)
            QTRY_COMPARE(job->status, JobStatus::Stopped);
        screen->stop_all_button()->click();
        QCOMPARE(toasts.at(1).at(0).toString(), QStringLiteral("Останавливать нечего"));
    }

    // Once finished downloads were cleared away, the list does not claim
    // that nothing was ever downloaded.
    void placeholder_after_clearing()
    {
        auto screen = make_screen();
        QCOMPARE(screen->placeholder()->text(), PLACEHOLDER);
        // A failing download, of a local server's address (never the real one).
        const auto job = m_manager->enqueue(make_map(QStringLiteral("nolink"), m_server->url("/missing.zip")),
                                            QStringLiteral("inbox"));
        // The server was given no answer for this path, so the download can't succeed. The test
        // needs only that the job has ended, in whatever way, so that it can be cleared.
        QTRY_VERIFY(!job->is_active());
        screen->refresh();
        // Checked before clearing, to be sure the screen has really had this job in its list; the
        // other placeholder text depends on that past.
        QVERIFY(!screen->placeholder());
        screen->clear_button()->click();
        flush_deletes();
        QVERIFY(screen->placeholder());
        QCOMPARE(screen->placeholder()->text(), DownloadsScreen::PLACEHOLDER_CLEARED);
    }

    // Off the headset the folder is named as it really is, and opens.
    void folder_line_and_open_folder()
    {
        if (!JobRow::offers_folder())
            QSKIP("the headset has no folder window");
        auto screen = make_screen();
        QStringList opened;
        bool answer = true;
        // Stands in for the system's folder window. It captures answer by reference, so changing
        // the variable later turns success into refusal without setting the callback again.
        screen->open_folder = [&](const QString& folder) {
            opened.append(folder);
            return answer;
        };
        QSignalSpy toasts(screen.get(), &Screen::toast);
        const QString real = QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS);
        QCOMPARE(screen->folder_label()->text(), QStringLiteral("Папка карт: %1").arg(real));
        QVERIFY(!screen->folder_label()->text().contains(QStringLiteral("/sdcard")));
        // isVisible() is true only when the window itself is shown, so the button checks need
        // this.
        screen->show();
        QVERIFY(screen->open_folder_button()->isVisible());
        screen->open_folder_button()->click();
        // The opener gets the resolved path, the same one the label shows. A success is silent;
        // only the refusal further down brings a toast.
        QCOMPARE(opened, QStringList{real});
        QCOMPARE(toasts.size(), 0);
        answer = false;
        screen->open_folder_button()->click();
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("Не удалось открыть папку %1").arg(real));

        // A finished row opens its own folder.
        const auto done = put(*m_manager, JobStatus::Done, QStringLiteral("f1"));
        // The folder is just a name and isn't created on disk: the row must hand over what the job
        // says, not the common map folder.
        done->folder = real + QStringLiteral("/Map f1");
        screen->refresh();
        answer = true;
        // After a refresh the card may get its place a little later, so both its existence and its
        // button are waited for.
        QTRY_VERIFY(screen->row_for(done) && screen->row_for(done)->folder_button()->isVisible());
        screen->row_for(done)->folder_button()->click();
        QCOMPARE(opened.last(), done->folder);
    }

    // Thousands of jobs cost a screenful of cards; a card exists for any
    // job brought into view.
    void a_long_queue_makes_cards_only_near_the_view()
    {
        QList<DM::JobPtr> jobs;
        // Multiples of 3 are failed, the others queued. So 1500 is failed and 1501, with remainder
        // 1, is queued, which is the text expected of its card below.
        for (int i = 0; i < 2000; ++i)
            jobs.append(put(*m_manager, i % 3 ? JobStatus::Queued : JobStatus::Failed, QStringLiteral("q%1").arg(i)));
        auto screen = make_screen();
        screen->show();
        // Which cards exist depends on the height of the view, so the window must really be on
        // screen before they are counted.
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        const QList<JobRow*> first = screen->rows();
        // 40 is a loose limit for a 720-pixel window, far below 2000; on failure the message
        // prints the count found.
        QVERIFY2(first.size() < 40, qPrintable(QString::number(first.size())));
        QCOMPARE(first.first()->job(), jobs.first());
        QVERIFY(!screen->row_for(jobs.at(1500)));
        screen->show_job(jobs.at(1501));
        // Scrolling may create the card only in a later turn of the event loop. The pointer is
        // taken after that, since cards come and go with the view.
        QTRY_VERIFY(screen->row_for(jobs.at(1501)));
        JobRow* far = screen->row_for(jobs.at(1501));
        QVERIFY(far->isVisible());
        QCOMPARE(far->status_label()->text(), QStringLiteral("Beat Saber · в очереди"));
        QVERIFY(screen->rows().size() < 40);
        // The top of the list has scrolled away, so its card must be gone or in use for another
        // job; otherwise scrolling would pile cards up.
        QVERIFY(!screen->row_for(jobs.first()));
        // Every card the same height, its own full height, one after another.
        const QList<JobRow*> shown = screen->rows();
        // A card squeezed by the layout would be lower than its size hint; the loop then holds the
        // others to this height.
        QCOMPARE(shown.at(0)->height(), shown.at(0)->sizeHint().height());
        for (qsizetype i = 1; i < shown.size(); ++i) {
            QCOMPARE(shown.at(i)->height(), shown.at(0)->height());
            // Each step from one card to the next must equal the first step, so a gap or an
            // overlap anywhere among the shown cards fails here.
            QCOMPARE(shown.at(i)->y() - shown.at(i - 1)->y(), shown.at(1)->y() - shown.at(0)->y());
        }
    }

    // Before and after every change of state, no button and no card of the
    // screen moves: not when a job runs, ends, fails with a long text or
    // stops, nor when the counts grow.
    void nothing_moves_when_jobs_change_state_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1280x720") << QSize(1280, 720);
        QTest::newRow("720x1280") << QSize(720, 1280);
        QTest::newRow("960x540") << QSize(960, 540);
    }

    void nothing_moves_when_jobs_change_state()
    {
        QFETCH(QSize, size);
        QList<DM::JobPtr> jobs;
        // All four start queued, which is the state the later positions are compared with.
        for (int i = 0; i < 4; ++i)
            jobs.append(put(*m_manager, JobStatus::Queued, QStringLiteral("m%1").arg(i)));
        auto screen = make_screen();
        // Replaces the 1280x720 set by make_screen(), before the window is shown and laid out.
        screen->resize(size);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));

        // Where every target is: the panel's buttons, each card and the place
        // of its action.
        const auto places = [&] {
            // Layout changes may be posted as events, so both the refresh and the event round are
            // needed before measuring; otherwise positions from the previous state could be read.
            screen->refresh();
            QApplication::processEvents();
            QMap<QString, QRect> out;
            // Buttons are keyed by their text. One that changes its label or disappears is missing
            // under its old key and fails the comparison, just like one that moved.
            for (QPushButton* button : {screen->stop_all_button(), screen->clear_button(),
                                        screen->retry_failed_button(), screen->settings_button(),
                                        screen->open_folder_button()})
                if (button->isVisible())
                    out.insert(button->text(), QRect(button->mapTo(screen.get(), QPoint()), button->size()));
            for (int i = 0; i < jobs.size(); ++i) {
                JobRow* row = screen->row_for(jobs.at(i));
                if (!row)
                    continue;
                out.insert(QStringLiteral("card %1").arg(i), QRect(row->mapTo(screen.get(), QPoint()), row->size()));
                // The button may change from stop to retry or folder, with another width, so only
                // its right edge is recorded, as a strip one pixel wide. A button at x 500 with
                // width 120 is kept as x 620, width 1; one at x 540 with width 80 gives the same.
                for (QPushButton* action : {row->retry_button(), row->stop_button(), row->folder_button()})
                    if (action->isVisible())
                        out.insert(QStringLiteral("action %1").arg(i),
                                   QRect(action->mapTo(screen.get(), QPoint(action->width(), 0)),
                                         QSize(1, action->height())));
            }
            return out;
        };
        const QMap<QString, QRect> idle = places();
        // Makes sure the fourth card is in view at this window size too; without it the loop below
        // could pass with cards left unmeasured.
        QVERIFY(idle.contains(QStringLiteral("card 3")));

        const QString long_error = QStringLiteral("Загрузка встала на 467 МБ из 512 МБ: сервер не ответил ").repeated(6);
        // The steps build on each other: each changes the jobs left by the one before, and each
        // result is compared with the idle layout, not with the previous step.
        const QList<std::function<void()>> steps{
            [&] {  // busy
                jobs[0]->status = JobStatus::Downloading;
                jobs[0]->received = 1234567;
                jobs[0]->total = 9876543;
                jobs[0]->used_chunks = true;
                jobs[1]->status = JobStatus::Installing;
            },
            [&] {  // done, with many more jobs counted
                jobs[0]->status = JobStatus::Done;
                jobs[0]->folder = QStringLiteral("/maps/m0");
                jobs[1]->status = JobStatus::Done;
                jobs[1]->warning = long_error;
                // Adds 996 jobs, which brings the total to 1000, so the summary has to fit longer
                // numbers without pushing the buttons.
                for (int i = 4; i < 1000; ++i)
                    put(*m_manager, JobStatus::Done, QStringLiteral("n%1").arg(i));
            },
            [&] {  // failed
                jobs[2]->status = JobStatus::Failed;
                jobs[2]->error = long_error;
                jobs[3]->status = JobStatus::Skipped;
                jobs[3]->warning = QStringLiteral("уже скачана: /maps/m3 — если нужна заново, удали папку");
            },
            [&] {  // stopped
                jobs[2]->status = JobStatus::Stopped;
                // Bytes already received give the retry button its longer text about resuming,
                // which is the wide case for a card's action.
                jobs[2]->received = 4096;
            },
        };
        const QStringList names{"busy", "done", "failed", "stopped"};
        for (int step = 0; step < steps.size(); ++step) {
            steps.at(step)();
            const QMap<QString, QRect> now = places();
            // Goes through what was there when idle. A target that appears only later has no
            // earlier place to keep and isn't compared.
            for (auto it = idle.constBegin(); it != idle.constEnd(); ++it) {
                if (it.key().startsWith(QStringLiteral("action")) && !now.contains(it.key()))
                    continue;  // a card with no action now
                // value() gives an empty rectangle for a missing key, so a lost card or panel
                // button fails here too; only a missing action is let through above.
                QVERIFY2(now.value(it.key()) == it.value(),
                         qPrintable(QStringLiteral("%1 moved when %2: %3,%4 %5x%6 -> %7,%8 %9x%10")
                                        .arg(it.key(), names.at(step), QString::number(it.value().x()),
                                             QString::number(it.value().y()), QString::number(it.value().width()),
                                             QString::number(it.value().height()),
                                             QString::number(now.value(it.key()).x()),
                                             QString::number(now.value(it.key()).y()),
                                             QString::number(now.value(it.key()).width()),
                                             QString::number(now.value(it.key()).height()))));
            }
        }
        m_manager->jobs.clear();
    }

    void settings_button()
    {
        auto screen = make_screen();
        QSignalSpy navigate(screen.get(), &Screen::navigate);
        screen->settings_button()->click();
        QCOMPARE(navigate.size(), 1);
        // The signal carries the target and its parameters; the settings screen is opened with
        // none.
        QCOMPARE(navigate.at(0).at(0).value<Target>(), Screen::TARGET_SETTINGS);
        QVERIFY(navigate.at(0).at(1).value<NavParams>().is_empty());
    }

    // The timer runs only while the screen is on show and picks up jobs by itself.
    void refreshes_while_visible()
    {
        m_settings->download_concurrency = 1;
        auto screen = make_screen();
        // is_refreshing() tells whether the screen is following the manager, which starts with
        // show(), not with setup().
        QVERIFY(!screen->is_refreshing());
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        QVERIFY(screen->is_refreshing());
        // The build leaves a line of zeros, so this text shows that coming into view has already
        // made a refresh of its own.
        QCOMPARE(screen->summary_label()->text(), EMPTY_QUEUE);

        // The first job trickles in, so the second waits for the one slot.
        const auto slow = m_manager->enqueue(serve([](Answer& a) { a.drip(512, 60); }), QStringLiteral("beat_saber"));
        const auto waiting = m_manager->enqueue(serve(), QStringLiteral("inbox"));
        // No refresh() is called from here on: the rows have to come from the manager's signals.
        QTRY_COMPARE(screen->rows().size(), 2);
        JobRow* slow_row = screen->row_for(slow);
        JobRow* waiting_row = screen->row_for(waiting);
        QCOMPARE(waiting_row->status_label()->text(), QStringLiteral("во «входящие» · в очереди"));
        // The total is known only once the server's answer has begun, hence the wait. The
        // percentage below keeps changing, so only the text before it is compared.
        QTRY_VERIFY(slow_row->detail_label()->text().contains(QStringLiteral(" из 9 КБ")));
        QVERIFY(slow_row->status_label()->text().startsWith(QStringLiteral("Beat Saber · скачивание ")));
        QCOMPARE(screen->summary_label()->text(),
                 QStringLiteral("Всего: 2 · в работе: 2 · готово: 0 · остановлено: 0 · с ошибкой: 0"));

        // Stopping both from their rows.
        waiting_row->stop_button()->click();
        // A job still waiting has no transfer to wind down and is stopped within the click; the
        // running one below is waited for.
        QCOMPARE(waiting->status, JobStatus::Stopped);
        QTRY_COMPARE(waiting_row->status_label()->text(), QStringLiteral("во «входящие» · остановлено"));
        slow_row->stop_button()->click();
        QTRY_COMPARE(slow->status, JobStatus::Stopped);
        QTRY_VERIFY(slow_row->retry_button()->isVisible());
        // The button names what has already arrived, so the expected text is made from the job's
        // own count and not from a fixed number.
        QCOMPARE(slow_row->retry_button()->text(),
                 QStringLiteral("Повторить (докачать %1)").arg(BSUtil::format_bytes(slow->received)));
        QTRY_COMPARE(screen->summary_label()->text(),
                     QStringLiteral("Всего: 2 · в работе: 0 · готово: 0 · остановлено: 2 · с ошибкой: 0"));
        // Same cards in the same order: stopping neither replaces nor moves them.
        QCOMPARE(screen->rows(), (QList<JobRow*>{slow_row, waiting_row}));

        screen->hide();
        QVERIFY(!screen->is_refreshing());
        const QString before = screen->summary_label()->text();
        const int refreshes = screen->refresh_count();
        const auto late = put(*m_manager, JobStatus::Done, QStringLiteral("late"));
        // put() sends nothing, so both signals are emitted by hand to prove that a hidden screen
        // ignores them.
        Q_EMIT m_manager->job_finished(late);
        Q_EMIT m_manager->job_updated(late);
        // Long enough for a refresh to run if one had been scheduled by mistake; the unchanged
        // counter then shows that none did.
        QTest::qWait(80);
        QVERIFY(!screen->refresh_pending());
        QCOMPARE(screen->refresh_count(), refreshes);
        QCOMPARE(screen->rows().size(), 2);
        QCOMPARE(screen->summary_label()->text(), before);
        screen->show();
        QCOMPARE(screen->rows().size(), 3);  // at once on coming back
    }

    // Without a periodic refresh a new interface scale still reaches the cards.
    void cards_follow_a_new_scale()
    {
        const auto job = put(*m_manager, JobStatus::Done, QStringLiteral("sc1"));
        auto screen = make_screen();
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        QVERIFY(screen->row_for(job));
        // The height at scale 1.0 is both the measure for growth and the exact value the card must
        // return to.
        const int before = screen->row_for(job)->height();
        AppTheme::set_scale(1.5);
        // row_for() is asked anew on each try, because a new scale may replace the card and leave
        // an older pointer dangling.
        QTRY_VERIFY(screen->row_for(job) && screen->row_for(job)->height() > before);
        // The scale belongs to the whole application; left at 1.5, it would change the sizes seen
        // by later tests.
        AppTheme::set_scale(1.0);
        QTRY_VERIFY(screen->row_for(job) && screen->row_for(job)->height() == before);
    }

    // Timer events delivered to the screen or anything inside it.
    static int timer_events_inside(QWidget* root, int msec)
    {
        // Installed on the application, the filter sees timer events before their receivers do. It
        // climbs from the receiver through its parents and counts the event once if root is among
        // them, so timers of nested widgets are included.
        struct Counter : QObject {
            QWidget* root = nullptr;
            int count = 0;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (event->type() == QEvent::Timer)
                    for (QObject* at = watched; at; at = at->parent())
                        if (at == root) {
                            ++count;
                            break;
                        }
                // False lets the event go on to its receiver, so counting doesn't change the
                // behaviour being measured.
                return false;
            }
        } counter;
        counter.root = root;
        qApp->installEventFilter(&counter);
        QTest::qWait(msec);
        qApp->removeEventFilter(&counter);
        return counter.count;
    }

    // Finds active QTimer objects even if they don't fire during the wait. Timers started with
    // startTimer() aren't QTimer objects and show up only in the event count, so the tests use
    // both.
    static QList<QTimer*> running_timers(QWidget* root)
    {
        QList<QTimer*> out;
        for (QTimer* timer : root->findChildren<QTimer*>())
            if (timer->isActive())
                out.append(timer);
        return out;
    }

    // Shown with nothing moving, the screen runs no timer at all; a moving
    // job's events update its card, those of one frame in one refresh.
    void follows_job_events_and_sleeps_when_idle()
    {
        const auto done = put(*m_manager, JobStatus::Done, QStringLiteral("i1"));
        // Marked as downloading, but no transfer stands behind it: nothing happens to it until the
        // test emits a signal.
        const auto moving = put(*m_manager, JobStatus::Downloading, QStringLiteral("i2"));
        moving->total = 1000;
        auto screen = make_screen();
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        // The screen counts as refreshing although the check below finds no running timer: the
        // word means that it listens, not that it polls.
        QVERIFY(screen->is_refreshing());
        // The window's activation is an event of its own (the bridge may have changed meanwhile).
        screen->activateWindow();
        QTRY_COMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
        // Showing and activating may each have asked for a refresh; the baseline is taken only
        // after these are done.
        QTRY_VERIFY(!screen->refresh_pending());
        QCOMPARE(running_timers(screen.get()), QList<QTimer*>());
        const int idle_refreshes = screen->refresh_count();
        QCOMPARE(timer_events_inside(screen.get(), 300), 0);
        QCOMPARE(screen->refresh_count(), idle_refreshes);

        JobRow* row = screen->row_for(moving);
        QVERIFY(row);
        QCOMPARE(row->status_label()->text(), QStringLiteral("Beat Saber · скачивание 0%"));
        // Five signals go out without a turn of the event loop between them. The last value is 500
        // of 1000, hence 50% below, and the counter may rise by one only.
        for (int step = 1; step <= 5; ++step) {
            moving->received = step * 100;
            Q_EMIT m_manager->job_updated(moving);
        }
        QVERIFY(screen->refresh_pending());
        QTRY_COMPARE(row->status_label()->text(), QStringLiteral("Beat Saber · скачивание 50%"));
        QCOMPARE(screen->refresh_count(), idle_refreshes + 1);
        QVERIFY(row->detail_label()->text().startsWith(BSUtil::format_bytes(500)));

        moving->status = JobStatus::Done;
        moving->received = 1000;
        // Both signals are sent for one ending, and the card and the summary must come out right
        // from the pair.
        Q_EMIT m_manager->job_finished(moving);
        Q_EMIT m_manager->job_updated(moving);
        QTRY_COMPARE(row->status_label()->text(), QStringLiteral("Beat Saber · готово"));
        QCOMPARE(screen->summary_label()->text(),
                 QStringLiteral("Всего: 2 · в работе: 0 · готово: 2 · остановлено: 0 · с ошибкой: 0"));
        // A refresh still pending could hold a timer, so it must be over before the screen is
        // checked for being idle again.
        QTRY_VERIFY(!screen->refresh_pending());
        QCOMPARE(running_timers(screen.get()), QList<QTimer*>());
        QCOMPARE(timer_events_inside(screen.get(), 200), 0);
        Q_UNUSED(done);
    }

    void share_section_data()
    {
        QTest::addColumn<bool>("plugin");
        QTest::addColumn<bool>("access");
        QTest::addColumn<bool>("file_manager");
        QTest::addColumn<int>("maps");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");

        const QString hint = QuestPaths::file_manager_hint();
        // Where the button is hidden, its text and enabled columns aren't compared, so their
        // values here are mere fillers; the empty status is checked.
        QTest::newRow("desktop, no plug-in") << false << false << false << 2 << false << true << "" << "";
        QTest::newRow("plug-in, nothing to offer") << true << false << false << 2 << false << true << "" << "";
        // The button stays in view but is disabled, so the user sees the way exists and the status
        // tells why it can't be used.
        QTest::newRow("access, empty inbox")
            << true << true << false << 0 << true << false << "Перенести в Song Beater (0)" << EMPTY_INBOX;
        // Both ways are offered here, and direct access wins: the button moves the maps and
        // doesn't open the file manager.
        QTest::newRow("access, maps waiting")
            << true << true << true << 2 << true << true << "Перенести в Song Beater (2)"
            << "Готово к переносу: 2 папки, 3 МБ";
        QTest::newRow("file manager, maps waiting")
            << true << false << true << 2 << true << true << "Открыть папку с картами (2)" << hint;
        QTest::newRow("file manager, empty inbox")
            << true << false << true << 0 << true << false << "Открыть папку с картами (0)" << EMPTY_INBOX;
    }

    void share_section()
    {
        QFETCH(bool, plugin);
        QFETCH(bool, access);
        QFETCH(bool, file_manager);
        QFETCH(int, maps);
        QFETCH(bool, visible);
        QFETCH(bool, enabled);
        QFETCH(QString, text);
        QFETCH(QString, status);

        // This folder is there in each row, so a count of 0 in the button also proves that hidden
        // folders are left out.
        QStringList folders{QStringLiteral(".trash")};  // hidden folders are no maps
        for (int i = 0; i < maps; ++i)
            folders << QStringLiteral("Map %1").arg(i);
        make_inbox(folders);

        std::unique_ptr<FakePlugin> quorvel;
        // Without a plug-in object the bridge is absent, as on the desktop. It is made before the
        // screen, so it is already there when the screen first asks.
        if (plugin) {
            quorvel = std::make_unique<FakePlugin>(QString::fromLatin1(SafFolder::PLUGIN_NAME));
            quorvel->results.insert(QStringLiteral("hasAccess"), access);
            quorvel->results.insert(QStringLiteral("hasFileManager"), file_manager);
            // A canned answer: the size in the expected status comes from here and isn't measured
            // on disk.
            quorvel->results.insert(QStringLiteral("folderSummary"), QStringLiteral("2 папки, 3 МБ"));
        }
        auto screen = make_screen();
        screen->show();
        QCOMPARE(screen->share_button()->isVisible(), visible);
        if (visible) {
            QCOMPARE(screen->share_button()->isEnabled(), enabled);
            QCOMPARE(screen->share_button()->text(), text);
        }
        QCOMPARE(screen->share_status_label()->text(), status);
        QCOMPARE(screen->share_status_label()->isVisible(), !status.isEmpty());
        // The summary is asked for only where it is shown, with access and maps waiting. The call
        // must carry the resolved inbox path.
        if (quorvel && access && maps > 0) {
            const auto summary_call = std::find_if(quorvel->calls.begin(), quorvel->calls.end(),
                                                   [](const auto& c) { return c.first == u"folderSummary"; });
            QVERIFY(summary_call != quorvel->calls.end());
            QCOMPARE(summary_call->second, QVariantList{QuestPaths::resolve(QuestPaths::inbox_dir())});
        }
    }

    void share_copies_through_the_bridge()
    {
        make_inbox({QStringLiteral("A"), QStringLiteral("B")});
        FakePlugin quorvel(QString::fromLatin1(SafFolder::PLUGIN_NAME));
        quorvel.results.insert(QStringLiteral("hasAccess"), true);
        quorvel.results.insert(QStringLiteral("folderSummary"), QStringLiteral("2 карты"));
        auto screen = make_screen();
        QSignalSpy toasts(screen.get(), &Screen::toast);
        screen->show();
        QVERIFY(screen->share_button()->isEnabled());

        // Showing the screen has already called the plug-in; clearing the record leaves only what
        // the click causes.
        quorvel.calls.clear();
        screen->share_button()->click();
        QCOMPARE(quorvel.methods_called().filter(QStringLiteral("copyToSongBeater")).size(), 1);
        const auto copy = std::find_if(quorvel.calls.begin(), quorvel.calls.end(),
                                       [](const auto& c) { return c.first == u"copyToSongBeater"; });
        QCOMPARE(copy->second, (QVariantList{QuestPaths::resolve(QuestPaths::inbox_dir()), true}));
        // Disabled while the copy runs, so a second click can't start another one over the same
        // folder.
        QVERIFY(!screen->share_button()->isEnabled());
        QCOMPARE(screen->share_status_label()->text(), QStringLiteral("Переношу карты в Song Beater…"));

        // The three values are the current number, the total and the name, which become "1 из 2:
        // A".
        quorvel.send(QStringLiteral("copy_progress"), {1, 2, QStringLiteral("A")});
        QCOMPARE(screen->share_status_label()->text(), QStringLiteral("Переношу 1 из 2: A"));

        // The plug-in emptied the inbox; its message goes to the shell.
        QDir(QuestPaths::resolve(QuestPaths::inbox_dir())).removeRecursively();
        // The folder itself is made again, so the screen recounts an inbox that exists and is
        // empty.
        make_inbox({});
        quorvel.send(QStringLiteral("copy_result"), {true, 2, 0, QStringLiteral("Перенесено карт: 2")});
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("Перенесено карт: 2"));
        // The count is read anew after the result: 2 has become 0, which also disables the button.
        // The plug-in's message goes to the toast alone, and the status line returns to the
        // inbox's own state.
        QCOMPARE(screen->share_button()->text(), QStringLiteral("Перенести в Song Beater (0)"));
        QVERIFY(!screen->share_button()->isEnabled());
        QCOMPARE(screen->share_status_label()->text(), EMPTY_INBOX);
    }

    void share_opens_the_file_manager()
    {
        make_inbox({QStringLiteral("A")});
        FakePlugin quorvel(QString::fromLatin1(SafFolder::PLUGIN_NAME));
        quorvel.results.insert(QStringLiteral("hasFileManager"), true);
        quorvel.results.insert(QStringLiteral("openFileManager"), true);
        auto screen = make_screen();
        // Shortens how long a message stays, so the hint's return can be awaited within the test's
        // normal waiting time.
        screen->timing.message_hold = 0.15;
        screen->show();

        screen->share_button()->click();
        const auto open = std::find_if(quorvel.calls.begin(), quorvel.calls.end(),
                                       [](const auto& c) { return c.first == u"openFileManager"; });
        QVERIFY(open != quorvel.calls.end());
        // The file manager gets the inbox's relative path, unlike the copy call, which takes the
        // resolved one.
        QCOMPARE(open->second, QVariantList{QuestPaths::inbox_dir_rel()});
        QVERIFY(!quorvel.methods_called().contains(QStringLiteral("copyToSongBeater")));
        QCOMPARE(screen->share_status_label()->text(), QuestPaths::file_manager_hint());

        // A refusal stays readable past the next refresh, then the hint returns.
        quorvel.results.insert(QStringLiteral("openFileManager"), false);
        // The canned answer is now false, so the refusal is known within the click and its text is
        // there straight away.
        screen->share_button()->click();
        const QString refused = QStringLiteral("Системный файловый менеджер недоступен");
        QCOMPARE(screen->share_status_label()->text(), refused);
        screen->refresh();
        QCOMPARE(screen->share_status_label()->text(), refused);
        // No refresh is called here: the hint has to return by itself once the hold is over.
        QTRY_COMPARE(screen->share_status_label()->text(), QuestPaths::file_manager_hint());

        // A later failure of the file manager shows the plug-in's message.
        quorvel.send(QStringLiteral("file_manager_result"), {false, QStringLiteral("Нет приложения для папок")});
        QCOMPARE(screen->share_status_label()->text(), QStringLiteral("Нет приложения для папок"));
        quorvel.send(QStringLiteral("file_manager_result"), {true, QStringLiteral("Открыто")});
        // A success brings no text of its own and doesn't wipe the message being held, so the
        // earlier failure stays readable.
        QCOMPARE(screen->share_status_label()->text(), QStringLiteral("Нет приложения для папок"));
    }
};

QTEST_MAIN(DownloadsScreenTest)
#include "downloads_screen_test.moc"
