// Grayscale conversion and gray-plus-red reduction of a 24-bit page, in place.
// Main thread (or any one thread that owns the page); rows are shared out over
// the cores inside.
#pragma once

#include "image/ImageFiles.h" // TPageClass
#include "image/VelDIB.h"

// Every pixel becomes GrayColor(Y): Y = R when dropRed (the "PassYellow"
// switch) is on, otherwise Luma = (77 R + 150 G + 29 B) >> 8.  The page
// becomes black-and-white needing 8 bits.  Throws EVelDIBBadDIBType when the
// page is not 24 bits (nothing changed).
void GrayscalePage(TVelDIB& page, bool dropRed, TPageClass& cls);

// Every pixel: v = (215 G + 41 B) >> 8, becomes (max(R, v), v, v).  Reddish ink
// keeps its red excess, everything else turns gray.  The classification is left
// as it was.
void GrayPlusRedPage(TVelDIB& page);
