#include "ops/Turn.h"

#include "ops/OpsCommon.h"
#include "ops/PageRows.h"
#include "ops/ParallelRows.h"

#include <algorithm>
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
    // Bands of 16 result rows, column by column: for the quarter turns the 16
    // pixels of one result column come from one source row, side by side, so
    // every source row is read whole once per band instead of a pixel per
    // cache line.
    constexpr int kBand = 16;
    ParallelRows((h2 + kBand - 1) / kBand,
                 [&](int firstBand, int lastBand) {
                     for (int band = firstBand; band < lastBand; ++band) {
                         const int y0 = band * kBand, y1 = std::min(h2, y0 + kBand);
                         for (int x = 0; x < w2; ++x) {
                             for (int y = y0; y < y1; ++y) {
                                 const int sx = m.ax * x + m.bx * y + m.cx, sy = m.ay * x + m.by * y + m.cy;
                                 std::memcpy(dst[std::size_t(y)] + 3 * x, src[std::size_t(sy)] + 3 * sx, 3);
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
