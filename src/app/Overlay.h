// What the page view draws over the page, in page pixels: the outlines of
// the pointer modes, drawn by inversion (each pixel's top bit of every
// channel flipped, so drawing an outline twice removes it), the grid, the
// deskew guides and the strips the outer-frame command asks about.
//
// The overlay is a list of layers in the order they were drawn since the
// last refresh of the display; the view paints the page and then the layers
// over the part it shows.  Inverted outlines drawn one after another form one
// layer in which drawing an outline again removes it, so a drag that erases
// and draws keeps one outline, not a growing list.
#pragma once

#include "image/Geometry.h"
#include "ops/PicRound.h"

#include <QColor>
#include <QImage>
#include <QRect>

#include <utility>
#include <variant>
#include <vector>

class TOverlay
{
public:
    // Row spans [first, second] (inclusive) of rows top, top + 1, ...; an
    // empty span has first > second.
    using TSpans = std::vector<std::pair<int, int>>;

    void Clear() { layers_.clear(); }
    bool Empty() const { return layers_.empty(); }

    // Inverts the pixels of the spans (again: puts them back).  Returns the
    // page rectangle they cover (empty when none lies on the page of
    // width x height).
    QRect Invert(int top, TSpans spans, int width, int height);
    // The grid: blue lines every 32 page pixels, pen pixels wide, over a page
    // of width x height.
    void AddGrid(int width, int height, int pen);
    // Lines drawn with a square-capped pen of the colour.
    void AddLines(std::vector<TLineSegment> lines, QColor colour, int pen);
    // A rectangle filled with the colour (right and bottom exclusive).
    void AddFill(const TRect& rect, QRgb colour);

    // Draws the layers onto tile, an RGB32 picture of the page rectangle
    // whose top-left page pixel is origin.
    void PaintInto(QImage& tile, QPoint origin) const;

private:
    struct TInverted {
        int top;
        TSpans spans;
        friend bool operator==(const TInverted&, const TInverted&) = default;
    };
    using TInvertedSet = std::vector<TInverted>;
    struct TGrid {
        int width, height, pen;
    };
    struct TLines {
        std::vector<TLineSegment> lines;
        QColor colour;
        int pen;
    };
    struct TFill {
        TRect rect;
        QRgb colour;
    };
    std::vector<std::variant<TInvertedSet, TGrid, TLines, TFill>> layers_;
};
