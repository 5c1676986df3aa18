// A reduced gray copy of a page for the analyses that decide something about
// it (borders, gutters, the content's box): they look at shapes many pixels
// across, so a copy of about a thousand pixels a side holds all they need and
// is cheap to scan many times.  Also the paper's level and colour, which
// every analysis measures against and which the operations that uncover or
// add page area fill with.  Pure functions, any thread.
#pragma once

#include "image/VelDIB.h"

#include <cstdint>
#include <vector>

// The longer side of the analyses' reduced copy.  A 600-dpi A4 page reduces
// by 8, so a plane pixel is about a third of a millimetre: finer than a
// margin, a gutter or a line gap by ten times, coarse enough that a speck of
// dust or a screentone dot averages into its neighbourhood.
inline constexpr int kPlaneSide = 1000;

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

struct TPaperEstimate {
    // The paper's luma: the 90th percentile of the reduced page.  Paper is
    // most of almost every page, and the brightest tenth of a page is paper
    // even where print, pictures or a dark surround cover most of it; a
    // higher share would take the few brightest specks of a tinted paper.
    int level = 255;
    // The paper's colour: the per-channel median of the plane pixels near
    // that level (at most kPaperBand below it, any brighter), each sampled as
    // a 2 x 2 block of the page at the plane pixel's centre.
    TColor colour = clWhite;
};

// The paper's level of a reduced page (TPaperEstimate::level).
int PaperLevel(const TGrayPlane& plane);

// How far below the paper's level a plane pixel may lie and still count as
// paper for its colour: a sixteenth of the level (about the spread of a
// clean paper's texture after the reduction), at least 6 levels.
int PaperBand(int level);

// The paper of a 24-bit page, from its reduced copy (ReducedGray(page,
// kPlaneSide)) when the caller has one.
TPaperEstimate EstimatePaper(const TVelDIB& page, const TGrayPlane& plane);
TPaperEstimate EstimatePaper(const TVelDIB& page);
