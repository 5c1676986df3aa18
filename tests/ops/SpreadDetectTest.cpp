// Spread detection on spreads and single pages made in the test, each with
// its known answer: where the gutter runs, or why the page stays whole.
#include "ops/PageDecisions.h"
#include "ops/SpreadSplit.h"

#include "support/SyntheticPages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <set>
#include <string>

namespace
{

using namespace synth;

TVelDIB TextPage(int w, int h, const TRect& block, const TTextStyle& style, std::uint32_t seed)
{
    TVelDIB p = Paper(w, h);
    DrawText(p, block, style, seed);
    return p;
}

// Two 700 x 1000 pages of text whose inner margins are `inner` pixels wide.
TVelDIB TextSpread(int inner, const TTextStyle& style = {}, std::uint32_t seed = 1)
{
    return SideBySide(TextPage(700, 1000, {90, 100, 700 - inner, 900}, style, seed),
                      TextPage(700, 1000, {inner, 100, 610, 900}, style, seed + 1));
}

// A bound book's spread as a camera or a scanner's glass sees it: the lines
// within 200 pixels of the gutter foreshortened and curving by `bend`
// pixels, a soft shadow of the given depth and a thin dark fold along it,
// some noise.
TVelDIB BoundSpread(int inner, double bend, double shadow, std::uint32_t seed = 1)
{
    TVelDIB p = CurlTowardGutter(TextSpread(inner, {}, seed), 700, 200, 0.8, bend);
    GutterShadow(p, 700, 40, shadow);
    Fill(p, {699, 0, 701, p.Height()}, GrayColor(20));
    AddNoise(p, 5, seed);
    return p;
}

// A book pressed flat on a scanner's glass: no fold to see, only a soft
// shadow of the given half-width and depth, the lines curving into it.
TVelDIB SoftGutterSpread(int inner, double bend, double halfWidth, double shadow, std::uint32_t seed = 3)
{
    TVelDIB p = CurlTowardGutter(TextSpread(inner, {}, seed), 700, 200, 0.8, bend);
    GutterShadow(p, 700, halfWidth, shadow);
    AddNoise(p, 5, seed);
    return p;
}

// A single page of western text, photographed on its side: its lines run
// down the picture and its paragraph gaps are vertical bands.
TVelDIB SidewaysPage(int paragraphGap)
{
    TTextStyle style;
    style.paragraphLines = 6;
    style.paragraphGap = paragraphGap;
    const TVelDIB upright = TextPage(1000, 1400, {100, 120, 900, 1300}, style, 11);
    return Remap(upright, 1400, 1000, [](double x, double y, double& sx, double& sy) {
        sx = 1000 - y;
        sy = x;
    });
}

struct TSpreadCase {
    std::string name;
    std::function<TVelDIB()> make;
    bool split;
    double gutterAtMiddle; // x of the gutter at mid-height, for a spread
    double slope;
    TSpreadVerdict verdict; // for a page left whole
};

void PrintTo(const TSpreadCase& c, std::ostream* os)
{
    *os << c.name;
}

class SpreadDetection : public ::testing::TestWithParam<TSpreadCase>
{
};

TEST_P(SpreadDetection, SplitsAtTheGutterOrSaysWhyNot)
{
    const TSpreadCase& c = GetParam();
    const TVelDIB page = c.make();
    const TSpreadGutter g = DetectSpread(page);
    if (c.split) {
        EXPECT_EQ(g.verdict, TSpreadVerdict::Split) << SpreadVerdictName(g.verdict);
        EXPECT_TRUE(g.isSpread);
        // Within a fiftieth of a page: the cut falls in the gutter's band.
        EXPECT_NEAR(g.XAt(page.Height() / 2), c.gutterAtMiddle, 14.0);
        EXPECT_NEAR(g.slope, c.slope, 0.01);
        EXPECT_GT(g.confidence, 0.5);
    } else {
        EXPECT_FALSE(g.isSpread);
        EXPECT_EQ(g.verdict, c.verdict) << SpreadVerdictName(g.verdict);
    }
}

const double kTurn = 1.5; // degrees, clockwise

TVelDIB Turned(const TVelDIB& p)
{
    return TurnOnSurround(p, kTurn, 0, clWhite);
}

INSTANTIATE_TEST_SUITE_P(
    MadePages, SpreadDetection,
    ::testing::Values(
        TSpreadCase{"TextWithWideMargins", [] { return TextSpread(90); }, true, 700, 0, {}},
        // The shadowed, curling gutters a flat scan leaves: margins of 20 of
        // 700 pixels that the curl squeezes to about 11, shadows from light
        // to deep, lines bending by up to 30 pixels.
        TSpreadCase{"ShadowedTightGutter", [] { return BoundSpread(20, 10, 0.5); }, true, 700, 0, {}},
        TSpreadCase{"DeepShadowCurvedLines", [] { return BoundSpread(20, 30, 0.85); }, true, 700, 0, {}},
        // Soft gutters: a shadow as wide as a page's margin and more, only
        // half as dark as the paper; margins squeezed to a few pixels.
        TSpreadCase{"SoftWideShadow", [] { return SoftGutterSpread(20, 30, 200, 0.5); }, true, 700, 0, {}},
        TSpreadCase{"SoftShadowSqueezedMargins", [] { return SoftGutterSpread(10, 60, 100, 0.5); }, true, 700, 0, {}},
        TSpreadCase{"ShadowedAndTurned",
                    [] { return Turned(BoundSpread(40, 30, 0.7)); },
                    true,
                    Turned(TVelDIB::Blank(1400, 1000)).Width() / 2.0,
                    -std::tan(kTurn* std::numbers::pi / 180),
                    {}},
        TSpreadCase{"VerticalText",
                    [] {
                        TTextStyle v;
                        v.vertical = true;
                        v.pitch = 26;
                        v.paragraphGap = 1;
                        return SideBySide(TextPage(700, 1000, {80, 90, 620, 910}, v, 5),
                                          TextPage(700, 1000, {80, 90, 620, 910}, v, 6));
                    },
                    true,
                    700,
                    0,
                    {}},
        TSpreadCase{"MangaPanels",
                    [] {
                        TVelDIB a = Paper(700, 1000), b = Paper(700, 1000);
                        DrawPanels(a, {50, 60, 660, 950}, 7);
                        DrawPanels(b, {40, 60, 650, 950}, 8);
                        return SideBySide(a, b);
                    },
                    true,
                    700,
                    0,
                    {}},
        // Near misses.
        TSpreadCase{"WideStripOfText",
                    [] {
                        return TextPage(1381, 368, {40, 30, 1340, 340}, {}, 10);
                    },
                    false, 0, 0, TSpreadVerdict::TooWide},
        TSpreadCase{"SidewaysPage", [] { return SidewaysPage(1); }, false, 0, 0, TSpreadVerdict::GutterTooNarrow},
        TSpreadCase{"SidewaysPageWideParagraphGaps", [] { return SidewaysPage(3); }, false, 0, 0,
                    TSpreadVerdict::GapLikeOthers},
        TSpreadCase{"TwoColumnLandscapePage",
                    [] {
                        TVelDIB p = Paper(1400, 1000);
                        DrawText(p, {120, 100, 685, 900}, {}, 12);
                        DrawText(p, {715, 100, 1280, 900}, {}, 13);
                        return p;
                    },
                    false, 0, 0, TSpreadVerdict::GutterTooNarrow},
        TSpreadCase{"HeadlineAcrossTheGutter",
                    [] {
                        TVelDIB p = TextSpread(90);
                        // One connected word (letters touching) from 560 to 840.
                        TTextStyle big;
                        big.xHeight = 24, big.letter = 18, big.stroke = 5, big.pitch = 60;
                        big.letterGap = 0, big.wordGap = 0;
                        Fill(p, {540, 420, 860, 500}, clWhite);
                        DrawText(p, {560, 430, 840, 490}, big, 3);
                        return p;
                    },
                    false, 0, 0, TSpreadVerdict::PrintCrossesMiddle},
        TSpreadCase{"PageBesideABlankPage",
                    [] {
                        return SideBySide(TextPage(700, 1000, {90, 100, 610, 900}, {}, 4), Paper(700, 1000));
                    },
                    false, 0, 0, TSpreadVerdict::OneSideBlank},
        TSpreadCase{"PortraitPage",
                    [] {
                        return TextPage(800, 1000, {90, 100, 710, 900}, {}, 4);
                    },
                    false, 0, 0, TSpreadVerdict::NotLandscape},
        TSpreadCase{"Tiny", [] { return Paper(100, 40); }, false, 0, 0, TSpreadVerdict::TooSmall}),
    [](const ::testing::TestParamInfo<TSpreadCase>& info) { return info.param.name; });

TEST(SpreadDetection, VerdictNamesAreDistinct)
{
    std::set<std::string> names;
    for (TSpreadVerdict v : {TSpreadVerdict::Split, TSpreadVerdict::TooSmall, TSpreadVerdict::NotLandscape,
                             TSpreadVerdict::TooWide, TSpreadVerdict::OneSideBlank, TSpreadVerdict::PrintCrossesMiddle,
                             TSpreadVerdict::GutterTooNarrow, TSpreadVerdict::GapLikeOthers})
        EXPECT_TRUE(names.insert(SpreadVerdictName(v)).second) << SpreadVerdictName(v);
}

// What the report carries: a landscape page left whole is named with its
// reason; a portrait page is no such page; a split gives its gutter.
TEST(SpreadDetection, DecisionsNameLandscapePagesLeftWhole)
{
    const TVelDIB strip = TextPage(1381, 368, {40, 30, 1340, 340}, {}, 10);
    const TSpreadDecision wide = SpreadDecision(DetectSpread(strip), strip.Width(), strip.Height());
    EXPECT_TRUE(wide.LeftWhole());
    EXPECT_STREQ(wide.Reason(), "too-wide");
    const TSpreadDecision portrait = SpreadDecision(DetectSpread(Paper(700, 1000)), 700, 1000);
    EXPECT_FALSE(portrait.LeftWhole());
    const TVelDIB spread = TextSpread(90);
    const TSpreadDecision split = SpreadDecision(DetectSpread(spread), spread.Width(), spread.Height());
    EXPECT_TRUE(split.split);
    EXPECT_FALSE(split.LeftWhole());
    EXPECT_NEAR(split.gutterX, 700, 14);
}

} // namespace
