// skew FILE...: one line of JSON per page file with the skew its content
// shows (degrees, positive clockwise, as "rotate" turns) and how sure the
// estimate is.  "deskew auto" (with the other deskew forms) turns a page
// straight by it.
#include "cli/CliCommand.h"
#include "ops/Skew.h"

#include <cstdio>

namespace
{

QString JsonText(const QString& s)
{
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + QString(c);
        else if (c.unicode() < 0x20)
            out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

int Skew(const QStringList& args, TCliContext&)
{
    if (args.isEmpty())
        throw ECliUsage("skew needs at least one FILE");
    int failures = 0;
    for (const QString& path : CliExpandInputs(args, failures)) {
        try {
            const TCliPage p = CliLoadPage(path);
            const TSkewEstimate e = EstimateSkew(p.page);
            const QString line = QStringLiteral("{\"file\":%1,\"found\":%2,\"angle\":%3,\"confidence\":%4}\n")
                                     .arg(JsonText(path))
                                     .arg(e.found ? QStringLiteral("true") : QStringLiteral("false"))
                                     .arg(e.angle, 0, 'f', 3)
                                     .arg(e.confidence, 0, 'f', 3);
            std::fputs(line.toUtf8().constData(), stdout);
            std::fflush(stdout);
        } catch (const std::exception& e) {
            CliReportError(path, QString::fromUtf8(e.what()));
            ++failures;
        }
    }
    return failures ? 1 : 0;
}

const TCliRegistrar reg("skew",
                        "skew FILE...   one JSON line per file: file, found, angle (degrees, clockwise), confidence",
                        TCliCommand(Skew));

} // namespace
