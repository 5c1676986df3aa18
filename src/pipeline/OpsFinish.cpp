// Finishing a page: paper to white ("normalize"), black and white
// ("binarize"), the page's kind by one word ("mode"), specks away
// ("despeckle").  Each keeps the page's size; the page's classification is
// taken afresh, so a page that became black and white or gray is written as
// such.
#include "pipeline/DecisionText.h"
#include "pipeline/Operation.h"

#include "ops/Binarize.h"
#include "ops/ColourOps.h"
#include "ops/Dust.h"
#include "ops/Normalize.h"

namespace
{

const TOperationRegistrar normalize("normalize",
                                    "normalize   paper to even white and ink to black, from the page itself",
                                    [](QStringList&) -> TPageOp {
                                        return [](TPipelinePage& p, TOpContext&) {
                                            const TNormalizeResult r = NormalizePage(p.page);
                                            const QString step = QStringLiteral("normalize");
                                            p.Decide(step, QStringLiteral("white-point"), JsonNumber(r.whitePoint));
                                            p.Decide(step, QStringLiteral("black-point"), JsonNumber(r.blackPoint));
                                            p.Decide(step, QStringLiteral("paper-seen"), JsonNumber(r.paperShare));
                                            p.Reclassify();
                                        };
                                    });

const TOperationRegistrar
    binarize("binarize",
             "binarize [auto|otsu|sauvola|wolf] [--keep-tones]   black and white; --keep-tones keeps tones as they are",
             [](QStringList& args) -> TPageOp {
                 TBinarizeOptions o;
                 if (!args.isEmpty()) {
                     const QString& w = args.front();
                     const bool named = w == QLatin1String("auto") || w == QLatin1String("otsu") ||
                                        w == QLatin1String("sauvola") || w == QLatin1String("wolf");
                     if (named) {
                         o.method = w == QLatin1String("otsu")      ? TBinarizeMethod::Otsu
                                    : w == QLatin1String("sauvola") ? TBinarizeMethod::Sauvola
                                    : w == QLatin1String("wolf")    ? TBinarizeMethod::Wolf
                                                                    : TBinarizeMethod::Auto;
                         args.pop_front();
                     }
                 }
                 if (!args.isEmpty() && args.front() == QLatin1String("--keep-tones")) {
                     o.keepTones = true;
                     args.pop_front();
                 }
                 return [o](TPipelinePage& p, TOpContext&) {
                     BinarizePage(p.page, o);
                     p.Reclassify();
                 };
             });

const TOperationRegistrar
    despeckle("despeckle", "despeckle [SIZE]   isolated specks up to SIZE pixels away (default from the page's size)",
              [](QStringList& args) -> TPageOp {
                  int size = 0;
                  if (NextIsInt(args)) {
                      size = TakeInt(args, "speck size");
                      if (size < 1 || size > 1000)
                          throw EUsageError("SIZE must lie in 1..1000 pixels");
                  }
                  return [size](TPipelinePage& p, TOpContext&) {
                      const TDespeckleResult r = DespecklePage(p.page, size);
                      const QString step = QStringLiteral("despeckle");
                      p.Decide(step, QStringLiteral("size"), QString::number(r.size));
                      p.Decide(step, QStringLiteral("removed"), QString::number(r.darkRemoved + r.lightRemoved));
                      p.Reclassify();
                  };
              });

// What a page becomes: colour (as it is), gray, black and white, or black
// and white with its tones kept (mixed).
enum class TPageMode { Colour, Gray, BlackWhite, Mixed };

const char* ModeName(TPageMode m)
{
    switch (m) {
    case TPageMode::Colour:
        return "colour";
    case TPageMode::Gray:
        return "gray";
    case TPageMode::BlackWhite:
        return "bw";
    case TPageMode::Mixed:
        return "mixed";
    }
    return "colour";
}

bool ParseMode(const QString& word, TPageMode& mode)
{
    for (const TPageMode m : {TPageMode::Colour, TPageMode::Gray, TPageMode::BlackWhite, TPageMode::Mixed})
        if (word == QLatin1String(ModeName(m))) {
            mode = m;
            return true;
        }
    return false;
}

void CheckModeGiven(const QStringList& words)
{
    TPageMode m;
    if (words.size() != 1 || !ParseMode(words.front(), m))
        throw EDecisionFormat("mode takes colour, gray, bw or mixed");
}

// A page this much of whose pixels are coloured is a colour page.
constexpr double kColourPageShare = 0.05;

const TOperationRegistrar
    mode("mode",
         "mode colour|gray|bw|mixed   what the page becomes: as it is, gray, black and white (binarize auto), or black "
         "and white with its tones and pictures kept (binarize auto --keep-tones; a page of colour pictures, 5 % "
         "of it coloured, stays as it is unless given mixed)",
         [](QStringList& args) -> TPageOp {
             const QString word = TakeWord(args, "colour, gray, bw or mixed");
             TPageMode chosen;
             if (!ParseMode(word, chosen))
                 throw EUsageError("expected colour, gray, bw or mixed, got " + QuoteUserTextUtf8(word));
             return [chosen](TPipelinePage& p, TOpContext&) {
                 const QString step = QStringLiteral("mode");
                 const TGivenDecision* given = p.Given(step);
                 TPageMode m = chosen;
                 if (given)
                     ParseMode(given->words.front(), m);
                 p.Decide(step, QStringLiteral("given"), JsonBool(given));
                 // A page of colour pictures among mixed pages (a colour plate,
                 // a chart) keeps its colours: made black and white, its
                 // coloured print and light fills would go to white.  A page
                 // can still be given mixed.
                 if (m == TPageMode::Mixed && !given && p.ColourPage && ColouredShare(p.page) >= kColourPageShare) {
                     m = TPageMode::Colour;
                     p.Decide(step, QStringLiteral("why"), JsonText(QStringLiteral("colour-page")));
                 }
                 p.Decide(step, QStringLiteral("mode"), JsonText(QString::fromLatin1(ModeName(m))));
                 switch (m) {
                 case TPageMode::Colour:
                     return;
                 case TPageMode::Gray: {
                     TPageClass cls{p.ColourPage, p.BitsNeeded};
                     // Plain luma, whatever the window's settings say, so a volume
                     // makes the same pages on every machine.
                     GrayscalePage(p.page, false, cls);
                     p.ColourPage = cls.ColourPage;
                     p.BitsNeeded = cls.BitsNeeded;
                     return;
                 }
                 case TPageMode::BlackWhite:
                 case TPageMode::Mixed: {
                     TBinarizeOptions o;
                     o.keepTones = m == TPageMode::Mixed;
                     BinarizePage(p.page, o);
                     p.Reclassify();
                     return;
                 }
                 }
             };
         },
         {nullptr, {}, CheckModeGiven});

} // namespace
