/*
 * Orders the two pointer corners, clamps them to the page, and clips rectangles to it.
 */
#include "ops/PageRows.h"

#include <algorithm>
#include <string>

TRect NormalisedClampedRect(int x0, int y0, int x1, int y1, int width, int height)
{
    if (x1 < x0)
        std::swap(x0, x1);
    if (y1 < y0)
        std::swap(y0, y1);
    // The max with 0 keeps the clamp range valid on an empty page.
    const int maxX = std::max(width - 1, 0);
    const int maxY = std::max(height - 1, 0);
    x0 = std::clamp(x0, 0, maxX);
    x1 = std::clamp(x1, 0, maxX);
    y0 = std::clamp(y0, 0, maxY);
    y1 = std::clamp(y1, 0, maxY);
    // Adding 1 makes right and bottom exclusive: corners (5,3) and (2,7) on a 10x10 page give
    // {2,3,6,8}.
    return TRect{x0, y0, x1 + 1, y1 + 1};
}

TRect NormalisedRect(const TRect& r)
{
    return TRect{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                 std::max(r.top, r.bottom)};
}

TRect ClipToPage(const TRect& r, int width, int height)
{
    TRect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width), std::min(r.bottom, height)};
    // A rectangle lying wholly off the page collapses to zero size instead of coming back
    // reversed.
    if (c.right < c.left)
        c.right = c.left;
    if (c.bottom < c.top)
        c.bottom = c.top;
    return c;
}
