// BMP reading and writing of TVelDIB, and the exchange with decoded bitmaps.
//
// The reader works on one memory buffer (the file read up to its size field) and
// refuses a file before allocating anything the file cannot justify:
//   - width and height must stay within kMaxImageSide and kMaxImagePixels;
//   - uncompressed data: every row the header declares must be present, both
//     within the pixel data size (file size field - offset field) and within
//     the bytes actually in the file, so the store is never larger than the
//     file (16/32-bit rows become 24-bit rows: at most 1.5 times the data);
//   - RLE data: the whole declared pixel data must be in the file, and the
//     image may hold at most kRlePixelsPerByte pixels per byte of RLE data
//     plus kRleFreePixels.  An encoded run gives at most 255 pixels for two
//     bytes, and an encoder that writes every row (with end-of-line escapes)
//     stays below 128 pixels a byte even on a blank page; only files that skip
//     most of the image with delta or end-of-bitmap escapes are refused.
// A refused file raises an EVelDIBError and leaves the image unchanged.
#include "image/VelDIB.h"

#include "image/VelDIBStore.h"
#include "platform/FileNames.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>

namespace
{

constexpr std::int64_t kRlePixelsPerByte = 128;
constexpr std::int64_t kRleFreePixels = std::int64_t(1) << 20;

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kCoreHeaderSize = 12;

inline std::uint16_t U16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}
inline std::uint32_t U32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline void Put16(std::uint8_t*& p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p += 2;
}
inline void Put32(std::uint8_t*& p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
    p += 4;
}

[[noreturn]] void Truncated()
{
    throw EVelDIBInvalidDIBFile("TVelInternalDIB.LoadFromStream: Unexpected End of File");
}

// One channel of a 16/32-bit pixel: the masked bits moved so that the mask's
// top bit lands on bit 7, then scaled by 255 / (moved mask).
struct TChannel {
    std::uint32_t mask = 0;
    int shift = 0; // > 0: right, < 0: left
    std::uint32_t moved = 0;

    explicit TChannel(std::uint32_t m) : mask(m)
    {
        int top = 31;
        while (!(m & (std::uint32_t(1) << top)))
            --top;
        shift = top - 7;
        moved = Move(m);
    }
    std::uint32_t Move(std::uint32_t v) const { return shift >= 0 ? v >> shift : v << -shift; }
    std::uint8_t operator()(std::uint32_t pixel) const { return std::uint8_t(Move(pixel & mask) * 255 / moved); }
};

struct THeader {
    std::int64_t width = 0, height = 0;
    int bitCount = 0;
    std::uint32_t compression = BI_RGB;
    std::uint32_t sizeImage = 0;
    int xPels = 0, yPels = 0;
    std::uint32_t colorsUsed = 0, colorsImportant = 0;
    std::uint32_t masks[3] = {0, 0, 0};
    bool hasMasks = false;
    std::vector<TRGBQuad> palette;
    std::int64_t tableEnd = 0; // file position after header, masks and the whole colour table
};

THeader ReadHeader(const std::uint8_t* d, std::size_t n)
{
    THeader h;
    if (n < kFileHeaderSize + 4)
        Truncated();
    const std::uint32_t hdrSize = U32(d + kFileHeaderSize);
    const std::uint8_t* ih = d + kFileHeaderSize;
    if (hdrSize == kInfoHeaderSize) {
        if (n < kFileHeaderSize + kInfoHeaderSize)
            Truncated();
        h.width = std::int32_t(U32(ih + 4));
        h.height = std::int32_t(U32(ih + 8));
        h.bitCount = U16(ih + 14);
        h.compression = U32(ih + 16);
        h.sizeImage = U32(ih + 20);
        h.xPels = std::int32_t(U32(ih + 24));
        h.yPels = std::int32_t(U32(ih + 28));
        h.colorsUsed = U32(ih + 32);
        h.colorsImportant = U32(ih + 36);
        switch (h.bitCount) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            throw EVelDIBInvalidDIB("TVelInternalDIB.LoadFromStream: Invalid BitCout");
        }
        if (h.colorsUsed == 0 && h.bitCount <= 8)
            h.colorsUsed = 1u << h.bitCount;
        std::size_t pos = kFileHeaderSize + kInfoHeaderSize;
        if (h.compression == BI_BITFIELDS) {
            if (n < pos + 12)
                Truncated();
            for (int k = 0; k < 3; ++k)
                h.masks[k] = U32(d + pos + 4 * std::size_t(k));
            h.hasMasks = true;
            pos += 12;
        }
        const std::size_t stored = std::min<std::uint32_t>(h.colorsUsed, 256);
        if (n < pos + 4 * stored)
            Truncated();
        h.palette.resize(stored);
        if (stored > 0)
            std::memcpy(h.palette.data(), d + pos, 4 * stored);
        h.tableEnd = std::int64_t(pos) + 4 * std::int64_t(h.colorsUsed);
    } else if (hdrSize == kCoreHeaderSize) {
        if (n < kFileHeaderSize + kCoreHeaderSize)
            Truncated();
        h.width = U16(ih + 4);
        h.height = U16(ih + 6);
        h.bitCount = U16(ih + 10);
        if (h.bitCount != 1 && h.bitCount != 4 && h.bitCount != 8 && h.bitCount != 24)
            throw EVelDIBInvalidDIB("TVelInternalDIB.LoadFromStream: Invalid BitCount");
        h.colorsUsed = h.bitCount == 24 ? 0 : 1u << h.bitCount;
        h.xPels = h.yPels = 3780;
        const std::size_t pos = kFileHeaderSize + kCoreHeaderSize;
        if (n < pos + 3 * std::size_t(h.colorsUsed))
            Truncated();
        h.palette.resize(h.colorsUsed);
        for (std::size_t i = 0; i < h.colorsUsed; ++i) {
            const std::uint8_t* e = d + pos + 3 * i;
            h.palette[i] = TRGBQuad{e[0], e[1], e[2], 0};
        }
        h.tableEnd = std::int64_t(pos) + 3 * std::int64_t(h.colorsUsed);
    } else {
        throw EVelDIBInvalidDIB("TVelInternalDIB.LoadFromStream: Invalid Bitmap Header Size");
    }
    return h;
}

std::shared_ptr<TVelDIB::Store> ParseBmp(const std::uint8_t* d, std::size_t n)
{
    if (n < 2 || d[0] != 0x42 || d[1] != 0x4D)
        throw EVelDIBInvalidDIBFile("TVelInternalDIB.LoadFromFile: File type is invalid");
    if (n < kFileHeaderSize)
        Truncated();
    const std::uint32_t bfSize = U32(d + 2);
    const std::uint32_t bfOffBits = U32(d + 10);
    THeader h = ReadHeader(d, n);

    if (std::int64_t(bfOffBits) < h.tableEnd)
        throw EVelDIBInvalidDIB("TVelInternalDIB.LoadFromFile: bfOffBits is too small");
    if (h.width <= 0 || h.height == 0)
        throw EVelDIBInvalidDIB("TVelInternalDIB.LoadFromStream: Invalid Width or Height");

    // Depth and compression must agree; anything else is not a picture this
    // type can hold.
    const bool compressionOk = h.compression == BI_RGB || (h.compression == BI_RLE8 && h.bitCount == 8) ||
                               (h.compression == BI_RLE4 && h.bitCount == 4) ||
                               (h.compression == BI_BITFIELDS && (h.bitCount == 16 || h.bitCount == 32));
    if (!compressionOk)
        throw EVelDIBInvalidDIB("TVelInternalDIB.LoadFromStream: Invalid Compression");

    const std::int64_t absHeight = h.height < 0 ? -h.height : h.height;
    if (h.width > kMaxImageSide || absHeight > kMaxImageSide || h.width * absHeight > kMaxImagePixels)
        throw EVelDIBInvalidDIB("TVelInternalDIB.LoadFromStream: Image is Too Large (" +
                                ImageSizeAndLimits(h.width, absHeight) + ")");

    if (bfSize < bfOffBits)
        throw EVelDIBInvalidDIB("TVelInternalDIB.LoadFromStream: Invalid Pixel Data Size");
    const std::int64_t dataSize = std::int64_t(bfSize) - bfOffBits;
    const std::int64_t available = bfOffBits < n ? std::int64_t(n) - bfOffBits : 0;
    const std::uint8_t* pixels = d + std::min<std::size_t>(bfOffBits, n);
    const int width = int(h.width);
    const int height = int(h.height);

    auto s = std::make_shared<TVelDIB::Store>();
    s->width = width;
    s->height = height;
    s->xPelsPerMeter = h.xPels != 0 ? h.xPels : 3780;
    s->yPelsPerMeter = h.yPels != 0 ? h.yPels : 3780;
    s->colorsUsed = int(h.palette.size());
    s->colorsImportant = h.colorsImportant <= 256 ? int(h.colorsImportant) : 0;
    s->palette = std::move(h.palette);

    if (h.compression == BI_RLE8 || h.compression == BI_RLE4) {
        if (available < dataSize)
            throw EVelDIBInvalidDIB("TVelInternalDIB.LoadFromStream: Pixel Data is Too Short");
        if (h.width * absHeight > kRlePixelsPerByte * dataSize + kRleFreePixels)
            throw EVelDIBInvalidDIB("TVelInternalDIB.LoadFromStream: Image is Too Large for its RLE Data");
        s->bitCount = std::uint16_t(h.bitCount);
        s->compression = h.compression;
        s->sizeImage = std::uint32_t(dataSize);
        s->bits.assign(pixels, pixels + dataSize);
        return s;
    }

    const std::int64_t srcRowBytes = RowBytesFor(width, h.bitCount);
    const std::int64_t need = srcRowBytes * absHeight;
    if (dataSize < need || available < need)
        throw EVelDIBInvalidDIB("TVelInternalDIB.LoadFromStream: Pixel Data is Too Short");

    if (h.bitCount != 16 && h.bitCount != 32) {
        s->bitCount = std::uint16_t(h.bitCount);
        s->sizeImage = h.sizeImage == 0 ? 0 : std::uint32_t(need);
        s->bits.assign(pixels, pixels + need);
        return s;
    }

    // 16 and 32 bits become 24 bits, row by row.
    std::uint32_t masks[3];
    if (h.hasMasks) {
        std::copy(h.masks, h.masks + 3, masks);
    } else if (h.bitCount == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else {
        masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
    }
    if (masks[0] == 0 || masks[1] == 0 || masks[2] == 0)
        throw EVelDIBInvalidDIB("TVelInternalDIB.LoadFromStream: Invalid Masks");
    const TChannel red(masks[0]), green(masks[1]), blue(masks[2]);
    s->bitCount = 24;
    s->AllocateBits();
    const int dstRowBytes = s->RowBytes();
    for (std::int64_t i = 0; i < absHeight; ++i) {
        const std::uint8_t* src = pixels + i * srcRowBytes;
        std::uint8_t* dst = s->bits.data() + i * dstRowBytes;
        if (h.bitCount == 16) {
            for (int x = 0; x < width; ++x, src += 2, dst += 3) {
                const std::uint32_t v = U16(src);
                dst[0] = blue(v), dst[1] = green(v), dst[2] = red(v);
            }
        } else {
            for (int x = 0; x < width; ++x, src += 4, dst += 3) {
                const std::uint32_t v = U32(src);
                dst[0] = blue(v), dst[1] = green(v), dst[2] = red(v);
            }
        }
    }
    return s;
}

} // namespace

// ---------------------------------------------------------------------------

void TVelDIB::LoadFromMemory(const std::uint8_t* data, std::size_t size)
{
    try {
        store_ = ParseBmp(data, size);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
    }
}

namespace
{

// Reads a BMP file's bytes from a source with read(buffer, n) -> bytes read:
// the file header first, then up to the file size field and no further
// (nothing past it is ever needed: the pixel data ends there).
template <class Read> std::vector<std::uint8_t> ReadBmpBytes(Read read, std::int64_t sizeHint)
{
    std::vector<std::uint8_t> buf(kFileHeaderSize);
    buf.resize(read(buf.data(), buf.size()));
    if (buf.size() < kFileHeaderSize || buf[0] != 0x42 || buf[1] != 0x4D)
        return buf;
    std::size_t limit = std::max<std::size_t>(U32(buf.data() + 2), kFileHeaderSize);
    if (sizeHint >= 0) { // a real file size: the bytes are there, take them in one piece
        limit = std::min(limit, std::max<std::size_t>(std::size_t(sizeHint), kFileHeaderSize));
        try {
            buf.reserve(limit);
        } catch (const std::bad_alloc&) {
            throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
        }
    }
    constexpr std::size_t kChunk = std::size_t(64) << 20;
    while (buf.size() < limit) {
        const std::size_t at = buf.size();
        try {
            buf.resize(std::min(limit, at + kChunk));
        } catch (const std::bad_alloc&) {
            throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
        }
        const std::size_t got = read(buf.data() + at, buf.size() - at);
        buf.resize(at + got);
        if (got == 0)
            break;
    }
    return buf;
}

} // namespace

void TVelDIB::LoadFromStream(std::istream& s)
{
    const std::vector<std::uint8_t> buf = ReadBmpBytes(
        [&s](std::uint8_t* to, std::size_t n) {
            s.read(reinterpret_cast<char*>(to), std::streamsize(n));
            return std::size_t(s.gcount());
        },
        -1);
    LoadFromMemory(buf.data(), buf.size());
}

// The file is read into memory rather than mapped: a file cut short by
// another program while it is read must give an error, not a bus fault.
void TVelDIB::LoadFromFile(const QString& path)
{
    QFile f;
    QString why;
    if (!OpenForReading(f, path, &why))
        throw EVelDIBInvalidDIBFile(
            QStringLiteral("TVelDIB.LoadFromFile: Cannot open %1: %2").arg(DisplayFileName(path), why).toStdString());
    const std::vector<std::uint8_t> buf = ReadBmpBytes(
        [&f](std::uint8_t* to, std::size_t n) {
            const qint64 got = f.read(reinterpret_cast<char*>(to), qint64(n));
            return got > 0 ? std::size_t(got) : std::size_t(0);
        },
        f.size());
    LoadFromMemory(buf.data(), buf.size());
}

namespace
{

// The file header, info header and colour table of the BMP file of s; the
// pixel bytes follow them unchanged.
std::vector<std::uint8_t> BmpHeaders(const TVelDIB::Store& s)
{
    const std::size_t colors = std::size_t(s.colorsUsed);
    const std::size_t offset = 54 + 4 * colors;
    const std::size_t total = offset + s.bits.size();
    if (total > 0xFFFFFFFFu)
        throw EVelDIBInvalidDIB("TVelDIB.SaveToStream: Image is Too Large for a BMP File");
    std::vector<std::uint8_t> out(offset);
    std::uint8_t* p = out.data();
    *p++ = 0x42;
    *p++ = 0x4D;
    Put32(p, std::uint32_t(total));
    Put16(p, 0);
    Put16(p, 0);
    Put32(p, std::uint32_t(offset));
    Put32(p, 40);
    Put32(p, std::uint32_t(s.width));
    Put32(p, std::uint32_t(s.height));
    Put16(p, s.planes);
    Put16(p, s.bitCount);
    Put32(p, s.compression);
    Put32(p, s.sizeImage);
    Put32(p, std::uint32_t(s.xPelsPerMeter));
    Put32(p, std::uint32_t(s.yPelsPerMeter));
    Put32(p, std::uint32_t(s.colorsUsed));
    Put32(p, std::uint32_t(s.colorsImportant));
    for (std::size_t i = 0; i < colors; ++i, p += 4) {
        const TRGBQuad q = i < s.palette.size() ? s.palette[i] : TRGBQuad{};
        p[0] = q.rgbBlue, p[1] = q.rgbGreen, p[2] = q.rgbRed, p[3] = 0;
    }
    return out;
}

} // namespace

std::vector<std::uint8_t> TVelDIB::SaveToMemory() const
{
    const Store& s = *store_;
    std::vector<std::uint8_t> out = BmpHeaders(s);
    try {
        out.insert(out.end(), s.bits.begin(), s.bits.end());
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
    }
    return out;
}

// Headers, then the pixel bytes straight from the store: a page of gigabytes
// is written without a second copy of itself.
void TVelDIB::SaveToStream(std::ostream& s) const
{
    const std::vector<std::uint8_t> headers = BmpHeaders(*store_);
    s.write(reinterpret_cast<const char*>(headers.data()), std::streamsize(headers.size()));
    if (!store_->bits.empty())
        s.write(reinterpret_cast<const char*>(store_->bits.data()), std::streamsize(store_->bits.size()));
    if (!s)
        throw EVelDIBError("TVelDIB.SaveToStream: Write Error");
}

void TVelDIB::SaveToFile(const QString& path) const
{
    const std::vector<std::uint8_t> bytes = SaveToMemory();
    TSaveTarget target(path);
    QSaveFile f(target.QtPath());
    const auto fail = [&](const QString& why) {
        throw EVelDIBError(QStringLiteral("TVelDIB.SaveToFile: Cannot write %1: %2").arg(path, why).toStdString());
    };
    // Unbuffered: a short write must show here, QSaveFile::commit does not
    // notice a failure while flushing its own buffer.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(f.errorString());
    if (f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size())) {
        const QString why = f.errorString();
        f.cancelWriting();
        fail(why);
    }
    if (!f.commit())
        fail(f.errorString());
    if (QString why; !target.Finish(&why))
        fail(why);
}

// ---------------------------------------------------------------------------
// Decoded bitmaps (top-down rows) in and out.

void TVelDIB::Assign(const TDecodedBitmap& bmp)
{
    const int bpp = bmp.bitsPerPixel;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        throw EVelDIBInvalidDIBPara("TVelDIB.Assign: Invalid BitCount");
    if (bmp.width <= 0 || bmp.height <= 0)
        throw EVelDIBInvalidDIBPara("TVelDIB.Assign: Invalid Width or Height");
    CheckImageSize(bmp.width, bmp.height);
    const std::size_t srcStride = std::size_t(bmp.Stride());
    if (bmp.bits.size() < srcStride * std::size_t(bmp.height))
        throw EVelDIBInvalidDIBPara("TVelDIB.Assign: Pixel Data is Too Short");

    const int bitCount = bpp == 16 || bpp == 32 ? 24 : bpp;
    std::size_t colors = std::min<std::size_t>(bmp.palette.size(), 256);
    if (colors == 0 && bitCount <= 8)
        colors = std::size_t(1) << bitCount;
    std::shared_ptr<Store> s;
    try {
        s = Store::MakeBlank(bmp.width, bmp.height, bitCount, int(colors));
        std::copy_n(bmp.palette.begin(), std::min(colors, bmp.palette.size()), s->palette.begin());
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
    }
    const TChannel red(0x7C00), green(0x03E0), blue(0x001F);
    const std::size_t rowBytes = std::size_t(s->RowBytes());
    for (int y = 0; y < bmp.height; ++y) {
        const std::uint8_t* src = bmp.bits.data() + std::size_t(y) * srcStride;
        std::uint8_t* dst = s->Row(y);
        if (bpp == 16) {
            for (int x = 0; x < bmp.width; ++x, src += 2, dst += 3) {
                const std::uint32_t v = U16(src);
                dst[0] = blue(v), dst[1] = green(v), dst[2] = red(v);
            }
        } else if (bpp == 32) {
            for (int x = 0; x < bmp.width; ++x, src += 4, dst += 3)
                dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
        } else {
            std::memcpy(dst, src, rowBytes);
        }
    }
    store_ = std::move(s);
}

void TVelDIB::AssignTo(TDecodedBitmap& bmp) const
{
    const Store& s = *store_;
    TDecodedBitmap out;
    out.width = s.width;
    out.height = s.AbsHeight();
    out.bitsPerPixel = s.bitCount;
    out.palette = s.palette;
    std::vector<std::uint8_t> expanded;
    if (s.compression != BI_RGB)
        expanded = ExpandedBits(s);
    const std::uint8_t* plain = s.compression != BI_RGB ? expanded.data() : s.bits.data();
    const std::size_t rowBytes = std::size_t(s.RowBytes());
    out.bits.resize(rowBytes * std::size_t(out.height));
    for (int y = 0; y < out.height; ++y) {
        const int stored = s.height > 0 ? out.height - 1 - y : y;
        std::memcpy(out.bits.data() + std::size_t(y) * rowBytes, plain + std::size_t(stored) * rowBytes, rowBytes);
    }
    bmp = std::move(out);
}
