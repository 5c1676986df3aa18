// Deterministic synthetic scans for the codec benchmarks: an A4 page at
// 600 dpi in gray (4960 x 7016) and at 400 dpi in colour (3307 x 4677).
// Paper with grain, dark "text" strokes in lines and a few flat panels, so
// the codecs see both busy and flat areas as in a real manga scan.
#pragma once

#include "image/VelDIB.h"

#include <cstdint>

namespace codecbench {

inline std::uint32_t Hash(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Paper level 235..245 with grain; text lines of strokes; two panels.
inline int Tone(int x, int y, int w, int h)
{
    const std::uint32_t n = Hash(std::uint32_t(y) * 7919u + std::uint32_t(x));
    if (x > w / 10 && x < w / 2 && y > h / 12 && y < h / 3)
        return 40 + int(n % 6);  // dark panel
    if (x > w / 2 + 50 && x < w - w / 10 && y > h / 2 && y < h * 2 / 3)
        return 128 + ((x / 4 + y / 4) % 2) * 60;  // screen tone
    const int line = y / 90, inLine = y % 90;
    if (line % 2 == 0 && inLine > 20 && inLine < 70 && x > w / 12 && x < w - w / 12) {
        const std::uint32_t glyph = Hash(std::uint32_t(line) * 131u + std::uint32_t(x / 60));
        if ((glyph >> ((x / 6 + inLine / 6) % 24)) & 1)
            return 20 + int(n % 30);
    }
    return 235 + int(n % 11);
}

inline TVelDIB GrayPage()
{
    const int w = 4960, h = 7016;
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = page.MutableScanLine(y);
        for (int x = 0; x < w; ++x)
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = std::uint8_t(Tone(x, y, w, h));
    }
    return page;
}

inline TVelDIB ColourPage()
{
    const int w = 3307, h = 4677;
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = page.MutableScanLine(y);
        for (int x = 0; x < w; ++x) {
            const int t = Tone(x, y, w, h);
            const bool cover = y < h / 4 && x > w / 2;
            row[3 * x] = std::uint8_t(cover ? (x * 255 / w) : t - 8);     // blue
            row[3 * x + 1] = std::uint8_t(cover ? (y * 255 / h) : t - 3);  // green
            row[3 * x + 2] = std::uint8_t(cover ? 200 : t);                // red
        }
    }
    return page;
}

} // namespace codecbench
