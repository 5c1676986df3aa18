#include "ops/Levels.h"

#include "ops/CpuFeatures.h"
#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"
#include "ops/Random.h"
#include "ops/RedPlane.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <latch>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if KORVANE_CPU_X86
#include <immintrin.h>
#endif

TPageHistogram PageHistogram(const TVelDIB& page)
{
    Require24Bit(page, "PageHistogram");
    TPageHistogram h;
    const int w = page.Width();
    std::mutex m;
    const auto rows = ReadRows(page);
    ParallelRows(page.Height(), [&](int a, int b) {
        std::array<int, 256> local{};
        ForRowsInMemoryOrder(rows, a, b, [&](int y) {
            const std::uint8_t* p = rows[std::size_t(y)] + 2;
            for (int x = 0; x < w; ++x)
                ++local[p[3 * x]];
        });
        std::lock_guard lock(m);
        for (int i = 0; i < 256; ++i)
            h.counts[std::size_t(i)] += local[std::size_t(i)];
    });
    for (int i = 1; i <= 254; ++i)
        h.peak = std::max(h.peak, h.counts[std::size_t(i)]);
    return h;
}

namespace
{

// v truncated toward zero, a value within 1e-9 of a whole number taken as it.
int TruncNearWhole(long double v)
{
    const long double whole = std::round(v);
    return int(std::fabs(v - whole) < 1e-9L ? whole : std::trunc(v));
}

} // namespace

int GammaOffset(int i, int black, int white, int ganma)
{
    const long double x = (long double)(i - black) / (long double)(white - black);
    return TruncNearWhole((std::pow(x, 100.0L / (long double)ganma) - x) * 256);
}

int GammaCurve(int b, int delta, int ganma)
{
    const long double x = (long double)b / (long double)delta;
    return TruncNearWhole(std::pow(x, 100.0L / (long double)ganma) * 256);
}

TLevelsTables MakeLevelsTables(const TLevelsParams& params)
{
    TLevelsTables t;
    t.p.WhiteLimit = std::clamp(params.WhiteLimit, 0, 255);
    t.p.BlackLimit = std::clamp(params.BlackLimit, 0, 255);
    t.p.Ganma = std::clamp(params.Ganma, 10, 300);
    t.p.GrayLevel = std::clamp(params.GrayLevel, 0, 2);
    const int wl = t.p.WhiteLimit, bl = t.p.BlackLimit;
    t.levels = t.p.GrayLevel == 2 ? 256 : 16;
    if (bl >= wl)
        return t; // no level lies strictly between the limits: nothing divides by wl - bl
    if (t.p.Ganma != 100)
        for (int i = bl + 1; i < wl; ++i)
            t.offset[std::size_t(i)] = GammaOffset(i, bl, wl, t.p.Ganma);
    // In integers: the thresholds are defined on the exact quotient, and
    // t[L - 2] must come out as WhiteLimit + 1.
    for (int d = 0; d <= t.levels - 2; ++d)
        t.threshold[std::size_t(d)] = (wl - bl) * d / (t.levels - 2) + bl + 1;
    return t;
}

namespace
{

constexpr int kKeep = -1;

// The sum of the bytes p[0..n-1].
std::uint64_t SumOfBytes(const std::uint8_t* p, int n)
{
    std::uint64_t sum = 0;
    int x = 0;
#if defined(__SSE2__)
    // eight bytes at a time into each 64-bit half
    __m128i acc = _mm_setzero_si128();
    for (; x + 16 <= n; x += 16)
        acc = _mm_add_epi64(
            acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)), _mm_setzero_si128()));
    sum = std::uint64_t(_mm_cvtsi128_si64(acc)) + std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
    for (; x < n; ++x)
        sum += p[x];
    return sum;
}

// The seed Random holds after n more draws: the step s -> a*s + c (mod 2^32)
// applied n times, by squaring the step.
std::uint32_t AdvanceRandomSeed(std::uint32_t seed, std::uint64_t n)
{
    std::uint32_t a = 134775813u, c = 1u; // the step, then its powers of two
    std::uint32_t ra = 1u, rc = 0u;       // the steps taken so far
    for (; n; n >>= 1) {
        if (n & 1u) {
            ra = a * ra;
            rc = a * rc + c;
        }
        c = a * c + c;
        a = a * a;
    }
    return ra * seed + rc;
}

#if KORVANE_INTRINSICS
// Inclusive prefix counts of the set bits of an 8-bit mask, one byte per bit.
struct TPrefixCounts {
    std::uint64_t of[256]{};
    constexpr TPrefixCounts()
    {
        for (int m = 0; m < 256; ++m) {
            int n = 0;
            for (int k = 0; k < 8; ++k) {
                n += (m >> k) & 1;
                of[m] |= std::uint64_t(n) << (8 * k);
            }
        }
    }
};
constexpr TPrefixCounts kPrefixCounts;

// The generator's step taken k times, s -> mul[k] s + add[k], for k = 0..8.
struct TRandomJumps {
    std::uint32_t mul[9]{}, add[9]{};
    constexpr TRandomJumps()
    {
        mul[0] = 1;
        for (int k = 1; k <= 8; ++k) {
            mul[k] = mul[k - 1] * 134775813u;
            add[k] = add[k - 1] * 134775813u + 1u;
        }
    }
};
constexpr TRandomJumps kRandomJumps;

// The diffused choice for the band pixels of a row, eight pixels a step.  The
// seed of the k-th draw after seed s is mul[k] s + add[k], so the eight draws
// of a step are independent multiply-adds and only one step per eight pixels
// is chained; the same numbers are drawn as one by one.  range[x] is 0 for a
// pixel outside the band (its value is in val already) and draws nothing;
// inside it the pixel becomes below[x] or below[x] + 17.  Returns how many
// pixels it did (a multiple of eight); seed is moved on past their draws.
KORVANE_TARGET_AVX2 int DiffuseAvx2(const std::uint8_t* range, const std::uint8_t* limit, const std::uint8_t* below,
                                    std::uint8_t* val, int w, std::uint32_t& seed)
{
    const __m256i zero = _mm256_setzero_si256(), seventeen = _mm256_set1_epi32(17);
    const __m256i mulK = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kRandomJumps.mul + 1));
    const __m256i addK = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kRandomJumps.add + 1));
    // byte 0 of each 32-bit lane to the low four bytes of its 128-bit half
    const __m256i firstBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8,
                                                12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    auto eight = [](const std::uint8_t* p, std::uint64_t& raw) {
        std::memcpy(&raw, p, 8);
        return raw;
    };
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        std::uint64_t ranges;
        // paper and ink draw nothing; they come in long runs, so this branch
        // predicts well and skips most of the page
        if (!eight(range + x, ranges))
            continue;
        std::uint64_t limits, belows, vals;
        eight(limit + x, limits);
        eight(below + x, belows);
        eight(val + x, vals);
        const __m256i rng = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(std::int64_t(ranges)));
        const __m256i band = _mm256_cmpgt_epi32(rng, zero);
        const unsigned bits = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(band)));
        // lane k draws the p-th number from here, p = band lanes 0..k
        const __m256i p = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(std::int64_t(kPrefixCounts.of[bits])));
        const __m256i k = _mm256_sub_epi32(p, _mm256_set1_epi32(1));
        const __m256i s =
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_permutevar8x32_epi32(mulK, k), _mm256_set1_epi32(int(seed))),
                             _mm256_permutevar8x32_epi32(addK, k));
        // r = the upper half of range * seed, even and odd lanes apart
        const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(rng, s), 32);
        const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(rng, 32), _mm256_srli_epi64(s, 32));
        const __m256i r = _mm256_blend_epi32(even, odd, 0xAA);
        const __m256i over = _mm256_cmpgt_epi32(r, _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(std::int64_t(limits))));
        const __m256i chosen = _mm256_add_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(std::int64_t(belows))),
                                                _mm256_and_si256(over, seventeen));
        const __m256i out = _mm256_shuffle_epi8(
            _mm256_blendv_epi8(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(std::int64_t(vals))), chosen, band), firstBytes);
        vals = std::uint32_t(_mm256_extract_epi32(out, 0)) | std::uint64_t(std::uint32_t(_mm256_extract_epi32(out, 4)))
                                                                 << 32;
        std::memcpy(val + x, &vals, 8);
        const int n = __builtin_popcount(bits);
        seed = kRandomJumps.mul[n] * seed + kRandomJumps.add[n];
    }
    return x;
}
#endif

// ---------------------------------------------------------------------------
// Building the tables: what becomes of each red level.

// The diffused mode's draw for one level: the generator's step (mul, add;
// 1, 0 for a level outside the band, which draws nothing), the range of the
// draw and the limit it is compared with, and the two levels it chooses from.
struct TStep {
    std::uint32_t mul = 1, add = 0, range = 0;
    std::int64_t limit = 0;
    std::uint8_t below = 0, above = 0;
};

struct TLevelMaps {
    // The gray level written for a red level; band levels of the diffused
    // mode are decided per pixel instead.
    std::array<std::uint8_t, 256> table{};
    // The one level left as it is (red == WhiteLimit), or -1.
    int keepLevel = -1;
    // Diffused mode only.  inBand: 1 for a level that draws.  rangeOf,
    // limitOf, belowOf: the step's fields as bytes for the eight-lane form
    // (a band level lies between two distinct thresholds, so its range is at
    // least 1; 0 outside the band).
    std::array<TStep, 256> step{};
    std::array<std::uint8_t, 256> inBand{}, rangeOf{}, limitOf{}, belowOf{};
};

TLevelMaps MakeLevelMaps(const TLevelsTables& t)
{
    const int wl = t.p.WhiteLimit, bl = t.p.BlackLimit, mode = t.p.GrayLevel;
    TLevelMaps m;
    for (int c = 0; c < 256; ++c) {
        int out = kKeep;
        if (c > wl)
            out = 255;
        if (c <= bl)
            out = 0;
        TStep& e = m.step[std::size_t(c)];
        if (bl < c && c < wl) {
            int v = c;
            if (t.p.Ganma != 100)
                v = std::clamp(c + t.offset[std::size_t(c)], 0, 255);
            out = v; // written gray by the gamma step, or by the reduction below
            if (bl < v && v < wl) {
                int j = 1;
                while (j < t.levels - 2 && !(v < t.threshold[std::size_t(j)]))
                    ++j;
                if (mode == 2) {
                    out = j;
                } else if (mode == 0) {
                    out = 17 * j;
                } else {
                    const int tj = t.threshold[std::size_t(j)], tp = t.threshold[std::size_t(j - 1)];
                    e.mul = 134775813u;
                    e.add = 1u;
                    e.range = std::uint32_t(tj - tp);
                    e.limit = std::int64_t(tj) - v;
                    e.below = std::uint8_t(17 * (j - 1));
                    e.above = std::uint8_t(17 * j);
                    m.inBand[std::size_t(c)] = 1;
                    m.rangeOf[std::size_t(c)] = std::uint8_t(e.range);
                    m.limitOf[std::size_t(c)] = std::uint8_t(e.limit);
                    m.belowOf[std::size_t(c)] = e.below;
                    out = 0; // decided per pixel
                }
            }
        }
        if (out == kKeep) {
            m.keepLevel = c;
        } else {
            m.table[std::size_t(c)] = std::uint8_t(out);
            if (!m.inBand[std::size_t(c)])
                e.below = e.above = std::uint8_t(out);
        }
    }
    return m;
}

// ---------------------------------------------------------------------------
// The table pass (simple 16 levels and 256 levels): every pixel depends only
// on its own red byte.  Rows are independent; ParallelRows splits them over
// threads, each writing only its own rows.

void ApplyLevelTable(const std::vector<std::uint8_t*>& rows, int w, int h, const TLevelMaps& m)
{
    ParallelRows(h, [&](int a, int b) {
        ForRowsInMemoryOrder(rows, a, b,
                             [&](int y) { LookUpGrayRow(m.table.data(), m.keepLevel, rows[std::size_t(y)], w); });
    });
}

// ---------------------------------------------------------------------------
// The diffused pass (16 levels diffused).
//
// Random is drawn for every band pixel in pixel order, rows outer from the
// top.  The generator's step is inlined here and its seed written back, which
// draws exactly the same numbers.  Pixels are done without branches: one
// outside the band steps the seed by seed * 1 + 0 and picks its table value
// either way.
//
// Concurrency contract.  The rows are cut into `segments` consecutive
// segments, and every segment must run at the same time, one per index k on
// its own thread: a TBandTeam, sized by the threads the system really gave.
// Run one after another they would deadlock: segment 0 waits for segment 1's
// count, and every segment k > 0 for the count of all others.
// Segment k > 0 first counts the draws of segment k - 1 by reading its rows,
// then arrives at the latch `counted`; it writes its own rows only after the
// latch opens, i.e. after every count is done, so no row is read by one
// thread while another writes it.  Segment 0 is the exception: it writes row
// y only after segment 1 has published (release store on firstCounted,
// acquire load here) that it counted past y.  draws[k - 1] is written before
// the arrival and read after the wait; ends[k] is read after the team has
// joined every thread.  Random itself is read before and written after, on
// the calling thread only, so the caller must be the only user of Random
// (the main thread).  The ThreadSanitizer run of the operation tests checks
// this.
void ApplyDiffused(const std::vector<std::uint8_t*>& rows, int w, int h, const TLevelMaps& m)
{
    // Segments of rows run on their own threads from the seed they would
    // meet in pixel order: the first from the seed as it stands, every other
    // after counting the draws of the segment before it (all counts at once),
    // and the seed is moved on by that many steps at once.  The first segment
    // is longer by what a count costs, so that all end together.
    TBandTeam team(std::max(1, std::min(OpsThreadCount(), h / 16)));
    const int segments = team.Size();
    constexpr double kCountShare = 0.4; // a count's time over a pass's, measured
    const double unit = h / (segments + kCountShare);
    auto segmentRow = [&](int k) { // first row of segment k
        return k == 0 ? 0 : k >= segments ? h : int(unit * (k + kCountShare));
    };
    std::vector<std::uint64_t> draws(static_cast<std::size_t>(segments));
    std::vector<std::uint32_t> ends(static_cast<std::size_t>(segments));
    std::latch counted(segments - 1);
    // The first segment is counted while it is being changed: the first
    // thread only takes rows already counted (the count is the faster).
    std::atomic<int> firstCounted{0};
    const std::uint32_t start = RandomSeed();
    const int keepLevel = m.keepLevel;
    team.Run([&](int k) {
        // A counting thread arrives even if it fails, so that no
        // thread waits for ever.
        struct TArrive {
            std::latch* l;
            std::atomic<int>* rows;
            int end;
            void operator()()
            {
                if (rows)
                    rows->store(end, std::memory_order_release);
                if (l)
                    l->count_down();
                l = nullptr;
                rows = nullptr;
            }
            ~TArrive() { (*this)(); }
        } arrive{k > 0 ? &counted : nullptr, k == 1 ? &firstCounted : nullptr, h};
        std::vector<std::uint8_t> red(static_cast<std::size_t>(w)), val(static_cast<std::size_t>(w));
        std::vector<std::uint8_t> rng(static_cast<std::size_t>(w)), lim(static_cast<std::size_t>(w)),
            low(static_cast<std::size_t>(w));
        if (k > 0) {
            std::uint64_t n = 0;
            for (int y = segmentRow(k - 1); y < segmentRow(k); ++y) {
                RedPlaneOfRow(rows[std::size_t(y)], red.data(), w);
                LookUpPlane(m.inBand.data(), red.data(), red.data(), w);
                n += SumOfBytes(red.data(), w);
                if (k == 1)
                    firstCounted.store(y + 1, std::memory_order_release);
            }
            draws[std::size_t(k - 1)] = n;
            arrive();
        }
        std::uint32_t seed = start;
        if (k > 0) {
            counted.wait();
            std::uint64_t before = 0;
            for (int i = 0; i < k; ++i)
                before += draws[std::size_t(i)];
            seed = AdvanceRandomSeed(start, before);
        }
#if KORVANE_INTRINSICS
        const bool avx2 = CpuUse(TCpuTier::Avx2);
#endif
        for (int y = segmentRow(k); y < segmentRow(k + 1); ++y) {
            while (k == 0 && segments > 1 && firstCounted.load(std::memory_order_acquire) <= y)
                std::this_thread::yield();
            std::uint8_t* p = rows[std::size_t(y)];
            RedPlaneOfRow(p, red.data(), w);
            LookUpPlane(m.table.data(), red.data(), val.data(), w);
            int x = 0;
#if KORVANE_INTRINSICS
            if (avx2) {
                LookUpPlane(m.rangeOf.data(), red.data(), rng.data(), w);
                LookUpPlane(m.limitOf.data(), red.data(), lim.data(), w);
                LookUpPlane(m.belowOf.data(), red.data(), low.data(), w);
                x = DiffuseAvx2(rng.data(), lim.data(), low.data(), val.data(), w, seed);
            }
#endif
            for (; x < w; ++x) {
                const TStep& e = m.step[red[std::size_t(x)]];
                seed = seed * e.mul + e.add;
                const auto r = std::uint32_t((std::uint64_t(e.range) * seed) >> 32);
                // below or above by arithmetic: a branch here is a coin toss
                const int over = int(e.limit < std::int64_t(r));
                val[std::size_t(x)] = std::uint8_t(e.below + over * (e.above - e.below));
            }
            if (keepLevel < 0)
                GrayFromPlane(val.data(), p, 0, w);
            else
                GrayFromPlaneUnless(val.data(), red.data(), std::uint8_t(keepLevel), p, w);
        }
        ends[std::size_t(k)] = seed;
    });
    SetRandomSeed(ends[std::size_t(segments) - 1]);
}

} // namespace

void ApplyLevels(TVelDIB& page, const TLevelsParams& params, TPageClass& cls)
{
    Require24Bit(page, "ApplyLevels");
    const TLevelsTables t = MakeLevelsTables(params);
    const TLevelMaps m = MakeLevelMaps(t);
    const auto rows = WriteRows(page);
    if (t.p.GrayLevel == 1)
        ApplyDiffused(rows, page.Width(), page.Height(), m);
    else
        ApplyLevelTable(rows, page.Width(), page.Height(), m);
    if (t.p.GrayLevel != 2)
        cls.BitsNeeded = 4;
}
