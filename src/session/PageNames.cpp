#include "session/PageNames.h"
#include "ops/SplitGlue.h"
#include "platform/FileNames.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace korvane_names
{

namespace
{

// Where the file's own part of a page name ends (the "#" after it), or -1
// for a page file.
qsizetype FileEnd(const QString& name)
{
    const std::optional<TPageRef> ref = ManyFilePage(name);
    return ref ? ref->file.size() : -1;
}

bool IsPartLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('_');
}

} // namespace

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
        if (HasImageExtension(path) || IsMultiPageSource(path))
            list.append(path);
        return;
    }
    if (!IsFolderPath(path))
        return;
    const QString folder = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    for (const QString& name : ListFolderFiles(path))
        if (HasImageExtension(name) || IsMultiPageSource(name))
            list.append(folder + name);
}

std::optional<TPageRef> ManyFilePage(const QString& name, QString* letters)
{
    if (letters)
        letters->clear();
    if (!name.contains(QLatin1Char('#')))
        return std::nullopt;
    // A numbered page with the letters of its parts: "book.tif#3ab".  (An
    // archive's entry never ends so: it ends in its image extension.)
    qsizetype end = name.size();
    while (end > 0 && IsPartLetter(name[end - 1]))
        --end;
    if (end < name.size() && end > 0 && name[end - 1].isDigit()) {
        if (std::optional<TPageRef> ref = ParsePageName(name.left(end)); ref && ref->page > 0) {
            if (letters)
                *letters = name.mid(end);
            return ref;
        }
    }
    if (std::optional<TPageRef> ref = ParsePageName(name); ref && !ref->IsPageFile())
        return ref;
    return std::nullopt;
}

QString PartName(const QString& name, QChar letter)
{
    const std::optional<TPageRef> ref = ManyFilePage(name);
    if (ref && ref->page > 0)
        return name + letter;
    return SplitPartName(name, letter);
}

QString FolderOf(const QString& path)
{
    const qsizetype fileEnd = FileEnd(path);
    const int slash = int((fileEnd < 0 ? path : path.left(fileEnd)).lastIndexOf(QLatin1Char('/')));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString FileNameOf(const QString& path)
{
    const qsizetype fileEnd = FileEnd(path);
    return path.mid((fileEnd < 0 ? path : path.left(fileEnd)).lastIndexOf(QLatin1Char('/')) + 1);
}

QString BaseNameOf(const QString& path)
{
    QString letters;
    if (const std::optional<TPageRef> ref = ManyFilePage(path, &letters)) {
        if (ref->page > 0)
            return PageStem(*ref) + letters;
        // An entry keeps a split's letter before its extension: the stem
        // holds it.
        return PageStem(*ref);
    }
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
