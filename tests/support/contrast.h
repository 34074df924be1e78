/*
 * Turns both colours into relative luminances and divides the lighter by the darker, so the
 * argument order does not matter.
 */
#pragma once

#include <QColor>

#include <algorithm>
#include <cmath>

// Contrast of two colours as the WCAG defines it (1 to 21).
inline double wcag_contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& color) {
        const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
    };
    // The offset keeps the divisor above zero: white on black gives 1.05 / 0.05 = 21.
    const double la = luminance(a) + 0.05;
    const double lb = luminance(b) + 0.05;
    return std::max(la, lb) / std::min(la, lb);
}
