// PNG reading through libpng and PNG writing with zlib.
//
// Reading: libpng leaves a failed call through longjmp, so every libpng call
// sits in ProtectedDecode, which holds only plain C data; its result is turned
// into an exception by the C++ caller.  Before libpng sees the file, the chunk
// list is walked once to check the header and to bound the picture by the
// amount of compressed data the file really holds.
//
// Writing: the chunks are assembled here so that the image data can be
// deflated (by libdeflate, about three times zlib's speed at the same level
// and a little smaller) in slices on several threads into one zlib stream.
#include "image/ImageFiles.h"
#include "image/ImageFilesInternal.h"
#include "image/ParallelRows.h"
#include "image/VelDIBStore.h"

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

namespace
{

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t ReadBE32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void PutBE32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// The reader's one failure text, with the cause after it.
[[noreturn]] void ReadError(const char* reason)
{
    throw EVelDIBInvalidDIBFile(std::string("Read Image (PNG): Read Error (") + reason + ")");
}

// Deflate never expands more than 1032:1: a length-258 match costs at least
// one bit for the length code and one for the distance code.
constexpr std::int64_t kDeflateMaxRatio = 1032;

// Walks the chunk list: checks the header fields and refuses a picture that is
// larger than the limits or than the compressed data present could describe.
void CheckPngChunks(const std::uint8_t* data, std::size_t size)
{
    std::size_t pos = 8;
    bool haveIhdr = false;
    std::uint32_t width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    std::int64_t idatBytes = 0;
    while (size - pos >= 8) {
        const std::uint32_t len = ReadBE32(data + pos);
        const std::uint8_t* type = data + pos + 4;
        const std::uint8_t* body = data + pos + 8;
        const std::size_t avail = size - pos - 8;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (haveIhdr)
                throw EVelDIBInvalidDIBFile("Read Header(PNG): appear two IHDR");
            haveIhdr = true;
            if (len != 13 || avail < 13)
                ReadError("IHDR: bad length");
            width = ReadBE32(body);
            height = ReadBE32(body + 4);
            bitDepth = body[8];
            colorType = body[9];
            bool depthOk = false;
            switch (colorType) {
            case 0:
                depthOk = bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
                break;
            case 3:
                depthOk = bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
                break;
            case 2:
            case 4:
            case 6:
                depthOk = bitDepth == 8 || bitDepth == 16;
                break;
            default:
                break;
            }
            if (!depthOk)
                throw EVelDIBInvalidDIBFile("Read Header(PNG): Error ColorType");
            if (body[10] != 0)
                throw EVelDIBInvalidDIBFile("Read Header(PNG): not support Compression");
            if (body[11] != 0)
                throw EVelDIBInvalidDIBFile("Read Header(PNG): not supprt Filter");
            if (body[12] > 1)
                throw EVelDIBInvalidDIBFile("Read Header(PNG): not interlace type");
            if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
                throw EVelDIBInvalidDIBFile("Read Header(PNG): Invalid Size");
            if (width > std::uint32_t(kMaxImageSide) || height > std::uint32_t(kMaxImageSide) ||
                std::int64_t(width) * height > kMaxImagePixels)
                throw EVelDIBInvalidDIBFile("PNG: image too large (" + ImageSizeAndLimits(width, height) + ")");
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            idatBytes += std::int64_t(std::min<std::size_t>(len, avail));
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        if (std::size_t(len) + 4 > avail)
            break; // truncated: libpng reports it
        pos += 12 + std::size_t(len);
    }
    if (!haveIhdr)
        ReadError("no IHDR chunk");
    if (idatBytes == 0)
        ReadError("no image data");
    // The raw (filtered) data holds at least width x height x bits per pixel
    // (interlaced or not); deflate can describe at most 1032 bytes per byte.
    const int channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    const std::int64_t rawBits = std::int64_t(width) * height * channels * bitDepth;
    if (rawBits / 8 > idatBytes * kDeflateMaxRatio)
        throw EVelDIBInvalidDIBFile("PNG: declared size " + std::to_string(width) + " x " + std::to_string(height) +
                                    " is more than the file can hold");
}

// ---------------------------------------------------------------------------
// Decoding

struct TPngDecode {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    png_structp png;
    png_infop info;
    char message[200];
    // header results
    png_uint_32 width, height;
};

void PngErrorFn(png_structp png, png_const_charp msg)
{
    auto* d = static_cast<TPngDecode*>(png_get_error_ptr(png));
    std::snprintf(d->message, sizeof d->message, "%s", msg ? msg : "");
    png_longjmp(png, 1);
}

void PngWarningFn(png_structp, png_const_charp) {}

void PngReadFn(png_structp png, png_bytep out, png_size_t length)
{
    auto* d = static_cast<TPngDecode*>(png_get_io_ptr(png));
    if (length > d->size - d->pos)
        png_error(png, "the file ends early");
    std::memcpy(out, d->data + d->pos, length);
    d->pos += length;
}

// Reads the header and sets up the transformations to 8-bit B,G,R rows.
bool ProtectedReadHeader(TPngDecode* d)
{
    if (setjmp(png_jmpbuf(d->png)))
        return false;
    png_structp png = d->png;
    png_infop info = d->info;
    png_set_read_fn(png, d, PngReadFn);
    png_set_user_limits(png, png_uint_32(kMaxImageSide), png_uint_32(kMaxImageSide));
    png_read_info(png, info);
    d->width = png_get_image_width(png, info);
    d->height = png_get_image_height(png, info);
    const int colorType = png_get_color_type(png, info);
    png_set_strip_16(png); // keep the high byte
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    png_set_strip_alpha(png); // alpha (and a palette's tRNS) is not blended
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(d->width) * 3 || png_get_channels(png, info) != 3) {
        std::snprintf(d->message, sizeof d->message, "unexpected row layout");
        return false;
    }
    return true;
}

bool ProtectedReadImage(TPngDecode* d, png_bytep* rows)
{
    if (setjmp(png_jmpbuf(d->png)))
        return false;
    png_read_image(d->png, rows);
    png_read_end(d->png, nullptr);
    return true;
}

struct TPngDecodeHolder {
    TPngDecode d{};
    TPngDecodeHolder(const std::uint8_t* data, std::size_t size)
    {
        d.data = data;
        d.size = size;
        d.pos = 0;
        d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, PngErrorFn, PngWarningFn);
        if (!d.png)
            throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
        d.info = png_create_info_struct(d.png);
        if (!d.info) {
            png_destroy_read_struct(&d.png, nullptr, nullptr);
            throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
        }
    }
    ~TPngDecodeHolder() { png_destroy_read_struct(&d.png, &d.info, nullptr); }
    TPngDecodeHolder(const TPngDecodeHolder&) = delete;
    TPngDecodeHolder& operator=(const TPngDecodeHolder&) = delete;
};

} // namespace

TVelDIB DecodePngMemory(const std::uint8_t* data, std::size_t size)
{
    if (size < 8 || std::memcmp(data, kPngSignature, 8) != 0)
        throw EVelDIBInvalidDIBFile("PNG LoadStream: Not PNG Format");
    CheckPngChunks(data, size);
    TPngDecodeHolder h(data, size);
    if (!ProtectedReadHeader(&h.d))
        ReadError(h.d.message);
    auto store = TVelDIB::Store::MakeBlank(int(h.d.width), int(h.d.height), 24, 0);
    std::vector<png_bytep> rows(h.d.height);
    for (int y = 0; y < int(h.d.height); ++y)
        rows[std::size_t(y)] = store->Row(y);
    if (!ProtectedReadImage(&h.d, rows.data()))
        ReadError(h.d.message);
    return TVelDIBAccess::Wrap(std::move(store));
}

TVelDIB DecodePngFile(const QString& path)
{
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    return DecodePngMemory(bytes.data(), bytes.size());
}

// ---------------------------------------------------------------------------
// Encoding

namespace
{

constexpr std::size_t kMaxIdatChunk = 32768;
// Raw bytes deflated by one job.  Small enough to spread the work evenly over
// the threads (and, while a page is still being decoded, to start early),
// large enough that each slice's cold start (no dictionary) costs well under
// one percent of the file.
constexpr std::size_t kSliceBytes = std::size_t(2) << 20;

[[noreturn]] void WriteError()
{
    throw EVelDIBCompressionFailed("Write Image (PNG): Write Error");
}

// "PngOpt" on zlib's scale (0..9, anything else zlib's default 6).
int ZlibLevel(int pngLevel)
{
    return (pngLevel >= 0 && pngLevel <= 9) ? pngLevel : 6;
}

// libdeflate's level for a zlib level.  0..7 compress at least as well as
// zlib's same level, about three times faster.  libdeflate's 8 and 9 are its
// 7 with longer searches and on scans often come out a little larger than 7,
// so 8 and 9 take its near-optimal parsers (10, 11): 2 to 6 % smaller than
// zlib's 9, in one to two times its time.
int DeflateLevel(int zlibLevel)
{
    return zlibLevel == 8 ? 10 : zlibLevel == 9 ? 11 : zlibLevel;
}

// 4-bit gray samples: the levels 17 k of a 16-gray page (red byte) as k,
// any other value to its nearest level; two pixels a byte, the first in the
// high nibble, a last odd pixel followed by a zero nibble.
void PackGray4Row(const std::uint8_t* src, int w, std::uint8_t* out)
{
    for (int x = 0; x + 1 < w; x += 2, src += 6)
        *out++ = std::uint8_t((((src[2] + 8) / 17) << 4) | ((src[5] + 8) / 17));
    if (w & 1)
        *out = std::uint8_t(((src[2] + 8) / 17) << 4);
}

// Bytes of one filtered row: the filter byte and the samples.
std::size_t RowLength(int w, bool gray, int grayBits)
{
    return 1 + (gray && grayBits == 4 ? (std::size_t(w) + 1) / 2 : std::size_t(w) * (gray ? 1 : 3));
}

// The samples of row y as the file holds them (before filtering): gray
// samples of grayBits 8 (Luma) or 4, or R,G,B.
void RowSamples(const TVelDIB::Store& page, bool gray, int grayBits, int y, std::uint8_t* out)
{
    const int w = page.width;
    const std::uint8_t* src = page.Row(y);
    if (gray && grayBits == 4) {
        PackGray4Row(src, w, out);
    } else if (gray) {
        for (int x = 0; x < w; ++x, src += 3)
            out[x] = std::uint8_t((77 * src[2] + 150 * src[1] + 29 * src[0]) >> 8);
    } else {
        for (int x = 0; x < w; ++x, src += 3, out += 3) {
            out[0] = src[2];
            out[1] = src[1];
            out[2] = src[0];
        }
    }
}

inline std::uint8_t Paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Writes into out (filter byte, then n bytes) the filter of cur (above it
// prev, bpp bytes a pixel) whose bytes have the smallest order-0 entropy:
// the bits a Huffman code of the row alone would need.  On scans this picks
// better than the usual smallest sum of magnitudes (colour pages 2 % and
// gray text pages 1 % smaller at level 6).  The lower filter type wins a
// tie.  try4 holds 4 n bytes of scratch.
void FilterAdaptive(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
                    std::uint8_t* try4, std::uint8_t* out)
{
    std::uint8_t* sub = try4;
    std::uint8_t* up = try4 + n;
    std::uint8_t* avg = try4 + 2 * n;
    std::uint8_t* paeth = try4 + 3 * n;
    std::uint32_t hist[5][256] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? cur[i - bpp] : 0;
        const int b = prev[i];
        const int c = i >= bpp ? prev[i - bpp] : 0;
        const int x = cur[i];
        sub[i] = std::uint8_t(x - a);
        up[i] = std::uint8_t(x - b);
        avg[i] = std::uint8_t(x - ((a + b) >> 1));
        paeth[i] = std::uint8_t(x - Paeth(a, b, c));
        ++hist[0][x];
        ++hist[1][sub[i]];
        ++hist[2][up[i]];
        ++hist[3][avg[i]];
        ++hist[4][paeth[i]];
    }
    int best = 0;
    double bestBits = 0;
    for (int f = 0; f < 5; ++f) {
        double bits = 0;
        for (std::uint32_t k : hist[f])
            if (k)
                bits -= double(k) * std::log2(double(k) / double(n));
        if (f == 0 || bits < bestBits) {
            best = f;
            bestBits = bits;
        }
    }
    const std::uint8_t* chosen[5] = {cur, sub, up, avg, paeth};
    out[0] = std::uint8_t(best);
    std::memcpy(out + 1, chosen[best], n);
}

// Filtered rows (filter byte then the filtered samples) of rows [y0, y1).
// scratch is the caller's, kept from call to call.
void FillRaw(const TVelDIB::Store& page, bool gray, int grayBits, TPngFilter filter, int y0, int y1, std::uint8_t* out,
             std::vector<std::uint8_t>& scratch)
{
    const std::size_t n = RowLength(page.width, gray, grayBits) - 1;
    if (filter == TPngFilter::None) {
        for (int y = y0; y < y1; ++y, out += n + 1) {
            out[0] = 0;
            RowSamples(page, gray, grayBits, y, out + 1);
        }
        return;
    }
    // Sub and Paeth look one pixel back: a whole byte for 4-bit gray.
    const std::size_t bpp = gray ? 1 : 3;
    scratch.resize(6 * n);
    std::uint8_t* prev = scratch.data();
    std::uint8_t* cur = prev + n;
    std::uint8_t* try4 = cur + n;
    if (y0 > 0)
        RowSamples(page, gray, grayBits, y0 - 1, prev);
    else
        std::memset(prev, 0, n);
    for (int y = y0; y < y1; ++y, out += n + 1) {
        RowSamples(page, gray, grayBits, y, cur);
        FilterAdaptive(cur, prev, n, bpp, try4, out);
        std::swap(prev, cur);
    }
}

struct TSlice {
    int y0 = 0, y1 = 0;
    std::vector<std::uint8_t> out; // raw deflate data
    std::uint32_t adler = 1;
    std::size_t rawLen = 0;
};

struct TDeflater {
    libdeflate_compressor* c;
    explicit TDeflater(int level) : c(libdeflate_alloc_compressor(level))
    {
        if (!c)
            throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
    }
    ~TDeflater() { libdeflate_free_compressor(c); }
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;
};

// libdeflate ends every stream with a final block.  A slice that another one
// follows must not: walking its blocks with zlib's inflate finds the header
// of its last block, whose BFINAL bit is cleared, and an empty stored block
// (a sync flush, as zlib writes it) ends the slice on a byte boundary.
// data holds n bytes and has room for 5 more; returns the new length.
std::size_t EndWithoutFinalBlock(std::uint8_t* data, std::size_t n)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        WriteError();
    std::uint8_t sink[1 << 15];
    std::size_t lastHeader = 0; // bit offset of the header of the block being decoded
    unsigned tailBits = 0;      // bits of the last byte not used by the data
    int ret = Z_OK;
    z.next_in = data;
    z.avail_in = uInt(n);
    while (ret == Z_OK) {
        z.next_out = sink;
        z.avail_out = sizeof sink;
        ret = inflate(&z, Z_BLOCK);
        if (ret == Z_OK && (z.data_type & 128)) { // just after the end of a block
            const std::size_t used = std::size_t(z.next_in - data);
            const unsigned spare = unsigned(z.data_type & 7);
            if (z.data_type & 64) // that was the final block: spare bits are padding
                tailBits = spare;
            else
                lastHeader = used * 8 - spare;
        }
    }
    const bool whole = ret == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole)
        WriteError();
    data[lastHeader / 8] &= std::uint8_t(~(1u << (lastHeader % 8)));
    // The stored block's 3 header bits go into the padding when they fit.
    if (tailBits > 0)
        data[n - 1] &= std::uint8_t((1u << (8 - tailBits)) - 1);
    if (tailBits < 3)
        data[n++] = 0;
    const std::uint8_t empty[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(data + n, empty, 4);
    return n + 4;
}

// Fills and deflates the rows of one slice.  The buffers are the thread's
// own, kept from slice to slice.
struct TSliceBuffers {
    std::vector<std::uint8_t> raw, packed, scratch;
};

void DeflateSlice(const TVelDIB::Store& page, bool gray, int grayBits, TPngFilter filter, std::size_t rowLen,
                  TDeflater& d, bool last, TSlice& s, TSliceBuffers& b)
{
    std::vector<std::uint8_t>& raw = b.raw;
    std::vector<std::uint8_t>& packed = b.packed;
    s.rawLen = std::size_t(s.y1 - s.y0) * rowLen;
    raw.resize(s.rawLen);
    FillRaw(page, gray, grayBits, filter, s.y0, s.y1, raw.data(), b.scratch);
    s.adler = libdeflate_adler32(1, raw.data(), s.rawLen);
    packed.resize(libdeflate_deflate_compress_bound(d.c, s.rawLen) + 8);
    std::size_t n = libdeflate_deflate_compress(d.c, raw.data(), s.rawLen, packed.data(), packed.size() - 8);
    if (n == 0)
        WriteError();
    if (!last)
        n = EndWithoutFinalBlock(packed.data(), n);
    s.out.assign(packed.begin(), packed.begin() + std::ptrdiff_t(n));
}

// The date a tIME chunk records for `when` (the moment of writing when none),
// in UTC.  A time outside the chunk's years (a two-byte year) is held to them.
std::tm TimeChunkDate(TPngTime when)
{
    // 0001-01-01 and 65535-12-31T23:59:59, in seconds since 1970
    constexpr std::int64_t kFirst = -62135596800, kLast = 2005949145599;
    const std::int64_t seconds = when ? std::clamp(*when, kFirst, kLast) : std::int64_t(std::time(nullptr));
    const std::time_t t = std::time_t(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    return utc;
}

using TPut = std::function<void(const std::uint8_t*, std::size_t)>;

// Writes the PNG file as its pieces arrive: signature, IHDR, tIME, tEXt,
// gAMA, then the zlib stream (header, the deflated slices in order, Adler-32
// of all raw data) cut into IDAT chunks of kMaxIdatChunk bytes, then IEND.
class TPngChunkWriter
{
public:
    TPngChunkWriter(const TPut& put, int w, int h, bool gray, int grayBits, int zlibLevel, TPngTime when)
        : put_(put), idat_(kMaxIdatChunk)
    {
        put_(kPngSignature, 8);

        std::uint8_t ihdr[13];
        PutBE32(ihdr, std::uint32_t(w));
        PutBE32(ihdr + 4, std::uint32_t(h));
        ihdr[8] = std::uint8_t(gray ? grayBits : 8); // bit depth
        ihdr[9] = gray ? 0 : 2;                      // colour type: gray or RGB
        ihdr[10] = ihdr[11] = ihdr[12] = 0;          // deflate, adaptive filtering, no interlace
        Chunk("IHDR", ihdr, 13);

        const std::tm utc = TimeChunkDate(when);
        const int year = utc.tm_year + 1900;
        const std::uint8_t time[7] = {std::uint8_t(year >> 8),
                                      std::uint8_t(year),
                                      std::uint8_t(utc.tm_mon + 1),
                                      std::uint8_t(utc.tm_mday),
                                      std::uint8_t(utc.tm_hour),
                                      std::uint8_t(utc.tm_min),
                                      std::uint8_t(std::min(utc.tm_sec, 60))};
        Chunk("tIME", time, 7);

        static const char software[] = "Software\0Korvane";
        Chunk("tEXt", reinterpret_cast<const std::uint8_t*>(software), sizeof software - 1);

        std::uint8_t gama[4];
        PutBE32(gama, 45455);
        Chunk("gAMA", gama, 4);

        const int flevel = zlibLevel < 2 ? 0 : zlibLevel < 6 ? 1 : zlibLevel == 6 ? 2 : 3;
        std::uint8_t zhead[2] = {0x78, std::uint8_t(flevel << 6)};
        zhead[1] = std::uint8_t(zhead[1] + (31 - (zhead[0] * 256 + zhead[1]) % 31));
        Feed(zhead, 2);
    }

    // The next piece of the zlib stream.
    void Feed(const std::uint8_t* p, std::size_t n)
    {
        while (n > 0) {
            const std::size_t k = std::min(n, kMaxIdatChunk - fill_);
            std::memcpy(idat_.data() + fill_, p, k);
            fill_ += k;
            p += k;
            n -= k;
            if (fill_ == kMaxIdatChunk) {
                Chunk("IDAT", idat_.data(), fill_);
                fill_ = 0;
            }
        }
    }

    void Finish(std::uint32_t adler)
    {
        std::uint8_t ztrail[4];
        PutBE32(ztrail, adler);
        Feed(ztrail, 4);
        if (fill_ > 0)
            Chunk("IDAT", idat_.data(), fill_);
        fill_ = 0;
        Chunk("IEND", nullptr, 0);
    }

private:
    void Chunk(const char* type, const std::uint8_t* body, std::size_t len)
    {
        std::uint8_t head[8], tail[4];
        PutBE32(head, std::uint32_t(len));
        std::memcpy(head + 4, type, 4);
        std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
        if (len) // libdeflate takes a null buffer for a request of the start value
            crc = libdeflate_crc32(crc, body, len);
        PutBE32(tail, crc);
        put_(head, 8);
        if (len)
            put_(body, len);
        put_(tail, 4);
    }

    const TPut& put_;
    std::vector<std::uint8_t> idat_;
    std::size_t fill_ = 0;
};

// Writes the page as a PNG through put: its rows are deflated in slices on
// OpsThreadCount() threads, and each slice goes out as soon as the ones
// before it have, so the compressed page is never held whole.  With a
// producer, the calling thread first runs it (it makes the rows and
// publishes them through gate) and then joins the others, which meanwhile
// take the slices whose rows are ready.  Those others wait for the producer,
// so they run as a band team: every member has a thread of its own.
void DeflatePage(const TVelDIB::Store& page, bool gray, int grayBits, int pngLevel, TPngFilter filter, TPngTime when,
                 const TPut& put, const std::function<void()>& producer = {}, TRowGate* gate = nullptr)
{
    const int zlibLevel = ZlibLevel(pngLevel);
    const int level = DeflateLevel(zlibLevel);
    const int h = page.AbsHeight();
    const std::size_t rowLen = RowLength(page.width, gray, grayBits);
    const int rowsPerSlice = int(std::max<std::size_t>(1, kSliceBytes / rowLen));
    std::vector<TSlice> slices(std::size_t((h + rowsPerSlice - 1) / rowsPerSlice));
    for (std::size_t i = 0; i < slices.size(); ++i) {
        slices[i].y0 = int(i) * rowsPerSlice;
        slices[i].y1 = std::min(h, slices[i].y0 + rowsPerSlice);
    }
    TPngChunkWriter writer(put, page.width, h, gray, grayBits, zlibLevel, when);
    std::mutex outLock;
    std::vector<char> done(slices.size(), 0);
    std::size_t written = 0; // slices [0, written) are out
    std::atomic<std::size_t> next{0};
    // A failed slice (a full disk, a refused allocation) stops the others at
    // their next slice; the failure reaches the caller.
    std::atomic<bool> failed{false};
    auto work = [&] {
        TSliceBuffers buffers;
        std::unique_ptr<TDeflater> d;
        for (std::size_t i; !failed.load() && (i = next.fetch_add(1)) < slices.size();) {
            if (gate && !gate->WaitFor(slices[i].y1))
                return; // the producer failed and reports it
            try {
                if (!d)
                    d = std::make_unique<TDeflater>(level);
                DeflateSlice(page, gray, grayBits, filter, rowLen, *d, i + 1 == slices.size(), slices[i], buffers);
                std::lock_guard<std::mutex> lock(outLock);
                done[i] = 1;
                for (; written < slices.size() && done[written]; ++written) {
                    writer.Feed(slices[written].out.data(), slices[written].out.size());
                    std::vector<std::uint8_t>().swap(slices[written].out);
                }
            } catch (...) {
                failed.store(true);
                throw;
            }
        }
    };
    const int wanted = std::min(OpsThreadCount(), int(slices.size()) + (producer ? 1 : 0));
    TBandTeam team(std::max(1, wanted));
    team.Run([&](int k) {
        if (k == 0 && producer) {
            try {
                producer();
            } catch (...) {
                gate->Fail();
                throw;
            }
        }
        work();
    });
    if (written != slices.size())
        WriteError();
    std::uint32_t adler = 1;
    for (const auto& s : slices)
        adler = std::uint32_t(adler32_combine(adler, s.adler, z_off_t(s.rawLen)));
    writer.Finish(adler);
}

const TVelDIB::Store& PageToWrite(const TVelDIB& page)
{
    if (page.PixelFormat() != TPixelFormat::pf24Bit)
        throw EVelDIBBadDIBType("Write Image (PNG): page is not 24 bits per pixel");
    return TVelDIBAccess::Get(page);
}

} // namespace

std::vector<std::uint8_t> EncodePng(const TVelDIB& page, int pngLevel, bool gray, TPngFilter filter, TPngTime time)
{
    const TVelDIB::Store& store = PageToWrite(page);
    std::vector<std::uint8_t> file;
    DeflatePage(store, gray, 8, pngLevel, filter, time,
                [&](const std::uint8_t* p, std::size_t n) { file.insert(file.end(), p, p + n); });
    return file;
}

std::vector<std::uint8_t> EncodePngGray4(const TVelDIB& page, int pngLevel, TPngTime time)
{
    const TVelDIB::Store& store = PageToWrite(page);
    std::vector<std::uint8_t> file;
    DeflatePage(store, true, 4, pngLevel, TPngFilter::None, time,
                [&](const std::uint8_t* p, std::size_t n) { file.insert(file.end(), p, p + n); });
    return file;
}

void WritePngFile(const TVelDIB& page, const QString& path, int pngLevel, bool gray, TPngFilter filter, TPngTime time)
{
    const TVelDIB::Store& store = PageToWrite(page);
    TAtomicFile f(path);
    DeflatePage(store, gray, 8, pngLevel, filter, time, [&](const std::uint8_t* p, std::size_t n) { f.Write(p, n); });
    f.Commit();
}

TPageClass ReadPageWritePng(const QString& in, TVelDIB& page, const QString& out, int pngLevel, TPngTime time)
{
    const QString ext = QFileInfo(in).suffix().toLower();
    if (ext != QLatin1String("jpg") && ext != QLatin1String("jpeg")) {
        TVelDIB read;
        ReadPageFile(in, read);
        const TPageClass cls = ClassifyPage(read);
        WritePngFile(read, out, pngLevel, !cls.ColourPage, TPngFilter::None, time);
        page.Assign(read);
        return cls;
    }
    std::vector<std::uint8_t> bytes = ReadWholeFile(in);
    auto reader = std::make_unique<TJpegPageReader>(bytes.data(), bytes.size(), true);
    const TVelDIB read = reader->Page();
    const TVelDIB::Store& store = TVelDIBAccess::Get(read);
    // A grayscale JPEG makes a gray page whatever its content.  Any other is
    // taken for a colour page while it is decoded and compressed, and is
    // compressed again in the rare case that it turns out gray.
    bool gray = reader->Grayscale();
    TPageClass cls;
    {
        TRowGate gate;
        TAtomicFile f(out);
        DeflatePage(
            store, gray, 8, pngLevel, TPngFilter::None, time,
            [&](const std::uint8_t* p, std::size_t n) { f.Write(p, n); },
            [&] {
                reader->ReadRows([&](int rows) { gate.Publish(rows); });
                reader.reset(); // the file and the decoder are done with
                std::vector<std::uint8_t>().swap(bytes);
            },
            &gate);
        cls = ClassifyPage(read);
        if (cls.ColourPage != gray)
            f.Commit();
    }
    if (cls.ColourPage == gray) {
        gray = !cls.ColourPage;
        WritePngFile(read, out, pngLevel, gray, TPngFilter::None, time);
    }
    page.Assign(read);
    return cls;
}
