// Centering: find the printed area of a page whose paper is pure white and
// move it, keeping the page size, to one of nine positions (1..9 in reading
// order of a 3 x 3 grid).  Also the preview geometry the window draws by
// inversion.  Main thread.
#pragma once

#include "image/VelDIB.h"
#include "image/VelDIBCanvas.h"

#include <vector>

// The content rectangle, right and bottom exclusive.  A row counts when more
// than W div 50 of its pixels have red < 255, a column when more than
// H div 50 do.  Sides without a counting line default to the page edges, so
// a page with no content gives (0, 0, W, H).
TRect FindContent(const TVelDIB& page);

// Moves rect (right and bottom exclusive) to the edges or the middle as the
// direction says: first vertically, then horizontally, white where the shifted
// page leaves the original.  Raises std::invalid_argument for a direction
// outside 1..9 (the page is then unchanged).
void ShiftContent(TVelDIB& page, const TRect& rect, int direction);

struct TSegment {
    TPoint a, b;
    friend bool operator==(const TSegment&, const TSegment&) = default;
};

// The ninth of a W x H page in which the arrow mark of a direction is drawn:
// rows from (1, 4 or 7) x (H div 9), columns from (1, 4 or 7) x (W div 9),
// each H div 9 and W div 9 long.  right and bottom are the cell's far edges.
TRect CenteringCell(int W, int H, int direction);
// The arrow mark as line segments in page pixels (drawn with pen width 6).
// Corners 1, 3, 7, 9: a diagonal and two cell edges; 2, 8: the middle
// vertical and a chevron; 4, 6: the middle horizontal and a chevron; 5: both
// diagonals.  Empty for a direction outside 1..9.
std::vector<TSegment> CenteringArrow(int W, int H, int direction);
