// Reduction without aliasing: area averaging and Lanczos-3, beside the
// point-sampling resize of Exp_Red.h.  Both take every source pixel under an
// output pixel's footprint into account, so fine screentone averages out to
// its tone instead of folding into moiré.
#pragma once

#include "image/VelDIB.h"

#include <functional>

enum class TReduceMethod {
    // Each output pixel is the exact mean of the source area it covers: output
    // column i covers source [i * W / w2, (i + 1) * W / w2), partly covered
    // pixels counting by the covered part.  The mean is a rational number;
    // the result is it rounded to nearest, halves up.  Works for enlarging
    // too (an output pixel then covers part of one or two source pixels).
    Area,
    // Lanczos-3, its support widened by the reduction factor: along each axis
    // output i is centred on source position c = (i + 0.5) * S / D; source
    // pixel k (its centre at k + 0.5) weighs L((k + 0.5 - c) / f) with
    // f = max(1, S / D) and L(t) = sinc(t) sinc(t / 3) for |t| < 3, over
    // k from max(0, trunc(c - 3f + 0.5)) to min(S, trunc(c + 3f + 0.5)) - 1, the
    // weights normalised to sum 1.  The two axes are applied one after the
    // other without rounding in between; the result is rounded to nearest
    // and cut to 0..255.
    Lanczos,
};

// The page resampled to w2 x h2 (24 bits, bottom-up).  colourKind 0: a gray
// page, only the red bytes are read and the result is gray; 1: red, green
// and blue independently.  Rows are shared out over the cores (OpsThreadCount);
// every pixel is the same whatever the thread count.  progressMark, when
// given, is called on the calling thread about 33 times.  Throws
// EVelDIBInvalidDIBPara for a size below 1 and EOutOfResources for one too
// large, before anything is allocated.  Runs on the calling thread.
TVelDIB ReducePage(const TVelDIB& page, int w2, int h2, TReduceMethod method, int colourKind,
                   const std::function<void()>& progressMark = {});

// "area" or "lanczos".
const char* ReduceMethodName(TReduceMethod method);
