/*
 * Checks the MP3 decoder, the gain routine, the decibel helpers and the silent output one at a
 * time, with no player object and no network. Decoder tests feed sample files or broken bytes to
 * the one-shot decode() or to a Stream and compare rate, length and samples. The output tests run
 * against the real clock, so their bounds leave room for a slow machine. Slots ending in _data
 * fill a table, and Qt Test runs the slot of the same name once per row.
 */
#include <QSignalSpy>
#include <QtTest>

#include "preview/mp3_decoder.h"
#include "preview/preview_player.h"
#include "preview/silent_audio_output.h"
#include "preview_samples.h"

namespace {

// Builds a mono buffer of one constant value, so its length is exact: 0.4 s at 8000 Hz gives 3200
// samples. The complete flag keeps the default of PcmBuffer.
PcmBufferPtr tone_of(double seconds, int rate = 8000)
{
    auto pcm = std::make_shared<PcmBuffer>();
    pcm->rate = rate;
    pcm->channels = 1;
    pcm->samples.assign(size_t(seconds * rate), 1000);
    return pcm;
}

}  // namespace

class AudioUnitsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodes_the_samples_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rate");
        QTest::addColumn<double>("seconds");
        QTest::newRow("tune") << QStringLiteral("tone.mp3") << 44100 << 5.0;
        QTest::newRow("speech") << QStringLiteral("speech.mp3") << 22050 << 3.47;
        QTest::newRow("thirty") << QStringLiteral("thirty.mp3") << 8000 << 30.0;
    }

    void decodes_the_samples()
    {
        QFETCH(QString, name);
        QFETCH(int, rate);
        QFETCH(double, seconds);
        const Mp3Decoder::Result result = Mp3Decoder::decode(preview_sample(name), PreviewPlayer::MAX_DECODED_BYTES);
        QVERIFY(result.pcm);
        QCOMPARE(result.pcm->rate, rate);
        QCOMPARE(result.pcm->channels, 1);
        // An MP3 holds whole frames, so the decoded length rarely equals the nominal one to the
        // sample. The bound of 0.2 s allows for that.
        QVERIFY2(qAbs(result.pcm->seconds() - seconds) < 0.2, qPrintable(QString::number(result.pcm->seconds())));
        // Sound, not silence.
        const auto peak = *std::max_element(result.pcm->samples.begin(), result.pcm->samples.end());
        QVERIFY(peak > 1000);
    }

    // Decoded a piece at a time, the samples are those of one whole decoding,
    // the buffer never moves while it grows, and it ends complete.
    void piecewise_decoding_gives_the_same_samples_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("piece");
        QTest::newRow("tune, 1 s pieces") << QStringLiteral("tone.mp3") << 1.0;
        QTest::newRow("long, 0.3 s pieces") << QStringLiteral("long.mp3") << 0.3;
        QTest::newRow("thirty, 7 s pieces") << QStringLiteral("thirty.mp3") << 7.0;
    }

    void piecewise_decoding_gives_the_same_samples()
    {
        QFETCH(QString, name);
        QFETCH(double, piece);
        const QByteArray data = preview_sample(name);
        const Mp3Decoder::Result whole = Mp3Decoder::decode(data, PreviewPlayer::MAX_DECODED_BYTES);
        QVERIFY(whole.pcm);
        Mp3Decoder::Stream stream(data, PreviewPlayer::MAX_DECODED_BYTES);
        QVERIFY(stream.decode_more(piece));
        const std::shared_ptr<PcmBuffer> pcm = stream.pcm();
        QVERIFY(pcm);
        QVERIFY(!pcm->complete);
        QVERIFY(pcm->seconds() >= piece);
        QVERIFY(qAbs(stream.expected_seconds() - whole.pcm->seconds()) < 1.0);
        // Taken after the first piece, when the buffer exists. An output may read these samples
        // while later pieces are added, so the address must still be the same at the end.
        const std::int16_t* start = pcm->samples.data();
        // Starts at 1 because the decode_more() above already produced a piece.
        int pieces = 1;
        while (stream.decode_more(piece))
            ++pieces;
        QVERIFY(stream.done());
        QVERIFY(pcm->complete);
        // Half the ideal count is enough, as a piece may run longer than asked. For a 5 s tune in
        // 1 s pieces the bound is int(2.5), so 2; a decoder that did everything in one go would
        // fail.
        QVERIFY2(pieces >= int(whole.pcm->seconds() / piece / 2), qPrintable(QStringLiteral("%1 pieces of %2 s").arg(QString::number(pieces), QString::number(whole.pcm->seconds()))));
        QCOMPARE(pcm->samples.data(), start);
        QCOMPARE(pcm->samples, whole.pcm->samples);
        // Before the end this figure is an estimate, within 1 s above; once done it must equal the
        // real length.
        QCOMPARE(stream.expected_seconds(), whole.pcm->seconds());
    }

    void refuses_what_is_not_mp3_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("<html><body>Not Found</body></html>");
        // The length is given because the bytes contain zeros; without it the array would end
        // after the first 8 of the 16.
        QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    }

    void refuses_what_is_not_mp3()
    {
        QFETCH(QByteArray, data);
        QVERIFY(!Mp3Decoder::decode(data, PreviewPlayer::MAX_DECODED_BYTES).pcm);
    }

    void a_cut_file_decodes_up_to_the_cut()
    {
        const QByteArray tune = preview_sample(QStringLiteral("tone.mp3"));
        // A quarter of 5 s is about 1.25 s, hence the range below. The 7 extra bytes keep the cut
        // from depending on a neat boundary, and 1 << 26 is far more than the samples need.
        const Mp3Decoder::Result result = Mp3Decoder::decode(tune.left(tune.size() / 4 + 7), 1 << 26);
        QVERIFY(result.pcm);
        QVERIFY(result.pcm->seconds() > 1.0 && result.pcm->seconds() < 1.5);
    }

    void the_decoded_size_is_bounded()
    {
        // 5 s at 44.1 kHz mono are 441 000 bytes of samples.
        const Mp3Decoder::Result result = Mp3Decoder::decode(preview_sample(QStringLiteral("tone.mp3")), 300000);
        QVERIFY(!result.pcm);
        // too_large tells a preview over the limit from one that cannot be decoded, as both come
        // back without pcm.
        QVERIFY(result.too_large);
    }

    void gain_saturates_data()
    {
        QTest::addColumn<double>("gain");
        QTest::addColumn<int>("in");
        QTest::addColumn<int>("out");
        QTest::newRow("unity") << 1.0 << -1234 << -1234;
        QTest::newRow("double") << 2.0 << 1000 << 2000;
        QTest::newRow("double, negative") << 2.0 << -1000 << -2000;
        // 4 x 20000 is 80000, which does not fit 16 bits; a plain cast would wrap to a wrong value
        // instead of stopping at 32767.
        QTest::newRow("clip high") << 4.0 << 20000 << 32767;
        QTest::newRow("clip low") << 4.0 << -20000 << -32768;
        QTest::newRow("half") << 0.5 << 1000 << 500;
        QTest::newRow("mute") << 0.0 << 30000 << 0;
    }

    void gain_saturates()
    {
        QFETCH(double, gain);
        QFETCH(int, in);
        QFETCH(int, out);
        const std::int16_t sample = std::int16_t(in);
        std::int16_t result = 0;
        apply_gain(&sample, &result, 1, gain);
        QCOMPARE(int(result), out);
    }

    void volume_in_decibels()
    {
        // Decibels become an amplitude factor as 10^(dB/20), so -6 dB gives 0.501 and +6 dB gives
        // 1.995.
        QVERIFY(qAbs(PreviewPlayer::gain_for_db(0.0) - 1.0) < 1e-9);
        QVERIFY(qAbs(PreviewPlayer::gain_for_db(-6.0) - 0.501) < 0.001);
        QVERIFY(qAbs(PreviewPlayer::gain_for_db(6.0) - 1.995) < 0.001);
        QCOMPARE(PreviewPlayer::clamp_volume_db(-200.0), PreviewPlayer::VOLUME_DB_MIN);
        QCOMPARE(PreviewPlayer::clamp_volume_db(40.0), PreviewPlayer::VOLUME_DB_MAX);
    }

    void the_silent_output_keeps_time()
    {
        SilentAudioOutput output;
        QVERIFY(output.load(tone_of(0.4)));
        QSignalSpy finished(&output, &AudioOutput::finished);
        QSignalSpy started(&output, &AudioOutput::samples_started);
        output.play();
        // No event loop has run since play(), so the signal must come from within the call itself.
        QCOMPARE(started.size(), 1);
        QTest::qWait(150);
        const double at = output.position();
        QVERIFY(at > 0.1 && at < 0.4);
        output.pause();
        QTest::qWait(100);
        // Compared exactly: a paused position is frozen, not merely slow.
        QCOMPARE(output.position(), at);
        output.play();
        QVERIFY(finished.wait(1000));
        QVERIFY(!output.is_playing());
        // At its end the output stays at the full length. Going back to zero happens on the next
        // play(), checked just below.
        QCOMPARE(output.position(), 0.4);
        output.play();  // from the start again
        QVERIFY(output.position() < 0.1);
        output.seek(0.3);
        QVERIFY(output.position() >= 0.3);
        output.stop();
        QCOMPARE(output.position(), 0.0);
        QVERIFY(!output.is_playing());
    }

    // A preview still being decoded: the output plays on past the part it had
    // when it started, and ends at the real end once the buffer is complete.
    void the_silent_output_waits_for_a_growing_preview()
    {
        auto pcm = std::make_shared<PcmBuffer>();
        pcm->rate = 8000;
        pcm->channels = 1;
        pcm->complete = false;
        // Room for 8000 samples is reserved before load(), so growing to 4000 later does not move
        // the data under the output.
        pcm->samples.reserve(8000);
        pcm->samples.assign(1600, 1000);  // 0.2 s so far
        SilentAudioOutput output;
        QVERIFY(output.load(pcm));
        QSignalSpy finished(&output, &AudioOutput::finished);
        output.play();
        QTest::qWait(100);
        pcm->samples.resize(4000, 1000);  // 0.5 s, and that is all
        pcm->complete = true;
        // About 0.35 s have passed since play(): beyond the 0.2 s known at the start, but short of
        // the final 0.5 s. An output that fixed its end at load() would have finished by now.
        QTest::qWait(250);
        QVERIFY(finished.isEmpty());
        QVERIFY(output.is_playing());
        QVERIFY(output.position() > 0.25);
        QVERIFY(finished.wait(1000));
        QCOMPARE(output.position(), 0.5);
    }
};

QTEST_GUILESS_MAIN(AudioUnitsTest)
#include "audio_units_test.moc"
