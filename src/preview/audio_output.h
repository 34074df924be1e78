#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

// A decoded preview: interleaved signed 16-bit samples. While the decoder
// still appends to it (complete false) its samples are never moved: the room
// is reserved at the start. An output that reaches the frames decoded so far
// waits for more instead of ending.
struct PcmBuffer {
    int rate = 0;
    int channels = 0;
    std::vector<std::int16_t> samples;
    bool complete = true;

    qint64 frames() const { return channels > 0 ? qint64(samples.size()) / channels : 0; }
    double seconds() const { return rate > 0 ? double(frames()) / rate : 0.0; }
};
using PcmBufferPtr = std::shared_ptr<const PcmBuffer>;

// Scales count samples by gain into out, saturating at the 16-bit bounds.
void apply_gain(const std::int16_t* in, std::int16_t* out, std::size_t count, double gain);

// The one audio output of the player. It holds at most one decoded preview,
// which is playing, paused (position kept) or stopped (position 0). The gain
// is applied to the samples as they are handed out, so it may exceed 1.0.
class AudioOutput : public QObject {
    Q_OBJECT
public:
    explicit AudioOutput(QObject* parent = nullptr) : QObject(parent) {}
    ~AudioOutput() override = default;

    // Takes the preview and leaves it stopped at 0; false when it cannot be played.
    virtual bool load(PcmBufferPtr pcm) = 0;
    virtual void unload() = 0;
    virtual bool is_loaded() const = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void seek(double seconds) = 0;
    virtual bool is_playing() const = 0;
    virtual double position() const = 0;

    virtual void set_gain(double linear) = 0;
    virtual double gain() const = 0;

    // What this output is, for the log and the about screen.
    virtual QString description() const = 0;

    // Whether the output needs the whole preview before it plays. Real
    // outputs take samples in real time, far slower than they decode; an
    // output whose clock jumps (a test's) may need any of them at once.
    virtual bool needs_whole_preview() const { return false; }

Q_SIGNALS:
    // Playback reached the end and stopped there.
    void finished();
    // The first samples after a play() went to the device.
    void samples_started();
    // The device broke down while playing, or could not start; the output
    // holds the position it had reached.
    void error(const QString& message);
};
