/*
 * Tests the trimming operations: cropping to a rectangle that may reach past the page, fixed-size
 * frames at nine positions, root-two trims, the choice of fill colour, and the automatic border
 * trim. Pages carry their coordinates in their colours, so a test can tell exactly which source
 * pixel landed where. The automatic trim is checked against a plain per-pixel reimplementation of
 * its rule on hand-built pages and on random ones.
 */
#include "ops/Trimming.h"

#include "PageFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace pagetest;

namespace
{

// The page with (x, y) encoded in its colour, so copies can be traced.
TVelDIB Coded(int W, int H)
{
    // Red holds the low byte of x, green the low byte of y, and blue the high bits of both, so
    // pages up to 4096 pixels each way stay distinct; CodeOf must use the same formula.
    return PageOf(W, H, [](int x, int y) { return RGBColor(x & 0xFF, y & 0xFF, ((x >> 8) << 4) | (y >> 8)); });
}
TColor CodeOf(int x, int y)
{
    return RGBColor(x & 0xFF, y & 0xFF, ((x >> 8) << 4) | (y >> 8));
}

} // namespace

TEST(CropToRect, FrameReachingPastTheLeftAndBottomShowsTheFill)
{
    TVelDIB page = Coded(1000, 1400);
    // The rect runs from x -100 and down to y 1450, so 100 columns on the left and 50 rows at the
    // bottom have no source and get the fill.
    CropToRect(page, TRect{-100, 50, 900, 1450}, clWhite);
    ASSERT_EQ(page.Width(), 1000);
    ASSERT_EQ(page.Height(), 1400);
    EXPECT_TRUE(AllOf(page, TRect{0, 0, 100, 1400}, clWhite));
    EXPECT_TRUE(AllOf(page, TRect{0, 1350, 1000, 1400}, clWhite));
    EXPECT_EQ(TColor(page.GetPixels(100, 0)), CodeOf(0, 50));
    EXPECT_EQ(TColor(page.GetPixels(999, 1349)), CodeOf(899, 1399));
    // Target (500, 700) maps back to source (500 - 100, 700 + 50).
    EXPECT_EQ(TColor(page.GetPixels(500, 700)), CodeOf(400, 750));
}

TEST(CropToRect, RectWhollyOutsideIsAllFill)
{
    TVelDIB page = Coded(50, 40);
    const TColor fill = RGBColor(1, 2, 3);
    // The result takes the rect's 20 x 20 size even though none of it overlaps the page.
    CropToRect(page, TRect{60, -30, 80, -10}, fill);
    EXPECT_EQ(page.Width(), 20);
    EXPECT_EQ(page.Height(), 20);
    EXPECT_TRUE(AllOf(page, TRect{0, 0, 20, 20}, fill));
}

TEST(CropToRect, EmptyOrHugeRectChangesNothing)
{
    TVelDIB page = Coded(30, 20);
    const TVelDIB before = page;
    EXPECT_THROW(CropToRect(page, TRect{5, 5, 5, 10}, clBlack), EVelDIBInvalidDIBPara);
    EXPECT_THROW(CropToRect(page, TRect{0, 0, 100000, 100000}, clBlack), EOutOfResources);
    // Both failures throw before touching the page, which still shares its storage.
    EXPECT_TRUE(page.SharesStoreWith(before));
}

TEST(FixedTrim, FramePositions)
{
    struct Case {
        int W, H, w, h, position, x, y;
    };
    // Positions 1..9 run left to right, then top to bottom. With 200 spare columns and 400 spare
    // rows, 2 gives (100, 0) and 6 gives (200, 200). In any direction where the frame is larger
    // than the page, that coordinate is 0.
    const Case cases[] = {
        {1000, 1600, 1200, 1700, 5, 0, 0}, // page smaller both ways
        {1000, 1400, 800, 1000, 9, 200, 400}, {1000, 1400, 800, 1000, 1, 0, 0},
        {1000, 1400, 800, 1000, 2, 100, 0},   {1000, 1400, 800, 1000, 6, 200, 200},
        {1000, 1400, 800, 1000, 7, 0, 400},   {1000, 1400, 1200, 1000, 9, 0, 400}, // too narrow only
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FixedFramePosition(c.W, c.H, c.w, c.h, c.position), (TPoint{c.x, c.y}))
            << c.W << "x" << c.H << " frame " << c.w << "x" << c.h << " at " << c.position;
    }
}

TEST(FixedTrim, LargerFrameGetsWhiteRightAndBottom)
{
    TVelDIB page = Page(1000, 1600, clBlack);
    const TPoint at = FixedFramePosition(1000, 1600, 1200, 1700, 5);
    // The page stays at the top-left and the extra 200 columns and 100 rows are filled with white.
    CropFixed(page, 1200, 1700, at.x, at.y);
    ASSERT_EQ(page.Width(), 1200);
    ASSERT_EQ(page.Height(), 1700);
    EXPECT_TRUE(AllOf(page, TRect{0, 0, 1000, 1600}, clBlack));
    EXPECT_TRUE(AllOf(page, TRect{1000, 0, 1200, 1700}, clWhite));
    EXPECT_TRUE(AllOf(page, TRect{0, 1600, 1200, 1700}, clWhite));
}

TEST(RootTwoTrim, KeepsTheClickedSide)
{
    // A click at x 2000 is past W / 2 = 1414, so the kept 1418 columns end at the right edge,
    // starting at 1410.
    EXPECT_EQ(RootTwoRect(2828, 2000, 2000), (TRect{1410, 0, 2828, 2000}));
    EXPECT_EQ(RootTwoRect(2828, 2000, 1414), (TRect{0, 0, 1418, 2000})); // W div 2 < x is strict

    TVelDIB page = Coded(2828, 2000);
    RootTwoTrim(page, 2000);
    ASSERT_EQ(page.Width(), 1418);
    EXPECT_EQ(TColor(page.GetPixels(0, 7)), CodeOf(1410, 7));
    EXPECT_EQ(TColor(page.GetPixels(1417, 1999)), CodeOf(2827, 1999));

    // A page narrower than n: black on the side away from the kept edge.
    TVelDIB narrow = Page(1000, 2000, clWhite);
    // 900 is past 1000 / 2, so the right edge is kept: 418 black columns are added on the left.
    RootTwoTrim(narrow, 900);
    ASSERT_EQ(narrow.Width(), 1418);
    EXPECT_TRUE(AllOf(narrow, TRect{0, 0, 418, 2000}, clBlack));
    EXPECT_TRUE(AllOf(narrow, TRect{418, 0, 1418, 2000}, clWhite));
}

TEST(TrimBgColor, SettingChoosesTheFill)
{
    const TColor pick = RGBColor(200, 100, 50);
    EXPECT_EQ(TrimBgColor(0, pick, true), clWhite);
    EXPECT_EQ(TrimBgColor(1, pick, false), clBlack);
    EXPECT_EQ(TrimBgColor(2, pick, true), pick);
    // Setting 2 without colour turns the pick to gray: (77·200 + 150·100 + 29·50) >> 8 = 31850 >>
    // 8 = 124.
    EXPECT_EQ(TrimBgColor(2, pick, false), GrayColor((77 * 200 + 150 * 100 + 29 * 50) >> 8));
    // Settings other than 0 and 1 fall back to the picked colour.
    EXPECT_EQ(TrimBgColor(7, pick, true), pick);
}

// ---------------------------------------------------------------------------
// Automatic border trim

namespace
{

// Straight per-pixel version of the rule, with the square root itself.
std::optional<TRect> OracleAutoTrim(const TVelDIB& page)
{
    const int W = page.Width(), H = page.Height();
    auto bright = [&](int x, int y) {
        const TColor c = TColor(page.GetPixels(x, y));
        const double v = double(RedOf(c)) * RedOf(c) + double(GreenOf(c)) * GreenOf(c) + double(BlueOf(c)) * BlueOf(c);
        // A pixel is bright when the truncated length of its RGB vector exceeds 150.
        return int(std::trunc(std::sqrt(v))) > 150;
    };
    // Integer thresholds: a 100-pixel page gives 3, and a row counts only with more than that many
    // bright pixels.
    const int cw = int(W * 3 / 100), ch = int(H * 3 / 100);
    auto rowContent = [&](int y) {
        int n = 0;
        for (int x = 0; x < W; ++x)
            n += bright(x, y);
        return n > cw;
    };
    auto colContent = [&](int x) {
        int n = 0;
        for (int y = 0; y < H; ++y)
            n += bright(x, y);
        return n > ch;
    };
    int top = -1, bottom = -1, left = -1, right = -1;
    for (int y = 0; y < H && top < 0; ++y)
        if (rowContent(y))
            top = y;
    for (int y = H - 1; y >= 0 && bottom < 0; --y)
        if (rowContent(y))
            bottom = y;
    for (int x = 0; x < W && left < 0; ++x)
        if (colContent(x))
            left = x;
    for (int x = W - 1; x >= 0 && right < 0; --x)
        if (colContent(x))
            right = x;
    // If no row counts then no column does either, so checking top and left covers the empty case;
    // a row that counts with no column that does still gives no trim.
    if (top < 0 || left < 0)
        return std::nullopt;
    // Five lines of margin before the content; since right and bottom are inclusive, adding 5 as
    // the exclusive end keeps four after.
    TRect r{std::max(left - 5, 0), std::max(top - 5, 0), std::min(right + 5, W), std::min(bottom + 5, H)};
    // A result equal to the whole page counts as no trim.
    if (r.Width() == W && r.Height() == H)
        return std::nullopt;
    return r;
}

bool SamePixels(const TVelDIB& a, const TVelDIB& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.GetPixels(x, y) != b.GetPixels(x, y))
                return false;
    return true;
}

} // namespace

TEST(AutoTrimBorder, BrightTestEqualsTheSquareRootRuleForEveryColour)
{
    int mismatches = 0;
    // Covers all 16,777,216 colours, so the fast bright test must agree everywhere.
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                const bool expected = int(std::sqrt(double(r * r + g * g + b * b))) > 150;
                mismatches += bool(AutoTrimBright(std::uint16_t(r), std::uint16_t(g), std::uint16_t(b))) != expected;
            }
    EXPECT_EQ(mismatches, 0);
}

TEST(AutoTrimBorder, KeepsFiveLinesBeforeAndFourAfterTheContent)
{
    TVelDIB page = Page(200, 100, clBlack);
    Fill(page, TRect{20, 10, 180, 90}, clWhite); // content rows 10..89, columns 20..179
    // cw = 6, ch = 3: content rows 10..89 and columns 20..179 give the rect (15, 5, 184, 94),
    // which is 169 x 89.
    EXPECT_TRUE(AutoTrimBorder(page));
    ASSERT_EQ(page.Width(), 184 - 15);
    ASSERT_EQ(page.Height(), 94 - 5);
    EXPECT_TRUE(AllOf(page, TRect{0, 0, 169, 5}, clBlack));
    EXPECT_TRUE(AllOf(page, TRect{0, 0, 5, 89}, clBlack));
    EXPECT_TRUE(AllOf(page, TRect{5, 5, 165, 85}, clWhite));
    EXPECT_TRUE(AllOf(page, TRect{165, 0, 169, 89}, clBlack)); // four columns after the last
    EXPECT_TRUE(AllOf(page, TRect{0, 85, 169, 89}, clBlack));
}

TEST(AutoTrimBorder, RowWithExactlyCwBrightPixelsIsNotContent)
{
    // 100 x 100: cw = ch = 3.  A bright block at rows/columns 40..59 and a
    // stray row 20 with `stray` bright pixels.
    struct Case {
        int stray;
        int expectedTop;
    };
    // Three bright pixels equal cw, so row 20 is ignored and the top is 40 - 5 = 35, for a height
    // of 64 - 35 = 29. With four it counts, giving 20 - 5 = 15 and a height of 49.
    for (const Case c : {Case{3, 35}, Case{4, 15}}) {
        TVelDIB page = Page(100, 100, clBlack);
        Fill(page, TRect{40, 40, 60, 60}, clWhite);
        Fill(page, TRect{40, 20, 40 + c.stray, 21}, RGBColor(151, 0, 0)); // brightness exactly 151
        ASSERT_TRUE(AutoTrimBorder(page));
        EXPECT_EQ(page.Height(), 64 - c.expectedTop) << c.stray;
    }
}

TEST(AutoTrimBorder, NothingToCutLeavesThePage)
{
    // White makes every row content, so the trim rect is the whole page; black and (150, 17, 0),
    // at 150.96, have no bright pixels.
    for (TColor colour : {clWhite, clBlack, RGBColor(150, 17, 0) /* brightness 150.96 */}) {
        TVelDIB page = Page(120, 90, colour);
        const TVelDIB before = page;
        EXPECT_FALSE(AutoTrimBorder(page));
        EXPECT_TRUE(page.SharesStoreWith(before));
    }
}

TEST(AutoTrimBorder, MatchesThePerPixelRuleOnRandomPages)
{
    std::mt19937 rng(7);
    int cut = 0;
    for (int round = 0; round < 40; ++round) {
        // Pages are 40..99 pixels each way, so cw and ch are 1 or 2.
        const int W = 40 + int(rng() % 60), H = 40 + int(rng() % 60);
        // A dark page with a brighter block and noise straddling the threshold.
        int bx0 = int(rng() % W), by0 = int(rng() % H);
        // The block ends at least one pixel after its start and never past the page.
        int bx1 = bx0 + int(rng() % (W - bx0)) + 1, by1 = by0 + int(rng() % (H - by0)) + 1;
        if (round % 4 == 0)
            bx0 = by0 = 0, bx1 = W, by1 = H; // content up to every edge
        const TColor near[] = {
            RGBColor(151, 0, 0), RGBColor(150, 17, 0), RGBColor(88, 88, 88), RGBColor(87, 87, 87), clBlack, clWhite};
        TVelDIB page = PageOf(W, H, [&](int x, int y) {
            const bool inBlock = x >= bx0 && x < bx1 && y >= by0 && y < by1;
            const TColor noise = near[rng() % 6];
            return inBlock ? ((rng() % 8) ? clWhite : noise) : ((rng() % 64) ? clBlack : noise);
        });
        const std::optional<TRect> expected = OracleAutoTrim(page);
        TVelDIB oracle = page;
        // The oracle crops with black fill, so an equal page also proves the fill and the exact
        // rect.
        if (expected)
            CropToRect(oracle, *expected, clBlack);
        EXPECT_EQ(AutoTrimBorder(page), expected.has_value()) << round;
        EXPECT_TRUE(SamePixels(page, oracle)) << round;
        cut += expected.has_value();
    }
    // A fixed seed keeps the outcomes repeatable; the bounds show both trimmed and untrimmed pages
    // occur.
    EXPECT_GT(cut, 10); // the pages exercise both outcomes
    EXPECT_LT(cut, 40);
}
