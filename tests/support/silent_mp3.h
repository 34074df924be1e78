#pragma once

#include <QByteArray>

// Silent MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz, mono): a real MP3 of
// about the given length that any decoder reads, for tests that need a
// preview to play.
inline QByteArray silent_mp3(double seconds)
{
    constexpr int RATE = 44100;
    constexpr qint64 FRAME_BYTES_TIMES_RATE = qint64(144) * 128000;
    const int frames = int(seconds * RATE / 1152);
    QByteArray out;
    qint64 owed = 0;  // bytes owed so far, times RATE, to place the padding slots
    for (int i = 0; i < frames; ++i) {
        owed += FRAME_BYTES_TIMES_RATE % RATE;
        const bool padding = owed >= RATE;
        if (padding)
            owed -= RATE;
        QByteArray frame(int(FRAME_BYTES_TIMES_RATE / RATE) + (padding ? 1 : 0), '\0');
        frame[0] = char(0xFF);
        frame[1] = char(0xFB);
        frame[2] = char(0x90 | (padding ? 0x02 : 0));
        frame[3] = char(0xC0);
        out += frame;
    }
    return out;
}
