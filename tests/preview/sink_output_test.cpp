/*
 * Plays a decoded recording through the real audio output and checks its position, its signals and
 * its play state against wall-clock time. Before each case init() looks up the default device
 * again and skips the case when there is none. One case drives the output directly with samples
 * from speech(); the other goes through the player, with the recording already in its cache. The
 * waits are generous upper limits, since a sound server starts and drains at its own pace.
 */
#include <QAudioSink>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include "support/wait_for.h"
#include "preview/mp3_decoder.h"
#include "preview/preview_player.h"
#include "preview/sink_audio_output.h"
#include "preview_samples.h"

// The real output on the machine's sound server. scripts/test.sh starts a
// private pulseaudio with a null sink when none answers; without any device
// the cases skip and say why.
class SinkOutputTest : public QObject {
    Q_OBJECT

private:
    QAudioDevice m_device;

    // Null when the recording cannot be read or decoded, so callers check the pointer before use.
    PcmBufferPtr speech()
    {
        return Mp3Decoder::decode(preview_sample(QStringLiteral("speech.mp3")), PreviewPlayer::MAX_DECODED_BYTES).pcm;
    }

private Q_SLOTS:
    void init()
    {
        m_device = SinkAudioOutput::default_device();
        if (m_device.isNull())
            QSKIP("no audio output device: no sound server answers (scripts/test.sh starts a private "
                  "pulseaudio with a null sink when pulseaudio is installed)");
    }

    void plays_pauses_and_ends_on_the_device()
    {
        SinkAudioOutput output(m_device);
        const PcmBufferPtr pcm = speech();
        QVERIFY(pcm);
        QVERIFY(output.load(pcm));
        QSignalSpy started(&output, &AudioOutput::samples_started);
        QSignalSpy finished(&output, &AudioOutput::finished);
        QSignalSpy errors(&output, &AudioOutput::error);
        output.play();
        QVERIFY(started.wait(3000));
        QTRY_VERIFY_WITH_TIMEOUT(output.sink()->processedUSecs() > 100000, 3000);
        QCOMPARE(output.sink()->state(), QAudio::ActiveState);
        const double at = output.position();
        // The lower bound shows that sound has moved on; the upper one leaves a second of sound,
        // so the pause below cannot land on the end.
        QVERIFY2(at > 0.05 && at < pcm->seconds() - 1.0, qPrintable(QString::number(at)));

        output.pause();
        QVERIFY(!output.is_playing());
        const double paused = output.position();
        QTest::qWait(300);
        // Exact equality is meant: 300 ms of waiting must not move a paused position at all.
        QCOMPARE(output.position(), paused);
        output.play();
        QTRY_VERIFY_WITH_TIMEOUT(output.position() > paused + 0.1, 2000);

        // Only 0.4 s are left to play, so the end arrives well inside the 4 s wait.
        output.seek(pcm->seconds() - 0.4);
        QVERIFY(output.is_playing());
        QVERIFY(finished.wait(4000));
        QVERIFY(!output.is_playing());
        QCOMPARE(output.position(), pcm->seconds());
        QVERIFY(errors.isEmpty());

        // Played again from the start after the end.
        output.play();
        QVERIFY(output.is_playing());
        // The upper bound tells a restart from a position still standing at the end.
        QTRY_VERIFY_WITH_TIMEOUT(output.position() > 0.05 && output.position() < 2.0, 2000);
        output.stop();
        QCOMPARE(output.position(), 0.0);
    }

    void the_player_uses_the_device()
    {
        QTemporaryDir dir;
        PreviewPlayer player(dir.path(), nullptr);
        QVERIFY(qobject_cast<SinkAudioOutput*>(player.output()));
        const QString url = QStringLiteral("http://127.0.0.1:9/speech.mp3");
        // The copy must be in place before play_url(), because this test serves nothing at that
        // address.
        QVERIFY(QFile::copy(preview_sample_path(QStringLiteral("speech.mp3")), player.cache_path(url)));
        QSignalSpy progress(&player, &PreviewPlayer::progress_changed);
        wait_for(player.play_url(url));
        QVERIFY2(player.last_error().isEmpty(), qPrintable(player.last_error()));
        QVERIFY(player.is_playing());
        QVERIFY(progress.wait(2000));
        QTRY_VERIFY_WITH_TIMEOUT(player.position() > 0.2, 3000);
        player.stop();
        QVERIFY(!player.is_playing());
    }
};

QTEST_GUILESS_MAIN(SinkOutputTest)
#include "sink_output_test.moc"
