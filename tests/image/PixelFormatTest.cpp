// Pixel format conversions: indexed and RLE data to 24 bits, and the
// median-split quantiser from 24 bits to 8 and 4 bits.
#include "image/BmpTestUtil.h"
#include "image/VelDIB.h"

#include <gtest/gtest.h>

#include <string>

using namespace bmptest;

namespace
{

TVelDIB Rle(int bitCount, int width, int height, Bytes data)
{
    BmpSpec s;
    s.width = width;
    s.height = height;
    s.bitCount = bitCount;
    s.compression = bitCount == 8 ? BI_RLE8 : BI_RLE4;
    s.palette = GrayPalette(bitCount == 8 ? 256 : 16);
    s.pixels = std::move(data);
    return LoadBmp(MakeBmp(s));
}

// Top-down rows of colour-table indices, read through the 24-bit result.
std::vector<std::vector<int>> Indices24(const TVelDIB& d, int levels)
{
    std::vector<std::vector<int>> rows;
    for (int y = 0; y < d.Height(); ++y) {
        rows.emplace_back();
        for (int x = 0; x < d.Width(); ++x)
            rows.back().push_back(RedOf(TColor(d.GetPixels(x, y))) * (levels - 1) / 255);
    }
    return rows;
}

} // namespace

TEST(PixelFormat, IndexedDepthsBecome24BitThroughTheColourTable)
{
    BmpSpec s;
    s.width = 3;
    s.height = 1;
    s.bitCount = 8;
    s.colorsUsed = 2;
    s.palette = {Quad(10, 20, 30), Quad(200, 100, 50)};
    s.pixels = {1, 0, 7, 0}; // index 7 is beyond the two stored entries
    TVelDIB d = LoadBmp(MakeBmp(s));
    d.SetPixelFormat(TPixelFormat::pf24Bit);
    EXPECT_EQ(TColor(d.GetPixels(0, 0)), RGBColor(200, 100, 50));
    EXPECT_EQ(TColor(d.GetPixels(1, 0)), RGBColor(10, 20, 30));
    EXPECT_EQ(d.GetPixels(2, 0), 0);
    EXPECT_EQ(d.ColorsUsed(), 2); // the table stays with the 24-bit image
    EXPECT_EQ(d.GetPalette()[1], Quad(200, 100, 50));

    TVelDIB four = TVelDIB::Blank(3, 1, 4);
    four.SetPalette(GrayPalette(16));
    four.SetPixels(0, 0, 15);
    four.SetPixels(2, 0, 1);
    four.SetPixelFormat(TPixelFormat::pf24Bit);
    EXPECT_EQ(four.GetPixels(0, 0), int(GrayColor(255)));
    EXPECT_EQ(four.GetPixels(1, 0), 0);
    EXPECT_EQ(four.GetPixels(2, 0), int(GrayColor(17)));

    TVelDIB one = TVelDIB::Blank(9, 1, 1);
    one.SetPalette({Quad(0, 0, 0), Quad(255, 255, 255)});
    one.SetPixels(8, 0, 1);
    one.SetPixelFormat(TPixelFormat::pf24Bit);
    EXPECT_EQ(one.GetPixels(8, 0), int(clWhite));
    EXPECT_EQ(one.GetPixels(7, 0), 0);
}

TEST(PixelFormat, Rle8DecodesRunsLiteralsDeltaAndEndOfLine)
{
    // 6 x 3, rows bottom-up in the data.
    TVelDIB d = Rle(8, 6, 3,
                    {3, 5,             // bottom row: 5 5 5
                     0, 3, 1, 2, 3, 0, // literal 1 2 3 + pad byte
                     0, 0,             // end of line
                     0, 2, 2, 1,       // delta: 2 right, 1 up (to the top row, x = 2)
                     2, 9,             // top row x 2..3: 9 9
                     0, 1});           // end of bitmap
    EXPECT_EQ(d.PixelFormat(), TPixelFormat::pf8BitRLE);
    EXPECT_THROW(d.GetPixels(0, 0), EVelDIBBadDIBType);
    EXPECT_THROW(d.SetPixels(0, 0, 1), EVelDIBBadDIBType);
    TDecodedBitmap expanded;
    d.AssignTo(expanded);
    EXPECT_EQ(expanded.bitsPerPixel, 8);
    EXPECT_EQ(expanded.bits[2], 9); // top row first
    d.SetPixelFormat(TPixelFormat::pf24Bit);
    EXPECT_EQ(d.Compression(), 0u);
    const std::vector<std::vector<int>> expect = {
        {0, 0, 9, 9, 0, 0},
        {0, 0, 0, 0, 0, 0},
        {5, 5, 5, 1, 2, 3},
    };
    EXPECT_EQ(Indices24(d, 256), expect);
    EXPECT_EQ(Get32(d.SaveToMemory(), 34), 0u); // size of the pixel data becomes 0
}

TEST(PixelFormat, Rle4DecodesNibbleRunsAndOddLiterals)
{
    TVelDIB d = Rle(4, 5, 2,
                    {5, 0x1F,                // bottom row: 1 F 1 F 1
                     0, 0, 0, 3, 0x23, 0x40, // literal 2 3 4 (two bytes, already even)
                     0, 1});
    d.SetPixelFormat(TPixelFormat::pf24Bit);
    const std::vector<std::vector<int>> expect = {
        {2, 3, 4, 0, 0},
        {1, 15, 1, 15, 1},
    };
    EXPECT_EQ(Indices24(d, 16), expect);
}

TEST(PixelFormat, BadRleDataIsRefusedAndTheImageKept)
{
    const struct {
        Bytes data;
        int fault; // 1 end of line past the last row, 2 delta past the image, 3 literal, 4 run
    } cases[] = {
        {{0, 0, 0, 0, 0, 0}, 1},             // third end of line on a 4 x 2 image
        {{0, 2, 5, 0}, 2},                   // delta right past the row end
        {{0, 2, 0, 3}, 2},                   // delta up past the last row
        {{2, 0, 0, 3, 1, 2, 3, 0}, 3},       // literal past the row end (x 2 + 3 > 4)
        {{0, 0, 0, 0, 0, 3, 1, 2, 3, 0}, 3}, // literal after the last row
        {{3, 1, 2, 1}, 4},                   // run past the row end
        {{0, 0, 0, 0, 1, 1}, 4},             // run after the last row
    };
    for (const auto& c : cases) {
        for (const int bits : {8, 4}) {
            TVelDIB d = Rle(bits, 4, 2, c.data);
            const TVelDIB before = d;
            const int n = bits == 8 ? c.fault : c.fault + 4;
            const std::string text = bits == 8 ? "Convert8BitRLETo8BitRGB: Bad RLE Data " + std::to_string(n)
                                               : "Convert4BitRLETo4BitRGB: Bad RLE Data " + std::to_string(n);
            try {
                d.SetPixelFormat(TPixelFormat::pf24Bit);
                ADD_FAILURE() << text;
            } catch (const EVelDIBInvalidDIB& e) {
                EXPECT_EQ(e.what(), text);
            }
            EXPECT_TRUE(d.SharesStoreWith(before)) << text;
            EXPECT_EQ(d.PixelFormat(), bits == 8 ? TPixelFormat::pf8BitRLE : TPixelFormat::pf4BitRLE);
        }
    }
}

TEST(PixelFormat, RleDataCutInsideACommandIsRefused)
{
    for (const Bytes& data : {Bytes{0, 2, 1}, Bytes{0, 4, 1, 2}}) {
        TVelDIB d = Rle(8, 8, 2, data);
        EXPECT_THROW(d.SetPixelFormat(TPixelFormat::pf24Bit), EVelDIBInvalidDIB);
    }
    // Data that simply ends between commands ends the bitmap.
    TVelDIB d = Rle(8, 4, 1, {2, 7});
    d.SetPixelFormat(TPixelFormat::pf24Bit);
    EXPECT_EQ(d.GetPixels(1, 0), int(GrayColor(7)));
    EXPECT_EQ(d.GetPixels(2, 0), 0);
}

TEST(PixelFormat, QuantiserSplitsALiteralFixtureAsComputedByHand)
{
    // Cells (cell-index order): black x2, (200,0,0) x1, white x1.
    // Root: var(green) = var(blue) > 3/4 var(red): axis green, mean 63.75,
    // white alone above it -> entry 0.  Then {black, red}: axis red, mean
    // 66.7: red above -> entry 1, black -> entry 2.
    TVelDIB d = Page24(2, {clBlack, RGBColor(200, 0, 0), clWhite, clBlack});
    d.SetPixelFormat(TPixelFormat::pf8Bit);
    EXPECT_EQ(d.ColorsUsed(), 3);
    const std::vector<TRGBQuad> expect = {Quad(255, 255, 255), Quad(200, 0, 0), Quad(0, 0, 0)};
    EXPECT_EQ(d.GetPalette(), expect);
    EXPECT_EQ(d.GetPixels(0, 0), 2);
    EXPECT_EQ(d.GetPixels(1, 0), 1);
    EXPECT_EQ(d.GetPixels(0, 1), 0);
    EXPECT_EQ(d.GetPixels(1, 1), 2);
}

TEST(PixelFormat, QuantiserCellRepresentativesUseTheMeanOfDroppedBits)
{
    // Blue 1 and 2 share the cell (0, 0, 0): representative blue 0 + 3 div 2 = 1.
    TVelDIB d = Page24(2, {RGBColor(0, 0, 1), RGBColor(0, 0, 2)});
    d.SetPixelFormat(TPixelFormat::pf8Bit);
    ASSERT_EQ(d.ColorsUsed(), 1);
    EXPECT_EQ(d.GetPalette()[0], Quad(0, 0, 1));
}

TEST(PixelFormat, FourBitLeavesRoundHalvesToEvenAndPackTheEvenPixelHigh)
{
    // 32 equally frequent grays 0, 5, ..., 155: every split halves the list
    // exactly, so each of the 16 leaves holds one pair (10m, 10m + 5) whose
    // mean 10m + 2.5 rounds to the even 10m + 2.  The upper half is visited
    // first: entry i is 152 - 10 i.
    std::vector<int> order = {0, 31};
    for (int k = 1; k < 31; ++k)
        order.push_back(k);
    TVelDIB d = TVelDIB::Blank(32, 1, 24);
    for (int x = 0; x < 32; ++x)
        d.SetPixels(x, 0, int(GrayColor(5 * order[std::size_t(x)])));
    d.SetPixelFormat(TPixelFormat::pf4Bit);
    ASSERT_EQ(d.ColorsUsed(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(d.GetPalette()[std::size_t(i)], Quad(152 - 10 * i, 152 - 10 * i, 152 - 10 * i)) << i;
    EXPECT_EQ(d.ScanLine(0)[0], 0xF0); // level 0 -> entry 15 (high), level 155 -> entry 0
    for (int x = 2; x < 32; ++x)
        EXPECT_EQ(d.GetPixels(x, 0), 15 - order[std::size_t(x)] / 2);

    // Odd width: white is entry 0, black entry 1; the last byte holds one pixel.
    TVelDIB odd = Page24(3, {clWhite, clBlack, clWhite});
    odd.SetPixelFormat(TPixelFormat::pf4Bit);
    EXPECT_EQ(odd.ColorsUsed(), 2);
    EXPECT_EQ(odd.ScanLine(0)[0], 0x01);
    EXPECT_EQ(odd.ScanLine(0)[1], 0x00);
}

TEST(PixelFormat, SixteenGrayLevelsSurviveTheFourBitRoundTrip)
{
    TVelDIB d = TVelDIB::Blank(64, 16, 24);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x)
            d.SetPixels(x, y, int(GrayColor(17 * ((x + y) % 16))));
    const TVelDIB original = d;
    d.SetPixelFormat(TPixelFormat::pf4Bit);
    EXPECT_EQ(d.ColorsUsed(), 16);
    d.SetPixelFormat(TPixelFormat::pf24Bit);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(d.GetPixels(x, y), original.GetPixels(x, y)) << x << "," << y;
}

TEST(PixelFormat, ManyGrayLevelsKeepAtMostSixtyFourInEightBits)
{
    TVelDIB d = TVelDIB::Blank(256, 1, 24);
    for (int x = 0; x < 256; ++x)
        d.SetPixels(x, 0, int(GrayColor(x)));
    d.SetPixelFormat(TPixelFormat::pf8Bit);
    EXPECT_EQ(d.ColorsUsed(), 64);
    d.SetPixelFormat(TPixelFormat::pf24Bit);
    // Each level becomes its cell's representative: 4k + (0 + 1 + 2 + 3) div 4.
    for (int x = 0; x < 256; ++x)
        ASSERT_EQ(d.GetPixels(x, 0), int(GrayColor(4 * (x / 4) + 1))) << x;
}

TEST(PixelFormat, UnsupportedDirectionsAreRefused)
{
    TVelDIB d = TVelDIB::Blank(2, 2, 8);
    EXPECT_THROW(d.SetPixelFormat(TPixelFormat::pf4Bit), EVelDIBInvalidDIBPara);
    EXPECT_EQ(d.PixelFormat(), TPixelFormat::pf8Bit);
    d.SetPixelFormat(TPixelFormat::pf8Bit); // same format: nothing
}

// A plain per-pixel version of the quantiser (checked pixel access, sets of
// cells, stable partition) as the oracle for the row-loop one on colourful
// pages whose rows carry padding and, in 4 bits, an odd last pixel.
namespace
{

struct OracleCell {
    int index;
    int rgb[3];
    std::uint64_t count;
};

void OracleSplit(std::vector<OracleCell> cells, int level, int depth, std::vector<TRGBQuad>& entries,
                 std::vector<int>& leafOf)
{
    if (cells.empty())
        return;
    long double n = 0, s1[3] = {0, 0, 0}, s2[3] = {0, 0, 0};
    for (const OracleCell& c : cells) {
        n += c.count;
        for (int k = 0; k < 3; ++k) {
            s1[k] += (long double)c.count * c.rgb[k];
            s2[k] += (long double)c.count * c.rgb[k] * c.rgb[k];
        }
    }
    long double mean[3], var[3];
    for (int k = 0; k < 3; ++k) {
        mean[k] = s1[k] / n;
        var[k] = s2[k] / n - mean[k] * mean[k];
    }
    if (level == depth) {
        for (const OracleCell& c : cells)
            leafOf[std::size_t(c.index)] = int(entries.size());
        entries.push_back(
            Quad(int(std::nearbyint(mean[0])), int(std::nearbyint(mean[1])), int(std::nearbyint(mean[2]))));
        return;
    }
    const int axis = (3 * var[0] >= 4 * var[1] && 3 * var[0] >= 2 * var[2]) ? 0
                     : (3 * var[0] > 4 * var[1] || 2 * var[2] > 3 * var[1]) ? 2
                                                                            : 1;
    std::vector<OracleCell> low, high;
    for (const OracleCell& c : cells)
        (c.rgb[axis] <= mean[axis] ? low : high).push_back(c);
    OracleSplit(high, level + 1, depth, entries, leafOf);
    OracleSplit(low, level + 1, depth, entries, leafOf);
}

} // namespace

TEST(PixelFormat, QuantiserMatchesAPlainPerPixelVersion)
{
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 24);
    };
    for (const int bits : {8, 4}) {
        TVelDIB page = TVelDIB::Blank(37, 23, 24);
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) {
                const int r = next(), g = (x * 7 + next() / 8) & 255, b = (r + y * 11) & 255;
                page.SetPixels(x, y, int(RGBColor(r, g, b)));
            }
        std::vector<std::uint64_t> count(65536), sums(65536 * 3);
        const auto cellOf = [](TColor c) { return (RedOf(c) >> 3) * 2048 + (GreenOf(c) >> 2) * 32 + (BlueOf(c) >> 3); };
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) {
                const TColor c = TColor(page.GetPixels(x, y));
                const int i = cellOf(c);
                ++count[std::size_t(i)];
                sums[3 * std::size_t(i)] += RedOf(c) & 7;
                sums[3 * std::size_t(i) + 1] += GreenOf(c) & 3;
                sums[3 * std::size_t(i) + 2] += BlueOf(c) & 7;
            }
        std::vector<OracleCell> cells;
        for (int i = 0; i < 65536; ++i)
            if (count[std::size_t(i)] > 0) {
                const std::uint64_t n = count[std::size_t(i)];
                cells.push_back({i,
                                 {int(8 * (i >> 11) + sums[3 * std::size_t(i)] / n),
                                  int(4 * ((i >> 5) & 63) + sums[3 * std::size_t(i) + 1] / n),
                                  int(8 * (i & 31) + sums[3 * std::size_t(i) + 2] / n)},
                                 n});
            }
        std::vector<TRGBQuad> entries;
        std::vector<int> leafOf(65536, -1);
        OracleSplit(cells, 0, bits, entries, leafOf);

        TVelDIB d = page;
        d.SetPixelFormat(bits == 8 ? TPixelFormat::pf8Bit : TPixelFormat::pf4Bit);
        ASSERT_EQ(d.GetPalette(), entries) << bits;
        EXPECT_EQ(d.ColorsUsed(), int(entries.size()));
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_EQ(d.GetPixels(x, y), leafOf[std::size_t(cellOf(TColor(page.GetPixels(x, y))))])
                    << bits << " " << x << "," << y;
    }
}
