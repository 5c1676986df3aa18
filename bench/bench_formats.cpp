// The book writers against the tools people use for the same job, on the
// same files, in the same run:
//   - a folder of 100 scans at 600 dpi (gray text pages as PNG, as the save
//     writes them, and colour pages as JPEG) into one CBZ, against
//     `zip -0` (Debian zip), and into one PDF, against `img2pdf` (Debian
//     img2pdf);
//   - the PNG writer's adaptive row filters against filter None on a colour
//     gradient and a colour page (time and size).
// Before the timed runs it measures, once, a 200-page book of 600-dpi
// black-and-white pages: the PDF against the same pages as single-page G4
// TIFFs (the target: no more than 2 % larger).
// Prints Ours/Peer ratios of time and size at the end.  The pages are made
// here, deterministically; KORVANE_BENCH_PAGES and KORVANE_BENCH_BOOK_PAGES
// shrink the folder and the book for a quick look.  Repeat with
// --benchmark_repetitions=3 on a shared machine: the ratios then use medians.
#include "formats/BookWriter.h"
#include "formats/NaturalOrder.h"
#include "formats/PageFiles.h"
#include "formats/TiffCodec.h"
#include "image/ImageFiles.h"

#include "BenchPages.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace
{

using Bytes = std::vector<std::uint8_t>;

int EnvInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

QTemporaryDir& Work()
{
    static QTemporaryDir dir;
    return dir;
}

QString Folder()
{
    return Work().filePath("scans");
}

// A colour A4 page at 600 dpi: cream paper, coloured text lines and a
// photo-like block (the 400-dpi bench page's pattern, larger).
TVelDIB ColourA4Page600(std::uint32_t seed)
{
    const int w = 4960, h = 7016;
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    benchpages::TBenchRng rng(seed);
    const int bx0 = w / 2, bx1 = w * 9 / 10, by0 = h / 10, by1 = h * 4 / 10;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = page.MutableScanLine(y);
        const int hue = int(benchpages::BenchHash(std::uint32_t(y / 96), seed) % 3);
        for (int x = 0; x < w; ++x, row += 3) {
            const int noise = int(rng() >> 28) - 8;
            int r = 242, g = 236, b = 218;
            if (x >= bx0 && x < bx1 && y >= by0 && y < by1) {
                r = 255 * (x - bx0) / (bx1 - bx0);
                g = 255 * (y - by0) / (by1 - by0);
                b = 128 + int(benchpages::BenchHash(std::uint32_t(x / 40), std::uint32_t(y / 40) + seed) % 96) - 48;
            } else if (benchpages::BenchInk(x + int(seed) * 7, y, w + int(seed) * 7, h, 96)) {
                r = hue == 1 ? 150 : 30;
                g = 30;
                b = hue == 2 ? 140 : 40;
            }
            row[0] = benchpages::BenchClamp(b + noise);
            row[1] = benchpages::BenchClamp(g + noise);
            row[2] = benchpages::BenchClamp(r + noise);
        }
    }
    return page;
}

// A black-and-white A4 page at 600 dpi: the bench page's text, thresholded.
TVelDIB BilevelA4Page600(int seed)
{
    const int w = 4960, h = 7016;
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = page.MutableScanLine(y);
        for (int x = 0; x < w; ++x, row += 3)
            row[0] = row[1] = row[2] =
                benchpages::BenchInk(x + seed * 13, y + seed * 5, w + seed * 13, h, 96) ? 0 : 255;
    }
    return page;
}

// The folder: gray text pages as PNG (level 6, filter None: the save) and
// colour pages as JPEG (quality 85), alternating, 600 dpi in their headers
// where the format has a place for it.  Five pages of each kind are made
// and copied, which changes nothing for writers that do not decode them.
QStringList& FolderFiles()
{
    static QStringList files;
    if (!files.isEmpty())
        return files;
    const int pages = EnvInt("KORVANE_BENCH_PAGES", 100);
    QDir().mkpath(Folder());
    std::vector<Bytes> gray, colour;
    for (int k = 0; k < std::min(5, (pages + 1) / 2); ++k) {
        std::fprintf(stderr, "making page kinds %d of 5\r", k + 1);
        TVelDIB g = benchpages::MakeGrayA4Page600();
        // A different text block for each: shift the page's rows.
        if (k > 0) {
            TVelDIB shifted = g;
            for (int y = 0; y < g.Height(); ++y)
                std::memcpy(shifted.MutableScanLine(y), g.ScanLine((y + k * 37) % g.Height()),
                            std::size_t(g.RowBytes()));
            g = shifted;
        }
        gray.push_back(EncodePng(g, 6, true));
        Bytes jpeg = EncodeJpeg(ColourA4Page600(std::uint32_t(k + 1)), 85, false);
        jpeg[13] = 1; // JFIF density: 600 dots per inch
        jpeg[14] = 0x02, jpeg[15] = 0x58, jpeg[16] = 0x02, jpeg[17] = 0x58;
        colour.push_back(std::move(jpeg));
    }
    for (int i = 0; i < pages; ++i) {
        const bool isGray = i % 2 == 0;
        const Bytes& b = isGray ? gray[std::size_t(i / 2) % gray.size()] : colour[std::size_t(i / 2) % colour.size()];
        const QString name =
            Folder() + QStringLiteral("/p%1.%2").arg(i + 1, 3, 10, QLatin1Char('0')).arg(isGray ? "png" : "jpg");
        WriteFileAtomically(name, b.data(), b.size());
        files << name;
    }
    SortNatural(files);
    std::fprintf(stderr, "%d pages in %s\n", pages, qPrintable(Folder()));
    return files;
}

std::int64_t FileSize(const QString& path)
{
    return QFileInfo(path).size();
}

void OursBook(benchmark::State& s, const char* name)
{
    const QString out = Work().filePath(name);
    for (auto _ : s) {
        TBookOptions options;
        options.defaultDpi = 600;
        const std::unique_ptr<TBookWriter> w = TBookWriter::Open(out, options);
        for (const QString& f : FolderFiles())
            w->AddPageFile(ReadFileBytes(f));
        w->Finish();
    }
    s.counters["bytes"] = double(FileSize(out));
}

void Peer(benchmark::State& s, const QString& program, const QStringList& before, const char* out)
{
    const QString exe = QStandardPaths::findExecutable(program);
    if (exe.isEmpty()) {
        s.SkipWithError((program + " not installed").toStdString().c_str());
        return;
    }
    const QString target = Work().filePath(out);
    for (auto _ : s) {
        QFile::remove(target);
        QProcess p;
        p.start(exe, QStringList(before) << target << FolderFiles());
        if (!p.waitForFinished(-1) || p.exitCode() != 0) {
            s.SkipWithError((program + " failed: " + p.readAllStandardError()).toStdString().c_str());
            return;
        }
    }
    s.counters["bytes"] = double(FileSize(target));
}

void Ours_CbzFromFolder(benchmark::State& s)
{
    OursBook(s, "ours.cbz");
}
void Peer_CbzFromFolder(benchmark::State& s)
{
    Peer(s, "zip", {"-0", "-q", "-X", "-j"}, "zip.cbz");
}
void Ours_PdfFromFolder(benchmark::State& s)
{
    OursBook(s, "ours.pdf");
}
void Peer_PdfFromFolder(benchmark::State& s)
{
    Peer(s, "img2pdf", {"-o"}, "img2pdf.pdf");
}

// --- PNG row filters ----------------------------------------------------------

const TVelDIB& Gradient()
{
    // A cover's sky: a smooth colour gradient over an A4 page at 300 dpi.
    static const TVelDIB page = [] {
        const int w = 2480, h = 3508;
        TVelDIB p = TVelDIB::Blank(w, h, 24);
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = p.MutableScanLine(y);
            for (int x = 0; x < w; ++x, row += 3) {
                row[0] = std::uint8_t(255 * y / h);
                row[1] = std::uint8_t(80 + 120 * x / w);
                row[2] = std::uint8_t(255 - 200 * (x + y) / (w + h));
            }
        }
        return p;
    }();
    return page;
}

const TVelDIB& ColourPage()
{
    static const TVelDIB page = benchpages::MakeColourA4Page400();
    return page;
}

void Png(benchmark::State& s, const TVelDIB& page, TPngFilter filter)
{
    std::size_t size = 0;
    for (auto _ : s)
        size = EncodePng(page, 6, false, filter).size();
    s.counters["bytes"] = double(size);
}
void Ours_PngAdaptiveGradient(benchmark::State& s)
{
    Png(s, Gradient(), TPngFilter::Adaptive);
}
void Peer_PngAdaptiveGradient(benchmark::State& s)
{
    Png(s, Gradient(), TPngFilter::None);
}
void Ours_PngAdaptiveColour(benchmark::State& s)
{
    Png(s, ColourPage(), TPngFilter::Adaptive);
}
void Peer_PngAdaptiveColour(benchmark::State& s)
{
    Png(s, ColourPage(), TPngFilter::None);
}

// The black-and-white book, measured once: its PDF against the same pages
// as single-page G4 TIFFs, and as one multi-page TIFF.
void MeasureBilevelBook()
{
    const int pages = EnvInt("KORVANE_BENCH_BOOK_PAGES", 200);
    const int kinds = std::min(pages, 8);
    const QString pdf = Work().filePath("bilevel.pdf"), tif = Work().filePath("bilevel.tif");
    TBookOptions options;
    options.defaultDpi = 600;
    const std::unique_ptr<TBookWriter> book = TBookWriter::Open(pdf, options);
    const std::unique_ptr<TBookWriter> multi = TBookWriter::Open(tif, options);
    std::int64_t tiffs = 0;
    for (int k = 0; k < kinds; ++k) {
        std::fprintf(stderr, "black-and-white book: page kind %d of %d\r", k + 1, kinds);
        const TVelDIB page = BilevelA4Page600(k);
        const QString single = Work().filePath(QStringLiteral("single%1.tif").arg(k));
        {
            TTiffWriter w(single, {});
            w.AddPage(page, TTiffWriter::TKind::Bilevel, 600, 600);
            w.Finish();
        }
        const int copies = pages / kinds + (k < pages % kinds ? 1 : 0);
        tiffs += FileSize(single) * copies;
        for (int c = 0; c < copies; ++c) {
            book->AddPage(page, {false, 4}, 600, 600);
            multi->AddPage(page, {false, 4}, 600, 600);
        }
    }
    book->Finish();
    multi->Finish();
    const double ratio = double(FileSize(pdf)) / double(tiffs);
    std::printf("\n%d-page 600-dpi black-and-white book: PDF %lld bytes, the pages as single G4 TIFFs %lld bytes "
                "(PDF / TIFFs %.4f, target <= 1.02: %s); one multi-page TIFF %lld bytes\n\n",
                pages, static_cast<long long>(FileSize(pdf)), static_cast<long long>(tiffs), ratio,
                ratio <= 1.02 ? "met" : "MISSED", static_cast<long long>(FileSize(tif)));
}

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> times, medians, bytes;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs) {
            const auto b = r.counters.find("bytes");
            if (b != r.counters.end() && (r.run_type == Run::RT_Iteration || r.aggregate_name == "median"))
                bytes[r.run_name.function_name] = b->second;
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times[r.run_name.function_name] = r.GetAdjustedRealTime();
            else if (r.aggregate_name == "median")
                medians[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Time(const std::string& name) const
    {
        const auto m = medians.find(name);
        return m != medians.end() ? m->second : times.at(name);
    }
};

} // namespace

BENCHMARK(Ours_CbzFromFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Peer_CbzFromFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Ours_PdfFromFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Peer_PdfFromFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Ours_PngAdaptiveGradient)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(Peer_PngAdaptiveGradient)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(Ours_PngAdaptiveColour)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(Peer_PngAdaptiveColour)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    MeasureBilevelBook();
    FolderFiles();
    Gradient();
    ColourPage();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nOurs / Peer (real time; size).  Peers: zip -0, img2pdf; for the PNG pairs, filter None\n");
    std::map<std::string, double> all = reporter.medians;
    all.insert(reporter.times.begin(), reporter.times.end());
    for (const auto& [name, t] : all) {
        if (name.rfind("Ours_", 0) != 0 || !all.count("Peer_" + name.substr(5)))
            continue;
        const std::string peer = "Peer_" + name.substr(5);
        std::printf("  %-22s time %.3f", name.substr(5).c_str(), reporter.Time(name) / reporter.Time(peer));
        if (reporter.bytes.count(name) && reporter.bytes.count(peer))
            std::printf("   size %.4f (%.0f / %.0f bytes)", reporter.bytes[name] / reporter.bytes[peer],
                        reporter.bytes[name], reporter.bytes[peer]);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
