#include "ops/ShowThrough.h"

#include "ops/PageRows.h"

#include <algorithm>

TRect ShowThroughWindow(int W, int H, TPoint p)
{
    TRect r;
    r.left = std::max(0, p.x - 5);
    r.top = std::max(0, p.y - 5);
    r.right = std::min(r.left + 10, W - 1);
    r.bottom = std::min(r.top + 10, H - 1);
    return r;
}

int SampleWhiteLimit(TVelDIB& page, const TRect& window)
{
    RequirePage24(page, "SampleWhiteLimit");
    const int W = page.Width();
    const int H = page.Height();
    const int x0 = std::max(window.left, 0), x1 = std::min(window.right, W - 1);
    const int y0 = std::max(window.top, 0), y1 = std::min(window.bottom, H - 1);
    if (x1 < x0 || y1 < y0)
        return -1;  // a press beside the page samples nothing

    int m = 255;
    for (int y = y0; y <= y1; ++y) {
        const std::uint8_t* p = page.ScanLine(y) + std::size_t(x0) * 3;
        for (int x = x0; x <= x1; ++x, p += 3)
            m = std::min<int>(m, p[2]);
    }
    const int limit = m - 1;

    // Per red level: 1 white, 2 black, 0 untouched.
    std::uint8_t action[256];
    for (int c = 0; c < 256; ++c)
        action[c] = c == 0 ? 2 : (c > limit ? 1 : 0);
    for (int y = 0; y < H; ++y) {
        std::uint8_t* p = page.MutableScanLine(y);
        for (int x = 0; x < W; ++x, p += 3) {
            const std::uint8_t a = action[p[2]];
            if (a) {
                const std::uint8_t v = a == 1 ? 255 : 0;
                p[0] = p[1] = p[2] = v;
            }
        }
    }
    return limit & 0xFF;
}
