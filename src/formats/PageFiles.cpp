/*
 * Inspects page files held in memory without decoding them whole. SniffPageFile picks a kind from
 * the magic bytes. ReadJpegInfo and ReadPngInfo walk the segment or chunk list for size, samples
 * and density, and PageFileResolution turns those densities, and a BMP header's, into dots per
 * inch. DecodePageFile hands the bytes to the image decoders, while PngMayBeBilevel inflates a
 * gray PNG row by row and stops at the first sample that is neither black nor white. ReadFileBytes
 * loads a file for all of them, and no function keeps state between calls.
 */
#include "formats/PageFiles.h"

#include "image/ImageFiles.h"
#include "platform/FileNames.h"

#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

namespace
{

// Big-endian reads for JPEG and PNG fields; callers check that enough bytes remain.
std::uint32_t BE32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
int BE16(const std::uint8_t* p)
{
    return (p[0] << 8) | p[1];
}
// Little-endian signed 32-bit, the layout of BMP header fields.
std::int32_t LE32(const std::uint8_t* p)
{
    return std::int32_t(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                        (std::uint32_t(p[3]) << 24));
}

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

} // namespace

std::vector<std::uint8_t> ReadFileBytes(const QString& path)
{
    QFile f;
    QString why;
    const std::string name = DisplayFileName(path).toStdString();
    if (!OpenForReading(f, path, &why))
        throw std::runtime_error("Cannot open " + name + ": " + why.toStdString());
    const qint64 size = f.size();
    // The size is checked before the buffer is allocated.
    if (size > (qint64(1) << 32))
        throw std::runtime_error("Cannot read " + name + ": file too large");
    // A negative size gives an empty buffer, and the loop below does not run.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<qint64>(size, 0)));
    qint64 got = 0;
    while (got < size) {
        const qint64 n = f.read(reinterpret_cast<char*>(bytes.data()) + got, size - got);
        if (n < 0)
            throw std::runtime_error("Cannot read " + name + ": " + f.errorString().toStdString());
        if (n == 0)
            break; // the file shrank while being read
        got += n;
    }
    // Trims the buffer to what was read, in case the file shrank.
    bytes.resize(std::size_t(got));
    return bytes;
}

TPageFileKind SniffPageFile(const std::uint8_t* data, std::size_t size)
{
    // JPEG: the SOI marker, followed by the 0xFF of the next marker.
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return TPageFileKind::Jpeg;
    if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0)
        return TPageFileKind::Png;
    if (size >= 2 && data[0] == 'B' && data[1] == 'M')
        return TPageFileKind::Bmp;
    // TIFF: "II" (little-endian) or "MM" (big-endian), then 42 (classic) or 43 (BigTIFF) written
    // in that byte order.
    if (size >= 4 && ((data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
                      (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43))))
        return TPageFileKind::Tiff;
    return TPageFileKind::Unknown;
}

const char* PageFileExtension(TPageFileKind kind)
{
    switch (kind) {
    case TPageFileKind::Jpeg:
        return "jpg";
    case TPageFileKind::Png:
        return "png";
    case TPageFileKind::Bmp:
        return "bmp";
    case TPageFileKind::Tiff:
        return "tif";
    case TPageFileKind::Unknown:
        break;
    }
    return "";
}

bool ReadJpegInfo(const std::uint8_t* data, std::size_t size, TPageFileInfo& info)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    std::size_t pos = 2;
    double xDpi = 0, yDpi = 0;
    // A segment is 0xFF, a marker, and a big-endian length that counts itself but not the marker,
    // so the next segment starts at pos + 2 + len.
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF)
            return false;
        const int marker = data[pos + 1];
        // Skipping one byte lets the next pass see the 0xFF-marker pair.
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        // TEM and RST0 to RST7 carry no length field.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length
            pos += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return false; // the end, or scan data, before a frame header
        const std::size_t len = std::size_t(BE16(data + pos + 2));
        if (len < 2 || pos + 2 + len > size)
            return false;
        const std::uint8_t* body = data + pos + 4;
        // The body holds "JFIF\0", a version, then units at [7] and densities at [8..11]. Units 1
        // are dots per inch and 2 dots per cm (118 × 2.54 ≈ 300 dpi); units 0 give 0, meaning not
        // known.
        if (marker == 0xE0 && len >= 16 && std::memcmp(body, "JFIF\0", 5) == 0) {
            const int units = body[7];
            const int xd = BE16(body + 8), yd = BE16(body + 10);
            const double scale = units == 1 ? 1.0 : units == 2 ? 2.54 : 0.0;
            xDpi = xd * scale;
            yDpi = yd * scale;
        }
        // SOF markers are C0 to CF, except C4 (Huffman tables), C8 and CC (arithmetic
        // conditioning). The frame body is precision, height, width, then the component count; a
        // density counts only if its APP0 comes before the frame.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (len < 8)
                return false;
            info = TPageFileInfo{};
            info.bitDepth = body[0];
            info.height = BE16(body + 1);
            info.width = BE16(body + 3);
            info.components = body[5];
            info.xDpi = xDpi;
            info.yDpi = yDpi;
            // Height may legally be 0 (set later by a DNL marker), so only width and components
            // must be positive.
            return info.width > 0 && info.components > 0;
        }
        pos += 2 + len;
    }
    return false;
}

bool ReadPngInfo(const std::uint8_t* data, std::size_t size, TPageFileInfo& info)
{
    // IHDR must be the first chunk with length 13. The 33 bytes are the signature, length, type,
    // 13 data bytes and CRC; data[24..28] are depth, colour type, compression, filter and
    // interlace.
    if (size < 8 + 25 || std::memcmp(data, kPngSignature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0 ||
        BE32(data + 8) != 13)
        return false;
    info = TPageFileInfo{};
    // Clamped so the conversion to int never turns negative.
    info.width = int(std::min<std::uint32_t>(BE32(data + 16), 0x7FFFFFFF));
    info.height = int(std::min<std::uint32_t>(BE32(data + 20), 0x7FFFFFFF));
    info.bitDepth = data[24];
    info.pngColourType = data[25];
    info.interlaced = data[28] != 0;
    const int ct = info.pngColourType;
    // Colour type 2 (RGB) has 3 samples, 4 (gray and alpha) has 2, 6 (RGBA) has 4, and 0 (gray)
    // and 3 (palette) have 1.
    info.components = ct == 2 ? 3 : ct == 4 ? 2 : ct == 6 ? 4 : 1;
    std::size_t pos = 8;
    // A chunk is length, type, data and CRC, 12 + len bytes. pHYs is read only before the first
    // IDAT.
    while (pos + 12 <= size) {
        const std::uint32_t len = BE32(data + pos);
        // Comparing against size - pos - 12 avoids the overflow that pos + 12 + len could give.
        if (len > size - pos - 12)
            break;
        const std::uint8_t* type = data + pos + 4;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
            break;
        // The unit byte 1 means metres, and it follows the two 4-byte densities; 11811 px/m ×
        // 0.0254 ≈ 300 dpi.
        if (std::memcmp(type, "pHYs", 4) == 0 && len == 9 && data[pos + 16] == 1) { // pixels per metre
            info.xDpi = BE32(data + pos + 8) * 0.0254;
            info.yDpi = BE32(data + pos + 12) * 0.0254;
        }
        pos += 12 + len;
    }
    return info.width > 0 && info.height > 0;
}

TVelDIB DecodePageFile(const std::uint8_t* data, std::size_t size, TPageFileKind kind)
{
    TVelDIB picture;
    switch (kind) {
    case TPageFileKind::Jpeg:
        picture = DecodeJpegMemory(data, size);
        break;
    case TPageFileKind::Png:
        picture = DecodePngMemory(data, size);
        break;
    case TPageFileKind::Bmp:
        // The rule IsSupportedBmp applies to a file: no 1-bit pictures.
        if (size >= 30 && (data[28] | (data[29] << 8)) == 1)
            throw EVelDIBInvalidDIBFile("BMP: 1-bit pictures are not supported");
        picture.LoadFromMemory(data, size);
        break;
    default:
        throw EVelDIBInvalidDIBFile("not a JPEG, PNG or BMP file");
    }
    // Every kind comes out as pf24Bit, so callers see one pixel layout.
    picture.SetPixelFormat(TPixelFormat::pf24Bit);
    return picture;
}

void PageFileResolution(const std::uint8_t* data, std::size_t size, TPageFileKind kind, double& xDpi, double& yDpi)
{
    // Zeroed first, so a kind or header that cannot be read reports "unknown" (0).
    xDpi = yDpi = 0;
    TPageFileInfo info;
    if (kind == TPageFileKind::Jpeg && ReadJpegInfo(data, size, info)) {
        xDpi = info.xDpi;
        yDpi = info.yDpi;
    } else if (kind == TPageFileKind::Png && ReadPngInfo(data, size, info)) {
        xDpi = info.xDpi;
        yDpi = info.yDpi;
    } else if (kind == TPageFileKind::Bmp && size >= 14 + 40) {
        // XPelsPerMeter and YPelsPerMeter at 24 and 28 into the info header; values that are not
        // positive are ignored.
        const std::int32_t x = LE32(data + 14 + 24), y = LE32(data + 14 + 28);
        if (x > 0 && y > 0) {
            xDpi = x * 0.0254;
            yDpi = y * 0.0254;
        }
    }
}

bool PngMayBeBilevel(const std::uint8_t* data, std::size_t size)
{
    TPageFileInfo info;
    // Only 8-bit, non-interlaced gray files are examined; every other file answers true, so the
    // caller decodes it to know.
    if (!ReadPngInfo(data, size, info) || info.pngColourType != 0 || info.bitDepth != 8 || info.interlaced)
        return true;
    const std::size_t rowLen = std::size_t(info.width);
    // An inflated row is a filter byte plus width samples. prev starts as zeros, which PNG uses as
    // the row above the first.
    std::vector<std::uint8_t> prev(rowLen + 1, 0), cur(rowLen + 1, 0);
    std::size_t fill = 0; // bytes of cur (filter byte first) inflated so far
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return true;
    bool mayBe = true;
    std::size_t pos = 8;
    while (mayBe && pos + 12 <= size) {
        const std::uint32_t len = BE32(data + pos);
        if (len > size - pos - 12)
            break;
        if (std::memcmp(data + pos + 4, "IEND", 4) == 0)
            break;
        if (std::memcmp(data + pos + 4, "IDAT", 4) == 0) {
            z.next_in = const_cast<Bytef*>(data + pos + 8);
            z.avail_in = len;
            while (mayBe && z.avail_in > 0) {
                // Inflates into the unfilled rest of cur, so a row may span several calls and IDAT
                // chunks; z keeps its state across chunks.
                z.next_out = cur.data() + fill;
                z.avail_out = uInt(cur.size() - fill);
                const int r = inflate(&z, Z_NO_FLUSH);
                fill = cur.size() - z.avail_out;
                if (fill == cur.size()) { // a whole row: undo its filter, look at it
                    const std::uint8_t type = cur[0];
                    for (std::size_t i = 1; i <= rowLen; ++i) {
                        // Filters 1 Sub, 2 Up, 3 Average and 4 Paeth predict from a (left), b
                        // (above) and c (upper-left), one byte per pixel; type 0 predicts 0.
                        const int a = i > 1 ? cur[i - 1] : 0, b = prev[i], c = i > 1 ? prev[i - 1] : 0;
                        int predicted = 0;
                        if (type == 1)
                            predicted = a;
                        else if (type == 2)
                            predicted = b;
                        else if (type == 3)
                            predicted = (a + b) / 2;
                        else if (type == 4) {
                            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                            // Paeth picks whichever of a, b, c is nearest to a + b - c, ties going
                            // to a, then b: a=255, b=0, c=0 gives p=255 and picks a.
                            predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                        }
                        // The byte sum wraps modulo 256, as PNG filtering defines.
                        cur[i] = std::uint8_t(cur[i] + predicted);
                        if (cur[i] != 0 && cur[i] != 255) {
                            mayBe = false;
                            break;
                        }
                    }
                    // After the swap, prev holds the unfiltered row the next row predicts from.
                    std::swap(prev, cur);
                    fill = 0;
                }
                // At the end of the stream, or on an error, the loop stops; damage then leaves the
                // answer true, and decoding reports the fault.
                if (r != Z_OK)
                    break; // the end of the stream, or damage the decoder will report
            }
        }
        pos += 12 + std::size_t(len);
    }
    inflateEnd(&z);
    return mayBe;
}
