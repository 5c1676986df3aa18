/*
 * Resamples a 24-bit page to w2 x h2 with a separable filter. Tap tables for each axis are built
 * once, holding exact integer area overlaps or normalised Lanczos-3 floats. Bands of output rows
 * then run in parallel. For each output row, the weighted source rows are summed into a full-width
 * accumulator, and a horizontal dot product then gives each output element. Gray pages work on
 * cached red planes, and their results are written back as gray triples. Area sums are rounded by
 * an exact multiply-and-shift divider, and Lanczos sums by clamped float rounding.
 */
#include "ops/Reduce.h"

#include "ops/CpuFeatures.h"
#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"
#include "ops/RedPlane.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

namespace
{

// The taps of one axis: output i reads source pixels first[i] ..
// first[i] + count[i] - 1 with the weights at weights[offset[i] ...].
template <class W> struct TAxis {
    std::vector<int> first, count, offset;
    std::vector<W> weights;
    int maxTaps = 0;
    // Each call appends the taps of the next output, so outputs must be added in order. maxTaps
    // keeps the longest run, which later sizes the ring of source rows.
    void Add(int f, const std::vector<W>& w)
    {
        first.push_back(f);
        count.push_back(int(w.size()));
        offset.push_back(int(weights.size()));
        weights.insert(weights.end(), w.begin(), w.end());
        maxTaps = std::max(maxTaps, int(w.size()));
    }
};

// Area weights in units of 1/(D/g) source pixels (g = gcd(S, D)): source
// pixel k spans [k * D/g, (k + 1) * D/g), output i spans [i * S/g, (i + 1) *
// S/g); a tap weighs their overlap, and each output's weights sum to S/g.
TAxis<std::uint32_t> AreaAxis(int S, int D)
{
    // The arithmetic is 64-bit because i * unitDst grows to about S * D / g, which can exceed the
    // int range.
    const std::int64_t g = std::gcd(S, D);
    const std::int64_t unitSrc = D / g, unitDst = S / g;
    TAxis<std::uint32_t> a;
    std::vector<std::uint32_t> w;
    // Example: S = 3 and D = 2 give unitSrc = 2 and unitDst = 3. Output 0 spans [0, 3) with taps
    // 0..1 weighing 2 and 1. Output 1 spans [3, 6) with taps 1..2 weighing 1 and 2.
    for (std::int64_t i = 0; i < D; ++i) {
        const std::int64_t lo = i * unitDst, hi = lo + unitDst;
        // k1 rounds hi up, so a source pixel that is only partly covered at the right end still
        // gets a tap.
        const std::int64_t k0 = lo / unitSrc, k1 = (hi + unitSrc - 1) / unitSrc;
        w.clear();
        for (std::int64_t k = k0; k < k1; ++k)
            w.push_back(std::uint32_t(std::min(hi, (k + 1) * unitSrc) - std::max(lo, k * unitSrc)));
        a.Add(int(k0), w);
    }
    return a;
}

double Sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    x *= M_PI;
    return std::sin(x) / x;
}

double Lanczos3(double x)
{
    return (x > -3.0 && x < 3.0) ? Sinc(x) * Sinc(x / 3.0) : 0.0;
}

TAxis<float> LanczosAxis(int S, int D)
{
    // When shrinking (scale > 1), the kernel is stretched by fs, so its support covers 3 * scale
    // source pixels. When enlarging, fs stays 1 and the support is 3 pixels.
    const double scale = double(S) / D;
    const double fs = std::max(1.0, scale);
    const double support = 3.0 * fs;
    TAxis<float> a;
    std::vector<double> wd;
    std::vector<float> w;
    for (int i = 0; i < D; ++i) {
        // c is the centre of output i in source coordinates, and source pixel k is centred at k +
        // 0.5. Taps are clipped to 0..S-1.
        const double c = (i + 0.5) * scale;
        const int k0 = std::max(int(c - support + 0.5), 0);
        const int k1 = std::min(int(c + support + 0.5), S);
        wd.clear();
        double sum = 0;
        for (int k = k0; k < k1; ++k) {
            wd.push_back(Lanczos3((k + 0.5 - c) / fs));
            sum += wd.back();
        }
        w.clear();
        for (double v : wd)
            w.push_back(float(sum != 0.0 ? v / sum : v));
        a.Add(k0, w);
    }
    return a;
}

// Exact round(n / D), halves up, for every n the job can produce, by one
// multiplication: floor(x / D) = (x * m) >> s for all x < 2^bits with
// m = ceil(2^(bits + l) / D), l = ceil(log2 D).
struct TRoundDivider {
    std::uint64_t half = 0, m = 0;
    int shift = 0;
    explicit TRoundDivider(std::uint64_t D, std::uint64_t maxN)
    {
        half = D / 2;
        // bits is the smallest width with maxN + half < 2^bits. Example: D = 3 and maxN = 765 give
        // half 1, bits 10, l 2, shift 12 and m = ceil(4096 / 3) = 1366. Then n = 5 gives (6 *
        // 1366) >> 12 = 2, which is round(5 / 3).
        int bits = 1;
        while (bits < 64 && (std::uint64_t(1) << bits) <= maxN + half)
            ++bits;
        int l = 0;
        while ((std::uint64_t(1) << l) < D)
            ++l;
        shift = bits + l;
        // 2^shift and (n + half) * m can exceed 64 bits, so both are formed in 128 bits.
        const unsigned __int128 p = (unsigned __int128)1 << shift;
        m = std::uint64_t((p + D - 1) / D);
    }
    std::uint8_t operator()(std::uint64_t n) const
    {
        return std::uint8_t(std::uint64_t(((unsigned __int128)(n + half) * m) >> shift));
    }
};

// Source element rows: the stored rows (colour, 3 elements a pixel) or red
// planes of them (gray), the planes kept in a ring of `slots` buffers by row
// number, enough for the rows one output row reads.
class TSourceRows
{
public:
    TSourceRows(const std::vector<const std::uint8_t*>& rows, int w, bool plane, int slots)
        : rows_(rows), w_(w), plane_(plane), tags_(std::size_t(slots), -1),
          store_(plane ? std::size_t(slots) * std::size_t(w + 64) : 0)
    {
    }
    const std::uint8_t* Row(int y)
    {
        if (!plane_)
            return rows_[std::size_t(y)];
        // Row y lives in slot y mod slots, and a slot is refilled only when its tag names another
        // row. With slots = maxTaps + 1, the consecutive rows one output reads never evict each
        // other, and neighbouring output rows reuse the planes they share.
        const std::size_t k = std::size_t(y) % tags_.size();
        std::uint8_t* p = store_.data() + k * std::size_t(w_ + 64);
        if (tags_[k] != y) {
            tags_[k] = y;
            RedPlaneOfRow(rows_[std::size_t(y)], p, w_);
        }
        return p;
    }

private:
    const std::vector<const std::uint8_t*>& rows_;
    int w_;
    bool plane_;
    std::vector<int> tags_;
    std::vector<std::uint8_t> store_;
};

void AccumulateU32(std::uint32_t* __restrict acc, const std::uint8_t* __restrict row, std::uint32_t w, int n)
{
    for (int e = 0; e < n; ++e)
        acc[e] += w * row[e];
}

// Set writes the first tap directly, so the accumulator needs no separate zeroing pass. Accumulate
// then adds the remaining taps.
void SetU32(std::uint32_t* __restrict acc, const std::uint8_t* __restrict row, std::uint32_t w, int n)
{
    for (int e = 0; e < n; ++e)
        acc[e] = w * row[e];
}

void AccumulateF(float* __restrict acc, const std::uint8_t* __restrict row, float w, int n)
{
    for (int e = 0; e < n; ++e)
        acc[e] += w * float(row[e]);
}

void SetF(float* __restrict acc, const std::uint8_t* __restrict row, float w, int n)
{
    for (int e = 0; e < n; ++e)
        acc[e] = w * float(row[e]);
}

// One horizontal output element: the weighted sum of d-spaced elements.
template <int d, class Acc, class T, class W> inline Acc Dot(const T* __restrict src, const W* __restrict w, int n)
{
    Acc s = 0;
    for (int k = 0; k < n; ++k)
        s += Acc(w[k]) * Acc(src[k * d]);
    return s;
}

// Lanczos dot products with eight partial sums, which lets the compiler keep
// them in one vector register (float sums are not reordered otherwise).
template <int d> inline float DotF(const float* __restrict src, const float* __restrict w, int n)
{
    float s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int k = 0;
    for (; k + 8 <= n; k += 8)
        for (int t = 0; t < 8; ++t)
            s[t] += w[k + t] * src[(k + t) * d];
    float r = 0;
    for (; k < n; ++k)
        r += w[k] * src[k * d];
    return r + ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
}

inline std::uint8_t RoundFloat(float v)
{
    // !(v > 0) also maps NaN to 0. Sums at or above 254.5 saturate to 255, and the rest round
    // halves up, so 12.5 becomes 13.
    if (!(v > 0.0f))
        return 0;
    if (v >= 254.5f)
        return 255;
    return std::uint8_t(int(v + 0.5f));
}

struct TJob {
    std::vector<const std::uint8_t*> src;
    std::vector<std::uint8_t*> dst;
    int w = 0, h = 0, w2 = 0, h2 = 0;
    bool colour = false;
    int d = 1; // elements per pixel
};

template <int d, class Acc>
void AreaRowsT(const TJob& job, const TAxis<std::uint32_t>& ax, const TAxis<std::uint32_t>& ay,
               const TRoundDivider& div, int first, int last)
{
    // Each call covers output rows first..last-1 with its own ring, accumulator and value buffer.
    // Parallel bands share only the read-only axes, divider and source rows.
    const int n = job.w * d;
    TSourceRows rows(job.src, job.w, !job.colour, ay.maxTaps + 1);
    std::vector<std::uint32_t> acc(std::size_t(n) + 8);
    std::vector<std::uint8_t> values(std::size_t(job.w2) * d);
    for (int j = first; j < last; ++j) {
        const int y0 = ay.first[std::size_t(j)], cy = ay.count[std::size_t(j)];
        const std::uint32_t* wy = ay.weights.data() + ay.offset[std::size_t(j)];
        // The vertical pass runs first: acc receives, for every element of the source width, the
        // weighted sum of the cy source rows.
        SetU32(acc.data(), rows.Row(y0), wy[0], n);
        for (int k = 1; k < cy; ++k)
            AccumulateU32(acc.data(), rows.Row(y0 + k), wy[k], n);
        // Colour results go straight into the output row. Gray results collect in values and are
        // spread to triples afterwards.
        std::uint8_t* out = job.colour ? job.dst[std::size_t(j)] : values.data();
        for (int i = 0; i < job.w2; ++i) {
            const std::uint32_t* wx = ax.weights.data() + ax.offset[std::size_t(i)];
            const std::uint32_t* a = acc.data() + std::size_t(ax.first[std::size_t(i)]) * d;
            const int cx = ax.count[std::size_t(i)];
            for (int c = 0; c < d; ++c)
                out[i * d + c] = div(std::uint64_t(Dot<d, Acc>(a + c, wx, cx)));
        }
        if (!job.colour)
            GrayFromPlane(values.data(), job.dst[std::size_t(j)], 0, job.w2);
    }
}

template <int d> void LanczosRowsT(const TJob& job, const TAxis<float>& ax, const TAxis<float>& ay, int first, int last)
{
    // Same two passes with float weights. RoundFloat clamps the sums, which negative Lanczos lobes
    // can push outside 0..255.
    const int n = job.w * d;
    TSourceRows rows(job.src, job.w, !job.colour, ay.maxTaps + 1);
    std::vector<float> acc(std::size_t(n) + 8);
    std::vector<std::uint8_t> values(std::size_t(job.w2) * d);
    for (int j = first; j < last; ++j) {
        const int y0 = ay.first[std::size_t(j)], cy = ay.count[std::size_t(j)];
        const float* wy = ay.weights.data() + ay.offset[std::size_t(j)];
        SetF(acc.data(), rows.Row(y0), wy[0], n);
        for (int k = 1; k < cy; ++k)
            AccumulateF(acc.data(), rows.Row(y0 + k), wy[k], n);
        std::uint8_t* out = job.colour ? job.dst[std::size_t(j)] : values.data();
        for (int i = 0; i < job.w2; ++i) {
            const float* wx = ax.weights.data() + ax.offset[std::size_t(i)];
            const float* a = acc.data() + std::size_t(ax.first[std::size_t(i)]) * d;
            const int cx = ax.count[std::size_t(i)];
            for (int c = 0; c < d; ++c)
                out[i * d + c] = RoundFloat(DotF<d>(a + c, wx, cx));
        }
        if (!job.colour)
            GrayFromPlane(values.data(), job.dst[std::size_t(j)], 0, job.w2);
    }
}

} // namespace

const char* ReduceMethodName(TReduceMethod method)
{
    return method == TReduceMethod::Area ? "area" : "lanczos";
}

TVelDIB ReducePage(const TVelDIB& page, int w2, int h2, TReduceMethod method, int colourKind,
                   const std::function<void()>& progressMark)
{
    Require24Bit(page, "ReducePage");
    if (w2 < 1 || h2 < 1)
        throw EVelDIBInvalidDIBPara("ReducePage: Invalid Size");
    TVelDIB out = TVelDIB::Blank(w2, h2, 24); // padding stays 0
    TJob job;
    job.w = page.Width();
    job.h = page.Height();
    job.w2 = w2;
    job.h2 = h2;
    job.colour = colourKind != 0;
    job.d = job.colour ? 3 : 1;
    job.src = ReadRows(page);
    job.dst = WriteRows(out);

    // Gives at most about 32 progress marks, one for every step rows. Example: h2 = 100 gives step
    // 3 and 34 marks.
    const int step = std::max(1, h2 / 32);
    const int marks = (h2 + step - 1) / step;
    if (method == TReduceMethod::Area) {
        const TAxis<std::uint32_t> ax = AreaAxis(job.w, w2), ay = AreaAxis(job.h, h2);
        const std::uint64_t unitX = std::uint64_t(job.w / std::gcd(job.w, w2));
        const std::uint64_t unitY = std::uint64_t(job.h / std::gcd(job.h, h2));
        // Every area sum is at most 255 times the total weight D, so maxN bounds what div
        // receives.
        const std::uint64_t D = unitX * unitY, maxN = D * 255;
        const TRoundDivider div(D, maxN);
        // When maxN fits in 32 bits, the horizontal sums use 32-bit accumulators; otherwise they
        // use 64-bit ones.
        const bool narrow = maxN < (std::uint64_t(1) << 32);
        ParallelRowsMarked(
            h2, marks, progressMark,
            [&](int a, int b) {
                // The row loops are built once per processor tier.
                CpuDispatch([&] {
                    if (job.colour)
                        narrow ? AreaRowsT<3, std::uint32_t>(job, ax, ay, div, a, b)
                               : AreaRowsT<3, std::uint64_t>(job, ax, ay, div, a, b);
                    else
                        narrow ? AreaRowsT<1, std::uint32_t>(job, ax, ay, div, a, b)
                               : AreaRowsT<1, std::uint64_t>(job, ax, ay, div, a, b);
                });
            },
            4);
    } else {
        const TAxis<float> ax = LanczosAxis(job.w, w2), ay = LanczosAxis(job.h, h2);
        ParallelRowsMarked(
            h2, marks, progressMark,
            [&](int a, int b) {
                CpuDispatch([&] {
                    if (job.colour)
                        LanczosRowsT<3>(job, ax, ay, a, b);
                    else
                        LanczosRowsT<1>(job, ax, ay, a, b);
                });
            },
            4);
    }
    return out;
}
