// What the paper, ink and speck operations share: bad pages are refused
// before any change, and the pixels do not depend on the number of threads.
#include "ops/Binarize.h"
#include "ops/Components.h"
#include "ops/Dust.h"
#include "ops/LumaPlane.h"
#include "ops/Normalize.h"
#include "ops/ParallelRows.h"

#include "ops/OpsTestUtil.h"
#include "ops/PageFixtures.h"
#include "support/RealScans.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

// Pairs a label for failure messages with a call that runs one operation on a page in place.
struct TOp {
    const char* name;
    std::function<void(TVelDIB&)> run;
};

// Each entry fixes its settings: the Wolf entry is the only one that passes true as the second
// binarize setting, and despeckle runs with 0.
const TOp kOps[] = {
    {"normalize", [](TVelDIB& p) { NormalizePage(p); }},
    {"binarize auto",
     [](TVelDIB& p) {
         BinarizePage(p, {TBinarizeMethod::Auto, false});
     }},
    {"binarize otsu",
     [](TVelDIB& p) {
         BinarizePage(p, {TBinarizeMethod::Otsu, false});
     }},
    {"binarize sauvola",
     [](TVelDIB& p) {
         BinarizePage(p, {TBinarizeMethod::Sauvola, false});
     }},
    {"binarize wolf --keep-tones",
     [](TVelDIB& p) {
         BinarizePage(p, {TBinarizeMethod::Wolf, true});
     }},
    {"despeckle", [](TVelDIB& p) { DespecklePage(p, 0); }},
};

TEST(FinishOps, PagesThatAreNot24BitAreRefusedUnchanged)
{
    for (const TOp& op : kOps)
        for (int bits : {1, 4, 8}) {
            TVelDIB page = TVelDIB::Blank(33, 21, bits);
            // One set pixel makes the page not all zero, so the comparison after the refused call
            // would catch a page that was cleared.
            page.SetPixels(3, 4, 1);
            const TVelDIB before = page;
            // The refusal must come before any write, because the next check compares every pixel
            // with the copy taken beforehand.
            EXPECT_THROW(op.run(page), EVelDIBBadDIBType) << op.name << " " << bits;
            EXPECT_EQ(opstest::FirstDifference(page, before), std::make_pair(-1, -1)) << op.name;
        }
}

TEST(FinishOps, OneThreadAndManyGiveTheSamePixels)
{
    // a real scan with a shadow, stains and print, and pages a pixel or a
    // few pixels across
    const TVelDIB pages[] = {testdata::LoadRealScan("leptonica/pedante.079.jpg"), pagetest::Page(1, 1, GrayColor(90)),
                             opstest::RandomPage(7, 3, 4)};
    for (const TOp& op : kOps)
        for (const TVelDIB& page : pages) {
            // Both copies start from the same page; the count is reset to 0 after the second run
            // so that later tests do not inherit 5.
            TVelDIB one = page, many = page;
            SetOpsThreadCount(1);
            op.run(one);
            SetOpsThreadCount(5);
            op.run(many);
            SetOpsThreadCount(0);
            EXPECT_EQ(opstest::FirstDifference(one, many), std::make_pair(-1, -1)) << op.name;
        }
}

TEST(LumaPlane, EveryPixelIsItsLumaAndTheHistogramCountsEveryOtherRow)
{
    // widths around the vector forms' steps of 32 pixels
    for (int w : {1, 31, 32, 33, 95}) {
        const TVelDIB page = opstest::RandomPage(w, 5, std::uint32_t(w));
        TLevelHistogram hist;
        // The histogram is filled through the pointer while the plane is built.
        const TLumaPlane plane = MakeLumaPlane(page, &hist);
        TLevelHistogram want{};
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < w; ++x) {
                const int l = Luma(opstest::Px(page, x, y));
                ASSERT_EQ(plane.Row(y)[x], l) << w << ": " << x << "," << y;
                // Only even rows add to the histogram: of 5 rows, rows 0, 2 and 4 give 3 * w
                // counts in all.
                want[std::size_t(l)] += y % 2 == 0;
            }
        EXPECT_EQ(hist, want) << w;
    }
}

TEST(Components, RunsJoinAcrossCornersOnlyWhenAsked)
{
    // two diagonal pixels, a ring around a hole, and a bar
    const int W = 8, H = 6;
    const std::vector<std::uint8_t> plane = {
        1, 0, 0, 0, 0, 0, 0, 0, //
        0, 1, 0, 1, 1, 1, 0, 0, //
        0, 0, 0, 1, 0, 1, 0, 0, //
        0, 0, 0, 1, 1, 1, 0, 0, //
        0, 0, 0, 0, 0, 0, 0, 0, //
        1, 1, 1, 1, 1, 1, 1, 1, //
    };
    // With corner joining, the diagonal pair is one component of area 2. The components are
    // expected in the order their first pixels come in a row-by-row scan.
    const TComponents eight = LabelComponents(plane.data(), W, H, 1, true);
    ASSERT_EQ(eight.comps.size(), 3u);
    EXPECT_EQ(eight.comps[0].area, 2);
    EXPECT_EQ(eight.comps[1].area, 8);
    // The right and bottom edges are one past the ring, which covers columns 3 to 5 and rows 1 to
    // 3.
    EXPECT_EQ((std::array{eight.comps[1].left, eight.comps[1].top, eight.comps[1].right, eight.comps[1].bottom}),
              (std::array{3, 1, 6, 4}));
    // 4.5 is (3 + 6) / 2, the middle of the box's left and right edges; the ring's pixels average
    // column 4.
    EXPECT_DOUBLE_EQ(eight.comps[1].CentreX(), 4.5);
    EXPECT_EQ(eight.comps[2].area, 8);
    // Without corner joining the diagonal pair splits, which gives 4 components.
    EXPECT_EQ(LabelComponents(plane.data(), W, H, 1, false).comps.size(), 4u);
    // the paper: outside and the ring's hole
    EXPECT_EQ(LabelComponents(plane.data(), W, H, 0, false).comps.size(), 2u);
}

} // namespace
