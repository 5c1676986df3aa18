// The names of pages: extension tests, the image files a dropped path stands
// for, folder and file parts of a path, the names of split parts.
//
// A page of a TIFF, PDF or comic archive waits in the queue under its page
// name (formats/PageSource.h): "/scans/book.tif#3", "/scans/vol.cbz#ch1/p002.jpg".
// Its folder is the file's, its file name the page name without the folder
// ("book.tif#3"), and its base name, which its outputs are named after, the
// page's stem ("book#0003", "vol#p002").  A split or a glue adds its letter
// after a page number ("book.tif#3a", "book.tif#3_": "book#0003a") and
// before an entry's extension as for a file ("vol.cbz#ch1/p002b.jpg").
#pragma once

#include "formats/PageSource.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace korvane_names
{

// ".jpg", ".jpeg", ".bmp", ".png", ignoring case.
bool HasImageExtension(const QString& path);
// The image files a dropped path stands for: the file itself when it has an
// image extension or is a TIFF, PDF or comic archive (a many-page file,
// expanded into its pages later); a folder's such files (no subfolders, no
// hidden files).
void ListImageFiles(const QString& path, QStringList& list);
// The folder of a path, without a trailing separator except at the root.
QString FolderOf(const QString& path);
// The file name of a path, without its folder.
QString FileNameOf(const QString& path);
// The file name without its last extension.
QString BaseNameOf(const QString& path);
// The path with its extension replaced (a name without one gets it appended).
QString ReplaceExtension(const QString& path, const QString& extWithDot);

// The page of a many-page file a name stands for, nullopt for a page file.
// letters: what splits and glues added after the page's number ("ab", "_").
std::optional<TPageRef> ManyFilePage(const QString& name, QString* letters = nullptr);
// The name of a part a split (letter 'a', 'b') or a glue ('_') makes of the
// page named name.
QString PartName(const QString& name, QChar letter);

} // namespace korvane_names
