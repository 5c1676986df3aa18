// The operations that the window runs from pointer modes: the trims, the
// outer frame and painting, show-through sampling, slit removal and
// centering.  Points and rectangles are page pixels given as arguments where
// the window would take them from the pointer.
#include "pipeline/Operation.h"

#include "image/ImageFiles.h"
#include "image/Tools.h"
#include "ops/Centering.h"
#include "ops/OuterFrame.h"
#include "ops/PageRows.h"
#include "ops/ShowThrough.h"
#include "ops/Slits.h"
#include "ops/SplitGlue.h"
#include "ops/TextPlacement.h"
#include "ops/Trimming.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace
{

// The window's "BgColor" rule with no picked colour (the pick starts black).
int BgSetting(TOpContext& ctx)
{
    // Read per page at run time, so an override set earlier in the run is seen; trim uses it only
    // when no --fill colour was given.
    return ctx.settings.Int(QStringLiteral("BgColor"), 0, 2, 1);
}

// Shared by trim-fixed and centering; the error names the argument, e.g. "POSITION must be 1 ..
// 9".
int TakePosition(QStringList& args, const char* what)
{
    const int position = TakeInt(args, what);
    if (position < 1 || position > 9)
        throw EUsageError(std::string(what) + " must be 1 .. 9");
    return position;
}

// Takes one of two words and returns true for the first.
bool TakeChoice(QStringList& args, const char* what, const char* first, const char* second)
{
    // Lowercased first, so "Left" or "VERTICAL" match the lowercase words the callers pass.
    const QString word = TakeWord(args, what).toLower();
    if (word == QLatin1String(first))
        return true;
    if (word == QLatin1String(second))
        return false;
    throw EUsageError(std::string(what) + " must be " + first + " or " + second);
}

// ---------------------------------------------------------------------------
// Page operations

const TOperationRegistrar trimOp("trim", "trim L T R B [--fill white|black|RRGGBB]",
                                 [](QStringList& args) -> TPipelineStep {
                                     TRect frame;
                                     frame.left = TakeInt(args, "L");
                                     frame.top = TakeInt(args, "T");
                                     frame.right = TakeInt(args, "R");
                                     frame.bottom = TakeInt(args, "B");
                                     // Only an empty width or height is refused here; corners in
                                     // either order pass, since both the crop and the size
                                     // estimate use NormalisedRect(frame).
                                     if (frame.left == frame.right || frame.top == frame.bottom)
                                         throw EUsageError("trim: 領域を指定して下さい");
                                     bool haveFill = false;
                                     TColor fill = clBlack;
                                     // --fill is taken only right after the four numbers; any
                                     // other trailing word stays in args for the caller to report
                                     // as left over.
                                     if (!args.isEmpty() && args.front() == QLatin1String("--fill")) {
                                         args.pop_front();
                                         fill = ParseColour(TakeWord(args, "COLOUR"));
                                         haveFill = true;
                                     }
                                     TPageOp op = [frame, haveFill, fill](TPipelinePage& p, TOpContext& ctx) {
                                         // Without --fill the colour is chosen per page, because
                                         // the BgColor setting and the page's ColourPage flag can
                                         // differ from page to page.
                                         const TColor colour =
                                             haveFill ? fill : TrimBgColor(BgSetting(ctx), clBlack, p.ColourPage);
                                         CropToRect(p.page, NormalisedRect(frame), colour);
                                     };
                                     const TRect r = NormalisedRect(frame);
                                     // The size callback lets the budget check predict the page
                                     // without decoding it; 64-bit subtraction keeps wide
                                     // coordinates from overflowing. Example: trim 10 20 110 220
                                     // gives 100 x 200.
                                     return {std::move(op), [r](std::int64_t& w, std::int64_t& h) {
                                                 w = std::int64_t(r.right) - r.left;
                                                 h = std::int64_t(r.bottom) - r.top;
                                             }};
                                 });

const TOperationRegistrar
    trimFixedOp("trim-fixed", "trim-fixed W H POSITION(1..9)", [](QStringList& args) -> TPipelineStep {
        // Entering the fixed trim makes a zero size 1; the size is a magnitude.
        int w = std::abs(TakeInt(args, "W"));
        int h = std::abs(TakeInt(args, "H"));
        w = w == 0 ? 1 : w;
        h = h == 0 ? 1 : h;
        const int position = TakePosition(args, "POSITION");
        TPageOp op = [w, h, position](TPipelinePage& p, TOpContext&) {
            // The placement is worked out per page because pages differ in size; the crop size
            // itself never changes.
            const TPoint at = FixedFramePosition(p.page.Width(), p.page.Height(), w, h, position);
            CropFixed(p.page, w, h, at.x, at.y);
        };
        // The predicted size is the fixed frame whatever the input page measured.
        return {std::move(op), [w, h](std::int64_t& pw, std::int64_t& ph) { pw = w, ph = h; }};
    });

const TOperationRegistrar trimRootTwoOp("trim-root2", "trim-root2 left|right", [](QStringList& args) -> TPageOp {
    const bool left = TakeChoice(args, "SIDE", "left", "right");
    // The side is passed to RootTwoTrim as an x: 0 for left, the page width for right.
    return [left](TPipelinePage& p, TOpContext&) { RootTwoTrim(p.page, left ? 0 : p.page.Width()); };
});

const TOperationRegistrar autoTrimOp("autotrim", "autotrim", [](QStringList&) -> TPageOp {
    return [](TPipelinePage& p, TOpContext&) {
        // A page without a border is not an error: the run goes on and the page carries a note.
        if (!AutoTrimBorder(p.page))
            p.notes.append(QStringLiteral("autotrim: no dark border to cut"));
    };
});

const TOperationRegistrar outerFrameOp("outerframe", "outerframe", [](QStringList&) -> TPageOp {
    return [](TPipelinePage& p, TOpContext&) {
        const int W = p.page.Width(), H = p.page.Height();
        const TRect box = DetectOuterFrame(p.page);
        // DetectOuterFrame answering with the whole page means nothing was found; then nothing is
        // painted and only a note is added.
        if (box == TRect{0, 0, W, H}) {
            p.notes.append(QStringLiteral("画像の外枠が検出できませんでした"));
            return;
        }
        // Otherwise each strip between the frame and the page edge is painted white.
        for (const TRect& strip : OuterFrameStrips(box, W, H))
            FillPageRect(p.page, strip, clWhite);
    };
});

const TOperationRegistrar
    whiteStripOp("whitestrip", "whitestrip vertical|horizontal X|Y", [](QStringList& args) -> TPageOp {
        const bool vertical = TakeChoice(args, "ORIENTATION", "vertical", "horizontal");
        const int at = TakeInt(args, "X|Y");
        return [vertical, at](TPipelinePage& p, TOpContext&) {
            // A vertical strip is located by x with y 0, a horizontal one by y with x 0.
            PaintWhiteStrip(p.page, vertical, vertical ? TPoint{at, 0} : TPoint{0, at});
        };
    });

const TOperationRegistrar paintOp("paint", "paint L T R B white|black|RRGGBB", [](QStringList& args) -> TPageOp {
    const int l = TakeInt(args, "L"), t = TakeInt(args, "T");
    const int r = TakeInt(args, "R"), b = TakeInt(args, "B");
    const TColor colour = ParseColour(TakeWord(args, "COLOUR"));
    // The corners reach PaintRectangle as given, without normalising or clamping here.
    return [=](TPipelinePage& p, TOpContext&) { PaintRectangle(p.page, l, t, r, b, colour); };
});

const TOperationRegistrar showThroughOp("showthrough", "showthrough X Y", [](QStringList& args) -> TPageOp {
    const int x = TakeInt(args, "X"), y = TakeInt(args, "Y");
    return [x, y](TPipelinePage& p, TOpContext& ctx) {
        // A point beside the page is refused like every other off-page
        // point, even where the clamped window would still reach the page.
        if (x < 0 || y < 0 || x >= p.page.Width() || y >= p.page.Height())
            throw std::runtime_error("showthrough: the point lies outside the page");
        const int limit = SampleWhiteLimit(p.page, ShowThroughWindow(p.page.Width(), p.page.Height(), TPoint{x, y}));
        // A negative limit from SampleWhiteLimit is reported with the same message as an off-page
        // point.
        if (limit < 0)
            throw std::runtime_error("showthrough: the point lies outside the page");
        // Later operations of this run see the sampled limit, as the window's
        // repeat button does; the settings file is not written.
        ctx.settings.SetOverride(QStringLiteral("WhiteLimit"), QString::number(limit));
        // The note records the value on the page, as no settings file keeps it.
        p.notes.append(QStringLiteral("WhiteLimit=") + QString::number(limit));
    };
});

const TOperationRegistrar slitOp("slit", "slit L T R B", [](QStringList& args) -> TPageOp {
    const int l = TakeInt(args, "L"), t = TakeInt(args, "T");
    const int r = TakeInt(args, "R"), b = TakeInt(args, "B");
    return [=](TPipelinePage& p, TOpContext&) {
        // The rectangle is sorted and clamped to the page first, so arguments beyond the page edge
        // are accepted.
        const TRect c = NormalisedClampedRect(l, t, r, b, p.page.Width(), p.page.Height());
        // RemoveSlits gets right and bottom one less than the clamped values. Example: slit 10 10
        // 50 30 on a large page passes 10, 10, 49, 29.
        RemoveSlits(p.page, TRect{c.left, c.top, c.right - 1, c.bottom - 1});
    };
});

const TOperationRegistrar centeringOp("centering", "centering POSITION(1..9)", [](QStringList& args) -> TPageOp {
    const int position = TakePosition(args, "POSITION");
    return [position](TPipelinePage& p, TOpContext&) {
        const TRect content = FindContent(p.page);
        // FindContent answering with the whole page means nothing was found; a note is added, yet
        // ShiftContent still runs with that rectangle.
        if (content == TRect{0, 0, p.page.Width(), p.page.Height()})
            p.notes.append(QStringLiteral("中心部が検出できませんでした"));
        ShiftContent(p.page, content, position);
    };
});

} // namespace
