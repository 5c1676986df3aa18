// Levels, gamma and tone reduction of a page (the "階調" command and its
// repeat), and the histogram the levels dialog shows.  Main thread only: the
// diffused mode draws from the process-wide Random in pixel order.
#pragma once

#include "image/ImageFiles.h" // TPageClass
#include "image/VelDIB.h"
#include "ops/LevelsParams.h"

#include <array>

struct TPageHistogram {
    std::array<int, 256> counts{}; // pixels per red level
    int peak = 0;                  // largest count among levels 1..254 (0 if none)
};

// Counts the red component of every pixel of a 24-bit page.
TPageHistogram PageHistogram(const TVelDIB& page);

// One pass over a 24-bit page with the red component of each pixel:
//   red > WhiteLimit -> white; red <= BlackLimit -> black;
//   BlackLimit < red < WhiteLimit -> gamma curve (when Ganma != 100, clamped
//   to 0..255), then, if still strictly between the limits, reduced to 256 or
//   16 gray levels (GrayLevel 2, 0, or 1 diffused with Random);
//   red == WhiteLimit -> the pixel is left as it is.
// Every pixel written is gray.  With GrayLevel != 2 the page then needs 4
// bits; ColourPage is never changed.  Parameters outside the dialog's ranges
// are taken to the nearest allowed value (limits 0..255, Ganma 10..300,
// GrayLevel 0..2); with BlackLimit >= WhiteLimit only the clip runs.
void ApplyLevels(TVelDIB& page, const TLevelsParams& params, TPageClass& cls);

// The tables behind ApplyLevels, for tests and the dialog's preview.
struct TLevelsTables {
    TLevelsParams p;                  // the params after clamping
    std::array<int, 256> offset{};    // gamma offsets for BlackLimit < i < WhiteLimit
    std::array<int, 256> threshold{}; // t[0..L-2]
    int levels = 256;                 // L
};
TLevelsTables MakeLevelsTables(const TLevelsParams& params);

// The gamma step's numbers, shared with the levels dialog's curve.  Both are
// truncations toward zero of an exact real value; where that value is a whole
// number (x = 1/8 at Ganma 150 gives exactly 32) a power computed a hair below
// it would truncate one lower, so a result within 1e-9 of a whole number is
// taken as that number first.
//   GammaOffset: (x^(100 / ganma) - x) * 256 for x = (i - black) / (white - black).
//   GammaCurve:  x^(100 / ganma) * 256 for x = b / delta.
// black < white, delta > 0, ganma > 0.
int GammaOffset(int i, int black, int white, int ganma);
int GammaCurve(int b, int delta, int ganma);
