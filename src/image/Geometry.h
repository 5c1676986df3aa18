// Page coordinates: whole image pixels, (0, 0) the top-left pixel.  Rectangles
// are left/top inclusive, right/bottom exclusive.  Header-only, so layers that
// only pass rectangles around (settings, dialogs) need no drawing code.
#pragma once

#include <climits>
#include <cstdlib>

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

// Calls visit(x, y) for every pixel of the line from (x0, y0) to (x1, y1), in
// the integer (Bresenham) order from the start, the end point last; without
// includeEnd the end point is left out, so that the segments of a polyline
// touch each joint once.
template <class Visit> void WalkLine(int x0, int y0, int x1, int y1, bool includeEnd, Visit&& visit)
{
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    int x = x0, y = y0;
    for (;;) {
        const bool end = x == x1 && y == y1;
        if (end && !includeEnd)
            return;
        visit(x, y);
        if (end)
            return;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}
