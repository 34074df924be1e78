#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include "preview/audio_output.h"

// Plays nothing, yet keeps time as a device would: the position advances
// while playing and the end arrives on time. Used when the machine has no
// audio device, so the player behaves the same without one. While playing it
// holds one single-shot timer for the end; otherwise none.
class SilentAudioOutput : public AudioOutput {
    Q_OBJECT
public:
    explicit SilentAudioOutput(QObject* parent = nullptr);

    bool load(PcmBufferPtr pcm) override;
    void unload() override;
    bool is_loaded() const override { return bool(_pcm); }
    void play() override;
    void pause() override;
    void stop() override;
    void seek(double seconds) override;
    bool is_playing() const override { return _playing; }
    double position() const override;
    void set_gain(double linear) override { _gain = linear; }
    double gain() const override { return _gain; }
    QString description() const override { return QStringLiteral("без звука"); }

private:
    void _arm_end();
    void _end();

    double _length() const { return _pcm ? _pcm->seconds() : 0.0; }

    PcmBufferPtr _pcm;
    double _base = 0.0;
    bool _playing = false;
    double _gain = 1.0;
    QElapsedTimer _clock;
    QTimer _end_timer;
};
