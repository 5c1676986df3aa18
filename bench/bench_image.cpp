// Page image benchmarks on synthetic A4 pages: BMP read and write from and to
// memory, each next to a plain memcpy of the same bytes; a checked
// GetPixels/SetPixels pass; the 24 -> 8 bit quantiser.  Rates are pixels/s.
#include "BenchPages.h"
#include "image/VelDIB.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{

// Both pages are built once, on the first call. Argument 0 gives the gray 600-dpi page and any
// other value gives the colour 400-dpi page.
const TVelDIB& Page(int which)
{
    static const TVelDIB gray = benchpages::MakeGrayA4Page600();
    static const TVelDIB colour = benchpages::MakeColourA4Page400();
    return which == 0 ? gray : colour;
}

const std::vector<std::uint8_t>& PageFile(int which)
{
    // Each page is encoded to BMP once. The read benchmark decodes these bytes, and the memcpy
    // peer copies the same number of bytes.
    static const std::vector<std::uint8_t> gray = Page(0).SaveToMemory();
    static const std::vector<std::uint8_t> colour = Page(1).SaveToMemory();
    return which == 0 ? gray : colour;
}

void SetRate(benchmark::State& state, const TVelDIB& page)
{
    // kIsIterationInvariantRate multiplies the pixel count by the iterations and divides by the
    // time, which gives pixels per second.
    state.counters["pixels/s"] =
        benchmark::Counter(double(page.Width()) * page.Height(), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(state.range(0) == 0 ? "gray A4 600dpi" : "colour A4 400dpi");
}

void BM_BmpRead(benchmark::State& state)
{
    const auto& file = PageFile(int(state.range(0)));
    for (auto _ : state) {
        TVelDIB d;
        d.LoadFromMemory(file.data(), file.size());
        benchmark::DoNotOptimize(d.ScanLine(0));
    }
    SetRate(state, Page(int(state.range(0))));
}

void BM_BmpWrite(benchmark::State& state)
{
    const TVelDIB& page = Page(int(state.range(0)));
    for (auto _ : state) {
        std::vector<std::uint8_t> out = page.SaveToMemory();
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state, page);
}

// The peer: the same number of bytes copied into a fresh buffer, as a reader
// or writer must.
void BM_MemcpyPeer(benchmark::State& state)
{
    const auto& file = PageFile(int(state.range(0)));
    for (auto _ : state) {
        // A fresh buffer is made each iteration so the allocation is counted, as it is for the
        // reader.
        std::vector<std::uint8_t> out(file.size());
        std::memcpy(out.data(), file.data(), file.size());
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state, Page(int(state.range(0))));
}

void BM_GetSetPixelsPass(benchmark::State& state)
{
    // Works on its own copy, so the shared page is never changed. XOR with 0x010101 flips the low
    // bit of all three channels, so two passes restore the pixels.
    TVelDIB d = Page(int(state.range(0)));
    const int w = d.Width(), h = d.Height();
    for (auto _ : state) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                d.SetPixels(x, y, d.GetPixels(x, y) ^ 0x010101);
        benchmark::ClobberMemory();
    }
    SetRate(state, d);
}

void BM_Quantise24To8(benchmark::State& state)
{
    const TVelDIB& page = Page(int(state.range(0)));
    for (auto _ : state) {
        // The copy is made inside the timed loop, so its cost is part of the quantiser's time.
        TVelDIB d = page;
        d.SetPixelFormat(TPixelFormat::pf8Bit);
        benchmark::DoNotOptimize(d.ScanLine(0));
    }
    SetRate(state, page);
}

} // namespace

// Argument 0 selects the gray page and argument 1 the colour page, matching the label that SetRate
// sets.
BENCHMARK(BM_BmpRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyPeer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetSetPixelsPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quantise24To8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
