// Rotation of a page by an angle (enlarging it to the bounding box of the
// turned page) and the one-click detection of a reference line.
//
// Geometry is 8.8 fixed point throughout (value x 256 in 32-bit integers);
// sine and cosine carry only 8 fraction bits, so turns below about 0.22
// degrees degenerate to a scaling by 255/256.  Angles are degrees; with y
// pointing down a positive angle turns the picture clockwise on the screen.
#pragma once

#include "image/VelDIB.h"
#include "image/VelDIBCanvas.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// ---------------------------------------------------------------------------
// Geometry (pure; any thread)

// One 8.8 point through c and s: (FixMul(c, x) - FixMul(s, y), FixMul(s, x) + FixMul(c, y)).
TPoint RotatePoint(TPoint p, std::int32_t c, std::int32_t s);

// c = Fix(cos angle), s = Fix(sin angle), each rounded to single precision first.
void FixSinCos(float angle, std::int32_t& c, std::int32_t& s);

struct TRoundGeometry {
    int width = 0, height = 0;             // W', H' of the result
    std::int32_t offsetX = 0, offsetY = 0; // -MinX, -MinY of the turned corners, 8.8
    std::int32_t c = 256, s = 0;           // forward turn, 8.8
    std::int32_t ic = 256, is = 0;         // inverse turn (360 - angle), 8.8
};
// Size and offset of the page of w x h pixels turned by angle.
TRoundGeometry OutputGeometry(int w, int h, float angle);

// The rotated page: W' x H', 24 bits, pixel (i, j) sampled with method at the
// source position RotatePoint((256 i - offsetX + 256, 256 j - offsetY + 256))
// through the inverse turn when that lies in [0, 256 (W - 1)) x [0, 256 (H - 1)),
// background otherwise (and everywhere for a method other than 0, 1, 2).
// colourKind: 0 gray page, 1 colour page (see Qbic.h).  Rows are shared out
// over the cores.  progressMark, when given, is called on the calling thread
// as often as the progress marks of the job are due (about 17 times).
// Throws EOutOfResources when the result would be too large.
TVelDIB RotatePage(const TVelDIB& page, float angle, TColor background, int colourKind, int method,
                   const std::function<void()>& progressMark = {});

// The precise turn: the same sampling methods and background colour, with
// the geometry in double precision and the source positions stepped in 32.32
// fixed point, so any angle turns as given (a page 0.83 degrees off comes out
// straight, not 0.16 degrees off).  Taken to 8.8 only for the kernels.
struct TPreciseGeometry {
    int width = 0, height = 0; // the bounding box of the turned page, whole pixels
    double c = 1, s = 0;       // forward turn
};
TPreciseGeometry PreciseGeometry(int w, int h, double angle);

// The page turned about its middle by angle (degrees, positive clockwise on
// the screen) into its bounding box: the centre of destination pixel (i, j)
// maps to the source point turned back about the middle; a point within the
// page's pixel centres (the last column and row included) is sampled with
// method, any other point is the background (and everything for a method
// other than 0, 1, 2).  Rows are shared out over the cores; progressMark as
// for RotatePage.
TVelDIB RotatePagePrecise(const TVelDIB& page, double angle, TColor background, int colourKind, int method,
                          const std::function<void()>& progressMark = {});

// ---------------------------------------------------------------------------
// Reference lines (pure; any thread)

// The rotation angle for a line with LineAngle a: horizontal 360 - a,
// vertical 90 - a (plus 360 when below 0).  A horizontal line is given left to
// right, a vertical one top to bottom.
float AngleFromLine(float a, bool horizontal);

// How a manual line is read when the question is skipped ("ConfRot"): with
// t = Trunc(a), horizontal when t > 315, 135 < t < 225 or t < 45.
bool ClassifyManualLine(float a);

enum TDetectCode { dcFound = 1, dcNoLine = -1, dcNoTilt = -2 };

struct TDetectResult {
    int code = dcNoLine;        // dcFound, dcNoLine or dcNoTilt
    bool horizontal = false;    // the direction of the traced line
    TPoint direction;           // D: from the first to the last but one traced point
    float angle = 0;            // the rotation angle that straightens the line (when found)
    TPoint click;               // the clicked point after clamping
    std::vector<TPoint> points; // the traced points, sorted along the line
};

// Traces the dark line through (or beside) a clicked page point.  Dark means
// Luma below 128.  dcNoLine: the page is smaller than 21 pixels either way,
// or the probes around the click show no single direction; dcNoTilt: the
// traced line is exactly horizontal or vertical, or too short to measure.
TDetectResult DetectReferenceLine(const TVelDIB& page, TPoint point);

struct TLineSegment {
    TPoint from, to;
};
// The guide grid that shows a detected direction d on a w x h page: lines
// parallel to d every 10 pixels, in page pixels.  The window draws them.
std::vector<TLineSegment> GuideLines(int w, int h, TPoint d);
