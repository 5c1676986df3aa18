// Page sources: one input path expanded into its pages, and one page read by
// its name.  This is how a run (korvane-cli, the window's queue) takes in
// files that hold many pages.
//
//   path                         kind       its pages' names
//   scan.jpg, p.png, p.bmp, ...  page file  the path itself
//   book.tif, book.tiff          TIFF       book.tif#1, book.tif#2, ...
//   book.pdf                     PDF        book.pdf#1, book.pdf#2, ...
//   vol.cbz/.zip/.cbr/.rar/      archive    vol.cbz#001.jpg, vol.cbz#ch1/002.png, ...
//   .cb7/.7z/.cbt/.tar                      (a multi-page TIFF inside: vol.cbz#a.tif#2)
//
// Kinds are told by the extension, any case.  Archive entries come in
// natural order (2 before 10); TIFF and PDF pages in file order, numbered
// from 1.  A page name is what the run shows and the stem its outputs are
// named after (see PageStem).
//
// Every page comes as a pf24Bit page classified as a loaded page file is
// (ClassifyPage), with its resolution when the source gives one, and, when
// the page is a JPEG stream (a .jpg file or entry, a PDF page that is one
// DCT image), that stream's bytes so that a book writer can store it
// unchanged.
//
// Damaged and hostile sources raise EVelDIBInvalidDIBFile with a message
// naming the file and the cause (see ArchiveReader.h, TiffCodec.h and
// PdfReader.h for what each refuses); nothing is ever written.
#pragma once

#include "formats/ArchiveReader.h"
#include "image/ImageFiles.h"
#include "image/VelDIB.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

enum class TSourceKind { PageFile, Tiff, Pdf, Archive };

TSourceKind SourceKindOf(const QString& path);
// True for TIFF, PDF and archives: paths that may hold many pages.
inline bool IsMultiPageSource(const QString& path)
{
    return SourceKindOf(path) != TSourceKind::PageFile;
}

struct TSourceOptions {
    double pdfDpi = 300;                      // PDF pages that are not one image are rendered at this resolution
    std::int64_t maxPixels = kMaxImagePixels; // a larger page is refused before it is decoded
    TArchiveLimits archive;
};

// One page of a source.
struct TPageRef {
    QString file;  // the file the page is in
    int page = 0;  // TIFF or PDF page, or page of a TIFF entry, from 1; 0 for a single page
    QString entry; // the archive entry, or empty
    // "file", "file#3", "file#entry", "file#entry#3".
    QString Name() const;
    // A page that is a whole file of its own (no page or entry named).
    bool IsPageFile() const { return page == 0 && entry.isEmpty(); }
    friend bool operator==(const TPageRef&, const TPageRef&) = default;
};

// The pages of a path, in reading order.  A page file gives itself without
// being opened.  Throws as the readers do.
std::vector<TPageRef> ExpandPages(const QString& path, const TSourceOptions& options = {});

// The page a name made by TPageRef::Name stands for, or nothing when the
// name has no such form.  A name without "#" is a page file; otherwise the
// first "#" after which the part before is an existing multi-page source
// ends the file name.
std::optional<TPageRef> ParsePageName(const QString& name);

// A name to give the files made from a page: the page file's base name,
// "book#0003" for page 3 of a TIFF or PDF (four digits at least, so names
// sort), and for an archive entry the archive's base name, "#" and the
// entry's base name ("vol#012", "vol#a#0002" for a TIFF entry's page).
QString PageStem(const TPageRef& ref);

struct TSourcePage {
    TVelDIB page; // pf24Bit
    TPageClass cls;
    double xDpi = 0, yDpi = 0;      // 0: not known
    std::vector<std::uint8_t> jpeg; // the page's JPEG stream, unchanged, or empty
};

// Reads pages, keeping the last multi-page file open, so that reading the
// pages of one source in order opens it once.  One reader per thread.
class TPageReader
{
public:
    explicit TPageReader(const TSourceOptions& options = {});
    ~TPageReader();
    TPageReader(const TPageReader&) = delete;
    TPageReader& operator=(const TPageReader&) = delete;

    TSourcePage Read(const TPageRef& ref);
    // The bytes of a page that is stored as a page file (a file of its own,
    // or an archive entry that is no TIFF), undecoded; empty for a page of a
    // TIFF or PDF.  Throws as Read does for the source.
    std::vector<std::uint8_t> ReadStoredFile(const TPageRef& ref);

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

// One page, the source opened for it alone.
TSourcePage ReadSourcePage(const TPageRef& ref, const TSourceOptions& options = {});
