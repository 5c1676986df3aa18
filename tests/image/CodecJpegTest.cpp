#include "image/ImageFiles.h"
#include "image/ImageFilesInternal.h"

#include "image/BmpTestUtil.h"
#include "image/CodecTestSupport.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>

using namespace codectest;

namespace
{

std::string ErrorOf(const Bytes& file)
{
    try {
        DecodeJpegMemory(file.data(), file.size());
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TVelDIB SmoothColourPage(int w, int h)
{
    return MakePage(w, h, [&](int x, int y) {
        return RGBColor(x * 255 / (w - 1), y * 255 / (h - 1), 128 + int(100 * std::sin((x + y) / 40.0)));
    });
}

// Position of the first frame marker (SOF0..SOF15 except DHT/JPG/DAC) or npos.
std::size_t FindSof(const Bytes& f, int* marker)
{
    for (std::size_t i = 2; i + 4 < f.size();) {
        if (f[i] != 0xFF)
            return std::string::npos;
        const int m = f[i + 1];
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            *marker = m;
            return i;
        }
        i += 2 + std::size_t(f[i + 2] * 256 + f[i + 3]);
    }
    return std::string::npos;
}

// A JPEG made with libjpeg directly, for inputs our writer never produces.
Bytes LibjpegEncode(int w, int h, int components, J_COLOR_SPACE space, const std::function<void(int, JSAMPLE*)>& row,
                    bool progressive = false)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = components;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> buf(std::size_t(w * components));
    while (c.next_scanline < c.image_height) {
        row(int(c.next_scanline), buf.data());
        JSAMPROW r = buf.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes file(out, out + size);
    std::free(out);
    return file;
}

} // namespace

TEST(CodecJpegRead, GrayscaleGoesThroughTheQuantiserTo236Levels)
{
    const TVelDIB ramp = MakePage(512, 64, [](int x, int) { return GrayColor(x / 2); });
    const Bytes file = EncodeJpeg(ramp, 95, true);
    const TVelDIB pic = DecodeJpegMemory(file.data(), file.size());
    ASSERT_EQ(pic.BitCount(), 8);
    ASSERT_EQ(pic.ColorsUsed(), 236);
    const auto pal = pic.GetPalette();
    ASSERT_EQ(pal.size(), 236u);
    for (int i = 0; i < 236; ++i) {
        EXPECT_TRUE(pal[i].rgbRed == pal[i].rgbGreen && pal[i].rgbRed == pal[i].rgbBlue);
        EXPECT_EQ(pal[i].rgbRed, (i * 255 + 117) / 235) << i; // evenly spread over 0..255
    }
    std::set<int> used;
    for (int y = 0; y < pic.Height(); ++y)
        for (int x = 0; x < pic.Width(); ++x)
            used.insert(pic.ScanLine(y)[x]);
    EXPECT_GT(used.size(), 200u);
}

TEST(CodecJpegRead, FlatGrayBetweenTwoLevelsIsDithered)
{
    // 121 lies between the quantiser's levels 120 and 122.
    const TVelDIB flat = MakePage(64, 64, [](int, int) { return GrayColor(121); });
    const Bytes file = EncodeJpeg(flat, 100, true);
    const TVelDIB pic = DecodeJpegMemory(file.data(), file.size());
    const auto pal = pic.GetPalette();
    std::set<int> levels;
    double sum = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int v = pal[pic.ScanLine(y)[x]].rgbRed;
            levels.insert(v);
            sum += v;
        }
    EXPECT_EQ(levels.size(), 2u);
    EXPECT_NEAR(sum / (64 * 64), 121.0, 0.5);
}

TEST(CodecJpegRoundTrip, ColourStaysCloseAndGrayBecomesLuminance)
{
    const TVelDIB page = SmoothColourPage(301, 203); // sizes not multiples of 8 or 16
    const Bytes colourFile = EncodeJpeg(page, 95, false);
    int marker = 0;
    const std::size_t sof = FindSof(colourFile, &marker);
    ASSERT_NE(sof, std::string::npos);
    EXPECT_EQ(marker, 0xC0);           // baseline sequential
    EXPECT_EQ(colourFile[sof + 9], 3); // three components
    EXPECT_EQ(colourFile[6], 'J');     // JFIF APP0 first
    const TVelDIB colour = DecodeJpegMemory(colourFile.data(), colourFile.size());
    ASSERT_EQ(colour.PixelFormat(), TPixelFormat::pf24Bit);
    ASSERT_EQ(colour.Width(), 301);
    ASSERT_EQ(colour.Height(), 203);
    double err = 0;
    int worst = 0;
    for (int y = 0; y < 203; ++y)
        for (int x = 0; x < 301; ++x) {
            const TColor a = PixelAt(page, x, y), b = PixelAt(colour, x, y);
            for (int d : {RedOf(a) - RedOf(b), GreenOf(a) - GreenOf(b), BlueOf(a) - BlueOf(b)}) {
                err += std::abs(d);
                worst = std::max(worst, std::abs(d));
            }
        }
    EXPECT_LT(err / (301 * 203 * 3), 2.0);
    EXPECT_LT(worst, 30);

    const Bytes grayFile = EncodeJpeg(page, 95, true);
    ASSERT_NE(FindSof(grayFile, &marker), std::string::npos);
    EXPECT_EQ(grayFile[FindSof(grayFile, &marker) + 9], 1); // one component
    const TVelDIB gray = DecodeJpegMemory(grayFile.data(), grayFile.size());
    ASSERT_EQ(gray.BitCount(), 8);
    const auto pal = gray.GetPalette();
    double gerr = 0;
    for (int y = 0; y < 203; ++y)
        for (int x = 0; x < 301; ++x)
            gerr += std::abs(pal[gray.ScanLine(y)[x]].rgbRed - Luma(PixelAt(page, x, y)));
    EXPECT_LT(gerr / (301 * 203), 2.0);
}

TEST(CodecJpegRoundTrip, QualityChangesTheFile)
{
    const TVelDIB page = SmoothColourPage(200, 200);
    EXPECT_LT(EncodeJpeg(page, 30, false).size(), EncodeJpeg(page, 95, false).size());
}

TEST(CodecJpegRead, CmykIsConvertedToRgb)
{
    // Stored the way Adobe writes CMYK (inverted: 255 = no ink).  Four flat
    // quarters: white, red (magenta + yellow), blue (cyan + magenta), black.
    const Bytes file = LibjpegEncode(32, 32, 4, JCS_CMYK, [](int y, JSAMPLE* row) {
        for (int x = 0; x < 32; ++x) {
            const int q = (y / 16) * 2 + x / 16;
            const int cmyk[4][4] = {{255, 255, 255, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 0}};
            for (int c = 0; c < 4; ++c)
                row[4 * x + c] = JSAMPLE(cmyk[q][c]);
        }
    });
    const TVelDIB page = DecodeJpegMemory(file.data(), file.size());
    ASSERT_EQ(page.PixelFormat(), TPixelFormat::pf24Bit);
    const TColor expected[4] = {RGBColor(255, 255, 255), RGBColor(255, 0, 0), RGBColor(0, 0, 255), RGBColor(0, 0, 0)};
    for (int q = 0; q < 4; ++q) {
        const TColor c = PixelAt(page, (q % 2) * 16 + 8, (q / 2) * 16 + 8);
        EXPECT_NEAR(RedOf(c), RedOf(expected[q]), 6) << q;
        EXPECT_NEAR(GreenOf(c), GreenOf(expected[q]), 6) << q;
        EXPECT_NEAR(BlueOf(c), BlueOf(expected[q]), 6) << q;
    }
}

TEST(CodecJpegRead, UnknownColourSpaceIsRefused)
{
    const Bytes file = LibjpegEncode(8, 8, 2, JCS_UNKNOWN, [](int, JSAMPLE* row) { std::memset(row, 90, 16); });
    EXPECT_EQ(ErrorOf(file), "JPEG: unsupported colour space (2 components)");
}

TEST(CodecJpegRead, ProgressiveFileReads)
{
    const Bytes file = LibjpegEncode(
        100, 60, 3, JCS_RGB,
        [](int y, JSAMPLE* row) {
            for (int x = 0; x < 100; ++x) {
                row[3 * x] = JSAMPLE(200);
                row[3 * x + 1] = JSAMPLE(2 * y);
                row[3 * x + 2] = JSAMPLE(2 * x);
            }
        },
        true);
    const TVelDIB page = DecodeJpegMemory(file.data(), file.size());
    const TColor c = PixelAt(page, 50, 30);
    EXPECT_NEAR(RedOf(c), 200, 4);
    EXPECT_NEAR(GreenOf(c), 60, 4);
    EXPECT_NEAR(BlueOf(c), 100, 4);
}

TEST(CodecJpegRead, TruncatedOrDamagedFilesAreRefused)
{
    const Bytes good = EncodeJpeg(SmoothColourPage(160, 120), 90, false);
    const Bytes progressive = LibjpegEncode(
        160, 120, 3, JCS_RGB,
        [](int y, JSAMPLE* row) {
            for (int x = 0; x < 480; ++x)
                row[x] = JSAMPLE((x * y) & 0xFF);
        },
        true);
    int marker = 0;
    const std::size_t sof = FindSof(good, &marker);
    ASSERT_NO_THROW(DecodeJpegMemory(good.data(), good.size()));
    ASSERT_NO_THROW(DecodeJpegMemory(progressive.data(), progressive.size()));
    auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + std::ptrdiff_t(n)); };

    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"not a JPEG", {0x89, 'P', 'N', 'G', 0, 0, 0, 0}},
        {"SOI only", cut(good, 2)},
        {"cut inside the header", cut(good, sof + 5)},
        {"cut at 60 %", cut(good, good.size() * 6 / 10)},
        {"progressive cut at 70 %", cut(progressive, progressive.size() * 7 / 10)},
        {"end of image in the middle of the data",
         [&] {
             Bytes b = good;
             b[b.size() / 2] = 0xFF;
             b[b.size() / 2 + 1] = 0xD9;
             return b;
         }()},
    };
    for (const auto& c : cases)
        EXPECT_NE(ErrorOf(c.file), "no error") << c.name;
    EXPECT_EQ(ErrorOf(cut(good, good.size() * 6 / 10)), "JPEG: Corrupt JPEG data: premature end of data segment");
    EXPECT_EQ(ErrorOf(cut(progressive, progressive.size() * 7 / 10)), "JPEG: Premature end of JPEG file");
    EXPECT_EQ(ErrorOf(cut(progressive, progressive.size() - 2)), "JPEG: Premature end of JPEG file");

    // Only the end marker missing: every row is there, the page loads whole.
    const Bytes noEoi = cut(good, good.size() - 2);
    const TVelDIB whole = DecodeJpegMemory(good.data(), good.size());
    EXPECT_TRUE(SamePixels(DecodeJpegMemory(noEoi.data(), noEoi.size()), whole));
}

TEST(CodecJpegRead, DeclaredSizeBeyondWhatTheFileCanHoldIsRefusedAtOnce)
{
    const Bytes small = EncodeJpeg(MakePage(16, 16, [](int x, int) { return GrayColor(x * 16); }), 90, true);
    int marker = 0;
    const std::size_t sof = FindSof(small, &marker);
    ASSERT_NE(sof, std::string::npos);
    auto withSize = [&](int w, int h) {
        Bytes b = small;
        b[sof + 5] = std::uint8_t(h >> 8);
        b[sof + 6] = std::uint8_t(h);
        b[sof + 7] = std::uint8_t(w >> 8);
        b[sof + 8] = std::uint8_t(w);
        return b;
    };
    {
        bmptest::AllocationProbe probe;
        EXPECT_EQ(ErrorOf(withSize(16000, 16000)), "JPEG: declared size 16000 x 16000 is more than the file can hold");
        EXPECT_EQ(ErrorOf(withSize(65000, 65000)), "JPEG: image too large (65000 x 65000 pixels; a page may have at "
                                                   "most 65535 pixels a side and 1073741824 pixels in all)");
        EXPECT_LT(probe.Largest(), std::size_t(1) << 20);
    }

    // The rule: at most 1024 pixels a byte of file, within the absolute limits.
    EXPECT_NO_THROW(CheckJpegDeclaredSize(1024, 1000, 1000));
    EXPECT_THROW(CheckJpegDeclaredSize(1025, 1000, 1000), EVelDIBInvalidDIBFile);
    EXPECT_THROW(CheckJpegDeclaredSize(kMaxImageSide + 1, 1, 1 << 30), EVelDIBInvalidDIBFile);

    // A flat page is the most compressible legal content and must load.
    const TVelDIB white = MakePage(4000, 4000, [](int, int) { return clWhite; });
    const Bytes flat = EncodeJpeg(white, 50, true);
    {
        // The guard's positive control: the store of this gray page (16 MB) is
        // mapped directly, never taken from the heap, and the probe still
        // sees it, so the limits above can fail.
        bmptest::AllocationProbe probe;
        EXPECT_NO_THROW(DecodeJpegMemory(flat.data(), flat.size()));
        EXPECT_GE(probe.Largest(), std::size_t(4000) * 4000);
    }
}

const Bytes kSos = {0xFF, 0xDA};

// A progressive gray JPEG of size x size pixels made of `scans` identical
// scans that each mark every block empty with end-of-band runs: a few dozen
// bytes a scan, yet each scan walks the whole coefficient buffer.
Bytes EmptyScansJpeg(int size, int scans)
{
    Bytes f;
    // Byte by byte: GCC 12 sees a bounds fault that is not there in a
    // vector's insert of a list right after its first growth.
    const auto add = [&f](std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes)
            f.push_back(b);
    };
    add({0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00});
    f.resize(f.size() + 64, 1); // quantisation table
    const std::uint8_t hi = std::uint8_t(size >> 8), lo = std::uint8_t(size);
    add({0xFF, 0xC2, 0x00, 0x0B, 0x08, hi, lo, hi, lo, 0x01, 0x01, 0x11, 0x00});
    // AC table 0: the fifteen end-of-band-run symbols 0x00..0xE0, code r for
    // EOBr in four bits.
    add({0xFF, 0xC4, 0x00, 0x22, 0x10, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    for (int r = 0; r < 15; ++r)
        f.push_back(std::uint8_t(r << 4));
    Bytes scan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3F, 0x00};
    unsigned acc = 0;
    int n = 0;
    const auto put = [&](unsigned v, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc = acc << 1 | ((v >> i) & 1);
            if (++n == 8) {
                scan.push_back(std::uint8_t(acc));
                if (acc == 0xFF)
                    scan.push_back(0); // byte stuffing
                acc = 0;
                n = 0;
            }
        }
    };
    for (long rest = long(size / 8) * (size / 8); rest > 0;) {
        const int run = int(std::min(rest, 32767L));
        const int r = int(std::log2(run));
        put(unsigned(r), 4);
        put(unsigned(run - (1 << r)), r);
        rest -= run;
    }
    while (n != 0)
        put(1, 1);
    for (int i = 0; i < scans; ++i)
        f.insert(f.end(), scan.begin(), scan.end());
    add({0xFF, 0xD9});
    return f;
}

TEST(CodecJpegRead, FilesWithMoreThanAHundredScansAreRefusedBeforeDecoding)
{
    // 4000 scans over an 8192 x 8192 page: decoded one by one they take
    // minutes; counted before decoding they are refused at once.
    EXPECT_EQ(ErrorOf(EmptyScansJpeg(8192, 4000)), "JPEG: too many scans (more than 100)");
    EXPECT_EQ(ErrorOf(EmptyScansJpeg(64, 101)), "JPEG: too many scans (more than 100)");
    const Bytes hundred = EmptyScansJpeg(64, 100);
    const TVelDIB page = DecodeJpegMemory(hundred.data(), hundred.size());
    EXPECT_EQ(page.Width(), 64);
}

// A multi-scan file is decoded whole before its first row comes out, so one
// cut short would fail only after every scan it holds had been decoded.  The
// cut is seen before decoding starts: here the first scan opens with a bad
// code, which decoding meets first, yet the cut is what is reported, wherever
// it falls after the header.
TEST(CodecJpegRead, AMultiScanFileCutShortIsRefusedBeforeDecoding)
{
    Bytes f = EmptyScansJpeg(256, 100);
    const std::size_t scan = std::size_t(std::search(f.begin(), f.end(), kSos.begin(), kSos.end()) - f.begin());
    ASSERT_LT(scan, f.size());
    const std::size_t data = scan + 10;
    // sixteen 1 bits (0xFF is followed by a stuffed 0 in entropy data): no
    // code of any table
    const Bytes ones = {0xFF, 0x00, 0xFF, 0x00};
    f.insert(f.begin() + std::ptrdiff_t(data), ones.begin(), ones.end());
    EXPECT_EQ(ErrorOf(f), "JPEG: Corrupt JPEG data: bad Huffman code");
    const std::size_t lastScan = std::size_t(std::find_end(f.begin(), f.end(), kSos.begin(), kSos.end()) - f.begin());
    const struct {
        const char* name;
        std::size_t keep;
    } cuts[] = {
        {"the end marker's first byte kept", f.size() - 1}, {"no end marker", f.size() - 2},
        {"inside the last scan's data", f.size() - 4},      {"inside the last scan's header", lastScan + 5},
        {"after the last scan's marker", lastScan + 2},     {"inside the first scan's data", data + 3},
    };
    for (const auto& c : cuts)
        EXPECT_EQ(ErrorOf(Bytes(f.begin(), f.begin() + std::ptrdiff_t(c.keep))), "JPEG: Premature end of JPEG file")
            << c.name;
}
