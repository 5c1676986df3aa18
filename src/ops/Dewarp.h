// Flattening a curved or photographed page.
//
// What should be straight on the sheet is traced on a reduced, adaptively
// thresholded copy of the page: text lines (the middle of their x-height
// band, found as peaks of the ink profile in narrow strips and chained from
// strip to strip), long rules and panel frames.  Lines running down the page
// (a page photographed sideways) are found the same way on the transposed
// copy.  A smooth displacement of the sheet is fitted to them by least
// squares: across the lines, a cubic B-spline along them times a quadratic
// across; along the lines, the same fitted to straight rules that cross
// them, where there are any.  A photographed page whose four corners lie on
// a background is first taken back to its rectangle by the homography of
// those corners.  The page is then resampled once, through the composed map,
// with the sampling kernels and background rule of the precise rotation.
//
// A page with nothing to go by (a blank page, a photograph), a flat page,
// or a page whose fitted model would fold or tear the sheet is left as it is,
// and the result says why.
#pragma once

#include "image/VelDIB.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

struct TDewarpOptions {
    bool perspective = true; // take a photographed page back to its rectangle
    bool curvature = true;   // straighten curved lines
    int method = 1;          // sampling kernel: 0 bilinear, 1 bicubic, 2 bicubic clamped
    int colourKind = 1;      // 0 gray page, 1 colour page (see Qbic.h)
    // What the map uncovers: the page's paper colour unless given.
    bool backgroundGiven = false;
    TColor background = clWhite;
};

// A smooth displacement d(along, across): a uniform cubic B-spline of
// `along` (knots over [a0, a1]) times the Legendre polynomials of degree
// 0..degree of `across` normalised over [b0, b1].  Arguments outside the
// ranges the lines covered are clamped to them, so the surface is never
// extrapolated beyond what was seen.
struct TDewarpSurface {
    double a0 = 0, a1 = 1, b0 = 0, b1 = 1; // the fitted ranges, pixels
    int segments = 0, degree = 0;          // B-spline segments; across degree
    std::vector<double> coef;              // (segments + 3) x (degree + 1), along-major
    bool Empty() const { return coef.empty(); }
    double operator()(double along, double across) const;
};

// The map from a pixel of the result to the point of the source it shows.
struct TDewarpModel {
    int srcWidth = 0, srcHeight = 0; // the page the model was found on
    int width = 0, height = 0;       // the result
    // Perspective: the rectified frame (width x height before padding) maps
    // to the source through h (row-major 3 x 3, rectified -> source).
    bool perspective = false;
    double h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    int rectWidth = 0, rectHeight = 0; // the rectified frame
    // The curvature, in the line frame: the rectified frame with x along the
    // lines (transposed when the lines run down the page).
    bool transposed = false;
    double angle = 0;               // the lines' mean turn, degrees, removed about the middle
    TDewarpSurface across;          // displacement across the lines
    TDewarpSurface along;           // displacement along the lines (from rules crossing them)
    double padLeft = 0, padTop = 0; // where the rectified frame lies in the result
    struct TPointD {
        double x = 0, y = 0;
    };
    // Source position (pixel centres at whole numbers) of result pixel (x, y).
    TPointD Source(double x, double y) const;
};

struct TDewarpResult {
    bool changed = false;     // the page was remapped
    std::string reason;       // why not, when it was not: "flat", "nothing to go by", ...
    bool perspective = false; // four page corners were found and used
    bool transposed = false;  // the lines run down the page
    int lines = 0;            // lines the model was fitted to
    int rules = 0;            // straight rules across them that were used
    double bend = 0;          // largest deviation from straight of the fitted lines, pixels
    double residual = 0;      // RMS distance of the traced points from the model, pixels
    double confidence = 0;    // 0..1
    TDewarpModel model;       // valid when changed
};

// Finds the model without changing the page.  Any 24-bit page; any thread
// (the reduction and the two directions' tracing are shared out over the
// cores).  Throws EVelDIBBadDIBType for another depth.
TDewarpResult FindDewarp(const TVelDIB& page, const TDewarpOptions& options = {});

// Remaps the page through the model: result pixel (i, j) shows the source at
// model.Source(i, j), sampled with method when that lies within the page's
// pixel centres, the background otherwise.  Rows are shared out over the
// cores.  Throws EOutOfResources when the result would be too large.
TVelDIB ApplyDewarp(const TVelDIB& page, const TDewarpModel& model, TColor background, int colourKind, int method);

// The same remap through any smooth map: pixel (i, j) of the width x height
// result shows the page at source(i, j).  source is evaluated on a coarse
// grid (any thread) and interpolated between, so it must be smooth.
TVelDIB RemapPage(const TVelDIB& page, int width, int height,
                  const std::function<TDewarpModel::TPointD(double, double)>& source, TColor background, int colourKind,
                  int method);

// FindDewarp and, when it found something, ApplyDewarp into page.
TDewarpResult DewarpPage(TVelDIB& page, const TDewarpOptions& options = {});

// ---------------------------------------------------------------------------
// Flattening from guides a person placed: when nothing on the page tells its
// curvature (or the model found tells it wrongly), the four corners of the
// page (or of its text block) and a few points along its top and bottom line
// (a text line, a panel's frame, the sheet's edge) do.
//
// Each line runs from its left corner to its right one through its points:
// its offset from the chord between the corners is a natural cubic spline of
// the place along the chord (continued beyond the corners along its end
// slope).  The result is the rectangle of the corners (the sides' mean
// lengths): its row at v (0 top, 1 bottom) shows the straight interpolation
// (1 - v) T(u) + v B(u) between the two lines' points at the same share u of
// their chords, so both lines come out straight and everything between them
// in proportion, and what lies beyond them continues the same way.  When every
// point lies on its chord (within 1.5 pixels) the four corners are a flat
// page seen at a slant and are taken back to their rectangle by the
// homography of the corners instead.  The result reaches as far as the page
// does, so nothing is cut.
struct TDewarpGuides {
    using TPointD = TDewarpModel::TPointD;
    // Top-left, top-right, bottom-right, bottom-left, in source pixels.
    std::array<TPointD, 4> corners{};
    // Points along the top and the bottom line between its corners, in any order.
    std::vector<TPointD> top, bottom;
};

// One line of the guides: its corners and its offset spline.
struct TGuideLine {
    TDewarpModel::TPointD from, to;
    std::vector<double> t, offset, second; // knots (0..1 along the chord), offsets, second derivatives
    // The point of the line at share u of its chord.
    TDewarpModel::TPointD At(double u) const;
};

struct TGuideMap {
    bool ok = false;
    std::string reason;             // why not, when not ok
    bool perspective = false;       // straight guides: the corners' homography
    int width = 0, height = 0;      // the result
    double padLeft = 0, padTop = 0; // where the corners' rectangle lies in the result
    int rectWidth = 0, rectHeight = 0;
    double h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // unit square -> source, when perspective
    TGuideLine top, bottom;
    // The source point shown at share u across and v down the corners'
    // rectangle (0..1 inside it, beyond it outside).
    TDewarpModel::TPointD At(double u, double v) const;
    // Source position of result pixel (x, y).
    TDewarpModel::TPointD Source(double x, double y) const;
};

// Fits the map for a page of width x height.  Not ok, with the reason, when
// the corners do not make a quadrilateral with the top above the bottom and
// the left before the right, a point lies beyond its line's corners, or the
// map would fold the page or grow it beyond twice its area.  Any thread.
TGuideMap FitGuides(int width, int height, const TDewarpGuides& guides);

// FitGuides and the remap (kernels and background as options say; the
// analysis switches of the options are not used).  False, with the reason,
// and the page unchanged when the map is not ok.  Throws EVelDIBBadDIBType
// for a page that is not 24-bit.
bool DewarpPageByGuides(TVelDIB& page, const TDewarpGuides& guides, const TDewarpOptions& options = {},
                        std::string* reason = nullptr);
