/*
 * Turns byte counts and transfer rates into short display text. Sizes and speeds pick a unit by
 * comparing the raw value with binary thresholds, then share one fixed-point formatter for the
 * scaled number; sizes below 1024 stay whole bytes.
 */
#include "net/units.h"

#include <QtGlobal>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Units {

QString format_fixed(double value, int decimals)
{
    // A negative count becomes 0 and a large one 17, which keeps the longest text within the
    // buffer.
    decimals = std::clamp(decimals, 0, 17);
    // Room for the 309 digits of the largest double, its decimals and a sign.
    char buffer[340];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return QString::number(value, 'f', decimals);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString format_bytes(qint64 bytes)
{
    constexpr qint64 MB = 1024 * 1024;
    if (bytes >= MB)
        return format_fixed(double(bytes) / double(MB), 1) + QStringLiteral(" МБ");
    // The unit is chosen before rounding, so 1048575 bytes gives "1024 КБ", not "1.0 МБ".
    if (bytes >= 1024)
        return format_fixed(double(bytes) / 1024.0, 0) + QStringLiteral(" КБ");
    return QString::number(bytes) + QStringLiteral(" Б");
}

QString format_speed(double bytes_per_second)
{
    // NaN and infinity are no speed either.
    if (!(bytes_per_second > 0.0) || !std::isfinite(bytes_per_second))
        return QStringLiteral("—");
    constexpr double MB = 1024.0 * 1024.0;
    if (bytes_per_second >= MB)
        return format_fixed(bytes_per_second / MB, 1) + QStringLiteral(" МБ/с");
    // Kilobytes are the smallest unit here: 500 bytes per second shows as "0 КБ/с".
    return format_fixed(bytes_per_second / 1024.0, 0) + QStringLiteral(" КБ/с");
}

}  // namespace Units
