// Split and glue: cutting a spread in two along a placed line, and joining
// two pages side by side.  The file handling (temporary part files, the
// queue, the glue state) belongs to the window; these are the geometry, the
// names and the composition.  Main thread.
#pragma once

#include "image/VelDIB.h"
#include "image/VelDIBCanvas.h"

#include <QString>

#include <optional>

struct TSplitRects {
    TRect keep; // stays the current page
    TRect rest; // set aside and processed next
};

// The two parts of a W x H page split at p (clamped to the page).
// horizontalMode (pointer mode 14) cuts along the row p.y into top and bottom,
// otherwise (mode 15) along the column p.x into left and right.  answerYes
// keeps the top (mode 14) or the right part (mode 15).  The row or column
// under the line belongs to neither part.  Returns nothing when a part would
// have no pixels (a split on the first or last row or column).
std::optional<TSplitRects> SplitRects(int W, int H, TPoint p, bool horizontalMode, bool answerYes);

// "dir/p001.png" -> "dir/p001a.png" (suffix 'a' for the kept part, 'b' for the
// part set aside).  Paths use '/' as separator; the extension is the text from
// the last '.' of the file name on (none: nothing follows the suffix).
QString SplitPartName(const QString& sourceName, QChar suffix);
// "dir/p001.png" -> "dir/p001_.png": the name a glued page is saved under.
QString GluedName(const QString& sourceName);

// The joined page: width = both widths, height = the larger height, filled
// with background; the shorter page is centred vertically at
// (height - its height) div 2.  glueState 3: page (the second) at x = 0 and
// first at x = page width; glueState 4: first at x = 0 and page at
// x = first width.  Raises std::invalid_argument for another state and
// EOutOfResources when the joined size is beyond the image limits.
TVelDIB GlueCompose(const TVelDIB& first, const TVelDIB& page, int glueState, TColor background);

// Background of the joined page from "BgColor": 0 white, 1 black, otherwise
// the picked colour as it is (also on gray pages).
TColor GlueBgColor(int bgSetting, TColor pickColour);
