/*
 * Runs real transfers against an HTTP server inside the test process and checks what reaches the
 * disk, which ranges were asked for, how failures are named and how long things take. A test
 * scripts the server's answers for a path, adjusts the timings if it needs to, and calls a helper
 * that runs one transfer to its end and records its signals. The server's request log and the
 * destination file are then compared with a fixed pseudo-random body. The server, timings and
 * destination are members that get reset before each test and each data row, so a test has to
 * change them before it starts the transfer. Time bounds are shortened throughout, and the
 * elapsed-time checks leave slack around them.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

#include "catalogue/bs_util.h"
#include "library/download_manager.h"
#include "net/json.h"
#include "net/http.h"
#include "net/transfer.h"
#include "preview/preview_player.h"
#include "support/archive_answers.h"
#include "support/fake_http_server.h"
#include "support/file_size_limit.h"
#include "support/quick_transfer.h"
#include "support/wait_for.h"

using DM = DownloadManager;
using Answer = FakeHttpServer::Answer;
using Request = FakeHttpServer::Request;
using std::chrono::milliseconds;

using namespace ArchiveAnswers;

namespace {

// The fixed seed gives the same bytes on each run. Varied content matters: a piece written at the
// wrong offset makes the comparison fail, which a body of one repeated byte would hide.
QByteArray payload_of(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(gen.bounded(256));
    return data;
}

// Both ends of a range are included, so 0-9 is 10 bytes.
qint64 length_of(const QPair<qint64, qint64>& range)
{
    return range.second - range.first + 1;
}

// The probe is recognised by its length alone. A data range of exactly that length would be taken
// for a probe too and would be missing from ranges_asked, so the sizes used in tests have to stay
// clear of it.
bool is_probe(const Request& r)
{
    return r.has_header("Range") && length_of(range_of(r)) == Transfer::PROBE_LENGTH + 1;
}

// Warnings of the transfer's logging category, while it lives.
struct TransferLog {
    // Static because Qt takes the message handler as a plain function pointer, which can't carry
    // an object. Only one log can therefore be in use at a time, and the constructor clears what
    // the last one left.
    static inline QStringList lines;
    QtMessageHandler previous;
    TransferLog()
    {
        lines.clear();
        // The previous handler is kept to be put back by the destructor. Messages of other
        // categories are not passed on while this one is installed.
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            if (QByteArray(context.category) == "tundrel.transfer")
                lines.append(text);
        });
    }
    ~TransferLog() { qInstallMessageHandler(previous); }
};

}  // namespace

class TransferTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<FakeHttpServer> m_server;
    // fetch() turns this into transfer parameters at the moment of the call, so a change made
    // after that has no effect on the run.
    DM::Timing m_timing;
    QString m_dest;
    // 327680 bytes. The offsets and piece sizes expected below are worked out from this number, so
    // changing it means recalculating them.
    const QByteArray m_body = payload_of(320 * 1024);

    // What one transfer left behind: its result and what its signals reported on the way.
    struct Run {
        Transfer::Result result;
        bool in_ranges = false;       // pieces_started came
        QList<qint64> received;       // every progress count
        qint64 elapsed_ms = 0;
    };

    Run fetch(qint64 resume_from = 0, qint64 known_total = 0, const QString& path = QStringLiteral("/map.zip"))
    {
        return fetch_with(DM::transfer_params(m_timing), resume_from, known_total, path);
    }

    // The offset is set and the signals are connected before run() is called, so nothing is
    // missed. The lambdas write into a local by reference, which holds because the transfer is
    // waited for before the function returns.
    Run fetch_with(const Transfer::Params& params, qint64 resume_from = 0, qint64 known_total = 0,
                   const QString& path = QStringLiteral("/map.zip"))
    {
        Run run;
        Transfer transfer(m_server->url(path), m_dest, params);
        transfer.resume_from(resume_from, known_total);
        connect(&transfer, &Transfer::progress, this, [&run](qint64 received, qint64) { run.received.append(received); });
        connect(&transfer, &Transfer::pieces_started, this, [&run] { run.in_ranges = true; });
        QElapsedTimer clock;
        clock.start();
        run.result = wait_for(transfer.run(), std::chrono::seconds(60));
        run.elapsed_ms = clock.elapsed();
        return run;
    }

    // The ranged requests that fetch data (the size probe left out).
    QList<QPair<qint64, qint64>> ranges_asked(const QString& path = QStringLiteral("/map.zip")) const
    {
        QList<QPair<qint64, qint64>> ranges;
        for (const Request& r : m_server->requests_for(path))
            if (r.has_header("Range") && !is_probe(r))
                ranges.append(range_of(r));
        return ranges;
    }

    // The lengths of the data ranges in the order they were asked, which is how the tests follow
    // the piece size growing and shrinking.
    QList<qint64> sizes_asked(const QString& path = QStringLiteral("/map.zip")) const
    {
        QList<qint64> sizes;
        for (const auto& range : ranges_asked(path))
            sizes.append(length_of(range));
        return sizes;
    }

    // A missing file reads as empty here. Tests that need to tell the two apart ask QFile::exists.
    QByteArray on_disk() const { return Json::read_file(m_dest).value_or(QByteArray()); }

    // A failed QVERIFY leaves only this helper, not the test that called it. The file is closed
    // when f goes out of scope, before the transfer opens it.
    void write_partial(const QByteArray& data)
    {
        QFile f(m_dest);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    qint64 rest_from(qint64 offset) const { return m_body.size() - offset; }

    // The whole request stalls at stall_at, the size probe is answered; the
    // n-th ranged request for data (from 1) gets answer(request, n).
    void serve_after_stall(qint64 stall_at, std::function<Answer(const Request&, int)> answer)
    {
        // The counter is shared so that it lives on in the handler after this function returns,
        // and so that the handler, whose captures are const, can still raise it.
        auto asked = std::make_shared<int>(0);
        m_server->on("GET", "/map.zip", [this, stall_at, answer, asked](const Request& r) {
            if (!r.has_header("Range"))
                return whole(m_body).stall(stall_at);
            // Probes are answered before the counter is raised, so n counts data requests only.
            if (is_probe(r))
                return ranged(m_body, r);
            return answer(r, ++*asked);
        });
    }

private Q_SLOTS:
    void init()
    {
        // A new server starts with no routes and an empty request log, so hits counted in a test
        // belong to that test or row alone.
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->listening());
        m_timing = quick_transfer_timing();
        // The rows of one test share this name, since it is made from the function only. Without
        // the removal below, a row would find the file of the row before it.
        m_dest = m_dir.filePath(QStringLiteral("%1.zip").arg(QTest::currentTestFunction()));
        QFile::remove(m_dest);
    }

    void headers_data()
    {
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<qint64>("range_total");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        // In these rows 0 stands for an unknown total or length and -1 for a missing range
        // position, because 0 is a valid first byte.
        QTest::newRow("range total") << QStringList{"Content-Range: bytes 0-9/500", "Content-Length: 10"} << 500LL << 10LL
                                     << 500LL << 0LL << 9LL;
        // With * in place of the total, the total falls back to Content-Length, here 10. Header
        // names are matched in any case.
        QTest::newRow("unknown range total") << QStringList{"content-range: bytes 5-9/*", "CONTENT-LENGTH: 10"} << 0LL
                                             << 10LL << 10LL << 5LL << 9LL;
        // The first line has no total, so the next one is used, with the blanks around 77 dropped.
        QTest::newRow("later line gives it") << QStringList{"Content-Range: bytes 0-9", "Content-Range: bytes 0-9/ 77 "}
                                             << 77LL << 0LL << 77LL << 0LL << 9LL;
        // The form with * in front carries a total but no positions; a server sends it when the
        // range asked for lies outside the file.
        QTest::newRow("unsatisfied range") << QStringList{"Content-Range: bytes */1234"} << 1234LL << 0LL << 1234LL << -1LL
                                           << -1LL;
        QTest::newRow("length with blanks") << QStringList{"Content-Length:   42  "} << 0LL << 42LL << 42LL << -1LL << -1LL;
        QTest::newRow("bad length then good") << QStringList{"Content-Length: many", "Content-Length: 5"} << 0LL << 5LL
                                              << 5LL << -1LL << -1LL;
        QTest::newRow("none") << QStringList{"Content-Type: application/zip"} << 0LL << 0LL << 0LL << -1LL << -1LL;
    }

    void headers()
    {
        QFETCH(QStringList, headers);
        QFETCH(qint64, range_total);
        QFETCH(qint64, length);
        QFETCH(qint64, total);
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QCOMPARE(Transfer::content_range_total(headers), range_total);
        QCOMPARE(Transfer::content_length(headers), length);
        QCOMPARE(Transfer::total_from_headers(headers), total);
        QCOMPARE(Transfer::content_range_start(headers), start);
        QCOMPARE(Transfer::content_range_end(headers), end);
        // The manager's own function has to agree with Transfer for the same headers.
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
        // Without a length the size is not known in advance, yet the result must still report the
        // full total at the end.
        a.send_length = with_length;
        // 320 KiB in portions of 32 KiB makes ten portions, so this row takes about a second.
        if (drip)
            a.drip(32 * 1024, 100);  // each pause below the stall limit
        m_server->on("GET", "/map.zip", a);
        const Run run = fetch();
        QVERIFY2(run.result.ok(), qPrintable(run.result.error));
        QCOMPARE(on_disk(), m_body);
        // One hit means that neither a probe nor a range was sent: a whole answer that arrives
        // needs no further request.
        QCOMPARE(m_server->hits("/map.zip"), 1);
        QVERIFY(!run.in_ranges);
        QCOMPARE(run.received.last(), qint64(m_body.size()));
        QCOMPARE(run.result.total, qint64(m_body.size()));  // the job shows 100 %
        const Request r = m_server->last_request();
        QCOMPARE(r.header("User-Agent"), QByteArray(DM::USER_AGENT));
        QVERIFY(!r.has_header("Range"));
    }

    void moving_request_is_never_cut()
    {
        // Longer than the no-progress bound, with the file growing all along:
        // one request, to the end.
        m_timing.no_progress_seconds = milliseconds(800);
        // Twenty portions of 16 KiB, 80 ms apart, take about 1.5 s, nearly twice the bound of 800
        // ms. The elapsed check below makes sure the run really outlived the bound.
        m_server->on("GET", "/map.zip", whole(m_body).drip(16 * 1024, 80));
        const Run run = fetch();
        QVERIFY2(run.result.ok(), qPrintable(run.result.error));
        QVERIFY2(run.elapsed_ms > 1200, qPrintable(QString::number(run.elapsed_ms)));
        QCOMPARE(m_server->hits("/map.zip"), 1);
        QCOMPARE(on_disk(), m_body);
    }

    void fresh_start_replaces_an_old_file()
    {
        // The transfer starts from 0, so these bytes are no partial download and must not be kept
        // or appended to.
        write_partial("old bytes that must go");
        m_server->on("GET", "/map.zip", whole(m_body));
        QVERIFY(fetch().result.ok());
        QCOMPARE(on_disk(), m_body);
    }

    void break_is_continued_by_one_request_for_the_rest_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<qint64>("at");
        // The second column is the number of bytes delivered before the break, and so also the
        // offset where the continuation has to begin.
        QTest::newRow("nothing for the first-byte limit") << "stall" << 0LL;
        QTest::newRow("stall midway") << "stall" << 64LL * 1024;
        QTest::newRow("connection cut") << "cut" << 100000LL;
    }

    void break_is_continued_by_one_request_for_the_rest()
    {
        QFETCH(QString, shape);
        QFETCH(qint64, at);
        m_server->on("GET", "/map.zip", [this, shape, at](const Request& r) {
            // Anything with a Range header is answered properly, the probe included; only the
            // whole request breaks.
            if (r.has_header("Range"))
                return ranged(m_body, r);
            return shape == "cut" ? whole(m_body).cut(at) : whole(m_body).stall(at);
        });
        const Run run = fetch();
        QVERIFY2(run.result.ok(), qPrintable(run.result.error));
        QCOMPARE(on_disk(), m_body);
        QVERIFY(run.in_ranges);
        // One range from the break to the last byte, such as 100000-327679 for the cut connection.
        // A second request, or one starting at 0, would fail here.
        QCOMPARE(ranges_asked(), (QList<QPair<qint64, qint64>>{{at, m_body.size() - 1}}));
        QCOMPARE(run.result.total, qint64(m_body.size()));
        // Progress may stand still but never go back, even where the transfer changes from the
        // whole request to ranges.
        QVERIFY(std::is_sorted(run.received.begin(), run.received.end()));
    }

    void repeated_breaks_never_give_up_while_bytes_come()
    {
        // Every ranged answer breaks off after 20000 bytes, far more often than
        // any count of failures would allow; each one goes on where the last ended.
        serve_after_stall(30000, [this](const Request& r, int) { return ranged(m_body, r).stall(20000); });
        const Run run = fetch();
        QVERIFY2(run.result.ok(), qPrintable(run.result.error));
        QCOMPARE(on_disk(), m_body);
        const auto ranges = ranges_asked();
        // After the first 30000 bytes 297680 are left, which takes 15 answers of at most 20000;
        // the check asks for 10 to show that no small retry limit applies.
        QVERIFY2(ranges.size() >= 10, qPrintable(QString::number(ranges.size())));
        for (qsizetype i = 0; i < ranges.size(); ++i) {
            QCOMPARE(ranges.at(i).first, 30000 + 20000 * i);
            QCOMPARE(ranges.at(i).second, qint64(m_body.size() - 1));  // always the whole rest
        }
    }

    void server_pins_the_piece_size()
    {
        m_server->on("GET", "/map.zip", [this](const Request& r) {
            // The third argument caps each answer at 10000 bytes, however much was asked for.
            return r.has_header("Range") ? ranged(m_body, r, 10000) : whole(m_body).stall(50000);
        });
        const Run run = fetch();
        QVERIFY2(run.result.ok(), qPrintable(run.result.error));
        QCOMPARE(on_disk(), m_body);
        const QList<qint64> sizes = sizes_asked();
        // The first range still asks for the whole rest, 277680 bytes. Its answer of 10000 shows
        // what the server will give, and the following requests ask for exactly that.
        QCOMPARE(sizes.first(), rest_from(50000));
        for (qsizetype i = 1; i + 1 < sizes.size(); ++i)
            QCOMPARE(sizes.at(i), 10000);
        // The last piece is what remains: 277680 minus 27 pieces of 10000 leaves 7680.
        QVERIFY(sizes.last() <= 10000);
    }

    void pieces_when_the_rest_brings_nothing()
    {
        // Long ranges never answer; short ones do. After the requests for the
        // rest, pieces double from the first size.
        const qint64 stall_at = 64 * 1024;
        m_server->on("GET", "/map.zip", [this, stall_at](const Request& r) {
            if (!r.has_header("Range"))
                return whole(m_body).stall(stall_at);
            // The rest is 262144 bytes and lies above the threshold, so it never gets a byte. The
            // largest piece, 131072, lies below it.
            return length_of(range_of(r)) > 200000 ? ranged(m_body, r).stall(0) : ranged(m_body, r);
        });
        const Run run = fetch();
        QVERIFY2(run.result.ok(), qPrintable(run.result.error));
        QCOMPARE(on_disk(), m_body);
        const qint64 rest = rest_from(stall_at);
        // Two tries for the rest, then doubling pieces: 16384 + 32768 + 65536 + 131072 = 245760,
        // which leaves 16384 for the last one.
        QCOMPARE(sizes_asked(), (QList<qint64>{rest, rest, 16384, 32768, 65536, 131072, 16384}));
    }

    void pieces_shrink_on_failure_and_grow_back()
    {
        // The server refuses the rest whole; pieces come and go: the size halves
        // after each failure and doubles again after each full piece.
        m_timing.chunk_retry_pause = m_timing.chunk_retry_pause_max = milliseconds(400);
        // Request 1 is the one for the rest; requests 4 and 5 are pieces that get refused one
        // after the other.
        serve_after_stall(20000, [this](const Request& r, int asked) {
            const bool fails = asked == 1 || asked == 4 || asked == 5;
            return fails ? Answer::text(503, "busy") : ranged(m_body, r);
        });
        const Run run = fetch();
        QVERIFY2(run.result.ok(), qPrintable(run.result.error));
        QCOMPARE(on_disk(), m_body);
        const QList<qint64> sizes = sizes_asked();
        QCOMPARE(sizes.first(), rest_from(20000));
        // The piece of 65536 fails, then the one of 32768, so the size falls to 16384. That one
        // succeeds and the doubling starts again.
        QCOMPARE(sizes.mid(1, 7), (QList<qint64>{16384, 32768, 65536, 32768, 16384, 32768, 65536}));
        // An error status for the rest is an answer: the first piece follows without a pause.
        const auto log = m_server->requests_for("/map.zip");
        // Keeps the index 6 used below in range. This log also holds the whole request and any
        // probe, so its indices don't match those of sizes_asked.
        QVERIFY(log.size() > 6);
        QVERIFY2(log.at(3).at_ms - log.at(2).at_ms < 300, qPrintable(QString::number(log.at(3).at_ms - log.at(2).at_ms)));
        // The pause is 400 ms; the check allows 10 ms less for rounding in the recorded times.
        QVERIFY(log.at(6).at_ms - log.at(5).at_ms >= 390);  // after a failed piece, the pause
    }

    void no_size_anywhere_ends_at_a_short_answer()
    {
        m_server->on("GET", "/map.zip", [this](const Request& r) {
            // The last argument leaves the total out of the answer, and the whole answer below has
            // no length either. The transfer can only tell the end from receiving less than it
            // asked for.
            if (r.has_header("Range"))
                return ranged(m_body, r, -1, false);
            Answer a = whole(m_body).stall(70000);
            a.send_length = false;
            return a;
        });
        const Run run = fetch();
        QVERIFY2(run.result.ok(), qPrintable(run.result.error));
        QCOMPARE(on_disk(), m_body);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("at_once");  // else only at the no-progress bound
        QTest::addColumn<int>("failure");
        const int network = int(Transfer::Failure::Network);
        const int server = int(Transfer::Failure::Server);
        QTest::newRow("ranges ignored") << "ignore" << "сервер игнорирует Range-запросы (ответ 200 вместо 206)" << true
                                        << server;
        QTest::newRow("ranges never answer") << "silent"
            << "Сервер не отдаёт файл: ни целиком, ни кусками (фрагмент не докачался (таймаут))" << false << network;
        QTest::newRow("ranges fail with a server error") << "503"
            << "Сервер не отдаёт файл: ни целиком, ни кусками (HTTP 503)" << false << server;
        QTest::newRow("ranges refused") << "403" << "HTTP 403" << true << server;
        QTest::newRow("more than asked") << "more" << "сервер вернул больше запрошенного куска" << true << server;
        QTest::newRow("redirect loop") << "loop" << "Слишком много перенаправлений" << true << server;
        QTest::newRow("ranges cut before a byte") << "cut" << "Сервер не отдаёт файл: ни целиком, ни кусками "
            << false << network;
    }

    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QFETCH(bool, at_once);
        QFETCH(int, failure);
        const qint64 stall_at = 40000;
        // Failures that end at once have to finish within 1400 ms, and those that keep trying must
        // last at least that long. Both limits sit just under this bound.
        m_timing.no_progress_seconds = milliseconds(1500);
        m_server->on("GET", "/loop", Answer::redirect("/loop"));
        m_server->on("GET", "/map.zip", [this, kind, stall_at](const Request& r) {
            if (!r.has_header("Range"))
                return whole(m_body).stall(stall_at);
            // A server that ignores ranges ignores them for the probe as well. In the other rows
            // the probe gets a proper answer, so the failure comes from the data ranges.
            if (is_probe(r) || kind == "ignore")
                return kind == "ignore" ? whole(m_body) : ranged(m_body, r);
            if (kind == "silent")
                return ranged(m_body, r).stall(0);
            if (kind == "loop")
                return Answer::redirect("/loop");
            if (kind == "cut")
                return ranged(m_body, r).cut(0);
            if (kind == "more") {
                Answer a = ranged(m_body, r);
                // Only the body grows by 100 bytes; the Content-Range made for the request stays,
                // so the answer carries more than was asked for.
                a.body += QByteArray(100, 'x');
                return a;
            }
            // The rows named 503 and 403 end up here, with the name itself used as the status.
            return Answer::text(kind.toInt(), "<html>error page</html>");
        });
        // Installed before the transfer starts, so that the one warning expected below is caught.
        TransferLog log;
        const Run run = fetch();
        QVERIFY(!run.result.ok());
        // In this row the message ends with a detail that the table leaves open, so only its
        // beginning is compared.
        if (kind == "cut")
            QVERIFY2(run.result.error.startsWith(error), qPrintable(run.result.error));
        else
            QCOMPARE(run.result.error, error);
        QCOMPARE(int(run.result.failure), failure);
        QVERIFY2(at_once ? run.elapsed_ms < 1400 : run.elapsed_ms >= 1400, qPrintable(QString::number(run.elapsed_ms)));
        // What arrived stays; nothing of an error body went in.
        QCOMPARE(on_disk(), m_body.left(stall_at));
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.first().contains(error), qPrintable(log.lines.first()));
        // The log line names the kind of failure by its key in round brackets, next to the
        // message.
        QVERIFY2(log.lines.first().contains(QStringLiteral("(%1)").arg(Transfer::failure_key(Transfer::Failure(failure)))),
                 qPrintable(log.lines.first()));
    }

    // Every transport outcome falls on one side: the way to the server, or
    // what a retry of the same request would meet again.
    void failure_of_transport_outcomes_data()
    {
        using O = Http::Outcome;
        using F = Transfer::Failure;
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("failure");
        // Takes the real enum values, so a mistyped name doesn't compile, and stores them as int
        // for the table.
        const auto row = [](const char* name, O outcome, F failure) {
            QTest::newRow(name) << int(outcome) << int(failure);
        };
        // A finished request and a cancelled one both map to None: a stop asked for by the user is
        // not a failure.
        row("success", O::Success, F::None);
        row("cancelled", O::Cancelled, F::None);
        row("connection refused", O::ConnectFailed, F::Network);
        row("name not found", O::DnsFailed, F::Network);
        row("connection error", O::ConnectionError, F::Network);
        row("no response", O::NoResponse, F::Network);
        row("timed out", O::TimedOut, F::Network);
        row("body cut", O::BodySizeMismatch, F::Network);
        // An outcome with no closer name counts as a network failure, not as one of the server.
        row("unnamed", O::Other, F::Network);
        row("tls", O::TlsFailed, F::Server);
        row("request failed", O::RequestFailed, F::Server);
        row("redirect loop", O::TooManyRedirects, F::Server);
        row("redirect refused", O::RedirectRefused, F::Server);
        row("decompression", O::DecompressFailed, F::Server);
        row("file open", O::FileOpenFailed, F::Disk);
        row("file write", O::FileWriteFailed, F::Disk);
        row("body too large", O::BodyTooLarge, F::TooLarge);
        row("not started", O::NotStarted, F::Request);
    }

    void failure_of_transport_outcomes()
    {
        QFETCH(int, outcome);
        QFETCH(int, failure);
        QCOMPARE(int(Transfer::failure_of(Http::Outcome(outcome))), failure);
    }

    void no_progress_for_the_bound_ends_it()
    {
        // Some bytes of the rest, then only failures: the transfer ends after
        // the bound without progress, with where it stood.
        m_timing.no_progress_seconds = milliseconds(1000);
        // The first range brings 30000 bytes before it is cut and later ones bring none. The file
        // therefore stands at 20000 + 30000 = 50000 when the bound runs out.
        serve_after_stall(20000, [this](const Request& r, int asked) {
            return asked == 1 ? ranged(m_body, r).cut(30000) : Answer::text(500, "busy");
        });
        const Run run = fetch();
        const int asked = int(ranges_asked().size());
        QVERIFY(!run.result.ok());
        const qint64 offset = 20000 + 30000;
        QCOMPARE(run.result.error, QStringLiteral("Загрузка встала на %1 из %2: HTTP 500")
                                       .arg(BSUtil::format_bytes(offset), BSUtil::format_bytes(m_body.size())));
        QCOMPARE(on_disk(), m_body.left(offset));
        QVERIFY2(run.elapsed_ms >= 1000 && run.elapsed_ms < 4000, qPrintable(QString::number(run.elapsed_ms)));
        // Sizes never fall below the floor, however many failures.
        QVERIFY(asked > 5);
        for (qint64 size : sizes_asked())
            QVERIFY(size >= DM::CHUNK_MIN);
    }

    void drip_is_ended_by_the_bound()
    {
        // A few bytes at a time never trip the stall watch; the file does not
        // grow enough, so the bound ends it.
        m_timing.no_progress_seconds = milliseconds(800);
        // 100 bytes every 100 ms would need over five minutes for the whole body, so finishing in
        // time is out of the question.
        m_server->on("GET", "/map.zip", whole(m_body).drip(100, 100));
        const Run run = fetch();
        QVERIFY(!run.result.ok());
        // Only the end of the message is compared, because the position named in front of it
        // depends on timing.
        QVERIFY2(run.result.error.endsWith(QStringLiteral(": сервер отдаёт файл слишком медленно")),
                 qPrintable(run.result.error));
        QCOMPARE(run.result.failure, Transfer::Failure::Network);
        QVERIFY2(run.elapsed_ms < 3000, qPrintable(QString::number(run.elapsed_ms)));
    }

    void whole_request_errors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("failure");
        QTest::newRow("not found") << 404 << "HTTP 404" << int(Transfer::Failure::Server);
        QTest::newRow("server error") << 500 << "HTTP 500" << int(Transfer::Failure::Server);
        // Status 0 is no HTTP status; it tells the test to use an address where nothing listens.
        QTest::newRow("refused connection") << 0 << "Нет соединения с сервером" << int(Transfer::Failure::Network);
    }

    void whole_request_errors()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(int, failure);
        QString url = m_server->url("/map.zip");
        if (status == 0) {
            // This server is destroyed at the end of the block. Its address stays well formed, but
            // the port is closed by the time the transfer connects.
            FakeHttpServer closed;
            url = closed.url("/map.zip");
        } else {
            m_server->on("GET", "/map.zip", Answer::text(status, "<html>error page</html>"));
        }
        Transfer transfer(url, m_dest, DM::transfer_params(m_timing));
        const Transfer::Result out = wait_for(transfer.run());
        QCOMPARE(out.status, Transfer::Status::Failed);
        QCOMPARE(out.error, error);
        QCOMPARE(int(out.failure), failure);
        QCOMPARE(on_disk(), QByteArray());
        // A status error on the whole request ends the transfer at once: it is not tried again and
        // no range follows.
        QCOMPARE(m_server->hits("/map.zip"), status == 0 ? 0 : 1);
    }

    void failure_log_keeps_secrets_out()
    {
        m_server->on("GET", "/map.zip", Answer::text(404, "<html>no</html>"));
        TransferLog log;
        // The address carries a user name, a password and a query. Of these parts none may reach
        // the log, while host, port and path have to stay so that the line is still of use.
        Transfer transfer(m_server->url("/map.zip?token=s3cret").replace("http://", "http://user:pw@"), m_dest,
                          DM::transfer_params(m_timing));
        QVERIFY(!wait_for(transfer.run()).ok());
        QCOMPARE(log.lines.size(), 1);
        const QString line = log.lines.first();
        QVERIFY2(line.contains(QStringLiteral("127.0.0.1:%1/map.zip").arg(m_server->port())) && line.contains("HTTP 404"),
                 qPrintable(line));
        QVERIFY2(!line.contains("s3cret") && !line.contains("pw") && !line.contains("token"), qPrintable(line));
    }

    void resume_after_interruption()
    {
        // The file on disk and the offset given to fetch must agree, since the transfer goes on
        // writing at that offset.
        write_partial(m_body.left(100000));
        m_server->on("GET", "/map.zip", [this](const Request& r) { return ranged(m_body, r); });
        const Run run = fetch(100000);
        QVERIFY2(run.result.ok(), qPrintable(run.result.error));
        QCOMPARE(on_disk(), m_body);
        for (const Request& r : m_server->requests_for("/map.zip"))
            QVERIFY(r.has_header("Range"));  // no whole request
        // The file is finished by one range over the remaining 227680 bytes.
        QCOMPARE(ranges_asked(), (QList<QPair<qint64, qint64>>{{100000, m_body.size() - 1}}));
        QVERIFY(run.in_ranges);
    }

    void resume_with_size_known_from_the_job()
    {
        // The server gives no size at all; the job still knows it from before.
        write_partial(m_body.left(100000));
        m_server->on("GET", "/map.zip", [this](const Request& r) { return ranged(m_body, r, -1, false); });
        // The total is handed in along with the offset, because here no answer contains it.
        const Run run = fetch(100000, m_body.size());
        QVERIFY2(run.result.ok(), qPrintable(run.result.error));
        QCOMPARE(on_disk(), m_body);
    }

    void resume_of_a_complete_file_fetches_no_piece_data()
    {
        QTest::addColumn<bool>("honour");
        // The file is complete, so a range starting at its end can't be satisfied. The size is
        // learned either from the 416 answer or, when ranges are ignored, from the length of a
        // whole answer; both equal the offset, so nothing is left to fetch.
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
        QVERIFY2(run.result.ok(), qPrintable(run.result.error));
        QCOMPARE(m_server->hits("/map.zip"), 1);  // the size probe alone
        QVERIFY(ranges_asked().isEmpty());
        QCOMPARE(on_disk(), m_body);
    }

    void full_disk_is_no_success_data()
    {
        QTest::addColumn<qint64>("resume_from");
        QTest::newRow("whole file") << qint64(0);
        QTest::newRow("ranges") << qint64(100);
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
            // Pieces are capped at 4096 bytes and carry no total, so a missing write can't be
            // noticed by comparing sizes.
            return ranged(body, r, 4096, false);
        });
        Run run;
        {
            // The limit covers the transfer alone. It is lifted before the checks, and the 100
            // bytes of the second row were written before it began.
            FileSizeLimit limit(1000);
            run = fetch(resume_from);
        }
        QVERIFY(!run.result.ok());
        // About the disk, not about the server.
        QCOMPARE(run.result.error, QStringLiteral("Ошибка записи файла (возможно, кончилось место)"));
        QCOMPARE(run.result.failure, Transfer::Failure::Disk);
    }

    void stop_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("before the start") << "before";
        QTest::newRow("while the size is probed") << "probe";
        QTest::newRow("in the pause after a failure") << "pause";
        QTest::newRow("while a range is on its way") << "range";
    }

    void stop()
    {
        // A stop never waits for an answer or a pause; what is on disk stays.
        QFETCH(QString, when);
        qint64 partial = 0;
        // These two rows resume a partial file, which makes the transfer begin with the probe. The
        // others start from nothing.
        if (when == "probe" || when == "range") {
            partial = 100000;
            write_partial(m_body.left(partial));
        }
        // These waits are far longer than the 3 s allowed below, so an early end can only come
        // from the stop.
        m_timing.probe_timeout = std::chrono::seconds(30);
        m_timing.chunk_retry_pause = std::chrono::seconds(20);
        m_timing.chunk_stall_seconds = std::chrono::seconds(20);
        m_server->on("GET", "/map.zip", [this, when](const Request& r) {
            if (!r.has_header("Range"))
                return whole(m_body).stall(30000);
            if (when == "probe")
                return ranged(m_body, r).delay(15000);
            if (is_probe(r))
                return ranged(m_body, r);
            return when == "range" ? ranged(m_body, r).drip(1000, 50) : Answer::text(503, "busy");
        });
        Transfer transfer(m_server->url("/map.zip"), m_dest, DM::transfer_params(m_timing));
        transfer.resume_from(partial);
        // A stop that comes before run() must be remembered: the run then ends as stopped without
        // sending a request.
        if (when == "before")
            transfer.cancel();
        else
            QTimer::singleShot(when == "range" ? 500 : 300, &transfer, [&transfer] { transfer.cancel(); });
        // The clock covers the time before the stop as well, up to 500 ms, which the limit of 3 s
        // leaves room for.
        QElapsedTimer clock;
        clock.start();
        const Transfer::Result out = wait_for(transfer.run());
        QCOMPARE(out.status, Transfer::Status::Stopped);
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        if (when == "before")
            QCOMPARE(m_server->hits(), 0);
        const QByteArray kept = on_disk();
        if (when == "range") {
            // Bytes of the range that came before the stop are kept, in place.
            QVERIFY(kept.size() > partial);
            QCOMPARE(kept, m_body.left(kept.size()));
        } else if (when != "before") {
            // In the pause row the 30000 bytes of the stalled whole request remain; in the probe
            // row the partial file is unchanged.
            QCOMPARE(kept, m_body.left(when == "pause" ? 30000 : partial));
        }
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
        // The first ranged answer after the stall comes back wrong; the next ones are right.
        QFETCH(QString, fault);
        const qint64 stall_at = 50000;
        serve_after_stall(stall_at, [this, fault](const Request& r, int asked) {
            // From the second data request on the answers are right, so the transfer can recover
            // by asking again.
            if (asked > 1)
                return ranged(m_body, r);
            Answer a = ranged(m_body, r);
            const auto [first, last] = range_of(r);
            // With the headers cleared, the row without a Content-Range needs nothing more. The
            // other two rows put a wrong one back.
            a.headers.clear();
            // The answer is consistent in itself but starts 1000 bytes late, at 51000 instead of
            // 50000. Written at the expected offset, it would shift the rest of the file.
            if (fault == "start") {
                a.body = m_body.mid(first + 1000, length_of(range_of(r)) - 1000);
                a.header("Content-Range", QStringLiteral("bytes %1-%2/%3").arg(first + 1000).arg(last)
                                              .arg(m_body.size()).toLatin1());
            } else if (fault == "total") {
                // The range is the one asked for, but the total is given as 655360, twice the real
                // size.
                a.header("Content-Range",
                         QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(m_body.size() * 2).toLatin1());
            }
            return a;
        });
        const Run run = fetch();
        QVERIFY2(run.result.ok(), qPrintable(run.result.error));
        QCOMPARE(on_disk(), m_body);
        // One refused answer and one good one. More requests would mean that the transfer fell
        // back to pieces after a single bad answer.
        QCOMPARE(ranges_asked().size(), 2);
    }

    void probe_trusts_only_a_real_answer()
    {
        // The probe meets a busy server; its short error page is not the size.
        write_partial(m_body.left(100000));
        m_server->on("GET", "/map.zip", [this](const Request& r) {
            // The page is 19 bytes long. Taken for the file's size, it would make the 100000 bytes
            // on disk look like more than the whole file.
            if (is_probe(r))
                return Answer::text(503, "Service Unavailable");
            return ranged(m_body, r);
        });
        const Run run = fetch(100000);
        QVERIFY2(run.result.ok(), qPrintable(run.result.error));
        QCOMPARE(on_disk(), m_body);
        // The real total has to come from the range answer, since the probe gave none.
        QCOMPARE(run.result.total, qint64(m_body.size()));
    }

    void size_ceiling_data()
    {
        QTest::addColumn<QString>("shape");
        // The three rows reach the ceiling by different ways: by counting bytes as they come, by
        // the announced length, and by adding ranges to what an earlier request left.
        QTest::newRow("whole answer of unknown size") << "unknown";
        QTest::newRow("announced beyond the ceiling") << "announced";
        QTest::newRow("ranges beyond the ceiling") << "ranges";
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
            // The first 50000 bytes stay under the ceiling of 100000 and no size is given, so only
            // the ranges that follow can go beyond it.
            if (shape == "ranges") {
                a.send_length = false;
                a.stall(50000);
            }
            return a;
        });
        Transfer::Params params = DM::transfer_params(m_timing);
        params.max_bytes = 100000;
        const Run run = fetch_with(params, 0, 0, QStringLiteral("/big.zip"));
        QVERIFY(!run.result.ok());
        QCOMPARE(run.result.error, QStringLiteral("Файл слишком большой (больше %1)").arg(BSUtil::format_bytes(100000)));
        QCOMPARE(run.result.failure, Transfer::Failure::TooLarge);
        QVERIFY(!QFile::exists(m_dest));  // nothing of it is continued later
    }

    void preview_rules_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QList<qint64>>("sizes");  // the first ranges asked
        QTest::newRow("stall at 100000 of 300000") << "stall" << QString() << QList<qint64>{200000};
        // The whole request brings 100000 bytes, so the rest is 200000. It is tried twice, then
        // pieces start at 65536 and halve with each failure down to 4096.
        QTest::newRow("ranges keep failing") << "failing" << QStringLiteral("Превью не докачалось: таймаут фрагмента")
                                             << QList<qint64>{200000, 200000, 65536, 32768, 16384, 8192, 4096};
        QTest::newRow("range answered with 200") << "ignore"
                                                 << QStringLiteral("сервер игнорирует Range-запросы (ответ 200 вместо 206)")
                                                 << QList<qint64>{200000};
        QTest::newRow("404 with a page") << "404" << QStringLiteral("Сервер ответил 404") << QList<qint64>{};
        QTest::newRow("slow to the end: the whole bound") << "slow" << QStringLiteral("Превью не докачалось: Превышено время ожидания")
                                                        << QList<qint64>{};
    }

    void preview_rules()
    {
        // The same mechanism with the preview's own parameters.
        QFETCH(QString, shape);
        QFETCH(QString, error);
        QFETCH(QList<qint64>, sizes);
        const QByteArray mp3 = payload_of(300000);
        m_server->on("GET", "/preview.mp3", [&mp3, shape](const Request& r) {
            if (shape == "404")
                return Answer::text(404, "<html>not found</html>", "text/html");
            // 300000 bytes in portions of 8192 make 37 portions, about 3.6 s in all. The pauses of
            // 100 ms stay under the stall limit of 0.3 s set below, so only the overall deadline
            // can end it.
            if (shape == "slow")
                return whole(mp3).drip(8192, 100);
            if (!r.has_header("Range"))
                return whole(mp3).stall(100000);
            if (shape == "ignore")
                return whole(mp3);
            if (shape == "failing")
                return ranged(mp3, r).stall(0);
            return ranged(mp3, r);
        });
        PreviewPlayer::Timing timing;
        timing.stall_seconds = 0.3;
        timing.retry_pause = 0.02;
        timing.range_timeout = 2.5;
        Transfer::Params p = PreviewPlayer::transfer_params(timing, QString::fromLatin1(DM::USER_AGENT));
        // The default is checked before the slow row replaces it with one second to keep the test
        // short.
        QCOMPARE(p.deadline, Net::Seconds(90.0));
        if (shape == "slow")
            p.deadline = milliseconds(1000);
        const Run run = fetch_with(p, 0, 0, QStringLiteral("/preview.mp3"));
        // Only as many ranges as the row lists are compared; later ones are left open. An empty
        // list therefore checks nothing.
        QCOMPARE(sizes_asked("/preview.mp3").mid(0, sizes.size()), sizes);
        if (error.isEmpty()) {
            QVERIFY2(run.result.ok(), qPrintable(run.result.error));
            QCOMPARE(on_disk(), mp3);
        } else {
            QVERIFY(!run.result.ok());
            QCOMPARE(run.result.error, error);
            // After an error status no file may exist at all. on_disk() could not show this, since
            // it reads a missing file as empty.
            if (shape == "404")
                QVERIFY(!QFile::exists(m_dest));
            if (shape == "slow")
                QVERIFY2(run.elapsed_ms < 2500, qPrintable(QString::number(run.elapsed_ms)));
        }
    }

    void owner_gone_mid_transfer_ends_it()
    {
        // The owner ends with the application while a transfer runs: its
        // request is stopped and nothing touches the transfer afterwards.
        m_server->on("GET", "/map.zip", whole(m_body).drip(1024, 50));
        auto owner = std::make_unique<QObject>();
        // The owner deletes the transfer, so this pointer must not be used once the timer has
        // fired and is not deleted here.
        auto* transfer = new Transfer(m_server->url("/map.zip"), m_dest, DM::transfer_params(m_timing), owner.get());
        auto task = transfer->run();
        // At 1024 bytes every 50 ms the body needs about 16 s, so the transfer is still running
        // after 200 ms.
        QTimer::singleShot(200, this, [&owner] { owner.reset(); });
        QElapsedTimer clock;
        clock.start();
        // The result has to arrive although the object that started the task is already gone, and
        // it reads as stopped, not as failed.
        const Transfer::Result out = wait_for(std::move(task));
        QCOMPARE(out.status, Transfer::Status::Stopped);
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }

    void manager_gone_mid_transfer_ends_it()
    {
        // The manager ends with the application while a job's transfer runs.
        m_server->on("GET", "/map.zip", whole(m_body).drip(1024, 50));
        auto manager = std::make_unique<DownloadManager>(nullptr);
        manager->timing = m_timing;
        // The test holds the job itself, so the job outlives the manager.
        auto job = std::make_shared<DM::Job>();
        auto task = manager->_fetch_resumable(m_server->url("/map.zip"), m_dest, job, 0);
        // The manager is destroyed while its task is waiting; the task must still finish instead
        // of hanging or using the manager again.
        QTimer::singleShot(200, this, [&manager] { manager.reset(); });
        const Transfer::Result out = wait_for(std::move(task));
        QCOMPARE(out.status, Transfer::Status::Stopped);
    }

    void bad_url_cannot_start()
    {
        // A well-formed address with a scheme other than HTTP is refused as a bad request, not
        // blamed on the network or the server.
        Transfer transfer(QStringLiteral("file:///etc/passwd"), m_dest, DM::transfer_params(m_timing));
        const Transfer::Result refused = wait_for(transfer.run());
        QCOMPARE(refused.error, QStringLiteral("Не удалось начать загрузку"));
        QCOMPARE(refused.failure, Transfer::Failure::Request);
        Transfer other(QStringLiteral("not a url"), m_dest, DM::transfer_params(m_timing));
        // range() is called directly, without run(). It ends as Fatal, with a message of its own
        // for a piece that could not be requested.
        const Transfer::Step step = wait_for(other.range(0, 10));
        QCOMPARE(step.end, Transfer::End::Fatal);
        QCOMPARE(step.error, QStringLiteral("Не удалось отправить запрос фрагмента"));
    }
};

// Provides a QCoreApplication without a GUI, which the timers and sockets in these tests need for
// their events.
QTEST_GUILESS_MAIN(TransferTest)
#include "transfer_test.moc"
