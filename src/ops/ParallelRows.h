// The row splitter lives in the image layer, which the codecs share with the
// page operations; the operations keep including it from here.
#pragma once

#include "image/ParallelRows.h"
