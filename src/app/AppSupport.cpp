/*
 * Turns a Windows-style file filter into Qt's form, one "desc (patterns)" entry per description
 * and pattern pair, joined by ";;".
 */
#include "app/AppSupport.h"

namespace korvane_app
{

QString QtFilterFromWindows(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // A trailing description with no pattern part is dropped; "Images (*.jpg)|*.jpg;*.png" becomes
    // "Images (*.jpg *.png)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString desc = parts[i].trimmed();
        if (desc.endsWith(QLatin1Char(')'))) {
            const int open = desc.lastIndexOf(QLatin1Char('('));
            if (open >= 0 && desc.mid(open).contains(QLatin1Char('*')))
                desc = desc.left(open).trimmed();
        }
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        out.append(desc + QStringLiteral(" (") + patterns.simplified() + QLatin1Char(')'));
    }
    return out.join(QStringLiteral(";;"));
}

} // namespace korvane_app
