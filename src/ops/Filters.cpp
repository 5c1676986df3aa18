#include "ops/Filters.h"

#include "ops/CpuFeatures.h"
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

namespace
{

int ClampStrength(int s)
{
    return std::clamp(s, 1, 100);
}

int NeighbourSum(const int p[9])
{
    return p[0] + p[1] + p[2] + p[3] + p[5] + p[6] + p[7] + p[8];
}

#if KORVANE_FILTERS_X86
inline __m128i Min(__m128i a, __m128i b)
{
    return _mm_min_epu8(a, b);
}
inline __m128i Max(__m128i a, __m128i b)
{
    return _mm_max_epu8(a, b);
}
inline __m128i Load(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(std::uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
#endif
inline std::uint8_t Min(std::uint8_t a, std::uint8_t b)
{
    return std::min(a, b);
}
inline std::uint8_t Max(std::uint8_t a, std::uint8_t b)
{
    return std::max(a, b);
}

template <class T> inline T Median3(T a, T b, T c)
{
    return Max(Min(a, b), Min(Max(a, b), c));
}

// The middle of nine values: with each column of three sorted, it is the
// middle of (largest column low, middle column middle, smallest column high).
// Built from min and max alone, it holds for all inputs as it does for all
// inputs of 0s and 1s, where it is easily checked.
template <class T> inline T MedianFromColumns(T l0, T l1, T l2, T m0, T m1, T m2, T h0, T h1, T h2)
{
    return Median3(Max(Max(l0, l1), l2), Median3(m0, m1, m2), Min(Min(h0, h1), h2));
}

// The row kernels work on red planes (one byte per pixel) of the rows above,
// at and below; x covers 1..w-2.  The median first sorts every column of
// three (into lo, md, hi, w bytes each), once for the three pixels that use
// it; SSE2 (every x86-64) takes 16 pixels per step with the same min and max.
void MedianRow(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down, std::uint8_t* out, int w,
               std::uint8_t* lo, std::uint8_t* md, std::uint8_t* hi)
{
    int x = 0;
#if KORVANE_FILTERS_X86
    for (; x + 16 <= w; x += 16) {
        const __m128i a = Load(up + x), b = Load(mid + x), c = Load(down + x);
        const __m128i ab0 = Min(a, b), ab1 = Max(a, b);
        Store(lo + x, Min(ab0, c));
        Store(hi + x, Max(ab1, c));
        Store(md + x, Max(ab0, Min(ab1, c)));
    }
#endif
    for (; x < w; ++x) {
        const std::uint8_t a = up[x], b = mid[x], c = down[x];
        lo[x] = Min(Min(a, b), c);
        hi[x] = Max(Max(a, b), c);
        md[x] = Median3(a, b, c);
    }
    x = 1;
#if KORVANE_FILTERS_X86
    for (; x + 16 <= w - 1; x += 16)
        Store(out + x,
              MedianFromColumns(Load(lo + x - 1), Load(lo + x), Load(lo + x + 1), Load(md + x - 1), Load(md + x),
                                Load(md + x + 1), Load(hi + x - 1), Load(hi + x), Load(hi + x + 1)));
#endif
    for (; x < w - 1; ++x)
        out[x] =
            MedianFromColumns(lo[x - 1], lo[x], lo[x + 1], md[x - 1], md[x], md[x + 1], hi[x - 1], hi[x], hi[x + 1]);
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
void SoftRow(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down, std::uint8_t* out, int w,
             std::int32_t s)
{
    const std::int32_t d = 8 * s + 100;
    const float inv = 1.0f / float(d);
    for (int x = 1; x < w - 1; ++x) {
        const std::int32_t S =
            std::int32_t(up[x - 1]) + up[x] + up[x + 1] + mid[x - 1] + mid[x + 1] + down[x - 1] + down[x] + down[x + 1];
        out[x] = std::uint8_t(DivideExact(s * S + 100 * std::int32_t(mid[x]), d, inv));
    }
}

// t = 1000*c - s*S; a negative t ends at or below 0 and is limited to 0; for
// t >= 0 the two truncating divisions by d and by 100 equal one by 100*d.
void SharpRow(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down, std::uint8_t* out, int w,
              std::int32_t s)
{
    const std::int32_t d = 100 * ((1000 - 8 * s) / 100);
    const float inv = 1.0f / float(d);
    for (int x = 1; x < w - 1; ++x) {
        const std::int32_t S =
            std::int32_t(up[x - 1]) + up[x] + up[x + 1] + mid[x - 1] + mid[x + 1] + down[x - 1] + down[x] + down[x + 1];
        std::int32_t t = 1000 * std::int32_t(mid[x]) - s * S;
        t = t < 0 ? 0 : t;
        const std::int32_t q = DivideExact(t, d, inv);
        out[x] = std::uint8_t(q > 255 ? 255 : q);
    }
}

template <TFilterKind Kind>
void KernelRow(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down, std::uint8_t* out, int w,
               int s, std::uint8_t* scratch)
{
    if constexpr (Kind == TFilterKind::Median)
        MedianRow(up, mid, down, out, w, scratch, scratch + w, scratch + 2 * w);
    else if constexpr (Kind == TFilterKind::Soft)
        CpuDispatch([&] { SoftRow(up, mid, down, out, w, s); });
    else
        CpuDispatch([&] { SharpRow(up, mid, down, out, w, s); });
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
    std::vector<std::uint8_t> planes(static_cast<std::size_t>(7 * w)); // window, result, scratch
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
        KernelRow<Kind>(win[0], win[1], win[2], out, w, s, out + w);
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
                case TFilterKind::Soft:
                    FilterChunk<TFilterKind::Soft>(rows, chunks, w, h, rowBytes, s, k);
                    break;
                case TFilterKind::Sharp:
                    FilterChunk<TFilterKind::Sharp>(rows, chunks, w, h, rowBytes, s, k);
                    break;
                default:
                    FilterChunk<TFilterKind::Median>(rows, chunks, w, h, rowBytes, s, k);
                    break;
                }
            }
        },
        1);
}
