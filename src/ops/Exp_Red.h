// Resizing a page to a given size.
#pragma once

#include "image/VelDIB.h"
#include "ops/Qbic.h"

#include <functional>

// A page size in pixels: the target of a resize.  Its own type, so that the
// size cannot be mistaken for the method and colour kind that come with it.
struct TPageSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const TPageSize&, const TPageSize&) = default;
};

// The page resampled to size w2 x h2 (24 bits).  The mapping is anchored at the
// top-left corner with 8.8 steps cut toward zero: destination pixel (i, j)
// samples the source at (i * stepX, j * stepY) / 256 with
// stepX = (W * 256) div w2, stepY = (H * 256) div h2, no half-pixel centring.
// A method other than the three leaves the result black.  colourKind: gray
// or colour (Qbic.h).  Rows are shared out over the cores; progressMark, when
// given, is called on the calling thread as the marks are due (rows j with
// j mod max(1, h2 div 32) = 0, about 33).  A gray page then needs 8 bits: the
// caller sets BitsNeeded.  Throws EVelDIBInvalidDIBPara for a size below 1 and
// EOutOfResources for one too large, before anything is allocated.
TVelDIB ResizePage(const TVelDIB& page, TPageSize size, TResampleMethod method, TColourKind colourKind,
                   const std::function<void()>& progressMark = {});
