// Measures for flattened pages: the best similarity between two sets of
// points (to compare a straightened page with its flat original whatever its
// scale, turn and shift), and a baseline tracer independent of the page
// operations (to measure how straight the text lines of a real page are).
#pragma once

#include "image/VelDIB.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace straightness
{

struct TPt {
    double x = 0, y = 0;
};

// The RMS distance between s R p + t and q for the best scale s, turn R and
// shift t (least squares, closed form).
inline double SimilarityRms(const std::vector<TPt>& p, const std::vector<TPt>& q)
{
    const std::size_t n = std::min(p.size(), q.size());
    if (n < 2)
        return 0;
    TPt mp, mq;
    for (std::size_t i = 0; i < n; ++i) {
        mp.x += p[i].x;
        mp.y += p[i].y;
        mq.x += q[i].x;
        mq.y += q[i].y;
    }
    mp.x /= double(n);
    mp.y /= double(n);
    mq.x /= double(n);
    mq.y /= double(n);
    // with p, q centred: q ~ a p + b (p rotated by 90 degrees), a = s cos, b = s sin
    double sa = 0, sb = 0, sp = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double px = p[i].x - mp.x, py = p[i].y - mp.y, qx = q[i].x - mq.x, qy = q[i].y - mq.y;
        sa += px * qx + py * qy;
        sb += px * qy - py * qx;
        sp += px * px + py * py;
    }
    const double a = sa / sp, b = sb / sp;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double px = p[i].x - mp.x, py = p[i].y - mp.y;
        const double ex = a * px - b * py - (q[i].x - mq.x), ey = b * px + a * py - (q[i].y - mq.y);
        sum += ex * ex + ey * ey;
    }
    return std::sqrt(sum / double(n));
}

// The RMS distance between A p and q for the best affine map A (least
// squares): what is left is bending, which no straight map takes away.
// aspect receives the ratio of the lengths A gives the two axes.
inline double AffineRms(const std::vector<TPt>& p, const std::vector<TPt>& q, double* aspect = nullptr)
{
    const std::size_t n = std::min(p.size(), q.size());
    // normal equations of [x y 1] for each output coordinate
    double m[3][3] = {}, rx[3] = {}, ry[3] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const double v[3] = {p[i].x, p[i].y, 1};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                m[r][c] += v[r] * v[c];
            rx[r] += v[r] * q[i].x;
            ry[r] += v[r] * q[i].y;
        }
    }
    auto solve = [&](const double b[3], double x[3]) {
        double a[3][4];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                a[r][c] = m[r][c];
            a[r][3] = b[r];
        }
        for (int c = 0; c < 3; ++c) {
            int piv = c;
            for (int r = c + 1; r < 3; ++r)
                if (std::abs(a[r][c]) > std::abs(a[piv][c]))
                    piv = r;
            for (int k = 0; k < 4; ++k)
                std::swap(a[c][k], a[piv][k]);
            for (int r = 0; r < 3; ++r)
                if (r != c) {
                    const double f = a[r][c] / a[c][c];
                    for (int k = c; k < 4; ++k)
                        a[r][k] -= f * a[c][k];
                }
        }
        for (int r = 0; r < 3; ++r)
            x[r] = a[r][3] / a[r][r];
    };
    double ax[3], ay[3];
    solve(rx, ax);
    solve(ry, ay);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double ex = ax[0] * p[i].x + ax[1] * p[i].y + ax[2] - q[i].x;
        const double ey = ay[0] * p[i].x + ay[1] * p[i].y + ay[2] - q[i].y;
        sum += ex * ex + ey * ey;
    }
    if (aspect)
        *aspect = std::hypot(ax[0], ay[0]) / std::hypot(ax[1], ay[1]);
    return std::sqrt(sum / double(n));
}

// The page's ink: darker than the mean of the surrounding 41 x 41 window by
// 12 % and 16 levels.  transposed: the page read with x and y swapped, for
// lines that run down it.
struct TInkMap {
    int w = 0, h = 0;
    std::vector<std::uint8_t> ink;
};

inline TInkMap InkMap(const TVelDIB& page, bool transposed)
{
    const int W = page.Width(), H = page.Height();
    TInkMap m;
    m.w = transposed ? H : W;
    m.h = transposed ? W : H;
    std::vector<std::uint8_t> l(std::size_t(m.w) * std::size_t(m.h));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t i = transposed ? std::size_t(x) * std::size_t(m.w) + std::size_t(y)
                                             : std::size_t(y) * std::size_t(m.w) + std::size_t(x);
            l[i] = std::uint8_t(Luma(TColor(page.GetPixels(x, y))));
        }
    std::vector<std::uint64_t> in(std::size_t(m.w + 1) * std::size_t(m.h + 1), 0);
    const std::size_t iw = std::size_t(m.w + 1);
    for (int y = 0; y < m.h; ++y) {
        std::uint64_t row = 0;
        for (int x = 0; x < m.w; ++x) {
            row += l[std::size_t(y) * std::size_t(m.w) + std::size_t(x)];
            in[std::size_t(y + 1) * iw + std::size_t(x + 1)] = in[std::size_t(y) * iw + std::size_t(x + 1)] + row;
        }
    }
    m.ink.assign(l.size(), 0);
    const int r = 20;
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            const int x0 = std::max(0, x - r), x1 = std::min(m.w, x + r + 1), y0 = std::max(0, y - r),
                      y1 = std::min(m.h, y + r + 1);
            const double mean =
                double(in[std::size_t(y1) * iw + std::size_t(x1)] - in[std::size_t(y0) * iw + std::size_t(x1)] -
                       in[std::size_t(y1) * iw + std::size_t(x0)] + in[std::size_t(y0) * iw + std::size_t(x0)]) /
                double((x1 - x0) * (y1 - y0));
            const double v = l[std::size_t(y) * std::size_t(m.w) + std::size_t(x)];
            m.ink[std::size_t(y) * std::size_t(m.w) + std::size_t(x)] = v < mean * 0.88 && v < mean - 16 ? 1 : 0;
        }
    return m;
}

// One traced baseline: the bottoms of its letters along it.
struct TBaseline {
    std::vector<TPt> points;
};

// Baselines of the text lines of an ink map: letters are the connected
// parts of ink of a letter's size (height within half and twice the median
// height, weighted by area); a letter joins the line whose last letter lies at most two
// letter heights before it with a bottom within half a letter height
// (of the straight course of its last letters, so it may bend); the line's baseline points
// are the medians of its letters' bottoms over every five letters, so
// descenders do not count.  Lines of fewer than 15 letters are left out.
inline std::vector<TBaseline> TraceBaselines(const TInkMap& m)
{
    struct TBox {
        int x0, y0, x1, y1;
    };
    std::vector<TBox> boxes;
    std::vector<std::uint8_t> seen(m.ink.size(), 0);
    std::vector<int> stack;
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            const std::size_t i0 = std::size_t(y) * std::size_t(m.w) + std::size_t(x);
            if (!m.ink[i0] || seen[i0])
                continue;
            TBox b{x, y, x, y};
            std::size_t area = 0;
            stack.assign(1, int(i0));
            seen[i0] = 1;
            while (!stack.empty()) {
                const int i = stack.back();
                stack.pop_back();
                ++area;
                const int cx = i % m.w, cy = i / m.w;
                b.x0 = std::min(b.x0, cx);
                b.x1 = std::max(b.x1, cx);
                b.y0 = std::min(b.y0, cy);
                b.y1 = std::max(b.y1, cy);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = cx + dx, ny = cy + dy;
                        if (nx < 0 || ny < 0 || nx >= m.w || ny >= m.h)
                            continue;
                        const std::size_t j = std::size_t(ny) * std::size_t(m.w) + std::size_t(nx);
                        if (m.ink[j] && !seen[j]) {
                            seen[j] = 1;
                            stack.push_back(int(j));
                        }
                    }
            }
            // not a letter: a speck, or a dark area (a surround, the fill
            // of a remapped page's corner) far larger than any letter
            if (area >= 6 && b.y1 - b.y0 >= 3 && b.y1 - b.y0 < m.h / 10 && b.x1 - b.x0 < m.w / 10)
                boxes.push_back(b);
        }
    if (boxes.empty())
        return {};
    // the letters' height: the median height of the ink's parts weighted by
    // their box area, so that specks of noise (many, small) do not set it
    std::vector<std::pair<int, double>> heights;
    double totalArea = 0;
    for (const TBox& b : boxes) {
        const double a = double(b.y1 - b.y0 + 1) * double(b.x1 - b.x0 + 1);
        heights.push_back({b.y1 - b.y0 + 1, a});
        totalArea += a;
    }
    std::sort(heights.begin(), heights.end());
    double hm = heights.back().first, seenArea = 0;
    for (const auto& [bh, a] : heights)
        if ((seenArea += a) >= totalArea / 2) {
            hm = bh;
            break;
        }
    std::vector<TBox> letters;
    for (const TBox& b : boxes) {
        const int bh = b.y1 - b.y0 + 1, bw = b.x1 - b.x0 + 1;
        if (bh >= 0.5 * hm && bh <= 2.0 * hm && bw <= 3 * hm)
            letters.push_back(b);
    }
    std::sort(letters.begin(), letters.end(), [](const TBox& a, const TBox& b) { return a.x0 < b.x0; });
    struct TLine {
        std::vector<TPt> bottoms; // centre x, bottom y
        double lastX = 0;
    };
    std::vector<TLine> lines;
    for (const TBox& b : letters) {
        const double cx = 0.5 * (b.x0 + b.x1), by = b.y1 + 0.5;
        TLine* best = nullptr;
        double bestD = 1e300;
        for (TLine& l : lines) {
            if (b.x0 - l.lastX > 3 * hm || b.x0 < l.lastX - hm)
                continue;
            // the line's course so far: the straight fit through its last
            // eight bottoms, read at this letter
            const std::size_t from = l.bottoms.size() > 8 ? l.bottoms.size() - 8 : 0;
            double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (std::size_t k = from; k < l.bottoms.size(); ++k) {
                n += 1;
                sx += l.bottoms[k].x;
                sy += l.bottoms[k].y;
                sxx += l.bottoms[k].x * l.bottoms[k].x;
                sxy += l.bottoms[k].x * l.bottoms[k].y;
            }
            const double var = sxx - sx * sx / n;
            const double slope = n >= 3 && var > hm * hm ? std::clamp((sxy - sx * sy / n) / var, -0.5, 0.5) : 0.0;
            const double d = std::abs(by - (sy / n + slope * (cx - sx / n)));
            if (d < hm / 2 && d < bestD) {
                bestD = d;
                best = &l;
            }
        }
        if (!best) {
            lines.push_back({});
            best = &lines.back();
        }
        best->bottoms.push_back({cx, by});
        best->lastX = std::max(best->lastX, double(b.x1));
    }
    std::vector<TBaseline> out;
    for (const TLine& l : lines) {
        if (l.bottoms.size() < 15)
            continue;
        TBaseline bl;
        for (std::size_t k = 0; k + 5 <= l.bottoms.size(); k += 5) {
            std::vector<double> ys, xs;
            for (std::size_t j = k; j < k + 5; ++j) {
                ys.push_back(l.bottoms[j].y);
                xs.push_back(l.bottoms[j].x);
            }
            std::sort(ys.begin(), ys.end());
            std::sort(xs.begin(), xs.end());
            bl.points.push_back({xs[2], ys[2]});
        }
        out.push_back(bl);
    }
    return out;
}

// The straight least-squares fit of the points that use marks: y = a x + b.
inline void FitLine(const std::vector<TPt>& pts, const std::vector<bool>& use, double& a, double& b)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (!use[i])
            continue;
        n += 1;
        sx += pts[i].x;
        sy += pts[i].y;
        sxx += pts[i].x * pts[i].x;
        sxy += pts[i].x * pts[i].y;
    }
    const double var = sxx - sx * sx / n;
    a = var > 0 ? (sxy - sx * sy / n) / var : 0;
    b = (sy - a * sx) / n;
}

// The spread of a baseline: the RMS of its y positions about their straight
// fit.  A point whose letters sit apart from the line (a run of old-style
// figures at a line's start, a word in another type) is left out of the fit
// and the spread: one in ten at most (one on a short line), those more
// than a pixel and three
// times the median distance off the first fit.
inline double Spread(const TBaseline& b)
{
    const std::size_t n = b.points.size();
    std::vector<bool> use(n, true);
    double slope = 0, icpt = 0;
    FitLine(b.points, use, slope, icpt);
    std::vector<std::pair<double, std::size_t>> off;
    for (std::size_t i = 0; i < n; ++i)
        off.push_back({std::abs(b.points[i].y - (slope * b.points[i].x + icpt)), i});
    std::vector<std::pair<double, std::size_t>> sorted = off;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[n / 2].first;
    for (std::size_t k = 0; k < std::max<std::size_t>(1, n / 10); ++k) {
        const auto& [d, i] = sorted[n - 1 - k];
        if (d > 1.0 && d > 3 * median)
            use[i] = false;
    }
    FitLine(b.points, use, slope, icpt);
    double sum = 0, m = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (use[i]) {
            const double e = b.points[i].y - (slope * b.points[i].x + icpt);
            sum += e * e;
            m += 1;
        }
    return std::sqrt(sum / m);
}

// The mean spread of the page's baselines and how many there are.
struct TSpread {
    double mean = 0;
    int lines = 0;
};
inline TSpread PageSpread(const TVelDIB& page, bool transposed)
{
    TSpread s;
    for (const TBaseline& b : TraceBaselines(InkMap(page, transposed))) {
        s.mean += Spread(b);
        ++s.lines;
    }
    if (s.lines)
        s.mean /= s.lines;
    return s;
}

} // namespace straightness
