/*
 * Checks the page resize against a reference that samples each output pixel separately, and pins
 * down exact results for halving, bilinear doubling, bad sizes and the progress callback. The
 * reference works on a grid of 1/256 pixel. Each output pixel sits at its index times a step of
 * source size × 256 / output size, and SamplePage is asked for the value there, with the
 * fractional part px % 256 passed in as well. The real row kernels must give the same bytes for
 * every method, colour kind and thread count tried.
 */
#include "ops/Exp_Red.h"

#include "ops/ParallelRows.h"
#include "ops/Qbic.h"

#include "OpsTestUtil.h"

#include <gtest/gtest.h>

using namespace opstest;

namespace
{

// Reference resize. Output pixels for which SamplePage reports no value keep what Blank put there.
TVelDIB ResizeOracle(const TVelDIB& page, int w2, int h2, int method, int kind)
{
    TVelDIB out = TVelDIB::Blank(w2, h2, 24);
    // The step is truncated. For example, 10 → 5 gives 10*256/5 = 512, so output i samples source
    // x = 2i with fraction 0.
    const int stepX = page.Width() * 256 / w2, stepY = page.Height() * 256 / h2;
    for (int j = 0; j < h2; ++j)
        for (int i = 0; i < w2; ++i) {
            const int px = i * stepX, py = j * stepY;
            TColor v;
            if (SamplePage(page, px, py, px % 256, py % 256, method, kind, v))
                out.SetPixels(i, j, int(v));
        }
    return out;
}

} // namespace

// A step of exactly 512 leaves no fraction, so every method must return the source pixel itself.
// The method number is streamed so that a failure names it.
TEST(Resize, HalvingTakesEveryOtherPixelWithEveryMethod)
{
    const TVelDIB page = RandomPage(10, 8, 2);
    for (int m = 0; m < 3; ++m) {
        const TVelDIB out = ResizePage(page, {5, 4}, TResampleMethod(m), ckColour);
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(Px(out, i, j), Px(page, 2 * i, 2 * j)) << m;
    }
}

// 6 → 12 gives a step of 128. Odd column 2k+1 lands at k + 128/256, halfway between k and k+1.
// Even rows sit at 2m*128 = 256m with fraction 0, so only the horizontal average is left,
// truncated per channel.
TEST(Resize, DoublingBilinearAveragesNeighboursAndTheStepIsCut)
{
    const TVelDIB page = RandomPage(6, 4, 8);
    const TVelDIB out = ResizePage(page, {12, 8}, rmBilinear, ckColour);
    for (int m = 0; m < 4; ++m)
        for (int k = 0; k + 1 < 6; ++k) {
            const TColor a = Px(page, k, m), b = Px(page, k + 1, m);
            EXPECT_EQ(Px(out, 2 * k + 1, 2 * m),
                      RGBColor((RedOf(a) + RedOf(b)) / 2, (GreenOf(a) + GreenOf(b)) / 2, (BlueOf(a) + BlueOf(b)) / 2));
        }

    // 1000 -> 1500: step 170, the last column samples 995 + 110/256.
    const TVelDIB wide = MakePage(1000, 2, [](int x, int) { return GrayColor(x / 4); });
    const TVelDIB big = ResizePage(wide, {1500, 2}, rmBilinear, ckGray);
    // x/4 makes column 995 gray 248 and column 996 gray 249. The weights are 256 − 110 = 146 and
    // 110, and the sum is shifted down by 8.
    EXPECT_EQ(Px(big, 1499, 0), GrayColor((248 * 146 + 249 * 110) >> 8));
}

// The row kernels take runs of 16 outputs (5 colour pixels) when enlarging,
// eight gathered words, 64-element windows or blocks of sparse windows when
// reducing, 16 bytes in the vertical steps, and the plain loop for the rest
// of a row and the edge pixels.  The sizes give steps
// below, at and above one pixel, several runs with tails, and 1- and 2-pixel
// sides.
TEST(Resize, RowPathsEqualThePixelDefinition)
{
    const std::pair<int, int> sizes[] = {{31, 17}, {64, 40}, {7, 3},   {100, 100}, {1, 1},   {13, 29},
                                         {57, 11}, {240, 7}, {47, 13}, {100, 3},   {170, 4}, {300, 2}};
    // Running with 1 and 3 threads checks that splitting the rows among workers does not change a
    // single byte.
    for (int threads : {1, 3}) {
        SetOpsThreadCount(threads);
        for (auto [sw, sh] : {std::pair{29, 23}, {2, 2}, {1, 5}, {120, 14}, {47, 13}, {700, 9}}) {
            // The seed depends on the source size, so each source page holds different pixels.
            const TVelDIB page = RandomPage(sw, sh, std::uint32_t(sw + 7 * sh));
            for (auto [w2, h2] : sizes)
                for (int m : {0, 1, 2, 9})
                    for (int kind : {0, 1})
                        EXPECT_EQ(FirstDifference(ResizePage(page, {w2, h2}, TResampleMethod(m), TColourKind(kind)),
                                                  ResizeOracle(page, w2, h2, m, kind)),
                                  std::make_pair(-1, -1))
                            << sw << "x" << sh << " -> " << w2 << "x" << h2 << " method " << m << " kind " << kind;
        }
    }
    // Puts the thread count back to 0 so that later tests do not keep running with 3.
    SetOpsThreadCount(0);
}

TEST(Resize, RefusesEmptySizesAndCountsItsMarks)
{
    const TVelDIB page = RandomPage(8, 8, 1);
    // A zero or negative width or height throws instead of producing an image.
    EXPECT_THROW(ResizePage(page, {0, 5}, rmBilinear, ckColour), EVelDIBInvalidDIBPara);
    EXPECT_THROW(ResizePage(page, {5, -5}, rmBilinear, ckColour), EVelDIBInvalidDIBPara);

    int marks = 0;
    // The callback runs on every third output row: rows 0 to 99 in steps of 3 give 99/3 + 1 = 34
    // calls.
    const TVelDIB out = ResizePage(page, {20, 100}, rmBicubicClamped, ckGray, [&] { ++marks; });
    EXPECT_EQ(marks, 34); // rows 0, 3, ..., 99
    // Passing a callback must not change the pixels.
    EXPECT_EQ(FirstDifference(out, ResizePage(page, {20, 100}, rmBicubicClamped, ckGray)), std::make_pair(-1, -1));
}
