// skew FILE...: one line of JSON per page file with the skew its content
// shows (degrees, positive clockwise, as "rotate" turns) and how sure the
// estimate is.  "deskew auto" (with the other deskew forms) turns a page
// straight by it.
#include "cli/CliCommand.h"
#include "ops/Skew.h"

namespace
{

int Skew(const QStringList& args, TCliContext&)
{
    return CliPrintPageLines(args, "skew", [](const TPipelinePage& p) {
        const TSkewEstimate e = EstimateSkew(p.page);
        return QStringLiteral(",\"found\":%1,\"angle\":%2,\"confidence\":%3")
            .arg(e.found ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(e.angle, 0, 'f', 3)
            .arg(e.confidence, 0, 'f', 3);
    });
}

const TCliCommandRegistrar
    reg("skew", "skew FILE...   one JSON line per file: file, found, angle (degrees, clockwise), confidence",
        TCliCommand(Skew));

} // namespace
