/*
 * Checks the card that shows one download job: its texts, colours, progress bar and buttons in
 * each state, and how it behaves when the state changes. Most tests build a job by hand, change
 * its fields and call refresh(), after which the card must match the job it shares with the test.
 * The last test gives the card a job from a real manager that downloads from a local server, and
 * drives it through the buttons. Tests that depend on layout or focus first wait until the window
 * is exposed.
 */
#include "support/test_main.h"

#include "catalogue/bs_models.h"
#include "catalogue/bs_util.h"
#include "app/app_services.h"
#include "library/download_manager.h"
#include "library/quest_paths.h"
#include "support/data_home.h"
#include "support/fake_http_server.h"
#include "support/map_archive.h"
#include "support/map_builder.h"
#include "support/queue_jobs.h"
#include "ui/shell/app_theme.h"
#include "ui/widgets/drag_state.h"
#include "ui/widgets/elide_label.h"
#include "ui/widgets/job_row.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

using DM = DownloadManager;
using Answer = FakeHttpServer::Answer;

namespace {

// Reads the Active group explicitly, so the result does not depend on whether the test window has
// the focus.
QColor text_color(QWidget* widget)
{
    return widget->palette().color(QPalette::Active, QPalette::WindowText);
}

// A window whose column holds the card of the job, above what the test adds.
struct RowWindow {
    // The member initialisers have already run here, so the layout and the row exist. addWidget()
    // hands the row to the window, which deletes it.
    explicit RowWindow(const DM::JobPtr& job)
    {
        row->setup(&services, job);
        layout->addWidget(row);
    }

    // Declared before the window so that it is destroyed after it: the row was given the address
    // of the services and must not outlive them.
    AppServices services;
    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
    JobRow* row = new JobRow;
};

}  // namespace

class JobRowTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private Q_SLOTS:
    // If a check fails here, Qt Test runs none of the test functions, so they can count on the
    // data home and the theme.
    void initTestCase()
    {
        QVERIFY(use_data_home(m_home));
        AppTheme::install();
    }

    // Each row gives the state of a job, then what the card must show for it. Values have to
    // follow the order of the columns, since they are streamed by position.
    void shows_a_job_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("target");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<bool>("chunks");
        QTest::addColumn<bool>("partial");  // a temporary archive exists on disk
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("status_line");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<bool>("bar");
        // In thousandths of the total: 29 of 100 gives 290. With a total of 0 the bar stays at 0.
        QTest::addColumn<int>("bar_value");
        QTest::addColumn<QString>("retry");  // empty: hidden
        QTest::addColumn<bool>("stop");
        // The parts that apply, joined by " · " in a fixed order: the amount, the note on pieces,
        // the note on a kept partial file, the warning, the error.
        QTest::addColumn<QString>("detail");

        const QString fallback = QStringLiteral("папка Song Beater недоступна — карта пойдёт во «входящие»");
        const QString installed = QStringLiteral("уже скачана: /maps/Believer — если нужна заново, удали папку");

        QTest::newRow("queued") << "queued" << "beat_saber" << qint64(0) << qint64(0) << false << false << ""
                                << "" << "Beat Saber · в очереди" << AppTheme::TEXT_MUTED << true << 0 << "" << true
                                << "";
        // 29 of 100 is 29 %, not the 28 a truncated 0.29 * 100 gives.
        QTest::newRow("downloading") << "downloading" << "beat_saber" << qint64(29) << qint64(100) << false << false
                                     << "" << "" << "Beat Saber · скачивание 29%" << AppTheme::TEXT_MUTED << true << 290
                                     << "" << true << "29 Б из 100 Б";
        // A total of 0 means the size is not known. The detail then gives the received amount
        // alone, and the percentage stays at 0 instead of dividing by zero.
        QTest::newRow("downloading, size unknown")
            << "downloading" << "inbox" << qint64(2048) << qint64(0) << false << false << "" << ""
            << "во «входящие» · скачивание 0%" << AppTheme::TEXT_MUTED << true << 0 << "" << true << "2 КБ";
        // 1572864 is 1.5 * 1024 * 1024, half of the total. The partial file exists, yet the detail
        // does not call it kept while the job is still running.
        QTest::newRow("downloading in pieces, resumed")
            << "downloading" << "beat_saber" << qint64(1572864) << qint64(3145728) << true << true
            << "докачиваю прерванный файл (1.5 МБ)" << "" << "Beat Saber · скачивание 50%" << AppTheme::TEXT_MUTED
            << true << 500 << "" << true << "1.5 МБ из 3.0 МБ · докачка кусками · докачиваю прерванный файл (1.5 МБ)";
        QTest::newRow("installing") << "installing" << "song_beater" << qint64(3145728) << qint64(3145728) << false
                                    << true << "" << "" << "Song Beater · распаковка" << AppTheme::TEXT_MUTED << true
                                    << 1000 << "" << true << "3.0 МБ из 3.0 МБ";  // unpacking can be stopped too
        // 734003 / 1024 is 716.8, shown rounded as 717 in whole kilobytes.
        QTest::newRow("done") << "done" << "beat_saber" << qint64(734003) << qint64(734003) << false << false << ""
                              << "" << "Beat Saber · готово" << AppTheme::SUCCESS << true << 1000 << "" << false
                              << "717 КБ из 717 КБ";
        QTest::newRow("done, fell back to the inbox")
            << "done" << "song_beater" << qint64(2048) << qint64(2048) << false << false << fallback << ""
            << "Song Beater · готово" << AppTheme::SUCCESS << true << 1000 << "" << false
            << "2 КБ из 2 КБ · " + fallback;
        // Nothing was transferred, so there is no bar and no amount. The colour is that of
        // success, and the warning alone makes up the detail.
        QTest::newRow("skipped") << "skipped" << "beat_saber" << qint64(0) << qint64(0) << false << false
                                 << installed << "" << "Beat Saber · уже скачана" << AppTheme::SUCCESS << false << 0
                                 << "" << false << installed;
        QTest::newRow("failed") << "failed" << "inbox" << qint64(0) << qint64(0) << false << false << ""
                                << "HTTP 404" << "во «входящие» · ошибка" << AppTheme::DANGER << true << 0
                                << "Повторить" << false << "HTTP 404";
        // The retry button names the amount already received, 4096 / 1024 = 4 KB, and the bar
        // stays at the half it had reached.
        QTest::newRow("failed with a partial archive")
            << "failed" << "beat_saber" << qint64(4096) << qint64(8192) << true << true << "" << "Обрыв соединения"
            << "Beat Saber · ошибка" << AppTheme::DANGER << true << 500 << "Повторить (докачать 4 КБ)" << false
            << "4 КБ из 8 КБ · докачка кусками · частичный файл сохранён · Обрыв соединения";
        // Without a total the bar cannot show the 1.5 MiB, but the button and the detail still do.
        QTest::newRow("stopped, 1.5 MiB on disk")
            << "stopped" << "beat_saber" << qint64(1572864) << qint64(0) << false << true << "" << ""
            << "Beat Saber · остановлено" << AppTheme::WARNING << true << 0 << "Повторить (докачать 1.5 МБ)" << false
            << "1.5 МБ · частичный файл сохранён";
        QTest::newRow("stopped, archive gone")
            << "stopped" << "beat_saber" << qint64(0) << qint64(0) << false << false << "" << ""
            << "Beat Saber · остановлено" << AppTheme::WARNING << true << 0 << "Повторить" << false << "";
        // A target id the card has no name for is shown as it is.
        QTest::newRow("failed, unknown target")
            << "failed" << "x" << qint64(0) << qint64(0) << false << false << "" << "" << "x · ошибка"
            << AppTheme::DANGER << true << 0 << "Повторить" << false << "";
    }

    void shows_a_job()
    {
        QFETCH(QString, status);
        QFETCH(QString, target);
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(bool, chunks);
        QFETCH(bool, partial);
        QFETCH(QString, warning);
        QFETCH(QString, error);
        QFETCH(QString, status_line);
        QFETCH(QColor, color);
        QFETCH(bool, bar);
        QFETCH(int, bar_value);
        QFETCH(QString, retry);
        QFETCH(bool, stop);
        QFETCH(QString, detail);

        QTemporaryDir temp;
        auto job = std::make_shared<DM::Job>();
        job->map = queued_map(QStringLiteral("1a2b"), QStringLiteral("Ringed Genesis"));
        job->status = job_status_of(status);
        job->target_id = target;
        job->received = received;
        job->total = total;
        job->used_chunks = chunks;
        job->warning = warning;
        job->error = error;
        // The path is set in every row, but the file exists only where the partial column is true.
        job->zip_path = temp.filePath(QStringLiteral("1a2b.zip"));
        if (partial) {
            // The file closes at the end of this block, before the card is set up, so the bytes
            // are on disk when it looks.
            QFile file(job->zip_path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Two bytes are enough: the amounts the card shows come from the job's received field,
            // not from the size of the file.
            file.write("PK");
        }

        AppServices services;
        JobRow row;
        row.setup(&services, job);
        row.resize(900, 200);
        // isVisible() is false for any child of a window that is not shown, so the checks below
        // need this.
        row.show();

        QCOMPARE(row.job(), job);
        QCOMPARE(row.title_label()->text(), QStringLiteral("Ringed Genesis"));
        QCOMPARE(row.status_label()->text(), status_line);
        QCOMPARE(text_color(row.status_label()), color);
        QCOMPARE(row.progress_bar()->isVisible(), bar);
        QCOMPARE(row.progress_bar()->value(), bar_value);
        // The percentage is already in the status line.
        QCOMPARE(row.progress_bar()->isTextVisible(), false);
        QCOMPARE(row.retry_button()->isVisible(), !retry.isEmpty());
        if (!retry.isEmpty())
            QCOMPARE(row.retry_button()->text(), retry);
        QCOMPARE(row.stop_button()->isVisible(), stop);
        QCOMPARE(row.detail_label()->text(), detail);
        // The row speaks of the map, never of the temporary file.
        QVERIFY(!row.detail_label()->text().contains(job->zip_path));
    }

    // One job goes through several states, and after each change refresh() must bring the card in
    // line with the same shared object.
    void follows_its_job()
    {
        auto job = std::make_shared<DM::Job>();
        job->target_id = QStringLiteral("beat_saber");
        AppServices services;
        JobRow row;
        row.setup(&services, job);
        row.show();
        // The job has no map yet, so the title falls back to a general word.
        QCOMPARE(row.title_label()->text(), QStringLiteral("карта"));
        QCOMPARE(text_color(row.status_label()), AppTheme::TEXT_MUTED);

        job->status = JobStatus::Downloading;
        job->total = 1000;
        // 99.9 % is shown as 99, so the text does not reach 100 before the download does. The
        // finer bar stands at 999.
        job->received = 999;
        row.refresh();
        QCOMPARE(row.status_label()->text(), QStringLiteral("Beat Saber · скачивание 99%"));
        QCOMPARE(row.progress_bar()->value(), 999);

        job->status = JobStatus::Failed;
        job->error = QStringLiteral("Нет сети");
        row.refresh();
        QCOMPARE(text_color(row.status_label()), AppTheme::DANGER);
        QVERIFY(row.retry_button()->isVisible());
        QVERIFY(!row.stop_button()->isVisible());
        // The failure leaves the received and total amounts alone, so the detail keeps them in
        // front of the error.
        QCOMPARE(row.detail_label()->text(), QStringLiteral("999 Б из 1000 Б · Нет сети"));

        job->status = JobStatus::Done;
        job->error.clear();
        row.refresh();
        QCOMPARE(text_color(row.status_label()), AppTheme::SUCCESS);
        QVERIFY(!row.retry_button()->isVisible());

        QCOMPARE(row.stop_button()->toolTip(), QStringLiteral("Остановить загрузку"));
    }

    void long_title_is_cut_on_one_line()
    {
        auto job = std::make_shared<DM::Job>();
        job->map = queued_map(QStringLiteral("9f"), QString(300, QLatin1Char('W')));
        AppServices services;
        JobRow row;
        row.setup(&services, job);
        row.resize(400, 200);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QCOMPARE(row.title_label()->text().size(), 300);  // whole text kept, only the drawing is cut
        // A title this long must not widen the card past its window.
        QVERIFY(row.title_label()->width() <= row.width());
        // Exactly one line of the font, so the title has not wrapped.
        QCOMPARE(row.title_label()->height(), row.title_label()->fontMetrics().height());
    }

    // Whatever the job does, the card keeps its height and its one action
    // its place: a list of cards never jumps and nothing moves under the
    // pointer.
    void keeps_its_height_and_its_action_in_place()
    {
        auto job = std::make_shared<DM::Job>();
        job->map = queued_map(QStringLiteral("g1"), QStringLiteral("Geometry"));
        job->target_id = QStringLiteral("beat_saber");
        RowWindow host(job);
        QWidget& window = host.window;
        JobRow* row = host.row;
        // The stretch takes the spare height of the window. Without it the card could be stretched
        // to fill the window, and its height would say nothing about its content.
        host.layout->addStretch(1);
        window.resize(900, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QTemporaryDir temp;
        job->zip_path = temp.filePath(QStringLiteral("g1.zip"));
        QFile partial(job->zip_path);
        QVERIFY(partial.open(QIODevice::WriteOnly));
        partial.write("PK");
        // The file object lives to the end of the test, so it is closed by hand to get the bytes
        // to disk before the card looks for them.
        partial.close();
        const QString long_text = QStringLiteral("очень длинное предупреждение ").repeated(40);

        // -1 and the null rectangle below mean "not measured yet"; the first look fills them in
        // and later ones compare against them.
        int height = -1;
        QRect action;
        // Refreshes the card, lets pending layout events run, then measures. A failed check
        // returns only from the lambda, so the later steps still run, but the test is still
        // reported as failed.
        const auto look = [&](const char* step) {
            row->refresh();
            QApplication::processEvents();
            // Stays null when none of the buttons is visible; then only the height is checked.
            QPushButton* shown = nullptr;
            for (QPushButton* button : {row->retry_button(), row->stop_button(), row->folder_button()})
                if (button->isVisible())
                    shown = button;
            if (height < 0)
                height = row->height();
            QVERIFY2(row->height() == height, step);
            if (shown) {
                // The action ends at one spot, whichever it is and whatever it says.
                const QRect at(shown->mapTo(&window, QPoint(shown->width(), 0)), QSize(1, shown->height()));
                // Only a strip one pixel wide at the button's right edge is compared, so its text
                // and width may change while the edge must not move.
                if (action.isNull())
                    action = at;
                QVERIFY2(at == action, step);
            }
        };
        look("queued");
        job->status = JobStatus::Downloading;
        job->received = 4096;
        job->total = 8192;
        job->used_chunks = true;
        look("downloading");
        job->status = JobStatus::Installing;
        look("installing");
        job->status = JobStatus::Done;
        job->folder = temp.path();
        job->warning = long_text;
        look("done with a long warning");
        QVERIFY(row->detail_label()->is_cut());
        // The tooltip gives the whole text that the line cuts off.
        QCOMPARE(row->detail_label()->toolTip(), row->detail_label()->text());
        job->status = JobStatus::Failed;
        job->error = long_text;
        look("failed");
        job->status = JobStatus::Stopped;
        job->error.clear();
        job->warning.clear();
        look("stopped");
        job->status = JobStatus::Skipped;
        look("skipped");
        // The bar is hidden in this state, yet the height check in the step above covers it too:
        // its room has to be kept.
        QVERIFY(!row->progress_bar()->isVisible());
    }

    void a_finished_row_opens_its_folder()
    {
        // Platforms without a folder window skip the test instead of failing it.
        if (!JobRow::offers_folder())
            QSKIP("the headset has no folder window");
        auto job = std::make_shared<DM::Job>();
        job->map = queued_map(QStringLiteral("o1"), QStringLiteral("Open me"));
        job->status = JobStatus::Done;
        // The test does not create this folder. The card only passes the path on in its signal and
        // leaves the opening to whoever listens.
        job->folder = QStringLiteral("/maps/Open me");
        AppServices services;
        JobRow row;
        row.setup(&services, job);
        row.show();
        QVERIFY(row.folder_button()->isVisible());
        QSignalSpy asked(&row, &JobRow::folder_requested);
        row.folder_button()->click();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.at(0).at(0).toString(), job->folder);
        // Without a folder there is nothing to open.
        job->folder.clear();
        // The job is still done, so it is the empty folder alone that hides the button.
        row.refresh();
        QVERIFY(!row.folder_button()->isVisible());
    }

    // A pressed button that goes away does not push the focus on to the
    // next control of the window (the footer's downloads button).
    void vanishing_button_hands_the_focus_back()
    {
        // When a focused widget is hidden, Qt moves the focus to the next one in the tab order.
        // The footer button is added after the card to be that next one.
        auto job = std::make_shared<DM::Job>();
        job->map = queued_map(QStringLiteral("fc"), QStringLiteral("Focus"));
        job->status = JobStatus::Failed;
        RowWindow host(job);
        QWidget& window = host.window;
        JobRow* row = host.row;
        auto* footer = new QPushButton(QStringLiteral("Загрузок: 0"));
        host.layout->addWidget(footer);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A widget gets the focus only in an active window, and activation may arrive later, hence
        // the retrying check below.
        window.activateWindow();
        row->retry_button()->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(row->retry_button()->hasFocus());
        // From failed to queued, the retry button gives way to the stop button.
        job->status = JobStatus::Queued;
        row->refresh();
        QVERIFY(!row->retry_button()->isVisible());
        QVERIFY(!footer->hasFocus());
        // The button that appears must not take the focus either: the next press of Space would
        // then stop the job just retried.
        QVERIFY(!row->stop_button()->hasFocus());
        QCOMPARE(QApplication::focusWidget(), nullptr);

        // The same for "Стоп".
        row->stop_button()->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(row->stop_button()->hasFocus());
        job->status = JobStatus::Stopped;
        row->refresh();
        QVERIFY(!footer->hasFocus());
        QCOMPARE(QApplication::focusWidget(), nullptr);
    }

    // The buttons against a real manager fetching from a local server.
    void buttons_stop_and_retry()
    {
        // Declared first so that it is destroyed last, after the manager that downloads from it.
        FakeHttpServer server;
        QVERIFY(server.listening());
        const QList<MapArchive::Entry> files = MapArchive::synthetic_map(QStringLiteral("Drip"));
        Answer slow;
        slow.body = MapArchive::zip_bytes(files);
        slow.body.append(QByteArray(200000, 'x'));  // long enough to stop midway; the tail breaks the zip later
        // Ranges let a client ask for the rest of a file it already has in part.
        slow.honour_ranges();
        slow.drip(4096, 20);
        server.on("GET", QStringLiteral("/drip.zip"), slow);

        auto settings = std::make_shared<AppSettings>(nullptr, m_home.filePath(QStringLiteral("settings.cfg")));
        // Lives longer than the services and the card declared below, both of which reach it by
        // pointer.
        DownloadManager manager(settings);
        AppServices services;
        services.settings = settings;
        services.downloads = &manager;

        const auto map = queued_map(QStringLiteral("d1"), QStringLiteral("Drip"), server.url(QStringLiteral("/drip.zip")));
        // The card and the manager share this job, so changes the manager makes are there for the
        // next refresh().
        const auto job = manager.enqueue(map, QStringLiteral("inbox"));
        JobRow row;
        row.setup(&services, job);
        row.show();
        // Waits until some data has arrived, so that stopping leaves a partial file to continue
        // from.
        QTRY_VERIFY(job->received > 8192);
        row.refresh();
        QVERIFY(row.stop_button()->isVisible());

        // A press that ends a drag of the list is no press.
        DragState::begin();
        row.stop_button()->click();
        DragState::clear();
        // Stopping takes effect only after a while, so a press wrongly accepted gets time to show
        // before the status is checked.
        QTest::qWait(60);
        QCOMPARE(job->status, JobStatus::Downloading);

        row.stop_button()->click();
        QTRY_COMPARE(job->status, JobStatus::Stopped);
        row.refresh();
        QVERIFY(job->received > 0);
        // How much has arrived differs from run to run, so the expected text is built from the
        // job's own amount.
        QCOMPARE(row.retry_button()->text(),
                 QStringLiteral("Повторить (докачать %1)").arg(BSUtil::format_bytes(job->received)));
        QVERIFY(row.detail_label()->text().contains(QStringLiteral("частичный файл сохранён")));
        QVERIFY(!row.stop_button()->isVisible());

        // The same rule for the retry button. No wait is needed here: an accepted retry makes the
        // job active at once, as the next press shows.
        DragState::begin();
        row.retry_button()->click();
        DragState::clear();
        QCOMPARE(job->status, JobStatus::Stopped);

        row.retry_button()->click();
        QVERIFY(job->is_active());
        QVERIFY(!row.retry_button()->isVisible());  // the row followed at once
        QVERIFY(row.stop_button()->isVisible());
        // Ends the second download and waits for it, so the manager and the server are not
        // destroyed in the middle of a transfer.
        QVERIFY(manager.cancel(job));
        QTRY_VERIFY(!job->is_active());
    }
};

QTEST_MAIN(JobRowTest)
#include "job_row_test.moc"
