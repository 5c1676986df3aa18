/*
 * Reads TIFF pages into 24-bit pages and writes multi-page TIFF books. libtiff does the parsing
 * and coding through callbacks on a TTiffIo, which serves a descriptor, bytes in memory or a
 * growing vector, and keeps the first error libtiff reports. A read checks the size, the sample
 * layout, the codec and how much compressed data is present before decoding anything. It then
 * converts rows through a TRowLayout or, for other layouts, through libtiff's RGBA interface. A
 * write deflates gray and colour strips on every core before any tag is set, and lets libtiff
 * G4-code bilevel pages; EncodeCcittG4 and DecodeCcitt reuse this code on small TIFFs in memory.
 */
#include "formats/TiffCodec.h"

#include "formats/ReplacingFile.h"
#include "image/ParallelRows.h"
#include "platform/FileNames.h"

#include <QFile>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include <libdeflate.h>
#include <tiffio.h>

namespace
{

// libtiff may allocate no more than this at once (a strip, a tile, a table):
// more than any page within the limits needs for one strip of rows.
constexpr tmsize_t kMaxTiffAllocation = tmsize_t(1) << 30;

// Every read failure leaves as EVelDIBInvalidDIBFile with this prefix.
[[noreturn]] void ReadError(const std::string& why)
{
    throw EVelDIBInvalidDIBFile("Read Image (TIFF): " + why);
}

// ---------------------------------------------------------------------------
// libtiff's input and output: a descriptor, bytes in memory, or a growing
// buffer; the first error libtiff reports is kept for the exception.

struct TTiffIo {
    // IoRead and IoWrite use the descriptor when fd is set, else the vector out, else data.
    int fd = -1;                              // a file
    const std::uint8_t* data = nullptr;       // or bytes in memory
    std::uint64_t size = 0;                   // their size (of the file: at open)
    std::vector<std::uint8_t>* out = nullptr; // or a buffer written to
    // The position is kept here and passed to pread and pwrite, which leave the descriptor's own
    // offset alone.
    std::uint64_t pos = 0;
    // The first message libtiff reports, or a failed write; empty while all goes well.
    std::string error;
};

tmsize_t IoRead(thandle_t h, void* buf, tmsize_t n)
{
    auto* io = static_cast<TTiffIo*>(h);
    if (n < 0)
        return -1;
    if (io->fd >= 0) {
        tmsize_t done = 0;
        while (done < n) {
            // A short read is repeated until n bytes arrive. EINTR retries, while end of file or
            // an error stops with the count so far, for libtiff to judge.
            const ssize_t k = ::pread(io->fd, static_cast<char*>(buf) + done, std::size_t(n - done),
                                      off_t(io->pos + std::uint64_t(done)));
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                break;
            done += k;
        }
        io->pos += std::uint64_t(done);
        return done;
    }
    // While writing, reads come from the vector itself, so libtiff can read back what it has
    // written.
    const std::uint8_t* base = io->out ? io->out->data() : io->data;
    const std::uint64_t size = io->out ? io->out->size() : io->size;
    // A position past the end reads nothing rather than failing.
    if (io->pos >= size)
        return 0;
    const tmsize_t k = tmsize_t(std::min<std::uint64_t>(std::uint64_t(n), size - io->pos));
    std::memcpy(buf, base + io->pos, std::size_t(k));
    io->pos += std::uint64_t(k);
    return k;
}

tmsize_t IoWrite(thandle_t h, void* buf, tmsize_t n)
{
    auto* io = static_cast<TTiffIo*>(h);
    if (n < 0)
        return -1;
    if (io->out) {
        // Writes past the end grow the vector, and resize zero-fills any gap left by a seek: pos
        // 100 on an 80-byte vector with n 10 gives 110 bytes, with bytes 80 to 99 zero.
        const std::uint64_t end = io->pos + std::uint64_t(n);
        if (end > io->out->size())
            io->out->resize(std::size_t(end));
        std::memcpy(io->out->data() + io->pos, buf, std::size_t(n));
        io->pos = end;
        return n;
    }
    // Bytes in memory given for reading cannot be written.
    if (io->fd < 0)
        return -1;
    tmsize_t done = 0;
    while (done < n) {
        const ssize_t k = ::pwrite(io->fd, static_cast<const char*>(buf) + done, std::size_t(n - done),
                                   off_t(io->pos + std::uint64_t(done)));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            // Only the first failure is kept; Finish checks it before committing.
            if (io->error.empty())
                io->error = std::strerror(k < 0 ? errno : ENOSPC);
            break;
        }
        done += k;
    }
    io->pos += std::uint64_t(done);
    return done;
}

toff_t IoSize(thandle_t h)
{
    auto* io = static_cast<TTiffIo*>(h);
    if (io->out)
        return io->out->size();
    if (io->fd >= 0) {
        // The size is asked each time, since the file grows while libtiff writes; the descriptor's
        // offset moves here, but IoRead and IoWrite do not use it.
        const off_t end = ::lseek(io->fd, 0, SEEK_END);
        return end < 0 ? 0 : toff_t(end);
    }
    return io->size;
}

toff_t IoSeek(thandle_t h, toff_t off, int whence)
{
    auto* io = static_cast<TTiffIo*>(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = io->pos;
    else if (whence == SEEK_END)
        base = IoSize(h);
    // Offsets are unsigned, so a step back arrives wrapped and wraps back: pos 100 with off 2^64 -
    // 4 from SEEK_CUR gives 96.
    io->pos = base + off;
    return io->pos;
}

int IoClose(thandle_t)
{
    // The descriptor belongs to QFile or TReplacingFile, which close it, so libtiff's close does
    // nothing.
    return 0;
}
int IoMap(thandle_t, void**, toff_t*)
{
    // Mapping is refused, so libtiff reads through IoRead.
    return 0;
}
void IoUnmap(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* io = static_cast<TTiffIo*>(user);
    // Later messages often follow from the first, so only the first is kept, cut to 511
    // characters.
    if (io->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        io->error = std::string(module ? module : "") + (module ? ": " : "") + text;
    }
    return 1; // handled: nothing on stderr
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list)
{
    // Warnings are dropped; they do not stop a read.
    return 1;
}

TIFF* OpenTiff(TTiffIo& io, const char* mode)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
    // Caps each single allocation libtiff makes, so a header cannot make it ask for huge buffers.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxTiffAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &io);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &io);
    TIFF* tif = TIFFClientOpenExt("TIFF", mode, &io, IoRead, IoWrite, IoSeek, IoClose, IoSize, IoMap, IoUnmap, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

std::string Cause(const TTiffIo& io, const char* fallback)
{
    // io.error if libtiff reported something, else the fallback text.
    return io.error.empty() ? std::string(fallback) : io.error;
}

template <class T> T Field(TIFF* tif, ttag_t tag, T fallback)
{
    // The tag's value, or fallback when the directory lacks the tag; meant for tags that hold a
    // single value of type T.
    T v{};
    return TIFFGetField(tif, tag, &v) ? v : fallback;
}

// How many raw bytes one compressed byte can stand for at most, by
// compression; for the CCITT codings, see CheckDeclaredSize.
double MaxExpansion(int compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64; // 2 bytes for a run of 128
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1032; // a 258-byte match in 2 bits
    case COMPRESSION_LZW:
        return 4096; // a 12-bit code for a string of up to 4094 bytes
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
        return 1024; // an 8x8 block of one component in 2 bits
    // Codecs without a bound of their own get a loose one.
    default:
        return 65536;
    }
}

// Refuses a page larger than the compressed data present could describe.
void CheckDeclaredSize(TIFF* tif, std::uint32_t w, std::uint32_t h, int spp, int bps, int compression)
{
    const bool tiled = TIFFIsTiled(tif);
    const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::uint64_t* counts = nullptr;
    // The byte counts are what the directory claims, not what is present, so their sum is capped
    // by the file's size below.
    if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts)
        ReadError("no strip or tile sizes");
    const std::uint64_t fileSize = TIFFGetSizeProc(tif)(TIFFClientdata(tif));
    std::uint64_t data = 0;
    // Summing stops once the file's size is reached, since no more data can be present.
    for (std::uint32_t i = 0; i < pieces && data < fileSize; ++i)
        data += counts[i];
    data = std::min(data, fileSize);
    const std::string size = std::to_string(w) + " x " + std::to_string(h);
    // Example: 1000 bytes of fax data allow at most 8008 rows, one bit a row plus a byte to spare.
    if (compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
        compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4) {
        // A fax row takes at least one bit (a white row coded as "same as above").
        if (double(h) > double(data) * 8 + 8)
            ReadError("declared size " + size + " is more than the file can hold");
        return;
    }
    // Example: a 5000 x 7000 RGB page at 8 bits needs 105,000,000 bytes, so under Deflate the
    // strips must hold at least 105,000,000 / 1032 - 64, about 101,680 bytes.
    const double raw = double(w) * double(h) * spp * bps / 8.0;
    if (raw > (double(data) + 64) * MaxExpansion(compression))
        ReadError("declared size " + size + " is more than the file can hold");
}

// ---------------------------------------------------------------------------
// Rows to 24-bit pixels

enum class TLayoutKind { Gray, Palette, Rgb };

// How ConvertRow turns one decoded row into pixels; Read fills it in from the page's tags.
struct TRowLayout {
    TLayoutKind kind = TLayoutKind::Gray;
    int bps = 8;
    int spp = 1;
    std::uint8_t level[256] = {}; // gray: sample (bps <= 8) -> level, the polarity included
    std::uint8_t red[256] = {}, green[256] = {}, blue[256] = {}; // palette
    bool invert16 = false;                                       // 16-bit gray, white is zero
};

inline unsigned SampleAt(const std::uint8_t* row, std::size_t index, int bps)
{
    switch (bps) {
    case 8:
        return row[index];
    case 16:
        // Sixteen-bit samples are read in the host's byte order, in which libtiff hands over
        // decoded rows.
        return reinterpret_cast<const std::uint16_t*>(row)[index];
    default: {
        // Samples of 1, 2 and 4 bits are packed from the high bit down: with 4 bits, index 3 gives
        // bit 12, the low half of byte 1.
        const std::size_t bit = index * std::size_t(bps);
        return (row[bit >> 3] >> (8 - bps - int(bit & 7))) & ((1u << bps) - 1);
    }
    }
}

void ConvertRow(const TRowLayout& L, const std::uint8_t* in, std::uint8_t* out, int w)
{
    const std::size_t spp = std::size_t(L.spp);
    switch (L.kind) {
    case TLayoutKind::Gray:
        // One-bit gray is read bit by bit, with its two levels taken from the table, so the
        // polarity still holds.
        if (L.bps == 1 && spp == 1) {
            const std::uint8_t zero = L.level[0], one = L.level[1];
            for (int x = 0; x < w; ++x, out += 3) {
                const std::uint8_t v = (in[x >> 3] >> (7 - (x & 7))) & 1 ? one : zero;
                out[0] = out[1] = out[2] = v;
            }
        } else if (L.bps == 16) {
            for (int x = 0; x < w; ++x, out += 3) {
                // Sixteen-bit gray keeps the high byte of each sample and inverts it when white is
                // zero.
                const unsigned s = SampleAt(in, std::size_t(x) * spp, 16) >> 8;
                out[0] = out[1] = out[2] = std::uint8_t(L.invert16 ? 255 - s : s);
            }
        } else {
            // Other depths go through the level table; with more than one sample a pixel, only the
            // first is read.
            for (int x = 0; x < w; ++x, out += 3)
                out[0] = out[1] = out[2] = L.level[SampleAt(in, std::size_t(x) * spp, L.bps)];
        }
        break;
    case TLayoutKind::Palette:
        for (int x = 0; x < w; ++x, out += 3) {
            // Palette indexes come one per pixel, since the row path takes palettes only with one
            // sample.
            const unsigned i = SampleAt(in, std::size_t(x), L.bps);
            out[0] = L.blue[i];
            out[1] = L.green[i];
            out[2] = L.red[i];
        }
        break;
    case TLayoutKind::Rgb:
        // Only the first three samples count, so a fourth one, such as alpha, is stepped over
        // through spp; the page stores blue, green, red.
        if (L.bps == 8) {
            for (int x = 0; x < w; ++x, out += 3, in += spp) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        } else {
            const auto* s = reinterpret_cast<const std::uint16_t*>(in);
            for (int x = 0; x < w; ++x, out += 3, s += spp) {
                out[0] = std::uint8_t(s[2] >> 8);
                out[1] = std::uint8_t(s[1] >> 8);
                out[2] = std::uint8_t(s[0] >> 8);
            }
        }
        break;
    }
}

void ClearPadding(TVelDIB& page, int y)
{
    // Zeroes the bytes between the row's pixels and RowBytes, which the conversion leaves
    // unwritten.
    const int used = page.Width() * 3;
    std::uint8_t* row = page.MutableScanLine(y);
    std::memset(row + used, 0, std::size_t(page.RowBytes() - used));
}

} // namespace

// ---------------------------------------------------------------------------
// Reading

struct TTiffReader::TImpl {
    QFile file;
    TTiffIo io;
    TIFF* tif = nullptr;
    std::int64_t maxPixels = kMaxImagePixels;
    // -1 until PageCount has walked the directories.
    int pages = -1;
    std::vector<tdir_t> directories; // of the pages, in file order
    int faxMode = 0;                 // extra FAXMODE flags for a fax picture (DecodeCcitt)

    ~TImpl()
    {
        // TIFFClose calls IoClose, which leaves the descriptor to QFile.
        if (tif)
            TIFFClose(tif);
    }
    void Open()
    {
        // "r" reads, and "m" keeps libtiff from mapping the file.
        tif = OpenTiff(io, "rm");
        if (!tif)
            ReadError(Cause(io, "not a TIFF file"));
    }
    TTiffPage Read(int directory);
    void ReadScanlines(TVelDIB& page, const TRowLayout& layout);
    void ReadRgba(TVelDIB& page);
};

TTiffReader::TTiffReader(const QString& path, std::int64_t maxPixels) : impl_(std::make_unique<TImpl>())
{
    QString why;
    if (!OpenForReading(impl_->file, path, &why))
        throw std::runtime_error("Cannot open " + DisplayFileName(path).toStdString() + ": " + why.toStdString());
    // libtiff reads the QFile's descriptor through pread; the size is taken once, at open.
    impl_->io.fd = impl_->file.handle();
    impl_->io.size = std::uint64_t(std::max<qint64>(0, impl_->file.size()));
    impl_->maxPixels = maxPixels;
    impl_->Open();
}

TTiffReader::TTiffReader(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels)
    : impl_(std::make_unique<TImpl>())
{
    // Only the pointer is kept, so the bytes must outlive the reader.
    impl_->io.data = data;
    impl_->io.size = size;
    impl_->maxPixels = maxPixels;
    impl_->Open();
}

TTiffReader::~TTiffReader() = default;

int TTiffReader::PageCount()
{
    TImpl& m = *impl_;
    // Counted once, on first use; walking the chain moves libtiff's current directory, which is
    // why Read always sets it again.
    if (m.pages < 0) {
        // The chain of directories, which libtiff guards against loops.
        // Reduced-resolution copies (thumbnails some scanners add) are no
        // pages of their own.
        if (!TIFFSetDirectory(m.tif, 0))
            ReadError(Cause(m.io, "no first directory"));
        tdir_t dir = 0;
        do {
            // Reduced images are skipped, but dir still advances, so the list holds file
            // positions: a thumbnail followed by two pages gives 1 and 2.
            if (!(Field<std::uint32_t>(m.tif, TIFFTAG_SUBFILETYPE, 0) & FILETYPE_REDUCEDIMAGE)) {
                if (int(m.directories.size()) >= kMaxTiffPages)
                    ReadError("more than " + std::to_string(kMaxTiffPages) + " pages");
                m.directories.push_back(dir);
            }
            ++dir;
        } while (TIFFReadDirectory(m.tif));
        if (m.directories.empty())
            m.directories.push_back(0); // only thumbnails: the first is the page
        m.pages = int(m.directories.size());
    }
    return m.pages;
}

TTiffPage TTiffReader::ReadPage(int index)
{
    // Indexes start at 0, while the message names the page from 1.
    if (index < 0 || index >= PageCount())
        ReadError("no page " + std::to_string(index + 1));
    return impl_->Read(int(impl_->directories[std::size_t(index)]));
}

TTiffPage TTiffReader::TImpl::Read(int directory)
{
    // Cleared so that a cause reported for this page is not one left over from an earlier page.
    io.error.clear();
    if (!TIFFSetDirectory(tif, tdir_t(directory)))
        ReadError(Cause(io, ("no directory " + std::to_string(directory + 1)).c_str()));
    // Adds the caller's flags to whatever FAXMODE the directory already has.
    if (faxMode)
        TIFFSetField(tif, TIFFTAG_FAXMODE, Field<int>(tif, TIFFTAG_FAXMODE, 0) | faxMode);
    const std::uint32_t w = Field<std::uint32_t>(tif, TIFFTAG_IMAGEWIDTH, 0);
    const std::uint32_t h = Field<std::uint32_t>(tif, TIFFTAG_IMAGELENGTH, 0);
    std::uint16_t bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    std::uint16_t compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT;
    // TIFFGetFieldDefaulted supplies libtiff's default for an absent tag; the initial values stay
    // only when it has none.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    const bool fax = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
                     compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
    std::uint16_t photometric = 0;
    // Without a photometric tag, fax data is read with white as zero, three or more samples as
    // RGB, and anything else with black as zero.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = fax ? PHOTOMETRIC_MINISWHITE : spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;

    if (w == 0 || h == 0)
        ReadError("Invalid Size");
    // The page must fit the side limit and the smaller of the caller's pixel limit and the global
    // one.
    if (w > std::uint32_t(kMaxImageSide) || h > std::uint32_t(kMaxImageSide) ||
        std::int64_t(w) * std::int64_t(h) > std::min(maxPixels, kMaxImagePixels))
        ReadError("image too large (" + ImageSizeAndLimits(w, h) + ")");
    if (spp == 0 || bps == 0 || bps > 16 || spp > 16)
        ReadError(std::to_string(bps) + " bits and " + std::to_string(spp) + " samples a pixel are not supported");
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID)
        ReadError("only unsigned integer samples are supported");
    // Asks whether this libtiff build can decode the compression.
    if (!TIFFIsCODECConfigured(compression))
        ReadError("compression " + std::to_string(compression) + " is not supported");
    // Runs before any pixel buffer is allocated, so a tiny file that declares a huge page is
    // refused early.
    CheckDeclaredSize(tif, w, h, spp, bps, compression);

    // A JPEG-compressed YCbCr picture: libjpeg gives RGB rows.
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
        // libtiff's JPEG codec is told to convert YCbCr to RGB itself, and the page is then
        // treated as RGB.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }

    TRowLayout layout;
    layout.bps = bps;
    layout.spp = spp;
    // The row path needs strips, top-left order and interleaved samples. Tiles, other
    // orientations, planar colour and old-style JPEG go through the RGBA interface.
    bool scanlines = !TIFFIsTiled(tif) && orientation == ORIENTATION_TOPLEFT &&
                     (planar == PLANARCONFIG_CONTIG || spp == 1) && compression != COMPRESSION_OJPEG;
    const bool bpsPacked = bps == 1 || bps == 2 || bps == 4 || bps == 8;
    if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) {
        layout.kind = TLayoutKind::Gray;
        scanlines = scanlines && (bpsPacked || bps == 16);
        const bool white0 = photometric == PHOTOMETRIC_MINISWHITE;
        if (bps <= 8) {
            // The table spreads samples over 0 to 255: with 2 bits, samples 0 to 3 give 0, 85, 170
            // and 255, reversed when white is zero.
            const int top = (1 << bps) - 1;
            for (int v = 0; v <= top; ++v) {
                const int level = v * 255 / top;
                layout.level[v] = std::uint8_t(white0 ? 255 - level : level);
            }
        }
        layout.invert16 = white0;
    } else if (photometric == PHOTOMETRIC_PALETTE) {
        layout.kind = TLayoutKind::Palette;
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        // Palettes above 8 bits would not fit the 256-entry tables, so they are refused here.
        if (bps > 8 || !TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
            ReadError("palette picture without a usable colour map");
        const int n = 1 << bps;
        // Old writers stored 8-bit values in the 16-bit entries.
        bool eightBit = true;
        // The map counts as 8-bit only when no entry of any colour exceeds 255; otherwise each
        // entry's high byte is used, so 0xFF00 becomes 255.
        for (int i = 0; i < n; ++i)
            if (r[i] > 255 || g[i] > 255 || b[i] > 255)
                eightBit = false;
        for (int i = 0; i < n; ++i) {
            layout.red[i] = std::uint8_t(eightBit ? r[i] : r[i] >> 8);
            layout.green[i] = std::uint8_t(eightBit ? g[i] : g[i] >> 8);
            layout.blue[i] = std::uint8_t(eightBit ? b[i] : b[i] >> 8);
        }
        // Palette rows are read directly only at packed depths and with one sample.
        scanlines = scanlines && bpsPacked && spp == 1;
    } else if (photometric == PHOTOMETRIC_RGB) {
        layout.kind = TLayoutKind::Rgb;
        scanlines = scanlines && (bps == 8 || bps == 16) && spp >= 3;
    } else {
        scanlines = false; // YCbCr, CMYK, L*a*b*: libtiff's RGBA interface converts them
    }

    // One of the two readers below writes every row, padding included.
    TVelDIB page = TVelDIB::BlankForOverwrite(int(w), int(h));
    if (scanlines)
        ReadScanlines(page, layout);
    else
        ReadRgba(page);

    TTiffPage result;
    result.page = std::move(page);
    float xr = 0, yr = 0;
    std::uint16_t unit = RESUNIT_INCH;
    // The resolution is set only when both values are present and positive and the unit is inch or
    // centimetre; otherwise the result keeps TTiffPage's defaults.
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr) && xr > 0 &&
        yr > 0 && unit != RESUNIT_NONE) {
        // Per centimetre becomes per inch: 118.11 pixels per centimetre give 300 dpi.
        const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        result.xDpi = double(xr) * scale;
        result.yDpi = double(yr) * scale;
    }
    return result;
}

void TTiffReader::TImpl::ReadScanlines(TVelDIB& page, const TRowLayout& layout)
{
    const tmsize_t lineBytes = TIFFScanlineSize(tif);
    // A zero or negative row size means libtiff could not work out the layout.
    if (lineBytes <= 0)
        ReadError(Cause(io, "bad row size"));
    std::vector<std::uint8_t> line(std::size_t(lineBytes) + 8);
    const int w = page.Width();
    for (int y = 0; y < page.Height(); ++y) {
        // Rows are asked for in order from 0, which libtiff's scanline reading of compressed
        // strips needs.
        if (TIFFReadScanline(tif, line.data(), std::uint32_t(y), 0) < 0)
            ReadError(Cause(io, "Read Error"));
        ConvertRow(layout, line.data(), page.MutableScanLine(y), w);
        ClearPadding(page, y);
    }
}

void TTiffReader::TImpl::ReadRgba(TVelDIB& page)
{
    char message[1024] = "";
    // Refuses layouts the RGBA interface cannot convert, with its reason in message.
    if (!TIFFRGBAImageOK(tif, message))
        ReadError(message);
    TIFFRGBAImage img{};
    if (!TIFFRGBAImageBegin(&img, tif, 1, message))
        ReadError(message);
    // Ends the RGBA image on every way out, exceptions from ReadError included.
    struct TEnd {
        TIFFRGBAImage& img;
        ~TEnd() { TIFFRGBAImageEnd(&img); }
    } end{img};
    // Asks for rows top-down, whatever the file's orientation.
    img.req_orientation = ORIENTATION_TOPLEFT;
    const int w = page.Width(), h = page.Height();
    // About 4 MiB of raster a band: a 5000-pixel row takes 20,000 bytes, so 209 rows go at once;
    // the band is at least 1 row and at most the page.
    const int band = int(std::clamp<std::int64_t>((std::int64_t(4) << 20) / (std::int64_t(w) * 4), 1, h));
    std::vector<std::uint32_t> raster(std::size_t(w) * std::size_t(band));
    for (int y0 = 0; y0 < h; y0 += band) {
        const int rows = std::min(band, h - y0);
        // row_offset picks the band's first row within the page.
        img.row_offset = y0;
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, raster.data(), std::uint32_t(w), std::uint32_t(rows)))
            ReadError(Cause(io, "Read Error"));
        for (int r = 0; r < rows; ++r) {
            const std::uint32_t* in = raster.data() + std::size_t(r) * std::size_t(w);
            std::uint8_t* out = page.MutableScanLine(y0 + r);
            for (int x = 0; x < w; ++x, out += 3) {
                // Each raster pixel is packed RGBA; alpha is dropped and the page gets blue,
                // green, red.
                out[0] = std::uint8_t(TIFFGetB(in[x]));
                out[1] = std::uint8_t(TIFFGetG(in[x]));
                out[2] = std::uint8_t(TIFFGetR(in[x]));
            }
            ClearPadding(page, y0 + r);
        }
    }
}

// ---------------------------------------------------------------------------
// Page tests

bool IsBilevelPage(const TVelDIB& page)
{
    // Any format other than 24-bit answers false without a look at the pixels.
    if (page.PixelFormat() != TPixelFormat::pf24Bit)
        return false;
    const std::size_t n = std::size_t(page.Width()) * 3;
    for (int y = 0; y < page.Height(); ++y) {
        const std::uint8_t* p = page.ScanLine(y);
        for (std::size_t i = 0; i < n; i += 3) {
            const unsigned v = p[i];
            // Each pixel must be pure black or pure white in all three channels; padding past the
            // last pixel is not looked at.
            if ((v != 0 && v != 255) || p[i + 1] != v || p[i + 2] != v)
                return false;
        }
    }
    return true;
}

bool IsGrayPage(const TVelDIB& page)
{
    if (page.PixelFormat() != TPixelFormat::pf24Bit)
        return false;
    const std::size_t n = std::size_t(page.Width()) * 3;
    for (int y = 0; y < page.Height(); ++y) {
        const std::uint8_t* p = page.ScanLine(y);
        // Gray means all three channels are equal in every pixel.
        for (std::size_t i = 0; i < n; i += 3)
            if (p[i] != p[i + 1] || p[i] != p[i + 2])
                return false;
    }
    return true;
}

namespace
{

// Bits of row y, 1 where the pixel's Luma is below 128 (black).
void BlackBits(const TVelDIB& page, int y, std::uint8_t* out)
{
    const int w = page.Width();
    const std::uint8_t* p = page.ScanLine(y);
    // Cleared first, so bits past the width in the last byte stay zero.
    std::memset(out, 0, std::size_t(w + 7) / 8);
    // The pixel's bytes are stored blue, green, red and reach LumaRGB as red, green, blue; a set
    // bit means black, most significant bit first.
    for (int x = 0; x < w; ++x, p += 3)
        if (LumaRGB(p[2], p[1], p[0]) < 128)
            out[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
}

void SetPageTags(TIFF* tif, int w, int h, TTiffWriter::TKind kind)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(h));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    switch (kind) {
    case TTiffWriter::TKind::Bilevel:
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        // Min-is-white makes a 1 bit black, which matches BlackBits.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        // A bilevel page is one strip, which WriteG4Strip writes as strip 0.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(h));
        break;
    case TTiffWriter::TKind::Gray:
    case TTiffWriter::TKind::Colour:
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, kind == TTiffWriter::TKind::Gray ? 1 : 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     kind == TTiffWriter::TKind::Gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        // AddPage sets the rows per strip for these kinds, since they depend on the width.
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        break;
    }
}

// The one strip of a bilevel page, G4-coded by libtiff.
void WriteG4Strip(TIFF* tif, const TVelDIB& page)
{
    const std::size_t rowBytes = std::size_t(page.Width() + 7) / 8;
    std::vector<std::uint8_t> bits(rowBytes * std::size_t(page.Height()));
    // Each worker fills its own rows of the bit buffer, so no two write the same bytes.
    ParallelRows(page.Height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            BlackBits(page, y, bits.data() + std::size_t(y) * rowBytes);
    });
    // libtiff G4-codes the whole page from the bits in one call.
    if (TIFFWriteEncodedStrip(tif, 0, bits.data(), tmsize_t(bits.size())) < 0)
        throw std::runtime_error("cannot code the page as CCITT G4");
}

} // namespace

std::vector<std::uint8_t> EncodeCcittG4(const TVelDIB& page)
{
    if (page.PixelFormat() != TPixelFormat::pf24Bit)
        throw EVelDIBBadDIBType("CCITT G4: page is not 24 bits per pixel");
    // A one-page TIFF is written into this vector, and the coded strip is then read back raw from
    // it.
    std::vector<std::uint8_t> file;
    TTiffIo io;
    io.out = &file;
    TIFF* tif = OpenTiff(io, "w");
    if (!tif)
        throw std::runtime_error("CCITT G4: " + Cause(io, "cannot start the coder"));
    // The handle is closed before any exception from the tags or the strip leaves.
    try {
        SetPageTags(tif, page.Width(), page.Height(), TTiffWriter::TKind::Bilevel);
        WriteG4Strip(tif, page);
    } catch (...) {
        TIFFClose(tif);
        throw;
    }
    // Writing the directory puts the strip and its byte count into the vector.
    if (!TIFFWriteDirectory(tif)) {
        TIFFClose(tif);
        throw std::runtime_error("CCITT G4: " + Cause(io, "cannot write"));
    }
    TIFFClose(tif);
    // Read the coded strip back out of the little file.
    TTiffIo in;
    in.data = file.data();
    in.size = file.size();
    // in.data points into file, which stays alive until the strip is copied out.
    TIFF* back = OpenTiff(in, "rm");
    if (!back)
        throw std::runtime_error("CCITT G4: " + Cause(in, "cannot read back"));
    std::uint64_t* counts = nullptr;
    std::vector<std::uint8_t> strip;
    // Strip 0 holds the whole page; a short raw read empties the strip, which the check below
    // turns into an error.
    if (TIFFGetField(back, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
        strip.resize(std::size_t(counts[0]));
        if (TIFFReadRawStrip(back, 0, strip.data(), tmsize_t(strip.size())) != tmsize_t(strip.size()))
            strip.clear();
    }
    TIFFClose(back);
    if (strip.empty())
        throw std::runtime_error("CCITT G4: " + Cause(in, "no coded data"));
    return strip;
}

TVelDIB DecodeCcitt(const std::uint8_t* data, std::size_t size, int width, int height, int k, bool byteAligned)
{
    if (width <= 0 || height <= 0)
        ReadError("Invalid Size");
    // Keeps the data plus the 134-byte header within the 32-bit size a TIFF can record.
    if (size > 0xFFFFFF00u)
        ReadError("fax data too large");
    // A little-endian TIFF around the data: one strip, white is zero.
    struct TEntry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    // Below zero k selects G4, zero selects one-dimensional G3, and above zero selects G3 with
    // two-dimensional rows through Group3Options.
    const bool g4 = k < 0;
    // The ten entries stand in ascending tag order, as a TIFF directory requires; type 3 is SHORT
    // and type 4 is LONG.
    std::vector<TEntry> entries = {
        {256, 4, std::uint32_t(width)},
        {257, 4, std::uint32_t(height)},
        {258, 3, 1},
        {259, 3, std::uint32_t(g4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3)},
        {262, 3, PHOTOMETRIC_MINISWHITE},
        {273, 4, 0}, // strip offset, below
        {277, 3, 1},
        {278, 4, std::uint32_t(height)},
        {279, 4, std::uint32_t(size)},
        {std::uint16_t(g4 ? 293 : 292), 4, std::uint32_t(!g4 && k > 0 ? GROUP3OPT_2DENCODING : 0)},
    };
    // The count (2 bytes), ten 12-byte entries and the next-directory offset (4 bytes) make 126
    // bytes, so after the 8-byte header the data starts at 134.
    const std::uint32_t ifdBytes = 2 + 12 * std::uint32_t(entries.size()) + 4;
    const std::uint32_t dataAt = 8 + ifdBytes;
    entries[5].value = dataAt;
    std::vector<std::uint8_t> tiff(dataAt + size);
    auto put16 = [&](std::size_t at, std::uint32_t v) {
        tiff[at] = std::uint8_t(v);
        tiff[at + 1] = std::uint8_t(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    // "II" marks little-endian, 42 is the TIFF magic number, and 8 is the first directory's
    // offset.
    tiff[0] = tiff[1] = 'I';
    put16(2, 42);
    put32(4, 8);
    put16(8, std::uint32_t(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = 10 + 12 * i;
        put16(at, entries[i].tag);
        put16(at + 2, entries[i].type);
        put32(at + 4, 1);
        // A SHORT value fills the first two bytes of the value field; the other two stay zero from
        // the vector's initialisation.
        if (entries[i].type == 3)
            put16(at + 8, entries[i].value);
        else
            put32(at + 8, entries[i].value);
    }
    // No next directory, so there is a single page.
    put32(10 + 12 * entries.size(), 0);
    if (size)
        std::memcpy(tiff.data() + dataAt, data, size);
    // The reader borrows tiff, which lives until the page has been read.
    TTiffReader reader(tiff.data(), tiff.size());
    // Byte-aligned rows reach libtiff as FAXMODE_BYTEALIGN through faxMode, which Read applies.
    if (byteAligned)
        reader.impl_->faxMode = FAXMODE_BYTEALIGN;
    return reader.ReadPage(0).page;
}

// ---------------------------------------------------------------------------
// Writing

namespace
{

// Rows a Deflate strip holds: about 256 KiB of samples.
int DeflateStripRows(int w, int spp)
{
    // Example: a 2480-pixel RGB row holds 7440 samples, so 262,144 / 7440 gives 35 rows a strip;
    // always between 1 and 65535.
    return int(std::clamp<std::int64_t>((std::int64_t(256) << 10) / (std::int64_t(w) * spp), 1, 65535));
}

// Owns a libdeflate compressor and frees it on every way out.
struct TCompressor {
    libdeflate_compressor* c;
    explicit TCompressor(int level) : c(libdeflate_alloc_compressor(level))
    {
        if (!c)
            throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
    }
    ~TCompressor() { libdeflate_free_compressor(c); }
    TCompressor(const TCompressor&) = delete;
    TCompressor& operator=(const TCompressor&) = delete;
};

// The strips of a gray or colour page: 8-bit samples, horizontal predictor,
// zlib streams, compressed on every core.
std::vector<std::vector<std::uint8_t>> DeflateStrips(const TVelDIB& page, bool gray, int rowsPerStrip, int level)
{
    const int w = page.Width(), h = page.Height();
    const int spp = gray ? 1 : 3;
    const int strips = (h + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<std::vector<std::uint8_t>> out(static_cast<std::size_t>(strips));
    ParallelRows(
        strips,
        [&](int s0, int s1) {
            // Each worker makes its own compressor, because one libdeflate compressor must not be
            // shared between threads.
            TCompressor z(level);
            std::vector<std::uint8_t> raw;
            for (int s = s0; s < s1; ++s) {
                const int y0 = s * rowsPerStrip, y1 = std::min(h, y0 + rowsPerStrip);
                const std::size_t rowLen = std::size_t(w) * std::size_t(spp);
                // Each strip's rows are rebuilt as samples in file order: R, G, B, or a single
                // Luma value for gray.
                raw.resize(rowLen * std::size_t(y1 - y0));
                for (int y = y0; y < y1; ++y) {
                    const std::uint8_t* p = page.ScanLine(y);
                    std::uint8_t* r = raw.data() + std::size_t(y - y0) * rowLen;
                    if (gray) {
                        for (int x = 0; x < w; ++x, p += 3)
                            r[x] = std::uint8_t(LumaRGB(p[2], p[1], p[0]));
                    } else {
                        for (int x = 0; x < w; ++x, p += 3) {
                            r[3 * x] = p[2];
                            r[3 * x + 1] = p[1];
                            r[3 * x + 2] = p[0];
                        }
                    }
                    // Walked from the right, so each difference uses its left neighbour's original
                    // value: samples 10, 12, 15 become 10, 2, 3, modulo 256, as the horizontal
                    // predictor tag declares.
                    for (std::size_t i = rowLen; i-- > std::size_t(spp);) // horizontal differences
                        r[i] = std::uint8_t(r[i] - r[i - std::size_t(spp)]);
                }
                std::vector<std::uint8_t>& o = out[std::size_t(s)];
                // Sized to libdeflate's bound and then trimmed to the real length; a result of 0
                // means the data did not fit.
                o.resize(libdeflate_zlib_compress_bound(z.c, raw.size()));
                const std::size_t n = libdeflate_zlib_compress(z.c, raw.data(), raw.size(), o.data(), o.size());
                if (n == 0)
                    throw EVelDIBCompressionFailed("Write Image (TIFF): Write Error");
                o.resize(n);
            }
        },
        1);
    return out;
}

} // namespace

struct TTiffWriter::TImpl {
    TReplacingFile file;
    TTiffIo io;
    TIFF* tif = nullptr;
    QByteArray documentName;
    int level;
    int pages = 0;
    bool broken = false;

    // The Deflate level is clamped to 1 to 12, libdeflate's range.
    TImpl(const QString& path, const QString& name, int deflateLevel)
        : file(path), documentName(name.toUtf8()), level(std::clamp(deflateLevel, 1, 12))
    {
        // libtiff writes through pwrite on the temporary file's descriptor.
        io.fd = file.Descriptor();
        tif = OpenTiff(io, "w");
        if (!tif)
            throw std::runtime_error("Write Image (TIFF): " + Cause(io, "cannot start the writer"));
    }
    ~TImpl()
    {
        if (tif)
            TIFFCleanup(tif); // nothing more is written; the file goes away
    }
    // Marks the writer broken, so later calls to AddPage and Finish refuse.
    [[noreturn]] void Fail(const char* what)
    {
        broken = true;
        throw std::runtime_error(std::string("Write Image (TIFF): ") + Cause(io, what));
    }
};

TTiffWriter::TTiffWriter(const QString& path, const QString& documentName, int deflateLevel)
    : impl_(std::make_unique<TImpl>(path, documentName, deflateLevel))
{
}

TTiffWriter::~TTiffWriter() = default;

int TTiffWriter::Pages() const
{
    return impl_->pages;
}

void TTiffWriter::AddPage(const TVelDIB& page, TKind kind, double xDpi, double yDpi)
{
    TImpl& m = *impl_;
    // After any failure the file is in an unknown state, so every later call is refused.
    if (m.broken || !m.tif)
        throw std::runtime_error("Write Image (TIFF): the writer has failed before");
    if (page.PixelFormat() != TPixelFormat::pf24Bit)
        throw EVelDIBBadDIBType("Write Image (TIFF): page is not 24 bits per pixel");
    TIFF* tif = m.tif;
    const int w = page.Width(), h = page.Height();
    // Compressed before any tag is set, so a failure leaves no half page.
    std::vector<std::vector<std::uint8_t>> strips;
    // A bilevel page is one strip; gray and colour use DeflateStripRows, capped at the page
    // height.
    int rowsPerStrip = h;
    if (kind != TKind::Bilevel) {
        rowsPerStrip = std::min(h, DeflateStripRows(w, kind == TKind::Gray ? 1 : 3));
        // Runs before the try below, so a failure here throws before any tag is set and does not
        // mark the writer broken.
        strips = DeflateStrips(page, kind == TKind::Gray, rowsPerStrip, m.level);
    }
    SetPageTags(tif, w, h, kind);
    if (kind != TKind::Bilevel)
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(rowsPerStrip));
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    // Page numbers count from 0 and are capped at 65535; the total is given as 0.
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, std::uint16_t(std::min(m.pages, 65535)), std::uint16_t(0));
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "Korvane");
    if (!m.documentName.isEmpty())
        TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, m.documentName.constData());
    if (xDpi > 0 && yDpi > 0) {
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(xDpi));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(yDpi));
    }
    try {
        if (kind == TKind::Bilevel) {
            WriteG4Strip(tif, page);
        } else {
            // The strips are already compressed, so they go in raw, and libtiff only places them
            // and records their sizes.
            for (std::size_t s = 0; s < strips.size(); ++s)
                if (TIFFWriteRawStrip(tif, std::uint32_t(s), strips[s].data(), tmsize_t(strips[s].size())) < 0)
                    m.Fail("Write Error");
        }
    } catch (const std::runtime_error&) {
        // A failure while the page's data is written, from libtiff or from WriteG4Strip, marks the
        // writer broken.
        m.broken = true;
        throw;
    }
    // Ends the page's directory, so the next AddPage starts a new one.
    if (!TIFFWriteDirectory(tif))
        m.Fail("Write Error");
    ++m.pages;
}

void TTiffWriter::Finish()
{
    TImpl& m = *impl_;
    if (m.broken || !m.tif)
        throw std::runtime_error("Write Image (TIFF): the writer has failed before");
    // A TIFF with no page is refused, and nothing replaces the target.
    if (m.pages == 0)
        throw std::runtime_error("Write Image (TIFF): no pages to write");
    // TIFFClose writes what libtiff still holds; tif is cleared so the destructor does not clean
    // it up again.
    TIFFClose(m.tif);
    m.tif = nullptr;
    // Write failures reach libtiff only as short counts, so io.error is checked before the file
    // replaces its target.
    if (!m.io.error.empty())
        m.Fail("Write Error");
    m.file.Commit();
}
