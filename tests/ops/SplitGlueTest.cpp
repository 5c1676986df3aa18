/*
 * Checks page splitting and gluing. SplitRects cuts a page at a point, in rows or in columns, into
 * the part kept and the rest, and refuses a cut on the first or last line. The name helpers put a
 * suffix before the extension. GlueCompose places two pages side by side, centring the shorter one
 * on a background chosen by GlueBgColor.
 */
#include "ops/SplitGlue.h"

#include "PageFixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace pagetest;

// Horizontal mode cuts at the point's row 600 and vertical mode at its column 999. "Yes" keeps the
// top part in horizontal mode and the right part in vertical mode, and "no" swaps keep and rest.
TEST(SplitRects, ModesAndAnswers)
{
    struct Case {
        bool horizontalMode;
        bool yes;
        TRect keep, rest;
    };
    const TPoint p{999, 600};
    const Case cases[] = {
        {true, true, {0, 0, 2000, 600}, {0, 601, 2000, 1400}},
        {true, false, {0, 601, 2000, 1400}, {0, 0, 2000, 600}},
        {false, true, {1000, 0, 2000, 1400}, {0, 0, 999, 1400}},
        {false, false, {0, 0, 999, 1400}, {1000, 0, 2000, 1400}},
    };
    for (const Case& c : cases) {
        const auto r = SplitRects(2000, 1400, p, c.horizontalMode, c.yes);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->keep, c.keep) << c.horizontalMode << c.yes;
        EXPECT_EQ(r->rest, c.rest) << c.horizontalMode << c.yes;
    }
}

TEST(SplitRects, SplitOnTheFirstOrLastLineIsRefused)
{
    // Column 0 and column 1999 are the page's first and last columns, so either cut would leave
    // one side empty, and the split is refused.
    EXPECT_FALSE(SplitRects(2000, 1400, {0, 700}, false, true));
    EXPECT_FALSE(SplitRects(2000, 1400, {1999, 700}, false, false));
    // x 5000 is clamped to column 1999, the last one, and so is refused like it.
    EXPECT_FALSE(SplitRects(2000, 1400, {5000, 700}, false, true)); // clamped to the last column
    EXPECT_FALSE(SplitRects(2000, 1400, {700, 0}, true, true));
    EXPECT_FALSE(SplitRects(2000, 1400, {700, 1399}, true, false));
    // (1, 1398) is one line inside each edge and is accepted in both modes.
    EXPECT_TRUE(SplitRects(2000, 1400, {1, 1398}, true, true));
    EXPECT_TRUE(SplitRects(2000, 1400, {1, 1398}, false, true));
}

// Only the last dot of the file name starts the extension. A dot in a directory name, as in vol.2,
// is not taken for one. Glued pages get '_' where split parts get the letter.
TEST(SplitNames, SuffixGoesBeforeTheExtension)
{
    struct Case {
        const char* source;
        const char* a;
        const char* glued;
    };
    const Case cases[] = {
        {"/scans/p001.png", "/scans/p001a.png", "/scans/p001_.png"},
        {"/scans/vol.2/p001", "/scans/vol.2/p001a", "/scans/vol.2/p001_"},
        {"p.001.jpg", "p.001a.jpg", "p.001_.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitPartName(QString::fromUtf8(c.source), QLatin1Char('a')), QString::fromUtf8(c.a));
        EXPECT_EQ(GluedName(QString::fromUtf8(c.source)), QString::fromUtf8(c.glued));
    }
    EXPECT_EQ(SplitPartName(QStringLiteral("/s/p001.png"), QLatin1Char('b')), QStringLiteral("/s/p001b.png"));
}

TEST(GlueCompose, ShorterPageIsCentredAndStatesPlaceThePages)
{
    const TVelDIB first = Page(1000, 1400, RGBColor(10, 0, 0));
    const TVelDIB second = Page(1000, 1300, RGBColor(20, 0, 0));
    const TColor bg = RGBColor(1, 2, 3);

    // State 3 (Yes): the second page (the current one) on the left.
    const TVelDIB r3 = GlueCompose(first, second, 3, bg);
    // The width is the sum of the widths and the height is the taller page's. The 1300-row page is
    // centred with (1400 − 1300)/2 = 50 rows of background above and below.
    ASSERT_EQ(r3.Width(), 2000);
    ASSERT_EQ(r3.Height(), 1400);
    EXPECT_TRUE(AllOf(r3, TRect{0, 50, 1000, 1350}, RGBColor(20, 0, 0)));
    EXPECT_TRUE(AllOf(r3, TRect{0, 0, 1000, 50}, bg));
    EXPECT_TRUE(AllOf(r3, TRect{0, 1350, 1000, 1400}, bg));
    EXPECT_TRUE(AllOf(r3, TRect{1000, 0, 2000, 1400}, RGBColor(10, 0, 0)));

    // State 4 (No): the first page on the left.
    const TVelDIB r4 = GlueCompose(first, second, 4, bg);
    EXPECT_TRUE(AllOf(r4, TRect{0, 0, 1000, 1400}, RGBColor(10, 0, 0)));
    EXPECT_TRUE(AllOf(r4, TRect{1000, 50, 2000, 1350}, RGBColor(20, 0, 0)));
    EXPECT_TRUE(AllOf(r4, TRect{1000, 1350, 2000, 1400}, bg));

    // Odd difference: (1400 - 1301) div 2 = 49 rows above.
    const TVelDIB r = GlueCompose(first, Page(3, 1301, clBlack), 4, clWhite);
    // The 3-wide page sits at x 1000..1002, so column 1001 runs through it. Its rows are 49..1349.
    EXPECT_EQ(TColor(r.GetPixels(1001, 48)), clWhite);
    EXPECT_EQ(TColor(r.GetPixels(1001, 49)), clBlack);
    EXPECT_EQ(TColor(r.GetPixels(1001, 1349)), clBlack);
    EXPECT_EQ(TColor(r.GetPixels(1001, 1350)), clWhite);

    // State 1 places no pages and throws invalid_argument.
    EXPECT_THROW(GlueCompose(first, second, 1, bg), std::invalid_argument);
    // Gluing two pages 40000 wide throws EOutOfResources rather than returning an image.
    EXPECT_THROW(GlueCompose(Page(40000, 2), Page(40000, 2), 3, bg), EOutOfResources);
}

TEST(GlueBgColor, PickColourStaysAsItIs)
{
    const TColor pick = RGBColor(200, 10, 10);
    // Mode 0 gives white, 1 black, and 2 the picked colour unchanged.
    EXPECT_EQ(GlueBgColor(0, pick), clWhite);
    EXPECT_EQ(GlueBgColor(1, pick), clBlack);
    EXPECT_EQ(GlueBgColor(2, pick), pick);
}
