// Reading and writing BMP files: header forms, bit fields, the written
// layout, and refusal of damaged or hostile files.
#include "image/BmpTestUtil.h"
#include "image/VelDIB.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <climits>
#include <sstream>
#include <string>

using namespace bmptest;

namespace
{

// Builds an 8-bit spec with a 256-entry gray table and rows padded to a multiple of 4 bytes. Pixel
// values are i*7 and wrap at 256, so neighbouring pixels differ.
BmpSpec Gray8(int w, int h)
{
    BmpSpec s;
    s.width = w;
    s.height = h;
    s.bitCount = 8;
    s.palette = GrayPalette(256);
    // Row length rounds up to 4 bytes. For example, w = 5 gives (5+3)/4*4 = 8 bytes a row, so a 5
    // x 3 page holds 24 bytes.
    s.pixels.assign(std::size_t((w + 3) / 4 * 4 * h), 0);
    for (std::size_t i = 0; i < s.pixels.size(); ++i)
        s.pixels[i] = std::uint8_t(i * 7);
    return s;
}

// Loads into an image with known content and returns the error text ("" when
// the file was read); a refused file must leave the image as it was.
std::string LoadError(const Bytes& file)
{
    // The image gets a known pixel and a copy is kept. The catch branch then checks that a refused
    // load still shares its store with that copy, which shows the failed read replaced nothing.
    TVelDIB d = TVelDIB::Blank(2, 2, 24);
    d.SetPixels(1, 1, 0x445566);
    const TVelDIB before = d;
    try {
        d.LoadFromMemory(file.data(), file.size());
        return "";
    } catch (const EVelDIBError& e) {
        EXPECT_TRUE(d.SharesStoreWith(before)) << e.what();
        return e.what();
    }
}

} // namespace

// The header offsets are the BMP ones: 2 file size, 10 pixel offset, 14 header size, 28 bit count,
// 46 colours used. An 8-bit source keeps its 256-entry table, so the pixels start at 14 + 40 +
// 256*4 = 1078.
TEST(BmpFile, EightBitFileKeepsItsTableWhenWrittenAt24Bits)
{
    TVelDIB d = LoadBmp(MakeBmp(Gray8(5, 3)));
    d.SetPixelFormat(TPixelFormat::pf24Bit);
    const Bytes out = d.SaveToMemory();
    const std::uint32_t pixelBytes = 16 * 3; // 15 bytes a row padded to 16
    EXPECT_EQ(out[0], 'B');
    EXPECT_EQ(out[1], 'M');
    // The file size is 1078 + 48 = 1126. At 24 bits each 5-pixel row is 15 bytes, padded to 16,
    // and there are 3 rows.
    EXPECT_EQ(Get32(out, 2), 1078 + pixelBytes);
    EXPECT_EQ(Get32(out, 10), 1078u);
    EXPECT_EQ(Get32(out, 14), 40u);
    EXPECT_EQ(Get32(out, 28) & 0xFFFF, 24u);
    EXPECT_EQ(Get32(out, 46), 256u);
    EXPECT_EQ(out.size(), 1078 + pixelBytes);
    // The table starts at 54, so entry 200 is at 54 + 800. In the gray table its blue byte equals
    // its index.
    EXPECT_EQ(out[54 + 4 * 200], 200); // table entry 200, blue byte
    // Reading the written file gives the same page back.
    TVelDIB again = LoadBmp(out);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(again.GetPixels(x, y), d.GetPixels(x, y));
}

// A 7 x 3 page is saved at 4, 8 and 24 bits. The load-and-save round trip must reproduce each file
// exactly, so no header field or padding byte drifts.
TEST(BmpFile, WrittenFilesReadBackByteForByte)
{
    for (const int bits : {4, 8, 24}) {
        TVelDIB d = TVelDIB::Blank(7, 3, 24);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                d.SetPixels(x, y, int(RGBColor(x * 30, y * 80, (x * y) % 256)));
        if (bits != 24)
            d.SetPixelFormat(bits == 8 ? TPixelFormat::pf8Bit : TPixelFormat::pf4Bit);
        const Bytes first = d.SaveToMemory();
        // The pixel offset always follows the header and the table. A file without a table has a
        // colours-used field of 0, which gives 54.
        EXPECT_EQ(Get32(first, 10), 54 + 4 * Get32(first, 46));
        const Bytes second = LoadBmp(first).SaveToMemory();
        EXPECT_EQ(first, second) << bits;
    }
}

// MakeBmp lays out a 40-byte header for size 0, so the file is well formed apart from the size
// byte patched in at offset 14. Every one of these sizes must be refused.
TEST(BmpFile, OtherHeaderSizesAreRefused)
{
    for (const int size : {108, 124, 64, 0}) {
        BmpSpec s = Gray8(2, 2);
        s.headerSize = size < 40 ? 40 : size;
        Bytes file = MakeBmp(s);
        file[14] = std::uint8_t(size);
        EXPECT_EQ(LoadError(file), "TVelInternalDIB.LoadFromStream: Invalid Bitmap Header Size") << size;
    }
}

// This is a 12-byte core header. Each 3-pixel 4-bit row takes 2 bytes and is padded to 4. Rows are
// stored bottom-up, so the first stored row (0x0F, 0x10 → 0, 15, 1) is y = 1, and the second (0x80
// → 8) is y = 0.
TEST(BmpFile, CoreHeaderFilesAreRead)
{
    BmpSpec s;
    s.headerSize = 12;
    s.width = 3;
    s.height = 2;
    s.bitCount = 4;
    s.palette = GrayPalette(16);
    s.pixels = {0x0F, 0x10, 0, 0, 0x80, 0x00, 0, 0};
    TVelDIB d = LoadBmp(MakeBmp(s));
    EXPECT_EQ(d.ColorsUsed(), 16);
    // A core header has no resolution field, so the page shows 3780.
    EXPECT_EQ(d.XPelsPerMeter(), 3780);
    EXPECT_EQ(d.GetPixels(0, 0), 8); // top row is the second stored row
    EXPECT_EQ(d.GetPixels(1, 1), 15);
    EXPECT_EQ(d.GetPixels(2, 1), 1);
    d.SetPixelFormat(TPixelFormat::pf24Bit);
    EXPECT_EQ(d.GetPixels(1, 1), int(GrayColor(255)));

    // A core-header file at 16 bits must be refused.
    s.bitCount = 16;
    s.palette.clear();
    EXPECT_EQ(LoadError(MakeBmp(s)), "TVelInternalDIB.LoadFromStream: Invalid BitCount");
}

TEST(BmpFile, SixteenAndThirtyTwoBitPixelsBecome24BitsThroughTheirMasks)
{
    // The last case worked through: under 4-bit masks, 0x81000000 gives red 8 and green 1. These
    // scale to 8*255/15 = 136 and 1*255/15 = 17.
    const struct {
        int bits;
        std::vector<std::uint32_t> masks; // empty: the default masks
        std::uint32_t pixel;
        TColor expect;
    } cases[] = {
        {16, {}, 0x7FFF, RGBColor(255, 255, 255)},
        {16, {}, (1u << 10) | (2u << 5) | 31u, RGBColor(8, 16, 255)}, // 1*8*255/248 = 8, 16*255/248 = 16
        {16, {0xF800, 0x07E0, 0x001F}, (1u << 5), RGBColor(0, 4, 0)}, // 6-bit green: 4*255/252 = 4
        {16, {0xF800, 0x07E0, 0x001F}, 0xFFFF, RGBColor(255, 255, 255)},
        {32, {}, 0x00123456, RGBColor(0x12, 0x34, 0x56)},
        {32, {0x000000FF, 0x0000FF00, 0x00FF0000}, 0x00123456, RGBColor(0x56, 0x34, 0x12)},
        {32, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0x3FF00000, RGBColor(255, 0, 0)}, // 10-bit channels
        {32, {0xF0000000, 0x0F000000, 0x00F00000}, 0x81000000, RGBColor(136, 17, 0)},
    };
    for (const auto& c : cases) {
        BmpSpec s;
        s.width = 1;
        s.height = 1;
        s.bitCount = c.bits;
        s.masks = c.masks;
        s.compression = c.masks.empty() ? BI_RGB : BI_BITFIELDS;
        // The pixel is stored little-endian. Four bytes make exactly one padded row both at 16
        // bits (2 bytes plus 2 of padding) and at 32 bits.
        s.pixels = {std::uint8_t(c.pixel), std::uint8_t(c.pixel >> 8), std::uint8_t(c.pixel >> 16),
                    std::uint8_t(c.pixel >> 24)};
        TVelDIB d = LoadBmp(MakeBmp(s));
        EXPECT_EQ(d.PixelFormat(), TPixelFormat::pf24Bit);
        EXPECT_EQ(TColor(d.GetPixels(0, 0)), c.expect) << c.bits << " " << std::hex << c.pixel;
    }
    // A mask of zero for any channel makes the file invalid, even when the other masks are fine.
    BmpSpec zero;
    zero.bitCount = 16;
    zero.compression = BI_BITFIELDS;
    zero.masks = {0xF800, 0, 0x1F};
    zero.pixels = {0, 0, 0, 0};
    EXPECT_EQ(LoadError(MakeBmp(zero)), "TVelInternalDIB.LoadFromStream: Invalid Masks");
}

// The file claims 300 colours and carries all 300 entries. Only the first 256 are kept, and the
// page is written back with a 1078-byte offset, which fits a 256-entry table.
TEST(BmpFile, LongColourTablesAreReadUpTo256Entries)
{
    BmpSpec s = Gray8(1, 1);
    s.colorsUsed = 300;
    s.palette = GrayPalette(256);
    for (int i = 0; i < 44; ++i)
        s.palette.push_back(Quad(1, 2, 3));
    TVelDIB d = LoadBmp(MakeBmp(s));
    EXPECT_EQ(d.ColorsUsed(), 256);
    EXPECT_EQ(Get32(d.SaveToMemory(), 10), 1078u);
}

TEST(BmpFile, DamagedAndHostileHeadersAreRefused)
{
    // Each case starts from a valid 4 x 4 gray file and changes exactly one thing, so the message
    // names that one fault.
    const auto with = [](auto change) {
        BmpSpec s = Gray8(4, 4);
        change(s);
        return MakeBmp(s);
    };
    const std::string header = "TVelInternalDIB.LoadFromStream: ";
    const struct {
        const char* what;
        Bytes file;
        std::string text;
    } cases[] = {
        {"not BM", Bytes{'B', 'A', 0, 0}, "TVelInternalDIB.LoadFromFile: File type is invalid"},
        {"empty", Bytes{}, "TVelInternalDIB.LoadFromFile: File type is invalid"},
        {"bit count 2", with([](BmpSpec& s) { s.bitCount = 2; }), header + "Invalid BitCout"},
        {"offset inside the table", with([](BmpSpec& s) { s.offsetField = 54 + 1000; }),
         "TVelInternalDIB.LoadFromFile: bfOffBits is too small"},
        {"colour count 2^32-1", with([](BmpSpec& s) { s.colorsUsed = 0xFFFFFFFF; }),
         "TVelInternalDIB.LoadFromFile: bfOffBits is too small"},
        {"width 0", with([](BmpSpec& s) { s.width = 0; }), header + "Invalid Width or Height"},
        {"negative width", with([](BmpSpec& s) { s.width = -4; }), header + "Invalid Width or Height"},
        {"height 0", with([](BmpSpec& s) { s.height = 0; }), header + "Invalid Width or Height"},
        {"height INT_MIN", with([](BmpSpec& s) { s.height = INT_MIN; }),
         header + "Image is Too Large (4 x 2147483648 pixels; a page may have at most 65535 pixels a side and "
                  "1073741824 pixels in all)"},
        {"width 65536", with([](BmpSpec& s) { s.width = 65536; }),
         header + "Image is Too Large (65536 x 4 pixels; a page may have at most 65535 pixels a side and "
                  "1073741824 pixels in all)"},
        {"huge page", with([](BmpSpec& s) { s.width = 60000, s.height = 60000; }),
         header + "Image is Too Large (60000 x 60000 pixels; a page may have at most 65535 pixels a side and "
                  "1073741824 pixels in all)"},
        {"file size below offset", with([](BmpSpec& s) { s.fileSizeField = 100; }), header + "Invalid Pixel Data Size"},
        {"file size field short of the rows", with([](BmpSpec& s) { s.fileSizeField = 1078 + 15; }),
         header + "Pixel Data is Too Short"},
        {"rows missing from the file", with([](BmpSpec& s) {
             // The rows need 4*4 = 16 bytes. One byte is removed, while the size field still
             // claims the full 16.
             s.pixels.resize(15);
             s.fileSizeField = 1078 + 16;
         }),
         header + "Pixel Data is Too Short"},
        {"tall image, few bytes", with([](BmpSpec& s) { s.height = 30000; }), header + "Pixel Data is Too Short"},
        {"offset past the end", with([](BmpSpec& s) {
             // The offset and size fields point a gigabyte past the bytes that exist. The reader
             // must notice the shortfall without allocating for the claimed size.
             s.offsetField = 1u << 30;
             s.fileSizeField = (1u << 30) + 16;
         }),
         header + "Pixel Data is Too Short"},
        {"RLE in 24 bits", with([](BmpSpec& s) { s.bitCount = 24, s.palette.clear(), s.compression = BI_RLE8; }),
         header + "Invalid Compression"},
        {"bit fields in 8 bits", with([](BmpSpec& s) {
             s.compression = BI_BITFIELDS, s.masks = {1, 2, 4};
         }),
         header + "Invalid Compression"},
        {"JPEG inside", with([](BmpSpec& s) { s.compression = 4; }), header + "Invalid Compression"},
        {"RLE huge from a few bytes", with([](BmpSpec& s) {
             // A 16000 x 16000 page backed only by the two-byte RLE end-of-bitmap code must be
             // refused before its store is allocated.
             s.compression = BI_RLE8, s.width = 16000, s.height = 16000, s.pixels = {0, 1};
         }),
         header + "Image is Too Large for its RLE Data"},
        {"RLE data size beyond the file", with([](BmpSpec& s) {
             // The size field claims 5000 bytes of RLE data that the file does not contain.
             s.compression = BI_RLE8, s.pixels = {0, 1}, s.fileSizeField = 1078 + 5000;
         }),
         header + "Pixel Data is Too Short"},
    };
    {
        // This checks the probe itself: loading a 64 x 64 8-bit page must be seen allocating at
        // least 4096 bytes. Without it, a probe that saw nothing would pass every case below.
        AllocationProbe probe; // the probe does see the store of a file that is read
        LoadBmp(MakeBmp(Gray8(64, 64)));
        EXPECT_GE(probe.Largest(), 64u * 64u);
    }
    for (const auto& c : cases) {
        AllocationProbe probe;
        EXPECT_EQ(LoadError(c.file), c.text) << c.what;
        // Every refused file must allocate less than its own size plus 1 MiB, so header values
        // alone can never drive a large allocation.
        EXPECT_LT(probe.Largest(), c.file.size() + (1u << 20)) << c.what;
    }
}

TEST(BmpFile, EveryTruncationOfAValidFileIsRefused)
{
    // There are two small valid files: an 8-bit 40-byte-header file and a 1-bit core-header file.
    // Each must load whole, and each of its proper prefixes must fail.
    for (const Bytes& file : {MakeBmp(Gray8(3, 2)), MakeBmp([] {
                                  BmpSpec s;
                                  s.headerSize = 12, s.width = 2, s.height = 2, s.bitCount = 1;
                                  s.palette = GrayPalette(2);
                                  s.pixels = {0x80, 0, 0, 0, 0x40, 0, 0, 0};
                                  return s;
                              }())}) {
        EXPECT_EQ(LoadError(file), "");
        for (std::size_t n = 0; n < file.size(); ++n) {
            // Cuts run from empty up to one byte short of the full file, so every header field and
            // every pixel byte gets truncated in turn.
            const Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(n));
            EXPECT_NE(LoadError(cut), "") << n;
        }
    }
}

TEST(BmpFile, StreamsAndFilesCarryTheSameBytes)
{
    TVelDIB d = LoadBmp(MakeBmp(Gray8(3, 3)));
    std::stringstream ss;
    d.SaveToStream(ss);
    TVelDIB fromStream;
    fromStream.LoadFromStream(ss);
    EXPECT_EQ(fromStream.SaveToMemory(), d.SaveToMemory());

    // A stream is read up to the file size field, not to its end.
    std::stringstream padded;
    d.SaveToStream(padded);
    padded << "trailing bytes";
    TVelDIB fromPadded;
    fromPadded.LoadFromStream(padded);
    EXPECT_EQ(fromPadded.SaveToMemory(), d.SaveToMemory());
    // The next character is the first trailing one, which shows the reader consumed the file's
    // bytes exactly.
    EXPECT_EQ(padded.get(), 't');

    QTemporaryDir dir;
    // A non-ASCII name makes the save and load go through the path encoding.
    const QString path = dir.filePath(QStringLiteral("ページ.bmp"));
    d.SaveToFile(path);
    TVelDIB fromFile;
    fromFile.LoadFromFile(path);
    EXPECT_EQ(fromFile.SaveToMemory(), d.SaveToMemory());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1); // no temporary left behind

    // A missing file raises the file error type rather than a header error.
    EXPECT_THROW(fromFile.LoadFromFile(dir.filePath(QStringLiteral("missing.bmp"))), EVelDIBInvalidDIBFile);
    try {
        // Saving into a folder that does not exist must fail, and the error text must name the
        // file.
        d.SaveToFile(dir.filePath(QStringLiteral("no/such/folder/x.bmp")));
        ADD_FAILURE();
    } catch (const EVelDIBError& e) {
        EXPECT_NE(std::string(e.what()).find("x.bmp"), std::string::npos) << e.what();
    }
}
