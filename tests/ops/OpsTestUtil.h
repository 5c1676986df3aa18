// Small pages for the page-operation tests.
#pragma once

#include "image/VelDIB.h"

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace opstest
{

inline TVelDIB MakePage(int w, int h, const std::function<TColor(int, int)>& colour)
{
    TVelDIB p = TVelDIB::Blank(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.SetPixels(x, y, int(colour(x, y)));
    return p;
}

inline TVelDIB FlatPage(int w, int h, TColor c)
{
    return MakePage(w, h, [c](int, int) { return c; });
}

// Gray page from literal rows of levels.
inline TVelDIB GrayPage(const std::vector<std::vector<int>>& rows)
{
    return MakePage(int(rows[0].size()), int(rows.size()),
                    [&](int x, int y) { return GrayColor(rows[std::size_t(y)][std::size_t(x)]); });
}

// Random colour page where a good share of the bytes are 0 or 255, so hard
// edges (cubic overshoot, clamps) are common.
inline TVelDIB RandomPage(int w, int h, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    auto v = [&] {
        const unsigned r = rng() % 4;
        return r == 0 ? 0 : r == 1 ? 255 : int(rng() % 256);
    };
    return MakePage(w, h, [&](int, int) {
        const int r = v(), g = v(), b = v();
        return RGBColor(r, g, b);
    });
}

inline TColor Px(const TVelDIB& p, int x, int y)
{
    return TColor(p.GetPixels(x, y));
}

// First differing pixel, or (-1, -1).
inline std::pair<int, int> FirstDifference(const TVelDIB& a, const TVelDIB& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return {-2, -2};
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.GetPixels(x, y) != b.GetPixels(x, y))
                return {x, y};
    return {-1, -1};
}

} // namespace opstest
