#include "ops/SpreadSplit.h"

#include "ops/PageAnalysis.h"
#include "ops/PageRows.h"
#include "ops/Trimming.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{

constexpr int kPlaneSide = 1000;
// A spread is wider than tall by at least this much (two portrait pages).
constexpr double kMinAspect = 1.15;
// Gutter slants tried: up to about 4 degrees each way.
constexpr double kMaxSlope = 0.07;
constexpr int kSlopeSteps = 28;

// 1 where the plane has a sharp horizontal light-dark step (print), else 0.
std::vector<std::uint8_t> PrintSteps(const TGrayPlane& g, int step)
{
    std::vector<std::uint8_t> edges(g.px.size(), 0);
    for (int y = 0; y < g.height; ++y) {
        const std::uint8_t* r = &g.px[std::size_t(y) * g.width];
        std::uint8_t* e = &edges[std::size_t(y) * g.width];
        for (int x = 1; x + 1 < g.width; ++x)
            e[x] = std::abs(int(r[x + 1]) - int(r[x - 1])) >= step;
    }
    return edges;
}

} // namespace

TSpreadGutter DetectSpread(const TVelDIB& page)
{
    Require24Bit(page, "DetectSpread");
    TSpreadGutter result;
    const int W = page.Width(), H = page.Height();
    if (W < 64 || H < 64 || double(W) < kMinAspect * H)
        return result;
    const TGrayPlane g = ReducedGray(page, kPlaneSide);
    const int level = GrayPercentile(g, 0.9);
    const std::vector<std::uint8_t> steps = PrintSteps(g, std::max(24, level / 5));
    const int w = g.width, h = g.height;
    // Only the middle 90 % of the height counts: a book's curl and the hands
    // holding it are at the top and bottom.
    const int y0 = h / 20, y1 = h - h / 20;
    // Print per column, for the pages' own density.
    std::vector<int> column(w, 0);
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < w; ++x)
            column[x] += steps[std::size_t(y) * w + x];
    const int xLo = w / 3, xHi = w - w / 3;
    // Each slant: print crossed by the line through each x of the middle
    // third, summed over a band three plane pixels wide.
    auto costs = [&](double slope, std::vector<int>& cost) {
        std::fill(cost.begin(), cost.end(), 0);
        for (int y = y0; y < y1; ++y) {
            const int shift = int(std::lround(slope * (y - h / 2.0)));
            const std::uint8_t* e = &steps[std::size_t(y) * w];
            const int a = std::max(xLo, 1 - shift), b = std::min(xHi, w - 1 - shift);
            for (int x = a; x < b; ++x)
                cost[x] += e[x + shift - 1] + e[x + shift] + e[x + shift + 1];
        }
    };
    double bestCost = 1e300, bestSlope = 0;
    int bestX = w / 2;
    std::vector<int> cost(w);
    for (int s = -kSlopeSteps; s <= kSlopeSteps; ++s) {
        const double slope = kMaxSlope * s / kSlopeSteps;
        costs(slope, cost);
        for (int x = xLo; x < xHi; ++x) {
            // Of lines crossing equally little print, the upright one nearest
            // the middle wins: a wide white gutter is crossed by many.
            const double c = cost[x] + std::abs(x - w / 2.0) * 1e-4 + std::abs(s) * 1e-2;
            if (c < bestCost) {
                bestCost = c, bestX = x, bestSlope = slope;
            }
        }
    }
    // Cut in the middle of the emptiest stretch the best line belongs to.
    costs(bestSlope, cost);
    const int floor = cost[bestX];
    int runL = bestX, runR = bestX;
    while (runL > xLo && cost[runL - 1] <= floor)
        --runL;
    while (runR + 1 < xHi && cost[runR + 1] <= floor)
        ++runR;
    bestX = (runL + runR) / 2;
    bestCost = floor;
    // The pages' print: the median column of each half's printed part.
    auto printDensity = [&](int from, int to) {
        std::vector<int> v;
        for (int x = from; x < to; ++x)
            if (column[x] > 0)
                v.push_back(column[x]);
        if (v.size() < std::size_t(w / 20))
            return 0.0;
        std::nth_element(v.begin(), v.begin() + v.size() * 3 / 4, v.end());
        return double(v[v.size() * 3 / 4]);
    };
    const double left = printDensity(w / 20, int(bestX) - w / 20);
    const double right = printDensity(int(bestX) + w / 20, w - w / 20);
    if (left <= 0 || right <= 0)
        return result; // a side without print: one page and a blank, or a picture
    const double gutterPerColumn = bestCost / 3.0;
    const double pages = std::min(left, right);
    result.confidence = std::clamp(1.0 - gutterPerColumn / pages, 0.0, 1.0);
    // The gutter must be far emptier than the print either side of it.
    result.isSpread = gutterPerColumn <= 0.1 * pages;
    // Plane to page pixels (box centres), the line through the plane's middle row.
    const double f = g.factor;
    result.slope = bestSlope;
    const double xMid = bestX * f + (f - 1) / 2.0;
    const double yMid = (h / 2.0) * f + (f - 1) / 2.0;
    result.x0 = xMid - bestSlope * yMid;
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
    // Left: columns [0, maxX), white from the line on; right: columns
    // (minX, W), white up to the line.
    TVelDIB left(page), right(page);
    CropToRect(left, {0, 0, maxX, H}, clWhite);
    CropToRect(right, {minX + 1, 0, W, H}, clWhite);
    for (int y = 0; y < H; ++y) {
        if (line[y] < maxX) {
            std::uint8_t* r = left.MutableScanLine(y);
            const int from = std::max(line[y], 0);
            std::memset(r + std::size_t(from) * 3, 0xFF, std::size_t(maxX - from) * 3);
        }
        if (line[y] > minX) {
            std::uint8_t* r = right.MutableScanLine(y);
            const int to = std::min(line[y], W - 1) - minX; // columns minX+1 .. line[y] of the page
            std::memset(r, 0xFF, std::size_t(to) * 3);
        }
    }
    return {std::move(left), std::move(right)};
}
