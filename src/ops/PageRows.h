// Small helpers shared by the pointer-driven page operations: the 24-bit
// check every operation makes before touching rows, and the rectangle
// normalisation the pointer handling applies to two corner points.
#pragma once

#include "image/VelDIB.h"
#include "image/VelDIBCanvas.h"

// The check every operation makes first (OpsCommon.h): EVelDIBBadDIBType
// with the operation's name unless the page is 24 bits per pixel.
void Require24Bit(const TVelDIB& page, const char* operation);

// The rectangle with corners (x0, y0) and (x1, y1), both included, after
// swapping reversed coordinates and clamping each to the page (0 .. W - 1,
// 0 .. H - 1).  Returned with right and bottom exclusive, so it always holds
// at least one pixel of a non-empty page.
TRect NormalisedClampedRect(int x0, int y0, int x1, int y1, int width, int height);

// The rectangle with its left/right and top/bottom put in order (no clamping).
TRect NormalisedRect(const TRect& r);

// r cut to the page (0, 0, W, H); empty rectangles come back with zero size.
TRect ClipToPage(const TRect& r, int width, int height);
