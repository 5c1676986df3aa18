// What the main window did to a page's geometry, and what that means as the
// page's decisions in a volume.
//
// The window keeps, for the page it shows, every crop, turn and split since
// the scan was loaded (TPageSession::PageEdits).  A volume's recipe works
// on the scan in the same order a person does: the surround cut (border),
// the page straightened (deskew), the spread split (split-spread), and the
// content box found on each page (layout).  A crop made on the scan is the
// paper the border step keeps; a turn is the skew the deskew step turns
// away; a split is the gutter; a crop made after them is the content box.
// Each lies in the pixels of the page as that step gets it, so the steps
// the person passed over without an edit are held still (no surround, no
// turn, no split): the page the step then gets is the page the person saw.
#pragma once

#include "image/Geometry.h"
#include "session/PageList.h"

#include <QString>
#include <QStringList>
#include <vector>

struct TPageEdit {
    enum class TKind {
        Loaded, // the scan as loaded (always the first)
        Crop,   // the part kept: rect (right and bottom exclusive)
        Turn,   // turned by angle degrees, clockwise on the screen
        Split,  // split at the column at (slope: per row), the right part kept or the left
        Other,  // anything else that moved pixels (a quarter turn, a resize, ...)
    };
    TPageEdit(TKind k = TKind::Other) : kind(k) {}
    TKind kind;
    TRect rect;
    double angle = 0;
    double at = 0, slope = 0;
    bool keptRight = false;
    int width = 0, height = 0; // the page's size after the edit
};

struct TEditsAsDecisions {
    std::vector<TDecisionEdit> edits; // to set on the page
    QStringList said;                 // each, as a person reads it
    QString refused;                  // what could not be taken, and why (empty: all was)
};

// The edits as decisions of the recipe's steps.  rtl: the volume reads
// right to left (its part "a" is the right page).  exact: the page the
// window shows is the page the edits account for (nothing else moved it).
TEditsAsDecisions EditsAsDecisions(const QStringList& recipe, const std::vector<TPageEdit>& edits, bool rtl,
                                   bool exact);
