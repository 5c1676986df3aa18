#include "app/settings/IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

namespace {

// Lines of the file, CR LF or LF alone ending a line.
bool ReadLines(const QString& path, QStringList& lines)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(f.readAll());
    lines = text.split(QLatin1Char('\n'));
    // A final line end leaves one empty piece that is not a line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return true;
}

// The key of a line: its text before the first "=", empty without one.
QString KeyOf(const QString& line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.left(eq);
}

bool SameKey(const QString& a, const QString& b)
{
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

QString ReadSetting(const QString& path, const QString& key)
{
    QStringList lines;
    if (!ReadLines(path, lines))
        return {};
    QString result;
    for (const QString& line : lines)
        if (SameKey(KeyOf(line), key))
            result = line.mid(line.indexOf(QLatin1Char('=')) + 1);
    return result;
}

bool WriteSetting(const QString& path, const QString& key, const QString& value)
{
    QStringList lines;
    ReadLines(path, lines);  // a missing file is an empty one
    const QString entry = key + QLatin1Char('=') + value;
    bool replaced = false;
    for (QString& line : lines) {
        if (SameKey(KeyOf(line), key)) {
            line = entry;
            replaced = true;
        }
    }
    if (!replaced)
        lines.append(entry);

    // The new text goes to a file beside the old one, which is renamed over it
    // only when it was written completely: the old settings survive a crash or
    // a full disk.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    if (out.write(bytes) != bytes.size())
        return false;
    return out.commit();
}
