/*
 * Checks the page's outer-frame search against a per-pixel oracle of its rule, then the two
 * painting helpers. By that rule each side starts at a fixed line (a tenth of the height for top
 * and bottom, a fifth of the width for left and right) and walks outward to the first row or
 * column with fewer non-white pixels than a fiftieth of the page's size. OuterFrameStrips turns
 * the found box into strips between it and the page's edges, PaintWhiteStrip whitens from a line
 * to its nearer edge, and PaintRectangle fills a box including both corners.
 */
#include "ops/OuterFrame.h"

#include "ops/PageRows.h"

#include "PageFixtures.h"

#include <gtest/gtest.h>

using namespace pagetest;

namespace
{

// Per-pixel version of the frame search.
TRect OracleOuterFrame(const TVelDIB& page)
{
    const int W = page.Width(), H = page.Height();
    TRect box{0, 0, W, H};
    // Only exact white is paper: a level of 254 in any channel already counts as dirt.
    auto dirty = [&](int x, int y) { return TColor(page.GetPixels(x, y)) != 0xFFFFFFu; };
    auto rowCount = [&](int y) {
        int n = 0;
        // Both ends are inclusive: on a 1000 wide page x runs 100..900, 801 pixels.
        for (int x = W / 10; x <= 9 * W / 10; ++x)
            n += dirty(x, y);
        return n;
    };
    auto colCount = [&](int x) {
        int n = 0;
        for (int y = H / 10; y <= 9 * H / 10; ++y)
            n += dirty(x, y);
        return n;
    };
    // The first row under the threshold becomes the edge; a side that finds none keeps the page's
    // edge from the box's initial value.
    for (int y = H / 10; y >= 0; --y)
        if (rowCount(y) < W / 50) {
            box.top = y;
            break;
        }
    for (int y = 9 * H / 10; y < H; ++y)
        if (rowCount(y) < W / 50) {
            box.bottom = y;
            break;
        }
    for (int x = W / 5; x >= 0; --x)
        if (colCount(x) < H / 50) {
            box.left = x;
            break;
        }
    for (int x = 4 * W / 5; x < W; ++x)
        if (colCount(x) < H / 50) {
            box.right = x;
            break;
        }
    return box;
}

} // namespace

TEST(DetectOuterFrame, WhitePageGivesTheFourSearchStarts)
{
    const TVelDIB page = Page(1000, 800);
    const TRect box = DetectOuterFrame(page);
    // On white paper every start line passes at once: top 800/10 = 80, bottom 720, left 1000/5 =
    // 200, right 4000/5 = 800.
    EXPECT_EQ(box, (TRect{200, 80, 800, 720}));
    const std::vector<TRect> strips = OuterFrameStrips(box, 1000, 800);
    // Strips come in the order top, left, bottom, right, each spanning the whole page along its
    // length.
    const std::vector<TRect> expected = {{0, 0, 1000, 80}, {0, 0, 200, 800}, {0, 720, 1000, 800}, {800, 0, 1000, 800}};
    EXPECT_EQ(strips, expected);
}

TEST(DetectOuterFrame, PageUnderFiftyPixelsNeverFindsThatDirection)
{
    // W div 50 = 0: no row count is below 0, so top and bottom stay at the edges.
    EXPECT_EQ(DetectOuterFrame(Page(49, 100)), (TRect{9, 0, 39, 100}));
    // Here H div 50 = 0 blocks left and right instead; top and bottom are the starts 49/10 = 4 and
    // 9*49/10 = 44.
    EXPECT_EQ(DetectOuterFrame(Page(100, 49)), (TRect{0, 4, 100, 44}));
    // A box covering the whole page leaves no strip.
    EXPECT_TRUE(OuterFrameStrips(TRect{0, 0, 30, 20}, 30, 20).empty());
    // One pixel wide: the left and right searches share column 0, counted once
    // (1 dirty pixel is below H div 50 = 2).
    TVelDIB thin = Page(1, 100);
    Fill(thin, TRect{0, 50, 1, 51}, clBlack);
    // W/5 and 4W/5 are both 0, so left and right meet at column 0.
    EXPECT_EQ(DetectOuterFrame(thin), (TRect{0, 0, 0, 100}));
}

TEST(DetectOuterFrame, NearWhiteIsDirtAndTheCountMustStayBelowTheThreshold)
{
    // 500 x 500: rows 0..59 dark except row 30; W div 50 = 10, counted over x 50..450.
    struct Case {
        const char* what;
        TColor rowColour;
        int dirtyPixels; // put into row 30 after painting it
        int expectedTop;
    };
    const Case cases[] = {
        {"white line", clWhite, 0, 30},
        {"near-white line", RGBColor(254, 254, 254), 0, 0},
        {"9 dirty pixels", clWhite, 9, 30},
        {"10 dirty pixels", clWhite, 10, 0},
    };
    for (const Case& c : cases) {
        TVelDIB page = Page(500, 500);
        Fill(page, TRect{0, 0, 500, 60}, GrayColor(40));
        Fill(page, TRect{0, 30, 500, 31}, c.rowColour);
        // Zero width in the first two cases, so row 30 keeps only the colour painted above.
        Fill(page, TRect{100, 30, 100 + c.dirtyPixels, 31}, clBlack);
        EXPECT_EQ(DetectOuterFrame(page).top, c.expectedTop) << c.what;
    }
}

TEST(DetectOuterFrame, MatchesThePerPixelRuleOnRandomPages)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        const int W = 20 + int(rng() % 200), H = 20 + int(rng() % 200);
        // Margins reach up to a quarter of the height and a third of the width; three quarters of
        // their pixels get a random grey.
        const int mt = int(rng() % (H / 4 + 1)), mb = int(rng() % (H / 4 + 1));
        const int ml = int(rng() % (W / 3 + 1)), mr = int(rng() % (W / 3 + 1));
        const TVelDIB page = PageOf(W, H, [&](int x, int y) -> TColor {
            const bool margin = y < mt || y >= H - mb || x < ml || x >= W - mr;
            if (margin && rng() % 4)
                return GrayColor(int(rng() % 256));
            // About one pixel in sixty is 254 blue, so dirt also falls inside the page and tests
            // the exact-white rule.
            return rng() % 60 ? clWhite : RGBColor(255, 255, 254);
        });
        EXPECT_EQ(DetectOuterFrame(page), OracleOuterFrame(page)) << round;
    }
}

TEST(PaintWhiteStrip, StripBetweenLineAndNearerEdge)
{
    struct Case {
        bool vertical;
        TPoint p;
        TRect painted;
    };
    const Case cases[] = {
        {true, {50, 7}, {50, 0, 100, 60}}, // x = W div 2: the right half
        {true, {49, 7}, {0, 0, 49, 60}},     {false, {3, 20}, {0, 0, 100, 20}},
        {false, {3, 30}, {0, 30, 100, 60}},  {true, {-5, 7}, {0, 0, 0, 60}}, // outside: nothing
        {true, {130, 7}, {130, 0, 130, 60}}, {false, {3, 75}, {0, 75, 100, 75}},
    };
    for (const Case& c : cases) {
        TVelDIB page = Page(100, 60, clBlack);
        const TVelDIB before = page;
        const TRect r = PaintWhiteStrip(page, c.vertical, c.p);
        EXPECT_EQ(r.Width() * r.Height(), c.painted.Width() * c.painted.Height());
        // A line outside the page gives an empty rectangle, and the page must still share its
        // store with the copy taken before, so nothing was written.
        if (c.painted.Width() <= 0 || c.painted.Height() <= 0 || c.painted.left >= 100 || c.painted.top >= 60) {
            EXPECT_TRUE(page.SharesStoreWith(before));
            continue;
        }
        EXPECT_EQ(r, c.painted);
        // The page started black, so counting white pixels shows nothing outside the strip
        // changed.
        EXPECT_TRUE(AllOf(page, c.painted, clWhite));
        int white = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 100; ++x)
                white += TColor(page.GetPixels(x, y)) == clWhite;
        EXPECT_EQ(white, c.painted.Width() * c.painted.Height());
    }
}

TEST(PaintRectangle, BothCornersIncludedAfterNormalisingAndClamping)
{
    const TColor red = RGBColor(255, 0, 0);
    struct Case {
        int x0, y0, x1, y1;
        TRect filled;
    };
    const Case cases[] = {
        {10, 10, 10, 10, {10, 10, 11, 11}},
        {20, 15, 5, 2, {5, 2, 21, 16}},
        {-10, 25, 200, 400, {0, 25, 40, 30}},
    };
    for (const Case& c : cases) {
        TVelDIB page = Page(40, 30);
        // Corners are put in order, then clamped; (20,15)-(5,2) fills x 5..20 and y 2..15, so
        // right and bottom come out one past.
        EXPECT_EQ(PaintRectangle(page, c.x0, c.y0, c.x1, c.y1, red), c.filled);
        EXPECT_TRUE(AllOf(page, c.filled, red));
        int painted = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                painted += TColor(page.GetPixels(x, y)) == red;
        EXPECT_EQ(painted, c.filled.Width() * c.filled.Height());
    }
}
