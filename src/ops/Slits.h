// Feeder-slit removal: vertical streaks left by dust on a sheet feeder's slit
// are lifted to the level of the brightest column of a sampled rectangle of
// blank paper, over the whole page height.  Works on the blue byte (the gray
// level of a gray page) and writes gray.  Main thread.
#pragma once

#include "image/VelDIB.h"
#include "image/VelDIBCanvas.h"

// rect is inclusive on all sides (Left..Right, Top..Bottom) as the pointer
// handling hands it over; it is put in order and cut to the page first.
// mean[x] = sum of blue over rows Top..Bottom div the row count, corr[x] =
// max(mean) - mean[x]; every pixel of those columns in every page row becomes
// GrayColor(min(blue + corr[x], 255)).  Other columns are not touched.
void RemoveSlits(TVelDIB& page, const TRect& rect);
