// The content box of a 600-dpi page beside leptonica's pixFindPageForeground
// (the box of a page's foreground, its nearest peer) on the same pixels, and
// spread detection on two such pages side by side beside one plain read of
// the spread (leptonica has no spread detection).  One thread each.  After
// the runs the boxes found and the ratios are printed.
//
// Leptonica is linked only where pkg-config finds it (libleptonica-dev);
// without it the peer's benchmark is left out.
#include "OpsBenchPages.h"

#include "ops/ContentBox.h"
#include "ops/ParallelRows.h"
#include "ops/SplitGlue.h"
#include "ops/SpreadSplit.h"

#include <benchmark/benchmark.h>

#ifdef KORVANE_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace
{

const TVelDIB& Page()
{
    return benchpages::GrayA4();
}

const TVelDIB& Spread()
{
    static const TVelDIB spread = GlueCompose(Page(), Page(), 4, clWhite);
    return spread;
}

void BM_FindContentBox(benchmark::State& state)
{
    SetOpsThreadCount(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(FindContentBox(Page()));
    SetOpsThreadCount(0);
}

void BM_DetectSpread(benchmark::State& state)
{
    SetOpsThreadCount(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(DetectSpread(Spread()));
    SetOpsThreadCount(0);
}

// Reads every pixel of the spread once (its luma summed).
void BM_PlainReadOfTheSpread(benchmark::State& state)
{
    const TVelDIB& page = Spread();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (int y = 0; y < page.Height(); ++y) {
            const std::uint8_t* p = page.ScanLine(y);
            for (int x = 0; x < page.Width(); ++x, p += 3)
                sum += unsigned(LumaRGB(p[2], p[1], p[0]));
        }
        benchmark::DoNotOptimize(sum);
    }
}

#ifdef KORVANE_HAVE_LEPTONICA
// The page as a 32-bit leptonica picture (made once, outside the timing).
PIX* LeptPage()
{
    static PIX* pix = [] {
        const TVelDIB& page = Page();
        PIX* p = pixCreate(page.Width(), page.Height(), 32);
        for (int y = 0; y < page.Height(); ++y) {
            const std::uint8_t* s = page.ScanLine(y);
            l_uint32* d = pixGetData(p) + std::size_t(y) * pixGetWpl(p);
            for (int x = 0; x < page.Width(); ++x, s += 3)
                composeRGBPixel(s[2], s[1], s[0], d + x);
        }
        return p;
    }();
    return pix;
}

void BM_LeptonicaPageForeground(benchmark::State& state)
{
    PIX* pix = LeptPage();
    for (auto _ : state) {
        // The values its documentation gives as typical at 2x reduction.
        BOX* box = pixFindPageForeground(pix, 128, 70, 30, 0, nullptr);
        benchmark::DoNotOptimize(box);
        boxDestroy(&box);
    }
}
#endif

// Console output as usual, and each benchmark's real time kept by name: the
// median where repetitions give one, else the last run's.
class TRatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const std::string name = r.run_name.function_name;
            if (r.run_type == Run::RT_Iteration && !medians.count(name))
                times[name] = r.GetAdjustedRealTime();
            else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                times[name] = r.GetAdjustedRealTime();
                medians.insert(name);
            }
        }
    }

private:
    std::set<std::string> medians;
};

} // namespace

BENCHMARK(BM_FindContentBox)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef KORVANE_HAVE_LEPTONICA
BENCHMARK(BM_LeptonicaPageForeground)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_DetectSpread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainReadOfTheSpread)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The pages are made before the first timing.
    Spread();
#ifdef KORVANE_HAVE_LEPTONICA
    LeptPage();
#endif
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const TContentBox ours = FindContentBox(Page());
    std::printf("content box (600-dpi page %d x %d): %d,%d - %d,%d\n", Page().Width(), Page().Height(), ours.box.left,
                ours.box.top, ours.box.right, ours.box.bottom);
#ifdef KORVANE_HAVE_LEPTONICA
    BOX* box = pixFindPageForeground(LeptPage(), 128, 70, 30, 0, nullptr);
    l_int32 x = 0, y = 0, w = 0, h = 0;
    if (box)
        boxGetGeometry(box, &x, &y, &w, &h);
    std::printf("leptonica pixFindPageForeground:    %d,%d - %d,%d\n", x, y, x + w, y + h);
    boxDestroy(&box);
#endif
    const TSpreadGutter g = DetectSpread(Spread());
    std::printf("spread (%d x %d): %s, gutter at %.1f\n", Spread().Width(), Spread().Height(),
                SpreadVerdictName(g.verdict), g.XAt(Spread().Height() / 2));
    auto ratio = [&](const char* what, const char* peer) {
        const std::string a = what, b = peer;
        if (reporter.times.count(a) && reporter.times.count(b) && reporter.times[b] > 0)
            std::printf("%-22s / %-28s %.2f\n", what, peer, reporter.times[a] / reporter.times[b]);
    };
    ratio("BM_FindContentBox", "BM_LeptonicaPageForeground");
    ratio("BM_DetectSpread", "BM_PlainReadOfTheSpread");
    benchmark::Shutdown();
    return 0;
}
