#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

#include "preview/audio_output.h"

// MP3 decoding with libmpg123, straight from a buffer in memory, to signed
// 16-bit samples at the stream's own rate and channel count.
namespace Mp3Decoder {

struct Result {
    PcmBufferPtr pcm;       // null when nothing decoded
    bool too_large = false; // the samples would pass the limit; nothing is kept
    QString error;          // libmpg123's reason when it refused the data
};

// max_bytes bounds the decoded samples. The length is what actually decoded:
// a cut-off file gives the frames before the cut. A change of rate or channel
// count ends the stream there.
Result decode(const QByteArray& data, qint64 max_bytes);

// The same decoding a piece at a time, so playback can start after the first
// second: decode_more() appends to one buffer whose room is reserved at the
// start from the stream's announced length, so its samples never move while
// an output reads them. The buffer is complete once the stream ended.
class Stream {
public:
    Stream(QByteArray data, qint64 max_bytes);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Decodes until at least `seconds` more are in the buffer or the stream
    // ends. False once nothing more can come (the end, a failure, the limit).
    bool decode_more(double seconds);

    // Null until the first frame decoded.
    std::shared_ptr<PcmBuffer> pcm() const { return _pcm; }
    bool done() const { return _done; }
    // The announced length would pass the limit: nothing is decoded.
    bool too_large() const { return _too_large; }
    QString error() const { return _error; }
    // Seconds the stream announces (exact once done; 0 while unknown).
    double expected_seconds() const;

private:
    struct Handle;
    bool _start(int rate, int channels);
    void _finish();

    QByteArray _data;
    qint64 _max_bytes;
    std::unique_ptr<Handle> _handle;
    std::shared_ptr<PcmBuffer> _pcm;
    double _expected = 0.0;
    bool _done = false;
    bool _too_large = false;
    QString _error;
};

}  // namespace Mp3Decoder
