#include "ops/Skew.h"

#include "ops/PageAnalysis.h"

#include "ops/OpsCommon.h"
#include "ops/PicRound.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace
{

// Below this the answer is not trusted (the projections are hardly sharper
// at the best angle than at any other).
constexpr double kMinConfidence = 0.35;
// A page estimated within this of straight is left as it is: the estimate is
// good to a few hundredths of a degree, so a smaller answer is mostly noise,
// and a page straight within 0.05 degrees must not be turned.
constexpr double kStraightWithin = 0.08;

// The paper is looked for among the levels from this one up: darker levels
// are print or a surround, never paper.
constexpr int kPaperSearchFrom = 64;
// A tinted or shaded paper spreads over many levels; its most common level
// is counted over a window of this many levels either way.
constexpr int kPaperWindow = 12;
// Ink lies at least this far below the paper, so faint noise on the paper
// and the paper's own shading stay light.
constexpr int kInkBelowPaper = 24;
// The ink threshold never leaves this range: below it a page of pale print
// would have no ink, above it a dark paper would be all ink.
constexpr int kInkThresholdMin = 16, kInkThresholdMax = 224;
// A threshold histogram from about this many pixels: enough for every
// level of a page, a few milliseconds.
constexpr double kHistogramSample = 250000.0;
// Cells of the coarse map along the long side: a line of text is a cell or
// two high, the coarse step of 0.2 degrees moves a line's end by a cell.
constexpr double kCoarseCells = 600.0;
// Positions along the long side of the fine projections: a hundredth of a
// degree moves a line's end by a quarter of one.
constexpr double kFinePositions = 1600.0;
// The coarse search's step, degrees.
constexpr double kCoarseStep = 0.2;
// Strips of the projections, in positions: wide enough that each holds a
// few letters of every line, narrow enough for a shear to move them apart.
constexpr int kCoarseBand = 8, kFineBand = 16;
// The band fit is kept only this close to the searched peak (degrees): it
// refines the peak, it never overrules it.
constexpr double kBandFitReach = 0.1;
// Fewer dark cells than this give no projections worth reading.
constexpr std::uint64_t kMinDarkCells = 200;
// The solid areas' test square: this share of the long side either way
// (thicker than any stroke of print, thinner than a surround).
constexpr double kSolidRadius = 0.0075;
// A dark area touching the page's edge along this share of its shorter side
// is a surround (or a rotation's filled corner).
constexpr int kEdgeShareDivisor = 20;
// The fine search: steps of 0.05 degrees over this many steps either way,
// then of 0.01 degrees over this many.
constexpr int kFineSteps = 6, kFinestSteps = 5;
// The band offsets are looked for within this many bins either way.
constexpr int kBandReach = 4;
// A band with fewer dark counts than this says nothing about its offset.
constexpr double kMinBandMass = 20;
// The halves of a page (top, bottom, left, right) agree when their skews
// lie within this many degrees: a bent or sheared page's halves differ by
// more, a straight page's by a few hundredths.
constexpr double kHalvesAgree = 0.35;
// Runs are followed along the print's direction and along directions
// this many steps of this many degrees either side of it: a frame may lean
// otherwise than bent print, and a run of three cells' width holds a line
// only within about a degree of its direction.
constexpr int kRunTurns = 2;
constexpr double kRunTurnStep = 1.0;
// A rule has paper on one side: at this many cells (of the pooled map) from
// its middle, at most this share of its length is dark.
constexpr int kSideDistance = 2;
constexpr double kClearSide = 0.25;
// Runs along rows and columns meet when within this share of the map's
// long side of each other.
constexpr int kMeetDivisor = 50;
// The halves are searched this many degrees either side of the page's
// answer.
constexpr double kPartReach = 3.0;
// Long runs this close to the page's edge (a share of its side) are left
// out of frames.
constexpr double kEdgeShare = 0.03;
// A frame overrules the print inside it when they differ by more than
// this (degrees) and the frame's own projections are this sharp: a page's
// frame and print agree to a few hundredths when the page is flat.
constexpr double kFrameDiffers = 0.15, kMinFrameConfidence = 0.6;
// A run of dark cells this long (and a sixth of the map at least, both on
// the map pooled 2 x 2) is a long straight structure; fewer cells of such runs than this many lengths
// of the shortest run make no structure to go by.
constexpr int kMinLongRun = 12, kLongRunDivisor = 6, kMinLongRunCells = 2;
// Where the halves disagree and nothing straight and long is there, the
// confidence falls by this much for every degree of disagreement beyond
// kHalvesAgree.
constexpr double kConfidenceLossPerDegree = 0.5;
// The golden ratio's fraction: phases spread evenly over the bands.
constexpr double kGoldenFraction = 0.6180339887498949;

// ---------------------------------------------------------------------------
// Threshold

// The ink threshold of a luma histogram: Otsu's split of the levels up to
// the paper's (the most common light level), so that white corners or a
// light margin beside a tinted paper cannot take the split for themselves,
// kept below the paper by a margin so that faint noise on paper stays light.
int InkThreshold(const std::array<std::uint32_t, 256>& hist)
{
    // the paper: the most common level of the upper three quarters, counted
    // over a broad window, since a tinted or shaded paper spreads over many
    // levels while a white margin or fill sits on one
    int paper = 255;
    double most = -1;
    for (int v = kPaperSearchFrom; v < 256; ++v) {
        double n = 0;
        for (int u = std::max(0, v - kPaperWindow); u <= std::min(255, v + kPaperWindow); ++u)
            n += hist[std::size_t(u)];
        if (n > most) {
            most = n;
            paper = v;
        }
    }
    std::uint64_t total = 0, sum = 0;
    for (int v = 0; v <= paper; ++v) {
        total += hist[std::size_t(v)];
        sum += std::uint64_t(v) * hist[std::size_t(v)];
    }
    double best = -1;
    int t = paper / 2;
    std::uint64_t w0 = 0, s0 = 0;
    for (int v = 0; v < paper; ++v) {
        w0 += hist[std::size_t(v)];
        s0 += std::uint64_t(v) * hist[std::size_t(v)];
        if (w0 == 0 || w0 == total)
            continue;
        const double m0 = double(s0) / double(w0), m1 = double(sum - s0) / double(total - w0);
        const double between = double(w0) * double(total - w0) * (m0 - m1) * (m0 - m1);
        if (between > best) {
            best = between;
            t = v + 1; // dark: luma < t
        }
    }
    return std::clamp(std::min(t, paper - kInkBelowPaper), kInkThresholdMin, kInkThresholdMax);
}

// ---------------------------------------------------------------------------
// Reduced dark map

struct TDarkMap {
    int w = 0, h = 0, factor = 1;
    std::vector<std::uint8_t> dark;     // 1 dark, 0 light, row-major
    std::vector<std::uint8_t> surround; // 1 in and around solid dark areas
};

inline int LumaAt(const std::uint8_t* p)
{
    return LumaRGB(p[2], p[1], p[0]);
}

// A cell of factor x factor pixels is dark when at least a quarter of the
// pixels sampled in it (two rows of it, every pixel) are below the threshold:
// thin strokes survive the reduction without a page of noise turning dark.
TDarkMap ReduceDark(const std::vector<const std::uint8_t*>& rows, int W, int H, int factor, int threshold)
{
    TDarkMap m;
    m.factor = factor;
    m.w = (W + factor - 1) / factor;
    m.h = (H + factor - 1) / factor;
    m.dark.assign(std::size_t(m.w) * std::size_t(m.h), 0);
    std::vector<std::uint16_t> count(std::size_t(m.w));
    std::vector<std::uint16_t> seen(std::size_t(m.w));
    for (int cy = 0; cy < m.h; ++cy) {
        std::fill(count.begin(), count.end(), 0);
        std::fill(seen.begin(), seen.end(), 0);
        const int y0 = cy * factor, y1 = std::min(H, y0 + factor);
        const int n = y1 - y0;
        const int picks[2] = {y0 + n / 4, y0 + (3 * n) / 4};
        const int nPicks = n >= 2 && picks[1] != picks[0] ? 2 : 1;
        // a wide cell is sampled every other pixel along its rows
        const int stride = factor >= 4 ? 2 : 1;
        for (int k = 0; k < nPicks; ++k) {
            const std::uint8_t* row = rows[std::size_t(picks[k])];
            for (int cx = 0; cx < m.w; ++cx) {
                const int x0 = cx * factor, x1 = std::min(W, x0 + factor);
                int n = 0, total = 0;
                for (int x = x0; x < x1; x += stride, ++total)
                    n += LumaAt(row + 3 * std::size_t(x)) < threshold ? 1 : 0;
                count[std::size_t(cx)] = std::uint16_t(count[std::size_t(cx)] + n);
                seen[std::size_t(cx)] = std::uint16_t(seen[std::size_t(cx)] + total);
            }
        }
        std::uint8_t* out = m.dark.data() + std::size_t(cy) * std::size_t(m.w);
        for (int cx = 0; cx < m.w; ++cx)
            out[cx] = 4 * count[std::size_t(cx)] >= seen[std::size_t(cx)] && count[std::size_t(cx)] > 0 ? 1 : 0;
    }
    return m;
}

// Running count of ones in windows of 2r + 1 along a line of n values read
// with stride: out[i] = number of ones in in[i - r .. i + r] (clipped).
void WindowCount(const std::uint16_t* in, std::uint16_t* out, int n, std::ptrdiff_t stride, int r)
{
    int sum = 0;
    for (int i = 0; i < std::min(n, r); ++i)
        sum += in[i * stride];
    for (int i = 0; i < n; ++i) {
        if (i + r < n)
            sum += in[(i + r) * stride];
        if (i - r - 1 >= 0)
            sum -= in[(i - r - 1) * stride];
        out[i * stride] = std::uint16_t(sum);
    }
}

// Marks the solid dark areas of the map and a margin around them: cells
// whose whole square of side 2r + 1 (about 1.5 % of the page's long side) is
// dark, grown by r + 2, and dark areas along a twentieth of the page's edge
// or more.  A scanner's surround, a black copy edge, a book's shadow, a black
// fill or the corners a rotation filled with black are marked; text, rules,
// panel borders and hatching within the page are thinner and stay.
void MarkSurround(TDarkMap& m)
{
    const int w = m.w, h = m.h;
    const int r = std::max(2, int(std::lround(std::max(w, h) * kSolidRadius)));
    const std::size_t n = m.dark.size();
    std::vector<std::uint16_t> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = m.dark[i];
    const int side = 2 * r + 1;
    // erosion: the count over the square equals its area
    for (int y = 0; y < h; ++y)
        WindowCount(a.data() + std::size_t(y) * std::size_t(w), b.data() + std::size_t(y) * std::size_t(w), w, 1, r);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = b[i] == side ? 1 : 0; // a full run across
    for (int x = 0; x < w; ++x)
        WindowCount(b.data() + x, a.data() + x, h, w, r);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = a[i] == side ? 1 : 0;
        any = any || a[i];
    }
    // dark areas that reach in from the page's edge along a good part of it
    // (the corners a rotation filled, a surround too thin to be solid)
    std::vector<std::uint8_t> seen(n, 0);
    std::vector<int> stack, area;
    auto flood = [&](int x, int y) {
        const std::size_t i0 = std::size_t(y) * std::size_t(w) + std::size_t(x);
        if (!m.dark[i0] || seen[i0])
            return;
        stack.assign(1, int(i0));
        area.clear();
        seen[i0] = 1;
        int onEdge = 0;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            area.push_back(i);
            const int cx = i % w, cy = i / w;
            if (cx == 0 || cy == 0 || cx == w - 1 || cy == h - 1)
                ++onEdge;
            const int nb[4][2] = {{cx - 1, cy}, {cx + 1, cy}, {cx, cy - 1}, {cx, cy + 1}};
            for (const auto& q : nb) {
                if (q[0] < 0 || q[0] >= w || q[1] < 0 || q[1] >= h)
                    continue;
                const std::size_t j = std::size_t(q[1]) * std::size_t(w) + std::size_t(q[0]);
                if (m.dark[j] && !seen[j]) {
                    seen[j] = 1;
                    stack.push_back(int(j));
                }
            }
        }
        if (onEdge * kEdgeShareDivisor >= std::min(w, h)) {
            for (int i : area)
                a[std::size_t(i)] = 1;
            any = true;
        }
    };
    for (int x = 0; x < w; ++x) {
        flood(x, 0);
        flood(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        flood(0, y);
        flood(w - 1, y);
    }
    m.surround.assign(n, 0);
    if (!any)
        return;
    // dilation by r + 2
    const int g = r + 2;
    for (int y = 0; y < h; ++y)
        WindowCount(a.data() + std::size_t(y) * std::size_t(w), b.data() + std::size_t(y) * std::size_t(w), w, 1, g);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = b[i] ? 1 : 0;
    for (int x = 0; x < w; ++x)
        WindowCount(b.data() + x, a.data() + x, h, w, g);
    for (std::size_t i = 0; i < n; ++i)
        m.surround[i] = a[i] ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Projections in strips

// Dark counts of a page in bands: across[k][v] counts the dark pixels of band
// k (a run of `band` positions along the lines) at position v across them.
// The row projection has bands of columns and counts per row; the column
// projection bands of rows and counts per column.  Shearing moves whole bands.
struct TStrips {
    int bands = 0, length = 0;         // band count, positions across
    double bandWidth = 1;              // positions along a band, in the same units as across
    double centre = 0;                 // the page's middle along the lines
    std::vector<std::uint32_t> counts; // bands x length
    std::vector<float> smooth;         // the counts smoothed across, for the fine search
    std::uint32_t* Band(int k) { return counts.data() + std::size_t(k) * std::size_t(length); }
    const std::uint32_t* Band(int k) const { return counts.data() + std::size_t(k) * std::size_t(length); }
};

// The band profiles smoothed across the lines ([1 4 6 4 1] / 16): the fine
// search shears them by fractions of a bin, and without the smoothing an
// edge that happens to lie exactly along a row or column of the page (a
// scanner's shading, the edge of a copy) would be sharpest at the angle 0,
// where no band needs a fraction, and pull a slightly turned page to it.
void SmoothStrips(TStrips& s)
{
    s.smooth.assign(s.counts.size(), 0.0f);
    const int n = s.length;
    for (int k = 0; k < s.bands; ++k) {
        const std::uint32_t* b = s.Band(k);
        float* out = s.smooth.data() + std::size_t(k) * std::size_t(n);
        static const float w[9] = {1, 8, 28, 56, 70, 56, 28, 8, 1}; // binomial, sum 256
        for (int v = 0; v < n; ++v) {
            float sum = 0;
            for (int d = -4; d <= 4; ++d)
                sum += w[d + 4] * float(b[std::clamp(v + d, 0, n - 1)]);
            out[v] = sum / 256.0f;
        }
    }
}

// Sharpness of the smoothed profiles sheared by exact fractions of a bin
// (each band spread over two neighbouring bins by linear weights).
// The fraction each band also moves by, spread evenly over the bands: the
// fractions of the shear then blur the profile alike at every angle, where
// without them the angle 0 (no fraction anywhere) would blur nothing and win
// on a page of mere noise.
inline double BandPhase(int k)
{
    return kGoldenFraction * k - std::floor(kGoldenFraction * k) - 0.5;
}

// Only the bins that every band covers count, as a mean: the page's own edge
// is a step in every band (from nothing to whatever lies along the edge), and
// those steps line up only at the angle 0.  Within one search the same bins
// count at every angle (those covered at both ends of its range t0..t1), so
// that lines entering or leaving the counted part cannot move the peak.
double SharpnessFine(const TStrips& s, double t, double t0, double t1, std::vector<float>& bins)
{
    const double most = std::max({std::abs(t), std::abs(t0), std::abs(t1)});
    const int spare = int(std::ceil(most * (s.bands * s.bandWidth))) + 3;
    bins.assign(std::size_t(s.length + 2 * spare), 0.0f);
    double from = -1e300, to = 1e300;
    for (int k = 0; k < s.bands; ++k) {
        const double c = (k + 0.5) * s.bandWidth - s.centre;
        const double phase = BandPhase(k);
        for (double te : {t0, t1}) {
            from = std::max(from, -te * c + phase + 1);
            to = std::min(to, -te * c + phase + s.length - 1);
        }
        const double shift = spare - t * c + phase;
        const int i0 = int(std::floor(shift));
        const float f = float(shift - i0), g = 1.0f - f;
        const float* b = s.smooth.data() + std::size_t(k) * std::size_t(s.length);
        float* out = bins.data() + i0;
        for (int v = 0; v < s.length; ++v) {
            out[v] += g * b[v];
            out[v + 1] += f * b[v];
        }
    }
    const int lo = std::max(0, int(std::ceil(from + spare))),
              hi = std::min(int(bins.size()), int(std::floor(to + spare)));
    if (hi - lo < 2)
        return 0;
    double sum = 0;
    for (int i = lo + 1; i < hi; ++i) {
        const double d = double(bins[std::size_t(i)]) - double(bins[std::size_t(i - 1)]);
        sum += d * d;
    }
    return sum / double(hi - lo - 1);
}

struct TProjections {
    TStrips rows, cols;
    std::uint64_t darkCount = 0, sampled = 0;
};

// Horizontal lines of a page turned clockwise by a lie along y = y0 + x tan a,
// vertical ones along x = x0 - y tan a.
// The sharpness of both projections at angle, counted over the bins that
// lie inside at every angle of from..to.
double ScoreFine(const TProjections& p, double angle, double from, double to, std::vector<float>& bins)
{
    const double t = std::tan(angle * std::numbers::pi / 180.0);
    const double t0 = std::tan(from * std::numbers::pi / 180.0), t1 = std::tan(to * std::numbers::pi / 180.0);
    return SharpnessFine(p.rows, t, t0, t1, bins) + SharpnessFine(p.cols, -t, -t0, -t1, bins);
}

void InitStrips(TStrips& s, int along, int across, int band)
{
    s.bands = (along + band - 1) / band;
    s.length = across;
    s.bandWidth = band;
    s.centre = along / 2.0;
    s.counts.assign(std::size_t(s.bands) * std::size_t(s.length), 0);
}

// The part of a page a projection looks at, in its own units: [x0, x1) x
// [y0, y1).  Outside it nothing is counted; its edges are treated like the
// page's own (see SharpnessFine).
struct TRegion {
    int x0, y0, x1, y1;
};

// The central part of a w x h grid without the outer tenth each way: page-
// block edges, gutters, thumbs and the next page's sliver lie there, and
// their edges follow the scan rather than the print.
TRegion Central(int w, int h, bool whole)
{
    if (whole)
        return {0, 0, w, h};
    return {w / 10, h / 10, w - w / 10, h - h / 10};
}

// Projections of the reduced map (cells as units), the solid areas left out
// when asked.
TProjections MapProjections(const TDarkMap& m, bool withoutSurround, int band, const TRegion* within = nullptr,
                            const std::vector<std::uint8_t>* only = nullptr)
{
    TProjections p;
    // long structures are counted to the page's edge: a frame lies there
    TRegion r = Central(m.w, m.h, !withoutSurround || only);
    if (within)
        r = {std::max(r.x0, within->x0), std::max(r.y0, within->y0), std::min(r.x1, within->x1),
             std::min(r.y1, within->y1)};
    if (r.x1 - r.x0 < 2 || r.y1 - r.y0 < 2)
        return p;
    InitStrips(p.rows, r.x1 - r.x0, r.y1 - r.y0, band);
    InitStrips(p.cols, r.y1 - r.y0, r.x1 - r.x0, band);
    for (int y = r.y0; y < r.y1; ++y) {
        const std::size_t row = std::size_t(y) * std::size_t(m.w);
        std::uint32_t* colBand = p.cols.Band((y - r.y0) / band);
        for (int x = r.x0; x < r.x1; ++x) {
            const bool d = m.dark[row + std::size_t(x)] && !(withoutSurround && m.surround[row + std::size_t(x)]) &&
                           !(only && !(*only)[row + std::size_t(x)]);
            ++p.sampled;
            if (!d)
                continue;
            ++p.darkCount;
            ++p.rows.Band((x - r.x0) / band)[y - r.y0];
            ++colBand[x - r.x0];
        }
    }
    return p;
}

// Projections sampled from the page itself every `step` pixels each way
// (units: step pixels), the solid areas of the map left out when asked.
TProjections PageProjections(const std::vector<const std::uint8_t*>& rows, int W, int H, int step, int threshold,
                             const TDarkMap& m, bool withoutSurround, int band,
                             const std::vector<std::uint8_t>* only = nullptr)
{
    TProjections p;
    const int w = (W + step - 1) / step, h = (H + step - 1) / step;
    const TRegion r = Central(w, h, !withoutSurround || only);
    InitStrips(p.rows, r.x1 - r.x0, r.y1 - r.y0, band);
    InitStrips(p.cols, r.y1 - r.y0, r.x1 - r.x0, band);
    std::vector<std::uint8_t> keep(std::size_t(w), 1);
    std::vector<int> cellOf(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x)
        cellOf[std::size_t(x)] = (x * step) / m.factor;
    for (int y = r.y0; y < r.y1; ++y) {
        const std::uint8_t* src = rows[std::size_t(y * step)];
        const std::uint8_t* below = rows[std::size_t(std::min(H - 1, y * step + 1))];
        if (withoutSurround || only) {
            const std::size_t cellRow = std::size_t((y * step) / m.factor) * std::size_t(m.w);
            for (int x = r.x0; x < r.x1; ++x) {
                const std::size_t cell = cellRow + std::size_t(cellOf[std::size_t(x)]);
                keep[std::size_t(x)] = (withoutSurround && m.surround[cell]) || (only && !(*only)[cell]) ? 0 : 1;
            }
        }
        std::uint32_t* colBand = p.cols.Band((y - r.y0) / band);
        std::uint32_t* rowBins = nullptr;
        for (int x = r.x0; x < r.x1; ++x) {
            // the mean of a 2 x 2 block: the block edges of a compressed
            // scan and single noisy pixels lie along the axes and would
            // favour the angle 0
            const std::size_t o = 3 * std::size_t(x) * std::size_t(step);
            const std::size_t o1 = x * step + 1 < W ? o + 3 : o;
            const int l = LumaAt(src + o) + LumaAt(src + o1) + LumaAt(below + o) + LumaAt(below + o1);
            if (l >= 4 * threshold || !keep[std::size_t(x)])
                continue;
            ++p.darkCount;
            rowBins = p.rows.Band((x - r.x0) / band);
            ++rowBins[y - r.y0];
            ++colBand[x - r.x0];
        }
        p.sampled += std::uint64_t(r.x1 - r.x0);
    }
    return p;
}

struct TSweep {
    double angle = 0, confidence = 0;
    bool found = false;
};

// The vertex of the parabola through three equally spaced scores, as an
// offset from the middle one in steps (within half a step either way).
double ParabolaPeak(double a, double b, double c)
{
    const double d = a - 2 * b + c;
    if (d >= 0)
        return 0;
    return std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
}

// The coarse search over the whole range.
TSweep CoarseSweep(TProjections p)
{
    SmoothStrips(p.rows);
    SmoothStrips(p.cols);
    TSweep r;
    if (p.darkCount < kMinDarkCells || p.darkCount * 2 > p.sampled)
        return r;
    std::vector<float> bins;
    const double step = kCoarseStep;
    const int n = int(std::lround(kSkewSearchRange / step));
    std::vector<double> scores;
    for (int k = -n; k <= n; ++k)
        scores.push_back(ScoreFine(p, k * step, k * step, k * step, bins));
    const auto best = std::max_element(scores.begin(), scores.end());
    const int bi = int(best - scores.begin());
    std::vector<double> sorted = scores;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    if (*best <= 0)
        return r;
    r.confidence = std::clamp(1.0 - median / *best, 0.0, 1.0);
    // a peak at the end of the range may lie beyond it
    if (bi < 2 || bi > int(scores.size()) - 3)
        return r;
    r.angle = (bi - n) * step;
    r.found = r.confidence >= kMinConfidence;
    return r;
}

// The best of the scores at around + k step, k = -n .. n, placed between
// steps by the parabola through it and its neighbours.
double BestOf(const TProjections& p, double around, double step, int n, std::vector<float>& bins)
{
    std::vector<double> scores;
    for (int k = -n; k <= n; ++k)
        scores.push_back(ScoreFine(p, around + k * step, around - n * step, around + n * step, bins));
    const int bi = int(std::max_element(scores.begin(), scores.end()) - scores.begin());
    double offset = 0;
    if (bi > 0 && bi + 1 < int(scores.size()))
        offset = ParabolaPeak(scores[std::size_t(bi - 1)], scores[std::size_t(bi)], scores[std::size_t(bi + 1)]);
    return around + (bi - n + offset) * step;
}

// The fine search around a coarse answer: steps of 0.05 degrees over the
// coarse step and a half either way, then steps of 0.01 around the best.
double FineSearch(const TProjections& p, double around)
{
    std::vector<float> bins;
    const double mid = BestOf(p, around, 0.05, kFineSteps, bins);
    return BestOf(p, mid, 0.01, kFinestSteps, bins);
}

// Smooths a profile with [1 2 1] twice.
void Smooth(std::vector<double>& v)
{
    std::vector<double> t(v.size());
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < v.size(); ++i)
            t[i] = 0.25 * v[i > 0 ? i - 1 : i] + 0.5 * v[i] + 0.25 * v[i + 1 < v.size() ? i + 1 : i];
        v.swap(t);
    }
}

// The slope of the lines left in strips sheared by t: each band's profile is
// matched against the profile of all the others (cross-correlation within a
// few bins, the peak placed by a parabola), and the band offsets, with the
// whole shifts the shear gave each band added back, are fitted against the
// band centres.  Unlike the search over sharpness this has no preference for
// whole-bin shears (such as the shear of no angle at all).  Returns the
// fitted tan and its weight (0 when nothing fitted).
std::pair<double, double> BandSlope(const TStrips& s, double t)
{
    const int R = kBandReach;
    const int spare = int(std::ceil(std::abs(t) * (s.bands * s.bandWidth))) + R + 2;
    const std::size_t len = std::size_t(s.length + 2 * spare);
    std::vector<std::vector<double>> prof(std::size_t(s.bands));
    std::vector<int> shifts(std::size_t(s.bands));
    std::vector<double> total(len, 0.0), mass(std::size_t(s.bands), 0.0);
    for (int k = 0; k < s.bands; ++k) {
        const double c = (k + 0.5) * s.bandWidth - s.centre;
        const int sh = int(std::lround(t * c));
        shifts[std::size_t(k)] = sh;
        std::vector<double>& p = prof[std::size_t(k)];
        p.assign(len, 0.0);
        const std::uint32_t* b = s.Band(k);
        for (int v = 0; v < s.length; ++v) {
            p[std::size_t(v + spare - sh)] = b[v];
            mass[std::size_t(k)] += b[v];
        }
        Smooth(p);
        for (std::size_t i = 0; i < len; ++i)
            total[i] += p[i];
    }
    double sw = 0, swc = 0, swz = 0, swcc = 0, swcz = 0;
    for (int k = 0; k < s.bands; ++k) {
        if (mass[std::size_t(k)] < kMinBandMass)
            continue;
        const std::vector<double>& p = prof[std::size_t(k)];
        double corr[2 * R + 1];
        double mean = 0, refMean = 0;
        for (std::size_t i = 0; i < len; ++i) {
            mean += p[i];
            refMean += total[i] - p[i];
        }
        mean /= double(len);
        refMean /= double(len);
        for (int d = -R; d <= R; ++d) {
            double sum = 0;
            for (std::size_t i = std::size_t(R); i + std::size_t(R) < len; ++i)
                sum += (p[i] - mean) *
                       (total[std::size_t(std::ptrdiff_t(i) - d)] - p[std::size_t(std::ptrdiff_t(i) - d)] - refMean);
            corr[d + R] = sum;
        }
        const int bi = int(std::max_element(corr, corr + 2 * R + 1) - corr);
        if (bi == 0 || bi == 2 * R || corr[bi] <= 0)
            continue; // no clear peak within reach
        const double d = (bi - R) + ParabolaPeak(corr[bi - 1], corr[bi], corr[bi + 1]);
        // the band's lines lie d bins below the others' after its shift
        const double z = d + shifts[std::size_t(k)];
        const double c = (k + 0.5) * s.bandWidth - s.centre;
        const double wgt = mass[std::size_t(k)];
        sw += wgt;
        swc += wgt * c;
        swz += wgt * z;
        swcc += wgt * c * c;
        swcz += wgt * c * z;
    }
    if (sw <= 0)
        return {0.0, 0.0};
    const double varC = swcc - swc * swc / sw;
    if (varC <= 0)
        return {0.0, 0.0};
    const double slope = (swcz - swc * swz / sw) / varC;
    return {slope, varC};
}

// The angle whose lines the bands of both projections agree on, near angle.
double BandAngle(const TProjections& p, double angle)
{
    const double t = std::tan(angle * std::numbers::pi / 180.0);
    const auto rows = BandSlope(p.rows, t);
    const auto cols = BandSlope(p.cols, -t);
    const double wsum = rows.second + cols.second;
    if (wsum <= 0)
        return angle;
    // rows follow y = y0 + x tan a, columns x = x0 - y tan a
    const double slope = (rows.first * rows.second - cols.first * cols.second) / wsum;
    return std::atan(slope) * 180.0 / std::numbers::pi;
}

// The skew of one part of the map near `around` (coarse, then fine on the
// map itself): good to a few hundredths of a degree, enough to see parts
// disagree.
TSweep PartAngle(const TDarkMap& m, bool withoutSurround, const TRegion& part, double around)
{
    TSweep s;
    TProjections p = MapProjections(m, withoutSurround, kCoarseBand, &part);
    if (p.darkCount < kMinDarkCells)
        return s;
    SmoothStrips(p.rows);
    SmoothStrips(p.cols);
    // only near the whole page's answer: a part further off than the reach
    // disagrees anyway, and is taken as lying at the reach's end
    const int n = int(std::lround(kPartReach / kCoarseStep));
    std::vector<float> bins;
    int best = 0;
    double top = -1;
    for (int k = -n; k <= n; ++k) {
        const double a = around + k * kCoarseStep;
        const double v = ScoreFine(p, a, a, a, bins);
        if (v > top) {
            top = v;
            best = k;
        }
    }
    if (top <= 0)
        return s;
    s.found = true;
    s.angle = FineSearch(p, around + best * kCoarseStep);
    return s;
}

// The cells of long straight structures: dark cells on a run of dark cells
// (three rows or columns together, so a leaning rule stays one run) at
// least a sixth of the map long, along rows or along columns, clear of the
// page's edges.  Text breaks
// into words far shorter; frame rules, panel borders and long lines do not.
struct TRun {
    int x0, y0, x1, y1; // its end cells
};

// True when some run along the rows and some run along the columns meet or
// cross (within a few cells of each other's span): a frame's sides meet at
// its corners, a table's rules cross; a rule under a heading and the edges
// of the next pages beside the text do not meet.
bool RunsMeet(const std::vector<TRun>& rows, const std::vector<TRun>& cols, int slack)
{
    for (const TRun& h : rows)
        for (const TRun& v : cols) {
            const int vx = (v.x0 + v.x1) / 2, hy = (h.y0 + h.y1) / 2;
            if (vx >= std::min(h.x0, h.x1) - slack && vx <= std::max(h.x0, h.x1) + slack &&
                hy >= std::min(v.y0, v.y1) - slack && hy <= std::max(v.y0, v.y1) + slack)
                return true;
        }
    return false;
}

std::vector<std::uint8_t> LongRuns(const TDarkMap& m, bool withoutSurround, double angle, std::size_t& count,
                                   bool& frame)
{
    std::vector<TRun> found[2];
    std::vector<std::uint8_t> keep(m.dark.size(), 0);
    auto dark = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= m.w || y >= m.h)
            return false;
        const std::size_t i = std::size_t(y) * std::size_t(m.w) + std::size_t(x);
        return m.dark[i] && !(withoutSurround && m.surround[i]);
    };
    auto surround = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= m.w || y >= m.h)
            return true; // off the page counts as the surround
        return m.surround[std::size_t(y) * std::size_t(m.w) + std::size_t(x)] != 0;
    };
    // the dark cells widened by one across each direction, once: a run
    // three cells wide holds a line leaning a little off the direction
    std::vector<std::uint8_t> widened[2];
    for (int pass = 0; pass < 2; ++pass) {
        widened[pass].assign(m.dark.size(), 0);
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x)
                for (int d = -1; d <= 1; ++d)
                    if (pass == 0 ? dark(x, y + d) : dark(x + d, y)) {
                        widened[pass][std::size_t(y) * std::size_t(m.w) + std::size_t(x)] = 1;
                        break;
                    }
    }
    // runs are followed along the print's own direction (rows y = y0 + x t,
    // columns x = x0 - y t), so a rule leaning as the page does stays one run
    for (int turn = -kRunTurns; turn <= kRunTurns; ++turn) {
        const double t = std::tan((angle + turn * kRunTurnStep) * std::numbers::pi / 180.0);
        for (int pass = 0; pass < 2; ++pass) {
            const bool alongRows = pass == 0;
            const int lines = alongRows ? m.h : m.w, length = alongRows ? m.w : m.h;
            const int minRun = std::max(kMinLongRun, length / kLongRunDivisor);
            const int spare = int(std::ceil(std::abs(t) * length / 2)) + 1;
            std::vector<int> offsets(static_cast<std::size_t>(length));
            for (int i = 0; i < length; ++i)
                offsets[std::size_t(i)] = int(std::lround((i - length / 2.0) * (alongRows ? t : -t)));
            auto cellAt = [&](int l, int i, int d) {
                const int off = offsets[std::size_t(std::min(i, length - 1))];
                return alongRows ? std::pair<int, int>{i, l + off + d} : std::pair<int, int>{l + off + d, i};
            };
            auto inside = [&](int x, int y) {
                return x > m.w * kEdgeShare && x < m.w * (1 - kEdgeShare) && y > m.h * kEdgeShare &&
                       y < m.h * (1 - kEdgeShare);
            };
            for (int l = -spare; l < lines + spare; ++l) {
                int start = -1;
                for (int i = 0; i <= length; ++i) {
                    bool on = false;
                    if (i < length) {
                        const auto [x, y] = cellAt(l, i, 0);
                        on = x >= 0 && y >= 0 && x < m.w && y < m.h &&
                             widened[pass][std::size_t(y) * std::size_t(m.w) + std::size_t(x)];
                    }
                    if (on && start < 0)
                        start = i;
                    if (on || start < 0)
                        continue;
                    // a run from the page's edge, or along it, is the scan's
                    // border or the next page's edge, not print
                    const auto [x0, y0] = cellAt(l, start, 0);
                    const auto [x1, y1] = cellAt(l, i - 1, 0);
                    // a rule is thin: one side of it is clear paper along its
                    // length, where a column of text or a picture is dark on both;
                    // and no surround lies beside it: the edge of a dark surround
                    // is long and straight too, and leans as the scan does
                    int darkSide[2] = {0, 0}, nearSurround = 0;
                    for (int k = start; k < i; ++k)
                        for (int side = 0; side < 2; ++side) {
                            const auto [x, y] = cellAt(l, k, side ? kSideDistance : -kSideDistance);
                            darkSide[side] += dark(x, y) ? 1 : 0;
                            const auto [fx, fy] = cellAt(l, k, side ? 2 * kSideDistance : -2 * kSideDistance);
                            nearSurround += surround(fx, fy) ? 1 : 0;
                        }
                    const bool thin = std::min(darkSide[0], darkSide[1]) <= kClearSide * (i - start) &&
                                      nearSurround <= kClearSide * (i - start);
                    if (i - start >= minRun && thin && inside(x0, y0) && inside(x1, y1)) {
                        found[pass].push_back({x0, y0, x1, y1});
                        for (int k = start; k < i; ++k)
                            for (int d = -1; d <= 1; ++d) {
                                const auto [x, y] = cellAt(l, k, d);
                                if (dark(x, y))
                                    keep[std::size_t(y) * std::size_t(m.w) + std::size_t(x)] = 1;
                            }
                    }
                    start = -1;
                }
            }
        }
    }
    count = std::size_t(std::count(keep.begin(), keep.end(), std::uint8_t(1)));
    frame = RunsMeet(found[0], found[1], std::max(2, std::max(m.w, m.h) / kMeetDivisor));
    return keep;
}

// The long runs found on a copy of the map pooled 2 x 2 (a cell dark or
// surround where any of its four is; the surround already left out of the
// dark where asked), then taken back to the map's own dark cells: a frame
// is as long on the copy, and the search costs a quarter.
std::vector<std::uint8_t> FrameCells(const TDarkMap& m, bool withoutSurround, double angle, std::size_t& count,
                                     bool& frame)
{
    TDarkMap half;
    half.factor = m.factor * 2;
    half.w = (m.w + 1) / 2;
    half.h = (m.h + 1) / 2;
    half.dark.assign(std::size_t(half.w) * std::size_t(half.h), 0);
    half.surround.assign(half.dark.size(), 0);
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(m.w) + std::size_t(x);
            const std::size_t o = std::size_t(y / 2) * std::size_t(half.w) + std::size_t(x / 2);
            half.dark[o] |= std::uint8_t(m.dark[i] && !(withoutSurround && m.surround[i]));
            half.surround[o] |= m.surround[i];
        }
    std::size_t halfCount = 0;
    const std::vector<std::uint8_t> coarse = LongRuns(half, false, angle, halfCount, frame);
    std::vector<std::uint8_t> keep(m.dark.size(), 0);
    count = 0;
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(m.w) + std::size_t(x);
            if (coarse[std::size_t(y / 2) * std::size_t(half.w) + std::size_t(x / 2)] && m.dark[i] &&
                !(withoutSurround && m.surround[i])) {
                keep[i] = 1;
                ++count;
            }
        }
    return keep;
}

} // namespace

TSkewEstimate EstimateSkew(const TVelDIB& page)
{
    Require24Bit(page, "EstimateSkew");
    TSkewEstimate result;
    const int W = page.Width(), H = page.Height();
    if (W < 32 || H < 32)
        return result;
    const auto rows = ReadRows(page);

    // threshold from a sample of about a quarter of a million pixels
    const int longSide = std::max(W, H);
    std::array<std::uint32_t, 256> hist{};
    const int sampleStep = std::max(1, int(std::sqrt(double(W) * double(H) / kHistogramSample)));
    for (int y = sampleStep / 2; y < H; y += sampleStep) {
        const std::uint8_t* p = rows[std::size_t(y)];
        for (int x = sampleStep / 2; x < W; x += sampleStep)
            ++hist[std::size_t(LumaAt(p + 3 * std::size_t(x)))];
    }
    const int threshold = InkThreshold(hist);

    // coarse: a reduced map of about 600 cells along the long side.  Left
    // out first: solid dark areas with their edges, and the outer tenth each
    // way (see Central).  The whole map is used only when what is left gives
    // no clear answer.
    const int factor = std::max(1, int(std::lround(longSide / kCoarseCells)));
    TDarkMap map = ReduceDark(rows, W, H, factor, threshold);
    MarkSurround(map);
    TSweep coarse = CoarseSweep(MapProjections(map, true, kCoarseBand));
    const bool withoutSurround = coarse.found;
    if (!withoutSurround)
        coarse = CoarseSweep(MapProjections(map, false, kCoarseBand));
    if (!coarse.found)
        return result;

    // fine: sampled from the page with about 1600 positions along the long
    // side; the band fit is kept when it stays near the searched peak
    const int step = std::max(1, int(std::lround(longSide / kFinePositions)));
    TProjections fine = PageProjections(rows, W, H, step, threshold, map, withoutSurround, kFineBand);
    SmoothStrips(fine.rows);
    SmoothStrips(fine.cols);
    const double searched = FineSearch(fine, coarse.angle);
    double angle = BandAngle(fine, searched);
    if (std::abs(angle - searched) > kBandFitReach)
        angle = searched;

    result.found = true;
    result.confidence = coarse.confidence;

    // A printed frame (long straight runs both ways) that leans otherwise
    // than the print inside it wins: the print is bent near a gutter or
    // sheared, the frame is straight.  Without a frame, halves of the page
    // (top, bottom, left, right) that disagree make the answer less sure.
    std::size_t cells = 0;
    bool isFrame = false;
    const std::vector<std::uint8_t> longRuns = FrameCells(map, withoutSurround, angle, cells, isFrame);
    const int minRun = std::max(kMinLongRun, std::max(map.w, map.h) / kLongRunDivisor);
    TSweep frame;
    if (isFrame && cells >= std::size_t(kMinLongRunCells * minRun)) {
        TProjections onMap = MapProjections(map, withoutSurround, kCoarseBand, nullptr, &longRuns);
        frame = CoarseSweep(onMap);
        // the frame's lean on the map first: the page is sampled again
        // only for a frame that leans otherwise than the print
        if (frame.found) {
            SmoothStrips(onMap.rows);
            SmoothStrips(onMap.cols);
            if (std::abs(FineSearch(onMap, frame.angle) - angle) <= kFrameDiffers)
                frame.found = false;
        }
    }
    double frameAngle = 0;
    if (frame.found) {
        TProjections lines = PageProjections(rows, W, H, step, threshold, map, withoutSurround, kFineBand, &longRuns);
        SmoothStrips(lines.rows);
        SmoothStrips(lines.cols);
        const double at = FineSearch(lines, frame.angle);
        frameAngle = BandAngle(lines, at);
        if (std::abs(frameAngle - at) > kBandFitReach)
            frameAngle = at;
    }
    if (frame.found && frame.confidence >= kMinFrameConfidence && std::abs(frameAngle - angle) > kFrameDiffers) {
        angle = frameAngle;
        result.confidence = frame.confidence;
    } else {
        double lo = 1e300, hi = -1e300;
        const TRegion halves[4] = {{0, 0, map.w, map.h / 2},
                                   {0, map.h / 2, map.w, map.h},
                                   {0, 0, map.w / 2, map.h},
                                   {map.w / 2, 0, map.w, map.h}};
        for (const TRegion& part : halves) {
            const TSweep s = PartAngle(map, withoutSurround, part, angle);
            if (s.found) {
                lo = std::min(lo, s.angle);
                hi = std::max(hi, s.angle);
            }
        }
        if (hi - lo > kHalvesAgree)
            result.confidence *= std::clamp(1.0 - kConfidenceLossPerDegree * (hi - lo - kHalvesAgree), 0.0, 1.0);
    }
    result.angle = std::abs(angle) < kStraightWithin ? 0.0 : angle;
    return result;
}

TAutoDeskewResult AutoDeskewPage(TVelDIB& page, const TAutoDeskewOptions& options)
{
    TAutoDeskewResult r;
    if (options.angle) {
        Require24Bit(page, "AutoDeskewPage");
        r.estimate.found = true;
        r.estimate.angle = *options.angle;
        r.estimate.confidence = 1;
    } else {
        r.estimate = EstimateSkew(page);
    }
    if (!r.estimate.found || r.estimate.angle == 0 || r.estimate.confidence < kAutoTurnConfidence)
        return r;
    TColor bg = options.backgroundGiven ? options.background : EstimatePaper(page).colour;
    if (options.colourKind == 0)
        bg = GrayColor(Luma(bg));
    TVelDIB out = RotatePagePrecise(page, -r.estimate.angle, bg, options.colourKind, options.method);
    page.Assign(out);
    r.turned = true;
    r.background = bg;
    return r;
}
