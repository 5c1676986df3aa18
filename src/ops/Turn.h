// Turning a page by quarter turns and mirroring it, as a camera's EXIF
// orientation asks.
#pragma once

#include "image/VelDIB.h"

// The page as an EXIF orientation (1..8) says it is to be shown, with W x H
// the stored page's size and (x, y) a pixel of the result:
//   1 as stored                 2 mirrored left-right: (W-1-x, y)
//   3 turned half way round     4 mirrored top-bottom: (x, H-1-y)
//   5 transposed: (y, x)        6 turned a quarter right: (y, H-1-x)
//   7 transversed: (W-1-y, H-1-x)
//   8 turned a quarter left: (W-1-y, x)
// (the stored pixel each result pixel takes).  Orientations 5 to 8 give an
// H x W page.  Any other value leaves the page as it is.  24 bits only
// (EVelDIBBadDIBType otherwise); rows are shared out over the cores.
void OrientAsExif(TVelDIB& page, int orientation);

// Turns the page clockwise by quarters quarter turns (taken modulo 4:
// 1 a quarter right, 2 half way, 3 a quarter left).
void TurnPage(TVelDIB& page, int quarters);
