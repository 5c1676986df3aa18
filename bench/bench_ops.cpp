// Page operations on full scanned pages, for comparison with OpenCV doing the
// same work (bench/opencv_compare.py, run together by bench/run_compare.sh).
//
//   bench_ops [--threads=1,2] [--dump=DIR] [benchmark flags]
//
// Names are PAGE/OP/threads:N with PAGE gray (600-dpi A4, 4960 x 7016 held at
// 24 bits) or colour (400-dpi A4, 3307 x 4677).  --dump writes the two pages
// as raw B, G, R files into DIR and exits.
#include "OpsBenchPages.h"

#include "ops/ColourOps.h"
#include "ops/CpuFeatures.h"
#include "ops/Exp_Red.h"
#include "ops/Filters.h"
#include "ops/Levels.h"
#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"
#include "ops/PicRound.h"
#include "ops/Turn.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

// One plain read-and-write pass, in memory order: the floor any in-place
// operation can reach.
void InvertRow(std::uint8_t* r, int n)
{
    // n counts bytes, not pixels: the plain case passes 3 * width, so a 4960-pixel gray row
    // inverts 14880 bytes.
    for (int x = 0; x < n; ++x)
        r[x] = std::uint8_t(~r[x]);
}

using PageOp = std::function<void(TVelDIB&, int colourKind)>;

// In-place operations work on a fresh private copy each iteration; the copy
// is not timed.
void RunInPlace(benchmark::State& state, const TVelDIB& src, int kind, int threads, const PageOp& op)
{
    // The thread count is set before the loop and set back to 0 after it, so one benchmark's count
    // does not carry into the next.
    SetOpsThreadCount(threads);
    TVelDIB page = src;
    for (auto _ : state) {
        state.PauseTiming();
        // With timing paused, Assign then MakeUnique give the page pixels of its own, so each
        // iteration's operation starts from the source's pixels and never writes into the source.
        page.Assign(src);
        page.MakeUnique();
        state.ResumeTiming();
        op(page, kind);
        // Keeps the result in use so the operation is not optimised away.
        benchmark::DoNotOptimize(page.ScanLine(0));
    }
    SetOpsThreadCount(0);
}

// Operations that build a new image.
void RunBuild(benchmark::State& state, const TVelDIB& src, int kind, int threads,
              const std::function<TVelDIB(const TVelDIB&, int)>& op)
{
    SetOpsThreadCount(threads);
    for (auto _ : state) {
        // The new image is destroyed at the end of each iteration inside the timed loop, so its
        // freeing is part of the time.
        TVelDIB out = op(src, kind);
        benchmark::DoNotOptimize(out.ScanLine(0));
    }
    SetOpsThreadCount(0);
}

void Register(const std::string& name, int threads, const TVelDIB& (*page)(), int kind, PageOp op)
{
    // Names come out as e.g. gray/plain/threads:4; page() is called when the benchmark runs,
    // before its timed loop, so a page is made outside any timing.
    benchmark::RegisterBenchmark((name + "/threads:" + std::to_string(threads)).c_str(),
                                 [=](benchmark::State& s) { RunInPlace(s, page(), kind, threads, op); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void RegisterBuild(const std::string& name, int threads, const TVelDIB& (*page)(), int kind,
                   std::function<TVelDIB(const TVelDIB&, int)> op)
{
    benchmark::RegisterBenchmark((name + "/threads:" + std::to_string(threads)).c_str(),
                                 [=](benchmark::State& s) { RunBuild(s, page(), kind, threads, op); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void RegisterAll(int threads)
{
    struct P {
        const char* name;
        const TVelDIB& (*page)();
        int kind;
    };
    // kind 0 or 1 is passed to each operation as its colourKind.
    const P pages[] = {{"gray", &benchpages::GrayA4, 0}, {"colour", &benchpages::ColourA4, 1}};
    for (const P& p : pages) {
        const std::string n = p.name;
        Register(n + "/plain", threads, p.page, p.kind, [](TVelDIB& page, int) {
            const int w3 = 3 * page.Width();
            // Row pointers are fetched once, before the parallel part, so the workers only index
            // the vector.
            std::vector<std::uint8_t*> rows(std::size_t(page.Height()));
            for (int y = 0; y < page.Height(); ++y)
                rows[std::size_t(y)] = page.MutableScanLine(y);
            // ParallelRows hands out row ranges [a, b); each range inverts its rows under
            // CpuDispatch.
            ParallelRows(page.Height(), [&](int a, int b) {
                CpuDispatch(
                    [&] { ForRowsInMemoryOrder(rows, a, b, [&](int y) { InvertRow(rows[std::size_t(y)], w3); }); });
            });
        });
        Register(n + "/grayscale", threads, p.page, p.kind, [](TVelDIB& page, int) {
            TPageClass cls;
            GrayscalePage(page, false, cls);
        });
        Register(n + "/grayplusred", threads, p.page, p.kind, [](TVelDIB& page, int) { GrayPlusRedPage(page); });
        // The name at index m labels the levels run with m as the last parameter, so the order
        // here must match the mode values 0 to 2.
        const char* modes[] = {"levels_S16", "levels_D16", "levels_256"};
        for (int m = 0; m < 3; ++m)
            Register(n + "/" + modes[m], threads, p.page, p.kind, [m](TVelDIB& page, int) {
                TPageClass cls;
                ApplyLevels(page, {230, 40, 130, m}, cls);
            });
        const char* filters[] = {"soft", "sharp", "median"};
        // The name at index f labels TFilterKind(f), all at strength 50.
        for (int f = 0; f < 3; ++f)
            Register(n + "/" + filters[f], threads, p.page, p.kind,
                     [f](TVelDIB& page, int) { FilterPage(page, TFilterKind(f), 50); });
        RegisterBuild(n + "/turn90", threads, p.page, p.kind, [](const TVelDIB& page, int) {
            TVelDIB out = page; // shared until the turn makes its own
            TurnPage(out, 1);
            return out;
        });
        // m serves both as the rotation's last argument and as TResampleMethod(m), so each name's
        // _mN suffix covers both.
        for (int m = 0; m < 3; ++m) {
            RegisterBuild(n + "/rotate_m" + std::to_string(m), threads, p.page, p.kind,
                          [m](const TVelDIB& page, int kind) { return RotatePage(page, 1.3f, clWhite, kind, m); });
            RegisterBuild(n + "/resize_down_m" + std::to_string(m), threads, p.page, p.kind,
                          [m](const TVelDIB& page, int kind) {
                              // 1200 x 1697 keeps the gray page's shape: 7016 * 1200 / 4960 is
                              // 1697.4.
                              return ResizePage(page, {1200, 1697}, TResampleMethod(m), TColourKind(kind));
                          });
            RegisterBuild(n + "/resize_up_m" + std::to_string(m), threads, p.page, p.kind,
                          [m](const TVelDIB& page, int kind) {
                              // Doubles each side: the gray page becomes 9920 x 14032.
                              return ResizePage(page, {2 * page.Width(), 2 * page.Height()}, TResampleMethod(m),
                                                TColourKind(kind));
                          });
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // hardware_concurrency may return 0, so the second count is at least 1.
    std::vector<int> threads = {1, int(std::max(1u, std::thread::hardware_concurrency()))};
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        // --dump ends the program at once, before any benchmark is registered; the exit code is 1
        // if either file fails to write.
        if (std::strncmp(argv[i], "--dump=", 7) == 0) {
            const std::string dir = argv[i] + 7;
            const bool ok = benchpages::DumpRaw(benchpages::GrayA4(), dir + "/gray.raw") &&
                            benchpages::DumpRaw(benchpages::ColourA4(), dir + "/colour.raw");
            return ok ? 0 : 1;
        }
        if (std::strncmp(argv[i], "--threads=", 10) == 0) {
            threads.clear();
            // Reads comma-separated counts, e.g. --threads=0,4 gives {1, 4}: each number below 1
            // becomes 1.
            for (const char* s = argv[i] + 10; *s;) {
                threads.push_back(std::max(1, std::atoi(s)));
                while (*s && *s != ',')
                    ++s;
                if (*s == ',')
                    ++s;
            }
            continue;
        }
        // rest starts with argv[0], which benchmark::Initialize takes as the program name.
        rest.push_back(argv[i]);
    }
    // With one core the defaults are {1, 1}; the repeat is dropped so no name is registered twice.
    if (threads.size() == 2 && threads[0] == threads[1])
        threads.pop_back();
    for (int t : threads)
        RegisterAll(t);
    int n = int(rest.size());
    // Initialize may remove the flags it takes from rest and lower n.
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
