// Page coordinates: whole image pixels, (0, 0) the top-left pixel.  Rectangles
// are left/top inclusive, right/bottom exclusive.  Header-only, so layers that
// only pass rectangles around (settings, dialogs) need no drawing code.
#pragma once

#include <climits>

struct TRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    // Sides of rectangles with far-apart corners do not fit an int: they
    // saturate, which every caller's size check then refuses.
    int Width() const { return Span(left, right); }
    int Height() const { return Span(top, bottom); }
    friend bool operator==(const TRect&, const TRect&) = default;

private:
    static int Span(int from, int to)
    {
        const long long d = static_cast<long long>(to) - from;
        return d > INT_MAX ? INT_MAX : d < INT_MIN ? INT_MIN : static_cast<int>(d);
    }
};

struct TPoint {
    int x = 0, y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};
