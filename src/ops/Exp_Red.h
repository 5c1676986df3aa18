// Resizing a page to a given size, and the resize worker.
#pragma once

#include "image/VelDIB.h"

#include <QString>
#include <QThread>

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

// Resizes its own copy of the page on its thread.  Created per job on the main
// thread; run() executes on the worker thread; Result() and Error() are read on
// the main thread after finished().
class TExReThread : public QThread {
    Q_OBJECT
public:
    TExReThread(const TVelDIB& page, int width, int height, int colourKind, int method, QObject* parent = nullptr);

    const TVelDIB& Result() const { return result_; }
    const QString& Error() const { return error_; }

Q_SIGNALS:
    // The progress text, one more "■" in front each time; emitted on the
    // worker thread, delivered queued to the receiver's thread.
    void progress(const QString& text);

protected:
    void run() override;

private:
    TVelDIB page_;
    int width_, height_;
    int colourKind_;
    int method_;
    QString progressText_;
    TVelDIB result_;
    QString error_;
};
