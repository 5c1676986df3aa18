// The surround's removal and the spread's split, on real scans made by
// others.  Which pixels are surround was decided by hand for each scan: whole
// rows or columns along an edge whose median luma is below 90 (the dark border
// counted in the scans' notes), taking their pixels of luma below 90; which
// are print: every pixel of a rectangle drawn well inside the paper, which
// must come out exactly as it went in.
#include "ops/PageBorder.h"
#include "image/ImageFiles.h"
#include "ops/SpreadSplit.h"

#include "OpsTestUtil.h"
#include "support/RealScans.h"
#include "support/SyntheticPages.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace
{

using testdata::LoadRealScan;

using synth::LumaAt;

bool SameRect(const TVelDIB& a, const TRect& r, const TVelDIB& b, int dx, int dy)
{
    for (int y = r.top; y < r.bottom; ++y)
        if (std::memcmp(a.ScanLine(y) + std::size_t(r.left) * 3, b.ScanLine(y + dy) + std::size_t(r.left + dx) * 3,
                        std::size_t(r.Width()) * 3) != 0)
            return false;
    return true;
}

struct TSurroundCase {
    const char* scan;
    std::vector<TRect> surround; // strips of the dark border
    TRect print;                 // surely paper and print
};

class SurroundRemoval : public ::testing::TestWithParam<TSurroundCase>
{
};

TEST_P(SurroundRemoval, TakesTheSurroundsDarkPixelsAndNoPrint)
{
    const TSurroundCase& c = GetParam();
    const TVelDIB scan = LoadRealScan(c.scan);
    const TPageBorder border = DetectPageBorder(scan);
    ASSERT_TRUE(border.Any());

    TVelDIB white(scan);
    ASSERT_TRUE(WhitenPageBorder(white, border));
    long before = 0, after = 0;
    for (int y = 0; y < scan.Height(); ++y)
        for (int x = 0; x < scan.Width(); ++x) {
            bool inStrip = false;
            for (const TRect& s : c.surround)
                inStrip = inStrip || (x >= s.left && x < s.right && y >= s.top && y < s.bottom);
            if (inStrip && LumaAt(scan, x, y) < 90) {
                ++before;
                after += LumaAt(white, x, y) < 90;
            }
        }
    ASSERT_GT(before, 0);
    EXPECT_LE(after * 20, before) << after << " of " << before << " surround pixels left";
    EXPECT_TRUE(SameRect(scan, c.print, white, 0, 0));

    // Cutting keeps the same print, moved by what was cut off the top left.
    TVelDIB cut(scan);
    ASSERT_TRUE(CutPageBorder(cut, border));
    EXPECT_LT(cut.Width() * std::int64_t(cut.Height()), scan.Width() * std::int64_t(scan.Height()));
    EXPECT_TRUE(SameRect(scan, c.print, cut, -border.paper.left, -border.paper.top));
}

INSTANTIATE_TEST_SUITE_P(RealScans, SurroundRemoval,
                         ::testing::Values(
                             // An open book on black, turned 5 degrees, with its page block at the right.
                             TSurroundCase{"leptonica/binding-example.45.jpg",
                                           {{0, 0, 72, 482}, {657, 0, 722, 482}, {0, 0, 722, 33}, {0, 447, 722, 482}},
                                           {110, 75, 612, 407}},
                             // A photocopy's black edge at the right.
                             TSurroundCase{"leptonica/contrast-orig-60.jpg", {{498, 0, 506, 660}}, {30, 0, 470, 660}},
                             // A magazine spread with a black band along the bottom, a photo touching it.
                             TSurroundCase{
                                 "tesseract-test/8071_093.3B.png", {{0, 2252, 3312, 2550}}, {100, 100, 3200, 2200}}));

TEST(SurroundRemoval, PagesWithoutASurroundAreLeftAlone)
{
    // Clean paper, shaded edges, grey page-edge strips, bleed-through: no surround.
    for (const char* name : {"leptonica/lucasta.047.jpg", "leptonica/1555.007.jpg", "leptonica/amoris.2.150.jpg",
                             "ocrmypdf/c02-22_page-image.jpg", "noteshrink/notesA1.jpg", "leptonica/shearer.148.png"}) {
        const TVelDIB scan = LoadRealScan(name);
        TVelDIB page(scan);
        EXPECT_FALSE(WhitenPageBorder(page, DetectPageBorder(page))) << name;
    }
    // Print that bleeds off the edge in an irregular shape (a black drawing
    // reaching the left edge) is no surround.
    const TVelDIB art = opstest::MakePage(400, 560, [](int x, int y) {
        const int reach = 60 + (y * 37 % 90) + ((y / 13) % 2) * 40;
        return x < reach && y > 100 && y < 460 ? clBlack : (x > 150 && x < 360 && y % 20 < 3 ? clBlack : clWhite);
    });
    EXPECT_FALSE(DetectPageBorder(art).Any());
}

// Pages made in the test: a page of text turned by a known angle and laid on
// a surround of known colour, so the paper's four edges are known lines.
struct TMadeSurround {
    const char* name;
    double degrees;
    TColor surround;
};

void PrintTo(const TMadeSurround& c, std::ostream* os)
{
    *os << c.name;
}

class MadeSurround : public ::testing::TestWithParam<TMadeSurround>
{
};

TEST_P(MadeSurround, FindsThePapersEdgesAndWhitensOnlyTheSurround)
{
    const TMadeSurround& c = GetParam();
    TVelDIB page = synth::Paper(800, 1100, RGBColor(240, 235, 220));
    synth::DrawText(page, {90, 110, 710, 990}, {}, 3);
    synth::TTurn turn;
    TVelDIB scan = synth::TurnOnSurround(page, c.degrees, 40, c.surround, &turn);
    synth::AddNoise(scan, 3, 1);
    const int W = scan.Width(), H = scan.Height();
    const TPageBorder border = DetectPageBorder(scan);
    for (int edge = 0; edge < 4; ++edge) {
        const TBorderEdge& e = border.edges[std::size_t(edge)];
        ASSERT_TRUE(e.found) << edge;
        const int length = edge <= 1 ? H : W;
        for (double share : {0.3, 0.5, 0.7}) {
            const double t = share * length;
            EXPECT_NEAR(e.depth0 + e.slope * t, turn.EdgeDepth(edge, t, W, H), 2.5) << edge << " at " << t;
        }
    }
    TVelDIB white(scan);
    ASSERT_TRUE(WhitenPageBorder(white, border));
    long surround = 0, left = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double inside = turn.Inside(x + 0.5, y + 0.5);
            if (inside < -2 && LumaAt(scan, x, y) < 90) {
                ++surround;
                left += LumaAt(white, x, y) < 90;
            } else if (inside > 3) {
                ASSERT_EQ(white.GetPixels(x, y), scan.GetPixels(x, y)) << x << "," << y;
            }
        }
    EXPECT_LE(left * 100, surround) << left << " of " << surround << " surround pixels left";
}

INSTANTIATE_TEST_SUITE_P(Pages, MadeSurround,
                         ::testing::Values(TMadeSurround{"Straight", 0, GrayColor(15)},
                                           TMadeSurround{"TurnedClockwise", 1.2, GrayColor(15)},
                                           TMadeSurround{"TurnedBackOnGrey", -2.5, GrayColor(55)},
                                           TMadeSurround{"TurnedFarOnBlack", 4, clBlack}),
                         [](const ::testing::TestParamInfo<TMadeSurround>& info) { return info.param.name; });

// The chain a user runs on a spread scanned on black and turned: the
// surround cut away, then the gutter found where the two pages meet.
TEST(MadeSurround, ASpreadOnASurroundSplitsAtItsGutterOnceCut)
{
    TVelDIB spread = synth::SideBySide(synth::Paper(700, 1000), synth::Paper(700, 1000, RGBColor(250, 248, 240)));
    synth::DrawText(spread, {90, 100, 620, 900}, {}, 1);
    synth::DrawText(spread, {780, 100, 1310, 900}, {}, 2);
    synth::GutterShadow(spread, 700, 30, 0.6);
    synth::TTurn turn;
    TVelDIB scan = synth::TurnOnSurround(spread, 1.5, 30, GrayColor(20), &turn);
    const TPageBorder border = DetectPageBorder(scan);
    ASSERT_TRUE(CutPageBorder(scan, border));
    const TSpreadGutter g = DetectSpread(scan);
    ASSERT_TRUE(g.isSpread) << SpreadVerdictName(g.verdict);
    // The gutter's line in the turned picture, moved by what the cut took.
    const double y = scan.Height() / 2.0 + border.paper.top;
    const double x = turn.cx - turn.s / turn.c * (y - turn.cy) - border.paper.left;
    EXPECT_NEAR(g.XAt(scan.Height() / 2), x, 8);
}

TEST(SpreadSplit, FindsTheGutterOfRealSpreadsAndLeavesSinglePagesAlone)
{
    const struct {
        const char* scan;
        int gutterLo, gutterHi; // where the gutter lies at mid-height (by eye)
    } spreads[] = {{"leptonica/binding-example.45.jpg", 345, 372}, {"tesseract-test/8071_093.3B.png", 1560, 1700}};
    for (const auto& s : spreads) {
        const TVelDIB scan = LoadRealScan(s.scan);
        const TSpreadGutter g = DetectSpread(scan);
        ASSERT_TRUE(g.isSpread) << s.scan;
        EXPECT_GE(g.XAt(scan.Height() / 2), s.gutterLo) << s.scan;
        EXPECT_LE(g.XAt(scan.Height() / 2), s.gutterHi) << s.scan;
        const auto [left, right] = SplitSpread(scan, g);
        EXPECT_EQ(left.Height(), scan.Height());
        EXPECT_LT(left.Width() + right.Width(), scan.Width() + 2 * std::abs(g.slope) * scan.Height());
        // The order a recipe runs them in: the surround cut first.  Its
        // page-block edges then stand beside the text, and are no gap
        // between pages.
        TVelDIB cut = scan;
        const TPageBorder border = DetectPageBorder(cut);
        if (CutPageBorder(cut, border)) {
            const TSpreadGutter c = DetectSpread(cut);
            ASSERT_TRUE(c.isSpread) << s.scan << " cut: " << SpreadVerdictName(c.verdict);
            EXPECT_GE(c.XAt(cut.Height() / 2), s.gutterLo - border.paper.left) << s.scan;
            EXPECT_LE(c.XAt(cut.Height() / 2), s.gutterHi - border.paper.left) << s.scan;
        }
    }
    for (const char* name : {"leptonica/lucasta.047.jpg", "leptonica/cat.035.jpg", "leptonica/boxedpage.jpg",
                             "ocrmypdf/c02-22_page-image.jpg"}) {
        const TVelDIB scan = LoadRealScan(name);
        EXPECT_FALSE(DetectSpread(scan).isSpread) << name;
    }
    // A phone photo of one page lying on its side: landscape, its lines
    // running down the picture and its paragraph gaps vertical bands.
    const TSpreadGutter sideways = DetectSpread(LoadRealScan("page_dewarp/boston_cooking_a.jpg"));
    EXPECT_FALSE(sideways.isSpread) << "cut at " << sideways.x0;
    EXPECT_NE(sideways.verdict, TSpreadVerdict::NotLandscape);
    // A landscape page of one block of print is no spread either.
    // Lines of words whose gaps fall anywhere, as in set type.
    std::mt19937 rng(7);
    std::vector<std::vector<bool>> ink(600, std::vector<bool>(900, false));
    for (int line = 0; line < 26; ++line) {
        int x = 80;
        while (x < 820) {
            const int word = 15 + int(rng() % 50), gap = 5 + int(rng() % 4);
            for (int dx = 0; dx < word && x + dx < 820; dx += (dx % 3 == 1) ? 2 : 1) // strokes, not bars
                for (int dy = 0; dy < 7; ++dy)
                    ink[std::size_t(60 + line * 18 + dy)][std::size_t(x + dx)] = true;
            x += word + gap;
        }
    }
    const TVelDIB single = opstest::MakePage(
        900, 600, [&](int x, int y) { return ink[std::size_t(y)][std::size_t(x)] ? clBlack : clWhite; });
    EXPECT_FALSE(DetectSpread(single).isSpread);
}

TEST(SpreadSplit, CutsAlongTheLineAndContinuesEachRowBeyondIt)
{
    const TVelDIB page = opstest::MakePage(40, 10, [](int x, int y) { return GrayColor(x * 5 + y); });
    // Upright: the column under the line belongs to neither page.
    auto [l, r] = SplitSpread(page, {true, 20.0, 0.0, 1.0});
    EXPECT_EQ(l.Width(), 20);
    EXPECT_EQ(r.Width(), 19);
    EXPECT_EQ(l.GetPixels(19, 3), int(GrayColor(19 * 5 + 3)));
    EXPECT_EQ(r.GetPixels(0, 3), int(GrayColor(21 * 5 + 3)));
    // Slanted by one column over the page: x = 20 + 0.2 y, so 20 at the top, 22 at the bottom.
    auto [sl, sr] = SplitSpread(page, {true, 20.0, 0.2, 1.0});
    EXPECT_EQ(sl.Width(), 22); // up to the line's rightmost column
    EXPECT_EQ(sr.Width(), 19); // from just past its leftmost
    // Beyond the line, each row goes on as its last pixel before it, so a
    // shaded gutter gets no false white edge.
    EXPECT_EQ(sl.GetPixels(20, 0), int(GrayColor(19 * 5 + 0))); // beyond the line at the top
    EXPECT_EQ(sl.GetPixels(21, 0), int(GrayColor(19 * 5 + 0)));
    EXPECT_EQ(sl.GetPixels(21, 9), int(GrayColor(21 * 5 + 9))); // left of it at the bottom
    EXPECT_EQ(sr.GetPixels(0, 9), int(GrayColor(23 * 5 + 9)));  // columns 21, 22 lie left of the line at the bottom
    EXPECT_EQ(sr.GetPixels(1, 9), int(GrayColor(23 * 5 + 9)));
    EXPECT_EQ(sr.GetPixels(0, 0), int(GrayColor(21 * 5 + 0))); // and right of it at the top
    // A line from the left edge: the left page's rows beyond it have no
    // pixel of their own to go on with, and are white.
    auto [el, er] = SplitSpread(page, {true, 0.0, 0.2, 1.0});
    EXPECT_EQ(el.GetPixels(0, 0), int(clWhite));
    EXPECT_EQ(el.GetPixels(0, 9), int(GrayColor(0 * 5 + 9)));
    EXPECT_THROW(SplitSpread(page, {true, 45.0, 0.0, 1.0}), EVelDIBInvalidDIBPara);
}

} // namespace
