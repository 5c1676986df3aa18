// Small name helpers of the window: extension tests, the image files a
// dropped path stands for, folder and file parts of a path.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

namespace korvane_app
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

} // namespace korvane_app

namespace korvane_app
{
// A Windows-style filter ("desc|*.a;*.b|desc2|*.c") in Qt's form
// ("desc (*.a *.b);;desc2 (*.c)"); a pattern list already written in the
// description's trailing parentheses is replaced by the real one.
QString QtFilterFromWindows(const QString& filter);
} // namespace korvane_app

namespace korvane_app
{
// The wait cursor for the guard's lifetime (also when an exception leaves).
// Window thread only.
struct TBusyCursor {
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};
} // namespace korvane_app
