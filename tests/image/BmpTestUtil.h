// Helpers for the image-layer tests: a BMP file builder with every header
// field settable (to write hostile files), small page builders, and a probe
// that records the largest single allocation made while it is active.
#pragma once

#include "image/VelDIB.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace bmptest
{

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::uint32_t v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
inline void Put32(Bytes& b, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(std::uint8_t(v >> (8 * k)));
}
inline std::uint32_t Get32(const Bytes& b, std::size_t at)
{
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
           (std::uint32_t(b[at + 3]) << 24);
}

// A BMP file with a 40-byte info header (or a 12-byte core header).  Unset
// size and offset fields are computed from the parts; set them to lie.
struct BmpSpec {
    int headerSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    int bitCount = 24;
    std::uint32_t compression = 0;
    std::uint32_t sizeImage = 0;
    std::int32_t xPels = 2835, yPels = 2835;
    std::uint32_t colorsUsed = 0;     // header field (40-byte header only)
    std::vector<TRGBQuad> palette;    // entries written into the file
    std::vector<std::uint32_t> masks; // written after the header when not empty
    Bytes pixels;
    std::int64_t fileSizeField = -1; // -1: the real size
    std::int64_t offsetField = -1;   // -1: where the pixels start
};

inline Bytes MakeBmp(const BmpSpec& s)
{
    Bytes body;
    if (s.headerSize == 12) {
        Put32(body, 12);
        Put16(body, std::uint32_t(s.width));
        Put16(body, std::uint32_t(s.height));
        Put16(body, 1);
        Put16(body, std::uint32_t(s.bitCount));
        for (const TRGBQuad& q : s.palette) {
            body.push_back(q.rgbBlue);
            body.push_back(q.rgbGreen);
            body.push_back(q.rgbRed);
        }
    } else {
        Put32(body, std::uint32_t(s.headerSize));
        Put32(body, std::uint32_t(s.width));
        Put32(body, std::uint32_t(s.height));
        Put16(body, 1);
        Put16(body, std::uint32_t(s.bitCount));
        Put32(body, s.compression);
        Put32(body, s.sizeImage);
        Put32(body, std::uint32_t(s.xPels));
        Put32(body, std::uint32_t(s.yPels));
        Put32(body, s.colorsUsed);
        Put32(body, 0);
        for (int k = 40; k < s.headerSize; ++k)
            body.push_back(0);
        for (std::uint32_t m : s.masks)
            Put32(body, m);
        for (const TRGBQuad& q : s.palette) {
            body.push_back(q.rgbBlue);
            body.push_back(q.rgbGreen);
            body.push_back(q.rgbRed);
            body.push_back(0);
        }
    }
    const std::size_t offset = 14 + body.size();
    const std::size_t total = offset + s.pixels.size();
    Bytes out{0x42, 0x4D};
    Put32(out, std::uint32_t(s.fileSizeField >= 0 ? s.fileSizeField : std::int64_t(total)));
    Put32(out, 0);
    Put32(out, std::uint32_t(s.offsetField >= 0 ? s.offsetField : std::int64_t(offset)));
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), s.pixels.begin(), s.pixels.end());
    return out;
}

inline TRGBQuad Quad(int r, int g, int b)
{
    return TRGBQuad{std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), 0};
}

// A grey ramp palette of n entries: entry i = (i, i, i) scaled to 0..255.
inline std::vector<TRGBQuad> GrayPalette(int n)
{
    std::vector<TRGBQuad> p;
    for (int i = 0; i < n; ++i) {
        const int v = n > 1 ? i * 255 / (n - 1) : 0;
        p.push_back(Quad(v, v, v));
    }
    return p;
}

inline TVelDIB LoadBmp(const Bytes& b)
{
    TVelDIB d;
    d.LoadFromMemory(b.data(), b.size());
    return d;
}

// A 24-bit page from top-down rows of TColor values.
inline TVelDIB Page24(int w, std::initializer_list<TColor> pixels)
{
    const int h = int(pixels.size()) / w;
    TVelDIB d = TVelDIB::Blank(w, h, 24);
    int i = 0;
    for (TColor c : pixels) {
        d.SetPixels(i % w, i / w, int(c));
        ++i;
    }
    return d;
}

// Records the largest single operator-new request made while an instance is alive.
class AllocationProbe
{
public:
    AllocationProbe();
    ~AllocationProbe();
    std::size_t Largest() const;
};

} // namespace bmptest
