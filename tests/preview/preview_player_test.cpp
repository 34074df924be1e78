/*
 * Drives a PreviewPlayer from address to sound against an in-process HTTP server, with a temporary
 * directory as cache and a fake output whose position is moved by hand. Each test sets up answers
 * on the server, calls play() and waits for the task, then inspects signals, the request log, the
 * files left in the cache and the output. Slow or stalled answers exercise overlapping downloads
 * and the continuation by ranges. The fixture is rebuilt for each test and table row, so request
 * counts and files start from zero. Tests about time passing use SilentAudioOutput or the event
 * loop instead of the fake's advance().
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>

#include <sys/stat.h>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "support/wait_for.h"
#include "preview/fake_audio_output.h"
#include "preview/mp3_decoder.h"
#include "preview/preview_player.h"
#include "preview/silent_audio_output.h"
#include "preview_samples.h"
#include "support/fake_http_server.h"
#include "net/frame_clock.h"

using Answer = FakeHttpServer::Answer;
using Request = FakeHttpServer::Request;

namespace {

// Short waits keep the stall and retry tests fast. The values are tied to the tests: the 0.1 s
// retry pause, for one, is what the 90 ms check on failed ranges measures.
PreviewPlayer::Timing quick_timing()
{
    PreviewPlayer::Timing t;
    t.timeout = 5.0;
    t.stall_seconds = 0.5;
    t.range_timeout = 3.0;
    t.retry_pause = 0.1;
    return t;
}

QString range_of(const Request& request)
{
    return QString::fromLatin1(request.header("Range"));
}

}  // namespace

class PreviewPlayerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<PreviewPlayer> m_player;
    // Not owned: the output belongs to m_player. It is valid until the player is destroyed or
    // replaces its output, and the tests that cause either must not use it afterwards.
    FakeAudioOutput* m_output = nullptr;

    PreviewPlayer& player() { return *m_player; }
    QString url(const QString& name) const { return m_server->url(QStringLiteral("/cdn/") + name); }
    // Lists every plain file in the cache directory, so partial downloads left behind show up as
    // well as finished previews.
    QStringList files() const { return QDir(m_dir->path()).entryList(QDir::Files); }

    // Returns once the play_url() task has ended, whether the preview plays or failed. Tests that
    // need to look at the loading phase call play_url() themselves.
    void play(const QString& address) { wait_for(m_player->play_url(address)); }

    // Serves body whole at /cdn/name.
    QString serve(const QString& name, const QByteArray& body)
    {
        m_server->on("GET", QStringLiteral("/cdn/") + name, Answer::text(200, body, "audio/mpeg"));
        return url(name);
    }

    // Whole answers stall after stall_at bytes; ranged requests get ranged.
    QString serve_stalling(const QString& name, const QByteArray& body, qint64 stall_at,
                           std::function<Answer(const Request&)> ranged)
    {
        // The handler captures body and ranged by value because it runs later, when the server
        // gets a request, after this function has returned.
        m_server->on("GET", QStringLiteral("/cdn/") + name, [body, stall_at, ranged](const Request& request) {
            if (request.has_header("Range"))
                return ranged(request);
            return Answer::text(200, body, "audio/mpeg").stall(stall_at);
        });
        return url(name);
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_server = std::make_unique<FakeHttpServer>();
        auto output = std::make_unique<FakeAudioOutput>();
        // The pointer has to be taken before std::move hands the output to the player.
        m_output = output.get();
        m_player = std::make_unique<PreviewPlayer>(m_dir->path(), std::move(output), quick_timing());
    }

    void cleanup()
    {
        // The player goes first, while the server and the directory it works with still exist.
        m_player.reset();
        m_server.reset();
        m_dir.reset();
    }

    void plays_a_downloaded_preview()
    {
        const QString address = serve(QStringLiteral("a.mp3"), preview_sample(QStringLiteral("tone.mp3")));
        QSignalSpy states(&player(), &PreviewPlayer::state_changed);
        QSignalSpy failures(&player(), &PreviewPlayer::failed);
        play(address);
        QVERIFY2(failures.isEmpty(), qPrintable(player().last_error()));
        QVERIFY(player().is_playing());
        QVERIFY(!player().is_loading());
        QCOMPARE(player().current_url(), address);
        QVERIFY(qAbs(player().length() - 5.0) < 0.1);
        QCOMPARE(m_output->pcm()->rate, 44100);
        // At least two changes: one when loading begins and one when playback does.
        QVERIFY(states.size() >= 2);
        QCOMPARE(files(), QStringList{QFileInfo(player().cache_path(address)).fileName()});
        QCOMPARE(QFileInfo(player().cache_path(address)).fileName().size(), 64 + 4);

        // A cached file is played without a request.
        player().reset();
        // Clears the first download from the log, so that a request counted below can only come
        // from the second play. The reset() before it matters too: with the preview still loaded,
        // the same address would just resume and never touch the cached file.
        m_server->clear_log();
        play(address);
        QVERIFY(player().is_playing());
        QCOMPARE(m_server->hits(), 0);
    }

    void empty_address_leaves_the_playing_preview()
    {
        const QString address = serve(QStringLiteral("a.mp3"), preview_sample(QStringLiteral("tone.mp3")));
        play(address);
        QSignalSpy failures(&player(), &PreviewPlayer::failed);
        QSignalSpy states(&player(), &PreviewPlayer::state_changed);
        // A map without a preview reports its failure ("this map has no preview") but must not
        // disturb what is already playing.
        play(QString());
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().first().toString(), QStringLiteral("У этой карты нет превью"));
        QCOMPARE(player().last_error(), QStringLiteral("У этой карты нет превью"));
        QCOMPARE(states.size(), 1);
        QVERIFY(player().is_playing());
        QCOMPARE(player().current_url(), address);
    }

    void same_address_twice_only_resumes()
    {
        const QString address = serve(QStringLiteral("a.mp3"), preview_sample(QStringLiteral("tone.mp3")));
        play(address);
        m_output->advance(1.0);
        player().pause();
        play(address);
        QCOMPARE(m_server->hits(), 1);
        QVERIFY(player().is_playing());
        QVERIFY(qAbs(player().position() - 1.0) < 0.01);
        // A single load shows that the buffer was kept; a second one would have lost the position
        // at 1.0 s.
        QCOMPARE(m_output->loads, 1);
    }

    void same_address_while_loading_starts_no_second_download()
    {
        m_server->on("GET", QStringLiteral("/cdn/slow.mp3"),
                     Answer::text(200, preview_sample(QStringLiteral("tone.mp3")), "audio/mpeg").delay(200));
        const QString address = url(QStringLiteral("slow.mp3"));
        // The task starts running at once and stops at its first wait, so is_loading() is already
        // true on the next line, with the answer 200 ms away.
        auto first = player().play_url(address);
        QVERIFY(player().is_loading());
        wait_for(player().play_url(address));
        // The second call has returned while the first is still loading: it neither waited for the
        // download nor cancelled it.
        QVERIFY(player().is_loading());
        wait_for(std::move(first));
        QCOMPARE(m_server->hits(), 1);
        QVERIFY(player().is_playing());
    }

    void error_status_with_html_leaves_no_file()
    {
        m_server->on("GET", QStringLiteral("/cdn/missing.mp3"),
                     Answer::text(404, "<html><body>Not Found</body></html>", "text/html"));
        QSignalSpy failures(&player(), &PreviewPlayer::failed);
        play(url(QStringLiteral("missing.mp3")));
        QCOMPARE(failures.size(), 1);
        QCOMPARE(player().last_error(), QStringLiteral("Сервер ответил 404"));
        QVERIFY(!player().is_loading());
        QCOMPARE(files(), QStringList());
        // A 404 is final. One request means that it was not retried, unlike a stalled body.
        QCOMPARE(m_server->hits(), 1);
    }

    void undecodable_files_are_deleted_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("html page") << QByteArray("<!DOCTYPE html><html><body>moved</body></html>");
        QTest::newRow("zeros") << QByteArray(20000, '\0');
        // Ten bytes that look like the start of an MP3 but have no audio after them, so
        // recognising the tag alone is not enough. The length is explicit because of the zero
        // bytes.
        QTest::newRow("id3 tag only") << QByteArray("ID3\x04\x00\x00\x00\x00\x00\x00", 10);
    }

    void undecodable_files_are_deleted()
    {
        QFETCH(QByteArray, body);
        const QString address = serve(QStringLiteral("bad.mp3"), body);
        QSignalSpy failures(&player(), &PreviewPlayer::failed);
        play(address);
        QCOMPARE(failures.size(), 1);
        QCOMPARE(player().last_error(),
                 QStringLiteral("Формат превью не распознан (mp3 повреждён или это не аудио)"));
        QCOMPARE(files(), QStringList());
        QVERIFY(!m_output->is_loaded());
        // The next play downloads it again.
        play(address);
        // Two requests show that the bad file is really gone; had it stayed in the cache, each
        // later play would fail without asking the server.
        QCOMPARE(m_server->hits(), 2);
    }

    void a_cached_file_that_is_not_mp3_is_deleted()
    {
        const QString address = url(QStringLiteral("cached.mp3"));
        // Plants the file under the very name the player looks up. No answer is registered for
        // this address, as the cached copy must be judged without the network.
        QFile file(player().cache_path(address));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not an mp3 at all");
        file.close();
        play(address);
        QCOMPARE(player().last_error(),
                 QStringLiteral("Формат превью не распознан (mp3 повреждён или это не аудио)"));
        QVERIFY(!QFile::exists(player().cache_path(address)));
        QCOMPARE(m_server->hits(), 0);
    }

    void truncated_mp3_plays_what_decodes()
    {
        const QByteArray tune = preview_sample(QStringLiteral("tone.mp3"));
        play(serve(QStringLiteral("cut.mp3"), tune.left(tune.size() / 2)));
        QVERIFY(player().is_playing());
        // Half the bytes of a 5 s tune give about 2.5 s.
        QVERIFY(player().length() > 2.0 && player().length() < 3.0);
    }

    void stall_continues_with_one_range_for_the_rest()
    {
        const QByteArray body = mp3_of_size(300000);
        const QString address = serve_stalling(QStringLiteral("stall.mp3"), body, 100000, [body](const Request&) {
            return Answer::text(200, body, "audio/mpeg").honour_ranges();
        });
        QSignalSpy failures(&player(), &PreviewPlayer::failed);
        play(address);
        QVERIFY2(failures.isEmpty(), qPrintable(player().last_error()));
        QStringList ranges;
        for (const Request& request : m_server->requests())
            if (request.has_header("Range"))
                ranges << range_of(request);
        // Byte positions start at 0 and both ends are included. With 100000 bytes received, the
        // next one is number 100000 and the last of 300000 is 299999. One entry means that the
        // rest came in a single request.
        QCOMPARE(ranges, (QStringList{QStringLiteral("bytes=100000-299999")}));
        QFile file(player().cache_path(address));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body);
        QVERIFY(player().is_playing());
        // Only the finished preview is left, with no partial file beside it.
        QCOMPARE(files().size(), 1);
    }

    void range_answered_whole_is_fatal()
    {
        const QByteArray body = mp3_of_size(300000);
        const QString address = serve_stalling(QStringLiteral("whole.mp3"), body, 100000, [body](const Request&) {
            return Answer::text(200, body, "audio/mpeg");
        });
        play(address);
        QCOMPARE(player().last_error(), QStringLiteral("сервер игнорирует Range-запросы (ответ 200 вместо 206)"));
        // One whole request and one range. A 200 in reply to a range carries the body from byte 0,
        // so appending it would corrupt the file, and asking again would bring the same answer.
        QCOMPARE(m_server->requests().size(), 2);
        QCOMPARE(files(), QStringList());
    }

    void failing_ranges_shrink_to_the_floor_until_the_bound()
    {
        const QByteArray body = mp3_of_size(300000);
        const QString address = serve_stalling(QStringLiteral("fail.mp3"), body, 100000, [body](const Request&) {
            // Sends the headers of a proper range answer and then no body, so each attempt times
            // out without moving forward.
            return Answer::text(200, body, "audio/mpeg").honour_ranges().stall(0);
        });
        play(address);
        QCOMPARE(player().last_error(), QStringLiteral("Превью не докачалось: таймаут фрагмента"));
        QList<qint64> sizes;
        QList<qint64> times;
        for (const Request& request : m_server->requests()) {
            if (!request.has_header("Range"))
                continue;
            // Skips the 6 characters of "bytes=", leaving "100000-299999" to be split at the dash.
            const QStringList parts = range_of(request).mid(6).split(QLatin1Char('-'));
            QCOMPARE(parts.first().toLongLong(), 100000);
            // Both ends are included, hence the + 1: 299999 - 100000 + 1 is 200000.
            sizes << parts.last().toLongLong() - parts.first().toLongLong() + 1;
            times << request.at_ms;
        }
        // Twice the rest, then pieces halving from the first size; never below the floor.
        QCOMPARE(sizes.mid(0, 5), (QList<qint64>{200000, 200000, 65536, 32768, 16384}));
        for (qint64 size : sizes)
            QVERIFY(size >= PreviewPlayer::CHUNK_MIN);
        // The configured pause is 100 ms; 90 leaves some slack for timer and clock rounding. The
        // gap also contains the time the failed range took.
        for (int i = 1; i < times.size(); ++i)
            QVERIFY2(times[i] - times[i - 1] >= 90, "a failed range is followed by a pause");
        QCOMPARE(files(), QStringList());
    }

    void range_answer_must_start_at_the_asked_byte()
    {
        // A 206 from the wrong place, then an error page: neither reaches the file.
        const QByteArray body = mp3_of_size(300000);
        // Captured by reference, so the count must outlive the requests. play() returns after the
        // download has ended, while calls is still in scope.
        int calls = 0;
        const QString address =
            serve_stalling(QStringLiteral("odd.mp3"), body, 100000, [body, &calls](const Request& request) {
                ++calls;
                if (calls == 1) {
                    // A valid 206, but for bytes 0-65535 when the player asked from 100000 on.
                    // Only Content-Range reveals it; the status alone looks right.
                    return Answer::text(206, body.mid(0, 65536), "audio/mpeg")
                        .header("Content-Range", "bytes 0-65535/300000");
                }
                if (calls == 2)
                    return Answer::text(503, "<html>busy</html>", "text/html");
                return Answer::text(200, body, "audio/mpeg").honour_ranges();
            });
        play(address);
        QVERIFY2(player().last_error().isEmpty(), qPrintable(player().last_error()));
        QFile file(player().cache_path(address));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Equality of all bytes is the real check: a wrongly placed piece or the text of the error
        // page would show here even if the size matched.
        QCOMPARE(file.readAll(), body);
    }

    void no_total_ends_at_a_short_range_data()
    {
        QTest::addColumn<int>("size");
        // After 70000 bytes a range of 65536 reaches 135536. The next one gets only 14464 bytes,
        // and coming back short is what marks the end.
        QTest::newRow("short range") << 150000;
        // The file ends exactly where the first range does, so no range is short. The next request
        // starts at byte 135536, past the end, and the 416 has to count as completion, not as an
        // error.
        QTest::newRow("416 right at the end") << 70000 + 65536;
    }

    void no_total_ends_at_a_short_range()
    {
        QFETCH(int, size);
        const QByteArray body = mp3_of_size(size);
        m_server->on("GET", QStringLiteral("/cdn/nosize.mp3"), [body](const Request& request) {
            if (!request.has_header("Range")) {
                Answer a = Answer::text(200, body, "audio/mpeg").stall(70000);
                // Without a length the player cannot know the total and has to find the end from
                // the range answers.
                a.send_length = false;
                return a;
            }
            const QStringList parts = QString::fromLatin1(request.header("Range")).mid(6).split(QLatin1Char('-'));
            const qint64 from = parts[0].toLongLong();
            // The last byte is cut to the end of the body, as a server does when a range reaches
            // beyond it.
            const qint64 to = std::min<qint64>(parts[1].toLongLong(), body.size() - 1);
            if (from >= body.size())
                return Answer::text(416, "", "text/plain").header("Content-Range", "bytes */*");
            return Answer::text(206, body.mid(from, to - from + 1), "audio/mpeg")
                .header("Content-Range", QStringLiteral("bytes %1-%2/*").arg(from).arg(to).toLatin1());
        });
        play(url(QStringLiteral("nosize.mp3")));
        QVERIFY2(player().last_error().isEmpty(), qPrintable(player().last_error()));
        QFile file(player().cache_path(url(QStringLiteral("nosize.mp3"))));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body);
    }

    void pause_and_resume_keep_the_position()
    {
        play(serve(QStringLiteral("long.mp3"), preview_sample(QStringLiteral("long.mp3"))));
        QVERIFY(player().length() > 44.0);
        m_output->advance(42.0);
        QSignalSpy states(&player(), &PreviewPlayer::state_changed);
        player().pause();
        QVERIFY(!player().is_playing());
        QVERIFY(player().is_paused());
        QCOMPARE(states.size(), 1);
        player().resume();
        QVERIFY(player().is_playing());
        QVERIFY(qAbs(player().position() - 42.0) < 0.01);
        QCOMPARE(states.size(), 2);

        // toggle_pause flips between the two and always tells.
        player().toggle_pause();
        QVERIFY(player().is_paused());
        player().toggle_pause();
        QVERIFY(player().is_playing());
        QCOMPARE(states.size(), 4);
        QVERIFY(qAbs(player().position() - 42.0) < 0.01);
    }

    void the_end_stops_and_resume_starts_from_zero()
    {
        play(serve(QStringLiteral("tone.mp3"), preview_sample(QStringLiteral("tone.mp3"))));
        QSignalSpy states(&player(), &PreviewPlayer::state_changed);
        QSignalSpy progress(&player(), &PreviewPlayer::progress_changed);
        // Moves 10 s in a 5 s tune, well past the end, so the exact length does not matter.
        m_output->advance(10.0);
        QCOMPARE(states.size(), 1);
        QVERIFY(!player().is_playing());
        QVERIFY(!player().is_paused());
        // Back at the start, and the bar is told so.
        QCOMPARE(player().position(), 0.0);
        QCOMPARE(progress.size(), 1);
        QCOMPARE(progress.last().at(0).toDouble(), 0.0);
        QCOMPARE(progress.last().at(1).toDouble(), player().length());
        player().resume();
        QVERIFY(player().is_playing());
        // Resume after the end starts over, where resume after a pause would keep the position.
        QCOMPARE(player().position(), 0.0);
    }

    // Seek close to the end, let it end, press again: it plays from the start
    // and the position moves, with a clock that runs by itself.
    void after_a_seek_to_the_end_it_plays_again_data()
    {
        QTest::addColumn<bool>("through_play_url");
        QTest::newRow("resume") << false;
        QTest::newRow("play the same address") << true;
    }

    void after_a_seek_to_the_end_it_plays_again()
    {
        QFETCH(bool, through_play_url);
        // A second player with its own cache directory, since the one in the fixture has a fake
        // output that moves only by hand. This one keeps real time.
        PreviewPlayer silent(m_dir->filePath(QStringLiteral("silent")), std::make_unique<SilentAudioOutput>(),
                             quick_timing());
        const QString address = serve(QStringLiteral("tone.mp3"), preview_sample(QStringLiteral("tone.mp3")));
        wait_for(silent.play_url(address));
        QVERIFY(silent.is_playing());
        QSignalSpy progress(&silent, &PreviewPlayer::progress_changed);
        // Just outside the last 0.3 s that seek() does not enter, so it lands where asked and the
        // preview ends by itself about 0.35 s later.
        silent.seek(silent.length() - 0.35);
        QTRY_VERIFY_WITH_TIMEOUT(!silent.is_playing(), 3000);
        QCOMPARE(silent.position(), 0.0);
        QCOMPARE(progress.last().at(0).toDouble(), 0.0);
        if (through_play_url)
            wait_for(silent.play_url(address));
        else
            silent.resume();
        QVERIFY(silent.is_playing());
        QTRY_VERIFY_WITH_TIMEOUT(silent.position() > 0.1, 2000);
        // Near the start and not around 4.65 s, where the seek had gone: the replay began from
        // zero.
        QVERIFY(silent.position() < 2.0);
    }

    // Playback starts after the first second; the rest is decoded while it
    // plays, and the preview ends where the file ends.
    void decoding_follows_playback()
    {
        m_output->jumps = false;
        play(serve(QStringLiteral("long.mp3"), preview_sample(QStringLiteral("long.mp3"))));
        QVERIFY(player().is_playing());
        // Holds the same buffer that the player goes on filling, so the growth can be watched
        // through this pointer.
        const PcmBufferPtr pcm = m_output->pcm();
        QVERIFY(pcm);
        QVERIFY(!pcm->complete);
        QVERIFY2(pcm->seconds() >= 1.0 && pcm->seconds() < 10.0, qPrintable(QString::number(pcm->seconds())));
        // The length is the announced one meanwhile.
        QVERIFY(qAbs(player().length() - 45.0) < 1.5);
        // The wait runs the event loop, which the remaining decoding depends on; a plain busy loop
        // here would never see it finish.
        QTRY_VERIFY_WITH_TIMEOUT(pcm->complete, 3000);
        const Mp3Decoder::Result whole =
            Mp3Decoder::decode(preview_sample(QStringLiteral("long.mp3")), PreviewPlayer::MAX_DECODED_BYTES);
        QCOMPARE(pcm->samples, whole.pcm->samples);
        // Once decoding is complete the announced length gives way to the exact one.
        QCOMPARE(player().length(), whole.pcm->seconds());
        m_output->advance(player().length() + 1.0);
        QVERIFY(!player().is_playing());
    }

    // The rest of a preview is decoded only once the device has taken its
    // first samples (decoding before would hold the first pull back), or a
    // while later when the output never says so.
    void decoding_waits_for_the_first_samples_data()
    {
        QTest::addColumn<bool>("reported");
        QTest::newRow("device takes the first samples") << true;
        QTest::newRow("output never reports") << false;
    }

    void decoding_waits_for_the_first_samples()
    {
        QFETCH(bool, reported);
        m_output->jumps = false;
        // Keeps the fake from reporting by itself that samples were taken, so the test decides
        // when that happens, if at all.
        m_output->reports_start = false;
        play(serve(QStringLiteral("long.mp3"), preview_sample(QStringLiteral("long.mp3"))));
        const PcmBufferPtr pcm = m_output->pcm();
        QVERIFY(pcm);
        const double first = pcm->seconds();
        QVERIFY2(first >= 1.0 && first < 10.0, qPrintable(QString::number(first)));
        // A third of the fallback time is long enough to catch decoding that starts too early, yet
        // well before the fallback itself would start it.
        QTest::qWait(PreviewPlayer::DECODE_START_FALLBACK_MS / 3);
        QCOMPARE(pcm->seconds(), first);
        if (reported) {
            m_output->take_first_samples();
            // At once, not at the fallback.
            QTRY_VERIFY_WITH_TIMEOUT(pcm->seconds() > first, PreviewPlayer::DECODE_START_FALLBACK_MS / 2);
        }
        // Both rows must get here: the first through the report, the second through the fallback
        // timer alone.
        QTRY_VERIFY_WITH_TIMEOUT(pcm->complete, 3000);
        QVERIFY(player().is_playing());
    }

    // A seek beyond what is decoded decodes up to there first.
    void a_seek_ahead_of_the_decoding_lands_there()
    {
        m_output->jumps = false;
        play(serve(QStringLiteral("long.mp3"), preview_sample(QStringLiteral("long.mp3"))));
        QVERIFY(!m_output->pcm()->complete);
        player().seek(30.0);
        QVERIFY(qAbs(player().position() - 30.0) < 0.05);
        // The target has to be decoded before the output can stand on it, so the buffer holds at
        // least 30 s as soon as seek() has returned.
        QVERIFY(m_output->pcm()->seconds() >= 30.0);
    }

    void seek_is_limited_before_the_end()
    {
        play(serve(QStringLiteral("thirty.mp3"), preview_sample(QStringLiteral("thirty.mp3"))));
        QVERIFY(qAbs(player().length() - 30.0) < 0.2);  // whole frames of 72 ms
        QSignalSpy progress(&player(), &PreviewPlayer::progress_changed);
        player().seek(1000);
        QCOMPARE(progress.size(), 1);
        // Seeking to 1000 s lands 0.3 s before the end, about 29.7 s of 30, so a drag to the far
        // right still leaves something to hear and does not end the preview at once.
        QVERIFY(qAbs(progress.first().at(0).toDouble() - (player().length() - 0.3)) < 0.01);
        QVERIFY(qAbs(player().position() - 29.7) < 0.2);
        // Below zero is limited as well, to the very start, and playback goes on.
        player().seek(-5);
        QCOMPARE(player().position(), 0.0);
        QVERIFY(player().is_playing());
    }

    void stop_and_reset()
    {
        const QString address = serve(QStringLiteral("a.mp3"), preview_sample(QStringLiteral("tone.mp3")));
        play(address);
        m_output->advance(2.0);
        QSignalSpy states(&player(), &PreviewPlayer::state_changed);
        player().stop();
        QCOMPARE(states.size(), 1);
        QVERIFY(!player().is_playing());
        QCOMPARE(player().position(), 0.0);
        // stop() keeps the samples loaded, so playing again needs no decoding; reset() below
        // forgets the address and the length too.
        QVERIFY(m_output->is_loaded());
        player().reset();
        QCOMPARE(states.size(), 2 + 1);  // reset's stop, then its own
        QCOMPARE(player().current_url(), QString());
        QCOMPARE(player().length(), 0.0);
        // After reset() there is no address left, so resume has nothing to play or fetch.
        player().resume();
        QVERIFY(!player().is_playing());
    }

    void an_older_download_never_applies()
    {
        m_server->on("GET", QStringLiteral("/cdn/slow.mp3"),
                     Answer::text(200, preview_sample(QStringLiteral("tone.mp3")), "audio/mpeg").delay(300));
        m_server->on("GET", QStringLiteral("/cdn/fast.mp3"),
                     Answer::text(200, preview_sample(QStringLiteral("speech.mp3")), "audio/mpeg"));
        QSignalSpy failures(&player(), &PreviewPlayer::failed);
        // Started first but answered after 300 ms, so the fast preview overtakes it.
        auto slow = player().play_url(url(QStringLiteral("slow.mp3")));
        wait_for(player().play_url(url(QStringLiteral("fast.mp3"))));
        QVERIFY(player().is_playing());
        const PcmBufferPtr fast = m_output->pcm();
        wait_for(std::move(slow));
        // Longer than the delay of the slow answer, giving it every chance to arrive and wrongly
        // take over.
        wait_for(QCoro::sleepFor(std::chrono::milliseconds(400)));
        QCOMPARE(player().current_url(), url(QStringLiteral("fast.mp3")));
        // Compares the pointers: the output must hold the very same buffer, not one loaded again.
        QCOMPARE(m_output->pcm(), fast);
        QVERIFY(player().is_playing());
        QVERIFY(failures.isEmpty());
        // The cancelled download left nothing a later play would take as whole.
        QVERIFY(!QFile::exists(player().cache_path(url(QStringLiteral("slow.mp3")))));
        QCOMPARE(files().size(), 1);
    }

    void reset_while_loading_plays_nothing()
    {
        m_server->on("GET", QStringLiteral("/cdn/slow.mp3"),
                     Answer::text(200, preview_sample(QStringLiteral("tone.mp3")), "audio/mpeg").delay(200));
        QSignalSpy failures(&player(), &PreviewPlayer::failed);
        auto slow = player().play_url(url(QStringLiteral("slow.mp3")));
        QVERIFY(player().is_loading());
        player().reset();
        // Loading ends with reset() itself, not when the cancelled request winds down.
        QVERIFY(!player().is_loading());
        wait_for(std::move(slow));
        wait_for(QCoro::sleepFor(std::chrono::milliseconds(300)));
        QVERIFY(!player().is_playing());
        QVERIFY(!player().is_loading());
        QVERIFY(!m_output->is_loaded());
        // Cancelling is the user's choice and not a failure, so neither a signal nor an error text
        // may appear.
        QVERIFY(failures.isEmpty());
        QCOMPARE(player().last_error(), QString());
        QCOMPARE(files(), QStringList());
    }

    void resume_never_plays_another_address()
    {
        const QString good = serve(QStringLiteral("a.mp3"), preview_sample(QStringLiteral("tone.mp3")));
        m_server->on("GET", QStringLiteral("/cdn/gone.mp3"), Answer::text(404, "<html></html>", "text/html"));
        play(good);
        play(url(QStringLiteral("gone.mp3")));
        QCOMPARE(player().last_error(), QStringLiteral("Сервер ответил 404"));
        // Audio from a.mp3 had been playing, but the address is now gone.mp3, so the old position
        // and paused state must not show through.
        QCOMPARE(player().position(), 0.0);
        QVERIFY(!player().is_paused());
        player().resume();  // asks for gone.mp3 again, never plays a.mp3
        // There is no task to wait for after resume(), so the loop runs for a while to let its
        // request finish.
        wait_for(QCoro::sleepFor(std::chrono::milliseconds(200)));
        QVERIFY(!player().is_playing());
        QCOMPARE(m_server->hits(QStringLiteral("/cdn/gone.mp3")), 2);
        // The old address plays again only when asked for.
        play(good);
        QVERIFY(player().is_playing());
        // Two loads, both of a.mp3: the failed address never reached the output.
        QCOMPARE(m_output->loads, 2);
    }

    // A link or a FIFO where a cached preview should be is never read as one
    // (nor waited on): it is replaced by a download.
    void an_entry_that_is_not_a_plain_file_is_fetched_anew_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::newRow("fifo") << true;
        QTest::newRow("link to another file") << false;
    }

    void an_entry_that_is_not_a_plain_file_is_fetched_anew()
    {
        QFETCH(bool, fifo);
        const QString address = serve(QStringLiteral("tone.mp3"), preview_sample(QStringLiteral("tone.mp3")));
        const QByteArray entry = QFile::encodeName(player().cache_path(address));
        const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere.mp3"));
        if (fifo) {
            // Opening a FIFO for reading normally blocks until a writer appears, and none does
            // here, so a player that simply opened the entry would hang.
            QCOMPARE(::mkfifo(entry.constData(), 0600), 0);
        } else {
            QFile other(elsewhere);
            QVERIFY(other.open(QIODevice::WriteOnly));
            // The link target is a valid preview of a different sound. Following the link would
            // play without an error, and only the request count and the checks below give it away.
            other.write(preview_sample(QStringLiteral("speech.mp3")));
            other.close();
            QVERIFY(QFile::link(elsewhere, player().cache_path(address)));
        }
        // Allows more time than the other tests, so that a slow run is not mistaken for a hang.
        wait_for(player().play_url(address), std::chrono::seconds(20));
        QVERIFY2(player().last_error().isEmpty(), qPrintable(player().last_error()));
        QVERIFY(player().is_playing());
        QCOMPARE(m_server->hits(QStringLiteral("/cdn/tone.mp3")), 1);
        const QFileInfo cached(player().cache_path(address));
        // isFile() follows links and would be true for a link to a file, so isSymLink() has to be
        // asked as well.
        QVERIFY(cached.isFile() && !cached.isSymLink());
        // The link itself must be replaced. Writing through it would have overwritten the file it
        // points to.
        if (!fifo)
            QCOMPARE(QFileInfo(elsewhere).size(), preview_sample(QStringLiteral("speech.mp3")).size());
    }

    void leftovers_of_a_killed_run_are_not_taken_as_previews()
    {
        const QString address = serve(QStringLiteral("a.mp3"), preview_sample(QStringLiteral("tone.mp3")));
        const QString part = player().cache_path(address) + QStringLiteral(".7.part");
        QFile file(part);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(preview_sample(QStringLiteral("tone.mp3")).left(1000));
        file.close();
        // A new player on the same directory stands for the next run; constructing it already
        // removes the leftover. m_output belonged to the old player, so the rest of this test must
        // not use it.
        m_player = std::make_unique<PreviewPlayer>(m_dir->path(), std::make_unique<FakeAudioOutput>(), quick_timing());
        QVERIFY(!QFile::exists(part));
        play(address);
        // The preview is fetched from the server, not pieced together from the 1000 bytes left
        // behind.
        QCOMPARE(m_server->hits(), 1);
        QVERIFY(player().is_playing());
    }

    void size_limits()
    {
        // A cached file past the limit is set aside as unusable and not read.
        const QString address = url(QStringLiteral("huge.mp3"));
        QFile file(player().cache_path(address));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One byte over the limit, to test the boundary itself. resize() sets the size without
        // writing any content.
        QVERIFY(file.resize(PreviewPlayer::MAX_FILE_BYTES + 1));
        file.close();
        play(address);
        QCOMPARE(player().last_error(), PreviewPlayer::too_large_message());
        QVERIFY(!QFile::exists(player().cache_path(address)));

        // A small file that would decode to more samples than allowed: 70 times
        // 45 s at 8 kbit/s is 3 MiB of MP3 and 50 MiB of samples.
        const QString bomb = url(QStringLiteral("bomb.mp3"));
        QFile long_file(player().cache_path(bomb));
        QVERIFY(long_file.open(QIODevice::WriteOnly));
        const QByteArray tone = preview_sample(QStringLiteral("long.mp3"));
        for (int i = 0; i < 70; ++i)
            long_file.write(tone);
        long_file.close();
        // Makes sure the file passes the limit on its size, so the refusal below can only come
        // from the limit on decoded samples.
        QVERIFY(long_file.size() < PreviewPlayer::MAX_FILE_BYTES);
        play(bomb);
        QCOMPARE(player().last_error(), PreviewPlayer::too_long_message());
        QVERIFY(!QFile::exists(player().cache_path(bomb)));
        QVERIFY(!m_output->is_loaded());

        // A download past the limit stops there and keeps nothing.
        Answer big = Answer::text(200, QByteArray(PreviewPlayer::MAX_FILE_BYTES + 4096, 'x'), "audio/mpeg");
        m_server->on("GET", QStringLiteral("/cdn/big.mp3"), big);
        play(url(QStringLiteral("big.mp3")));
        // Only the beginning is compared, since the message goes on after these words.
        QVERIFY2(player().last_error().startsWith(QStringLiteral("Файл превью слишком большой")),
                 qPrintable(player().last_error()));
        // Covers all three cases at once: none of the refused files is left in the directory.
        QCOMPARE(files(), QStringList());
    }

    void volume_is_applied_to_the_samples()
    {
        play(serve(QStringLiteral("tone.mp3"), preview_sample(QStringLiteral("tone.mp3"))));
        m_output->advance(0.05);
        // The loop below compares sample by sample, so this pull and the next must cover the same
        // stretch and differ in gain alone.
        const std::vector<std::int16_t> plain = m_output->pull(2000);
        player().set_volume_db(6.0);
        const std::vector<std::int16_t> louder = m_output->pull(2000);
        player().set_volume_db(-1000);
        QCOMPARE(player().volume_db(), PreviewPlayer::VOLUME_DB_MIN);
        player().set_volume_db(1000);
        QCOMPARE(player().volume_db(), PreviewPlayer::VOLUME_DB_MAX);
        // NaN fails every comparison, so clamping alone would let it through to the gain; it is
        // turned into 0 dB, which leaves the samples unchanged.
        player().set_volume_db(qQNaN());
        QCOMPARE(player().volume_db(), 0.0);

        QCOMPARE(plain.size(), louder.size());
        int checked = 0;
        for (size_t i = 0; i < plain.size(); ++i) {
            // 6 dB is a factor of 10^(6/20) = 1.99526. A sample of 10000 becomes about 19953,
            // while 20000 would exceed 16 bits and stops at 32767.
            const double expected = std::clamp(plain[i] * 1.99526, -32768.0, 32767.0);
            QVERIFY(qAbs(louder[i] - expected) <= 1.5);
            // Counts the samples that are not zero. Silence would satisfy the comparison at any
            // gain, so over 100 real ones are required.
            checked += plain[i] != 0;
        }
        QVERIFY(checked > 100);
    }

    void progress_runs_only_while_playing()
    {
        FrameClock* clock = FrameClock::instance();
        // The player subscribes to the shared frame clock only while it plays; an idle one must
        // not keep the clock busy.
        QVERIFY(!clock->is_subscribed(&player()));
        play(serve(QStringLiteral("tone.mp3"), preview_sample(QStringLiteral("tone.mp3"))));
        QVERIFY(clock->is_subscribed(&player()));
        QSignalSpy progress(&player(), &PreviewPlayer::progress_changed);
        QVERIFY(progress.wait(500));
        player().pause();
        QVERIFY(!clock->is_subscribed(&player()));
        // Drops what arrived before the pause, so that the 100 ms wait can only catch progress
        // sent while paused.
        progress.clear();
        QTest::qWait(100);
        QVERIFY(progress.isEmpty());
        player().resume();
        QVERIFY(clock->is_subscribed(&player()));
        // Reaching the end has to unsubscribe just as pausing does.
        m_output->advance(10.0);
        QVERIFY(!clock->is_subscribed(&player()));
    }

    void a_broken_device_goes_on_without_sound()
    {
        play(serve(QStringLiteral("tone.mp3"), preview_sample(QStringLiteral("tone.mp3"))));
        m_output->advance(1.5);
        QSignalSpy states(&player(), &PreviewPlayer::state_changed);
        // The device breaks in the middle of playback. The player swaps in a silent output and
        // carries on from the same place, so the user loses the sound but not the position.
        m_output->fail(QStringLiteral("gone"));
        m_output = nullptr;  // replaced
        QVERIFY(qobject_cast<SilentAudioOutput*>(player().output()));
        QVERIFY(player().is_playing());
        QVERIFY(player().position() >= 1.5);
        // The swap shows as a single change, with no stop and start visible in between.
        QCOMPARE(states.size(), 1);
    }

    void a_refusing_device_falls_back_to_silence()
    {
        // Here the device fails before anything plays: load() is refused, and the same silent
        // fallback takes over without reporting an error.
        m_output->refuse_load = true;
        play(serve(QStringLiteral("tone.mp3"), preview_sample(QStringLiteral("tone.mp3"))));
        QVERIFY(qobject_cast<SilentAudioOutput*>(player().output()));
        QVERIFY(player().is_playing());
        QVERIFY(player().last_error().isEmpty());
    }

    void clear_cache_removes_the_files()
    {
        play(serve(QStringLiteral("tone.mp3"), preview_sample(QStringLiteral("tone.mp3"))));
        QCOMPARE(files().size(), 1);
        // Called with the preview still loaded, so its cached file must go even while in use.
        player().clear_cache();
        QCOMPARE(files(), QStringList());
    }
};

QTEST_GUILESS_MAIN(PreviewPlayerTest)
#include "preview_player_test.moc"
