/*
 * Interpolates byte rows horizontally and vertically, linearly or with four-tap cubic weights,
 * from a THorizontal plan that gives each output element e a source byte offset at[e], a neighbour
 * offset next[e] and a fraction frac[e] in 256ths. PlanVectors must run on a plan before use: it
 * builds the SIMD layouts the CPU offers (16-byte groups for SSSE3 when stepX is at most 256;
 * 128-byte windows, packed blocks and gather weight pairs otherwise). Each public entry point runs
 * the first vector kernel whose layout is present and whose tier CpuUse allows. That kernel
 * returns how many leading elements it wrote, and a scalar loop writes the rest, so the two must
 * run in that order.
 */
#include "ops/ResizeKernels.h"

#include "ops/CpuFeatures.h"
#include "ops/QbicKernels.h"

#include <algorithm>

#if KORVANE_CPU_X86
#include <immintrin.h>
#endif

namespace resize
{
namespace
{

// Blends the bytes at at and next by frac / 256, truncating. For example, 100 and 200 with frac 64
// give (100 * 192 + 200 * 64) >> 8 = 32000 >> 8 = 125. It starts at from so that it only finishes
// what a vector kernel left.
void HLinearPlain(const std::uint8_t* row, const THorizontal& h, int from, std::uint8_t* out)
{
    const std::int32_t *at = h.at.data(), *next = h.next.data(), *frac = h.frac.data();
    for (int e = from; e < h.n; ++e)
        out[e] = std::uint8_t((row[at[e]] * (256 - frac[e]) + row[next[e]] * frac[e]) >> 8);
}

// The same blend as HLinearPlain, but between two rows at the same offset, weighted by fy. For
// example, 0 and 255 with fy 128 give 32640 >> 8 = 127.
void VLinearPlain(const std::uint8_t* top, const std::uint8_t* bottom, int fy, int from, int n, std::uint8_t* out)
{
    for (int k = from; k < n; ++k)
        out[k] = std::uint8_t((top[k] * (256 - fy) + bottom[k] * fy) >> 8);
}

void VCubicPlain(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* r2, const std::uint8_t* r3,
                 const int* w, int from, int n, std::uint8_t* out)
{
    for (int k = from; k < n; ++k)
        out[k] = std::uint8_t(qbic::Cub4(r0[k], r1[k], r2[k], r3[k], w));
}

// vert is read from one element step before each at. With v = vert + d, the four taps are vert[a],
// vert[a + d], vert[a + 2d] and vert[a + 3d], weighted by the kCubicWeights row for frac. With
// Clamp, the result is held between the smallest and largest of the bytes at at and next in c1 and
// c2.
template <bool Clamp>
void HCubicPlain(const std::uint8_t* vert, const std::uint8_t* c1, const std::uint8_t* c2, const THorizontal& h,
                 int from, std::uint8_t* out)
{
    const std::int32_t *at = h.at.data(), *next = h.next.data(), *frac = h.frac.data();
    const int d = h.d;
    const std::uint8_t* v = vert + d;
    for (int e = from; e < h.n; ++e) {
        const int a = at[e];
        int s = qbic::Cub4(v[a - d], v[a], v[a + d], v[a + 2 * d], qbic::kCubicWeights[std::size_t(frac[e])].data());
        if constexpr (Clamp) {
            const int b = next[e];
            const int hi = std::max(std::max(c1[a], c1[b]), std::max(c2[a], c2[b]));
            const int lo = std::min(std::min(c1[a], c1[b]), std::min(c2[a], c2[b]));
            s = s > hi ? hi : (s < lo ? lo : s);
        }
        out[e] = std::uint8_t(s);
    }
}

#if KORVANE_INTRINSICS
inline __m128i Load(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void Store(void* p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Sixteen bytes cut from 16-bit lanes (lo: bytes 0..7, hi: 8..15): every
// product and sum of the linear steps is non-negative and below 2^16, so the
// 16-bit lanes give the same bytes as wider arithmetic.
inline __m128i Blend16(__m128i a, __m128i b, __m128i wa, __m128i wb)
{
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb)), 8);
}

// Each group covers span elements whose left bytes lie within the 16 bytes loaded from base,
// picked by the shuffle. The right byte is read at at + d, so next is not read here. Every store
// writes 16 bytes at span * g; when span is 15, the extra byte is overwritten by the next group or
// by the scalar tail. The return value is where the scalar loop starts.
KORVANE_TARGET_SSSE3 int HLinearGroups(const std::uint8_t* row, const THorizontal& h, std::uint8_t* out)
{
    const __m128i z = _mm_setzero_si128(), full = _mm_set1_epi16(256);
    const int d = h.d;
    int g = 0;
    for (const TGroup& grp : h.groups) {
        const __m128i idx = Load(grp.index);
        const __m128i l = _mm_shuffle_epi8(Load(row + grp.base), idx);
        const __m128i r = _mm_shuffle_epi8(Load(row + grp.base + d), idx);
        const __m128i f = Load(grp.frac);
        // The fractions are zero-extended to 16 bits, so the left weight 256 - f and the right
        // weight f are formed per lane.
        const __m128i flo = _mm_unpacklo_epi8(f, z), fhi = _mm_unpackhi_epi8(f, z);
        const __m128i lo = Blend16(_mm_unpacklo_epi8(l, z), _mm_unpacklo_epi8(r, z), _mm_sub_epi16(full, flo), flo);
        const __m128i hi = Blend16(_mm_unpackhi_epi8(l, z), _mm_unpackhi_epi8(r, z), _mm_sub_epi16(full, fhi), fhi);
        Store(out + h.span * g++, _mm_packus_epi16(lo, hi));
    }
    return h.span * g;
}

// Handles only whole 16-byte blocks and returns how far it got. For example, n = 40 returns 32,
// and VLinearPlain writes the last 8.
int VLinearSse2(const std::uint8_t* top, const std::uint8_t* bottom, int fy, int n, std::uint8_t* out)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i wt = _mm_set1_epi16(short(256 - fy)), wb = _mm_set1_epi16(short(fy));
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i a = Load(top + k), b = Load(bottom + k);
        const __m128i lo = Blend16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), wt, wb);
        const __m128i hi = Blend16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), wt, wb);
        Store(out + k, _mm_packus_epi16(lo, hi));
    }
    return k;
}

// Four 32-bit sums shifted down by 8 and packed to bytes with saturation:
// clamping a sum to 0..65535 before the shift gives the same byte.
inline __m128i CutToBytes(__m128i s0, __m128i s1, __m128i s2, __m128i s3)
{
    return _mm_packus_epi16(_mm_packs_epi32(_mm_srai_epi32(s0, 8), _mm_srai_epi32(s1, 8)),
                            _mm_packs_epi32(_mm_srai_epi32(s2, 8), _mm_srai_epi32(s3, 8)));
}

// Pairs two byte vectors into 16-bit (a, b) lanes and multiplies-adds them
// with the weight pairs: quarter q covers bytes 4q .. 4q + 3.
inline void PairSums(__m128i a, __m128i b, const __m128i w[4], __m128i s[4])
{
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
    s[0] = _mm_madd_epi16(_mm_unpacklo_epi8(lo, z), w[0]);
    s[1] = _mm_madd_epi16(_mm_unpackhi_epi8(lo, z), w[1]);
    s[2] = _mm_madd_epi16(_mm_unpacklo_epi8(hi, z), w[2]);
    s[3] = _mm_madd_epi16(_mm_unpackhi_epi8(hi, z), w[3]);
}

// pair puts the first weight in the low half and the second in the high half of each 32-bit lane.
// This matches PairSums' interleave of a then b, so every lane sums r0 * w0 + r1 * w1 + r2 * w2 +
// r3 * w3 before the shift by 8. Only the low 16 bits of each weight are kept, so the weights must
// fit a signed 16-bit value.
int VCubicSse2(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* r2, const std::uint8_t* r3,
               const int* w, int n, std::uint8_t* out)
{
    auto pair = [](int lo, int hi) {
        return _mm_set1_epi32(int((std::uint32_t(hi) << 16) | (std::uint32_t(lo) & 0xFFFFu)));
    };
    const __m128i w01 = pair(w[0], w[1]), w23 = pair(w[2], w[3]);
    const __m128i a[4] = {w01, w01, w01, w01}, b[4] = {w23, w23, w23, w23};
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        __m128i s[4], t[4];
        PairSums(Load(r0 + k), Load(r1 + k), a, s);
        PairSums(Load(r2 + k), Load(r3 + k), b, t);
        Store(out + k, CutToBytes(_mm_add_epi32(s[0], t[0]), _mm_add_epi32(s[1], t[1]), _mm_add_epi32(s[2], t[2]),
                                  _mm_add_epi32(s[3], t[3])));
    }
    return k;
}

// Uses the same four taps as HCubicPlain, gathered by shuffling the four loads at p - d, p, p + d
// and p + 2d with the group's index. The per-element weights come from the interleaved w01 and w23
// pairs that BuildGroups stored.
template <bool Clamp>
KORVANE_TARGET_SSSE3 int HCubicGroups(const std::uint8_t* vert, const std::uint8_t* c1, const std::uint8_t* c2,
                                      const THorizontal& h, std::uint8_t* out)
{
    const int d = h.d;
    const std::uint8_t* v = vert + d;
    int g = 0;
    for (const TGroup& grp : h.groups) {
        const __m128i idx = Load(grp.index);
        const std::uint8_t* p = v + grp.base;
        const __m128i* w01 = reinterpret_cast<const __m128i*>(grp.w01);
        const __m128i* w23 = reinterpret_cast<const __m128i*>(grp.w23);
        const __m128i wa[4] = {w01[0], w01[1], w01[2], w01[3]}, wb[4] = {w23[0], w23[1], w23[2], w23[3]};
        __m128i s[4], t[4];
        PairSums(_mm_shuffle_epi8(Load(p - d), idx), _mm_shuffle_epi8(Load(p), idx), wa, s);
        PairSums(_mm_shuffle_epi8(Load(p + d), idx), _mm_shuffle_epi8(Load(p + 2 * d), idx), wb, t);
        __m128i bytes = CutToBytes(_mm_add_epi32(s[0], t[0]), _mm_add_epi32(s[1], t[1]), _mm_add_epi32(s[2], t[2]),
                                   _mm_add_epi32(s[3], t[3]));
        if constexpr (Clamp) {
            // The clamp bounds come from the bytes at at and at + d in c1 and c2, picked with the
            // same index as the taps.
            const __m128i a1 = _mm_shuffle_epi8(Load(c1 + grp.base), idx);
            const __m128i b1 = _mm_shuffle_epi8(Load(c1 + grp.base + d), idx);
            const __m128i a2 = _mm_shuffle_epi8(Load(c2 + grp.base), idx);
            const __m128i b2 = _mm_shuffle_epi8(Load(c2 + grp.base + d), idx);
            const __m128i hi = _mm_max_epu8(_mm_max_epu8(a1, b1), _mm_max_epu8(a2, b2));
            const __m128i lo = _mm_min_epu8(_mm_min_epu8(a1, b1), _mm_min_epu8(a2, b2));
            // Raising to lo first and then lowering to hi keeps every byte inside the range of its
            // four neighbours.
            bytes = _mm_min_epu8(_mm_max_epu8(bytes, lo), hi);
        }
        Store(out + h.span * g++, bytes);
    }
    return h.span * g;
}

// Eight 32-bit values (0..255 each) from each of a and b, as 16 bytes in order.
KORVANE_TARGET_AVX2 inline __m128i Bytes16(__m256i a, __m256i b)
{
    // After the 32-to-16 pack, each 128-bit lane holds four of a and four of b. The 0xD8 permute
    // reorders the 64-bit quarters to 0, 2, 1, 3, so the second pack yields a0..a7 then b0..b7.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// Bytes 0 and 3 of every 32-bit word as its two 16-bit halves.
KORVANE_TARGET_AVX2 inline __m256i Halves03(__m256i v)
{
    const __m256i m = _mm256_setr_epi8(0, -1, 3, -1, 4, -1, 7, -1, 8, -1, 11, -1, 12, -1, 15, -1, 0, -1, 3, -1, 4, -1,
                                       7, -1, 8, -1, 11, -1, 12, -1, 15, -1);
    return _mm256_shuffle_epi8(v, m);
}

KORVANE_TARGET_AVX2 inline __m256i Gather(const std::uint8_t* base, const std::int32_t* at)
{
    // Scale 1 makes at a byte offset, and each of the eight gathers reads a 4-byte word starting
    // at base + at[i], which includes the three bytes after it.
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(base),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), 1);
}

KORVANE_TARGET_AVX2 inline __m256i Load8(const std::int32_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// (a * wa + b * wb) >> 8 in 16-bit lanes, and the same with the weights
// 256 - f and f.
KORVANE_TARGET_AVX512 inline __m512i Mix16x32(__m512i a, __m512i b, __m512i wa, __m512i wb)
{
    return _mm512_srli_epi16(_mm512_add_epi16(_mm512_mullo_epi16(a, wa), _mm512_mullo_epi16(b, wb)), 8);
}

KORVANE_TARGET_AVX512 inline __m512i Blend16x32(__m512i l, __m512i r, __m512i f)
{
    return Mix16x32(l, r, _mm512_sub_epi16(_mm512_set1_epi16(256), f), f);
}

// Two 64-byte loads per window; byte permutes pick every element's two
// columns out of the 128 bytes.  The unpacking to 16-bit lanes and the
// packing back both work within 16-byte lanes, so the order comes out as
// it went in.
KORVANE_TARGET_AVX512 int HLinearWindows(const std::uint8_t* row, const THorizontal& h, std::uint8_t* out)
{
    const __m512i z = _mm512_setzero_si512(), d = _mm512_set1_epi8(char(h.d));
    for (const TWindow& w : h.windows) {
        const __m512i lo = _mm512_loadu_si512(row + w.base), hi = _mm512_loadu_si512(row + w.base + 64);
        const __m512i idx = _mm512_load_si512(w.index);
        const __m512i l = _mm512_permutex2var_epi8(lo, idx, hi);
        const __m512i r = _mm512_permutex2var_epi8(lo, _mm512_add_epi8(idx, d), hi);
        const __m512i f = _mm512_load_si512(w.frac);
        const __m512i v0 =
            Blend16x32(_mm512_unpacklo_epi8(l, z), _mm512_unpacklo_epi8(r, z), _mm512_unpacklo_epi8(f, z));
        const __m512i v1 =
            Blend16x32(_mm512_unpackhi_epi8(l, z), _mm512_unpackhi_epi8(r, z), _mm512_unpackhi_epi8(f, z));
        _mm512_storeu_si512(out + w.first, _mm512_packus_epi16(v0, v1));
    }
    return h.windows.empty() ? 0 : h.windows.back().first + h.windows.back().count;
}

// Both source rows of a reduced destination row at once: the two rows
// stream in together, and the horizontal values never leave the registers.
KORVANE_TARGET_AVX512 int LinearWindows2(const std::uint8_t* a, const std::uint8_t* b, int fy, const THorizontal& h,
                                         std::uint8_t* out)
{
    const __m512i z = _mm512_setzero_si512(), d = _mm512_set1_epi8(char(h.d));
    const __m512i wb = _mm512_set1_epi16(short(fy)), wa = _mm512_set1_epi16(short(256 - fy));
    int end = 0;
    for (const TWindow& w : h.windows) {
        const __m512i idx = _mm512_load_si512(w.index), idr = _mm512_add_epi8(idx, d);
        const __m512i f = _mm512_load_si512(w.frac);
        const __m512i f0 = _mm512_unpacklo_epi8(f, z), f1 = _mm512_unpackhi_epi8(f, z);
        __m512i v0[2], v1[2];
        const std::uint8_t* rows[2] = {a, b};
        for (int k = 0; k < 2; ++k) {
            const std::uint8_t* p = rows[k] + w.base;
            const __m512i lo = _mm512_loadu_si512(p), hi = _mm512_loadu_si512(p + 64);
            const __m512i l = _mm512_permutex2var_epi8(lo, idx, hi), r = _mm512_permutex2var_epi8(lo, idr, hi);
            v0[k] = Blend16x32(_mm512_unpacklo_epi8(l, z), _mm512_unpacklo_epi8(r, z), f0);
            v1[k] = Blend16x32(_mm512_unpackhi_epi8(l, z), _mm512_unpackhi_epi8(r, z), f1);
        }
        _mm512_storeu_si512(out + w.first,
                            _mm512_packus_epi16(Mix16x32(v0[0], v0[1], wa, wb), Mix16x32(v1[0], v1[1], wa, wb)));
        end = w.first + w.count;
    }
    return end;
}

// Both source rows of a reduced destination row, a packed block at a time:
// each window's byte permutes fill only its own lanes, and the bilinear
// formula then runs once on the assembled 64 elements.
KORVANE_TARGET_AVX512 int LinearBlocks2(const std::uint8_t* a, const std::uint8_t* b, int fy, const THorizontal& h,
                                        std::uint8_t* out)
{
    const __m512i z = _mm512_setzero_si512(), d = _mm512_set1_epi8(char(h.d));
    const __m512i wb = _mm512_set1_epi16(short(fy)), wa = _mm512_set1_epi16(short(256 - fy));
    int end = 0;
    for (const TPackedBlock& blk : h.blocks) {
        __m512i la = z, ra = z, lb = z, rb = z;
        for (int k = blk.begin; k < blk.end; ++k) {
            const TPackedWindow& w = h.packed[std::size_t(k)];
            const __mmask64 m = w.lanes;
            const __m512i idx = _mm512_load_si512(w.index), idr = _mm512_add_epi8(idx, d);
            const std::uint8_t* p = a + w.base;
            const std::uint8_t* q = b + w.base;
            const __m512i alo = _mm512_loadu_si512(p), ahi = _mm512_loadu_si512(p + 64);
            const __m512i blo = _mm512_loadu_si512(q), bhi = _mm512_loadu_si512(q + 64);
            la = _mm512_mask_mov_epi8(la, m, _mm512_permutex2var_epi8(alo, idx, ahi));
            ra = _mm512_mask_mov_epi8(ra, m, _mm512_permutex2var_epi8(alo, idr, ahi));
            lb = _mm512_mask_mov_epi8(lb, m, _mm512_permutex2var_epi8(blo, idx, bhi));
            rb = _mm512_mask_mov_epi8(rb, m, _mm512_permutex2var_epi8(blo, idr, bhi));
        }
        const __m512i f = _mm512_load_si512(blk.frac);
        const __m512i f0 = _mm512_unpacklo_epi8(f, z), f1 = _mm512_unpackhi_epi8(f, z);
        const __m512i ta0 = Blend16x32(_mm512_unpacklo_epi8(la, z), _mm512_unpacklo_epi8(ra, z), f0);
        const __m512i ta1 = Blend16x32(_mm512_unpackhi_epi8(la, z), _mm512_unpackhi_epi8(ra, z), f1);
        const __m512i tb0 = Blend16x32(_mm512_unpacklo_epi8(lb, z), _mm512_unpacklo_epi8(rb, z), f0);
        const __m512i tb1 = Blend16x32(_mm512_unpackhi_epi8(lb, z), _mm512_unpackhi_epi8(rb, z), f1);
        _mm512_storeu_si512(out + blk.first,
                            _mm512_packus_epi16(Mix16x32(ta0, tb0, wa, wb), Mix16x32(ta1, tb1, wa, wb)));
        end = blk.first + 64;
    }
    return end;
}

// Eight elements of the cubic step: columns 0, 1 in the word at at - d and
// columns 2, 3 in the word at at + d; clamping the sums to 0..255 after the
// shift equals cutting them to a byte.
template <bool Clamp>
KORVANE_TARGET_AVX2 inline __m256i Cubic8(const std::uint8_t* v, const std::uint8_t* c1, const std::uint8_t* c2,
                                          const THorizontal& h, int e)
{
    // v is vert + 3. Gather(v - 3, at) therefore puts vert[at] in byte 0 and vert[at + 3] in byte
    // 3, and Gather(v + 3, at) does the same for vert[at + 6] and vert[at + 9]. These are
    // HCubicPlain's taps for d equal to 3, and madd multiplies them by the element's weight pairs.
    const std::int32_t* at = h.at.data() + e;
    const __m256i s01 = _mm256_madd_epi16(Halves03(Gather(v - 3, at)), Load8(h.cubicPair01.data() + e));
    const __m256i s23 = _mm256_madd_epi16(Halves03(Gather(v + 3, at)), Load8(h.cubicPair23.data() + e));
    __m256i s = _mm256_srai_epi32(_mm256_add_epi32(s01, s23), 8);
    s = _mm256_min_epi32(_mm256_max_epi32(s, _mm256_setzero_si256()), _mm256_set1_epi32(255));
    if constexpr (Clamp) {
        // byte 0 of each word: the element's column, byte 3: its right neighbour
        const __m256i a = Gather(c1, at), b = Gather(c2, at);
        const __m256i hi2 = _mm256_max_epu8(a, b), lo2 = _mm256_min_epu8(a, b);
        const __m256i byte0 = _mm256_set1_epi32(255);
        // The shift by 24 moves byte 3 (the right neighbour) into byte 0, so the byte maximum
        // there covers all four bytes. The mask then clears the other bytes so that hi and lo
        // compare as 32-bit values against s.
        const __m256i hi = _mm256_and_si256(_mm256_max_epu8(hi2, _mm256_srli_epi32(hi2, 24)), byte0);
        const __m256i lo = _mm256_and_si256(_mm256_min_epu8(lo2, _mm256_srli_epi32(lo2, 24)), byte0);
        s = _mm256_min_epi32(_mm256_max_epi32(s, lo), hi);
    }
    return s;
}

// Runs only over the leading gatherable elements, 16 at a time as two Cubic8 calls packed by
// Bytes16. For example, gatherable 40 returns 32.
template <bool Clamp>
KORVANE_TARGET_AVX2 int HCubicGather(const std::uint8_t* vert, const std::uint8_t* c1, const std::uint8_t* c2,
                                     const THorizontal& h, std::uint8_t* out)
{
    const std::uint8_t* v = vert + 3;
    int e = 0;
    for (; e + 16 <= h.gatherable; e += 16)
        Store(out + e, Bytes16(Cubic8<Clamp>(v, c1, c2, h, e), Cubic8<Clamp>(v, c1, c2, h, e + 8)));
    return e;
}

// span is 16 for d of 1, and otherwise 15, a multiple of 3. A group starts at at[e0] and stores at
// - base as a byte index. The shuffle reads only the 16 loaded bytes, so those indices must stay
// below 16. Requiring e0 + 16 <= n keeps each 16-byte store inside the n elements. The readable
// test covers the right-hand load, which ends at base + d + 16, and building stops at the first
// group that would pass it.
void BuildGroups(THorizontal& h, int readable)
{
    h.span = h.d == 1 ? 16 : 15;
    for (int e0 = 0; e0 + 16 <= h.n; e0 += h.span) {
        TGroup g;
        g.base = h.at[std::size_t(e0)];
        if (g.base + h.d + 16 > readable)
            break;
        for (int k = 0; k < h.span; ++k) {
            const std::size_t e = std::size_t(e0 + k);
            g.index[k] = std::uint8_t(h.at[e] - g.base);
            g.frac[k] = std::uint8_t(h.frac[e]);
            const auto& w = qbic::kCubicWeights[std::size_t(h.frac[e])];
            g.w01[2 * k] = std::int16_t(w[0]);
            g.w01[2 * k + 1] = std::int16_t(w[1]);
            g.w23[2 * k] = std::int16_t(w[2]);
            g.w23[2 * k + 1] = std::int16_t(w[3]);
        }
        h.groups.push_back(g);
    }
}

// Each window takes as many elements (up to 64) as fit in 128 bytes from
// the lowest source element among them.
void BuildWindows(THorizontal& h, int readable)
{
    // e + 64 <= n is required because each window stores all 64 bytes, whatever its count.
    for (int e = 0; e + 64 <= h.n;) {
        TWindow w;
        w.first = e;
        // Taking the smallest at of the next 64 elements makes every at in the window at least
        // base.
        w.base = *std::min_element(h.at.begin() + e, h.at.begin() + e + 64);
        if (w.base + 128 > readable)
            break;
        while (w.count < 64) {
            const std::size_t k = std::size_t(e + w.count);
            // Taking an element stops when its neighbour is not at + d, since the kernels add d to
            // the index, or when the neighbour lies past the 128 loaded bytes. For example, with
            // base 1000 and d 3, at 1120 fits (next - base = 123) but at 1125 does not (128).
            if (h.next[k] != h.at[k] + h.d || h.next[k] - w.base > 127)
                break;
            w.index[w.count] = std::uint8_t(h.at[k] - w.base);
            w.frac[w.count] = std::uint8_t(h.frac[k]);
            ++w.count;
        }
        // A window that takes nothing would never advance e, so building stops and the scalar loop
        // covers the rest.
        if (w.count == 0)
            break;
        h.windows.push_back(w);
        e += w.count;
    }
}

// Blocks of 64 elements from the row's start, each window taking the
// elements that fit in 128 bytes from its first one; the blocks stop at the
// first element that no window can take.
void BuildPackedBlocks(THorizontal& h, int readable)
{
    // Blocks start at every multiple of 64 and must be filled completely.
    for (int e0 = 0; e0 + 64 <= h.n; e0 += 64) {
        TPackedBlock blk;
        blk.first = e0;
        blk.begin = int(h.packed.size());
        int e = e0;
        while (e < e0 + 64) {
            TPackedWindow w;
            w.base = h.at[std::size_t(e)];
            if (w.base + 128 > readable)
                break;
            const int start = e;
            for (; e < e0 + 64; ++e) {
                const std::size_t k = std::size_t(e);
                // base here is the window's first at rather than a minimum, so an element below it
                // ends the window.
                if (h.next[k] != h.at[k] + h.d || h.at[k] < w.base || h.next[k] - w.base > 127)
                    break;
                // The index is stored at the element's lane in the block, and lanes marks those
                // lanes. As a result, the windows of one block fill disjoint lanes of la, ra, lb
                // and rb.
                w.index[e - e0] = std::uint8_t(h.at[k] - w.base);
                w.lanes |= std::uint64_t(1) << (e - e0);
            }
            if (e == start)
                break;
            h.packed.push_back(w);
        }
        // An incomplete block drops the windows it added and ends the plan, so the blocks always
        // cover a prefix of whole 64-element runs.
        if (e < e0 + 64) {
            h.packed.resize(std::size_t(blk.begin));
            break;
        }
        blk.end = int(h.packed.size());
        for (int k = 0; k < 64; ++k)
            blk.frac[k] = std::uint8_t(h.frac[std::size_t(e0 + k)]);
        h.blocks.push_back(blk);
    }
    // With two windows a block or fewer (a colour page, three elements a
    // pixel) the plain windows do as well: measured, the packing only pays
    // where the windows are sparse.
    if (h.packed.size() < 2 * h.blocks.size()) {
        h.packed.clear();
        h.blocks.clear();
    }
}

// gatherable becomes the length of the leading run where next is at + 3, which is what Cubic8
// reads for the neighbour. The weight pairs are packed with the first weight in the low half, as
// _mm256_madd_epi16 expects for Halves03's byte order.
void BuildGathers(THorizontal& h)
{
    while (h.gatherable < h.n && h.next[std::size_t(h.gatherable)] == h.at[std::size_t(h.gatherable)] + 3)
        ++h.gatherable;
    auto pair = [](int lo, int hi) { return std::int32_t((std::uint32_t(hi) << 16) | (std::uint32_t(lo) & 0xFFFFu)); };
    for (auto* v : {&h.cubicPair01, &h.cubicPair23})
        v->resize(std::size_t(h.n));
    for (std::size_t e = 0; e < std::size_t(h.n); ++e) {
        const auto& w = qbic::kCubicWeights[std::size_t(h.frac[e])];
        h.cubicPair01[e] = pair(w[0], w[1]);
        h.cubicPair23[e] = pair(w[2], w[3]);
    }
}
#endif

} // namespace

// Clears every earlier layout first, so a plan reused for another step or width keeps nothing
// stale. Without intrinsics, no layout is built and every entry point uses only its scalar loop.
void PlanVectors(THorizontal& h, std::int32_t stepX, int readable)
{
    h.groups.clear();
    h.windows.clear();
    h.packed.clear();
    h.blocks.clear();
    h.gatherable = 0;
#if KORVANE_INTRINSICS
    // Groups are built only when stepX is at most 256 and windows only when it is above 256, so a
    // plan never holds both.
    if (stepX <= 256) {
        if (CpuHas(TCpuTier::Ssse3))
            BuildGroups(h, readable);
        return;
    }
    if (CpuHas(TCpuTier::Avx512)) {
        BuildWindows(h, readable);
        BuildPackedBlocks(h, readable);
    }
    if (h.d == 3 && CpuHas(TCpuTier::Avx2))
        BuildGathers(h);
#else
    (void)h;
    (void)stepX;
    (void)readable;
#endif
}

// groups and windows exclude each other (see PlanVectors). from is the number of elements the
// vector kernel wrote, and HLinearPlain completes the row from there.
void HLinear(const std::uint8_t* row, const THorizontal& h, std::uint8_t* out)
{
    int from = 0;
#if KORVANE_INTRINSICS
    if (!h.groups.empty() && CpuUse(TCpuTier::Ssse3))
        from = HLinearGroups(row, h, out);
    else if (!h.windows.empty() && CpuUse(TCpuTier::Avx512))
        from = HLinearWindows(row, h, out);
#endif
    HLinearPlain(row, h, from, out);
}

// Packed blocks are tried before plain windows; BuildPackedBlocks keeps them only when there are
// at least two windows a block. The scalar tail computes each remaining element with qbic::Lin
// from the four bytes at at and next in both rows.
void LinearTwoRows(const std::uint8_t* a, const std::uint8_t* b, int fy, const THorizontal& h, std::uint8_t* out)
{
    int from = 0;
#if KORVANE_INTRINSICS
    if (!h.blocks.empty() && CpuUse(TCpuTier::Avx512))
        from = LinearBlocks2(a, b, fy, h, out);
    else if (!h.windows.empty() && CpuUse(TCpuTier::Avx512))
        from = LinearWindows2(a, b, fy, h, out);
#endif
    const std::int32_t *at = h.at.data(), *next = h.next.data(), *frac = h.frac.data();
    for (int e = from; e < h.n; ++e)
        out[e] = std::uint8_t(qbic::Lin(a[at[e]], a[next[e]], b[at[e]], b[next[e]], frac[e], fy));
}

// The SSE2 loop runs whenever intrinsics are compiled in and covers whole 16-byte blocks;
// VLinearPlain then writes the remaining elements from from to n.
void VLinear(const std::uint8_t* top, const std::uint8_t* bottom, int fy, int n, std::uint8_t* out)
{
    int from = 0;
#if KORVANE_INTRINSICS
    from = VLinearSse2(top, bottom, fy, n, out);
#endif
    CpuDispatch([&] { VLinearPlain(top, bottom, fy, from, n, out); });
}

void VCubic(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* r2, const std::uint8_t* r3,
            const int* w, int n, std::uint8_t* out)
{
    int from = 0;
#if KORVANE_INTRINSICS
    from = VCubicSse2(r0, r1, r2, r3, w, n, out);
#endif
    CpuDispatch([&] { VCubicPlain(r0, r1, r2, r3, w, from, n, out); });
}

// The SSSE3 groups are tried first, then the AVX2 gathers. The scalar loop finishes the row with
// the same clamp setting, so the clamp applies to every element.
void HCubic(const std::uint8_t* vert, const std::uint8_t* c1, const std::uint8_t* c2, bool clamp, const THorizontal& h,
            std::uint8_t* out)
{
    int from = 0;
#if KORVANE_INTRINSICS
    if (!h.groups.empty() && CpuUse(TCpuTier::Ssse3))
        from = clamp ? HCubicGroups<true>(vert, c1, c2, h, out) : HCubicGroups<false>(vert, c1, c2, h, out);
    else if (h.gatherable > 0 && CpuUse(TCpuTier::Avx2))
        from = clamp ? HCubicGather<true>(vert, c1, c2, h, out) : HCubicGather<false>(vert, c1, c2, h, out);
#endif
    if (clamp)
        HCubicPlain<true>(vert, c1, c2, h, from, out);
    else
        HCubicPlain<false>(vert, c1, c2, h, from, out);
}

} // namespace resize
