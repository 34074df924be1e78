// Preview player figures: MP3 decoding against Debian's mpg123 decoding the
// same file to WAV in the same run, the time from a cached file to the first
// samples handed to the output for a 30 s and a 240 s preview (next to the
// time a whole decoding of each takes) and to a QAudioSink (next to a bare
// sink's start-up, with the real output's phases), from a press to a moving position,
// the timers an idle player fires, and progress events per frame while one
// plays.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QAudioSink>
#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "support/wait_for.h"
#include "preview/mp3_decoder.h"
#include "preview/preview_player.h"
#include "preview/silent_audio_output.h"
#include "preview/sink_audio_output.h"
#include "bench_support.h"
#include "net/frame_clock.h"

namespace {

constexpr int RATE = 44100;
constexpr int SECONDS = 30;

// A stereo WAV of something like music: a chord that changes every two
// seconds, a beat, and a little noise, so the encoder has real work to do.
QByteArray music_wav(int seconds = SECONDS)
{
    const int frames = RATE * seconds;
    QByteArray pcm(frames * 4, Qt::Uninitialized);
    auto* out = reinterpret_cast<std::int16_t*>(pcm.data());
    QRandomGenerator noise(7);
    const double roots[] = {220.0, 174.6, 261.6, 196.0};
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / RATE;
        const double root = roots[int(t / 2.0) % 4];
        double v = 0.25 * std::sin(2 * M_PI * root * t) + 0.18 * std::sin(2 * M_PI * root * 1.26 * t)
            + 0.15 * std::sin(2 * M_PI * root * 1.5 * t);
        const double beat = std::fmod(t, 0.5);
        v += 0.3 * std::exp(-beat * 30.0) * std::sin(2 * M_PI * 60.0 * t);
        const double n = (noise.generateDouble() - 0.5) * 0.05;
        out[2 * i] = std::int16_t(std::clamp(v + n, -1.0, 1.0) * 30000);
        out[2 * i + 1] = std::int16_t(std::clamp(v * 0.8 - n, -1.0, 1.0) * 30000);
    }
    QByteArray wav;
    const auto u32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    wav += "RIFF";
    u32(36 + pcm.size());
    wav += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(RATE);
    u32(RATE * 4);
    u16(4);
    u16(16);
    wav += "data";
    u32(pcm.size());
    return wav + pcm;
}

bool run(const QString& program, const QStringList& args, double* ms = nullptr)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (ms)
        *ms = double(clock.nsecsElapsed()) / 1e6;
    return true;
}

// Timer events delivered to any object while it watches.
class TimerCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            ++count;
        return false;
    }
};

int timers_during(int msec)
{
    TimerCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    QEventLoop loop;
    // A plain deadline, not a QTimer, so the counter sees only others' timers.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < msec)
        loop.processEvents(QEventLoop::WaitForMoreEvents, int(msec - clock.elapsed()));
    QCoreApplication::instance()->removeEventFilter(&counter);
    return counter.count;
}

double first_samples_ms(PreviewPlayer& player, const QString& url)
{
    player.reset();
    QElapsedTimer clock;
    clock.start();
    double at = -1;
    QObject guard;
    QObject::connect(player.output(), &AudioOutput::samples_started, &guard,
                     [&] { at = double(clock.nsecsElapsed()) / 1e6; });
    wait_for(player.play_url(url));
    const qint64 deadline = clock.elapsed() + 3000;
    while (at < 0 && clock.elapsed() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    player.stop();
    return at;
}

// From the press (play_url, not awaited, as a row calls it) to the first
// moment the player reports a position above 0.
double press_to_moving_ms(PreviewPlayer& player, const QString& url)
{
    player.reset();
    QElapsedTimer clock;
    clock.start();
    auto task = player.play_url(url);
    while (player.position() <= 0.0 && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const double at = double(clock.nsecsElapsed()) / 1e6;
    player.stop();
    return at;
}

// A bare QAudioSink on the same device, from start() to the first
// processed microsecond: the device's own latency, the floor of the above.
double bare_sink_ms(const PcmBufferPtr& pcm)
{
    QAudioFormat format;
    format.setSampleRate(pcm->rate);
    format.setChannelCount(pcm->channels);
    format.setSampleFormat(QAudioFormat::Int16);
    QAudioSink sink(SinkAudioOutput::default_device(), format);
    QByteArray bytes(reinterpret_cast<const char*>(pcm->samples.data()),
                     qsizetype(pcm->samples.size() * sizeof(std::int16_t)));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QElapsedTimer clock;
    clock.start();
    sink.start(&buffer);
    while (sink.processedUSecs() <= 0 && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const double at = double(clock.nsecsElapsed()) / 1e6;
    sink.stop();
    return at;
}

// Where the time to the first samples of the real output goes: making the
// output, loading the decoded preview (a new sink), play() (the stream opened),
// and the wait for the sink's first pull.
struct SinkPhases {
    double load_ms = 0, play_ms = 0, first_ms = 0;
};

SinkPhases sink_phases(const PcmBufferPtr& pcm)
{
    SinkPhases out;
    SinkAudioOutput output(SinkAudioOutput::default_device());
    QElapsedTimer clock;
    double at = -1;
    QObject guard;
    QObject::connect(&output, &AudioOutput::samples_started, &guard, [&] { at = double(clock.nsecsElapsed()) / 1e6; });
    clock.start();
    output.load(pcm);
    out.load_ms = double(clock.nsecsElapsed()) / 1e6;
    output.play();
    out.play_ms = double(clock.nsecsElapsed()) / 1e6 - out.load_ms;
    while (at < 0 && clock.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    out.first_ms = at - out.load_ms - out.play_ms;
    output.stop();
    return out;
}

}  // namespace

int main(int argc, char* argv[])
{
    QTemporaryDir home;
    if (!Bench::use_temporary_app_data(home))
        return 1;
    QCoreApplication app(argc, argv);
    Bench::name_application();
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    const QString lame = QStandardPaths::findExecutable(QStringLiteral("lame"));
    const QString mpg123 = QStandardPaths::findExecutable(QStringLiteral("mpg123"));
    if (lame.isEmpty() || mpg123.isEmpty()) {
        std::printf("skipped: needs lame and mpg123 (bash scripts/install-deps.sh)\n");
        return 0;
    }
    const QString wav_path = home.filePath(QStringLiteral("music.wav"));
    const QString mp3_path = home.filePath(QStringLiteral("preview.mp3"));
    {
        QFile wav(wav_path);
        if (!wav.open(QIODevice::WriteOnly) || wav.write(music_wav()) < 0)
            return 1;
    }
    if (!run(lame, {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("128"), wav_path, mp3_path}))
        return 1;
    QFile mp3(mp3_path);
    if (!mp3.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray data = mp3.readAll();
    mp3.close();
    std::printf("preview: %d s, 44.1 kHz stereo, 128 kbit/s, %.0f KiB (lame)\n", SECONDS, data.size() / 1024.0);

    // Decoding, interleaved with mpg123 so both see the same machine state.
    std::vector<double> ours;
    std::vector<double> ours_with_read;
    std::vector<double> theirs;
    qint64 decoded_bytes = 0;
    double seconds = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        QFile file(mp3_path);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        const qint64 read_ns = clock.nsecsElapsed();
        const Mp3Decoder::Result result = Mp3Decoder::decode(bytes, PreviewPlayer::MAX_DECODED_BYTES);
        const qint64 total_ns = clock.nsecsElapsed();
        if (!result.pcm)
            return 1;
        decoded_bytes = qint64(result.pcm->samples.size() * sizeof(std::int16_t));
        seconds = result.pcm->seconds();
        ours.push_back(double(total_ns - read_ns) / 1e6);
        ours_with_read.push_back(double(total_ns) / 1e6);
        double ms = 0;
        if (!run(mpg123, {QStringLiteral("-q"), QStringLiteral("-w"), home.filePath(QStringLiteral("out.wav")), mp3_path}, &ms))
            return 1;
        theirs.push_back(ms);
    }
    std::vector<double> starts;
    for (int i = 0; i < runs; ++i) {
        double ms = 0;
        if (run(mpg123, {QStringLiteral("--version")}, &ms))
            starts.push_back(ms);
    }
    const double our_ms = Bench::median(ours_with_read);
    const double their_ms = Bench::median(theirs);
    std::printf("decode (median of %d): Mp3Decoder %.1f ms (%.1f ms without reading the file), "
                "mpg123 -w %.1f ms (of which %.1f ms starting the process, as mpg123 --version); "
                "ratio %.2f (goal <= 1.10)\n",
                runs, our_ms, Bench::median(ours), their_ms, Bench::median(starts), our_ms / their_ms);
    std::printf("decoded: %.3f s, %.2f MiB of samples (limit %.0f MiB; file limit %.0f MiB)\n", seconds,
                Bench::mb(double(decoded_bytes)), Bench::mb(double(PreviewPlayer::MAX_DECODED_BYTES)),
                Bench::mb(double(PreviewPlayer::MAX_FILE_BYTES)));

    // From a cached file to the first samples at the output, for a short and
    // a long preview: decoding stops after the first second, so both start
    // alike. Anchor: one whole decoding of the same file, what playback
    // waited for before.
    const QString url = QStringLiteral("http://127.0.0.1:9/preview.mp3");
    const QString long_url = QStringLiteral("http://127.0.0.1:9/long.mp3");
    const QString long_wav = home.filePath(QStringLiteral("long.wav"));
    const QString long_mp3 = home.filePath(QStringLiteral("long.mp3"));
    {
        QFile wav(long_wav);
        if (!wav.open(QIODevice::WriteOnly) || wav.write(music_wav(240)) < 0)
            return 1;
    }
    if (!run(lame, {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("128"), long_wav, long_mp3}))
        return 1;
    {
        PreviewPlayer player(home.filePath(QStringLiteral("cache")), std::make_unique<SilentAudioOutput>());
        QFile::copy(mp3_path, player.cache_path(url));
        QFile::copy(long_mp3, player.cache_path(long_url));
        for (const auto& [name, address, file] :
             {std::tuple{"30 s", url, mp3_path}, std::tuple{"240 s", long_url, long_mp3}}) {
            std::vector<double> times;
            std::vector<double> whole;
            QFile source(file);
            source.open(QIODevice::ReadOnly);
            const QByteArray bytes = source.readAll();
            for (int i = 0; i < runs; ++i) {
                times.push_back(first_samples_ms(player, address));
                QElapsedTimer clock;
                clock.start();
                Mp3Decoder::decode(bytes, PreviewPlayer::MAX_DECODED_BYTES);
                whole.push_back(double(clock.nsecsElapsed()) / 1e6);
            }
            std::printf("cached %s preview to first samples, silent output: %.1f ms (median of %d; goal <= 30 ms); "
                        "anchor: decoding it whole %.1f ms\n",
                        name, Bench::median(times), runs, Bench::median(whole));
        }
        std::vector<double> moving;
        for (int i = 0; i < runs; ++i)
            moving.push_back(press_to_moving_ms(player, long_url));
        std::printf("press to a moving position, 240 s preview, silent output: %.1f ms (median of %d; goal < 100 ms)\n",
                    Bench::median(moving), runs);
    }
    if (!SinkAudioOutput::default_device().isNull()) {
        PreviewPlayer player(home.filePath(QStringLiteral("cache")), nullptr);
        std::vector<double> times;
        std::vector<double> short_times;
        std::vector<double> moving;
        std::vector<double> bare;
        const PcmBufferPtr pcm = Mp3Decoder::decode(data, PreviewPlayer::MAX_DECODED_BYTES).pcm;
        for (int i = 0; i < runs; ++i) {
            times.push_back(first_samples_ms(player, long_url));
            short_times.push_back(first_samples_ms(player, url));
            moving.push_back(press_to_moving_ms(player, long_url));
            bare.push_back(bare_sink_ms(pcm));
        }
        std::vector<double> load_ms, play_ms, pull_ms;
        for (int i = 0; i < runs; ++i) {
            const SinkPhases phases = sink_phases(pcm);
            load_ms.push_back(phases.load_ms);
            play_ms.push_back(phases.play_ms);
            pull_ms.push_back(phases.first_ms);
        }
        std::printf("  the real output's part of it: load %.1f ms, play() %.1f ms, then to the sink's first pull %.1f ms\n",
                    Bench::median(load_ms), Bench::median(play_ms), Bench::median(pull_ms));
        std::printf("cached 30 s / 240 s preview to first samples, QAudioSink on \"%s\": %.1f / %.1f ms (median of %d; "
                    "goal <= 30 ms); anchor: a bare QAudioSink from start() to its first processed sample %.1f ms\n",
                    qPrintable(player.output()->description()), Bench::median(short_times), Bench::median(times), runs,
                    Bench::median(bare));
        std::printf("press to a moving position, QAudioSink: %.1f ms (goal < 100 ms)\n", Bench::median(moving));
        // The last preview's decoding finishes first (about a quarter second).
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::printf("idle player with QAudioSink, stopped: %d timer events in 2 s\n", timers_during(2000));
    } else {
        std::printf("cached file to first samples, QAudioSink: skipped (no audio output device)\n");
    }

    // Timers and progress.
    {
        PreviewPlayer player(home.filePath(QStringLiteral("cache")), std::make_unique<SilentAudioOutput>());
        std::printf("idle player, nothing loaded: %d timer events in 2 s, frame clock %s\n", timers_during(2000),
                    FrameClock::instance()->is_running() ? "running" : "stopped");
        wait_for(player.play_url(url));
        int frames = 0;
        QObject counter;
        FrameClock::instance()->subscribe(&counter, [&frames](double) { ++frames; });
        QSignalSpy progress(&player, &PreviewPlayer::progress_changed);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        FrameClock::instance()->unsubscribe(&counter);
        std::printf("playing: %d progress events in %d frames over 2 s (%.2f per frame; goal 1)\n",
                    int(progress.size()), frames, frames > 0 ? double(progress.size()) / frames : 0.0);
        player.pause();
        std::printf("idle player, paused: %d timer events in 2 s, frame clock %s\n", timers_during(2000),
                    FrameClock::instance()->is_running() ? "running" : "stopped");
    }
    return 0;
}
