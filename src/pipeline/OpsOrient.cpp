// The page operation that turns a page upright: by a camera's EXIF
// orientation, or by a quarter, half or three-quarter turn.
#include "pipeline/Operation.h"

#include "image/JpegExif.h"
#include "ops/Turn.h"

namespace
{

const TOperationRegistrar
    orient("orient",
           "orient exif|90|180|270   turn the page upright as its JPEG file's EXIF orientation says (a page "
           "without one passes unchanged), or clockwise by 90, 180 or 270 degrees",
           [](QStringList& args) -> TPageOp {
               const QString how = TakeWord(args, "exif, 90, 180 or 270");
               int quarters = -1;
               if (how == QLatin1String("90"))
                   quarters = 1;
               else if (how == QLatin1String("180"))
                   quarters = 2;
               else if (how == QLatin1String("270"))
                   quarters = 3;
               else if (how != QLatin1String("exif"))
                   throw EUsageError("expected exif, 90, 180 or 270, got " + QuoteUserTextUtf8(how));
               return [quarters](TPipelinePage& p, TOpContext&) {
                   if (quarters > 0)
                       TurnPage(p.page, quarters);
                   else
                       OrientAsExif(p.page, p.jpeg ? ExifOrientationOfJpeg(p.jpeg->data(), p.jpeg->size())
                                                   : ReadExifOrientation(p.sourcePath));
                   // The samples change places: the classification samples
                   // other pixels now.
                   p.Reclassify();
               };
           });

} // namespace
