/*
 * Cuts a 24-bit page down to a rectangle: CropToRect builds a new image of the rectangle's size,
 * fills the parts that lie off the page with a colour, copies the rest from the page, and only
 * then assigns the new image over the page. CropFixed and RootTwoTrim pass it a rectangle taken
 * from their arguments. AutoTrimBorder first finds the content box by counting bright pixels per
 * row and per column in a single pass. FixedFramePosition and RootTwoRect only compute positions,
 * TrimBgColor only picks a fill colour, and none of them keeps state between calls.
 */
#include "ops/Trimming.h"

#include "ops/CpuFeatures.h"
#include "ops/PageRows.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{

// One row of the fill colour, long enough for the widest fill.
std::vector<std::uint8_t> ColourRow(int width, TColor colour)
{
    // Pixels are stored blue, green, red, the same byte order CountBrightRow reads, with p[3x+2]
    // as red and p[3x] as blue.
    std::vector<std::uint8_t> row(std::size_t(width) * 3);
    for (std::size_t i = 0; i < row.size(); i += 3) {
        row[i] = std::uint8_t(BlueOf(colour));
        row[i + 1] = std::uint8_t(GreenOf(colour));
        row[i + 2] = std::uint8_t(RedOf(colour));
    }
    return row;
}

// Bright pixels of one row (AutoTrimBright), each also added to its column's count.
int CountBrightRow(const std::uint8_t* __restrict p, int W, std::uint16_t* __restrict cols)
{
    int n = 0;
    for (int x = 0; x < W; ++x) {
        const std::uint16_t bright = AutoTrimBright(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
        n += bright;
        // Column counts build up over every row, so cols must start at zero; a column has at most
        // kMaxImageSide rows, so a 16-bit counter cannot wrap.
        cols[x] = std::uint16_t(cols[x] + bright);
    }
    return n;
}

} // namespace

void CropToRect(TVelDIB& page, const TRect& rect, TColor colour)
{
    Require24Bit(page, "CropToRect");
    const int w = rect.Width();
    const int h = rect.Height();
    if (w <= 0)
        throw EVelDIBInvalidDIBPara("TVelDIB.SetWidth: Invalid Width");
    if (h <= 0)
        throw EVelDIBInvalidDIBPara("TVelDIB.SetWidth: Invalid Height");
    TVelDIB out = TVelDIB::Blank(w, h, 24); // checks the size limits before allocating

    const TRect src = ClipToPage(rect, page.Width(), page.Height());
    const std::vector<std::uint8_t> fill = ColourRow(w, colour);
    const bool black = colour == clBlack; // Blank is already black
    // Columns of the new image that receive page pixels: [cx0, cx1).
    const int cx0 = src.left - rect.left;
    // Example: rect {-10, 0, 90, 50} on an 80-wide page clips to columns 0..80, so cx0 = 10 and
    // cx1 = 90. Columns 0..9 and 90..99 of the 100-wide result take the fill, and columns 10..89
    // take page columns 0..79.
    const int cx1 = src.right - rect.left;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* d = out.MutableScanLine(y);
        const int py = rect.top + y;
        // A row above or below the page, or a rectangle with no columns on the page, is all fill.
        if (py < src.top || py >= src.bottom || cx1 <= cx0) {
            if (!black)
                std::memcpy(d, fill.data(), fill.size());
            continue;
        }
        if (!black) {
            std::memcpy(d, fill.data(), std::size_t(cx0) * 3);
            std::memcpy(d + std::size_t(cx1) * 3, fill.data(), std::size_t(w - cx1) * 3);
        }
        std::memcpy(d + std::size_t(cx0) * 3, page.ScanLine(py) + std::size_t(src.left) * 3,
                    std::size_t(cx1 - cx0) * 3);
    }
    page.Assign(out);
}

TPoint FixedFramePosition(int W, int H, int w, int h, int position)
{
    TPoint p;
    // An axis where the frame is larger than the page keeps TPoint's default value. Positions 1,
    // 4, 7 and any value outside 1..9 give x = 0. Example: W = 1000, w = 600, position 5 gives x =
    // 200.
    if (W >= w) {
        switch (position) {
        case 2:
        case 5:
        case 8:
            p.x = (W - w) / 2;
            break;
        case 3:
        case 6:
        case 9:
            p.x = W - w;
            break;
        default:
            p.x = 0;
            break;
        }
    }
    if (H >= h) {
        switch (position) {
        case 4:
        case 5:
        case 6:
            p.y = (H - h) / 2;
            break;
        case 7:
        case 8:
        case 9:
            p.y = H - h;
            break;
        default:
            p.y = 0;
            break;
        }
    }
    return p;
}

void CropFixed(TVelDIB& page, int w, int h, int x, int y)
{
    CropToRect(page, TRect{x, y, x + w, y + h}, clWhite);
}

TRect RootTwoRect(int W, int H, int x)
{
    // The product is taken in 64 bits so H * 100 cannot overflow. H = 1410 gives n = 1000; with W
    // = 2000, a press at x = 1200 (past 1000) keeps columns 1000..2000.
    const int n = int(std::int64_t(H) * 100 / 141);
    if (W / 2 < x)
        return TRect{W - n, 0, W, H};
    return TRect{0, 0, n, H};
}

void RootTwoTrim(TVelDIB& page, int x)
{
    CropToRect(page, RootTwoRect(page.Width(), page.Height(), x), clBlack);
}

TColor TrimBgColor(int bgSetting, TColor pickColour, bool colourPage)
{
    if (bgSetting == 0)
        return clWhite;
    if (bgSetting == 1)
        return clBlack;
    return colourPage ? pickColour : GrayColor(Luma(pickColour));
}

bool AutoTrimBorder(TVelDIB& page)
{
    Require24Bit(page, "AutoTrimBorder");
    const int W = page.Width();
    const int H = page.Height();
    // One pass over the rows: each row's count, and the column counts summed
    // over the rows.
    std::vector<int> rowCount(std::size_t(H), 0);
    // A column holds at most kMaxImageSide pixels: 16-bit counters suffice.
    static_assert(kMaxImageSide <= 0xFFFF);
    std::vector<std::uint16_t> colCount(std::size_t(W), 0);
    CpuDispatch([&] {
        for (int y = 0; y < H; ++y)
            rowCount[std::size_t(y)] = CountBrightRow(page.ScanLine(y), W, colCount.data());
    });

    // trunc(W x 0.03) taken exactly, without a binary fraction in the way.
    const int cw = int(std::int64_t(W) * 3 / 100);
    const int ch = int(std::int64_t(H) * 3 / 100);
    int firstRow = -1, lastRow = -1, firstCol = -1, lastCol = -1;
    // The test is strictly more than 3 %: with W = 2000, cw = 60, so a row needs 61 bright pixels.
    for (int y = 0; y < H && firstRow < 0; ++y)
        if (rowCount[std::size_t(y)] > cw)
            firstRow = y;
    for (int y = H - 1; y >= 0 && lastRow < 0; --y)
        if (rowCount[std::size_t(y)] > cw)
            lastRow = y;
    for (int x = 0; x < W && firstCol < 0; ++x)
        if (colCount[std::size_t(x)] > ch)
            firstCol = x;
    for (int x = W - 1; x >= 0 && lastCol < 0; --x)
        if (colCount[std::size_t(x)] > ch)
            lastCol = x;
    if (firstRow < 0 || firstCol < 0)
        return false; // an all-dark page has no content box to keep

    // Each bound is clamped to the page. Right and bottom are exclusive, so lastCol = 1990 gives
    // right = 1995.
    const TRect keep{std::max(firstCol - 5, 0), std::max(firstRow - 5, 0), std::min(lastCol + 5, W),
                     std::min(lastRow + 5, H)};
    if (keep.Width() == W && keep.Height() == H)
        return false;
    CropToRect(page, keep, clBlack);
    return true;
}
