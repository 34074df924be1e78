#include "preview/mp3_decoder.h"

#include <mpg123.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace Mp3Decoder {

namespace {

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const
    {
        if (handle)
            mpg123_delete(handle);
    }
};

void init_library()
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

}  // namespace

Result decode(const QByteArray& data, qint64 max_bytes)
{
    Result result;
    if (data.isEmpty())
        return result;
    init_library();

    int err = MPG123_OK;
    std::unique_ptr<mpg123_handle, HandleDeleter> handle(mpg123_new(nullptr, &err));
    if (!handle) {
        result.error = QString::fromUtf8(mpg123_plain_strerror(err));
        return result;
    }
    mpg123_handle* mh = handle.get();
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // Only 16-bit output, at whatever rate the stream has: no resampling.
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);

    if (mpg123_open_feed(mh) != MPG123_OK
        || mpg123_feed(mh, reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size())) != MPG123_OK) {
        result.error = QString::fromUtf8(mpg123_strerror(mh));
        return result;
    }

    auto pcm = std::make_shared<PcmBuffer>();
    // A 128 kbit/s stream decodes to about eleven times its size.
    pcm->samples.reserve(size_t(std::min<qint64>(max_bytes, qint64(data.size()) * 12) / 2));
    const qint64 max_samples = max_bytes / qint64(sizeof(std::int16_t));

    for (;;) {
        off_t frame_number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int rc = mpg123_decode_frame(mh, &frame_number, &audio, &bytes);
        if (rc == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            mpg123_getformat(mh, &rate, &channels, &encoding);
            if (pcm->rate == 0) {
                pcm->rate = int(rate);
                pcm->channels = channels;
            } else if (pcm->rate != int(rate) || pcm->channels != channels) {
                break;
            }
            continue;
        }
        if (rc == MPG123_OK) {
            if (bytes == 0 || pcm->channels == 0)
                continue;
            const size_t count = bytes / sizeof(std::int16_t);
            if (qint64(pcm->samples.size() + count) > max_samples) {
                result.too_large = true;
                return result;
            }
            const size_t at = pcm->samples.size();
            pcm->samples.resize(at + count);
            std::memcpy(pcm->samples.data() + at, audio, count * sizeof(std::int16_t));
            continue;
        }
        if (rc == MPG123_NEED_MORE || rc == MPG123_DONE)
            break;
        // A damaged frame: libmpg123 resyncs by itself on the next call for
        // most faults; anything it reports as an error ends the stream here.
        if (pcm->samples.empty())
            result.error = QString::fromUtf8(mpg123_strerror(mh));
        break;
    }
    // Drop a half frame of a channel pair, should one ever come.
    if (pcm->channels > 1)
        pcm->samples.resize(pcm->samples.size() - pcm->samples.size() % size_t(pcm->channels));
    if (pcm->frames() > 0)
        result.pcm = std::move(pcm);
    return result;
}

}  // namespace Mp3Decoder
