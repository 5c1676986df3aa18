// Small helpers shared by the secondary windows.  All run on the window thread.
#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

class QDialog;
class QDialogButtonBox;
class QWidget;

// The dialogs' face ("ＭＳ Ｐゴシック", resolved to an installed gothic family)
// at the given pixel height.
QFont DialogFont(int pixelSize);

// Places a top-level window in the middle of its screen:
// left = (screen width - window width) div 2, top likewise.
void CenterOnScreen(QWidget* window);

// Where a box of size box goes inside area so that it stays clear of the
// point avoid: the middle of the top, bottom, left or right edge of the
// area, whichever lies farthest from the point.
QPoint PlaceAwayFrom(QSize box, const QRect& area, QPoint avoid);

// True when text is a non-empty run of the digits 0-9 that fits an int;
// value is then set.  Signs, blanks and anything else are not numbers here.
bool ParseDecimal(const QString& text, int& value);

// The "OK(&O)" and "Cancel(&C)" row of the dialogs laid out by Qt's layouts
// (btn_OK the default), accepting or rejecting dialog.
QDialogButtonBox* OkCancelButtons(QDialog* dialog);
