// info FILE...: one line of JSON per page file with its size and classification.
#include "cli/CliCommand.h"

#include <cstdio>

namespace
{

QString JsonString(const QString& s)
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

int Info(const QStringList& args, TCliContext&)
{
    if (args.isEmpty())
        throw ECliUsage("info needs at least one FILE");
    int failures = 0;
    for (const QString& path : CliExpandInputs(args, failures)) {
        try {
            const TCliPage p = CliLoadPage(path);
            const QString line =
                QStringLiteral("{\"file\":%1,\"width\":%2,\"height\":%3,\"ColourPage\":%4,\"BitsNeeded\":%5}\n")
                    .arg(JsonString(path))
                    .arg(p.page.Width())
                    .arg(p.page.Height())
                    .arg(p.ColourPage ? QStringLiteral("true") : QStringLiteral("false"))
                    .arg(p.BitsNeeded);
            std::fputs(line.toUtf8().constData(), stdout);
            std::fflush(stdout);
        } catch (const std::exception& e) {
            CliReportError(path, QString::fromUtf8(e.what()));
            ++failures;
        }
    }
    return failures ? 1 : 0;
}

const TCliRegistrar reg("info", "info FILE...   one JSON line per file: file, width, height, ColourPage, BitsNeeded",
                        TCliCommand(Info));

} // namespace
