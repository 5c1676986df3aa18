// "book": a folder of scans (or a TIFF, PDF or comic archive of them) to a
// finished book in one command, as numbered pages or one book file.  A built-in
// recipe in the order that works on turned spreads on a dark surround:
// paper to white, the surround cut off, the scan straightened, spreads
// split, each page's paper once more (its gutter shadow), the page's mode,
// specks away, and last every page on one size.  Outputs are numbered in
// reading order.
#include "cli/CliCommand.h"

#include "pipeline/BookRecipe.h"
#include "pipeline/Recipe.h"

#include <cstdio>

namespace
{

struct TBookArgs : TBookRecipeOptions {
    bool printRecipe = false;
};

int BookCommand(const QStringList& argsIn, TCliContext& ctx)
{
    TBookArgs a;
    QStringList files;
    for (qsizetype i = 0; i < argsIn.size(); ++i) {
        const QString& w = argsIn[i];
        const auto value = [&](const char* what) {
            if (i + 1 >= argsIn.size())
                throw EUsageError(w.toStdString() + " needs " + what);
            return argsIn[++i];
        };
        if (w == QLatin1String("--rtl")) {
            a.rtl = true;
            ctx.rtl = true; // a book written reads so too
        } else if (w == QLatin1String("--print-recipe")) {
            a.printRecipe = true;
        } else if (w == QLatin1String("--mode")) {
            a.mode = value("gray, bw, mixed or colour");
            if (a.mode != QLatin1String("gray") && a.mode != QLatin1String("bw") && a.mode != QLatin1String("mixed") &&
                a.mode != QLatin1String("colour"))
                throw EUsageError("--mode must be gray, bw, mixed or colour, got " + QuoteUserTextUtf8(a.mode));
        } else if (w == QLatin1String("--margins")) {
            a.margins = value("millimetres");
        } else if (w == QLatin1String("--size")) {
            a.size = value("match or WxH");
        } else if (w == QLatin1String("--align")) {
            a.align = value("center or top");
        } else if (w.startsWith(QLatin1String("--"))) {
            throw EUsageError("unknown option " + QuoteUserTextUtf8(w));
        } else {
            files.append(w);
        }
    }
    const QStringList lines = BookRecipeLines(a);
    // Every line through its operation's parser: a wrong --margins or --size
    // is refused here, before any page is read.
    TRecipe recipe;
    try {
        recipe = ParseRecipe(lines.join(QLatin1Char('\n')), QStringLiteral("book"));
    } catch (const ERecipeError& e) {
        QString what = QString::fromUtf8(e.what());
        what = what.section(QLatin1String(": "), 1); // "book:LINE: " off: the user wrote no recipe
        throw EUsageError(what.toStdString());
    }
    if (a.printRecipe) {
        if (!files.isEmpty())
            throw EUsageError("--print-recipe takes no files");
        std::printf("# The recipe of korvane-cli book%s --mode %s.  The same pages come from\n"
                    "#   korvane-cli --numbered --recipe THIS-FILE IN... -o OUTDIR\n",
                    a.rtl ? " --rtl" : "", qPrintable(a.mode));
        for (const QString& l : lines)
            std::printf("%s\n", l.toUtf8().constData());
        return 0;
    }
    if (files.isEmpty())
        throw EUsageError("book needs IN... -o OUTDIR or IN... -o BOOK");
    ctx.recipe = lines;
    ctx.numbered = true;
    return CliRunPipeline(recipe.Steps(), files, ctx);
}

const TCliCommandRegistrar
    book("book",
         "book [--rtl] [--mode gray|bw|mixed|colour] [--margins MM] [--size match|WxH] [--align center|top] "
         "[--print-recipe] IN... -o OUTDIR|BOOK   a finished book from its scans: surround cut, spreads split, pages "
         "straightened, paper white and ink black, the mode (mixed: text black and white, tones and pictures kept; the "
         "default), specks away, every page on one size; outputs numbered in reading order (--rtl: right to left, the "
         "spread's right page first), or every page in order into one BOOK.cbz, .epub, .pdf or .tif (--rtl: a book "
         "that reads right to left); --print-recipe prints the recipe it runs",
         BookCommand);

} // namespace
