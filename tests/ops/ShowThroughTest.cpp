/*
 * Checks where the show-through window falls and how SampleWhiteLimit rewrites a page from it. The
 * window is the 11 × 11 square around a point, inclusive and cut to the page. The limit is the
 * darkest red in the window minus one. Afterwards, every pixel of the whole page whose red is
 * above the limit is white and every pixel with red 0 is black. A window wholly off the page
 * returns -1 and writes nothing.
 */
#include "ops/ShowThrough.h"

#include "PageFixtures.h"

#include <gtest/gtest.h>

using namespace pagetest;

// The window spans p ± 5 on each axis, cut at 0 and at width−1 or height−1. For example, (2, 3)
// would reach −3 and −2 and is cut to 0.
TEST(ShowThroughWindow, ElevenByElevenCutAtTheEdges)
{
    struct Case {
        TPoint p;
        TRect window; // inclusive
    };
    const Case cases[] = {
        {{2, 3}, {0, 0, 10, 10}},
        {{50, 40}, {45, 35, 55, 45}},
        {{97, 58}, {92, 53, 99, 59}}, // within 5 of the right and bottom edges
        {{99, 59}, {94, 54, 99, 59}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShowThroughWindow(100, 60, c.p), c.window) << c.p.x << "," << c.p.y;
}

// The window at (20, 20) spans 15..25 on both axes, so (24, 16) is inside and (35, 35) is not.
TEST(SampleWhiteLimit, DarkestRedInTheWindowSetsTheLimit)
{
    // Window at (20, 20): the darkest red there is 230 at (24, 16).
    TVelDIB page = PageOf(40, 40, [](int x, int y) -> TColor {
        if (x == 24 && y == 16)
            return GrayColor(230);
        if (x == 35 && y == 35)
            return GrayColor(100); // outside the window: a darker pixel that is not sampled
        if (x == 2 && y == 2)
            return RGBColor(0, 0, 255); // saturated blue: red 0
        if (x == 3 && y == 2)
            return RGBColor(229, 255, 255);
        if (x == 4 && y == 2)
            return RGBColor(240, 0, 0);
        return GrayColor(245);
    });
    const int limit = SampleWhiteLimit(page, ShowThroughWindow(40, 40, TPoint{20, 20}));
    EXPECT_EQ(limit, 229);
    EXPECT_EQ(TColor(page.GetPixels(24, 16)), clWhite); // red 230 > 229
    // (0, 0) lies outside the window but has red 245 > 229: the rewrite covers the whole page, not
    // just the window.
    EXPECT_EQ(TColor(page.GetPixels(0, 0)), clWhite);
    EXPECT_EQ(TColor(page.GetPixels(35, 35)), GrayColor(100)); // untouched
    // Red 0 turns black even outside the window, whatever the green and blue.
    EXPECT_EQ(TColor(page.GetPixels(2, 2)), clBlack);          // only red is compared
    // Red 229 equals the limit and is not above it, so the pixel stays.
    EXPECT_EQ(TColor(page.GetPixels(3, 2)), RGBColor(229, 255, 255));
    EXPECT_EQ(TColor(page.GetPixels(4, 2)), clWhite);
}

TEST(SampleWhiteLimit, RedZeroInTheWindowStoresLimit255)
{
    TVelDIB page = PageOf(30, 30, [](int x, int y) -> TColor {
        if (x == 10 && y == 10)
            return clBlack;
        return GrayColor((x * 7 + y * 3) % 256);
    });
    // The window at (12, 12) spans 7..17 and holds the black pixel at (10, 10), so the darkest red
    // is 0.
    EXPECT_EQ(SampleWhiteLimit(page, ShowThroughWindow(30, 30, TPoint{12, 12})), 255);
    // Everything with red above -1 turned white, then red 0 turned black.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool wasZero = (x == 10 && y == 10) || (x * 7 + y * 3) % 256 == 0;
            EXPECT_EQ(TColor(page.GetPixels(x, y)), wasZero ? clBlack : clWhite) << x << "," << y;
        }
}

TEST(SampleWhiteLimit, WindowBesideThePageChangesNothing)
{
    // (40, 3) puts the window at x 35..45, wholly right of a page 20 pixels wide.
    TVelDIB page = Page(20, 20, clBlack);
    const TVelDIB before = page;
    EXPECT_EQ(SampleWhiteLimit(page, ShowThroughWindow(20, 20, TPoint{40, 3})), -1);
    // Sharing the store with the earlier copy shows that no pixel was written.
    EXPECT_TRUE(page.SharesStoreWith(before));
}
