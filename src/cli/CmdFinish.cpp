// Finishing a page: paper to white ("normalize"), black and white
// ("binarize"), specks away ("despeckle").  Each keeps the page's size; the
// page's classification is taken afresh, so a page that became black and
// white or gray is written as such.
#include "cli/CliCommand.h"

#include "image/ImageFiles.h"
#include "ops/Binarize.h"
#include "ops/Despeckle.h"
#include "ops/Normalize.h"

namespace
{

// Rebuilds the classification from the pixels instead of keeping the old one. Each of the three
// operations below calls this after changing the page.
void Reclassify(TCliPage& page)
{
    const TPageClass c = ClassifyPage(page.page);
    page.ColourPage = c.ColourPage;
    page.BitsNeeded = c.BitsNeeded;
}

// normalize takes no words and leaves args untouched, so the next word starts the next operation.
const TCliRegistrar normalize("normalize", "normalize   paper to even white and ink to black, from the page itself",
                              [](QStringList&) -> TCliPageOp {
                                  return [](TCliPage& page, TCliContext&) {
                                      NormalizePage(page.page);
                                      Reclassify(page);
                                  };
                              });

const TCliRegistrar
    binarize("binarize",
             "binarize [auto|otsu|sauvola|wolf] [--keep-tones]   black and white; --keep-tones keeps tones as they are",
             [](QStringList& args) -> TCliPageOp {
                 // With no method word, the defaults of TBinarizeOptions apply.
                 TBinarizeOptions o;
                 if (!args.isEmpty()) {
                     const QString& w = args.front();
                     // The method word is optional, and any other word is left in args. Order
                     // matters: "binarize wolf --keep-tones" takes both words, while in "binarize
                     // --keep-tones otsu" the "otsu" is not consumed here.
                     const bool named = w == QLatin1String("auto") || w == QLatin1String("otsu") ||
                                        w == QLatin1String("sauvola") || w == QLatin1String("wolf");
                     if (named) {
                         // "auto" reaches Auto as the last branch of the chain.
                         o.method = w == QLatin1String("otsu")      ? TBinarizeMethod::Otsu
                                    : w == QLatin1String("sauvola") ? TBinarizeMethod::Sauvola
                                    : w == QLatin1String("wolf")    ? TBinarizeMethod::Wolf
                                                                    : TBinarizeMethod::Auto;
                         args.pop_front();
                     }
                 }
                 // Checked only after the optional method word, so --keep-tones must come second
                 // when both are given.
                 if (!args.isEmpty() && args.front() == QLatin1String("--keep-tones")) {
                     o.keepTones = true;
                     args.pop_front();
                 }
                 return [o](TCliPage& page, TCliContext&) {
                     BinarizePage(page.page, o);
                     Reclassify(page);
                 };
             });

const TCliRegistrar
    despeckle("despeckle", "despeckle [SIZE]   isolated specks up to SIZE pixels away (default from the page's size)",
              [](QStringList& args) -> TCliPageOp {
                  // Here 0 stands for no SIZE given, and DespecklePage receives it as it is.
                  int size = 0;
                  // CliNextIsInt only peeks, so a word that is not a number stays for the next
                  // operation.
                  if (CliNextIsInt(args)) {
                      size = CliTakeInt(args, "speck size");
                      if (size < 1 || size > 1000)
                          throw ECliUsage("SIZE must lie in 1..1000 pixels");
                  }
                  // The size is copied into the operation, so every page uses the same value.
                  return [size](TCliPage& page, TCliContext&) {
                      DespecklePage(page.page, size);
                      Reclassify(page);
                  };
              });

} // namespace
