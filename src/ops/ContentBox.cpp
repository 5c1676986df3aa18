#include "ops/ContentBox.h"

#include "ops/PageAnalysis.h"
#include "ops/PageBorder.h"
#include "ops/PageRows.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

// Below this paper level there is no paper: the page is a dark picture from
// edge to edge, all of it content.
constexpr int kMinPaperLevel = 64;
// A cell is ink where a step of a fifth of the paper's level meets it (every
// stroke, dot or edge of print; at least kMinContrast on dark paper, so that
// the paper's own grain never is), or where it is darker than kDarkShare of
// the paper's level (solid black, a dark picture).  A smooth shade of the
// paper (toward a gutter, along a curled edge) is neither.  At full size, a
// pixel darker than the paper by the step is ink.
constexpr int kInkDivisor = 5;
constexpr int kMinContrast = 24;
constexpr double kDarkShare = 0.5;
// A dark cell with a cell lighter by kShadeRise of the paper's level within
// the plane's longer side / kShadeReachDivisor (about 3 mm) lies on a
// shade's slope, or on the rim of a dark area: solid black and the body of a
// dark picture are as dark all round, while a gutter's shadow lightens
// toward the paper over a few millimetres.
constexpr int kShadeReachDivisor = 100;
constexpr double kShadeRise = 0.15;
// Ink closer than the longer side / kMergeDivisor (about 2 mm on an A4
// page) belongs to one block: letters to words, lines to paragraphs, a
// picture's parts to the picture.  A page number or a speck in the margin is
// farther from the text than that.
constexpr int kMergeDivisor = 150;
// A speck: ink within the longer side / kSpeckDivisor (about 1.5 mm) both
// ways; a block of nothing but specks is dust, not content.
constexpr int kSpeckDivisor = 200;
// A small block: within the longer side / kSmallDivisor (about 7 mm) both
// ways.  It is a stain or a stray mark when it lies farther than the longer
// side / kIsolationDivisor (about 12 mm) from every larger block, or when it
// is a solid blot (ink in kSolidFill of its box: a punched hole, a drop of
// ink) outside the box of the larger blocks.
constexpr int kSmallDivisor = 40;
constexpr int kIsolationDivisor = 25;
constexpr double kSolidFill = 0.7;
// A block on an edge reaching no deeper into the page than this share of
// the side across it is what the scanner left there: the surround's last
// strip, a gutter's shadow, the edges of a page block, a sliver of the
// facing page.  Art printed to the edge reaches deeper.
constexpr double kRemainDepth = 0.04;
// So is a block on an edge outside the box of the page's largest block, with
// a box smaller than kObjectArea of that one's, that is mostly solid dark
// (kSolidFill of its ink) with steps in less than kObjectSteps of its cells,
// on its outline only: a finger holding the page, a clamp, the lid.  Print
// has steps all through, and a picture as large as the text beside it stays
// whatever it shows.
constexpr double kObjectSteps = 0.3;
constexpr double kObjectArea = 0.3;
// So is a block on an edge or within kRemainDepth of one, lying wholly
// outside the box of the page's largest block, with a box smaller than
// kPeripheral of that one's: a corner of the lid, a thumb, marks of the
// scanner or letters of the facing page beside the print.  Art printed to
// the edge is part of the largest block or as large.
constexpr double kPeripheral = 0.1;
// A strip along an edge runs on over at least this share of it.  Where it
// is dark without steps (a gutter's deep shadow, a surround's body) it may
// reach kShadowDepth into the page.
constexpr double kStripStretch = 0.05;
// Lines without the strip's run, up to this many in a row, do not break
// its stretch: a noisy shadow's core, dust on the edge.  The gap between
// two lines of text cut by the edge is wider.
constexpr int kStripGap = 2;
constexpr double kShadowDepth = 0.08;
// So is a block lying within that depth of an edge without touching it
// when it runs along at least this share of the edge: the lines of a page
// block's edges, the border of the facing page.
constexpr double kRemainLength = 0.25;
// A margin mark is a line at the very top or bottom no taller than this
// share of the page's height (a page number, a running head)...
constexpr double kMarkHeight = 0.03;
// ...apart from the rest by at least its own height and this share, and at
// least kMinMarkHeight tall (the smallest page number set).
constexpr double kMarkGap = 0.012;
constexpr double kMinMarkHeight = 0.005;

// Confidence: full where the darkest hundredth of the page (kInkShare) lies
// at least half the paper's level below it (kClearContrast); halved at most
// by the share of dark matter left out (kDroppedWeight); times kBleedFactor
// for content reaching an edge (art to the edge, or a surround missed?);
// kUnsureConfidence for a page of no paper at all, or a blank one with only
// a margin mark.
constexpr double kInkShare = 0.01;
constexpr double kClearContrast = 0.5;
constexpr double kDroppedWeight = 0.5;
constexpr double kBleedFactor = 0.8;
constexpr double kUnsureConfidence = 0.5;

struct TBlock {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1; // ink cells, inclusive
    long ink = 0, dark = 0, steps = 0;
    int widestPiece = 0; // the longest side of its unmerged parts
    int Width() const { return right - left + 1; }
    int Height() const { return bottom - top + 1; }
    bool used = true;
};

// Whether a block (plane cells) is what the scanner left along an edge of a
// w x h plane: within kRemainDepth of the edge, and on it or running along
// kRemainLength of it.  With `alongOnly`, only what runs along the edge: a
// letter cut by the page's edge is short, and stays with its line.
bool IsRemain(const TBlock& b, int w, int h, bool alongOnly)
{
    const double deepX = kRemainDepth * w, deepY = kRemainDepth * h;
    const bool alongX = b.Height() >= kRemainLength * h, alongY = b.Width() >= kRemainLength * w;
    const bool onLeft = !alongOnly && b.left == 0, onRight = !alongOnly && b.right == w - 1;
    const bool onTop = !alongOnly && b.top == 0, onBottom = !alongOnly && b.bottom == h - 1;
    return (b.right + 1 <= deepX && (onLeft || alongX)) || (w - b.left <= deepX && (onRight || alongX)) ||
           (b.bottom + 1 <= deepY && (onTop || alongY)) || (h - b.top <= deepY && (onBottom || alongY));
}

// The end of the stretch of lines with a run that starts at `first` (or
// first + 1 where it has none): lines without one inside it, up to
// kStripGap in a row, do not end it (a noisy shadow, a dusty edge).
int StretchEnd(const std::vector<int>& run, int first)
{
    const int lines = int(run.size());
    int last = first, end = first + 1;
    while (last < lines) {
        if (run[std::size_t(last)] > 0) {
            end = ++last;
            continue;
        }
        int gap = 0;
        while (last + gap < lines && run[std::size_t(last + gap)] == 0 && gap <= kStripGap)
            ++gap;
        if (gap > kStripGap || last + gap >= lines)
            break;
        last += gap;
    }
    return std::max(end, first + 1);
}

// The binary mask dilated by a (2 r + 1)-square.
std::vector<std::uint8_t> Dilate(const std::vector<std::uint8_t>& m, int w, int h, int r)
{
    std::vector<std::uint8_t> rows(m.size(), 0), out(m.size(), 0);
    std::vector<int> run(std::size_t(std::max(w, h)) + 1);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = &m[std::size_t(y) * w];
        run[0] = 0;
        for (int x = 0; x < w; ++x)
            run[std::size_t(x) + 1] = run[std::size_t(x)] + s[x];
        std::uint8_t* d = &rows[std::size_t(y) * w];
        for (int x = 0; x < w; ++x)
            d[x] = run[std::size_t(std::min(w, x + r + 1))] > run[std::size_t(std::max(0, x - r))];
    }
    for (int x = 0; x < w; ++x) {
        run[0] = 0;
        for (int y = 0; y < h; ++y)
            run[std::size_t(y) + 1] = run[std::size_t(y)] + rows[std::size_t(y) * w + x];
        for (int y = 0; y < h; ++y)
            out[std::size_t(y) * w + x] =
                run[std::size_t(std::min(h, y + r + 1))] > run[std::size_t(std::max(0, y - r))];
    }
    return out;
}

// Labels the 4-connected parts of the mask 1, 2, ...; 0 off the mask.
std::vector<int> Label(const std::vector<std::uint8_t>& m, int w, int h, int& count)
{
    std::vector<int> label(m.size(), 0);
    std::vector<int> stack;
    count = 0;
    for (std::size_t start = 0; start < m.size(); ++start) {
        if (!m[start] || label[start])
            continue;
        label[start] = ++count;
        stack.push_back(int(start));
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % w, y = i / w;
            auto visit = [&](int j) {
                if (m[std::size_t(j)] && !label[std::size_t(j)]) {
                    label[std::size_t(j)] = count;
                    stack.push_back(j);
                }
            };
            if (x > 0)
                visit(i - 1);
            if (x + 1 < w)
                visit(i + 1);
            if (y > 0)
                visit(i - w);
            if (y + 1 < h)
                visit(i + w);
        }
    }
    return label;
}

// Plane cells to page pixels, widened by a cell each way and cut to the page.
TRect PageRect(const TBlock& b, int f, int W, int H, int gw, int gh)
{
    // The plane drops the partial boxes at the right and bottom: a block on
    // the plane's last column or row reaches the page's edge.
    return {std::max(0, (b.left - 1) * f), std::max(0, (b.top - 1) * f),
            b.right + 1 >= gw ? W : std::min(W, (b.right + 2) * f),
            b.bottom + 1 >= gh ? H : std::min(H, (b.bottom + 2) * f)};
}

TRect Union(const TRect& a, const TRect& b)
{
    if (a.right <= a.left || a.bottom <= a.top)
        return b;
    if (b.right <= b.left || b.bottom <= b.top)
        return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// The box's edges moved in to the first line holding an ink pixel (below
// `inkLevel`): the box comes from cells widened by one cell each way, which
// holds the ink the reduction averaged away beside the cells found.
TRect Sharpen(const TVelDIB& page, TRect box, int inkLevel)
{
    const int W = page.Width(), H = page.Height();
    auto columnInked = [&](int x, int y0, int y1) {
        for (int y = std::max(0, y0); y < std::min(H, y1); ++y) {
            const std::uint8_t* p = page.ScanLine(y) + std::size_t(x) * 3;
            if (LumaRGB(p[2], p[1], p[0]) < inkLevel)
                return true;
        }
        return false;
    };
    auto rowInked = [&](int y, int x0, int x1) {
        const std::uint8_t* p = page.ScanLine(y);
        for (int x = std::max(0, x0); x < std::min(W, x1); ++x)
            if (LumaRGB(p[3 * x + 2], p[3 * x + 1], p[3 * x]) < inkLevel)
                return true;
        return false;
    };
    // In: the outer cell of the box may hold paper beside its ink.
    while (box.right - box.left > 1 && !columnInked(box.left, box.top, box.bottom) && box.left < W - 1 &&
           box.left < box.right - 1)
        ++box.left;
    while (box.right - box.left > 1 && !columnInked(box.right - 1, box.top, box.bottom))
        --box.right;
    while (box.bottom - box.top > 1 && !rowInked(box.top, box.left, box.right))
        ++box.top;
    while (box.bottom - box.top > 1 && !rowInked(box.bottom - 1, box.left, box.right))
        --box.bottom;
    return box;
}

} // namespace

TContentBox FindContentBox(const TVelDIB& page, const TContentOptions& options)
{
    Require24Bit(page, "FindContentBox");
    TContentBox result;
    const int W = page.Width(), H = page.Height();
    if (W < 1 || H < 1)
        return result;
    const TGrayPlane g = ReducedGray(page, kPlaneSide);
    const int level = PaperLevel(g);
    if (level < kMinPaperLevel) {
        result.blank = false;
        result.box = result.inkBox = {0, 0, W, H};
        result.touches = {true, true, true, true};
        result.confidence = kUnsureConfidence;
        return result;
    }
    const int contrast = std::max(kMinContrast, level / kInkDivisor);
    const int inkLevel = level - contrast;
    const int darkLevel = int(kDarkShare * level);
    const int w = g.width, h = g.height, f = g.factor;

    // The lightest level within a shade's reach of each cell.
    const int reach = std::max(2, std::max(w, h) / kShadeReachDivisor);
    std::vector<std::uint8_t> rowMax(g.px.size()), lightest(g.px.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t m = 0;
            for (int d = std::max(0, x - reach); d <= std::min(w - 1, x + reach); ++d)
                m = std::max(m, g.at(d, y));
            rowMax[std::size_t(y) * w + x] = m;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t m = 0;
            for (int d = std::max(0, y - reach); d <= std::min(h - 1, y + reach); ++d)
                m = std::max(m, rowMax[std::size_t(d) * w + x]);
            lightest[std::size_t(y) * w + x] = m;
        }
    const int rise = int(kShadeRise * level);
    std::vector<std::uint8_t> ink(g.px.size(), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = g.at(x, y);
            bool step = false;
            if (x > 0 && x + 1 < w)
                step = std::abs(int(g.at(x + 1, y)) - int(g.at(x - 1, y))) >= contrast;
            if (!step && y > 0 && y + 1 < h)
                step = std::abs(int(g.at(x, y + 1)) - int(g.at(x, y - 1))) >= contrast;
            // Dark without a step and much lighter nearby: a shade's slope
            // (a gutter's shadow, a curled edge) or the rim of a dark area,
            // whose steps are ink already.
            const bool shade = lightest[std::size_t(y) * w + x] - v >= rise;
            ink[std::size_t(y) * w + x] = std::uint8_t((v < darkLevel && !shade ? 1 : 0) | (step ? 2 : 0));
        }

    // A surround the border analysis finds is no content.
    const TPageBorder border = DetectPageBorder(page, g);
    for (int edge = 0; edge < 4; ++edge) {
        if (!border.edges[std::size_t(edge)].found)
            continue;
        const std::vector<int>& depth = border.depth[std::size_t(edge)];
        const bool alongRows = edge <= 1;
        const int lines = alongRows ? h : w, span = alongRows ? w : h;
        for (int i = 0; i < lines; ++i) {
            int deepest = 0;
            for (int t = i * f; t < std::min(int(depth.size()), (i + 1) * f); ++t)
                deepest = std::max(deepest, depth[std::size_t(t)]);
            // The cells the surround reaches into, and one more for the
            // paper edge's own step.
            const int cells = deepest > 0 ? std::min(span, (deepest + f - 1) / f + 1) : 0;
            for (int d = 0; d < cells; ++d) {
                const int x = edge == 0 ? d : edge == 1 ? w - 1 - d : i;
                const int y = edge == 2 ? d : edge == 3 ? h - 1 - d : i;
                ink[std::size_t(y) * w + x] = 0;
            }
        }
    }

    // Strips along the edges (the bottom of a gutter's shadow, a surround's
    // last strip, the line where a slanted cut meets the paper): where the
    // lines of an edge start with a shallow run of ink on the edge itself,
    // one line after another over a stretch of the edge, those runs go, also
    // where print touches them.  Letters cut by the edge are no such
    // stretch: a line of text is far shorter, and the gap between lines
    // breaks it.
    long dropped = 0;
    for (int edge = 0; edge < 4; ++edge) {
        const bool alongRows = edge <= 1;
        const int lines = alongRows ? h : w, span = alongRows ? w : h;
        const int deepest = int(kRemainDepth * span);
        const int stretch = std::max(2, int(kStripStretch * lines));
        auto cell = [&](int line, int d) -> std::uint8_t& {
            const int x = edge == 0 ? d : edge == 1 ? w - 1 - d : line;
            const int y = edge == 2 ? d : edge == 3 ? h - 1 - d : line;
            return ink[std::size_t(y) * w + x];
        };
        // First dark cells without a step that fade into paper or shade
        // (a shadow's core, a surround's body; up to kShadowDepth deep):
        // along a stretch where most lines fade so, also the lines where
        // print touches the strip.  Dark art at the edge ends in its own
        // details instead, and stays.
        {
            const int limit = int(kShadowDepth * span);
            std::vector<int> run(std::size_t(lines), 0);
            std::vector<std::uint8_t> fades(std::size_t(lines), 0);
            for (int line = 0; line < lines; ++line) {
                // The edge's own cells may be shade, within a shade's reach
                // of lighter paper beyond the strip.
                int start = 0;
                while (start < reach && start < span && cell(line, start) == 0)
                    ++start;
                int d = start;
                while (d < span && cell(line, d) == 1)
                    ++d;
                if (d == start || d > limit || d == span)
                    continue;
                run[std::size_t(line)] = d;
                fades[std::size_t(line)] = cell(line, d) == 0;
            }
            for (int first = 0; first < lines;) {
                const int last = StretchEnd(run, first);
                int fading = 0, lined = 0;
                for (int line = first; line < last; ++line)
                    fading += fades[std::size_t(line)], lined += run[std::size_t(line)] > 0;
                // The strip's cells go, and its noise where it fades: every
                // dark cell without a step up to kShadowDepth.
                if (last - first >= stretch && 2 * fading >= lined)
                    for (int line = first; line < last; ++line)
                        for (int d = 0; d <= limit && d < span; ++d)
                            if (cell(line, d) == 1) {
                                dropped += 1;
                                cell(line, d) = 0;
                            }
                first = last + 1;
            }
        }
        // Then any ink on the edge (the lines along it, a strip's stepped
        // rim), up to kRemainDepth deep.
        {
            std::vector<int> run(std::size_t(lines), 0);
            for (int line = 0; line < lines; ++line) {
                int d = 0;
                while (d < span && cell(line, d) != 0)
                    ++d;
                run[std::size_t(line)] = d <= deepest ? d : 0;
            }
            for (int first = 0; first < lines;) {
                const int last = StretchEnd(run, first);
                if (last - first >= stretch)
                    for (int line = first; line < last; ++line)
                        for (int d = 0; d < run[std::size_t(line)]; ++d) {
                            dropped += cell(line, d) & 1;
                            cell(line, d) = 0;
                        }
                first = last + 1;
            }
        }
    }

    // What the scanner left running along the edges, taken out before blocks
    // are merged, so that print near an edge does not carry it into the box.
    int parts = 0;
    const std::vector<int> own = Label(ink, w, h, parts);
    std::vector<TBlock> pieces(std::size_t(parts) + 1);
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (const int l = own[std::size_t(y) * w + x]) {
                    TBlock& b = pieces[std::size_t(l)];
                    b.left = std::min(b.left, x), b.right = std::max(b.right, x);
                    b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
                }
        for (TBlock& b : pieces)
            b.used = b.right >= 0 && IsRemain(b, w, h, true);
        for (std::size_t i = 0; i < ink.size(); ++i)
            if (own[i] && pieces[std::size_t(own[i])].used) {
                ink[i] = 0;
                dropped += g.px[i] < inkLevel;
            }
    }

    const int longSide = std::max(w, h);
    int count = 0;
    const std::vector<int> label = Label(Dilate(ink, w, h, std::max(1, longSide / kMergeDivisor)), w, h, count);
    std::vector<TBlock> blocks(std::size_t(count) + 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            if (!ink[i])
                continue;
            TBlock& b = blocks[std::size_t(label[i])];
            b.left = std::min(b.left, x), b.right = std::max(b.right, x);
            b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
            ++b.ink;
            b.dark += g.at(x, y) < inkLevel;
            b.steps += ink[i] >> 1;
            const TBlock& piece = pieces[std::size_t(own[i])];
            b.widestPiece = std::max({b.widestPiece, piece.Width(), piece.Height()});
        }
    blocks.erase(blocks.begin()); // label 0: off the mask

    // Specks (blocks made of specks only, a few of them lying close), and
    // blocks that the remains' removal above left shallow.
    const int speck = std::max(1, longSide / kSpeckDivisor);
    for (TBlock& b : blocks) {
        // The steps round a speck widen it by a cell each way.
        const bool isSpeck = b.widestPiece - 2 <= speck;
        const bool isRemain = IsRemain(b, w, h, false);
        if (isSpeck || isRemain) {
            b.used = false;
            dropped += isRemain ? b.dark : 0;
        }
    }

    // Objects and marks on an edge beside the page's largest block.
    {
        const TBlock* largest = nullptr;
        for (const TBlock& b : blocks)
            if (b.used && (!largest || b.ink > largest->ink))
                largest = &b;
        for (TBlock& b : blocks) {
            const bool onEdge = b.left == 0 || b.right == w - 1 || b.top == 0 || b.bottom == h - 1;
            const bool nearEdge = b.right + 1 <= kRemainDepth * w || w - b.left <= kRemainDepth * w ||
                                  b.bottom + 1 <= kRemainDepth * h || h - b.top <= kRemainDepth * h;
            if (!b.used || &b == largest || !(onEdge || nearEdge))
                continue;
            const bool outside = b.right < largest->left || b.left > largest->right || b.bottom < largest->top ||
                                 b.top > largest->bottom;
            const double area = double(b.Width()) * b.Height() / (double(largest->Width()) * largest->Height());
            const bool object = onEdge && outside && area < kObjectArea && b.dark >= kSolidFill * b.ink &&
                                b.steps < kObjectSteps * b.ink;
            const bool peripheral = outside && area < kPeripheral;
            if (object || peripheral) {
                b.used = false;
                dropped += b.dark;
            }
        }
    }

    // Small blocks far from every larger one: stains and stray marks when
    // lower than a page number, and the same when they are not the page
    // number or running head found below.
    const int small = std::max(2, longSide / kSmallDivisor);
    const int isolation = longSide / kIsolationDivisor;
    const int lowest = std::max(2, int(kMinMarkHeight * h));
    auto isSmall = [&](const TBlock& b) { return b.Width() <= small && b.Height() <= small; };
    auto isolated = [&](const TBlock& b) {
        for (const TBlock& o : blocks)
            if (o.used && !isSmall(o)) {
                const int dx = std::max({0, o.left - b.right, b.left - o.right});
                const int dy = std::max({0, o.top - b.bottom, b.top - o.bottom});
                if (std::max(dx, dy) <= isolation)
                    return false;
            }
        return true;
    };
    for (TBlock& b : blocks)
        if (b.used && isSmall(b) && b.Height() < lowest && isolated(b)) {
            b.used = false;
            dropped += b.dark;
        }

    // Lone lines at the very top and bottom: page numbers, running heads.
    std::vector<TBlock*> body;
    for (TBlock& b : blocks)
        if (b.used)
            body.push_back(&b);
    std::vector<TRect> marks;
    auto takeMarks = [&](bool top) {
        if (body.size() < 2)
            return;
        // The blocks within a mark's height of the outermost one.
        int edge = top ? INT_MAX : -1;
        for (const TBlock* b : body)
            edge = top ? std::min(edge, b->top) : std::max(edge, b->bottom);
        const int tall = std::max(1, int(kMarkHeight * h));
        std::vector<TBlock*> line, rest;
        for (TBlock* b : body)
            ((top ? b->bottom - edge < tall : edge - b->top < tall) ? line : rest).push_back(b);
        if (line.empty() || rest.empty())
            return;
        int lineEnd = top ? -1 : INT_MAX, restStart = top ? INT_MAX : -1;
        for (const TBlock* b : line)
            lineEnd = top ? std::max(lineEnd, b->bottom) : std::min(lineEnd, b->top);
        for (const TBlock* b : rest)
            restStart = top ? std::min(restStart, b->top) : std::max(restStart, b->bottom);
        const int lineHeight = top ? lineEnd - edge + 1 : edge - lineEnd + 1;
        const int gap = top ? restStart - lineEnd - 1 : lineEnd - restStart - 1;
        if (gap < std::max(double(lineHeight), kMarkGap * h))
            return;
        TBlock all;
        for (TBlock* b : line) {
            all.left = std::min(all.left, b->left), all.right = std::max(all.right, b->right);
            all.top = std::min(all.top, b->top), all.bottom = std::max(all.bottom, b->bottom);
            b->used = false;
        }
        marks.push_back(PageRect(all, f, W, H, w, h));
        body = rest;
    };
    takeMarks(true);
    takeMarks(false);

    // Of the rest, small blocks far from the larger ones, and solid blots
    // (punched holes, drops of ink) outside the larger ones' box.
    TBlock large;
    for (const TBlock* b : body)
        if (!isSmall(*b)) {
            large.left = std::min(large.left, b->left), large.right = std::max(large.right, b->right);
            large.top = std::min(large.top, b->top), large.bottom = std::max(large.bottom, b->bottom);
        }
    std::vector<TBlock*> content;
    for (TBlock* b : body) {
        bool drop = false;
        if (isSmall(*b) && large.right >= 0) {
            const bool outside =
                b->right < large.left || b->left > large.right || b->bottom < large.top || b->top > large.bottom;
            const bool solid = b->dark >= kSolidFill * b->Width() * b->Height();
            drop = isolated(*b) || (solid && outside);
        }
        if (drop)
            dropped += b->dark;
        else
            content.push_back(b);
    }

    TRect box;
    long kept = 0;
    for (const TBlock* b : content) {
        box = Union(box, PageRect(*b, f, W, H, w, h));
        kept += b->dark;
    }
    result.marginMarks = marks;
    if (content.empty()) {
        result.blank = true;
        for (const TRect& m : marks)
            result.inkBox = Union(result.inkBox, m);
        result.confidence = marks.empty() ? 1.0 : kUnsureConfidence;
        return result;
    }
    result.blank = false;
    result.box = Sharpen(page, box, inkLevel);
    if (options.pageNumbers)
        for (const TRect& m : marks)
            result.box = Union(result.box, m);
    result.inkBox = result.box;
    for (const TRect& m : marks)
        result.inkBox = Union(result.inkBox, m);
    result.touches = {result.box.left == 0, result.box.right == W, result.box.top == 0, result.box.bottom == H};

    // Confidence: a clear print on clear paper, little dark matter left out,
    // content that stops short of the edges.
    double conf = std::min(1.0, (level - GrayPercentile(g, kInkShare)) / (kClearContrast * level));
    if (kept + dropped > 0)
        conf *= 1.0 - kDroppedWeight * double(dropped) / double(kept + dropped);
    if (result.FullBleed())
        conf *= kBleedFactor;
    result.confidence = std::clamp(conf, 0.0, 1.0);
    return result;
}
