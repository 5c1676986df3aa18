#include "ops/PageAnalysis.h"

#include "ops/PageRows.h"
#include "ops/ParallelRows.h"

#include <algorithm>
#include <array>

TGrayPlane ReducedGray(const TVelDIB& page, int maxSide)
{
    Require24Bit(page, "ReducedGray");
    const int W = page.Width(), H = page.Height();
    TGrayPlane g;
    g.factor = std::max(1, (std::max(W, H) + maxSide - 1) / maxSide);
    const int f = g.factor;
    g.width = std::max(1, W / f);
    g.height = std::max(1, H / f);
    g.px.assign(std::size_t(g.width) * g.height, 0);
    const int boxW = std::min(f, W), boxH = std::min(f, H);
    const std::uint32_t area = std::uint32_t(boxW) * boxH;
    ParallelRows(
        g.height,
        [&](int first, int last) {
            std::vector<std::uint32_t> sums(g.width);
            for (int gy = first; gy < last; ++gy) {
                std::fill(sums.begin(), sums.end(), 0u);
                for (int dy = 0; dy < boxH; ++dy) {
                    const std::uint8_t* p = page.ScanLine(gy * f + dy);
                    for (int gx = 0; gx < g.width; ++gx) {
                        std::uint32_t s = 0;
                        const std::uint8_t* q = p + std::size_t(gx) * f * 3;
                        for (int dx = 0; dx < boxW; ++dx, q += 3)
                            s += std::uint32_t(LumaRGB(q[2], q[1], q[0]));
                        sums[gx] += s;
                    }
                }
                std::uint8_t* d = &g.px[std::size_t(gy) * g.width];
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
    const double want = share * double(plane.px.size());
    double seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += double(hist[v]);
        if (seen >= want)
            return v;
    }
    return 255;
}

TGrayPlane FromEdge(const TGrayPlane& plane, int edge)
{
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
