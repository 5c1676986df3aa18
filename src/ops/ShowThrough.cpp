#include "ops/ShowThrough.h"

#include "ops/CpuFeatures.h"
#include "ops/PageRows.h"

#include <algorithm>

namespace
{

// The clip of one row: red >= threshold -> white, red == 0 -> black (black
// wins, as the black step runs after the white one on the same red value).
// threshold = limit + 1, 0 .. 255; byte lanes throughout.
void ClipRow(std::uint8_t* __restrict p, int W, std::uint8_t threshold)
{
    for (int x = 0; x < W; ++x) {
        const std::uint8_t c = p[3 * x + 2];
        const bool zero = c == 0;
        const bool white = c >= threshold;
        const std::uint8_t keep = (!white && !zero) ? 0xFF : 0;
        const std::uint8_t val = (white && !zero) ? 0xFF : 0;
        p[3 * x] = std::uint8_t((p[3 * x] & keep) | val);
        p[3 * x + 1] = std::uint8_t((p[3 * x + 1] & keep) | val);
        p[3 * x + 2] = std::uint8_t((c & keep) | val);
    }
}

} // namespace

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
    Require24Bit(page, "SampleWhiteLimit");
    const int W = page.Width();
    const int H = page.Height();
    const int x0 = std::max(window.left, 0), x1 = std::min(window.right, W - 1);
    const int y0 = std::max(window.top, 0), y1 = std::min(window.bottom, H - 1);
    if (x1 < x0 || y1 < y0)
        return -1; // a press beside the page samples nothing

    int m = 255;
    for (int y = y0; y <= y1; ++y) {
        const std::uint8_t* p = page.ScanLine(y) + std::size_t(x0) * 3;
        for (int x = x0; x <= x1; ++x, p += 3)
            m = std::min<int>(m, p[2]);
    }
    const int limit = m - 1;

    CpuDispatch([&] {
        for (int y = 0; y < H; ++y)
            ClipRow(page.MutableScanLine(y), W, std::uint8_t(limit + 1));
    });
    return limit & 0xFF;
}
