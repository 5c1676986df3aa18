/*
 * Checks TPdfReader on PDFs built with WritePdf. A page whose content draws exactly one image is
 * expected to give that image's samples unchanged (rendered false) at the resolution implied by
 * how large the page draws it, with a JPEG's stream passed on as it is. Pages with anything else
 * (vector drawing, visible text, rotation, mirroring, more than one image) are expected to be
 * rendered at the requested dpi. ImageCases pairs each stored image encoding with the page the
 * reader must give back. Oversized, encrypted and broken files must throw an error whose text
 * contains "Read PDF" and the cause. A Flate stream that inflates far past the image's size must
 * still decode to the image.
 */
#include "formats/PdfReader.h"

#include "formats/FormatsTestSupport.h"
#include "formats/PdfFixtures.h"
#include "formats/TiffCodec.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace formatstest;

namespace
{

// Deflates raw bytes and returns them as a string, the form PdfImage::data takes for a
// /FlateDecode stream.
std::string Deflated(const Bytes& raw)
{
    return Str(codectest::Compress(raw));
}

// Samples of a page, row by row: 8-bit gray (Luma) or RGB.
Bytes Samples8(const TVelDIB& page, bool gray)
{
    // In gray mode only the red channel is written, one byte per pixel; otherwise three bytes, R,
    // G and B, per pixel, with no row padding.
    Bytes out;
    for (int y = 0; y < page.Height(); ++y)
        for (int x = 0; x < page.Width(); ++x) {
            const TColor c = PixelAt(page, x, y);
            if (gray) {
                out.push_back(std::uint8_t(RedOf(c)));
            } else {
                out.push_back(std::uint8_t(RedOf(c)));
                out.push_back(std::uint8_t(GreenOf(c)));
                out.push_back(std::uint8_t(BlueOf(c)));
            }
        }
    return out;
}

// Packed samples of `bits` each from values, rows padded to a byte.
Bytes Packed(int w, int h, int bits, const std::function<unsigned(int, int)>& value)
{
    // Samples are packed from the most significant bit down, and each row starts on a new byte.
    // For example, 61 samples of 4 bits fill 30 bytes, and the 61st sample goes into the high half
    // of a 31st byte by the final shift.
    Bytes out;
    for (int y = 0; y < h; ++y) {
        unsigned acc = 0;
        int n = 0;
        for (int x = 0; x < w; ++x) {
            const unsigned v = value(x, y);
            // 16-bit samples are written high byte first, the byte order PDF image data uses.
            if (bits == 16) {
                out.push_back(std::uint8_t(v >> 8));
                out.push_back(std::uint8_t(v));
                continue;
            }
            acc = (acc << bits) | v;
            n += bits;
            if (n == 8) {
                out.push_back(std::uint8_t(acc));
                acc = 0;
                n = 0;
            }
        }
        if (n)
            out.push_back(std::uint8_t(acc << (8 - n)));
    }
    return out;
}

// One stored image, the page the reader must give back for it, and the JPEG bytes it must pass on
// (empty for other codings).
struct ImageCase {
    const char* what;
    PdfImage image;
    TVelDIB expected;
    Bytes jpeg; // the stream the page must hand on, when it is a JPEG
};

std::vector<ImageCase> ImageCases()
{
    // An odd width of 61 makes packed rows end partway through a byte for the 1- and 4-bit cases.
    const int w = 61, h = 40;
    std::vector<ImageCase> cases;
    const TVelDIB colour = ColourPage(w, h);
    const TVelDIB gray = LumaOf(GrayPage(w, h));
    const TVelDIB bilevel = BilevelPage(w, h);
    {
        const Bytes jpeg = EncodeJpeg(colour, 90, false);
        cases.push_back({"colour JPEG",
                         {w, h, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", Str(jpeg)},
                         [&] {
                             TVelDIB p = DecodeJpegMemory(jpeg.data(), jpeg.size());
                             // The expected page for a JPEG is that JPEG decoded by the same
                             // decoder and widened to 24-bit, so any loss from JPEG coding is
                             // already in the expected pixels.
                             p.SetPixelFormat(TPixelFormat::pf24Bit);
                             return p;
                         }(),
                         jpeg});
        const Bytes grayJpeg = EncodeJpeg(gray, 90, true);
        cases.push_back({"gray JPEG",
                         {w, h, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode", Str(grayJpeg)},
                         [&] {
                             TVelDIB p = DecodeJpegMemory(grayJpeg.data(), grayJpeg.size());
                             p.SetPixelFormat(TPixelFormat::pf24Bit);
                             return p;
                         }(),
                         grayJpeg});
    }
    const std::string g4 = Str(EncodeCcittG4(bilevel));
    const std::string fax = "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
                            "/Columns " +
                            std::to_string(w) + " /Rows " + std::to_string(h);
    // /K -1 in the decode parameters marks the CCITT data as Group 4, with /Columns and /Rows
    // giving its size.
    cases.push_back({"CCITT G4", {w, h, fax + " >>", g4}, bilevel, {}});
    cases.push_back(
        {"CCITT G4, black is 1, Decode inverted", {w, h, fax + " /BlackIs1 true >> /Decode [1 0]", g4}, bilevel, {}});
    // With /BlackIs1 true and no /Decode, the same G4 bits are read with 1 as black, so the
    // expected page is the bilevel page with every colour inverted.
    TVelDIB negative = MakePage(w, h, [&](int x, int y) { return PixelAt(bilevel, x, y) ^ 0xFFFFFF; });
    cases.push_back({"CCITT G4, black is 1", {w, h, fax + " /BlackIs1 true >>", g4}, negative, {}});
    cases.push_back(
        {"Flate gray",
         {w, h, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode", Deflated(Samples8(gray, true))},
         gray,
         {}});
    // The stored samples are the negative of the gray page, and /Decode [1 0] maps them back, so
    // the reader must apply the Decode array to give the original gray.
    cases.push_back({"Flate gray inverted",
                     {w, h, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0] /Filter /FlateDecode",
                      Deflated(Samples8(
                          LumaOf(MakePage(w, h, [&](int x, int y) { return PixelAt(gray, x, y) ^ 0xFFFFFF; })), true))},
                     gray,
                     {}});
    cases.push_back(
        {"Flate RGB",
         {w, h, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode", Deflated(Samples8(colour, false))},
         colour,
         {}});
    cases.push_back({"uncompressed RGB",
                     {w, h, "/ColorSpace /DeviceRGB /BitsPerComponent 8", Str(Samples8(colour, false))},
                     colour,
                     {}});
    cases.push_back({"1-bit gray (1 is white)",
                     {w, h, "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode",
                      Deflated(Packed(w, h, 1, [&](int x, int y) { return PixelAt(bilevel, x, y) ? 1u : 0u; }))},
                     bilevel,
                     {}});
    // 4-bit values 0–15 times 17 spread exactly over 0–255 (15 × 17 = 255), so the expected gray
    // has no rounding.
    const TVelDIB fourBit = MakePage(w, h, [](int x, int y) { return GrayColor(((x + y) % 16) * 17); });
    cases.push_back({"4-bit gray",
                     {w, h, "/ColorSpace /DeviceGray /BitsPerComponent 4 /Filter /FlateDecode",
                      Deflated(Packed(w, h, 4, [&](int x, int y) { return unsigned((x + y) % 16); }))},
                     fourBit,
                     {}});
    // Each 16-bit sample has the gray value in its high byte and x in its low byte, so the
    // expected gray page only comes out if the reader keeps the high byte and drops the low one.
    cases.push_back(
        {"16-bit gray keeps the high byte",
         {w, h, "/ColorSpace /DeviceGray /BitsPerComponent 16 /Filter /FlateDecode",
          Deflated(
              Packed(w, h, 16, [&](int x, int y) { return unsigned(RedOf(PixelAt(gray, x, y))) << 8 | unsigned(x); }))},
         gray,
         {}});
    // A palette of 16 colours, the table as a hex string.
    std::string table;
    // Each of the 16 entries adds R, G and B as two upper-case hex digits each, 96 digits in all,
    // and the same formula builds the expected page below, so the two must stay in step.
    for (int i = 0; i < 16; ++i)
        for (int c : {i * 16, 255 - i * 9, (i * 77) & 0xFF})
            table += "0123456789ABCDEF"[c >> 4], table += "0123456789ABCDEF"[c & 15];
    const TVelDIB indexed = MakePage(w, h, [](int x, int y) {
        const int i = (x * 3 + y) % 16;
        return RGBColor(i * 16, 255 - i * 9, (i * 77) & 0xFF);
    });
    cases.push_back(
        {"4-bit palette",
         {w, h, "/ColorSpace [/Indexed /DeviceRGB 15 <" + table + ">] /BitsPerComponent 4 /Filter /FlateDecode",
          Deflated(Packed(w, h, 4, [](int x, int y) { return unsigned((x * 3 + y) % 16); }))},
         indexed,
         {}});
    return cases;
}

// Expects the file to hold exactly one page and reads page 0 at the given dpi.
TPdfPage ReadOnlyPage(const QString& path, double dpi = 300)
{
    TPdfReader reader(path);
    EXPECT_EQ(reader.PageCount(), 1);
    return reader.ReadPage(0, dpi);
}

// Opens the file and reads every page at 300 dpi, returning the first exception's text, or "no
// error" if nothing throws.
std::string Refusal(const QString& path)
{
    try {
        TPdfReader reader(path);
        for (int i = 0; i < reader.PageCount(); ++i)
            reader.ReadPage(i, 300);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

// A page that is one image gives the image as stored, at the resolution the
// page shows it; a JPEG comes with its own bytes.  An invisible text layer
// over the image (a searchable scan) changes nothing.
TEST(PdfRead, ImagePagesGiveTheirImagesUnchanged)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.pdf");
    for (ImageCase& c : ImageCases()) {
        // 61 x 40 pixels over 14.64 x 9.6 points: 300 dpi.
        for (const std::string& text :
             {std::string(), std::string("BT 3 Tr /F1 12 Tf 10 10 Td (hidden words) Tj ET")}) {
            // 61 pixels over 14.64 points is 61 / (14.64 / 72) = 300 dpi, and 40 over 9.6 points
            // is the same, so a page showing the image at full size must report 300 in both
            // directions. The text's mode 3 Tr draws nothing.
            WritePdf(path, {{14.64, 9.6, Draw(14.64, 9.6) + " " + text, {c.image}}});
            const TPdfPage page = ReadOnlyPage(path);
            EXPECT_FALSE(page.rendered) << c.what;
            EXPECT_TRUE(SamePixels(page.page, c.expected)) << c.what << " " << MaxDifference(page.page, c.expected);
            EXPECT_NEAR(page.xDpi, 300, 0.01) << c.what;
            EXPECT_NEAR(page.yDpi, 300, 0.01) << c.what;
            // Non-JPEG cases expect an empty jpeg field.
            EXPECT_EQ(page.jpeg, c.jpeg) << c.what;
        }
    }
}

// Anything more than one plain image is drawn by poppler at the resolution
// asked for.
TEST(PdfRead, OtherPagesAreRenderedAtTheResolutionAsked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.pdf");
    const TVelDIB gray = LumaOf(GrayPage(40, 30));
    const PdfImage image{40, 30, "/ColorSpace /DeviceGray /BitsPerComponent 8", Str(Samples8(gray, true))};
    struct Case {
        const char* what;
        PdfPage page;
        int width, height; // of the rendering at 144 dpi
    };
    // A 72 × 36 point page at 144 dpi is 144 × 72 pixels; the page with /Rotate 90 swaps these to
    // 72 × 144.
    const Case cases[] = {
        {"a black box", {72, 36, "0 0 0 rg 0 0 36 36 re f", {}}, 144, 72},
        {"an image and a box", {72, 36, Draw(36, 36) + " 0 g 40 0 10 10 re f", {image}}, 144, 72},
        {"visible text over the image", {72, 36, Draw(72, 36) + " BT /F1 12 Tf (seen) Tj ET", {image}}, 144, 72},
        {"a turned page", {72, 36, Draw(72, 36), {image}, 90}, 72, 144},
        {"a mirrored image", {72, 36, "q -72 0 0 36 72 0 cm /Im0 Do Q", {image}}, 144, 72},
        {"two images", {72, 36, Draw(36, 36) + " " + Draw(36, 36, 36), {image}}, 144, 72},
    };
    for (const Case& c : cases) {
        WritePdf(path, {c.page});
        const TPdfPage page = ReadOnlyPage(path, 144);
        EXPECT_TRUE(page.rendered) << c.what;
        EXPECT_EQ(page.page.Width(), c.width) << c.what;
        EXPECT_EQ(page.page.Height(), c.height) << c.what;
        EXPECT_DOUBLE_EQ(page.xDpi, 144) << c.what;
    }
    WritePdf(path, {cases[0].page});
    const TPdfPage box = ReadOnlyPage(path, 144);
    // The box fills points 0–36 in x and the page's full 36-point height, which is pixels 0–71 at
    // 144 dpi, so (10, 40) is inside it and x = 100 is outside on white paper.
    EXPECT_EQ(PixelAt(box.page, 10, 40), TColor(clBlack)) << "the box, bottom left";
    EXPECT_EQ(PixelAt(box.page, 100, 40), TColor(clWhite)) << "the paper";
}

TEST(PdfRead, DamagedAndHostileFilesAreRefusedWithTheirCause)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("h.pdf");
    struct Case {
        const char* what;
        std::vector<PdfPage> pages;
        const char* password;
        const char* says;
    };
    // The first case stores a 70000-pixel-wide image with a single data byte, so it must be
    // refused from its dictionary. The second is a page 14400 inches wide, which would be over
    // four million pixels at 300 dpi. The third is encrypted with a user password, and the error
    // is only expected to name the file.
    const Case cases[] = {
        {"an image beyond the page limits",
         {{612, 792, Draw(612, 792), {{70000, 10, "/ColorSpace /DeviceGray /BitsPerComponent 8", "x"}}}},
         nullptr,
         "too large"},
        {"a page that renders beyond the limits", {{14400 * 72, 72, "0 g 0 0 10 10 re f", {}}}, nullptr, "too large"},
        {"a user password", {{72, 72, "0 g 0 0 10 10 re f", {}}}, "secret", "h.pdf"},
    };
    for (const Case& c : cases) {
        WritePdf(path, c.pages, c.password);
        const std::string why = Refusal(path);
        EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
        // Every refusal must carry the "Read PDF" context as well as the cause.
        EXPECT_NE(why.find("Read PDF"), std::string::npos) << c.what << ": " << why;
    }
    // A file that has a PDF header and nothing after it but one byte.
    WriteBytes(path, Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 'x'});
    EXPECT_NE(Refusal(path).find("Read PDF"), std::string::npos) << Refusal(path);

    // Image data that inflates to far more than the image needs (a bomb):
    // decoding stops at what the image needs.
    const Bytes rows(40 * 30, 0x80);
    Bytes bomb = rows;
    // The first 1200 bytes are the 40 × 30 gray rows at 0x80, padded with zeros to 64 MiB before
    // deflating.
    bomb.resize(std::size_t(64) << 20, 0);
    WritePdf(path, {{72,
                     36,
                     Draw(72, 36),
                     {{40, 30, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode", Deflated(bomb)}}}});
    const TPdfPage page = ReadOnlyPage(path);
    EXPECT_FALSE(page.rendered);
    // The last pixel still holds 0x80, so the first 1200 inflated bytes were used as the image
    // rows.
    EXPECT_EQ(PixelAt(page.page, 39, 29), GrayColor(0x80));
}
