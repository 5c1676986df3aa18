// The names of pages: extension tests, the image files a dropped path stands
// for, folder and file parts of a path, the names of split parts.
#pragma once

#include <QString>
#include <QStringList>

namespace korvane_names
{

// ".jpg", ".jpeg", ".bmp", ".png", ignoring case.
bool HasImageExtension(const QString& path);
// The image files a dropped path stands for: the file itself when it has an
// image extension; a folder's image files (no subfolders, no hidden files).
void ListImageFiles(const QString& path, QStringList& list);
// The folder of a path, without a trailing separator except at the root.
QString FolderOf(const QString& path);
// The file name of a path, without its folder.
QString FileNameOf(const QString& path);
// The file name without its last extension.
QString BaseNameOf(const QString& path);
// The path with its extension replaced (a name without one gets it appended).
QString ReplaceExtension(const QString& path, const QString& extWithDot);

} // namespace korvane_names
