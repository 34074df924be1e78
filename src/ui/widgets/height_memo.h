#pragma once

#include <iterator>

// A layout's heights for the last few widths it was asked about. Qt's box
// layouts remember one width only, and a list asks its rows and pages for
// several in turn (their hints' widths, the view's): each miss would lay
// out everything below again.
class HeightMemo {
public:
    struct Known {
        int width = -1;
        int height = -1;
        int minimum = -1;
    };

    // The heights at that width, measured by `measure(width, known)` on a
    // miss. The slot already names the width when `measure` runs, and its
    // height is filled before its minimum: a box's minimum asks for the
    // height again and finds it here.
    template <typename Measure>
    const Known& at(int width, Measure&& measure) const
    {
        for (const Known& known : _widths) {
            if (known.width == width)
                return known;
        }
        Known& slot = _widths[_next];
        _next = (_next + 1) % int(std::size(_widths));
        slot = {width, -1, -1};
        measure(width, slot);
        return slot;
    }

    void forget()
    {
        for (Known& known : _widths)
            known.width = -1;
    }

private:
    mutable Known _widths[4];
    mutable int _next = 0;
};
