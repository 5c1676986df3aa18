#include "ops/Filters.h"

#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"
#include "ops/RedPlane.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KORVANE_FILTERS_X86 1
#include <immintrin.h>
#else
#define KORVANE_FILTERS_X86 0
#endif

namespace {

int ClampStrength(int s) { return std::clamp(s, 1, 100); }

int NeighbourSum(const int p[9]) { return p[0] + p[1] + p[2] + p[3] + p[5] + p[6] + p[7] + p[8]; }

// Median of nine by a fixed exchange network (the well-known 19-step one);
// any exact median gives the same byte.
inline void Sort2(std::uint8_t& a, std::uint8_t& b)
{
    const std::uint8_t lo = std::min(a, b), hi = std::max(a, b);
    a = lo;
    b = hi;
}

#if KORVANE_FILTERS_X86
inline void Sort2(__m128i& a, __m128i& b)
{
    const __m128i lo = _mm_min_epu8(a, b);
    b = _mm_max_epu8(a, b);
    a = lo;
}
#endif

template <class T>
inline T MedianOf9(T p0, T p1, T p2, T p3, T p4, T p5, T p6, T p7, T p8)
{
    Sort2(p1, p2); Sort2(p4, p5); Sort2(p7, p8);
    Sort2(p0, p1); Sort2(p3, p4); Sort2(p6, p7);
    Sort2(p1, p2); Sort2(p4, p5); Sort2(p7, p8);
    Sort2(p0, p3); Sort2(p5, p8); Sort2(p4, p7);
    Sort2(p3, p6); Sort2(p1, p4); Sort2(p2, p5);
    Sort2(p4, p7); Sort2(p4, p2); Sort2(p6, p4);
    Sort2(p4, p2);
    return p4;
}

// The row kernels work on red planes (one byte per pixel) of the rows above,
// at and below; x covers 1..w-2.  The median takes 16 pixels per step where
// SSE2 is there (every x86-64), the same network on byte lanes.
void MedianRow(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down, std::uint8_t* out, int w)
{
    int x = 1;
#if KORVANE_FILTERS_X86
    auto ld = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (; x + 16 <= w - 1; x += 16) {
        const __m128i m = MedianOf9(ld(up + x - 1), ld(up + x), ld(up + x + 1), ld(mid + x - 1), ld(mid + x),
                                    ld(mid + x + 1), ld(down + x - 1), ld(down + x), ld(down + x + 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), m);
    }
#endif
    for (; x < w - 1; ++x)
        out[x] = MedianOf9(up[x - 1], up[x], up[x + 1], mid[x - 1], mid[x], mid[x + 1], down[x - 1], down[x],
                           down[x + 1]);
}

// n div d for 0 <= n < 2^24 through a float reciprocal, corrected by one step
// either way (the float estimate is off by less than one), so exact.
inline std::int32_t DivideExact(std::int32_t n, std::int32_t d, float inv)
{
    std::int32_t q = std::int32_t(float(n) * inv);
    q += (q + 1) * d <= n ? 1 : 0;
    q -= q * d > n ? 1 : 0;
    return q;
}

// (s*S + 100*c) div (8*s + 100); never above 255.
KORVANE_ROW_KERNEL void SoftRow(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down,
                                std::uint8_t* out, int w, std::int32_t s)
{
    const std::int32_t d = 8 * s + 100;
    const float inv = 1.0f / float(d);
    for (int x = 1; x < w - 1; ++x) {
        const std::int32_t S = std::int32_t(up[x - 1]) + up[x] + up[x + 1] + mid[x - 1] + mid[x + 1] + down[x - 1] +
                               down[x] + down[x + 1];
        out[x] = std::uint8_t(DivideExact(s * S + 100 * std::int32_t(mid[x]), d, inv));
    }
}

// t = 1000*c - s*S; a negative t ends at or below 0 and is limited to 0; for
// t >= 0 the two truncating divisions by d and by 100 equal one by 100*d.
KORVANE_ROW_KERNEL void SharpRow(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down,
                                 std::uint8_t* out, int w, std::int32_t s)
{
    const std::int32_t d = 100 * ((1000 - 8 * s) / 100);
    const float inv = 1.0f / float(d);
    for (int x = 1; x < w - 1; ++x) {
        const std::int32_t S = std::int32_t(up[x - 1]) + up[x] + up[x + 1] + mid[x - 1] + mid[x + 1] + down[x - 1] +
                               down[x] + down[x + 1];
        std::int32_t t = 1000 * std::int32_t(mid[x]) - s * S;
        t = t < 0 ? 0 : t;
        const std::int32_t q = DivideExact(t, d, inv);
        out[x] = std::uint8_t(q > 255 ? 255 : q);
    }
}

template <TFilterKind Kind>
void KernelRow(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down, std::uint8_t* out, int w,
               int s)
{
    if constexpr (Kind == TFilterKind::Median)
        MedianRow(up, mid, down, out, w);
    else if constexpr (Kind == TFilterKind::Soft)
        SoftRow(up, mid, down, out, w, s);
    else
        SharpRow(up, mid, down, out, w, s);
}

// The page is filtered in place in chunks of rows; a chunk reads the original
// red planes of the rows just outside it from `edges` (saved before any chunk
// starts), since a neighbouring chunk may already have rewritten them.  Rows
// inside the chunk are gathered into the three-row window before they are
// written.  Row padding is set to 0, as in a freshly made page.
struct TChunks {
    int rows;                        // rows per chunk
    std::vector<std::uint8_t> edges; // per chunk: plane of the row above, plane of the row below
};

template <TFilterKind Kind>
void FilterChunk(const std::vector<std::uint8_t*>& rows, const TChunks& chunks, int w, int h, int rowBytes, int s,
                 int k)
{
    const int first = std::max(1, k * chunks.rows), last = std::min(h - 1, (k + 1) * chunks.rows);
    if (first >= last)
        return;
    const std::uint8_t* above = chunks.edges.data() + std::size_t(2 * k) * std::size_t(w);
    const std::uint8_t* below = above + w;
    std::vector<std::uint8_t> planes(static_cast<std::size_t>(4 * w));
    std::uint8_t* win[3] = {planes.data(), planes.data() + w, planes.data() + 2 * w};
    std::uint8_t* out = planes.data() + 3 * w;
    if (first == k * chunks.rows)
        std::memcpy(win[0], above, std::size_t(w));
    else
        RedPlaneOfRow(rows[std::size_t(first - 1)], win[0], w); // row 0: not written by any chunk
    RedPlaneOfRow(rows[std::size_t(first)], win[1], w);
    const std::size_t pad = std::size_t(rowBytes - 3 * w);
    for (int y = first; y < last; ++y) {
        if (y + 1 < (k + 1) * chunks.rows || y + 1 == h - 1)
            RedPlaneOfRow(rows[std::size_t(y + 1)], win[2], w);
        else
            std::memcpy(win[2], below, std::size_t(w));
        KernelRow<Kind>(win[0], win[1], win[2], out, w, s);
        std::uint8_t* d = rows[std::size_t(y)];
        GrayFromPlane(out, d, 1, w - 1);
        if (pad)
            std::memset(d + 3 * w, 0, pad);
        std::rotate(win, win + 1, win + 3);
    }
}

} // namespace

int SoftKernel(const int p[9], int strength)
{
    const int s = ClampStrength(strength);
    return (s * NeighbourSum(p) + 100 * p[4]) / (8 * s + 100);
}

int SharpKernel(const int p[9], int strength)
{
    const int s = ClampStrength(strength);
    const int t = 1000 * p[4] - s * NeighbourSum(p);
    const int d = (1000 - 8 * s) / 100;
    return std::clamp((t / d) / 100, 0, 255);
}

int MedianKernel(const int p[9])
{
    int v[9];
    std::copy(p, p + 9, v);
    std::sort(v, v + 9);
    return v[4];
}

void FilterPage(TVelDIB& page, TFilterKind kind, int strength)
{
    Require24Bit(page, "FilterPage");
    const int w = page.Width(), h = page.Height();
    if (w < 3 || h < 3)
        return;
    const int s = ClampStrength(strength);
    const auto rows = WriteRows(page);
    const int rowBytes = page.RowBytes();
    const std::size_t pad = std::size_t(rowBytes - 3 * w);
    // Top and bottom rows keep their pixels; their padding becomes 0 like every other row's.
    if (pad) {
        std::memset(rows[0] + 3 * w, 0, pad);
        std::memset(rows[std::size_t(h - 1)] + 3 * w, 0, pad);
    }
    TChunks chunks;
    chunks.rows = 64;
    const int count = (h + chunks.rows - 1) / chunks.rows;
    chunks.edges.resize(std::size_t(2 * count) * std::size_t(w));
    for (int k = 0; k < count; ++k) {
        std::uint8_t* e = chunks.edges.data() + std::size_t(2 * k) * std::size_t(w);
        const int a = k * chunks.rows, b = std::min(h, (k + 1) * chunks.rows);
        if (a > 0)
            RedPlaneOfRow(rows[std::size_t(a - 1)], e, w);
        if (b < h)
            RedPlaneOfRow(rows[std::size_t(b)], e + w, w);
    }
    ParallelRows(
        count,
        [&](int a, int b) {
            for (int k = a; k < b; ++k) {
                switch (kind) {
                case TFilterKind::Soft: FilterChunk<TFilterKind::Soft>(rows, chunks, w, h, rowBytes, s, k); break;
                case TFilterKind::Sharp: FilterChunk<TFilterKind::Sharp>(rows, chunks, w, h, rowBytes, s, k); break;
                default: FilterChunk<TFilterKind::Median>(rows, chunks, w, h, rowBytes, s, k); break;
                }
            }
        },
        1);
}
