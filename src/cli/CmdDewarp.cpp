// "dewarp": a curved or photographed page made flat (see ops/Dewarp.h).
// The four corners of a photographed page are taken back to a rectangle
// first, then curved lines are straightened, in one resampling.  A page with
// nothing to go by, or a flat one, is left as it is; "--why" names the
// decision on stderr.
#include "cli/CliCommand.h"
#include "ops/Dewarp.h"
#include "ops/Qbic.h"

#include <QTextStream>

#include <cstdio>

namespace
{

// Per-recipe options for dewarp: options goes to DewarpPage for each page, and why only decides
// whether a line is reported on stderr.
struct TDewarpArgs {
    TDewarpOptions options;
    bool why = false;
};

// Takes options from the front of args until the list ends or a word that is not one of its
// options comes up; that word stays for the next operation. Options may come in any order and
// repeat, and the last one wins. For example, "--why --method 2 rotate 90" gives why true and
// method 2, and leaves "rotate 90".
TDewarpArgs TakeDewarpArgs(QStringList& args)
{
    TDewarpArgs a;
    for (;;) {
        if (args.isEmpty())
            return a;
        const QString w = args.front();
        if (w == QLatin1String("--method")) {
            args.pop_front();
            // The option word is popped first, so CliTakeInt reads the number after it.
            const int m = CliTakeInt(args, "method");
            if (m < 0 || m > 2)
                throw ECliUsage("--method must be 0, 1 or 2");
            a.options.method = m;
        } else if (w == QLatin1String("--bg")) {
            args.pop_front();
            a.options.background = CliParseColour(CliTakeWord(args, "background colour"));
            // backgroundGiven lets DewarpPage tell an explicit colour apart from the default value
            // of background.
            a.options.backgroundGiven = true;
        } else if (w == QLatin1String("--no-perspective")) {
            args.pop_front();
            a.options.perspective = false;
        } else if (w == QLatin1String("--no-curvature")) {
            args.pop_front();
            a.options.curvature = false;
        } else if (w == QLatin1String("--why")) {
            args.pop_front();
            a.why = true;
        } else {
            return a;
        }
    }
}

const TCliRegistrar
    dewarp("dewarp",
           "dewarp [--no-perspective] [--no-curvature] [--method 0|1|2] [--bg white|black|RRGGBB] [--why]   "
           "flatten a curved or photographed page: its four corners back to a rectangle, then its curved lines "
           "straight (bicubic, paper-coloured fill unless given); a flat page or one with nothing to go by stays",
           [](QStringList& args) -> TCliPageOp {
               // Options are parsed once, when the recipe is built; the lambda holds its own copy,
               // so every page starts from the same options.
               const TDewarpArgs a = TakeDewarpArgs(args);
               return [a](TCliPage& page, TCliContext&) {
                   TDewarpOptions o = a.options;
                   // colourKind is set for each page from its current classification, because an
                   // earlier operation may have changed it.
                   o.colourKind = ColourKindOf(page.ColourPage);
                   const TDewarpResult r = DewarpPage(page.page, o);
                   if (a.why) {
                       // The first .arg fills %1 to %3; each later .arg fills the lowest % left,
                       // so %4 to %8 are filled in the order written. Bend gets one decimal, and
                       // the turn and confidence get two each.
                       const QString line =
                           r.changed
                               ? QStringLiteral("%1: dewarp: %2%3 lines %4, rules %5, bend %6 px, turn %7 deg, "
                                                "confidence %8")
                                     .arg(page.sourcePath, r.perspective ? QStringLiteral("perspective, ") : QString(),
                                          r.transposed ? QStringLiteral("lines down the page, ") : QString())
                                     .arg(r.lines)
                                     .arg(r.rules)
                                     .arg(r.bend, 0, 'f', 1)
                                     .arg(r.model.angle, 0, 'f', 2)
                                     .arg(r.confidence, 0, 'f', 2)
                               : QStringLiteral("%1: dewarp: left as it is (%2)")
                                     .arg(page.sourcePath, QString::fromStdString(r.reason));
                       // Written to stderr, so stdout stays free for other output.
                       std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
                   }
               };
           });

} // namespace
