/*
 * Writes typed text into a box of a 24-bit page. PlaceTextLines first adjusts the caller's font
 * (the "@" prefix and a colour that contrasts with the background), then picks the layout from the
 * box's shape. Horizontal text goes to WriteLines, which draws each line at an origin from
 * HorizontalLineOrigins. Vertical text turns the page a quarter counter-clockwise into a scratch
 * image, writes there with the same horizontal layout, then turns the result back over the page.
 */
#include "ops/TextPlacement.h"

#include "image/Tools.h"
#include "ops/PageRows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr int kTile = 64; // block size of the quarter turns (cache friendly)

// dst (width src.Height(), height src.Width()) := src turned a quarter
// counter-clockwise: dst(i, j) = src(W - 1 - j, i).
void TurnCounterClockwise(const TVelDIB& src, TVelDIB& dst)
{
    const int W = src.Width(), H = src.Height();
    // The turn is done in 64 by 64 blocks, so the source rows and destination rows touched in the
    // inner loops stay few.
    for (int j0 = 0; j0 < W; j0 += kTile)
        for (int i0 = 0; i0 < H; i0 += kTile) {
            const int j1 = std::min(j0 + kTile, W), i1 = std::min(i0 + kTile, H);
            for (int j = j0; j < j1; ++j) {
                std::uint8_t* d = dst.MutableScanLine(j) + std::size_t(i0) * 3;
                // Destination row j reads the same source column, W - 1 - j, from every source
                // row, so that byte offset is fixed for the whole row.
                const std::size_t sx = std::size_t(W - 1 - j) * 3;
                for (int i = i0; i < i1; ++i, d += 3)
                    std::memcpy(d, src.ScanLine(i) + sx, 3);
            }
        }
}

// dst (width src.Height(), height src.Width()) := src turned a quarter
// clockwise: dst(x, i) = src(i, Wd - 1 - x) with Wd = dst's width.
void TurnClockwise(const TVelDIB& src, TVelDIB& dst)
{
    const int Wd = dst.Width(), Hd = dst.Height();
    for (int i0 = 0; i0 < Hd; i0 += kTile)
        for (int x0 = 0; x0 < Wd; x0 += kTile) {
            const int i1 = std::min(i0 + kTile, Hd), x1 = std::min(x0 + kTile, Wd);
            for (int i = i0; i < i1; ++i) {
                std::uint8_t* d = dst.MutableScanLine(i) + std::size_t(x0) * 3;
                const std::size_t sx = std::size_t(i) * 3;
                // Destination row i reads source column i, so the offset is fixed; x steps
                // backwards through the source rows, from Wd - 1 - x0 downwards.
                for (int x = x0; x < x1; ++x, d += 3)
                    std::memcpy(d, src.ScanLine(Wd - 1 - x) + sx, 3);
            }
        }
}

int PlacedLineCount(const QString& text)
{
    // Layout and drawing both use this count, so lines past kMaxTextLines are neither spaced for
    // nor drawn.
    return std::min(LineCount(text), kMaxTextLines);
}

void WriteLines(TVelDIB& image, const TRect& box, TColor background, const TFontSpec& font, const QString& text)
{
    const int n = PlacedLineCount(text);
    TVelDIBCanvas canvas(image);
    canvas.Font = font;
    canvas.BrushColor = background;
    // The magnitude of the font height is the cell height, since a font's height may be given
    // negative.
    const std::vector<TPoint> at = HorizontalLineOrigins(box, n, std::abs(font.height));
    for (int k = 1; k <= n; ++k)
        canvas.TextOut(at[std::size_t(k - 1)].x, at[std::size_t(k - 1)].y, NthLine(text, k));
}

} // namespace

QString TrimEnteredText(const QString& text)
{
    qsizetype from = 0, to = text.size();
    while (from < to && text[from].unicode() <= 0x20)
        ++from;
    while (to > from && text[to - 1].unicode() <= 0x20)
        --to;
    return text.mid(from, to - from);
}

int FontPointsToPixels(int points)
{
    const std::int64_t v = std::int64_t(points) * 96;
    // Adding 36 (half of 72) before dividing rounds to nearest: 10 points gives 960, and (960 +
    // 36) / 72 = 13.
    return int(v >= 0 ? (v + 36) / 72 : -((-v + 36) / 72));
}

std::vector<TPoint> HorizontalLineOrigins(const TRect& box, int n, int h)
{
    std::vector<TPoint> at;
    if (n <= 0)
        return at;
    const int dy = box.bottom - box.top;
    // For a box 100 tall, n = 3 and h = 20: s = 40, so the lines sit at 0, 40 and, last, at 100 -
    // 20 = 80. With n = 1 the single line sits at the bottom.
    const int s = n <= 2 ? 0 : (dy - h) / (n - 1);
    for (int k = 1; k < n; ++k)
        at.push_back(TPoint{box.left, box.top + (k - 1) * s});
    at.push_back(TPoint{box.left, box.bottom - h});
    return at;
}

bool PlaceTextLines(TVelDIB& page, const TRect& box, const QString& text, TFontSpec& font, TColor background)
{
    const int dx = box.right - box.left;
    const int dy = box.bottom - box.top;
    const bool horizontal = dx > dy;
    const bool hasAt = font.name.startsWith(QLatin1Char('@'));
    if (horizontal && hasAt)
        font.name.remove(0, 1);
    else if (!horizontal && !hasAt)
        font.name.prepend(QLatin1Char('@'));
    if (dx == 0 || dy == 0)
        return false;
    Require24Bit(page, "PlaceTextLines");

    TFontSpec drawFont = font; // the one-line cell height lasts for this placement only
    // With one line, a horizontal box's cell is dy tall, so the line's origin bottom - h falls on
    // the box's top.
    drawFont.height = PlacedLineCount(text) == 1 ? std::min(dx, dy) : std::abs(font.height);
    font.color = Luma(background) > 128 ? clBlack : clWhite;
    drawFont.color = font.color;

    if (horizontal)
        WriteLines(page, box, background, drawFont, text);
    else
        DrawVerticalText(page, box, background, drawFont, text);
    return true;
}

void DrawVerticalText(TVelDIB& page, const TRect& box, TColor background, const TFontSpec& font, const QString& text)
{
    Require24Bit(page, "DrawVerticalText");
    const int W = page.Width(), H = page.Height();
    TVelDIB t = TVelDIB::Blank(H, W, 24);
    TurnCounterClockwise(page, t);
    // Page column x becomes T row W - 1 - x, so the box's x span [left, right) becomes rows [W -
    // right, W - left), while its y span becomes T's columns.
    const TRect tbox{box.top, W - box.right, box.bottom, W - box.left};
    WriteLines(t, tbox, background, font, text);
    TurnClockwise(t, page); // every pixel of the page is rewritten
}
