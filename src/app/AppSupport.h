// Small helpers of the window: the page names (session/PageNames.h) under
// the window's own namespace, filters in Qt's form, the busy cursor.
#pragma once

#include "session/PageNames.h"

#include <QApplication>
#include <QString>
#include <QStringList>

namespace korvane_app
{
using korvane_names::BaseNameOf;
using korvane_names::FileNameOf;
using korvane_names::FolderOf;
using korvane_names::HasImageExtension;
using korvane_names::ListImageFiles;
using korvane_names::ReplaceExtension;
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
