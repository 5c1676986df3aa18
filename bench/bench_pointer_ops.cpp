// The pointer-driven page operations on the 600-dpi gray A4 page, each next
// to one plain read-and-write pass over the same page in the same run.  The
// goal is that every operation stays within twice the plain pass.
#include "BenchPages.h"
#include "image/VelDIB.h"
#include "ops/Centering.h"
#include "ops/OuterFrame.h"
#include "ops/ShowThrough.h"
#include "ops/Slits.h"
#include "ops/Trimming.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{

const TVelDIB& GrayPage()
{
    static const TVelDIB page = benchpages::MakeGrayA4Page600();
    return page;
}

// The same page inside a dark scanner border 120 pixels wide, so that the
// automatic trim has something to cut.
const TVelDIB& BorderedPage()
{
    static const TVelDIB page = [] {
        TVelDIB p = GrayPage();
        const int W = p.Width(), H = p.Height();
        for (int y = 0; y < H; ++y) {
            std::uint8_t* row = p.MutableScanLine(y);
            for (int x = 0; x < W; ++x)
                if (x < 120 || x >= W - 120 || y < 120 || y >= H - 120)
                    row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 20;
        }
        return p;
    }();
    return page;
}

void SetRate(benchmark::State& state, const TVelDIB& page)
{
    state.counters["pixels/s"] =
        benchmark::Counter(double(page.Width()) * page.Height(), benchmark::Counter::kIsIterationInvariantRate);
}

// Makes page a private copy of src outside the timed part (the previous
// copy is freed there too).
void FreshCopy(benchmark::State& state, TVelDIB& page, const TVelDIB& src)
{
    state.PauseTiming();
    page = src;
    page.MakeUnique();
    state.ResumeTiming();
}

// The peer: read every pixel and write it back changed, row by row.
void BM_PlainReadWritePass(benchmark::State& state)
{
    TVelDIB page = GrayPage();
    page.MakeUnique();
    const int W = page.Width(), H = page.Height();
    for (auto _ : state) {
        for (int y = 0; y < H; ++y) {
            std::uint8_t* p = page.MutableScanLine(y);
            for (int x = 0; x < W; ++x, p += 3) {
                p[0] = std::uint8_t(255 - p[0]);
                p[1] = std::uint8_t(255 - p[1]);
                p[2] = std::uint8_t(255 - p[2]);
            }
        }
        benchmark::ClobberMemory();
    }
    SetRate(state, page);
}

// The second peer, for operations that build a new page: a fresh page of the
// same size with every row copied in.
void BM_PlainCopyToNewPage(benchmark::State& state)
{
    const TVelDIB& src = GrayPage();
    const int W = src.Width(), H = src.Height();
    for (auto _ : state) {
        TVelDIB out = TVelDIB::Blank(W, H, 24);
        for (int y = 0; y < H; ++y)
            std::memcpy(out.MutableScanLine(y), src.ScanLine(y), std::size_t(W) * 3);
        benchmark::DoNotOptimize(out.ScanLine(0));
    }
    SetRate(state, src);
}

// Detection only: the plain page has no border, so nothing is cut.
void BM_AutoTrimNothingToCut(benchmark::State& state)
{
    const TVelDIB& src = GrayPage();
    for (auto _ : state) {
        TVelDIB page = src;
        benchmark::DoNotOptimize(AutoTrimBorder(page));
    }
    SetRate(state, src);
}

// Detection plus the cut, which builds the new page (a fresh allocation and a
// copy of the kept rows).
void BM_AutoTrimBorder(benchmark::State& state)
{
    const TVelDIB& src = BorderedPage(); // built before the timing starts
    for (auto _ : state) {
        TVelDIB page = src; // shared store: the trim builds a new image
        benchmark::DoNotOptimize(AutoTrimBorder(page));
    }
    SetRate(state, BorderedPage());
}

void BM_DetectOuterFrame(benchmark::State& state)
{
    // The bordered page makes every search walk out to the border.
    const TVelDIB& src = BorderedPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(DetectOuterFrame(src));
    SetRate(state, BorderedPage());
}

void BM_FindContent(benchmark::State& state)
{
    const TVelDIB& src = GrayPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(FindContent(src));
    SetRate(state, GrayPage());
}

void BM_RemoveSlitsWholeWidth(benchmark::State& state)
{
    const TVelDIB& src = GrayPage();
    TVelDIB page;
    for (auto _ : state) {
        FreshCopy(state, page, src);
        RemoveSlits(page, TRect{0, 100, src.Width() - 1, 400});
        benchmark::ClobberMemory();
    }
    SetRate(state, src);
}

void BM_ShowThroughWhitening(benchmark::State& state)
{
    const TVelDIB& src = GrayPage();
    TVelDIB page;
    for (auto _ : state) {
        FreshCopy(state, page, src);
        benchmark::DoNotOptimize(SampleWhiteLimit(page, ShowThroughWindow(page.Width(), page.Height(), {40, 40})));
    }
    SetRate(state, src);
}

} // namespace

BENCHMARK(BM_PlainReadWritePass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopyToNewPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AutoTrimNothingToCut)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AutoTrimBorder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectOuterFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindContent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoveSlitsWholeWidth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShowThroughWhitening)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
