#include "ops/LumaPlane.h"

#include "ops/CpuFeatures.h"
#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"

#include <algorithm>
#include <cmath>

TLumaPlane MakeLumaPlane(const TVelDIB& page)
{
    TLumaPlane plane;
    plane.width = page.Width();
    plane.height = page.Height();
    plane.px.resize(std::size_t(plane.width) * std::size_t(plane.height));
    const auto rows = ReadRows(page);
    const int W = plane.width;
    ParallelRows(plane.height, [&](int first, int last) {
        CpuDispatch([&] {
            for (int y = first; y < last; ++y) {
                const std::uint8_t* s = rows[std::size_t(y)];
                std::uint8_t* d = plane.Row(y);
                for (int x = 0; x < W; ++x)
                    d[x] = std::uint8_t((29 * s[3 * x] + 150 * s[3 * x + 1] + 77 * s[3 * x + 2]) >> 8);
            }
        });
    });
    return plane;
}

TLevelHistogram LumaHistogram(const TLumaPlane& plane)
{
    TLevelHistogram h{};
    for (std::uint8_t v : plane.px)
        ++h[v];
    return h;
}

int OtsuThreshold(const TLevelHistogram& h)
{
    double total = 0, sum = 0;
    for (int i = 0; i < 256; ++i) {
        total += double(h[std::size_t(i)]);
        sum += double(i) * double(h[std::size_t(i)]);
    }
    if (total <= 0)
        return 127;
    double w0 = 0, sum0 = 0, best = -1;
    int bestT = 0;
    for (int t = 0; t < 255; ++t) {
        w0 += double(h[std::size_t(t)]);
        sum0 += double(t) * double(h[std::size_t(t)]);
        const double w1 = total - w0;
        if (w0 <= 0 || w1 <= 0)
            continue;
        const double m0 = sum0 / w0, m1 = (sum - sum0) / w1;
        const double between = w0 * w1 * (m0 - m1) * (m0 - m1);
        if (between > best) {
            best = between;
            bestT = t;
        }
    }
    if (best < 0) { // one level only
        for (int i = 0; i < 256; ++i)
            if (h[std::size_t(i)])
                return i;
    }
    return bestT;
}

TCellMap BoxSmooth3(const TCellMap& m)
{
    TCellMap out = m;
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) {
            float s = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    s += m.at(std::clamp(c + dc, 0, m.cols - 1), std::clamp(r + dr, 0, m.rows - 1));
            out.at(c, r) = s / 9.0f;
        }
    return out;
}

void ExpandMapRow(const TCellMap& m, int r, int cell, int width, float* out)
{
    const float* row = m.v.data() + std::size_t(r) * std::size_t(m.cols);
    for (int x = 0; x < width; ++x) {
        const float fx = (float(x) + 0.5f) / float(cell) - 0.5f;
        if (fx <= 0 || m.cols == 1) {
            out[x] = row[0];
            continue;
        }
        const int c0 = int(fx);
        if (c0 >= m.cols - 1) {
            out[x] = row[m.cols - 1];
            continue;
        }
        const float f = fx - float(c0);
        out[x] = row[c0] + f * (row[c0 + 1] - row[c0]);
    }
}

TMapRowBlend MapRowBlend(int y, int cell, int rows)
{
    const float fy = (float(y) + 0.5f) / float(cell) - 0.5f;
    if (fy <= 0 || rows == 1)
        return {0, 0, 0.0f};
    const int r0 = int(fy);
    if (r0 >= rows - 1)
        return {rows - 1, rows - 1, 0.0f};
    return {r0, r0 + 1, fy - float(r0)};
}
