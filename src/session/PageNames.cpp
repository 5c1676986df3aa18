#include "session/PageNames.h"
#include "platform/FileNames.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace korvane_names
{

bool HasImageExtension(const QString& path)
{
    const QString name = FileNameOf(path);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString ext = name.mid(dot).toLower();
    return ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg") || ext == QLatin1String(".bmp") ||
           ext == QLatin1String(".png");
}

void ListImageFiles(const QString& path, QStringList& list)
{
    // Names are taken as bytes: a scan whose name is not valid UTF-8 is
    // listed like any other.
    if (IsFilePath(path)) {
        if (HasImageExtension(path))
            list.append(path);
        return;
    }
    if (!IsFolderPath(path))
        return;
    const QString folder = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    for (const QString& name : ListFolderFiles(path))
        if (HasImageExtension(name))
            list.append(folder + name);
}

QString FolderOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString FileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString BaseNameOf(const QString& path)
{
    const QString name = FileNameOf(path);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QString ReplaceExtension(const QString& path, const QString& extWithDot)
{
    const QString folder = FolderOf(path);
    const QString base = BaseNameOf(path);
    if (folder.isEmpty())
        return base + extWithDot;
    return (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) + base + extWithDot;
}

} // namespace korvane_names
