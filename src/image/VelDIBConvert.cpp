// Pixel format conversions of TVelDIB: expansion of RLE data, any depth to
// 24 bits, and the median-split quantiser from 24 bits to 8 or 4 bits.
//
// Every conversion builds a new store aside and swaps it in at the very end,
// so a failure (bad RLE data, no memory) leaves the image as it was.
#include "image/VelDIB.h"

#include "image/VelDIBStore.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace
{

// Where a store's stored rows and the decoded rows live: stored row i (file
// order) begins at out + i * rowBytes.
struct TRleTarget {
    // Base of the decoded buffer; stored row y starts rowBytes * y bytes after it, the padded
    // stride rather than the pixel width.
    std::uint8_t* out;
    int width;
    int rows;
    int rowBytes;
};

// n = 1..4; RLE4 reports the same faults as 5..8.
[[noreturn]] void RleError(bool four, int n)
{
    // RLE4 shifts the number by four, so a literal run past the row end reads "Bad RLE Data 7"
    // there and "Bad RLE Data 3" for RLE8.
    if (four)
        throw EVelDIBInvalidDIB("Convert4BitRLETo4BitRGB: Bad RLE Data " + std::to_string(n + 4));
    throw EVelDIBInvalidDIB("Convert8BitRLETo8BitRGB: Bad RLE Data " + std::to_string(n));
}

[[noreturn]] void RleTruncated(bool four)
{
    throw EVelDIBInvalidDIB(four ? "Convert4BitRLETo4BitRGB: RLE Data is Truncated"
                                 : "Convert8BitRLETo8BitRGB: RLE Data is Truncated");
}

// Pixel x lives in byte x / 2: an even x takes the high nibble and an odd x the low one, and the
// other nibble is kept. For example x = 3 sets the low nibble of row[1].
inline void PutNibble(std::uint8_t* row, int x, int v)
{
    std::uint8_t& b = row[x >> 1];
    b = (x & 1) ? std::uint8_t((b & 0xF0) | (v & 0x0F)) : std::uint8_t((b & 0x0F) | ((v & 0x0F) << 4));
}

// Decodes RLE8 (four = false) or RLE4 data into zeroed uncompressed rows.
// Errors 1..4 (RLE4: 5..8): end of line past the last row, delta past the
// image, literal run past the row end or the last row, encoded run past the
// row end or the last row.  Data that ends between two commands ends the
// bitmap; data that ends inside a command is refused.
void DecodeRle(const std::uint8_t* data, std::size_t size, const TRleTarget& t, bool four)
{
    std::size_t p = 0;
    int x = 0, y = 0;
    // A command needs two bytes, so one stray trailing byte is dropped and the bitmap simply ends,
    // like data that stops between commands.
    while (p + 2 <= size) {
        const int count = data[p];
        const int value = data[p + 1];
        p += 2;
        if (count > 0) {
            // A run may end exactly at the row width but not past it, and no run may start once y
            // has passed the last row.
            if (y >= t.rows || x + count > t.width)
                RleError(four, 4);
            std::uint8_t* row = t.out + std::size_t(y) * std::size_t(t.rowBytes);
            if (!four) {
                std::memset(row + x, value, std::size_t(count));
            } else {
                // An RLE4 encoded run alternates the two nibbles, high one first: count 3 with
                // value 0x12 writes pixels 1, 2, 1.
                const int hi = value >> 4, lo = value & 0x0F;
                for (int k = 0; k < count; ++k)
                    PutNibble(row, x + k, (k & 1) ? lo : hi);
            }
            x += count;
            continue;
        }
        switch (value) {
        case 0: // end of line
            // End of line on the last row moves y to rows, which is still allowed; a second one
            // there is refused.
            if (y >= t.rows)
                RleError(four, 1);
            x = 0;
            ++y;
            break;
        case 1: // end of bitmap
            return;
        case 2: { // delta
            if (p + 2 > size)
                RleTruncated(four);
            const int dx = data[p], dy = data[p + 1];
            p += 2;
            // A delta may land exactly on the width or one row past the last; a run drawn from
            // there then fails its own check.
            if (x + dx > t.width || y + dy > t.rows)
                RleError(four, 2);
            x += dx;
            y += dy;
            break;
        }
        default: { // literal run of `value` pixels, padded to 16 bits
            const int n = value;
            if (y >= t.rows || x + n > t.width)
                RleError(four, 3);
            // RLE4 packs two pixels per byte, so a literal of 5 pixels takes 3 data bytes.
            const std::size_t bytes = four ? std::size_t((n + 1) / 2) : std::size_t(n);
            if (p + bytes > size)
                RleTruncated(four);
            std::uint8_t* row = t.out + std::size_t(y) * std::size_t(t.rowBytes);
            if (!four) {
                std::memcpy(row + x, data + p, bytes);
            } else {
                for (int k = 0; k < n; ++k) {
                    const int b = data[p + std::size_t(k >> 1)];
                    PutNibble(row, x + k, (k & 1) ? (b & 0x0F) : (b >> 4));
                }
            }
            x += n;
            // Literal data is padded to an even byte count: 3 bytes advance p by 4, 4 bytes by 4,
            // which keeps commands on 16-bit boundaries from the start of the data.
            p += (bytes + 1) & ~std::size_t(1);
            break;
        }
        }
    }
}

// The copy keeps size, resolution, colour counts and table, but is always one plane of
// uncompressed BI_RGB with sizeImage 0. AllocateBits runs with its default, so the new pixels
// start zeroed.
std::shared_ptr<TVelDIB::Store> NewStoreLike(const TVelDIB::Store& old, int bitCount)
{
    auto s = std::make_shared<TVelDIB::Store>();
    s->width = old.width;
    s->height = old.height;
    s->planes = 1;
    s->bitCount = std::uint16_t(bitCount);
    s->compression = BI_RGB;
    s->sizeImage = 0;
    s->xPelsPerMeter = old.xPelsPerMeter;
    s->yPelsPerMeter = old.yPelsPerMeter;
    s->colorsUsed = old.colorsUsed;
    s->colorsImportant = old.colorsImportant;
    try {
        // Copying the table can run out of memory; that is reported as EOutOfResources like the
        // other allocations of this file.
        s->palette = old.palette;
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
    }
    s->AllocateBits();
    return s;
}

// Rows of 1, 4 or 8 bits through the colour table into 24-bit rows.  An
// index beyond the stored entries reads black.
void IndexedTo24(const std::uint8_t* src, int srcRowBytes, int bitCount, const std::vector<TRGBQuad>& palette,
                 TVelDIB::Store& dst)
{
    // The table starts all zero, so any index past the stored entries, or past 256, maps to black.
    std::array<std::uint8_t, 256 * 3> lut{};
    for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
        lut[3 * i] = palette[i].rgbBlue;
        lut[3 * i + 1] = palette[i].rgbGreen;
        lut[3 * i + 2] = palette[i].rgbRed;
    }
    const int w = dst.width;
    const int rows = dst.AbsHeight();
    const int dstRowBytes = dst.RowBytes();
    for (int i = 0; i < rows; ++i) {
        const std::uint8_t* s = src + std::size_t(i) * std::size_t(srcRowBytes);
        std::uint8_t* d = dst.bits.data() + std::size_t(i) * std::size_t(dstRowBytes);
        switch (bitCount) {
        case 8:
            for (int x = 0; x < w; ++x, d += 3)
                std::memcpy(d, &lut[3 * std::size_t(s[x])], 3);
            break;
        case 4:
            for (int x = 0; x < w; ++x, d += 3) {
                const int v = (x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4);
                std::memcpy(d, &lut[3 * std::size_t(v)], 3);
            }
            break;
        // The one-bit case: the most significant bit is the leftmost pixel. For x = 9 the bit
        // comes from byte 1, shifted right by 6.
        default:
            for (int x = 0; x < w; ++x, d += 3) {
                const int v = (s[x >> 3] >> (7 - (x & 7))) & 1;
                std::memcpy(d, &lut[3 * std::size_t(v)], 3);
            }
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Median-split quantiser (conversion mode 0).

struct THistCell {
    // The sums collect the low bits that CellOf drops, so dividing by count recovers each cell's
    // average fine colour.
    std::uint32_t count;
    std::uint32_t sumR, sumG, sumB; // dropped low bits
};

struct TQCell {
    // The 5-6-5 cell number that CellOf gives, used to index leafOfCell.
    std::uint16_t index; // histogram cell
    std::uint8_t rgb[3]; // representative colour
    std::uint32_t count;
};

class TMedianSplit
{
public:
    // leafOfCell must hold 65536 entries; the cells vector is reordered in place during the split.
    TMedianSplit(std::vector<TQCell>& cells, int depth, std::uint8_t* leafOfCell)
        : cells_(cells), depth_(depth), leafOfCell_(leafOfCell)
    {
    }

    std::vector<TRGBQuad> Run()
    {
        // Each level halves a range, so depth 8 yields at most 256 leaves and depth 4 at most 16;
        // an empty half adds none, so the table can come out shorter.
        Split(0, cells_.size(), 0);
        return entries_;
    }

private:
    void Split(std::size_t lo, std::size_t hi, int level)
    {
        // Empty ranges make no entry; every other range has cells with count above zero, so n is
        // never zero below.
        if (lo >= hi)
            return;
        std::uint64_t n = 0;
        std::uint64_t s1[3] = {0, 0, 0}, s2[3] = {0, 0, 0};
        for (std::size_t i = lo; i < hi; ++i) {
            const TQCell& c = cells_[i];
            n += c.count;
            for (int k = 0; k < 3; ++k) {
                s1[k] += std::uint64_t(c.count) * c.rgb[k];
                s2[k] += std::uint64_t(c.count) * c.rgb[k] * c.rgb[k];
            }
        }
        long double mean[3], var[3];
        for (int k = 0; k < 3; ++k) {
            mean[k] = (long double)s1[k] / (long double)n;
            var[k] = (long double)s2[k] / (long double)n - mean[k] * mean[k];
        }
        // The leaf's table index is its position in entries_; with at most 256 leaves it fits in a
        // byte.
        if (level == depth_) {
            const std::uint8_t leaf = std::uint8_t(entries_.size());
            TRGBQuad q;
            q.rgbRed = std::uint8_t(std::nearbyint(mean[0]));
            q.rgbGreen = std::uint8_t(std::nearbyint(mean[1]));
            q.rgbBlue = std::uint8_t(std::nearbyint(mean[2]));
            entries_.push_back(q);
            for (std::size_t i = lo; i < hi; ++i)
                leafOfCell_[cells_[i].index] = leaf;
            return;
        }
        const long double vr = var[0], vg = var[1], vb = var[2];
        int axis;
        // Red is chosen when 3 vr >= 4 vg and 3 vr >= 2 vb; otherwise blue when red still beats
        // green by that test or 2 vb > 3 vg; otherwise green. Example: vr = 3, vg = 2, vb = 4
        // gives 9 >= 8 and 9 >= 8, so red.
        if (3 * vr >= 4 * vg && 3 * vr >= 2 * vb)
            axis = 0;
        else if (3 * vr > 4 * vg || 2 * vb > 3 * vg)
            axis = 2;
        else
            axis = 1;
        const long double m = mean[axis];
        // Two-ended in-place partition: values <= mean first.
        std::size_t i = lo, j = hi;
        for (;;) {
            while (i < j && cells_[i].rgb[axis] <= m)
                ++i;
            while (i < j && cells_[j - 1].rgb[axis] > m)
                --j;
            if (i >= j)
                break;
            std::swap(cells_[i], cells_[j - 1]);
            ++i;
            --j;
        }
        // The upper half is split first, so its leaves take the lower table indices.
        Split(i, hi, level + 1);
        Split(lo, i, level + 1);
    }

    std::vector<TQCell>& cells_;
    int depth_;
    std::uint8_t* leafOfCell_;
    std::vector<TRGBQuad> entries_;
};

inline int CellOf(const std::uint8_t* bgr)
{
    // Packs 5 bits of red, 6 of green and 5 of blue from a blue-green-red pixel. Example: bytes
    // (255, 0, 8) give (1 << 11) | 31 = 2079.
    return ((bgr[2] >> 3) << 11) | ((bgr[1] >> 2) << 5) | (bgr[0] >> 3);
}

std::shared_ptr<TVelDIB::Store> Quantise(const TVelDIB::Store& src, int bitCount)
{
    const int w = src.width;
    const int rows = src.AbsHeight();
    const int srcRowBytes = src.RowBytes();
    std::vector<THistCell> hist;
    std::vector<std::uint8_t> leafOfCell;
    try {
        hist.assign(65536, THistCell{});
        leafOfCell.assign(65536, 0);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
    }
    for (int i = 0; i < rows; ++i) {
        const std::uint8_t* p = src.bits.data() + std::size_t(i) * std::size_t(srcRowBytes);
        for (int x = 0; x < w; ++x, p += 3) {
            THistCell& c = hist[std::size_t(CellOf(p))];
            ++c.count;
            // The masks keep exactly the bits CellOf dropped: three for blue and red, two for
            // green.
            c.sumB += p[0] & 7;
            c.sumG += p[1] & 3;
            c.sumR += p[2] & 7;
        }
    }
    std::vector<TQCell> cells;
    cells.reserve(4096);
    for (int idx = 0; idx < 65536; ++idx) {
        const THistCell& h = hist[std::size_t(idx)];
        if (h.count == 0)
            continue;
        TQCell c;
        c.index = std::uint16_t(idx);
        c.count = h.count;
        // Representative colour in red, green, blue order: the cell's base value plus the average
        // dropped bits. For red index 1 with average low bits 3 that is 8 + 3 = 11.
        c.rgb[0] = std::uint8_t(8 * (idx >> 11) + h.sumR / h.count);
        c.rgb[1] = std::uint8_t(4 * ((idx >> 5) & 63) + h.sumG / h.count);
        c.rgb[2] = std::uint8_t(8 * (idx & 31) + h.sumB / h.count);
        cells.push_back(c);
    }
    // Depth 8 for an 8-bit result, 4 for the 4-bit one.
    std::vector<TRGBQuad> entries = TMedianSplit(cells, bitCount == 8 ? 8 : 4, leafOfCell.data()).Run();

    auto dst = std::make_shared<TVelDIB::Store>();
    dst->width = src.width;
    dst->height = src.height;
    dst->bitCount = std::uint16_t(bitCount);
    dst->xPelsPerMeter = src.xPelsPerMeter;
    dst->yPelsPerMeter = src.yPelsPerMeter;
    // The actual number of entries, which can be fewer than 256 or 16.
    dst->colorsUsed = int(entries.size());
    dst->palette = std::move(entries);
    dst->AllocateBits();
    const int dstRowBytes = dst->RowBytes();
    const std::uint8_t* leaf = leafOfCell.data();
    for (int i = 0; i < rows; ++i) {
        const std::uint8_t* p = src.bits.data() + std::size_t(i) * std::size_t(srcRowBytes);
        std::uint8_t* d = dst->bits.data() + std::size_t(i) * std::size_t(dstRowBytes);
        if (bitCount == 8) {
            for (int x = 0; x < w; ++x, p += 3)
                d[x] = leaf[CellOf(p)];
        } else {
            // Two pixels per byte with the left one in the high nibble; an odd width leaves the
            // last byte's low nibble zero.
            int x = 0;
            for (; x + 1 < w; x += 2, p += 6)
                d[x >> 1] = std::uint8_t((leaf[CellOf(p)] << 4) | leaf[CellOf(p + 3)]);
            if (x < w)
                d[x >> 1] = std::uint8_t(leaf[CellOf(p)] << 4);
        }
    }
    return dst;
}

} // namespace

// ---------------------------------------------------------------------------

std::vector<std::uint8_t> ExpandedBits(const TVelDIB::Store& s)
{
    std::vector<std::uint8_t> out;
    const int rowBytes = s.RowBytes();
    try {
        out.assign(std::size_t(rowBytes) * std::size_t(s.AbsHeight()), 0);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
    }
    if (s.compression == BI_RGB) {
        // A short bits buffer leaves the remaining rows zero rather than reading past it.
        std::memcpy(out.data(), s.bits.data(), std::min(out.size(), s.bits.size()));
        return out;
    }
    // Decoding writes into the zeroed buffer, so pixels skipped by deltas, line ends or an early
    // end keep index 0.
    const TRleTarget t{out.data(), s.width, s.AbsHeight(), rowBytes};
    DecodeRle(s.bits.data(), s.bits.size(), t, s.compression == BI_RLE4);
    return out;
}

std::shared_ptr<TVelDIB::Store> ConvertStoreTo24(const TVelDIB::Store& s)
{
    auto dst = NewStoreLike(s, 24);
    if (s.compression == BI_RGB) {
        IndexedTo24(s.bits.data(), s.RowBytes(), s.bitCount, s.palette, *dst);
    } else {
        const std::vector<std::uint8_t> plain = ExpandedBits(s);
        IndexedTo24(plain.data(), s.RowBytes(), s.bitCount, s.palette, *dst);
    }
    return dst;
}

void TVelDIB::SetPixelFormat(TPixelFormat f)
{
    const TPixelFormat cur = PixelFormat();
    if (cur == f)
        return;
    if (f == TPixelFormat::pf24Bit) {
        // Replacing the pointer leaves any other image that shared the old store untouched.
        store_ = ConvertStoreTo24(*store_);
        return;
    }
    // Only 24 bits can be quantised down, to 8 or 4 bits; every other pairing throws.
    if (cur == TPixelFormat::pf24Bit && (f == TPixelFormat::pf8Bit || f == TPixelFormat::pf4Bit)) {
        store_ = Quantise(*store_, f == TPixelFormat::pf8Bit ? 8 : 4);
        return;
    }
    throw EVelDIBInvalidDIBPara("TVelDIB.SetPixelFormat: Conversion is not Supported");
}
