// Resizing a page to a given size, and the resize worker.
#pragma once

#include "image/VelDIB.h"
#include "ops/PageWorker.h"

#include <functional>

// The page resampled to w2 x h2 (24 bits).  The mapping is anchored at the
// top-left corner with 8.8 steps cut toward zero: destination pixel (i, j)
// samples the source at (i * stepX, j * stepY) / 256 with
// stepX = (W * 256) div w2, stepY = (H * 256) div h2, no half-pixel centring.
// A method other than 0, 1, 2 leaves the result black.  colourKind: 0 gray,
// 1 colour (Qbic.h).  Rows are shared out over the cores; progressMark, when
// given, is called on the calling thread as the marks are due (rows j with
// j mod max(1, h2 div 32) = 0, about 33).  A gray page then needs 8 bits: the
// caller sets BitsNeeded.  Throws EVelDIBInvalidDIBPara for a size below 1 and
// EOutOfResources for one too large, before anything is allocated.
TVelDIB ResizePage(const TVelDIB& page, int w2, int h2, int method, int colourKind,
                   const std::function<void()>& progressMark = {});

// Resizes its own copy of the page on its thread (see TPageWorker).
class TExReThread : public TPageWorker
{
    Q_OBJECT
public:
    TExReThread(const TVelDIB& page, int width, int height, int colourKind, int method, QObject* parent = nullptr);

    ~TExReThread() override { CancelAndWait(); }

protected:
    TVelDIB Work(const TVelDIB& page, const std::function<void()>& mark) override;

private:
    int width_, height_;
    int colourKind_;
    int method_;
};
