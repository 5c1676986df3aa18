/*
 * Tests finding, moving and marking page content. FindContent finds the band of rows and columns
 * that hold more inked pixels (red below 255) than a fiftieth of the page's width or height.
 * ShiftContent moves that box to one of nine positions and leaves white behind it. CenteringCell
 * and CenteringArrow give the square and strokes that mark each position.
 */
#include "ops/Centering.h"

#include "PageFixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace pagetest;

namespace
{

// Scans inward from each edge for the first row or column with strictly more than W div 50 or H
// div 50 inked pixels. An edge where nothing qualifies stays at the page edge. Right and bottom
// are returned exclusive.
TRect OracleFindContent(const TVelDIB& page)
{
    const int W = page.Width(), H = page.Height();
    auto ink = [&](int x, int y) { return RedOf(TColor(page.GetPixels(x, y))) < 255; };
    auto row = [&](int y) {
        int n = 0;
        for (int x = 0; x < W; ++x)
            n += ink(x, y);
        return n > W / 50;
    };
    auto col = [&](int x) {
        int n = 0;
        for (int y = 0; y < H; ++y)
            n += ink(x, y);
        return n > H / 50;
    };
    int t = 0, b = H - 1, l = 0, r = W - 1;
    for (int y = 0; y < H; ++y)
        if (row(y)) {
            t = y;
            break;
        }
    for (int y = H - 1; y >= 0; --y)
        if (row(y)) {
            b = y;
            break;
        }
    for (int x = 0; x < W; ++x)
        if (col(x)) {
            l = x;
            break;
        }
    for (int x = W - 1; x >= 0; --x)
        if (col(x)) {
            r = x;
            break;
        }
    return TRect{l, t, r + 1, b + 1};
}

} // namespace

TEST(FindContent, CentredRowsDoNotMoveVertically)
{
    TVelDIB page = Page(1000, 1000);
    Fill(page, TRect{100, 100, 500, 900}, GrayColor(0));
    const TRect content = FindContent(page);
    EXPECT_EQ(content, (TRect{100, 100, 500, 900}));

    // Across, the 400-wide block moves to (1000 - 400) div 2 = 300, ending at 700.
    ShiftContent(page, content, 5); // s = 100 - (1000 - 800) div 2 = 0 vertically, -200 across
    EXPECT_TRUE(AllOf(page, TRect{300, 100, 700, 900}, GrayColor(0)));
    EXPECT_TRUE(AllOf(page, TRect{0, 0, 300, 1000}, clWhite));
    EXPECT_TRUE(AllOf(page, TRect{700, 0, 1000, 1000}, clWhite));
    EXPECT_TRUE(AllOf(page, TRect{0, 0, 1000, 100}, clWhite));
    EXPECT_TRUE(AllOf(page, TRect{0, 900, 1000, 1000}, clWhite));
}

TEST(FindContent, ExactlyTheThresholdIsNotContent)
{
    // 100 x 100: W div 50 = H div 50 = 2.  Row 10 and column 70 carry `ink` pixels of red 254.
    struct Case {
        int ink;
        TRect expected;
    };
    // With ink 2, row 10 and column 70 each have exactly 2 pixels, which fails the threshold, so
    // the whole page comes back. With ink 3 both pass, giving the single pixel (70,10).
    for (const Case c : {Case{2, {0, 0, 100, 100}}, Case{3, {70, 10, 71, 11}}}) {
        TVelDIB page = Page(100, 100);
        Fill(page, TRect{70, 10, 70 + c.ink, 11}, RGBColor(254, 255, 255));
        Fill(page, TRect{70, 10, 71, 10 + c.ink}, RGBColor(254, 255, 255));
        EXPECT_EQ(FindContent(page), c.expected) << c.ink;
    }
}

TEST(FindContent, RowsWiderThanAByteCounterCanQualify)
{
    // 13000 wide: a row needs more than 260 inked pixels.
    TVelDIB page = Page(13000, 60);
    // Each column holds one inked pixel, not more than 60 div 50 = 1, so no column qualifies and
    // left and right stay at the page edges.
    Fill(page, TRect{0, 30, 13000, 31}, clBlack);
    EXPECT_EQ(FindContent(page), (TRect{0, 30, 13000, 31}));
}

TEST(FindContent, MatchesThePerPixelRuleOnRandomPages)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 40; ++round) {
        const int W = 50 + int(rng() % 150), H = 50 + int(rng() % 150);
        const int x0 = int(rng() % W), y0 = int(rng() % H);
        // Outside the block, which may run off the page, about one pixel in a hundred is red 254:
        // near white, yet ink by the rule.
        const TVelDIB page = PageOf(W, H, [&](int x, int y) -> TColor {
            const bool block = x >= x0 && y >= y0 && x < x0 + 30 && y < y0 + 30;
            if (block && rng() % 3 == 0)
                return GrayColor(int(rng() % 255));
            return rng() % 100 ? clWhite : RGBColor(254, 255, 255);
        });
        EXPECT_EQ(FindContent(page), OracleFindContent(page)) << round;
    }
}

TEST(ShiftContent, NineDirections)
{
    // 20 x 20 page, content (2, 3)-(7, 6): 5 wide, 3 high.
    const int lefts[3] = {0, 7, 15}, tops[3] = {0, 8, 17};
    for (int d = 1; d <= 9; ++d) {
        TVelDIB page = PageOf(20, 20, [](int x, int y) -> TColor {
            // Content pixels carry their own source coordinates in red and green, so the check
            // proves a pure translation.
            return x >= 2 && x < 7 && y >= 3 && y < 6 ? RGBColor(x, y, 9) : clWhite;
        });
        ShiftContent(page, TRect{2, 3, 7, 6}, d);
        // Directions fill a 3 by 3 grid row by row. For example, d = 6 gives left 20 - 5 = 15 and
        // top (20 - 3) div 2 = 8.
        const int nl = lefts[(d - 1) % 3], nt = tops[(d - 1) / 3];
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool in = x >= nl && x < nl + 5 && y >= nt && y < nt + 3;
                const TColor expected = in ? RGBColor(x - nl + 2, y - nt + 3, 9) : clWhite;
                ASSERT_EQ(TColor(page.GetPixels(x, y)), expected) << "direction " << d << " at " << x << "," << y;
            }
    }
    TVelDIB page = Page(10, 10);
    EXPECT_THROW(ShiftContent(page, TRect{0, 0, 10, 10}, 0), std::invalid_argument);
}

TEST(CenteringArrow, MarkInItsNinth)
{
    using S = TSegment;
    // A cell is the middle ninth of a third of the page. With a height of 99 the unit is 11, so
    // row 2 spans 77 to 88.
    EXPECT_EQ(CenteringCell(90, 90, 1), (TRect{10, 10, 20, 20}));
    EXPECT_EQ(CenteringCell(90, 99, 9), (TRect{70, 77, 80, 88}));
    // The tip and its two head strokes sit at the cell corner or edge midpoint the direction
    // names. Direction 5 is a cross, and 10 gives nothing.
    EXPECT_EQ(CenteringArrow(90, 90, 1),
              (std::vector<S>{{{10, 10}, {20, 20}}, {{10, 10}, {10, 20}}, {{10, 10}, {20, 10}}}));
    EXPECT_EQ(CenteringArrow(90, 90, 3),
              (std::vector<S>{{{70, 20}, {80, 10}}, {{80, 10}, {80, 20}}, {{70, 10}, {80, 10}}}));
    EXPECT_EQ(CenteringArrow(90, 90, 5), (std::vector<S>{{{40, 40}, {50, 50}}, {{40, 50}, {50, 40}}}));
    EXPECT_EQ(CenteringArrow(90, 90, 8),
              (std::vector<S>{{{45, 70}, {45, 80}}, {{40, 70}, {45, 80}}, {{45, 80}, {50, 70}}}));
    EXPECT_EQ(CenteringArrow(90, 90, 6),
              (std::vector<S>{{{70, 45}, {80, 45}}, {{70, 40}, {80, 45}}, {{80, 45}, {70, 50}}}));
    EXPECT_TRUE(CenteringArrow(90, 90, 10).empty());
}
