// Trimming: cutting the page down to a rectangle (free, fixed, 1:sqrt(2) and
// the automatic removal of a dark scanner border).  Every cut replaces the
// page by a new 24-bit image; where the rectangle reaches past the page the
// new image shows a fill colour.  Main thread (or the rotation worker for the
// automatic trim after a rotation); no state of their own.
#pragma once

#include "image/VelDIB.h"
#include "image/VelDIBCanvas.h"

#include <cstdint>

// Replaces the page by a new 24-bit image of rect's size filled with colour,
// with the page's pixels inside rect copied to the same place relative to
// rect's top-left corner.  rect must already be in order (left < right,
// top < bottom); it may lie partly or wholly outside the page.  An empty rect
// raises EVelDIBInvalidDIBPara and an oversized one EOutOfResources, leaving
// the page unchanged.
void CropToRect(TVelDIB& page, const TRect& rect, TColor colour);

// Top-left corner of a w x h frame at position 1..9 (reading order of a 3 x 3
// grid) on a W x H page; 0 on an axis where the page is smaller than the frame.
TPoint FixedFramePosition(int W, int H, int w, int h, int position);

// CropToRect with (x, y, x + w, y + h) and white.
void CropFixed(TVelDIB& page, int w, int h, int x, int y);

// The 1:sqrt(2) portrait cut of a W x H page pressed at column x: n = H*100 div
// 141 columns at the right edge when W div 2 < x, otherwise at the left edge.
TRect RootTwoRect(int W, int H, int x);
// The cut itself, black outside the page.
void RootTwoTrim(TVelDIB& page, int x);

// The fill colour of the free trim (and the rotation) from the "BgColor"
// setting: 0 white, 1 black, anything else the picked colour, taken as its
// gray Luma on a black-and-white page.
TColor TrimBgColor(int bgSetting, TColor pickColour, bool colourPage);

// The automatic trim's bright test: trunc(sqrt(R^2 + G^2 + B^2)) > 150, that
// is S = R^2 + G^2 + B^2 >= 151^2 = 22801, worked in 16 bits so that row loops
// vectorise: a square is 0 or 1 mod 4, so S = 4 Q + L with Q the sum of the
// squares shifted right by 2 (at most 48768) and L the number of odd
// components (at most 3); S >= 4 * 5700 + 1 exactly when Q > 5700, or
// Q = 5700 and some component is odd.
constexpr std::uint16_t AutoTrimBright(std::uint16_t r, std::uint16_t g, std::uint16_t b)
{
    const std::uint16_t q = std::uint16_t(std::uint16_t(r * r) >> 2) + std::uint16_t(std::uint16_t(g * g) >> 2) +
                            std::uint16_t(std::uint16_t(b * b) >> 2);
    const std::uint16_t odd = (r | g | b) & 1;
    return std::uint16_t((q > 5700) | ((q == 5700) & odd));
}

// Cuts a dark scanner border: rows and columns with more than 3 % bright
// pixels (brightness trunc(sqrt(R^2 + G^2 + B^2)) > 150) are content; the kept
// rectangle has five lines of margin before the first content line and four
// after the last, black where it passes the page.  Returns false and leaves
// the page unchanged when nothing would be cut or nothing counts as content.
bool AutoTrimBorder(TVelDIB& page);
