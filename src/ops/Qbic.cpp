/*
 * Samples a page at an 8.8 fixed-point position for the rotation code, by bilinear blending of a
 * 2x2 neighbourhood or bicubic blending of a 4x4 block. The Sq and Cu tables give rounded squares
 * and cubes so that CubicWeight evaluates its piecewise cubic in integers. SamplePage picks the
 * kernel by method and returns false for any other method. A gray page (colourKind 0) is worked on
 * channel 0 alone; a colour page is worked on channels 0 to 2 separately.
 */
#include "ops/Qbic.h"

#include "ops/QbicKernels.h"

#include <algorithm>

namespace
{

constexpr std::array<std::uint16_t, 513> MakeSq()
{
    std::array<std::uint16_t, 513> t{};
    for (std::uint32_t i = 0; i <= 512; ++i)
        t[i] = std::uint16_t((i * i + 128) / 256); // floor(i^2/256 + 1/2)
    return t;
}

// Cu[i] is i^3/65536 rounded, so for i = 256 (one pixel) it is 256.
constexpr std::array<std::uint16_t, 513> MakeCu()
{
    std::array<std::uint16_t, 513> t{};
    for (std::uint64_t i = 0; i <= 512; ++i)
        t[i] = std::uint16_t((i * i * i + 32768) / 65536); // floor(i^3/65536 + 1/2)
    return t;
}

// Channel k is byte k counted from the low end of the colour.
int Chan(TColor c, int k)
{
    return int((c >> (8 * k)) & 0xFF);
}

} // namespace

const std::array<std::uint16_t, 513> Sq = MakeSq();
const std::array<std::uint16_t, 513> Cu = MakeCu();

// A kernel over distance i in 8.8, symmetric in sign: i = 0 gives 256, i = 128 gives 256 - 128 +
// 32 = 160, i = 256 gives 0, and 512 or more gives 0.
int CubicWeight(int i)
{
    if (i < 0)
        i = -i;
    if (i < 256)
        return 256 - 2 * Sq[std::size_t(i)] + Cu[std::size_t(i)];
    if (i < 512)
        return 1024 - 8 * i + 5 * Sq[std::size_t(i)] - Cu[std::size_t(i)];
    return 0;
}

TQuad GetQuad(const TVelDIB& image, std::int32_t X, std::int32_t Y)
{
    const int xi = int(std::uint32_t(X) >> 8), yi = int(std::uint32_t(Y) >> 8);
    // On the last column or row the right or lower neighbour is the pixel itself, so reads stay
    // inside the image.
    const int xr = xi + 1 < image.Width() ? xi + 1 : xi;
    const int yb = yi + 1 < image.Height() ? yi + 1 : yi;
    TQuad q;
    q.tl = TColor(image.GetPixels(xi, yi));
    q.tr = TColor(image.GetPixels(xr, yi));
    q.bl = TColor(image.GetPixels(xi, yb));
    q.br = TColor(image.GetPixels(xr, yb));
    return q;
}

TColor LinearSample(const TQuad& q, int fx, int fy, int colourKind)
{
    auto one = [&](int k) {
        // Blends across first, then down; each step truncates by the shift, so the result stays
        // within 0..255.
        const int top = (Chan(q.tl, k) * (256 - fx) + Chan(q.tr, k) * fx) >> 8;
        const int bottom = (Chan(q.bl, k) * (256 - fx) + Chan(q.br, k) * fx) >> 8;
        return (top * (256 - fy) + bottom * fy) >> 8;
    };
    if (colourKind == 0)
        return GrayColor(one(0));
    return RGBColor(one(0), one(1), one(2));
}

TBlock16 GetBlock16(const TVelDIB& image, std::int32_t X, std::int32_t Y)
{
    const int xi = int(std::uint32_t(X) >> 8), yi = int(std::uint32_t(Y) >> 8);
    int dx[4], dy[4];
    qbic::BlockOffsets(xi, image.Width(), dx);
    qbic::BlockOffsets(yi, image.Height(), dy);
    TBlock16 b;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            b.cell[std::size_t(r * 4 + c)] = TColor(image.GetPixels(xi + dx[c], yi + dy[r]));
    return b;
}

// a..d sit at distances f + 256, f, 256 - f and 512 - f from the sample; with f = 0 only b has
// weight 256, so the result is b.
int Cubic4(int a, int b, int c, int d, int f)
{
    int s = a * CubicWeight(f + 256) + b * CubicWeight(f) + c * CubicWeight(256 - f) + d * CubicWeight(512 - f);
    // Negative lobes can push the sum outside 0..65535; clamping first keeps the shifted channel
    // in 0..255.
    s = std::clamp(s, 0, 65535);
    return s >> 8;
}

TColor CubicSample(const TBlock16& b, int fx, int fy, int colourKind)
{
    auto one = [&](int k) {
        int col[4];
        // Cells c, 4 + c, 8 + c and 12 + c form column c, blended along fy; the four column
        // results are then blended along fx.
        for (int c = 0; c < 4; ++c)
            col[c] = Cubic4(Chan(b.cell[std::size_t(c)], k), Chan(b.cell[std::size_t(4 + c)], k),
                            Chan(b.cell[std::size_t(8 + c)], k), Chan(b.cell[std::size_t(12 + c)], k), fy);
        return Cubic4(col[0], col[1], col[2], col[3], fx);
    };
    if (colourKind == 0)
        return GrayColor(one(0));
    return RGBColor(one(0), one(1), one(2));
}

TColor ContourClamp(const TBlock16& b, TColor v, int colourKind)
{
    auto one = [&](int k) {
        // Cells 5, 6, 9 and 10 are the middle 2x2 of the block, so the bicubic value cannot
        // overshoot the four nearest pixels.
        const int a = Chan(b.cell[5], k), bb = Chan(b.cell[6], k), c = Chan(b.cell[9], k), d = Chan(b.cell[10], k);
        const int hi = std::max(std::max(a, bb), std::max(c, d));
        const int lo = std::min(std::min(a, bb), std::min(c, d));
        const int x = Chan(v, k);
        return x > hi ? hi : (x < lo ? lo : x);
    };
    if (colourKind == 0)
        return GrayColor(one(0));
    return RGBColor(one(0), one(1), one(2));
}

bool SamplePage(const TVelDIB& image, std::int32_t X, std::int32_t Y, int fx, int fy, int method, int colourKind,
                TColor& out)
{
    switch (method) {
    case rmBilinear:
        out = LinearSample(GetQuad(image, X, Y), fx, fy, colourKind);
        return true;
    case rmBicubic:
        out = CubicSample(GetBlock16(image, X, Y), fx, fy, colourKind);
        return true;
    case rmBicubicClamped: {
        const TBlock16 b = GetBlock16(image, X, Y);
        out = ContourClamp(b, CubicSample(b, fx, fy, colourKind), colourKind);
        return true;
    }
    default:
        return false;
    }
}

// Holds, for each fraction f, the same four weights Cubic4 computes.
const qbic::TWeightTable qbic::kCubicWeights = [] {
    TWeightTable t{};
    for (int f = 0; f < 256; ++f)
        t[std::size_t(f)] = {CubicWeight(f + 256), CubicWeight(f), CubicWeight(256 - f), CubicWeight(512 - f)};
    return t;
}();
