// Soft, sharp and median 3 x 3 filters over the red component of a 24-bit
// page.  Main thread (or any one thread that owns the page); rows are shared
// out over the cores inside.
#pragma once

#include "image/VelDIB.h"

enum class TFilterKind { Soft = 0, Sharp = 1, Median = 2 };

// Replaces the page by the filtered picture.  The one-pixel border is copied
// unchanged (a colour border stays colour); every other pixel becomes gray:
//   soft   (s*S + 100*c) div (8*s + 100)
//   sharp  ((1000*c - s*S) div ((1000 - 8*s) div 100)) div 100, limited to 0..255
//   median the middle of the nine values
// with c the centre, S the sum of the eight neighbours and s the strength,
// taken to 1..100 (the sharp divisor is then never below 2).  The median
// ignores the strength.  Pages narrower or lower than 3 pixels stay as they are.
void FilterPage(TVelDIB& page, TFilterKind kind, int strength);

// The kernels on one neighbourhood, p[0..8] in reading order, p[4] the centre.
int SoftKernel(const int p[9], int strength);
int SharpKernel(const int p[9], int strength);
int MedianKernel(const int p[9]);
