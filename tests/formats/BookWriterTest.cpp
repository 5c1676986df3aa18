#include "formats/BookWriter.h"
#include "formats/PageFiles.h"

#include "formats/ArchiveReader.h"
#include "formats/FormatsTestSupport.h"
#include "formats/PageSource.h"
#include "formats/PdfFixtures.h"
#include "formats/PdfReader.h"
#include "formats/TiffCodec.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <tiffio.h>

using namespace formatstest;

namespace
{

// The pages of the test book and how each goes in.
struct BookPage {
    const char* what;
    TVelDIB page;      // as given, or as the file holds it
    TPageClass cls;    // for AddPage
    Bytes file;        // for AddPageFile, else empty
    TVelDIB expected;  // what reading the book gives back
    bool jpeg = false; // comes back as the same JPEG stream (CBZ, EPUB, PDF)
};

TVelDIB Decoded(const Bytes& file)
{
    TVelDIB p;
    if (file[0] == 0xFF)
        p = DecodeJpegMemory(file.data(), file.size());
    else if (file[0] == 0x89)
        p = DecodePngMemory(file.data(), file.size());
    else
        p.LoadFromMemory(file.data(), file.size());
    p.SetPixelFormat(TPixelFormat::pf24Bit);
    return p;
}

std::vector<BookPage> TestBook()
{
    std::vector<BookPage> pages;
    const TVelDIB bilevel = BilevelPage(601, 803);
    pages.push_back({"black-and-white page", bilevel, {false, 4}, {}, bilevel});
    const TVelDIB gray = GrayPage(320, 410);
    pages.push_back({"gray page", gray, {false, 8}, {}, LumaOf(gray)});
    const TVelDIB colour = ColourPage(300, 200);
    pages.push_back({"colour page", colour, {true, 24}, {}, colour});
    const Bytes jpeg = EncodeJpeg(ColourPage(210, 297, 3), 85, false);
    pages.push_back({"colour JPEG file", {}, {}, jpeg, Decoded(jpeg), true});
    const Bytes grayJpeg = EncodeJpeg(GrayPage(150, 100, 4), 85, true);
    pages.push_back({"gray JPEG file", {}, {}, grayJpeg, Decoded(grayJpeg), true});
    const Bytes grayPng = EncodePng(GrayPage(99, 77, 5), 6, true);
    pages.push_back({"gray PNG file", {}, {}, grayPng, Decoded(grayPng)});
    const Bytes bilevelPng = EncodePng(BilevelPage(130, 90, 2), 6, true);
    pages.push_back({"black-and-white PNG file", {}, {}, bilevelPng, Decoded(bilevelPng)});
    const Bytes colourPng = EncodePng(ColourPage(64, 64, 6), 6, false, TPngFilter::Adaptive);
    pages.push_back({"colour PNG file", {}, {}, colourPng, Decoded(colourPng)});
    TVelDIB bmpPage = ColourPage(33, 21, 7);
    const Bytes bmp = bmpPage.SaveToMemory();
    pages.push_back({"BMP file", {}, {}, bmp, bmpPage});
    return pages;
}

void WriteBook(const QString& path, const std::vector<BookPage>& pages, const TBookOptions& options = {})
{
    const std::unique_ptr<TBookWriter> w = TBookWriter::Open(path, options);
    for (const BookPage& p : pages) {
        if (p.file.empty())
            w->AddPage(p.page, p.cls, 600, 600);
        else
            w->AddPageFile(p.file);
    }
    w->Finish();
}

// Runs a program; nothing when it is not installed, else its exit code and
// output.  epubcheck is a Java archive that runs as a program only where the
// system starts jars (binfmt): it is started through java otherwise.
std::optional<std::pair<int, QString>> RunTool(const QString& program, QStringList args)
{
    QString exe = QStandardPaths::findExecutable(program);
    const QString jar = QStringLiteral("/usr/share/java/%1.jar").arg(program);
    const QString java = QStandardPaths::findExecutable("java");
    if (QFileInfo::exists(jar) && !java.isEmpty()) {
        args.prepend(jar);
        args.prepend("-jar");
        exe = java;
    }
    if (exe.isEmpty())
        return std::nullopt;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe, args);
    if (!p.waitForStarted())
        return std::make_pair(-1, program + QStringLiteral(" does not start"));
    if (!p.waitForFinished(300000))
        return std::make_pair(-1, program + QStringLiteral(" timed out"));
    return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAll()));
}

// The local headers of a ZIP file in order: name and compression method.
std::vector<std::pair<std::string, int>> ZipEntries(const Bytes& zip)
{
    std::vector<std::pair<std::string, int>> out;
    std::size_t pos = 0;
    auto u16 = [&](std::size_t at) { return zip[at] | (zip[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | (std::uint32_t(u16(at + 2)) << 16); };
    while (pos + 30 <= zip.size() && u32(pos) == 0x04034B50) {
        const std::size_t nameLen = std::size_t(u16(pos + 26)), extra = std::size_t(u16(pos + 28));
        out.emplace_back(
            std::string(zip.begin() + std::ptrdiff_t(pos + 30), zip.begin() + std::ptrdiff_t(pos + 30 + nameLen)),
            u16(pos + 8));
        pos += 30 + nameLen + extra + u32(pos + 18);
    }
    return out;
}

// One entry of a ZIP file as text, read by libarchive.
std::string ZipText(const QString& path, const std::string& name)
{
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    std::string text;
    if (archive_read_open_filename(a, path.toLocal8Bit().constData(), 1 << 16) == ARCHIVE_OK) {
        archive_entry* e = nullptr;
        while (archive_read_next_header(a, &e) == ARCHIVE_OK)
            if (name == archive_entry_pathname(e)) {
                char buf[4096];
                for (la_ssize_t n; (n = archive_read_data(a, buf, sizeof buf)) > 0;)
                    text.append(buf, std::size_t(n));
                break;
            }
    }
    archive_read_free(a);
    return text;
}

} // namespace

// Pages written to CBZ, PDF and TIFF read back through the page source
// pixel for pixel, and JPEG files as the same bytes where the container
// keeps them (CBZ and PDF; a TIFF holds pixels).
TEST(BookWrite, PagesReadBackPixelForPixel)
{
    QTemporaryDir dir;
    const std::vector<BookPage> book = TestBook();
    for (const char* name : {"book.cbz", "book.pdf", "book.tif"}) {
        const QString path = dir.filePath(name);
        WriteBook(path, book);
        const std::vector<TPageRef> refs = ExpandPages(path);
        ASSERT_EQ(refs.size(), book.size()) << name;
        TPageReader reader;
        for (std::size_t i = 0; i < book.size(); ++i) {
            const TSourcePage got = reader.Read(refs[i]);
            EXPECT_TRUE(SamePixels(got.page, book[i].expected))
                << name << ": " << book[i].what << " differs by " << MaxDifference(got.page, book[i].expected);
            const bool keepsJpeg = book[i].jpeg && QString(name) != "book.tif";
            EXPECT_EQ(got.jpeg, keepsJpeg ? book[i].file : Bytes()) << name << ": " << book[i].what;
        }
    }
}

// The PDF writer looks inside gray PNG files for black-and-white pages
// (coded as G4 then), stopping at the first sample that is neither.
TEST(BookWrite, GrayPngFilesAreProbedForBlackAndWhite)
{
    const TVelDIB bilevel = BilevelPage(300, 200);
    TVelDIB grayAtTheEnd = bilevel;
    grayAtTheEnd.MutableScanLine(199)[3 * 150] = 128;
    grayAtTheEnd.MutableScanLine(199)[3 * 150 + 1] = 128;
    grayAtTheEnd.MutableScanLine(199)[3 * 150 + 2] = 128;
    struct Case {
        const char* what;
        Bytes png;
        bool mayBe;
    };
    const Case cases[] = {
        {"black and white, filter None", EncodePng(bilevel, 6, true), true},
        {"black and white, adaptive filters", EncodePng(bilevel, 6, true, TPngFilter::Adaptive), true},
        {"one gray pixel in the last row", EncodePng(grayAtTheEnd, 6, true, TPngFilter::Adaptive), false},
        {"a gray page", EncodePng(GrayPage(300, 200), 9, true, TPngFilter::Adaptive), false},
        {"a 4-bit file: decoded to know", EncodePngGray4(bilevel, 6), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PngMayBeBilevel(c.png.data(), c.png.size()), c.mayBe) << c.what;
}

// The PDF: one image per page at its resolution, each page file in the
// coding the book asks for, readable by qpdf's own check.
TEST(BookWrite, PdfPagesAreImagesInTheirCodingAtTheirResolution)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("book.pdf");
    TBookOptions options;
    options.rtl = true;
    options.title = QStringLiteral("第1巻 (test)");
    WriteBook(path, TestBook(), options);
    const char* const filters[] = {"/CCITTFaxDecode", "/FlateDecode",    "/FlateDecode", "/DCTDecode",  "/DCTDecode",
                                   "/FlateDecode",    "/CCITTFaxDecode", "/FlateDecode", "/FlateDecode"};
    QPDF q;
    q.processFile(path.toLocal8Bit().constData());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(q).getAllPages();
    ASSERT_EQ(pages.size(), 9u);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto images = pages[i].getImages();
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images.begin()->second.getDict().getKey("/Filter").getName(), filters[i]) << i;
    }
    // 601 pixels at 600 dpi: 72.12 points; JPEG files without a resolution
    // get the default 300 dpi.
    QPDFObjectHandle box = pages[0].getMediaBox();
    EXPECT_NEAR(box.getArrayItem(2).getNumericValue(), 601 * 72.0 / 600, 1e-3);
    EXPECT_NEAR(pages[3].getMediaBox().getArrayItem(3).getNumericValue(), 297 * 72.0 / 300, 1e-3);
    EXPECT_EQ(q.getRoot().getKey("/ViewerPreferences").getKey("/Direction").getName(), "/R2L");
    EXPECT_EQ(q.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "第1巻 (test)");

    TPdfReader reader(path);
    const TPdfPage first = reader.ReadPage(0);
    EXPECT_FALSE(first.rendered);
    EXPECT_NEAR(first.xDpi, 600, 0.01);

    if (const auto check = RunTool("qpdf", {"--check", path}))
        EXPECT_EQ(check->first, 0) << check->second.toStdString();
    else
        std::printf("qpdf (Debian qpdf) not installed: qpdf --check skipped\n");
}

// A PDF of image pages, read and written again, gives the same images: JPEG
// streams byte for byte, G4 and Flate images pixel for pixel.
TEST(BookWrite, APdfOfImagePagesComesBackUnchanged)
{
    QTemporaryDir dir;
    const QString in = dir.filePath("scan.pdf"), out = dir.filePath("again.pdf");
    const TVelDIB bilevel = BilevelPage(200, 150), gray = LumaOf(GrayPage(120, 80));
    const Bytes jpeg = EncodeJpeg(ColourPage(160, 120), 80, false);
    Bytes graySamples;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            graySamples.push_back(std::uint8_t(RedOf(PixelAt(gray, x, y))));
    WritePdf(in, {{48,
                   36,
                   Draw(48, 36),
                   {{200, 150,
                     "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
                     "/DecodeParms << /K -1 /Columns 200 /Rows 150 >>",
                     Str(EncodeCcittG4(bilevel))}}},
                  {38.4,
                   28.8,
                   Draw(38.4, 28.8),
                   {{160, 120, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", Str(jpeg)}}},
                  {28.8,
                   19.2,
                   Draw(28.8, 19.2),
                   {{120, 80, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                     Str(codectest::Compress(graySamples))}}}});
    {
        const std::unique_ptr<TBookWriter> w = TBookWriter::Open(out);
        TPageReader reader;
        for (const TPageRef& ref : ExpandPages(in))
            w->AddSourcePage(reader.Read(ref));
        w->Finish();
    }
    TPdfReader a(in), b(out);
    ASSERT_EQ(b.PageCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const TPdfPage pa = a.ReadPage(i), pb = b.ReadPage(i);
        EXPECT_FALSE(pb.rendered) << i;
        EXPECT_TRUE(SamePixels(pa.page, pb.page)) << i;
        EXPECT_EQ(pa.jpeg, pb.jpeg) << i;
        EXPECT_NEAR(pa.xDpi, pb.xDpi, 0.01) << i;
    }
    EXPECT_EQ(b.ReadPage(1).jpeg, jpeg);
}

// A CBZ stores its pages as they come, named so that every reader sorts
// them, with the book's description.
TEST(BookWrite, CbzStoresPagesInOrderWithComicInfo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("vol.cbz");
    TBookOptions options;
    options.rtl = true;
    options.title = QStringLiteral("A & B <1>");
    std::vector<BookPage> book = TestBook();
    WriteBook(path, book, options);
    const Bytes zip = ReadBytes(path);
    const auto entries = ZipEntries(zip);
    ASSERT_EQ(entries.size(), book.size() + 1);
    for (std::size_t i = 0; i < book.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%04zu.", i + 1);
        EXPECT_EQ(entries[i].first.substr(0, 6), name);
        EXPECT_EQ(entries[i].second, 0) << entries[i].first << " is stored, not compressed again";
    }
    EXPECT_EQ(entries.back().first, "ComicInfo.xml");
    EXPECT_EQ(TArchiveReader(path).Read("p0004.jpg"), book[3].file) << "a JPEG file goes in unchanged";
    TArchiveReader reader(path);
    ASSERT_EQ(reader.Images().size(), book.size());

    const QString xml = QString::fromStdString(ZipText(path, "ComicInfo.xml"));
    EXPECT_TRUE(xml.contains("<Title>A &amp; B &lt;1&gt;</Title>")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("<PageCount>9</PageCount>")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("<Manga>YesAndRightToLeft</Manga>")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("<Page Image=\"0\" Type=\"FrontCover\"")) << xml.toStdString();
}

// The EPUB passes epubcheck with no error and no warning, reads in the
// direction asked, and holds the pages' own files.
TEST(BookWrite, EpubPassesEpubcheck)
{
    QTemporaryDir dir;
    const std::vector<BookPage> book = TestBook();
    for (bool rtl : {false, true}) {
        const QString path = dir.filePath(rtl ? "manga.epub" : "book.epub");
        TBookOptions options;
        options.rtl = rtl;
        options.title = QStringLiteral("テスト & <本>");
        WriteBook(path, book, options);
        const Bytes zip = ReadBytes(path);
        const auto entries = ZipEntries(zip);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0], (std::pair<std::string, int>("mimetype", 0)));
        EXPECT_EQ(std::string(zip.begin() + 30, zip.begin() + 38), "mimetype") << "no extra field";
        TArchiveReader archive(path);
        EXPECT_EQ(archive.Read("OEBPS/images/p0004.jpg"), book[3].file);
        const std::string opf = ZipText(path, "OEBPS/content.opf");
        EXPECT_NE(opf.find(rtl ? "page-progression-direction=\"rtl\"" : "page-progression-direction=\"ltr\""),
                  std::string::npos)
            << opf;
        EXPECT_NE(opf.find("<meta property=\"rendition:layout\">pre-paginated</meta>"), std::string::npos) << opf;
        EXPECT_NE(opf.find("href=\"images/p0001.png\" media-type=\"image/png\" properties=\"cover-image\""),
                  std::string::npos)
            << opf;
        EXPECT_NE(ZipText(path, "OEBPS/p0004.xhtml").find("content=\"width=210, height=297\""), std::string::npos)
            << "a page at its own size";
        if (!rtl)
            continue;
        // One run of epubcheck (Java starts slowly), on the right-to-left book.
        const auto check = RunTool("epubcheck", {"--quiet", path});
        if (!check)
            GTEST_SKIP() << "epubcheck (Debian epubcheck) not installed: the EPUB was not checked";
        EXPECT_EQ(check->first, 0) << check->second.toStdString();
        EXPECT_FALSE(check->second.contains("WARNING")) << check->second.toStdString();
        EXPECT_FALSE(check->second.contains("ERROR")) << check->second.toStdString();
    }
}

// The target changes only when the book is finished: a writer abandoned
// half way, or one whose page failed, leaves the old file and no temporary
// file beside it.
TEST(BookWrite, OnlyAFinishedBookReplacesTheTarget)
{
    QTemporaryDir dir;
    for (const char* name : {"b.cbz", "b.epub", "b.pdf", "b.tif"}) {
        const QString path = dir.filePath(name);
        WriteBytes(path, Bytes{'o', 'l', 'd'});
        {
            const std::unique_ptr<TBookWriter> w = TBookWriter::Open(path);
            w->AddPage(GrayPage(40, 40), {false, 8});
        }
        EXPECT_EQ(ReadBytes(path), (Bytes{'o', 'l', 'd'})) << name;
        {
            const std::unique_ptr<TBookWriter> w = TBookWriter::Open(path);
            w->AddPage(GrayPage(40, 40), {false, 8});
            EXPECT_THROW(w->AddPageFile(Bytes{'G', 'I', 'F', '8', '9', 'a'}), EVelDIBInvalidDIBFile) << name;
            EXPECT_THROW(w->Finish(), std::runtime_error) << name;
        }
        EXPECT_EQ(ReadBytes(path), (Bytes{'o', 'l', 'd'})) << name;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".korvane").size(), 0) << name;
        {
            const std::unique_ptr<TBookWriter> w = TBookWriter::Open(path);
            EXPECT_THROW(w->Finish(), std::runtime_error) << name << ": a book without pages";
        }
        EXPECT_EQ(ReadBytes(path), (Bytes{'o', 'l', 'd'})) << name;
    }
    EXPECT_THROW(TBookWriter::Open(dir.filePath("b.docx")), std::runtime_error);
    EXPECT_THROW(TBookWriter::Open(dir.filePath("missing/b.pdf")), std::runtime_error);
}
