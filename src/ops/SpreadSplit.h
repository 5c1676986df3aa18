// Two facing pages scanned as one: deciding whether a page is such a spread,
// finding its gutter (also slanted by a few degrees, or shaded) and cutting it
// in two.  The gutter is the straight line near the middle that crosses the
// least print; print is told from a gutter's shadow by its sharp light-dark
// steps, which a shadow's smooth shading lacks.  Pure functions, any thread.
#pragma once

#include "image/VelDIB.h"

#include <utility>

struct TSpreadGutter {
    bool isSpread = false;
    // The gutter line in page pixels: x = x0 + slope * y.
    double x0 = 0, slope = 0;
    double confidence = 0; // 0..1: how much emptier the gutter is than the pages' print
    double XAt(int y) const { return x0 + slope * y; }
};

// Looks for a vertical gutter in the middle third of a landscape 24-bit page.
TSpreadGutter DetectSpread(const TVelDIB& page);

// The two pages either side of the gutter, left page first.  Neither holds a
// pixel on the gutter line; where the line slants, the part of a page's
// rectangle beyond the line is white.  Raises EVelDIBInvalidDIBPara when the
// line leaves no pixel on one side.
std::pair<TVelDIB, TVelDIB> SplitSpread(const TVelDIB& page, const TSpreadGutter& gutter);
