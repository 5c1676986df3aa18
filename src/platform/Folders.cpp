/*
 * Creates a folder path one level at a time with MakeFolder, skipping levels that already exist.
 * Success is judged only by whether the full folder exists at the end.
 */
#include "platform/Folders.h"

#include "platform/FileNames.h"

bool ForceFolders(const QString& folder)
{
    QString path = folder;
    // A lone "/" is kept, while "a//" becomes "a".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.isEmpty())
        return false;
    if (IsFolderPath(path))
        return true;
    // Level by level from the outside in; the names keep their bytes.
    for (qsizetype slash = path.indexOf(QLatin1Char('/'), 1); slash >= 0;
         slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
        // The search starts at index 1, so a leading "/" never yields an empty prefix.
        const QString prefix = path.left(slash);
        if (!IsFolderPath(prefix))
            MakeFolder(prefix);
    }
    // The result of MakeFolder is ignored, so a folder made meanwhile by someone else still counts
    // as success.
    MakeFolder(path);
    return IsFolderPath(path);
}
