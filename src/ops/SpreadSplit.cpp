#include "ops/SpreadSplit.h"

#include "ops/PageAnalysis.h"
#include "ops/PageRows.h"
#include "ops/Trimming.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{

// A spread is wider than tall by at least this much: two portrait pages side
// by side, while a single page lies on its side (a 4:3 photo of one page is
// 1.33, but one that wide is judged by its gaps below).
constexpr double kMinAspect = 1.15;
// Each half is at most this much wider than tall: the pages of books and
// comics are portrait or square, so a wider half is a strip of text or a
// panorama, never a page.
constexpr double kMaxHalfAspect = 1.3;
// Pages under this many pixels a side hold too little to tell a gutter by.
constexpr int kMinSide = 64;
// Gutter slants tried: up to about 4 degrees each way, in steps of 0.15.
constexpr double kMaxSlope = 0.07;
constexpr int kSlopeSteps = 28;
// Of lines crossing equally much print, the one nearest the middle and then
// the most upright wins: these weights per plane pixel from the middle and
// per slant step are far below one crossing, so they only break ties.
constexpr double kTieMiddle = 1e-4;
constexpr double kTieSlant = 1e-2;
// Only the middle rows count: a book's curl and the hands holding it are in
// the top and bottom twentieth.
constexpr int kEndRowsDivisor = 20;
// A print step is a luma difference across two plane pixels of at least a
// fifth of the paper's level (a text stroke on any paper, also in a gutter's
// shadow at half the light), and at least kMinStep (noise on dark paper).
constexpr int kStepDivisor = 5;
constexpr int kMinStep = 24;
// A column of the band round the gutter is clear when print crosses it on at
// most this share of the rows: a headline reaching over a page's inner
// margin, a curled line end or a speck leaves it clear, while a column of
// text is crossed on about half of its rows.
constexpr double kClearShare = 0.08;
// The cut itself may cross print on at most this share of the rows (a speck
// or two): a word crossed is at least a few rows of steps.
constexpr double kMaxCrossShare = 0.002;
// The clear band round the gutter is at least this share of the page's width:
// two inner margins of at least an eightieth of the spread each, while a
// column gap of a single page is about a sixtieth.  Where the band holds a
// gutter's shadow (its paper darker by kShadowDepth of the paper's level than
// the lightest paper a twentieth to a fifth of the width away either side),
// the binding may swallow most of the margins: a hundred and twentieth of
// the width is enough then (a curl squeezes margins of a hundredth each to
// about half), and no column gap of a flat page has a shadow.
constexpr double kMinGutterShare = 0.025;
constexpr double kMinShadowedGutterShare = 0.008;
constexpr double kShadowDepth = 0.08;
constexpr int kShadowReachDivisor = 20;
constexpr int kShadowReaches = 4;
// A column's paper is its 80th percentile: above the print of any column of
// text or picture but the darkest.
constexpr double kColumnPaperShare = 0.8;
// ... and this many times as wide as the widest other gap between prints of
// the page (a column or paragraph gap, the gaps between vertical lines).
constexpr double kGapLead = 1.5;
// A spread is sure (confidence 1) where each test passes its limit by this
// factor.
constexpr double kSureMargin = 2;
// Each side holds at least this share of the other side's print.
constexpr double kMinSidePrint = 0.15;
// A gap between prints counts among the page's own gaps when each side of it
// holds at least this share of all the print: the margins between the print
// and marks along the page's edge (a page block, a lid's shadow) do not.
constexpr double kInteriorGapMass = 0.05;
// The edge of a surround is a step too, but no print: a step whose darker
// side lies on a dark run (below kDarkShare of the paper's level) as long as
// an eighth of the plane's width, and still does kThickDark rows further in,
// is left out.  No text stroke or shadow of a gutter is that dark that far
// along a row, and a panel's frame or a rule is thinner.
constexpr double kDarkShare = 0.55;
constexpr int kWideDarkDivisor = 8;
constexpr int kThickDark = 4;

struct TSteps {
    std::vector<std::uint8_t> across; // a step between the rows above and below: print crossing a vertical line
    std::vector<std::uint8_t> any;    // a step either way
};

TSteps PrintSteps(const TGrayPlane& g, int step, int dark)
{
    // 1 on the dark runs along rows that are as long as a surround's edge.
    std::vector<std::uint8_t> wideDark(g.px.size(), 0);
    const int wide = std::max(2, g.width / kWideDarkDivisor);
    for (int y = 0; y < g.height; ++y) {
        const std::uint8_t* r = &g.px[std::size_t(y) * g.width];
        std::uint8_t* d = &wideDark[std::size_t(y) * g.width];
        for (int x = 0; x < g.width;) {
            int end = x;
            while (end < g.width && r[end] < dark)
                ++end;
            if (end - x >= wide)
                std::fill(d + x, d + end, std::uint8_t(1));
            x = end + 1;
        }
    }
    TSteps s;
    s.across.assign(g.px.size(), 0);
    s.any.assign(g.px.size(), 0);
    for (int y = 1; y + 1 < g.height; ++y) {
        const std::uint8_t* up = &g.px[std::size_t(y - 1) * g.width];
        const std::uint8_t* r = &g.px[std::size_t(y) * g.width];
        const std::uint8_t* down = &g.px[std::size_t(y + 1) * g.width];
        std::uint8_t* a = &s.across[std::size_t(y) * g.width];
        std::uint8_t* e = &s.any[std::size_t(y) * g.width];
        auto darkRow = [&](int yy) { return &wideDark[std::size_t(std::clamp(yy, 0, g.height - 1)) * g.width]; };
        const std::uint8_t* darkUp = darkRow(y - 1);
        const std::uint8_t* darkUpFar = darkRow(y - 1 - kThickDark);
        const std::uint8_t* darkDown = darkRow(y + 1);
        const std::uint8_t* darkDownFar = darkRow(y + 1 + kThickDark);
        for (int x = 1; x + 1 < g.width; ++x) {
            const bool surround = down[x] < up[x] ? darkDown[x] && darkDownFar[x] : darkUp[x] && darkUpFar[x];
            a[x] = std::abs(int(down[x]) - int(up[x])) >= step && !surround;
            e[x] = a[x] | (std::abs(int(r[x + 1]) - int(r[x - 1])) >= step);
        }
    }
    return s;
}

// Rows [y0, y1) of a mask summed per column along lines of the given slant
// (x = c + slope * (y - mid)); column c of the result is the line through
// plane column c at the middle row.
std::vector<int> ColumnCosts(const std::vector<std::uint8_t>& mask, int w, int y0, int y1, int mid, double slope)
{
    std::vector<int> cost(w, 0);
    for (int y = y0; y < y1; ++y) {
        const int shift = int(std::lround(slope * (y - mid)));
        const std::uint8_t* m = &mask[std::size_t(y) * w];
        const int a = std::max(0, -shift), b = std::min(w, w - shift);
        for (int c = a; c < b; ++c)
            cost[c] += m[c + shift];
    }
    return cost;
}

} // namespace

const char* SpreadVerdictName(TSpreadVerdict verdict)
{
    switch (verdict) {
    case TSpreadVerdict::Split:
        return "split";
    case TSpreadVerdict::TooSmall:
        return "too-small";
    case TSpreadVerdict::NotLandscape:
        return "not-landscape";
    case TSpreadVerdict::TooWide:
        return "too-wide";
    case TSpreadVerdict::OneSideBlank:
        return "one-side-blank";
    case TSpreadVerdict::PrintCrossesMiddle:
        return "print-crosses-middle";
    case TSpreadVerdict::GutterTooNarrow:
        return "gutter-too-narrow";
    case TSpreadVerdict::GapLikeOthers:
        return "gap-like-others";
    }
    return "unknown";
}

TSpreadGutter DetectSpread(const TVelDIB& page)
{
    Require24Bit(page, "DetectSpread");
    TSpreadGutter result;
    const int W = page.Width(), H = page.Height();
    if (W < kMinSide || H < kMinSide) {
        result.verdict = TSpreadVerdict::TooSmall;
        return result;
    }
    if (double(W) < kMinAspect * H) {
        result.verdict = TSpreadVerdict::NotLandscape;
        return result;
    }
    if (double(W) > 2 * kMaxHalfAspect * H) {
        result.verdict = TSpreadVerdict::TooWide;
        return result;
    }
    const TGrayPlane g = ReducedGray(page, kPlaneSide);
    const int level = PaperLevel(g);
    const TSteps steps = PrintSteps(g, std::max(kMinStep, level / kStepDivisor), int(kDarkShare * level));
    const int w = g.width, h = g.height, mid = h / 2;
    const int y0 = h / kEndRowsDivisor, y1 = h - h / kEndRowsDivisor;
    const int rows = y1 - y0;
    const int xLo = w / 3, xHi = w - w / 3;

    // The line crossing the least print, over a band three plane pixels wide;
    // of lines crossing equally little, the upright one nearest the middle.
    // costs[i] holds the slant kMaxSlope * (i - kSlopeSteps) / kSlopeSteps.
    auto slantOf = [](int i) { return kMaxSlope * (i - kSlopeSteps) / kSlopeSteps; };
    double bestCost = 1e300;
    int bestX = w / 2, bestS = kSlopeSteps;
    std::vector<std::vector<int>> costs;
    for (int i = 0; i <= 2 * kSlopeSteps; ++i) {
        costs.push_back(ColumnCosts(steps.across, w, y0, y1, mid, slantOf(i)));
        const std::vector<int>& cost = costs.back();
        for (int x = std::max(xLo, 1); x < std::min(xHi, w - 1); ++x) {
            const double c = cost[x - 1] + cost[x] + cost[x + 1] + std::abs(x - w / 2.0) * kTieMiddle +
                             std::abs(i - kSlopeSteps) * kTieSlant;
            if (c < bestCost) {
                bestCost = c, bestX = x, bestS = i;
            }
        }
    }
    const int clear = std::max(1, int(kClearShare * rows));
    // The emptiest stretch of lines round x, and the clear band round it.
    auto emptiest = [&](const std::vector<int>& across, int x, int& l, int& r) {
        l = r = x;
        while (l > xLo && across[l - 1] <= across[x])
            --l;
        while (r + 1 < xHi && across[r + 1] <= across[x])
            ++r;
    };
    auto clearBand = [&](const std::vector<int>& across, int x, int& l, int& r) {
        l = r = x;
        while (l > 0 && across[l - 1] <= clear)
            --l;
        while (r + 1 < w && across[r + 1] <= clear)
            ++r;
    };
    int runL = 0, runR = 0, bandL = 0, bandR = 0;
    emptiest(costs[std::size_t(bestS)], bestX, runL, runR);
    int cut = (runL + runR) / 2;
    const int floor = costs[std::size_t(bestS)][cut];
    // A gutter wider than its slant's sway leaves lines of several slants
    // clear: the gutter's own slant is the one along which least print lies
    // within the clear band round the cut (the pages' inner edges run along
    // it, and any other slant cuts into them).
    clearBand(costs[std::size_t(bestS)], cut, bandL, bandR);
    const int half = std::max(1, (bandR - bandL + 1) / 2);
    long least = LONG_MAX;
    for (int i = 0; i <= 2 * kSlopeSteps; ++i) {
        const std::vector<int>& across = costs[std::size_t(i)];
        if (across[cut] > floor)
            continue;
        long print = 0;
        for (int x = std::max(0, cut - half); x <= std::min(w - 1, cut + half); ++x)
            print += across[x];
        if (print < least || (print == least && std::abs(i - kSlopeSteps) < std::abs(bestS - kSlopeSteps))) {
            least = print, bestS = i;
        }
    }
    const double bestSlope = slantOf(bestS);
    const std::vector<int>& across = costs[std::size_t(bestS)];
    emptiest(across, cut, runL, runR);
    cut = (runL + runR) / 2;
    clearBand(across, cut, bandL, bandR);
    const int band = bandR - bandL + 1;
    const std::vector<int> any = ColumnCosts(steps.any, w, y0, y1, mid, bestSlope);
    // Plane to page pixels (box centres), the line through the plane's middle row.
    const double f = g.factor;
    result.slope = bestSlope;
    const double xMid = cut * f + (f - 1) / 2.0;
    const double yMid = mid * f + (f - 1) / 2.0;
    result.x0 = xMid - bestSlope * yMid;
    result.gapWidth = band * f;

    // Each side's print, and the page's other gaps: runs of clear columns
    // (print either way) between printed ones, the gutter's band left out.
    double leftPrint = 0, rightPrint = 0;
    for (int x = 0; x < bandL; ++x)
        leftPrint += any[x];
    for (int x = bandR + 1; x < w; ++x)
        rightPrint += any[x];
    // The paper's shade in the band against the paper either side of it.
    auto columnPaper = [&](int c) {
        std::array<int, 256> hist{};
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            const int x = c + int(std::lround(bestSlope * (y - mid)));
            if (x >= 0 && x < w)
                ++hist[g.px[std::size_t(y) * w + x]], ++n;
        }
        int seen = 0, v = 0;
        while (v < 255 && (seen += hist[v]) < kColumnPaperShare * n)
            ++v;
        return v;
    };
    int bandPaper = 255;
    for (int c = bandL; c <= bandR; ++c)
        bandPaper = std::min(bandPaper, columnPaper(c));
    // The paper either side is the lightest of a few columns out to
    // kShadowReaches times the reach: a soft shadow, as a book pressed flat
    // on a scanner's glass leaves, still darkens the paper a twentieth of
    // the width away nearly as much as in the gutter.
    const int reach = std::max(band, w / kShadowReachDivisor);
    int leftPaper = 0, rightPaper = 0;
    for (int k = 1; k <= kShadowReaches; ++k) {
        leftPaper = std::max(leftPaper, columnPaper(std::max(0, bandL - k * reach)));
        rightPaper = std::max(rightPaper, columnPaper(std::min(w - 1, bandR + k * reach)));
    }
    const int sidePaper = std::min(leftPaper, rightPaper);
    const bool shadowed = sidePaper - bandPaper >= kShadowDepth * level;
    const double minShare = shadowed ? kMinShadowedGutterShare : kMinGutterShare;

    // Runs of clear columns with enough print either side (prefix sums of
    // the print per column), the gutter's band left out.  Print here is
    // what crosses a vertical line, as for the gutter: the lines of a page
    // block's edge beside the text make no gap of the page.
    std::vector<double> massBefore(w + 1, 0);
    for (int x = 0; x < w; ++x)
        massBefore[x + 1] = massBefore[x] + across[x];
    const double total = massBefore[w];
    int widestOther = 0;
    for (int x = 0; x < w;) {
        if (across[x] > clear || (x >= bandL && x <= bandR)) {
            ++x;
            continue;
        }
        int end = x;
        while (end < w && across[end] <= clear && !(end >= bandL && end <= bandR))
            ++end;
        if (massBefore[x] >= kInteriorGapMass * total && total - massBefore[end] >= kInteriorGapMass * total) {
            widestOther = std::max(widestOther, end - x);
        }
        x = end;
    }

    const double crossed = floor / double(std::max(1, rows));
    const double lead = double(band) / std::max(1, widestOther);
    const double widthShare = double(band) / w;
    // How clearly every test passed, the weakest one counting: each gives
    // half at its limit and all at kSureMargin times as far past it.
    const double m = kSureMargin;
    result.confidence = std::clamp(
        std::min({1.0 - crossed / (m * kMaxCrossShare), (lead - 1) / (m * (kGapLead - 1)), widthShare / (m * minShare),
                  std::min(leftPrint, rightPrint) / (m * kMinSidePrint * std::max({leftPrint, rightPrint, 1.0}))}),
        0.0, 1.0);
    if (std::min(leftPrint, rightPrint) < kMinSidePrint * std::max(leftPrint, rightPrint) ||
        std::max(leftPrint, rightPrint) <= 0)
        result.verdict = TSpreadVerdict::OneSideBlank;
    else if (crossed > kMaxCrossShare)
        result.verdict = TSpreadVerdict::PrintCrossesMiddle;
    else if (widthShare < minShare)
        result.verdict = TSpreadVerdict::GutterTooNarrow;
    else if (lead < kGapLead)
        result.verdict = TSpreadVerdict::GapLikeOthers;
    else
        result.verdict = TSpreadVerdict::Split;
    result.isSpread = result.verdict == TSpreadVerdict::Split;
    return result;
}

std::pair<TVelDIB, TVelDIB> SplitSpread(const TVelDIB& page, const TSpreadGutter& gutter)
{
    Require24Bit(page, "SplitSpread");
    const int W = page.Width(), H = page.Height();
    std::vector<int> line(H);
    int minX = W, maxX = -1;
    for (int y = 0; y < H; ++y) {
        line[y] = std::clamp(int(std::lround(gutter.XAt(y))), -1, W);
        minX = std::min(minX, line[y]);
        maxX = std::max(maxX, line[y]);
    }
    if (maxX <= 0 || minX + 1 >= W)
        throw EVelDIBInvalidDIBPara("SplitSpread: the gutter leaves a page without pixels");
    // Left: columns [0, maxX), the part from the line on filled with the
    // row's last pixel before the line; right: columns (minX, W), the part
    // up to the line filled with the row's first pixel after it.  A white
    // wedge would draw a false edge along a shaded gutter; the row's own
    // shade continued draws none (and stays white on white paper).
    TVelDIB left(page), right(page);
    CropToRect(left, {0, 0, maxX, H}, clWhite);
    CropToRect(right, {minX + 1, 0, W, H}, clWhite);
    auto fill = [](std::uint8_t* from, int count, const std::uint8_t* pixel) {
        for (int i = 0; i < count; ++i, from += 3) {
            from[0] = pixel ? pixel[0] : 0xFF;
            from[1] = pixel ? pixel[1] : 0xFF;
            from[2] = pixel ? pixel[2] : 0xFF;
        }
    };
    for (int y = 0; y < H; ++y) {
        if (line[y] < maxX) {
            std::uint8_t* r = left.MutableScanLine(y);
            const int from = std::max(line[y], 0);
            fill(r + std::size_t(from) * 3, maxX - from, from > 0 ? r + std::size_t(from - 1) * 3 : nullptr);
        }
        if (line[y] > minX) {
            std::uint8_t* r = right.MutableScanLine(y);
            const int to = std::min(line[y], W - 1) - minX; // columns minX+1 .. line[y] of the page
            fill(r, to, to < right.Width() ? r + std::size_t(to) * 3 : nullptr);
        }
    }
    return {std::move(left), std::move(right)};
}
