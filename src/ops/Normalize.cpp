#include "ops/Normalize.h"

#include "ops/CpuFeatures.h"
#include "ops/LumaPlane.h"
#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <queue>
#include <vector>

namespace
{

// What one cell says about its paper.
struct TCellPaper {
    float colour[3] = {0, 0, 0}; // mean B, G, R of the cell's brightest tenth
    float paper = 0;             // their luma
    float median = 0;            // the cell's median luma
};

int CellSizeFor(int W, int H)
{
    return std::max(16, int(std::lround(double(std::max(W, H)) / 120.0)));
}

// The level reached when counting down from 255 until `share` of n pixels
// are at or above it.
int LevelFromTop(const std::uint32_t* hist, std::uint32_t n, double share)
{
    const double want = std::max(1.0, std::ceil(double(n) * share));
    double seen = 0;
    for (int v = 255; v > 0; --v) {
        seen += hist[v];
        if (seen >= want)
            return v;
    }
    return 0;
}

std::vector<TCellPaper> MeasureCells(const TVelDIB& page, int cell, int cols, int rows)
{
    const int W = page.Width(), H = page.Height();
    std::vector<TCellPaper> cells(std::size_t(cols) * std::size_t(rows));
    const auto src = ReadRows(page);
    ParallelRows(
        rows,
        [&](int firstRow, int lastRow) {
            // every other pixel of every other row: plenty for a cell's
            // brightest tenth, at a quarter of the reading
            const int half = (W + 1) / 2;
            std::vector<std::uint32_t> hist(std::size_t(cols) * 256), count(static_cast<std::size_t>(cols));
            std::vector<std::uint8_t> luma(std::size_t((cell + 1) / 2) * std::size_t(half));
            std::vector<double> sums(std::size_t(cols) * 4);
            std::vector<int> v90(static_cast<std::size_t>(cols));
            auto firstOf = [&](int c) { return (c * cell + 1) / 2; }; // first sampled column of cell c
            auto lastOf = [&](int c) { return (std::min(W, (c + 1) * cell) + 1) / 2; };
            for (int r = firstRow; r < lastRow; ++r) {
                const int y0 = r * cell, y1 = std::min(H, y0 + cell);
                std::fill(hist.begin(), hist.end(), 0u);
                std::fill(count.begin(), count.end(), 0u);
                std::fill(sums.begin(), sums.end(), 0.0);
                for (int y = y0; y < y1; y += 2) {
                    const std::uint8_t* s = src[std::size_t(y)];
                    std::uint8_t* l = luma.data() + std::size_t((y - y0) / 2) * std::size_t(half);
                    for (int k = 0; k < half; ++k)
                        l[k] = std::uint8_t((29 * s[6 * k] + 150 * s[6 * k + 1] + 77 * s[6 * k + 2]) >> 8);
                    for (int c = 0; c < cols; ++c) {
                        std::uint32_t* h = hist.data() + std::size_t(c) * 256;
                        const int k1 = lastOf(c);
                        for (int k = firstOf(c); k < k1; ++k)
                            ++h[l[k]];
                        count[std::size_t(c)] += std::uint32_t(k1 - firstOf(c));
                    }
                }
                for (int c = 0; c < cols; ++c) {
                    const std::uint32_t* h = hist.data() + std::size_t(c) * 256;
                    v90[std::size_t(c)] = LevelFromTop(h, count[std::size_t(c)], 0.10);
                    cells[std::size_t(r) * std::size_t(cols) + std::size_t(c)].median =
                        float(LevelFromTop(h, count[std::size_t(c)], 0.5));
                }
                for (int y = y0; y < y1; y += 2) {
                    const std::uint8_t* s = src[std::size_t(y)];
                    const std::uint8_t* l = luma.data() + std::size_t((y - y0) / 2) * std::size_t(half);
                    for (int c = 0; c < cols; ++c) {
                        const int limit = v90[std::size_t(c)];
                        double* sum = sums.data() + std::size_t(c) * 4;
                        const int k1 = lastOf(c);
                        for (int k = firstOf(c); k < k1; ++k)
                            if (l[k] >= limit) {
                                sum[0] += s[6 * k];
                                sum[1] += s[6 * k + 1];
                                sum[2] += s[6 * k + 2];
                                sum[3] += 1;
                            }
                    }
                }
                for (int c = 0; c < cols; ++c) {
                    TCellPaper& cp = cells[std::size_t(r) * std::size_t(cols) + std::size_t(c)];
                    const double* sum = sums.data() + std::size_t(c) * 4;
                    for (int k = 0; k < 3; ++k)
                        cp.colour[k] = float(sum[k] / sum[3]);
                    cp.paper = (29.0f * cp.colour[0] + 150.0f * cp.colour[1] + 77.0f * cp.colour[2]) / 256.0f;
                }
            }
        },
        1);
    return cells;
}

// The level each cell's water would stand at if the map were filled from its
// edges: the lowest rim over which a basin spills toward the page's edge.
// Cells marked in `outside` (with the edge's) let the water out as the edge
// does.
std::vector<float> SpillLevels(const std::vector<float>& level, const std::vector<char>& outside, int cols, int rows)
{
    std::vector<float> fill(level.size());
    std::vector<char> done(level.size(), 0);
    using TItem = std::pair<float, int>;
    std::priority_queue<TItem, std::vector<TItem>, std::greater<TItem>> open;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (r == 0 || c == 0 || r == rows - 1 || c == cols - 1 || outside[std::size_t(r * cols + c)]) {
                const int i = r * cols + c;
                fill[std::size_t(i)] = level[std::size_t(i)];
                done[std::size_t(i)] = 1;
                open.push({fill[std::size_t(i)], i});
            }
    while (!open.empty()) {
        const auto [f, i] = open.top();
        open.pop();
        const int r = i / cols, c = i % cols;
        const int nb[4][2] = {{c - 1, r}, {c + 1, r}, {c, r - 1}, {c, r + 1}};
        for (const auto& n : nb) {
            if (n[0] < 0 || n[1] < 0 || n[0] >= cols || n[1] >= rows)
                continue;
            const int j = n[1] * cols + n[0];
            if (done[std::size_t(j)])
                continue;
            done[std::size_t(j)] = 1;
            fill[std::size_t(j)] = std::max(level[std::size_t(j)], f);
            open.push({fill[std::size_t(j)], j});
        }
    }
    return fill;
}

// Which cells show their paper.
std::vector<char> PaperCells(const std::vector<TCellPaper>& cells, int cols, int rows)
{
    const std::size_t n = cells.size();
    std::vector<float> level(n);
    for (std::size_t i = 0; i < n; ++i)
        level[i] = cells[i].paper;
    std::vector<float> sorted = level;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(n * 3 / 4), sorted.end());
    const float usual = sorted[n * 3 / 4];

    std::vector<char> paper(n, 1);
    for (std::size_t i = 0; i < n; ++i) {
        const TCellPaper& c = cells[i];
        const bool dark = c.paper < 0.5f * usual;
        const bool busy = c.median < 0.7f * c.paper;
        paper[i] = !(dark || busy);
    }
    // What is not paper and reaches the page's edge (a dark surround, the
    // edge of a copy) is outside the page: paper beside it is no basin.
    std::vector<char> outside(n, 0);
    std::vector<int> stack;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int i = r * cols + c;
            if ((r == 0 || c == 0 || r == rows - 1 || c == cols - 1) && !paper[std::size_t(i)] &&
                !outside[std::size_t(i)]) {
                outside[std::size_t(i)] = 1;
                stack.push_back(i);
            }
        }
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        const int r = i / cols, c = i % cols;
        const int nb[4][2] = {{c - 1, r}, {c + 1, r}, {c, r - 1}, {c, r + 1}};
        for (const auto& q : nb) {
            if (q[0] < 0 || q[1] < 0 || q[0] >= cols || q[1] >= rows)
                continue;
            const int j = q[1] * cols + q[0];
            if (!paper[std::size_t(j)] && !outside[std::size_t(j)]) {
                outside[std::size_t(j)] = 1;
                stack.push_back(j);
            }
        }
    }
    const std::vector<float> spill = SpillLevels(level, outside, cols, rows);
    for (std::size_t i = 0; i < n; ++i)
        if (spill[i] - level[i] > 0.08f * spill[i])
            paper[i] = 0; // a basin: a picture, a block of bold type
    // Opening by 3 x 3: a paper cell stays only inside a 3 x 3 block of paper
    // cells (cells beyond the map count as paper).
    auto at = [&](const std::vector<char>& m, int c, int r) {
        return c < 0 || r < 0 || c >= cols || r >= rows || m[std::size_t(r) * std::size_t(cols) + std::size_t(c)];
    };
    std::vector<char> eroded(n), opened(n);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            bool all = true;
            for (int dr = -1; dr <= 1 && all; ++dr)
                for (int dc = -1; dc <= 1 && all; ++dc)
                    all = at(paper, c + dc, r + dr);
            eroded[std::size_t(r) * std::size_t(cols) + std::size_t(c)] = all;
        }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            bool any = false;
            for (int dr = -1; dr <= 1 && !any; ++dr)
                for (int dc = -1; dc <= 1 && !any; ++dc) {
                    const int cc = c + dc, rr = r + dr;
                    any = cc >= 0 && rr >= 0 && cc < cols && rr < rows &&
                          eroded[std::size_t(rr) * std::size_t(cols) + std::size_t(cc)];
                }
            opened[std::size_t(r) * std::size_t(cols) + std::size_t(c)] =
                any && paper[std::size_t(r) * std::size_t(cols) + std::size_t(c)];
        }
    return opened;
}

// Fills the cells that are not paper, ring by ring inwards, with the mean of
// their neighbours already known.
void FillFromNeighbours(std::array<TCellMap, 3>& maps, std::vector<char> known)
{
    const int cols = maps[0].cols, rows = maps[0].rows;
    for (;;) {
        std::vector<int> ring;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                if (known[std::size_t(r) * std::size_t(cols) + std::size_t(c)])
                    continue;
                bool touches = false;
                for (int dr = -1; dr <= 1 && !touches; ++dr)
                    for (int dc = -1; dc <= 1 && !touches; ++dc) {
                        const int cc = c + dc, rr = r + dr;
                        touches = cc >= 0 && rr >= 0 && cc < cols && rr < rows &&
                                  known[std::size_t(rr) * std::size_t(cols) + std::size_t(cc)];
                    }
                if (touches)
                    ring.push_back(r * cols + c);
            }
        if (ring.empty())
            return;
        std::vector<std::array<float, 3>> values(ring.size());
        for (std::size_t k = 0; k < ring.size(); ++k) {
            const int c = ring[k] % cols, r = ring[k] / cols;
            float s[3] = {0, 0, 0};
            int n = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const int cc = c + dc, rr = r + dr;
                    if (cc < 0 || rr < 0 || cc >= cols || rr >= rows ||
                        !known[std::size_t(rr) * std::size_t(cols) + std::size_t(cc)])
                        continue;
                    for (int ch = 0; ch < 3; ++ch)
                        s[ch] += maps[std::size_t(ch)].at(cc, rr);
                    ++n;
                }
            for (int ch = 0; ch < 3; ++ch)
                values[k][std::size_t(ch)] = s[ch] / float(n);
        }
        for (std::size_t k = 0; k < ring.size(); ++k) {
            for (int ch = 0; ch < 3; ++ch)
                maps[std::size_t(ch)].v[std::size_t(ring[k])] = values[k][std::size_t(ch)];
            known[std::size_t(ring[k])] = 1;
        }
    }
}

// Each cell the mean of its 3 x 3 neighbourhood, the map going on past its
// edges along the line through the two outermost cells (2 a - b).  Repeating
// the edge's cell instead would pull a shadow that deepens toward the edge
// (a gutter, a page's curl) halfway to the cell inside it, and the steepest
// part of the shadow would keep a band of gray.
TCellMap SmoothKeepingEdgeSlopes(const TCellMap& m)
{
    const int cols = m.cols, rows = m.rows;
    const auto ghost = [](const float* v, int n, int i, std::ptrdiff_t step) {
        if (i < 0)
            return n > 1 ? 2.0f * v[0] - v[step] : v[0];
        if (i >= n)
            return n > 1 ? 2.0f * v[(n - 1) * step] - v[(n - 2) * step] : v[(n - 1) * step];
        return v[i * step];
    };
    TCellMap across = m, out = m;
    for (int r = 0; r < rows; ++r) {
        const float* in = m.v.data() + std::size_t(r) * std::size_t(cols);
        float* o = across.v.data() + std::size_t(r) * std::size_t(cols);
        for (int c = 0; c < cols; ++c)
            o[c] = ghost(in, cols, c - 1, 1) + in[c] + ghost(in, cols, c + 1, 1);
    }
    for (int c = 0; c < cols; ++c) {
        const float* in = across.v.data() + c;
        for (int r = 0; r < rows; ++r)
            out.v[std::size_t(r) * std::size_t(cols) + std::size_t(c)] =
                (ghost(in, rows, r - 1, cols) + in[std::ptrdiff_t(r) * cols] + ghost(in, rows, r + 1, cols)) / 9.0f;
    }
    return out;
}

// 1 / paper of every channel of every pixel column, channels interleaved as
// the pixels are, one row per row of cells; a pixel row blends two of them.
using TInverseRows = std::vector<std::vector<float>>;

TInverseRows InversePaperRows(const std::array<TCellMap, 3>& bg, int cell, int W)
{
    const int rows = bg[0].rows;
    TInverseRows inv(std::size_t(rows), std::vector<float>(std::size_t(W) * 3));
    ParallelRows(
        rows,
        [&](int first, int last) {
            std::vector<float> one(static_cast<std::size_t>(W));
            for (int r = first; r < last; ++r)
                for (int ch = 0; ch < 3; ++ch) {
                    ExpandMapRow(bg[std::size_t(ch)], r, cell, W, one.data());
                    float* g = inv[std::size_t(r)].data();
                    for (int x = 0; x < W; ++x)
                        g[3 * x + ch] = 1.0f / std::max(1.0f, one[std::size_t(x)]);
                }
        },
        1);
    return inv;
}

constexpr int kBins = 1024;
constexpr float kBinsPerUnit = 512.0f; // flattened levels 0 .. 2

struct TLevels {
    float white = 1;
    float black = 0;
};

// The white and black points from a sample of the flattened page (about a
// million pixels on an even grid).
TLevels ChooseLevels(const TVelDIB& page, const TInverseRows& inv, int cell)
{
    const int W = page.Width(), H = page.Height();
    const int step = std::max(1, int(std::sqrt(double(W) * double(H) / 1.0e6)));
    std::vector<double> count(kBins, 0.0), lumaSum(kBins, 0.0);
    for (int y = step / 2; y < H; y += step) {
        const std::uint8_t* s = page.ScanLine(y);
        const TMapRowBlend rb = MapRowBlend(y, cell, int(inv.size()));
        const float* i0 = inv[std::size_t(rb.r0)].data();
        const float* i1 = inv[std::size_t(rb.r1)].data();
        for (int x = step / 2; x < W; x += step) {
            float t[3];
            for (int ch = 0; ch < 3; ++ch) {
                const int i = 3 * x + ch;
                t[ch] = float(s[i]) * (i0[i] + rb.f * (i1[i] - i0[i]));
            }
            const float tl = (29.0f * t[0] + 150.0f * t[1] + 77.0f * t[2]) / 256.0f;
            const int b = std::clamp(int(tl * kBinsPerUnit), 0, kBins - 1);
            count[std::size_t(b)] += 1;
            lumaSum[std::size_t(b)] += LumaRGB(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
        }
    }
    TLevels lv;
    // white: the median of the paper (flattened luma above 0.75)
    const int paperFrom = int(0.75f * kBinsPerUnit);
    double paperN = 0;
    for (int b = paperFrom; b < kBins; ++b)
        paperN += count[std::size_t(b)];
    if (paperN > 0) {
        double seen = 0;
        for (int b = paperFrom; b < kBins; ++b) {
            seen += count[std::size_t(b)];
            if (seen >= paperN / 2) {
                lv.white = std::min(1.0f, float(b) / kBinsPerUnit);
                break;
            }
        }
    }
    // black: the lowest that makes the ink's mean 15 % darker than it was
    const int inkTo = int(0.5f * lv.white * kBinsPerUnit);
    double inkN = 0, inkLuma = 0;
    for (int b = 0; b < inkTo; ++b) {
        inkN += count[std::size_t(b)];
        inkLuma += lumaSum[std::size_t(b)];
    }
    if (inkN < 16)
        return lv;
    const double inkMean = inkLuma / inkN;
    // a page whose flattening leaves the ink as dark as it was (white paper
    // already) needs no black point; any other, one that makes the ink
    // 15 % darker than it was
    double wanted = inkMean;
    for (int k = 0; k < inkTo; ++k) {
        const float black = float(k) / kBinsPerUnit;
        double out = 0;
        for (int b = 0; b < inkTo; ++b) {
            const float t = (float(b) + 0.5f) / kBinsPerUnit;
            out += count[std::size_t(b)] * std::clamp(255.0 * (t - black) / (lv.white - black), 0.0, 255.0);
        }
        if (out / inkN <= wanted + 0.5) {
            lv.black = black;
            break;
        }
        wanted = 0.85 * inkMean;
    }
    return lv;
}

// out = v * scale * (1 / paper) + offset, rounded and held to 0..255, for
// the n bytes of a row; the reciprocal blends rows i0 and i1 by f.
void LevelRow(std::uint8_t* __restrict p, const float* __restrict i0, const float* __restrict i1, float f, float scale,
              float offset, int n)
{
    for (int i = 0; i < n; ++i) {
        const float g = scale * (i0[i] + f * (i1[i] - i0[i]));
        const float v = std::min(std::max(float(p[i]) * g + offset, 0.0f), 255.0f);
        p[i] = std::uint8_t(int(v));
    }
}

} // namespace

TNormalizeResult NormalizePage(TVelDIB& page)
{
    Require24Bit(page, "NormalizePage");
    const int W = page.Width(), H = page.Height();
    TNormalizeResult result;
    const int cell = CellSizeFor(W, H);
    result.cellSize = cell;
    const int cols = (W + cell - 1) / cell, rows = (H + cell - 1) / cell;

    const std::vector<TCellPaper> cells = MeasureCells(page, cell, cols, rows);
    const std::vector<char> paper = PaperCells(cells, cols, rows);
    const std::size_t paperCount = std::size_t(std::count(paper.begin(), paper.end(), char(1)));
    result.paperShare = float(paperCount) / float(paper.size());
    if (paperCount == 0)
        return result; // no paper to go by: the page is left as it is

    std::array<TCellMap, 3> bg;
    for (int ch = 0; ch < 3; ++ch) {
        bg[std::size_t(ch)].cols = cols;
        bg[std::size_t(ch)].rows = rows;
        bg[std::size_t(ch)].v.resize(cells.size());
        for (std::size_t i = 0; i < cells.size(); ++i)
            bg[std::size_t(ch)].v[i] = cells[i].colour[ch];
    }
    FillFromNeighbours(bg, paper);
    for (auto& m : bg)
        m = SmoothKeepingEdgeSlopes(m);

    const TInverseRows inv = InversePaperRows(bg, cell, W);
    const TLevels lv = ChooseLevels(page, inv, cell);
    result.whitePoint = lv.white;
    result.blackPoint = lv.black;
    const float scale = 255.0f / (lv.white - lv.black);
    const float offset = 0.5f - scale * lv.black;

    const auto dst = WriteRows(page);
    ParallelRows(H, [&](int first, int last) {
        ForRowsInMemoryOrder(dst, first, last, [&](int y) {
            const TMapRowBlend b = MapRowBlend(y, cell, rows);
            const float* i0 = inv[std::size_t(b.r0)].data();
            const float* i1 = inv[std::size_t(b.r1)].data();
            std::uint8_t* p = dst[std::size_t(y)];
            CpuDispatch([&] { LevelRow(p, i0, i1, b.f, scale, offset, 3 * W); });
        });
    });
    return result;
}
