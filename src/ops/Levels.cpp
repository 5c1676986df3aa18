#include "ops/Levels.h"

#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"
#include "ops/Random.h"
#include "ops/RedPlane.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

TPageHistogram PageHistogram(const TVelDIB& page)
{
    Require24Bit(page, "PageHistogram");
    TPageHistogram h;
    const int w = page.Width();
    std::mutex m;
    ParallelRows(page.Height(), [&](int a, int b) {
        std::array<int, 256> local{};
        for (int y = a; y < b; ++y) {
            const std::uint8_t* p = page.ScanLine(y) + 2;
            for (int x = 0; x < w; ++x)
                ++local[p[3 * x]];
        }
        std::lock_guard lock(m);
        for (int i = 0; i < 256; ++i)
            h.counts[std::size_t(i)] += local[std::size_t(i)];
    });
    for (int i = 1; i <= 254; ++i)
        h.peak = std::max(h.peak, h.counts[std::size_t(i)]);
    return h;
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
        return t;  // no level lies strictly between the limits: nothing divides by wl - bl
    // Extended precision, as the rounding of the thresholds depends on it
    // (254 / 14 * 7 must truncate to 127).
    using real = long double;
    if (t.p.Ganma != 100) {
        const real e = real(100) / real(t.p.Ganma);
        for (int i = bl + 1; i < wl; ++i) {
            const real x = real(i - bl) / real(wl - bl);
            t.offset[std::size_t(i)] = int(std::trunc((std::pow(x, e) - x) * 256));
        }
    }
    const real step = real(wl - bl) / real(t.levels - 2);
    for (int d = 0; d <= t.levels - 2; ++d)
        t.threshold[std::size_t(d)] = int(std::trunc(step * d)) + bl + 1;
    return t;
}

namespace {

constexpr int kKeep = -1;

// The seed Random holds after n more draws: the step s -> a*s + c (mod 2^32)
// applied n times, by squaring the step.
std::uint32_t AdvanceRandomSeed(std::uint32_t seed, std::uint64_t n)
{
    std::uint32_t a = 134775813u, c = 1u;  // the step, then its powers of two
    std::uint32_t ra = 1u, rc = 0u;        // the steps taken so far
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

} // namespace

void ApplyLevels(TVelDIB& page, const TLevelsParams& params, TPageClass& cls)
{
    Require24Bit(page, "ApplyLevels");
    const TLevelsTables t = MakeLevelsTables(params);
    const int wl = t.p.WhiteLimit, bl = t.p.BlackLimit, mode = t.p.GrayLevel;

    // What becomes of a pixel depends only on its red value, except for the
    // random choice of the diffused mode.  lut[c]: the gray level written, or
    // kKeep.  For the diffused mode band[c] = j (> 0) marks a level still to be
    // decided with Random, with v[c] the value after the gamma step.
    std::array<int, 256> lut{}, band{}, after{};
    for (int c = 0; c < 256; ++c) {
        int out = kKeep;
        if (c > wl)
            out = 255;
        if (c <= bl)
            out = 0;
        if (bl < c && c < wl) {
            int v = c;
            if (t.p.Ganma != 100)
                v = std::clamp(c + t.offset[std::size_t(c)], 0, 255);
            out = v;  // written gray by the gamma step, or by the reduction below
            if (bl < v && v < wl) {
                int j = 1;
                while (j < t.levels - 2 && !(v < t.threshold[std::size_t(j)]))
                    ++j;
                if (mode == 2)
                    out = j;
                else if (mode == 0)
                    out = 17 * j;
                else {
                    band[std::size_t(c)] = j;
                    after[std::size_t(c)] = v;
                }
            }
        }
        lut[std::size_t(c)] = out;
    }

    // At most one level is left as it is (red == WhiteLimit); every other
    // level maps to a gray byte (for the diffused mode, the band levels are
    // decided per pixel).  Rows go through red planes so the stride-3 pixels
    // are read and written by vector loops.
    int keepLevel = -1;
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        if (lut[std::size_t(c)] == kKeep)
            keepLevel = c;
        else
            table[std::size_t(c)] = std::uint8_t(lut[std::size_t(c)]);
    }
    const int w = page.Width(), h = page.Height();
    const auto rows = WriteRows(page);
    if (mode != 1) {
        ParallelRows(h, [&](int a, int b) {
            std::vector<std::uint8_t> red(static_cast<std::size_t>(w)), val(static_cast<std::size_t>(w));
            for (int y = a; y < b; ++y) {
                std::uint8_t* p = rows[std::size_t(y)];
                RedPlaneOfRow(p, red.data(), w);
                LookUpPlane(table.data(), red.data(), val.data(), w);
                if (keepLevel < 0)
                    GrayFromPlane(val.data(), p, 0, w);
                else
                    GrayFromPlaneUnless(val.data(), red.data(), std::uint8_t(keepLevel), p, w);
            }
        });
    } else {
        // Diffused: Random is drawn for every pixel of the band in pixel order,
        // rows outer from the top.  The generator's step is inlined here and its
        // seed written back, which draws exactly the same numbers.  The fixed
        // levels come from the table as in the simple modes.  Blocks of 16
        // pixels with a band pixel are done without branches: a pixel outside
        // the band steps the seed by seed * 1 + 0 and picks its table value
        // either way.
        struct TStep {
            std::uint32_t mul = 1, add = 0, range = 0;
            std::int64_t limit = 0;
            std::uint8_t below = 0, above = 0;
        };
        std::array<TStep, 256> step{};
        std::array<std::uint8_t, 256> inBand{};
        for (int c = 0; c < 256; ++c) {
            TStep& e = step[std::size_t(c)];
            e.below = e.above = table[std::size_t(c)];
            if (const int j = band[std::size_t(c)]) {
                const int tj = t.threshold[std::size_t(j)], tp = t.threshold[std::size_t(j - 1)];
                e.mul = 134775813u;
                e.add = 1u;
                e.range = std::uint32_t(tj - tp);
                e.limit = std::int64_t(tj) - after[std::size_t(c)];
                e.below = std::uint8_t(17 * (j - 1));
                e.above = std::uint8_t(17 * j);
                inBand[std::size_t(c)] = 0xFF;
            }
        }
        // Bands of rows run on their own threads from the seed they would meet
        // in pixel order: a first pass counts each band's draws, and the seed
        // is moved on by that many steps at once.
        const int bands = std::max(1, std::min(OpsThreadCount(), h / 16));
        auto bandRows = [&](int k) {
            return std::pair{int(std::int64_t(h) * k / bands), int(std::int64_t(h) * (k + 1) / bands)};
        };
        std::vector<std::uint64_t> draws(static_cast<std::size_t>(bands));
        if (bands > 1) {
            ParallelRows(
                bands,
                [&](int k0, int k1) {
                    std::vector<std::uint8_t> red(static_cast<std::size_t>(w));
                    for (int k = k0; k < k1; ++k) {
                        std::uint64_t n = 0;
                        const auto [y0, y1] = bandRows(k);
                        for (int y = y0; y < y1; ++y) {
                            RedPlaneOfRow(rows[std::size_t(y)], red.data(), w);
                            LookUpPlane(inBand.data(), red.data(), red.data(), w);
                            for (int x = 0; x < w; ++x)
                                n += red[std::size_t(x)] & 1u;
                        }
                        draws[std::size_t(k)] = n;
                    }
                },
                1);
        }
        std::vector<std::uint32_t> seeds(static_cast<std::size_t>(bands)), ends(static_cast<std::size_t>(bands));
        seeds[0] = RandomSeed();
        for (int k = 0; k + 1 < bands; ++k)
            seeds[std::size_t(k) + 1] = AdvanceRandomSeed(seeds[std::size_t(k)], draws[std::size_t(k)]);
        ParallelRows(
            bands,
            [&](int k0, int k1) {
                std::vector<std::uint8_t> red(static_cast<std::size_t>(w)), val(static_cast<std::size_t>(w));
                std::vector<std::uint8_t> marks(static_cast<std::size_t>(w));
                for (int k = k0; k < k1; ++k) {
                    std::uint32_t seed = seeds[std::size_t(k)];
                    const auto [y0, y1] = bandRows(k);
                    for (int y = y0; y < y1; ++y) {
                        std::uint8_t* p = rows[std::size_t(y)];
                        RedPlaneOfRow(p, red.data(), w);
                        LookUpPlane(table.data(), red.data(), val.data(), w);
                        LookUpPlane(inBand.data(), red.data(), marks.data(), w);
                        for (int x0 = 0; x0 < w; x0 += 16) {
                            const int x1 = std::min(w, x0 + 16);
                            std::uint64_t any = 0;
                            if (x1 - x0 == 16) {
                                std::uint64_t m[2];
                                std::memcpy(m, marks.data() + x0, 16);
                                any = m[0] | m[1];
                            } else {
                                for (int x = x0; x < x1; ++x)
                                    any |= marks[std::size_t(x)];
                            }
                            if (!any)
                                continue;
                            for (int x = x0; x < x1; ++x) {
                                const TStep& e = step[red[std::size_t(x)]];
                                seed = seed * e.mul + e.add;
                                const auto r = std::uint32_t((std::uint64_t(e.range) * seed) >> 32);
                                // below or above by arithmetic: a branch here is a coin toss
                                const int over = int(e.limit < std::int64_t(r));
                                val[std::size_t(x)] = std::uint8_t(e.below + over * (e.above - e.below));
                            }
                        }
                        if (keepLevel < 0)
                            GrayFromPlane(val.data(), p, 0, w);
                        else
                            GrayFromPlaneUnless(val.data(), red.data(), std::uint8_t(keepLevel), p, w);
                    }
                    ends[std::size_t(k)] = seed;
                }
            },
            1);
        const std::uint32_t seed = ends[std::size_t(bands) - 1];
        SetRandomSeed(seed);
    }
    if (mode != 2)
        cls.BitsNeeded = 4;
}
