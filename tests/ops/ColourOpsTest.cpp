#include "ops/ColourOps.h"

#include "OpsTestUtil.h"

#include <gtest/gtest.h>

using namespace opstest;

TEST(Grayscale, ConvertsByLumaOrRedAndMarksThePageGray)
{
    struct Case {
        TColor in;
        bool dropRed;
        int gray;
    };
    const Case cases[] = {
        {RGBColor(255, 0, 0), false, 76},   {RGBColor(0, 255, 0), false, 149}, {RGBColor(0, 0, 255), false, 28},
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

TEST(Grayscale, WritesOnlyItsOwnCopyOfASharedStore)
{
    TVelDIB page = FlatPage(4, 4, RGBColor(255, 0, 0));
    TVelDIB undo;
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
    EXPECT_THROW(GrayscalePage(page, false, cls), EVelDIBBadDIBType);
    EXPECT_EQ(cls, (TPageClass{true, 24}));
}

TEST(GrayPlusRed, KeepsTheRedExcessOverAGrayLevel)
{
    const std::pair<TColor, TColor> cases[] = {
        {RGBColor(100, 200, 50), RGBColor(175, 175, 175)}, {RGBColor(230, 200, 50), RGBColor(230, 175, 175)},
        {RGBColor(255, 255, 0), RGBColor(255, 214, 214)},  {RGBColor(255, 0, 0), RGBColor(255, 0, 0)},
        {GrayColor(255), GrayColor(255)},                  {GrayColor(93), GrayColor(93)},
    };
    TVelDIB page = MakePage(6, 1, [&](int x, int) { return cases[x].first; });
    GrayPlusRedPage(page);
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(Px(page, x, 0), cases[x].second) << x;
}
