// Row-based forms of the sampling kernels for the workers' inner loops.  They
// read the stored rows directly (B, G, R bytes per pixel) and give exactly the
// bytes of GetQuad/LinearSample, GetBlock16/CubicSample and ContourClamp.
// Gray or colour and the method are template arguments, chosen once outside
// the loops.  Any thread; they only read the source rows.
#pragma once

#include "ops/Qbic.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qbic
{

// The four cubic weights for each fraction f: CubicWeight(f + 256),
// CubicWeight(f), CubicWeight(256 - f), CubicWeight(512 - f).
using TWeightTable = std::array<std::array<int, 4>, 256>;
extern const TWeightTable kCubicWeights;

inline int Cub4(int a, int b, int c, int d, const int* w)
{
    int s = a * w[0] + b * w[1] + c * w[2] + d * w[3];
    s = s < 0 ? 0 : (s > 65535 ? 65535 : s);
    return s >> 8;
}

inline int Lin(int tl, int tr, int bl, int br, int fx, int fy)
{
    const int top = (tl * (256 - fx) + tr * fx) >> 8;
    const int bottom = (bl * (256 - fx) + br * fx) >> 8;
    return (top * (256 - fy) + bottom * fy) >> 8;
}

// Offsets of the four gathered columns (rows) around i in a size of n.
inline void BlockOffsets(int i, int n, int d[4])
{
    d[0] = i >= 1 ? -1 : 0;
    d[1] = 0;
    if (i + 1 > n - 1) {
        d[2] = d[3] = 0;
    } else {
        d[2] = 1;
        d[3] = i + 2 < n ? 2 : 1;
    }
}

inline void Put(std::uint8_t* out, int r, int g, int b)
{
    out[0] = std::uint8_t(b);
    out[1] = std::uint8_t(g);
    out[2] = std::uint8_t(r);
}

// Samples the page at 8.8 position (X, Y) (integer pixel inside the page) and
// writes the B, G, R bytes of the result to out.  Method is 0, 1 or 2.
template <bool Colour, int Method>
inline void SampleAt(const std::uint8_t* const* rows, int w, int h, std::int32_t X, std::int32_t Y, std::uint8_t* out)
{
    const int xi = int(std::uint32_t(X) >> 8), yi = int(std::uint32_t(Y) >> 8);
    const int fx = X & 255, fy = Y & 255;
    if constexpr (Method == 0) {
        const int xr = xi + 1 < w ? xi + 1 : xi;
        const int yb = yi + 1 < h ? yi + 1 : yi;
        const std::uint8_t* a = rows[yi];
        const std::uint8_t* b = rows[yb];
        const int o0 = 3 * xi, o1 = 3 * xr;
        if constexpr (Colour) {
            Put(out, Lin(a[o0 + 2], a[o1 + 2], b[o0 + 2], b[o1 + 2], fx, fy),
                Lin(a[o0 + 1], a[o1 + 1], b[o0 + 1], b[o1 + 1], fx, fy), Lin(a[o0], a[o1], b[o0], b[o1], fx, fy));
        } else {
            const int v = Lin(a[o0 + 2], a[o1 + 2], b[o0 + 2], b[o1 + 2], fx, fy);
            Put(out, v, v, v);
        }
    } else {
        int dx[4], dy[4];
        BlockOffsets(xi, w, dx);
        BlockOffsets(yi, h, dy);
        const std::uint8_t* r[4] = {rows[yi + dy[0]], rows[yi + dy[1]], rows[yi + dy[2]], rows[yi + dy[3]]};
        const int o[4] = {3 * (xi + dx[0]), 3 * (xi + dx[1]), 3 * (xi + dx[2]), 3 * (xi + dx[3])};
        const int* wy = kCubicWeights[std::size_t(fy)].data();
        const int* wx = kCubicWeights[std::size_t(fx)].data();
        auto channel = [&](int ch) {
            int col[4];
            for (int c = 0; c < 4; ++c)
                col[c] = Cub4(r[0][o[c] + ch], r[1][o[c] + ch], r[2][o[c] + ch], r[3][o[c] + ch], wy);
            int v = Cub4(col[0], col[1], col[2], col[3], wx);
            if constexpr (Method == 2) {
                const int p = r[1][o[1] + ch], q = r[1][o[2] + ch], s = r[2][o[1] + ch], t = r[2][o[2] + ch];
                const int hi = std::max(std::max(p, q), std::max(s, t));
                const int lo = std::min(std::min(p, q), std::min(s, t));
                v = v > hi ? hi : (v < lo ? lo : v);
            }
            return v;
        };
        if constexpr (Colour) {
            Put(out, channel(2), channel(1), channel(0));
        } else {
            const int v = channel(2);
            Put(out, v, v, v);
        }
    }
}

// Bilinear on a colour page when the right and lower neighbours exist: a and
// b point at the top-left pixel in its row and the row below.  Every product
// and sum is non-negative and below 2^16, so 16-bit lanes give the same bytes.
inline void LinearColourInside(const std::uint8_t* a, const std::uint8_t* b, int fx, int fy, std::uint8_t* out)
{
#if defined(__SSE2__)
    // B G R of the pixel and of its right neighbour, loaded as 4 + 2 bytes into
    // registers (never through a wider load of a narrower store)
    auto six = [](const std::uint8_t* p) {
        std::uint32_t lo;
        std::uint16_t hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 2);
        return std::uint64_t(lo) | (std::uint64_t(hi) << 32);
    };
    const std::uint64_t ta = six(a), tb = six(b);
    const __m128i z = _mm_setzero_si128();
    const __m128i A = _mm_unpacklo_epi8(_mm_cvtsi64_si128(std::int64_t(ta)), z);
    const __m128i B = _mm_unpacklo_epi8(_mm_cvtsi64_si128(std::int64_t(tb)), z);
    const short l = short(256 - fx), r = short(fx);
    const __m128i wx = _mm_setr_epi16(l, l, l, r, r, r, 0, 0);
    const __m128i pa = _mm_mullo_epi16(A, wx), pb = _mm_mullo_epi16(B, wx);
    const __m128i top = _mm_srli_epi16(_mm_add_epi16(pa, _mm_srli_si128(pa, 6)), 8);
    const __m128i bottom = _mm_srli_epi16(_mm_add_epi16(pb, _mm_srli_si128(pb, 6)), 8);
    const __m128i v = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(short(256 - fy))),
                                                   _mm_mullo_epi16(bottom, _mm_set1_epi16(short(fy)))),
                                     8);
    const std::uint32_t bytes = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v, z)));
    std::memcpy(out, &bytes, 3);
#else
    for (int k = 0; k < 3; ++k)
        out[k] = std::uint8_t(Lin(a[k], a[3 + k], b[k], b[3 + k], fx, fy));
#endif
}

// Bicubic on a colour page when the whole 4 x 4 block lies inside: r0..r3
// point at the block's left pixel in its four rows (12 contiguous bytes
// each).  The vertical step runs on all 12 bytes at once; clamping the sum to
// 0..65535 and shifting equals shifting first and saturating to a byte.
// With Colour false only the red channel is combined horizontally and written
// to all three bytes (a gray page).
template <bool Clamp, bool Colour = true>
inline void CubicColourInside(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* r2,
                              const std::uint8_t* r3, int fx, int fy, std::uint8_t* out)
{
    const int* wy = kCubicWeights[std::size_t(fy)].data();
    const int* wx = kCubicWeights[std::size_t(fx)].data();
    alignas(16) std::uint8_t v[16];
#if defined(__SSE2__)
    auto load = [](const std::uint8_t* p) { // 12 bytes as 8 + 4, the rest zero
        std::uint32_t hi;
        std::memcpy(&hi, p + 8, 4);
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(int(hi)));
    };
    auto pair = [](int lo, int hi) {
        return _mm_set1_epi32(int((std::uint32_t(hi) << 16) | (std::uint32_t(lo) & 0xFFFFu)));
    };
    const __m128i z = _mm_setzero_si128();
    const __m128i a0 = load(r0), a1 = load(r1), a2 = load(r2), a3 = load(r3);
    const __m128i w01 = pair(wy[0], wy[1]), w23 = pair(wy[2], wy[3]);
    auto sums = [&](__m128i x0, __m128i x1, __m128i x2, __m128i x3, bool high) {
        const __m128i p01 = high ? _mm_unpackhi_epi16(x0, x1) : _mm_unpacklo_epi16(x0, x1);
        const __m128i p23 = high ? _mm_unpackhi_epi16(x2, x3) : _mm_unpacklo_epi16(x2, x3);
        return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(p01, w01), _mm_madd_epi16(p23, w23)), 8);
    };
    const __m128i l0 = _mm_unpacklo_epi8(a0, z), l1 = _mm_unpacklo_epi8(a1, z);
    const __m128i l2 = _mm_unpacklo_epi8(a2, z), l3 = _mm_unpacklo_epi8(a3, z);
    const __m128i h0 = _mm_unpackhi_epi8(a0, z), h1 = _mm_unpackhi_epi8(a1, z);
    const __m128i h2 = _mm_unpackhi_epi8(a2, z), h3 = _mm_unpackhi_epi8(a3, z);
    const __m128i s0 = sums(l0, l1, l2, l3, false), s1 = sums(l0, l1, l2, l3, true), s2 = sums(h0, h1, h2, h3, false);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, z));
    _mm_store_si128(reinterpret_cast<__m128i*>(v), bytes);
#else
    for (int k = 0; k < 12; ++k)
        v[k] = std::uint8_t(Cub4(r0[k], r1[k], r2[k], r3[k], wy));
#endif
    for (int b = Colour ? 0 : 2; b < 3; ++b) {
        int s = v[b] * wx[0] + v[3 + b] * wx[1] + v[6 + b] * wx[2] + v[9 + b] * wx[3];
        s = s < 0 ? 0 : (s > 65535 ? 65535 : s);
        s >>= 8;
        if constexpr (Clamp) {
            const int p = r1[3 + b], q = r1[6 + b], t = r2[3 + b], u = r2[6 + b];
            const int hi = std::max(std::max(p, q), std::max(t, u));
            const int lo = std::min(std::min(p, q), std::min(t, u));
            s = s > hi ? hi : (s < lo ? lo : s);
        }
        out[b] = std::uint8_t(s);
    }
    if constexpr (!Colour)
        out[0] = out[1] = out[2];
}

} // namespace qbic
