/*
 * Checks the fixed-point page rotation and the reference-line tools. RotateOracle rebuilds each
 * rotated page pixel by pixel from the 8.8 helpers and SamplePage, and RotatePage must match it
 * exactly for every angle, method, kind and thread count tried. The fixed-point tests pin the
 * truncation those helpers share. The reference-line tests draw tilted bands with LinePage, click
 * on them, and check the detected direction, straightening angle, traced points and refusal codes,
 * as well as the guide-line grid.
 */
#include "ops/PicRound.h"

#include "image/Tools.h"
#include "ops/ParallelRows.h"
#include "ops/Qbic.h"

#include "OpsTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace opstest;

namespace
{

// The rotation as defined: columns outer, one pixel at a time through the
// per-sample kernels.
TVelDIB RotateOracle(const TVelDIB& page, float angle, TColor bg, int kind, int method)
{
    const int W = page.Width(), H = page.Height();
    std::int32_t c, s, ic, is;
    // c and s turn source to output, while ic and is from 360 − angle turn output points back into
    // the source, so each output pixel is sampled rather than each source pixel pushed.
    FixSinCos(angle, c, s);
    FixSinCos(360.0f - angle, ic, is);
    // FixMul with the product in 64 bits, so that pages wider than 32767
    // pixels turn as well; the same as FixMul wherever that does not overflow
    auto mul = [](std::int32_t a, std::int32_t b) {
        // Adding 255 to a negative product before the shift cuts toward zero like FixMul: −1 × 1
        // gives (−1 + 255) >> 8 = 0, where a plain shift would give −1.
        const std::int64_t p = std::int64_t(a) * b;
        return std::int32_t((p < 0 ? p + 255 : p) >> 8);
    };
    auto turn = [&](std::int32_t x, std::int32_t y, std::int32_t cc, std::int32_t ss) {
        return std::pair{mul(cc, x) - mul(ss, y), mul(ss, x) + mul(cc, y)};
    };
    // The output box is the hull of the four page corners turned in 8.8 units.
    std::int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool first = true;
    for (auto [x, y] : {std::pair{0, 0}, {256 * W, 0}, {0, 256 * H}, {256 * W, 256 * H}}) {
        auto [tx, ty] = turn(x, y, c, s);
        minX = first ? tx : std::min(minX, tx);
        maxX = first ? tx : std::max(maxX, tx);
        minY = first ? ty : std::min(minY, ty);
        maxY = first ? ty : std::max(maxY, ty);
        first = false;
    }
    // A rounds away from zero to whole pixels on top of FixToInt, which cuts toward zero: an edge
    // at 0 gives FixToInt(−255) = 0, and one at 255 × 100 (width 100 at 0.1°) gives (25500 + 255)
    // >> 8 = 100.
    auto A = [](std::int32_t v) { return v > 0 ? FixToInt(v + 255) : FixToInt(v - 255); };
    const int W2 = A(maxX) - A(minX), H2 = A(maxY) - A(minY);
    // Pixels that no sample reaches keep the background colour.
    TVelDIB out = FlatPage(W2, H2, bg);
    for (int i = 0; i < W2; ++i)
        for (int j = 0; j < H2; ++j) {
            // The extra 256 moves each sample point one pixel right and down, which is why a 360°
            // turn shifts the page by one pixel.
            auto [sx, sy] = turn(256 * i + minX + 256, 256 * j + minY + 256, ic, is);
            TColor v;
            // Only points with a whole pixel to their right and below are sampled, so the
            // neighbour at sx + 256 exists; the fraction is the low byte of each coordinate, and a
            // false return from SamplePage also leaves the background.
            if (sx >= 0 && sy >= 0 && sx + 256 < 256 * W && sy + 256 < 256 * H &&
                SamplePage(page, sx, sy, sx % 256, sy % 256, method, kind, v))
                out.SetPixels(i, j, int(v));
        }
    return out;
}

// A white page with a dark band of the given thickness through (x0, y0) at
// angle deg (degrees, y down); vertical when the band runs along y.
TVelDIB LinePage(int w, int h, double x0, double y0, double deg, double thick, bool vertical)
{
    // The offset d is measured along y, or along x for vertical bands, not across the band, so a
    // tilted band is slightly thinner than thick.
    const double t = std::tan(deg * M_PI / 180);
    return MakePage(w, h, [=](int x, int y) {
        const double d = vertical ? (x - (x0 + (y - y0) * t)) : (y - (y0 + (x - x0) * t));
        return std::abs(d) <= thick / 2 ? GrayColor(20) : GrayColor(235);
    });
}

} // namespace

TEST(Rotation, FixedPointHelpersCutTowardZero)
{
    // Fix truncates toward zero (0.999 gives 255, −0.999 gives −255), and FixMul cuts the same
    // way: 255 × 513 = 130815, and 130815 >> 8 = 510.
    const std::pair<float, std::int32_t> fix[] = {{0.999f, 255},   {1.0f, 256},   {-0.001f, 0},
                                                  {-0.999f, -255}, {-1.5f, -384}, {0.0311f, 7}};
    for (auto [v, f] : fix)
        EXPECT_EQ(Fix(v), f) << v;
    EXPECT_EQ(FixMul(-1, 1), 0);
    EXPECT_EQ(FixMul(-256, 255), -255);
    EXPECT_EQ(FixMul(255, 513), 510);
    EXPECT_EQ(FixToInt(-255), 0);
    EXPECT_EQ(FixToInt(-256), -1);
    EXPECT_EQ(FixToInt(511), 1);
}

TEST(Rotation, FixedPointGeometryOfKnownAngles)
{
    std::int32_t c, s;
    FixSinCos(360.0f, c, s);
    EXPECT_EQ(c, 256);
    EXPECT_EQ(s, 0);
    // At 0.1° the cosine 0.9999985 × 256 truncates to 255, so a tiny angle still shrinks the page
    // by a 256th, while 360° gives exactly 256; at 358° the sine −8.93 truncates to −8.
    FixSinCos(0.1f, c, s);
    EXPECT_EQ(c, 255);
    EXPECT_EQ(s, 0);
    FixSinCos(358.0f, c, s);
    EXPECT_EQ(c, 255);
    EXPECT_EQ(s, -8);
    EXPECT_EQ(RotatePoint({512, 256}, 255, -8),
              (TPoint{FixMul(255, 512) - FixMul(-8, 256), FixMul(-8, 512) + FixMul(255, 256)}));

    for (int w : {1, 100, 257, 4960}) {
        const TRoundGeometry g = OutputGeometry(w, 7, 0.1f);
        // With c = 255 and s = 0 the far corner lands at 255 w, so the width is (255 w + 255) >>
        // 8: 257 gives 256 and 1 gives 1.
        EXPECT_EQ(g.width, (255 * w + 255) / 256) << w;
        const TRoundGeometry z = OutputGeometry(w, 7, 360.0f);
        EXPECT_EQ(z.width, w);
        EXPECT_EQ(z.height, 7);
    }
    const TRoundGeometry q = OutputGeometry(300, 200, 90.0f);
    EXPECT_EQ(q.width, 200);
    EXPECT_EQ(q.height, 300);
}

TEST(Rotation, ThreeSixtyDegreesShiftsByOnePixel)
{
    const TVelDIB page = RandomPage(9, 7, 21);
    for (int m = 0; m < 3; ++m) {
        // Of a 9 × 7 page, only columns 0..6 and rows 0..4 still have their next pixel inside the
        // page after the one-pixel shift; the rest is background.
        const TVelDIB out = RotatePage(page, 360.0f, clWhite, 1, m);
        ASSERT_EQ(out.Width(), 9);
        ASSERT_EQ(out.Height(), 7);
        for (int j = 0; j < 7; ++j)
            for (int i = 0; i < 9; ++i)
                EXPECT_EQ(Px(out, i, j), (i < 7 && j < 5) ? Px(page, i + 1, j + 1) : clWhite) << i << "," << j;
    }
}

TEST(Rotation, RowPathsEqualTheColumnByColumnDefinition)
{
    const float angles[] = {1.3f, 30.0f, 90.0f, 181.0f, 271.5f, 345.0f, 0.1f, 358.0f};
    int n = 0;
    // Both one and three threads must give the oracle's pixels, so the split into bands cannot
    // change a result.
    for (int threads : {1, 3}) {
        SetOpsThreadCount(threads);
        // rows wider than one block of the bilinear rows, with a tail; a gray
        // page on a coloured background takes the pixel-by-pixel rows
        for (auto [w, h] : {std::pair{23, 17}, {2, 2}, {40, 3}, {1, 1}, {300, 9}, {5, 290}}) {
            const TVelDIB page = RandomPage(w, h, std::uint32_t(w * 31 + h));
            for (float a : angles)
                for (int m : {0, 1, 2, 7})
                    for (auto [kind, bg] :
                         {std::pair{1, RGBColor(10, 200, 30)}, {0, GrayColor(77)}, {0, RGBColor(10, 200, 30)}}) {
                        const TVelDIB fast = RotatePage(page, a, bg, kind, m);
                        EXPECT_EQ(FirstDifference(fast, RotateOracle(page, a, bg, kind, m)), std::make_pair(-1, -1))
                            << w << "x" << h << " angle " << a << " method " << m << " kind " << kind;
                        ++n;
                    }
        }
    }
    SetOpsThreadCount(0);
    // n guards against the loops running no case at all.
    EXPECT_GT(n, 0);
}

TEST(Rotation, PagesBeyondThirtyTwoThousandPixelsTurnWithWideProducts)
{
    // A quarter turn keeps the result small while the 8.8 products pass 2^31.
    const TVelDIB page = RandomPage(40000, 3, 5);
    for (float a : {90.0f, 270.0f})
        for (int kind : {0, 1}) {
            // 256 × 40000 = 10240000 in 8.8, and times a factor of 256 that is about 2.6 × 10^9,
            // past 2^31 − 1, which is why the oracle multiplies in 64 bits.
            const TVelDIB fast = RotatePage(page, a, clWhite, kind, 0);
            ASSERT_EQ(fast.Height(), 40000);
            EXPECT_EQ(FirstDifference(fast, RotateOracle(page, a, clWhite, kind, 0)), std::make_pair(-1, -1))
                << a << " kind " << kind;
        }
}

TEST(Rotation, CountsItsMarksAndRefusesAResultTooLarge)
{
    const TVelDIB page = RandomPage(50, 30, 4);
    int marks = 0;
    const TVelDIB out = RotatePage(page, 12.0f, clBlack, 1, 1, [&] { ++marks; });
    const int w2 = OutputGeometry(50, 30, 12.0f).width;
    // Marks come one per step of columns: a width of 55 gives a step of 3 and (55 + 2) / 3 = 19
    // marks, and counting them leaves the pixels unchanged.
    const int step = std::max(1, w2 / 16);
    EXPECT_EQ(marks, (w2 + step - 1) / step);
    EXPECT_EQ(FirstDifference(out, RotatePage(page, 12.0f, clBlack, 1, 1)), std::make_pair(-1, -1));

    // A result beyond the size limit fails cleanly.
    EXPECT_ANY_THROW(RotatePage(TVelDIB::Blank(60000, 60, 24), 45.0f, clWhite, 0, 0));
}

TEST(ReferenceLine, AnglesFromLinesAndManualClassification)
{
    // A horizontal line is turned by 360 − a and a vertical one by 90 − a, each taken modulo 360,
    // so 92 gives −2, that is 358.
    EXPECT_FLOAT_EQ(AngleFromLine(2.0f, true), 358.0f);
    EXPECT_FLOAT_EQ(AngleFromLine(358.0f, true), 2.0f);
    EXPECT_FLOAT_EQ(AngleFromLine(92.0f, false), 358.0f);
    EXPECT_FLOAT_EQ(AngleFromLine(88.0f, false), 2.0f);
    // The class boundaries lie at 45 and 136 within each half turn: a line below 45, or from 136
    // on, counts as horizontal.
    const std::pair<float, bool> cases[] = {{44.9f, true},  {45.0f, false},  {135.9f, false}, {136.0f, true},
                                            {224.9f, true}, {225.0f, false}, {315.9f, false}, {316.0f, true},
                                            {0.0f, true},   {90.0f, false},  {180.0f, true},  {270.0f, false}};
    for (auto [a, horizontal] : cases)
        EXPECT_EQ(ClassifyManualLine(a), horizontal) << a;
}

TEST(ReferenceLine, DetectsTiltedLinesAndTheAngleThatStraightensThem)
{
    struct Case {
        double deg;
        bool vertical;
        int clickX, clickY;
    };
    // clang-format off
    const Case cases[] = {
        {1.5, false, 150, 100},
        {-2.0, false, 300, 200},
        {4.0, false, 60, 230},
        {1.2, true, 200, 150},
        {-3.0, true, 120, 60},
        {2.0, false, 0, 100}, // click at the left edge: clamped, the first pass starts at
                              // column 0
        {-2.5, true, 200, 3}, // click at the top edge
    };
    // clang-format on
    for (const Case& c : cases) {
        // The band passes through (x0, y0), and the click is moved onto the band along the other
        // axis so that it lands on dark pixels.
        const double x0 = c.vertical ? 200 : 150, y0 = c.vertical ? 150 : 100;
        const TVelDIB page = LinePage(400, 300, x0, y0, c.deg, 3, c.vertical);
        const double t = std::tan(c.deg * M_PI / 180);
        TPoint click{c.clickX, c.clickY};
        if (c.vertical)
            click.x = int(std::lround(x0 + (c.clickY - y0) * t));
        else
            click.y = int(std::lround(y0 + (c.clickX - x0) * t));
        const TDetectResult r = DetectReferenceLine(page, click);
        ASSERT_EQ(r.code, dcFound) << c.deg << (c.vertical ? " v" : " h");
        EXPECT_EQ(r.horizontal, !c.vertical);
        // The reported click stays at least 10 pixels from the top and left edges, even for clicks
        // at 0 or 3.
        EXPECT_GE(r.click.x, 10);
        EXPECT_GE(r.click.y, 10);
        // The page is turned back by the line's own tilt: horizontal lines
        // sloping down (positive deg) need a counter-clockwise turn.
        double want = c.vertical ? c.deg : -c.deg;
        if (want < 0)
            want += 360;
        double got = r.angle;
        // diff wraps the error into −180..180, so 359.9 against 0.1 counts as −0.2, not 359.8.
        double diff = std::fmod(got - want + 540.0, 360.0) - 180.0;
        EXPECT_LT(std::abs(diff), 0.3) << c.deg << " got " << got;
        EXPECT_GE(r.points.size(), c.vertical ? 290u : 390u); // traced across the whole page
    }
}

TEST(ReferenceLine, RefusesWhatItCannotMeasure)
{
    const TVelDIB flat = LinePage(400, 300, 150, 100, 0.0, 3, false);
    // A band without tilt is reported as dcNoTilt rather than as an angle of zero.
    EXPECT_EQ(DetectReferenceLine(flat, {150, 100}).code, dcNoTilt);
    const TVelDIB upright = LinePage(400, 300, 200, 150, 0.0, 3, true);
    EXPECT_EQ(DetectReferenceLine(upright, {200, 150}).code, dcNoTilt);

    const TVelDIB dark =
        MakePage(200, 200, [](int x, int y) { return (x > 50 && x < 150 && y > 50 && y < 150) ? clBlack : clWhite; });
    EXPECT_EQ(DetectReferenceLine(dark, {100, 100}).code, dcNoLine);                     // every probe dark
    EXPECT_EQ(DetectReferenceLine(flat, {150, 20}).code, dcNoLine);                      // nothing near the click
    EXPECT_EQ(DetectReferenceLine(FlatPage(20, 300, clBlack), {10, 10}).code, dcNoLine); // too narrow
    const TVelDIB cross = MakePage(100, 100, [](int x, int y) { return (x == 50 || y == 50) ? clBlack : clWhite; });
    EXPECT_EQ(DetectReferenceLine(cross, {50, 50}).code, dcNoLine); // both directions
}

TEST(ReferenceLine, GuideGridFollowsTheDirection)
{
    // A shallow direction gives lines across the width, the first ending at (99, 10) and the
    // fourth at (99, 40), while a steep one swaps the axes; {0, 10} yields no line.
    const auto lines = GuideLines(100, 50, {10, 1});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].from, (TPoint{0, 0}));
    EXPECT_EQ(lines[0].to, (TPoint{99, 10}));
    EXPECT_EQ(lines[3].to, (TPoint{99, 40}));
    const auto steep = GuideLines(50, 100, {1, 10});
    ASSERT_FALSE(steep.empty());
    EXPECT_EQ(steep[0].from, (TPoint{0, 0}));
    EXPECT_EQ(steep[0].to, (TPoint{10, 99}));
    EXPECT_TRUE(GuideLines(50, 100, {0, 10}).empty());
}
