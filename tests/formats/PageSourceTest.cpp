/*
 * Builds sources of each kind in a temporary folder (a single JPEG, a three-page TIFF, a two-page
 * PDF and a CBZ archive holding images, a two-page TIFF and a text file), then checks what
 * ExpandPages, ParsePageName, PageStem, TPageReader and ReadSourcePage make of them. The first
 * test checks that each source expands into page references whose names parse back to equal
 * references, and that each kind of page can be read. The second checks that ReadSourcePage gives
 * the same pixels, class and JPEG bytes as ReadPageFile plus ClassifyPage, and takes the
 * resolution from JFIF and pHYs headers. The third checks that the caller's pixel limit is
 * applied.
 */
#include "formats/PageSource.h"

#include "formats/FormatsTestSupport.h"
#include "formats/PdfFixtures.h"
#include "formats/TiffCodec.h"
#include "support/RealScans.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <map>

using namespace formatstest;

namespace
{

// Writes a ZIP archive at path with one regular file for each (name, bytes) pair, in the order
// given, so tests control the order in which entries are stored.
void Zip(const QString& path, const std::vector<std::pair<std::string, Bytes>>& entries)
{
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // ASSERT_EQ inside a void helper returns from the helper only, so a failed open stops the
    // archive here while the calling test goes on.
    ASSERT_EQ(archive_write_open_filename(a, path.toLocal8Bit().constData()), ARCHIVE_OK);
    for (const auto& [name, data] : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The entry's size is set before its header is written, because libarchive writes the
        // header first and then expects exactly that many data bytes.
        archive_entry_set_size(e, la_int64_t(data.size()));
        archive_write_header(a, e);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// Turns page references into their names, so a whole expansion can be compared with one
// QStringList.
QStringList Names(const std::vector<TPageRef>& refs)
{
    QStringList names;
    for (const TPageRef& r : refs)
        names << r.Name();
    return names;
}

} // namespace

// Every kind of source expands into page names that parse back to the same
// pages, including names with "#" of their own.
TEST(PageSource, ExpandsEveryKindIntoNamesThatParseBack)
{
    QTemporaryDir dir;
    // The folder and the JPEG name both contain "#", which the page names also use as a separator,
    // so parsing must still find the right split.
    const QString folder = dir.filePath("vol #1");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString jpg = folder + "/p#1.jpg", tif = folder + "/scan.TIF", pdf = folder + "/book.pdf",
                  cbz = folder + "/vol.cbz";
    WriteBytes(jpg, EncodeJpeg(ColourPage(8, 8), 90, false));
    {
        TTiffWriter w(tif, {});
        for (int i = 0; i < 3; ++i)
            w.AddPage(GrayPage(10, 10, i), TTiffWriter::TKind::Gray, 0, 0);
        w.Finish();
    }
    // Two PDF pages: the first draws a small filled box, the second has empty content.
    WritePdf(pdf, {{72, 72, "0 g 0 0 9 9 re f", {}}, {72, 72, "", {}}});
    Bytes twoPages;
    {
        const QString t = dir.filePath("two.tif");
        TTiffWriter w(t, {});
        w.AddPage(GrayPage(6, 6, 1), TTiffWriter::TKind::Gray, 0, 0);
        w.AddPage(GrayPage(6, 6, 2), TTiffWriter::TKind::Gray, 0, 0);
        w.Finish();
        twoPages = ReadBytes(t);
    }
    // The entries are stored out of the expected order, one entry name contains "#", and info.txt
    // is not an image.
    Zip(cbz, {{"p10.png", EncodePng(GrayPage(5, 5), 6, true)},
              {"p9.jpg", ReadBytes(jpg)},
              {"a#b.tif", twoPages},
              {"info.txt", Bytes{'x'}}});

    EXPECT_EQ(Names(ExpandPages(jpg)), QStringList{jpg});
    EXPECT_EQ(Names(ExpandPages(tif)), (QStringList{tif + "#1", tif + "#2", tif + "#3"}));
    EXPECT_EQ(Names(ExpandPages(pdf)), (QStringList{pdf + "#1", pdf + "#2"}));
    const std::vector<TPageRef> archive = ExpandPages(cbz);
    // The expected list puts "a#b.tif" first and "p9.jpg" before "p10.png", so entries come out
    // with numbers compared by value. Each page of the two-page TIFF inside the archive gets its
    // own "#n" after the entry name, and info.txt gives no page.
    EXPECT_EQ(Names(archive), (QStringList{cbz + "#a#b.tif#1", cbz + "#a#b.tif#2", cbz + "#p9.jpg", cbz + "#p10.png"}));
    for (const QString& source : {jpg, tif, pdf, cbz})
        for (const TPageRef& ref : ExpandPages(source)) {
            const std::optional<TPageRef> back = ParsePageName(ref.Name());
            ASSERT_TRUE(back.has_value()) << ref.Name().toStdString();
            EXPECT_EQ(*back, ref) << ref.Name().toStdString();
        }
    // archive[1] is the second page of "a#b.tif", so its stem is the archive's base name, then the
    // entry's base name, then the page number padded to four digits. A single-image entry such as
    // p10.png gets no number.
    EXPECT_EQ(PageStem(archive[1]), QStringLiteral("vol#a#b#0002"));
    EXPECT_EQ(PageStem(archive[3]), QStringLiteral("vol#p10"));
    EXPECT_EQ(PageStem(ExpandPages(tif)[2]), QStringLiteral("scan#0003"));
    EXPECT_EQ(PageStem(ExpandPages(jpg)[0]), QStringLiteral("p#1"));

    // Page numbers count from 1, so "#0" is refused, as is a suffix that is not a number.
    EXPECT_FALSE(ParsePageName(tif + "#x").has_value());
    EXPECT_FALSE(ParsePageName(tif + "#0").has_value());
    EXPECT_FALSE(ParsePageName(cbz).has_value()) << "a whole book is no page";

    // Pages read from each kind.
    TPageReader reader;
    EXPECT_TRUE(SamePixels(reader.Read(archive[1]).page, LumaOf(GrayPage(6, 6, 2))));
    EXPECT_TRUE(SamePixels(reader.Read(archive[3]).page, LumaOf(GrayPage(5, 5))));
    EXPECT_TRUE(SamePixels(reader.Read(ExpandPages(tif)[1]).page, LumaOf(GrayPage(10, 10, 1))));
    // The first PDF page is 72 points, one inch, wide, so rendering at 300 dpi gives 300 pixels.
    EXPECT_EQ(reader.Read(ExpandPages(pdf)[0]).page.Width(), 300) << "rendered at 300 dpi";
}

// A page file read as a source page is the page ReadPageFile makes of it,
// classified the same way; a JPEG keeps its bytes, and the header's
// resolution comes along.  The same holds for the file inside an archive.
TEST(PageSource, PageFilesReadAsTheWindowLoadsThem)
{
    QTemporaryDir dir;
    std::vector<std::pair<std::string, Bytes>> entries;
    // Keyed by entry name, so the loop over ExpandPages can find each scan's source file whatever
    // order the archive expansion gives.
    std::map<QString, QString> fileOf; // entry -> the scan it holds
    for (const char* scan : {"leptonica/lucasta.047.jpg", "noteshrink/notesA1.jpg", "tesseract-test/8071_093.3B.png"}) {
        const QString path = testdata::RealScan(scan);
        TVelDIB expected;
        ReadPageFile(path, expected);
        const Bytes bytes = ReadBytes(path);
        entries.push_back({QFileInfo(path).fileName().toStdString(), bytes});
        fileOf[QFileInfo(path).fileName()] = path;
        // A reference to the plain file, with page index 0 and an empty entry.
        const TSourcePage page = ReadSourcePage({path, 0, {}});
        EXPECT_TRUE(SamePixels(page.page, expected)) << scan;
        EXPECT_EQ(page.cls, ClassifyPage(expected)) << scan;
        const bool jpeg = QString(scan).endsWith(".jpg");
        // Only the JPEG scans are expected to carry their file bytes through unchanged; the PNG
        // scan carries none.
        EXPECT_EQ(page.jpeg, jpeg ? bytes : Bytes()) << scan;
    }
    const QString cbz = dir.filePath("scans.cbz");
    Zip(cbz, entries);
    TPageReader reader;
    for (const TPageRef& ref : ExpandPages(cbz)) {
        TVelDIB expected;
        ReadPageFile(fileOf[ref.entry], expected);
        EXPECT_TRUE(SamePixels(reader.Read(ref).page, expected)) << ref.entry.toStdString();
    }

    // Resolutions from the headers: JFIF in dots per inch, pHYs per metre.
    const TVelDIB page = ColourPage(20, 10);
    Bytes jfif = EncodeJpeg(page, 90, false);
    // A JFIF stream starts with SOI, the APP0 marker and a two-byte length, so "JFIF" sits at
    // bytes 6 to 9. After the identifier's NUL and the two version bytes, byte 13 is the density
    // unit and bytes 14–17 are the big-endian X and Y densities.
    ASSERT_EQ(std::string(jfif.begin() + 6, jfif.begin() + 10), "JFIF");
    jfif[13] = 1;                     // dots per inch
    jfif[14] = 0x01, jfif[15] = 0x2C; // 300
    jfif[16] = 0x02, jfif[17] = 0x58; // 600
    WriteBytes(dir.filePath("r.jpg"), jfif);
    const TSourcePage j = ReadSourcePage({dir.filePath("r.jpg"), 0, {}});
    EXPECT_DOUBLE_EQ(j.xDpi, 300);
    EXPECT_DOUBLE_EQ(j.yDpi, 600);
    Bytes png = EncodePng(page, 6, false);
    // A pHYs chunk: length 9, the type, X and Y pixels per metre as big-endian 32-bit values, and
    // unit byte 1 for metres.
    Bytes phys = {0, 0, 0, 9, 'p', 'H', 'Y', 's', 0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1}; // 11811 per metre
    // The CRC covers the chunk type and data (4 + 9 = 13 bytes) but not the length field, and it
    // is appended big-endian.
    const std::uint32_t crc = std::uint32_t(crc32(0, phys.data() + 4, 13));
    for (int s : {24, 16, 8, 0})
        phys.push_back(std::uint8_t(crc >> s));
    // Offset 33 is the 8-byte PNG signature plus the 25-byte IHDR chunk (length, type, 13 data
    // bytes, CRC).
    png.insert(png.begin() + 33, phys.begin(), phys.end()); // after IHDR
    WriteBytes(dir.filePath("r.png"), png);
    const TSourcePage p = ReadSourcePage({dir.filePath("r.png"), 0, {}});
    // 11811 per metre times 0.0254 gives 299.9994 dpi, so an exact match cannot be expected.
    EXPECT_NEAR(p.xDpi, 300, 0.01);
    EXPECT_TRUE(SamePixels(p.page, page));
}

// A page larger than the caller allows is refused before it is decoded.
TEST(PageSource, PagesBeyondTheCallersLimitAreRefused)
{
    QTemporaryDir dir;
    WriteBytes(dir.filePath("big.png"), EncodePng(GrayPage(300, 200), 6, true));
    TSourceOptions options;
    // 300 × 200 is 60000 pixels, so a limit one below that must reject the page, and the message
    // must name its size.
    options.maxPixels = 300 * 200 - 1;
    try {
        ReadSourcePage({dir.filePath("big.png"), 0, {}}, options);
        ADD_FAILURE() << "no refusal";
    } catch (const EVelDIBInvalidDIBFile& e) {
        EXPECT_NE(std::string(e.what()).find("300 x 200"), std::string::npos) << e.what();
    }
    // A limit equal to the page's pixel count lets it through, so the limit is inclusive.
    options.maxPixels = 300 * 200;
    EXPECT_EQ(ReadSourcePage({dir.filePath("big.png"), 0, {}}, options).page.Width(), 300);
}
