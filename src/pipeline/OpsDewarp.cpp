// "dewarp": a curved or photographed page made flat (see ops/Dewarp.h).
// The four corners of a photographed page are taken back to a rectangle
// first, then curved lines are straightened, in one resampling.  A page with
// nothing to go by, or a flat one, is left as it is; the decision goes into
// the page's record, and "--why" also names it among the page's notes.
#include "pipeline/Operation.h"

#include "ops/Dewarp.h"
#include "ops/Qbic.h"

namespace
{

// Parsed once when the chain is parsed, then copied into the bound step. Every page of the run
// shares these same values.
struct TDewarpArgs {
    TDewarpOptions options;
    // Only adds a note to the page. The decisions are recorded whether or not this is set.
    bool why = false;
};

// Takes options from the front of args in any order; a repeated option overrides the earlier one.
// It stops at the first word that is none of its options and leaves that word in args. For
// example, "--method 1 --why + levels ..." takes three words and leaves "+" for the chain's
// parser.
TDewarpArgs TakeDewarpArgs(QStringList& args)
{
    TDewarpArgs a;
    for (;;) {
        if (args.isEmpty())
            return a;
        const QString w = args.front();
        if (w == QLatin1String("--method")) {
            args.pop_front();
            // TakeInt already throws when the number is missing or is not an integer. This check
            // narrows the accepted range to the three methods.
            const int m = TakeInt(args, "method");
            if (m < 0 || m > 2)
                throw EUsageError("--method must be 0, 1 or 2");
            a.options.method = m;
        } else if (w == QLatin1String("--bg")) {
            args.pop_front();
            a.options.background = ParseColour(TakeWord(args, "background colour"));
            // Marks that the user chose the fill; without --bg the fill is paper-coloured, as the
            // usage line says.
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
            // An unknown word ends the options rather than raising an error, so whatever follows
            // is parsed as the next step.
            return a;
        }
    }
}

// The parser returns only a TPageOp, which converts to a step with no size rule. The run therefore
// takes the step as keeping the page's size or making it smaller.
const TOperationRegistrar
    dewarp("dewarp",
           "dewarp [--no-perspective] [--no-curvature] [--method 0|1|2] [--bg white|black|RRGGBB] [--why]   "
           "flatten a curved or photographed page: its four corners back to a rectangle, then its curved lines "
           "straight (bicubic, paper-coloured fill unless given); a flat page or one with nothing to go by stays",
           [](QStringList& args) -> TPageOp {
               const TDewarpArgs a = TakeDewarpArgs(args);
               return [a](TPipelinePage& page, TOpContext&) {
                   // A per-page copy, because colourKind depends on the page. The captured
                   // arguments stay untouched while several pages run at once.
                   TDewarpOptions o = a.options;
                   o.colourKind = ColourKindOf(page.ColourPage);
                   const TDewarpResult r = DewarpPage(page.page, o);
                   // "changed" is always recorded. Bend (one decimal) and confidence (two
                   // decimals) are recorded only when the page was resampled.
                   page.Decide(QStringLiteral("dewarp"), QStringLiteral("changed"),
                               r.changed ? QStringLiteral("true") : QStringLiteral("false"));
                   if (r.changed) {
                       page.Decide(QStringLiteral("dewarp"), QStringLiteral("bend"), QString::number(r.bend, 'f', 1));
                       page.Decide(QStringLiteral("dewarp"), QStringLiteral("confidence"),
                                   QString::number(r.confidence, 'f', 2));
                   }
                   if (a.why)
                       page.notes.append(
                           r.changed
                               ? QStringLiteral("dewarp: %1%2 lines %3, rules %4, bend %5 px, turn %6 deg, "
                                                "confidence %7")
                                     .arg(r.perspective ? QStringLiteral("perspective, ") : QString(),
                                          r.transposed ? QStringLiteral("lines down the page, ") : QString())
                                     .arg(r.lines)
                                     .arg(r.rules)
                                     .arg(r.bend, 0, 'f', 1)
                                     .arg(r.model.angle, 0, 'f', 2)
                                     .arg(r.confidence, 0, 'f', 2)
                               : QStringLiteral("dewarp: left as it is (%1)").arg(QString::fromStdString(r.reason)));
               };
           });

} // namespace
