/*
 * Turns a 24-bit page into one luma byte per pixel, weighting blue, green and red by 29, 150 and
 * 77 (which sum to 256) and shifting right by 8. Rows go through an AVX2 kernel when the CPU tier
 * allows it and through a plain loop otherwise, and a level histogram can be counted along the
 * way. OtsuThreshold works on such a histogram. BoxSmooth3, ExpandMapRow and MapRowBlend carry
 * coarse per-cell maps back to pixel resolution: one map row is spread across the columns, and
 * each pixel row blends two such rows.
 */
#include "ops/LumaPlane.h"

#include "ops/CpuFeatures.h"
#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#if KORVANE_INTRINSICS
#include <immintrin.h>
#endif

namespace
{

// The loop starts at from so the vector path can hand over its leftover tail. Because the weights
// sum to 256, pure white 255 stays 255.
void LumaRowPlain(const std::uint8_t* __restrict s, std::uint8_t* __restrict d, int from, int W)
{
    for (int x = from; x < W; ++x)
        d[x] = std::uint8_t((29 * s[3 * x] + 150 * s[3 * x + 1] + 77 * s[3 * x + 2]) >> 8);
}

#if KORVANE_INTRINSICS
// Shuffle masks that gather channel c (0 B, 1 G, 2 R) of 16 pixels from the
// three 16-byte blocks their 48 bytes fill: mask [c][b] takes what block b
// holds of it and zeroes the rest.
struct TGatherMasks {
    alignas(16) std::int8_t m[3][3][16];
    constexpr TGatherMasks() : m{}
    {
        for (int c = 0; c < 3; ++c)
            for (int b = 0; b < 3; ++b)
                for (int i = 0; i < 16; ++i) {
                    // at is the byte offset of pixel i's channel c inside block b. For example,
                    // red (c 2) of pixel 5 is byte 17, so it is index 1 of block 1. Positions
                    // outside the block get -128, whose high bit makes the shuffle write zero.
                    const int at = 3 * i + c - 16 * b;
                    m[c][b][i] = std::int8_t(at >= 0 && at < 16 ? at : -128);
                }
    }
};
constexpr TGatherMasks kGather;

// 29 B + 150 G + 77 R >> 8 in 16-bit lanes (at most 256 * 255: exact).
KORVANE_TARGET_AVX2 inline __m256i LumaWords(__m256i b, __m256i g, __m256i r)
{
    // The inputs are zero-extended bytes, so the largest sum is 256 * 255 = 65280, which stays
    // below 65536. The logical shift then reads it as unsigned.
    const __m256i s = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(b, _mm256_set1_epi16(29)), _mm256_mullo_epi16(g, _mm256_set1_epi16(150))),
        _mm256_mullo_epi16(r, _mm256_set1_epi16(77)));
    return _mm256_srli_epi16(s, 8);
}

KORVANE_TARGET_AVX2 void LumaRowAvx2(const std::uint8_t* s, std::uint8_t* d, int W)
{
    const __m256i z = _mm256_setzero_si256();
    __m256i mask[3][3];
    // Byte shuffles act within each 128-bit lane, so every mask is copied into both lanes.
    for (int c = 0; c < 3; ++c)
        for (int b = 0; b < 3; ++b)
            mask[c][b] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kGather.m[c][b])));
    int x = 0;
    for (; x + 32 <= W; x += 32) {
        // pixels 0..15 in the low lanes, 16..31 in the high ones
        const std::uint8_t* q = s + 3 * x;
        __m256i in[3];
        // The low lane reads pixels x..x+15 and the high lane x+16..x+31, three 16-byte blocks
        // each.
        for (int b = 0; b < 3; ++b)
            in[b] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q + 48 + 16 * b),
                                        reinterpret_cast<const __m128i*>(q + 16 * b));
        __m256i ch[3];
        for (int c = 0; c < 3; ++c)
            ch[c] = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(in[0], mask[c][0]), _mm256_shuffle_epi8(in[1], mask[c][1])),
                _mm256_shuffle_epi8(in[2], mask[c][2]));
        // Unpacking against zero widens bytes to words within each lane: lo gets pixels 0..7 of a
        // lane and hi gets 8..15. packus restores their order, which is why the high lane is
        // stored at d + x + 16.
        const __m256i lo =
            LumaWords(_mm256_unpacklo_epi8(ch[0], z), _mm256_unpacklo_epi8(ch[1], z), _mm256_unpacklo_epi8(ch[2], z));
        const __m256i hi =
            LumaWords(_mm256_unpackhi_epi8(ch[0], z), _mm256_unpackhi_epi8(ch[1], z), _mm256_unpackhi_epi8(ch[2], z));
        _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(d + x + 16), reinterpret_cast<__m128i*>(d + x),
                             _mm256_packus_epi16(lo, hi));
    }
    // Fewer than 32 pixels remain at this point, and the plain loop finishes them.
    LumaRowPlain(s, d, x, W);
}
#endif

} // namespace

void LumaRow(const std::uint8_t* s, std::uint8_t* d, int W)
{
#if KORVANE_INTRINSICS
    if (CpuUse(TCpuTier::Avx2))
        return LumaRowAvx2(s, d, W);
#endif
    CpuDispatch([&] { LumaRowPlain(s, d, 0, W); });
}

TLumaPlane MakeLumaPlane(const TVelDIB& page, TLevelHistogram* histogram)
{
    TLumaPlane plane;
    plane.width = page.Width();
    plane.height = page.Height();
    // The allocator leaves these bytes unset. LumaRow writes every byte of every row below, so
    // none stays unset.
    plane.px.resize(std::size_t(plane.width) * std::size_t(plane.height));
    const auto rows = ReadRows(page);
    const int W = plane.width;
    if (histogram)
        histogram->fill(0);
    std::mutex join;
    // Each chunk of rows counts into its own histogram and adds it to the shared one under the
    // mutex, so the lock is taken once per chunk.
    ParallelRows(plane.height, [&](int first, int last) {
        // four histograms side by side, so runs of one level do not wait on
        // the same counter
        std::vector<std::uint32_t> h(histogram ? 4 * 256 : 0, 0);
        for (int y = first; y < last; ++y) {
            std::uint8_t* d = plane.Row(y);
            LumaRow(rows[std::size_t(y)], d, W);
            // Only even rows are counted, so the totals come to about half the pixel count.
            if (histogram && y % 2 == 0) {
                int x = 0;
                for (; x + 4 <= W; x += 4) {
                    ++h[d[x]];
                    ++h[256 + d[x + 1]];
                    ++h[512 + d[x + 2]];
                    ++h[768 + d[x + 3]];
                }
                for (; x < W; ++x)
                    ++h[d[x]];
            }
        }
        if (histogram) {
            std::lock_guard<std::mutex> lock(join);
            for (int v = 0; v < 256; ++v)
                (*histogram)[std::size_t(v)] += std::uint64_t(h[std::size_t(v)]) + h[std::size_t(256 + v)] +
                                                h[std::size_t(512 + v)] + h[std::size_t(768 + v)];
        }
    });
    return plane;
}

int OtsuThreshold(const TLevelHistogram& h)
{
    double total = 0, sum = 0;
    for (int i = 0; i < 256; ++i) {
        total += double(h[std::size_t(i)]);
        sum += double(i) * double(h[std::size_t(i)]);
    }
    // An empty histogram gives level 127.
    if (total <= 0)
        return 127;
    double w0 = 0, sum0 = 0, best = -1;
    int bestT = 0;
    // t stops at 254 so the upper class can hold a level. between is the between-class variance
    // times total squared, which ranks the splits the same way. The strict > keeps the lowest t
    // among ties: with equal counts at 10 and 200, every t from 10 to 199 scores the same, and 10
    // wins.
    for (int t = 0; t < 255; ++t) {
        w0 += double(h[std::size_t(t)]);
        sum0 += double(t) * double(h[std::size_t(t)]);
        const double w1 = total - w0;
        if (w0 <= 0 || w1 <= 0)
            continue;
        const double m0 = sum0 / w0, m1 = (sum - sum0) / w1;
        const double between = w0 * w1 * (m0 - m1) * (m0 - m1);
        if (between > best) {
            best = between;
            bestT = t;
        }
    }
    // best stays -1 only when every split leaves one class empty, that is, when a single level is
    // occupied; that level is returned.
    if (best < 0) { // one level only
        for (int i = 0; i < 256; ++i)
            if (h[std::size_t(i)])
                return i;
    }
    return bestT;
}

TCellMap BoxSmooth3(const TCellMap& m)
{
    const int cols = m.cols, rows = m.rows;
    // The smoothing runs in two passes. First a 3-wide row sum with edge indices clamped, then a
    // 3-tall sum of those sums divided by 9.
    TCellMap across = m, out = m;
    for (int r = 0; r < rows; ++r) {
        const float* in = m.v.data() + std::size_t(r) * std::size_t(cols);
        float* o = across.v.data() + std::size_t(r) * std::size_t(cols);
        for (int c = 0; c < cols; ++c)
            o[c] = in[std::max(0, c - 1)] + in[c] + in[std::min(cols - 1, c + 1)];
    }
    for (int r = 0; r < rows; ++r) {
        const float* up = across.v.data() + std::size_t(std::max(0, r - 1)) * std::size_t(cols);
        const float* mid = across.v.data() + std::size_t(r) * std::size_t(cols);
        const float* down = across.v.data() + std::size_t(std::min(rows - 1, r + 1)) * std::size_t(cols);
        float* o = out.v.data() + std::size_t(r) * std::size_t(cols);
        for (int c = 0; c < cols; ++c)
            o[c] = (up[c] + mid[c] + down[c]) / 9.0f;
    }
    return out;
}

void ExpandMapRow(const TCellMap& m, int r, int cell, int width, float* out)
{
    const float* row = m.v.data() + std::size_t(r) * std::size_t(m.cols);
    // A single column has no slope to follow, so the row is flat.
    if (m.cols == 1) {
        std::fill(out, out + width, row[0]);
        return;
    }
    const float inv = 1.0f / float(cell);
    int x = 0;
    // from cell c's centre to cell c + 1's; before the first centre and after
    // the last, the line through the two nearest goes on
    for (int c = 0; c + 1 < m.cols && x < width; ++c) {
        const float a = row[c], d = row[c + 1] - row[c];
        const bool last = c + 2 == m.cols;
        for (; x < width; ++x) {
            // f is the pixel centre's position in cells, measured from cell c's centre. With cell
            // 16 and c 0, x 0 gives -0.47, which extrapolates before the first centre. x 24 gives
            // 1.03, which breaks to c 1 with f 0.03. The last pair never breaks, so it runs on to
            // width.
            const float f = (float(x) + 0.5f) * inv - 0.5f - float(c);
            if (f > 1.0f && !last)
                break;
            out[x] = a + f * d;
        }
    }
}

TMapRowBlend MapRowBlend(int y, int cell, int rows)
{
    if (rows == 1)
        return {0, 0, 0.0f};
    // Clamping r0 to 0..rows-2 always leaves a pair of rows but lets f leave 0..1. For example,
    // with cell 16, y 0 gives fy -0.47, so r0 is 0 and f is -0.47.
    const float fy = (float(y) + 0.5f) / float(cell) - 0.5f;
    const int r0 = std::clamp(int(std::floor(fy)), 0, rows - 2);
    return {r0, r0 + 1, fy - float(r0)};
}
