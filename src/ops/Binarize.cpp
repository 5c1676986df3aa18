#include "ops/Binarize.h"

#include "ops/Components.h"
#include "ops/CpuFeatures.h"
#include "ops/LumaPlane.h"
#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <numeric>

namespace
{

constexpr int kMaxStroke = 64;
constexpr int kWindowBlocks = 9; // the local methods' window, in blocks a side

// The commonest length of the runs of levels <= t, across some rows and
// down some columns (every third, or about 400 of each on a large page).  0
// when there are none.
int StrokeWidth(const TLumaPlane& Y, int t)
{
    const int W = Y.width, H = Y.height;
    const int step = std::max(3, std::min(W, H) / 400);
    std::vector<std::uint64_t> hist(kMaxStroke * 2 + 1, 0);
    std::mutex joinHist;
    auto note = [](std::vector<std::uint64_t>& h, int n) { ++h[std::size_t(std::min(n, kMaxStroke * 2))]; };
    ParallelRows((H + step - 1) / step,
                 [&](int first, int last) {
                     std::vector<std::uint64_t> h(hist.size(), 0);
                     for (int k = first; k < last; ++k) {
                         const std::uint8_t* p = Y.Row(step * k);
                         int run = 0;
                         for (int x = 0; x < W; ++x) {
                             if (p[x] <= t) {
                                 ++run;
                             } else if (run) {
                                 note(h, run);
                                 run = 0;
                             }
                         }
                         if (run)
                             note(h, run);
                     }
                     std::lock_guard<std::mutex> lock(joinHist);
                     for (std::size_t i = 0; i < h.size(); ++i)
                         hist[i] += h[i];
                 },
                 16);
    ParallelRows((W + step - 1) / step,
                 [&](int first, int last) {
                     std::vector<std::uint64_t> h(hist.size(), 0);
                     std::vector<int> run(static_cast<std::size_t>(last - first), 0);
                     for (int y = 0; y < H; ++y) {
                         const std::uint8_t* p = Y.Row(y);
                         for (int k = first; k < last; ++k) {
                             int& r = run[std::size_t(k - first)];
                             if (p[step * k] <= t) {
                                 ++r;
                             } else if (r) {
                                 note(h, r);
                                 r = 0;
                             }
                         }
                     }
                     for (int r : run)
                         if (r)
                             note(h, r);
                     std::lock_guard<std::mutex> lock(joinHist);
                     for (std::size_t i = 0; i < h.size(); ++i)
                         hist[i] += h[i];
                 },
                 64);
    int best = 0;
    for (int n = 1; n <= kMaxStroke; ++n)
        if (hist[std::size_t(n)] > hist[std::size_t(best)])
            best = n;
    return hist[std::size_t(best)] ? best : 0;
}

// Per-block figures of the luma over square blocks of s pixels.
struct TBlocks {
    int s = 1;
    TCellMap max, min, mean, dev;
};

// One pixel row added to the columns' running figures of a block row.
void AddRowToColumns(const std::uint8_t* __restrict p, std::uint32_t* __restrict sum, std::uint32_t* __restrict sq,
                     std::uint8_t* __restrict hi, std::uint8_t* __restrict lo, int W)
{
    for (int x = 0; x < W; ++x) {
        const std::uint32_t v = p[x];
        sum[x] += v;
        sq[x] += v * v;
        hi[x] = std::max(hi[x], p[x]);
        lo[x] = std::min(lo[x], p[x]);
    }
}

TBlocks MeasureBlocks(const TLumaPlane& Y, int s)
{
    const int W = Y.width, H = Y.height;
    TBlocks b;
    b.s = s;
    const int cols = (W + s - 1) / s, rows = (H + s - 1) / s;
    for (TCellMap* m : {&b.max, &b.min, &b.mean, &b.dev}) {
        m->cols = cols;
        m->rows = rows;
        m->v.assign(std::size_t(cols) * std::size_t(rows), 0.0f);
    }
    ParallelRows(
        rows,
        [&](int first, int last) {
            // each column summed down the block row first (whole rows at a
            // time), then the columns of each block together
            const std::size_t nw = static_cast<std::size_t>(W);
            std::vector<std::uint32_t> sum(nw), sq(nw);
            std::vector<std::uint8_t> hi(nw), lo(nw);
            for (int r = first; r < last; ++r) {
                std::fill(sum.begin(), sum.end(), 0u);
                std::fill(sq.begin(), sq.end(), 0u);
                std::fill(hi.begin(), hi.end(), std::uint8_t(0));
                std::fill(lo.begin(), lo.end(), std::uint8_t(255));
                const int y0 = r * s, y1 = std::min(H, y0 + s);
                for (int y = y0; y < y1; ++y)
                    CpuDispatch([&] { AddRowToColumns(Y.Row(y), sum.data(), sq.data(), hi.data(), lo.data(), W); });
                for (int c = 0; c < cols; ++c) {
                    const int x0 = c * s, x1 = std::min(W, x0 + s);
                    std::uint64_t su = 0, q = 0;
                    std::uint8_t mx = 0, mn = 255;
                    for (int x = x0; x < x1; ++x) {
                        su += sum[std::size_t(x)];
                        q += sq[std::size_t(x)];
                        mx = std::max(mx, hi[std::size_t(x)]);
                        mn = std::min(mn, lo[std::size_t(x)]);
                    }
                    const double n = double((x1 - x0) * (y1 - y0));
                    const double m = double(su) / n;
                    const double var = std::max(0.0, double(q) / n - m * m);
                    b.max.at(c, r) = float(mx);
                    b.min.at(c, r) = float(mn);
                    b.mean.at(c, r) = float(m);
                    b.dev.at(c, r) = float(std::sqrt(var));
                }
            }
        },
        4);
    return b;
}

// Max (dilate) or min (erode) over each cell's 3 x 3 neighbourhood, edges
// held: along the rows, then down the columns.
template <bool takeMax> TCellMap Filter3(const TCellMap& m)
{
    auto pick = [](float a, float b) { return takeMax ? std::max(a, b) : std::min(a, b); };
    TCellMap across = m, out = m;
    const int cols = m.cols, rows = m.rows;
    for (int r = 0; r < rows; ++r) {
        const float* in = m.v.data() + std::size_t(r) * std::size_t(cols);
        float* o = across.v.data() + std::size_t(r) * std::size_t(cols);
        for (int c = 0; c < cols; ++c)
            o[c] = pick(pick(in[std::max(0, c - 1)], in[c]), in[std::min(cols - 1, c + 1)]);
    }
    for (int r = 0; r < rows; ++r) {
        const float* up = across.v.data() + std::size_t(std::max(0, r - 1)) * std::size_t(cols);
        const float* mid = across.v.data() + std::size_t(r) * std::size_t(cols);
        const float* down = across.v.data() + std::size_t(std::min(rows - 1, r + 1)) * std::size_t(cols);
        float* o = out.v.data() + std::size_t(r) * std::size_t(cols);
        for (int c = 0; c < cols; ++c)
            o[c] = pick(pick(up[c], mid[c]), down[c]);
    }
    return out;
}

// The paper's level per block: the blocks' brightest levels closed over
// 3 x 3 blocks (so a block inside a stroke takes its neighbours' paper) and
// smoothed.
TCellMap PaperLevel(const TBlocks& b)
{
    TCellMap p = BoxSmooth3(Filter3<false>(Filter3<true>(b.max)));
    for (float& v : p.v)
        v = std::max(v, 1.0f);
    return p;
}

// The mean and deviation of the luma over the window of 9 x 9 blocks around
// each block (held at the page's edges), from the blocks' own.
void WindowStats(const TBlocks& b, TCellMap& mean, TCellMap& dev)
{
    const int cols = b.mean.cols, rows = b.mean.rows, R = kWindowBlocks / 2;
    // sums of the blocks' means and mean squares (all blocks weigh alike:
    // the few partial blocks at the edges change little) over the window,
    // across then down, each as a running sum
    const std::size_t n = b.mean.v.size();
    std::vector<double> s1(n), s2(n), t1(n), t2(n);
    for (int r = 0; r < rows; ++r) {
        const std::size_t o = std::size_t(r) * std::size_t(cols);
        double a1 = 0, a2 = 0;
        for (int c = 0; c < std::min(R, cols); ++c) {
            const double m = b.mean.v[o + std::size_t(c)], d = b.dev.v[o + std::size_t(c)];
            a1 += m;
            a2 += d * d + m * m;
        }
        for (int c = 0; c < cols; ++c) {
            if (c + R < cols) {
                const double m = b.mean.v[o + std::size_t(c + R)], d = b.dev.v[o + std::size_t(c + R)];
                a1 += m;
                a2 += d * d + m * m;
            }
            if (c - R - 1 >= 0) {
                const double m = b.mean.v[o + std::size_t(c - R - 1)], d = b.dev.v[o + std::size_t(c - R - 1)];
                a1 -= m;
                a2 -= d * d + m * m;
            }
            s1[o + std::size_t(c)] = a1;
            s2[o + std::size_t(c)] = a2;
        }
    }
    // down the columns, all columns of a row at a time
    const std::size_t nc = static_cast<std::size_t>(cols);
    std::vector<double> a1(nc, 0.0), a2(nc, 0.0);
    for (int r = 0; r < std::min(R, rows); ++r)
        for (std::size_t c = 0; c < nc; ++c) {
            a1[c] += s1[std::size_t(r) * nc + c];
            a2[c] += s2[std::size_t(r) * nc + c];
        }
    for (int r = 0; r < rows; ++r) {
        if (r + R < rows)
            for (std::size_t c = 0; c < nc; ++c) {
                a1[c] += s1[std::size_t(r + R) * nc + c];
                a2[c] += s2[std::size_t(r + R) * nc + c];
            }
        if (r - R - 1 >= 0)
            for (std::size_t c = 0; c < nc; ++c) {
                a1[c] -= s1[std::size_t(r - R - 1) * nc + c];
                a2[c] -= s2[std::size_t(r - R - 1) * nc + c];
            }
        for (std::size_t c = 0; c < nc; ++c) {
            t1[std::size_t(r) * nc + c] = a1[c];
            t2[std::size_t(r) * nc + c] = a2[c];
        }
    }
    mean = b.mean;
    dev = b.dev;
    for (int r = 0; r < rows; ++r) {
        const double nr = double(std::min(rows, r + R + 1) - std::max(0, r - R));
        for (int c = 0; c < cols; ++c) {
            const double cnt = nr * double(std::min(cols, c + R + 1) - std::max(0, c - R));
            const std::size_t i = std::size_t(r) * nc + std::size_t(c);
            const double m = t1[i] / cnt, q = t2[i] / cnt;
            mean.v[i] = float(m);
            dev.v[i] = float(std::sqrt(std::max(0.0, q - m * m)));
        }
    }
}

void ThresholdRow(const std::uint8_t* __restrict p, const float* __restrict t0, const float* __restrict t1, float f,
                  std::uint8_t* __restrict o, int W)
{
    for (int x = 0; x < W; ++x)
        o[x] = float(p[x]) < t0[x] + f * (t1[x] - t0[x]) ? 1 : 0;
}

// ink = luma < the threshold map spread bilinearly over the pixels.
void ThresholdByMap(const TLumaPlane& Y, const TCellMap& thr, int s, TBytePlane& ink)
{
    const int W = Y.width, H = Y.height;
    ParallelRows(H, [&](int first, int last) {
        // the two expanded map rows the band's current pixel row blends
        std::vector<float> rowA(static_cast<std::size_t>(W)), rowB(static_cast<std::size_t>(W));
        int haveA = -1, haveB = -1;
        for (int y = first; y < last; ++y) {
            const TMapRowBlend b = MapRowBlend(y, s, thr.rows);
            if (haveA != b.r0) {
                if (haveB == b.r0) {
                    std::swap(rowA, rowB);
                    std::swap(haveA, haveB);
                } else {
                    ExpandMapRow(thr, b.r0, s, W, rowA.data());
                    haveA = b.r0;
                }
            }
            if (haveB != b.r1) {
                ExpandMapRow(thr, b.r1, s, W, rowB.data());
                haveB = b.r1;
            }
            const float* t0 = rowA.data();
            const float* t1 = rowB.data();
            const float f = b.f;
            const std::uint8_t* p = Y.Row(y);
            std::uint8_t* o = ink.data() + std::size_t(y) * std::size_t(W);
            CpuDispatch([&] { ThresholdRow(p, t0, t1, f, o, W); });
        }
    });
}

// The level below which `share` of the values lie, to 1/1024 of 0 .. 2
// (values beyond are held there).
float Percentile(const std::vector<float>& v, double share)
{
    if (v.empty())
        return 0;
    std::vector<std::uint32_t> hist(2048, 0);
    for (float x : v)
        ++hist[std::size_t(std::clamp(int(x * 1024.0f), 0, 2047))];
    const double want = share * double(v.size());
    double seen = 0;
    for (int b = 0; b < 2048; ++b) {
        seen += hist[std::size_t(b)];
        if (seen > want)
            return (float(b) + 0.5f) / 1024.0f;
    }
    return 2.0f;
}

// The median of values[i] over the components, each weighing its area.
double AreaWeightedMedian(const std::vector<double>& values, const TComponents& cc)
{
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    double total = 0;
    for (const TComponent& c : cc.comps)
        total += double(c.area);
    double seen = 0;
    for (std::size_t i : order) {
        seen += double(cc.comps[i].area);
        if (seen >= total / 2)
            return values[i];
    }
    return 0;
}

// The components of the thresholds' ink that are not print.  Two kinds go:
//   - blurred and faint ones, as show-through through thin paper and soft
//     stains are: their edges less than half as steep as the usual ink edge
//     and their contrast to the paper (at their darkest) less than 70 % of
//     the usual ink's;
//   - faint ones that stand apart from the print, as the sharper
//     show-through of a strongly printed other side and small stains are:
//     the contrast of their core (their mean level relative to the paper,
//     less 0.8 of its deviation: about the mean of their darker half) under
//     85 % of the usual core's, and no print within about two stroke widths
//     (a faint piece of a letter, a hairline broken off its stem, a faded
//     letter in a word, lies beside print and stays).
// "Usual" is the median over the components, weighed by area.  Clears the
// ink of those that go.
struct TSortedInk {
    TComponents cc;
    std::vector<char> drop;
    int dropped = 0;
    // per block of s x s pixels, of the ink kept: the sum and count of its
    // levels
    int cols = 0, rows = 0;
    std::vector<float> inkSum, inkCount;
};

// Calls f(x0, x1, block) for the pieces of the run [x0, x1) that lie in one
// block column of s pixels each.
template <class F> void ForBlockPieces(const TPixelRun& run, int s, F&& f)
{
    for (int x = run.x0; x < run.x1;) {
        const int block = x / s, end = std::min(run.x1, (block + 1) * s);
        f(x, end, block);
        x = end;
    }
}

// A map of marks grown by one cell each way (to the 3 x 3 cells around).
std::vector<char> Dilate3(const std::vector<char>& v, int cols, int rows)
{
    std::vector<char> across(v.size()), out(v.size());
    for (int r = 0; r < rows; ++r) {
        const char* in = v.data() + std::size_t(r) * std::size_t(cols);
        char* o = across.data() + std::size_t(r) * std::size_t(cols);
        for (int c = 0; c < cols; ++c)
            o[c] = char(in[std::max(0, c - 1)] | in[c] | in[std::min(cols - 1, c + 1)]);
    }
    for (int r = 0; r < rows; ++r) {
        const char* a = across.data() + std::size_t(std::max(0, r - 1)) * std::size_t(cols);
        const char* m = across.data() + std::size_t(r) * std::size_t(cols);
        const char* b = across.data() + std::size_t(std::min(rows - 1, r + 1)) * std::size_t(cols);
        char* o = out.data() + std::size_t(r) * std::size_t(cols);
        for (int c = 0; c < cols; ++c)
            o[c] = char(a[c] | m[c] | b[c]);
    }
    return out;
}

TSortedInk DropComponentsNotPrint(const TLumaPlane& Y, const TCellMap& paper, int s, TBytePlane& ink)
{
    const int W = Y.width, H = Y.height;
    TSortedInk sorted;
    sorted.cc = LabelComponents(ink.data(), W, H, 1, true);
    const TComponents& cc = sorted.cc;
    const std::size_t n = cc.comps.size();
    sorted.drop.assign(n, 0);
    sorted.cols = (W + s - 1) / s;
    sorted.rows = (H + s - 1) / s;
    const std::size_t nb = std::size_t(sorted.cols) * std::size_t(sorted.rows);
    sorted.inkSum.assign(nb, 0.0f);
    sorted.inkCount.assign(nb, 0.0f);

    std::vector<double> grad(n, 0.0), edges(n, 0.0), contrast(n, 0.0), levelSum(n, 0.0), levelSq(n, 0.0);
    std::vector<float> inverse(paper.v.size());
    for (std::size_t i = 0; i < inverse.size(); ++i)
        inverse[i] = 1.0f / paper.v[i];
    auto lumaAt = [&](int x, int y) { return int(Y.Row(std::clamp(y, 0, H - 1))[std::clamp(x, 0, W - 1)]); };
    for (int y = 0; y < H; ++y) {
        const std::uint8_t* row = Y.Row(y);
        const float* inv = inverse.data() + std::size_t(std::min(paper.rows - 1, y / s)) * std::size_t(paper.cols);
        const std::size_t ob = std::size_t(y / s) * std::size_t(sorted.cols);
        const std::uint8_t* above = y > 0 ? ink.data() + std::size_t(y - 1) * std::size_t(W) : nullptr;
        const std::uint8_t* below = y + 1 < H ? ink.data() + std::size_t(y + 1) * std::size_t(W) : nullptr;
        for (int i = cc.rowStart[std::size_t(y)]; i < cc.rowStart[std::size_t(y + 1)]; ++i) {
            const TPixelRun& run = cc.runs[std::size_t(i)];
            const std::size_t label = std::size_t(run.label);
            // the darkest point, the sum of the levels and of their squares
            // relative to the paper, and the edges' steepness, block by block
            float darkest = 2.0f;
            double sum = 0, sq = 0, steep = 0;
            ForBlockPieces(run, s, [&](int x0, int x1, int block) {
                const float f = inv[std::min(paper.cols - 1, block)];
                unsigned lo = 255, pieceSum = 0, pieceSq = 0;
                float pieceSteep = 0;
                for (int x = x0; x < x1; ++x) {
                    const unsigned v = row[x];
                    lo = std::min(lo, v);
                    pieceSum += v;
                    pieceSq += v * v;
                    const bool edge = x == run.x0 || x == run.x1 - 1 || !above || !below || !above[x] || !below[x];
                    if (!edge)
                        continue;
                    int gx, gy;
                    if (x > 0 && y > 0 && x + 1 < W && y + 1 < H) {
                        const std::uint8_t *u = row - W, *d = row + W;
                        gx = u[x + 1] + 2 * row[x + 1] + d[x + 1] - u[x - 1] - 2 * row[x - 1] - d[x - 1];
                        gy = d[x - 1] + 2 * d[x] + d[x + 1] - u[x - 1] - 2 * u[x] - u[x + 1];
                    } else {
                        gx = lumaAt(x + 1, y - 1) + 2 * lumaAt(x + 1, y) + lumaAt(x + 1, y + 1) - lumaAt(x - 1, y - 1) -
                             2 * lumaAt(x - 1, y) - lumaAt(x - 1, y + 1);
                        gy = lumaAt(x - 1, y + 1) + 2 * lumaAt(x, y + 1) + lumaAt(x + 1, y + 1) - lumaAt(x - 1, y - 1) -
                             2 * lumaAt(x, y - 1) - lumaAt(x + 1, y - 1);
                    }
                    pieceSteep += std::sqrt(float(gx * gx + gy * gy));
                    edges[label] += 1;
                }
                darkest = std::min(darkest, float(lo) * f);
                sum += double(pieceSum) * double(f);
                sq += double(pieceSq) * double(f) * double(f);
                steep += double(pieceSteep) * double(f) / 8.0;
                const std::size_t b = ob + std::size_t(block);
                sorted.inkSum[b] += float(pieceSum);
                sorted.inkCount[b] += float(x1 - x0);
            });
            contrast[label] = std::max(contrast[label], 1.0 - double(darkest));
            levelSum[label] += sum;
            levelSq[label] += sq;
            grad[label] += steep;
        }
    }
    std::vector<double> steep(n), core(n);
    for (std::size_t i = 0; i < n; ++i) {
        steep[i] = edges[i] > 0 ? grad[i] / edges[i] : 0.0;
        const double area = double(cc.comps[i].area), mean = levelSum[i] / area;
        core[i] = 1.0 - (mean - 0.8 * std::sqrt(std::max(0.0, levelSq[i] / area - mean * mean)));
    }
    const double usualSteep = AreaWeightedMedian(steep, cc);
    const double usualContrast = AreaWeightedMedian(contrast, cc);
    const double usualCore = AreaWeightedMedian(core, cc);
    std::vector<char>& drop = sorted.drop;
    std::vector<char> faint(n, 0);
    for (std::size_t i = 0; n >= 2 && i < n; ++i) {
        if (steep[i] < 0.5 * usualSteep && contrast[i] < 0.7 * usualContrast)
            drop[i] = 1;
        else if (core[i] < 0.85 * usualCore)
            faint[i] = 1;
    }
    // the blocks within two blocks of print
    const int cols = sorted.cols, rows = sorted.rows;
    const bool anyFaint = std::find(faint.begin(), faint.end(), char(1)) != faint.end();
    std::vector<char> printNear(anyFaint ? nb : 0, 0);
    for (int y = 0; anyFaint && y < H; ++y) {
        char* print = printNear.data() + std::size_t(y / s) * std::size_t(cols);
        for (int i = cc.rowStart[std::size_t(y)]; i < cc.rowStart[std::size_t(y + 1)]; ++i) {
            const TPixelRun& run = cc.runs[std::size_t(i)];
            if (!drop[std::size_t(run.label)] && !faint[std::size_t(run.label)])
                std::fill(print + run.x0 / s, print + (run.x1 - 1) / s + 1, char(1));
        }
    }
    if (anyFaint)
        printNear = Dilate3(Dilate3(printNear, cols, rows), cols, rows);
    std::vector<char> besidePrint(n, 0);
    for (int y = 0; anyFaint && y < H; ++y) {
        const char* near = printNear.data() + std::size_t(y / s) * std::size_t(cols);
        for (int i = cc.rowStart[std::size_t(y)]; i < cc.rowStart[std::size_t(y + 1)]; ++i) {
            const TPixelRun& run = cc.runs[std::size_t(i)];
            const std::size_t label = std::size_t(run.label);
            if (!faint[label] || besidePrint[label])
                continue;
            for (int c = run.x0 / s; c <= (run.x1 - 1) / s && !besidePrint[label]; ++c)
                besidePrint[label] = near[c];
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (faint[i] && !besidePrint[i])
            drop[i] = 1;
        sorted.dropped += drop[i];
    }
    if (!sorted.dropped)
        return sorted;
    // what went is paper again (its darkest stays: it is fainter than the
    // print beside it, when there is any)
    for (int y = 0; y < H; ++y) {
        const std::uint8_t* row = Y.Row(y);
        const std::size_t ob = std::size_t(y / s) * std::size_t(cols);
        for (int i = cc.rowStart[std::size_t(y)]; i < cc.rowStart[std::size_t(y + 1)]; ++i) {
            const TPixelRun& run = cc.runs[std::size_t(i)];
            if (!drop[std::size_t(run.label)])
                continue;
            std::fill(ink.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(W) + std::size_t(run.x0)),
                      ink.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(W) + std::size_t(run.x1)), 0);
            ForBlockPieces(run, s, [&](int x0, int x1, int block) {
                unsigned pieceSum = 0;
                for (int x = x0; x < x1; ++x)
                    pieceSum += row[x];
                sorted.inkSum[ob + std::size_t(block)] -= float(pieceSum);
                sorted.inkCount[ob + std::size_t(block)] -= float(x1 - x0);
            });
        }
    }
    return sorted;
}

// Where a stroke's edge lies: the print's ink is where the luma lies deeper
// below the paper around it than kEdgeDepth of the depth of the strokes
// there.  A threshold from a wide window puts the edges of bold and of
// hairline strokes, of dark and of pale print, at different depths; measured
// against the nearest strokes every edge sits at the same share of its
// stroke.  Only the pixels on either side of each edge of `ink` are looked at
// again (in the components kept, so no new ones start), on the luma smoothed
// over 3 x 3 ([1 2 1] each way) so noise does not fray the edge:
//   paper: the mean of the pixels that are not ink over the 3 x 3 blocks
//          around the pixel's (the paper's level where under 5 % of those
//          are paper);
//   depth: the paper less the darkest pixel over those 3 x 3 blocks.
// A pixel beside the ink becomes ink only beside a pixel that stays ink, by
// its level smoothed along the edge only (so the ink's own darkness does not
// spill across a sharp edge), and only when its own level lies three times
// the paper's noise below the paper: a clean black-and-white page keeps its
// strokes' widths.
constexpr float kEdgeDepth = 0.25f;

// Marks the pixels of a row that differ from a side neighbour (where an
// edge of the ink runs); whether there are any.
bool MarkEdgeRow(const std::uint8_t* __restrict up, const std::uint8_t* __restrict m,
                 const std::uint8_t* __restrict down, std::uint8_t* __restrict mark, int W)
{
    std::uint8_t any = 0;
    mark[0] = std::uint8_t(m[0] ^ up[0]) | std::uint8_t(m[0] ^ down[0]) | (W > 1 ? std::uint8_t(m[0] ^ m[1]) : 0);
    for (int x = 1; x + 1 < W; ++x) {
        mark[x] = std::uint8_t(m[x] ^ up[x]) | std::uint8_t(m[x] ^ down[x]) | std::uint8_t(m[x] ^ m[x - 1]) |
                  std::uint8_t(m[x] ^ m[x + 1]);
        any |= mark[x];
    }
    if (W > 1)
        mark[W - 1] = std::uint8_t(m[W - 1] ^ up[W - 1]) | std::uint8_t(m[W - 1] ^ down[W - 1]) |
                      std::uint8_t(m[W - 1] ^ m[W - 2]);
    return any | mark[0] | mark[W - 1];
}

// Whether each pixel of a row lies deep enough: sixteen times its level
// smoothed over 3 x 3 ([1 2 1] each way, edges held) below limit, or its own
// level below own.  column: W values of room.
void DeepRow(const std::uint8_t* __restrict up, const std::uint8_t* __restrict m, const std::uint8_t* __restrict down,
             const std::uint16_t* __restrict limit, const std::uint8_t* __restrict own,
             std::uint16_t* __restrict column, std::uint8_t* __restrict deep, int W)
{
    for (int x = 0; x < W; ++x)
        column[x] = std::uint16_t(up[x] + 2 * m[x] + down[x]);
    deep[0] = (3 * column[0] + column[std::min(1, W - 1)] < limit[0]) | (m[0] < own[0]);
    for (int x = 1; x + 1 < W; ++x)
        deep[x] = std::uint8_t((column[x - 1] + 2 * column[x] + column[x + 1] < limit[x]) | (m[x] < own[x]));
    if (W > 1)
        deep[W - 1] = (column[W - 2] + 3 * column[W - 1] < limit[W - 1]) | (m[W - 1] < own[W - 1]);
}

// Calls f(x) for each marked pixel of a row.
template <class F> void ForMarked(const std::uint8_t* mark, int W, F&& f)
{
    int x = 0;
    for (; x + 8 <= W; x += 8) {
        std::uint64_t word;
        std::memcpy(&word, mark + x, 8);
        if (!word)
            continue;
        for (int k = x; k < x + 8; ++k)
            if (mark[k])
                f(k);
    }
    for (; x < W; ++x)
        if (mark[x])
            f(x);
}

// The least whole number >= v, held to 0 .. most.
int CeilIn(float v, int most)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= float(most))
        return most;
    const int i = int(v);
    return i + (float(i) < v ? 1 : 0);
}

void PlaceEdges(const TLumaPlane& Y, const TBlocks& blocks, const TCellMap& paperLevel, float noise,
                const TSortedInk& sorted, TBytePlane& ink)
{
    const int W = Y.width, H = Y.height, s = blocks.s;
    const int cols = sorted.cols, rows = sorted.rows;
    const std::size_t nb = std::size_t(cols) * std::size_t(rows);
    const TComponents& cc = sorted.cc;
    // per block, from the 3 x 3 blocks around it (a running window down the
    // rows of blocks): the paper, the mean of the pixels that are not ink;
    // the strokes' darkest; then limit, sixteen times the smoothed level a
    // pixel must lie below to be ink (0 where the strokes have no depth), and
    // guard, the level it must lie below to be more than the paper's noise
    std::vector<std::uint16_t> limit(nb), guard(nb);
    std::vector<std::uint8_t> own(nb);
    {
        const std::size_t nc = static_cast<std::size_t>(cols);
        // the rows' sums across, three rows kept: row r at slot r % 3
        std::vector<float> sumAcross(3 * nc), countAcross(3 * nc), darkAcross(3 * nc), ps(nc), pc(nc), zeros(nc, 0.0f);
        auto across = [&](int r) {
            float* sa = sumAcross.data() + std::size_t(r % 3) * nc;
            float* ca = countAcross.data() + std::size_t(r % 3) * nc;
            float* da = darkAcross.data() + std::size_t(r % 3) * nc;
            const std::size_t o = std::size_t(r) * nc;
            const float h = float(std::min(H, (r + 1) * s) - r * s);
            for (std::size_t c = 0; c < nc; ++c) {
                const float area = float(std::min(W, int(c + 1) * s) - int(c) * s) * h;
                ps[c] = blocks.mean.v[o + c] * area - sorted.inkSum[o + c];
                pc[c] = area - sorted.inkCount[o + c];
            }
            const float* d = blocks.min.v.data() + o;
            for (int c = 0; c < cols; ++c) {
                const std::size_t l = std::size_t(std::max(0, c - 1)), m = std::size_t(c),
                                  rr = std::size_t(std::min(cols - 1, c + 1));
                sa[c] = ps[l] + (l < m ? ps[m] : 0.0f) + (rr > m ? ps[rr] : 0.0f);
                ca[c] = pc[l] + (l < m ? pc[m] : 0.0f) + (rr > m ? pc[rr] : 0.0f);
                da[c] = std::min({d[l], d[m], d[rr]});
            }
        };
        across(0);
        for (int r = 0; r < rows; ++r) {
            if (r + 1 < rows)
                across(r + 1);
            // the rows r - 1 .. r + 1 as far as they go, each once
            const int r0 = std::max(0, r - 1), r1 = std::min(rows - 1, r + 1);
            const float* sum[3] = {};
            const float* count[3] = {};
            const float* dark[3] = {};
            int k = 0;
            for (int q = r0; q <= r1; ++q, ++k) {
                const std::size_t slot = std::size_t(q % 3) * nc;
                sum[k] = sumAcross.data() + slot;
                count[k] = countAcross.data() + slot;
                dark[k] = darkAcross.data() + slot;
            }
            for (; k < 3; ++k) {
                sum[k] = count[k] = zeros.data();
                dark[k] = dark[0];
            }
            const float h = float(std::min(H, (r1 + 1) * s) - r0 * s);
            std::uint16_t* lim = limit.data() + std::size_t(r) * nc;
            std::uint16_t* grd = guard.data() + std::size_t(r) * nc;
            std::uint8_t* ownLimit = own.data() + std::size_t(r) * nc;
            const float* level = paperLevel.v.data() + std::size_t(r) * nc;
            for (int c = 0; c < cols; ++c) {
                const float sm = sum[0][c] + sum[1][c] + sum[2][c];
                const float cnt = count[0][c] + count[1][c] + count[2][c];
                const float dk = std::min({dark[0][c], dark[1][c], dark[2][c]});
                const float area = h * float(std::min(W, (c + 2) * s) - std::max(0, (c - 1) * s));
                const float bg = cnt >= 0.05f * area ? sm / cnt : level[c];
                const float depth = bg - dk;
                lim[c] = depth >= 1.0f ? std::uint16_t(CeilIn(16.0f * (bg - kEdgeDepth * depth), 4096)) : 0;
                grd[c] = std::uint16_t(CeilIn(bg * (1.0f - 3.0f * noise), 256));
                ownLimit[c] = depth >= 1.0f ? std::uint8_t(CeilIn(bg - 0.5f * depth, 255)) : 0;
            }
        }
    }

    // each band of rows lists the pixels that change; they change once all
    // bands have looked at the ink as it was
    std::mutex joinFlips;
    std::vector<std::vector<std::size_t>> flips;
    ParallelRows(H, [&](int first, int last) {
        const std::size_t nw = static_cast<std::size_t>(W);
        // for rows y - 1, y and y + 1: where the edges run, and there whether
        // the pixel lies deep enough (1) or not (0)
        std::vector<std::uint8_t> markBuf(3 * nw), deepBuf(3 * nw);
        std::uint8_t* mark[3] = {markBuf.data(), markBuf.data() + nw, markBuf.data() + 2 * nw};
        std::uint8_t* deep[3] = {deepBuf.data(), deepBuf.data() + nw, deepBuf.data() + 2 * nw};
        std::vector<std::uint16_t> rowLimit(nw), column(nw);
        std::vector<std::uint8_t> rowOwn(nw);
        int blockRow = -1;
        std::vector<std::size_t> mine;
        // beyond the page the ink and the luma go on as at its edge
        auto inkRow = [&](int y) { return ink.data() + std::size_t(std::clamp(y, 0, H - 1)) * nw; };
        auto lumaRow = [&](int y) { return Y.Row(std::clamp(y, 0, H - 1)); };
        // the columns [from, to) of each prepared row that can hold an edge:
        // one pixel either side of the ink of rows y - 1 .. y + 1
        int from[3] = {0, 0, 0}, to[3] = {0, 0, 0};
        auto prepare = [&](int y, int slot) {
            from[slot] = to[slot] = 0;
            if (y < 0 || y >= H)
                return;
            int a = W, b = 0;
            for (int q = std::max(0, y - 1); q <= std::min(H - 1, y + 1); ++q) {
                const int i0 = cc.rowStart[std::size_t(q)], i1 = cc.rowStart[std::size_t(q + 1)];
                if (i0 < i1) {
                    a = std::min(a, cc.runs[std::size_t(i0)].x0);
                    b = std::max(b, cc.runs[std::size_t(i1 - 1)].x1);
                }
            }
            if (a >= b)
                return;
            a = std::max(0, a - 1);
            b = std::min(W, b + 1);
            // beyond [a, b) the three rows hold no ink, so the span's ends
            // may stand for the page's
            bool any = false;
            std::uint8_t* mk = mark[slot] + a;
            CpuDispatch([&] { any = MarkEdgeRow(inkRow(y - 1) + a, inkRow(y) + a, inkRow(y + 1) + a, mk, b - a); });
            if (!any)
                return;
            from[slot] = a;
            to[slot] = b;
            if (blockRow != y / s) {
                blockRow = y / s;
                const std::size_t o = std::size_t(blockRow) * std::size_t(cols);
                for (int c = 0; c < cols; ++c) {
                    const std::ptrdiff_t x0 = std::ptrdiff_t(c) * s, x1 = std::min<std::ptrdiff_t>(W, x0 + s);
                    std::fill(rowLimit.begin() + x0, rowLimit.begin() + x1, limit[o + std::size_t(c)]);
                    std::fill(rowOwn.begin() + x0, rowOwn.begin() + x1, own[o + std::size_t(c)]);
                }
            }
            // the smoothing needs a pixel more each side, where the page has it
            const int da = std::max(0, a - 1), db = std::min(W, b + 1);
            CpuDispatch([&] {
                DeepRow(lumaRow(y - 1) + da, lumaRow(y) + da, lumaRow(y + 1) + da, rowLimit.data() + da,
                        rowOwn.data() + da, column.data() + da, deep[slot] + da, db - da);
            });
        };
        prepare(first - 1, 0);
        prepare(first, 1);
        for (int y = first; y < last; ++y) {
            prepare(y + 1, 2);
            const std::uint8_t* m = inkRow(y);
            const std::uint8_t* up = y > 0 ? inkRow(y - 1) : nullptr;
            const std::uint8_t* down = y + 1 < H ? inkRow(y + 1) : nullptr;
            const std::uint8_t* r = Y.Row(y);
            const std::size_t ob = std::size_t(y / s) * std::size_t(cols);
            // whether the pixel's level along the edge ([1 2 1] across the
            // direction to the ink) lies deep enough, and its own more than
            // the paper's noise
            auto deepAlong = [&](int x, bool vertical) {
                const std::size_t b = ob + std::size_t(x / s);
                if (r[x] >= guard[b])
                    return false;
                const int v = vertical ? lumaRow(y - 1)[x] + 2 * r[x] + lumaRow(y + 1)[x]
                                       : r[std::max(0, x - 1)] + 2 * r[x] + r[std::min(W - 1, x + 1)];
                return 4 * v < limit[b];
            };
            const std::uint8_t* dp = deep[1];
            ForMarked(mark[1] + from[1], to[1] - from[1], [&](int at) {
                const int x = from[1] + at;
                std::uint8_t v;
                if (m[x]) {
                    v = dp[x];
                } else {
                    // beside ink that stays
                    const bool left = x > 0 && m[x - 1] && dp[x - 1], right = x + 1 < W && m[x + 1] && dp[x + 1];
                    const bool above = up && up[x] && deep[0][x], below = down && down[x] && deep[2][x];
                    v = dp[x] && (((left || right) && deepAlong(x, true)) || ((above || below) && deepAlong(x, false)));
                }
                if (v != m[x])
                    mine.push_back(std::size_t(y) * nw + std::size_t(x));
            });
            std::rotate(mark, mark + 1, mark + 3);
            std::rotate(deep, deep + 1, deep + 3);
            std::rotate(from, from + 1, from + 3);
            std::rotate(to, to + 1, to + 3);
        }
        std::lock_guard<std::mutex> lock(joinFlips);
        flips.push_back(std::move(mine));
    });
    std::size_t nf = 0;
    for (const auto& band : flips)
        for (std::size_t i : band)
            ink[i] ^= 1, ++nf;
}

// The method's ink mask.  beforeDrop (when given) sees the thresholds' ink
// before auto drops the soft components.
TBytePlane Threshold(const TVelDIB& page, TBinarizeMethod method, TBinarizeResult& info,
                     const std::function<void(const TBytePlane&)>& beforeDrop = {})
{
    Require24Bit(page, "BinarizePage");
    TLevelHistogram hist;
    const TLumaPlane Y = MakeLumaPlane(page, &hist);
    const int W = Y.width, H = Y.height;
    TBytePlane ink(std::size_t(W) * std::size_t(H)); // every byte is written below
    const int otsu = OtsuThreshold(hist);
    if (method == TBinarizeMethod::Otsu) {
        ParallelRows(H, [&](int first, int last) {
            for (std::size_t i = std::size_t(first) * std::size_t(W); i < std::size_t(last) * std::size_t(W); ++i)
                ink[i] = Y.px[i] <= otsu ? 1 : 0;
        });
        info.strokeWidth = StrokeWidth(Y, otsu);
        if (beforeDrop)
            beforeDrop(ink);
        return ink;
    }

    const int stroke = std::clamp(StrokeWidth(Y, otsu), 1, kMaxStroke);
    info.strokeWidth = stroke;
    // blocks of at least 3 x 3 pixels, so each has a deviation to speak of
    const int block = std::max(stroke, 3);
    info.window = block * kWindowBlocks;
    const TBlocks blocks = MeasureBlocks(Y, block);
    TCellMap mean, dev;
    WindowStats(blocks, mean, dev);
    TCellMap thr = mean;
    const std::size_t nb = thr.v.size();
    if (method == TBinarizeMethod::Sauvola) {
        for (std::size_t i = 0; i < nb; ++i)
            thr.v[i] = mean.v[i] * (1.0f + 0.34f * (dev.v[i] / 128.0f - 1.0f));
    } else if (method == TBinarizeMethod::Wolf) {
        const float darkest = *std::min_element(blocks.min.v.begin(), blocks.min.v.end());
        const float R = std::max(1e-3f, *std::max_element(dev.v.begin(), dev.v.end()));
        for (std::size_t i = 0; i < nb; ++i)
            thr.v[i] = 0.5f * mean.v[i] + 0.5f * darkest + 0.5f * (dev.v[i] / R) * (mean.v[i] - darkest);
    } else {
        // Wolf's rule on the luma divided by the paper
        const TCellMap paper = PaperLevel(blocks);
        std::vector<float> mt(nb), st(nb), noise(nb), level(nb);
        float darkest = 1.0f, R = 1e-6f;
        for (std::size_t i = 0; i < nb; ++i) {
            mt[i] = mean.v[i] / paper.v[i];
            st[i] = dev.v[i] / paper.v[i];
            noise[i] = blocks.dev.v[i] / paper.v[i];
            level[i] = blocks.mean.v[i] / paper.v[i];
            darkest = std::min(darkest, blocks.min.v[i] / paper.v[i]);
            R = std::max(R, st[i]);
        }
        // the paper's noise: the quietest quarter of the blocks; its level:
        // the median of the blocks about that quiet
        const float sigma = Percentile(noise, 0.25);
        std::vector<float> quiet;
        for (std::size_t i = 0; i < nb; ++i)
            if (noise[i] <= 1.5f * sigma)
                quiet.push_back(level[i]);
        const float paperLevel = quiet.empty() ? 1.0f : Percentile(quiet, 0.5);
        const float cap = paperLevel - 3.0f * sigma;
        // a window all of one level has no edge for the rule to split: it
        // is ink when nearer the darkest than the paper (a solid black area
        // wider than the window stays black, not a hole)
        const float middle = 0.5f * (darkest + paperLevel), flat = std::max(4.0f * sigma, 0.05f);
        for (std::size_t i = 0; i < nb; ++i) {
            const float t = mt[i] < middle && st[i] < flat
                                ? middle
                                : 0.5f * mt[i] + 0.5f * darkest + 0.5f * (st[i] / R) * (mt[i] - darkest);
            thr.v[i] = std::min(t, cap) * paper.v[i];
        }
        ThresholdByMap(Y, thr, block, ink);
        if (beforeDrop)
            beforeDrop(ink);
        const TSortedInk sorted = DropComponentsNotPrint(Y, paper, block, ink);
        info.dropped = sorted.dropped;
        PlaceEdges(Y, blocks, paper, sigma, sorted, ink);
        return ink;
    }
    ThresholdByMap(Y, thr, block, ink);
    if (beforeDrop)
        beforeDrop(ink);
    return ink;
}

// Black (ink 1) or white (ink 0) for every pixel of a row.
void PaintRow(const std::uint8_t* __restrict ink, std::uint8_t* __restrict p, int W)
{
    for (int x = 0; x < W; ++x) {
        const std::uint8_t v = std::uint8_t(ink[x] - 1);
        p[3 * x] = v;
        p[3 * x + 1] = v;
        p[3 * x + 2] = v;
    }
}

std::uint64_t CountInk(const std::uint8_t* __restrict ink, int W)
{
    std::uint32_t n = 0;
    for (int x = 0; x < W; ++x)
        n += ink[x];
    return n;
}

} // namespace

std::vector<std::uint8_t> BinarizeMask(const TVelDIB& page, TBinarizeMethod method, TBinarizeResult* info)
{
    TBinarizeResult r;
    const TBytePlane ink = Threshold(page, method, r);
    if (info)
        *info = r;
    return std::vector<std::uint8_t>(ink.begin(), ink.end());
}

namespace
{

// Colour that is not the paper's: a pixel whose channels lie 40 or more
// apart, in a hue outside the warm band from orange to yellow (15 to 65
// degrees) in which yellowed paper, foxing and brown stains lie, however
// strong.  A chart's blue, a red heading or a picture's greens count.
class TColourTest
{
public:
    explicit TColourTest(const TVelDIB&) {}
    bool operator()(const std::uint8_t* p) const
    {
        const int b = p[0], g = p[1], r = p[2];
        if (std::max({r, g, b}) - std::min({r, g, b}) < 40)
            return false;
        const double hue =
            std::atan2(std::sqrt(3.0) * double(g - b), double(2 * r - g - b)) * 180.0 / 3.14159265358979323846;
        return hue < 15.0 || hue > 65.0;
    }
};

} // namespace

double ColouredShare(const TVelDIB& page)
{
    Require24Bit(page, "ColouredShare");
    const TColourTest coloured(page);
    const int W = page.Width(), H = page.Height();
    std::uint64_t count = 0;
    for (int y = 0; y < H; ++y) {
        const std::uint8_t* p = page.ScanLine(y);
        for (int x = 0; x < W; ++x, p += 3)
            count += coloured(p);
    }
    return W > 0 && H > 0 ? double(count) / (double(W) * double(H)) : 0.0;
}

std::vector<std::uint8_t> ToneMask(const TVelDIB& page, const std::uint8_t* ink)
{
    Require24Bit(page, "ToneMask");
    const int W = page.Width(), H = page.Height();
    std::vector<std::uint8_t> keep(std::size_t(W) * std::size_t(H), 0);
    const int largest = std::max(4, int(std::lround(double(std::max(W, H)) / 100.0)));

    // small compact components of either polarity: dark dots, light holes
    struct TDot {
        float x, y, area;
        int left, top, right, bottom;
    };
    std::vector<TDot> dots;
    for (int pass = 0; pass < 2; ++pass) {
        const TComponents cc = LabelComponents(ink, W, H, pass == 0 ? 1 : 0, pass == 0);
        for (const TComponent& c : cc.comps) {
            const int w = c.Width(), h = c.Height();
            if (w > largest || h > largest || std::max(w, h) > 2 * std::min(w, h) ||
                double(c.area) < 0.4 * double(w) * double(h))
                continue;
            dots.push_back({float(c.CentreX()), float(c.CentreY()), float(c.area), c.left, c.top, c.right, c.bottom});
        }
    }
    // dots on a lattice: at least four others of about their size (within a
    // factor of two) within 1.5 times the distance to the nearest of them
    const int bucket = 2 * largest;
    const int bcols = (W + bucket - 1) / bucket, brows = (H + bucket - 1) / bucket;
    std::vector<std::vector<int>> grid(std::size_t(bcols) * std::size_t(brows));
    for (std::size_t i = 0; i < dots.size(); ++i) {
        const int bc = std::min(bcols - 1, int(dots[i].x) / bucket), br = std::min(brows - 1, int(dots[i].y) / bucket);
        grid[std::size_t(br) * std::size_t(bcols) + std::size_t(bc)].push_back(int(i));
    }
    std::vector<float> reach(dots.size(), 0.0f); // > 0 for a lattice dot: the rectangle it spans
    std::vector<float> d2;
    for (std::size_t i = 0; i < dots.size(); ++i) {
        const TDot& d = dots[i];
        const int bc = std::min(bcols - 1, int(d.x) / bucket), br = std::min(brows - 1, int(d.y) / bucket);
        d2.clear();
        for (int r = std::max(0, br - 1); r <= std::min(brows - 1, br + 1); ++r)
            for (int c = std::max(0, bc - 1); c <= std::min(bcols - 1, bc + 1); ++c)
                for (int j : grid[std::size_t(r) * std::size_t(bcols) + std::size_t(c)]) {
                    const TDot& e = dots[std::size_t(j)];
                    if (std::size_t(j) == i || e.area > 2 * d.area || 2 * e.area < d.area)
                        continue;
                    const float dx = e.x - d.x, dy = e.y - d.y;
                    d2.push_back(dx * dx + dy * dy);
                }
        if (d2.size() < 4)
            continue;
        std::sort(d2.begin(), d2.end());
        const float nearest = d2[0];
        if (nearest <= 0 || nearest > float(bucket) * float(bucket))
            continue;
        if (d2[3] <= 2.25f * nearest)
            reach[i] = std::sqrt(nearest);
    }
    // the tone: the rectangles the lattice dots span, and every small
    // component whose centre lies in one, whole and one pixel beyond
    auto mark = [&](int x0, int y0, int x1, int y1) {
        x0 = std::max(0, x0);
        y0 = std::max(0, y0);
        x1 = std::min(W, x1);
        y1 = std::min(H, y1);
        for (int y = y0; y < y1; ++y)
            std::fill(keep.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(W) + std::size_t(x0)),
                      keep.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(W) + std::size_t(std::max(x0, x1))),
                      1);
    };
    for (std::size_t i = 0; i < dots.size(); ++i)
        if (reach[i] > 0) {
            const int r = int(std::ceil(reach[i]));
            mark(int(dots[i].x) - r, int(dots[i].y) - r, int(dots[i].x) + r + 1, int(dots[i].y) + r + 1);
        }
    for (const TDot& d : dots) {
        const int x = std::clamp(int(d.x), 0, W - 1), y = std::clamp(int(d.y), 0, H - 1);
        if (keep[std::size_t(y) * std::size_t(W) + std::size_t(x)])
            mark(d.left - 1, d.top - 1, d.right + 1, d.bottom + 1);
    }

    // gray shading: cells three quarters of whose pixels lie between a
    // quarter and 85 % of the paper's level (the page's 95th percentile)
    TLevelHistogram hist;
    const TLumaPlane Y = MakeLumaPlane(page, &hist);
    std::uint64_t seen = 0;
    int paper = 255;
    for (int v = 255; v >= 0; --v) {
        seen += hist[std::size_t(v)];
        if (double(seen) >= 0.05 * double(Y.px.size())) {
            paper = v;
            break;
        }
    }
    const float lo = 0.25f * float(paper), hi = 0.85f * float(paper);
    const TColourTest colouredPixel(page);
    const int cell = 2 * largest;
    const int ccols = (W + cell - 1) / cell, crows = (H + cell - 1) / cell;
    std::vector<float> midShare(std::size_t(ccols) * std::size_t(crows), 0.0f);
    for (int r = 0; r < crows; ++r)
        for (int c = 0; c < ccols; ++c) {
            const int x0 = c * cell, x1 = std::min(W, x0 + cell), y0 = r * cell, y1 = std::min(H, y0 + cell);
            int mid = 0, coloured = 0;
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* p = Y.Row(y);
                for (int x = x0; x < x1; ++x)
                    mid += float(p[x]) >= lo && float(p[x]) <= hi;
                const std::uint8_t* rgb = page.ScanLine(y) + std::size_t(x0) * 3;
                for (int x = x0; x < x1; ++x, rgb += 3)
                    coloured += colouredPixel(rgb);
            }
            midShare[std::size_t(r) * std::size_t(ccols) + std::size_t(c)] = float(mid) / float((x1 - x0) * (y1 - y0));
            // Colour is a picture's (a chart's fills, a photograph, a coloured
            // heading): it keeps its colours rather than going to white.
            if (coloured * 4 >= (x1 - x0) * (y1 - y0))
                mark(x0, y0, x1, y1);
            if (mid * 4 >= 3 * (x1 - x0) * (y1 - y0))
                mark(x0, y0, x1, y1);
        }

    // A picture is one area, but its lattice dots and gray cells come in
    // patches with gaps between them (hatching, light clouds): thresholded,
    // the gaps would print as a patchwork of white blocks inside it.  At the
    // scale of the cells, gaps narrower than a cell between kept cells and
    // small holes enclosed by them are kept too.  Only more is kept, so no
    // tone found above is lost; a holed area as large as a balloon stays
    // thresholded.  A cell kept at this scale is kept whole, so no seams of
    // thresholded pixels run between the patches.
    std::vector<std::uint8_t> cells(std::size_t(ccols) * std::size_t(crows), 0);
    for (int r = 0; r < crows; ++r)
        for (int c = 0; c < ccols; ++c) {
            const int x0 = c * cell, x1 = std::min(W, x0 + cell), y0 = r * cell, y1 = std::min(H, y0 + cell);
            long kept = 0;
            for (int y = y0; y < y1; ++y)
                kept = std::accumulate(keep.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(W) + std::size_t(x0)),
                                       keep.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(W) + std::size_t(x1)),
                                       kept);
            cells[std::size_t(r) * std::size_t(ccols) + std::size_t(c)] = 2 * kept >= long(x1 - x0) * long(y1 - y0);
        }
    const auto at = [&](const std::vector<std::uint8_t>& m, int r, int c) {
        return r >= 0 && r < crows && c >= 0 && c < ccols && m[std::size_t(r) * std::size_t(ccols) + std::size_t(c)];
    };
    // a picture's light parts: from a kept cell into its neighbours while
    // they hold as many mid tones as shading does (text holds few: only
    // the soft edges of its strokes)
    constexpr float kPictureMid = 0.5f;
    std::vector<int> front;
    for (int i = 0; i < int(cells.size()); ++i)
        if (cells[std::size_t(i)])
            front.push_back(i);
    while (!front.empty()) {
        const int i = front.back();
        front.pop_back();
        const int r = i / ccols, c = i % ccols;
        const int next[4][2] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
        for (const auto& n : next) {
            if (n[0] < 0 || n[0] >= crows || n[1] < 0 || n[1] >= ccols)
                continue;
            const std::size_t j = std::size_t(n[0]) * std::size_t(ccols) + std::size_t(n[1]);
            if (!cells[j] && midShare[j] >= kPictureMid) {
                cells[j] = 2;
                front.push_back(int(j));
            }
        }
    }
    // closing: a cell within one of a kept cell is kept where every cell
    // within one of it lies within one of a kept cell
    std::vector<std::uint8_t> grown(cells.size(), 0), closed(cells.size(), 0);
    for (int r = 0; r < crows; ++r)
        for (int c = 0; c < ccols; ++c)
            for (int dr = -1; dr <= 1 && !grown[std::size_t(r) * std::size_t(ccols) + std::size_t(c)]; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if (at(cells, r + dr, c + dc)) {
                        grown[std::size_t(r) * std::size_t(ccols) + std::size_t(c)] = 1;
                        break;
                    }
    for (int r = 0; r < crows; ++r)
        for (int c = 0; c < ccols; ++c) {
            bool all = true;
            for (int dr = -1; dr <= 1 && all; ++dr)
                for (int dc = -1; dc <= 1 && all; ++dc)
                    all = (r + dr < 0 || r + dr >= crows || c + dc < 0 || c + dc >= ccols) || at(grown, r + dr, c + dc);
            closed[std::size_t(r) * std::size_t(ccols) + std::size_t(c)] = all && at(grown, r, c);
        }
    // holes: groups of cells not kept that touch neither the page's edge
    // nor more than a few cells
    constexpr int kLargestHole = 8;
    std::vector<std::uint8_t> visited(cells.size(), 0);
    std::vector<int> group, stack;
    for (int start = 0; start < int(cells.size()); ++start) {
        if (closed[std::size_t(start)] || visited[std::size_t(start)])
            continue;
        group.clear();
        stack.assign(1, start);
        visited[std::size_t(start)] = 1;
        bool edge = false;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            group.push_back(i);
            const int r = i / ccols, c = i % ccols;
            edge = edge || r == 0 || c == 0 || r == crows - 1 || c == ccols - 1;
            const int next[4][2] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
            for (const auto& n : next) {
                if (n[0] < 0 || n[0] >= crows || n[1] < 0 || n[1] >= ccols)
                    continue;
                const int j = n[0] * ccols + n[1];
                if (!closed[std::size_t(j)] && !visited[std::size_t(j)]) {
                    visited[std::size_t(j)] = 1;
                    stack.push_back(j);
                }
            }
        }
        if (!edge && int(group.size()) <= kLargestHole)
            for (int i : group)
                closed[std::size_t(i)] = 1;
    }
    for (int r = 0; r < crows; ++r)
        for (int c = 0; c < ccols; ++c)
            if (closed[std::size_t(r) * std::size_t(ccols) + std::size_t(c)])
                mark(c * cell, r * cell, (c + 1) * cell, (r + 1) * cell);
    return keep;
}

TBinarizeResult BinarizePage(TVelDIB& page, const TBinarizeOptions& options)
{
    TBinarizeResult info;
    std::vector<std::uint8_t> keep;
    // raises before any change
    const TBytePlane mask = Threshold(page, options.method, info, [&](const TBytePlane& raw) {
        if (options.keepTones)
            keep = ToneMask(page, raw.data());
    });
    const int W = page.Width(), H = page.Height();
    const auto rows = WriteRows(page);
    std::vector<std::uint64_t> inkCount(std::size_t(H), 0), keptCount(std::size_t(H), 0);
    ParallelRows(H, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            std::uint8_t* p = rows[std::size_t(y)];
            const std::uint8_t* ink = mask.data() + std::size_t(y) * std::size_t(W);
            inkCount[std::size_t(y)] = CpuDispatch([&] { return CountInk(ink, W); });
            if (keep.empty()) {
                CpuDispatch([&] { PaintRow(ink, p, W); });
                continue;
            }
            const std::uint8_t* k = keep.data() + std::size_t(y) * std::size_t(W);
            std::uint64_t kept = 0;
            for (int x = 0; x < W; ++x) {
                if (k[x]) {
                    ++kept;
                    inkCount[std::size_t(y)] -= ink[x];
                    continue;
                }
                const std::uint8_t v = std::uint8_t(ink[x] - 1);
                p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = v;
            }
            keptCount[std::size_t(y)] = kept;
        }
    });
    const double n = double(W) * double(H);
    info.inkShare = double(std::accumulate(inkCount.begin(), inkCount.end(), std::uint64_t(0))) / n;
    info.keptShare = double(std::accumulate(keptCount.begin(), keptCount.end(), std::uint64_t(0))) / n;
    return info;
}
