// TVelDIBCanvas: a drawing surface over a 24-bit TVelDIB's own pixels.
// Fills rectangles, copies rectangles between images and writes text with an
// opaque background.  Coordinates are image pixels, (0, 0) the top-left pixel;
// rectangles are left/top inclusive, right/bottom exclusive.  Everything drawn
// is in the image as soon as the call returns.
#pragma once

#include "image/FontFaces.h"
#include "image/Geometry.h"
#include "image/VelDIB.h"

#include <QString>

struct TFontSpec {
    QString name = QStringLiteral("ＭＳ 明朝"); // a leading "@" asks for the vertical variant
    int height = 13;                            // cell height in pixels (|font height|)
    TColor color = clBlack;
    int style = 0; // bit set: 1 bold, 2 italic, 4 underline, 8 strike-out
};

class TVelDIBCanvas
{
public:
    // The image must be 24 bits per pixel; its store is made private first.
    explicit TVelDIBCanvas(TVelDIB& image);

    TColor BrushColor = clWhite;
    TFontSpec Font;

    // Fills (left, top)-(right, bottom) exclusive with BrushColor, clipped to the image.
    void FillRect(const TRect& r);
    // Copies src's rectangle srcRect onto dstRect of this image (equal sizes).
    // Parts of srcRect outside src leave the destination pixels as they were.
    void CopyRect(const TRect& dstRect, const TVelDIB& src, const TRect& srcRect);
    // Writes text with the top-left corner of its cell at (x, y), glyphs in
    // Font.color on an opaque background of BrushColor.
    void TextOut(int x, int y, const QString& text);
    // Width in pixels that TextOut would cover.
    int TextWidth(const QString& text) const;

private:
    TVelDIB& image_;
};
