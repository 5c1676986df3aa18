// The page image core: geometry, checked pixel access, row order, copy on write.
#include "image/VelDIB.h"
#include "image/BmpTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace bmptest;

// A default image is 1 pixel wide, 8-bit, with a 256-entry palette; switching to 24 bits drops the
// palette count to 0.
TEST(VelDIB, CreateThenResizeGivesBlack24BitImageWithPaddedRows)
{
    TVelDIB d;
    EXPECT_EQ(d.Width(), 1);
    EXPECT_EQ(d.BitCount(), 8);
    EXPECT_EQ(d.ColorsUsed(), 256);
    d.SetWidth(3);
    d.SetHeight(2);
    d.SetBitCount(24);
    EXPECT_EQ(d.PixelFormat(), TPixelFormat::pf24Bit);
    // 3 pixels × 3 bytes = 9, padded up to the next multiple of 4 = 12.
    EXPECT_EQ(d.RowBytes(), 12);
    EXPECT_EQ(d.ColorsUsed(), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(d.GetPixels(x, y), 0);
    // The written file holds exactly 2 rows of 12 bytes.
    EXPECT_EQ(d.SaveToMemory().size(), 54u + 24u);
}

TEST(VelDIB, SetWidthKeepsContentOnlyForTheSameWidth)
{
    // A different width reallocates the store: pixels go to 0 and the palette becomes 256 black
    // entries, while the height is kept. An unchanged width keeps both pixels and palette.
    TVelDIB d = TVelDIB::Blank(4, 3, 8);
    d.SetPalette(GrayPalette(256));
    d.SetPixels(1, 1, 77);
    d.SetWidth(4);
    EXPECT_EQ(d.GetPixels(1, 1), 77);
    EXPECT_EQ(d.GetPalette()[255], Quad(255, 255, 255));
    d.SetWidth(5);
    EXPECT_EQ(d.Width(), 5);
    EXPECT_EQ(d.Height(), 3);
    EXPECT_EQ(d.GetPixels(1, 1), 0);
    EXPECT_EQ(d.ColorsUsed(), 256);
    EXPECT_EQ(d.GetPalette()[255], Quad(0, 0, 0));
}

TEST(VelDIB, InvalidParametersAreRefusedWithTheirTexts)
{
    const struct {
        std::function<void(TVelDIB&)> call;
        const char* text;
    } cases[] = {
        {[](TVelDIB& d) { d.SetWidth(0); }, "TVelDIB.SetWidth: Invalid Width"},
        {[](TVelDIB& d) { d.SetWidth(-3); }, "TVelDIB.SetWidth: Invalid Width"},
        {[](TVelDIB& d) { d.SetHeight(0); }, "TVelDIB.SetWidth: Invalid Height"},
        {[](TVelDIB& d) { d.SetBitCount(16); }, "TVelDIB.SetBitCount: Invalid BitCount"},
        {[](TVelDIB& d) { d.SetBitCount(32); }, "TVelDIB.SetBitCount: Invalid BitCount"},
    };
    for (const auto& c : cases) {
        // A fresh image per case keeps one case's outcome from affecting the next.
        TVelDIB d = TVelDIB::Blank(2, 2, 24);
        d.SetPixels(1, 1, 0x123456);
        try {
            c.call(d);
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const EVelDIBInvalidDIBPara& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        EXPECT_EQ(d.GetPixels(1, 1), 0x123456) << c.text;
    }
}

TEST(VelDIB, PixelPositionsOutsideTheImageAreRangeErrors)
{
    TVelDIB d = TVelDIB::Blank(3, 2, 24);
    // The valid range is x 0..2 and y 0..1, so each entry lies just past an edge, below zero or
    // far outside.
    const int positions[][2] = {{3, 0}, {-1, 0}, {0, 2}, {0, -1}, {100000, 100000}};
    for (const auto& p : positions) {
        try {
            d.GetPixels(p[0], p[1]);
            ADD_FAILURE() << p[0] << "," << p[1];
        } catch (const EVelDIBPixelPositionRange& e) {
            EXPECT_STREQ(e.what(), "TVelDIB.GetPixels: Pixel Position is Out of Range");
        }
        try {
            d.SetPixels(p[0], p[1], 0);
            ADD_FAILURE() << p[0] << "," << p[1];
        } catch (const EVelDIBPixelPositionRange& e) {
            EXPECT_STREQ(e.what(), "TVelDIB.SetPixels: Pixel Position is Out of Range");
        }
    }
}

// Each 1-pixel 8-bit row is 1 byte plus 3 bytes of padding, hence 12 pixel bytes for three rows. A
// positive file height means bottom-up storage and a negative one top-down.
TEST(VelDIB, RowZeroIsTheTopRowInBothStorageOrders)
{
    // One column, three rows; stored rows (file order) hold indices 1, 2, 3.
    for (const int sign : {1, -1}) {
        BmpSpec s;
        s.width = 1;
        s.height = 3 * sign;
        s.bitCount = 8;
        s.palette = GrayPalette(256);
        s.pixels = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
        TVelDIB d = LoadBmp(MakeBmp(s));
        EXPECT_EQ(d.IsTopDown(), sign < 0);
        if (sign > 0) {
            EXPECT_EQ(d.GetPixels(0, 0), 3); // bottom-up: the last stored row
            EXPECT_EQ(d.GetPixels(0, 2), 1);
        } else {
            EXPECT_EQ(d.GetPixels(0, 0), 1);
            EXPECT_EQ(d.GetPixels(0, 2), 3);
        }
        // ScanLine(0) is the top row whichever order the rows are stored in.
        EXPECT_EQ(d.ScanLine(0)[0], d.GetPixels(0, 0));
        // The order survives the conversion to 24 bits and a write.
        d.SetPixelFormat(TPixelFormat::pf24Bit);
        EXPECT_EQ(d.GetPixels(0, 0), int(GrayColor(sign > 0 ? 3 : 1)));
        const Bytes written = d.SaveToMemory();
        // Bytes 22..25 of a BMP file hold the signed height, so the written sign keeps the loaded
        // row order.
        EXPECT_EQ(std::int32_t(Get32(written, 22)), 3 * sign);
    }
}

TEST(VelDIB, PackedDepthsAddressTheRightBits)
{
    // Two pixels per byte, the first in the high nibble: 0xA and 0x5 give 0xA5, and 0x1F keeps
    // only its low nibble F, which lands in the high half of the next byte.
    TVelDIB four = TVelDIB::Blank(3, 1, 4);
    four.SetPixels(0, 0, 0xA);
    four.SetPixels(1, 0, 0x5);
    four.SetPixels(2, 0, 0x1F); // low nibble only
    EXPECT_EQ(four.ScanLine(0)[0], 0xA5);
    EXPECT_EQ(four.ScanLine(0)[1], 0xF0);
    // Bit 7 of byte 0 is pixel 0; 5 keeps only its lowest bit, giving 0x80. Pixel 9 is bit 6 of
    // byte 1, giving 0x40.
    TVelDIB one = TVelDIB::Blank(10, 1, 1);
    one.SetPixels(0, 0, 5);
    one.SetPixels(9, 0, 1);
    EXPECT_EQ(one.ScanLine(0)[0], 0x80);
    EXPECT_EQ(one.ScanLine(0)[1], 0x40);
    EXPECT_EQ(one.GetPixels(9, 0), 1);
    EXPECT_EQ(one.GetPixels(8, 0), 0);
}

TEST(VelDIB, AssignedImagesDoNotSeeEachOthersWrites)
{
    TVelDIB a = TVelDIB::Blank(4, 4, 24);
    a.SetPixels(0, 0, 0x010203);
    TVelDIB b;
    b.Assign(a);
    // Assign shares one store until the first write, which gives the writer a private copy.
    EXPECT_TRUE(a.SharesStoreWith(b));
    b.SetPixels(0, 0, 0xFFFFFF);
    EXPECT_FALSE(a.SharesStoreWith(b));
    EXPECT_EQ(a.GetPixels(0, 0), 0x010203);
    EXPECT_EQ(b.GetPixels(0, 0), 0xFFFFFF);
    // Writing through MutableScanLine detaches too, so the copy c receives 7 while a keeps 9.
    a.MutableScanLine(3)[0] = 9; // the row pointer path writes privately too
    TVelDIB c = a;
    c.MutableScanLine(3)[0] = 7;
    EXPECT_EQ(a.ScanLine(3)[0], 9);
    a.Assign(a);
    EXPECT_EQ(a.GetPixels(0, 0), 0x010203);
}

TEST(VelDIB, PageSizedStoresAreZeroedCopiedAndFreedWhole)
{
    // Stores of several megabytes are mapped apart from the heap; every byte
    // of their first and last rows must be usable, and freeing them must not
    // disturb the next ones.
    for (int round = 0; round < 3; ++round) {
        // The width changes by 1 per round (row bytes 8997, 9000 and 9003 before padding), so the
        // padding differs each time; each store is about 9 MB.
        TVelDIB a = TVelDIB::Blank(2999 + round, 1001, 24);
        const int last = a.Height() - 1, right = a.Width() - 1;
        EXPECT_EQ(a.GetPixels(right, last), 0);
        EXPECT_EQ(a.GetPixels(0, 0), 0);
        a.SetPixels(right, last, 0x123456);
        a.SetPixels(0, 0, 0x654321);
        TVelDIB b = a;
        b.SetPixels(right, last, 0xABCDEF); // its own copy now
        EXPECT_EQ(a.GetPixels(right, last), 0x123456);
        EXPECT_EQ(b.GetPixels(0, 0), 0x654321);
        EXPECT_EQ(b.GetPixels(right, last), 0xABCDEF);
    }
}

TEST(VelDIB, CopyOnWriteHoldsAcrossThreads)
{
    TVelDIB original = TVelDIB::Blank(64, 64, 24);
    // All four copies start on the original's store, so the threads detach concurrently and each
    // ends with its own pixels.
    std::vector<TVelDIB> copies(4, original);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&copies, t] {
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    copies[std::size_t(t)].SetPixels(x, y, t + 1);
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(copies[std::size_t(t)].GetPixels(63, 63), t + 1);
        EXPECT_EQ(copies[std::size_t(t)].GetPixels(0, 0), t + 1);
    }
    EXPECT_EQ(original.GetPixels(10, 10), 0);
}

TEST(VelDIB, AssignNothingGivesAFreshImage)
{
    TVelDIB d = TVelDIB::Blank(5, 5, 24);
    // The image returns to the default state: 1×1, 8-bit, 256 colours.
    d.AssignNothing();
    EXPECT_EQ(d.Width(), 1);
    EXPECT_EQ(d.Height(), 1);
    EXPECT_EQ(d.PixelFormat(), TPixelFormat::pf8Bit);
    EXPECT_EQ(d.ColorsUsed(), 256);
}

TEST(VelDIB, DecodedBitmapsComeInBottomUpAndGoOutTopDown)
{
    TDecodedBitmap in;
    in.width = 2;
    in.height = 2;
    // The input rows run top first in B,G,R,x order, while the loaded image is stored bottom-up.
    in.bitsPerPixel = 32;
    // top row: red, green; bottom row: blue, white (B,G,R,x)
    in.bits = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
    TVelDIB d;
    d.Assign(in);
    EXPECT_EQ(d.PixelFormat(), TPixelFormat::pf24Bit);
    EXPECT_FALSE(d.IsTopDown());
    EXPECT_EQ(d.XPelsPerMeter(), 3780);
    EXPECT_EQ(TColor(d.GetPixels(0, 0)), RGBColor(255, 0, 0));
    EXPECT_EQ(TColor(d.GetPixels(1, 0)), RGBColor(0, 255, 0));
    EXPECT_EQ(TColor(d.GetPixels(0, 1)), RGBColor(0, 0, 255));
    EXPECT_EQ(TColor(d.GetPixels(1, 1)), RGBColor(255, 255, 255));

    TDecodedBitmap out;
    // Output is 24-bit with the top row first: 6 bytes per row padded to 8. Byte 2 is the red of
    // the top-left pixel and byte 8 starts the bottom row.
    d.AssignTo(out);
    EXPECT_EQ(out.bitsPerPixel, 24);
    ASSERT_EQ(out.bits.size(), 16u); // two rows of 6 bytes padded to 8
    EXPECT_EQ(out.bits[2], 255);     // top-left red
    EXPECT_EQ(out.bits[8], 255);     // bottom-left blue

    TDecodedBitmap gray;
    gray.width = 3;
    gray.height = 1;
    gray.bitsPerPixel = 8;
    gray.bits = {0, 1, 2, 0};
    d.Assign(gray);
    // When no palette is given, the image gets 256 black entries; a given palette sets the count
    // to its own size.
    EXPECT_EQ(d.ColorsUsed(), 256); // no table given: 256 black entries
    gray.palette = GrayPalette(3);
    d.Assign(gray);
    EXPECT_EQ(d.ColorsUsed(), 3);
    d.SetPixelFormat(TPixelFormat::pf24Bit);
    EXPECT_EQ(d.GetPixels(1, 0), int(GrayColor(127)));

    TDecodedBitmap shortData = gray;
    shortData.height = 2;
    // Height 2 needs 8 bytes but only 4 are given, so Assign throws and the previous image stays
    // unchanged.
    EXPECT_THROW(d.Assign(shortData), EVelDIBError);
    EXPECT_EQ(d.GetPixels(1, 0), int(GrayColor(127)));
}

// An image made for overwriting differs from Blank only in the initial bytes:
// once every byte is written the two save to the same file; bad and oversized
// geometry is refused as Blank refuses it.
TEST(VelDIB, BlankForOverwriteMatchesBlankOnceWritten)
{
    // BlankForOverwrite is always 24-bit and bottom-up: 5 × 3 = 15 bytes padded to 16.
    TVelDIB a = TVelDIB::BlankForOverwrite(5, 3), b = TVelDIB::Blank(5, 3, 24);
    ASSERT_EQ(a.RowBytes(), 16);
    EXPECT_FALSE(a.IsTopDown());
    EXPECT_EQ(a.BitCount(), 24);
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 16; ++i)
            a.MutableScanLine(y)[i] = b.MutableScanLine(y)[i] = std::uint8_t(i < 15 ? 7 * y + i : 0);
    EXPECT_EQ(a.SaveToMemory(), b.SaveToMemory());

    EXPECT_THROW(TVelDIB::BlankForOverwrite(0, 3), EVelDIBInvalidDIBPara);
    EXPECT_THROW(TVelDIB::BlankForOverwrite(3, 0), EVelDIBInvalidDIBPara);
    // A side over kMaxImageSide, or an area at the maximum on both sides, is refused with
    // EOutOfResources; non-positive sides get EVelDIBInvalidDIBPara.
    EXPECT_THROW(TVelDIB::BlankForOverwrite(kMaxImageSide + 1, 1), EOutOfResources);
    EXPECT_THROW(TVelDIB::BlankForOverwrite(kMaxImageSide, kMaxImageSide), EOutOfResources);
}
