// Text placement: writing the lines of a typed text into a box on the page,
// horizontally in a box wider than tall, otherwise vertically (columns right
// to left, each read top to bottom).  Vertical text is drawn by turning the
// page a quarter counter-clockwise, writing with the "@" variant of the font
// and turning it back.  Needs a QGuiApplication for the font system.  Main
// thread.
#pragma once

#include "image/VelDIB.h"
#include "image/VelDIBCanvas.h"

#include <QString>

#include <vector>

// At most this many lines of a text are placed.
constexpr int kMaxTextLines = 120;

// The text as taken from the entry box: leading and trailing blanks and
// control characters (everything up to U+0020) removed.  Other spaces, such
// as the ideographic space U+3000 that may indent a Japanese line, stay.
QString TrimEnteredText(const QString& text);

// |font height| in pixels of a font of the given size in points on a 96-dpi
// surface: points x 96 / 72, rounded half away from zero (10 points: 13).
int FontPointsToPixels(int points);

// Top-left corners of the text cells of n lines of height h in box
// (x0, y0, x1, y1): s = 0 when n <= 2, else (dy - h) div (n - 1); lines
// 1 .. n - 1 at (x0, y0 + (k - 1) s), line n at (x0, y1 - h).
std::vector<TPoint> HorizontalLineOrigins(const TRect& box, int n, int h);

// The box (already normalised and clamped to the page) gets horizontal
// writing when dx > dy, vertical otherwise.  The font persists its changes:
// its name gains ("@", vertical) or loses (horizontal) the leading "@" and its
// colour becomes black on a background with Luma > 128, white otherwise.  One
// line fills the short side of the box (cell height min(dx, dy) for this
// placement only).  Lines are separated by CR LF; at most kMaxTextLines are
// placed.  Returns false (and draws nothing) for a box of zero width or
// height; the font name has then still been adjusted.
bool PlaceTextLines(TVelDIB& page, const TRect& box, const QString& text, TFontSpec& font, TColor background);

// Vertical writing in box: T(i, j) := page(W - 1 - j, i), the lines written
// into T's box (y0, W - x1, y1, W - x0) with the horizontal layout, the font
// as given (its name should start with "@") and an opaque background, then
// page(x, i) := T(i, W - 1 - x).
void DrawVerticalText(TVelDIB& page, const TRect& box, TColor background, const TFontSpec& font, const QString& text);
