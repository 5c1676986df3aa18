// Row-based forms of the sampling kernels for the workers' inner loops.  They
// read the stored rows directly (B, G, R bytes per pixel) and give exactly the
// bytes of GetQuad/LinearSample, GetBlock16/CubicSample and ContourClamp.
// Gray or colour and the method are template arguments, chosen once outside
// the loops.  Any thread; they only read the source rows.
#pragma once

#include "ops/Qbic.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace qbic {

// The four cubic weights for each fraction f: CubicWeight(f + 256),
// CubicWeight(f), CubicWeight(256 - f), CubicWeight(512 - f).
using TWeightTable = std::array<std::array<int, 4>, 256>;
extern const TWeightTable kCubicWeights;

inline int Cub4(int a, int b, int c, int d, const int* w)
{
    int s = a * w[0] + b * w[1] + c * w[2] + d * w[3];
    s = s < 0 ? 0 : (s > 65535 ? 65535 : s);
    return s >> 8;
}

inline int Lin(int tl, int tr, int bl, int br, int fx, int fy)
{
    const int top = (tl * (256 - fx) + tr * fx) >> 8;
    const int bottom = (bl * (256 - fx) + br * fx) >> 8;
    return (top * (256 - fy) + bottom * fy) >> 8;
}

// Offsets of the four gathered columns (rows) around i in a size of n.
inline void BlockOffsets(int i, int n, int d[4])
{
    d[0] = i >= 1 ? -1 : 0;
    d[1] = 0;
    if (i + 1 > n - 1) {
        d[2] = d[3] = 0;
    } else {
        d[2] = 1;
        d[3] = i + 2 < n ? 2 : 1;
    }
}

inline void Put(std::uint8_t* out, int r, int g, int b)
{
    out[0] = std::uint8_t(b);
    out[1] = std::uint8_t(g);
    out[2] = std::uint8_t(r);
}

// Samples the page at 8.8 position (X, Y) (integer pixel inside the page) and
// writes the B, G, R bytes of the result to out.  Method is 0, 1 or 2.
template <bool Colour, int Method>
inline void SampleAt(const std::uint8_t* const* rows, int w, int h, std::int32_t X, std::int32_t Y,
                     std::uint8_t* out)
{
    const int xi = int(std::uint32_t(X) >> 8), yi = int(std::uint32_t(Y) >> 8);
    const int fx = X & 255, fy = Y & 255;
    if constexpr (Method == 0) {
        const int xr = xi + 1 < w ? xi + 1 : xi;
        const int yb = yi + 1 < h ? yi + 1 : yi;
        const std::uint8_t* a = rows[yi];
        const std::uint8_t* b = rows[yb];
        const int o0 = 3 * xi, o1 = 3 * xr;
        if constexpr (Colour) {
            Put(out, Lin(a[o0 + 2], a[o1 + 2], b[o0 + 2], b[o1 + 2], fx, fy),
                Lin(a[o0 + 1], a[o1 + 1], b[o0 + 1], b[o1 + 1], fx, fy), Lin(a[o0], a[o1], b[o0], b[o1], fx, fy));
        } else {
            const int v = Lin(a[o0 + 2], a[o1 + 2], b[o0 + 2], b[o1 + 2], fx, fy);
            Put(out, v, v, v);
        }
    } else {
        int dx[4], dy[4];
        BlockOffsets(xi, w, dx);
        BlockOffsets(yi, h, dy);
        const std::uint8_t* r[4] = {rows[yi + dy[0]], rows[yi + dy[1]], rows[yi + dy[2]], rows[yi + dy[3]]};
        const int o[4] = {3 * (xi + dx[0]), 3 * (xi + dx[1]), 3 * (xi + dx[2]), 3 * (xi + dx[3])};
        const int* wy = kCubicWeights[std::size_t(fy)].data();
        const int* wx = kCubicWeights[std::size_t(fx)].data();
        auto channel = [&](int ch) {
            int col[4];
            for (int c = 0; c < 4; ++c)
                col[c] = Cub4(r[0][o[c] + ch], r[1][o[c] + ch], r[2][o[c] + ch], r[3][o[c] + ch], wy);
            int v = Cub4(col[0], col[1], col[2], col[3], wx);
            if constexpr (Method == 2) {
                const int p = r[1][o[1] + ch], q = r[1][o[2] + ch], s = r[2][o[1] + ch], t = r[2][o[2] + ch];
                const int hi = std::max(std::max(p, q), std::max(s, t));
                const int lo = std::min(std::min(p, q), std::min(s, t));
                v = v > hi ? hi : (v < lo ? lo : v);
            }
            return v;
        };
        if constexpr (Colour) {
            Put(out, channel(2), channel(1), channel(0));
        } else {
            const int v = channel(2);
            Put(out, v, v, v);
        }
    }
}

} // namespace qbic
