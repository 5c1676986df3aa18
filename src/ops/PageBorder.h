// Finding the paper inside what the scanner saw around it: a dark surround
// (the scanner lid, a black copy edge), a book's edge in shadow, a grey
// page-block strip.  Each of the four edges is looked at on its own; an edge
// counts as bordered only when a dark strip runs along it whose inner side is
// a straight line (the paper's edge, possibly slanted by a few degrees) met
// along most of its length, so print that merely reaches the edge (a picture,
// a panel border, screentone) is never taken for a surround.  Pure functions,
// any thread.
#pragma once

#include "image/Geometry.h"
#include "image/VelDIB.h"
#include "ops/PageAnalysis.h"

#include <array>
#include <vector>

struct TBorderEdge {
    bool found = false;
    // The paper's edge as a line in page pixels: the depth from this edge
    // (columns from the left or right edge, rows from the top or bottom)
    // at position t along it (rows for left and right, columns for top and
    // bottom) is depth0 + slope * t.
    double depth0 = 0, slope = 0;
    double confidence = 0; // share of the edge where the strip meets the line (0..1)
};

struct TPageBorder {
    // Left, right, top, bottom.
    std::array<TBorderEdge, 4> edges;
    // For each edge, per page line along it: how many pixels from that edge
    // belong to the surround (0 where the edge has none).
    std::array<std::vector<int>, 4> depth;
    bool Any() const { return edges[0].found || edges[1].found || edges[2].found || edges[3].found; }
    // The rectangle that keeps all of the paper: inside every found edge at
    // its shallowest point.
    TRect paper;
};

// Looks for a surround at each edge of a 24-bit page; with the page's
// reduced copy (ReducedGray(page, kPlaneSide)) when the caller has one.
TPageBorder DetectPageBorder(const TVelDIB& page);
TPageBorder DetectPageBorder(const TVelDIB& page, const TGrayPlane& plane);

// Paints the surround that border describes white.  False (page unchanged)
// when border found nothing.
bool WhitenPageBorder(TVelDIB& page, const TPageBorder& border);
// Whitens the surround and cuts the page to border.paper.  False (page
// unchanged) when border found nothing.
bool CutPageBorder(TVelDIB& page, const TPageBorder& border);
