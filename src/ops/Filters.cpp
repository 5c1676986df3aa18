#include "ops/Filters.h"

#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

int ClampStrength(int s) { return std::clamp(s, 1, 100); }

int NeighbourSum(const int p[9]) { return p[0] + p[1] + p[2] + p[3] + p[5] + p[6] + p[7] + p[8]; }

// Median of nine by a fixed exchange network (the well-known 19-step one);
// any exact median gives the same byte.
inline void Sort2(std::uint8_t& a, std::uint8_t& b)
{
    const std::uint8_t lo = std::min(a, b), hi = std::max(a, b);
    a = lo;
    b = hi;
}

// The row kernels work on red planes (one byte per pixel) of the rows above,
// at and below; x covers 1..w-2.
KORVANE_ROW_KERNEL void MedianRow(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down,
                                  std::uint8_t* out, int w)
{
    for (int x = 1; x < w - 1; ++x) {
        std::uint8_t p0 = up[x - 1], p1 = up[x], p2 = up[x + 1];
        std::uint8_t p3 = mid[x - 1], p4 = mid[x], p5 = mid[x + 1];
        std::uint8_t p6 = down[x - 1], p7 = down[x], p8 = down[x + 1];
        Sort2(p1, p2); Sort2(p4, p5); Sort2(p7, p8);
        Sort2(p0, p1); Sort2(p3, p4); Sort2(p6, p7);
        Sort2(p1, p2); Sort2(p4, p5); Sort2(p7, p8);
        Sort2(p0, p3); Sort2(p5, p8); Sort2(p4, p7);
        Sort2(p3, p6); Sort2(p1, p4); Sort2(p2, p5);
        Sort2(p4, p7); Sort2(p4, p2); Sort2(p6, p4);
        Sort2(p4, p2);
        out[x] = p4;
    }
}

// n div d for 0 <= n < 2^24 through a float reciprocal, corrected by one step
// either way (the float estimate is off by less than one), so exact.
inline std::int32_t DivideExact(std::int32_t n, std::int32_t d, float inv)
{
    std::int32_t q = std::int32_t(float(n) * inv);
    q += (q + 1) * d <= n ? 1 : 0;
    q -= q * d > n ? 1 : 0;
    return q;
}

// (s*S + 100*c) div (8*s + 100); never above 255.
KORVANE_ROW_KERNEL void SoftRow(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down,
                                std::uint8_t* out, int w, std::int32_t s)
{
    const std::int32_t d = 8 * s + 100;
    const float inv = 1.0f / float(d);
    for (int x = 1; x < w - 1; ++x) {
        const std::int32_t S = std::int32_t(up[x - 1]) + up[x] + up[x + 1] + mid[x - 1] + mid[x + 1] + down[x - 1] +
                               down[x] + down[x + 1];
        out[x] = std::uint8_t(DivideExact(s * S + 100 * std::int32_t(mid[x]), d, inv));
    }
}

// t = 1000*c - s*S; a negative t ends at or below 0 and is limited to 0; for
// t >= 0 the two truncating divisions by d and by 100 equal one by 100*d.
KORVANE_ROW_KERNEL void SharpRow(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down,
                                 std::uint8_t* out, int w, std::int32_t s)
{
    const std::int32_t d = 100 * ((1000 - 8 * s) / 100);
    const float inv = 1.0f / float(d);
    for (int x = 1; x < w - 1; ++x) {
        const std::int32_t S = std::int32_t(up[x - 1]) + up[x] + up[x + 1] + mid[x - 1] + mid[x + 1] + down[x - 1] +
                               down[x] + down[x + 1];
        std::int32_t t = 1000 * std::int32_t(mid[x]) - s * S;
        t = t < 0 ? 0 : t;
        const std::int32_t q = DivideExact(t, d, inv);
        out[x] = std::uint8_t(q > 255 ? 255 : q);
    }
}

KORVANE_ROW_KERNEL void RedPlane(const std::uint8_t* p, std::uint8_t* plane, int w)
{
    for (int x = 0; x < w; ++x)
        plane[x] = p[3 * x + 2];
}

// Writes gray pixels 1..w-2 of a stored row from a plane.
KORVANE_ROW_KERNEL void GrayInside(const std::uint8_t* plane, std::uint8_t* d, int w)
{
    for (int x = 1; x < w - 1; ++x)
        d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = plane[x];
}

template <TFilterKind Kind>
void KernelRow(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down, std::uint8_t* out, int w,
               int s)
{
    if constexpr (Kind == TFilterKind::Median)
        MedianRow(up, mid, down, out, w);
    else if constexpr (Kind == TFilterKind::Soft)
        SoftRow(up, mid, down, out, w, s);
    else
        SharpRow(up, mid, down, out, w, s);
}

template <TFilterKind Kind>
void FilterRows(const std::vector<const std::uint8_t*>& src, const std::vector<std::uint8_t*>& dst, int w, int h,
                int s, int first, int last)
{
    // Red planes of the three rows around y, refilled as the band moves down.
    std::vector<std::uint8_t> planes(static_cast<std::size_t>(3 * w));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w));
    auto red = [&](int y, std::uint8_t* plane) { RedPlane(src[std::size_t(y)], plane, w); };
    std::uint8_t* rowsOf[3] = {planes.data(), planes.data() + w, planes.data() + 2 * w};
    int have = -10;  // the y whose window is loaded
    for (int y = first; y < last; ++y) {
        if (y == 0 || y == h - 1) {
            std::memcpy(dst[std::size_t(y)], src[std::size_t(y)], std::size_t(3 * w));
            continue;
        }
        // the first and last pixel of the row are border pixels
        std::memcpy(dst[std::size_t(y)], src[std::size_t(y)], 3);
        std::memcpy(dst[std::size_t(y)] + 3 * (w - 1), src[std::size_t(y)] + 3 * (w - 1), 3);
        if (have == y - 1) {
            std::rotate(rowsOf, rowsOf + 1, rowsOf + 3);
            red(y + 1, rowsOf[2]);
        } else {
            red(y - 1, rowsOf[0]);
            red(y, rowsOf[1]);
            red(y + 1, rowsOf[2]);
        }
        have = y;
        KernelRow<Kind>(rowsOf[0], rowsOf[1], rowsOf[2], out.data(), w, s);
        GrayInside(out.data(), dst[std::size_t(y)], w);
    }
}

} // namespace

int SoftKernel(const int p[9], int strength)
{
    const int s = ClampStrength(strength);
    return (s * NeighbourSum(p) + 100 * p[4]) / (8 * s + 100);
}

int SharpKernel(const int p[9], int strength)
{
    const int s = ClampStrength(strength);
    const int t = 1000 * p[4] - s * NeighbourSum(p);
    const int d = (1000 - 8 * s) / 100;
    return std::clamp((t / d) / 100, 0, 255);
}

int MedianKernel(const int p[9])
{
    int v[9];
    std::copy(p, p + 9, v);
    std::sort(v, v + 9);
    return v[4];
}

void FilterPage(TVelDIB& page, TFilterKind kind, int strength)
{
    Require24Bit(page, "FilterPage");
    const int w = page.Width(), h = page.Height();
    if (w < 3 || h < 3)
        return;
    const int s = ClampStrength(strength);
    TVelDIB out = TVelDIB::Blank(w, h, 24);
    const auto src = ReadRows(page);
    const auto dst = WriteRows(out);
    ParallelRows(h, [&](int a, int b) {
        switch (kind) {
        case TFilterKind::Soft: FilterRows<TFilterKind::Soft>(src, dst, w, h, s, a, b); break;
        case TFilterKind::Sharp: FilterRows<TFilterKind::Sharp>(src, dst, w, h, s, a, b); break;
        default: FilterRows<TFilterKind::Median>(src, dst, w, h, s, a, b); break;
        }
    });
    page.Assign(out);
}
