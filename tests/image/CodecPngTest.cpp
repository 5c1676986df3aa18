/*
 * Tests the PNG writer and reader through whole files. Writer tests parse the chunks and check
 * their order, the tIME record and how the level is handled. They decode each file with zlib, the
 * project's reader, Qt, Pillow and a plain Python script, and compare the sizes against single
 * zlib streams. Reader tests build files for each colour type, depth and interlace mode, then feed
 * in damaged headers, data and declared sizes and expect the reader's exact error texts. The
 * helpers in the anonymous namespaces build the samples a file must hold and undo PNG filters, so
 * files can be checked without the code under test.
 */
#include "image/ImageFiles.h"

#include "image/BmpTestUtil.h"
#include "image/CodecTestSupport.h"
#include "support/RealScans.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <set>

using namespace codectest;

namespace
{

// Gives the what() text of any std::exception DecodePngMemory throws, or "no error" when decoding
// succeeds, so tests can compare the reader's exact messages.
std::string ErrorOf(const Bytes& file)
{
    try {
        DecodePngMemory(file.data(), file.size());
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// A page with every kind of detail: gradients, noise, flat areas.
TVelDIB TestPage(int w, int h, bool colour)
{
    // The fixed seed makes the page the same on every run, so sizes compared across encodes are
    // stable; a number is drawn for every pixel, even in bands that do not use it.
    std::mt19937 rng(7);
    return MakePage(w, h, [&](int x, int y) {
        const int n = int(rng() % 23);
        // Three horizontal bands: a gradient in the top third, a flat tone with up to 22 levels of
        // noise in the middle, and white below.
        if (y < h / 3)
            return colour ? RGBColor(x % 256, y % 256, (x + y) % 256) : GrayColor((x ^ y) & 0xFF);
        if (y < 2 * h / 3)
            return colour ? RGBColor(200 + n, 30, 90 + n) : GrayColor(180 + n);
        return TColor(clWhite);
    });
}

// Raw (unfiltered) samples of the page as the writer must store them.
Bytes ExpectedSamples(const TVelDIB& page, bool gray)
{
    // Rows run top-down and pixels left to right, in R, G, B order for colour; the same buffer is
    // written out as the raw file that Pillow and the Python script compare against.
    Bytes out;
    for (int y = 0; y < page.Height(); ++y)
        for (int x = 0; x < page.Width(); ++x) {
            const TColor c = PixelAt(page, x, y);
            if (gray) {
                out.push_back(std::uint8_t(Luma(c)));
            } else {
                out.push_back(std::uint8_t(RedOf(c)));
                out.push_back(std::uint8_t(GreenOf(c)));
                out.push_back(std::uint8_t(BlueOf(c)));
            }
        }
    return out;
}

// A PNG may split its one zlib stream across consecutive IDAT chunks; joining their payloads in
// file order gives back the stream that uncompress expects.
Bytes IdatStream(const std::vector<Chunk>& chunks)
{
    Bytes z;
    for (const auto& c : chunks)
        if (c.type == "IDAT")
            z.insert(z.end(), c.data.begin(), c.data.end());
    return z;
}

// The gray level a page gets from a PNG sample of the given depth.
int Level(int sample, int depth)
{
    // For example, depth 2 with sample 1 gives 1*255/3 = 85, depth 4 with sample 7 gives 7*255/15
    // = 119, and depth 16 with sample 0x1234 keeps only the high byte, 0x12.
    if (depth == 16)
        return sample >> 8;
    return sample * 255 / ((1 << depth) - 1);
}

} // namespace

TEST(CodecPngWrite, ChunkOrderAndIdatSplit)
{
    // At 700 x 300 RGB there are 630000 sample bytes plus 300 filter bytes; level 0 stores them,
    // so the IDAT data needs more than nineteen 32768-byte chunks.
    const TVelDIB page = TestPage(700, 300, true);
    const Bytes file = EncodePng(page, 0, false); // stored: more than 32 KiB of IDAT data
    const auto chunks = ParseChunks(file);
    std::vector<std::string> types;
    for (const auto& c : chunks) {
        EXPECT_TRUE(c.crcOk) << c.type;
        // Consecutive chunks of the same type are collapsed, so the run of IDATs appears once in
        // the order list.
        if (types.empty() || types.back() != c.type)
            types.push_back(c.type);
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "tIME", "tEXt", "gAMA", "IDAT", "IEND"}));
    int idats = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == "IDAT") {
            ++idats;
            EXPECT_LE(chunks[i].data.size(), 32768u);
            // The next chunk, IEND after the last IDAT, tells whether this one closes the run.
            if (chunks[i + 1].type == "IDAT") {
                EXPECT_EQ(chunks[i].data.size(), 32768u); // only the last may be short
            }
        }
    EXPECT_GT(idats, 10);
    // Indices follow the order checked above: 0 IHDR, 1 tIME, 2 tEXt, 3 gAMA; colour type 2 is
    // 8-bit truecolour.
    EXPECT_EQ(chunks[0].data, Ihdr(700, 300, 8, 2));
    // A tEXt chunk starts with its keyword and a NUL separator.
    EXPECT_EQ(std::string(chunks[2].data.begin(), chunks[2].data.begin() + 9), std::string("Software\0", 9));
    EXPECT_EQ(GetBE32(chunks[3].data.data()), 45455u);
    const Bytes& t = chunks[1].data;
    ASSERT_EQ(t.size(), 7u);
    // The tIME layout is a two-byte big-endian year, then month, day, hour, minute and second; the
    // format lets the second reach 60.
    EXPECT_GE(t[0] * 256 + t[1], 2024);
    EXPECT_TRUE(t[2] >= 1 && t[2] <= 12 && t[3] >= 1 && t[3] <= 31 && t[4] < 24 && t[5] < 60 && t[6] <= 60);
}

// A time given is what tIME records, in UTC, and the file then depends only
// on the page; none (the window's save) records the moment of writing.
// Times beyond the chunk's two-byte year are held to its first and last day.
TEST(CodecPngWrite, TimeChunkRecordsTheTimeGiven)
{
    const TVelDIB page = TestPage(40, 30, false);
    // Returns the first tIME payload, or an empty buffer when the file has none.
    const auto timeOf = [](const Bytes& file) {
        for (const auto& c : ParseChunks(file))
            if (c.type == "tIME")
                return c.data;
        return Bytes{};
    };
    const struct {
        std::int64_t seconds;
        Bytes date;
    } cases[] = {
        {0, {0x07, 0xb2, 1, 1, 0, 0, 0}},                   // 1970-01-01T00:00:00
        {1700000000, {0x07, 0xe7, 11, 14, 22, 13, 20}},     // 2023-11-14T22:13:20
        {-86400 * 366LL, {0x07, 0xb0, 12, 31, 0, 0, 0}},    // 1968-12-31, before 1970
        {-99999999999999, {0, 1, 1, 1, 0, 0, 0}},           // held to 0001-01-01
        {99999999999999, {0xff, 0xff, 12, 31, 23, 59, 59}}, // held to 65535-12-31
    };
    for (const auto& c : cases) {
        // With an explicit time, encoding twice must give identical bytes, and the four-level gray
        // writer must record the same date.
        const Bytes a = EncodePng(page, 6, true, TPngFilter::None, c.seconds);
        EXPECT_EQ(timeOf(a), c.date) << c.seconds;
        EXPECT_EQ(EncodePng(page, 6, true, TPngFilter::None, c.seconds), a) << c.seconds;
        EXPECT_EQ(timeOf(EncodePngGray4(page, 6, c.seconds)), c.date) << c.seconds;
    }
    // With no time given the writer reads the clock, so reading it before and after bounds the
    // moment recorded, to whole seconds.
    const std::time_t before = std::time(nullptr);
    const Bytes now = timeOf(EncodePng(page, 6, true));
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(now.size(), 7u);
    std::tm t{};
    // Rebuilds the date as struct tm, with the year counted from 1900 and a zero-based month;
    // timegm reads it as UTC, which is how tIME is written.
    t.tm_year = now[0] * 256 + now[1] - 1900;
    t.tm_mon = now[2] - 1;
    t.tm_mday = now[3];
    t.tm_hour = now[4];
    t.tm_min = now[5];
    t.tm_sec = now[6];
    const std::time_t written = timegm(&t);
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
}

TEST(CodecPngWrite, GrayPageIsOneLumaBytePerPixel)
{
    // Each pixel gets three different channels, so a wrong channel weighting would change Luma.
    const TVelDIB page = MakePage(5, 3, [](int x, int y) { return RGBColor(40 * x, 100 + y, 250 - 30 * x); });
    const Bytes file = EncodePng(page, 6, true);
    const auto chunks = ParseChunks(file);
    // Colour type 0 is gray.
    EXPECT_EQ(chunks[0].data, Ihdr(5, 3, 8, 0));
    const Bytes z = IdatStream(chunks);
    // Three rows of one filter byte plus five samples make 18 bytes, and uncompress must fill
    // exactly that.
    Bytes raw(3 * 6);
    uLongf n = uLongf(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &n, z.data(), uLong(z.size())), Z_OK);
    ASSERT_EQ(n, raw.size());
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(raw[std::size_t(y * 6)], 0) << "filter None";
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(raw[std::size_t(y * 6 + 1 + x)], Luma(RGBColor(40 * x, 100 + y, 250 - 30 * x)));
    }
}

TEST(CodecPngWrite, LevelOutsideRangeMeansZlibDefault)
{
    const TVelDIB page = TestPage(300, 200, false);
    const Bytes def = IdatStream(ParseChunks(EncodePng(page, 6, true)));
    // Out-of-range levels must give byte-identical data to level 6. A clamping writer would
    // instead turn 12 and 10 into 9, and -1 and -5 into 0.
    for (int level : {12, -1, 10, -5})
        EXPECT_EQ(IdatStream(ParseChunks(EncodePng(page, level, true))), def) << level;
    const Bytes nine = IdatStream(ParseChunks(EncodePng(page, 9, true)));
    // Level 9 must differ from level 6, or the equalities above would hold for any level.
    EXPECT_NE(nine, def);
    EXPECT_EQ(def[1] >> 6, 2);  // zlib header: default level
    EXPECT_EQ(nine[1] >> 6, 3); // maximum compression
}

namespace
{

// The python3 with Pillow (Debian python3-pil), or "" when there is none.
QString PythonWithPillow()
{
    // Tries /usr/bin/python3 first, then the one on PATH; findExecutable gives an empty string
    // when there is none, and that candidate is skipped.
    for (const QString& candidate : {QStringLiteral("/usr/bin/python3"), QStandardPaths::findExecutable("python3")}) {
        if (candidate.isEmpty())
            continue;
        QProcess probe;
        probe.start(candidate, {"-c", "import PIL.Image"});
        // Accepted only when importing PIL.Image exits normally with code 0 within 30 seconds.
        if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return candidate;
    }
    return {};
}

// The rows of a zlib-inflated PNG image (filter byte, then rowLen bytes,
// per row) with their filters undone, as the PNG format defines them.
Bytes Unfiltered(const Bytes& raw, std::size_t rowLen, std::size_t bpp, int rows)
{
    Bytes out(rowLen * std::size_t(rows));
    for (int y = 0; y < rows; ++y) {
        // Each inflated row is a filter byte followed by rowLen bytes, so rows lie rowLen + 1
        // apart.
        const std::uint8_t* in = &raw[std::size_t(y) * (rowLen + 1)];
        std::uint8_t* cur = &out[std::size_t(y) * rowLen];
        // up points at the previous row already rebuilt in out, because PNG filters predict from
        // reconstructed bytes, not stored ones.
        const std::uint8_t* up = y > 0 ? cur - rowLen : nullptr;
        for (std::size_t i = 0; i < rowLen; ++i) {
            // a is the same channel of the pixel to the left (bpp bytes back), b is the byte above
            // and c the byte above-left; each is zero outside the image, as the format defines for
            // the first row and the first pixel.
            const int a = i >= bpp ? cur[i - bpp] : 0;
            const int b = up ? up[i] : 0;
            const int c = up && i >= bpp ? up[i - bpp] : 0;
            int predicted = 0;
            switch (in[0]) {
            case 0:
                predicted = 0;
                break;
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = b;
                break;
            case 3:
                // Floor of the mean: a = 10, b = 13 predicts 11.
                predicted = (a + b) / 2;
                break;
            case 4: {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // Paeth takes whichever of a, b, c lies nearest a+b-c, with ties going to a, then
                // b. For a = 10, b = 20, c = 15: p = 15, pa = 5, pb = 5, pc = 0, so c wins.
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                // An unknown filter type fails the test, and the half-built buffer then fails the
                // comparison too.
                ADD_FAILURE() << "filter type " << int(in[0]) << " in row " << y;
                return out;
            }
            // The sum wraps modulo 256 through the cast: stored 100 plus predicted 200 gives 300,
            // stored as 44.
            cur[i] = std::uint8_t(in[1 + i] + predicted);
        }
    }
    return out;
}

} // namespace

// The slices deflated in parallel must form one valid stream that every
// reader decodes to the page: zlib itself (with the filters undone by their
// definition), our libpng reader, Qt's reader and Pillow.  Every level with
// filter None (what a save writes); adaptive filters at one level (the
// filters do not depend on it), where the rows at the slices' seams are
// filtered against the row above them.
// Each file is encoded once and read by all four.
TEST(CodecPngWrite, EveryLevelAndFilterDecodesIdenticallyInEveryReader)
{
    // The colour page is 1500 x 1400 x 3 = 6.3 MB of samples; the gray page is 2100 x 1600 = 3.36
    // MB.
    const TVelDIB colour = TestPage(1500, 1400, true); // 6 MB of raw data: several slices
    const TVelDIB gray = TestPage(2100, 1600, false);
    QTemporaryDir dir;
    QStringList pillowArgs;
    // Collects the filter bytes of every adaptively filtered row, across both pages.
    std::set<int> filtersSeen;
    for (bool isGray : {false, true}) {
        const TVelDIB& page = isGray ? gray : colour;
        // Written once per page as a .raw file, so Pillow can compare every file made from that
        // page against it.
        const Bytes expected = ExpectedSamples(page, isGray);
        const QString rawPath = dir.filePath(isGray ? "gray.raw" : "colour.raw");
        QFile rawFile(rawPath);
        ASSERT_TRUE(rawFile.open(QIODevice::WriteOnly));
        rawFile.write(reinterpret_cast<const char*>(expected.data()), qint64(expected.size()));
        rawFile.close();
        for (TPngFilter filter : {TPngFilter::None, TPngFilter::Adaptive}) {
            // Filter None runs at all ten levels; adaptive runs at level 6 only.
            const std::vector<int> levels =
                filter == TPngFilter::None ? std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} : std::vector<int>{6};
            for (int level : levels) {
                const std::string what = std::string(isGray ? "gray" : "colour") + " level " + std::to_string(level) +
                                         (filter == TPngFilter::None ? " None" : " adaptive");
                const Bytes file = EncodePng(page, level, isGray, filter);

                // zlib: one stream, Adler-32 checked by inflate.
                const Bytes z = IdatStream(ParseChunks(file));
                const std::size_t rowLen = std::size_t(page.Width()) * (isGray ? 1 : 3);
                // One spare byte: the right stream fills height*(rowLen+1) bytes and leaves n one
                // short of the buffer, while a stream that inflates to more reaches the spare byte
                // and fails the size check.
                Bytes raw(std::size_t(page.Height()) * (rowLen + 1) + 1);
                uLongf n = uLongf(raw.size());
                ASSERT_EQ(uncompress(raw.data(), &n, z.data(), uLong(z.size())), Z_OK) << what;
                ASSERT_EQ(n, raw.size() - 1) << what;
                if (filter == TPngFilter::None) {
                    for (int y = 0; y < page.Height(); ++y) {
                        const std::uint8_t* row = &raw[std::size_t(y) * (rowLen + 1)];
                        // With filter None every row starts with 0 and holds the samples
                        // unchanged.
                        ASSERT_EQ(row[0], 0) << what;
                        ASSERT_EQ(std::memcmp(row + 1, &expected[std::size_t(y) * rowLen], rowLen), 0) << what;
                    }
                } else {
                    for (int y = 0; y < page.Height(); ++y)
                        filtersSeen.insert(raw[std::size_t(y) * (rowLen + 1)]);
                    // Adaptive rows must rebuild to the samples when undone by definition,
                    // including the rows at slice seams, which predict from a row in the previous
                    // slice.
                    ASSERT_EQ(Unfiltered(raw, rowLen, isGray ? 1 : 3, page.Height()), expected) << what;
                }

                // libpng through our reader.
                const TVelDIB back = DecodePngMemory(file.data(), file.size());
                // A gray page comes back holding the gray level of each pixel; the check samples
                // every 7th row and 5th column.
                if (isGray) {
                    for (int y = 0; y < page.Height(); y += 7)
                        for (int x = 0; x < page.Width(); x += 5)
                            ASSERT_EQ(PixelAt(back, x, y), GrayColor(Luma(PixelAt(page, x, y)))) << what;
                } else {
                    EXPECT_TRUE(SamePixels(back, page)) << what;
                }

                // Qt's reader.
                QImage q;
                // Qt decodes from memory; converting to 8-bit gray or packed RGB makes the first
                // rowLen bytes of each scan line match the expected samples.
                ASSERT_TRUE(q.loadFromData(file.data(), int(file.size()), "PNG")) << what;
                q = q.convertToFormat(isGray ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
                for (int y = 0; y < page.Height(); ++y)
                    ASSERT_EQ(std::memcmp(q.constScanLine(y), &expected[std::size_t(y) * rowLen], rowLen), 0) << what;

                // The file name comes from the description with spaces replaced, for example
                // "colour_level_6_None.png".
                const QString png = dir.filePath(QString::fromStdString(what).replace(' ', '_') + ".png");
                WriteFileAtomically(png, file.data(), file.size());
                // Three arguments per file, which the script regroups with strides of 3: PNG path,
                // raw path and the Pillow mode "L" or "RGB".
                pillowArgs << png << rawPath << (isGray ? "L" : "RGB");
            }
        }
    }
    // The test page has flat areas, gradients and noise: the adaptive choice
    // takes more than one filter.
    EXPECT_GE(filtersSeen.size(), 3u);

    const QString python = PythonWithPillow();
    // The skip comes only after zlib, the own reader and Qt have checked all 22 files, so a
    // missing Pillow drops only this last check.
    if (python.isEmpty())
        GTEST_SKIP() << "no python3 with Pillow (Debian python3-pil): Pillow's reading not checked";
    QProcess p;
    p.start(python, QStringList{"-c", R"(
import sys
from PIL import Image
for png, raw, mode in zip(sys.argv[1::3], sys.argv[2::3], sys.argv[3::3]):
    im = Image.open(png)
    im.load()
    if im.mode != mode or im.tobytes() != open(raw, 'rb').read():
        sys.exit(png + ': ' + im.mode)
)"} + pillowArgs);
    // A single Python run reads all 22 files, within 120 seconds.
    ASSERT_TRUE(p.waitForFinished(120000));
    // On the first mismatch the script exits non-zero, printing the file and mode it got to
    // stderr, and that text is shown here.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// Adaptive filters exist for the pages that filter None compresses badly:
// smooth gradients (a cover's sky, the scanner's shading) and colour scans.
// Gray text pages gain little but lose nothing.
TEST(CodecPngWrite, AdaptiveFiltersShrinkGradientsAndColourPages)
{
    struct Case {
        const char* what;
        TVelDIB page;
        bool gray;
        // The bound on adaptive size over filter None size: the colour gradient must shrink to a
        // tenth, while 1.0 for gray text only requires that it not grow.
        double atMost; // adaptive size / None size
    };
    const Case cases[] = {
        {"gray gradient", MakePage(1200, 1600, [](int x, int y) { return GrayColor(int(x * 0.213 + y * 0.1377)); }),
         true, 0.85},
        {"colour gradient",
         MakePage(1200, 1600,
                  [](int x, int y) { return RGBColor(x * 255 / 1199, y * 255 / 1599, (x + y) / 11 % 256); }),
         false, 0.1},
        {"colour scan", testdata::LoadRealScan("leptonica/colorpage.030.jpg"), false, 0.9},
        {"gray text scan", testdata::LoadRealScan("leptonica/lucasta.047.jpg"), true, 1.0},
    };
    for (const Case& c : cases) {
        // Both encodes use level 6 and the gray flag of the case, so only the filter differs.
        const std::size_t none = EncodePng(c.page, 6, c.gray).size();
        const std::size_t adaptive = EncodePng(c.page, 6, c.gray, TPngFilter::Adaptive).size();
        // The printout is for information; the bound below decides the test.
        std::printf("%-16s filter None %9zu bytes, adaptive %9zu bytes (%.3f)\n", c.what, none, adaptive,
                    double(adaptive) / double(none));
        EXPECT_LE(double(adaptive), c.atMost * double(none)) << c.what;
    }
}

TEST(CodecPngWrite, ParallelStreamCompressesAboutAsWellAsOneStream)
{
    const TVelDIB page = TestPage(2480, 3508, false);
    const Bytes z = IdatStream(ParseChunks(EncodePng(page, 6, true)));
    const Bytes raw = ExpectedSamples(page, true);
    const Bytes single = Compress(raw); // one zlib stream at level 6 (no filter bytes, close enough)
    // Compressing slices in parallel may cost at most 2 % over the single stream.
    EXPECT_LT(double(z.size()), double(single.size()) * 1.02);
}

// The same rows as zlib would get them through libpng: filter byte 0 before
// every row.
Bytes FilteredRows(const TVelDIB& page, bool gray)
{
    const Bytes samples = ExpectedSamples(page, gray);
    const std::size_t rowLen = std::size_t(page.Width()) * (gray ? 1 : 3);
    Bytes raw;
    // Reserves the samples plus one filter byte per row.
    raw.reserve(samples.size() + std::size_t(page.Height()));
    for (int y = 0; y < page.Height(); ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), samples.begin() + std::ptrdiff_t(std::size_t(y) * rowLen),
                   samples.begin() + std::ptrdiff_t(std::size_t(y + 1) * rowLen));
    }
    return raw;
}

std::size_t ZlibSize(const Bytes& raw, int level)
{
    // compressBound is the largest output compress2 can produce, so the buffer always fits and n
    // comes back as the compressed length.
    Bytes out(compressBound(uLong(raw.size())));
    uLongf n = uLongf(out.size());
    EXPECT_EQ(compress2(out.data(), &n, raw.data(), uLong(raw.size()), level), Z_OK);
    return n;
}

TVelDIB RealScan(const char* name)
{
    return testdata::LoadRealScan(name);
}

// On real scans our image data is never larger than zlib's own stream of the
// same rows at the same level (the file sizes differ by the same chunks).
TEST(CodecPngWrite, RealScansComeOutNoLargerThanZlibAtTheSameLevel)
{
    struct Case {
        const char* scan;
        bool gray;
        std::vector<int> levels;
    };
    const Case cases[] = {
        {"leptonica/lucasta.047.jpg", true, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"noteshrink/notesA1.jpg", false, {6}},
    };
    for (const Case& c : cases) {
        const TVelDIB page = RealScan(c.scan);
        // Confirms the scan is of the kind the case assumes: the gray case is only for a page the
        // classifier does not call colour.
        ASSERT_EQ(ClassifyPage(page).ColourPage, !c.gray) << c.scan;
        const Bytes raw = FilteredRows(page, c.gray);
        for (int level : c.levels) {
            // Only IDAT payloads are compared, since the zlib figure has no chunk framing.
            const std::size_t ours = IdatStream(ParseChunks(EncodePng(page, level, c.gray))).size();
            EXPECT_LE(ours, ZlibSize(raw, level)) << c.scan << " level " << level;
        }
    }
}

// 0 stores, and each level up compresses a scanned page at least as well.
TEST(CodecPngWrite, HigherLevelsNeverGiveLargerFilesOnScans)
{
    for (const char* scan : {"leptonica/cat.035.jpg", "ocrmypdf/c02-22_page-image.jpg"}) {
        const TVelDIB page = RealScan(scan);
        // The colour size is Height rows of Width*3 + 1 bytes.
        const std::size_t raw = FilteredRows(page, false).size();
        std::size_t previous = 0;
        for (int level = 0; level <= 9; ++level) {
            const std::size_t size = IdatStream(ParseChunks(EncodePng(page, level, false))).size();
            // Level 0 only stores: block headers plus the zlib header and Adler-32 make the output
            // larger than the rows.
            if (level == 0)
                EXPECT_GT(size, raw) << scan << ": stored blocks, nothing compressed";
            else
                EXPECT_LE(size, previous) << scan << " level " << level;
            // From level 1 on, each level is compared with the one below it.
            previous = size;
        }
    }
}

// A PNG reader that knows nothing of libpng or Qt: Python's zlib.
TEST(CodecPngWrite, PythonReadsTheSamePixels)
{
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        GTEST_SKIP() << "python3 not available";
    QTemporaryDir dir;
    const TVelDIB page = TestPage(900, 700, true);
    // A colour file at level 6, the only layout the script below understands.
    WritePngFile(page, dir.filePath("p.png"), 6, false);
    const Bytes expected = ExpectedSamples(page, false);
    QFile f(dir.filePath("p.raw"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(expected.data()), qint64(expected.size()));
    f.close();
    // The script checks the signature, walks the chunks verifying each CRC with zlib.crc32, joins
    // the IDATs and inflates them. It then requires filter byte 0 on every RGB row and compares
    // the samples with the raw file, exiting 3 on a pixel mismatch; a failed assert also exits
    // non-zero.
    const char* script = R"(
import sys, struct, zlib
d = open(sys.argv[1], 'rb').read()
assert d[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat, ihdr = 8, b'', None
while pos < len(d):
    n, = struct.unpack('>I', d[pos:pos+4]); t = d[pos+4:pos+8]; body = d[pos+8:pos+8+n]
    assert struct.unpack('>I', d[pos+8+n:pos+12+n])[0] == zlib.crc32(t + body)
    if t == b'IHDR': ihdr = struct.unpack('>IIBBBBB', body)
    if t == b'IDAT': idat += body
    pos += 12 + n
w, h = ihdr[0], ihdr[1]
raw = zlib.decompress(idat)
rows = b''.join(raw[y*(3*w+1)+1:(y+1)*(3*w+1)] for y in range(h))
assert all(raw[y*(3*w+1)] == 0 for y in range(h))
sys.exit(0 if rows == open(sys.argv[2], 'rb').read() else 3)
)";
    QProcess p;
    p.start(python, {"-c", script, dir.filePath("p.png"), dir.filePath("p.raw")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// ---------------------------------------------------------------------------
// Reading

struct PngReadCase {
    // Becomes the suffix of the instance's test name.
    const char* name;
    // The PNG colour type: 0 gray, 2 RGB, 3 palette, 4 gray with alpha, 6 RGB with alpha.
    int colorType;
    // Bits per sample.
    int depth;
    // Adam7 interlacing when true.
    bool interlaced;
};

// Empty fixture, there so TEST_P can take PngReadCase parameters.
class CodecPngRead : public ::testing::TestWithParam<PngReadCase>
{
};

TEST_P(CodecPngRead, GivesTheStoredColours)
{
    const PngReadCase& c = GetParam();
    // Odd sizes leave partial bytes at row ends: 13 pixels at 1 bit fill one byte and 5 bits of
    // the next.
    const int w = 13, h = 11;
    // Samples per pixel: 3 for RGB, 2 for gray with alpha, 4 for RGBA, 1 for gray and palette.
    const int channels = c.colorType == 2 ? 3 : c.colorType == 4 ? 2 : c.colorType == 6 ? 4 : 1;
    const int maxSample = (1 << c.depth) - 1;
    std::vector<std::vector<int>> samples(h, std::vector<int>(std::size_t(w * channels)));
    // Each sample is a hash of x, y and channel, masked to the depth so every value fits.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < channels; ++ch)
                samples[y][std::size_t(x * channels + ch)] =
                    int((std::uint32_t(x * 7919 + y * 104729 + ch * 31337) * 2654435761u) >> 8) & maxSample;
    std::vector<Chunk> extra;
    std::vector<TColor> palette;
    if (c.colorType == 3) {
        Chunk plte{"PLTE", {}};
        // The palette gets exactly 2^depth entries, so any sample value indexes a defined colour.
        for (int i = 0; i <= maxSample; ++i) {
            palette.push_back(RGBColor(i * 3 % 256, 255 - i, i * 17 % 256));
            plte.data.insert(plte.data.end(),
                             {std::uint8_t(i * 3 % 256), std::uint8_t(255 - i), std::uint8_t(i * 17 % 256)});
        }
        extra.push_back(plte);
        extra.push_back({"tRNS", {0, 128, 255, 7}}); // ignored
    }
    if (c.colorType == 0 && c.depth == 8)
        extra.push_back({"tRNS", {0, 0}}); // black is "transparent": ignored
    const Bytes file = BuildPng(w, h, c.depth, c.colorType, c.interlaced, samples, extra);

    const TVelDIB page = DecodePngMemory(file.data(), file.size());
    // Every type comes out 24-bit, whatever its depth, palette or alpha.
    ASSERT_EQ(page.PixelFormat(), TPixelFormat::pf24Bit);
    ASSERT_EQ(page.Width(), w);
    ASSERT_EQ(page.Height(), h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int* s = &samples[y][std::size_t(x * channels)];
            TColor expected;
            switch (c.colorType) {
            // Gray and gray with alpha use the first sample only; alpha is dropped.
            case 0:
            case 4:
                expected = GrayColor(Level(s[0], c.depth));
                break;
            case 3:
                expected = palette[std::size_t(s[0])];
                break;
            // RGB and RGBA use the first three samples; alpha is dropped.
            default:
                expected = RGBColor(Level(s[0], c.depth), Level(s[1], c.depth), Level(s[2], c.depth));
                break;
            }
            ASSERT_EQ(PixelAt(page, x, y), expected) << x << "," << y;
        }
}

// Instances take their names from the name field; every colour type is covered, with a mix of
// depths and interlacing.
INSTANTIATE_TEST_SUITE_P(AllTypes, CodecPngRead,
                         ::testing::Values(PngReadCase{"Gray1", 0, 1, false}, PngReadCase{"Gray2", 0, 2, true},
                                           PngReadCase{"Gray4", 0, 4, false}, PngReadCase{"Gray8Trns", 0, 8, false},
                                           PngReadCase{"Gray16", 0, 16, true}, PngReadCase{"Rgb8", 2, 8, false},
                                           PngReadCase{"Rgb8Interlaced", 2, 8, true},
                                           PngReadCase{"Rgb16", 2, 16, false}, PngReadCase{"Palette1", 3, 1, false},
                                           PngReadCase{"Palette4Trns", 3, 4, true},
                                           PngReadCase{"Palette8", 3, 8, false}, PngReadCase{"GrayAlpha8", 4, 8, false},
                                           PngReadCase{"GrayAlpha16", 4, 16, true}, PngReadCase{"Rgba8", 6, 8, true},
                                           PngReadCase{"Rgba16", 6, 16, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CodecPngReadErrors, HeaderFaultsGiveTheirTexts)
{
    struct Case {
        Bytes ihdr;
        const char* text;
    } cases[] = {
        {Ihdr(4, 4, 8, 1), "Read Header(PNG): Error ColorType"},
        {Ihdr(4, 4, 8, 7), "Read Header(PNG): Error ColorType"},
        {Ihdr(4, 4, 4, 2), "Read Header(PNG): Error ColorType"}, // RGB needs 8 or 16 bits
        {Ihdr(4, 4, 16, 3), "Read Header(PNG): Error ColorType"},
        {Ihdr(4, 4, 8, 2, 1), "Read Header(PNG): not support Compression"},
        {Ihdr(4, 4, 8, 2, 0, 1), "Read Header(PNG): not supprt Filter"},
        {Ihdr(4, 4, 8, 2, 0, 0, 2), "Read Header(PNG): not interlace type"},
    };
    for (const auto& c : cases) {
        // Apart from the header, each file is complete, with an IDAT from 100 zero bytes and an
        // IEND, so the header check is what must fail.
        Bytes file = PngSignature();
        AddChunk(file, "IHDR", c.ihdr);
        AddChunk(file, "IDAT", Compress(Bytes(100)));
        AddChunk(file, "IEND", {});
        EXPECT_EQ(ErrorOf(file), c.text);
    }
    std::vector<std::vector<int>> samples(2, std::vector<int>(2, 0));
    // The extra chunk puts a second IHDR into an otherwise valid file.
    Bytes two = BuildPng(2, 2, 8, 0, false, samples, {{"IHDR", Ihdr(2, 2, 8, 0)}});
    EXPECT_EQ(ErrorOf(two), "Read Header(PNG): appear two IHDR");

    Bytes notPng = BuildPng(2, 2, 8, 0, false, samples);
    // Changing the second signature byte is enough for the signature check to fail.
    notPng[1] = 'Q';
    EXPECT_EQ(ErrorOf(notPng), "PNG LoadStream: Not PNG Format");
    // Five bytes, shorter than the 8-byte signature, give the same text.
    EXPECT_EQ(ErrorOf(Bytes(notPng.begin(), notPng.begin() + 5)), "PNG LoadStream: Not PNG Format");
}

TEST(CodecPngReadErrors, DamagedDataIsReadError)
{
    // 40 rows of 120 samples are a 40-pixel-wide RGB image.
    std::vector<std::vector<int>> samples(40, std::vector<int>(120));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x)
            samples[y][x] = (x * y + x) & 0xFF;
    const Bytes good = BuildPng(40, 40, 8, 2, false, samples);
    ASSERT_NO_THROW(DecodePngMemory(good.data(), good.size()));
    const auto chunks = ParseChunks(good);
    // The 8-byte signature, then IHDR as 4 length + 4 type + 13 data + 4 CRC = 25 bytes, so the
    // IDAT, taken as chunks[1], starts at 33.
    std::size_t idatAt = 8 + 25; // signature, IHDR
    const std::size_t idatLen = chunks[1].data.size();

    struct Case {
        const char* name;
        std::function<Bytes()> make;
    } cases[] = {
        {"cut inside IDAT",
         [&] { return Bytes(good.begin(), good.begin() + std::ptrdiff_t(idatAt + 8 + idatLen / 2)); }},
        {"cut before IDAT", [&] { return Bytes(good.begin(), good.begin() + std::ptrdiff_t(idatAt)); }},
        {"IDAT CRC wrong",
         [&] {
             Bytes b = good;
             // The byte just after the IDAT payload is the first byte of its CRC.
             b[idatAt + 8 + idatLen] ^= 1;
             return b;
         }},
        {"deflate stream short (CRC fixed)",
         [&] {
             Bytes b = PngSignature();
             AddChunk(b, "IHDR", chunks[0].data);
             // AddChunk frames the half stream as a new chunk whose CRC, as the case name says,
             // matches, so only the deflate data is short.
             AddChunk(b, "IDAT", Bytes(chunks[1].data.begin(), chunks[1].data.begin() + std::ptrdiff_t(idatLen / 2)));
             AddChunk(b, "IEND", {});
             return b;
         }},
        {"garbage deflate data",
         [&] {
             Bytes b = PngSignature();
             AddChunk(b, "IHDR", chunks[0].data);
             Bytes junk(idatLen, 0xA5);
             // A standard zlib header opens the stream, so the failure comes from the deflate data
             // after it.
             junk[0] = 0x78;
             junk[1] = 0x9C;
             AddChunk(b, "IDAT", junk);
             AddChunk(b, "IEND", {});
             return b;
         }},
        {"missing IHDR",
         [&] {
             Bytes b = PngSignature();
             AddChunk(b, "IDAT", chunks[1].data);
             AddChunk(b, "IEND", {});
             return b;
         }},
    };
    // The reader's text stays; the cause follows it.
    for (const auto& c : cases) {
        const std::string e = ErrorOf(c.make());
        // rfind from position 0 equal to 0 is a prefix test.
        EXPECT_EQ(e.rfind("Read Image (PNG): Read Error (", 0), 0u) << c.name << ": " << e;
        // Longer than the empty form, so a cause is present inside the parentheses.
        EXPECT_GT(e.size(), std::string("Read Image (PNG): Read Error ()").size()) << c.name << ": " << e;
        if (std::string(c.name) == "IDAT CRC wrong") {
            EXPECT_NE(e.find("CRC"), std::string::npos) << e;
        }
        if (std::string(c.name) == "missing IHDR") {
            EXPECT_EQ(e, "Read Image (PNG): Read Error (no IHDR chunk)");
        }
    }
}

TEST(CodecPngReadErrors, DeclaredSizeBeyondWhatTheDataCanHoldIsRefusedAtOnce)
{
    // 60000 x 60000 gray needs 3.4 GB of raw data; 100 bytes of deflate
    // describe at most 103 kB.
    Bytes file = PngSignature();
    // 60000 x 60000 is 3.6e9 pixels, over the 1073741824 limit, so the absolute limit fires before
    // the size-against-data check.
    AddChunk(file, "IHDR", Ihdr(60000, 60000, 8, 0));
    AddChunk(file, "IDAT", Compress(Bytes(20000)));
    AddChunk(file, "IEND", {});
    EXPECT_EQ(ErrorOf(file), "PNG: image too large (60000 x 60000 pixels; a page may have at most 65535 pixels a "
                             "side and 1073741824 pixels in all)");

    Bytes big = PngSignature();
    // 256000000 pixels and 16000 a side pass the absolute limits, so only the check against the
    // data can refuse this file.
    AddChunk(big, "IHDR", Ihdr(16000, 16000, 8, 2)); // 256 M pixels: within the absolute limits
    AddChunk(big, "IDAT", Compress(Bytes(20000)));
    AddChunk(big, "IEND", {});
    {
        bmptest::AllocationProbe probe;
        EXPECT_EQ(ErrorOf(big), "PNG: declared size 16000 x 16000 is more than the file can hold");
        // Nothing of 1 MiB or more is requested before refusing; the 16000 x 16000 x 3 =
        // 768000000-byte page store is never asked for.
        EXPECT_LT(probe.Largest(), std::size_t(1) << 20);
    }

    Bytes wide = PngSignature();
    AddChunk(wide, "IHDR", Ihdr(70000, 1, 8, 0));
    AddChunk(wide, "IDAT", Compress(Bytes(70001)));
    AddChunk(wide, "IEND", {});
    // The 37-character prefix matches both "pixel" and "pixels"; 70000 exceeds the 65535 side
    // limit even though the total of 70000 pixels is small.
    EXPECT_EQ(ErrorOf(wide).substr(0, 37), "PNG: image too large (70000 x 1 pixel");

    // A blank page compresses close to deflate's limit and must still load.
    const TVelDIB white = MakePage(3000, 3000, [](int, int) { return clWhite; });
    // 3000 rows of 3001 bytes are 9003000 bytes; a file under 20000 bytes means a ratio above
    // 450:1, which the data guard must still admit.
    const Bytes flat = EncodePng(white, 9, true);
    EXPECT_LT(flat.size(), 20000u);
    const TVelDIB back = DecodePngMemory(flat.data(), flat.size());
    EXPECT_EQ(back.Width(), 3000);
    EXPECT_EQ(PixelAt(back, 2999, 2999), clWhite);
}
