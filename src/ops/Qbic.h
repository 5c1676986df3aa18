// Sampling kernels shared by the rotation and resize workers: bilinear
// (method 0), bicubic with a = -1 (method 1) and bicubic limited to the four
// central pixels (method 2).  Positions are 8.8 fixed point; all arithmetic is
// integer, and the cubic weights come from the two rounded tables below, so
// their rounding is part of every result.
//
// Colour kind: 0 for a gray page (only the red byte of each neighbour is used
// and the result is GrayColor(v)), 1 for a colour page (red, green and blue
// each by the same formula).
//
// Pure functions; any thread.  These per-sample forms read through GetPixels
// and are the definition; the workers use the row-based forms of
// QbicKernels.h, which give the same bytes.
#pragma once

#include "image/VelDIB.h"

#include <array>
#include <cstdint>

// The "RdMethod" setting's values.
enum TResampleMethod : int { rmBilinear = 0, rmBicubic = 1, rmBicubicClamped = 2 };
// The colour kind above, as the page's classification gives it.
enum TColourKind : int { ckGray = 0, ckColour = 1 };
constexpr TColourKind ColourKindOf(bool colourPage)
{
    return colourPage ? ckColour : ckGray;
}

// Sq[i] = floor(i^2 / 256 + 1/2), Cu[i] = floor(i^3 / 65536 + 1/2), i = 0..512.
extern const std::array<std::uint16_t, 513> Sq;
extern const std::array<std::uint16_t, 513> Cu;

// Weight for a distance of i/256 pixels, scaled by 256 (0 from i = 512 on).
int CubicWeight(int i);

struct TQuad {
    TColor tl = 0, tr = 0, bl = 0, br = 0;
};
struct TBlock16 {
    std::array<TColor, 16> cell{}; // row-major, rows yi-1..yi+2, columns xi-1..xi+2
};

// X, Y: 8.8 position whose integer pixel lies inside the page.  Missing
// neighbours repeat the nearest existing column or row.
TQuad GetQuad(const TVelDIB& image, std::int32_t X, std::int32_t Y);
TColor LinearSample(const TQuad& q, int fx, int fy, int colourKind);
TBlock16 GetBlock16(const TVelDIB& image, std::int32_t X, std::int32_t Y);
TColor CubicSample(const TBlock16& b, int fx, int fy, int colourKind);
// Limits v per channel to the range of the four central cells.
TColor ContourClamp(const TBlock16& b, TColor v, int colourKind);
// One cubic interpolation of four bytes at fraction f (0..255), 0..255.
int Cubic4(int a, int b, int c, int d, int f);

// Gather and combine by method.  Returns false (and leaves out alone) for a
// method other than 0, 1 and 2.
bool SamplePage(const TVelDIB& image, std::int32_t X, std::int32_t Y, int fx, int fy, int method, int colourKind,
                TColor& out);
