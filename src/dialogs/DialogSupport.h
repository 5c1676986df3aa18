// Small helpers shared by the secondary windows.  All run on the window thread.
#pragma once

#include <QFont>

class QWidget;

// The dialogs' face ("ＭＳ Ｐゴシック", resolved to an installed gothic family)
// at the given pixel height.
QFont DialogFont(int pixelSize);

// Places a top-level window in the middle of its screen:
// left = (screen width - window width) div 2, top likewise.
void CenterOnScreen(QWidget* window);

// True when text is a non-empty run of the digits 0-9 that fits an int;
// value is then set.  Signs, blanks and anything else are not numbers here.
bool ParseDecimal(const QString& text, int& value);
