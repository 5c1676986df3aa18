// Skew of a whole page: the angle by which its text lines, panel borders and
// frame edges are turned, found from the page alone.
//
// The page is thresholded; dark areas connected to the page's edge that are
// large (a scanner's surround, a black copy edge) are left out when the rest
// gives a clear answer.  Projections of the dark pixels across rows and across
// columns are sheared by trial angles; the angle whose projections have the
// sharpest steps (the largest sum of squared differences of neighbouring
// bins) is the page's skew.  A coarse search runs on a reduced copy, a fine
// one on a finer copy near the coarse peak.
#pragma once

#include <optional>

#include "image/VelDIB.h"

struct TSkewEstimate {
    // false: no reliable skew (a blank page, a photograph, a page without
    // straight structure, or a skew beyond the searched range); angle is 0.
    bool found = false;
    // Degrees, in the rotation's convention (y down, positive clockwise on
    // the screen): the page's content is turned by this angle, so turning
    // the page by -angle straightens it.  Exactly 0 for a page that is
    // straight within the estimate's precision.
    double angle = 0;
    // 0..1: how much sharper the projections are at the angle found than at
    // a typical angle of the search, lowered where the page's halves (top,
    // bottom, left, right) disagree and no long straight structure (frame
    // rules, long lines, which then give the angle) settles it; below 0.35
    // nothing is found.  0 when nothing was found.
    double confidence = 0;
};

// Largest skew searched, degrees either way.
inline constexpr double kSkewSearchRange = 12.0;

// Any 24-bit page; any thread (uses only the calling thread).  Throws
// EVelDIBBadDIBType for another depth.
TSkewEstimate EstimateSkew(const TVelDIB& page);

// The automatic deskew: the page's skew estimated and turned away with the
// precise rotation, filling what the turn uncovers with the paper's colour
// (EstimatePaper, PageAnalysis.h)
// and sampling with the bicubic kernel unless the options say otherwise.  A
// page with no reliable skew, or a straight one, stays as it is.  (The
// specified rotation and hand deskew keep their own background and kernel.)
// An estimate of confidence below 0.5 leaves the page too.
struct TAutoDeskewOptions {
    int method = 1;     // 0 bilinear, 1 bicubic, 2 bicubic clamped (see Qbic.h)
    int colourKind = 1; // 0 gray page (the fill becomes the gray of its luma), 1 colour
    bool backgroundGiven = false;
    TColor background = clWhite;
    // A person's angle for this page (degrees, as an estimate gives it),
    // turned away instead of the estimate's.
    std::optional<double> angle{};
};
// The automatic deskew turns a page only when the estimate is at least this
// sure: a page whose halves disagree with nothing straight to settle it is
// better left than turned by the bent lines' angle (and worth a person's
// look).
inline constexpr double kAutoTurnConfidence = 0.5;
struct TAutoDeskewResult {
    TSkewEstimate estimate;
    bool turned = false;
    TColor background = clWhite; // what the turn filled with, when it turned
};
TAutoDeskewResult AutoDeskewPage(TVelDIB& page, const TAutoDeskewOptions& options = {});
