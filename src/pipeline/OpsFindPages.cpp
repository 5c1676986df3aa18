// Page operations that find the paper and the pages by themselves: the
// surround's removal and the spread's split.
#include "pipeline/Operation.h"

#include "image/ImageFiles.h"
#include "ops/PageBorder.h"
#include "ops/SpreadSplit.h"

namespace
{

const TOperationRegistrar
    border("border", "border white|cut   find a dark surround round the paper: paint it white, or also cut it off",
           [](QStringList& args) -> TPageOp {
               const QString mode = TakeWord(args, "white or cut");
               if (mode != QLatin1String("white") && mode != QLatin1String("cut"))
                   throw EUsageError("expected white or cut, got " + QuoteUserTextUtf8(mode));
               const bool cut = mode == QLatin1String("cut");
               return [cut](TPipelinePage& p, TOpContext&) {
                   const TPageBorder b = DetectPageBorder(p.page);
                   if (cut ? CutPageBorder(p.page, b) : WhitenPageBorder(p.page, b))
                       p.Reclassify();
               };
           });

const TOperationRegistrar
    spread("split-spread",
           "split-spread [--rtl]   a two-page spread becomes two pages at its gutter, written as NAMEa and NAMEb "
           "(left page first; --rtl: right page first, as manga read); other pages pass unchanged",
           [](QStringList& args) -> TPageOp {
               bool rtl = false;
               if (!args.isEmpty() && args.first() == QLatin1String("--rtl")) {
                   args.removeFirst();
                   rtl = true;
               }
               return [rtl](TPipelinePage& p, TOpContext&) {
                   const TSpreadGutter g = DetectSpread(p.page);
                   if (!g.isSpread)
                       return;
                   auto [left, right] = SplitSpread(p.page, g);
                   TPipelinePage second = p;
                   second.page = std::move(rtl ? left : right);
                   p.page = std::move(rtl ? right : left);
                   p.partSuffix = QLatin1Char('a');
                   second.partSuffix = QLatin1Char('b');
                   p.Reclassify();
                   second.Reclassify();
                   p.next.push_back(std::move(second));
               };
           },
           {nullptr, {QStringLiteral("a"), QStringLiteral("b")}});

} // namespace
