// Synthetic scan-like pages for benchmarks, built deterministically (the same
// pixels on every run and machine): paper with a faint gradient, lines of
// text-like dark strokes, and sensor noise.  Both pages are 24-bit TVelDIBs.
//   MakeGrayA4Page600: A4 at 600 dpi, 4960 x 7016, gray (red = green = blue).
//   MakeColourA4Page400: A4 at 400 dpi, 3307 x 4677, cream paper, coloured
//   text lines and a photo-like colour block.
#pragma once

#include "image/VelDIB.h"

#include <algorithm>
#include <cstdint>

namespace benchpages
{

// xorshift32: small and fully deterministic.
struct TBenchRng {
    std::uint32_t s;
    explicit TBenchRng(std::uint32_t seed) : s(seed ? seed : 1) {}
    std::uint32_t operator()()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

inline std::uint32_t BenchHash(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

inline std::uint8_t BenchClamp(int v)
{
    return std::uint8_t(std::clamp(v, 0, 255));
}

// True when (x, y) is on a stroke of the text block.  Lines of glyph cells;
// each cell is a 4 x 4 grid whose sub-cells (chosen by a hash) carry a
// horizontal or vertical stroke along their top or left edge.
inline bool BenchInk(int x, int y, int w, int h, int lineHeight)
{
    const int left = w * 8 / 100, right = w * 92 / 100, top = h * 6 / 100, bottom = h * 94 / 100;
    if (x < left || x >= right || y < top || y >= bottom)
        return false;
    const int line = (y - top) / lineHeight, inLine = (y - top) % lineHeight;
    const int glyph = lineHeight * 4 / 5;
    if (inLine >= glyph)
        return false; // space between lines
    const int cell = glyph + glyph / 8;
    const int col = (x - left) / cell, inCell = (x - left) % cell;
    if (inCell >= glyph)
        return false; // space between glyphs
    const std::uint32_t pattern = BenchHash(std::uint32_t(line), std::uint32_t(col));
    if ((pattern & 0x1F) == 0)
        return false; // a blank glyph now and then
    const int sub = std::max(1, glyph / 4), thick = std::max(1, glyph / 12);
    const int gx = std::min(inCell / sub, 3), gy = std::min(inLine / sub, 3);
    const bool bit = (pattern >> (gy * 4 + gx)) & 1;
    const bool vertical = (pattern >> (16 + gy * 4 + gx)) & 1;
    return bit && (vertical ? inCell % sub < thick : inLine % sub < thick);
}

inline TVelDIB MakeGrayA4Page600()
{
    const int w = 4960, h = 7016;
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    TBenchRng rng(600);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = page.MutableScanLine(y);
        const int paper = 236 - 10 * y / h;
        for (int x = 0; x < w; ++x, row += 3) {
            const int noise = int(rng() >> 28) - 8;
            const int v = BenchInk(x, y, w, h, 96) ? 28 + noise : paper + noise / 2;
            row[0] = row[1] = row[2] = BenchClamp(v);
        }
    }
    return page;
}

inline TVelDIB MakeColourA4Page400()
{
    const int w = 3307, h = 4677;
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    TBenchRng rng(400);
    const int bx0 = w / 2, bx1 = w * 9 / 10, by0 = h / 10, by1 = h * 4 / 10; // photo block
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = page.MutableScanLine(y);
        const int inkHue = int(BenchHash(std::uint32_t(y / 64), 7) % 3);
        for (int x = 0; x < w; ++x, row += 3) {
            const int noise = int(rng() >> 28) - 8;
            int r, g, b;
            if (x >= bx0 && x < bx1 && y >= by0 && y < by1) {
                r = 255 * (x - bx0) / (bx1 - bx0);
                g = 255 * (y - by0) / (by1 - by0);
                b = 128 + int(BenchHash(std::uint32_t(x / 40), std::uint32_t(y / 40)) % 96) - 48;
            } else if (BenchInk(x, y, w, h, 64)) {
                r = inkHue == 1 ? 150 : 30;
                g = 30;
                b = inkHue == 2 ? 140 : 40;
            } else {
                r = 242, g = 236, b = 218; // cream paper
            }
            row[0] = BenchClamp(b + noise);
            row[1] = BenchClamp(g + noise);
            row[2] = BenchClamp(r + noise);
        }
    }
    return page;
}

} // namespace benchpages
