// The analyses that decide something about a page (where the paper lies
// inside a surround, whether it is a spread and where its gutter runs), each
// beside one plain read-and-write pass over the same page: an analysis that
// takes a small multiple of that pass is one a user never waits for.
//
//   bench_page_analysis [benchmark flags]
//
// Pages: gray (600-dpi A4, 4960 x 7016 held at 24 bits) and colour (400-dpi
// A4, 3307 x 4677), the other benchmarks' pages, on one thread; the spread
// analysis on two of them side by side.
#include "OpsBenchPages.h"

#include "ops/PageBorder.h"
#include "ops/ParallelRows.h"
#include "ops/SplitGlue.h"
#include "ops/SpreadSplit.h"

#include <benchmark/benchmark.h>

namespace
{

const TVelDIB& PageOf(int which)
{
    return which == 0 ? benchpages::GrayA4() : benchpages::ColourA4();
}

void PlainPass(benchmark::State& state)
{
    SetOpsThreadCount(1);
    TVelDIB page = PageOf(int(state.range(0)));
    page.MakeUnique();
    for (auto _ : state) {
        for (int y = 0; y < page.Height(); ++y) {
            std::uint8_t* r = page.MutableScanLine(y);
            for (int x = 0; x < page.RowBytes(); ++x)
                r[x] = std::uint8_t(~r[x]);
        }
        benchmark::DoNotOptimize(page.ScanLine(0));
    }
    SetOpsThreadCount(0);
}

void BorderDetection(benchmark::State& state)
{
    SetOpsThreadCount(1);
    const TVelDIB& page = PageOf(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(DetectPageBorder(page));
    SetOpsThreadCount(0);
}

void SpreadDetection(benchmark::State& state)
{
    SetOpsThreadCount(1);
    // Two copies of the page side by side: a spread, which the analysis
    // follows to the end (a portrait page it turns down at once).
    const TVelDIB& single = PageOf(int(state.range(0)));
    const TVelDIB page = GlueCompose(single, single, 4, clWhite);
    for (auto _ : state)
        benchmark::DoNotOptimize(DetectSpread(page));
    SetOpsThreadCount(0);
}

} // namespace

BENCHMARK(PlainPass)->ArgName("colour")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BorderDetection)->ArgName("colour")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SpreadDetection)->ArgName("colour")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
