// The skew estimate of a whole page and the precise rotation that turns a
// page by the angle found.
#include "ops/Skew.h"
#include "image/ImageFiles.h"
#include "ops/PageFixtures.h"
#include "ops/PicRound.h"
#include "support/RealScans.h"

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

namespace
{

// A page of text-like lines: words of dark strokes of random widths, in lines
// of a fixed pitch, on a light paper with a little noise.
TVelDIB TextPage(int w, int h, std::uint32_t seed = 7)
{
    std::mt19937 rng(seed);
    TVelDIB page = pagetest::Page(w, h, GrayColor(235));
    const int pitch = 24, glyph = 14;
    for (int top = h / 10; top + glyph < h - h / 10; top += pitch) {
        int x = w / 10;
        while (x < w - w / 10) {
            const int word = 20 + int(rng() % 80);
            for (int gx = x; gx < std::min(x + word, w - w / 10); gx += 6)
                if (rng() % 4)
                    pagetest::Fill(page, TRect{gx, top + int(rng() % 4), gx + 3, top + glyph}, GrayColor(30));
            x += word + 12;
        }
    }
    return page;
}

TEST(SkewEstimate, FindsTheTurnOfASyntheticPageOrSaysThereIsNone)
{
    const TVelDIB page = TextPage(900, 1200);
    for (double angle : {-4.2, -0.61, 0.37, 2.5}) {
        const TVelDIB turned = RotatePagePrecise(page, angle, clWhite, 0, 0);
        const TSkewEstimate e = EstimateSkew(turned);
        EXPECT_TRUE(e.found) << angle;
        EXPECT_NEAR(e.angle, angle, 0.05) << angle;
        EXPECT_GT(e.confidence, 0.5) << angle;
    }
    const TSkewEstimate straight = EstimateSkew(page);
    EXPECT_TRUE(!straight.found || straight.angle == 0.0);

    // nothing to go by: a blank page, a page of noise, a tiny page
    EXPECT_FALSE(EstimateSkew(pagetest::Page(600, 800, clWhite)).found);
    std::mt19937 rng(3);
    const TVelDIB noise = pagetest::PageOf(300, 400, [&](int, int) { return GrayColor(int(rng() % 256)); });
    const TSkewEstimate n = EstimateSkew(noise);
    EXPECT_FALSE(n.found) << n.confidence;
    EXPECT_EQ(n.angle, 0.0);
    EXPECT_FALSE(EstimateSkew(pagetest::Page(20, 20, clBlack)).found);
}

TEST(SkewEstimate, IgnoresTheStraightEdgesOfADarkSurround)
{
    // a text page turned by 1.5 degrees, then laid on black with the black's
    // edges along the image: the surround's edges say 0, the print 1.5
    const TVelDIB turned = RotatePagePrecise(TextPage(800, 1000), 1.5, clWhite, 0, 0);
    TVelDIB page = pagetest::Page(turned.Width() + 160, turned.Height() + 160, clBlack);
    for (int y = 0; y < turned.Height(); ++y)
        for (int x = 0; x < turned.Width(); ++x)
            page.SetPixels(x + 80, y + 80, turned.GetPixels(x, y));
    const TSkewEstimate e = EstimateSkew(page);
    ASSERT_TRUE(e.found);
    EXPECT_NEAR(e.angle, 1.5, 0.1);
}

// Real pages with text or frames, turned by known angles with the precise
// rotation: the estimate must be the applied angle plus the page's own skew
// within 0.1 degrees.  The own skew is the estimate of the page as scanned,
// checked against the range that two other estimators give for it.  Turned
// straight by its own skew, a page must be left alone.
struct TRealCase {
    const char* file;
    double ownLow, ownHigh; // the page's own skew by other estimators
};

class SkewOnRealPages : public ::testing::TestWithParam<TRealCase>
{
};

TEST_P(SkewOnRealPages, EstimateIsTheAppliedAnglePlusThePagesOwn)
{
    const TRealCase c = GetParam();
    const TVelDIB page = testdata::LoadRealScan(c.file);
    const TSkewEstimate own = EstimateSkew(page);
    ASSERT_TRUE(own.found) << c.file;
    EXPECT_GE(own.angle, c.ownLow - 0.15) << c.file;
    EXPECT_LE(own.angle, c.ownHigh + 0.15) << c.file;

    for (double applied : {-5.0, -1.7, 0.4, 5.0}) {
        const TVelDIB turned = RotatePagePrecise(page, applied, clWhite, 1, 0);
        const TSkewEstimate e = EstimateSkew(turned);
        EXPECT_TRUE(e.found) << c.file << " turned by " << applied;
        EXPECT_NEAR(e.angle, applied + own.angle, 0.1) << c.file << " turned by " << applied;
    }
    const TSkewEstimate straight = EstimateSkew(RotatePagePrecise(page, -own.angle, clWhite, 1, 0));
    EXPECT_TRUE(!straight.found || straight.angle == 0.0) << c.file << " straightened: " << straight.angle;
}

// Own skews: the published estimates of these scans (positive: the lines go
// down to the right).
INSTANTIATE_TEST_SUITE_P(Pages, SkewOnRealPages,
                         ::testing::Values(TRealCase{"leptonica/lucasta.047.jpg", 0.0, 0.0},
                                           TRealCase{"leptonica/shearer.148.png", 2.8, 2.8},
                                           // its text leans 1.5-1.7 degrees, the sides of
                                           // its printed box less: the page is sheared
                                           TRealCase{"leptonica/boxedpage.jpg", -1.7, -1.0},
                                           TRealCase{"leptonica/lapide.052.100.jpg", -1.6, -1.3},
                                           TRealCase{"leptonica/contrast-orig-60.jpg", 0.3, 0.5},
                                           TRealCase{"tesseract-test/8071_093.3B.png", 0.4, 0.4},
                                           TRealCase{"ocrmypdf/c02-22_page-image.jpg", -0.7, -0.6},
                                           TRealCase{"noteshrink/notesA1.jpg", 0.0, 0.0}));

// The precise rotation turns by the angle asked, not by the nearest 1/256
// radian: a thin line turned by 0.83 degrees lies at 0.83 degrees.
TEST(PreciseRotation, TurnsByTheAngleAsked)
{
    TVelDIB page = pagetest::Page(1200, 300, clWhite);
    pagetest::Fill(page, TRect{0, 148, 1200, 152}, clBlack);
    for (double angle : {0.83, -0.07, 3.0}) {
        const TVelDIB out = RotatePagePrecise(page, angle, clWhite, 0, 1);
        // the line's centre in two columns far apart
        auto centre = [&](int x) {
            double sum = 0, weight = 0;
            for (int y = 0; y < out.Height(); ++y) {
                // (bicubic paper comes out 249..255: not ink)
                const double ink = std::max(0, 200 - (out.GetPixels(x, y) & 255));
                sum += ink * y;
                weight += ink;
            }
            return sum / weight;
        };
        const int x0 = out.Width() / 2 - 450, x1 = out.Width() / 2 + 450;
        const double measured = std::atan2(centre(x1) - centre(x0), double(x1 - x0)) * 180.0 / M_PI;
        EXPECT_NEAR(measured, angle, 0.01) << angle;
    }
}

TEST(PreciseRotation, KeepsEveryPixelAtZeroAndQuarterTurns)
{
    std::mt19937 rng(11);
    const TVelDIB page = pagetest::PageOf(7, 5, [&](int, int) { return TColor(rng() & 0xFFFFFF); });
    for (int method : {0, 1, 2}) {
        const TVelDIB same = RotatePagePrecise(page, 0.0, clWhite, 1, method);
        ASSERT_EQ(same.Width(), 7);
        ASSERT_EQ(same.Height(), 5);
        const TVelDIB quarter = RotatePagePrecise(page, 90.0, clWhite, 1, method);
        ASSERT_EQ(quarter.Width(), 5);
        ASSERT_EQ(quarter.Height(), 7);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                EXPECT_EQ(same.GetPixels(x, y), page.GetPixels(x, y)) << method;
                // clockwise on the screen: the left column becomes the top row
                EXPECT_EQ(quarter.GetPixels(4 - y, x), page.GetPixels(x, y)) << method;
            }
    }
    // a method outside 0..2 leaves the background
    const TVelDIB other = RotatePagePrecise(page, 10.0, clBlack, 1, 5);
    for (int y = 0; y < other.Height(); ++y)
        for (int x = 0; x < other.Width(); ++x)
            ASSERT_EQ(other.GetPixels(x, y), int(clBlack));
}

// The bilinear turn of a gray page runs in blocks when the background is
// gray and pixel by pixel otherwise: the sampled pixels must be the same.
TEST(PreciseRotation, BlockedBilinearGivesThePixelByPixelBytes)
{
    std::mt19937 rng(5);
    const TVelDIB page = pagetest::PageOf(301, 203, [&](int, int) { return GrayColor(int(rng() % 256)); });
    const TColor grayBg = 0x808080, otherBg = 0x808081;
    for (double angle : {0.0, 0.37, -7.9, 90.0, 181.3}) {
        const TVelDIB blocked = RotatePagePrecise(page, angle, grayBg, 0, 0);
        const TVelDIB single = RotatePagePrecise(page, angle, otherBg, 0, 0);
        ASSERT_EQ(blocked.Width(), single.Width());
        ASSERT_EQ(blocked.Height(), single.Height());
        for (int y = 0; y < single.Height(); ++y)
            for (int x = 0; x < single.Width(); ++x) {
                const int s = single.GetPixels(x, y), b = blocked.GetPixels(x, y);
                if (s == int(otherBg))
                    ASSERT_EQ(b, int(grayBg)) << angle << " at " << x << "," << y;
                else
                    ASSERT_EQ(b, s) << angle << " at " << x << "," << y;
            }
    }
}

} // namespace
