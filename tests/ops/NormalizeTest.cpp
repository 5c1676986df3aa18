// Paper to white and ink to black: exact levels on flat pages, known print
// under a known lighting and paper colour, and the paper of real scans.
#include "ops/Normalize.h"

#include "ops/OpsTestUtil.h"
#include "ops/PageFixtures.h"
#include "support/RealScans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{

int LumaAt(const TVelDIB& p, int x, int y)
{
    return Luma(TColor(p.GetPixels(x, y)));
}

// The level below which `share` of the luma of columns x0..x1-1 lies.
int LumaPercentile(const TVelDIB& p, int x0, int x1, double share)
{
    std::vector<int> v;
    for (int y = 0; y < p.Height(); ++y)
        for (int x = x0; x < x1; ++x)
            v.push_back(LumaAt(p, x, y));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(double(v.size()) * share), v.end());
    return v[std::size_t(double(v.size()) * share)];
}

TEST(Normalize, PaperThatIsAlreadyWhiteLeavesThePageAsItIs)
{
    // white paper with black print and gray edges, and a page of paper only
    TVelDIB print = pagetest::Page(300, 200, clWhite);
    for (int k = 0; k < 12; ++k)
        pagetest::Fill(print, TRect{20 + 22 * k, 40, 30 + 22 * k, 160}, clBlack);
    for (int y = 40; y < 160; ++y)
        print.SetPixels(19, y, int(GrayColor(128)));
    for (const TVelDIB& page : {print, pagetest::Page(64, 48, clWhite)}) {
        TVelDIB out = page;
        NormalizePage(out);
        EXPECT_EQ(opstest::FirstDifference(out, page), std::make_pair(-1, -1));
    }
}

TEST(Normalize, FlatPaperBecomesWhiteAndTheInkFollowsTheReportedLevels)
{
    // paper 200 with strokes of 60 and a ramp of levels between: every pixel
    // is 255 (v / 200 - black) / (white - black), rounded and held to 0..255
    TVelDIB page = pagetest::Page(320, 240, GrayColor(200));
    for (int k = 0; k < 10; ++k)
        pagetest::Fill(page, TRect{20 + 28 * k, 30, 26 + 28 * k, 200}, GrayColor(60));
    for (int x = 0; x < 200; ++x)
        page.SetPixels(60 + x, 220, int(GrayColor(x)));
    TVelDIB out = page;
    const TNormalizeResult r = NormalizePage(out);
    EXPECT_FLOAT_EQ(r.whitePoint, 1.0f);
    EXPECT_GT(r.blackPoint, 0.0f);
    for (int y = 0; y < page.Height(); ++y)
        for (int x = 0; x < page.Width(); ++x) {
            const double t = LumaAt(page, x, y) / 200.0;
            const double want = std::clamp(255.0 * (t - r.blackPoint) / (r.whitePoint - r.blackPoint), 0.0, 255.0);
            ASSERT_NEAR(LumaAt(out, x, y), want, 0.51) << x << "," << y;
        }
    // the ink's black point makes the strokes at least 15 % darker
    EXPECT_LE(LumaAt(out, 22, 100), 51);
}

// Known print: white paper, black strokes, a pale pencil line, a gray
// picture and a red one.
TColor Print(int x, int y)
{
    if (x >= 200 && x < 280 && y >= 300 && y < 380)
        return GrayColor(128);
    if (x >= 300 && x < 380 && y >= 300 && y < 380)
        return RGBColor(200, 60, 60);
    if (y == 450 && x >= 60 && x < 420)
        return GrayColor(200); // pencil, one pixel thin
    if (y >= 60 && y < 260 && (x - 40) % 24 < 3 && x >= 40 && x < 440)
        return clBlack;
    return clWhite;
}

TEST(Normalize, TakesAKnownLightingAndPaperColourOffKnownPrint)
{
    // lighting: a shadow toward the gutter at the left and a slope down the
    // page; paper colour (235, 220, 180)
    const int W = 480, H = 640;
    auto light = [&](int x, int y) {
        return (1.0 - 0.35 * std::exp(-double(x) / (0.08 * W))) * (1.0 - 0.15 * double(y) / H);
    };
    const TVelDIB page = pagetest::PageOf(W, H, [&](int x, int y) {
        const TColor p = Print(x, y);
        const double l = light(x, y);
        return RGBColor(int(std::lround(RedOf(p) / 255.0 * 235 * l)), int(std::lround(GreenOf(p) / 255.0 * 220 * l)),
                        int(std::lround(BlueOf(p) / 255.0 * 180 * l)));
    });
    TVelDIB out = page;
    NormalizePage(out);
    int worstPaper = 255, worstEdge = 255, worstInk = 0, lighterPicture = -255, worstCast = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const TColor want = Print(x, y), got = TColor(out.GetPixels(x, y));
            if (want == clWhite) {
                int& worst = x < 16 ? worstEdge : worstPaper;
                worst = std::min({worst, RedOf(got), GreenOf(got), BlueOf(got)});
            } else if (want == clBlack) {
                worstInk = std::max(worstInk, Luma(got));
            } else if (y != 450) {
                lighterPicture = std::max(lighterPicture, Luma(got) - Luma(want));
                if (want == GrayColor(128)) // the paper's cast is gone from the gray picture
                    worstCast = std::max(
                        {worstCast, std::abs(RedOf(got) - GreenOf(got)), std::abs(GreenOf(got) - BlueOf(got))});
                else // the red one stays red: its green and blue stay far below its red
                    EXPECT_GT(RedOf(got), 2 * std::max(GreenOf(got), BlueOf(got))) << x << "," << y;
            }
        }
    // white, and even across the page: the gutter's shadow is gone, except
    // that its steepest part, in the cell at the edge, is lifted most of the
    // way only (the paper's map goes on along its slope there; held flat, it
    // left 208)
    EXPECT_GE(worstPaper, 235);
    EXPECT_GE(worstEdge, 220);
    for (int k = 0; k < 10; ++k)
        EXPECT_GE(LumaPercentile(out, W * k / 10, W * (k + 1) / 10, 0.9), 250) << "strip " << k;
    EXPECT_LE(worstInk, 8);
    // the pictures are not lightened toward the paper
    EXPECT_LE(lighterPicture, 6);
    EXPECT_LE(worstCast, 6);
    // the pencil keeps at least its contrast to the paper
    for (int x = 60; x < 420; x += 40) {
        const int before = LumaAt(page, x, 449) - LumaAt(page, x, 450);
        const int after = LumaAt(out, x, 449) - LumaAt(out, x, 450);
        EXPECT_GE(after, before) << x;
    }
}

TEST(Normalize, AGrayPageStaysGrayPixelForPixel)
{
    std::mt19937 rng(5);
    TVelDIB page = pagetest::PageOf(257, 190, [&](int x, int y) {
        const int paper = 170 + x / 4 - y / 8;
        const bool ink = (x / 7 + y / 11) % 5 == 0 && rng() % 3;
        return GrayColor(std::clamp(ink ? 40 + int(rng() % 40) : paper + int(rng() % 9) - 4, 0, 255));
    });
    NormalizePage(page);
    for (int y = 0; y < page.Height(); ++y)
        for (int x = 0; x < page.Width(); ++x) {
            const TColor c = TColor(page.GetPixels(x, y));
            ASSERT_TRUE(RedOf(c) == GreenOf(c) && GreenOf(c) == BlueOf(c)) << x << "," << y;
        }
}

// The mean luma of the strokes: pixels darker than half the paper (the 90th
// percentile) of their 64 x 64 block of the original.
std::pair<double, double> StrokeMeans(const TVelDIB& before, const TVelDIB& after)
{
    double in = 0, out = 0;
    long n = 0;
    for (int by = 0; by < before.Height(); by += 64)
        for (int bx = 0; bx < before.Width(); bx += 64) {
            const int x1 = std::min(before.Width(), bx + 64), y1 = std::min(before.Height(), by + 64);
            std::vector<int> v;
            for (int y = by; y < y1; ++y)
                for (int x = bx; x < x1; ++x)
                    v.push_back(LumaAt(before, x, y));
            std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() * 9 / 10), v.end());
            const int paper = v[v.size() * 9 / 10];
            for (int y = by; y < y1; ++y)
                for (int x = bx; x < x1; ++x)
                    if (2 * LumaAt(before, x, y) < paper) {
                        in += LumaAt(before, x, y);
                        out += LumaAt(after, x, y);
                        ++n;
                    }
        }
    return {in / double(n), out / double(n)};
}

TEST(Normalize, RealScansGetWhiteEvenPaperAndNoLighterStrokes)
{
    struct TCase {
        const char* scan;
        double pageRight; // share of the width that is page (the rest: the copy's edge)
    };
    const TCase cases[] = {{"leptonica/1555.007.jpg", 1.0},          {"leptonica/cat.035.jpg", 1.0},
                           {"leptonica/pedante.079.jpg", 1.0},       {"leptonica/lapide.052.100.jpg", 1.0},
                           {"leptonica/amoris.2.150.jpg", 1.0},      {"ocrmypdf/c02-22_page-image.jpg", 1.0},
                           {"leptonica/contrast-orig-60.jpg", 0.93}, {"noteshrink/notesA1.jpg", 1.0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.scan);
        const TVelDIB page = testdata::LoadRealScan(c.scan);
        TVelDIB out = page;
        NormalizePage(out);
        const int right = int(page.Width() * c.pageRight);
        EXPECT_GE(LumaPercentile(out, 0, right, 0.9), 245);
        // even across the page: no band toward the gutter or an edge
        for (int k = 0; k < 10; ++k) {
            const int x0 = right * k / 10, x1 = right * (k + 1) / 10;
            EXPECT_GE(LumaPercentile(out, x0, x1, 0.9), 245) << "strip " << k;
        }
        const auto [in, outMean] = StrokeMeans(page, out);
        EXPECT_LE(outMean, in);
    }
}

} // namespace
