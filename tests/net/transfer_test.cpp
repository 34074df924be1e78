#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include "support/wait_for.h"
#include "catalogue/bs_util.h"
#include "net/json.h"
#include "library/download_manager.h"
#include "net/transfer.h"
#include "support/fake_http_server.h"
#include "support/file_size_limit.h"
#include "support/archive_answers.h"
#include "support/quick_transfer.h"

using DM = DownloadManager;
using Answer = FakeHttpServer::Answer;
using Request = FakeHttpServer::Request;

using namespace ArchiveAnswers;

namespace {

QByteArray payload_of(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(gen.bounded(256));
    return data;
}

qint64 length_of(const QPair<qint64, qint64>& range)
{
    return range.second - range.first + 1;
}

}  // namespace

class TransferTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<DownloadManager> m_manager;
    QString m_dest;
    const QByteArray m_body = payload_of(320 * 1024);

    struct Run {
        DM::FetchOutcome outcome;
        DM::JobPtr job;
        int piece_updates = 0;
    };

    Run fetch(qint64 resume_from = 0)
    {
        Run run;
        run.job = std::make_shared<DM::Job>();
        run.job->status = JobStatus::Downloading;
        QSignalSpy updates(m_manager.get(), &DM::job_updated);
        run.outcome = wait_for(m_manager->_fetch_resumable(m_server->url("/map.zip"), m_dest, run.job, resume_from));
        run.piece_updates = int(updates.size());
        return run;
    }

    QList<QPair<qint64, qint64>> piece_ranges() const
    {
        QList<QPair<qint64, qint64>> ranges;
        for (const Request& r : m_server->requests_for("/map.zip"))
            if (r.has_header("Range") && length_of(range_of(r)) != DM::PROBE_LENGTH + 1)
                ranges.append(range_of(r));
        return ranges;
    }

    QByteArray on_disk() const { return Json::read_file(m_dest).value_or(QByteArray()); }

    void write_partial(const QByteArray& data)
    {
        QFile f(m_dest);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->listening());
        m_manager = std::make_unique<DownloadManager>(nullptr);
        m_manager->timing = quick_transfer_timing();
        m_dest = m_dir.filePath(QStringLiteral("%1.zip").arg(QTest::currentTestFunction()));
        QFile::remove(m_dest);
    }

    void headers_data()
    {
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<qint64>("range_total");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("total");
        QTest::newRow("range total") << QStringList{"Content-Range: bytes 0-9/500", "Content-Length: 10"} << 500LL << 10LL << 500LL;
        QTest::newRow("unknown range total") << QStringList{"content-range: bytes 0-9/*", "CONTENT-LENGTH: 10"} << 0LL << 10LL << 10LL;
        QTest::newRow("later line gives it") << QStringList{"Content-Range: bytes 0-9", "Content-Range: bytes 0-9/ 77 "} << 77LL << 0LL << 77LL;
        QTest::newRow("unsatisfied range") << QStringList{"Content-Range: bytes */1234"} << 1234LL << 0LL << 1234LL;
        QTest::newRow("length with blanks") << QStringList{"Content-Length:   42  "} << 0LL << 42LL << 42LL;
        QTest::newRow("bad length then good") << QStringList{"Content-Length: many", "Content-Length: 5"} << 0LL << 5LL << 5LL;
        QTest::newRow("none") << QStringList{"Content-Type: application/zip"} << 0LL << 0LL << 0LL;
    }

    void headers()
    {
        QFETCH(QStringList, headers);
        QFETCH(qint64, range_total);
        QFETCH(qint64, length);
        QFETCH(qint64, total);
        QCOMPARE(DM::_content_range_total(headers), range_total);
        QCOMPARE(DM::_content_length(headers), length);
        QCOMPARE(DM::_total_from_headers(headers), total);
    }

    void whole_file_in_one_request_data()
    {
        QTest::addColumn<bool>("with_length");
        QTest::addColumn<bool>("drip");
        QTest::newRow("with Content-Length") << true << false;
        QTest::newRow("without any size") << false << false;
        QTest::newRow("slow but steady") << true << true;
    }

    void whole_file_in_one_request()
    {
        QFETCH(bool, with_length);
        QFETCH(bool, drip);
        Answer a = whole(m_body);
        a.send_length = with_length;
        if (drip)
            a.drip(32 * 1024, 100);  // each pause below the stall limit
        m_server->on("GET", "/map.zip", a);
        const Run run = fetch();
        QVERIFY2(run.outcome.ok, qPrintable(run.outcome.error));
        QCOMPARE(on_disk(), m_body);
        QCOMPARE(m_server->hits("/map.zip"), 1);
        QVERIFY(!run.job->used_chunks);
        QCOMPARE(run.job->received, qint64(m_body.size()));
        QCOMPARE(run.job->total, qint64(m_body.size()));  // the job shows 100 %
        const Request r = m_server->last_request();
        QCOMPARE(r.header("User-Agent"), QByteArray(DM::USER_AGENT));
        QVERIFY(!r.has_header("Range"));
    }

    void fresh_start_replaces_an_old_file()
    {
        write_partial("old bytes that must go");
        m_server->on("GET", "/map.zip", whole(m_body));
        QVERIFY(fetch().outcome.ok);
        QCOMPARE(on_disk(), m_body);
    }

    void silent_server_goes_to_pieces()
    {
        // Headers, then nothing for longer than the first-byte limit.
        m_server->on("GET", "/map.zip", [this](const Request& r) {
            return r.has_header("Range") ? ranged(m_body, r) : whole(m_body).stall(0);
        });
        const Run run = fetch();
        QVERIFY2(run.outcome.ok, qPrintable(run.outcome.error));
        QCOMPARE(on_disk(), m_body);
        QVERIFY(run.job->used_chunks);
        QCOMPARE(piece_ranges().first(), qMakePair(0LL, DM::CHUNK_INITIAL - 1));
    }

    void stall_midway_continues_in_doubling_pieces()
    {
        const qint64 stall_at = 64 * 1024;
        m_server->on("GET", "/map.zip", [this, stall_at](const Request& r) {
            return r.has_header("Range") ? ranged(m_body, r) : whole(m_body).stall(stall_at);
        });
        QList<qint64> received;
        connect(m_manager.get(), &DM::job_updated, this, [&received](DM::JobPtr job) { received.append(job->received); });
        const Run run = fetch();
        QVERIFY2(run.outcome.ok, qPrintable(run.outcome.error));
        QCOMPARE(on_disk(), m_body);
        const auto ranges = piece_ranges();
        QCOMPARE(ranges.first().first, stall_at);
        QList<qint64> sizes;
        for (const auto& range : ranges)
            sizes.append(length_of(range));
        // 16 KiB doubling to the 256 KiB cap; the last piece asks past the end.
        QCOMPARE(sizes.mid(0, 4), (QList<qint64>{16384, 32768, 65536, 131072}));
        QCOMPARE(run.job->total, qint64(m_body.size()));
        QVERIFY(std::is_sorted(received.begin(), received.end()));
    }

    void cut_connection_continues_from_disk()
    {
        const qint64 cut_at = 100000;
        m_server->on("GET", "/map.zip", [this, cut_at](const Request& r) {
            return r.has_header("Range") ? ranged(m_body, r) : whole(m_body).cut(cut_at);
        });
        const Run run = fetch();
        QVERIFY2(run.outcome.ok, qPrintable(run.outcome.error));
        QCOMPARE(on_disk(), m_body);
        QCOMPARE(piece_ranges().first().first, cut_at);
    }

    void overall_limit_continues_in_pieces()
    {
        m_manager->timing.full_request_timeout = 0.5;
        m_server->on("GET", "/map.zip", [this](const Request& r) {
            return r.has_header("Range") ? ranged(m_body, r) : whole(m_body).drip(16 * 1024, 100);
        });
        const Run run = fetch();
        QVERIFY2(run.outcome.ok, qPrintable(run.outcome.error));
        QCOMPARE(on_disk(), m_body);
        QVERIFY(piece_ranges().first().first > 0);
    }

    void server_pins_the_piece_size()
    {
        m_server->on("GET", "/map.zip", [this](const Request& r) {
            return r.has_header("Range") ? ranged(m_body, r, 10000) : whole(m_body).stall(50000);
        });
        const Run run = fetch();
        QVERIFY2(run.outcome.ok, qPrintable(run.outcome.error));
        QCOMPARE(on_disk(), m_body);
        const auto ranges = piece_ranges();
        QCOMPARE(length_of(ranges.first()), DM::CHUNK_INITIAL);
        for (qsizetype i = 1; i < ranges.size(); ++i)
            QCOMPARE(length_of(ranges.at(i)), 10000);
    }

    void no_size_anywhere_ends_at_a_short_piece()
    {
        m_server->on("GET", "/map.zip", [this](const Request& r) {
            if (r.has_header("Range"))
                return ranged(m_body, r, -1, false);
            Answer a = whole(m_body).stall(70000);
            a.send_length = false;
            return a;
        });
        const Run run = fetch();
        QVERIFY2(run.outcome.ok, qPrintable(run.outcome.error));
        QCOMPARE(on_disk(), m_body);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("ranges ignored") << "ignore" << "сервер игнорирует Range-запросы (ответ 200 вместо 206)";
        QTest::newRow("pieces never answer") << "silent"
            << "Сервер не отдаёт файл: ни целиком, ни кусками (фрагмент не докачался (таймаут))";
        QTest::newRow("pieces fail with a server error") << "503" << "Сервер не отдаёт файл: ни целиком, ни кусками (HTTP 503)";
        QTest::newRow("pieces refused") << "403" << "HTTP 403";
        QTest::newRow("more than asked") << "more" << "сервер вернул больше запрошенного куска";
    }

    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        const qint64 stall_at = 40000;
        m_server->on("GET", "/map.zip", [this, kind, stall_at](const Request& r) {
            if (!r.has_header("Range"))
                return whole(m_body).stall(stall_at);
            if (length_of(range_of(r)) == DM::PROBE_LENGTH + 1 || kind == "ignore")
                return kind == "ignore" ? whole(m_body) : ranged(m_body, r);
            if (kind == "silent")
                return ranged(m_body, r).stall(0);
            if (kind == "more") {
                Answer a = ranged(m_body, r);
                a.body = m_body.mid(range_of(r).first, length_of(range_of(r)) + 100);
                return a;
            }
            return Answer::text(kind.toInt(), "<html>error page</html>");
        });
        const Run run = fetch();
        QVERIFY(!run.outcome.ok);
        QCOMPARE(run.outcome.error, error);
        // What arrived stays; nothing of an error body went in.
        QCOMPARE(on_disk(), m_body.left(stall_at));
    }

    void halving_gives_up_below_the_floor()
    {
        // Good pieces, then only failures: 16 KiB halves to 8, 4, then below 4 KiB.
        int pieces = 0;
        m_server->on("GET", "/map.zip", [this, &pieces](const Request& r) {
            if (!r.has_header("Range"))
                return whole(m_body).stall(20000);
            if (length_of(range_of(r)) == DM::PROBE_LENGTH + 1)
                return ranged(m_body, r);
            return ++pieces <= 2 ? ranged(m_body, r) : Answer::text(500, "busy");
        });
        const Run run = fetch();
        QVERIFY(!run.outcome.ok);
        const qint64 offset = 20000 + 16384 + 32768;
        QCOMPARE(run.outcome.error, QStringLiteral("Загрузка встала на %1 из %2: HTTP 500")
                                        .arg(BSUtil::format_bytes(offset), BSUtil::format_bytes(m_body.size())));
        QList<qint64> sizes;
        for (const auto& range : piece_ranges())
            sizes.append(length_of(range));
        QCOMPARE(sizes, (QList<qint64>{16384, 32768, 65536, 32768, 16384, 8192, 4096}));
        QCOMPARE(on_disk(), m_body.left(offset));
    }

    void whole_request_errors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("not found") << 404 << "HTTP 404";
        QTest::newRow("server error") << 500 << "HTTP 500";
        QTest::newRow("refused connection") << 0 << "Нет соединения с сервером";
    }

    void whole_request_errors()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        QString url = m_server->url("/map.zip");
        if (status == 0) {
            FakeHttpServer closed;
            url = closed.url("/map.zip");
        } else {
            m_server->on("GET", "/map.zip", Answer::text(status, "<html>error page</html>"));
        }
        auto job = std::make_shared<DM::Job>();
        const auto outcome = wait_for(m_manager->_fetch_resumable(url, m_dest, job, 0));
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.error, error);
        QCOMPARE(on_disk(), QByteArray());
        QCOMPARE(m_server->hits("/map.zip"), status == 0 ? 0 : 1);
    }

    void resume_after_interruption()
    {
        write_partial(m_body.left(100000));
        m_server->on("GET", "/map.zip", [this](const Request& r) { return ranged(m_body, r); });
        const Run run = fetch(100000);
        QVERIFY2(run.outcome.ok, qPrintable(run.outcome.error));
        QCOMPARE(on_disk(), m_body);
        for (const Request& r : m_server->requests_for("/map.zip"))
            QVERIFY(r.has_header("Range"));  // no whole request
        QCOMPARE(piece_ranges().first(), qMakePair(100000LL, 100000LL + DM::CHUNK_INITIAL - 1));
        QVERIFY(run.job->used_chunks);
    }

    void resume_with_size_known_from_the_job()
    {
        // The server gives no size at all; the job still knows it from before.
        write_partial(m_body.left(100000));
        m_server->on("GET", "/map.zip", [this](const Request& r) { return ranged(m_body, r, -1, false); });
        Run run;
        run.job = std::make_shared<DM::Job>();
        run.job->total = m_body.size();
        run.outcome = wait_for(m_manager->_fetch_resumable(m_server->url("/map.zip"), m_dest, run.job, 100000));
        QVERIFY2(run.outcome.ok, qPrintable(run.outcome.error));
        QCOMPARE(on_disk(), m_body);
    }

    void resume_of_a_complete_file_fetches_no_piece_data()
    {
        QTest::addColumn<bool>("honour");
        QTest::newRow("416 with the size") << true;
        QTest::newRow("whole answer with its length") << false;
    }

    void resume_of_a_complete_file_fetches_no_piece()
    {
        QFETCH(bool, honour);
        write_partial(m_body);
        Answer a = whole(m_body);
        if (honour)
            a.honour_ranges();
        m_server->on("GET", "/map.zip", a);
        const Run run = fetch(m_body.size());
        QVERIFY2(run.outcome.ok, qPrintable(run.outcome.error));
        QCOMPARE(m_server->hits("/map.zip"), 1);  // the size probe alone
        QVERIFY(piece_ranges().isEmpty());
        QCOMPARE(on_disk(), m_body);
    }

    void full_disk_is_no_success_data()
    {
        QTest::addColumn<qint64>("resume_from");
        QTest::newRow("whole file") << qint64(0);
        QTest::newRow("pieces") << qint64(100);
    }

    void full_disk_is_no_success()
    {
        // No size anywhere, so only the writes themselves can tell; bodies
        // small enough to sit in the file's buffer until it is closed.
        QFETCH(qint64, resume_from);
        const QByteArray body = m_body.left(8000);
        if (resume_from > 0)
            write_partial(body.left(resume_from));
        m_server->on("GET", "/map.zip", [&body](const Request& r) {
            if (!r.has_header("Range")) {
                Answer a = whole(body);
                a.send_length = false;
                return a;
            }
            return ranged(body, r, 4096, false);
        });
        Run run;
        {
            FileSizeLimit limit(1000);
            run = fetch(resume_from);
        }
        QVERIFY(!run.outcome.ok);
        // About the disk, not about the server.
        QCOMPARE(run.outcome.error, QStringLiteral("Ошибка записи файла (возможно, кончилось место)"));
    }

    void stop_while_the_size_is_probed()
    {
        // Resuming starts with a size probe; a stop must not wait for its answer.
        write_partial(m_body.left(100000));
        m_manager->timing.probe_timeout = 30.0;
        m_server->on("GET", "/map.zip", [this](const Request& r) { return ranged(m_body, r).delay(15000); });
        auto job = std::make_shared<DM::Job>();
        job->status = JobStatus::Downloading;
        QTimer::singleShot(100, m_manager.get(), [this, job] { QVERIFY(m_manager->cancel(job)); });
        QElapsedTimer clock;
        clock.start();
        const auto outcome =
            wait_for(m_manager->_fetch_resumable(m_server->url("/map.zip"), m_dest, job, 100000));
        QVERIFY(outcome.stopped && !outcome.ok);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(on_disk(), m_body.left(100000));
    }

    void stop_before_start()
    {
        auto job = std::make_shared<DM::Job>();
        job->cancelled = true;
        const auto outcome = wait_for(m_manager->_fetch_resumable(m_server->url("/map.zip"), m_dest, job, 0));
        QVERIFY(outcome.stopped && !outcome.ok);
        QCOMPARE(m_server->hits(), 0);
    }

    void wrong_piece_is_never_written_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("206 from another offset") << "start";
        QTest::newRow("206 without a Content-Range") << "no range";
        QTest::newRow("total contradicts the earlier one") << "total";
    }

    void wrong_piece_is_never_written()
    {
        // The first piece after the stall comes back wrong; the next ones are right.
        QFETCH(QString, fault);
        const qint64 stall_at = 50000;
        int pieces = 0;
        m_server->on("GET", "/map.zip", [this, fault, stall_at, &pieces](const Request& r) {
            if (!r.has_header("Range"))
                return whole(m_body).stall(stall_at);
            if (length_of(range_of(r)) == DM::PROBE_LENGTH + 1 || ++pieces > 1)
                return ranged(m_body, r);
            Answer a = ranged(m_body, r);
            const auto [first, last] = range_of(r);
            a.headers.clear();
            if (fault == "start") {
                a.body = m_body.mid(first + 1000, length_of(range_of(r)));
                a.header("Content-Range", QStringLiteral("bytes %1-%2/%3").arg(first + 1000).arg(last + 1000)
                                              .arg(m_body.size()).toLatin1());
            } else if (fault == "total") {
                a.header("Content-Range",
                         QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(m_body.size() * 2).toLatin1());
            }
            return a;
        });
        const Run run = fetch();
        QVERIFY2(run.outcome.ok, qPrintable(run.outcome.error));
        QCOMPARE(on_disk(), m_body);
        QVERIFY(pieces >= 2);
    }

    void probe_trusts_only_a_real_answer()
    {
        // The probe meets a busy server; its short error page is not the size.
        write_partial(m_body.left(100000));
        m_server->on("GET", "/map.zip", [this](const Request& r) {
            if (length_of(range_of(r)) == DM::PROBE_LENGTH + 1)
                return Answer::text(503, "Service Unavailable");
            return ranged(m_body, r);
        });
        const Run run = fetch(100000);
        QVERIFY2(run.outcome.ok, qPrintable(run.outcome.error));
        QCOMPARE(on_disk(), m_body);
        QCOMPARE(run.job->total, qint64(m_body.size()));
    }

    void stop_during_the_pause_ends_at_once()
    {
        m_manager->timing.chunk_retry_pause = 20.0;
        m_server->on("GET", "/map.zip", [this](const Request& r) {
            if (!r.has_header("Range"))
                return whole(m_body).stall(30000);
            if (length_of(range_of(r)) == DM::PROBE_LENGTH + 1)
                return ranged(m_body, r);
            return Answer::text(503, "busy");
        });
        auto job = std::make_shared<DM::Job>();
        job->status = JobStatus::Downloading;
        // The first piece fails at once; the stop comes during the pause after it.
        connect(m_server.get(), &FakeHttpServer::request_arrived, this, [this, job](const Request& r) {
            if (r.has_header("Range") && length_of(range_of(r)) == DM::CHUNK_INITIAL)
                QTimer::singleShot(300, m_manager.get(), [this, job] { m_manager->cancel(job); });
        });
        QElapsedTimer clock;
        clock.start();
        const auto outcome = wait_for(m_manager->_fetch_resumable(m_server->url("/map.zip"), m_dest, job, 0));
        QVERIFY(outcome.stopped && !outcome.ok);
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(on_disk(), m_body.left(30000));
    }

    void size_ceiling_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("whole answer of unknown size") << "unknown";
        QTest::newRow("announced beyond the ceiling") << "announced";
        QTest::newRow("pieces beyond the ceiling") << "pieces";
    }

    void size_ceiling()
    {
        // The archive ceiling (Transfer::ARCHIVE_MAX_BYTES) with a small value.
        QFETCH(QString, shape);
        const QByteArray big = payload_of(300000);
        m_server->on("GET", "/big.zip", [&big, shape](const Request& r) {
            if (r.has_header("Range"))
                return ranged(big, r, -1, false);
            Answer a = whole(big);
            if (shape == "unknown")
                a.send_length = false;
            if (shape == "pieces") {
                a.send_length = false;
                a.stall(50000);
            }
            return a;
        });
        Transfer::Params params;
        params.max_bytes = 100000;
        params.whole_stall = 0.3;
        params.no_data = 0.4;
        params.piece_stall = 0.3;
        params.retry_pause = 0.02;
        Transfer transfer(m_server->url("/big.zip"), m_dest, params);
        const Transfer::Outcome out = wait_for(transfer.run());
        QVERIFY(!out.ok);
        QCOMPARE(out.error, QStringLiteral("Файл слишком большой (больше %1)").arg(BSUtil::format_bytes(100000)));
        QVERIFY(!QFile::exists(m_dest));  // nothing of it is continued later
    }

    void preview_rules_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::newRow("stall at 100000 of 300000") << "stall" << QString()
                                                   << QList<qint64>{65536, 131072, 262144};
        QTest::newRow("ranges keep failing") << "failing" << QStringLiteral("Превью не докачалось: таймаут фрагмента")
                                             << QList<qint64>{65536, 32768, 16384, 8192, 4096};
        QTest::newRow("range answered with 200") << "ignore"
                                                 << QStringLiteral("сервер игнорирует Range-запросы (ответ 200 вместо 206)")
                                                 << QList<qint64>{65536};
        QTest::newRow("404 with a page") << "404" << QStringLiteral("Сервер ответил 404") << QList<qint64>{};
    }

    void preview_rules()
    {
        // The same mechanism with the preview's parameters, as the header describes them.
        QFETCH(QString, shape);
        QFETCH(QString, error);
        QFETCH(QList<qint64>, sizes);
        const QByteArray mp3 = payload_of(300000);
        m_server->on("GET", "/preview.mp3", [&mp3, shape](const Request& r) {
            if (shape == "404")
                return Answer::text(404, "<html>not found</html>", "text/html");
            if (!r.has_header("Range"))
                return whole(mp3).stall(100000);
            if (shape == "ignore")
                return whole(mp3);
            if (shape == "failing")
                return ranged(mp3, r).stall(0);
            return ranged(mp3, r);
        });
        Transfer::Params p;
        p.user_agent = QString::fromLatin1(DM::USER_AGENT);
        p.whole_timeout = 60;
        p.whole_stall = 0.3;
        p.no_data = 0;
        p.status_text = QStringLiteral("Сервер ответил %1");
        p.nothing_text = QStringLiteral("Превью не скачалось");
        p.empty_is_failure = true;
        p.probe = false;
        p.first_piece = 65536;
        p.lower_cap = false;
        p.give_up_without_success = 0;
        p.piece_timeout = 40;
        p.piece_stall = 0.3;
        p.retry_pause = 0.02;
        p.refusal_is_fatal = false;
        p.no_reason.clear();
        p.stuck_text = QStringLiteral("Превью не докачалось: {reason}");
        p.piece_not_sent = QStringLiteral("запрос фрагмента не отправлен");
        p.piece_stalled = QStringLiteral("таймаут фрагмента");
        p.piece_transport = p.piece_empty = QStringLiteral("фрагмент не получен");
        p.piece_create = p.piece_open = QStringLiteral("нет доступа к кэшу превью");
        p.max_bytes = 8 << 20;
        Transfer transfer(m_server->url("/preview.mp3"), m_dest, p);
        const Transfer::Outcome out = wait_for(transfer.run());
        QList<qint64> asked;
        for (const Request& r : m_server->requests_for("/preview.mp3"))
            if (r.has_header("Range"))
                asked.append(length_of(range_of(r)));
        QCOMPARE(asked, sizes);
        if (error.isEmpty()) {
            QVERIFY2(out.ok, qPrintable(out.error));
            QCOMPARE(on_disk(), mp3);
            // The last range brings the remaining 3392 bytes.
            QCOMPARE(mp3.size() - 100000 - 65536 - 131072, 3392);
        } else {
            QVERIFY(!out.ok);
            QCOMPARE(out.error, error);
            if (shape == "404")
                QVERIFY(!QFile::exists(m_dest));
        }
    }

    void manager_gone_mid_transfer_ends_it()
    {
        // The manager ends with the application while a transfer runs: its
        // request is stopped and nothing touches the manager afterwards.
        m_server->on("GET", "/map.zip", whole(m_body).drip(1024, 50));
        auto job = std::make_shared<DM::Job>();
        auto task = m_manager->_fetch_resumable(m_server->url("/map.zip"), m_dest, job, 0);
        QTimer::singleShot(200, this, [this] { m_manager.reset(); });
        QElapsedTimer clock;
        clock.start();
        const auto outcome = wait_for(std::move(task));
        QVERIFY(outcome.stopped && !outcome.ok);
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }

    void cancel_ends_a_preview_transfer()
    {
        m_server->on("GET", "/preview.mp3", whole(m_body).stall(0));
        Transfer transfer(m_server->url("/preview.mp3"), m_dest, Transfer::Params{});
        QTimer::singleShot(100, &transfer, [&transfer] { transfer.cancel(); });
        const Transfer::Outcome out = wait_for(transfer.run());
        QVERIFY(out.stopped && !out.ok);
        QCOMPARE(m_server->hits("/preview.mp3"), 1);
    }

    void bad_url_cannot_start()
    {
        auto job = std::make_shared<DM::Job>();
        const auto outcome = wait_for(m_manager->_fetch_resumable(QStringLiteral("file:///etc/passwd"), m_dest, job, 0));
        QCOMPARE(outcome.error, QStringLiteral("Не удалось начать загрузку"));
        const auto piece = wait_for(m_manager->_fetch_piece(QStringLiteral("not a url"), m_dest, job, 0, 10));
        QCOMPARE(piece.error, QStringLiteral("Не удалось отправить запрос фрагмента"));
    }
};

QTEST_GUILESS_MAIN(TransferTest)
#include "transfer_test.moc"
