// The box of a page's content: its print, pictures and panels, without the
// specks of dust on the paper, what is left of the scanner's surround or the
// gutter's shadow along an edge, punched holes in a margin, and (unless asked
// for) the page number or running head alone in the top or bottom margin.
//
// The page is looked at on its reduced copy (PageAnalysis.h): a cell is ink
// where it is clearly darker than the paper or holds a sharp step; ink closer
// than about two millimetres merges into blocks (letters into lines, lines
// into paragraphs), and each block is judged as a whole.  The box found there
// is then widened at full size to the last ink pixel next to it, so nothing
// of the content lies outside it.  Pure functions, any thread.
#pragma once

#include "image/Geometry.h"
#include "image/VelDIB.h"

#include <array>
#include <vector>

struct TContentOptions {
    // Count a lone line in the top or bottom margin (a page number, a running
    // head) as content.  Off: it stays out of `box` (so pages line up by
    // their text) and is listed in `marginMarks`.
    bool pageNumbers = false;
};

struct TContentBox {
    // Nothing but paper, specks and remains along the edges.  `box` is then
    // empty; `inkBox` may still hold a lone margin mark.
    bool blank = true;
    // The content, page pixels (right and bottom exclusive).
    TRect box;
    // The box and every margin mark: all of the page that must be kept.
    TRect inkBox;
    // Lone lines in the top or bottom margin (page numbers, running heads).
    std::vector<TRect> marginMarks;
    // The content reaches the left, right, top, bottom edge of the page:
    // art printed to the edge (full bleed), or a page cut tightly.
    std::array<bool, 4> touches{};
    bool FullBleed() const { return touches[0] || touches[1] || touches[2] || touches[3]; }
    // 0..1: how sure the box is.  Lowered by a weak contrast between paper
    // and print, by much dark matter left out along the edges (a surround
    // or the content itself?), and by content reaching an edge.
    double confidence = 0;
};

// The content of a 24-bit page.  Throws EVelDIBBadDIBType for another depth.
TContentBox FindContentBox(const TVelDIB& page, const TContentOptions& options = {});
