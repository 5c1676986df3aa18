// Paper to white, ink to black: flattens uneven lighting and the paper's
// colour (yellowed or grey paper, a shadow toward the gutter) from the page
// itself, and sets the ink's black point.  Pure function, any thread; uses
// every core the operations may use.
//
// How: the page is cut into cells about 1/120 of its longer side (at least
// 16 pixels).  Each cell's paper is the mean colour of its brightest tenth
// (every other pixel of every other row is enough for that).
// Cells that are not paper are found and their paper filled in from the
// paper around them:
//   - a dark basin the paper encloses (a picture, a block of bold type): its
//     paper is more than 8 % darker than the level at which the basin would
//     spill over to the page's edge (or to what is not paper and reaches the
//     edge: a surround, a copy's dark edge);
//   - a cell darker than half the page's usual paper (black surround);
//   - a busy cell, whose median is more than 30 % below its paper (dense
//     print, a picture);
//   - a paper cell not inside a 3 x 3 block of paper cells (a light patch of
//     a picture).
// The map of paper colours is smoothed (going on past the page's edges along
// the slope of its outermost cells, so a shadow that deepens toward an edge
// is followed to it) and enlarged bilinearly; each
// channel of each pixel is divided by its paper there, so the paper becomes
// even and white while a picture keeps its hues (only the paper's cast is
// taken out of them).  A gutter shadow that runs to the page's edge is paper,
// so it is followed and lifted.
//
// The levels: the white point is the median of the flattened paper (capped
// at 1, so the paper's noise ends white, never darker than it was); the black
// point is 0 when that leaves the mean of the ink (flattened luma below half
// the white point) as dark as it was (a page of white paper already), else
// the lowest that makes it at least 15 % darker than it was, so the strokes
// come out darker however much the paper was lifted (the mid-tones of a
// picture darken with them; their hues stay).  Print is never
// lightened into the paper: every level below the white point keeps or
// gains contrast to it.
//
// A gray page (R = G = B everywhere) stays gray pixel for pixel; a page that
// is already white paper with black ink comes out unchanged.
#pragma once

#include "image/VelDIB.h"

struct TNormalizeResult {
    float whitePoint = 1; // flattened level that becomes 255 (paper = 1)
    float blackPoint = 0; // flattened level that becomes 0
    float paperShare = 1; // share of the cells whose paper was seen (not filled in)
    int cellSize = 0;     // pixels a side of the cells of the paper map
};

// Raises EVelDIBBadDIBType before any change unless the page is 24-bit.
TNormalizeResult NormalizePage(TVelDIB& page);
