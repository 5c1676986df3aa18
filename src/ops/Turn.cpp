#include "ops/Turn.h"

#include "ops/OpsCommon.h"
#include "ops/PageRows.h"
#include "ops/ParallelRows.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace
{

// Where result pixel (x, y) comes from: (sx, sy) = (ax*x + bx*y + cx, ay*x + by*y + cy).
struct TMap {
    int ax, bx, cx, ay, by, cy;
};

TMap MapFor(int orientation, int W, int H)
{
    switch (orientation) {
    case 2:
        return {-1, 0, W - 1, 0, 1, 0};
    case 3:
        return {-1, 0, W - 1, 0, -1, H - 1};
    case 4:
        return {1, 0, 0, 0, -1, H - 1};
    case 5:
        return {0, 1, 0, 1, 0, 0};
    case 6:
        return {0, 1, 0, -1, 0, H - 1};
    case 7:
        return {0, -1, W - 1, -1, 0, H - 1};
    case 8:
        return {0, -1, W - 1, 1, 0, 0};
    default:
        return {1, 0, 0, 0, 1, 0};
    }
}

} // namespace

void OrientAsExif(TVelDIB& page, int orientation)
{
    Require24Bit(page, "OrientAsExif");
    if (orientation < 2 || orientation > 8)
        return;
    const int W = page.Width(), H = page.Height();
    const bool swap = orientation >= 5;
    const int w2 = swap ? H : W, h2 = swap ? W : H;
    const TMap m = MapFor(orientation, W, H);
    TVelDIB out = TVelDIB::BlankForOverwrite(w2, h2);
    const std::vector<const std::uint8_t*> src = ReadRows(page);
    const std::vector<std::uint8_t*> dst = WriteRows(out);
    const std::size_t pad = std::size_t(out.RowBytes() - 3 * w2);
    // The rows of one store lie a fixed distance apart (negative bottom-up):
    // a source pixel is a pointer step from its neighbour, a row or a pixel.
    const std::ptrdiff_t stride = H > 1 ? src[1] - src[0] : 0;
    const std::ptrdiff_t stepX = 3 * std::ptrdiff_t(m.ax) + stride * m.ay; // one result pixel to the right
    // Tiles of 64 x 64 result pixels: for the quarter turns the source of a
    // result row runs down a column, and a tile's source (64 rows of 64
    // pixels) stays in the cache while its result rows are written, where a
    // whole result row would touch a new source row, and a new page of
    // memory, at every pixel.
    constexpr int kTile = 64;
    ParallelRows((h2 + kTile - 1) / kTile,
                 [&](int firstBand, int lastBand) {
                     for (int band = firstBand; band < lastBand; ++band) {
                         const int y0 = band * kTile, y1 = std::min(h2, y0 + kTile);
                         for (int x0 = 0; x0 < w2; x0 += kTile) {
                             const int x1 = std::min(w2, x0 + kTile);
                             for (int y = y0; y < y1; ++y) {
                                 const int sx = m.ax * x0 + m.bx * y + m.cx, sy = m.ay * x0 + m.by * y + m.cy;
                                 const std::uint8_t* s = src[0] + sy * stride + 3 * std::ptrdiff_t(sx);
                                 std::uint8_t* d = dst[std::size_t(y)] + 3 * x0;
                                 for (int x = x0; x < x1; ++x, s += stepX, d += 3) {
                                     d[0] = s[0];
                                     d[1] = s[1];
                                     d[2] = s[2];
                                 }
                             }
                         }
                         for (int y = y0; y < y1; ++y)
                             std::memset(dst[std::size_t(y)] + 3 * w2, 0, pad);
                     }
                 },
                 1);
    page = std::move(out);
}

void TurnPage(TVelDIB& page, int quarters)
{
    static const int orientation[] = {1, 6, 3, 8};
    OrientAsExif(page, orientation[((quarters % 4) + 4) % 4]);
}
