// Dewarping set against leptonica's single-page dewarping (dewarpSinglePage)
// on the same pages in the same run: the real curved scans and phone photo
// the tests use, and a 3000 x 4000 text page curled by a known surface.
// After the timed runs it prints, for every page, the time ratio and how
// straight the text lines came out of each (the mean spread of the traced
// baselines about their straight fits, before and after), and the PSNR of a
// screentone page turned and turned back with each sampling kernel.
//
// Leptonica finds text lines running across the page: a page photographed
// sideways is given to it upright (turned outside the timing), ours as it
// was loaded.  KORVANE_BENCH_DUMP=FOLDER writes both results there as PNG.
#include "../tests/support/Straightness.h"
#include "ScreentonePage.h"
#include "image/ImageFiles.h"
#include "image/VelDIB.h"
#include "ops/Dewarp.h"
#include "ops/ParallelRows.h"
#include "ops/PicRound.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <QString>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{

struct TBenchPage {
    std::string name;
    TVelDIB page;
    bool sideways = false;
};

// A 3000 x 4000 page of text-like words curled up along its left edge as a
// book's gutter is: lines bend down toward the gutter, more at the top and
// bottom than in the middle.
TVelDIB CurledTextPage()
{
    const int w = 3000, h = 4000;
    std::vector<std::uint8_t> flat(std::size_t(w) * std::size_t(h), 236);
    std::mt19937 rng(17);
    const int pitch = 80, xh = 32;
    for (int top = h / 10; top + 2 * xh < h - h / 10; top += pitch) {
        int x = w / 10;
        while (x < w - w / 10) {
            const int word = 60 + int(rng() % 240);
            for (int gx = x; gx < std::min(x + word, w - w / 10); gx += 19) {
                const int kind = int(rng() % 8);
                const int y0 = kind == 0 ? top - 16 : top, y1 = kind == 1 ? top + xh + 16 : top + xh;
                for (int y = y0; y < y1; ++y)
                    for (int xx = gx; xx < gx + 8; ++xx)
                        flat[std::size_t(y) * std::size_t(w) + std::size_t(xx)] = 25;
            }
            x += word + 40;
        }
    }
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    const double e = 70, k = 80.0 / h, reach = 0.5 * w;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = page.MutableScanLine(y);
        for (int x = 0; x < w; ++x) {
            const double t = std::max(0.0, 1.0 - x / reach), z = t * t;
            const int fy = int(std::lround((y - e * z + h / 2.0 * k * z) / (1 + k * z)));
            const std::uint8_t v = fy >= 0 && fy < h ? flat[std::size_t(fy) * std::size_t(w) + std::size_t(x)] : 236;
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
        }
    }
    return page;
}

const std::vector<TBenchPage>& Pages()
{
    static const std::vector<TBenchPage> pages = [] {
        std::vector<TBenchPage> p;
        const char* dir = KORVANE_TESTDATA_DIR "/real/";
        const std::pair<const char*, bool> files[] = {{"leptonica/cat.035.jpg", false},
                                                      {"leptonica/lapide.052.100.jpg", false},
                                                      {"leptonica/binding-example.45.jpg", false},
                                                      {"leptonica/colorpage.030.jpg", false},
                                                      {"page_dewarp/boston_cooking_a.jpg", true}};
        for (const auto& [file, sideways] : files) {
            TBenchPage b;
            b.name = file;
            b.sideways = sideways;
            ReadPageFile(QString::fromUtf8(dir) + QString::fromUtf8(file), b.page);
            p.push_back(std::move(b));
        }
        p.push_back({"curled text 3000 x 4000", CurledTextPage(), false});
        return p;
    }();
    return pages;
}

PIX* ToPix(const TVelDIB& page, bool upright)
{
    const int w = page.Width(), h = page.Height();
    PIX* pix = pixCreate(w, h, 32);
    l_uint32* data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* p = page.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3)
            data[y * wpl + x] = l_uint32(p[2]) << 24 | l_uint32(p[1]) << 16 | l_uint32(p[0]) << 8;
    }
    if (!upright)
        return pix;
    // the text of the sideways photograph reads upright turned a quarter
    // clockwise
    PIX* turned = pixRotateOrth(pix, 1);
    pixDestroy(&pix);
    return turned;
}

TVelDIB FromPix(PIX* pix)
{
    PIX* rgb = pixConvertTo32(pix);
    const int w = int(pixGetWidth(rgb)), h = int(pixGetHeight(rgb)), wpl = pixGetWpl(rgb);
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    const l_uint32* data = pixGetData(rgb);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* p = page.MutableScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            const l_uint32 v = data[y * wpl + x];
            p[2] = std::uint8_t(v >> 24);
            p[1] = std::uint8_t(v >> 16);
            p[0] = std::uint8_t(v >> 8);
        }
    }
    pixDestroy(&rgb);
    return page;
}

// The last result of each side per page, for the straightness report.
std::map<std::size_t, TVelDIB> gOurs, gTheirs;
std::map<std::size_t, std::string> gOurDecision;
std::map<std::size_t, bool> gTheirsFailed;

void BM_Dewarp(benchmark::State& state)
{
    const std::size_t i = std::size_t(state.range(0));
    SetOpsThreadCount(int(state.range(1)));
    const TBenchPage& b = Pages()[i];
    TDewarpOptions options;
    options.method = int(state.range(2));
    TVelDIB out;
    TDewarpResult r;
    for (auto _ : state) {
        out = b.page;
        r = DewarpPage(out, options);
        benchmark::DoNotOptimize(out);
    }
    SetOpsThreadCount(0);
    if (options.method != 1)
        return; // the straightness is reported for the default kernel
    gOurs[i] = out;
    if (const char* dump = std::getenv("KORVANE_BENCH_DUMP"))
        WritePngFile(out, QString::fromUtf8(dump) + QStringLiteral("/ours_%1.png").arg(i), 1, false);
    gOurDecision[i] = r.changed ? "dewarped" : r.reason;
}

void BM_LeptonicaDewarp(benchmark::State& state)
{
    const std::size_t i = std::size_t(state.range(0));
    const TBenchPage& b = Pages()[i];
    PIX* pix = ToPix(b.page, b.sideways);
    PIX* result = nullptr;
    bool failed = false;
    for (auto _ : state) {
        if (result)
            pixDestroy(&result);
        failed = dewarpSinglePage(pix, 0, 1, 1, 0, &result, nullptr, 0) != 0 || !result;
    }
    gTheirsFailed[i] = failed;
    if (result) {
        gTheirs[i] = FromPix(result);
        if (const char* dump = std::getenv("KORVANE_BENCH_DUMP"))
            WritePngFile(gTheirs[i], QString::fromUtf8(dump) + QStringLiteral("/leptonica_%1.png").arg(i), 1, false);
        pixDestroy(&result);
    }
    pixDestroy(&pix);
}

class TRatioReporter : public benchmark::ConsoleReporter
{
public:
    // real time, and the processor time of the calling thread (what a
    // one-thread run costs, whatever else the machine is doing)
    std::map<std::string, double> times, cpu;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) {
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
                cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
            }
    }
};

double Psnr(const TVelDIB& a, const TVelDIB& b, int half)
{
    const int ax = a.Width() / 2, ay = a.Height() / 2, bx = b.Width() / 2, by = b.Height() / 2;
    double sum = 0;
    for (int y = -half; y < half; ++y)
        for (int x = -half; x < half; ++x) {
            const double d = double(a.ScanLine(ay + y)[3 * (ax + x)]) - double(b.ScanLine(by + y)[3 * (bx + x)]);
            sum += d * d;
        }
    return 10 * std::log10(255.0 * 255.0 / std::max(1e-9, sum / (4.0 * half * half)));
}

} // namespace

int main(int argc, char** argv)
{
    setMsgSeverity(L_SEVERITY_NONE); // leptonica's warnings on pages it cannot model
    const int cores = std::max(1, OpsThreadCount());
    for (std::size_t i = 0; i < Pages().size(); ++i) {
        // (page, threads, kernel): the default bicubic on one thread and on
        // every core, and the bilinear kernel on one thread
        for (const auto& [threads, method] : {std::pair{1, 1}, std::pair{cores, 1}, std::pair{1, 0}}) {
            if (threads == cores && cores == 1)
                continue;
            benchmark::RegisterBenchmark("BM_Dewarp", BM_Dewarp)
                ->Args({int(i), threads, method})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        benchmark::RegisterBenchmark("BM_LeptonicaDewarp", BM_LeptonicaDewarp)
            ->Args({int(i)})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-34s %9s %9s %9s | %8s %8s %8s  (baseline spread, px)\n", "page", "ours 1", "ours all", "lept",
                "before", "ours", "lept");
    std::printf("(one thread: processor time; all cores: real time)\n");
    for (std::size_t i = 0; i < Pages().size(); ++i) {
        const TBenchPage& b = Pages()[i];
        const std::string n = std::to_string(i);
        auto t = [&](const std::map<std::string, double>& m, const std::string& key) {
            const auto it = m.find(key);
            return it == m.end() ? -1.0 : it->second;
        };
        const double one = t(reporter.cpu, "BM_Dewarp/" + n + "/1/1/real_time"),
                     all = t(reporter.times, "BM_Dewarp/" + n + "/" + std::to_string(cores) + "/1/real_time"),
                     bilinear = t(reporter.cpu, "BM_Dewarp/" + n + "/1/0/real_time"),
                     lept = t(reporter.cpu, "BM_LeptonicaDewarp/" + n + "/real_time");
        if (one < 0 || lept < 0)
            continue;
        const straightness::TSpread before = straightness::PageSpread(b.page, b.sideways);
        const straightness::TSpread ours =
            gOurs.count(i) ? straightness::PageSpread(gOurs[i], b.sideways) : straightness::TSpread{};
        const straightness::TSpread theirs =
            gTheirs.count(i) ? straightness::PageSpread(gTheirs[i], false) : straightness::TSpread{};
        std::printf("%-34s %7.0fms %7.0fms %7.0fms | %8.2f %8.2f %8.2f  (%d/%d/%d lines) ours: %s%s\n", b.name.c_str(),
                    one, all < 0 ? one : all, lept, before.mean, ours.mean, theirs.mean, before.lines, ours.lines,
                    theirs.lines, gOurDecision[i].c_str(), gTheirsFailed[i] ? ", leptonica: no model" : "");
        std::printf("%-34s time leptonica / ours (one core): %.2f bicubic, %.2f bilinear\n", "", lept / one,
                    bilinear > 0 ? lept / bilinear : 0.0);
    }

    // the automatic deskew's kernels: a screentone page turned and turned
    // back, PSNR of the middle against the page; the angle (near 3.7
    // degrees) is one whose two turns grow the page by whole pixels each
    // side, so the middles line up pixel for pixel
    const TVelDIB tone = benchpages::MakeScreentonePage(1200, 1600);
    double angle = 3.7;
    for (;; angle += 0.01) {
        const TPreciseGeometry there = PreciseGeometry(tone.Width(), tone.Height(), angle);
        const TPreciseGeometry back = PreciseGeometry(there.width, there.height, angle);
        if ((back.width - tone.Width()) % 2 == 0 && (back.height - tone.Height()) % 2 == 0)
            break;
    }
    for (int method : {0, 1, 2}) {
        const TVelDIB there = RotatePagePrecise(tone, angle, clWhite, 0, method);
        const TVelDIB back = RotatePagePrecise(there, -angle, clWhite, 0, method);
        std::printf("turned by %.2f degrees and back, %-16s PSNR %.2f dB\n", angle,
                    method == 0   ? "bilinear:"
                    : method == 1 ? "bicubic:"
                                  : "bicubic clamped:",
                    Psnr(tone, back, 400));
    }
    benchmark::Shutdown();
    return 0;
}
