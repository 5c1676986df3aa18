#include "ops/CpuFeatures.h"
#include "ops/Centering.h"
#include "ops/ColourOps.h"
#include "ops/Exp_Red.h"
#include "ops/Filters.h"
#include "ops/Levels.h"
#include "ops/OuterFrame.h"
#include "ops/PicRound.h"
#include "ops/ShowThrough.h"
#include "ops/Slits.h"
#include "ops/Trimming.h"

#include "OpsTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace opstest;

// CTest runs the operation tests once per tier with KORVANE_CPU set; here
// each run checks that the forced tier is the one in force and that the
// kernels really ran that tier's code and nothing built for a higher one.
TEST(CpuFeatures, TheForcedTierRunsItsOwnKernelsAndNoneAbove)
{
    const TCpuTier tier = CpuTier();
    EXPECT_LE(tier, CpuMachineTier());
    if (const char* v = std::getenv("KORVANE_CPU")) {
        TCpuTier asked = TCpuTier::Avx512;
        for (TCpuTier t : {TCpuTier::Baseline, TCpuTier::Ssse3, TCpuTier::Avx2})
            if (!std::strcmp(v, CpuTierName(t)))
                asked = t;
        EXPECT_EQ(tier, std::min(asked, CpuMachineTier())) << v;
    }

    CpuResetTiersRun();
    const TVelDIB src = RandomPage(203, 67, 9);
    for (int kind : {0, 1}) {
        for (int method : {0, 1, 2}) {
            (void)ResizePage(src, {406, 134}, TResampleMethod(method), TColourKind(kind)); // enlarged
            (void)ResizePage(src, {101, 33}, TResampleMethod(method), TColourKind(kind));  // reduced
            (void)RotatePage(src, 3.5f, GrayColor(255), kind, method);
        }
    }
    TVelDIB page = src;
    TPageClass cls;
    GrayPlusRedPage(page);
    GrayscalePage(page, false, cls);
    for (int mode : {0, 1, 2}) {
        TVelDIB p = src;
        ApplyLevels(p, {230, 20, 130, mode}, cls);
    }
    FilterPage(page, TFilterKind::Soft, 50);
    FilterPage(page, TFilterKind::Sharp, 50);
    RemoveSlits(page, {10, 10, 100, 50});
    (void)SampleWhiteLimit(page, {5, 5, 15, 15});
    (void)AutoTrimBorder(page);
    (void)FindContent(page);
    (void)DetectOuterFrame(page);

    const unsigned ran = CpuTiersRun();
    const unsigned own = 1u << unsigned(tier);
    EXPECT_TRUE(ran & own) << "nothing of " << CpuTierName(tier) << " ran (" << ran << ")";
    EXPECT_EQ(ran & ~(2 * own - 1), 0u) << "code above " << CpuTierName(tier) << " ran (" << ran << ")";
}
