#include "ops/PicRound.h"

#include "image/Tools.h"
#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"
#include "ops/QbicKernels.h"

#include <algorithm>
#include <cmath>

namespace {

// FixMul with a 64-bit product: the same as the 32-bit form wherever that does
// not overflow, and still right for pages over 32767 pixels.
inline std::int32_t FixMul64(std::int32_t a, std::int32_t b)
{
    std::int64_t p = std::int64_t(a) * b;
    if (p < 0)
        p += 255;
    return std::int32_t(p >> 8);
}

// A pixel extreme taken to whole pixels away from zero.
std::int32_t AwayFromZero(std::int32_t v) { return v > 0 ? FixToInt(v + 255) : FixToInt(v - 255); }

// Number of marks of a job whose outer loop of n steps shows one every
// max(1, n div 16) steps.
int MarkCount(int n, int every)
{
    const int step = std::max(1, n / every);
    return (n + step - 1) / step;
}

template <bool Colour, int Method>
void RotateRows(const std::vector<const std::uint8_t*>& src, int w, int h, const std::vector<std::uint8_t*>& dst,
                int dw, const TRoundGeometry& g, TColor bg, int first, int last)
{
    const std::uint8_t bb = std::uint8_t(BlueOf(bg)), bgr = std::uint8_t(GreenOf(bg)), br = std::uint8_t(RedOf(bg));
    const std::int64_t limX = std::int64_t(256) * w, limY = std::int64_t(256) * h;
    const std::uint8_t* const* rows = src.data();
    for (int j = first; j < last; ++j) {
        std::uint8_t* out = dst[std::size_t(j)];
        const std::int32_t qy = 256 * j - g.offsetY + 256;
        const std::int32_t sqy = FixMul64(g.is, qy), cqy = FixMul64(g.ic, qy);
        for (int i = 0; i < dw; ++i, out += 3) {
            const std::int32_t qx = 256 * i - g.offsetX + 256;
            const std::int32_t sx = FixMul64(g.ic, qx) - sqy;
            const std::int32_t sy = FixMul64(g.is, qx) + cqy;
            if (Method >= 0 && Method <= 2 && sx >= 0 && sy >= 0 && sx + 256 < limX && sy + 256 < limY) {
                if constexpr (Method >= 0 && Method <= 2)
                    qbic::SampleAt<Colour, Method>(rows, w, h, sx, sy, out);
            } else {
                out[0] = bb;
                out[1] = bgr;
                out[2] = br;
            }
        }
    }
}

template <bool Colour>
void RotateRowsBy(int method, const std::vector<const std::uint8_t*>& src, int w, int h,
                  const std::vector<std::uint8_t*>& dst, int dw, const TRoundGeometry& g, TColor bg, int first,
                  int last)
{
    switch (method) {
    case 0: RotateRows<Colour, 0>(src, w, h, dst, dw, g, bg, first, last); break;
    case 1: RotateRows<Colour, 1>(src, w, h, dst, dw, g, bg, first, last); break;
    case 2: RotateRows<Colour, 2>(src, w, h, dst, dw, g, bg, first, last); break;
    default: RotateRows<Colour, -1>(src, w, h, dst, dw, g, bg, first, last); break;
    }
}

} // namespace

TPoint RotatePoint(TPoint p, std::int32_t c, std::int32_t s)
{
    return {FixMul64(c, p.x) - FixMul64(s, p.y), FixMul64(s, p.x) + FixMul64(c, p.y)};
}

void FixSinCos(float angle, std::int32_t& c, std::int32_t& s)
{
    const long double r = static_cast<long double>(angle) * 3.14159265358979323846264338327950288L / 180.0L;
    c = Fix(float(std::cos(r)));
    s = Fix(float(std::sin(r)));
}

TRoundGeometry OutputGeometry(int w, int h, float angle)
{
    TRoundGeometry g;
    FixSinCos(angle, g.c, g.s);
    const float inverse = 360.0f - angle;
    FixSinCos(inverse, g.ic, g.is);
    const TPoint corners[4] = {{0, 0}, {256 * w, 0}, {0, 256 * h}, {256 * w, 256 * h}};
    std::int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int k = 0; k < 4; ++k) {
        const TPoint t = RotatePoint(corners[k], g.c, g.s);
        if (k == 0 || t.x < minX) minX = t.x;
        if (k == 0 || t.x > maxX) maxX = t.x;
        if (k == 0 || t.y < minY) minY = t.y;
        if (k == 0 || t.y > maxY) maxY = t.y;
    }
    g.offsetX = -minX;
    g.offsetY = -minY;
    g.width = AwayFromZero(maxX) - AwayFromZero(minX);
    g.height = AwayFromZero(maxY) - AwayFromZero(minY);
    return g;
}

TVelDIB RotatePage(const TVelDIB& page, float angle, TColor background, int colourKind, int method,
                   const std::function<void()>& progressMark)
{
    Require24Bit(page, "RotatePage");
    const int w = page.Width(), h = page.Height();
    const TRoundGeometry g = OutputGeometry(w, h, angle);
    TVelDIB out = TVelDIB::Blank(std::max(1, g.width), std::max(1, g.height), 24);
    const int dw = out.Width(), dh = out.Height();
    const auto src = ReadRows(page);
    const auto dst = WriteRows(out);
    // The marks are due along the outer loop of columns; the rows are done in
    // as many consecutive stages, each split over the cores.
    const int marks = MarkCount(g.width, 16);
    for (int k = 0; k < marks; ++k) {
        if (progressMark)
            progressMark();
        const int first = int(std::int64_t(dh) * k / marks), last = int(std::int64_t(dh) * (k + 1) / marks);
        ParallelRows(last - first, [&](int a, int b) {
            if (colourKind == 0)
                RotateRowsBy<false>(method, src, w, h, dst, dw, g, background, first + a, first + b);
            else
                RotateRowsBy<true>(method, src, w, h, dst, dw, g, background, first + a, first + b);
        });
    }
    return out;
}

// ---------------------------------------------------------------------------

float AngleFromLine(float a, bool horizontal)
{
    if (horizontal)
        return 360.0f - a;
    float t = 90.0f - a;
    if (t < 0)
        t = t + 360.0f;
    return t;
}

bool ClassifyManualLine(float a)
{
    const int t = int(std::trunc(a));
    return t > 315 || (135 < t && t < 225) || t < 45;
}

namespace {

// Dark in a page seen along or across: Along(u, v) reads (u, v) for a
// horizontal trace and (v, u) for a vertical one, so one trace serves both.
struct TDarkView {
    const TVelDIB& page;
    bool swapped;
    int along, across;  // sizes along u and v
    bool Dark(int u, int v) const
    {
        const int x = swapped ? v : u, y = swapped ? u : v;
        const std::uint8_t* p = page.ScanLine(y) + 3 * x;
        return LumaRGB(p[2], p[1], p[0]) < 128;
    }
};

// One pass from (u0, v0) towards the end column (exclusive), recording the
// centre of the dark run at each column.  Never leaves the page.
void TracePass(const TDarkView& view, int u0, int v0, int end, int w, std::vector<TPoint>& pts)
{
    const int step = end < u0 ? -1 : 1;
    int cv = v0;
    for (int u = u0; u != end; u += step) {
        if (u < 0 || u >= view.along)
            break;
        const int lo = std::max(0, cv - 2 * w), hi = std::min(view.across - 1, cv + 2 * w);
        std::int64_t n = 0, sum = 0;
        for (int v = lo; v <= hi; ++v)
            if (view.Dark(u, v)) {
                ++n;
                sum += v;
            }
        if (n == 0 || n == 4 * std::int64_t(w) + 1)
            break;
        cv = int(sum / n);
        pts.push_back(view.swapped ? TPoint{cv, u} : TPoint{u, cv});
    }
}

} // namespace

TDetectResult DetectReferenceLine(const TVelDIB& page, TPoint point)
{
    Require24Bit(page, "DetectReferenceLine");
    TDetectResult r;
    const int W = page.Width(), H = page.Height();
    if (W < 21 || H < 21)
        return r;
    const int x = std::clamp(point.x, 10, W - 11), y = std::clamp(point.y, 10, H - 11);
    r.click = {x, y};
    const TDarkView plain{page, false, W, H};
    bool T = false, B = false, L = false, R = false;
    for (int k = -10; k <= 10; ++k) {
        T = T || plain.Dark(x + k, y - 10);
        B = B || plain.Dark(x + k, y + 10);
        L = L || plain.Dark(x - 10, y + k);
        R = R || plain.Dark(x + 10, y + k);
    }
    const bool vertical = T && B, horizontal = L && R;
    if (vertical == horizontal)
        return r;
    r.horizontal = horizontal;

    // In the view's terms u runs along the line and v across it.
    const TDarkView view = horizontal ? plain : TDarkView{page, true, H, W};
    const int u = horizontal ? x : y, v = horizontal ? y : x;
    const int acrossSize = horizontal ? H : W;
    const bool forward = 2 * v < acrossSize;  // scan from v - 10 upward in v, else from v + 10 down
    int n1 = 0, n2 = 0, first1 = -1;
    for (int k = 0; k <= 20; ++k) {
        const int vv = forward ? v - 10 + k : v + 10 - k;
        if (view.Dark(u - 10, vv)) {
            if (first1 < 0)
                first1 = vv;
            ++n1;
        }
        if (view.Dark(u + 10, vv))
            ++n2;
    }
    const int w = std::min(n1, n2);
    if (w == 0 || first1 < 0)
        return r;  // cannot happen: both probes found dark pixels
    const int h = forward ? w / 2 : -(w / 2);
    const int su = u - 10, sv = first1 + h;
    TracePass(view, su, sv, 0, w, r.points);
    TracePass(view, su, sv, view.along - 1, w, r.points);
    std::stable_sort(r.points.begin(), r.points.end(), [&](const TPoint& a, const TPoint& b) {
        return horizontal ? a.x < b.x : a.y < b.y;
    });
    r.code = dcNoTilt;
    const std::size_t n = r.points.size();
    if (n < 2)
        return r;
    r.direction = {r.points[n - 2].x - r.points[0].x, r.points[n - 2].y - r.points[0].y};
    if (r.direction.x == 0 || r.direction.y == 0)
        return r;
    r.code = dcFound;
    r.angle = AngleFromLine(LineAngle({0, 0}, r.direction), horizontal);
    return r;
}

std::vector<TLineSegment> GuideLines(int w, int h, TPoint d)
{
    std::vector<TLineSegment> lines;
    if (d.x == 0 || d.y == 0 || w <= 0 || h <= 0)
        return lines;
    for (int k = 0; k <= (h - 1) / 10; ++k) {
        const std::int64_t e = 10 * k + std::int64_t(w) * d.y / d.x;
        if (0 < e && e < h)
            lines.push_back({{0, 10 * k}, {w - 1, int(e)}});
    }
    for (int k = 0; k <= (w - 1) / 10; ++k) {
        const std::int64_t e = 10 * k + std::int64_t(h) * d.x / d.y;
        if (0 < e && e < w)
            lines.push_back({{10 * k, 0}, {int(e), h - 1}});
    }
    return lines;
}

// ---------------------------------------------------------------------------

TRoundThread::TRoundThread(const TVelDIB& page, float angle, TColor background, int colourKind, int method,
                           QObject* parent)
    : QThread(parent), page_(page), angle_(angle), background_(background), colourKind_(colourKind),
      method_(method)
{
}

void TRoundThread::run()
{
    progressText_.clear();
    try {
        result_ = RotatePage(page_, angle_, background_, colourKind_, method_, [this] {
            progressText_ = QStringLiteral("■") + progressText_;
            Q_EMIT progress(progressText_);
        });
    } catch (const std::exception& e) {
        result_.AssignNothing();
        error_ = QString::fromUtf8(e.what());
    }
    page_.AssignNothing();
}
