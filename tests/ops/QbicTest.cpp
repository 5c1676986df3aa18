/*
 * Pins the bicubic sampling kernels exactly. It checks the rounded 8.8 square and cube tables, the
 * per-tap weights CubicWeight gives for a fraction f, and the byte clamp in Cubic4. It also checks
 * how GetQuad and GetBlock16 repeat the last column and row at page edges, and how SamplePage
 * behaves for each method and kind.
 */
#include "ops/Qbic.h"

#include "OpsTestUtil.h"

#include <gtest/gtest.h>

using namespace opstest;

TEST(Qbic, TablesAndWeightsCarryTheirRounding)
{
    // Sq and Cu hold i² / 256 and i³ / 65536 rounded to nearest with halves up: Cu[32] is 0.5 and
    // Cu[160] is 62.5, which give 1 and 63.
    EXPECT_EQ(Cu[32], 1);
    EXPECT_EQ(Cu[160], 63);
    EXPECT_EQ(Sq[256], 256);
    EXPECT_EQ(Cu[256], 256);
    EXPECT_EQ(Sq[512], 1024);
    EXPECT_EQ(Cu[512], 2048);
    EXPECT_EQ(Sq[1], 0);     // 1/256 rounds down
    EXPECT_EQ(Sq[181], 128); // 127.98... rounds up

    struct Case {
        int f, w0, w1, w2, w3;
    };
    // The four taps of a fraction f sit at distances f + 256, f, 256 − f and 512 − f; rounding
    // lets their sum miss 256, as with 254 at f = 9 and 259 at f = 12.
    const Case cases[] = {{0, 0, 256, 0, 0},        {64, -36, 228, 76, -12}, {128, -32, 160, 160, -32},
                          {192, -12, 76, 228, -36}, {255, 0, 1, 256, -1},    {9, -10, 256, 10, -2},
                          {12, -9, 254, 12, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(CubicWeight(c.f + 256), c.w0) << c.f;
        EXPECT_EQ(CubicWeight(c.f), c.w1) << c.f;
        EXPECT_EQ(CubicWeight(256 - c.f), c.w2) << c.f;
        EXPECT_EQ(CubicWeight(512 - c.f), c.w3) << c.f;
    }
    EXPECT_EQ(CubicWeight(512), 0);
    EXPECT_EQ(CubicWeight(700), 0);
}

TEST(Qbic, Cubic4ClampsTheSumToAByte)
{
    // With all four inputs at 255 the sum is the weight total times 255; at f = 12 that is 66045,
    // above 65535, so the result is held at 255.
    EXPECT_EQ(Cubic4(255, 255, 255, 255, 9), 254 * 255 >> 8);
    EXPECT_EQ(Cubic4(255, 255, 255, 255, 12), 255); // 259 * 255 > 65535
    EXPECT_EQ(Cubic4(255, 0, 0, 0, 64), 0);         // negative sum
    EXPECT_EQ(Cubic4(10, 20, 30, 40, 0), 20);
}

TEST(Qbic, EdgesRepeatTheNearestColumnAndRow)
{
    // 3 x 3 page with distinct levels v = 10 * (3 y + x) in red
    TVelDIB page = MakePage(3, 3, [](int x, int y) { return RGBColor(10 * (3 * y + x), 1, 2); });
    // Column 2 and row 2 are the last, so the right and lower neighbours repeat the corner value
    // 80.
    const TQuad q = GetQuad(page, 2 * 256 + 77, 2 * 256 + 5);
    EXPECT_EQ(RedOf(q.tl), 80);
    EXPECT_EQ(RedOf(q.tr), 80);
    EXPECT_EQ(RedOf(q.br), 80);

    // The 4 × 4 block spans from one column and row before the point to two after it, and at (0,
    // 0) column and row −1 repeat column and row 0.
    const TBlock16 b = GetBlock16(page, 0, 0);
    const int expectRed[16] = {0, 0, 10, 20, 0, 0, 10, 20, 30, 30, 40, 50, 60, 60, 70, 80};
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(RedOf(b.cell[std::size_t(k)]), expectRed[k]) << k;
    const TBlock16 e = GetBlock16(page, 2 * 256, 1 * 256); // last column, middle row
    const int expectEdge[16] = {10, 20, 20, 20, 40, 50, 50, 50, 70, 80, 80, 80, 70, 80, 80, 80};
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(RedOf(e.cell[std::size_t(k)]), expectEdge[k]) << k;
}

TEST(Qbic, MethodsOnFlatAreasEdgesAndGrayPages)
{
    TColor out = 0;
    // Zero fraction returns the top-left neighbour with every method.
    TVelDIB rnd = RandomPage(6, 6, 9);
    for (int m = 0; m < 3; ++m) {
        ASSERT_TRUE(SamplePage(rnd, 2 * 256, 3 * 256, 0, 0, m, 1, out));
        EXPECT_EQ(out, Px(rnd, 2, 3)) << m;
    }
    // Uniform 255: method 1 dips to 249..255 with the fraction, method 2 is exact.
    TVelDIB white = FlatPage(6, 6, GrayColor(255));
    int lo = 255, hi = 0;
    for (int fx = 0; fx < 256; ++fx)
        for (int fy = 0; fy < 256; ++fy) {
            SamplePage(white, 2 * 256 + fx, 2 * 256 + fy, fx, fy, 1, 0, out);
            lo = std::min(lo, RedOf(out));
            hi = std::max(hi, RedOf(out));
            SamplePage(white, 2 * 256 + fx, 2 * 256 + fy, fx, fy, 2, 0, out);
            ASSERT_EQ(out, GrayColor(255));
        }
    EXPECT_EQ(lo, 249);
    EXPECT_EQ(hi, 255);

    // A hard black/white edge: method 1 overshoots within 0..255, method 2 stays in the central range.
    TVelDIB edge = MakePage(6, 6, [](int x, int) { return GrayColor(x < 3 ? 0 : 200); });
    // At x = 3.25 the taps read 0, 200, 200, 200 with weights −36, 228, 76, −12, giving 200 × 292
    // / 256 ≈ 228.
    SamplePage(edge, 3 * 256 + 64, 2 * 256, 64, 0, 1, 0, out);
    EXPECT_GT(RedOf(out), 200);
    SamplePage(edge, 3 * 256 + 64, 2 * 256, 64, 0, 2, 0, out);
    EXPECT_EQ(RedOf(out), 200);
    // At f = 192 only the fourth tap, with weight −36, sees 200, so the sum is negative.
    SamplePage(edge, 1 * 256 + 192, 2 * 256, 192, 0, 1, 0, out);
    EXPECT_EQ(RedOf(out), 0); // negative sum held at 0

    // Gray kind: red = green = blue even when the source carries other bytes.
    TVelDIB coloured = FlatPage(4, 4, RGBColor(100, 7, 250));
    for (int m = 0; m < 3; ++m) {
        // Gray kind copies the red byte into all three channels.
        SamplePage(coloured, 256 + 100, 256 + 30, 100, 30, m, 0, out);
        EXPECT_EQ(out, GrayColor(100)) << m;
        SamplePage(coloured, 256 + 100, 256 + 30, 100, 30, m, 1, out);
        if (m != 1) {
            EXPECT_EQ(out, RGBColor(100, 7, 250)) << m;
        }
    }
    // Unknown methods sample nothing.
    out = 0x123456;
    EXPECT_FALSE(SamplePage(coloured, 0, 0, 0, 0, 3, 1, out));
    EXPECT_EQ(out, 0x123456u);
}
