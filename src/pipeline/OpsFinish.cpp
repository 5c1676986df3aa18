// Finishing a page: paper to white ("normalize"), black and white
// ("binarize"), specks away ("despeckle").  Each keeps the page's size; the
// page's classification is taken afresh, so a page that became black and
// white or gray is written as such.
#include "pipeline/Operation.h"

#include "ops/Binarize.h"
#include "ops/Despeckle.h"
#include "ops/Normalize.h"

namespace
{

const TOperationRegistrar normalize("normalize",
                                    "normalize   paper to even white and ink to black, from the page itself",
                                    [](QStringList&) -> TPageOp {
                                        return [](TPipelinePage& p, TOpContext&) {
                                            NormalizePage(p.page);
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
                      DespecklePage(p.page, size);
                      p.Reclassify();
                  };
              });

} // namespace
