/*
 * Checks TTiffReader, TTiffWriter and the CCITT G4 codec against TIFF files written with libtiff.
 * Each TiffLayout describes how one page is stored; PageFor picks colours that layout can hold
 * exactly, Samples turns one pixel into its stored sample values, PackRow packs a row of them, and
 * WriteTiff sets the tags and writes the strips or tiles. The reader must give back a 24-bit page
 * for each layout and skip reduced-image directories. It must take each page's resolution and
 * refuse broken or oversized files, with errors from hand-made files built by HandMadeTiff. The
 * writer tests check the coding chosen for each kind, round-trip pixels, and that the target file
 * is replaced only after Finish.
 */
#include "formats/TiffCodec.h"

#include "formats/FormatsTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <functional>

using namespace formatstest;

namespace
{

// One page of a fixture file: the page the reader must give, and how libtiff
// stores it.
struct TiffLayout {
    const char* what;
    int bps = 8;
    int spp = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t compression = COMPRESSION_NONE;
    bool separatePlanes = false;
    bool tiled = false;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    int maxError = 0; // lossy codings
    // Passed as TIFFTAG_GROUP3OPTIONS only when nonzero, for example GROUP3OPT_2DENCODING for 2-D
    // Group 3.
    std::uint32_t group3Options = 0;
    // Passed as TIFFTAG_PREDICTOR only when nonzero.
    std::uint16_t predictor = 0;
};

// A page whose colours the layout can hold exactly.
TVelDIB PageFor(const TiffLayout& l, int w, int h)
{
    // Colour, CMYK, YCbCr and JPEG layouts get a colour page. JPEG layouts instead get smooth
    // gradients, gray when there is one sample, so that the loss stays within maxError.
    if (l.photometric == PHOTOMETRIC_RGB || l.photometric == PHOTOMETRIC_SEPARATED ||
        l.photometric == PHOTOMETRIC_YCBCR || l.compression == COMPRESSION_JPEG) {
        if (l.compression == COMPRESSION_JPEG) // smooth, so the loss stays small
            return MakePage(w, h, [&](int x, int y) {
                if (l.spp == 1)
                    return GrayColor(x * 2 + y);
                return RGBColor(x * 2, y * 3, 128 + (x - y) / 2);
            });
        return ColourPage(w, h);
    }
    if (l.photometric == PHOTOMETRIC_PALETTE) {
        // The palette colour formula here must match the ones in Samples and in WriteTiff's
        // colormap, or the index search in Samples fails.
        const int n = 1 << l.bps;
        return MakePage(w, h, [&](int x, int y) {
            const int i = (x / 3 + y) % n;
            return RGBColor(i * 255 / (n - 1), 255 - i * 7 % 256, (i * 37) & 0xFF);
        });
    }
    // Gray levels are restricted to the ones the bit depth can hold exactly. With 2 bits, top is
    // 3, and (x + 2y) % 4 × 255 / 3 gives 0, 85, 170 or 255; at 8 bits and above every level 0–255
    // is used.
    const int top = l.bps >= 8 ? 255 : (1 << l.bps) - 1;
    return MakePage(w, h, [&](int x, int y) { return GrayColor(((x + 2 * y) % (top + 1)) * 255 / top); });
}

// The sample values of one pixel of the page in the layout.
std::vector<unsigned> Samples(const TiffLayout& l, TColor c, int x)
{
    // Only the red channel is used for gray layouts, so it relies on PageFor having given a gray
    // page there.
    const int r = RedOf(c), g = GreenOf(c), b = BlueOf(c);
    switch (l.photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR: { // YCbCr through libjpeg's RGB input
        std::vector<unsigned> s = {unsigned(r), unsigned(g), unsigned(b)};
        // For 16-bit layouts, the 8-bit value becomes the high byte and x's low byte fills the low
        // byte, so a reader that keeps only the high byte recovers the page exactly.
        if (l.bps == 16)
            for (unsigned& v : s)
                v = (v << 8) | unsigned(x & 0xFF); // the low byte is dropped
        if (l.spp == 4)
            s.push_back(x % 3 == 0 ? 0 : 255); // alpha, never blended
        return s;
    }
    case PHOTOMETRIC_SEPARATED:
        // CMYK samples are the inverse of RGB with K always 0, so a plain inversion back gives the
        // page exactly.
        return {unsigned(255 - r), unsigned(255 - g), unsigned(255 - b), 0};
    case PHOTOMETRIC_PALETTE: {
        const int n = 1 << l.bps;
        // Finds the palette index whose colour equals the pixel, by rebuilding the same table
        // PageFor and WriteTiff use.
        for (int i = 0; i < n; ++i)
            if (RGBColor(i * 255 / (n - 1), 255 - i * 7 % 256, (i * 37) & 0xFF) == c)
                return {unsigned(i)};
        ADD_FAILURE() << "colour not in the palette";
        return {0};
    }
    default: {
        const int level = l.photometric == PHOTOMETRIC_MINISWHITE ? 255 - r : r;
        if (l.bps == 16)
            return {(unsigned(level) << 8) | unsigned(x & 0xFF)};
        if (l.bps == 8)
            return l.spp == 2 ? std::vector<unsigned>{unsigned(level), 77u} : std::vector<unsigned>{unsigned(level)};
        // Scales the 8-bit level down to the bit depth; because PageFor gives only levels that
        // depth can hold, this is exact. For example, 170 × 3 / 255 = 2 at 2 bits.
        return {unsigned(level * ((1 << l.bps) - 1) / 255)};
    }
    }
}

// The row y of the page as packed samples of the layout (all samples, or
// only sample `plane` when planes are separate).
std::vector<std::uint8_t> PackRow(const TiffLayout& l, const TVelDIB& page, int y, int plane)
{
    // With separate planes, only the samples of plane go into the row, one per pixel; otherwise
    // all spp samples of each pixel are interleaved.
    const int w = page.Width();
    const int perPixel = l.separatePlanes ? 1 : l.spp;
    // The byte count is the row's bits rounded up to whole bytes, plus 16 spare zero bytes; the
    // buffer starts zeroed because sub-byte samples are OR-ed in.
    std::vector<std::uint8_t> out((std::size_t(w) * perPixel * l.bps + 7) / 8 + 16, 0);
    std::size_t bit = 0;
    for (int x = 0; x < w; ++x) {
        // For bottom-up orientation, stored row y holds page row height − 1 − y, so a reader must
        // flip it back.
        const int sy = l.orientation == ORIENTATION_BOTLEFT ? page.Height() - 1 - y : y;
        const std::vector<unsigned> s = Samples(l, PixelAt(page, x, sy), x);
        for (int k = 0; k < l.spp; ++k) {
            if (l.separatePlanes && k != plane)
                continue;
            const unsigned v = s[std::size_t(k)];
            if (l.bps == 16) {
                // 16-bit samples are stored in host byte order, the order in which libtiff takes
                // sample buffers.
                reinterpret_cast<std::uint16_t*>(out.data())[bit / 16] = std::uint16_t(v);
            } else if (l.bps == 8) {
                out[bit / 8] = std::uint8_t(v);
            } else {
                // Sub-byte samples go in from the high bit down. For example, with 2 bits at bit
                // offset 2, the value is shifted left by 8 − 2 − 2 = 4.
                out[bit / 8] |= std::uint8_t(v << (8 - l.bps - int(bit % 8)));
            }
            bit += std::size_t(l.bps);
        }
    }
    return out;
}

// Writes the pages into one TIFF file, each in its layout.
void WriteTiff(const QString& path, const std::vector<std::pair<TiffLayout, TVelDIB>>& pages,
               const std::function<void(TIFF*, int)>& extraTags = {})
{
    // Each pair becomes one directory, in order; index counts the directories so extraTags can
    // tell them apart.
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
    // A failed open or write returns from this helper only, leaving the caller to fail on reading
    // the file.
    ASSERT_NE(tif, nullptr);
    int index = 0;
    for (const auto& [l, page] : pages) {
        const int w = page.Width(), h = page.Height();
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bps);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, l.orientation);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        if (l.predictor)
            TIFFSetField(tif, TIFFTAG_PREDICTOR, l.predictor);
        if (l.group3Options)
            TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, l.group3Options);
        // Four-sample RGB and two-sample gray have one extra sample, marked as unassociated alpha
        // so the reader does not treat it as premultiplied.
        if (l.spp == 4 && l.photometric == PHOTOMETRIC_RGB) {
            const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (l.spp == 2) {
            const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (l.photometric == PHOTOMETRIC_SEPARATED)
            TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
        if (l.photometric == PHOTOMETRIC_PALETTE) {
            const int n = 1 << l.bps;
            // TIFF colormaps are 16-bit per channel; multiplying by 257 maps 0–255 onto 0–65535
            // exactly (255 × 257 = 65535).
            std::vector<std::uint16_t> r(static_cast<std::size_t>(n)), g(r), b(r);
            for (int i = 0; i < n; ++i) {
                const TColor c = RGBColor(i * 255 / (n - 1), 255 - i * 7 % 256, (i * 37) & 0xFF);
                r[std::size_t(i)] = std::uint16_t(RedOf(c) * 257);
                g[std::size_t(i)] = std::uint16_t(GreenOf(c) * 257);
                b[std::size_t(i)] = std::uint16_t(BlueOf(c) * 257);
            }
            TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        }
        // For YCbCr, JPEGCOLORMODE_RGB makes libtiff take RGB rows and convert them to YCbCr
        // itself, which is why Samples hands RGB for that layout.
        if (l.compression == COMPRESSION_JPEG) {
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
            if (l.photometric == PHOTOMETRIC_YCBCR)
                TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        // Runs after the default tags, so it can override them, as the thumbnail directory does
        // with SUBFILETYPE.
        if (extraTags)
            extraTags(tif, index);
        const int planes = l.separatePlanes ? l.spp : 1;
        if (l.tiled) {
            // 32 × 16 tiles on a 77 × 45 page give tiles at x = 0, 32 and 64 and y = 0, 16 and 32.
            // The right and bottom tiles overhang the page and are padded with zeros.
            const int tw = 32, th = 16;
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, tw);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, th);
            const int perPixel = l.separatePlanes ? 1 : l.spp;
            const std::size_t tileRow = (std::size_t(tw) * perPixel * l.bps + 7) / 8;
            for (int plane = 0; plane < planes; ++plane)
                for (int ty = 0; ty < h; ty += th)
                    for (int tx = 0; tx < w; tx += tw) {
                        std::vector<std::uint8_t> tile(tileRow * th, 0);
                        for (int r = 0; r < th && ty + r < h; ++r) {
                            const std::vector<std::uint8_t> row = PackRow(l, page, ty + r, plane);
                            // Byte offset of the tile's first pixel in the packed row; n is capped
                            // at what is left of the row, so the right-hand tile copies only the
                            // remaining bytes.
                            const std::size_t from = std::size_t(tx) * perPixel * l.bps / 8;
                            const std::size_t n = std::min(tileRow, row.size() - from);
                            std::memcpy(&tile[std::size_t(r) * tileRow], &row[from], n);
                        }
                        ASSERT_GE(TIFFWriteTile(tif, tile.data(), std::uint32_t(tx), std::uint32_t(ty), 0,
                                                std::uint16_t(plane)),
                                  0);
                    }
        } else {
            // Seven rows per strip does not divide 45, so the last strip is short (3 rows); JPEG
            // uses 16, a multiple of the JPEG block height.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.compression == COMPRESSION_JPEG ? 16 : 7);
            for (int plane = 0; plane < planes; ++plane)
                for (int y = 0; y < h; ++y) {
                    std::vector<std::uint8_t> row = PackRow(l, page, y, plane);
                    ASSERT_GE(TIFFWriteScanline(tif, row.data(), std::uint32_t(y), std::uint16_t(plane)), 0) << l.what;
                }
        }
        // Closes this page's directory so the next pair starts a new one.
        ASSERT_TRUE(TIFFWriteDirectory(tif));
        ++index;
    }
    TIFFClose(tif);
}

// Aggregate order is what, bps, spp, photometric, compression, separatePlanes, tiled, orientation,
// maxError, group3Options, predictor. The JPEG layouts allow a difference of 6 levels; all others
// must match exactly.
const TiffLayout kLayouts[] = {
    {"1-bit white-is-zero G4", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4},
    {"1-bit black-is-zero G3 2-D", 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX3, false, false,
     ORIENTATION_TOPLEFT, 0, GROUP3OPT_2DENCODING},
    {"1-bit G3 1-D", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3},
    {"1-bit PackBits", 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS},
    {"2-bit gray", 2, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
    {"4-bit gray LZW", 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW},
    {"8-bit gray Deflate with predictor", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, false, false,
     ORIENTATION_TOPLEFT, 0, 0, PREDICTOR_HORIZONTAL},
    {"8-bit white-is-zero", 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE},
    {"8-bit gray with alpha", 8, 2, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW},
    {"16-bit gray keeps the high byte", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
    {"8-bit gray JPEG", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG, false, false, ORIENTATION_TOPLEFT, 6},
    {"4-bit palette", 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS},
    {"8-bit palette LZW", 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_LZW},
    {"RGB", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE},
    {"RGB LZW with predictor", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, false, ORIENTATION_TOPLEFT, 0, 0,
     PREDICTOR_HORIZONTAL},
    {"RGB Deflate", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE},
    {"RGB 16-bit", 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE},
    {"RGBA, alpha not blended", 8, 4, PHOTOMETRIC_RGB, COMPRESSION_LZW},
    {"RGB in planes", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, true},
    {"RGB tiled", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, false, true},
    {"gray tiled", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, false, true},
    {"RGB bottom-up", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, false, false, ORIENTATION_BOTLEFT},
    {"CMYK", 8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW},
    {"YCbCr JPEG", 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, false, false, ORIENTATION_TOPLEFT, 6},
};

} // namespace

// Every layout a scanner writes reads back as the page it holds: pixel for
// pixel, within a few levels for JPEG.  Odd sizes catch the ends of rows,
// strips and tiles.
TEST(TiffRead, EveryLayoutGivesItsPage)
{
    QTemporaryDir dir;
    for (const TiffLayout& l : kLayouts) {
        // 77 × 45 is odd in both directions, so rows end mid-byte for small depths and strips and
        // tiles end short.
        const TVelDIB expected = PageFor(l, 77, 45);
        const QString path = dir.filePath("t.tif");
        WriteTiff(path, {{l, expected}});
        // An exception becomes a failure naming the layout, so the remaining layouts are still
        // checked.
        try {
            TTiffReader reader(path);
            ASSERT_EQ(reader.PageCount(), 1) << l.what;
            const TTiffPage got = reader.ReadPage(0);
            ASSERT_EQ(got.page.PixelFormat(), TPixelFormat::pf24Bit) << l.what;
            ASSERT_EQ(got.page.Width(), 77) << l.what;
            ASSERT_EQ(got.page.Height(), 45) << l.what;
            EXPECT_LE(MaxDifference(got.page, expected), l.maxError) << l.what;
        } catch (const std::exception& e) {
            ADD_FAILURE() << l.what << ": " << e.what();
        }
    }
}

// A scanner's multi-page file: pages of different kinds, each with its own
// resolution, read in any order; a thumbnail among them is no page.
TEST(TiffRead, PagesOfAFileKeepTheirKindsAndResolutions)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("book.tif");
    // kLayouts[0] is G4, [6] is 8-bit gray Deflate with predictor, and [14] is RGB LZW with
    // predictor.
    const TiffLayout g4 = kLayouts[0], gray = kLayouts[6], rgb = kLayouts[14];
    const std::vector<std::pair<TiffLayout, TVelDIB>> directories = {{g4, BilevelPage(300, 200)},
                                                                     {rgb, ColourPage(30, 20, 9)}, // the thumbnail
                                                                     {gray, GrayPage(120, 90)},
                                                                     {rgb, ColourPage(64, 48)}};
    // Directory 0 gets 600 × 300 dpi, directory 1 is marked as a reduced image, and directory 2
    // gets 118.11 per centimetre, which is 300 dpi (118.11 × 2.54 = 299.9994). Directory 3 gets no
    // resolution and must read as 0.
    WriteTiff(path, directories, [](TIFF* tif, int index) {
        if (index == 0) {
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, 600.0f);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
        } else if (index == 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        } else if (index == 2) {
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, 118.11f);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, 118.11f);
        }
    });
    TTiffReader reader(path);
    ASSERT_EQ(reader.PageCount(), 3);
    // The thumbnail is skipped, so pages 0, 1 and 2 are directories 0, 2 and 3.
    const std::size_t directoryOf[3] = {0, 2, 3};
    const double dpi[3][2] = {{600, 300}, {300, 300}, {0, 0}};
    // Pages are read out of order to check that a page can be read without reading the ones before
    // it.
    for (int i : {2, 0, 1}) {
        const TTiffPage p = reader.ReadPage(i);
        EXPECT_TRUE(SamePixels(p.page, directories[directoryOf[i]].second)) << i;
        EXPECT_NEAR(p.xDpi, dpi[i][0], 0.01) << i;
        EXPECT_NEAR(p.yDpi, dpi[i][1], 0.01) << i;
    }
    // Only three pages exist, so page index 3 must be refused.
    EXPECT_THROW(reader.ReadPage(3), EVelDIBInvalidDIBFile);
}

namespace
{

// A little-endian TIFF built by hand: one page of the given header words,
// with `dataBytes` bytes of strip data.
Bytes HandMadeTiff(std::uint32_t w, std::uint32_t h, std::uint16_t bps, std::uint16_t compression,
                   std::uint32_t dataBytes, std::uint32_t nextIfd = 0)
{
    // Builds the smallest single-strip little-endian TIFF by hand, so tests can declare sizes and
    // byte counts that libtiff's writer would not produce. The tags are width, length, bits per
    // sample, compression, photometric (1, black is zero), strip offset, samples per pixel, rows
    // per strip (all h rows in one strip) and strip byte count. The strip data is filled with
    // 0x55.
    struct E {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    const std::vector<E> entries = {{256, 4, w}, {257, 4, h}, {258, 3, bps}, {259, 3, compression}, {262, 3, 1},
                                    {273, 4, 0}, {277, 3, 1}, {278, 4, h},   {279, 4, dataBytes}};
    // Data follows the 8-byte header, the 2-byte entry count, 12 bytes per entry and the 4-byte
    // next-directory offset: 8 + 2 + 108 + 4 = 122 for nine entries.
    const std::uint32_t dataAt = 8 + 2 + 12 * std::uint32_t(entries.size()) + 4;
    Bytes t(dataAt + dataBytes, 0x55);
    auto put16 = [&](std::size_t at, std::uint32_t v) {
        t[at] = std::uint8_t(v);
        t[at + 1] = std::uint8_t(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    // "II", magic 42 and first-directory offset 8 make a little-endian TIFF header whose directory
    // follows straight after it.
    t[0] = t[1] = 'I';
    put16(2, 42);
    put32(4, 8);
    put16(8, std::uint32_t(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        put16(10 + 12 * i, entries[i].tag);
        put16(12 + 12 * i, entries[i].type);
        put32(14 + 12 * i, 1);
        // Type 3 (SHORT) values take the low two bytes of the value field and type 4 (LONG) all
        // four; the strip offset entry is given dataAt rather than its listed 0.
        if (entries[i].type == 3)
            put16(18 + 12 * i, entries[i].value);
        else
            put32(18 + 12 * i, entries[i].tag == 273 ? dataAt : entries[i].value);
    }
    // A nonzero nextIfd chains to another directory; 8 points back to this one.
    put32(10 + 12 * entries.size(), nextIfd);
    return t;
}

// Reads page count and page 0 from memory and returns the first exception's text, or "no error" if
// both succeed.
std::string ReadError(const Bytes& file)
{
    try {
        TTiffReader r(file.data(), file.size());
        r.PageCount();
        r.ReadPage(0);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

// Hostile and damaged files are refused with a reason, before a page the
// file could not fill is allocated.
TEST(TiffRead, DamagedAndHostileFilesAreRefusedWithTheirCause)
{
    struct Case {
        const char* what;
        Bytes file;
        const char* says;
    };
    // 10000 bytes are declared for a 100 × 100 8-bit strip, but only half remain after cutting
    // 5000 from the end.
    Bytes truncated = HandMadeTiff(100, 100, 8, COMPRESSION_NONE, 10000);
    truncated.resize(truncated.size() - 5000);
    Bytes garbageLzw = HandMadeTiff(100, 100, 8, COMPRESSION_LZW, 5000);
    // The cases are a 70000-pixel side; 60000 × 60000 pixels; a 30000 × 30000 Deflate page (9e8
    // bytes) from 1000 bytes of data; and a G4 page with 16000 rows from 1000 bytes. The last case
    // chains the directory to itself, and reading it must finish without throwing.
    const Case cases[] = {
        {"not a TIFF", Bytes{'I', 'I', 0, 0, 1, 2, 3}, "Read Image (TIFF)"},
        {"side beyond the limit", HandMadeTiff(70000, 10, 8, COMPRESSION_NONE, 700000), "too large"},
        {"pixels beyond the limit", HandMadeTiff(60000, 60000, 1, COMPRESSION_NONE, 100), "too large"},
        {"Deflate page larger than its data", HandMadeTiff(30000, 30000, 8, COMPRESSION_ADOBE_DEFLATE, 1000),
         "more than the file can hold"},
        {"G4 page with fewer bits than rows", HandMadeTiff(60000, 16000, 1, COMPRESSION_CCITTFAX4, 1000),
         "more than the file can hold"},
        {"uncompressed data cut short", truncated, "Read Image (TIFF)"},
        {"LZW data that is noise", garbageLzw, "Read Image (TIFF)"},
        {"directory pointing to itself", HandMadeTiff(10, 10, 8, COMPRESSION_NONE, 100, 8), "no error"},
    };
    for (const Case& c : cases)
        EXPECT_NE(ReadError(c.file).find(c.says), std::string::npos) << c.what << ": " << ReadError(c.file);
}

// The writer's pages read back exactly, each in the coding its kind gets.
TEST(TiffWrite, PagesReadBackPixelForPixelWithTheirCodingAndResolution)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.tif");
    const TVelDIB bilevel = BilevelPage(1001, 1403); // odd width: the last byte of a fax row
    const TVelDIB gray = GrayPage(333, 2000);        // several strips
    const TVelDIB colour = ColourPage(701, 555);
    {
        TTiffWriter w(path, QStringLiteral("Vol. 1 ｜ テスト"));
        w.AddPage(bilevel, TTiffWriter::TKind::Bilevel, 600, 600);
        w.AddPage(colour, TTiffWriter::TKind::Colour, 300, 300);
        w.AddPage(gray, TTiffWriter::TKind::Gray, 0, 0);
        w.Finish();
    }
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
    ASSERT_NE(tif, nullptr);
    // The writer must pick G4 for bilevel pages and Deflate for colour and gray pages.
    const std::uint16_t codings[] = {COMPRESSION_CCITTFAX4, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_ADOBE_DEFLATE};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(TIFFSetDirectory(tif, std::uint16_t(i)));
        std::uint16_t c = 0;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &c);
        EXPECT_EQ(c, codings[i]) << i;
    }
    TIFFClose(tif);

    TTiffReader reader(path);
    ASSERT_EQ(reader.PageCount(), 3);
    // Pages read back with the resolutions given to AddPage, and 0 where none was given.
    const TTiffPage p0 = reader.ReadPage(0), p1 = reader.ReadPage(1), p2 = reader.ReadPage(2);
    EXPECT_TRUE(SamePixels(p0.page, bilevel));
    EXPECT_TRUE(SamePixels(p1.page, colour));
    // Gray pages are stored as luma, so the comparison is against LumaOf of the source page.
    EXPECT_TRUE(SamePixels(p2.page, LumaOf(gray)));
    EXPECT_DOUBLE_EQ(p0.xDpi, 600);
    EXPECT_DOUBLE_EQ(p1.yDpi, 300);
    EXPECT_DOUBLE_EQ(p2.xDpi, 0);
}

// A writer that does not finish leaves the old file; one that finishes
// replaces it whole.
TEST(TiffWrite, OnlyAFinishedWriterReplacesTheTarget)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.tif");
    WriteBytes(path, Bytes{'o', 'l', 'd'});
    {
        // The writer is destroyed without Finish, so the target must keep its old bytes.
        TTiffWriter w(path, {});
        w.AddPage(GrayPage(50, 50), TTiffWriter::TKind::Gray, 0, 0);
    }
    EXPECT_EQ(ReadBytes(path), (Bytes{'o', 'l', 'd'}));
    // Hidden files count too, so no temporary file the writer used may remain next to the target.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
    {
        TTiffWriter w(path, {});
        w.AddPage(GrayPage(50, 50), TTiffWriter::TKind::Gray, 0, 0);
        w.Finish();
    }
    EXPECT_EQ(TTiffReader(path).PageCount(), 1);
}

// The G4 coding the PDF writer embeds decodes back to the page, for the
// widths where rows end inside a byte.
TEST(CcittFax, G4CodingDecodesToThePage)
{
    // Widths 1, 7 and 9 and 1700 (212 bytes and 4 bits) end rows inside a byte; 8 ends a row on a
    // byte boundary.
    for (int w : {1, 7, 8, 9, 1700}) {
        const TVelDIB page = BilevelPage(w, 97, w);
        const Bytes g4 = EncodeCcittG4(page);
        const TVelDIB back = DecodeCcitt(g4.data(), g4.size(), w, 97, -1, false);
        EXPECT_TRUE(SamePixels(back, page)) << w;
    }
}
