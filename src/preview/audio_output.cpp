/*
 * Scales 16-bit samples in integer arithmetic, or just copies them at a gain of practically 1.
 */
#include "preview/audio_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void apply_gain(const std::int16_t* in, std::int16_t* out, std::size_t count, double gain)
{
    if (std::abs(gain - 1.0) < 1e-6) {
        if (in != out)
            std::memcpy(out, in, count * sizeof(std::int16_t));
        return;
    }
    // Fixed point with 16 fractional bits: exact enough, and cheap per sample.
    const std::int64_t factor = std::llround(std::clamp(gain, 0.0, 64.0) * 65536.0);
    for (std::size_t i = 0; i < count; ++i) {
        // At gain 2.0 the factor is 131072, so a sample of 16384 becomes 32768 and saturates at
        // 32767.
        const std::int64_t value = (std::int64_t(in[i]) * factor) >> 16;
        out[i] = std::int16_t(std::clamp<std::int64_t>(value, -32768, 32767));
    }
}
