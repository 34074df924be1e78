#include "preview/mp3_decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace Mp3Decoder {

namespace {

void init_library()
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

// Room beyond the announced length: an estimate from the first frame's
// bitrate can be short. Reserved pages that are never written cost nothing.
constexpr double SLACK_FACTOR = 2.0;
constexpr double SLACK_SECONDS = 2.0;

}  // namespace

struct Stream::Handle {
    mpg123_handle* mh = nullptr;
    ~Handle()
    {
        if (mh)
            mpg123_delete(mh);
    }
};

Stream::Stream(QByteArray data, qint64 max_bytes) : _data(std::move(data)), _max_bytes(max_bytes)
{
    if (_data.isEmpty()) {
        _done = true;
        return;
    }
    init_library();
    int err = MPG123_OK;
    _handle = std::make_unique<Handle>();
    _handle->mh = mpg123_new(nullptr, &err);
    mpg123_handle* mh = _handle->mh;
    if (!mh) {
        _error = QString::fromUtf8(mpg123_plain_strerror(err));
        _done = true;
        return;
    }
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // Only 16-bit output, at whatever rate the stream has: no resampling.
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(mh) != MPG123_OK
        || mpg123_set_filesize(mh, off_t(_data.size())) != MPG123_OK
        || mpg123_feed(mh, reinterpret_cast<const unsigned char*>(_data.constData()), size_t(_data.size()))
               != MPG123_OK) {
        _error = QString::fromUtf8(mpg123_strerror(mh));
        _done = true;
    }
}

Stream::~Stream() = default;

double Stream::expected_seconds() const
{
    if (_pcm && _done)
        return _pcm->seconds();
    return _expected;
}

bool Stream::_start(int rate, int channels)
{
    if (rate <= 0 || channels <= 0)
        return false;
    // The announced length (a Xing/Info header, else the bitrate and the file
    // size) sizes the buffer once, so it never moves under a reader.
    const off_t announced = mpg123_length(_handle->mh);
    const qint64 frame_bytes = qint64(channels) * qint64(sizeof(std::int16_t));
    qint64 frames = 0;
    if (announced > 0) {
        _expected = double(announced) / rate;
        if (qint64(announced) * frame_bytes > _max_bytes) {
            _too_large = true;
            return false;
        }
        frames = qint64(double(announced) * SLACK_FACTOR + SLACK_SECONDS * rate);
    } else {
        // Unknown: a 128 kbit/s stream decodes to about eleven times its size.
        frames = qint64(_data.size()) * 12 / frame_bytes;
    }
    frames = std::min(frames, _max_bytes / frame_bytes);
    auto pcm = std::make_shared<PcmBuffer>();
    pcm->rate = rate;
    pcm->channels = channels;
    pcm->complete = false;
    pcm->samples.reserve(size_t(frames * channels));
    _pcm = std::move(pcm);
    return true;
}

void Stream::_finish()
{
    _done = true;
    // The data is no longer needed once the stream ended.
    _handle.reset();
    _data = QByteArray();
    if (!_pcm)
        return;
    // Drop a half frame of a channel pair, should one ever come.
    if (_pcm->channels > 1)
        _pcm->samples.resize(_pcm->samples.size() - _pcm->samples.size() % size_t(_pcm->channels));
    _pcm->complete = true;
}

bool Stream::decode_more(double seconds)
{
    if (_done)
        return false;
    mpg123_handle* mh = _handle->mh;
    const qint64 target_samples = _pcm ? qint64(_pcm->samples.size()) + qint64(seconds * _pcm->rate) * _pcm->channels
                                       : -1;
    for (;;) {
        if (_pcm && target_samples >= 0 && qint64(_pcm->samples.size()) >= target_samples)
            return true;
        off_t frame_number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int rc = mpg123_decode_frame(mh, &frame_number, &audio, &bytes);
        if (rc == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            mpg123_getformat(mh, &rate, &channels, &encoding);
            if (!_pcm) {
                if (!_start(int(rate), channels)) {
                    _finish();
                    return false;
                }
                // The first call asked for seconds from here.
                return decode_more(seconds);
            }
            if (_pcm->rate != int(rate) || _pcm->channels != channels)
                break;
            continue;
        }
        if (rc == MPG123_OK) {
            if (bytes == 0 || !_pcm)
                continue;
            const size_t count = bytes / sizeof(std::int16_t);
            auto& samples = _pcm->samples;
            if (samples.size() + count > samples.capacity()) {
                // Beyond the room reserved: past the limit (too long), or a
                // stream far longer than it announced (it ends here).
                _too_large = qint64(samples.size() + count) * qint64(sizeof(std::int16_t)) > _max_bytes;
                break;
            }
            const size_t at = samples.size();
            samples.resize(at + count);
            std::memcpy(samples.data() + at, audio, count * sizeof(std::int16_t));
            continue;
        }
        if (rc == MPG123_NEED_MORE || rc == MPG123_DONE)
            break;
        // A damaged frame: libmpg123 resyncs by itself on the next call for
        // most faults; anything it reports as an error ends the stream here.
        if (!_pcm || _pcm->samples.empty())
            _error = QString::fromUtf8(mpg123_strerror(mh));
        break;
    }
    _finish();
    return false;
}

Result decode(const QByteArray& data, qint64 max_bytes)
{
    Result result;
    Stream stream(data, max_bytes);
    while (stream.decode_more(3600.0)) {
    }
    result.error = stream.error();
    result.too_large = stream.too_large();
    const std::shared_ptr<PcmBuffer> pcm = stream.pcm();
    if (!result.too_large && pcm && pcm->frames() > 0)
        result.pcm = pcm;
    return result;
}

}  // namespace Mp3Decoder
