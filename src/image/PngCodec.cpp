// PNG reading through libpng and PNG writing with zlib.
//
// Reading: libpng leaves a failed call through longjmp, so every libpng call
// sits in ProtectedDecode, which holds only plain C data; its result is turned
// into an exception by the C++ caller.  Before libpng sees the file, the chunk
// list is walked once to check the header and to bound the picture by the
// amount of compressed data the file really holds.
//
// Writing: the chunks are assembled here (crc32 from zlib) so that the image
// data can be deflated in slices on several threads into one zlib stream.
#include "image/ImageFiles.h"
#include "image/ImageFilesInternal.h"
#include "image/VelDIBStore.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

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

[[noreturn]] void ReadError()
{
    throw EVelDIBInvalidDIBFile("Read Image (PNG): Read Error");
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
                ReadError();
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
                throw EVelDIBInvalidDIBFile("PNG: image too large (" + std::to_string(width) + " x " +
                                            std::to_string(height) + ")");
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            idatBytes += std::int64_t(std::min<std::size_t>(len, avail));
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        if (std::size_t(len) + 4 > avail)
            break; // truncated: libpng reports it
        pos += 12 + std::size_t(len);
    }
    if (!haveIhdr || idatBytes == 0)
        ReadError();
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
        png_error(png, "Read Error");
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
        ReadError();
    auto store = TVelDIB::Store::MakeBlank(int(h.d.width), int(h.d.height), 24, 0);
    std::vector<png_bytep> rows(h.d.height);
    for (int y = 0; y < int(h.d.height); ++y)
        rows[std::size_t(y)] = store->Row(y);
    if (!ProtectedReadImage(&h.d, rows.data()))
        ReadError();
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
constexpr std::size_t kDeflateWindow = 32768;
// Raw bytes deflated by one job.  Small enough to spread the work evenly over
// the threads, large enough that the restart cost of each slice (the 32 KiB
// dictionary and one flush) stays well under one percent.
constexpr std::size_t kSliceBytes = std::size_t(2) << 20;

[[noreturn]] void WriteError()
{
    throw EVelDIBCompressionFailed("Write Image (PNG): Write Error");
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

// Filtered rows (filter byte 0 then the samples) of rows [y0, y1).
void FillRaw(const TVelDIB::Store& page, bool gray, int grayBits, int y0, int y1, std::uint8_t* out)
{
    const int w = page.width;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* src = page.Row(y);
        *out++ = 0;
        if (gray && grayBits == 4) {
            PackGray4Row(src, w, out);
            out += (w + 1) / 2;
        } else if (gray) {
            for (int x = 0; x < w; ++x, src += 3)
                out[x] = std::uint8_t((77 * src[2] + 150 * src[1] + 29 * src[0]) >> 8);
            out += w;
        } else {
            for (int x = 0; x < w; ++x, src += 3, out += 3) {
                out[0] = src[2];
                out[1] = src[1];
                out[2] = src[0];
            }
        }
    }
}

struct TSlice {
    int y0 = 0, y1 = 0;
    std::vector<std::uint8_t> out; // raw deflate data
    std::uint32_t adler = 1;
    std::size_t rawLen = 0;
    bool failed = false;
};

// Deflates one slice of rows as raw deflate data.  Every slice but the last
// ends with a sync flush (byte aligned, not final), so the slices concatenate
// into one deflate stream; each starts with the previous slice's last 32 KiB
// as its dictionary, so matches across the seam are still found.
void DeflateSlice(const TVelDIB::Store& page, bool gray, int grayBits, int level, std::size_t rowLen, bool last,
                  TSlice& s)
{
    // Dictionary rows: enough rows before y0 to cover the window.
    const int dictRows = s.y0 == 0 ? 0 : int(std::min<std::size_t>(s.y0, (kDeflateWindow + rowLen - 1) / rowLen));
    const std::size_t rows = std::size_t(s.y1 - s.y0 + dictRows);
    const std::unique_ptr<std::uint8_t[]> raw(new std::uint8_t[rows * rowLen]); // every byte is written
    FillRaw(page, gray, grayBits, s.y0 - dictRows, s.y1, raw.get());
    const std::uint8_t* own = raw.get() + std::size_t(dictRows) * rowLen;
    s.rawLen = std::size_t(s.y1 - s.y0) * rowLen;
    s.adler = adler32_z(1, own, s.rawLen);

    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        s.failed = true;
        return;
    }
    if (dictRows > 0) {
        const std::size_t dictLen = std::min<std::size_t>(kDeflateWindow, std::size_t(dictRows) * rowLen);
        deflateSetDictionary(&z, own - dictLen, uInt(dictLen));
    }
    s.out.resize(deflateBound(&z, uLong(s.rawLen)) + 64);
    z.next_in = const_cast<Bytef*>(own);
    z.avail_in = uInt(s.rawLen);
    z.next_out = s.out.data();
    z.avail_out = uInt(s.out.size());
    const int ret = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if ((last && ret != Z_STREAM_END) || (!last && (ret != Z_OK || z.avail_out == 0)) || z.avail_in != 0)
        s.failed = true;
    s.out.resize(s.out.size() - z.avail_out);
    deflateEnd(&z);
}

void Append(std::vector<std::uint8_t>& v, const std::uint8_t* p, std::size_t n)
{
    const std::size_t at = v.size();
    v.resize(at + n);
    if (n)
        std::memcpy(v.data() + at, p, n);
}

void AppendChunk(std::vector<std::uint8_t>& file, const char* type, const std::uint8_t* body, std::size_t len)
{
    const std::size_t at = file.size();
    file.resize(at + 12 + len);
    std::uint8_t* p = file.data() + at;
    PutBE32(p, std::uint32_t(len));
    std::memcpy(p + 4, type, 4);
    if (len)
        std::memcpy(p + 8, body, len);
    PutBE32(p + 8 + len, std::uint32_t(crc32_z(crc32(0, p + 4, 4), p + 8, len)));
}

// Runs job(0 .. count-1) on up to `threads` threads (the caller's included).
template <class Job> void RunParallel(std::size_t count, unsigned threads, const Job& job)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                job(i);
            } catch (...) {
                failed = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // fewer threads: the others take the remaining jobs
        }
    }
    work();
    for (auto& t : helpers)
        t.join();
    if (failed)
        WriteError();
}

// A byte stream held in pieces.
struct TSegments {
    std::vector<const std::uint8_t*> data;
    std::vector<std::size_t> start; // stream offset of each piece
    std::size_t total = 0;
    void Add(const std::uint8_t* p, std::size_t n)
    {
        data.push_back(p);
        start.push_back(total);
        total += n;
    }
    // Copies stream bytes [from, from + len) to out.
    void Copy(std::size_t from, std::size_t len, std::uint8_t* out) const
    {
        std::size_t i = std::size_t(std::upper_bound(start.begin(), start.end(), from) - start.begin()) - 1;
        while (len > 0) {
            const std::size_t end = i + 1 < start.size() ? start[i + 1] : total;
            const std::size_t n = std::min(len, end - from);
            std::memcpy(out, data[i] + (from - start[i]), n);
            out += n;
            from += n;
            len -= n;
            ++i;
        }
    }
};

// gray with grayBits 8 or 4 (bit depth of the gray samples); colour is 8.
std::vector<std::uint8_t> EncodePngBits(const TVelDIB& page, int pngLevel, bool gray, int grayBits)
{
    if (page.PixelFormat() != TPixelFormat::pf24Bit)
        throw EVelDIBBadDIBType("Write Image (PNG): page is not 24 bits per pixel");
    const TVelDIB::Store& store = TVelDIBAccess::Get(page);
    const int level = (pngLevel >= 0 && pngLevel <= 9) ? pngLevel : Z_DEFAULT_COMPRESSION;
    const int w = store.width, h = store.AbsHeight();
    const std::size_t rowLen = 1 + (gray && grayBits == 4 ? (std::size_t(w) + 1) / 2 : std::size_t(w) * (gray ? 1 : 3));

    // Slices of whole rows, about kSliceBytes of raw data each.
    const int rowsPerSlice = int(std::max<std::size_t>(1, kSliceBytes / rowLen));
    std::vector<TSlice> slices(std::size_t((h + rowsPerSlice - 1) / rowsPerSlice));
    for (std::size_t i = 0; i < slices.size(); ++i) {
        slices[i].y0 = int(i) * rowsPerSlice;
        slices[i].y1 = std::min(h, slices[i].y0 + rowsPerSlice);
    }
    const unsigned threads =
        std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), unsigned(slices.size()));
    RunParallel(slices.size(), threads,
                [&](std::size_t i) { DeflateSlice(store, gray, grayBits, level, rowLen, i + 1 == slices.size(), slices[i]); });
    for (const auto& s : slices)
        if (s.failed)
            WriteError();

    // One zlib stream: header, the slices, Adler-32 of all raw data.  It is
    // never put together in one piece: the IDAT chunks are copied straight
    // from the slices.
    const int flevel = level == Z_DEFAULT_COMPRESSION ? 2 : level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    std::uint8_t zhead[2] = {0x78, std::uint8_t(flevel << 6)};
    zhead[1] = std::uint8_t(zhead[1] + (31 - (zhead[0] * 256 + zhead[1]) % 31));
    std::uint32_t adler = 1;
    for (const auto& s : slices)
        adler = std::uint32_t(adler32_combine(adler, s.adler, z_off_t(s.rawLen)));
    std::uint8_t ztrail[4];
    PutBE32(ztrail, adler);
    TSegments stream;
    stream.Add(zhead, 2);
    for (const auto& s : slices)
        stream.Add(s.out.data(), s.out.size());
    stream.Add(ztrail, 4);
    const std::size_t idatChunks = (stream.total + kMaxIdatChunk - 1) / kMaxIdatChunk;

    std::vector<std::uint8_t> file;
    file.reserve(stream.total + idatChunks * 12 + 256);
    Append(file, kPngSignature, 8);

    std::uint8_t ihdr[13];
    PutBE32(ihdr, std::uint32_t(w));
    PutBE32(ihdr + 4, std::uint32_t(h));
    ihdr[8] = std::uint8_t(gray ? grayBits : 8); // bit depth
    ihdr[9] = gray ? 0 : 2;             // colour type: gray or RGB
    ihdr[10] = ihdr[11] = ihdr[12] = 0; // deflate, adaptive filtering, no interlace
    AppendChunk(file, "IHDR", ihdr, 13);

    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const int year = utc.tm_year + 1900;
    const std::uint8_t time[7] = {std::uint8_t(year >> 8),
                                  std::uint8_t(year),
                                  std::uint8_t(utc.tm_mon + 1),
                                  std::uint8_t(utc.tm_mday),
                                  std::uint8_t(utc.tm_hour),
                                  std::uint8_t(utc.tm_min),
                                  std::uint8_t(std::min(utc.tm_sec, 60))};
    AppendChunk(file, "tIME", time, 7);

    static const char software[] = "Software\0Korvane";
    AppendChunk(file, "tEXt", reinterpret_cast<const std::uint8_t*>(software), sizeof software - 1);

    std::uint8_t gama[4];
    PutBE32(gama, 45455);
    AppendChunk(file, "gAMA", gama, 4);

    // The IDAT chunks, filled and checksummed in parallel: every chunk but
    // the last is full, so each one's place in the file is known.
    const std::size_t idatAt = file.size();
    file.resize(idatAt + stream.total + idatChunks * 12);
    RunParallel(idatChunks, std::min<unsigned>(threads, unsigned(idatChunks)), [&](std::size_t k) {
        const std::size_t from = k * kMaxIdatChunk;
        const std::size_t len = std::min(kMaxIdatChunk, stream.total - from);
        std::uint8_t* p = file.data() + idatAt + k * (kMaxIdatChunk + 12);
        PutBE32(p, std::uint32_t(len));
        std::memcpy(p + 4, "IDAT", 4);
        stream.Copy(from, len, p + 8);
        PutBE32(p + 8 + len, std::uint32_t(crc32_z(crc32(0, p + 4, 4), p + 8, len)));
    });
    AppendChunk(file, "IEND", nullptr, 0);
    return file;
}

} // namespace

std::vector<std::uint8_t> EncodePng(const TVelDIB& page, int pngLevel, bool gray)
{
    return EncodePngBits(page, pngLevel, gray, 8);
}

std::vector<std::uint8_t> EncodePngGray4(const TVelDIB& page, int pngLevel)
{
    return EncodePngBits(page, pngLevel, true, 4);
}
