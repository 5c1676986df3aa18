// One page size for a whole volume, with the content at the same place on
// every page.  Two passes: the first finds every page's content box
// (FindContentBox), PlanLayout then chooses the size and each page's place
// from all of them, and the second pass places each page (PlacePage).
//
// The content block: the typical content box of the volume (the median
// width and height of the pages that are neither blank nor printed to the
// edge) sits at one place on the output page, centred across and either
// centred down or at the top margin.  A page whose box is about as wide as
// the typical one keeps its block's left edge there (its right edge when the
// lines are set right to left), so the ragged end of a narrow page never
// moves its text; about as tall, or shorter with a typical width (the end of
// a chapter), keeps its top edge there.  Any other page (a picture, a title)
// is centred across, and down (center) or at the block's top (top).  Page
// numbers and running heads found apart from the box travel with it.
//
// Art printed to the edge is never cut, nor shrunk to fit a size the
// volume's own pages give: a page whose content reaches an edge goes whole
// (art may run on past its box in shades too smooth to tell from paper), at
// its own scale, flush with the output's edges on the sides it reaches and
// centred across an axis where it reaches both or neither; with --size match
// the size grows to hold every such page.  Only a size given smaller than a
// page's ink shrinks that page, and the placement says so.
// Pure functions, any thread.
#pragma once

#include "image/Geometry.h"
#include "image/VelDIB.h"
#include "ops/ContentBox.h"

#include <vector>

enum class TLayoutAlign {
    Center, // the block centred down the page
    Top,    // the block's top at the top margin
};

enum class TLayoutFill {
    Paper, // the paper's colour measured on each page (EstimatePaper)
    White,
};

// The resolution a page without one is taken to have.
inline constexpr double kDefaultLayoutDpi = 300;
// The widest margin accepted, millimetres.
inline constexpr double kMaxLayoutMarginMm = 500;

struct TLayoutOptions {
    double marginMm = 10;      // paper round the content block, each side
    bool matchSize = true;     // the largest content box plus the margins
    int width = 0, height = 0; // the size asked for, page pixels (matchSize false)
    TLayoutAlign align = TLayoutAlign::Center;
    bool rightToLeft = false; // lines set right to left (vertical Japanese): a narrow block keeps its right edge
    TLayoutFill fill = TLayoutFill::Paper;
};

// One page as the first pass saw it.
struct TLayoutPage {
    int width = 0, height = 0;
    double dpi = 0; // pixels per inch; 0: kDefaultLayoutDpi
    TContentBox content;
};

struct TPagePlacement {
    TRect source;  // the part of the page copied (its content with its margin marks; all of a full-bleed page)
    TRect target;  // where that part lands on the new page
    TRect content; // where the content box lands (the source's box, moved and scaled)
    bool blank = false;
    bool fullBleed = false;
    bool scaled = false;  // reduced to fit the size asked for
    bool shifted = false; // moved from the volume's common place so that nothing is cut
};

struct TLayoutPlan {
    int width = 0, height = 0; // the one page size
    int margin = 0;            // pixels
    TRect block;               // the typical content block's place
    std::vector<TPagePlacement> pages;
};

// The plan for a volume.  Throws EVelDIBInvalidDIBPara for no pages, a page
// of no pixels, a margin below 0 or above kMaxLayoutMarginMm, or a size
// asked for below 1 pixel; the size's limit is checked by PlacePage.
TLayoutPlan PlanLayout(const std::vector<TLayoutPage>& pages, const TLayoutOptions& options);

// The page placed on a new width x height page filled with `fill`: the
// placement's source copied to its target, resampled (area average) where
// they differ in size.  24-bit pages only; throws EVelDIBInvalidDIBPara for
// a size below 1 and EOutOfResources for one too large, before anything is
// allocated.
TVelDIB PlacePage(const TVelDIB& page, const TPagePlacement& placement, int width, int height, TColor fill);

// The colour a page is placed on: its paper's (EstimatePaper) or white.
TColor LayoutFillColour(const TVelDIB& page, TLayoutFill fill);
