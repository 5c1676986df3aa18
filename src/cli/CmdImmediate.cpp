// The page operations that act at once: grayscale, gray plus red, levels,
// filters, rotation, one-click deskew and resize.  Each changes the page and
// its classification as the window does.
#include "cli/CliCommand.h"

#include "ops/ColourOps.h"
#include "ops/Exp_Red.h"
#include "ops/Filters.h"
#include "ops/Levels.h"
#include "ops/PicRound.h"
#include "ops/Qbic.h"
#include "ops/Reduce.h"
#include "ops/Skew.h"

#include <stdexcept>

namespace
{

// ClassOf and SetClass move the page's two class fields into and out of a TPageClass, for
// operations that update a class passed by reference.
TPageClass ClassOf(const TCliPage& p)
{
    return {p.ColourPage, p.BitsNeeded};
}

void SetClass(TCliPage& p, const TPageClass& c)
{
    p.ColourPage = c.ColourPage;
    p.BitsNeeded = c.BitsNeeded;
}

int ColourKind(const TCliPage& p)
{
    return ColourKindOf(p.ColourPage);
}

// Read from the settings at run time, bounded by rmBilinear and rmBicubicClamped; used only when
// --method was not given.
int DefaultMethod(TCliContext& ctx)
{
    return ctx.settings.Int(QStringLiteral("RdMethod"), rmBilinear, rmBicubicClamped, rmBilinear);
}

// Takes the option word name when it comes next.
bool TakeOption(QStringList& args, const char* name)
{
    // Only an exact match at the front counts; otherwise args is left untouched.
    if (!args.isEmpty() && args.front() == QLatin1String(name)) {
        args.pop_front();
        return true;
    }
    return false;
}

// Accepts only 0, 1 or 2, the same range the dewarp option checks.
int TakeMethod(QStringList& args)
{
    const int m = CliTakeInt(args, "method");
    if (m < 0 || m > 2)
        throw ECliUsage("--method must be 0, 1 or 2");
    return m;
}

// The background a rotation fills uncovered corners with.  The settings'
// "BgColor": 0 white, 1 black; the paint colour of the window (2) does not
// exist here, so it reads as white.  A colour on a gray page becomes the gray
// of its luma, as the window does with the picked colour.
TColor Background(const TCliPage& page, TCliContext& ctx, bool given, TColor colour)
{
    // An explicit --bg wins; otherwise the "BgColor" setting chooses between black and white.
    TColor c = colour;
    if (!given)
        c = ctx.settings.Int(QStringLiteral("BgColor"), 0, 2, 1) == 1 ? clBlack : clWhite;
    return page.ColourPage ? c : GrayColor(Luma(c));
}

// method -1 means none was given, so DefaultMethod decides. bgGiven separates an explicit white
// from the default white.
struct TRotateArgs {
    int method = -1;
    bool bgGiven = false;
    TColor bg = clWhite;
};

// Loops so that --method and --bg can come in either order. With allowBg false, as resize passes
// it, --bg is not taken here and stays in args.
TRotateArgs TakeRotateOptions(QStringList& args, bool allowBg)
{
    TRotateArgs r;
    for (;;) {
        if (TakeOption(args, "--method")) {
            r.method = TakeMethod(args);
        } else if (allowBg && TakeOption(args, "--bg")) {
            r.bg = CliParseColour(CliTakeWord(args, "background colour"));
            r.bgGiven = true;
        } else {
            return r;
        }
    }
}

void Rotate(TCliPage& page, TCliContext& ctx, float angle, const TRotateArgs& a)
{
    const int method = a.method >= 0 ? a.method : DefaultMethod(ctx);
    TVelDIB out = RotatePage(page.page, angle, Background(page, ctx, a.bgGiven, a.bg), ColourKind(page), method);
    // RotatePage returns a new image, and Assign puts it in place of the page.
    page.page.Assign(out);
}

float TakeAngle(QStringList& args)
{
    const QString word = CliTakeWord(args, "angle");
    bool ok = false;
    const float a = word.toFloat(&ok);
    // Written negated, so NaN also fails, since every comparison with NaN is false. For example,
    // "90" and "-3599.5" pass, while "3600" and "abc" throw.
    if (!ok || !(a > -3600.0f && a < 3600.0f))
        throw ECliUsage("ANGLE must be a number of degrees");
    return a;
}

const TCliRegistrar grayscale("grayscale", "grayscale", [](QStringList&) -> TCliPageOp {
    return [](TCliPage& page, TCliContext& ctx) {
        // GrayscalePage updates cls, which is then written back. The PassYellow switch is read for
        // each page.
        TPageClass cls = ClassOf(page);
        GrayscalePage(page.page, ctx.settings.Switch(QStringLiteral("PassYellow")), cls);
        SetClass(page, cls);
    };
});

const TCliRegistrar blackred("blackred", "blackred", [](QStringList&) -> TCliPageOp {
    // Only the pixels go to GrayPlusRedPage; ColourPage and BitsNeeded are not touched here.
    return [](TCliPage& page, TCliContext&) { GrayPlusRedPage(page.page); };
});

const TCliRegistrar levels("levels", "levels WHITE BLACK GANMA S16|D16|256", [](QStringList& args) -> TCliPageOp {
    // The words come in a fixed order. "levels 230 20 100 256" gives white 230, black 20 and GANMA
    // 100, and passes both checks. "levels 20 230 100 256" throws, since BLACK is not below WHITE.
    TLevelsParams p;
    p.WhiteLimit = CliTakeInt(args, "white limit");
    p.BlackLimit = CliTakeInt(args, "black limit");
    p.Ganma = CliTakeInt(args, "gamma");
    const QString mode = CliTakeWord(args, "gray levels");
    if (!GrayLevelFromName(mode.toStdString(), p.GrayLevel))
        throw ECliUsage("the gray levels must be S16, D16 or 256");
    if (p.BlackLimit < 0 || p.WhiteLimit > 255 || p.BlackLimit >= p.WhiteLimit)
        throw ECliUsage("the limits must satisfy 0 <= BLACK < WHITE <= 255");
    if (p.Ganma < 10 || p.Ganma > 300)
        throw ECliUsage("GANMA must lie in 10..300");
    return [p](TCliPage& page, TCliContext&) {
        TPageClass cls = ClassOf(page);
        ApplyLevels(page.page, p, cls);
        SetClass(page, cls);
    };
});

const TCliRegistrar filter("filter", "filter soft|sharp|median [STRENGTH]", [](QStringList& args) -> TCliPageOp {
    const QString kindWord = CliTakeWord(args, "filter kind");
    TFilterKind kind;
    if (kindWord == QLatin1String("soft"))
        kind = TFilterKind::Soft;
    else if (kindWord == QLatin1String("sharp"))
        kind = TFilterKind::Sharp;
    else if (kindWord == QLatin1String("median"))
        kind = TFilterKind::Median;
    else
        throw ECliUsage("the filter must be soft, sharp or median");
    // Here -1 means no STRENGTH was given.
    int strength = -1;
    if (CliNextIsInt(args)) {
        strength = CliTakeInt(args, "strength");
        if (strength < 1 || strength > 100)
            throw ECliUsage("STRENGTH must lie in 1..100");
    }
    return [kind, strength](TCliPage& page, TCliContext& ctx) {
        int s = strength;
        // Soft and sharp fall back to the "Soft" or "Sharp" setting, bounded to 1..100. Median
        // gets no fallback, so it is passed 0.
        if (s < 0 && kind != TFilterKind::Median)
            s = ctx.settings.Int(kind == TFilterKind::Soft ? QStringLiteral("Soft") : QStringLiteral("Sharp"), 1, 100,
                                 50);
        FilterPage(page.page, kind, s < 0 ? 0 : s);
    };
});

const TCliRegistrar rotate("rotate", "rotate ANGLE [--method 0|1|2] [--bg white|black|RRGGBB]",
                           [](QStringList& args) -> TCliPageOp {
                               // The angle must come first: in "rotate --method 2 90", "--method"
                               // is read as the angle and rejected.
                               const float angle = TakeAngle(args);
                               const TRotateArgs a = TakeRotateOptions(args, true);
                               return [angle, a](TCliPage& page, TCliContext& ctx) { Rotate(page, ctx, angle, a); };
                           });

// "deskew auto": the page's own skew estimated and turned away with the
// precise rotation; a page with no reliable skew, or a straight one, stays
// as it is.
TCliPageOp DeskewAuto(QStringList& args)
{
    const TRotateArgs a = TakeRotateOptions(args, true);
    return [a](TCliPage& page, TCliContext& ctx) {
        const TSkewEstimate e = EstimateSkew(page.page);
        // When no skew is found, or the skew is exactly zero, the page is left as it is with no
        // error. Compare deskew X Y below, which throws.
        if (!e.found || e.angle == 0)
            return;
        const int method = a.method >= 0 ? a.method : DefaultMethod(ctx);
        // The estimate is negated to turn the skew back: an estimate of 1.5 degrees rotates by
        // -1.5. This path uses RotatePagePrecise instead of Rotate.
        TVelDIB out =
            RotatePagePrecise(page.page, -e.angle, Background(page, ctx, a.bgGiven, a.bg), ColourKind(page), method);
        page.page.Assign(out);
    };
}

const TCliRegistrar deskew("deskew", "deskew X Y|auto [--method 0|1|2] [--bg white|black|RRGGBB]",
                           [](QStringList& args) -> TCliPageOp {
                               // The word "auto" stands where X would, and everything after it is
                               // parsed by DeskewAuto.
                               if (!args.isEmpty() && args.front() == QLatin1String("auto")) {
                                   args.pop_front();
                                   return DeskewAuto(args);
                               }
                               const int x = CliTakeInt(args, "x");
                               const int y = CliTakeInt(args, "y");
                               const TRotateArgs a = TakeRotateOptions(args, true);
                               return [x, y, a](TCliPage& page, TCliContext& ctx) {
                                   // Lines found from the point x, y on the page; r.angle is
                                   // passed to Rotate as it is, without negation.
                                   const TDetectResult r = DetectReferenceLine(page.page, {x, y});
                                   // Both failures throw runtime_error, so this page does not get
                                   // through.
                                   if (r.code == dcNoLine)
                                       throw std::runtime_error("基準線の検出に失敗しました");
                                   if (r.code == dcNoTilt)
                                       throw std::runtime_error("傾きを検出できませんでした");
                                   Rotate(page, ctx, r.angle, a);
                               };
                           });

const TCliRegistrar resize("resize", "resize W H [--method 0|1|2|area|lanczos]", [](QStringList& args) -> TCliPageOp {
    const int w = CliTakeInt(args, "width");
    const int h = CliTakeInt(args, "height");
    if (w < 1 || h < 1)
        throw ECliUsage("W and H must be at least 1");
    // The area and Lanczos reductions are named by word; 0, 1, 2 remain the
    // point-sampling methods of the settings.
    int reduce = -1;
    // Area and Lanczos are recognised only as "--method area" or "--method lanczos" right after H;
    // a numeric method is left for TakeRotateOptions.
    if (args.size() >= 2 && args[0] == QLatin1String("--method") &&
        (args[1] == QLatin1String("area") || args[1] == QLatin1String("lanczos"))) {
        reduce = int(args[1] == QLatin1String("area") ? TReduceMethod::Area : TReduceMethod::Lanczos);
        args.remove(0, 2);
    }
    // When a word-named reduction was taken, no further options are parsed here, so a following
    // "--method 1" stays in args.
    const TRotateArgs a = reduce >= 0 ? TRotateArgs{} : TakeRotateOptions(args, false);
    return [w, h, a, reduce](TCliPage& page, TCliContext& ctx) {
        const int pw = page.page.Width(), ph = page.page.Height();
        // Each axis is checked on its own. For a page 1000 wide, a width of 4000 gives a ratio of
        // 4, which is allowed, and 4001 throws.
        if (double(w) / pw > 4 || double(h) / ph > 4)
            throw std::runtime_error("４倍以上は指定できません");
        // The same size needs no resampling.
        if (w == pw && h == ph)
            return;
        const int method = a.method >= 0 ? a.method : DefaultMethod(ctx);
        // A non-colour page is marked as needing 8 bits, since interpolated pixels can fall
        // between its earlier levels.
        if (!page.ColourPage)
            page.BitsNeeded = 8;
        // The word-named reductions go to ReducePage; every other case goes to ResizePage with the
        // resolved point-sampling method.
        TVelDIB out = reduce >= 0 ? ReducePage(page.page, w, h, TReduceMethod(reduce), ColourKind(page))
                                  : ResizePage(page.page, TPageSize{w, h}, TResampleMethod(method),
                                               TColourKind(ColourKind(page)));
        page.page.Assign(out);
    };
});

} // namespace
