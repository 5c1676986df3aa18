/*
 * Checks FilterPage's soft, sharp and median 3x3 filters against FilterOracle, which restates them
 * pixel by pixel: it reads the red channel of each neighbourhood from the unfiltered page and
 * writes a gray result. Tiny pages pin known centre values. Other tests show that the border rows
 * and columns keep their colour. The banded, threaded page path is compared with the oracle over
 * odd sizes, thread counts 1 to 3 and row padding filled with junk. The ops thread count is
 * process-wide, so the test that changes it sets it back to 0 when done.
 */
#include "ops/Filters.h"
#include "ops/ParallelRows.h"

#include "OpsTestUtil.h"

#include <gtest/gtest.h>

using namespace opstest;

namespace
{

// The filter as defined, one pixel at a time.
TVelDIB FilterOracle(const TVelDIB& page, TFilterKind kind, int s)
{
    // Every neighbourhood is read from page and every write goes to a separate, unique buffer, so
    // a written pixel never feeds a later neighbourhood; without MakeUnique the copy could still
    // share page's pixels.
    TVelDIB out = page;
    out.MakeUnique();
    const int w = page.Width(), h = page.Height();
    // Only interior pixels are visited, so the one-pixel border keeps its original colour, and a
    // page under 3 pixels wide or high comes back unchanged.
    for (int x = 1; x < w - 1; ++x)
        for (int y = 1; y < h - 1; ++y) {
            int p[9];
            // k walks the neighbourhood row by row, with column offset k % 3 and row offset k / 3,
            // so p[4] is the centre pixel.
            for (int k = 0; k < 9; ++k)
                p[k] = RedOf(Px(page, x - 1 + k % 3, y - 1 + k / 3));
            // The median takes no strength; s only matters to the soft and sharp kernels.
            const int v = kind == TFilterKind::Soft    ? SoftKernel(p, s)
                          : kind == TFilterKind::Sharp ? SharpKernel(p, s)
                                                       : MedianKernel(p);
            out.SetPixels(x, y, int(GrayColor(v)));
        }
    return out;
}

// A 3x3 page has one interior pixel, (1,1), so its filtered red is the whole result of the kernel.
int Centre(std::vector<std::vector<int>> rows, TFilterKind kind, int s)
{
    TVelDIB page = GrayPage(rows);
    FilterPage(page, kind, s);
    return RedOf(Px(page, 1, 1));
}

} // namespace

TEST(Filters, KernelsGiveTheKnownValues)
{
    // soft s = 50: a single white pixel on black
    TVelDIB dot = MakePage(5, 5, [](int x, int y) { return GrayColor(x == 2 && y == 2 ? 255 : 0); });
    FilterPage(dot, TFilterKind::Soft, 50);
    // At s = 50 the dot keeps 51 at the centre, and its edge and corner neighbours get the same
    // 25.
    EXPECT_EQ(Px(dot, 2, 2), GrayColor(51));
    for (auto [x, y] : {std::pair{1, 1}, {2, 1}, {3, 3}, {1, 2}})
        EXPECT_EQ(Px(dot, x, y), GrayColor(25));

    struct Case {
        std::vector<std::vector<int>> rows;
        TFilterKind kind;
        int s, centre;
    };
    // Median: one 255 among nine gives 0; three 255s in a column still give 0, since the fifth of
    // the nine sorted values is 0; six 255s give 255. Sharp on flat 200 rises to 220 at s = 1 and
    // to 217 at s = 30, and stays 200 at 75, so s = 0 acts as 1 and s = 125 as the top end.
    const Case cases[] = {
        {{{90, 90, 90}, {90, 90, 90}, {90, 90, 90}}, TFilterKind::Sharp, 50, 90},
        {{{0, 0, 0}, {0, 0, 255}, {0, 0, 0}}, TFilterKind::Sharp, 50, 0},
        {{{0, 0, 0}, {0, 255, 0}, {0, 0, 0}}, TFilterKind::Sharp, 50, 255},
        {{{128, 0, 128}, {0, 128, 0}, {128, 0, 128}}, TFilterKind::Sharp, 50, 170},
        {{{200, 200, 200}, {200, 200, 200}, {200, 200, 200}}, TFilterKind::Sharp, 1, 220},
        {{{200, 200, 200}, {200, 200, 200}, {200, 200, 200}}, TFilterKind::Sharp, 30, 217},
        {{{200, 200, 200}, {200, 200, 200}, {200, 200, 200}}, TFilterKind::Sharp, 75, 200},
        // strengths outside 1..100 from the settings are taken to the nearest end
        {{{200, 200, 200}, {200, 200, 200}, {200, 200, 200}}, TFilterKind::Sharp, 125, 200},
        {{{200, 200, 200}, {200, 200, 200}, {200, 200, 200}}, TFilterKind::Sharp, 0, 220},
        {{{0, 0, 0}, {0, 255, 0}, {0, 0, 0}}, TFilterKind::Median, 0, 0},
        {{{0, 255, 0}, {0, 255, 0}, {0, 255, 0}}, TFilterKind::Median, 0, 0},
        {{{0, 255, 255}, {0, 255, 255}, {0, 255, 255}}, TFilterKind::Median, 0, 255},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Centre(c.rows, c.kind, c.s), c.centre) << int(c.kind) << " s=" << c.s;
}

TEST(Filters, BorderIsCopiedAndTheInsideWrittenGray)
{
    // Nine equal pixels have a median equal to their red, 200.
    TVelDIB page = FlatPage(4, 4, RGBColor(200, 100, 50));
    FilterPage(page, TFilterKind::Median, 0);
    EXPECT_EQ(Px(page, 0, 0), RGBColor(200, 100, 50));
    EXPECT_EQ(Px(page, 3, 2), RGBColor(200, 100, 50));
    // The interior is written as the gray of red alone, so the green 100 and blue 50 are lost.
    EXPECT_EQ(Px(page, 1, 2), GrayColor(200));

    // None of these sizes has an interior pixel.
    for (auto [w, h] : {std::pair{2, 9}, {9, 2}, {1, 1}}) {
        TVelDIB small = RandomPage(w, h, 3);
        const TVelDIB before = small;
        FilterPage(small, TFilterKind::Soft, 50);
        EXPECT_EQ(FirstDifference(small, before), std::make_pair(-1, -1));
    }
}

TEST(Filters, RowPathsEqualThePixelDefinition)
{
    // 53 and 41 are not multiples of 16, so vector tails are exercised too.
    const TVelDIB src = RandomPage(53, 41, 11);
    for (TFilterKind kind : {TFilterKind::Soft, TFilterKind::Sharp, TFilterKind::Median})
        for (int s : {1, 7, 30, 50, 99, 100}) {
            TVelDIB fast = src;
            FilterPage(fast, kind, s);
            EXPECT_EQ(FirstDifference(fast, FilterOracle(src, kind, s)), std::make_pair(-1, -1))
                << int(kind) << " s=" << s;
            // The median ignores the strength, so one run per kind is enough.
            if (kind == TFilterKind::Median)
                break;
        }
}

// The page is filtered in place in bands of rows shared out over threads and
// in 16-pixel vector steps: band edges, vector tails and row padding (which
// ends up 0, as in a fresh page, whatever the source held) are checked on
// sizes around those steps.
TEST(Filters, BandsVectorTailsAndPaddingMatchTheDefinition)
{
    const std::pair<int, int> sizes[] = {{3, 3}, {17, 5}, {18, 70}, {35, 131}, {100, 129}};
    for (auto [w, h] : sizes) {
        TVelDIB src = RandomPage(w, h, std::uint32_t(w * 1000 + h));
        src.MakeUnique();
        for (int y = 0; y < h; ++y)
            for (int i = 3 * w; i < src.RowBytes(); ++i)
                src.MutableScanLine(y)[i] = std::uint8_t(0xA5 + i);
        TVelDIB before = src;
        // before needs pixels of its own, so that a write into src through a shared copy shows up
        // as a difference.
        before.MakeUnique();
        for (TFilterKind kind : {TFilterKind::Soft, TFilterKind::Sharp, TFilterKind::Median})
            for (int s : {1, 50, 100}) {
                // The oracle runs once per kind and strength and is reused for every thread count.
                const TVelDIB want = FilterOracle(src, kind, s);
                for (int threads : {1, 2, 3}) {
                    SetOpsThreadCount(threads);
                    TVelDIB fast = src;
                    FilterPage(fast, kind, s);
                    EXPECT_EQ(FirstDifference(fast, want), std::make_pair(-1, -1))
                        << w << "x" << h << " kind " << int(kind) << " s=" << s << " threads " << threads;
                    for (int y = 0; y < h; ++y)
                        for (int i = 3 * w; i < fast.RowBytes(); ++i)
                            ASSERT_EQ(fast.ScanLine(y)[i], 0) << w << "x" << h << " row " << y;
                    ASSERT_EQ(FirstDifference(src, before), std::make_pair(-1, -1)); // the shared copy is untouched
                }
                if (kind == TFilterKind::Median)
                    break;
            }
    }
    // Puts the process-wide thread count back to 0 so the setting does not carry into later tests.
    SetOpsThreadCount(0);
}
