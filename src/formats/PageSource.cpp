/*
 * Turns source paths into page references and reads them. SourceKindOf classifies a path by its
 * extension, and ExpandPages lists the pages of a path as TPageRef values (file, 1-based page,
 * archive entry). Name and ParsePageName turn a reference into "file#entry#page" text and back.
 * TPageReader::Read decodes a reference into a TSourcePage with its resolution and classification,
 * plus its JPEG bytes where it has them. The reader's TImpl keeps the last TIFF, PDF or archive
 * open, so consecutive pages of one file open it only once, while ReadSourcePage uses a fresh
 * reader for each page.
 */
#include "formats/PageSource.h"

#include "formats/PageFiles.h"
#include "formats/PdfReader.h"
#include "formats/TiffCodec.h"
#include "platform/FileNames.h"

#include <QFileInfo>

namespace
{

QString Extension(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // Only a dot after the last slash counts, so "a.b/c" has no extension.
    return dot > slash ? path.mid(dot + 1).toLower() : QString();
}

bool IsTiffName(const QString& name)
{
    const QString ext = Extension(name);
    return ext == QLatin1String("tif") || ext == QLatin1String("tiff");
}

// The name without folder and extension.
QString BaseName(const QString& path)
{
    QString leaf = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = leaf.lastIndexOf(QLatin1Char('.'));
    // dot > 0 keeps a name such as ".hidden" whole.
    return dot > 0 ? leaf.left(dot) : leaf;
}

QString Numbered(int n)
{
    // Zero-padded to 4 digits, so 7 becomes "0007"; 10000 and above use more digits.
    return QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0'));
}

void CheckPixels(const TVelDIB& page, const TSourceOptions& options)
{
    if (std::int64_t(page.Width()) * page.Height() > options.maxPixels)
        throw EVelDIBInvalidDIBFile("page too large (" + ImageSizeAndLimits(page.Width(), page.Height()) + ")");
}

// A page file's bytes (a file or an archive entry) as a source page.
TSourcePage FromPageFileBytes(std::vector<std::uint8_t> bytes, const QString& name, const TSourceOptions& options)
{
    TSourcePage out;
    // The bytes give the first guess, and the name's extension then overrides it, except that a
    // TIFF stays a TIFF.
    TPageFileKind kind = SniffPageFile(bytes.data(), bytes.size());
    const QString ext = Extension(name);
    // A page file read by its name, as ReadPageFile does: a name that is not
    // .jpg/.jpeg/.png goes to the BMP reader.
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        kind = TPageFileKind::Jpeg;
    else if (ext == QLatin1String("png"))
        kind = TPageFileKind::Png;
    else if (kind != TPageFileKind::Tiff)
        kind = TPageFileKind::Bmp;
    TPageFileInfo info;
    // JPEG and PNG sizes come from the header, so an oversized page raises before its pixels are
    // allocated; BMP pages are checked after decoding by CheckPixels.
    if (kind == TPageFileKind::Jpeg && ReadJpegInfo(bytes.data(), bytes.size(), info) &&
        std::int64_t(info.width) * info.height > options.maxPixels)
        throw EVelDIBInvalidDIBFile("page too large (" + ImageSizeAndLimits(info.width, info.height) + ")");
    if (kind == TPageFileKind::Png && ReadPngInfo(bytes.data(), bytes.size(), info) &&
        std::int64_t(info.width) * info.height > options.maxPixels)
        throw EVelDIBInvalidDIBFile("page too large (" + ImageSizeAndLimits(info.width, info.height) + ")");
    if (kind == TPageFileKind::Tiff) {
        // A TIFF given as a single page file contributes only its first page here.
        TTiffReader tiff(bytes.data(), bytes.size(), options.maxPixels);
        TTiffPage p = tiff.ReadPage(0);
        out.page = std::move(p.page);
        out.xDpi = p.xDpi;
        out.yDpi = p.yDpi;
    } else {
        out.page = DecodePageFile(bytes.data(), bytes.size(), kind);
        CheckPixels(out.page, options);
        PageFileResolution(bytes.data(), bytes.size(), kind, out.xDpi, out.yDpi);
        // Only a JPEG keeps its file bytes; bytes is not used after this move.
        if (kind == TPageFileKind::Jpeg)
            out.jpeg = std::move(bytes);
    }
    out.cls = ClassifyPage(out.page);
    return out;
}

} // namespace

TSourceKind SourceKindOf(const QString& path)
{
    const QString ext = Extension(path);
    if (ext == QLatin1String("tif") || ext == QLatin1String("tiff"))
        return TSourceKind::Tiff;
    if (ext == QLatin1String("pdf"))
        return TSourceKind::Pdf;
    static const char* const archives[] = {"cbz", "zip", "cbr", "rar", "cb7", "7z", "cbt", "tar"};
    for (const char* a : archives)
        if (ext == QLatin1String(a))
            return TSourceKind::Archive;
    // Any other extension, or none, is treated as a page file.
    return TSourceKind::PageFile;
}

QString TPageRef::Name() const
{
    // Empty parts are left out: file "b.cbz", entry "x/a.tif" and page 3 give "b.cbz#x/a.tif#3".
    QString name = file;
    if (!entry.isEmpty())
        name += QLatin1Char('#') + entry;
    if (page > 0)
        name += QLatin1Char('#') + QString::number(page);
    return name;
}

QString PageStem(const TPageRef& ref)
{
    // Folders and extensions are dropped, and the page is padded: "b#a#0003".
    QString stem = BaseName(ref.file);
    if (!ref.entry.isEmpty())
        stem += QLatin1Char('#') + BaseName(ref.entry);
    if (ref.page > 0)
        stem += QLatin1Char('#') + Numbered(ref.page);
    return stem;
}

std::vector<TPageRef> ExpandPages(const QString& path, const TSourceOptions& options)
{
    std::vector<TPageRef> pages;
    switch (SourceKindOf(path)) {
    case TSourceKind::PageFile:
        pages.push_back({path, 0, {}});
        break;
    case TSourceKind::Tiff: {
        TTiffReader tiff(path, options.maxPixels);
        const int n = tiff.PageCount();
        // TIFF and PDF pages are numbered from 1; page 0 means the file holds one page.
        for (int i = 1; i <= n; ++i)
            pages.push_back({path, i, {}});
        break;
    }
    case TSourceKind::Pdf: {
        TPdfReader pdf(path, options.maxPixels);
        const int n = pdf.PageCount();
        for (int i = 1; i <= n; ++i)
            pages.push_back({path, i, {}});
        break;
    }
    case TSourceKind::Archive: {
        TArchiveReader archive(path, options.archive);
        for (const QString& entry : archive.Images()) {
            if (!IsTiffName(entry)) {
                pages.push_back({path, 0, entry});
                continue;
            }
            // A TIFF inside: one page, or its pages numbered.
            const std::vector<std::uint8_t> bytes = archive.Read(entry);
            const int n = TTiffReader(bytes.data(), bytes.size(), options.maxPixels).PageCount();
            if (n == 1)
                pages.push_back({path, 0, entry});
            else
                for (int i = 1; i <= n; ++i)
                    pages.push_back({path, i, entry});
        }
        break;
    }
    }
    return pages;
}

std::optional<TPageRef> ParsePageName(const QString& name)
{
    if (name.isEmpty())
        return std::nullopt;
    // Each '#' is tried from the left. The first prefix that has a TIFF, PDF or archive extension
    // and that IsFilePath accepts becomes the file, so a '#' in an earlier folder or file name is
    // passed over.
    for (qsizetype hash = name.indexOf(QLatin1Char('#')); hash > 0; hash = name.indexOf(QLatin1Char('#'), hash + 1)) {
        const QString file = name.left(hash);
        const TSourceKind kind = SourceKindOf(file);
        if (kind == TSourceKind::PageFile || !IsFilePath(file))
            continue;
        const QString rest = name.mid(hash + 1);
        if (kind != TSourceKind::Archive) {
            bool ok = false;
            const int page = rest.toInt(&ok);
            // The page must be a positive decimal; "+3" is refused, and so is "book.pdf#0".
            if (!ok || page < 1 || rest.startsWith(QLatin1Char('+')))
                return std::nullopt;
            return TPageRef{file, page, {}};
        }
        // "entry#3": a page of a TIFF entry.
        const qsizetype last = rest.lastIndexOf(QLatin1Char('#'));
        if (last > 0 && IsTiffName(rest.left(last))) {
            bool ok = false;
            const int page = rest.mid(last + 1).toInt(&ok);
            if (ok && page >= 1)
                return TPageRef{file, page, rest.left(last)};
        }
        if (rest.isEmpty())
            return std::nullopt;
        return TPageRef{file, 0, rest};
    }
    // No prefix matched, so a name with a book's extension names a whole book and no single page.
    if (SourceKindOf(name) != TSourceKind::PageFile)
        return std::nullopt; // a whole book is no page
    return TPageRef{name, 0, {}};
}

// ---------------------------------------------------------------------------

struct TPageReader::TImpl {
    TSourceOptions options;
    QString openFile;
    std::unique_ptr<TTiffReader> tiff;
    std::unique_ptr<TPdfReader> pdf;
    std::unique_ptr<TArchiveReader> archive;

    void Open(const QString& file, TSourceKind kind)
    {
        // The same file is already open, so its reader is reused.
        if (file == openFile)
            return;
        tiff.reset();
        pdf.reset();
        archive.reset();
        // Cleared before constructing, so when a reader's constructor throws, the next call tries
        // again instead of using a null reader.
        openFile.clear();
        switch (kind) {
        case TSourceKind::Tiff:
            tiff = std::make_unique<TTiffReader>(file, options.maxPixels);
            break;
        case TSourceKind::Pdf:
            pdf = std::make_unique<TPdfReader>(file, options.maxPixels);
            break;
        case TSourceKind::Archive:
            archive = std::make_unique<TArchiveReader>(file, options.archive);
            break;
        // Page files are not kept open, so openFile stays empty.
        case TSourceKind::PageFile:
            return;
        }
        openFile = file;
    }
};

TPageReader::TPageReader(const TSourceOptions& options) : impl_(std::make_unique<TImpl>())
{
    impl_->options = options;
}

TPageReader::~TPageReader() = default;

TSourcePage TPageReader::Read(const TPageRef& ref)
{
    TImpl& m = *impl_;
    const TSourceKind kind = SourceKindOf(ref.file);
    if (kind == TSourceKind::PageFile) {
        // A page file has only page 0 and no entry.
        if (ref.page != 0 || !ref.entry.isEmpty())
            throw EVelDIBInvalidDIBFile("no page " + DisplayFileName(ref.Name()).toStdString());
        return FromPageFileBytes(ReadFileBytes(ref.file), ref.file, m.options);
    }
    m.Open(ref.file, kind);
    TSourcePage out;
    switch (kind) {
    case TSourceKind::Tiff: {
        // References count from 1; the readers count from 0.
        TTiffPage p = m.tiff->ReadPage(ref.page - 1);
        out.page = std::move(p.page);
        out.xDpi = p.xDpi;
        out.yDpi = p.yDpi;
        out.cls = ClassifyPage(out.page);
        return out;
    }
    case TSourceKind::Pdf: {
        // PDF pages render at options.pdfDpi, and they keep the JPEG stream when the reader
        // supplies one.
        TPdfPage p = m.pdf->ReadPage(ref.page - 1, m.options.pdfDpi);
        out.page = std::move(p.page);
        out.xDpi = p.xDpi;
        out.yDpi = p.yDpi;
        out.jpeg = std::move(p.jpeg);
        out.cls = ClassifyPage(out.page);
        return out;
    }
    case TSourceKind::Archive: {
        std::vector<std::uint8_t> bytes = m.archive->Read(ref.entry);
        // A page above 0 means a page of a TIFF entry; the entry is read whole on each call.
        if (ref.page > 0) {
            TTiffReader tiff(bytes.data(), bytes.size(), m.options.maxPixels);
            TTiffPage p = tiff.ReadPage(ref.page - 1);
            out.page = std::move(p.page);
            out.xDpi = p.xDpi;
            out.yDpi = p.yDpi;
            out.cls = ClassifyPage(out.page);
            return out;
        }
        return FromPageFileBytes(std::move(bytes), ref.entry, m.options);
    }
    case TSourceKind::PageFile:
        break;
    }
    return out;
}

std::vector<std::uint8_t> TPageReader::ReadStoredFile(const TPageRef& ref)
{
    const TSourceKind kind = SourceKindOf(ref.file);
    // Returns the file's stored bytes for passing through unchanged. An empty vector means there
    // are none: a PDF or TIFF page, a TIFF entry, or a reference without an entry.
    if (kind == TSourceKind::PageFile)
        return ref.IsPageFile() ? ReadFileBytes(ref.file) : std::vector<std::uint8_t>{};
    if (kind != TSourceKind::Archive || ref.page > 0 || ref.entry.isEmpty() || IsTiffName(ref.entry))
        return {};
    impl_->Open(ref.file, kind);
    return impl_->archive->Read(ref.entry);
}

TSourcePage ReadSourcePage(const TPageRef& ref, const TSourceOptions& options)
{
    // A temporary reader, so the source is opened and closed for this one page.
    return TPageReader(options).Read(ref);
}
