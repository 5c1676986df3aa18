#include "ops/Slits.h"

#include "PageFixtures.h"

#include <gtest/gtest.h>

using namespace pagetest;

TEST(RemoveSlits, OneColumnRectRewritesThatColumnGrayFromBlue)
{
    TVelDIB page = PageOf(6, 5, [](int x, int y) { return RGBColor(10 * x, 200, 40 + y + x); });
    RemoveSlits(page, TRect{3, 1, 3, 2});
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const TColor expected = x == 3 ? GrayColor(40 + y + 3) : RGBColor(10 * x, 200, 40 + y + x);
            EXPECT_EQ(TColor(page.GetPixels(x, y)), expected) << x << "," << y;
        }
}

TEST(RemoveSlits, StreakIsLiftedOverTheWholeHeightAndClamped)
{
    // Paper 240 with a streak 20 darker in column 4; print (level 250 in the
    // streak's column, i.e. ink-free paper of a brighter sheet) below the sample.
    TVelDIB page = PageOf(10, 30, [](int x, int y) -> TColor {
        int v = x == 4 ? 220 : 240;
        if (y >= 20 && x == 4)
            v = y == 25 ? 250 : 30; // print crossing the streak, and a value that would pass 255
        return GrayColor(v);
    });
    const TRect sample{2, 2, 7, 9}; // inclusive
    RemoveSlits(page, sample);
    for (int y = 0; y < 30; ++y) {
        const int streak = page.GetPixels(4, y) & 0xFF;
        if (y < 20)
            EXPECT_EQ(streak, 240) << y;
        else
            EXPECT_EQ(streak, y == 25 ? 255 : 50) << y;
        EXPECT_EQ(TColor(page.GetPixels(3, y)), GrayColor(240));
    }
    // Repeating on the same rectangle finds all columns equal.
    const TVelDIB once = page;
    RemoveSlits(page, sample);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(page.GetPixels(x, y), once.GetPixels(x, y));
}

TEST(RemoveSlits, MeansAreTruncatedPerColumnAndOtherColumnsStay)
{
    // Column 1 rows 0..1: (101 + 102) div 2 = 101; column 2: 104; corr 3 and 0.
    TVelDIB page = PageOf(4, 3, [](int x, int y) -> TColor {
        const int values[3][4] = {{9, 101, 104, 7}, {9, 102, 104, 7}, {9, 50, 60, 7}};
        return RGBColor(1, 2, values[y][x]);
    });
    RemoveSlits(page, TRect{2, 1, 1, 0}); // corners in reverse order
    EXPECT_EQ(TColor(page.GetPixels(1, 2)), GrayColor(53));
    EXPECT_EQ(TColor(page.GetPixels(2, 2)), GrayColor(60));
    EXPECT_EQ(TColor(page.GetPixels(0, 0)), RGBColor(1, 2, 9));
    EXPECT_EQ(TColor(page.GetPixels(3, 1)), RGBColor(1, 2, 7));
}
