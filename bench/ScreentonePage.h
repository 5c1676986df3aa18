// A synthetic manga page for the reduction benchmarks: panels of 45° dot
// screentone (periods 7 to 12 pixels, several tones), black panel borders
// and blocks of text-like strokes, on white.  Deterministic, gray, 24 bits.
#pragma once

#include "image/VelDIB.h"

#include <cmath>
#include <cstdint>
#include <random>

namespace benchpages
{

inline TVelDIB MakeScreentonePage(int w, int h)
{
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    std::vector<std::uint8_t> g(std::size_t(w) * std::size_t(h), 255);
    auto at = [&](int x, int y) -> std::uint8_t& { return g[std::size_t(y) * std::size_t(w) + std::size_t(x)]; };

    // Panels: a 2 x 3 grid with gutters; each holds one screentone.
    const int cols = 2, rows = 3, margin = w / 16, gutter = w / 50, border = std::max(3, w / 600);
    const double periods[] = {7.0, 8.0, 9.5, 10.0, 11.0, 12.0};
    const double tones[] = {0.15, 0.3, 0.45, 0.6, 0.25, 0.5};
    const int pw = (w - 2 * margin - (cols - 1) * gutter) / cols;
    const int ph = (h - 2 * margin - (rows - 1) * gutter) / rows;
    std::mt19937 rng(12345);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int k = r * cols + c;
            const int x0 = margin + c * (pw + gutter), y0 = margin + r * (ph + gutter);
            const double p = periods[k];
            // Dot radius for the wanted ink coverage (pi r^2 / p^2), in cell units.
            const double rad = std::sqrt(tones[k] / M_PI) * p;
            const double s = std::sqrt(0.5);
            for (int y = y0; y < y0 + ph; ++y)
                for (int x = x0; x < x0 + pw; ++x) {
                    // 2 x 2 samples a pixel: the scan's soft dot edges.
                    int ink = 0;
                    for (int sy = 0; sy < 2; ++sy)
                        for (int sx = 0; sx < 2; ++sx) {
                            const double X = x + 0.25 + 0.5 * sx, Y = y + 0.25 + 0.5 * sy;
                            double u = (X + Y) * s / p, v = (X - Y) * s / p;
                            u = (u - std::floor(u) - 0.5) * p;
                            v = (v - std::floor(v) - 0.5) * p;
                            ink += u * u + v * v < rad * rad;
                        }
                    at(x, y) = std::uint8_t(255 - ink * 255 / 4);
                }
            // A white speech balloon with lines of text-like strokes.
            const int bx = x0 + pw / 8, by = y0 + ph / 6, bw = pw / 3, bh = ph / 2;
            for (int y = by; y < by + bh; ++y)
                for (int x = bx; x < bx + bw; ++x)
                    at(x, y) = 255;
            const int glyph = std::max(12, w / 110), stroke = std::max(2, glyph / 9);
            for (int gx = bx + bw - 2 * glyph; gx > bx + glyph; gx -= glyph * 3 / 2)
                for (int gy = by + glyph; gy + glyph < by + bh - glyph; gy += glyph * 5 / 4) {
                    const int n = 2 + int(rng() % 4);
                    for (int t = 0; t < n; ++t) {
                        const bool horizontal = rng() % 2;
                        const int o = int(rng() % unsigned(glyph - stroke));
                        for (int a = 0; a < glyph; ++a)
                            for (int b = o; b < o + stroke; ++b) {
                                const int x = gx + (horizontal ? a : b), y = gy + (horizontal ? b : a);
                                at(x, y) = 0;
                            }
                    }
                }
            // Panel border.
            for (int y = y0 - border; y < y0 + ph + border; ++y)
                for (int x = x0 - border; x < x0 + pw + border; ++x)
                    if (x < x0 || x >= x0 + pw || y < y0 || y >= y0 + ph)
                        at(x, y) = 0;
        }
    for (int y = 0; y < h; ++y) {
        std::uint8_t* d = page.MutableScanLine(y);
        for (int x = 0; x < w; ++x)
            d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = at(x, y);
    }
    return page;
}

} // namespace benchpages
