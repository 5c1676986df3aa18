// Paper, ink and specks against leptonica in the same run: normalize beside
// pixBackgroundNormSimple, binarize (auto) beside pixSauvolaBinarize, despeckle
// beside pixSelectBySize (the removal of every component no larger than the
// speck size), each of ours on one core and on all.  The page is a 600-dpi A4
// (4960 x 7016, 24-bit) with yellowed paper and a gutter shadow; leptonica
// gets the same pixels in its own formats (made before the timing).  After
// the runs: the ratios, our times per page against their targets, and the
// binarization quality of both on the DIBCO 2011 printed images when they are
// there (F-measure, PSNR, DRD, as the tests measure them).
#include "OpsBenchPages.h"
#include "image/ImageFiles.h"
#include "ops/Binarize.h"
#include "ops/Dust.h"
#include "ops/Normalize.h"
#include "ops/ParallelRows.h"
#include "support/BinarizationScore.h"
#include "support/TestData.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace
{

// The gray A4 text page on paper of colour (240, 226, 190), darkened toward
// a gutter at the left edge.
const TVelDIB& YellowedPage()
{
    // Built once, on the first call, and shared by every benchmark that asks for it. Only byte 0
    // of each GrayA4 pixel is read, and it is used as that pixel's level.
    static const TVelDIB page = [] {
        const TVelDIB& gray = benchpages::GrayA4();
        TVelDIB p = TVelDIB::Blank(gray.Width(), gray.Height(), 24);
        const int W = p.Width();
        std::vector<float> shade(static_cast<std::size_t>(W));
        for (int x = 0; x < W; ++x)
            shade[std::size_t(x)] = float(1.0 - 0.45 * std::exp(-double(x) / (0.04 * W)));
        for (int y = 0; y < p.Height(); ++y) {
            const std::uint8_t* s = gray.ScanLine(y);
            std::uint8_t* d = p.MutableScanLine(y);
            for (int x = 0; x < W; ++x) {
                // v runs from 0 to 1. The bytes are stored blue, green, red, so white paper at
                // full shade becomes (R, G, B) = (240, 226, 190). ToPix32 and ToPix8 read the
                // bytes back in that order.
                const float v = float(s[3 * x]) / 255.0f * shade[std::size_t(x)];
                d[3 * x] = std::uint8_t(std::lround(190 * v));
                d[3 * x + 1] = std::uint8_t(std::lround(226 * v));
                d[3 * x + 2] = std::uint8_t(std::lround(240 * v));
            }
        }
        return p;
    }();
    return page;
}

// The yellowed page made black and white, with specks of 1 to 6 pixels on
// its paper: the input of the speck removal.
const TVelDIB& SpeckledPage()
{
    static const TVelDIB page = [] {
        TVelDIB p = YellowedPage();
        // The page is binarized in place with default options before the specks go on, so the
        // specks land on an already black-and-white page.
        BinarizePage(p, {});
        // A fixed seed gives every run the same 4000 specks.
        benchpages::TBenchRng rng(77);
        for (int k = 0; k < 4000; ++k) {
            const int s = 1 + int(rng() % 6);
            // s is from 1 to 6 and x0 is below Width - s, so each s-by-s square stays inside the
            // page. Squares may overlap each other or the text.
            const int x0 = int(rng() % unsigned(p.Width() - s)), y0 = int(rng() % unsigned(p.Height() - s));
            for (int y = y0; y < y0 + s; ++y)
                for (int x = x0; x < x0 + s; ++x)
                    p.SetPixels(x, y, int(clBlack));
        }
        return p;
    }();
    return page;
}

// Produces one leptonica 32-bit pixel per page pixel, composed from red, green and blue in that
// order.
PIX* ToPix32(const TVelDIB& page)
{
    PIX* pix = pixCreate(page.Width(), page.Height(), 32);
    const int wpl = pixGetWpl(pix);
    l_uint32* data = pixGetData(pix);
    for (int y = 0; y < page.Height(); ++y) {
        const std::uint8_t* s = page.ScanLine(y);
        // Leptonica rows are padded to whole 32-bit words, so each row starts at y * wpl words and
        // not at y * Width.
        l_uint32* line = data + std::size_t(y) * std::size_t(wpl);
        for (int x = 0; x < page.Width(); ++x)
            composeRGBPixel(s[3 * x + 2], s[3 * x + 1], s[3 * x], line + x);
    }
    return pix;
}

// Produces the 8-bit gray input that pixSauvolaBinarize takes, using the same LumaRGB that
// converts colour to gray.
PIX* ToPix8(const TVelDIB& page)
{
    PIX* pix = pixCreate(page.Width(), page.Height(), 8);
    const int wpl = pixGetWpl(pix);
    l_uint32* data = pixGetData(pix);
    for (int y = 0; y < page.Height(); ++y) {
        const std::uint8_t* s = page.ScanLine(y);
        l_uint32* line = data + std::size_t(y) * std::size_t(wpl);
        for (int x = 0; x < page.Width(); ++x)
            SET_DATA_BYTE(line, x, LumaRGB(s[3 * x + 2], s[3 * x + 1], s[3 * x]));
    }
    return pix;
}

// A set bit is black in leptonica's 1-bit images. Pixels whose byte 0 is 128 or more stay at the
// zero that pixCreate starts with, which is white.
PIX* ToPix1(const TVelDIB& page)
{
    PIX* pix = pixCreate(page.Width(), page.Height(), 1);
    const int wpl = pixGetWpl(pix);
    l_uint32* data = pixGetData(pix);
    for (int y = 0; y < page.Height(); ++y) {
        const std::uint8_t* s = page.ScanLine(y);
        l_uint32* line = data + std::size_t(y) * std::size_t(wpl);
        for (int x = 0; x < page.Width(); ++x)
            if (s[3 * x] < 128)
                SET_DATA_BIT(line, x);
    }
    return pix;
}

// Unpacks a 1-bit PIX into one byte per pixel, row-major, with 1 for ink. This is the layout
// binscore::Score compares against the ground truth.
std::vector<std::uint8_t> MaskOfPix1(PIX* pix)
{
    const int W = pixGetWidth(pix), H = pixGetHeight(pix), wpl = pixGetWpl(pix);
    std::vector<std::uint8_t> m(std::size_t(W) * std::size_t(H));
    l_uint32* data = pixGetData(pix);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            m[std::size_t(y) * std::size_t(W) + std::size_t(x)] =
                std::uint8_t(GET_DATA_BIT(data + std::size_t(y) * std::size_t(wpl), x));
    return m;
}

// range(0): threads of ours, 0 = all
void BM_Normalize(benchmark::State& state)
{
    // range(0) is 1 or 0, as registered below. The count is set back to 0 (all threads) after the
    // loop so a later benchmark does not inherit one core.
    SetOpsThreadCount(int(state.range(0)));
    for (auto _ : state) {
        // The copy and MakeUnique run while the timer is paused, so any copying of the pixel data
        // stays out of the measurement. The shared YellowedPage is never the one normalized.
        state.PauseTiming();
        TVelDIB page = YellowedPage();
        page.MakeUnique();
        state.ResumeTiming();
        NormalizePage(page);
        benchmark::DoNotOptimize(page.ScanLine(0));
    }
    SetOpsThreadCount(0);
}

void BM_LeptBackgroundNorm(benchmark::State& state)
{
    // The conversion is done once, outside the loop. Only pixBackgroundNormSimple and freeing its
    // result are timed.
    PIX* pix = ToPix32(YellowedPage());
    for (auto _ : state) {
        PIX* out = pixBackgroundNormSimple(pix, nullptr, nullptr);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
    pixDestroy(&pix);
}

void BM_Binarize(benchmark::State& state)
{
    SetOpsThreadCount(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        TVelDIB page = YellowedPage();
        page.MakeUnique();
        state.ResumeTiming();
        BinarizePage(page, {});
        benchmark::DoNotOptimize(page.ScanLine(0));
    }
    SetOpsThreadCount(0);
}

void BM_LeptSauvola(benchmark::State& state)
{
    // Our Sauvola run is made once, only to learn the window it picks. Leptonica takes a
    // half-width and uses a window of 2 * whsize + 1, so a window of 31 becomes 15, which is again
    // 31 wide. The 1 asks leptonica to add a border so the window fits at the page edges.
    TBinarizeResult info;
    BinarizeMask(YellowedPage(), TBinarizeMethod::Sauvola, &info);
    PIX* pix = ToPix8(YellowedPage());
    for (auto _ : state) {
        PIX* out = nullptr;
        pixSauvolaBinarize(pix, info.window / 2, 0.34f, 1, nullptr, nullptr, nullptr, &out);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
    pixDestroy(&pix);
}

void BM_Despeckle(benchmark::State& state)
{
    SetOpsThreadCount(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        TVelDIB page = SpeckledPage();
        page.MakeUnique();
        state.ResumeTiming();
        DespecklePage(page, 0);
        benchmark::DoNotOptimize(page.ScanLine(0));
    }
    SetOpsThreadCount(0);
}

void BM_LeptSelectBySize(benchmark::State& state)
{
    PIX* pix = ToPix1(SpeckledPage());
    // The speck size comes from our own default, so both sides remove the same sizes. With
    // 8-connectivity, L_SELECT_IF_EITHER and L_SELECT_IF_GT keep a component only if its width or
    // height exceeds size. With size 6, a 6×6 speck is dropped and a 7×3 one is kept.
    const int size = DefaultSpeckSize(SpeckledPage());
    for (auto _ : state) {
        PIX* out = pixSelectBySize(pix, size, size, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GT, nullptr);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
    pixDestroy(&pix);
}

// Prints as the console reporter does, and also records each plain run's time for the ratios in
// main.
class TRatioReporter : public benchmark::ConsoleReporter
{
public:
    // Keyed by the full run name, such as "BM_Normalize/1/real_time". Times are in milliseconds
    // because every benchmark sets kMillisecond.
    std::map<std::string, double> times; // milliseconds
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
};

// The DIBCO printed images with their ground truth, where they are.
void PrintDibcoQuality()
{
    const char* names[] = {"dibco/PR1.png", "dibco/PR2.png", "dibco/PR3.png"};
    const char* truths[] = {"dibco/PR1-gt.png", "dibco/PR2-gt.png", "dibco/PR3-gt.png"};
    struct TMethod {
        const char* name;
        TBinarizeMethod method;
    };
    const TMethod ours[] = {{"ours auto", TBinarizeMethod::Auto},
                            {"ours sauvola", TBinarizeMethod::Sauvola},
                            {"ours wolf", TBinarizeMethod::Wolf},
                            {"ours otsu", TBinarizeMethod::Otsu}};
    std::map<std::string, binscore::TScore> sum;
    int n = 0;
    for (int i = 0; i < 3; ++i) {
        const QString path = testdata::OutsideData(names[i]), truthPath = testdata::OutsideData(truths[i]);
        // OutsideData returns an empty path when a file is not found. One missing image or truth
        // file ends the whole report, before any means are printed.
        if (path.isEmpty() || truthPath.isEmpty()) {
            std::printf("DIBCO quality: %s not found (needs ../shared/testdata/real or $KORVANE_OUTSIDE_DATA)\n",
                        names[i]);
            return;
        }
        TVelDIB page, truthPage;
        ReadPageFile(path, page);
        ReadPageFile(truthPath, truthPage);
        const auto truth = binscore::InkOf(truthPage);
        const int W = page.Width(), H = page.Height();
        // Scores one mask against the truth, prints it, and adds it to the running sum for that
        // method name. names[i] + 6 skips the "dibco/" prefix, so the line shows "PR1.png".
        auto add = [&](const std::string& name, const std::vector<std::uint8_t>& ink) {
            const binscore::TScore s = binscore::Score(ink, truth, W, H);
            std::printf("  %s %-16s F %6.2f  PSNR %6.2f  DRD %6.2f\n", names[i] + 6, name.c_str(), s.fMeasure, s.psnr,
                        s.drd);
            binscore::TScore& t = sum[name];
            t.fMeasure += s.fMeasure;
            t.psnr += s.psnr;
            t.drd += s.drd;
        };
        TBinarizeResult info;
        for (const TMethod& m : ours)
            add(m.name, BinarizeMask(page, m.method, m.method == TBinarizeMethod::Sauvola ? &info : nullptr));
        PIX* pix = ToPix8(page);
        PIX* out = nullptr;
        pixSauvolaBinarize(pix, info.window / 2, 0.34f, 1, nullptr, nullptr, nullptr, &out);
        add("leptonica sauv.", MaskOfPix1(out));
        pixDestroy(&out);
        pixDestroy(&pix);
        ++n;
    }
    std::printf("DIBCO 2011 printed, mean of %d images:\n", n);
    // The map is ordered by name, so the means print alphabetically, not in the order the methods
    // ran.
    for (const auto& [name, s] : sum)
        std::printf("  %-16s F %6.2f  PSNR %6.2f  DRD %6.2f\n", name.c_str(), s.fMeasure / n, s.psnr / n, s.drd / n);
}

} // namespace

// Arg(1) is one core and Arg(0) is all cores. UseRealTime makes the names end in "/real_time",
// which is what main looks up.
BENCHMARK(BM_Normalize)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LeptBackgroundNorm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Binarize)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LeptSauvola)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Despeckle)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LeptSelectBySize)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Turns off leptonica's debug image output so it cannot disturb the timings.
    setLeptDebugOK(0);
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.times;
    // Prints ours / peer for one core and for all cores, and only when both runs were made. A
    // benchmark filter may exclude either. For example, 150 ms against 100 ms prints 1.50, meaning
    // ours is slower.
    auto ratio = [&](const char* ours, const char* peer) {
        for (const char* threads : {"1", "0"}) {
            const std::string a = std::string(ours) + "/" + threads + "/real_time";
            const std::string b = std::string(peer) + "/real_time";
            if (t.count(a) && t.count(b) && t[b] > 0)
                std::printf("%-14s (%s) / %-22s %.2f\n", ours, threads[0] == '1' ? "one core " : "all cores", peer,
                            t[a] / t[b]);
        }
    };
    ratio("BM_Normalize", "BM_LeptBackgroundNorm");
    ratio("BM_Binarize", "BM_LeptSauvola");
    ratio("BM_Despeckle", "BM_LeptSelectBySize");
    // Reports the one-core time in seconds against a limit given in milliseconds. For example, 240
    // ms against 300 prints 0.240 s (target 0.3 s).
    auto target = [&](const char* ours, double limitMs) {
        const std::string a = std::string(ours) + "/1/real_time";
        if (t.count(a))
            std::printf("%-14s one core: %.3f s per 600-dpi A4 page (target %.1f s)\n", ours, t[a] / 1000.0,
                        limitMs / 1000.0);
    };
    target("BM_Normalize", 300);
    target("BM_Binarize", 200);
    // Runs after all benchmarks, untimed.
    PrintDibcoQuality();
    benchmark::Shutdown();
    return 0;
}
