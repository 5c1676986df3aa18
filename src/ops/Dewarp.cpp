#include "ops/Dewarp.h"

#include "ops/PageAnalysis.h"

#include "ops/CpuFeatures.h"
#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"
#include "ops/QbicKernels.h"
#include "ops/Skew.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <numeric>
#include <optional>

namespace
{

// ---------------------------------------------------------------------------
// Tuning values, each with its reason

// The analysis runs on a copy of about this many pixels along the long side:
// an x-height of 8 pixels or more on a page of ordinary print, and a second
// or less for the whole analysis.
constexpr double kAnalysisLongSide = 1000.0;
// Strips the ink profiles are taken in, across the page: narrow enough that a
// line bent near a gutter is nearly straight within one, wide enough that a
// strip holds a few letters of every line.
constexpr int kStrips = 36;
// B-spline segments of the surface over a whole page's lines.
constexpr int kSegments = 8;
// A profile peak counts as a line when at least this share of its strip is
// ink on its middle row (a line of text is a fifth to a half ink there).
constexpr double kMinLineInk = 0.06;
// ... and the profile falls to below this share of the peak between lines,
// so a picture's shading or a tone's texture makes no line.
constexpr double kMaxValleyShare = 0.55;
// A rule crossing the lines is almost solid ink along its strip, and thin.
constexpr double kMinRuleInk = 0.55;
// A rule's next point lies within this many pixels (of the analysis copy)
// of where its course so far predicts.
constexpr double kRuleReach = 3.0;
// A traced line counts when it spans this share of the strips at least; a
// rule crossing the lines must span this share of the page.
constexpr double kMinLineStrips = 0.2;
constexpr double kMinRuleSpan = 0.3;
// Fewer lines than this give nothing to go by.
constexpr int kMinLines = 3;
// A page whose fitted lines deviate from straight by less than this many
// pixels is flat: resampling it would blur it for nothing.
constexpr double kFlatBend = 1.0;
// ... and so is a page whose traced lines lie within this RMS distance of
// their own straight fits: the surface may sway between a few straight
// frames, the frames themselves say the page is flat.
constexpr double kMinLineBend = 0.5;
// Rules crossing the lines are used when they fit their surface within
// this many pixels of the analysis copy (and one more): straight rules fit
// to a fraction of a pixel, a chain that jumped between two does not.
constexpr double kMaxRuleResidual = 1.0;
// With this many lines or more the fit is as sure as its residual says.
constexpr double kLinesForFullConfidence = 10.0;
// The traced points must agree with the model: their RMS distance from it,
// as a share of the line pitch, stays below this, or the lines were not lines.
constexpr double kMaxResidualShare = 0.2;
// The map must keep every small square of the page a square-ish area the
// same way round: the Jacobian's determinant stays above this (no fold), and
// the displacement across the lines changes by at most this much per pixel
// along them (no tear of a line into a slope of more than 45 degrees).
constexpr double kMinJacobian = 0.25;
constexpr double kMaxSlope = 1.0;
// Four page corners are used when the page is a quadrilateral (its area
// fills this share of the quadrilateral of its corners), covers this share
// of the photograph and is not already a rectangle up to this share of its
// diagonal (a straight scan with a surround is the border's business).
constexpr double kQuadFill = 0.93;
constexpr double kMinPageShare = 0.2;
constexpr double kMinPerspective = 0.01;
constexpr double kQuadLongSide = 700.0;
// A side of the page is straight when this share of its edge points lies
// within 2 pixels of its line.
constexpr double kStraightSideShare = 0.9;
// The map is computed exactly on a grid of this step and interpolated
// between: the model is smooth, so the interpolation is off by far less
// than a hundredth of a pixel.
constexpr int kGridStep = 16;
// Source positions are kept within this many pixels of the page, so the
// fixed-point steps of the remap cannot overflow.
constexpr double kFarOff = 1e6;
// The result may be at most this many times the page's area.
constexpr double kMaxGrowth = 2.0;

using TPointD = TDewarpModel::TPointD;

// ---------------------------------------------------------------------------
// Small linear algebra

// Solves the symmetric positive definite n x n system a x = b in place
// (Cholesky); false when a is not positive definite.
bool SolveSpd(std::vector<double>& a, std::vector<double>& b, int n)
{
    for (int j = 0; j < n; ++j) {
        double d = a[std::size_t(j * n + j)];
        for (int k = 0; k < j; ++k)
            d -= a[std::size_t(j * n + k)] * a[std::size_t(j * n + k)];
        if (!(d > 0))
            return false;
        d = std::sqrt(d);
        a[std::size_t(j * n + j)] = d;
        for (int i = j + 1; i < n; ++i) {
            double s = a[std::size_t(i * n + j)];
            for (int k = 0; k < j; ++k)
                s -= a[std::size_t(i * n + k)] * a[std::size_t(j * n + k)];
            a[std::size_t(i * n + j)] = s / d;
        }
    }
    for (int i = 0; i < n; ++i) {
        double s = b[std::size_t(i)];
        for (int k = 0; k < i; ++k)
            s -= a[std::size_t(i * n + k)] * b[std::size_t(k)];
        b[std::size_t(i)] = s / a[std::size_t(i * n + i)];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = b[std::size_t(i)];
        for (int k = i + 1; k < n; ++k)
            s -= a[std::size_t(k * n + i)] * b[std::size_t(k)];
        b[std::size_t(i)] = s / a[std::size_t(i * n + i)];
    }
    return true;
}

// Solves the general n x n system by Gaussian elimination with partial
// pivoting; false when it is singular.
bool SolveGeneral(std::vector<double> a, std::vector<double>& b, int n)
{
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::abs(a[std::size_t(r * n + c)]) > std::abs(a[std::size_t(p * n + c)]))
                p = r;
        if (std::abs(a[std::size_t(p * n + c)]) < 1e-12)
            return false;
        for (int k = 0; k < n; ++k)
            std::swap(a[std::size_t(c * n + k)], a[std::size_t(p * n + k)]);
        std::swap(b[std::size_t(c)], b[std::size_t(p)]);
        for (int r = c + 1; r < n; ++r) {
            const double f = a[std::size_t(r * n + c)] / a[std::size_t(c * n + c)];
            for (int k = c; k < n; ++k)
                a[std::size_t(r * n + k)] -= f * a[std::size_t(c * n + k)];
            b[std::size_t(r)] -= f * b[std::size_t(c)];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double s = b[std::size_t(r)];
        for (int k = r + 1; k < n; ++k)
            s -= a[std::size_t(r * n + k)] * b[std::size_t(k)];
        b[std::size_t(r)] = s / a[std::size_t(r * n + r)];
    }
    return true;
}

// The homography taking from[k] to to[k], k = 0..3 (row-major, h[8] = 1).
bool Homography(const TPointD from[4], const TPointD to[4], double h[9])
{
    std::vector<double> a(64, 0.0), b(8, 0.0);
    for (int k = 0; k < 4; ++k) {
        const double x = from[k].x, y = from[k].y, u = to[k].x, v = to[k].y;
        const double r0[8] = {x, y, 1, 0, 0, 0, -u * x, -u * y};
        const double r1[8] = {0, 0, 0, x, y, 1, -v * x, -v * y};
        std::copy(r0, r0 + 8, a.begin() + 16 * k);
        std::copy(r1, r1 + 8, a.begin() + 16 * k + 8);
        b[std::size_t(2 * k)] = u;
        b[std::size_t(2 * k + 1)] = v;
    }
    if (!SolveGeneral(a, b, 8))
        return false;
    std::copy(b.begin(), b.end(), h);
    h[8] = 1;
    return true;
}

TPointD ApplyH(const double h[9], double x, double y)
{
    const double w = h[6] * x + h[7] * y + h[8];
    return {(h[0] * x + h[1] * y + h[2]) / w, (h[3] * x + h[4] * y + h[5]) / w};
}

// ---------------------------------------------------------------------------
// The reduced gray copy and its ink

struct TGray {
    int w = 0, h = 0;
    std::vector<std::uint8_t> v;
    std::uint8_t At(int x, int y) const { return v[std::size_t(y) * std::size_t(w) + std::size_t(x)]; }
};

// The page's luma averaged over factor x factor blocks.
TGray ReduceGray(const TVelDIB& page, int factor)
{
    const int W = page.Width(), H = page.Height();
    TGray g;
    g.w = (W + factor - 1) / factor;
    g.h = (H + factor - 1) / factor;
    g.v.assign(std::size_t(g.w) * std::size_t(g.h), 0);
    const auto rows = ReadRows(page);
    ParallelRows(g.h, [&](int first, int last) {
        std::vector<std::uint32_t> sum(static_cast<std::size_t>(g.w));
        for (int gy = first; gy < last; ++gy) {
            std::fill(sum.begin(), sum.end(), 0);
            const int y0 = gy * factor, y1 = std::min(H, y0 + factor);
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* p = rows[std::size_t(y)];
                for (int gx = 0, x = 0; gx < g.w; ++gx) {
                    std::uint32_t s = 0;
                    for (const int x1 = std::min(W, x + factor); x < x1; ++x, p += 3)
                        s += std::uint32_t(LumaRGB(p[2], p[1], p[0]));
                    sum[std::size_t(gx)] += s;
                }
            }
            std::uint8_t* out = g.v.data() + std::size_t(gy) * std::size_t(g.w);
            for (int gx = 0; gx < g.w; ++gx) {
                const std::uint32_t n = std::uint32_t((y1 - y0) * (std::min(W, (gx + 1) * factor) - gx * factor));
                out[gx] = std::uint8_t(sum[std::size_t(gx)] / n);
            }
        }
    });
    return g;
}

// Bilinear sample of the gray copy at (x, y) (pixel centres at whole
// numbers), 255 outside.
double GrayAt(const TGray& g, double x, double y)
{
    if (!(x >= 0 && y >= 0 && x <= g.w - 1 && y <= g.h - 1))
        return 255;
    const int x0 = std::min(int(x), std::max(0, g.w - 2)), y0 = std::min(int(y), std::max(0, g.h - 2));
    const int x1 = std::min(x0 + 1, g.w - 1), y1 = std::min(y0 + 1, g.h - 1);
    const double fx = x - x0, fy = y - y0;
    const double top = g.At(x0, y0) * (1 - fx) + g.At(x1, y0) * fx;
    const double bottom = g.At(x0, y1) * (1 - fx) + g.At(x1, y1) * fx;
    return top * (1 - fy) + bottom * fy;
}

// Ink by an adaptive threshold: darker than the mean of the surrounding
// window by a tenth of it (and by 12 levels at least), so uneven lighting,
// a photograph's shading and a yellowed paper leave the print alone.
struct TInk {
    int w = 0, h = 0;
    std::vector<std::uint8_t> v;
    bool At(int x, int y) const { return v[std::size_t(y) * std::size_t(w) + std::size_t(x)] != 0; }
};

TInk InkOf(const TGray& g)
{
    TInk ink;
    ink.w = g.w;
    ink.h = g.h;
    ink.v.assign(g.v.size(), 0);
    const int r = std::max(6, std::max(g.w, g.h) / 50);
    std::vector<std::uint64_t> integral(std::size_t(g.w + 1) * std::size_t(g.h + 1), 0);
    const std::size_t iw = std::size_t(g.w + 1);
    for (int y = 0; y < g.h; ++y) {
        std::uint64_t row = 0;
        for (int x = 0; x < g.w; ++x) {
            row += g.At(x, y);
            integral[std::size_t(y + 1) * iw + std::size_t(x + 1)] =
                integral[std::size_t(y) * iw + std::size_t(x + 1)] + row;
        }
    }
    for (int y = 0; y < g.h; ++y) {
        const int y0 = std::max(0, y - r), y1 = std::min(g.h, y + r + 1);
        for (int x = 0; x < g.w; ++x) {
            const int x0 = std::max(0, x - r), x1 = std::min(g.w, x + r + 1);
            const std::uint64_t s =
                integral[std::size_t(y1) * iw + std::size_t(x1)] - integral[std::size_t(y0) * iw + std::size_t(x1)] -
                integral[std::size_t(y1) * iw + std::size_t(x0)] + integral[std::size_t(y0) * iw + std::size_t(x0)];
            const double mean = double(s) / double((y1 - y0) * (x1 - x0));
            ink.v[std::size_t(y) * std::size_t(g.w) + std::size_t(x)] =
                g.At(x, y) < mean - std::max(12.0, 0.1 * mean) ? 1 : 0;
        }
    }
    return ink;
}

TInk Transposed(const TInk& in)
{
    TInk t;
    t.w = in.h;
    t.h = in.w;
    t.v.assign(in.v.size(), 0);
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x)
            t.v[std::size_t(x) * std::size_t(t.w) + std::size_t(y)] =
                in.v[std::size_t(y) * std::size_t(in.w) + std::size_t(x)];
    return t;
}

// ---------------------------------------------------------------------------
// The page's four corners

struct TPageQuad {
    TPointD c[4]; // top-left, top-right, bottom-right, bottom-left
};

// Otsu's threshold of a histogram.
int Otsu(const std::array<std::uint64_t, 256>& hist)
{
    std::uint64_t total = 0, sum = 0;
    for (int v = 0; v < 256; ++v) {
        total += hist[std::size_t(v)];
        sum += std::uint64_t(v) * hist[std::size_t(v)];
    }
    double best = -1;
    int t = 128;
    std::uint64_t w0 = 0, s0 = 0;
    for (int v = 0; v < 255; ++v) {
        w0 += hist[std::size_t(v)];
        s0 += std::uint64_t(v) * hist[std::size_t(v)];
        if (w0 == 0 || w0 == total)
            continue;
        const double m0 = double(s0) / double(w0), m1 = double(sum - s0) / double(total - w0);
        const double between = double(w0) * double(total - w0) * (m0 - m1) * (m0 - m1);
        if (between > best) {
            best = between;
            t = v + 1;
        }
    }
    return t;
}

// Line a x + b through points (t, s) (s = a t + b), least squares, points
// further than 2 units dropped once; false when too few points lie on it.
bool FitSide(const std::vector<TPointD>& pts, double& a, double& b)
{
    std::vector<std::uint8_t> use(pts.size(), 1);
    for (int pass = 0; pass < 2; ++pass) {
        double n = 0, st = 0, ss = 0, stt = 0, sts = 0;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            if (!use[i])
                continue;
            n += 1;
            st += pts[i].x;
            ss += pts[i].y;
            stt += pts[i].x * pts[i].x;
            sts += pts[i].x * pts[i].y;
        }
        const double var = stt - st * st / std::max(1.0, n);
        if (n < 5 || var <= 0)
            return false;
        a = (sts - st * ss / n) / var;
        b = (ss - a * st) / n;
        for (std::size_t i = 0; i < pts.size(); ++i)
            use[i] = std::abs(pts[i].y - (a * pts[i].x + b)) <= 2.0 ? 1 : 0;
    }
    // the side must be straight: nearly all its edge points on the line (a
    // curled sheet's or a book's bowed edge is no side of a quadrilateral)
    const std::size_t on = std::size_t(std::count(use.begin(), use.end(), std::uint8_t(1)));
    return double(on) >= kStraightSideShare * double(pts.size());
}

// The page as a light quadrilateral on a darker background, in the gray
// copy's pixels; nothing when the page is not one (it touches the edges of
// the photograph, fills it, is too small or not four-sided).
std::optional<TPageQuad> FindPageQuad(const TGray& g)
{
    std::array<std::uint64_t, 256> hist{};
    for (std::uint8_t v : g.v)
        ++hist[v];
    const int t = Otsu(hist);
    const int w = g.w, h = g.h;
    std::vector<std::int32_t> label(g.v.size(), -1);
    std::vector<int> stack;
    int bestLabel = -1;
    std::size_t bestArea = 0;
    int next = 0;
    for (int y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0) {
            const std::size_t i0 = std::size_t(y0) * std::size_t(w) + std::size_t(x0);
            if (label[i0] >= 0 || g.v[i0] < t)
                continue;
            std::size_t area = 0;
            stack.assign(1, int(i0));
            label[i0] = next;
            while (!stack.empty()) {
                const int i = stack.back();
                stack.pop_back();
                ++area;
                const int x = i % w, y = i / w;
                const int nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
                for (const auto& q : nb) {
                    if (q[0] < 0 || q[0] >= w || q[1] < 0 || q[1] >= h)
                        continue;
                    const std::size_t j = std::size_t(q[1]) * std::size_t(w) + std::size_t(q[0]);
                    if (label[j] < 0 && g.v[j] >= t) {
                        label[j] = next;
                        stack.push_back(int(j));
                    }
                }
            }
            if (area > bestArea) {
                bestArea = area;
                bestLabel = next;
            }
            ++next;
        }
    if (bestLabel < 0 || double(bestArea) < kMinPageShare * w * h)
        return std::nullopt;
    // the page must lie on the background: it touches the photograph's edge
    // along a small part of it at most
    int onEdge = 0;
    for (int x = 0; x < w; ++x)
        onEdge += (label[std::size_t(x)] == bestLabel) +
                  (label[std::size_t(h - 1) * std::size_t(w) + std::size_t(x)] == bestLabel);
    for (int y = 0; y < h; ++y)
        onEdge += (label[std::size_t(y) * std::size_t(w)] == bestLabel) +
                  (label[std::size_t(y) * std::size_t(w) + std::size_t(w - 1)] == bestLabel);
    if (onEdge * 20 > 2 * (w + h))
        return std::nullopt;
    // the extreme points along the diagonals are the corners
    double best[4] = {1e300, -1e300, -1e300, 1e300};
    TPointD corner[4];
    std::vector<int> left(std::size_t(h), -1), right(std::size_t(h), -1), top(std::size_t(w), -1),
        bottom(std::size_t(w), -1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (label[std::size_t(y) * std::size_t(w) + std::size_t(x)] != bestLabel)
                continue;
            if (left[std::size_t(y)] < 0)
                left[std::size_t(y)] = x;
            right[std::size_t(y)] = x;
            if (top[std::size_t(x)] < 0)
                top[std::size_t(x)] = y;
            bottom[std::size_t(x)] = y;
            const double s = x + y, d = x - y;
            if (s < best[0]) {
                best[0] = s;
                corner[0] = {double(x), double(y)};
            }
            if (d > best[1]) {
                best[1] = d;
                corner[1] = {double(x), double(y)};
            }
            if (s > best[2]) {
                best[2] = s;
                corner[2] = {double(x), double(y)};
            }
            if (d < best[3]) {
                best[3] = d;
                corner[3] = {double(x), double(y)};
            }
        }
    // each side fitted to its edge points between the corners (the inner
    // four fifths), the corners as the crossings of the sides
    auto inner = [](double a, double b, double t) { return t > a + 0.1 * (b - a) && t < b - 0.1 * (b - a); };
    std::vector<TPointD> topPts, bottomPts, leftPts, rightPts;
    for (int x = 0; x < w; ++x) {
        if (top[std::size_t(x)] < 0)
            continue;
        if (inner(corner[0].x, corner[1].x, x))
            topPts.push_back({double(x), top[std::size_t(x)] - 0.5});
        if (inner(corner[3].x, corner[2].x, x))
            bottomPts.push_back({double(x), bottom[std::size_t(x)] + 0.5});
    }
    for (int y = 0; y < h; ++y) {
        if (left[std::size_t(y)] < 0)
            continue;
        if (inner(corner[0].y, corner[3].y, y))
            leftPts.push_back({double(y), left[std::size_t(y)] - 0.5});
        if (inner(corner[1].y, corner[2].y, y))
            rightPts.push_back({double(y), right[std::size_t(y)] + 0.5});
    }
    double ta, tb, ba, bb, la, lb, ra, rb;
    if (!FitSide(topPts, ta, tb) || !FitSide(bottomPts, ba, bb) || !FitSide(leftPts, la, lb) ||
        !FitSide(rightPts, ra, rb))
        return std::nullopt;
    // y = a x + b (top, bottom) meets x = c y + d (left, right)
    auto cross = [](double a, double b, double c, double d) -> TPointD {
        const double y = (a * d + b) / (1 - a * c);
        return {c * y + d, y};
    };
    TPageQuad q;
    q.c[0] = cross(ta, tb, la, lb);
    q.c[1] = cross(ta, tb, ra, rb);
    q.c[2] = cross(ba, bb, ra, rb);
    q.c[3] = cross(ba, bb, la, lb);
    double area = 0;
    for (int k = 0; k < 4; ++k) {
        const TPointD& p = q.c[k];
        const TPointD& n = q.c[(k + 1) % 4];
        area += p.x * n.y - n.x * p.y;
    }
    area = std::abs(area) / 2;
    // the page's area with its print: the span of each row
    double filled = 0;
    for (int y = 0; y < h; ++y)
        if (left[std::size_t(y)] >= 0)
            filled += right[std::size_t(y)] - left[std::size_t(y)] + 1;
    if (!(area > 0) || filled < kQuadFill * area || filled > area / kQuadFill)
        return std::nullopt;
    return q;
}

// How far the quadrilateral is from a rectangle: the largest distance of a
// corner from the rectangle of the same middle, turn and mean sides, as a
// share of the diagonal.
double NonRectangularity(const TPageQuad& q)
{
    const double top = std::hypot(q.c[1].x - q.c[0].x, q.c[1].y - q.c[0].y);
    const double bottom = std::hypot(q.c[2].x - q.c[3].x, q.c[2].y - q.c[3].y);
    const double left = std::hypot(q.c[3].x - q.c[0].x, q.c[3].y - q.c[0].y);
    const double right = std::hypot(q.c[2].x - q.c[1].x, q.c[2].y - q.c[1].y);
    const double w = (top + bottom) / 2, h = (left + right) / 2;
    const double angle =
        std::atan2(q.c[1].y - q.c[0].y + q.c[2].y - q.c[3].y, q.c[1].x - q.c[0].x + q.c[2].x - q.c[3].x);
    const double cx = (q.c[0].x + q.c[1].x + q.c[2].x + q.c[3].x) / 4,
                 cy = (q.c[0].y + q.c[1].y + q.c[2].y + q.c[3].y) / 4;
    const double ca = std::cos(angle), sa = std::sin(angle);
    const double rx[4] = {-w / 2, w / 2, w / 2, -w / 2}, ry[4] = {-h / 2, -h / 2, h / 2, h / 2};
    double worst = 0;
    for (int k = 0; k < 4; ++k) {
        const double x = cx + ca * rx[k] - sa * ry[k], y = cy + sa * rx[k] + ca * ry[k];
        worst = std::max(worst, std::hypot(q.c[k].x - x, q.c[k].y - y));
    }
    return worst / std::hypot(w, h);
}

// ---------------------------------------------------------------------------
// Tracing lines

struct TChain {
    std::vector<double> a, b; // along the lines, across them
    double level = 0;         // the fitted line's place across in the result
};

// The pitch of the lines: the lag of the highest peak of the profiles'
// autocorrelation after its first fall below zero; 0 when there is none.
int LinePitch(const std::vector<std::vector<float>>& profiles, int h)
{
    // a page holds a dozen lines at least where it holds any
    const int maxLag = std::max(4, std::min(h / 12, 300));
    std::vector<double> ac(std::size_t(maxLag + 1), 0.0);
    for (const auto& p : profiles) {
        double mean = 0;
        for (float v : p)
            mean += v;
        mean /= std::max(1, h);
        for (int lag = 0; lag <= maxLag; ++lag) {
            double s = 0;
            for (int y = 0; y + lag < h; ++y)
                s += (p[std::size_t(y)] - mean) * (p[std::size_t(y + lag)] - mean);
            ac[std::size_t(lag)] += s;
        }
    }
    if (!(ac[0] > 0))
        return 0;
    int lag = 1;
    while (lag <= maxLag && ac[std::size_t(lag)] > 0)
        ++lag;
    int best = 0;
    double bestV = 0;
    for (; lag <= maxLag; ++lag)
        if (ac[std::size_t(lag)] > bestV) {
            bestV = ac[std::size_t(lag)];
            best = lag;
        }
    return bestV > 0.05 * ac[0] ? best : 0;
}

struct TPeak {
    double y;
    bool used = false;
};

// Traces lines that run along x in the ink map: peaks of each strip's row
// profile, chained from strip to strip.  rules: only thin, nearly solid
// lines.  Returns chains in the map's pixels; pitchOut gets the line pitch
// (knownPitch, when the map's pitch was found before).
std::vector<TChain> TraceLines(const TInk& ink, bool rules, int& pitchOut, int knownPitch = -1)
{
    const int w = ink.w, h = ink.h;
    const int strips = std::min(kStrips, std::max(4, w / 8));
    const double sw = double(w) / strips;
    std::vector<std::vector<float>> prof(std::size_t(strips), std::vector<float>(std::size_t(h), 0.0f));
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = ink.v.data() + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x)
            if (row[x])
                prof[std::size_t(std::min(strips - 1, int(x / sw)))][std::size_t(y)] += 1.0f;
    }
    int pitch = knownPitch >= 0 ? knownPitch : LinePitch(prof, h);
    pitchOut = pitch;
    if (pitch == 0)
        pitch = std::max(6, h / 40);
    const int r = std::max(2, int(std::lround(0.4 * pitch)));
    std::vector<std::vector<TPeak>> peaks(static_cast<std::size_t>(strips));
    std::vector<float> sm(static_cast<std::size_t>(h));
    for (int s = 0; s < strips; ++s) {
        const std::vector<float>& p = prof[std::size_t(s)];
        for (int y = 0; y < h; ++y)
            sm[std::size_t(y)] = 0.25f * p[std::size_t(std::max(0, y - 1))] + 0.5f * p[std::size_t(y)] +
                                 0.25f * p[std::size_t(std::min(h - 1, y + 1))];
        const double width = std::floor((s + 1) * sw) - std::floor(s * sw);
        const double minInk = (rules ? kMinRuleInk : kMinLineInk) * width;
        // (one row more either way: the band edges are read a row outside)
        for (int y = r + 1; y + r + 1 < h; ++y) {
            const float v = sm[std::size_t(y)];
            if (v < minInk)
                continue;
            bool isTop = true;
            float lo = v;
            for (int d = -r; d <= r && isTop; ++d) {
                const float u = sm[std::size_t(y + d)];
                if (u > v || (u == v && d < 0))
                    isTop = false;
                lo = std::min(lo, u);
            }
            if (!isTop || lo > kMaxValleyShare * v)
                continue;
            // a rule is thin: its half-height band is a few rows
            int band = 0;
            for (int d = -r; d <= r; ++d)
                band += sm[std::size_t(y + d)] >= 0.5f * v ? 1 : 0;
            if (rules && band > std::max(4, pitch / 3))
                continue;
            // the middle of the band where the profile stands above half
            // its height over the valley: the x-height band of a text line,
            // which the sparse ascenders and descenders beside it cannot move
            const double halfLevel = lo + 0.5 * (v - lo);
            int t0 = y, t1 = y;
            while (t0 > y - r && sm[std::size_t(t0 - 1)] >= halfLevel)
                --t0;
            while (t1 < y + r && sm[std::size_t(t1 + 1)] >= halfLevel)
                ++t1;
            auto cross = [&](int inside, int outside) {
                const double a = sm[std::size_t(inside)], b = sm[std::size_t(outside)];
                return inside + (outside - inside) * (a - halfLevel) / std::max(1e-6, a - b);
            };
            const double top = cross(t0, t0 - 1), bottom = cross(t1, t1 + 1);
            peaks[std::size_t(s)].push_back({0.5 * (top + bottom)});
        }
    }
    // chaining: each open chain predicts its next point from its last two
    struct TOpen {
        TChain c;
        int last = 0;
        double slope = 0;
        bool open = true;
    };
    std::vector<TOpen> open;
    // a rule runs straight on: a step of more than a few pixels between
    // strips is another rule (the next panel's border across a gutter)
    const double reach = rules ? std::clamp(0.3 * pitch, 1.5, kRuleReach) : std::max(1.5, 0.3 * pitch);
    for (int s = 0; s < strips; ++s) {
        const double x = (s + 0.5) * sw;
        struct TPair {
            double d;
            std::size_t chain, peak;
        };
        std::vector<TPair> pairs;
        for (std::size_t k = 0; k < open.size(); ++k) {
            TOpen& o = open[k];
            if (!o.open)
                continue;
            if (s - o.last > 2) {
                o.open = false;
                continue;
            }
            const double pred = o.c.b.back() + o.slope * (x - o.c.a.back());
            for (std::size_t i = 0; i < peaks[std::size_t(s)].size(); ++i) {
                const double d = std::abs(peaks[std::size_t(s)][i].y - pred);
                if (d < reach)
                    pairs.push_back({d, k, i});
            }
        }
        std::sort(pairs.begin(), pairs.end(), [](const TPair& l, const TPair& rr) { return l.d < rr.d; });
        std::vector<std::uint8_t> taken(open.size(), 0);
        for (const TPair& pr : pairs) {
            TPeak& pk = peaks[std::size_t(s)][pr.peak];
            if (pk.used || taken[pr.chain])
                continue;
            pk.used = true;
            taken[pr.chain] = 1;
            TOpen& o = open[pr.chain];
            const double slope = (pk.y - o.c.b.back()) / (x - o.c.a.back());
            o.slope = o.c.a.size() == 1 ? slope : 0.5 * (o.slope + slope);
            o.c.a.push_back(x);
            o.c.b.push_back(pk.y);
            o.last = s;
        }
        for (TPeak& pk : peaks[std::size_t(s)])
            if (!pk.used) {
                TOpen o;
                o.c.a.push_back(x);
                o.c.b.push_back(pk.y);
                o.last = s;
                open.push_back(std::move(o));
            }
    }
    std::vector<TChain> out;
    const std::size_t minPoints = std::size_t(std::max(4, int(std::ceil(kMinLineStrips * strips))));
    for (TOpen& o : open) {
        if (o.c.a.size() < minPoints)
            continue;
        if (rules && (o.c.a.back() - o.c.a.front()) < kMinRuleSpan * w)
            continue;
        out.push_back(std::move(o.c));
    }
    return out;
}

// ---------------------------------------------------------------------------
// The surface

void BasisAlong(const TDewarpSurface& s, double along, int& first, double w[4])
{
    const double span = s.a1 - s.a0;
    double t = span > 0 ? (std::clamp(along, s.a0, s.a1) - s.a0) / span * s.segments : 0;
    int seg = std::min(int(t), s.segments - 1);
    seg = std::max(seg, 0);
    const double u = t - seg, u2 = u * u, u3 = u2 * u;
    w[0] = (1 - u) * (1 - u) * (1 - u) / 6;
    w[1] = (3 * u3 - 6 * u2 + 4) / 6;
    w[2] = (-3 * u3 + 3 * u2 + 3 * u + 1) / 6;
    w[3] = u3 / 6;
    first = seg;
}

void BasisAcross(const TDewarpSurface& s, double across, double l[3])
{
    const double span = s.b1 - s.b0;
    const double z = span > 0 ? 2 * (std::clamp(across, s.b0, s.b1) - s.b0) / span - 1 : 0;
    l[0] = 1;
    l[1] = z;
    l[2] = 1.5 * z * z - 0.5;
}

// Fits the displacement across the chains: b = B_k + d(a, B_k) for every
// point of chain k (B_k its place across in the result, first taken as its
// mean place in the source), least squares with the chains' own offsets B_k eliminated,
// smoothed along, points far from the model weighted down.  Returns the RMS residual (-1 when no fit).
double FitSurfaceOnce(std::vector<TChain>& chains, double extentAlong, double margin, TDewarpSurface& s,
                      std::vector<double>& chainRms)
{
    double a0 = 1e300, a1 = -1e300, b0 = 1e300, b1 = -1e300;
    for (const TChain& c : chains) {
        for (std::size_t i = 0; i < c.a.size(); ++i) {
            a0 = std::min(a0, c.a[i]);
            a1 = std::max(a1, c.a[i]);
            b0 = std::min(b0, c.b[i]);
            b1 = std::max(b1, c.b[i]);
        }
    }
    if (chains.empty() || !(a1 > a0))
        return -1;
    // the traced points stand at the strips' middles: the lines reach half
    // a strip further each way, and the surface with them
    s.a0 = a0 - margin;
    s.a1 = a1 + margin;
    s.b0 = b0;
    s.b1 = b1;
    // as many segments as the lines' share of the page allows (kSegments
    // over a whole page: a gutter's bend within them), fewer where few lines
    s.segments = std::clamp(int(std::lround(kSegments * (s.a1 - s.a0) / std::max(1.0, extentAlong))), 1, kSegments);
    const int nChains = int(chains.size());
    s.degree = nChains >= 8 ? 2 : nChains >= 4 ? 1 : 0;
    const int na = s.segments + 3, nb = s.degree + 1, n = na * nb;
    // each chain's place across the lines: the surface is evaluated there,
    // not at each point's own position across (that would let the surface
    // follow every point and straighten nothing)
    std::vector<double> level(chains.size());
    for (std::size_t k = 0; k < chains.size(); ++k)
        level[k] = std::accumulate(chains[k].b.begin(), chains[k].b.end(), 0.0) / double(chains[k].b.size());
    std::vector<std::vector<double>> weights(chains.size());
    for (std::size_t k = 0; k < chains.size(); ++k)
        weights[k].assign(chains[k].a.size(), 1.0);
    s.coef.assign(std::size_t(n), 0.0);
    double rms = -1;
    std::vector<double> row(static_cast<std::size_t>(n)), mean(static_cast<std::size_t>(n));
    for (int iter = 0; iter < 5; ++iter) {
        std::vector<double> A(std::size_t(n * n), 0.0), rhs(std::size_t(n), 0.0);
        double totalW = 0;
        for (std::size_t k = 0; k < chains.size(); ++k) {
            const TChain& c = chains[k];
            const double at = level[k];
            double wsum = 0, ymean = 0;
            std::fill(mean.begin(), mean.end(), 0.0);
            auto basis = [&](std::size_t i) {
                std::fill(row.begin(), row.end(), 0.0);
                int first;
                double wa[4], lb[3];
                BasisAlong(s, c.a[i], first, wa);
                BasisAcross(s, at, lb);
                for (int p = 0; p < 4; ++p)
                    for (int q = 0; q < nb; ++q)
                        row[std::size_t((first + p) * nb + q)] += wa[p] * lb[q];
            };
            for (std::size_t i = 0; i < c.a.size(); ++i) {
                const double wt = weights[k][i];
                if (wt <= 0)
                    continue;
                basis(i);
                for (int j = 0; j < n; ++j)
                    mean[std::size_t(j)] += wt * row[std::size_t(j)];
                ymean += wt * c.b[i];
                wsum += wt;
            }
            if (wsum <= 0)
                continue;
            for (int j = 0; j < n; ++j)
                mean[std::size_t(j)] /= wsum;
            ymean /= wsum;
            for (std::size_t i = 0; i < c.a.size(); ++i) {
                const double wt = weights[k][i];
                if (wt <= 0)
                    continue;
                basis(i);
                for (int j = 0; j < n; ++j)
                    row[std::size_t(j)] -= mean[std::size_t(j)];
                const double y = c.b[i] - ymean;
                for (int j = 0; j < n; ++j) {
                    if (row[std::size_t(j)] == 0)
                        continue;
                    rhs[std::size_t(j)] += wt * row[std::size_t(j)] * y;
                    for (int l = 0; l < n; ++l)
                        A[std::size_t(j * n + l)] += wt * row[std::size_t(j)] * row[std::size_t(l)];
                }
                totalW += wt;
            }
        }
        if (totalW <= 0)
            return -1;
        // smoothness along (second differences of the coefficients) and a
        // whisper of ridge for what the lines cannot say (a shift of all)
        const double smooth = 3e-3 * totalW / na, ridge = 1e-7 * totalW;
        for (int q = 0; q < nb; ++q)
            for (int i = 1; i + 1 < na; ++i) {
                const int idx[3] = {(i - 1) * nb + q, i * nb + q, (i + 1) * nb + q};
                const double c3[3] = {1, -2, 1};
                for (int u = 0; u < 3; ++u)
                    for (int v = 0; v < 3; ++v)
                        A[std::size_t(idx[u] * n + idx[v])] += smooth * c3[u] * c3[v];
            }
        for (int j = 0; j < n; ++j)
            A[std::size_t(j * n + j)] += ridge;
        if (!SolveSpd(A, rhs, n))
            return -1;
        s.coef = rhs;
        // residuals: each chain's points against its own offset
        std::vector<double> absRes;
        double sumSq = 0, sumW = 0;
        std::vector<std::vector<double>> res(chains.size());
        for (std::size_t k = 0; k < chains.size(); ++k) {
            const TChain& c = chains[k];
            double wsum = 0, off = 0;
            res[k].resize(c.a.size());
            for (std::size_t i = 0; i < c.a.size(); ++i) {
                res[k][i] = c.b[i] - s(c.a[i], level[k]);
                if (weights[k][i] > 0) {
                    off += weights[k][i] * res[k][i];
                    wsum += weights[k][i];
                }
            }
            if (wsum <= 0)
                continue;
            off /= wsum;
            // the chain's place in the result: where the surface is read
            // for it in the next round
            level[k] = off;
            for (std::size_t i = 0; i < c.a.size(); ++i) {
                res[k][i] -= off;
                if (weights[k][i] > 0) {
                    absRes.push_back(std::abs(res[k][i]));
                    sumSq += weights[k][i] * res[k][i] * res[k][i];
                    sumW += weights[k][i];
                }
            }
        }
        if (absRes.empty())
            return -1;
        rms = std::sqrt(sumSq / sumW);
        chainRms.assign(chains.size(), 0.0);
        for (std::size_t k = 0; k < chains.size(); ++k) {
            double e = 0;
            for (double v : res[k])
                e += v * v;
            chainRms[k] = res[k].empty() ? 0.0 : std::sqrt(e / double(res[k].size()));
        }
        std::nth_element(absRes.begin(), absRes.begin() + std::ptrdiff_t(absRes.size() / 2), absRes.end());
        const double sigma = std::max(0.3, 1.4826 * absRes[absRes.size() / 2]);
        for (std::size_t k = 0; k < chains.size(); ++k)
            for (std::size_t i = 0; i < chains[k].a.size(); ++i) {
                const double e = std::abs(res[k][i]) / (2.5 * sigma);
                weights[k][i] = e > 3 ? 0.0 : 1.0 / std::max(1.0, e);
            }
    }
    for (std::size_t k = 0; k < chains.size(); ++k)
        chains[k].level = level[k];
    return rms;
}

// The lines say how the displacement changes along them and from line to
// line, not where it is zero: a stretch of the whole page across the lines
// fits them as well as none.  The sheet lies flat where it is flattest, so
// each term across the lines (stretch, and its bend) is made zero where the
// surface changes least along the lines.
void SettleGauge(TDewarpSurface& s)
{
    const int nb = s.degree + 1, na = s.segments + 3;
    if (nb < 2)
        return;
    constexpr int kSamples = 64;
    std::vector<std::vector<double>> g(std::size_t(nb), std::vector<double>(kSamples + 1, 0.0));
    for (int i = 0; i <= kSamples; ++i) {
        int first;
        double wa[4];
        BasisAlong(s, s.a0 + (s.a1 - s.a0) * i / kSamples, first, wa);
        for (int q = 0; q < nb; ++q)
            for (int p = 0; p < 4; ++p)
                g[std::size_t(q)][std::size_t(i)] += wa[p] * s.coef[std::size_t((first + p) * nb + q)];
    }
    int flattest = 0;
    double least = 1e300;
    for (int i = 1; i < kSamples; ++i) {
        double change = 0;
        for (int q = 0; q < nb; ++q)
            change += std::abs(g[std::size_t(q)][std::size_t(i + 1)] - g[std::size_t(q)][std::size_t(i - 1)]);
        if (change < least) {
            least = change;
            flattest = i;
        }
    }
    for (int q = 1; q < nb; ++q) {
        const double at = g[std::size_t(q)][std::size_t(flattest)];
        for (int i = 0; i < na; ++i)
            s.coef[std::size_t(i * nb + q)] -= at;
    }
}

// FitSurfaceOnce, then again without the chains that disagree with the rest
// (a row of a picture's edges, two lines taken for one): their own RMS
// residual is over two and a half times the median chain's.  chains keeps
// those used.
double FitSurface(std::vector<TChain>& chains, double extentAlong, double margin, TDewarpSurface& s)
{
    std::vector<double> chainRms;
    double rms = FitSurfaceOnce(chains, extentAlong, margin, s, chainRms);
    if (rms < 0)
        return rms;
    if (chains.size() < 3) {
        SettleGauge(s);
        return rms;
    }
    std::vector<double> sorted = chainRms;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const double limit = std::max(0.5, 2.5 * sorted[sorted.size() / 2]);
    std::vector<TChain> kept;
    for (std::size_t k = 0; k < chains.size(); ++k)
        if (chainRms[k] <= limit)
            kept.push_back(chains[k]);
    if (kept.size() != chains.size() && kept.size() >= 3) {
        chains.swap(kept);
        rms = FitSurfaceOnce(chains, extentAlong, margin, s, chainRms);
    }
    if (rms >= 0)
        SettleGauge(s);
    return rms;
}

// The most common slope between neighbouring points of the chains: the
// peak of their density smoothed by the slope noise of one step.
double CommonSlope(const std::vector<TChain>& chains)
{
    constexpr double kBin = 0.001, kRange = 0.25; // tan steps; steeper is no skew
    constexpr int kBins = int(2 * kRange / kBin) + 1;
    std::vector<double> hist(std::size_t(kBins), 0.0);
    for (const TChain& c : chains)
        for (std::size_t i = 3; i < c.a.size(); ++i) {
            // over three strips: the slope's noise is a third of one strip's
            const double da = c.a[i] - c.a[i - 3];
            if (da <= 0)
                continue;
            const double t = (c.b[i] - c.b[i - 3]) / da;
            // one point's noise of about half a pixel over the step
            const double sigma = std::max(2 * kBin, 0.5 / da);
            const int lo = std::max(0, int((t - 3 * sigma + kRange) / kBin)),
                      hi = std::min(kBins - 1, int((t + 3 * sigma + kRange) / kBin));
            for (int b = lo; b <= hi; ++b) {
                const double d = (b * kBin - kRange - t) / sigma;
                hist[std::size_t(b)] += std::exp(-0.5 * d * d) / sigma;
            }
        }
    const auto best = std::max_element(hist.begin(), hist.end());
    if (*best <= 0)
        return 0;
    return double(best - hist.begin()) * kBin - kRange;
}

// The RMS distance of the chains' points from each chain's straight fit.
double StraightFitRms(const std::vector<TChain>& chains)
{
    double sum = 0, n = 0;
    for (const TChain& c : chains) {
        const double m = double(c.a.size());
        const double sa = std::accumulate(c.a.begin(), c.a.end(), 0.0),
                     sb = std::accumulate(c.b.begin(), c.b.end(), 0.0);
        double saa = 0, sab = 0;
        for (std::size_t i = 0; i < c.a.size(); ++i) {
            saa += c.a[i] * c.a[i];
            sab += c.a[i] * c.b[i];
        }
        const double var = saa - sa * sa / m;
        const double slope = var > 0 ? (sab - sa * sb / m) / var : 0, icpt = (sb - slope * sa) / m;
        for (std::size_t i = 0; i < c.a.size(); ++i) {
            const double e = c.b[i] - (slope * c.a[i] + icpt);
            sum += e * e;
            n += 1;
        }
    }
    return n > 0 ? std::sqrt(sum / n) : 0.0;
}

// The largest deviation from straight of the fitted lines: the surface
// along each line, at its place, over the stretch it was traced on, less
// the straight fit of that.
double Bend(const TDewarpSurface& s, const std::vector<TChain>& chains)
{
    double worst = 0;
    constexpr int kSamples = 32;
    for (const TChain& c : chains) {
        const double a0 = c.a.front(), a1 = c.a.back();
        double st = 0, sd = 0, stt = 0, std_ = 0;
        std::vector<double> d(kSamples + 1);
        for (int i = 0; i <= kSamples; ++i) {
            const double a = a0 + (a1 - a0) * i / kSamples;
            d[std::size_t(i)] = s(a, c.level);
            st += a;
            sd += d[std::size_t(i)];
            stt += a * a;
            std_ += a * d[std::size_t(i)];
        }
        const double n = kSamples + 1;
        const double slope = (std_ - st * sd / n) / std::max(1e-9, stt - st * st / n), icpt = (sd - slope * st) / n;
        for (int i = 0; i <= kSamples; ++i) {
            const double a = a0 + (a1 - a0) * i / kSamples;
            worst = std::max(worst, std::abs(d[std::size_t(i)] - (slope * a + icpt)));
        }
    }
    return worst;
}

} // namespace

// ---------------------------------------------------------------------------

double TDewarpSurface::operator()(double along, double across) const
{
    if (coef.empty())
        return 0;
    int first;
    double wa[4], lb[3];
    BasisAlong(*this, along, first, wa);
    BasisAcross(*this, across, lb);
    const int nb = degree + 1;
    double sum = 0;
    for (int p = 0; p < 4; ++p)
        for (int q = 0; q < nb; ++q)
            sum += coef[std::size_t((first + p) * nb + q)] * wa[p] * lb[q];
    return sum;
}

TPointD TDewarpModel::Source(double x, double y) const
{
    const double u = x - padLeft, v = y - padTop;
    const double a = transposed ? v : u, b = transposed ? u : v;
    const double qa = a + along(b, a), qb = b + across(a, b);
    const double la = transposed ? rectHeight : rectWidth, lb = transposed ? rectWidth : rectHeight;
    const double ca = (la - 1) / 2.0, cb = (lb - 1) / 2.0;
    const double r = angle * std::numbers::pi / 180.0;
    const double cs = std::cos(r), sn = std::sin(r);
    const double da = qa - ca, db = qb - cb;
    const double sa = ca + cs * da - sn * db, sb = cb + sn * da + cs * db;
    const double ru = transposed ? sb : sa, rv = transposed ? sa : sb;
    if (perspective)
        return ApplyH(h, ru, rv);
    return {ru, rv};
}

TDewarpResult FindDewarp(const TVelDIB& page, const TDewarpOptions& options)
{
    Require24Bit(page, "FindDewarp");
    TDewarpResult result;
    const int W = page.Width(), H = page.Height();
    if (W < 64 || H < 64) {
        result.reason = "page too small";
        return result;
    }
    const int factor = std::max(1, int(std::ceil(std::max(W, H) / kAnalysisLongSide)));
    const TGray gray = ReduceGray(page, factor);
    auto toFull = [factor](double g) { return (g + 0.5) * factor - 0.5; };
    auto toGray = [factor](double f) { return (f + 0.5) / factor - 0.5; };

    TDewarpModel m;
    m.srcWidth = W;
    m.srcHeight = H;
    m.rectWidth = W;
    m.rectHeight = H;
    TGray analysis = gray;
    if (options.perspective) {
        // the corners are looked for on a copy of at most kQuadLongSide
        // pixels: the sides are fitted over hundreds of points all the same
        const int quadFactor = std::max(1, int(std::ceil(std::max(W, H) / kQuadLongSide)));
        const TGray coarse = quadFactor == factor ? gray : ReduceGray(page, quadFactor);
        if (const auto quad = FindPageQuad(coarse); quad && NonRectangularity(*quad) > kMinPerspective) {
            TPageQuad q = *quad;
            for (auto& c : q.c)
                c = {(c.x + 0.5) * quadFactor - 0.5, (c.y + 0.5) * quadFactor - 0.5};
            const double top = std::hypot(q.c[1].x - q.c[0].x, q.c[1].y - q.c[0].y);
            const double bottom = std::hypot(q.c[2].x - q.c[3].x, q.c[2].y - q.c[3].y);
            const double left = std::hypot(q.c[3].x - q.c[0].x, q.c[3].y - q.c[0].y);
            const double right = std::hypot(q.c[2].x - q.c[1].x, q.c[2].y - q.c[1].y);
            const int rw = std::max(16, int(std::lround((top + bottom) / 2)));
            const int rh = std::max(16, int(std::lround((left + right) / 2)));
            // the corners' pixel edges map to the rectangle's
            const TPointD from[4] = {{-0.5, -0.5}, {rw - 0.5, -0.5}, {rw - 0.5, rh - 0.5}, {-0.5, rh - 0.5}};
            if (std::max(rw, rh) <= 4 * std::max(W, H) && Homography(from, q.c, m.h)) {
                m.perspective = true;
                m.rectWidth = rw;
                m.rectHeight = rh;
                analysis.w = (rw + factor - 1) / factor;
                analysis.h = (rh + factor - 1) / factor;
                analysis.v.assign(std::size_t(analysis.w) * std::size_t(analysis.h), 255);
                for (int y = 0; y < analysis.h; ++y)
                    for (int x = 0; x < analysis.w; ++x) {
                        const TPointD s = ApplyH(m.h, toFull(x), toFull(y));
                        analysis.v[std::size_t(y) * std::size_t(analysis.w) + std::size_t(x)] =
                            std::uint8_t(std::lround(GrayAt(gray, toGray(s.x), toGray(s.y))));
                    }
            }
        }
    }
    result.perspective = m.perspective;
    m.width = m.rectWidth;
    m.height = m.rectHeight;

    bool curved = false;
    if (options.curvature) {
        const TInk ink = InkOf(analysis);
        const TInk inkT = Transposed(ink);
        int pitchH = 0, pitchV = 0, pitchHR = 0, pitchVR = 0;
        // both ways at once where there are cores for it
        std::vector<TChain> hor, ver;
        ParallelRows(
            2,
            [&](int first, int last) {
                for (int k = first; k < last; ++k) {
                    if (k == 0)
                        hor = TraceLines(ink, false, pitchH);
                    else
                        ver = TraceLines(inkT, false, pitchV);
                }
            },
            1);
        auto length = [](const std::vector<TChain>& cs) {
            std::size_t n = 0;
            for (const TChain& c : cs)
                n += c.a.size();
            return n;
        };
        m.transposed = length(ver) > 2 * length(hor);
        std::vector<TChain>& lines = m.transposed ? ver : hor;
        const int pitch = std::max(1, m.transposed ? pitchV : pitchH) * factor;
        // half a strip (see TraceLines), in the page's pixels
        auto halfStrip = [&](int along) { return 0.5 * along / std::min(kStrips, std::max(4, along / 8)) * factor; };
        const double margin = halfStrip(m.transposed ? ink.h : ink.w);
        const double marginRules = halfStrip(m.transposed ? ink.w : ink.h);
        std::vector<TChain> rules = TraceLines(m.transposed ? ink : inkT, true, m.transposed ? pitchHR : pitchVR,
                                               m.transposed ? pitchH : pitchV);
        // full-resolution line-frame coordinates
        for (auto* set : {&lines, &rules})
            for (TChain& c : *set)
                for (std::size_t i = 0; i < c.a.size(); ++i) {
                    c.a[i] = toFull(c.a[i]);
                    c.b[i] = toFull(c.b[i]);
                }
        result.transposed = m.transposed;
        const double la = m.transposed ? m.rectHeight : m.rectWidth, lb = m.transposed ? m.rectWidth : m.rectHeight;
        if (int(lines.size()) < kMinLines) {
            result.reason = "nothing to go by";
        } else {
            // the lines' common turn: the most common local slope (the
            // straight part of the page, not the bend near a gutter)
            const double slope = CommonSlope(lines);
            m.angle = std::atan(slope) * 180.0 / std::numbers::pi;
            const double r = -m.angle * std::numbers::pi / 180.0, cs = std::cos(r), sn = std::sin(r);
            const double ca = (la - 1) / 2.0, cb = (lb - 1) / 2.0;
            auto derotate = [&](std::vector<TChain>& set, bool crossing) {
                for (TChain& c : set)
                    for (std::size_t i = 0; i < c.a.size(); ++i) {
                        // crossing chains hold (b, a): along them runs the page's b
                        const double pa = crossing ? c.b[i] : c.a[i], pb = crossing ? c.a[i] : c.b[i];
                        const double da = pa - ca, db = pb - cb;
                        const double qa = ca + cs * da - sn * db, qb = cb + sn * da + cs * db;
                        c.a[i] = crossing ? qb : qa;
                        c.b[i] = crossing ? qa : qb;
                    }
            };
            derotate(lines, false);
            derotate(rules, true);
            const double rms = FitSurface(lines, la, margin, m.across);
            result.lines = int(lines.size());
            result.residual = std::max(0.0, rms);
            if (rms < 0 || rms > kMaxResidualShare * pitch) {
                result.reason = "nothing to go by";
                m.across = {};
            } else {
                if (rules.size() >= 2) {
                    TDewarpSurface along;
                    const double rrms = FitSurface(rules, lb, marginRules, along);
                    if (rrms >= 0 && rrms < kMaxRuleResidual * (factor + 1)) {
                        m.along = along;
                        result.rules = int(rules.size());
                    }
                }
                // a surface counts where it bends and the traced lines
                // themselves are bent beyond their noise: a few straight
                // frames leave the surface free to sway between them
                const double bendAcross = Bend(m.across, lines),
                             bendAlong = m.along.Empty() ? 0.0 : Bend(m.along, rules);
                const bool acrossBent = bendAcross >= kFlatBend && StraightFitRms(lines) >= kMinLineBend;
                const bool alongBent = bendAlong >= kFlatBend && StraightFitRms(rules) >= kMinLineBend;
                result.bend = std::max(bendAcross, bendAlong);
                curved = acrossBent || alongBent;
                if (!curved) {
                    m.across = {};
                    m.along = {};
                    m.angle = 0;
                    if (!m.perspective)
                        result.reason = "flat";
                }
                result.confidence = std::clamp(1.0 - rms / (kMaxResidualShare * pitch), 0.0, 1.0) *
                                    std::clamp(double(lines.size()) / kLinesForFullConfidence, 0.0, 1.0);
            }
        }
        if (!curved)
            m.angle = 0;
    } else {
        result.reason = "curvature not asked for";
    }
    if (!curved && !m.perspective) {
        if (result.reason.empty())
            result.reason = "flat";
        return result;
    }

    // the result's extent: every point of the page (or of the rectified
    // page) that the map reaches, so no print is cut
    {
        const int margin = std::max(m.rectWidth, m.rectHeight) / 8;
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        const int st = std::max(4, std::max(m.rectWidth, m.rectHeight) / 512);
        TDewarpModel probe = m;
        probe.perspective = false; // inside the rectified frame
        for (int y = -margin; y <= m.rectHeight + margin; y += st)
            for (int x = -margin; x <= m.rectWidth + margin; x += st) {
                const TPointD s = probe.Source(x, y);
                if (s.x >= -0.5 && s.y >= -0.5 && s.x <= m.rectWidth - 0.5 && s.y <= m.rectHeight - 0.5) {
                    x0 = std::min(x0, double(x));
                    y0 = std::min(y0, double(y));
                    x1 = std::max(x1, double(x));
                    y1 = std::max(y1, double(y));
                }
            }
        if (!(x1 >= x0)) {
            result.reason = "the model would lose the page";
            return result;
        }
        x0 = std::min(0.0, x0 - st);
        y0 = std::min(0.0, y0 - st);
        x1 = std::max(double(m.rectWidth - 1), x1 + st);
        y1 = std::max(double(m.rectHeight - 1), y1 + st);
        m.padLeft = -std::floor(x0);
        m.padTop = -std::floor(y0);
        m.width = int(std::ceil(x1)) + int(m.padLeft) + 1;
        m.height = int(std::ceil(y1)) + int(m.padTop) + 1;
    }
    // a sound model moves print by a fraction of the page: a result much
    // larger than the page means the lines misled it
    if (double(m.width) * double(m.height) > kMaxGrowth * double(W) * double(H)) {
        result.reason = "the model would grow the page";
        return result;
    }
    // no fold, no tear: the map keeps its orientation everywhere
    {
        const int st = std::max(8, std::max(m.width, m.height) / 64);
        for (int y = 0; y + st < m.height; y += st)
            for (int x = 0; x + st < m.width; x += st) {
                const TPointD p = m.Source(x, y), px = m.Source(x + st, y), py = m.Source(x, y + st);
                const double jxx = (px.x - p.x) / st, jyx = (px.y - p.y) / st, jxy = (py.x - p.x) / st,
                             jyy = (py.y - p.y) / st;
                const double det = jxx * jyy - jxy * jyx;
                const double scale = m.perspective ? std::sqrt(std::abs(det)) : 1.0;
                const double slope = m.transposed ? std::abs(jxy) / std::max(1e-9, std::abs(jyy))
                                                  : std::abs(jyx) / std::max(1e-9, std::abs(jxx));
                if (!(det > kMinJacobian * scale * scale) || (!m.perspective && slope > kMaxSlope)) {
                    result.reason = "the model would fold the page";
                    return result;
                }
            }
    }
    result.changed = true;
    result.reason.clear();
    result.model = m;
    return result;
}

// ---------------------------------------------------------------------------
// The remap

namespace
{

// One row of the result from the source positions of the grid nodes along
// it (gx, gy: one per grid step, the last beyond the row's end): positions
// between nodes are stepped in 16.16 fixed point and taken to 8.8 for the
// kernels; a position within the page's pixel centres (to a 256th, the
// kernels' own resolution) is sampled, any other is the background.
template <bool Colour, int Method>
void RemapRow(const std::uint8_t* const* src, int w, int h, const double* gx, const double* gy, int dw, int step,
              const std::uint8_t* bg, std::uint8_t* out)
{
    const std::int32_t lastX = 256 * (w - 1), lastY = 256 * (h - 1);
    for (int c = 0, i0 = 0; i0 < dw; ++c, i0 += step) {
        const std::int64_t x0 = std::llround(gx[c] * 65536.0), y0 = std::llround(gy[c] * 65536.0);
        const std::int64_t dx = std::llround((gx[c + 1] - gx[c]) * 65536.0 / step),
                           dy = std::llround((gy[c + 1] - gy[c]) * 65536.0 / step);
        const int n = std::min(step, dw - i0);
        std::int64_t px = x0, py = y0;
        for (int k = 0; k < n; ++k, out += 3, px += dx, py += dy) {
            const std::int64_t X8 = (px + 128) >> 8, Y8 = (py + 128) >> 8;
            if (X8 < 0 || Y8 < 0 || X8 > lastX || Y8 > lastY) {
                out[0] = bg[0];
                out[1] = bg[1];
                out[2] = bg[2];
                continue;
            }
            const std::int32_t X = std::int32_t(X8), Y = std::int32_t(Y8);
            if constexpr (Method == 1 || Method == 2) {
                const int xi = X >> 8, yi = Y >> 8;
                if (xi >= 1 && xi + 2 < w && yi >= 1 && yi + 2 < h) {
                    const std::uint8_t* r0 = src[yi - 1] + 3 * (xi - 1);
                    qbic::CubicColourInside<Method == 2, Colour>(r0, src[yi] + 3 * (xi - 1), src[yi + 1] + 3 * (xi - 1),
                                                                 src[yi + 2] + 3 * (xi - 1), X & 255, Y & 255, out);
                    continue;
                }
            }
            qbic::SampleAt<Colour, Method>(src, w, h, X, Y, out);
        }
    }
}

using TRemapRow = void (*)(const std::uint8_t* const*, int, int, const double*, const double*, int, int,
                           const std::uint8_t*, std::uint8_t*);

// Each form built for the processor's tier (see CpuFeatures.h).
template <bool Colour, int Method>
void TieredRemapRow(const std::uint8_t* const* src, int w, int h, const double* gx, const double* gy, int dw, int step,
                    const std::uint8_t* bg, std::uint8_t* out)
{
    CpuDispatch([&] { RemapRow<Colour, Method>(src, w, h, gx, gy, dw, step, bg, out); });
}

TRemapRow RemapRowFor(int colourKind, int method)
{
    const bool colour = colourKind != 0;
    switch (method) {
    case 0:
        return colour ? TieredRemapRow<true, 0> : TieredRemapRow<false, 0>;
    case 2:
        return colour ? TieredRemapRow<true, 2> : TieredRemapRow<false, 2>;
    default:
        return colour ? TieredRemapRow<true, 1> : TieredRemapRow<false, 1>;
    }
}

} // namespace

TVelDIB RemapPage(const TVelDIB& page, int width, int height, const std::function<TPointD(double, double)>& source,
                  TColor background, int colourKind, int method)
{
    Require24Bit(page, "RemapPage");
    if (width < 1 || height < 1 || width > 65535 || height > 65535)
        throw EOutOfResources("RemapPage: result too large");
    TVelDIB out = TVelDIB::BlankForOverwrite(width, height);
    const int w = page.Width(), h = page.Height(), dw = out.Width(), dh = out.Height();
    const int step = kGridStep;
    const int gw = dw / step + 2, gh = dh / step + 2;
    std::vector<double> gx(std::size_t(gw) * std::size_t(gh)), gy(gx.size());
    ParallelRows(
        gh,
        [&](int first, int last) {
            for (int j = first; j < last; ++j)
                for (int i = 0; i < gw; ++i) {
                    const TPointD s = source(i * step, j * step);
                    // a point the map sends nowhere (beyond a homography's
                    // horizon) or far off lies outside the page
                    auto tame = [](double v) { return std::isfinite(v) ? std::clamp(v, -kFarOff, kFarOff) : -kFarOff; };
                    gx[std::size_t(j) * std::size_t(gw) + std::size_t(i)] = tame(s.x);
                    gy[std::size_t(j) * std::size_t(gw) + std::size_t(i)] = tame(s.y);
                }
        },
        1);
    const auto src = ReadRows(page);
    const auto dst = WriteRows(out);
    const std::size_t pad = std::size_t(out.RowBytes() - 3 * dw);
    const std::uint8_t bg[3] = {std::uint8_t(BlueOf(background)), std::uint8_t(GreenOf(background)),
                                std::uint8_t(RedOf(background))};
    const TRemapRow row = RemapRowFor(colourKind, method);
    ParallelRows(dh, [&](int first, int last) {
        std::vector<double> rx(static_cast<std::size_t>(gw)), ry(static_cast<std::size_t>(gw));
        for (int j = first; j < last; ++j) {
            const int c = j / step;
            const double f = double(j - c * step) / step;
            const double* ax = gx.data() + std::size_t(c) * std::size_t(gw);
            const double* ay = gy.data() + std::size_t(c) * std::size_t(gw);
            for (int i = 0; i < gw; ++i) {
                rx[std::size_t(i)] = ax[i] + (ax[i + gw] - ax[i]) * f;
                ry[std::size_t(i)] = ay[i] + (ay[i + gw] - ay[i]) * f;
            }
            row(src.data(), w, h, rx.data(), ry.data(), dw, step, bg, dst[std::size_t(j)]);
            std::memset(dst[std::size_t(j)] + 3 * dw, 0, pad);
        }
    });
    return out;
}

TVelDIB ApplyDewarp(const TVelDIB& page, const TDewarpModel& model, TColor background, int colourKind, int method)
{
    return RemapPage(
        page, model.width, model.height, [&model](double x, double y) { return model.Source(x, y); }, background,
        colourKind, method);
}

TDewarpResult DewarpPage(TVelDIB& page, const TDewarpOptions& options)
{
    TDewarpResult r = FindDewarp(page, options);
    if (!r.changed)
        return r;
    TColor bg = options.backgroundGiven ? options.background : EstimatePaper(page).colour;
    if (options.colourKind == 0)
        bg = GrayColor(Luma(bg));
    TVelDIB out = ApplyDewarp(page, r.model, bg, options.colourKind, options.method);
    page.Assign(out);
    return r;
}
