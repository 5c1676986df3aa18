// info FILE...: one line of JSON per page file with its size and classification.
#include "cli/CliCommand.h"

namespace
{

int Info(const QStringList& args, TCliContext&)
{
    return CliPrintPageLines(args, "info", [](const TPipelinePage& p) {
        return QStringLiteral(",\"width\":%1,\"height\":%2,\"ColourPage\":%3,\"BitsNeeded\":%4")
            .arg(p.page.Width())
            .arg(p.page.Height())
            .arg(p.ColourPage ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(p.BitsNeeded);
    });
}

const TCliCommandRegistrar reg("info",
                               "info FILE...   one JSON line per file: file, width, height, ColourPage, BitsNeeded",
                               TCliCommand(Info));

} // namespace
