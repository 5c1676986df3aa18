// The area and Lanczos reductions against their definitions, the 16-gray
// diffusion and the fit of a page into an e-reader screen.
#include "ops/Reduce.h"
#include "ops/EReader.h"
#include "ops/OpsTestUtil.h"
#include "ops/ParallelRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <set>

using namespace opstest;

namespace
{

int Chan(TColor c, int ch)
{
    return ch == 0 ? RedOf(c) : ch == 1 ? GreenOf(c) : BlueOf(c);
}

// The area mean of one output pixel straight from its definition: the
// overlap of output pixel (i, j), which spans [i W / w2, (i + 1) W / w2) and
// the like vertically, with every source pixel, in units of 1 / (w2 h2)
// source pixels; the exact mean rounded half up.
int AreaOracle(const TVelDIB& src, int w2, int h2, int i, int j, int ch)
{
    const std::int64_t W = src.Width(), H = src.Height();
    std::int64_t sum = 0, area = 0;
    for (std::int64_t y = 0; y < H; ++y) {
        const std::int64_t oy =
            std::max<std::int64_t>(0, std::min((y + 1) * h2, (j + 1) * H) - std::max(y * h2, j * H));
        if (!oy)
            continue;
        for (std::int64_t x = 0; x < W; ++x) {
            const std::int64_t ox =
                std::max<std::int64_t>(0, std::min((x + 1) * w2, (i + 1) * W) - std::max(x * w2, i * W));
            sum += ox * oy * Chan(Px(src, int(x), int(y)), ch);
            area += ox * oy;
        }
    }
    return int((2 * sum + area) / (2 * area));
}

double Lanczos3(double x)
{
    auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t); };
    return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
}

// Per-axis normalised Lanczos-3 weights of output i, its support widened by
// the reduction factor.
std::vector<std::pair<int, double>> LanczosTaps(int S, int D, int i)
{
    const double scale = double(S) / D, fs = std::max(1.0, scale), c = (i + 0.5) * scale;
    const int k0 = std::max(int(c - 3 * fs + 0.5), 0), k1 = std::min(int(c + 3 * fs + 0.5), S);
    std::vector<std::pair<int, double>> taps;
    double sum = 0;
    for (int k = k0; k < k1; ++k) {
        taps.push_back({k, Lanczos3((k + 0.5 - c) / fs)});
        sum += taps.back().second;
    }
    for (auto& t : taps)
        t.second /= sum;
    return taps;
}

int LanczosOracle(const TVelDIB& src, int w2, int h2, int i, int j, int ch)
{
    double v = 0;
    for (const auto& [y, wy] : LanczosTaps(src.Height(), h2, j))
        for (const auto& [x, wx] : LanczosTaps(src.Width(), w2, i))
            v += wy * wx * Chan(Px(src, x, y), ch);
    return int(std::floor(std::clamp(v, 0.0, 255.0) + 0.5));
}

} // namespace

TEST(AreaReduce, LiteralPages)
{
    struct Case {
        std::vector<std::vector<int>> in;
        int w2, h2;
        std::vector<std::vector<int>> out;
    };
    const std::vector<Case> cases = {
        // 2 x 2 blocks; 3.5 and 5.75 round to 4 and 6.
        {{{0, 10, 20, 30}, {40, 50, 60, 70}, {1, 2, 3, 4}, {5, 6, 7, 9}}, 2, 2, {{25, 45}, {4, 6}}},
        // 3 -> 2: (a + b / 2) / 1.5 and (b / 2 + c) / 1.5.
        {{{0, 100, 255}}, 2, 1, {{33, 203}}},
        // 5 -> 3: (3a + 2b) / 5, (b + 3c + d) / 5, (2d + 3e) / 5.
        {{{10, 20, 30, 40, 50}}, 3, 1, {{14, 30, 46}}},
        // 3 x 3 -> 2 x 2: corner (4 a00 + 2 a01 + 2 a10 + a11) / 9, centre pixel shared by all four.
        {{{0, 0, 0}, {0, 90, 0}, {0, 0, 0}}, 2, 2, {{10, 10}, {10, 10}}},
        {{{255, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 2, 2, {{113, 0}, {0, 0}}},
        // Half of 1 rounds up; a whole row to one pixel.
        {{{0, 1}}, 1, 1, {{1}}},
        {{{7, 8, 200, 3, 9, 1, 0}}, 1, 1, {{33}}},
        // Enlarging: output pixels cover parts of one or two source pixels.
        {{{0, 90}}, 3, 1, {{0, 45, 90}}},
    };
    for (const Case& c : cases) {
        const TVelDIB out = ReducePage(GrayPage(c.in), c.w2, c.h2, TReduceMethod::Area, 0);
        ASSERT_EQ(out.Width(), c.w2);
        ASSERT_EQ(out.Height(), c.h2);
        for (int y = 0; y < c.h2; ++y)
            for (int x = 0; x < c.w2; ++x)
                EXPECT_EQ(Px(out, x, y), GrayColor(c.out[std::size_t(y)][std::size_t(x)]))
                    << c.in[0].size() << "x" << c.in.size() << " -> " << c.w2 << "x" << c.h2 << " at " << x << "," << y;
    }
    // A colour page: each channel on its own, halves up.
    const TVelDIB rgb = MakePage(2, 1, [](int x, int) { return x ? RGBColor(11, 21, 255) : RGBColor(10, 20, 30); });
    EXPECT_EQ(Px(ReducePage(rgb, 1, 1, TReduceMethod::Area, 1), 0, 0), RGBColor(11, 21, 143));
}

TEST(AreaReduce, MatchesTheDefinitionAtAnyFactorAndThreadCount)
{
    struct Case {
        int w, h, w2, h2, kind;
    };
    const Case cases[] = {{37, 23, 11, 7, 1}, {37, 23, 11, 7, 0}, {64, 48, 13, 29, 1}, {13, 17, 5, 9, 0},
                          {9, 7, 9, 7, 1},    {5, 4, 7, 9, 1},    {101, 3, 17, 2, 0},  {40, 40, 39, 1, 1}};
    for (const Case& c : cases) {
        const TVelDIB src = RandomPage(c.w, c.h, std::uint32_t(c.w * 131 + c.h));
        for (int threads : {1, 2, 3}) {
            SetOpsThreadCount(threads);
            const TVelDIB out = ReducePage(src, c.w2, c.h2, TReduceMethod::Area, c.kind);
            for (int y = 0; y < c.h2; ++y)
                for (int x = 0; x < c.w2; ++x) {
                    const TColor got = Px(out, x, y);
                    const int r = AreaOracle(src, c.w2, c.h2, x, y, 0);
                    if (c.kind == 0) {
                        ASSERT_EQ(got, GrayColor(r)) << c.w << "x" << c.h << " -> " << x << "," << y;
                    } else {
                        ASSERT_EQ(got, RGBColor(r, AreaOracle(src, c.w2, c.h2, x, y, 1),
                                                AreaOracle(src, c.w2, c.h2, x, y, 2)))
                            << c.w << "x" << c.h << " -> " << x << "," << y << " threads " << threads;
                    }
                }
        }
    }
    SetOpsThreadCount(0);
}

// The fast path keeps the vertical sum at full precision and the weights in
// single precision; the definition is computed in double.  Only values that
// lie within a hair of a half may round the other way.
TEST(LanczosReduce, MatchesTheDirectDefinition)
{
    struct Case {
        int w, h, w2, h2, kind;
    };
    const Case cases[] = {{97, 61, 29, 19, 1}, {97, 61, 29, 19, 0}, {80, 80, 40, 40, 0},
                          {50, 70, 17, 70, 1}, {20, 15, 33, 27, 1}, {120, 9, 7, 2, 0}};
    for (const Case& c : cases) {
        const TVelDIB src = RandomPage(c.w, c.h, std::uint32_t(c.w * 7 + c.h));
        const TVelDIB out = ReducePage(src, c.w2, c.h2, TReduceMethod::Lanczos, c.kind);
        int off = 0, total = 0;
        for (int y = 0; y < c.h2; ++y)
            for (int x = 0; x < c.w2; ++x) {
                const TColor got = Px(out, x, y);
                if (c.kind == 0) {
                    ASSERT_EQ(RedOf(got), GreenOf(got));
                }
                for (int ch = 0; ch < (c.kind ? 3 : 1); ++ch) {
                    const int want = LanczosOracle(src, c.w2, c.h2, x, y, ch);
                    ASSERT_LE(std::abs(Chan(got, ch) - want), 1) << c.w << "x" << c.h << " at " << x << "," << y;
                    off += Chan(got, ch) != want;
                    ++total;
                }
            }
        EXPECT_LE(off * 200, total) << c.w << "x" << c.h << " -> " << c.w2 << "x" << c.h2;
    }
}

TEST(DitherGray16, GradientUsesEveryLevelAndKeepsTheMean)
{
    for (int kind : {0, 1}) {
        // 0..255 across, one column per level, and a colour page read through its luma.
        TVelDIB page = MakePage(256, 40, [kind](int x, int) { return kind ? RGBColor(x, x, x) : GrayColor(x); });
        DitherGray16(page, kind);
        std::set<int> levels;
        double sumIn = 0, sumOut = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 256; ++x) {
                const TColor c = Px(page, x, y);
                ASSERT_EQ(c, GrayColor(RedOf(c)));
                ASSERT_EQ(RedOf(c) % 17, 0);
                levels.insert(RedOf(c));
                sumIn += x;
                sumOut += RedOf(c);
            }
        EXPECT_EQ(levels.size(), 16u);
        EXPECT_NEAR(sumOut / (256 * 40), sumIn / (256 * 40), 0.25);
        // Locally too: each band of 16 columns keeps its tone.
        for (int x0 = 0; x0 < 256; x0 += 16) {
            double a = 0, b = 0;
            for (int y = 0; y < 40; ++y)
                for (int x = x0; x < x0 + 16; ++x) {
                    a += x;
                    b += RedOf(Px(page, x, y));
                }
            EXPECT_NEAR(b / 640, a / 640, 1.5) << x0;
        }
    }
    // The levels themselves come through untouched.
    TVelDIB flat = MakePage(20, 4, [](int x, int) { return GrayColor(17 * (x % 16)); });
    const TVelDIB before = flat;
    DitherGray16(flat, 0);
    EXPECT_EQ(FirstDifference(flat, before), std::make_pair(-1, -1));
}

TEST(EReader, FitKeepsTheAspectAndPlacesThePadding)
{
    struct Case {
        int pw, ph, sw, sh;
        TEReaderPad pad;
        TEReaderFit want;
    };
    const Case cases[] = {
        // A4 at 300 dpi into a Kindle Oasis: the height fills, 1187.7 rounds to 1188.
        {2480, 3508, 1264, 1680, TEReaderPad::White, {1188, 1680, 38, 0, 1264, 1680}},
        // A spread: the width fills and the page is centred vertically.
        {300, 200, 100, 150, TEReaderPad::Black, {100, 67, 0, 42, 100, 150}},
        {300, 200, 100, 150, TEReaderPad::None, {100, 67, 0, 0, 100, 67}},
        // The screen's own aspect, and a smaller page which is enlarged.
        {1264, 1680, 632, 840, TEReaderPad::White, {632, 840, 0, 0, 632, 840}},
        {100, 100, 1072, 1448, TEReaderPad::White, {1072, 1072, 0, 188, 1072, 1448}},
    };
    for (const Case& c : cases) {
        const TEReaderFit f = FitToScreen(c.pw, c.ph, c.sw, c.sh, c.pad);
        EXPECT_EQ(std::tie(f.width, f.height, f.x, f.y, f.canvasW, f.canvasH),
                  std::tie(c.want.width, c.want.height, c.want.x, c.want.y, c.want.canvasW, c.want.canvasH))
            << c.pw << "x" << c.ph << " into " << c.sw << "x" << c.sh;
        // The aspect within the rounding of one pixel.
        EXPECT_NEAR(double(f.width) / f.height, double(c.pw) / c.ph, double(c.pw) / c.ph / std::min(f.width, f.height));
    }

    // The page lands where the fit says, the rest is the padding colour.
    TEReaderParams p;
    p.width = 30;
    p.height = 40;
    for (TEReaderPad pad : {TEReaderPad::White, TEReaderPad::Black}) {
        p.pad = pad;
        const TVelDIB page = FlatPage(60, 40, RGBColor(200, 100, 50)); // fits as 30 x 20 at y 10
        const TVelDIB out = EReaderPage(page, p, 1);
        ASSERT_EQ(out.Width(), 30);
        ASSERT_EQ(out.Height(), 40);
        const TColor padColour = pad == TEReaderPad::White ? clWhite : clBlack;
        for (int y = 0; y < 40; ++y)
            ASSERT_EQ(Px(out, 15, y), y >= 10 && y < 30 ? RGBColor(200, 100, 50) : padColour) << y;
    }
    // With 16 grays the padding is a level too, and the page is gray.
    p.pad = TEReaderPad::White;
    p.gray16 = true;
    const TVelDIB out = EReaderPage(FlatPage(60, 40, RGBColor(200, 100, 50)), p, 1);
    EXPECT_EQ(Px(out, 0, 0), clWhite);
    for (int y = 10; y < 30; ++y)
        EXPECT_EQ(RedOf(Px(out, 15, y)) % 17, 0);
    EXPECT_EQ(Px(out, 15, 20), GrayColor(RedOf(Px(out, 15, 20))));

    const TEReaderProfile* oasis = FindEReaderProfile("Kindle-Oasis");
    ASSERT_NE(oasis, nullptr);
    EXPECT_EQ(std::make_pair(oasis->width, oasis->height), std::make_pair(1264, 1680));
}
