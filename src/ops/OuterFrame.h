// Outer frame and painting: finding the white margin nearest each page edge,
// painting the strips outside it white, painting the strip between a placed
// line and the nearer edge, and filling a rectangle with a picked colour.
// All of them keep the page's size.  Main thread.
#pragma once

#include "image/VelDIB.h"
#include "image/VelDIBCanvas.h"

#include <vector>

// The box (right and bottom exclusive) inside the nearly white lines nearest
// each edge.  A line counts as nearly white when fewer than W div 50 (rows) or
// H div 50 (columns) of its pixels within the middle eight tenths are not
// exactly 0xFFFFFF.  Rows are searched from H div 10 up to 0 and from
// 9 H div 10 down to H - 1, columns from W div 5 left to 0 and from 4 W div 5
// right to W - 1; a side with no such line stays at the page edge.
TRect DetectOuterFrame(const TVelDIB& page);

// The strips outside the box, in the order top, left, bottom, right; a side
// still at the page edge gives no strip.
std::vector<TRect> OuterFrameStrips(const TRect& box, int W, int H);

// Fills r (right and bottom exclusive, clipped to the page) with colour.
void FillPageRect(TVelDIB& page, const TRect& r, TColor colour);

// The strip between the line through p and the nearer page edge: vertical
// line (mode 10) (0, 0, p.x, H) when p.x < W div 2, else (p.x, 0, W, H);
// horizontal line (mode 11) likewise with p.y.  p is not clamped: a point
// outside the page gives an empty or clipped strip.
TRect WhiteStripRect(int W, int H, bool vertical, TPoint p);
// Paints that strip white and returns it as painted (clipped to the page).
TRect PaintWhiteStrip(TVelDIB& page, bool vertical, TPoint p);

// Fills the rectangle with corners (x0, y0) and (x1, y1), both included, after
// normalising and clamping them to the page (NormalisedClampedRect); returns
// the rectangle filled, right and bottom exclusive.
TRect PaintRectangle(TVelDIB& page, int x0, int y0, int x1, int y1, TColor colour);
