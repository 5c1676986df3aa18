// Book writers: a run's pages, in order, into one file.
//
//   .cbz   ZIP of the page files, stored as they come (no second
//          compression), named p0001.jpg, p0002.png, ... so every reader
//          sorts them, with a ComicInfo.xml (title, page count, pages, and
//          Manga=YesAndRightToLeft for right-to-left books).
//   .epub  EPUB 3, fixed layout: one XHTML page per spine item at the
//          page's own size, the first page as cover, a navigation document,
//          page-progression-direction="rtl" for right-to-left books.
//   .pdf   One image per page at the page's resolution: JPEG files passed
//          through as they are, gray and colour PNG files as Flate with
//          their own compressed data, black-and-white pages as CCITT G4.
//          Right-to-left books say so to viewers (/Direction /R2L).
//   .tif   Multi-page TIFF: G4 for black-and-white pages, Deflate for the
//          others, with the resolution.
//
// A page comes either as the page file the save wrote (JPEG, PNG or BMP
// bytes) or as a page and its classification, which the writer encodes as
// the save would (gray pages as their Luma): PNG with the options' level and
// row filters in CBZ and EPUB, G4 or Flate in PDF, G4 or Deflate in TIFF.
// A black-and-white page is one whose every pixel is pure black or white
// (of a gray page: whose Luma is 0 or 255).
//
// The file is written beside its target and renamed over it by Finish;
// until then, and when the writer is destroyed without Finish (an error, a
// cancelled run), the target keeps its old bytes, or stays absent.  A
// process killed outright leaves a hidden ".korvane-*.tmp" beside it.
//
// Not thread-safe: one thread adds the pages (the writers compress on every
// core themselves).
#pragma once

#include "image/ImageFiles.h"
#include "image/VelDIB.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct TSourcePage;

enum class TBookKind { Cbz, Epub, Pdf, Tiff };

// By the extension, any case: .cbz, .epub, .pdf, .tif/.tiff.
std::optional<TBookKind> BookKindOf(const QString& path);

struct TBookOptions {
    QString title;                           // empty: the output's file name without extension
    bool rtl = false;                        // read right to left (manga)
    QString language = QStringLiteral("ja"); // EPUB dc:language and ComicInfo LanguageISO (BCP 47)
    double defaultDpi = 300;                 // pages whose resolution nobody knows
    int pngLevel = 6;                        // pages the writer encodes as PNG (zlib's scale)
    TPngFilter pngFilter = TPngFilter::Adaptive;
    int expectedPages = 0; // when known, page names get as many digits (at least 4)
    QString identifier;    // EPUB dc:identifier; empty: a new urn:uuid
    QDateTime modified;    // the book's date; invalid: now.  Given, the book's
                           // bytes depend only on its pages and options: its
                           // PNG pages record it, its identifiers derive from it
};

class TBookWriter
{
public:
    // Throws std::runtime_error for an unknown extension or a target that
    // cannot be written.
    static std::unique_ptr<TBookWriter> Open(const QString& path, const TBookOptions& options = {});
    virtual ~TBookWriter();
    TBookWriter(const TBookWriter&) = delete;
    TBookWriter& operator=(const TBookWriter&) = delete;

    // A page file as the save wrote it.  dpi 0: the file's own resolution,
    // else the options' default.  Raises EVelDIBInvalidDIBFile for bytes that
    // are no JPEG, PNG or BMP file, or a damaged one.
    void AddPageFile(const std::vector<std::uint8_t>& bytes, double xDpi = 0, double yDpi = 0);
    // A pf24Bit page with its classification.
    void AddPage(const TVelDIB& page, const TPageClass& cls, double xDpi = 0, double yDpi = 0);
    // A page read from a source: its JPEG stream as it is when it has one,
    // else its pixels.
    void AddSourcePage(const TSourcePage& page);
    // Completes the file and puts it in place.  A book needs one page.
    void Finish();
    int Pages() const { return pages_; }

protected:
    enum class TShade { Bilevel, Gray, Colour };
    TBookWriter(const QString& path, const TBookOptions& options);
    // A JPEG or PNG file, its header checked; dpi known.
    virtual void PutFile(const std::vector<std::uint8_t>& bytes, bool jpeg, int width, int height, double xDpi,
                         double yDpi) = 0;
    // A page to encode: Gray and Bilevel pages are stored as their Luma.
    virtual void PutPixels(const TVelDIB& page, TShade shade, double xDpi, double yDpi) = 0;
    virtual void Complete() = 0;
    // The page as a PNG file, as PutPixels of the ZIP-based writers stores it.
    std::vector<std::uint8_t> EncodePage(const TVelDIB& page, TShade shade) const;
    // "p0001" for page 1 (the page being added when called from Put*).
    std::string PageName(int index) const;

    QString path_;
    TBookOptions options_;
    QDateTime modified_;
    // A new random identifier, or, for a book whose date was given, one made
    // from its title and date, so the book comes out the same when made again.
    QUuid BookId() const;
    int pages_ = 0;
    bool failed_ = false;
};
