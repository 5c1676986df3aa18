/*
 * Builds a reduced luma plane of a 24-bit page and derives from it a percentile level, an
 * edge-first view and the paper estimate. EstimatePaper takes the paper's level as the plane's
 * 90th percentile and keeps only the plane pixels within the paper band below it. It samples each
 * of them as a 2 x 2 block of the full page and takes the median of each channel. The one-argument
 * form builds the plane at kPlaneSide first.
 */
#include "ops/PageAnalysis.h"

#include "ops/LumaPlane.h"
#include "ops/PageRows.h"
#include "ops/ParallelRows.h"

#include <algorithm>
#include <array>

TGrayPlane ReducedGray(const TVelDIB& page, int maxSide)
{
    Require24Bit(page, "ReducedGray");
    const int W = page.Width(), H = page.Height();
    TGrayPlane g;
    // Ceiling division gives the smallest factor that fits: a 4800 x 6600 page with maxSide 1000
    // takes (6600 + 999) / 1000 = 7, so the plane is 685 x 942 and page columns from 4795 on are
    // dropped.
    g.factor = std::max(1, (std::max(W, H) + maxSide - 1) / maxSide);
    const int f = g.factor;
    g.width = std::max(1, W / f);
    g.height = std::max(1, H / f);
    g.px.assign(std::size_t(g.width) * g.height, 0);
    // The box is narrower than f only when f exceeds that side of the page; the plane then has one
    // pixel that way, covering the whole side.
    const int boxW = std::min(f, W), boxH = std::min(f, H);
    const std::uint32_t area = std::uint32_t(boxW) * boxH;
    ParallelRows(
        g.height,
        [&](int first, int last) {
            // Each worker has its own sums and luma buffers, so plane rows are filled
            // independently.
            std::vector<std::uint32_t> sums(g.width);
            // each row's luma first, all of it at once
            std::vector<std::uint8_t> luma(std::size_t(g.width) * boxW);
            for (int gy = first; gy < last; ++gy) {
                std::uint8_t* d = &g.px[std::size_t(gy) * g.width];
                // At factor 1 the plane row is the page row's luma itself.
                if (f == 1) {
                    LumaRow(page.ScanLine(gy), d, g.width);
                    continue;
                }
                std::fill(sums.begin(), sums.end(), 0u);
                for (int dy = 0; dy < boxH; ++dy) {
                    // Only the first g.width * boxW pixels of the row are converted, so a dropped
                    // partial box never enters the sums.
                    LumaRow(page.ScanLine(gy * f + dy), luma.data(), int(luma.size()));
                    const std::uint8_t* l = luma.data();
                    for (int gx = 0; gx < g.width; ++gx, l += boxW) {
                        std::uint32_t s = 0;
                        for (int dx = 0; dx < boxW; ++dx)
                            s += l[dx];
                        sums[gx] += s;
                    }
                }
                // Adding half the area rounds the mean to the nearest level: with area 49, a sum
                // of 6000 gives (6000 + 24) / 49 = 122.
                for (int gx = 0; gx < g.width; ++gx)
                    d[gx] = std::uint8_t((sums[gx] + area / 2) / area);
            }
        },
        8);
    return g;
}

int GrayPercentile(const TGrayPlane& plane, double share)
{
    std::array<std::size_t, 256> hist{};
    for (std::uint8_t v : plane.px)
        ++hist[v];
    // The answer is the first value whose running count reaches share times the pixel count: with
    // 1000 pixels and share 0.9, the first value with at least 900 pixels at or below it. An empty
    // plane wants 0 and returns 0.
    const double want = share * double(plane.px.size());
    double seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += double(hist[v]);
        if (seen >= want)
            return v;
    }
    // Reached only when share is above 1.
    return 255;
}

TGrayPlane FromEdge(const TGrayPlane& plane, int edge)
{
    // Edges 2 and 3 swap the axes so that row i of the result is plane column i; edges 1 and 3
    // reverse each row so that depth 0 lies at the chosen edge.
    const bool transpose = edge >= 2;
    const bool mirror = edge == 1 || edge == 3;
    TGrayPlane out;
    out.factor = plane.factor;
    out.width = transpose ? plane.height : plane.width;
    out.height = transpose ? plane.width : plane.height;
    out.px.resize(plane.px.size());
    for (int i = 0; i < out.height; ++i)
        for (int d = 0; d < out.width; ++d) {
            const int dd = mirror ? out.width - 1 - d : d;
            out.px[std::size_t(i) * out.width + d] = transpose ? plane.at(i, dd) : plane.at(dd, i);
        }
    return out;
}

namespace
{
// The share of a page's reduced copy at or below the paper's level (see
// TPaperEstimate::level).
constexpr double kPaperShare = 0.9;
// PaperBand: a sixteenth of the level, at least kMinPaperBand levels.
constexpr int kPaperBandDivisor = 16;
constexpr int kMinPaperBand = 6;
} // namespace

int PaperLevel(const TGrayPlane& plane)
{
    return GrayPercentile(plane, kPaperShare);
}

int PaperBand(int level)
{
    return std::max(kMinPaperBand, level / kPaperBandDivisor);
}

TPaperEstimate EstimatePaper(const TVelDIB& page, const TGrayPlane& plane)
{
    Require24Bit(page, "EstimatePaper");
    TPaperEstimate paper;
    if (plane.px.empty() || page.Width() < 1 || page.Height() < 1)
        return paper;
    paper.level = PaperLevel(plane);
    // Example: level 224 gives a band of max(6, 224 / 16) = 14, so plane pixels of 210 and
    // brighter are sampled.
    const int lowest = paper.level - PaperBand(paper.level);
    const int f = plane.factor;
    const int W = page.Width(), H = page.Height();
    std::array<std::array<std::uint32_t, 256>, 3> hist{};
    std::uint32_t n = 0;
    for (int gy = 0; gy < plane.height; ++gy) {
        // The block at the plane pixel's centre, inside the page also where
        // the factor is 1.
        const int y = std::min(gy * f + f / 2, std::max(0, H - 2));
        // Clamping y to H - 2 keeps the second row inside the page; on a one-row page both rows
        // are row 0.
        const std::uint8_t* r0 = page.ScanLine(y);
        const std::uint8_t* r1 = page.ScanLine(std::min(y + 1, H - 1));
        for (int gx = 0; gx < plane.width; ++gx) {
            if (plane.at(gx, gy) < lowest)
                continue;
            // Likewise x1 is x0 + 1 unless the page is one pixel wide.
            const int x0 = std::min(gx * f + f / 2, std::max(0, W - 2));
            const int x1 = std::min(x0 + 1, W - 1);
            for (int c = 0; c < 3; ++c) {
                const int v = r0[3 * x0 + c] + r0[3 * x1 + c] + r1[3 * x0 + c] + r1[3 * x1 + c];
                // The sum of the four pixels is rounded to their nearest mean before it is
                // counted, keeping the index within 0..255.
                ++hist[std::size_t(c)][std::size_t((v + 2) / 4)];
            }
            ++n;
        }
    }
    if (n == 0)
        return paper;
    std::array<int, 3> median{};
    for (int c = 0; c < 3; ++c) {
        std::uint32_t seen = 0;
        int v = 0;
        // The median is the first value at which the running count reaches half of n: with n = 9,
        // seen * 2 must reach 9, so it is the fifth sample's value.
        while (v < 255 && (seen += hist[std::size_t(c)][std::size_t(v)]) * 2 < n)
            ++v;
        median[std::size_t(c)] = v;
    }
    // Rows hold blue, green, red.
    paper.colour = RGBColor(median[2], median[1], median[0]);
    return paper;
}

TPaperEstimate EstimatePaper(const TVelDIB& page)
{
    Require24Bit(page, "EstimatePaper");
    // A page without pixels keeps the white defaults without building a plane.
    if (page.Width() < 1 || page.Height() < 1)
        return {};
    return EstimatePaper(page, ReducedGray(page, kPlaneSide));
}
