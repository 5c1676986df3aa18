// The skew estimate on the 600-dpi gray A4 page and the 400-dpi colour A4
// page, each beside one plain read-and-write pass over the same page, and the
// precise rotation beside the 8.8 rotation it stands next to (one thread,
// bilinear).  After the runs the ratios to the peers are printed.
#include "OpsBenchPages.h"
#include "image/VelDIB.h"
#include "ops/ParallelRows.h"
#include "ops/PicRound.h"
#include "ops/Skew.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace
{

const TVelDIB& Page(int which)
{
    return which == 0 ? benchpages::GrayA4() : benchpages::ColourA4();
}

// The peer: read every pixel and write it back changed, row by row.
void BM_PlainReadWritePass(benchmark::State& state)
{
    TVelDIB page = Page(int(state.range(0)));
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
}

void BM_EstimateSkew(benchmark::State& state)
{
    const TVelDIB& page = Page(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(EstimateSkew(page));
}

void BM_RotatePage(benchmark::State& state)
{
    SetOpsThreadCount(1);
    const TVelDIB& page = Page(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(RotatePage(page, 1.3f, clWhite, int(state.range(0)), 0));
    SetOpsThreadCount(0);
}

void BM_RotatePagePrecise(benchmark::State& state)
{
    SetOpsThreadCount(1);
    const TVelDIB& page = Page(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(RotatePagePrecise(page, 1.3, clWhite, int(state.range(0)), 0));
    SetOpsThreadCount(0);
}

// Console output as usual, and the real time of each run kept by name.
class TRatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
};

} // namespace

// range 0: the gray page (600 dpi), 1: the colour page (400 dpi)
BENCHMARK(BM_PlainReadWritePass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EstimateSkew)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RotatePage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RotatePagePrecise)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* what, const char* peer, int page) {
        const std::string a = std::string(what) + "/" + std::to_string(page) + "/real_time";
        const std::string b = std::string(peer) + "/" + std::to_string(page) + "/real_time";
        if (reporter.times.count(a) && reporter.times.count(b) && reporter.times[b] > 0)
            std::printf("%-22s / %-22s %s page: %.2f\n", what, peer, page == 0 ? "gray 600-dpi" : "colour 400-dpi",
                        reporter.times[a] / reporter.times[b]);
    };
    for (int page : {0, 1}) {
        ratio("BM_EstimateSkew", "BM_PlainReadWritePass", page);
        ratio("BM_RotatePagePrecise", "BM_RotatePage", page);
    }
    benchmark::Shutdown();
    return 0;
}
