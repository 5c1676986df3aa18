// The area and Lanczos reductions, and the three point-sampling methods, on
// a synthetic screentone page reduced to an e-reader screen (1264 x 1680).
//
//   bench_reduce [--threads=1,2] [--dump=DIR] [benchmark flags]
//
// --dump writes the page (page.raw: 3300 x 4386, B, G, R bytes, top row
// first) and each method's result (NAME.raw, 1264 x 1680) and ends; the
// script reduce_compare.py measures their aliasing beside OpenCV's and
// Pillow's and compares the times.
#include "OpsBenchPages.h"
#include "ScreentonePage.h"

#include "ops/Exp_Red.h"
#include "ops/ParallelRows.h"
#include "ops/Reduce.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

// The page and the e-reader target size; both sides shrink by about 2.61 (3300 / 1264 and 4386 /
// 1680), so no method gets a whole-number factor.
constexpr int kW = 3300, kH = 4386, kW2 = 1264, kH2 = 1680;

// Built once, on the first call; main calls it before registering anything so that building it
// never falls inside a timed run.
const TVelDIB& Page()
{
    static const TVelDIB page = benchpages::MakeScreentonePage(kW, kH);
    return page;
}

// The name serves both as the benchmark's name prefix and as the dump file's base name.
struct TMethod {
    const char* name;
    std::function<TVelDIB(const TVelDIB&)> run;
};

std::vector<TMethod> Methods()
{
    return {
        {"area", [](const TVelDIB& p) { return ReducePage(p, kW2, kH2, TReduceMethod::Area, 0); }},
        {"lanczos", [](const TVelDIB& p) { return ReducePage(p, kW2, kH2, TReduceMethod::Lanczos, 0); }},
        {"resize_m0",
         [](const TVelDIB& p) {
             return ResizePage(p, {kW2, kH2}, rmBilinear, ckGray);
         }},
        {"resize_m1",
         [](const TVelDIB& p) {
             return ResizePage(p, {kW2, kH2}, rmBicubic, ckGray);
         }},
        {"resize_m2",
         [](const TVelDIB& p) {
             return ResizePage(p, {kW2, kH2}, rmBicubicClamped, ckGray);
         }},
    };
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> threads = {1, int(std::max(1u, std::thread::hardware_concurrency()))};
    std::vector<char*> rest;
    // The loop starts at argv[0] so that the program name stays first in rest, as
    // benchmark::Initialize expects.
    for (int i = 0; i < argc; ++i) {
        // Dumping ends the program at once; thanks to &&, the first failed write skips the
        // remaining methods and the exit code is 1.
        if (std::strncmp(argv[i], "--dump=", 7) == 0) {
            const std::string dir = argv[i] + 7;
            bool ok = benchpages::DumpRaw(Page(), dir + "/page.raw");
            for (const TMethod& m : Methods())
                ok = ok && benchpages::DumpRaw(m.run(Page()), dir + "/" + m.name + ".raw");
            return ok ? 0 : 1;
        }
        if (std::strncmp(argv[i], "--threads=", 10) == 0) {
            threads.clear();
            // Walks a comma list: "--threads=1,4" yields 1 and 4, and any entry atoi reads as zero
            // or less becomes 1.
            for (char* s = argv[i] + 10; *s; s = std::strchr(s, ',') ? std::strchr(s, ',') + 1 : s + std::strlen(s))
                threads.push_back(std::max(1, std::atoi(s)));
            continue;
        }
        rest.push_back(argv[i]);
    }
    // With one hardware thread the defaults are {1, 1}, and this keeps the same run from being
    // registered twice.
    if (threads.size() == 2 && threads[0] == threads[1])
        threads.pop_back();
    Page();
    for (int t : threads)
        for (const TMethod& m : Methods())
            benchmark::RegisterBenchmark((std::string(m.name) + "/threads:" + std::to_string(t)).c_str(),
                                         [t, run = m.run](benchmark::State& s) {
                                             // The count is set inside the body, so each
                                             // registered run uses its own t whatever order the
                                             // runs take.
                                             SetOpsThreadCount(t);
                                             for (auto _ : s) {
                                                 TVelDIB out = run(Page());
                                                 benchmark::DoNotOptimize(out);
                                             }
                                             SetOpsThreadCount(0);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    // Only the flags this program did not consume reach the benchmark library.
    int n = int(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
