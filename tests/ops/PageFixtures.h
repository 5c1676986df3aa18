// Small page builders and pixel checks for the page-operation tests.
#pragma once

#include "image/VelDIB.h"
#include "image/VelDIBCanvas.h"

#include <cstdint>
#include <random>

namespace pagetest
{

// A W x H 24-bit page filled with colour.
inline TVelDIB Page(int W, int H, TColor colour = clWhite)
{
    TVelDIB p = TVelDIB::Blank(W, H, 24);
    TVelDIBCanvas c(p);
    c.BrushColor = colour;
    c.FillRect(TRect{0, 0, W, H});
    return p;
}

inline void Fill(TVelDIB& p, const TRect& r, TColor colour)
{
    TVelDIBCanvas c(p);
    c.BrushColor = colour;
    c.FillRect(r);
}

// Each pixel's colour chosen by f(x, y).
template <class F> TVelDIB PageOf(int W, int H, F f)
{
    TVelDIB p = TVelDIB::Blank(W, H, 24);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            p.SetPixels(x, y, int(f(x, y)));
    return p;
}

// True when every pixel of r (clipped to the page) has the colour.
inline bool AllOf(const TVelDIB& p, const TRect& r, TColor colour)
{
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, p.Height()); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, p.Width()); ++x)
            if (TColor(p.GetPixels(x, y)) != colour)
                return false;
    return true;
}

// A random page whose pixels are drawn from a few colours, so that thresholds
// are crossed often.
inline TVelDIB RandomPage(int W, int H, std::uint32_t seed, std::initializer_list<TColor> palette)
{
    std::mt19937 rng(seed);
    std::vector<TColor> colours(palette);
    std::uniform_int_distribution<std::size_t> pick(0, colours.size() - 1);
    return PageOf(W, H, [&](int, int) { return colours[pick(rng)]; });
}

} // namespace pagetest
