// The page codecs against libjpeg and libpng called directly with the same
// settings on the same data, in the same run.  Prints Ours/Direct ratios at
// the end (time, and file size for the PNG writes).  Targets: JPEG read and
// write and PNG read within 1.3x; PNG write at level 6, gray and colour, at
// most 0.35x single-threaded libpng with zlib (two cores) and no larger;
// ClassifyPage faster than one plain pass over every byte of the page.  On a
// shared machine run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true: the ratios then use medians.
//
//   bench_codecs --pages=DIR    writes the gray and colour pages as gray.jpg
//                               and colour.jpg (quality 85) into DIR and exits
#include "image/ImageFiles.h"

#include "BenchPages.h"

#include <benchmark/benchmark.h>

#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Each page is built on the first call and kept for the whole run, so every benchmark of a pair
// reads the same pixels.
const TVelDIB& Gray()
{
    static const TVelDIB page = benchpages::MakeGrayA4Page600();
    return page;
}
const TVelDIB& Colour()
{
    static const TVelDIB page = benchpages::MakeColourA4Page400();
    return page;
}
// Encoded once by our own encoder at quality 85, so both sides of a JPEG read pair decode the very
// same bytes.
const Bytes& ColourJpeg()
{
    static const Bytes f = EncodeJpeg(Colour(), 85, false);
    return f;
}
const Bytes& GrayJpeg()
{
    static const Bytes f = EncodeJpeg(Gray(), 85, true);
    return f;
}
// Level 6, one file shared by Ours_PngReadColour and Direct_PngReadColour.
const Bytes& ColourPng()
{
    static const Bytes f = EncodePng(Colour(), 6, false);
    return f;
}

// --- libjpeg directly --------------------------------------------------------

std::unique_ptr<std::uint8_t[]> DirectJpegRead(const Bytes& file, int* w, int* h)
{
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), file.size());
    // Reading the header fills jpeg_color_space, which the branch below tests; output parameters
    // must be set after it and before jpeg_start_decompress.
    jpeg_read_header(&c, TRUE);
    c.dct_method = JDCT_ISLOW;
    c.do_block_smoothing = TRUE;
    if (c.jpeg_color_space == JCS_GRAYSCALE) {
        // A grayscale file goes through libjpeg's one-pass quantizer, with at most 236 colours and
        // Floyd–Steinberg dithering, so output_components becomes 1 and each output byte is a
        // palette index.
        c.quantize_colors = TRUE;
        c.desired_number_of_colors = 236;
        c.two_pass_quantize = FALSE;
        c.dither_mode = JDITHER_FS;
    } else {
        // Colour files come out as B, G, R bytes, the byte order of the page's scanlines;
        // JCS_EXT_BGR is a libjpeg-turbo extension.
        c.out_color_space = JCS_EXT_BGR;
    }
    jpeg_start_decompress(&c);
    *w = int(c.output_width);
    *h = int(c.output_height);
    // Rows are padded up to a multiple of four bytes: for the 3307-pixel colour page, 3307 * 3 =
    // 9921 rounds up to 9924.
    const std::size_t stride = (std::size_t(c.output_width) * c.output_components + 3) & ~std::size_t(3);
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[stride * c.output_height]);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = buf.get() + stride * (c.output_height - 1 - c.output_scanline); // bottom-up like a DIB
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    // Only the pixels are returned; the size goes out through w and h, which the benchmarks
    // ignore.
    return buf;
}

// Returns only the encoded length; the data is freed, because the benchmark needs the work, not
// the file.
std::size_t DirectJpegWrite(const TVelDIB& page, int quality)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows out as it writes, and size holds the final length only after
    // jpeg_finish_compress; the buffer must be released with free.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(page.Width());
    c.image_height = JDIMENSION(page.Height());
    c.input_components = 3;
    // in_color_space must be set before jpeg_set_defaults, because the defaults (JPEG colour
    // space, sampling) are derived from it.
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // Page rows are passed as they are, top row first, with no copy; the const_cast only
        // satisfies libjpeg's row type.
        JSAMPROW row = const_cast<JSAMPROW>(page.ScanLine(int(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::free(out);
    return size;
}

// --- libpng directly ---------------------------------------------------------

struct MemReader {
    // The file being read, and how many of its bytes the read callback has handed out so far.
    const Bytes* f;
    std::size_t pos;
};

std::unique_ptr<std::uint8_t[]> DirectPngRead(const Bytes& file)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemReader r{&file, 0};
    // libpng pulls bytes in order through this callback; each call copies the next n bytes and
    // advances pos.
    png_set_read_fn(png, &r, [](png_structp p, png_bytep out, png_size_t n) {
        auto* m = static_cast<MemReader*>(png_get_io_ptr(p));
        std::memcpy(out, m->f->data() + m->pos, n);
        m->pos += n;
    });
    png_read_info(png, info);
    // These transforms ask for 8-bit B, G, R samples with no alpha, and interlace handling lets
    // png_read_image deinterlace; png_read_update_info must come after all of them so the info
    // describes the transformed rows.
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const std::size_t stride = (std::size_t(w) * 3 + 3) & ~std::size_t(3);
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[stride * h]);
    std::vector<png_bytep> rows(h);
    // Rows are pointed bottom-up, so image row 0 lands in the last slot of the buffer, as in the
    // JPEG reader.
    for (png_uint_32 y = 0; y < h; ++y)
        rows[y] = buf.get() + stride * (h - 1 - y);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return buf;
}

// Writes the page to memory and returns the PNG's length; with gray set, each pixel is first
// reduced to one luma byte.
std::size_t DirectPngWrite(const TVelDIB& page, int level, bool gray)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes out;
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            // Each block libpng emits is appended, so out ends up holding the whole file.
            o->insert(o->end(), d, d + n);
        },
        nullptr);
    const int w = page.Width(), h = page.Height();
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Filtering is off, so the time goes to zlib at the given level and none to choosing row
    // filters.
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = page.ScanLine(y);
        // The weights 77, 150 and 29 add up to 256, so the shift by 8 gives a weighted mean: white
        // gives (256 * 255) >> 8 = 255, and pure red gives (77 * 255) >> 8 = 76.
        if (gray) {
            for (int x = 0; x < w; ++x, s += 3)
                row[std::size_t(x)] = std::uint8_t((77 * s[2] + 150 * s[1] + 29 * s[0]) >> 8);
        } else {
            for (int x = 0; x < w; ++x, s += 3) {
                // PNG stores R, G, B, so the page's B, G, R bytes are swapped into the row buffer.
                row[3 * std::size_t(x)] = s[2];
                row[3 * std::size_t(x) + 1] = s[1];
                row[3 * std::size_t(x) + 2] = s[0];
            }
        }
        png_write_row(png, row.data());
    }
    // png_write_end pushes the last compressed data through the callback, so out.size() is
    // complete only after it.
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

// The baseline for ClassifyPage is one read of every byte of the page, summed so the loop has a
// result. The gray page sums to at most about 2.7e10, which a 64-bit total holds.
std::uint64_t PlainPass(const TVelDIB& page)
{
    std::uint64_t sum = 0;
    const std::size_t n = std::size_t(page.Width()) * 3;
    for (int y = 0; y < page.Height(); ++y) {
        const std::uint8_t* p = page.ScanLine(y);
        for (std::size_t i = 0; i < n; ++i)
            sum += p[i];
    }
    return sum;
}

// --- the pairs -------------------------------------------------------------------

void Ours_JpegReadColour(benchmark::State& s)
{
    // DoNotOptimize keeps each decoded result from being dropped as unused.
    for (auto _ : s)
        benchmark::DoNotOptimize(DecodeJpegMemory(ColourJpeg().data(), ColourJpeg().size()));
}
void Direct_JpegReadColour(benchmark::State& s)
{
    int w, h;
    for (auto _ : s)
        benchmark::DoNotOptimize(DirectJpegRead(ColourJpeg(), &w, &h));
}
void Ours_JpegReadGray(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(DecodeJpegMemory(GrayJpeg().data(), GrayJpeg().size()));
}
void Direct_JpegReadGray(benchmark::State& s)
{
    int w, h;
    for (auto _ : s)
        benchmark::DoNotOptimize(DirectJpegRead(GrayJpeg(), &w, &h));
}
void Ours_JpegWriteColour(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(EncodeJpeg(Colour(), 85, false));
}
void Direct_JpegWriteColour(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(DirectJpegWrite(Colour(), 85));
}
void Ours_PngReadColour(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(DecodePngMemory(ColourPng().data(), ColourPng().size()));
}
void Direct_PngReadColour(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(DirectPngRead(ColourPng()));
}
void Ours_PngWriteGray6(benchmark::State& s)
{
    // The size from the last iteration is published as the bytes counter, from which RatioReporter
    // takes the size ratio.
    std::size_t size = 0;
    for (auto _ : s)
        size = EncodePng(Gray(), 6, true).size();
    s.counters["bytes"] = double(size);
}
void Direct_PngWriteGray6(benchmark::State& s)
{
    std::size_t size = 0;
    for (auto _ : s)
        size = DirectPngWrite(Gray(), 6, true);
    s.counters["bytes"] = double(size);
}
void Ours_PngWriteColour6(benchmark::State& s)
{
    std::size_t size = 0;
    for (auto _ : s)
        size = EncodePng(Colour(), 6, false).size();
    s.counters["bytes"] = double(size);
}
void Direct_PngWriteColour6(benchmark::State& s)
{
    std::size_t size = 0;
    for (auto _ : s)
        size = DirectPngWrite(Colour(), 6, false);
    s.counters["bytes"] = double(size);
}
void Ours_ClassifyColour(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(ClassifyPage(Colour()));
}
void Direct_ClassifyColour(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(PlainPass(Colour()));
}
void Ours_ClassifyGray(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(ClassifyPage(Gray()));
}
void Direct_ClassifyGray(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(PlainPass(Gray()));
}

// Collects the real time of every run (the median when repeated) to print
// the ratios afterwards.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> times, medians, bytes, cpu; // cpu: all threads of the process
    // Receives the iteration runs and aggregates of a benchmark before printing them. With
    // repetitions, times ends up holding the last repetition's real time while medians holds the
    // median; for bytes, the later of the two entries wins.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs) {
            const auto b = r.counters.find("bytes");
            if (b != r.counters.end() && (r.run_type == Run::RT_Iteration || r.aggregate_name == "median"))
                bytes[r.run_name.function_name] = b->second;
            if (r.run_type == Run::RT_Iteration) {
                times[r.run_name.function_name] = r.GetAdjustedRealTime();
                cpu[r.run_name.function_name] = r.GetAdjustedCPUTime(); // the median replaces it
            } else if (r.aggregate_name == "median") {
                medians[r.run_name.function_name] = r.GetAdjustedRealTime();
                cpu[r.run_name.function_name] = r.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Prefers the median and otherwise uses the single run's time; at throws for a name that never
    // ran.
    double Time(const std::string& name) const
    {
        const auto m = medians.find(name);
        return m != medians.end() ? m->second : times.at(name);
    }
};

} // namespace

// Both sides of a pair get the same settings: milliseconds, at least one second of runs, timing by
// wall clock, and CPU time summed over every thread of the process, so a multi-threaded codec
// shows both its speed and its total cost.
#define PAIR(name)                                                                                                     \
    BENCHMARK(Ours_##name)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(1.0);       \
    BENCHMARK(Direct_##name)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(1.0)
PAIR(JpegReadColour);
PAIR(JpegReadGray);
PAIR(JpegWriteColour);
PAIR(PngReadColour);
PAIR(PngWriteGray6);
PAIR(PngWriteColour6);
PAIR(ClassifyColour);
PAIR(ClassifyGray);

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        // This is checked before benchmark::Initialize so the library never sees the flag; 8 is
        // the length of --pages=.
        if (std::strncmp(argv[i], "--pages=", 8) == 0) {
            const QString dir = QString::fromLocal8Bit(argv[i] + 8);
            WriteJpegFile(Gray(), dir + QStringLiteral("/gray.jpg"), 85, true);
            WriteJpegFile(Colour(), dir + QStringLiteral("/colour.jpg"), 85, false);
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    // Build the pages and files before timing anything.
    Gray();
    Colour();
    ColourJpeg();
    GrayJpeg();
    ColourPng();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "\nOurs / Direct (real time, and process CPU time over all threads; PNG write direct = single-threaded\n"
        "libpng, classify direct = plain pass)\n");
    // Merging the two maps lists each benchmark name once, whether or not it ran with repetitions;
    // insert keeps existing keys, and only the names are used here.
    std::map<std::string, double> all = reporter.medians; // names measured, with or without repetitions
    all.insert(reporter.times.begin(), reporter.times.end());
    for (const auto& [name, t] : all) {
        // Only Ours_ names with a Direct_ partner are printed: Ours_PngWriteGray6 pairs with
        // Direct_PngWriteGray6, and a ratio below 1 means ours took less.
        if (name.rfind("Ours_", 0) != 0 || !all.count("Direct_" + name.substr(5)))
            continue;
        const std::string direct = "Direct_" + name.substr(5);
        std::printf("  %-18s %.3f   cpu %.3f", name.substr(5).c_str(), reporter.Time(name) / reporter.Time(direct),
                    reporter.cpu[name] / reporter.cpu[direct]);
        // Only the PNG write pairs set the bytes counter, so only they get a size column.
        if (reporter.bytes.count(name) && reporter.bytes.count(direct))
            std::printf("   size %.4f (%.0f / %.0f bytes)", reporter.bytes[name] / reporter.bytes[direct],
                        reporter.bytes[name], reporter.bytes[direct]);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
