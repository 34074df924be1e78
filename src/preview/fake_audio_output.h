#pragma once

#include <QStringList>

#include <algorithm>
#include <vector>

#include "preview/audio_output.h"

// An output for tests: time moves only when advance() says so, every call is
// logged, and pull() hands out the samples a device would get, gain applied.
class FakeAudioOutput : public AudioOutput {
    Q_OBJECT
public:
    explicit FakeAudioOutput(QObject* parent = nullptr) : AudioOutput(parent) {}

    bool refuse_load = false;
    // advance() and seek() jump, so by default the player decodes the whole
    // preview first; false lets a test watch the decoding follow playback.
    bool jumps = true;
    // play() reports the first samples at once, as if the device took them.
    bool reports_start = true;
    QStringList calls;
    int loads = 0;

    bool load(PcmBufferPtr pcm) override
    {
        calls << QStringLiteral("load");
        unload();
        if (refuse_load || !pcm || pcm->frames() <= 0)
            return false;
        _pcm = std::move(pcm);
        ++loads;
        return true;
    }
    void unload() override
    {
        _pcm.reset();
        _frame = 0;
        _playing = false;
    }
    bool is_loaded() const override { return bool(_pcm); }
    void play() override
    {
        calls << QStringLiteral("play");
        if (!_pcm || _playing)
            return;
        if (_pcm->complete && _frame >= _pcm->frames())
            _frame = 0;
        _playing = true;
        if (reports_start)
            Q_EMIT samples_started();
    }
    // A real device's first pull, for an output that does not report it at play().
    void take_first_samples() { Q_EMIT samples_started(); }
    void pause() override
    {
        calls << QStringLiteral("pause");
        _playing = false;
    }
    void stop() override
    {
        calls << QStringLiteral("stop");
        _playing = false;
        _frame = 0;
    }
    void seek(double seconds) override
    {
        calls << QStringLiteral("seek");
        if (_pcm)
            _frame = std::clamp<qint64>(qint64(seconds * _pcm->rate + 0.5), 0, _pcm->frames());
    }
    bool is_playing() const override { return _playing; }
    double position() const override { return _pcm ? double(_frame) / _pcm->rate : 0.0; }
    void set_gain(double linear) override { _gain = linear; }
    double gain() const override { return _gain; }
    QString description() const override { return QStringLiteral("fake"); }
    bool needs_whole_preview() const override { return jumps; }

    PcmBufferPtr pcm() const { return _pcm; }

    // Moves the clock while playing; reaching the end stops there and reports it.
    void advance(double seconds)
    {
        if (!_pcm || !_playing)
            return;
        _frame = std::min(_pcm->frames(), _frame + qint64(seconds * _pcm->rate + 0.5));
        if (_pcm->complete && _frame >= _pcm->frames()) {
            _playing = false;
            Q_EMIT finished();
        }
    }

    // The next frames as a device would receive them; the clock does not move.
    std::vector<std::int16_t> pull(qint64 frames) const
    {
        std::vector<std::int16_t> out;
        if (!_pcm)
            return out;
        frames = std::min(frames, _pcm->frames() - _frame);
        out.resize(size_t(frames * _pcm->channels));
        apply_gain(_pcm->samples.data() + _frame * _pcm->channels, out.data(), out.size(), _gain);
        return out;
    }

    void fail(const QString& message) { Q_EMIT error(message); }

private:
    PcmBufferPtr _pcm;
    qint64 _frame = 0;
    bool _playing = false;
    double _gain = 1.0;
};
