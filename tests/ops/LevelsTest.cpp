/*
 * Checks a levels pass in three steps. It clips pixels to black or white at two limits, bends the
 * levels between them by a gamma curve, and reduces them to 256 or 16 gray levels. The 16-level
 * form uses either fixed thresholds or a random draw between neighbouring levels. LevelsOracle
 * restates the pass pixel by pixel. The tests pin table entries (thresholds and gamma offsets) to
 * worked numbers and compare ApplyLevels with the oracle over vector widths, bands and threads.
 * Both draw from the process-wide Random, so tests set the seed before each run and check that
 * both leave it at the same value.
 */
#include "ops/Levels.h"
#include "ops/ParallelRows.h"
#include "ops/Random.h"

#include "OpsTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

using namespace opstest;

namespace
{

// The pass as defined: three passes over the pixels, one at a time, with the
// process-wide Random.
void LevelsOracle(TVelDIB& page, const TLevelsParams& p)
{
    // Only red is read; each pixel's red stands for its level. A pixel whose red equals the white
    // limit meets none of the tests below and keeps its full colour.
    const int w = page.Width(), h = page.Height(), wl = p.WhiteLimit, bl = p.BlackLimit;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int c = RedOf(Px(page, x, y));
            if (c > wl)
                page.SetPixels(x, y, int(GrayColor(255)));
            // Both tests use the level read before any write. With crossed limits such as 50/120,
            // level 100 is set white and then black, so every level at or below the black limit
            // ends black.
            if (c <= bl)
                page.SetPixels(x, y, int(GrayColor(0)));
        }
    // Gamma touches only levels strictly between the limits, so with equal limits GammaOffset is
    // never reached.
    if (p.Ganma != 100) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int c = RedOf(Px(page, x, y));
                if (bl < c && c < wl)
                    page.SetPixels(x, y, int(GrayColor(std::clamp(c + GammaOffset(c, bl, wl, p.Ganma), 0, 255))));
            }
    }
    // the exact quotient, truncated
    const int L = p.GrayLevel == 2 ? 256 : 16;
    // Entries 0 to L - 2 are used, with t[0] = bl + 1 and t[L - 2] = wl + 1. With limits 254/0 and
    // 16 levels, t[1] = 254 * 1 / 14 + 1 = 19 and t[7] = 128.
    int t[256];
    for (int d = 0; d <= L - 2; ++d)
        t[d] = (wl - bl) * d / (L - 2) + bl + 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = RedOf(Px(page, x, y));
            if (!(bl < v && v < wl))
                continue;
            // The search starts at 1 because v > bl means v >= t[0]. It ends by L - 2 at the
            // latest, since v < wl < t[L - 2].
            int j = 1;
            while (!(v < t[j]))
                ++j;
            // With 256 levels and limits 254/0, t[d] = d + 1, so j = v and the pass is the
            // identity. With 16 levels, segment j maps to 17 * j.
            int level = p.GrayLevel == 2 ? j : 17 * j;
            if (p.GrayLevel == 1) {
                // The draw spans the segment's width. The lower level is chosen when the distance
                // to the segment's top is at least the draw, so levels near a segment's bottom go
                // down more often.
                const int r = int(Random(std::uint32_t(t[j] - t[j - 1])));
                level = t[j] - v >= r ? 17 * (j - 1) : 17 * j;
            }
            page.SetPixels(x, y, int(GrayColor(level)));
        }
}

TVelDIB Ramp()
{
    // Pixel x has gray x, so reading the row back after a pass gives the mapping of every level.
    return MakePage(256, 1, [](int x, int) { return GrayColor(x); });
}

std::vector<int> Levels(const TVelDIB& page)
{
    std::vector<int> v;
    for (int x = 0; x < page.Width(); ++x)
        v.push_back(RedOf(Px(page, x, 0)));
    return v;
}

} // namespace

TEST(Levels, HistogramCountsRedAndTakesThePeakInsideTheOpenRange)
{
    TVelDIB page = GrayPage({{0, 0, 0, 255, 255}, {7, 7, 9, 254, 0}});
    const TPageHistogram h = PageHistogram(page);
    EXPECT_EQ(h.counts[0], 4);
    EXPECT_EQ(h.counts[255], 2);
    EXPECT_EQ(h.counts[7], 2);
    // The peak is 2, the count of level 7, not the 4 zeros: levels 0 and 255 are left out, and a
    // page holding only those gives 0.
    EXPECT_EQ(h.peak, 2);
    EXPECT_EQ(PageHistogram(GrayPage({{0, 255}})).peak, 0);
}

TEST(Levels, TwoHundredFiftySixLevelsWithFullLimitsAreTheIdentity)
{
    TVelDIB page = Ramp();
    TPageClass cls{false, 8};
    ApplyLevels(page, {254, 0, 100, 2}, cls);
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(Levels(page)[std::size_t(v)], v);
    EXPECT_EQ(cls.BitsNeeded, 8);
}

TEST(Levels, SixteenSimpleLevelsUseTheDocumentedThresholds)
{
    const TLevelsTables t = MakeLevelsTables({254, 0, 100, 0});
    const int expected[] = {1, 19, 37, 55, 73, 91, 109, 128, 146, 164, 182, 200, 218, 236, 255};
    for (int d = 0; d < 15; ++d)
        EXPECT_EQ(t.threshold[std::size_t(d)], expected[d]) << d;

    TVelDIB page = Ramp();
    TPageClass cls{false, 8};
    ApplyLevels(page, {254, 0, 100, 0}, cls);
    const auto v = Levels(page);
    // Level 18 is still below t[1] = 19 and gives 17. 253 lies in the last segment and gives 14 *
    // 17 = 238. 254 is the white limit and is kept.
    const std::pair<int, int> cases[] = {{0, 0},     {1, 17},    {18, 17},   {19, 34},   {127, 119},
                                         {128, 136}, {236, 238}, {253, 238}, {254, 254}, {255, 255}};
    for (auto [in, out] : cases)
        EXPECT_EQ(v[std::size_t(in)], out) << in;
    // Reducing to 16 levels lowers BitsNeeded from 8 to 4.
    EXPECT_EQ(cls.BitsNeeded, 4);
}

TEST(Levels, ThresholdsAreTheTruncatedExactQuotient)
{
    for (const int L : {16, 256})
        for (int bl = 0; bl < 255; ++bl)
            for (int wl = bl + 1; wl <= 255; ++wl) {
                const TLevelsTables t = MakeLevelsTables({wl, bl, 100, L == 256 ? 2 : 0});
                ASSERT_EQ(t.threshold[0], bl + 1) << wl << "/" << bl << " L " << L;
                ASSERT_EQ(t.threshold[std::size_t(L - 2)], wl + 1) << wl << "/" << bl << " L " << L;
            }
    // mid thresholds whose quotient is whole: 236 / 14 * 7 = 118
    EXPECT_EQ(MakeLevelsTables({236, 0, 100, 1}).threshold[7], 119);
    // 250 * 14 / 14 + 0 + 1 = 251, again wl + 1, and (126 - 1) * 14 / 14 + 1 + 1 = 127 on the next
    // line.
    EXPECT_EQ(MakeLevelsTables({250, 0, 100, 1}).threshold[14], 251);
    EXPECT_EQ(MakeLevelsTables({126, 1, 84, 1}).threshold[14], 127);
}

TEST(Levels, GammaOffsetsTruncateTheExactValue)
{
    struct Case {
        int i, black, white, ganma, offset;
    };
    const Case cases[] = {
        // x = 1/4 at Ganma 50: (1/16 - 1/4) * 256
        {4, 0, 16, 50, -48},
        {70, 10, 250, 50, -48},
        // x = 1/8 at 150 and 300: x^(2/3) = 1/4, x^(1/3) = 1/2
        {145, 142, 166, 150, 32},
        {31, 0, 248, 150, 32},
        {1, 0, 8, 300, 96},
        // x = 1/4 and 9/16 at 200: square roots 1/2 and 3/4
        {2, 0, 8, 200, 64},
        {65, 5, 245, 200, 64},
        {9, 0, 16, 200, 48},
        {135, 0, 240, 200, 48},
        // the documented figures: 63.9997... truncated to 63, and level 128
        {64, 0, 255, 200, 63},
        {128, 0, 255, 200, 52},
    };
    for (const Case& c : cases) {
        // The cases fit offset = (x^(100 / Ganma) - x) * 256, truncated, with x = (i - black) /
        // (white - black). For 4 in 0..16 at 50: (1/16 - 1/4) * 256 = -48. The offset scales by
        // 256 whatever the span, so results can leave 0..255.
        EXPECT_EQ(GammaOffset(c.i, c.black, c.white, c.ganma), c.offset)
            << c.i << " in " << c.black << ".." << c.white << " at " << c.ganma;
        EXPECT_EQ(MakeLevelsTables({c.white, c.black, c.ganma, 2}).offset[std::size_t(c.i)], c.offset);
    }
    // The dialog's curve: x^(100 / Ganma) * 256.
    EXPECT_EQ(GammaCurve(1, 8, 150), 64);
    EXPECT_EQ(GammaCurve(1, 8, 300), 128);
    EXPECT_EQ(GammaCurve(1, 4, 50), 16);
    EXPECT_EQ(GammaCurve(9, 16, 200), 192);
    EXPECT_EQ(GammaCurve(64, 255, 200), 128); // 128.2...

    // On a page, in all three modes: limits 166 / 142, Ganma 150, level 145
    // becomes 177 before the reduction.
    for (int mode = 0; mode <= 2; ++mode) {
        const TLevelsTables t = MakeLevelsTables({166, 142, 150, mode});
        // 145 in 142..166 is x = 3/24 = 1/8, offset 32; the offset table is the same in every
        // mode.
        EXPECT_EQ(145 + t.offset[145], 177);
    }
}

TEST(Levels, GammaAndShowThroughLimitsMapKnownLevels)
{
    struct Case {
        TLevelsParams p;
        int in, out;
    };
    // At 255/0, t[d] = d + 1 below 254, so 64 + 63 = 127 and 128 + 52 = 180 pass through. A white
    // limit of 229 stretches 228 to 253, since t[252] = 228 and t[253] = 229. At Ganma 10, level
    // 10 in 0..20 is x = 1/2, and its offset truncates to -127, which clamps to 0.
    const Case cases[] = {
        {{255, 0, 200, 2}, 64, 127},
        {{255, 0, 200, 2}, 128, 180},
        {{229, 0, 100, 2}, 1, 2},
        {{229, 0, 100, 2}, 100, 111},
        {{229, 0, 100, 2}, 228, 253},
        {{229, 0, 100, 2}, 230, 255},
        // a raised black limit with a strong gamma leaves 0..255: clamped
        {{255, 200, 300, 2}, 210, 255},
        {{20, 0, 10, 2}, 10, 0},
    };
    for (const Case& c : cases) {
        TVelDIB page = FlatPage(1, 1, GrayColor(c.in));
        TPageClass cls;
        ApplyLevels(page, c.p, cls);
        EXPECT_EQ(Px(page, 0, 0), GrayColor(c.out))
            << c.p.WhiteLimit << "/" << c.p.BlackLimit << "/" << c.p.Ganma << " in " << c.in;
    }
}

TEST(Levels, PixelAtTheWhiteLimitKeepsItsColourAndOddLimitsOnlyClip)
{
    TVelDIB page = MakePage(3, 1, [](int x, int) {
        return x == 0 ? RGBColor(200, 10, 20) : x == 1 ? RGBColor(150, 1, 2) : RGBColor(250, 3, 4);
    });
    TPageClass cls;
    // Red 200 equals the white limit and keeps its colour; 150 becomes the gray of its red; 250
    // goes white.
    ApplyLevels(page, {200, 0, 130, 2}, cls);
    EXPECT_EQ(Px(page, 0, 0), RGBColor(200, 10, 20));
    EXPECT_EQ(RedOf(Px(page, 1, 0)), GreenOf(Px(page, 1, 0)));
    EXPECT_EQ(Px(page, 2, 0), GrayColor(255));

    // Equal or crossed limits and a gamma of 0 from a damaged settings file.
    for (const TLevelsParams p : {TLevelsParams{100, 100, 0, 1}, TLevelsParams{50, 120, 100, 0}}) {
        // In the first case no level lies strictly between equal limits, so the gamma of 0 is
        // never used. In the second, 51..120 are set white and then black.
        TVelDIB ramp = Ramp();
        TPageClass c2;
        ApplyLevels(ramp, p, c2);
        const auto v = Levels(ramp);
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(v[std::size_t(i)], i <= p.BlackLimit ? 0 : 255) << i;
    }
}

TEST(Levels, EveryModeEqualsThePixelByPixelDefinition)
{
    // Widths of one 16-pixel vector step plus a tail and of two 64-pixel
    // table steps plus a tail, and a page split into bands over three threads
    // (the diffused mode moves the seed on per band); the last parameters
    // only clip (no level kept).
    for (const TLevelsParams p :
         {TLevelsParams{230, 20, 130, 0}, TLevelsParams{230, 20, 130, 1}, TLevelsParams{240, 5, 60, 2},
          TLevelsParams{180, 90, 100, 1}, TLevelsParams{100, 150, 100, 2}}) {
        for (const auto& [w, h, threads] : {std::tuple{37, 23, 0}, std::tuple{150, 23, 1}, std::tuple{61, 70, 3}}) {
            SetOpsThreadCount(threads);
            const TVelDIB src = RandomPage(w, h, 5);
            TVelDIB fast = src, slow = src;
            // The seed is saved before ApplyLevels and restored for the oracle, so both start from
            // the same draws. The matching end seed checks that ApplyLevels advances Random just
            // as the oracle does.
            const std::uint32_t seed = RandomSeed();
            TPageClass cls;
            ApplyLevels(fast, p, cls);
            const std::uint32_t after = RandomSeed();
            SetRandomSeed(seed);
            LevelsOracle(slow, p);
            EXPECT_EQ(RandomSeed(), after);
            EXPECT_EQ(FirstDifference(fast, slow), std::make_pair(-1, -1))
                << p.GrayLevel << " " << p.Ganma << " w " << w << " threads " << threads;
        }
    }
    SetOpsThreadCount(0);
}

TEST(Levels, DiffusedModeDrawsFromTheExactThresholds)
{
    // Limits 250 / 0: the top segment is [233, 251), eighteen levels wide; a
    // threshold a hair low would make it [233, 250) and draw from 17.
    TVelDIB fast = MakePage(256, 40, [](int x, int y) { return GrayColor((x + 7 * y) % 256); });
    TVelDIB slow = fast;
    SetRandomSeed(777);
    TPageClass cls;
    ApplyLevels(fast, {250, 0, 100, 1}, cls);
    const std::uint32_t after = RandomSeed();
    SetRandomSeed(777);
    LevelsOracle(slow, {250, 0, 100, 1});
    EXPECT_EQ(RandomSeed(), after);
    EXPECT_EQ(FirstDifference(fast, slow), std::make_pair(-1, -1));
    // level 250 is the white limit and stays; 249 lies in the top segment
    EXPECT_EQ(PageHistogram(fast).counts[250], 40);
}

TEST(Levels, DiffusedModeSplitsAFlatAreaByItsFraction)
{
    // Limits 254/0: level 100 lies in [91, 109): about (109 - 100 + 1) / 18 take 85.
    TVelDIB page = FlatPage(200, 100, GrayColor(100));
    SetRandomSeed(12345);
    TPageClass cls{true, 24};
    ApplyLevels(page, {254, 0, 100, 1}, cls);
    const TPageHistogram h = PageHistogram(page);
    // Every pixel becomes 85 = 17 * 5 or 102 = 17 * 6, the two ends of its segment.
    EXPECT_EQ(h.counts[85] + h.counts[102], 20000);
    EXPECT_NEAR(h.counts[85] / 20000.0, 10.0 / 18.0, 0.02);

    TVelDIB again = FlatPage(200, 100, GrayColor(100));
    SetRandomSeed(12345);
    ApplyLevels(again, {254, 0, 100, 1}, cls);
    // The same seed gives the same pixels.
    EXPECT_EQ(FirstDifference(page, again), std::make_pair(-1, -1));
    // BitsNeeded drops from 24 to 4.
    EXPECT_EQ(cls, (TPageClass{true, 4})); // ColourPage untouched
}
