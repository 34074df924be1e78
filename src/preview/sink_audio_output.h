#pragma once

#include <QAudio>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QElapsedTimer>
#include <QIODevice>

#include <memory>

#include "preview/audio_output.h"

class QAudioSink;

// Samples of one preview handed to the sink on demand, gain applied on the way.
class PcmSource : public QIODevice {
    Q_OBJECT
public:
    explicit PcmSource(QObject* parent = nullptr) : QIODevice(parent) {}

    void set_pcm(PcmBufferPtr pcm);
    void set_frame(qint64 frame) { _frame = frame; }
    qint64 frame() const { return _frame; }
    void set_gain(double gain) { _gain = gain; }
    // The last frame went out; a preview still being decoded is not at its end.
    bool at_end() const { return !_pcm || (_pcm->complete && _frame >= _pcm->frames()); }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override { return at_end(); }

Q_SIGNALS:
    void first_read();

protected:
    qint64 readData(char* data, qint64 max_size) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    PcmBufferPtr _pcm;
    qint64 _frame = 0;
    double _gain = 1.0;
    bool _reported = false;

    friend class SinkAudioOutput;
};

// The real output: a QAudioSink in pull mode, 16-bit PCM at the preview's own
// rate and channel count, on the system's default output device.
class SinkAudioOutput : public AudioOutput {
    Q_OBJECT
public:
    explicit SinkAudioOutput(QAudioDevice device, QObject* parent = nullptr);
    ~SinkAudioOutput() override;

    // The default output device, or a null device when there is none.
    static QAudioDevice default_device();

    bool load(PcmBufferPtr pcm) override;
    void unload() override;
    bool is_loaded() const override { return bool(_pcm); }
    void play() override;
    void pause() override;
    void stop() override;
    void seek(double seconds) override;
    bool is_playing() const override { return _state == State::Playing; }
    double position() const override;
    void set_gain(double linear) override;
    double gain() const override { return _gain; }
    QString description() const override { return _device.description(); }

    QAudioSink* sink() const { return _sink.get(); }

private:
    enum class State { Stopped, Playing, Paused, Ended };

    void _on_state(QAudio::State state);
    // Stops the sink without treating its stop as the end of playback.
    void _halt_sink();
    qint64 _sink_frame() const;
    void _start_clock();
    void _new_sink();

    QAudioDevice _device;
    PcmBufferPtr _pcm;
    std::unique_ptr<QAudioSink> _sink;
    QAudioFormat _format;
    bool _sink_used = false;  // started at least once
    PcmSource _source;
    State _state = State::Stopped;
    // Frame at which the sink was last started; its processed time counts from here.
    qint64 _base_frame = 0;
    double _gain = 1.0;
    bool _halting = false;
    // Playing time: from _clock_from, measured since the device took the
    // first samples of this run (or since the resume).
    QElapsedTimer _clock;
    qint64 _clock_from = 0;
    bool _clock_on = false;
};
