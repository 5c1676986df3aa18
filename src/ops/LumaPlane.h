// A page's luma at full resolution, one byte a pixel, and the small helpers
// the paper, ink and speck operations share on it: Otsu's threshold, maps of
// per-block values and their smooth enlargement back to the page.  Pure
// functions, any thread.
#pragma once

#include "image/VelDIB.h"

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// An allocator whose elements start unset when made without a value, for
// planes of a page's size that are written whole at once: zeroing tens of
// megabytes first would cost as much as filling them.
template <class T> struct TUnsetAllocator : std::allocator<T> {
    template <class U> struct rebind {
        using other = TUnsetAllocator<U>;
    };
    TUnsetAllocator() = default;
    template <class U> TUnsetAllocator(const TUnsetAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... a)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
// A plane of bytes, one a pixel, row-major from the top.
using TBytePlane = std::vector<std::uint8_t, TUnsetAllocator<std::uint8_t>>;

struct TLumaPlane {
    int width = 0;
    int height = 0;
    TBytePlane px; // row-major, top row first
    const std::uint8_t* Row(int y) const { return px.data() + std::size_t(y) * std::size_t(width); }
    std::uint8_t* Row(int y) { return px.data() + std::size_t(y) * std::size_t(width); }
};

using TLevelHistogram = std::array<std::uint64_t, 256>;

// LumaRGB of the W pixels of one 24-bit row (B, G, R bytes) into d.
void LumaRow(const std::uint8_t* s, std::uint8_t* d, int W);

// LumaRGB of every pixel of a 24-bit page, on every core, and (when asked
// for) the histogram of its levels over every other row (0, 2, 4, ...): as
// good for thresholds and percentiles, at half the counting.
TLumaPlane MakeLumaPlane(const TVelDIB& page, TLevelHistogram* histogram = nullptr);

// Otsu's threshold: the level t that best splits the histogram into the
// classes <= t and > t (largest between-class variance; the lowest such t).
// A histogram with a single level gives that level.
int OtsuThreshold(const TLevelHistogram& histogram);

// A map of floats over a grid of cells, row-major.
struct TCellMap {
    int cols = 0;
    int rows = 0;
    std::vector<float> v;
    float& at(int c, int r) { return v[std::size_t(r) * std::size_t(cols) + std::size_t(c)]; }
    float at(int c, int r) const { return v[std::size_t(r) * std::size_t(cols) + std::size_t(c)]; }
};

// Each cell the mean of its 3 x 3 neighbourhood, edges repeated.
TCellMap BoxSmooth3(const TCellMap& m);

// For a map of cells `cell` pixels square laid from the page's top left,
// the horizontal interpolation of map row r at every pixel column 0..width-1
// (cell centres at (i + 0.5) * cell; beyond the outer centres the line
// through the two nearest goes on, so a shadow that deepens toward an edge
// keeps deepening), so that a pixel row is the blend of two such rows.
void ExpandMapRow(const TCellMap& m, int r, int cell, int width, float* out);

// The two map rows and the weight of the second for pixel row y (below 0
// or above 1 beyond the outer centres).
struct TMapRowBlend {
    int r0 = 0;
    int r1 = 0;
    float f = 0;
};
TMapRowBlend MapRowBlend(int y, int cell, int rows);
