// Two facing pages scanned as one: deciding whether a page is such a spread,
// finding its gutter (also slanted by a few degrees, shaded, with the lines
// beside it curving into it) and cutting it in two.
//
// The gutter is the straight line near the middle that crosses no print.
// Print is found by its sharp light-dark steps along the line's direction:
// a gutter's shadow, a fold or the edge of a page block runs along the line
// and has none, while every line of text or picture crossing it has them.
// A page is split only where both halves look like pages: each as tall as it
// is wide or taller, each with print, and the clear band round the line
// clearly wider than any other gap of the page, so that a paragraph or column
// gap of a single page, a gap between two words of a wide strip of text or
// the lines of a page photographed sideways never pass for a gutter.
// Pure functions, any thread.
#pragma once

#include "image/VelDIB.h"

#include <utility>

// Why a page was, or was not, taken for a spread.
enum class TSpreadVerdict {
    Split,              // two pages: cut at the gutter
    TooSmall,           // under 64 pixels a side: nothing to go by
    NotLandscape,       // not wider than 1.15 times its height: one page
    TooWide,            // each half would be wider than 1.3 times its height: no page is
    OneSideBlank,       // print on one side only: a page beside a blank one, or one picture
    PrintCrossesMiddle, // every line near the middle crosses print: a picture or a line of text across it
    GutterTooNarrow,    // the clear band round the emptiest line is narrower than any gutter
    GapLikeOthers,      // the middle gap is no wider than other gaps of the page: a paragraph or column gap
};

// A stable lower-case name for a report ("split", "not-landscape", ...).
const char* SpreadVerdictName(TSpreadVerdict verdict);

struct TSpreadGutter {
    bool isSpread = false;
    // The gutter line in page pixels: x = x0 + slope * y.  Set also where the
    // page is left whole, for the emptiest line that was found (0 when none
    // was looked for).
    double x0 = 0, slope = 0;
    // 0..1: how clearly the page is a spread (for a split), or how nearly it
    // was one (for a page left whole).
    double confidence = 0;
    TSpreadVerdict verdict = TSpreadVerdict::NotLandscape;
    // Width of the clear band round the gutter line, page pixels (0 when no
    // line was looked for).
    double gapWidth = 0;
    double XAt(int y) const { return x0 + slope * y; }
};

// Looks for a vertical gutter in the middle third of a landscape 24-bit page.
TSpreadGutter DetectSpread(const TVelDIB& page);

// The two pages either side of the gutter, left page first.  Neither holds a
// pixel on the gutter line; where the line slants, the part of a page's
// rectangle beyond the line continues the row's nearest pixel on the page's
// side of it (white where the row has none).  Raises EVelDIBInvalidDIBPara
// when the line leaves no pixel on one side.
std::pair<TVelDIB, TVelDIB> SplitSpread(const TVelDIB& page, const TSpreadGutter& gutter);
