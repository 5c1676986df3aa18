#include "ops/OuterFrame.h"

#include "ops/CpuFeatures.h"
#include "ops/PageRows.h"

#include <algorithm>
#include <vector>

namespace
{

// Pixels of p[0 .. n) that are not exactly white.
int CountNonWhite(const std::uint8_t* __restrict p, int n)
{
    int count = 0;
    for (int x = 0; x < n; ++x)
        count += (p[3 * x] & p[3 * x + 1] & p[3 * x + 2]) != 0xFF;
    return count;
}

// Adds 1 to cols[x] for every pixel of p[0 .. n) that is not exactly white.
void AddNonWhite(const std::uint8_t* __restrict p, int n, int* __restrict cols)
{
    for (int x = 0; x < n; ++x)
        cols[x] += (p[3 * x] & p[3 * x + 1] & p[3 * x + 2]) != 0xFF;
}

// Pixels of row y in [x0, x1] (inclusive) that are not exactly white.
int NonWhiteInRow(const TVelDIB& page, int y, int x0, int x1)
{
    if (x1 < x0)
        return 0;
    return CpuDispatch([&] { return CountNonWhite(page.ScanLine(y) + std::size_t(x0) * 3, x1 - x0 + 1); });
}

} // namespace

TRect DetectOuterFrame(const TVelDIB& page)
{
    Require24Bit(page, "DetectOuterFrame");
    const int W = page.Width();
    const int H = page.Height();
    TRect box{0, 0, W, H};

    const int rx0 = W / 10, rx1 = 9 * W / 10;
    const int rowLimit = W / 50;
    for (int y = H / 10; y >= 0; --y)
        if (NonWhiteInRow(page, y, rx0, rx1) < rowLimit) {
            box.top = y;
            break;
        }
    for (int y = 9 * H / 10; y <= H - 1; ++y)
        if (NonWhiteInRow(page, y, rx0, rx1) < rowLimit) {
            box.bottom = y;
            break;
        }

    // Column counts over rows H div 10 .. 9 H div 10, accumulated row by row
    // for the two searched bands only: [0, W div 5] and [4 W div 5, W - 1].
    const int cy0 = H / 10, cy1 = 9 * H / 10;
    const int leftEnd = W / 5; // inclusive
    const int rightStart = 4 * W / 5;
    // On a page one pixel wide the two bands meet; each column is counted once.
    const int rightFrom = std::max(rightStart, leftEnd + 1);
    std::vector<int> count(std::size_t(W), 0);
    int* c = count.data();
    CpuDispatch([&] {
        for (int y = cy0; y <= cy1; ++y) {
            const std::uint8_t* row = page.ScanLine(y);
            AddNonWhite(row, leftEnd + 1, c);
            if (rightFrom < W)
                AddNonWhite(row + std::size_t(rightFrom) * 3, W - rightFrom, c + rightFrom);
        }
    });
    const int colLimit = H / 50;
    for (int x = leftEnd; x >= 0; --x)
        if (c[x] < colLimit) {
            box.left = x;
            break;
        }
    for (int x = rightStart; x <= W - 1; ++x)
        if (c[x] < colLimit) {
            box.right = x;
            break;
        }
    return box;
}

std::vector<TRect> OuterFrameStrips(const TRect& box, int W, int H)
{
    std::vector<TRect> strips;
    if (box.top > 0)
        strips.push_back(TRect{0, 0, W, box.top});
    if (box.left > 0)
        strips.push_back(TRect{0, 0, box.left, H});
    if (box.bottom < H)
        strips.push_back(TRect{0, box.bottom, W, H});
    if (box.right < W)
        strips.push_back(TRect{box.right, 0, W, H});
    return strips;
}

void FillPageRect(TVelDIB& page, const TRect& r, TColor colour)
{
    Require24Bit(page, "FillPageRect");
    const TRect c = ClipToPage(r, page.Width(), page.Height());
    if (c.Width() <= 0 || c.Height() <= 0)
        return; // nothing to paint: the store stays shared
    TVelDIBCanvas canvas(page);
    canvas.BrushColor = colour;
    canvas.FillRect(c);
}

TRect WhiteStripRect(int W, int H, bool vertical, TPoint p)
{
    if (vertical)
        return p.x < W / 2 ? TRect{0, 0, p.x, H} : TRect{p.x, 0, W, H};
    return p.y < H / 2 ? TRect{0, 0, W, p.y} : TRect{0, p.y, W, H};
}

TRect PaintWhiteStrip(TVelDIB& page, bool vertical, TPoint p)
{
    const TRect strip =
        ClipToPage(WhiteStripRect(page.Width(), page.Height(), vertical, p), page.Width(), page.Height());
    FillPageRect(page, strip, clWhite);
    return strip;
}

TRect PaintRectangle(TVelDIB& page, int x0, int y0, int x1, int y1, TColor colour)
{
    const TRect r = NormalisedClampedRect(x0, y0, x1, y1, page.Width(), page.Height());
    FillPageRect(page, r, colour);
    return r;
}
