// Flattening a page from guides a person placed (Dewarp.h).
#include "ops/Dewarp.h"

#include "ops/OpsCommon.h"
#include "ops/PageAnalysis.h"

#include <algorithm>
#include <cmath>

namespace
{

using TPointD = TDewarpModel::TPointD;

// Points closer than this to their chord make a straight line: the
// quadrilateral is then a flat page seen at a slant.  A hand's placement on
// a screen is good to a pixel or so.
constexpr double kStraightGuide = 1.5;
// Points along a line closer together than this share of its chord are one
// point (their mean): a spline through both would swing wildly.
constexpr double kMinKnotGap = 1e-3;
// A point may lie this far beyond its corners (share of the chord) and is
// taken as lying on the end; further out it is refused.
constexpr double kKnotSlack = 0.02;
// As in the automatic model: the map keeps every small square of the page
// the same way round (the Jacobian's determinant, against the square of
// the map's mean scale, stays above this) and the result at most doubles
// the page's area.
constexpr double kMinJacobian = 0.25;
constexpr double kMaxGrowth = 2.0;
// The corners' rectangle must be at least this many pixels a side.
constexpr int kMinSide = 8;

double Cross(TPointD a, TPointD b, TPointD c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

double Distance(TPointD a, TPointD b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

// The line from `from` to `to` through points: their places along the chord
// and offsets from it, and a natural cubic spline through them.  Empty
// reason when fine.
std::string FitLine(TPointD from, TPointD to, const std::vector<TPointD>& points, TGuideLine& line)
{
    line = {};
    line.from = from;
    line.to = to;
    const double dx = to.x - from.x, dy = to.y - from.y, len2 = dx * dx + dy * dy;
    const double len = std::sqrt(len2);
    std::vector<std::pair<double, double>> placed;
    for (const TPointD& p : points) {
        const double t = ((p.x - from.x) * dx + (p.y - from.y) * dy) / len2;
        // the normal points to the right of the chord's direction: down the
        // page for a line running left to right
        const double o = ((p.x - from.x) * -dy + (p.y - from.y) * dx) / len;
        if (!std::isfinite(t) || !std::isfinite(o) || t < -kKnotSlack || t > 1 + kKnotSlack)
            return "a point lies beyond the corners of its line";
        placed.push_back({t, o});
    }
    std::sort(placed.begin(), placed.end());
    // The corners are the ends, where the offset is 0 by definition; a point
    // on top of a corner, or of another point, adds nothing a spline could
    // follow: points that fall together are one, their mean.
    std::vector<std::pair<double, double>> merged{{0.0, 0.0}};
    int together = 0;
    for (const auto& [t, o] : placed) {
        if (t < kMinKnotGap || t > 1 - kMinKnotGap)
            continue;
        if (together > 0 && t - merged.back().first < kMinKnotGap) {
            auto& last = merged.back();
            last.second = (last.second * together + o) / (together + 1);
            ++together;
            continue;
        }
        merged.push_back({t, o});
        together = 1;
    }
    merged.push_back({1.0, 0.0});
    const std::size_t n = merged.size();
    for (const auto& [t, o] : merged) {
        line.t.push_back(t);
        line.offset.push_back(o);
    }
    // natural spline: second derivatives zero at the ends, the tridiagonal
    // system of the inner knots solved by elimination
    line.second.assign(n, 0.0);
    if (n > 2) {
        std::vector<double> diag(n, 0.0), rhs(n, 0.0), upper(n, 0.0);
        for (std::size_t i = 1; i + 1 < n; ++i) {
            const double h0 = line.t[i] - line.t[i - 1], h1 = line.t[i + 1] - line.t[i];
            diag[i] = 2 * (h0 + h1);
            upper[i] = h1;
            rhs[i] = 6 * ((line.offset[i + 1] - line.offset[i]) / h1 - (line.offset[i] - line.offset[i - 1]) / h0);
        }
        for (std::size_t i = 2; i + 1 < n; ++i) {
            const double lower = line.t[i] - line.t[i - 1];
            const double f = lower / diag[i - 1];
            diag[i] -= f * upper[i - 1];
            rhs[i] -= f * rhs[i - 1];
        }
        for (std::size_t i = n - 2; i >= 1; --i) {
            line.second[i] = (rhs[i] - (i + 2 < n ? upper[i] * line.second[i + 1] : 0.0)) / diag[i];
            if (i == 1)
                break;
        }
    }
    return {};
}

// The offset of the line at share u of its chord, and its slope there.
double OffsetAt(const TGuideLine& l, double u, double* slope = nullptr)
{
    const std::size_t n = l.t.size();
    if (n < 2) {
        if (slope)
            *slope = 0;
        return 0;
    }
    auto inside = [&](double at, double* d) {
        std::size_t k = std::size_t(std::upper_bound(l.t.begin(), l.t.end(), at) - l.t.begin());
        k = std::clamp<std::size_t>(k, 1, n - 1);
        const double t0 = l.t[k - 1], t1 = l.t[k], h = t1 - t0;
        const double a = (t1 - at) / h, b = (at - t0) / h;
        const double m0 = l.second[k - 1], m1 = l.second[k];
        if (d)
            *d = (l.offset[k] - l.offset[k - 1]) / h - (3 * a * a - 1) / 6 * h * m0 + (3 * b * b - 1) / 6 * h * m1;
        return a * l.offset[k - 1] + b * l.offset[k] + ((a * a * a - a) * m0 + (b * b * b - b) * m1) * h * h / 6;
    };
    // beyond the corners the line goes on along its end slope
    if (u < 0 || u > 1) {
        const double end = u < 0 ? 0.0 : 1.0;
        double d = 0;
        const double o = inside(end, &d);
        if (slope)
            *slope = d;
        return o + d * (u - end);
    }
    return inside(u, slope);
}

// The homography taking the unit square's corners (0,0), (1,0), (1,1), (0,1)
// to q (row-major, h[8] = 1); false for a degenerate quadrilateral.
bool SquareToQuad(const std::array<TPointD, 4>& q, double h[9])
{
    const double sx = q[0].x - q[1].x + q[2].x - q[3].x, sy = q[0].y - q[1].y + q[2].y - q[3].y;
    const double dx1 = q[1].x - q[2].x, dx2 = q[3].x - q[2].x, dy1 = q[1].y - q[2].y, dy2 = q[3].y - q[2].y;
    const double den = dx1 * dy2 - dx2 * dy1;
    if (std::abs(den) < 1e-12)
        return false;
    const double g = (sx * dy2 - dx2 * sy) / den, k = (dx1 * sy - sx * dy1) / den;
    h[0] = q[1].x - q[0].x + g * q[1].x;
    h[1] = q[3].x - q[0].x + k * q[3].x;
    h[2] = q[0].x;
    h[3] = q[1].y - q[0].y + g * q[1].y;
    h[4] = q[3].y - q[0].y + k * q[3].y;
    h[5] = q[0].y;
    h[6] = g;
    h[7] = k;
    h[8] = 1;
    return std::isfinite(g) && std::isfinite(k);
}

} // namespace

TPointD TGuideLine::At(double u) const
{
    const double dx = to.x - from.x, dy = to.y - from.y, len = std::hypot(dx, dy);
    const double o = OffsetAt(*this, u);
    const double nx = len > 0 ? -dy / len : 0, ny = len > 0 ? dx / len : 0;
    return {from.x + u * dx + o * nx, from.y + u * dy + o * ny};
}

TPointD TGuideMap::At(double u, double v) const
{
    if (perspective) {
        const double w = h[6] * u + h[7] * v + h[8];
        return {(h[0] * u + h[1] * v + h[2]) / w, (h[3] * u + h[4] * v + h[5]) / w};
    }
    const TPointD a = top.At(u), b = bottom.At(u);
    return {a.x + v * (b.x - a.x), a.y + v * (b.y - a.y)};
}

TPointD TGuideMap::Source(double x, double y) const
{
    return At((x - padLeft) / std::max(1, rectWidth - 1), (y - padTop) / std::max(1, rectHeight - 1));
}

TGuideMap FitGuides(int width, int height, const TDewarpGuides& guides)
{
    TGuideMap m;
    const auto& c = guides.corners;
    auto refuse = [&](const char* why) {
        m.ok = false;
        m.reason = why;
        return m;
    };
    if (width < 1 || height < 1)
        return refuse("no page");
    for (const TPointD& p : c)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return refuse("a corner is not on the page");
    // a convex quadrilateral, turning clockwise on the screen (y down):
    // top-left, top-right, bottom-right, bottom-left
    for (int k = 0; k < 4; ++k)
        if (!(Cross(c[std::size_t(k)], c[std::size_t((k + 1) % 4)], c[std::size_t((k + 2) % 4)]) > 0))
            return refuse("the corners do not make a quadrilateral in their order");
    const double topLen = Distance(c[0], c[1]), bottomLen = Distance(c[3], c[2]);
    const double leftLen = Distance(c[0], c[3]), rightLen = Distance(c[1], c[2]);
    m.rectWidth = int(std::lround((topLen + bottomLen) / 2));
    m.rectHeight = int(std::lround((leftLen + rightLen) / 2));
    if (m.rectWidth < kMinSide || m.rectHeight < kMinSide)
        return refuse("the corners are too close together");
    if (std::string why = FitLine(c[0], c[1], guides.top, m.top); !why.empty())
        return refuse(why.c_str());
    if (std::string why = FitLine(c[3], c[2], guides.bottom, m.bottom); !why.empty())
        return refuse(why.c_str());
    bool straight = true;
    for (const TGuideLine* l : {&m.top, &m.bottom})
        for (double o : l->offset)
            straight = straight && std::abs(o) <= kStraightGuide;
    if (straight) {
        if (!SquareToQuad(c, m.h))
            return refuse("the corners do not make a quadrilateral in their order");
        m.perspective = true;
    }

    // No fold between the lines: the map keeps its orientation over the
    // corners' rectangle (looked at first, so lines that cross are told as
    // such, not by what their crossing does far beyond).
    {
        constexpr int kSteps = 48;
        const double du = 1.0 / kSteps;
        std::vector<double> dets;
        double sum = 0;
        for (int j = 0; j < kSteps; ++j)
            for (int i = 0; i < kSteps; ++i) {
                const TPointD p = m.At(i * du, j * du), pu = m.At((i + 1) * du, j * du),
                              pv = m.At(i * du, (j + 1) * du);
                const double det = (pu.x - p.x) * (pv.y - p.y) - (pv.x - p.x) * (pu.y - p.y);
                dets.push_back(det);
                sum += std::abs(det);
            }
        const double mean = sum / double(dets.size());
        for (double d : dets)
            if (!(d > kMinJacobian * mean))
                return refuse("the guides would fold the page");
    }

    // The result's extent: every result pixel whose source lies on the page.
    // The corners' rectangle is widened by the page's own size each way
    // (its corners may mark a text block well inside the page) and probed
    // on a grid.
    const int rw = m.rectWidth, rh = m.rectHeight;
    const double scaleX = double(rw - 1), scaleY = double(rh - 1);
    const int reach = std::max(width, height);
    const int st = std::max(2, (std::max(rw, rh) + 2 * reach) / 320);
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int y = -reach; y <= rh + reach; y += st)
        for (int x = -reach; x <= rw + reach; x += st) {
            const TPointD s = m.At(x / scaleX, y / scaleY);
            if (s.x >= -0.5 && s.y >= -0.5 && s.x <= width - 0.5 && s.y <= height - 0.5) {
                x0 = std::min(x0, double(x));
                y0 = std::min(y0, double(y));
                x1 = std::max(x1, double(x));
                y1 = std::max(y1, double(y));
            }
        }
    if (!(x1 >= x0))
        return refuse("the guides lie off the page");
    x0 = std::min(0.0, x0 - st);
    y0 = std::min(0.0, y0 - st);
    x1 = std::max(double(rw - 1), x1 + st);
    y1 = std::max(double(rh - 1), y1 + st);
    m.padLeft = -std::floor(x0);
    m.padTop = -std::floor(y0);
    m.width = int(std::ceil(x1)) + int(m.padLeft) + 1;
    m.height = int(std::ceil(y1)) + int(m.padTop) + 1;
    if (double(m.width) * double(m.height) > kMaxGrowth * double(width) * double(height))
        return refuse("the guides would grow the page beyond twice its size");

    // No fold: the map keeps its orientation wherever it shows the page.
    const int gs = std::max(4, std::max(m.width, m.height) / 96);
    double sumDet = 0;
    int count = 0;
    std::vector<double> dets;
    for (int y = 0; y + gs < m.height; y += gs)
        for (int x = 0; x + gs < m.width; x += gs) {
            const TPointD p = m.Source(x, y);
            if (p.x < -0.5 || p.y < -0.5 || p.x > width - 0.5 || p.y > height - 0.5)
                continue;
            const TPointD px = m.Source(x + gs, y), py = m.Source(x, y + gs);
            const double det = ((px.x - p.x) * (py.y - p.y) - (py.x - p.x) * (px.y - p.y)) / (double(gs) * gs);
            dets.push_back(det);
            sumDet += std::abs(det);
            ++count;
        }
    const double mean = count > 0 ? sumDet / count : 1.0;
    for (double d : dets)
        if (!(d > kMinJacobian * mean))
            return refuse("the guides would fold the page");
    m.ok = true;
    return m;
}

bool DewarpPageByGuides(TVelDIB& page, const TDewarpGuides& guides, const TDewarpOptions& options, std::string* reason)
{
    Require24Bit(page, "DewarpPageByGuides");
    const TGuideMap m = FitGuides(page.Width(), page.Height(), guides);
    if (!m.ok) {
        if (reason)
            *reason = m.reason;
        return false;
    }
    TColor bg = options.backgroundGiven ? options.background : EstimatePaper(page).colour;
    if (options.colourKind == 0)
        bg = GrayColor(Luma(bg));
    TVelDIB out = RemapPage(
        page, m.width, m.height, [&m](double x, double y) { return m.Source(x, y); }, bg, options.colourKind,
        options.method);
    page.Assign(out);
    if (reason)
        reason->clear();
    return true;
}
