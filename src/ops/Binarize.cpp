#include "ops/Binarize.h"

#include "ops/Components.h"
#include "ops/CpuFeatures.h"
#include "ops/LumaPlane.h"
#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>

namespace
{

constexpr int kMaxStroke = 64;
constexpr int kWindowBlocks = 9; // the local methods' window, in blocks a side

// The commonest length of the runs of levels <= t, across every third row
// and down every third column.  0 when there are none.
int StrokeWidth(const TLumaPlane& Y, int t)
{
    const int W = Y.width, H = Y.height;
    std::vector<std::uint64_t> hist(kMaxStroke * 2 + 1, 0);
    std::mutex joinHist;
    auto note = [](std::vector<std::uint64_t>& h, int n) { ++h[std::size_t(std::min(n, kMaxStroke * 2))]; };
    ParallelRows((H + 2) / 3,
                 [&](int first, int last) {
                     std::vector<std::uint64_t> h(hist.size(), 0);
                     for (int k = first; k < last; ++k) {
                         const std::uint8_t* p = Y.Row(3 * k);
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
    ParallelRows((W + 2) / 3,
                 [&](int first, int last) {
                     std::vector<std::uint64_t> h(hist.size(), 0);
                     std::vector<int> run(static_cast<std::size_t>(last - first), 0);
                     for (int y = 0; y < H; ++y) {
                         const std::uint8_t* p = Y.Row(y);
                         for (int k = first; k < last; ++k) {
                             int& r = run[std::size_t(k - first)];
                             if (p[3 * k] <= t) {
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
            const std::size_t nc = static_cast<std::size_t>(cols);
            std::vector<std::uint32_t> sum(nc), mx(nc), mn(nc);
            std::vector<std::uint64_t> sq(nc);
            for (int r = first; r < last; ++r) {
                std::fill(sum.begin(), sum.end(), 0u);
                std::fill(sq.begin(), sq.end(), 0u);
                std::fill(mx.begin(), mx.end(), 0u);
                std::fill(mn.begin(), mn.end(), 255u);
                const int y0 = r * s, y1 = std::min(H, y0 + s);
                for (int y = y0; y < y1; ++y) {
                    const std::uint8_t* p = Y.Row(y);
                    for (int c = 0; c < cols; ++c) {
                        const int x0 = c * s, x1 = std::min(W, x0 + s);
                        std::uint32_t su = 0, hi = mx[std::size_t(c)], lo = mn[std::size_t(c)];
                        std::uint64_t q = 0;
                        for (int x = x0; x < x1; ++x) {
                            const std::uint32_t v = p[x];
                            su += v;
                            q += v * v;
                            hi = std::max(hi, v);
                            lo = std::min(lo, v);
                        }
                        sum[std::size_t(c)] += su;
                        sq[std::size_t(c)] += q;
                        mx[std::size_t(c)] = hi;
                        mn[std::size_t(c)] = lo;
                    }
                }
                for (int c = 0; c < cols; ++c) {
                    const double n = double((std::min(W, (c + 1) * s) - c * s) * (y1 - y0));
                    const double m = double(sum[std::size_t(c)]) / n;
                    const double var = std::max(0.0, double(sq[std::size_t(c)]) / n - m * m);
                    b.max.at(c, r) = float(mx[std::size_t(c)]);
                    b.min.at(c, r) = float(mn[std::size_t(c)]);
                    b.mean.at(c, r) = float(m);
                    b.dev.at(c, r) = float(std::sqrt(var));
                }
            }
        },
        4);
    return b;
}

// Max (dilate) or min (erode) over each cell's 3 x 3 neighbourhood, edges held.
TCellMap Filter3(const TCellMap& m, bool takeMax)
{
    TCellMap out = m;
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) {
            float v = m.at(c, r);
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const float n = m.at(std::clamp(c + dc, 0, m.cols - 1), std::clamp(r + dr, 0, m.rows - 1));
                    v = takeMax ? std::max(v, n) : std::min(v, n);
                }
            out.at(c, r) = v;
        }
    return out;
}

// The paper's level per block: the blocks' brightest levels closed over
// 3 x 3 blocks (so a block inside a stroke takes its neighbours' paper) and
// smoothed.
TCellMap PaperLevel(const TBlocks& b)
{
    TCellMap p = BoxSmooth3(Filter3(Filter3(b.max, true), false));
    for (float& v : p.v)
        v = std::max(v, 1.0f);
    return p;
}

// The mean and deviation of the luma over the window of 9 x 9 blocks around
// each block (held at the page's edges), from the blocks' own.
void WindowStats(const TBlocks& b, TCellMap& mean, TCellMap& dev)
{
    const int cols = b.mean.cols, rows = b.mean.rows, R = kWindowBlocks / 2;
    // prefix sums of the blocks' sums of levels and of squares (all blocks
    // weigh alike: the few partial blocks at the edges change little)
    std::vector<double> s1(std::size_t(cols + 1) * std::size_t(rows + 1), 0.0), s2(s1.size(), 0.0);
    auto at = [&](std::vector<double>& s, int c, int r) -> double& {
        return s[std::size_t(r) * std::size_t(cols + 1) + std::size_t(c)];
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double m = b.mean.at(c, r), d = b.dev.at(c, r);
            at(s1, c + 1, r + 1) = m + at(s1, c, r + 1) + at(s1, c + 1, r) - at(s1, c, r);
            at(s2, c + 1, r + 1) = d * d + m * m + at(s2, c, r + 1) + at(s2, c + 1, r) - at(s2, c, r);
        }
    mean = b.mean;
    dev = b.dev;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int c0 = std::max(0, c - R), c1 = std::min(cols, c + R + 1);
            const int r0 = std::max(0, r - R), r1 = std::min(rows, r + R + 1);
            const double n = double((c1 - c0) * (r1 - r0));
            const double m = (at(s1, c1, r1) - at(s1, c0, r1) - at(s1, c1, r0) + at(s1, c0, r0)) / n;
            const double q = (at(s2, c1, r1) - at(s2, c0, r1) - at(s2, c1, r0) + at(s2, c0, r0)) / n;
            mean.at(c, r) = float(m);
            dev.at(c, r) = float(std::sqrt(std::max(0.0, q - m * m)));
        }
}

// ink = luma < the threshold map spread bilinearly over the pixels.
void ThresholdByMap(const TLumaPlane& Y, const TCellMap& thr, int s, std::vector<std::uint8_t>& ink)
{
    const int W = Y.width, H = Y.height;
    std::vector<std::vector<float>> expanded(std::size_t(thr.rows));
    ParallelRows(
        thr.rows,
        [&](int first, int last) {
            for (int r = first; r < last; ++r) {
                expanded[std::size_t(r)].resize(std::size_t(W));
                ExpandMapRow(thr, r, s, W, expanded[std::size_t(r)].data());
            }
        },
        4);
    ParallelRows(H, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const TMapRowBlend b = MapRowBlend(y, s, thr.rows);
            const float* t0 = expanded[std::size_t(b.r0)].data();
            const float* t1 = expanded[std::size_t(b.r1)].data();
            const float f = b.f;
            const std::uint8_t* p = Y.Row(y);
            std::uint8_t* o = ink.data() + std::size_t(y) * std::size_t(W);
            CpuDispatch([&] {
                for (int x = 0; x < W; ++x)
                    o[x] = float(p[x]) < t0[x] + f * (t1[x] - t0[x]) ? 1 : 0;
            });
        }
    });
}

float Percentile(std::vector<float> v, double share)
{
    if (v.empty())
        return 0;
    const std::size_t k = std::min(v.size() - 1, std::size_t(double(v.size()) * share));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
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

// Drops the ink components that are both fainter and blurrier than the
// page's print, as show-through and stains are: their edges less than half
// as steep as the usual ink edge, and their contrast to the paper (at their
// darkest) less than 70 % of the usual ink's.  Returns how many went.
int DropSoftComponents(const TLumaPlane& Y, const TCellMap& paper, int s, std::vector<std::uint8_t>& ink)
{
    const int W = Y.width, H = Y.height;
    const TComponents cc = LabelComponents(ink.data(), W, H, 1, true);
    const std::size_t n = cc.comps.size();
    if (n < 2)
        return 0;
    std::vector<double> grad(n, 0.0), edges(n, 0.0), contrast(n, 0.0);
    auto inkAt = [&](int x, int y) { return ink[std::size_t(y) * std::size_t(W) + std::size_t(x)] != 0; };
    auto lumaAt = [&](int x, int y) { return int(Y.Row(std::clamp(y, 0, H - 1))[std::clamp(x, 0, W - 1)]); };
    for (int y = 0; y < H; ++y)
        for (int i = cc.rowStart[std::size_t(y)]; i < cc.rowStart[std::size_t(y + 1)]; ++i) {
            const TPixelRun& run = cc.runs[std::size_t(i)];
            const std::size_t label = std::size_t(run.label);
            for (int x = run.x0; x < run.x1; ++x) {
                const double p = paper.at(std::min(paper.cols - 1, x / s), std::min(paper.rows - 1, y / s));
                contrast[label] = std::max(contrast[label], 1.0 - double(Y.Row(y)[x]) / p);
                const bool edge =
                    x == run.x0 || x == run.x1 - 1 || y == 0 || y == H - 1 || !inkAt(x, y - 1) || !inkAt(x, y + 1);
                if (!edge)
                    continue;
                const int gx = lumaAt(x + 1, y - 1) + 2 * lumaAt(x + 1, y) + lumaAt(x + 1, y + 1) -
                               lumaAt(x - 1, y - 1) - 2 * lumaAt(x - 1, y) - lumaAt(x - 1, y + 1);
                const int gy = lumaAt(x - 1, y + 1) + 2 * lumaAt(x, y + 1) + lumaAt(x + 1, y + 1) -
                               lumaAt(x - 1, y - 1) - 2 * lumaAt(x, y - 1) - lumaAt(x + 1, y - 1);
                grad[label] += std::sqrt(double(gx * gx + gy * gy)) / (8.0 * p);
                edges[label] += 1;
            }
        }
    std::vector<double> steep(n);
    for (std::size_t i = 0; i < n; ++i)
        steep[i] = edges[i] > 0 ? grad[i] / edges[i] : 0.0;
    const double usualSteep = AreaWeightedMedian(steep, cc);
    const double usualContrast = AreaWeightedMedian(contrast, cc);
    int dropped = 0;
    std::vector<char> drop(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        if (steep[i] < 0.5 * usualSteep && contrast[i] < 0.7 * usualContrast) {
            drop[i] = 1;
            ++dropped;
        }
    if (!dropped)
        return 0;
    for (int y = 0; y < H; ++y)
        for (int i = cc.rowStart[std::size_t(y)]; i < cc.rowStart[std::size_t(y + 1)]; ++i) {
            const TPixelRun& run = cc.runs[std::size_t(i)];
            if (drop[std::size_t(run.label)])
                std::fill(ink.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(W) + std::size_t(run.x0)),
                          ink.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(W) + std::size_t(run.x1)), 0);
        }
    return dropped;
}

struct TMasks {
    std::vector<std::uint8_t> raw; // the thresholds' ink
    std::vector<std::uint8_t> ink; // after the soft components went (auto)
};

TMasks Threshold(const TVelDIB& page, TBinarizeMethod method, TBinarizeResult& info)
{
    Require24Bit(page, "BinarizePage");
    const TLumaPlane Y = MakeLumaPlane(page);
    const int W = Y.width, H = Y.height;
    TMasks m;
    m.raw.assign(std::size_t(W) * std::size_t(H), 0);
    const TLevelHistogram hist = LumaHistogram(Y);
    const int otsu = OtsuThreshold(hist);
    if (method == TBinarizeMethod::Otsu) {
        ParallelRows(H, [&](int first, int last) {
            for (std::size_t i = std::size_t(first) * std::size_t(W); i < std::size_t(last) * std::size_t(W); ++i)
                m.raw[i] = Y.px[i] <= otsu ? 1 : 0;
        });
        info.strokeWidth = StrokeWidth(Y, otsu);
        m.ink = m.raw;
        return m;
    }

    const int stroke = std::clamp(StrokeWidth(Y, otsu), 1, kMaxStroke);
    info.strokeWidth = stroke;
    info.window = stroke * kWindowBlocks;
    const TBlocks blocks = MeasureBlocks(Y, stroke);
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
        for (std::size_t i = 0; i < nb; ++i) {
            const float t = 0.5f * mt[i] + 0.5f * darkest + 0.5f * (st[i] / R) * (mt[i] - darkest);
            thr.v[i] = std::min(t, cap) * paper.v[i];
        }
        ThresholdByMap(Y, thr, stroke, m.raw);
        m.ink = m.raw;
        info.dropped = DropSoftComponents(Y, paper, stroke, m.ink);
        return m;
    }
    ThresholdByMap(Y, thr, stroke, m.raw);
    m.ink = m.raw;
    return m;
}

} // namespace

std::vector<std::uint8_t> BinarizeMask(const TVelDIB& page, TBinarizeMethod method, TBinarizeResult* info)
{
    TBinarizeResult r;
    TMasks m = Threshold(page, method, r);
    if (info)
        *info = r;
    return std::move(m.ink);
}

std::vector<std::uint8_t> ToneMask(const TVelDIB& page, const std::vector<std::uint8_t>& ink)
{
    Require24Bit(page, "ToneMask");
    const int W = page.Width(), H = page.Height();
    std::vector<std::uint8_t> keep(std::size_t(W) * std::size_t(H), 0);
    const int largest = std::max(4, int(std::lround(double(std::max(W, H)) / 250.0)));

    // small compact components of either polarity: dark dots, light holes
    struct TDot {
        float x, y;
        int left, top, right, bottom;
    };
    std::vector<TDot> dots;
    for (int pass = 0; pass < 2; ++pass) {
        const TComponents cc = LabelComponents(ink.data(), W, H, pass == 0 ? 1 : 0, pass == 0);
        for (const TComponent& c : cc.comps) {
            const int w = c.Width(), h = c.Height();
            if (w > largest || h > largest || std::max(w, h) > 2 * std::min(w, h))
                continue;
            dots.push_back({float(c.CentreX()), float(c.CentreY()), c.left, c.top, c.right, c.bottom});
        }
    }
    // dots on a lattice: at least four others within 1.5 times the distance
    // to the nearest one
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
                    if (std::size_t(j) == i)
                        continue;
                    const float dx = dots[std::size_t(j)].x - d.x, dy = dots[std::size_t(j)].y - d.y;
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
    const TLumaPlane Y = MakeLumaPlane(page);
    const TLevelHistogram hist = LumaHistogram(Y);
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
    const int cell = 2 * largest;
    const int ccols = (W + cell - 1) / cell, crows = (H + cell - 1) / cell;
    for (int r = 0; r < crows; ++r)
        for (int c = 0; c < ccols; ++c) {
            const int x0 = c * cell, x1 = std::min(W, x0 + cell), y0 = r * cell, y1 = std::min(H, y0 + cell);
            int mid = 0;
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* p = Y.Row(y);
                for (int x = x0; x < x1; ++x)
                    mid += float(p[x]) >= lo && float(p[x]) <= hi;
            }
            if (mid * 4 >= 3 * (x1 - x0) * (y1 - y0))
                mark(x0, y0, x1, y1);
        }
    return keep;
}

TBinarizeResult BinarizePage(TVelDIB& page, const TBinarizeOptions& options)
{
    TBinarizeResult info;
    const TMasks m = Threshold(page, options.method, info); // raises before any change
    const int W = page.Width(), H = page.Height();
    std::vector<std::uint8_t> keep;
    if (options.keepTones)
        keep = ToneMask(page, m.raw);
    const auto rows = WriteRows(page);
    std::vector<std::uint64_t> inkCount(std::size_t(H), 0), keptCount(std::size_t(H), 0);
    ParallelRows(H, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            std::uint8_t* p = rows[std::size_t(y)];
            const std::uint8_t* ink = m.ink.data() + std::size_t(y) * std::size_t(W);
            const std::uint8_t* k = keep.empty() ? nullptr : keep.data() + std::size_t(y) * std::size_t(W);
            std::uint64_t nInk = 0, nKept = 0;
            for (int x = 0; x < W; ++x) {
                if (k && k[x]) {
                    ++nKept;
                    continue;
                }
                const std::uint8_t v = ink[x] ? 0 : 255;
                nInk += ink[x];
                p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = v;
            }
            inkCount[std::size_t(y)] = nInk;
            keptCount[std::size_t(y)] = nKept;
        }
    });
    const double n = double(W) * double(H);
    info.inkShare = double(std::accumulate(inkCount.begin(), inkCount.end(), std::uint64_t(0))) / n;
    info.keptShare = double(std::accumulate(keptCount.begin(), keptCount.end(), std::uint64_t(0))) / n;
    return info;
}
