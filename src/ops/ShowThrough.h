// Show-through removal: the darkest red around a clicked spot of hazy paper
// becomes the new white limit, and every pixel at least that light turns
// white.  Main thread.
#pragma once

#include "image/VelDIB.h"
#include "image/VelDIBCanvas.h"

// The sampling window around p on a W x H page, inclusive on all four sides:
// left = max(0, p.x - 5), right = min(left + 10, W - 1), and the same for top
// and bottom.  Normally 11 x 11 pixels; cut at the right and bottom edges.
// NOTE: right and bottom are the last column and row, not one past them.
TRect ShowThroughWindow(int W, int H, TPoint p);

// m := the smallest red in the window (inclusive rectangle, cut to the page),
// limit := m - 1; then every pixel of the page whose red is above limit
// becomes white and every pixel whose red is 0 becomes black (in that order,
// so with m = 0 red-0 pixels end black).  Returns the limit as the byte the
// levels parameters keep (limit mod 256: 255 when m = 0), or -1 when the
// window holds no page pixel; the page is then left untouched.
int SampleWhiteLimit(TVelDIB& page, const TRect& window);
