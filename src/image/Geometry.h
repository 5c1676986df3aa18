// Page coordinates: whole image pixels, (0, 0) the top-left pixel.  Rectangles
// are left/top inclusive, right/bottom exclusive.  Header-only, so layers that
// only pass rectangles around (settings, dialogs) need no drawing code.
#pragma once

struct TRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

struct TPoint {
    int x = 0, y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};
