/*
 * Checks the gray conversions against per-pixel formulas. Luma weights 77, 150 and 29 are summed
 * and shifted right by 8, or the red channel is kept alone, and either way the page class becomes
 * {false, 8}. GrayPlusRedPage keeps red above a gray level. The tests also cover row widths,
 * copy-on-write undo stores and non-24-bit pages.
 */
#include "ops/ColourOps.h"

#include "OpsTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace opstest;

TEST(Grayscale, ConvertsByLumaOrRedAndMarksThePageGray)
{
    struct Case {
        TColor in;
        bool dropRed;
        int gray;
    };
    // Pure red gives 77 * 255 >> 8 = 76, and white gives 256 * 255 >> 8 = 255. With dropRed the
    // result is the red channel alone.
    const Case cases[] = {
        {RGBColor(255, 0, 0), false, 76},      {RGBColor(0, 255, 0), false, 149},  {RGBColor(0, 0, 255), false, 28},
        {RGBColor(255, 255, 255), false, 255}, {RGBColor(200, 30, 30), true, 200}, {RGBColor(0, 255, 255), true, 0},
    };
    for (const Case& c : cases) {
        TVelDIB page = FlatPage(3, 2, c.in);
        TPageClass cls{true, 24};
        GrayscalePage(page, c.dropRed, cls);
        EXPECT_EQ(Px(page, 2, 1), GrayColor(c.gray)) << std::hex << c.in;
        EXPECT_EQ(cls, (TPageClass{false, 8}));
    }
}

TEST(ColourReduction, WholeRowsEqualThePixelFormulas)
{
    enum { Luma, Red, GrayRed };
    auto expected = [](int kind, TColor c) {
        const int r = RedOf(c), g = GreenOf(c), b = BlueOf(c);
        if (kind == Luma)
            return GrayColor((77 * r + 150 * g + 29 * b) >> 8);
        if (kind == Red)
            return GrayColor(r);
        const int v = (215 * g + 41 * b) >> 8;
        return RGBColor(std::max(r, v), v, v);
    };
    // widths around the 16- and 32-pixel steps of the row kernels
    for (int w : {1, 15, 16, 31, 32, 33, 64, 95, 130})
        for (int kind : {Luma, Red, GrayRed}) {
            // A width-based seed gives each width different random pixels that are still
            // repeatable.
            const TVelDIB src = RandomPage(w, 3, std::uint32_t(w));
            TVelDIB page = src;
            TPageClass cls;
            if (kind == GrayRed)
                GrayPlusRedPage(page);
            else
                GrayscalePage(page, kind == Red, cls);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(Px(page, x, y), expected(kind, Px(src, x, y)))
                        << w << " kind " << kind << " at " << x << "," << y;
        }
}

TEST(Grayscale, WritesOnlyItsOwnCopyOfASharedStore)
{
    TVelDIB page = FlatPage(4, 4, RGBColor(255, 0, 0));
    TVelDIB undo;
    // The undo copy shares storage with the page, so the conversion must not reach it.
    undo.Assign(page);
    TPageClass cls;
    GrayscalePage(page, false, cls);
    EXPECT_EQ(Px(undo, 0, 0), RGBColor(255, 0, 0));
    EXPECT_EQ(Px(page, 0, 0), GrayColor(76));
}

TEST(Grayscale, RefusesAPageThatIsNot24BitsAndLeavesTheClass)
{
    TVelDIB page = TVelDIB::Blank(4, 4, 8);
    TPageClass cls{true, 24};
    // The throw comes before the class is touched.
    EXPECT_THROW(GrayscalePage(page, false, cls), EVelDIBBadDIBType);
    EXPECT_EQ(cls, (TPageClass{true, 24}));
}

TEST(GrayPlusRed, KeepsTheRedExcessOverAGrayLevel)
{
    // The gray level is (215 * 200 + 41 * 50) >> 8 = 175. Red 100 lies below it, so red becomes
    // 175, while red 230 is kept.
    const std::pair<TColor, TColor> cases[] = {
        {RGBColor(100, 200, 50), RGBColor(175, 175, 175)},
        {RGBColor(230, 200, 50), RGBColor(230, 175, 175)},
        {RGBColor(255, 255, 0), RGBColor(255, 214, 214)},
        {RGBColor(255, 0, 0), RGBColor(255, 0, 0)},
        {GrayColor(255), GrayColor(255)},
        {GrayColor(93), GrayColor(93)},
    };
    TVelDIB page = MakePage(6, 1, [&](int x, int) { return cases[x].first; });
    GrayPlusRedPage(page);
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(Px(page, x, 0), cases[x].second) << x;
}
