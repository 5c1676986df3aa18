// korvane-cli operations that the window runs from pointer modes: the trims,
// the outer frame and painting, show-through sampling, slit removal,
// centering, and the whole commands split, glue and text.  Points and
// rectangles are page pixels given on the command line where the window would
// take them from the pointer.
#include "cli/CliCommand.h"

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

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace
{

// The window's "BgColor" rule with no picked colour (the pick starts black).
int BgSetting(TCliContext& ctx)
{
    // The range 0..2 and the default 1 are handed to the settings reader; the result goes to
    // TrimBgColor and GlueBgColor with clBlack as the picked colour, so a command-line run never
    // picks a colour from the page.
    return ctx.settings.Int(QStringLiteral("BgColor"), 0, 2, 1);
}

// Notes go to stderr, one line each in the local 8-bit encoding, so they stay apart from anything
// a command prints on stdout.
void Note(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// Positions are the nine places 1..9; anything else is a usage error raised while the arguments
// are read, before the returned operation runs on any page.
int TakePosition(QStringList& args, const char* what)
{
    const int position = CliTakeInt(args, what);
    if (position < 1 || position > 9)
        throw ECliUsage(std::string(what) + " must be 1 .. 9");
    return position;
}

// Takes one of two words and returns true for the first.
bool TakeChoice(QStringList& args, const char* what, const char* first, const char* second)
{
    // The word is lowercased first, so "Left" and "LEFT" match "left"; any other word throws a
    // usage error that names both choices.
    const QString word = CliTakeWord(args, what).toLower();
    if (word == QLatin1String(first))
        return true;
    if (word == QLatin1String(second))
        return false;
    throw ECliUsage(std::string(what) + " must be " + first + " or " + second);
}

// ---------------------------------------------------------------------------
// Page operations

const TCliRegistrar trimOp("trim", "trim L T R B [--fill white|black|RRGGBB]", [](QStringList& args) -> TCliPageOp {
    // The outer lambda reads the arguments once; the returned closure captures the frame by value
    // and runs once per page, so every page is cut with the same four numbers.
    TRect frame;
    frame.left = CliTakeInt(args, "L");
    frame.top = CliTakeInt(args, "T");
    frame.right = CliTakeInt(args, "R");
    frame.bottom = CliTakeInt(args, "B");
    // Only a zero width or zero height is refused here; reversed corners such as L=500 R=100 pass,
    // because NormalisedRect orders them when the page is cut.
    if (frame.left == frame.right || frame.top == frame.bottom)
        throw ECliUsage("trim: 領域を指定して下さい");
    bool haveFill = false;
    // The fill is used only when --fill was given; otherwise the colour is worked out per page
    // inside the closure, because it depends on that page's ColourPage.
    TColor fill = clBlack;
    if (!args.isEmpty() && args.front() == QLatin1String("--fill")) {
        args.pop_front();
        fill = CliParseColour(CliTakeWord(args, "COLOUR"));
        haveFill = true;
    }
    return [frame, haveFill, fill](TCliPage& p, TCliContext& ctx) {
        // With no --fill, the BgColor setting and the page's colour class choose between the
        // page's own rule and the black default, page by page.
        const TColor colour = haveFill ? fill : TrimBgColor(BgSetting(ctx), clBlack, p.ColourPage);
        CropToRect(p.page, NormalisedRect(frame), colour);
    };
});

const TCliRegistrar trimFixedOp("trim-fixed", "trim-fixed W H POSITION(1..9)", [](QStringList& args) -> TCliPageOp {
    // Entering the fixed trim makes a zero size 1; the size is a magnitude.
    int w = std::abs(CliTakeInt(args, "W"));
    // Negative sizes count as their magnitude, so -300 gives 300.
    int h = std::abs(CliTakeInt(args, "H"));
    // A size of 0 becomes 1, so the crop is never empty.
    w = w == 0 ? 1 : w;
    h = h == 0 ? 1 : h;
    const int position = TakePosition(args, "POSITION");
    return [w, h, position](TCliPage& p, TCliContext&) {
        // The corner is computed from each page's own size, so the same W, H and position put the
        // frame at different pixels on pages of different sizes.
        const TPoint at = FixedFramePosition(p.page.Width(), p.page.Height(), w, h, position);
        CropFixed(p.page, w, h, at.x, at.y);
    };
});

const TCliRegistrar trimRootTwoOp("trim-root2", "trim-root2 left|right", [](QStringList& args) -> TCliPageOp {
    const bool left = TakeChoice(args, "SIDE", "left", "right");
    // "left" passes x = 0 and "right" passes the page width as the edge the root-two trim measures
    // from.
    return [left](TCliPage& p, TCliContext&) { RootTwoTrim(p.page, left ? 0 : p.page.Width()); };
});

const TCliRegistrar autoTrimOp("autotrim", "autotrim", [](QStringList&) -> TCliPageOp {
    return [](TCliPage& p, TCliContext&) {
        // A false result leaves the page unchanged and only prints a note; the chain goes on with
        // the next operation.
        if (!AutoTrimBorder(p.page))
            Note(QStringLiteral("autotrim: no dark border to cut"));
    };
});

const TCliRegistrar outerFrameOp("outerframe", "outerframe", [](QStringList&) -> TCliPageOp {
    return [](TCliPage& p, TCliContext&) {
        const int W = p.page.Width(), H = p.page.Height();
        const TRect box = DetectOuterFrame(p.page);
        // A detected box equal to the whole page counts as "no frame found", and the page is left
        // untouched.
        if (box == TRect{0, 0, W, H}) {
            Note(QStringLiteral("画像の外枠が検出できませんでした"));
            return;
        }
        // Each strip between the detected box and the page edge is painted white.
        for (const TRect& strip : OuterFrameStrips(box, W, H))
            FillPageRect(p.page, strip, clWhite);
    };
});

const TCliRegistrar whiteStripOp("whitestrip", "whitestrip vertical|horizontal X|Y",
                                 [](QStringList& args) -> TCliPageOp {
                                     const bool vertical = TakeChoice(args, "ORIENTATION", "vertical", "horizontal");
                                     const int at = CliTakeInt(args, "X|Y");
                                     return [vertical, at](TCliPage& p, TCliContext&) {
                                         // A vertical strip is placed at x = at with y = 0; a
                                         // horizontal one at y = at with x = 0.
                                         PaintWhiteStrip(p.page, vertical, vertical ? TPoint{at, 0} : TPoint{0, at});
                                     };
                                 });

const TCliRegistrar paintOp("paint", "paint L T R B white|black|RRGGBB", [](QStringList& args) -> TCliPageOp {
    const int l = CliTakeInt(args, "L"), t = CliTakeInt(args, "T");
    const int r = CliTakeInt(args, "R"), b = CliTakeInt(args, "B");
    const TColor colour = CliParseColour(CliTakeWord(args, "COLOUR"));
    // [=] copies the four corners and the parsed colour into the closure, so each page is painted
    // with the same rectangle.
    return [=](TCliPage& p, TCliContext&) { PaintRectangle(p.page, l, t, r, b, colour); };
});

const TCliRegistrar showThroughOp("showthrough", "showthrough X Y", [](QStringList& args) -> TCliPageOp {
    const int x = CliTakeInt(args, "X"), y = CliTakeInt(args, "Y");
    return [x, y](TCliPage& p, TCliContext& ctx) {
        // A window is taken around the given point in this page's size; a negative limit means the
        // point fell outside the page, which fails this page with a runtime error instead of
        // storing a bad value.
        const int limit = SampleWhiteLimit(p.page, ShowThroughWindow(p.page.Width(), p.page.Height(), TPoint{x, y}));
        if (limit < 0)
            throw std::runtime_error("showthrough: the point lies outside the page");
        // Later operations of this run see the sampled limit, as the window's
        // repeat button does; the settings file is not written.
        ctx.settings.SetOverride(QStringLiteral("WhiteLimit"), QString::number(limit));
        // Printing the value lets it be reused in later runs with --set WhiteLimit=VALUE.
        Note(QStringLiteral("WhiteLimit=") + QString::number(limit));
    };
});

const TCliRegistrar slitOp("slit", "slit L T R B", [](QStringList& args) -> TCliPageOp {
    const int l = CliTakeInt(args, "L"), t = CliTakeInt(args, "T");
    const int r = CliTakeInt(args, "R"), b = CliTakeInt(args, "B");
    return [=](TCliPage& p, TCliContext&) {
        // The rectangle is ordered and clamped to the page, then right and bottom drop by one to
        // give inclusive corners; for example, L=10 R=50 on a 40-pixel-wide page clamps to 10..40
        // and is passed as 10..39.
        const TRect c = NormalisedClampedRect(l, t, r, b, p.page.Width(), p.page.Height());
        RemoveSlits(p.page, TRect{c.left, c.top, c.right - 1, c.bottom - 1});
    };
});

const TCliRegistrar centeringOp("centering", "centering POSITION(1..9)", [](QStringList& args) -> TCliPageOp {
    const int position = TakePosition(args, "POSITION");
    return [position](TCliPage& p, TCliContext&) {
        // A content box equal to the whole page prints a note, but the shift still runs with that
        // box.
        const TRect content = FindContent(p.page);
        if (content == TRect{0, 0, p.page.Width(), p.page.Height()})
            Note(QStringLiteral("中心部が検出できませんでした"));
        ShiftContent(p.page, content, position);
    };
});

// ---------------------------------------------------------------------------
// Whole commands

int SplitCommand(const QStringList& argsIn, TCliContext& ctx)
{
    // The arguments are copied because the word-taking helpers remove words from the list they are
    // given.
    QStringList args = argsIn;
    const bool vertical = TakeChoice(args, "ORIENTATION", "vertical", "horizontal");
    const int at = CliTakeInt(args, "AT");
    const bool yes = TakeChoice(args, "ANSWER", "first", "second");
    const QString in = CliTakeWord(args, "IN");
    const QString out1 = CliTakeWord(args, "OUT1");
    const QString out2 = CliTakeWord(args, "OUT2");
    // Every argument must be used; a leftover word is a usage error, which main reports with the
    // split usage line.
    if (!args.isEmpty())
        throw ECliUsage("split: too many arguments");

    // The input set is what CliCheckOutput checks each output against.
    const TCliInputs inputs({in});
    TCliPage page;
    // Both outputs are checked before the page is loaded, so a refused output stops the command
    // with status 1 before any work is done.
    if (!CliTryFile(in, [&] {
            CliCheckOutput(in, out1, inputs, ctx);
            CliCheckOutput(in, out2, inputs, ctx);
            page = CliLoadPage(in);
        }))
        return 1;
    // The cut point carries the column in x for a vertical cut and the row in y for a horizontal
    // one; the other coordinate is 0.
    const TPoint p = vertical ? TPoint{at, 0} : TPoint{0, at};
    // SplitRects returns nothing when the line is on the first or last row or column, because one
    // part would then be empty.
    const auto rects = SplitRects(page.page.Width(), page.page.Height(), p, !vertical, yes);
    if (!rects) {
        Note(QStringLiteral("split: the line lies on the first or last row or column, so a part would be empty"));
        return 1;
    }
    // The copy is taken before the kept part is cut, so both crops start from the whole loaded
    // page.
    TCliPage rest = page;
    CropToRect(rest.page, rects->rest, clBlack);
    // The part set aside is classified when it is loaded as the next page.
    const TPageClass cls = ClassifyPage(rest.page);
    rest.ColourPage = cls.ColourPage;
    rest.BitsNeeded = cls.BitsNeeded;
    // The kept part keeps the ColourPage and BitsNeeded it had when loaded; only the part set
    // aside is classified again.
    CropToRect(page.page, rects->keep, clBlack);
    // OUT1 is written first; if it fails, the command returns 1 and OUT2 is never written.
    if (!CliTryFile(out1, [&] { CliWriteOutput(page, in, out1, ctx); }))
        return 1;
    return CliTryFile(out2, [&] { CliWriteOutput(rest, in, out2, ctx); }) ? 0 : 1;
}
const TCliRegistrar splitCmd("split",
                             "split vertical|horizontal AT first|second IN OUT1 OUT2\n"
                             "      cut at column AT (vertical) or row AT (horizontal), which is dropped.  first:\n"
                             "      OUT1 gets the top part (horizontal) or the right part (vertical), as the\n"
                             "      window's Yes to 上/右を先に処理しますか？; second: OUT1 gets the bottom or the\n"
                             "      left part.  OUT2 gets the other part",
                             TCliCommand(SplitCommand));

int GlueCommand(const QStringList& argsIn, TCliContext& ctx)
{
    // The same copy-then-take order as split: FIRST, SECOND, OUT, then the side word.
    QStringList args = argsIn;
    const QString firstPath = CliTakeWord(args, "FIRST");
    const QString secondPath = CliTakeWord(args, "SECOND");
    const QString out = CliTakeWord(args, "OUT");
    // "left": the second page goes to the left (the Yes answer, glue state 3).
    const bool secondLeft = TakeChoice(args, "SIDE", "left", "right");
    if (!args.isEmpty())
        throw ECliUsage("glue: too many arguments");

    // Both pages are inputs, and the output is checked against both of them.
    const TCliInputs inputs({firstPath, secondPath});
    TCliPage first, page;
    // Each page is checked and loaded in its own attempt, so a failure on the first page returns 1
    // before the second is read.
    if (!CliTryFile(firstPath, [&] {
            CliCheckOutput(firstPath, out, inputs, ctx);
            first = CliLoadPage(firstPath);
        }))
        return 1;
    if (!CliTryFile(secondPath, [&] {
            CliCheckOutput(secondPath, out, inputs, ctx);
            page = CliLoadPage(secondPath);
        }))
        return 1;
    const TColor bg = GlueBgColor(BgSetting(ctx), clBlack);
    // The side is passed on as glue state 3 when SECOND goes left and 4 when it goes right; the
    // result replaces the second page's image.
    page.page = GlueCompose(first.page, page.page, secondLeft ? 3 : 4, bg);
    // The glued image is classified again because its content now comes from both pages.
    const TPageClass cls = ClassifyPage(page.page);
    page.ColourPage = cls.ColourPage;
    page.BitsNeeded = cls.BitsNeeded;
    // With --in-place, the input that the output replaces is the one kept as .bak.
    const QString& own = TCliInputs({firstPath}).Contains(out) ? firstPath : secondPath;
    return CliTryFile(out, [&] { CliWriteOutput(page, own, out, ctx); }) ? 0 : 1;
}
const TCliRegistrar glueCmd("glue", "glue FIRST SECOND OUT left|right (left: SECOND goes left)",
                            TCliCommand(GlueCommand));

int TextCommand(const QStringList& argsIn, TCliContext& ctx)
{
    QStringList args = argsIn;
    QString text = CliTakeWord(args, "LINES");
    const int l = CliTakeInt(args, "L"), t = CliTakeInt(args, "T");
    const int r = CliTakeInt(args, "R"), b = CliTakeInt(args, "B");
    const QString in = CliTakeWord(args, "IN");
    const QString out = CliTakeWord(args, "OUT");
    if (!args.isEmpty())
        throw ECliUsage("text: too many arguments");

    // Lines are separated by "\n" (typed as backslash n, or a real line break).
    text.replace(QLatin1String("\\n"), QLatin1String("\n"));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    text = TrimEnteredText(text);

    // Text needs the font system: a QGuiApplication on the offscreen platform
    // when the tool runs without one.
    std::unique_ptr<QGuiApplication> gui;
    // This branch runs only when no application object exists yet; an existing application that is
    // not a QGuiApplication cannot give fonts and is refused.
    if (!QCoreApplication::instance()) {
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Qt needs argc and argv to outlive the application object, so they are static instead of
        // locals.
        static int argc = 1;
        static char name[] = "korvane-cli";
        static char* argv[] = {name, nullptr};
        // The unique_ptr destroys the application it created when the command returns.
        gui = std::make_unique<QGuiApplication>(argc, argv);
    } else if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        throw std::runtime_error("text: the tool runs without a QGuiApplication, so no font can be used");
    }

    TCliPage page;
    if (!CliTryFile(in, [&] {
            CliCheckOutput(in, out, TCliInputs({in}), ctx);
            page = CliLoadPage(in);
        }))
        return 1;
    const int W = page.page.Width(), H = page.page.Height();
    const TRect c = NormalisedClampedRect(l, t, r, b, W, H);
    // Clamping first and then subtracting one keeps the box inside the page even when the given
    // corners lie outside it.
    const TRect box{c.left, c.top, c.right - 1, c.bottom - 1}; // corners, as the pointer gives them
    // The background is sampled at the first corner as typed (L, T), clamped into the page, not at
    // the normalised corner; for example L=-5 samples column 0.
    const TColor background = TColor(page.page.GetPixels(std::clamp(l, 0, W - 1), std::clamp(t, 0, H - 1)));
    TFontSpec font;
    font.name = ctx.settings.Read(QStringLiteral("Font"));
    // Style is read in the range 0..15 with default 0, and Size in points in 1..1638 with default
    // 10, converted to pixels for the font height.
    font.style = ctx.settings.Int(QStringLiteral("Style"), 0, 15, 0);
    font.height = FontPointsToPixels(ctx.settings.Int(QStringLiteral("Size"), 1, 1638, 10));
    // A false result means the box had no width or no height; the page is still written unchanged.
    if (!PlaceTextLines(page.page, box, text, font, background))
        Note(QStringLiteral("text: the box has no width or no height; nothing written"));
    return CliTryFile(out, [&] { CliWriteOutput(page, in, out, ctx); }) ? 0 : 1;
}
const TCliRegistrar textCmd("text", "text \"LINE\\nLINE...\" L T R B IN OUT", TCliCommand(TextCommand));

} // namespace
