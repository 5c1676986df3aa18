/*
 * Finds a page's content and moves it to one of nine positions, and gives the shape of a marker
 * for each position. FindContent counts the pixels that are not white in every row and column and
 * returns a half-open rectangle, which ShiftContent then moves into place. The position d runs
 * from 1 to 9 row by row from the top left, so 5 is the centre. CenteringCell and CenteringArrow
 * turn the same d into a small cell and the line segments of an arrow pointing that way, or a
 * cross for 5.
 */
#include "ops/Centering.h"

#include "ops/CpuFeatures.h"
#include "ops/PageRows.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace
{

// Pixels of one row with red < 255, each also added to its column's count.
int CountInkRow(const std::uint8_t* __restrict p, int W, std::uint16_t* __restrict cols)
{
    // Only the byte at offset 2 of each 3-byte pixel is tested, so any pixel whose red is below
    // 255 counts as ink.
    int n = 0;
    for (int x = 0; x < W; ++x) {
        const std::uint16_t ink = p[3 * x + 2] != 255;
        n += ink;
        cols[x] = std::uint16_t(cols[x] + ink);
    }
    return n;
}

} // namespace

TRect FindContent(const TVelDIB& page)
{
    Require24Bit(page, "FindContent");
    const int W = page.Width();
    const int H = page.Height();
    // Counters as wide as the longest row or column allowed (kMaxImageSide),
    // so any line can pass its threshold.
    static_assert(kMaxImageSide <= 0xFFFF);
    std::vector<int> rowCount(std::size_t(H), 0);
    std::vector<std::uint16_t> colCount(std::size_t(W), 0);
    std::uint16_t* cols = colCount.data();
    CpuDispatch([&] {
        for (int y = 0; y < H; ++y)
            rowCount[std::size_t(y)] = CountInkRow(page.ScanLine(y), W, cols);
    });
    // A row or column counts as content only when more than a fiftieth of its pixels are ink, so a
    // few specks do not widen the box. If no line passes, the box stays the whole page.
    const int rowLimit = W / 50;
    const int colLimit = H / 50;
    int top = 0, bottom = H - 1, left = 0, right = W - 1;
    for (int y = 0; y < H; ++y)
        if (rowCount[std::size_t(y)] > rowLimit) {
            top = y;
            break;
        }
    for (int y = H - 1; y >= 0; --y)
        if (rowCount[std::size_t(y)] > rowLimit) {
            bottom = y;
            break;
        }
    for (int x = 0; x < W; ++x)
        if (cols[x] > colLimit) {
            left = x;
            break;
        }
    for (int x = W - 1; x >= 0; --x)
        if (cols[x] > colLimit) {
            right = x;
            break;
        }
    // right and bottom are made exclusive, so the width is right - left.
    return TRect{left, top, right + 1, bottom + 1};
}

void ShiftContent(TVelDIB& page, const TRect& rect, int d)
{
    Require24Bit(page, "ShiftContent");
    if (d < 1 || d > 9)
        throw std::invalid_argument("ShiftContent: Invalid Direction");
    const int W = page.Width();
    const int H = page.Height();
    const int row = (d - 1) / 3; // 0 top, 1 middle, 2 bottom
    const int col = (d - 1) % 3; // 0 left, 1 centre, 2 right

    // sy is the source row shown at row 0. For example, with H = 1000 and content from 100 to 500,
    // the centre row gives sy = 100 - 600/2 = -200, and the content lands at rows 300 to 700.
    int sy = rect.top;
    if (row == 1)
        sy = rect.top - (H - (rect.bottom - rect.top)) / 2;
    else if (row == 2)
        sy = rect.bottom - H;
    int sx = rect.left;
    if (col == 1)
        sx = rect.left - (W - (rect.right - rect.left)) / 2;
    else if (col == 2)
        sx = rect.right - W;

    // Both steps at once: new (x, y) = old (x + sx, y + sy), white elsewhere;
    // the same pixels as a vertical copy followed by a horizontal one.
    TVelDIB out = TVelDIB::Blank(W, H, 24);
    // The destination columns whose source column x + sx lies inside the page. A shift of W or
    // more leaves this range empty, so the row is left white.
    const int dx0 = std::max(0, -sx), dx1 = std::min(W, W - sx);
    const std::size_t rowBytes = std::size_t(W) * 3;
    for (int y = 0; y < H; ++y) {
        std::uint8_t* d = out.MutableScanLine(y);
        const int py = y + sy;
        if (py < 0 || py >= H || dx1 <= dx0) {
            std::memset(d, 0xFF, rowBytes);
            continue;
        }
        std::memset(d, 0xFF, std::size_t(dx0) * 3);
        std::memcpy(d + std::size_t(dx0) * 3, page.ScanLine(py) + std::size_t(dx0 + sx) * 3,
                    std::size_t(dx1 - dx0) * 3);
        std::memset(d + std::size_t(dx1) * 3, 0xFF, std::size_t(W - dx1) * 3);
    }
    page.Assign(out);
}

TRect CenteringCell(int W, int H, int d)
{
    // The page is divided into a 9 x 9 grid of cells, and the middle cell of each third is chosen.
    // For W = 900 and column 2, that cell spans x from 700 to 800. d is not range checked here.
    const int cw = W / 9, ch = H / 9;
    const int row = (d - 1) / 3, col = (d - 1) % 3;
    TRect r;
    r.top = (3 * row + 1) * ch;
    r.bottom = r.top + ch;
    r.left = (3 * col + 1) * cw;
    r.right = r.left + cw;
    return r;
}

std::vector<TSegment> CenteringArrow(int W, int H, int d)
{
    if (d < 1 || d > 9)
        return {};
    const TRect c = CenteringCell(W, H, d);
    const int l = c.left, t = c.top, r = c.right, b = c.bottom;
    const int mx = (l + r) / 2, my = (t + b) / 2;
    const TSegment mainDiag{{l, t}, {r, b}};
    const TSegment antiDiag{{l, b}, {r, t}};
    const TSegment leftEdge{{l, t}, {l, b}}, rightEdge{{r, t}, {r, b}};
    const TSegment topEdge{{l, t}, {r, t}}, bottomEdge{{l, b}, {r, b}};
    // Each arrow is three segments, a shaft and two head lines meeting at the cell edge or corner
    // that d points to. For example, case 2 draws an up arrow and case 1 draws one pointing to the
    // top left.
    switch (d) {
    case 1:
        return {mainDiag, leftEdge, topEdge};
    case 9:
        return {mainDiag, rightEdge, bottomEdge};
    case 3:
        return {antiDiag, rightEdge, topEdge};
    case 7:
        return {antiDiag, leftEdge, bottomEdge};
    case 2:
        return {{{mx, t}, {mx, b}}, {{l, b}, {mx, t}}, {{mx, t}, {r, b}}};
    case 8:
        return {{{mx, t}, {mx, b}}, {{l, t}, {mx, b}}, {{mx, b}, {r, t}}};
    case 4:
        return {{{l, my}, {r, my}}, {{r, t}, {l, my}}, {{l, my}, {r, b}}};
    case 6:
        return {{{l, my}, {r, my}}, {{l, t}, {r, my}}, {{r, my}, {l, b}}};
    default:
        return {mainDiag, antiDiag};
    }
}
