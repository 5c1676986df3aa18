/*
 * Writes a book of pages. TBookWriter::Open picks the writer from the file extension, and this
 * file defines the CBZ, EPUB 3 fixed-layout and TIFF writers. The base class fills in option
 * defaults, checks each page, counts pages in pages_ and marks itself failed after any page error.
 * Subclasses implement PutFile (JPEG or PNG bytes already encoded), PutPixels (a decoded page with
 * its shade) and Complete. Callers add pages in order through AddPageFile, AddPage or
 * AddSourcePage, then call Finish once; after a failure or after Finish, every further call
 * throws. CBZ and EPUB store JPEG and PNG bytes unchanged and encode other pages as PNG, while
 * TIFF decodes every page to pixels.
 */
#include "formats/BookWriter.h"

#include "formats/BookWriterInternal.h"
#include "formats/PageFiles.h"
#include "formats/PageSource.h"
#include "formats/ReplacingFile.h"
#include "formats/TiffCodec.h"
#include "formats/ZipWriter.h"
#include "platform/FileNames.h"

#include <QUuid>

#include <algorithm>

namespace
{

// Only a dot after the last slash counts, so "dir.v2/book" has no extension. The result is
// lower-cased, so "BOOK.CBZ" gives "cbz".
QString Extension(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > slash ? path.mid(dot + 1).toLower() : QString();
}

// Every pixel's Luma is 0 or 255.
bool LumaIsBilevel(const TVelDIB& page)
{
    const int w = page.Width();
    for (int y = 0; y < page.Height(); ++y) {
        const std::uint8_t* p = page.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            // Three bytes per pixel, handed to LumaRGB last byte first.
            const int v = LumaRGB(p[2], p[1], p[0]);
            if (v != 0 && v != 255)
                return false;
        }
    }
    return true;
}

} // namespace

// Works on the UTF-8 bytes of the display name. Bytes of multi-byte characters are all 0x80 or
// above and pass unchanged. Of the control bytes only tab and newline are kept, so a carriage
// return is dropped.
std::string XmlEscaped(const QString& text)
{
    std::string out;
    for (const char c : DisplayFileName(text).toUtf8().toStdString()) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // Control characters have no place in XML 1.0.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n')
                out += c;
        }
    }
    return out;
}

std::optional<TBookKind> BookKindOf(const QString& path)
{
    const QString ext = Extension(path);
    if (ext == QLatin1String("cbz"))
        return TBookKind::Cbz;
    if (ext == QLatin1String("epub"))
        return TBookKind::Epub;
    if (ext == QLatin1String("pdf"))
        return TBookKind::Pdf;
    if (ext == QLatin1String("tif") || ext == QLatin1String("tiff"))
        return TBookKind::Tiff;
    return std::nullopt;
}

// Fills defaults. The title becomes the file name without its last extension: "vol.01.cbz" gives
// "vol.01". A leaf starting with its only dot, such as ".cbz", keeps its whole name. The language
// becomes "und".
TBookWriter::TBookWriter(const QString& path, const TBookOptions& options) : path_(path), options_(options)
{
    if (options_.title.isEmpty()) {
        QString leaf = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        const qsizetype dot = leaf.lastIndexOf(QLatin1Char('.'));
        options_.title = dot > 0 ? leaf.left(dot) : leaf;
    }
    if (options_.language.isEmpty())
        options_.language = QStringLiteral("und");
    // Written as not-greater-than-zero so that NaN, too, falls back to 300.
    if (!(options_.defaultDpi > 0))
        options_.defaultDpi = 300;
    // With no valid modified time the current UTC time is used, and the EPUB's modified date then
    // changes on each run.
    modified_ = options_.modified.isValid() ? options_.modified : QDateTime::currentDateTimeUtc();
}

TBookWriter::~TBookWriter() = default;

// With a given modified time, the id is a name-based version 5 UUID of the title and that time.
// Writing the same book again then yields the same id; without a modified time each call gives a
// random one.
QUuid TBookWriter::BookId() const
{
    if (!options_.modified.isValid())
        return QUuid::createUuid();
    static const QUuid kBooks = QUuid::fromString(QStringLiteral("{5f0c2a8e-6d1b-4e57-9a43-2b8c7e91d6f4}"));
    return QUuid::createUuidV5(kBooks,
                               options_.title + QLatin1Char('\n') + options_.modified.toUTC().toString(Qt::ISODate));
}

std::unique_ptr<TBookWriter> TBookWriter::Open(const QString& path, const TBookOptions& options)
{
    const std::optional<TBookKind> kind = BookKindOf(path);
    if (!kind)
        throw std::runtime_error("Cannot write " + DisplayFileName(path).toStdString() +
                                 ": a book is .cbz, .epub, .pdf or .tif");
    switch (*kind) {
    case TBookKind::Cbz:
        return MakeCbzWriter(path, options);
    case TBookKind::Epub:
        return MakeEpubWriter(path, options);
    case TBookKind::Pdf:
        return MakePdfWriter(path, options);
    case TBookKind::Tiff:
        return MakeTiffWriter(path, options);
    }
    // Reached only if kind holds a value outside the four listed cases.
    return nullptr;
}

void TBookWriter::AddPageFile(const std::vector<std::uint8_t>& bytes, double xDpi, double yDpi)
{
    if (failed_)
        throw std::runtime_error("Cannot write " + DisplayFileName(path_).toStdString() + ": an earlier page failed");
    const TPageFileKind kind = SniffPageFile(bytes.data(), bytes.size());
    double fileX = 0, fileY = 0;
    PageFileResolution(bytes.data(), bytes.size(), kind, fileX, fileY);
    // A positive pair from the caller wins; else the file's own pair if both are positive; else
    // defaultDpi for both. Example: 0,0 with a JPEG declaring 72x72 gives 72x72, and with no
    // declared density gives 300x300.
    if (!(xDpi > 0 && yDpi > 0)) {
        xDpi = fileX > 0 && fileY > 0 ? fileX : options_.defaultDpi;
        yDpi = fileX > 0 && fileY > 0 ? fileY : options_.defaultDpi;
    }
    TPageFileInfo info;
    try {
        switch (kind) {
        case TPageFileKind::Jpeg:
            // JPEG and PNG are checked from their headers only, against kMaxImageSide, and their
            // bytes go to PutFile unchanged.
            if (!ReadJpegInfo(bytes.data(), bytes.size(), info))
                throw EVelDIBInvalidDIBFile("a damaged JPEG header");
            if (info.width > kMaxImageSide || info.height > kMaxImageSide)
                throw EVelDIBInvalidDIBFile("page too large (" + ImageSizeAndLimits(info.width, info.height) + ")");
            PutFile(bytes, true, info.width, info.height, xDpi, yDpi);
            break;
        case TPageFileKind::Png:
            if (!ReadPngInfo(bytes.data(), bytes.size(), info))
                throw EVelDIBInvalidDIBFile("a damaged PNG header");
            if (info.width > kMaxImageSide || info.height > kMaxImageSide)
                throw EVelDIBInvalidDIBFile("page too large (" + ImageSizeAndLimits(info.width, info.height) + ")");
            PutFile(bytes, false, info.width, info.height, xDpi, yDpi);
            break;
        case TPageFileKind::Bmp: {
            // BMP is decoded, and its shade is chosen from its pixels: bilevel first, then gray,
            // else colour.
            const TVelDIB page = DecodePageFile(bytes.data(), bytes.size(), TPageFileKind::Bmp);
            PutPixels(page,
                      IsBilevelPage(page) ? TShade::Bilevel
                      : IsGrayPage(page)  ? TShade::Gray
                                          : TShade::Colour,
                      xDpi, yDpi);
            break;
        }
        default:
            throw EVelDIBInvalidDIBFile("page " + std::to_string(pages_ + 1) + " is no JPEG, PNG or BMP file");
        }
    } catch (...) {
        // Any failure marks the writer failed, so later pages and Finish refuse instead of writing
        // a book with a missing page.
        failed_ = true;
        throw;
    }
    // Counts only pages that were written. PutFile implementations read it as the index of the
    // page being added.
    ++pages_;
}

void TBookWriter::AddPage(const TVelDIB& page, const TPageClass& cls, double xDpi, double yDpi)
{
    if (failed_)
        throw std::runtime_error("Cannot write " + DisplayFileName(path_).toStdString() + ": an earlier page failed");
    // Only 24-bit pages are accepted, the layout LumaIsBilevel and the encoders read.
    if (page.PixelFormat() != TPixelFormat::pf24Bit)
        throw EVelDIBBadDIBType("Book: page is not 24 bits per pixel");
    if (!(xDpi > 0 && yDpi > 0))
        xDpi = yDpi = options_.defaultDpi;
    // A page classed as colour stays colour even if its pixels are gray. Otherwise luma alone
    // decides between bilevel and gray.
    const TShade shade = cls.ColourPage ? TShade::Colour : LumaIsBilevel(page) ? TShade::Bilevel : TShade::Gray;
    try {
        PutPixels(page, shade, xDpi, yDpi);
    } catch (...) {
        failed_ = true;
        throw;
    }
    ++pages_;
}

void TBookWriter::AddSourcePage(const TSourcePage& page)
{
    // Non-empty jpeg bytes take the file path with the page's resolution; otherwise the decoded
    // pixels and class are used.
    if (!page.jpeg.empty())
        AddPageFile(page.jpeg, page.xDpi, page.yDpi);
    else
        AddPage(page.page, page.cls, page.xDpi, page.yDpi);
}

void TBookWriter::Finish()
{
    if (failed_)
        throw std::runtime_error("Cannot write " + DisplayFileName(path_).toStdString() + ": an earlier page failed");
    // A book with no pages is refused. This also guarantees the writers' Complete sees at least
    // one page.
    if (pages_ == 0)
        throw std::runtime_error("Cannot write " + DisplayFileName(path_).toStdString() + ": no pages");
    failed_ = true; // a second Finish, or a page after it, is refused
    Complete();
}

std::vector<std::uint8_t> TBookWriter::EncodePage(const TVelDIB& page, TShade shade) const
{
    // A black-and-white page fits 4-bit gray exactly, at half the size.
    if (shade == TShade::Bilevel)
        return EncodePngGray4(page, options_.pngLevel, modified_.toSecsSinceEpoch());
    // The gray flag is true for gray pages, so only colour pages keep three channels.
    return EncodePng(page, options_.pngLevel, shade != TShade::Colour, options_.pngFilter,
                     modified_.toSecsSinceEpoch());
}

std::string TBookWriter::PageName(int index) const
{
    // At least four digits, more when expectedPages has more. Example: expectedPages 12000 gives
    // five digits, so index 0 becomes "p00001"; with 0 expected it becomes "p0001". Padding keeps
    // the names sorting in page order.
    const int digits = std::max(4, int(std::to_string(std::max(options_.expectedPages, 1)).size()));
    std::string n = std::to_string(index + 1);
    if (int(n.size()) < digits)
        n.insert(0, std::size_t(digits) - n.size(), '0');
    return "p" + n;
}

// ---------------------------------------------------------------------------
// CBZ

namespace
{

// Pages are added to the zip with TMethod::Store. list_ keeps each name, byte size and pixel size
// for ComicInfo.xml, which is written last.
class TCbzWriter : public TBookWriter
{
public:
    TCbzWriter(const QString& path, const TBookOptions& options)
        : TBookWriter(path, options), file_(path), zip_(file_, modified_)
    {
    }

protected:
    struct TPage {
        std::string name;
        std::size_t bytes;
        int width, height;
    };

    void PutFile(const std::vector<std::uint8_t>& bytes, bool jpeg, int width, int height, double, double) override
    {
        // The name comes from pages_, which AddPageFile and AddPage raise only after this returns,
        // so the first page is p0001.
        const std::string name = PageName(pages_) + (jpeg ? ".jpg" : ".png");
        zip_.Add(name, bytes.data(), bytes.size(), TZipWriter::TMethod::Store);
        list_.push_back({name, bytes.size(), width, height});
    }
    void PutPixels(const TVelDIB& page, TShade shade, double xDpi, double yDpi) override
    {
        PutFile(EncodePage(page, shade), false, page.Width(), page.Height(), xDpi, yDpi);
    }
    // Image indices in ComicInfo are zero-based, and the first page is tagged FrontCover. Manga is
    // written only for right-to-left books. The zip's end is written before file_.Commit is
    // called.
    void Complete() override
    {
        std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<ComicInfo xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
        xml += "  <Title>" + XmlEscaped(options_.title) + "</Title>\n";
        xml += "  <PageCount>" + std::to_string(list_.size()) + "</PageCount>\n";
        xml += "  <LanguageISO>" + XmlEscaped(options_.language) + "</LanguageISO>\n";
        if (options_.rtl)
            xml += "  <Manga>YesAndRightToLeft</Manga>\n";
        xml += "  <Pages>\n";
        for (std::size_t i = 0; i < list_.size(); ++i)
            xml += "    <Page Image=\"" + std::to_string(i) + "\"" + (i == 0 ? " Type=\"FrontCover\"" : "") +
                   " ImageSize=\"" + std::to_string(list_[i].bytes) + "\" ImageWidth=\"" +
                   std::to_string(list_[i].width) + "\" ImageHeight=\"" + std::to_string(list_[i].height) + "\"/>\n";
        xml += "  </Pages>\n</ComicInfo>\n";
        zip_.Add("ComicInfo.xml", xml, TZipWriter::TMethod::Deflate);
        zip_.Finish();
        file_.Commit();
    }

    // file_ is declared before zip_, so it is constructed first and is ready when zip_ is given
    // it.
    TReplacingFile file_;
    TZipWriter zip_;
    std::vector<TPage> list_;
};

// ---------------------------------------------------------------------------
// EPUB 3, fixed layout

class TEpubWriter : public TBookWriter
{
public:
    TEpubWriter(const QString& path, const TBookOptions& options)
        : TBookWriter(path, options), file_(path), zip_(file_, modified_)
    {
        // The container's signature: first, stored, without extra fields.
        zip_.Add("mimetype", std::string("application/epub+zip"), TZipWriter::TMethod::Store);
        // An empty identifier becomes "urn:uuid:" plus BookId, which stays the same across runs
        // when a modified time is given.
        if (options_.identifier.isEmpty())
            options_.identifier = QStringLiteral("urn:uuid:") + BookId().toString(QUuid::WithoutBraces);
    }

protected:
    struct TPage {
        std::string id, image;
        bool jpeg;
    };

    // Each page becomes an image under OEBPS/images plus an XHTML page. Its viewport and img size
    // equal the image's pixel size, e.g. width=1200, height=1800. The XHTML refers to the image as
    // "images/p0001.png", relative to OEBPS.
    void PutFile(const std::vector<std::uint8_t>& bytes, bool jpeg, int width, int height, double, double) override
    {
        const std::string id = PageName(pages_);
        const std::string image = "images/" + id + (jpeg ? ".jpg" : ".png");
        zip_.Add("OEBPS/" + image, bytes.data(), bytes.size(), TZipWriter::TMethod::Store);
        const std::string w = std::to_string(width), h = std::to_string(height);
        const std::string lang = XmlEscaped(options_.language);
        std::string xhtml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
                            "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"" +
                            lang + "\" lang=\"" + lang +
                            "\">\n<head>\n<meta charset=\"UTF-8\"/>\n"
                            "<title>" +
                            XmlEscaped(options_.title) + " " + std::to_string(pages_ + 1) +
                            "</title>\n<meta name=\"viewport\" content=\"width=" + w + ", height=" + h +
                            "\"/>\n<style>html, body { margin: 0; padding: 0; } img { display: block; width: " + w +
                            "px; height: " + h + "px; }</style>\n</head>\n<body>\n<img src=\"" + image +
                            "\" alt=\"\"/>\n</body>\n</html>\n";
        zip_.Add("OEBPS/" + id + ".xhtml", xhtml, TZipWriter::TMethod::Deflate);
        list_.push_back({id, image, jpeg});
    }
    void PutPixels(const TVelDIB& page, TShade shade, double xDpi, double yDpi) override
    {
        PutFile(EncodePage(page, shade), false, page.Width(), page.Height(), xDpi, yDpi);
    }
    void Complete() override
    {
        // list_[0] is used for the table of contents. Finish only calls Complete with at least one
        // page.
        const std::string title = XmlEscaped(options_.title), lang = XmlEscaped(options_.language);
        std::string nav = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
                          "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
                          "xml:lang=\"" +
                          lang + "\" lang=\"" + lang + "\">\n<head>\n<meta charset=\"UTF-8\"/>\n<title>" + title +
                          "</title>\n</head>\n<body>\n<nav epub:type=\"toc\" id=\"toc\">\n<h1>" + title +
                          "</h1>\n<ol>\n<li><a href=\"" + list_[0].id + ".xhtml\">" + title +
                          "</a></li>\n</ol>\n</nav>\n<nav epub:type=\"page-list\" hidden=\"\">\n<ol>\n";
        // The hidden page list links every page, numbered from 1.
        for (std::size_t i = 0; i < list_.size(); ++i)
            nav += "<li><a href=\"" + list_[i].id + ".xhtml\">" + std::to_string(i + 1) + "</a></li>\n";
        nav += "</ol>\n</nav>\n</body>\n</html>\n";
        zip_.Add("OEBPS/nav.xhtml", nav, TZipWriter::TMethod::Deflate);

        // dcterms:modified takes the UTC time in whole seconds with a Z suffix, from modified_.
        std::string opf = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
                          "unique-identifier=\"bookid\" xml:lang=\"" +
                          lang +
                          "\">\n<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                          "<dc:identifier id=\"bookid\">" +
                          XmlEscaped(options_.identifier) + "</dc:identifier>\n<dc:title>" + title +
                          "</dc:title>\n<dc:language>" + lang + "</dc:language>\n<meta property=\"dcterms:modified\">" +
                          modified_.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toStdString() +
                          "</meta>\n<meta property=\"rendition:layout\">pre-paginated</meta>\n"
                          "<meta property=\"rendition:orientation\">auto</meta>\n"
                          "<meta property=\"rendition:spread\">landscape</meta>\n"
                          "<meta name=\"cover\" content=\"cover\"/>\n</metadata>\n<manifest>\n"
                          "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
                          "properties=\"nav\"/>\n";
        for (std::size_t i = 0; i < list_.size(); ++i) {
            const TPage& p = list_[i];
            // The first image gets the id "cover" and the cover-image property. Other images get
            // "i" plus the page id, so they do not clash with the XHTML item that uses the bare
            // page id.
            opf += "<item id=\"" + (i == 0 ? std::string("cover") : "i" + p.id) + "\" href=\"" + p.image +
                   "\" media-type=\"" + (p.jpeg ? "image/jpeg" : "image/png") + "\"" +
                   (i == 0 ? " properties=\"cover-image\"" : "") + "/>\n";
            opf += "<item id=\"" + p.id + "\" href=\"" + p.id + ".xhtml\" media-type=\"application/xhtml+xml\"/>\n";
        }
        // Reading direction follows options_.rtl, and the spine lists the XHTML pages in the order
        // they were added.
        opf +=
            std::string("</manifest>\n<spine page-progression-direction=\"") + (options_.rtl ? "rtl" : "ltr") + "\">\n";
        for (const TPage& p : list_)
            opf += "<itemref idref=\"" + p.id + "\"/>\n";
        opf += "</spine>\n</package>\n";
        zip_.Add("OEBPS/content.opf", opf, TZipWriter::TMethod::Deflate);

        // container.xml points readers to content.opf; the zip is then finished and file_
        // committed.
        zip_.Add("META-INF/container.xml",
                 std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
                             "<rootfiles>\n<rootfile full-path=\"OEBPS/content.opf\" "
                             "media-type=\"application/oebps-package+xml\"/>\n</rootfiles>\n</container>\n"),
                 TZipWriter::TMethod::Deflate);
        zip_.Finish();
        file_.Commit();
    }

    TReplacingFile file_;
    TZipWriter zip_;
    std::vector<TPage> list_;
};

// ---------------------------------------------------------------------------
// TIFF

class TTiffBookWriter : public TBookWriter
{
public:
    TTiffBookWriter(const QString& path, const TBookOptions& options)
        : TBookWriter(path, options), tiff_(path, options_.title, std::clamp(options.pngLevel, 1, 9))
    {
    }

protected:
    // JPEG and PNG bytes are decoded and their shade is judged again from the pixels, so nothing
    // of the original file is kept.
    void PutFile(const std::vector<std::uint8_t>& bytes, bool jpeg, int, int, double xDpi, double yDpi) override
    {
        const TVelDIB page =
            DecodePageFile(bytes.data(), bytes.size(), jpeg ? TPageFileKind::Jpeg : TPageFileKind::Png);
        PutPixels(page,
                  IsBilevelPage(page) ? TShade::Bilevel
                  : IsGrayPage(page)  ? TShade::Gray
                                      : TShade::Colour,
                  xDpi, yDpi);
    }
    void PutPixels(const TVelDIB& page, TShade shade, double xDpi, double yDpi) override
    {
        tiff_.AddPage(page,
                      shade == TShade::Bilevel ? TTiffWriter::TKind::Bilevel
                      : shade == TShade::Gray  ? TTiffWriter::TKind::Gray
                                               : TTiffWriter::TKind::Colour,
                      xDpi, yDpi);
    }
    // Everything the TIFF holds is left to TTiffWriter::Finish.
    void Complete() override { tiff_.Finish(); }

    TTiffWriter tiff_;
};

} // namespace

// These factories let TBookWriter::Open build writers whose classes are local to this file.
std::unique_ptr<TBookWriter> MakeCbzWriter(const QString& path, const TBookOptions& options)
{
    return std::make_unique<TCbzWriter>(path, options);
}

std::unique_ptr<TBookWriter> MakeEpubWriter(const QString& path, const TBookOptions& options)
{
    return std::make_unique<TEpubWriter>(path, options);
}

std::unique_ptr<TBookWriter> MakeTiffWriter(const QString& path, const TBookOptions& options)
{
    return std::make_unique<TTiffBookWriter>(path, options);
}
