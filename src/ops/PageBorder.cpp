#include "ops/PageBorder.h"

#include "ops/PageAnalysis.h"
#include "ops/PageRows.h"
#include "ops/Trimming.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// Paper is at least one of these shares of the paper's level (PaperLevel):
// first three quarters (clean paper, with its texture and a light shade),
// then three fifths (paper in the shade of a book's curve, which the first
// share would leave in the surround).  The surround's own pixels are darker
// than kDarkShare of the paper share in use: a scanner lid or a black
// background is far darker than any shaded paper.
constexpr double kPaperShares[] = {0.75, 0.6};
constexpr double kDarkShare = 0.73;
// A paper edge slants by at most this much (about 10 degrees): a page laid
// on the scanner by hand, turned further than the deskew would mend.
constexpr double kMaxSlope = 0.18;
// How far (plane pixels) the strip may stray from its line and still meet
// it: the plane's rounding plus a frayed or dusty paper edge.
constexpr double kLineTolerance = 2.5;
// A straight paper edge meets its line along at least kMinAgreement of the
// edge, and at least kMinDarkShare of the strip outside it is dark.  A paper
// edge that bends (the page block of an open book) meets it along less,
// down to kMinCurvedAgreement, and its strip must then be darker still
// (kMinCurvedDarkShare), so that print ending near an edge never passes.
constexpr double kMinAgreement = 0.6;
constexpr double kMinDarkShare = 0.6;
constexpr double kMinCurvedAgreement = 0.4;
constexpr double kMinCurvedDarkShare = 0.85;
// Pages under this many pixels a side are left alone: no surround and paper
// to tell apart.
constexpr int kMinSide = 16;
// Below this paper level there is no paper to speak of: a dark photograph,
// a blank scan of the lid.
constexpr int kMinPaperLevel = 64;
// A surround takes at most this share of the page from one side.
constexpr int kMaxDepthDivisor = 3;
// A found paper rectangle narrower or lower than this share of the page is a
// misjudged surround: what is left would be a sliver.
constexpr int kMinPaperDivisor = 4;
// Paper starts where a run of a hundredth of the plane (at least three plane
// pixels) is paper, each pixel smoothed over kSmoothRadius lines either way
// along the edge: a light speck in the surround or a dark one on the paper is
// shorter and narrower than that.
constexpr int kSustainDivisor = 100;
constexpr int kMinSustain = 3;
constexpr int kSmoothRadius = 4;
// The line fit tries lines through the medians of this many stretches of the
// edge: enough that a corner or a hand covers only a few of them.
constexpr int kSegments = 48;
// In full size, the paper's first pixel is looked for within two plane pixels
// (and two pixels more) of the line, as the first of kPaperRun paper pixels in
// a row (a single light pixel of JPEG noise is no paper).
constexpr int kPaperRun = 3;
// The surround's own dark run may reach beyond the line by a sixteenth of
// the page, and counts only when kEndsOnPaperRun paper pixels follow it.
constexpr int kDarkReachDivisor = 16;
constexpr int kEndsOnPaperRun = 8;
// A deeper dark run counts only where the lines within a hundredth of the
// edge's length (at least two) either way share it.
constexpr int kSharedRadiusDivisor = 100;

// For each line of an edge-first plane: the depth where the paper starts, the
// first run of `sustain` paper pixels (smoothed along the edge over
// 2 kSmoothRadius + 1 lines, so a speck of dust neither starts nor ends the
// paper).  The plane's
// width where no such run exists.
std::vector<int> PaperStarts(const TGrayPlane& g, int paperLevel, int sustain)
{
    const int n = g.height, m = g.width;
    std::vector<int> starts(n, m);
    std::vector<int> sum(m);
    for (int i = 0; i < n; ++i) {
        const int i0 = std::max(0, i - kSmoothRadius), i1 = std::min(n - 1, i + kSmoothRadius);
        std::fill(sum.begin(), sum.end(), 0);
        for (int k = i0; k <= i1; ++k) {
            const std::uint8_t* row = &g.px[std::size_t(k) * m];
            for (int d = 0; d < m; ++d)
                sum[d] += row[d];
        }
        const int count = i1 - i0 + 1;
        int run = 0;
        for (int d = 0; d < m; ++d) {
            run = sum[d] >= paperLevel * count ? run + 1 : 0;
            if (run == sustain) {
                starts[i] = d - sustain + 1;
                break;
            }
        }
    }
    return starts;
}

struct TLineFit {
    double a = 0, b = 0;
    double agreement = 0;
};

// The straight line that most of the starts meet: every pair of segment
// medians is tried (a deterministic stand-in for random sampling), the line
// meeting most starts within kLineTolerance wins and is refitted by least
// squares on the starts it meets.
TLineFit FitEdgeLine(const std::vector<int>& starts, int maxDepth)
{
    const int n = int(starts.size());
    std::vector<std::pair<double, double>> anchors; // (position, median start)
    for (int s = 0; s < kSegments; ++s) {
        const int i0 = n * s / kSegments, i1 = n * (s + 1) / kSegments;
        if (i1 <= i0)
            continue;
        std::vector<int> v(starts.begin() + i0, starts.begin() + i1);
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        const int med = v[v.size() / 2];
        if (med > 0 && med < maxDepth)
            anchors.push_back({(i0 + i1 - 1) / 2.0, double(med)});
    }
    TLineFit best;
    int bestMet = -1;
    auto met = [&](double a, double b) {
        int count = 0;
        for (int i = 0; i < n; ++i)
            count += std::abs(starts[i] - (a + b * i)) <= kLineTolerance;
        return count;
    };
    for (std::size_t p = 0; p < anchors.size(); ++p)
        for (std::size_t q = p + 1; q < anchors.size(); ++q) {
            const double b = (anchors[q].second - anchors[p].second) / (anchors[q].first - anchors[p].first);
            if (std::abs(b) > kMaxSlope)
                continue;
            const double a = anchors[p].second - b * anchors[p].first;
            const int c = met(a, b);
            if (c > bestMet) {
                bestMet = c;
                best = {a, b, 0};
            }
        }
    if (bestMet <= 1)
        return {};
    // Least squares over the starts the line meets.
    double s0 = 0, s1 = 0, s2 = 0, t0 = 0, t1 = 0;
    for (int i = 0; i < n; ++i)
        if (std::abs(starts[i] - (best.a + best.b * i)) <= kLineTolerance) {
            s0 += 1, s1 += i, s2 += double(i) * i, t0 += starts[i], t1 += double(i) * starts[i];
        }
    const double det = s0 * s2 - s1 * s1;
    if (det > 0) {
        best.b = (s0 * t1 - s1 * t0) / det;
        best.a = (t0 - best.b * s1) / s0;
    }
    best.agreement = double(met(best.a, best.b)) / n;
    return best;
}

// Page luma at depth d from the given edge on line t along it.
inline int LumaFromEdge(const TVelDIB& page, int edge, int t, int d)
{
    const int W = page.Width(), H = page.Height();
    int x, y;
    switch (edge) {
    case 0:
        x = d, y = t;
        break;
    case 1:
        x = W - 1 - d, y = t;
        break;
    case 2:
        x = t, y = d;
        break;
    default:
        x = t, y = H - 1 - d;
        break;
    }
    const std::uint8_t* p = page.ScanLine(y) + std::size_t(x) * 3;
    return LumaRGB(p[2], p[1], p[0]);
}

// Full-size depth of the surround on each page line of a found edge: the
// line's prediction sharpened to the first paper pixels near it, never more
// than two plane pixels deeper than the line (so print beyond the paper's
// edge is never reached); deeper only where the surround's own dark runs on
// unbroken from the edge (a corner of the scanner's lid beyond a slanted
// page, the black beside a page block), by at most a sixteenth of the page.
std::vector<int> SurroundDepths(const TVelDIB& page, int edge, const TBorderEdge& e, int factor, int paperLevel,
                                int darkLevel)
{
    const bool alongRows = edge <= 1;
    const int lines = alongRows ? page.Height() : page.Width();
    const int span = alongRows ? page.Width() : page.Height();
    const int slack = 2 * factor + 2;
    std::vector<int> depth(lines, 0), dark(lines, 0);
    for (int t = 0; t < lines; ++t) {
        const double predicted = e.depth0 + e.slope * t;
        const int hi = std::clamp(int(std::lround(predicted)) + slack, 0, span);
        const int lo = std::clamp(int(std::lround(predicted)) - slack, 0, hi);
        int run = 0, found = hi;
        for (int d = lo; d < hi; ++d) {
            run = LumaFromEdge(page, edge, t, d) >= paperLevel ? run + 1 : 0;
            if (run == kPaperRun) {
                found = d - (kPaperRun - 1);
                break;
            }
        }
        depth[t] = found;
        const int darkCap = std::min(span / kMaxDepthDivisor, hi + span / kDarkReachDivisor);
        int k = 0;
        while (k < darkCap && LumaFromEdge(page, edge, t, k) < darkLevel)
            ++k;
        // Only a surround ends on paper: a dark run that ends in more dark
        // or grey is print reaching the surround, and stays.
        bool endsOnPaper = k > found && k + kEndsOnPaperRun <= span;
        for (int j = k; endsOnPaper && j < k + kEndsOnPaperRun; ++j)
            endsOnPaper = LumaFromEdge(page, edge, t, j) >= paperLevel;
        dark[t] = endsOnPaper ? k : 0;
    }
    // A surround's corner spans many lines; print that reaches the surround
    // and happens to end on paper does so on a few lines here and there: only
    // runs that their neighbours on both sides share count.
    const int radius = std::max(2, lines / kSharedRadiusDivisor);
    for (int t = 0; t < lines; ++t) {
        int shared = dark[t];
        for (int j = std::max(0, t - radius); j <= std::min(lines - 1, t + radius) && shared > 0; ++j)
            shared = std::min(shared, dark[j]);
        depth[t] = std::max(depth[t], shared);
    }
    return depth;
}

} // namespace

TPageBorder DetectPageBorder(const TVelDIB& page)
{
    Require24Bit(page, "DetectPageBorder");
    if (page.Width() < kMinSide || page.Height() < kMinSide)
        return DetectPageBorder(page, TGrayPlane{});
    return DetectPageBorder(page, ReducedGray(page, kPlaneSide));
}

TPageBorder DetectPageBorder(const TVelDIB& page, const TGrayPlane& plane)
{
    Require24Bit(page, "DetectPageBorder");
    TPageBorder result;
    const int W = page.Width(), H = page.Height();
    result.paper = {0, 0, W, H};
    if (W < kMinSide || H < kMinSide || plane.px.empty())
        return result;
    const int level = PaperLevel(plane);
    if (level < kMinPaperLevel)
        return result;
    for (int edge = 0; edge < 4; ++edge) {
        const TGrayPlane g = FromEdge(plane, edge);
        // Paper in the shade of a book's curve is darker than the rest: when
        // the bright paper's edge makes no line, the shaded paper's may.
        TLineFit fit;
        int paperLevel = 0, darkLevel = 0;
        for (double share : kPaperShares) {
            paperLevel = int(level * share);
            darkLevel = int(paperLevel * kDarkShare);
            const std::vector<int> starts =
                PaperStarts(g, paperLevel, std::max(kMinSustain, g.width / kSustainDivisor));
            fit = FitEdgeLine(starts, g.width / kMaxDepthDivisor);
            if (fit.agreement < kMinCurvedAgreement || fit.a + fit.b * (g.height - 1) / 2.0 < 1.0) {
                fit.agreement = 0;
                continue;
            }
            // The strip must be dark, not a margin of paper.
            std::size_t dark = 0, all = 0;
            for (int i = 0; i < g.height; ++i) {
                const int lim = std::clamp(int(fit.a + fit.b * i), 0, g.width);
                const std::uint8_t* row = &g.px[std::size_t(i) * g.width];
                for (int d = 0; d < lim; ++d)
                    dark += row[d] < darkLevel;
                all += std::size_t(lim);
            }
            // A paper edge that bends (a book's page block) meets its line
            // along less of its length; its strip must then be darker.
            const double need = fit.agreement >= kMinAgreement ? kMinDarkShare : kMinCurvedDarkShare;
            if (all > 0 && double(dark) >= need * double(all))
                break;
            fit.agreement = 0;
        }
        if (fit.agreement < kMinCurvedAgreement)
            continue;
        TBorderEdge& e = result.edges[edge];
        e.found = true;
        // Plane coordinates to page pixels: a plane pixel's centre lies
        // half a box in.
        const double f = plane.factor;
        e.slope = fit.b;
        e.depth0 = f * fit.a - fit.b * (f - 1) / 2.0;
        e.confidence = fit.agreement;
        result.depth[edge] = SurroundDepths(page, edge, e, plane.factor, paperLevel, darkLevel);
    }
    auto shallowest = [&](int edge) {
        const std::vector<int>& d = result.depth[edge];
        return result.edges[edge].found && !d.empty() ? *std::min_element(d.begin(), d.end()) : 0;
    };
    result.paper = {shallowest(0), shallowest(2), W - shallowest(1), H - shallowest(3)};
    if (result.paper.Width() < W / kMinPaperDivisor || result.paper.Height() < H / kMinPaperDivisor) {
        TPageBorder none;
        none.paper = {0, 0, W, H};
        return none;
    }
    return result;
}

bool WhitenPageBorder(TVelDIB& page, const TPageBorder& border)
{
    Require24Bit(page, "WhitenPageBorder");
    if (!border.Any())
        return false;
    const int W = page.Width(), H = page.Height();
    for (int edge = 0; edge < 4; ++edge) {
        if (!border.edges[edge].found)
            continue;
        const std::vector<int>& depth = border.depth[edge];
        if (edge <= 1) {
            for (int y = 0; y < H && y < int(depth.size()); ++y) {
                const int n = std::min(depth[y], W);
                std::uint8_t* row = page.MutableScanLine(y);
                std::memset(row + (edge == 0 ? 0 : std::size_t(W - n) * 3), 0xFF, std::size_t(n) * 3);
            }
        } else {
            for (int x = 0; x < W && x < int(depth.size()); ++x) {
                const int n = std::min(depth[x], H);
                for (int k = 0; k < n; ++k) {
                    std::uint8_t* p = page.MutableScanLine(edge == 2 ? k : H - 1 - k) + std::size_t(x) * 3;
                    p[0] = p[1] = p[2] = 0xFF;
                }
            }
        }
    }
    return true;
}

bool CutPageBorder(TVelDIB& page, const TPageBorder& border)
{
    Require24Bit(page, "CutPageBorder");
    if (!border.Any())
        return false;
    TVelDIB work(page);
    WhitenPageBorder(work, border);
    CropToRect(work, border.paper, clWhite);
    page = std::move(work);
    return true;
}
