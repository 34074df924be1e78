/*
 * Plays decoded 16-bit samples through a Qt audio sink that pulls them from PcmSource whenever the
 * device wants more. SinkAudioOutput keeps its own state and its own clock, because the sink's
 * state and processed time lag behind what is heard. A run begins in play(), its clock starts when
 * the source reports the first read, and it ends when the sink goes idle with the source drained.
 * load() has to succeed before play() or seek() does anything.
 */
#include "preview/sink_audio_output.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

#include <algorithm>
#include <cstring>

void PcmSource::set_pcm(PcmBufferPtr pcm)
{
    _pcm = std::move(pcm);
    _frame = 0;
}

qint64 PcmSource::bytesAvailable() const
{
    const qint64 frames = _pcm ? _pcm->frames() - _frame : 0;
    return frames * (_pcm ? _pcm->channels : 0) * qint64(sizeof(std::int16_t)) + QIODevice::bytesAvailable();
}

// Hands out whole frames only, so a sample pair is never split: with stereo (4 bytes a frame) a
// request for 4098 bytes gets 1024 frames, 4096 bytes. Returns 0 when nothing is left for now.
qint64 PcmSource::readData(char* data, qint64 max_size)
{
    if (!_pcm)
        return 0;
    const qint64 frame_bytes = _pcm->channels * qint64(sizeof(std::int16_t));
    const qint64 frames = std::min(max_size / frame_bytes, _pcm->frames() - _frame);
    if (frames <= 0)
        return 0;
    apply_gain(_pcm->samples.data() + _frame * _pcm->channels, reinterpret_cast<std::int16_t*>(data),
               size_t(frames * _pcm->channels), _gain);
    _frame += frames;
    // Reported once per run; play() clears the flag. _frame has already moved, so a position asked
    // for in the handler is not held back by the old frame.
    if (!_reported) {
        _reported = true;
        Q_EMIT first_read();
    }
    return frames * frame_bytes;
}

SinkAudioOutput::SinkAudioOutput(QAudioDevice device, QObject* parent) : AudioOutput(parent), _device(std::move(device))
{
    connect(&_source, &PcmSource::first_read, this, [this] {
        // The device started taking samples: its clock runs from here.
        if (_state == State::Playing)
            _start_clock();
        Q_EMIT samples_started();
    });
}

SinkAudioOutput::~SinkAudioOutput()
{
    // _source is declared after _sink and so is destroyed first; the sink must stop pulling from
    // it before that.
    _halt_sink();
}

QAudioDevice SinkAudioOutput::default_device()
{
    if (QMediaDevices::audioOutputs().isEmpty())
        return {};
    return QMediaDevices::defaultAudioOutput();
}

bool SinkAudioOutput::load(PcmBufferPtr pcm)
{
    // The old preview goes first, so a refused load leaves nothing loaded.
    unload();
    if (!pcm || pcm->frames() <= 0 || _device.isNull())
        return false;
    QAudioFormat format;
    format.setSampleRate(pcm->rate);
    format.setChannelCount(pcm->channels);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!_device.isFormatSupported(format))
        return false;
    _format = format;
    _new_sink();
    _pcm = pcm;
    _source.set_pcm(std::move(pcm));
    _source.set_gain(_gain);
    // The source stays open from one load to the next; the sink can only read from an open device.
    if (!_source.isOpen())
        _source.open(QIODevice::ReadOnly);
    _state = State::Stopped;
    _base_frame = 0;
    return true;
}

void SinkAudioOutput::_new_sink()
{
    _halt_sink();
    _sink = std::make_unique<QAudioSink>(_device, _format);
    _sink_used = false;
    connect(_sink.get(), &QAudioSink::stateChanged, this, &SinkAudioOutput::_on_state);
}

void SinkAudioOutput::unload()
{
    _halt_sink();
    _sink.reset();
    _pcm.reset();
    _source.set_pcm(nullptr);
    _state = State::Stopped;
    _base_frame = 0;
}

void SinkAudioOutput::play()
{
    if (!_pcm || !_sink || _state == State::Playing)
        return;
    // Only a suspended sink can carry on. After a seek or a device error the state may be Paused
    // with the sink stopped, and then playback starts anew from _base_frame.
    if (_state == State::Paused && _sink->state() == QAudio::SuspendedState) {
        _state = State::Playing;
        _sink->resume();
        _start_clock();
        return;
    }
    if (_state == State::Ended || _base_frame >= _pcm->frames())
        _base_frame = 0;
    // A sink that played before starts pulling again only after seconds (seen
    // with PulseAudio): every run from a stop gets a fresh one.
    if (_sink_used)
        _new_sink();
    _halt_sink();
    _sink_used = true;
    // All of this is set before start(), which may read at once: the first_read handler starts the
    // clock only in the Playing state.
    _source.set_frame(_base_frame);
    _source._reported = false;
    _clock_from = _base_frame;
    _clock_on = false;
    _state = State::Playing;
    _sink->start(&_source);
    if (_sink->error() != QAudio::NoError && _sink->state() == QAudio::StoppedState) {
        _state = State::Stopped;
        Q_EMIT error(QStringLiteral("Не удалось открыть устройство вывода звука"));
    }
}

void SinkAudioOutput::pause()
{
    if (_state != State::Playing)
        return;
    // The frame is taken while the clock still runs; after that the clock adds nothing.
    _clock_from = _sink_frame();
    _clock_on = false;
    _state = State::Paused;
    _sink->suspend();
}

void SinkAudioOutput::stop()
{
    _halt_sink();
    if (_pcm)
        _state = State::Stopped;
    _base_frame = 0;
}

void SinkAudioOutput::seek(double seconds)
{
    if (!_pcm)
        return;
    const qint64 frame = std::clamp<qint64>(qint64(seconds * _pcm->rate + 0.5), 0, _pcm->frames());
    const bool playing = _state == State::Playing;
    _halt_sink();
    _base_frame = frame;
    if (_state == State::Ended)
        _state = State::Paused;
    if (playing) {
        // play() returns early while the state is Playing, so the state is lowered first.
        _state = State::Stopped;
        play();
    } else if (_state == State::Stopped && frame > 0) {
        _state = State::Paused;
    }
}

double SinkAudioOutput::position() const
{
    if (!_pcm)
        return 0.0;
    const double length = _pcm->seconds();
    if (_state == State::Ended)
        return length;
    // The sink's own state lags behind a restart (after an end it can read
    // "stopped" for seconds while it plays): the player's state decides.
    if (_state == State::Stopped || !_sink)
        return double(_base_frame) / _pcm->rate;
    return std::min(length, double(_sink_frame()) / _pcm->rate);
}

qint64 SinkAudioOutput::_sink_frame() const
{
    // The time since the device began taking samples, never past what it was
    // given. (The sink's own processed time can stay at 0 for seconds after a
    // restart of the same stream, and a position must move with the sound.)
    const qint64 played = _clock_on ? qint64(double(_clock.nsecsElapsed()) * _pcm->rate / 1e9) : 0;
    // At 44100 Hz, a run from frame 88200 stands at 110250 after half a second, or lower if the
    // source has handed out less.
    return std::clamp<qint64>(_clock_from + played, 0, std::min(_source.frame(), _pcm->frames()));
}

void SinkAudioOutput::_start_clock()
{
    _clock.start();
    _clock_on = true;
}

void SinkAudioOutput::set_gain(double linear)
{
    _gain = linear;
    // Applies to samples not yet read; those the sink already took keep the old gain.
    _source.set_gain(linear);
}

void SinkAudioOutput::_halt_sink()
{
    if (!_sink || _sink->state() == QAudio::StoppedState)
        return;
    // The sink may report its stop from inside stop(); the flag makes _on_state ignore that.
    _halting = true;
    _sink->stop();
    _halting = false;
}

void SinkAudioOutput::_on_state(QAudio::State state)
{
    if (_halting || !_sink || _state != State::Playing)
        return;
    // Idle alone may just mean that decoding has fallen behind; it is the end only when the source
    // is complete and used up.
    if (state == QAudio::IdleState && _source.at_end()) {
        _halt_sink();
        _state = State::Ended;
        _base_frame = _pcm->frames();
        Q_EMIT finished();
        return;
    }
    if (state == QAudio::StoppedState && _sink->error() != QAudio::NoError) {
        // Kept so that the next play() goes on from where the device failed.
        _base_frame = std::min(_pcm->frames(), _sink_frame());
        _state = State::Paused;
        Q_EMIT error(QStringLiteral("Устройство вывода звука перестало отвечать"));
    }
}
