// Finishing a page: paper to white ("normalize"), black and white
// ("binarize"), specks away ("despeckle").  Each keeps the page's size; the
// page's classification is taken afresh, so a page that became black and
// white or gray is written as such.
#include "cli/CliCommand.h"

#include "image/ImageFiles.h"
#include "ops/Normalize.h"

namespace
{

void Reclassify(TCliPage& page)
{
    const TPageClass c = ClassifyPage(page.page);
    page.ColourPage = c.ColourPage;
    page.BitsNeeded = c.BitsNeeded;
}

const TCliRegistrar normalize("normalize", "normalize   paper to even white and ink to black, from the page itself",
                              [](QStringList&) -> TCliPageOp {
                                  return [](TCliPage& page, TCliContext&) {
                                      NormalizePage(page.page);
                                      Reclassify(page);
                                  };
                              });

} // namespace
