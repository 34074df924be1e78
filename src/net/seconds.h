#pragma once

#include <QtGlobal>

#include <chrono>
#include <cmath>

namespace Net {

// Durations of the network code. Any std::chrono duration converts to it as
// it is (300ms, 20s); a count of seconds kept as a number goes in as
// Net::Seconds(0.3).
using Seconds = std::chrono::duration<double>;

// Whole milliseconds for a timer, rounded up so that a wait is never shorter
// than asked; negative spans are 0.
inline std::chrono::milliseconds timer_ms(Seconds span)
{
    return std::chrono::milliseconds(span.count() > 0 ? qint64(std::ceil(span.count() * 1000.0 - 1e-6)) : 0);
}

}  // namespace Net
