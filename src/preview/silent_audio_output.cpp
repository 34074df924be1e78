#include "preview/silent_audio_output.h"

#include <algorithm>
#include <cmath>

SilentAudioOutput::SilentAudioOutput(QObject* parent) : AudioOutput(parent)
{
    _end_timer.setSingleShot(true);
    _end_timer.setTimerType(Qt::PreciseTimer);
    connect(&_end_timer, &QTimer::timeout, this, &SilentAudioOutput::_end);
}

bool SilentAudioOutput::load(PcmBufferPtr pcm)
{
    unload();
    if (!pcm || pcm->frames() <= 0)
        return false;
    _pcm = std::move(pcm);
    return true;
}

void SilentAudioOutput::unload()
{
    _end_timer.stop();
    _pcm.reset();
    _base = 0.0;
    _playing = false;
}

void SilentAudioOutput::play()
{
    if (!_pcm || _playing)
        return;
    if (_pcm->complete && _base >= _length())
        _base = 0.0;
    _playing = true;
    _clock.start();
    _arm_end();
    Q_EMIT samples_started();
}

void SilentAudioOutput::pause()
{
    if (!_playing)
        return;
    _base = position();
    _playing = false;
    _end_timer.stop();
}

void SilentAudioOutput::stop()
{
    _end_timer.stop();
    _playing = false;
    _base = 0.0;
}

void SilentAudioOutput::seek(double seconds)
{
    if (!_pcm)
        return;
    _base = std::clamp(seconds, 0.0, _length());
    if (_playing) {
        _clock.start();
        _arm_end();
    }
}

double SilentAudioOutput::position() const
{
    if (!_playing)
        return _base;
    return std::min(_length(), _base + double(_clock.elapsed()) / 1000.0);
}

void SilentAudioOutput::_arm_end()
{
    const double remaining = std::max(0.0, _length() - _base);
    // A preview still being decoded is looked at again when its known part ends.
    _end_timer.start(std::max(1, int(std::ceil(remaining * 1000.0))));
}

void SilentAudioOutput::_end()
{
    if (!_playing)
        return;
    // The preview grew since the timer was set (it is still being decoded,
    // or was when the timer started): go on to its real end.
    const double at = _base + double(_clock.elapsed()) / 1000.0;
    if (!_pcm->complete || at < _length()) {
        _base = std::min(at, _length());
        _clock.start();
        _arm_end();
        return;
    }
    _playing = false;
    _base = _length();
    Q_EMIT finished();
}
