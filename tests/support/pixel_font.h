#pragma once

#include <QFont>

// The application's font at a size in pixels, as the theme gives sizes.
inline QFont pixel_font(int pixels)
{
    QFont font;
    font.setPixelSize(pixels);
    return font;
}
