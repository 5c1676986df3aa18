// The page operations that act at once: grayscale, gray plus red, levels,
// filters, rotation, one-click deskew and resize.  Each changes the page and
// its classification as the window does.
#include "pipeline/DecisionText.h"
#include "pipeline/Operation.h"

#include "ops/ColourOps.h"
#include "ops/Exp_Red.h"
#include "ops/Filters.h"
#include "ops/Levels.h"
#include "ops/PicRound.h"
#include "ops/Qbic.h"
#include "ops/Reduce.h"
#include "ops/Skew.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace
{

// Copies the page's two classification fields into a TPageClass, so that the ops that take one can
// update it in place. SetClass below writes the result back, and the two are always used as a pair
// around such an op.
TPageClass ClassOf(const TPipelinePage& p)
{
    return {p.ColourPage, p.BitsNeeded};
}

void SetClass(TPipelinePage& p, const TPageClass& c)
{
    p.ColourPage = c.ColourPage;
    p.BitsNeeded = c.BitsNeeded;
}

// Derived from ColourPage alone through ColourKindOf. It is passed to the rotate, deskew, reduce
// and resize routines, so a gray page is resampled as gray.
int ColourKind(const TPipelinePage& p)
{
    return ColourKindOf(p.ColourPage);
}

// The "RdMethod" setting, held to rmBilinear..rmBicubicClamped and defaulting to rmBilinear. It is
// used only when no --method was given, which TRotateArgs marks with -1.
int DefaultMethod(TOpContext& ctx)
{
    return ctx.settings.Int(QStringLiteral("RdMethod"), rmBilinear, rmBicubicClamped, rmBilinear);
}

// Takes the option word name when it comes next.
bool TakeOption(QStringList& args, const char* name)
{
    if (!args.isEmpty() && args.front() == QLatin1String(name)) {
        args.pop_front();
        return true;
    }
    return false;
}

// Only 0, 1 and 2 pass, checked while the recipe is parsed, so a bad method fails before any page
// is read.
int TakeMethod(QStringList& args)
{
    const int m = TakeInt(args, "method");
    if (m < 0 || m > 2)
        throw EUsageError("--method must be 0, 1 or 2");
    return m;
}

// The background a rotation fills uncovered corners with.  The settings'
// "BgColor": 0 white, 1 black; the paint colour of the window (2) does not
// exist here, so it reads as white.  A colour on a gray page becomes the gray
// of its luma, as the window does with the picked colour.
TColor Background(const TPipelinePage& page, TOpContext& ctx, bool given, TColor colour)
{
    TColor c = colour;
    // When no colour was given, "BgColor" is read in 0..2 with default 1. Only 1 gives black, so 0
    // and 2 both give white.
    if (!given)
        c = ctx.settings.Int(QStringLiteral("BgColor"), 0, 2, 1) == 1 ? clBlack : clWhite;
    // On a page not classed as colour, even an explicit colour such as red is reduced to the gray
    // of its luma, so the fill matches the page's kind.
    return page.ColourPage ? c : GrayColor(Luma(c));
}

// A method of -1 means the settings' default. The bg colour is used only when bgGiven is set;
// otherwise Background reads the settings.
struct TRotateArgs {
    int method = -1;
    bool bgGiven = false;
    TColor bg = clWhite;
};

// Takes --method and --bg in any order, any number of times, and the last one wins. It stops at
// the first other word and leaves it in args. With allowBg false, as resize passes, a --bg stays
// in args unconsumed.
TRotateArgs TakeRotateOptions(QStringList& args, bool allowBg)
{
    TRotateArgs r;
    for (;;) {
        if (TakeOption(args, "--method")) {
            r.method = TakeMethod(args);
        } else if (allowBg && TakeOption(args, "--bg")) {
            r.bg = ParseColour(TakeWord(args, "background colour"));
            r.bgGiven = true;
        } else {
            return r;
        }
    }
}

void Rotate(TPipelinePage& page, TOpContext& ctx, float angle, const TRotateArgs& a)
{
    const int method = a.method >= 0 ? a.method : DefaultMethod(ctx);
    // RotatePage returns a new image, and Assign replaces the page's pixels with it. The page's
    // classification is left as it was.
    TVelDIB out = RotatePage(page.page, angle, Background(page, ctx, a.bgGiven, a.bg), ColourKind(page), method);
    page.page.Assign(out);
}

float TakeAngle(QStringList& args)
{
    const QString word = TakeWord(args, "angle");
    bool ok = false;
    const float a = word.toFloat(&ok);
    // The negated test also rejects NaN and infinities, since every comparison with NaN is false.
    // The bounds are open, so -3600 and 3600 themselves fail.
    if (!ok || !(a > -3600.0f && a < 3600.0f))
        throw EUsageError("ANGLE must be a number of degrees");
    return a;
}

const TOperationRegistrar grayscale("grayscale", "grayscale", [](QStringList&) -> TPageOp {
    return [](TPipelinePage& page, TOpContext& ctx) {
        TPageClass cls = ClassOf(page);
        // The PassYellow switch comes from the window's settings. GrayscalePage updates cls, and
        // SetClass then records the page as gray.
        GrayscalePage(page.page, ctx.settings.Switch(QStringLiteral("PassYellow")), cls);
        SetClass(page, cls);
    };
});

const TOperationRegistrar blackred("blackred", "blackred", [](QStringList&) -> TPageOp {
    // Only the pixels change; ColourPage and BitsNeeded are not touched here.
    return [](TPipelinePage& page, TOpContext&) { GrayPlusRedPage(page.page); };
});

const TOperationRegistrar levels("levels",
                                 "levels WHITE BLACK GANMA S16|D16|256   reds above WHITE become white, reds at or "
                                 "below BLACK black; WHITE is the stored WhiteLimit, one below the number the "
                                 "window's levels dialog shows before \"→白\"; GANMA is gamma x 100",
                                 [](QStringList& args) -> TPageOp {
                                     TLevelsParams p;
                                     p.WhiteLimit = TakeInt(args, "white limit");
                                     p.BlackLimit = TakeInt(args, "black limit");
                                     p.Ganma = TakeInt(args, "gamma");
                                     const QString mode = TakeWord(args, "gray levels");
                                     if (!GrayLevelFromName(mode.toStdString(), p.GrayLevel))
                                         throw EUsageError("the gray levels must be S16, D16 or 256");
                                     // The order check runs only after all four words are taken.
                                     // For example, WHITE 200 with BLACK 30 passes, while WHITE
                                     // 200 with BLACK 200 fails. Because BLACK is at least 0,
                                     // WHITE is at least 1.
                                     if (p.BlackLimit < 0 || p.WhiteLimit > 255 || p.BlackLimit >= p.WhiteLimit)
                                         throw EUsageError("the limits must satisfy 0 <= BLACK < WHITE <= 255");
                                     // In hundredths, so 100 is a gamma of 1.0 and the range is
                                     // 0.1..3.0.
                                     if (p.Ganma < 10 || p.Ganma > 300)
                                         throw EUsageError("GANMA must lie in 10..300");
                                     return [p](TPipelinePage& page, TOpContext&) {
                                         TPageClass cls = ClassOf(page);
                                         ApplyLevels(page.page, p, cls);
                                         SetClass(page, cls);
                                     };
                                 });

const TOperationRegistrar filter("filter", "filter soft|sharp|median [STRENGTH]", [](QStringList& args) -> TPageOp {
    const QString kindWord = TakeWord(args, "filter kind");
    TFilterKind kind;
    if (kindWord == QLatin1String("soft"))
        kind = TFilterKind::Soft;
    else if (kindWord == QLatin1String("sharp"))
        kind = TFilterKind::Sharp;
    else if (kindWord == QLatin1String("median"))
        kind = TFilterKind::Median;
    else
        throw EUsageError("the filter must be soft, sharp or median");
    // -1 marks "no strength given", which is resolved per page from the settings.
    int strength = -1;
    if (NextIsInt(args)) {
        strength = TakeInt(args, "strength");
        if (strength < 1 || strength > 100)
            throw EUsageError("STRENGTH must lie in 1..100");
    }
    return [kind, strength](TPipelinePage& page, TOpContext& ctx) {
        int s = strength;
        // Soft and sharp without a strength read the "Soft" or "Sharp" setting, held to 1..100
        // with default 50. A median without a strength stays at -1 and reaches FilterPage as 0.
        if (s < 0 && kind != TFilterKind::Median)
            s = ctx.settings.Int(kind == TFilterKind::Soft ? QStringLiteral("Soft") : QStringLiteral("Sharp"), 1, 100,
                                 50);
        FilterPage(page.page, kind, s < 0 ? 0 : s);
    };
});

// The bounding box of a page turned by angle degrees.
TSizeRule RotatedSize(float angle)
{
    // Radians from degrees, then the box of the turned rectangle. For example, 1000x500 at 30
    // degrees gives 866.03+250 = 1116.03, so a width of 1117, and 500+433.01 = 933.01, so a height
    // of 934. The 1e-6 slack keeps rounding noise from adding a pixel at 90 degrees, where cos is
    // about 6e-17.
    return [angle](std::int64_t& w, std::int64_t& h) {
        const double r = double(angle) * std::numbers::pi / 180.0;
        const double c = std::abs(std::cos(r)), s = std::abs(std::sin(r));
        const double nw = double(w) * c + double(h) * s, nh = double(w) * s + double(h) * c;
        w = std::int64_t(std::ceil(nw - 1e-6));
        h = std::int64_t(std::ceil(nh - 1e-6));
    };
}

const TOperationRegistrar
    rotate("rotate", "rotate ANGLE [--method 0|1|2] [--bg white|black|RRGGBB]", [](QStringList& args) -> TPipelineStep {
        const float angle = TakeAngle(args);
        const TRotateArgs a = TakeRotateOptions(args, true);
        // The size rule lets the run know the output size of a page before any pixels are turned.
        return {[angle, a](TPipelinePage& page, TOpContext& ctx) { Rotate(page, ctx, angle, a); }, RotatedSize(angle)};
    });

// "deskew auto": the page's own skew estimated and turned away with the
// precise rotation (AutoDeskewPage); a page with no reliable skew, or a
// straight one, stays as it is.  A person's "deskew angle A" is taken
// instead of the estimate.  What the turn uncovers is filled with the page's
// paper colour and the page is sampled bicubically, unless --bg and --method
// say otherwise ("--bg paper" names the default): the settings' background
// would leave a black wedge on a page whose border is cut later in the
// recipe, and a later normalize sees one paper up to the corners.
TPageOp DeskewAuto(QStringList& args)
{
    TRotateArgs a;
    // Parsed by hand rather than with TakeRotateOptions because "paper" is accepted here. It
    // leaves bgGiven false, which is the same as giving no --bg.
    for (;;) {
        if (TakeOption(args, "--method")) {
            a.method = TakeMethod(args);
        } else if (TakeOption(args, "--bg")) {
            const QString colour = TakeWord(args, "background colour");
            a.bgGiven = colour != QLatin1String("paper");
            if (a.bgGiven)
                a.bg = ParseColour(colour);
        } else {
            break;
        }
    }
    return [a](TPipelinePage& page, TOpContext&) {
        const QString step = QStringLiteral("deskew");
        const TGivenDecision* given = page.Given(step);
        TAutoDeskewOptions o;
        o.colourKind = ColourKind(page);
        // Without --method, the method stays at TAutoDeskewOptions' own default rather than the
        // settings' RdMethod.
        if (a.method >= 0)
            o.method = a.method;
        o.backgroundGiven = a.bgGiven;
        o.background = a.bg;
        if (given)
            o.angle = ParseDecisionNumber(given->words[1], "the angle");
        const TAutoDeskewResult r = AutoDeskewPage(page.page, o);
        const TSkewEstimate& e = r.estimate;
        page.Decide(step, QStringLiteral("given"), JsonBool(given));
        page.Decide(step, QStringLiteral("found"), JsonBool(e.found));
        page.Decide(step, QStringLiteral("angle"), JsonNumber(e.angle));
        page.Decide(step, QStringLiteral("turned"), JsonBool(r.turned));
        // Confidence is reported, and a low-confidence flag raised, only for an estimated angle. A
        // person's angle is never flagged.
        if (!given) {
            page.Decide(step, QStringLiteral("confidence"), JsonNumber(e.confidence));
            // Flagged when no skew was found or its confidence is below kAutoTurnConfidence,
            // whether or not the page was turned.
            if (!e.found || e.confidence < kAutoTurnConfidence)
                page.Flag(QStringLiteral("angle-low-confidence"));
        }
    };
}

void CheckDeskewGiven(const QStringList& words)
{
    if (words.size() != 2 || words.front() != QLatin1String("angle"))
        throw EDecisionFormat("deskew takes \"angle DEGREES\"");
    const double angle = ParseDecisionNumber(words[1], "the angle");
    // For example, 45 and -45 pass, while 45.5 fails.
    if (std::abs(angle) > 45)
        throw EDecisionFormat("the angle must lie in -45..45 degrees");
}

const TOperationRegistrar deskew("deskew",
                                 "deskew X Y|auto [--method 0|1|2] [--bg white|black|paper|RRGGBB]   auto: bicubic and "
                                 "the page's paper colour unless given",
                                 [](QStringList& args) -> TPageOp {
                                     // "auto" as the first word switches to DeskewAuto. Otherwise
                                     // X Y name a point for DetectReferenceLine.
                                     if (!args.isEmpty() && args.front() == QLatin1String("auto")) {
                                         args.pop_front();
                                         return DeskewAuto(args);
                                     }
                                     const int x = TakeInt(args, "x");
                                     const int y = TakeInt(args, "y");
                                     const TRotateArgs a = TakeRotateOptions(args, true);
                                     return [x, y, a](TPipelinePage& page, TOpContext& ctx) {
                                         // The line is looked for from the pixel (x, y) on each
                                         // page. A missing line or no measurable tilt throws at
                                         // run time for that page, instead of leaving it unturned.
                                         const TDetectResult r = DetectReferenceLine(page.page, {x, y});
                                         if (r.code == dcNoLine)
                                             throw std::runtime_error("基準線の検出に失敗しました");
                                         if (r.code == dcNoTilt)
                                             throw std::runtime_error("傾きを検出できませんでした");
                                         Rotate(page, ctx, r.angle, a);
                                     };
                                 },
                                 {nullptr, {}, CheckDeskewGiven});

const TOperationRegistrar
    resize("resize", "resize W H [--method 0|1|2|area|lanczos]", [](QStringList& args) -> TPipelineStep {
        const int w = TakeInt(args, "width");
        const int h = TakeInt(args, "height");
        if (w < 1 || h < 1)
            throw EUsageError("W and H must be at least 1");
        // The area and Lanczos reductions are named by word; 0, 1, 2 remain the
        // point-sampling methods of the settings.
        int reduce = -1;
        // Only the word forms "area" and "lanczos" are taken here. A numeric --method falls
        // through to TakeRotateOptions with --bg disallowed. Once a reduction is named, no further
        // options are read, so a second --method stays in args.
        if (args.size() >= 2 && args[0] == QLatin1String("--method") &&
            (args[1] == QLatin1String("area") || args[1] == QLatin1String("lanczos"))) {
            reduce = int(args[1] == QLatin1String("area") ? TReduceMethod::Area : TReduceMethod::Lanczos);
            args.remove(0, 2);
        }
        const TRotateArgs a = reduce >= 0 ? TRotateArgs{} : TakeRotateOptions(args, false);
        TPageOp op = [w, h, a, reduce](TPipelinePage& page, TOpContext& ctx) {
            const int pw = page.page.Width(), ph = page.page.Height();
            // Checked per page at run time. For example, a page 1000 pixels wide may go to 4000 (a
            // ratio of exactly 4), but not to 4001.
            if (double(w) / pw > 4 || double(h) / ph > 4)
                throw std::runtime_error("４倍以上は指定できません");
            // Same size: nothing is resampled and the classification is untouched.
            if (w == pw && h == ph)
                return;
            const int method = a.method >= 0 ? a.method : DefaultMethod(ctx);
            // A page that is not colour is marked as needing 8 bits before resampling, so its
            // result is kept at full gray depth.
            if (!page.ColourPage)
                page.BitsNeeded = 8;
            TVelDIB out = reduce >= 0 ? ReducePage(page.page, w, h, TReduceMethod(reduce), ColourKind(page))
                                      : ResizePage(page.page, TPageSize{w, h}, TResampleMethod(method),
                                                   TColourKind(ColourKind(page)));
            page.page.Assign(out);
        };
        // The size rule sets the page's size to exactly W by H, matching what the op produces.
        return {std::move(op), [w, h](std::int64_t& pw, std::int64_t& ph) { pw = w, ph = h; }};
    });

} // namespace
