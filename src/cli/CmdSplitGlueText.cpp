// korvane-cli's whole commands that make pages from other pages with their
// own files: split, glue and text.  Points and rectangles are page pixels
// given on the command line where the window would take them from the
// pointer.
#include "cli/CliCommand.h"

#include "image/ImageFiles.h"
#include "image/Tools.h"
#include "ops/PageRows.h"
#include "ops/SplitGlue.h"
#include "ops/TextPlacement.h"
#include "ops/Trimming.h"
#include "platform/FileNames.h"
#include "settings/StartupSettings.h"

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
    return ctx.settings.Int(QStringLiteral("BgColor"), 0, 2, 1);
}

// Takes one of two words and returns true for the first.
bool TakeChoice(QStringList& args, const char* what, const char* first, const char* second)
{
    const QString word = TakeWord(args, what).toLower();
    if (word == QLatin1String(first))
        return true;
    if (word == QLatin1String(second))
        return false;
    throw EUsageError(std::string(what) + " must be " + first + " or " + second);
}

// ---------------------------------------------------------------------------
// Whole commands

int SplitCommand(const QStringList& argsIn, TCliContext& ctx)
{
    QStringList args = argsIn;
    const bool vertical = TakeChoice(args, "ORIENTATION", "vertical", "horizontal");
    const int at = TakeInt(args, "AT");
    const bool yes = TakeChoice(args, "ANSWER", "first", "second");
    const QString in = TakeWord(args, "IN");
    const QString out1 = TakeWord(args, "OUT1");
    const QString out2 = TakeWord(args, "OUT2");
    if (!args.isEmpty())
        throw EUsageError("split: too many arguments");

    const TInputSet inputs({in});
    TPipelinePage page;
    if (!CliTryFile(in, [&] {
            CliCheckOutput(in, out1, inputs, ctx);
            CliCheckOutput(in, out2, inputs, ctx);
            page = LoadPage(in);
        }))
        return 1;
    const TPoint p = vertical ? TPoint{at, 0} : TPoint{0, at};
    const auto rects = SplitRects(page.page.Width(), page.page.Height(), p, !vertical, yes);
    if (!rects) {
        CliNote(QStringLiteral("split: the line lies on the first or last row or column, so a part would be empty"));
        return 1;
    }
    TPipelinePage rest = page;
    CropToRect(rest.page, rects->rest, clBlack);
    // The part set aside is classified when it is loaded as the next page.
    const TPageClass cls = ClassifyPage(rest.page);
    rest.ColourPage = cls.ColourPage;
    rest.BitsNeeded = cls.BitsNeeded;
    CropToRect(page.page, rects->keep, clBlack);
    if (!CliTryFile(out1, [&] { CliWriteOutput(page, in, out1, inputs, ctx); }))
        return 1;
    return CliTryFile(out2, [&] { CliWriteOutput(rest, in, out2, inputs, ctx); }) ? 0 : 1;
}
const TCliCommandRegistrar
    splitCmd("split",
             "split vertical|horizontal AT first|second IN OUT1 OUT2\n"
             "      cut at column AT (vertical) or row AT (horizontal), which is dropped.  first:\n"
             "      OUT1 gets the top part (horizontal) or the right part (vertical), as the\n"
             "      window's Yes to 上/右を先に処理しますか？; second: OUT1 gets the bottom or the\n"
             "      left part.  OUT2 gets the other part",
             TCliCommand(SplitCommand));

int GlueCommand(const QStringList& argsIn, TCliContext& ctx)
{
    QStringList args = argsIn;
    const QString firstPath = TakeWord(args, "FIRST");
    const QString secondPath = TakeWord(args, "SECOND");
    const QString out = TakeWord(args, "OUT");
    // "left": the second page goes to the left (the Yes answer, glue state 3).
    const bool secondLeft = TakeChoice(args, "SIDE", "left", "right");
    if (!args.isEmpty())
        throw EUsageError("glue: too many arguments");

    const TInputSet inputs({firstPath, secondPath});
    // With --in-place the output may be one of the two pages: that page is
    // the one replaced (and kept as .bak); the other stays an input it must
    // not replace.
    const QString& own = SameFile(secondPath, out) ? secondPath : firstPath;
    TPipelinePage first, page;
    if (!CliTryFile(firstPath, [&] {
            CliCheckOutput(own, out, inputs, ctx);
            first = LoadPage(firstPath);
        }))
        return 1;
    if (!CliTryFile(secondPath, [&] { page = LoadPage(secondPath); }))
        return 1;
    const TColor bg = GlueBgColor(BgSetting(ctx), clBlack);
    page.page = GlueCompose(first.page, page.page, secondLeft ? 3 : 4, bg);
    const TPageClass cls = ClassifyPage(page.page);
    page.ColourPage = cls.ColourPage;
    page.BitsNeeded = cls.BitsNeeded;
    return CliTryFile(out, [&] { CliWriteOutput(page, own, out, inputs, ctx); }) ? 0 : 1;
}
const TCliCommandRegistrar glueCmd("glue", "glue FIRST SECOND OUT left|right (left: SECOND goes left)",
                                   TCliCommand(GlueCommand));

int TextCommand(const QStringList& argsIn, TCliContext& ctx)
{
    QStringList args = argsIn;
    QString text = TakeWord(args, "LINES");
    const int l = TakeInt(args, "L"), t = TakeInt(args, "T");
    const int r = TakeInt(args, "R"), b = TakeInt(args, "B");
    const QString in = TakeWord(args, "IN");
    const QString out = TakeWord(args, "OUT");
    if (!args.isEmpty())
        throw EUsageError("text: too many arguments");

    // Lines are separated by "\n" (typed as backslash n, or a real line break).
    text.replace(QLatin1String("\\n"), QLatin1String("\n"));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    text = TrimEnteredText(text);

    // Text needs the font system: a QGuiApplication on the offscreen platform
    // when the tool runs without one.
    std::unique_ptr<QGuiApplication> gui;
    if (!QCoreApplication::instance()) {
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "korvane-cli";
        static char* argv[] = {name, nullptr};
        gui = std::make_unique<QGuiApplication>(argc, argv);
    } else if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        throw std::runtime_error("text: the tool runs without a QGuiApplication, so no font can be used");
    }

    const TInputSet inputs({in});
    TPipelinePage page;
    if (!CliTryFile(in, [&] {
            CliCheckOutput(in, out, inputs, ctx);
            page = LoadPage(in);
        }))
        return 1;
    const int W = page.page.Width(), H = page.page.Height();
    const TRect c = NormalisedClampedRect(l, t, r, b, W, H);
    const TRect box{c.left, c.top, c.right - 1, c.bottom - 1}; // corners, as the pointer gives them
    const TColor background = TColor(page.page.GetPixels(std::clamp(l, 0, W - 1), std::clamp(t, 0, H - 1)));
    // The font the window's text tool uses, read by the same typed reader, so
    // a stored value ("Style=19": bold italic) means the same here.
    const TTextFontSetting setting = ReadTextFont(ctx.settings);
    TFontSpec font;
    font.name = setting.name;
    font.style = setting.style;
    font.height = FontPointsToPixels(setting.size);
    if (!PlaceTextLines(page.page, box, text, font, background))
        CliNote(QStringLiteral("text: the box has no width or no height; nothing written"));
    return CliTryFile(out, [&] { CliWriteOutput(page, in, out, inputs, ctx); }) ? 0 : 1;
}
const TCliCommandRegistrar textCmd("text", "text \"LINE\\nLINE...\" L T R B IN OUT", TCliCommand(TextCommand));

} // namespace
