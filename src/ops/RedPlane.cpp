#include "ops/RedPlane.h"

#include "ops/CpuFeatures.h"

#include <algorithm>

#if KORVANE_CPU_X86
#include <immintrin.h>
#endif

namespace
{

void RedPlanePlain(const std::uint8_t* p, std::uint8_t* plane, int from, int w)
{
    for (int x = from; x < w; ++x)
        plane[x] = p[3 * x + 2];
}

void LumaGrayPlain(std::uint8_t* p, int from, int w)
{
    for (int x = from; x < w; ++x) {
        std::uint8_t* q = p + 3 * x;
        q[0] = q[1] = q[2] = std::uint8_t((77u * q[2] + 150u * q[1] + 29u * q[0]) >> 8);
    }
}

void GrayPlusRedPlain(std::uint8_t* p, int from, int w)
{
    for (int x = from; x < w; ++x) {
        std::uint8_t* q = p + 3 * x;
        const unsigned v = (215u * q[1] + 41u * q[0]) >> 8;
        const unsigned r = q[2];
        q[0] = q[1] = std::uint8_t(v);
        q[2] = std::uint8_t(r > v ? r : v);
    }
}

void GrayPlain(const std::uint8_t* plane, std::uint8_t* d, int from, int to)
{
    for (int x = from; x < to; ++x)
        d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = plane[x];
}

void GrayUnlessPlain(const std::uint8_t* val, const std::uint8_t* red, std::uint8_t keep, std::uint8_t* d, int from,
                     int w)
{
    for (int x = from; x < w; ++x)
        if (red[x] != keep)
            d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = val[x];
}

void LookUpPlain(const std::uint8_t* table, const std::uint8_t* in, std::uint8_t* out, int from, int w)
{
    for (int x = from; x < w; ++x)
        out[x] = table[in[x]];
}

#if KORVANE_INTRINSICS

// The masks of Spread as data.
struct TSpreadMasks {
    alignas(16) std::int8_t m[3][16]{};
    constexpr TSpreadMasks()
    {
        for (int b = 0; b < 3; ++b)
            for (int i = 0; i < 16; ++i)
                m[b][i] = std::int8_t((16 * b + i) / 3);
    }
};
constexpr TSpreadMasks kSpreadMasks;

// Shuffle masks that gather channel c (0 blue, 1 green, 2 red) of 16 pixels
// from their three 16-byte blocks: mask b picks the bytes in block b.
struct TChannelMasks {
    alignas(16) std::int8_t m[3][3][16]{};
    constexpr TChannelMasks()
    {
        for (int c = 0; c < 3; ++c)
            for (int b = 0; b < 3; ++b)
                for (int i = 0; i < 16; ++i) {
                    const int at = 3 * i + c - 16 * b;
                    m[c][b][i] = std::int8_t(at >= 0 && at < 16 ? at : -1);
                }
    }
};
constexpr TChannelMasks kChannelMasks;

// Byte k of 16 gray pixels spread to triples: output block b (0..2) byte i
// takes pixel (16b + i) / 3.
KORVANE_TARGET_SSSE3 inline __m128i Spread(__m128i v, int b)
{
    return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kSpreadMasks.m[b])));
}

inline __m128i Load(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(std::uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

KORVANE_TARGET_SSSE3 void RedPlaneSsse3(const std::uint8_t* p, std::uint8_t* plane, int w)
{
    const auto* m = reinterpret_cast<const __m128i*>(kChannelMasks.m[2]);
    const __m128i m0 = _mm_load_si128(m), m1 = _mm_load_si128(m + 1), m2 = _mm_load_si128(m + 2);
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const std::uint8_t* q = p + 3 * x;
        Store(plane + x, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(Load(q), m0), _mm_shuffle_epi8(Load(q + 16), m1)),
                                      _mm_shuffle_epi8(Load(q + 32), m2)));
    }
    RedPlanePlain(p, plane, x, w);
}

KORVANE_TARGET_AVX2 inline __m256i LumaWords(__m256i b, __m256i g, __m256i r)
{
    const __m256i s = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(77)), _mm256_mullo_epi16(g, _mm256_set1_epi16(150))),
        _mm256_mullo_epi16(b, _mm256_set1_epi16(29)));
    return _mm256_srli_epi16(s, 8);
}

// In each 128-bit lane: channel c of the 16 pixels whose B, G, R bytes are in
// the lane of blocks q[0], q[1], q[2].
KORVANE_TARGET_AVX2 inline __m256i Channel16x2(const __m256i q[3], int c)
{
    const auto* m = reinterpret_cast<const __m128i*>(kChannelMasks.m[c]);
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(q[0], _mm256_broadcastsi128_si256(_mm_load_si128(m))),
                        _mm256_shuffle_epi8(q[1], _mm256_broadcastsi128_si256(_mm_load_si128(m + 1)))),
        _mm256_shuffle_epi8(q[2], _mm256_broadcastsi128_si256(_mm_load_si128(m + 2))));
}

// The three blocks of 32 pixels at q: pixels 0..15 in the low lanes, 16..31
// in the high ones, so the shuffles never cross lanes.
KORVANE_TARGET_AVX2 inline void Load32Pixels(const std::uint8_t* q, __m256i in[3])
{
    for (int b = 0; b < 3; ++b)
        in[b] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q + 48 + 16 * b),
                                    reinterpret_cast<const __m128i*>(q + 16 * b));
}

KORVANE_TARGET_AVX2 inline void Store32Pixels(std::uint8_t* q, const __m256i out[3])
{
    for (int b = 0; b < 3; ++b)
        _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(q + 48 + 16 * b), reinterpret_cast<__m128i*>(q + 16 * b),
                             out[b]);
}

// Bytes of v spread to triples, block b (see Spread), in both lanes.
KORVANE_TARGET_AVX2 inline __m256i Spread16x2(__m256i v, int b)
{
    const auto* sm = reinterpret_cast<const __m128i*>(kSpreadMasks.m);
    return _mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(_mm_load_si128(sm + b)));
}

// Gray triples of v, except the pixels marked in stays (all ones), which
// keep their bytes from in.
KORVANE_TARGET_AVX2 inline void SpreadUnless(__m256i v, const __m256i in[3], __m256i stays, __m256i out[3])
{
    for (int b = 0; b < 3; ++b)
        out[b] = _mm256_blendv_epi8(Spread16x2(v, b), in[b], Spread16x2(stays, b));
}

// a * x + b * y >> 8 on the bytes x, y, in 16-bit lanes (the caller's
// weights keep the sum below 2^16) and packed back to bytes.
KORVANE_TARGET_AVX2 inline __m256i Weighted(__m256i x, short a, __m256i y, short b)
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i wa = _mm256_set1_epi16(a), wb = _mm256_set1_epi16(b);
    const __m256i lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(x, z), wa),
                                                          _mm256_mullo_epi16(_mm256_unpacklo_epi8(y, z), wb)),
                                         8);
    const __m256i hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(x, z), wa),
                                                          _mm256_mullo_epi16(_mm256_unpackhi_epi8(y, z), wb)),
                                         8);
    return _mm256_packus_epi16(lo, hi);
}

// The gray of 32 pixels, 77 R + 150 G + 29 B >> 8 (at most 256 * 255, so
// 16-bit lanes hold it exactly).
KORVANE_TARGET_AVX2 inline __m256i Luma16x2(const __m256i q[3])
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i ch[3] = {Channel16x2(q, 0), Channel16x2(q, 1), Channel16x2(q, 2)};
    const __m256i lo =
        LumaWords(_mm256_unpacklo_epi8(ch[0], z), _mm256_unpacklo_epi8(ch[1], z), _mm256_unpacklo_epi8(ch[2], z));
    const __m256i hi =
        LumaWords(_mm256_unpackhi_epi8(ch[0], z), _mm256_unpackhi_epi8(ch[1], z), _mm256_unpackhi_epi8(ch[2], z));
    return _mm256_packus_epi16(lo, hi);
}

// The red bytes of 32 pixels a step: the lanes hold pixels 0..15 and 16..31,
// so their red bytes come out in order.
KORVANE_TARGET_AVX2 void RedPlaneAvx2(const std::uint8_t* p, std::uint8_t* plane, int w)
{
    int x = 0;
    for (; x + 32 <= w; x += 32) {
        __m256i in[3];
        Load32Pixels(p + 3 * x, in);
        const __m256i r = Channel16x2(in, 2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(plane + x), r);
    }
    RedPlanePlain(p, plane, x, w);
}

// Pixels from..to-1 become gray plane[x], 32 a step.
KORVANE_TARGET_AVX2 void GrayAvx2(const std::uint8_t* plane, std::uint8_t* d, int from, int to)
{
    int x = from;
    for (; x + 32 <= to; x += 32) {
        const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(plane + x + 16),
                                              reinterpret_cast<const __m128i*>(plane + x));
        const __m256i out[3] = {Spread16x2(v, 0), Spread16x2(v, 1), Spread16x2(v, 2)};
        Store32Pixels(d + 3 * x, out);
    }
    GrayPlain(plane, d, x, to);
}

// The same, except pixels whose red[x] equals keep, 32 a step.
KORVANE_TARGET_AVX2 void GrayUnlessAvx2(const std::uint8_t* val, const std::uint8_t* red, std::uint8_t keep,
                                        std::uint8_t* d, int w)
{
    const __m256i k = _mm256_set1_epi8(char(keep));
    int x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(val + x + 16),
                                              reinterpret_cast<const __m128i*>(val + x));
        const __m256i r = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(red + x + 16),
                                              reinterpret_cast<const __m128i*>(red + x));
        std::uint8_t* q = d + 3 * x;
        __m256i in[3], out[3];
        Load32Pixels(q, in);
        SpreadUnless(v, in, _mm256_cmpeq_epi8(r, k), out);
        Store32Pixels(q, out);
    }
    GrayUnlessPlain(val, red, keep, d, x, w);
}

// Gray triples of 32 pixels a step, in place.
KORVANE_TARGET_AVX2 void LumaGrayAvx2(std::uint8_t* p, int w)
{
    int x = 0;
    for (; x + 32 <= w; x += 32) {
        std::uint8_t* q = p + 3 * x;
        __m256i in[3];
        Load32Pixels(q, in);
        const __m256i y = Luma16x2(in);
        const __m256i out[3] = {Spread16x2(y, 0), Spread16x2(y, 1), Spread16x2(y, 2)};
        Store32Pixels(q, out);
    }
    LumaGrayPlain(p, x, w);
}

// Gray plus red for 32 pixels a step, in place: v = 215 G + 41 B >> 8 in blue
// and green, the larger of red and v in red.
KORVANE_TARGET_AVX2 void GrayPlusRedAvx2(std::uint8_t* p, int w)
{
    alignas(16) std::int8_t redBytes[3][16];
    for (int b = 0; b < 3; ++b)
        for (int i = 0; i < 16; ++i)
            redBytes[b][i] = std::int8_t((16 * b + i) % 3 == 2 ? -1 : 0);
    int x = 0;
    for (; x + 32 <= w; x += 32) {
        std::uint8_t* q = p + 3 * x;
        __m256i in[3];
        Load32Pixels(q, in);
        const __m256i v = Weighted(Channel16x2(in, 1), 215, Channel16x2(in, 0), 41);
        const __m256i r = _mm256_max_epu8(Channel16x2(in, 2), v);
        __m256i out[3];
        for (int b = 0; b < 3; ++b)
            out[b] = _mm256_blendv_epi8(
                Spread16x2(v, b), Spread16x2(r, b),
                _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(redBytes[b]))));
        Store32Pixels(q, out);
    }
    GrayPlusRedPlain(p, x, w);
}

KORVANE_TARGET_SSSE3 void GraySsse3(const std::uint8_t* plane, std::uint8_t* d, int from, int to)
{
    int x = from;
    for (; x + 16 <= to; x += 16) {
        const __m128i v = Load(plane + x);
        std::uint8_t* q = d + 3 * x;
        Store(q, Spread(v, 0));
        Store(q + 16, Spread(v, 1));
        Store(q + 32, Spread(v, 2));
    }
    GrayPlain(plane, d, x, to);
}

KORVANE_TARGET_SSSE3 void GrayUnlessSsse3(const std::uint8_t* val, const std::uint8_t* red, std::uint8_t keep,
                                          std::uint8_t* d, int w)
{
    const __m128i k = _mm_set1_epi8(char(keep));
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m128i v = Load(val + x);
        const __m128i m = _mm_cmpeq_epi8(Load(red + x), k); // all ones where the pixel stays
        std::uint8_t* q = d + 3 * x;
        for (int b = 0; b < 3; ++b) {
            const __m128i mb = Spread(m, b);
            Store(q + 16 * b, _mm_or_si128(_mm_and_si128(mb, Load(q + 16 * b)), _mm_andnot_si128(mb, Spread(v, b))));
        }
    }
    GrayUnlessPlain(val, red, keep, d, x, w);
}

// Four 64-byte quarters of the table; vpermi2b looks up 128 entries at once.
KORVANE_TARGET_AVX512 void LookUpVbmi(const std::uint8_t* table, const std::uint8_t* in, std::uint8_t* out, int w)
{
    const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
    const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
    int x = 0;
    for (; x + 64 <= w; x += 64) {
        const __m512i i = _mm512_loadu_si512(in + x);
        const __m512i lo = _mm512_permutex2var_epi8(t0, i, t1);
        const __m512i hi = _mm512_permutex2var_epi8(t2, i, t3);
        _mm512_storeu_si512(out + x, _mm512_mask_blend_epi8(_mm512_movepi8_mask(i), lo, hi));
    }
    LookUpPlain(table, in, out, x, w);
}

// GCC 12's headers leave the unused upper halves of the 256/512-bit casts
// "uninitialized" and warn about their own code there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Levels through a table in one pass, 32 pixels a step: the red bytes are
// taken apart, looked up 64 entries at a time with byte permutes, spread to
// triples and blended with the pixels that stay.  Reads and writes each row
// once, as the gray conversions do.
KORVANE_TARGET_AVX512 void LookUpGrayVbmi(const std::uint8_t* table, int keep, std::uint8_t* p, int w)
{
    const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
    const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
    const __m256i k = _mm256_set1_epi8(char(keep));
    int x = 0;
    for (; x + 32 <= w; x += 32) {
        std::uint8_t* q = p + 3 * x;
        __m256i in[3];
        Load32Pixels(q, in);
        const __m256i red = Channel16x2(in, 2);
        // in lane order (pixels 0..15, then 16..31), which the spread keeps
        const __m512i i = _mm512_castsi256_si512(red);
        const __m512i lo = _mm512_permutex2var_epi8(t0, i, t1), hi = _mm512_permutex2var_epi8(t2, i, t3);
        const __m256i v = _mm512_castsi512_si256(_mm512_mask_blend_epi8(_mm512_movepi8_mask(i), lo, hi));
        __m256i out[3];
        if (keep < 0) {
            for (int b = 0; b < 3; ++b)
                out[b] = Spread16x2(v, b);
        } else {
            SpreadUnless(v, in, _mm256_cmpeq_epi8(red, k), out);
        }
        Store32Pixels(q, out);
    }
    for (; x < w; ++x) {
        std::uint8_t* r = p + 3 * x;
        if (r[2] != keep)
            r[0] = r[1] = r[2] = table[r[2]];
    }
}
#pragma GCC diagnostic pop

#endif

} // namespace

void RedPlaneOfRow(const std::uint8_t* p, std::uint8_t* plane, int w)
{
#if KORVANE_INTRINSICS
    if (CpuUse(TCpuTier::Avx2))
        return RedPlaneAvx2(p, plane, w);
    if (CpuUse(TCpuTier::Ssse3))
        return RedPlaneSsse3(p, plane, w);
#endif
    CpuDispatch([&] { RedPlanePlain(p, plane, 0, w); });
}

void LumaGrayRow(std::uint8_t* p, int w)
{
#if KORVANE_INTRINSICS
    if (CpuUse(TCpuTier::Avx2))
        return LumaGrayAvx2(p, w);
#endif
    CpuDispatch([&] { LumaGrayPlain(p, 0, w); });
}

void GrayPlusRedRow(std::uint8_t* p, int w)
{
#if KORVANE_INTRINSICS
    if (CpuUse(TCpuTier::Avx2))
        return GrayPlusRedAvx2(p, w);
#endif
    CpuDispatch([&] { GrayPlusRedPlain(p, 0, w); });
}

void GrayFromPlane(const std::uint8_t* plane, std::uint8_t* d, int from, int to)
{
#if KORVANE_INTRINSICS
    if (CpuUse(TCpuTier::Avx2))
        return GrayAvx2(plane, d, from, to);
    if (CpuUse(TCpuTier::Ssse3))
        return GraySsse3(plane, d, from, to);
#endif
    CpuDispatch([&] { GrayPlain(plane, d, from, to); });
}

void GrayFromPlaneUnless(const std::uint8_t* val, const std::uint8_t* red, std::uint8_t keep, std::uint8_t* d, int w)
{
#if KORVANE_INTRINSICS
    if (CpuUse(TCpuTier::Avx2))
        return GrayUnlessAvx2(val, red, keep, d, w);
    if (CpuUse(TCpuTier::Ssse3))
        return GrayUnlessSsse3(val, red, keep, d, w);
#endif
    CpuDispatch([&] { GrayUnlessPlain(val, red, keep, d, 0, w); });
}

void LookUpPlane(const std::uint8_t table[256], const std::uint8_t* in, std::uint8_t* out, int w)
{
#if KORVANE_INTRINSICS
    if (CpuUse(TCpuTier::Avx512))
        return LookUpVbmi(table, in, out, w);
#endif
    CpuDispatch([&] { LookUpPlain(table, in, out, 0, w); });
}

void LookUpGrayRow(const std::uint8_t table[256], int keep, std::uint8_t* p, int w)
{
#if KORVANE_INTRINSICS
    if (CpuUse(TCpuTier::Avx512))
        return LookUpGrayVbmi(table, keep, p, w);
#endif
    // in pieces whose planes stay in the first-level cache
    constexpr int kPiece = 256;
    std::uint8_t red[kPiece], val[kPiece];
    for (int x0 = 0; x0 < w; x0 += kPiece) {
        const int n = std::min(kPiece, w - x0);
        std::uint8_t* q = p + 3 * x0;
        RedPlaneOfRow(q, red, n);
        LookUpPlane(table, red, val, n);
        if (keep < 0)
            GrayFromPlane(val, q, 0, n);
        else
            GrayFromPlaneUnless(val, red, std::uint8_t(keep), q, n);
    }
}
