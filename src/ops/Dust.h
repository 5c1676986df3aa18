// Specks away: removes isolated dark specks on the paper and light specks in
// the ink, up to a size, and keeps the dots that belong to something.  Pure
// function, any thread.
//
// Dark is luma at or below Otsu's threshold (never above three quarters of
// the paper's level, the page's 95th percentile, so paper noise is not
// ink).  A speck is a component (dark: joined across corners; light: across
// sides) no more than `size` pixels wide and high.  It stays when
//   - a larger component of its kind lies within 2 x size pixels of it (an
//     i-dot, a full stop, an accent; a hole of a letter), or
//   - with the specks within 4 x size of it, and theirs, it forms a group of
//     three or more (dot leaders, screentone, an ellipsis), or such a group or
//     pair has a larger component within 2 x size (a colon after a word).
// A removed speck, with the pixels around it that are shaded toward it, takes
// the mean colour of the pixels just around it on the other side of the
// threshold (the paper around a dark speck, the ink around a light one).
#pragma once

#include "image/VelDIB.h"

struct TDespeckleResult {
    int size = 0;         // the size used
    int darkRemoved = 0;  // dark specks removed
    int lightRemoved = 0; // light specks removed
};

// The size used when none is given: about 0.4 mm on an A4 page, from the
// page's longer side (10 pixels at 600 dpi, 5 at 300), at least 1.
int DefaultSpeckSize(const TVelDIB& page);

// size 0: DefaultSpeckSize.  Raises EVelDIBBadDIBType unless the page is
// 24-bit and EVelDIBInvalidDIBPara for a negative size, before any change.
TDespeckleResult DespecklePage(TVelDIB& page, int size = 0);
