// The skew estimate of a whole page and the precise rotation that turns a
// page by the angle found.
#include "ops/Skew.h"
#include "image/ImageFiles.h"
#include "ops/Dewarp.h"
#include "ops/PageAnalysis.h"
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

// A page whose text lines bend near the left edge (a book's gutter) by
// up to `bend` pixels at the text's left end, over the left half, optionally
// inside a straight printed frame; the whole page then turned by angle.
TVelDIB CurvedPage(double bend, bool frame, double angle, std::uint32_t seed = 9)
{
    std::mt19937 rng(seed);
    const int w = 1000, h = 1300;
    TVelDIB page = pagetest::Page(w, h, GrayColor(235));
    if (frame) {
        pagetest::Fill(page, TRect{60, 60, w - 60, 64}, GrayColor(20));
        pagetest::Fill(page, TRect{60, h - 64, w - 60, h - 60}, GrayColor(20));
        pagetest::Fill(page, TRect{60, 60, 64, h - 60}, GrayColor(20));
        pagetest::Fill(page, TRect{w - 64, 60, w - 60, h - 60}, GrayColor(20));
    }
    const int pitch = 26, glyph = 14, left = 110, right = w - 110;
    for (int top = 120; top + glyph < h - 120; top += pitch) {
        int x = left;
        while (x < right) {
            const int word = 20 + int(rng() % 80);
            for (int gx = x; gx < std::min(x + word, right); gx += 6) {
                const double t = std::max(0.0, 1.0 - double(gx - left) / ((right - left) * 0.6));
                const int dy = int(std::lround(-bend * t));
                if (rng() % 4)
                    pagetest::Fill(page, TRect{gx, top + dy + int(rng() % 4), gx + 3, top + dy + glyph}, GrayColor(30));
            }
            x += word + 12;
        }
    }
    return angle == 0 ? page : RotatePagePrecise(page, angle, GrayColor(235), 0, 0);
}

// Where the halves of a page disagree, the straight structures win: a
// straight frame around text bent near the gutter gives the frame's lean;
// without a frame the estimate is the straight part's or nothing, never the
// bent lines'.
TEST(SkewEstimate, PrefersStraightStructuresWhereThePageIsCurved)
{
    struct TCase {
        const char* name;
        double bend;
        bool frame;
        double angle;
    };
    const TCase cases[] = {
        {"frame, bent text, turned the other way", 20, true, -1.2},
        {"frame, gently bent text", 12, true, 0.40},
        {"frame, strongly bent text", 30, true, 0.40},
        {"no frame, gently bent text", 12, false, 0.40},
        {"no frame, strongly bent text", 30, false, 0.40},
        {"frame, straight text", 0, true, 0.40},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TVelDIB page = CurvedPage(c.bend, c.frame, c.angle);
        const TSkewEstimate e = EstimateSkew(page);
        if (c.frame) {
            ASSERT_TRUE(e.found);
            EXPECT_NEAR(e.angle, c.angle, 0.1);
        } else if (e.found && std::abs(e.angle - c.angle) > 0.2) {
            // unsure, and the automatic deskew leaves the page
            EXPECT_LT(e.confidence, 0.5);
            TVelDIB left = page;
            EXPECT_FALSE(AutoDeskewPage(left).turned);
        }
    }
}

// On real curved scans the estimate is the straight part's lean (the turn
// the dewarping finds for the lines where the sheet is flat) or reported
// unsure enough that the automatic deskew leaves the page.
TEST(SkewEstimate, FollowsTheStraightPartOfRealCurvedPages)
{
    for (const char* file : {"leptonica/cat.035.jpg", "leptonica/lapide.052.100.jpg"}) {
        SCOPED_TRACE(file);
        const TVelDIB page = testdata::LoadRealScan(file);
        const TDewarpResult flat = FindDewarp(page);
        ASSERT_TRUE(flat.changed) << flat.reason;
        const TSkewEstimate e = EstimateSkew(page);
        if (e.found && e.confidence >= 0.5) {
            EXPECT_NEAR(e.angle, flat.model.angle, 0.3);
        }
    }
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

// A screentone of round dots on a 45-degree lattice (period 8 pixels, soft
// edges from 4 x 4 samples a pixel), the kind of page that shows a kernel's
// blur at once.
TVelDIB Screentone(int w, int h)
{
    return pagetest::PageOf(w, h, [](int x, int y) {
        int ink = 0;
        for (int sy = 0; sy < 4; ++sy)
            for (int sx = 0; sx < 4; ++sx) {
                const double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
                const double u = (px + py) / std::sqrt(2.0) / 8, v = (px - py) / std::sqrt(2.0) / 8;
                const double du = u - std::round(u), dv = v - std::round(v);
                ink += du * du + dv * dv < 0.09 ? 1 : 0;
            }
        return GrayColor(255 - ink * 235 / 16);
    });
}

// PSNR of the middle of b against the middle of a (pages of the same
// middle; b may be larger).
double MiddlePsnr(const TVelDIB& a, const TVelDIB& b, int half)
{
    const int ax = a.Width() / 2, ay = a.Height() / 2, bx = b.Width() / 2, by = b.Height() / 2;
    double sum = 0;
    int n = 0;
    for (int y = -half; y < half; ++y)
        for (int x = -half; x < half; ++x) {
            const double d = (a.GetPixels(ax + x, ay + y) & 255) - (b.GetPixels(bx + x, by + y) & 255);
            sum += d * d;
            ++n;
        }
    return 10 * std::log10(255.0 * 255.0 / std::max(1e-9, sum / n));
}

// The automatic deskew samples bicubically by default: a screentone turned
// and turned back keeps its dots far better than with the bilinear kernel.
TEST(AutoDeskew, SamplesWithTheBicubicKernelUnlessAsked)
{
    const TVelDIB tone = Screentone(640, 640);
    // an angle whose turn there and back grows the page by whole pixels on
    // each side, so that the middles compare pixel to pixel
    double angle = 3.7;
    while (
        (PreciseGeometry(PreciseGeometry(640, 640, angle).width, PreciseGeometry(640, 640, angle).height, angle).width -
         640) %
        2)
        angle += 0.01;
    const TVelDIB turned = RotatePagePrecise(tone, angle, clWhite, 0, 1);
    TVelDIB byDefault = turned, bilinear = turned;
    const TAutoDeskewResult d = AutoDeskewPage(byDefault, {.colourKind = 0});
    TAutoDeskewOptions asked;
    asked.method = 0;
    asked.colourKind = 0;
    const TAutoDeskewResult l = AutoDeskewPage(bilinear, asked);
    ASSERT_TRUE(d.turned);
    ASSERT_TRUE(l.turned);
    EXPECT_NEAR(d.estimate.angle, angle, 0.05);
    // what the two kernels give with the exact angle back
    const double bicubicBack = MiddlePsnr(tone, RotatePagePrecise(turned, -angle, clWhite, 0, 1), 200);
    const double bilinearBack = MiddlePsnr(tone, RotatePagePrecise(turned, -angle, clWhite, 0, 0), 200);
    EXPECT_GT(bicubicBack, bilinearBack + 2) << bicubicBack << " dB against " << bilinearBack;
    // the automatic turn gives the bicubic pixels for its angle
    EXPECT_GT(MiddlePsnr(tone, byDefault, 200), MiddlePsnr(tone, bilinear, 200) + 1);
    const TVelDIB exact = RotatePagePrecise(turned, -d.estimate.angle, d.background, 0, 1);
    ASSERT_EQ(exact.Width(), byDefault.Width());
    EXPECT_EQ(MiddlePsnr(exact, byDefault, 300), MiddlePsnr(byDefault, byDefault, 300));
}

// What the automatic turn uncovers takes the paper's colour, or the colour
// asked for; a page it does not turn is left as it is.
TEST(AutoDeskew, FillsWithThePaperUnlessAsked)
{
    const TColor paper = RGBColor(236, 228, 200);
    TVelDIB page = TextPage(700, 900);
    for (int y = 0; y < page.Height(); ++y)
        for (int x = 0; x < page.Width(); ++x)
            if (page.GetPixels(x, y) == int(GrayColor(235)))
                page.SetPixels(x, y, int(paper));
    EXPECT_EQ(EstimatePaper(page).colour, paper);
    const TVelDIB turned = RotatePagePrecise(page, 2.0, paper, 1, 0);

    struct TCase {
        const char* name;
        bool given;
        TColor bg;
        int colourKind;
        TColor corner;
    };
    const TCase cases[] = {
        {"paper", false, clWhite, 1, paper},
        {"asked for black", true, clBlack, 1, clBlack},
        {"gray page: the paper's gray", false, clWhite, 0, GrayColor(Luma(paper))},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TVelDIB p = turned;
        TAutoDeskewOptions o;
        o.backgroundGiven = c.given;
        o.background = c.bg;
        o.colourKind = c.colourKind;
        const TAutoDeskewResult r = AutoDeskewPage(p, o);
        ASSERT_TRUE(r.turned);
        EXPECT_NEAR(r.estimate.angle, 2.0, 0.05);
        EXPECT_EQ(TColor(p.GetPixels(0, 0)), c.corner);
        EXPECT_EQ(TColor(p.GetPixels(p.Width() - 1, p.Height() - 1)), c.corner);
    }

    TVelDIB blank = pagetest::Page(300, 200, paper);
    const TAutoDeskewResult none = AutoDeskewPage(blank);
    EXPECT_FALSE(none.turned);
    EXPECT_EQ(blank.Width(), 300);
    EXPECT_TRUE(pagetest::AllOf(blank, TRect{0, 0, 300, 200}, paper));
}

} // namespace
