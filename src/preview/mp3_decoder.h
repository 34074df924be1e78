#pragma once

#include <QByteArray>
#include <QString>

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

}  // namespace Mp3Decoder
