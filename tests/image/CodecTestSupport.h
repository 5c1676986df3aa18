// Small helpers for the codec tests: synthetic pages, hand-built PNG files
// and a chunk parser.
#pragma once

#include "image/VelDIB.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace codectest
{

using Bytes = std::vector<std::uint8_t>;

// Calls colour once per pixel, row by row, and stores each pixel as three bytes in blue, green,
// red order; PixelAt reads them back in that order.
inline TVelDIB MakePage(int w, int h, const std::function<TColor(int, int)>& colour)
{
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = page.MutableScanLine(y);
        for (int x = 0; x < w; ++x) {
            const TColor c = colour(x, y);
            row[3 * x] = std::uint8_t(BlueOf(c));
            row[3 * x + 1] = std::uint8_t(GreenOf(c));
            row[3 * x + 2] = std::uint8_t(RedOf(c));
        }
    }
    return page;
}

// Reads the pixel as MakePage stored it (p[0] blue, p[2] red); there is no bounds check, so x and
// y must lie inside a 24-bit page.
inline TColor PixelAt(const TVelDIB& page, int x, int y)
{
    const std::uint8_t* p = page.ScanLine(y) + 3 * x;
    return RGBColor(p[2], p[1], p[0]);
}

// True when both 24-bit pages hold the same pixels (padding ignored).
inline bool SamePixels(const TVelDIB& a, const TVelDIB& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitCount() != b.BitCount())
        return false;
    // For a 24-bit page n is Width*3 bytes, so any row padding after the last pixel is left out of
    // the comparison.
    const std::size_t n = std::size_t(a.Width()) * std::size_t(a.BitCount() / 8);
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), n) != 0)
            return false;
    return true;
}

// PNG stores lengths, sizes and CRCs big-endian; the IHDR length 13 is written as 00 00 00 0D.
inline void PutBE32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}
inline std::uint32_t GetBE32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// One parsed chunk; crcOk is false when the stored CRC differs from the one computed over the type
// and data.
struct Chunk {
    std::string type;
    Bytes data;
    bool crcOk = true;
};

inline std::vector<Chunk> ParseChunks(const Bytes& file)
{
    std::vector<Chunk> out;
    // Starts after the 8-byte signature without checking it. Each chunk needs 12 framing bytes
    // (length, type, CRC) plus its data, so a 13-byte IHDR at 8 ends at 33, where the next chunk
    // begins. A chunk whose length runs past the end stops the parse, and fewer than 12 trailing
    // bytes are ignored.
    std::size_t pos = 8;
    while (pos + 12 <= file.size()) {
        const std::uint32_t len = GetBE32(&file[pos]);
        if (pos + 12 + len > file.size())
            break;
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        c.data.assign(file.begin() + std::ptrdiff_t(pos + 8), file.begin() + std::ptrdiff_t(pos + 8 + len));
        // As PNG defines it, the CRC covers the type and data but not the length field.
        c.crcOk = crc32(0, &file[pos + 4], uInt(len + 4)) == GetBE32(&file[pos + 8 + len]);
        out.push_back(std::move(c));
        pos += 12 + len;
    }
    return out;
}

// Appends length, type, data and CRC; exactly four bytes of type are copied, so type needs at
// least four characters.
inline void AddChunk(Bytes& file, const std::string& type, const Bytes& data)
{
    const std::size_t at = file.size();
    file.resize(at + 12 + data.size());
    PutBE32(&file[at], std::uint32_t(data.size()));
    std::memcpy(&file[at + 4], type.data(), 4);
    // The copy is skipped for empty data such as IEND, where there are no bytes to copy from.
    if (!data.empty())
        std::memcpy(&file[at + 8], data.data(), data.size());
    PutBE32(&file[at + 8 + data.size()], std::uint32_t(crc32(0, &file[at + 4], uInt(data.size() + 4))));
}

// The IHDR body is 13 bytes: width and height as 4-byte values, then one byte each for depth,
// colour type, compression, filter and interlace.
inline Bytes Ihdr(std::uint32_t w, std::uint32_t h, int depth, int colorType, int compression = 0, int filter = 0,
                  int interlace = 0)
{
    Bytes d(13);
    PutBE32(&d[0], w);
    PutBE32(&d[4], h);
    d[8] = std::uint8_t(depth);
    d[9] = std::uint8_t(colorType);
    d[10] = std::uint8_t(compression);
    d[11] = std::uint8_t(filter);
    d[12] = std::uint8_t(interlace);
    return d;
}

inline Bytes Compress(const Bytes& raw)
{
    // compressBound gives the worst-case size; compress2 lowers n to the real length and the
    // buffer is trimmed to it.
    uLongf n = compressBound(uLong(raw.size()));
    Bytes out(n);
    compress2(out.data(), &n, raw.data(), uLong(raw.size()), 6);
    out.resize(n);
    return out;
}

// The eight fixed bytes that every PNG begins with, and that ParseChunks skips.
inline Bytes PngSignature()
{
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
}

// A PNG of samples[y][x * channels + c] (each sample < 2^depth), written by
// hand: filter None, Adam7 when interlaced.  extra chunks go before IDAT.
inline Bytes BuildPng(int w, int h, int depth, int colorType, bool interlaced,
                      const std::vector<std::vector<int>>& samples, const std::vector<Chunk>& extra = {})
{
    // Colour type 2 (RGB) has 3 samples per pixel, 4 (gray plus alpha) has 2 and 6 (RGBA) has 4;
    // every other type, 0 and 3 included, is taken as 1.
    const int channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    Bytes raw;
    // Writes filter byte 0 (None), then the samples at columns x0, x0+dx and onward. Samples below
    // 8 bits are packed high bits first: at depth 2, samples 3, 1, 2 build acc 0b110110 with 6
    // bits, which is padded to 0xD8.
    auto emitRow = [&](int y, int x0, int dx) {
        raw.push_back(0);
        std::uint32_t acc = 0;
        int bits = 0;
        for (int x = x0; x < w; x += dx)
            for (int c = 0; c < channels; ++c) {
                const int s = samples[std::size_t(y)][std::size_t(x * channels + c)];
                // 16-bit samples go high byte first.
                if (depth == 16) {
                    raw.push_back(std::uint8_t(s >> 8));
                    raw.push_back(std::uint8_t(s));
                } else {
                    acc = (acc << depth) | std::uint32_t(s);
                    bits += depth;
                    // Depths 1, 2, 4 and 8 divide 8, so bits reaches exactly 8 and then starts a
                    // fresh byte.
                    if (bits == 8) {
                        raw.push_back(std::uint8_t(acc));
                        acc = 0;
                        bits = 0;
                    }
                }
            }
        // A partial last byte is padded with zero low bits, because each scanline has to start on
        // a byte boundary.
        if (bits > 0)
            raw.push_back(std::uint8_t(acc << (8 - bits)));
    };
    if (!interlaced) {
        for (int y = 0; y < h; ++y)
            emitRow(y, 0, 1);
    } else {
        // The Adam7 passes as {first x, first y, x step, y step}.
        static const int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : pass) {
            // A pass with no column inside the image writes no rows and no filter bytes; for
            // example, width 4 skips the second pass, which starts at x 4. Passes whose first row
            // is at h or beyond are skipped by the loop itself.
            if (p[0] >= w)
                continue;
            for (int y = p[1]; y < h; y += p[3])
                emitRow(y, p[0], p[2]);
        }
    }
    Bytes file = PngSignature();
    // Order in the file: signature, IHDR, the extra chunks, one IDAT holding every row, then an
    // empty IEND.
    AddChunk(file, "IHDR", Ihdr(std::uint32_t(w), std::uint32_t(h), depth, colorType, 0, 0, interlaced ? 1 : 0));
    for (const auto& c : extra)
        AddChunk(file, c.type, c.data);
    AddChunk(file, "IDAT", Compress(raw));
    AddChunk(file, "IEND", {});
    return file;
}

} // namespace codectest
