// The small pictures on the window's icon buttons, drawn at run time so they
// stay crisp at any scale and need no image files.
#pragma once

#include <QIcon>
#include <QString>

// Known names: open, retry, saveas, next, split, glue, exit, gray, blackred,
// delslit, round, save, savenext, zoomin, zoomout, undo.
QIcon KorvaneIcon(const QString& name);
