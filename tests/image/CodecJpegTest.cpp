#include "image/ImageFiles.h"
#include "image/ImageFilesInternal.h"

#include "image/BmpTestUtil.h"
#include "image/CodecTestSupport.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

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
        EXPECT_EQ(ErrorOf(withSize(65000, 65000)), "JPEG: image too large (65000 x 65000)");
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

TEST(CodecJpegRead, EndlessScansAreCutShort)
{
    // A progressive file whose first scan is repeated 1200 times: each scan
    // walks the whole coefficient buffer, so a small file could keep the
    // decoder busy for minutes.
    const Bytes prog = LibjpegEncode(
        64, 64, 1, JCS_GRAYSCALE,
        [](int y, JSAMPLE* row) {
            for (int x = 0; x < 64; ++x)
                row[x] = JSAMPLE(x * y);
        },
        true);
    // The first SOS segment and its entropy data run to the next marker.
    std::size_t sos = 2;
    while (!(prog[sos] == 0xFF && prog[sos + 1] == 0xDA))
        sos += 2 + std::size_t(prog[sos + 2] * 256 + prog[sos + 3]);
    std::size_t end = sos + 2 + std::size_t(prog[sos + 2] * 256 + prog[sos + 3]);
    while (!(prog[end] == 0xFF && prog[end + 1] != 0 && (prog[end + 1] < 0xD0 || prog[end + 1] > 0xD7)))
        ++end;
    Bytes file(prog.begin(), prog.begin() + std::ptrdiff_t(end));
    for (int i = 0; i < 1200; ++i)
        file.insert(file.end(), prog.begin() + std::ptrdiff_t(sos), prog.begin() + std::ptrdiff_t(end));
    file.insert(file.end(), prog.begin() + std::ptrdiff_t(end), prog.end());
    EXPECT_EQ(ErrorOf(file), "JPEG: too many scans (more than 1000)");
}
