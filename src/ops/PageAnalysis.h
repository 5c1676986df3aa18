// A reduced gray copy of a page for the analyses that decide something about
// it (borders, gutters): they look at shapes many pixels across, so a copy of
// about a thousand pixels a side holds all they need and is cheap to scan
// many times.  Pure functions, any thread.
#pragma once

#include "image/VelDIB.h"

#include <cstdint>
#include <vector>

struct TGrayPlane {
    int width = 0;
    int height = 0;
    int factor = 1;               // page pixels per plane pixel, each way
    std::vector<std::uint8_t> px; // row-major, top row first
    std::uint8_t at(int x, int y) const { return px[std::size_t(y) * width + x]; }
};

// The page's luma (LumaRGB) averaged over factor x factor boxes, with the
// smallest whole factor that brings the longer side to at most maxSide.
// Partial boxes at the right and bottom edges are dropped.  24-bit pages only.
TGrayPlane ReducedGray(const TVelDIB& page, int maxSide);

// The value below which the given share (0..1) of the plane's pixels lie.
int GrayPercentile(const TGrayPlane& plane, double share);

// The plane turned so that the given page edge becomes its left edge:
// 0 left (as it is), 1 right (mirrored), 2 top (transposed), 3 bottom
// (transposed and mirrored).  Row i of the result runs from that edge inwards.
TGrayPlane FromEdge(const TGrayPlane& plane, int edge);
