/*
 * Keeps an ordered list of layers drawn over the page: sets of inverted outlines, a grid, line
 * sets and solid fills. PaintInto draws every layer, in the order it was added, onto one tile
 * whose top-left corner sits at page point origin, so later layers cover earlier ones. Invert adds
 * an outline to the last layer when that layer is already an outline set, and returns the page
 * rectangle that changed so the caller can redraw just that area.
 */
#include "app/Overlay.h"

#include <QPainter>

#include <algorithm>

namespace
{

// Outlines flip the top bit of every channel: each drawn pixel moves by 128
// levels, so an outline shows on any paper (the complement leaves a mid-grey
// of about 128 nearly unchanged), and drawing it again removes it.
constexpr QRgb kOutlineXor = 0x00808080u;

} // namespace

// spans[i] is the inclusive column range of row top + i. The bounding rectangle covers only the
// part inside the page: top 5 with the span (-3,2) on a 10-wide page gives (0,5,3,1). When nothing
// is visible, the result is an empty rectangle and nothing is stored.
QRect TOverlay::Invert(int top, TSpans spans, int width, int height)
{
    int minX = width, maxX = -1, minY = height, maxY = -1;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const int y = top + int(i);
        if (y < 0 || y >= height)
            continue;
        const int a = std::max(0, spans[i].first), b = std::min(width - 1, spans[i].second);
        if (a > b)
            continue;
        minX = std::min(minX, a);
        maxX = std::max(maxX, b);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    if (maxX < 0)
        return {};
    // Only back-to-back inversions share a set. A grid, lines or a fill added in between start a
    // new set above them.
    if (layers_.empty() || !std::holds_alternative<TInvertedSet>(layers_.back()))
        layers_.emplace_back(TInvertedSet{});
    auto& set = std::get<TInvertedSet>(layers_.back());
    // The spans are stored unclamped and are clipped to each tile when painted.
    TInverted item{top, std::move(spans)};
    // Inversions commute: the same outline inverted twice within one layer
    // is no outline at all.
    if (const auto it = std::find(set.begin(), set.end(), item); it != set.end())
        set.erase(it);
    else
        set.push_back(std::move(item));
    return QRect(minX, minY, maxX - minX + 1, maxY - minY + 1);
}

void TOverlay::AddGrid(int width, int height, int pen)
{
    layers_.emplace_back(TGrid{width, height, pen});
}

void TOverlay::AddLines(std::vector<TLineSegment> lines, QColor colour, int pen)
{
    layers_.emplace_back(TLines{std::move(lines), colour, pen});
}

void TOverlay::AddFill(const TRect& rect, QRgb colour)
{
    layers_.emplace_back(TFill{rect, colour});
}

void TOverlay::PaintInto(QImage& tile, QPoint origin) const
{
    const int tw = tile.width(), th = tile.height();
    const int x0 = origin.x(), y0 = origin.y();
    for (const auto& layer : layers_) {
        if (const auto* set = std::get_if<TInvertedSet>(&layer)) {
            for (const TInverted& item : *set) {
                // Only the rows of the item that fall inside the tile are visited.
                const int first = std::max(0, y0 - item.top);
                const int last = std::min(int(item.spans.size()), y0 + th - item.top);
                for (int i = first; i < last; ++i) {
                    const int a = std::max(item.spans[std::size_t(i)].first, x0);
                    const int b = std::min(item.spans[std::size_t(i)].second, x0 + tw - 1);
                    if (a > b)
                        continue;
                    // The rows are read as QRgb, so the tile must be a 32-bit image.
                    auto* row = reinterpret_cast<QRgb*>(tile.scanLine(item.top + i - y0));
                    for (int x = a; x <= b; ++x)
                        row[x - x0] ^= kOutlineXor;
                }
            }
        } else if (const auto* grid = std::get_if<TGrid>(&layer)) {
            QPainter p(&tile);
            p.setRenderHint(QPainter::Antialiasing, false);
            p.translate(-x0, -y0);
            QPen pen(QColor(0, 0, 255));
            pen.setWidth(grid->pen);
            pen.setCapStyle(Qt::FlatCap);
            p.setPen(pen);
            // Only the lines near the tile: a line's pen reaches at most pen
            // pixels either side.
            const int reach = grid->pen + 1;
            // Lines fall every 32 pixels. A width of 100 gives i from 0 to 3, so lines at x = 0,
            // 32, 64 and 96.
            for (int i = 0; i <= grid->width / 32; ++i)
                if (32 * i + reach >= x0 && 32 * i - reach < x0 + tw)
                    p.drawLine(32 * i, 0, 32 * i, grid->height - 1);
            for (int i = 0; i <= grid->height / 32; ++i)
                if (32 * i + reach >= y0 && 32 * i - reach < y0 + th)
                    p.drawLine(0, 32 * i, grid->width - 1, 32 * i);
        } else if (const auto* lines = std::get_if<TLines>(&layer)) {
            QPainter p(&tile);
            p.translate(-x0, -y0);
            QPen pen(lines->colour);
            pen.setWidth(lines->pen);
            p.setPen(pen);
            for (const TLineSegment& s : lines->lines)
                p.drawLine(s.from.x, s.from.y, s.to.x, s.to.y);
        } else if (const auto* fill = std::get_if<TFill>(&layer)) {
            // The fill's right and bottom edges are exclusive here, and the rectangle is clipped
            // to the tile.
            const int l = std::max(fill->rect.left, x0), r = std::min(fill->rect.right, x0 + tw);
            const int t = std::max(fill->rect.top, y0), b = std::min(fill->rect.bottom, y0 + th);
            for (int y = t; y < b; ++y) {
                auto* row = reinterpret_cast<QRgb*>(tile.scanLine(y - y0));
                for (int x = l; x < r; ++x)
                    row[x - x0] = fill->colour;
            }
        }
    }
}
