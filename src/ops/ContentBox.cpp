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

// What lies beyond the page's own print along an edge: a line running along
// the edge for at least kLineLength of it (the edge of the page, of the page
// block or of a copy, a scanner's streak), in runs of at least kLineRun of
// the edge (longer than any letter), no thicker than kLineThin of the side
// across it, lying within kOuterShare of that side, with a clear gap of at
// least kMinGap between it and the print further in (at most kLineFringe
// of marks stuck to its inner side on the way).  Such a line, and
// everything between it and the edge, is not the page's: print ends in a
// margin of paper, the page's edge comes after it.  A rule printed beside
// the text is as long as the text; a page's edge runs on past it, or to
// the corners.
constexpr double kLineLength = 0.4;
constexpr double kLineRun = 0.03;
constexpr double kLineThin = 0.04;
constexpr double kOuterShare = 0.35;
constexpr double kMinGap = 0.01;
constexpr double kLineFringe = 0.02;
constexpr double kLineBreak = 0.01;
constexpr double kGapInk = 0.04;
constexpr double kLineReach = 0.1;
constexpr double kKeptTail = 0.005;
constexpr double kLineOverrun = 0.02;
// A sliver of the facing page: print cut by the left or right edge (it
// comes within kTouchShare of it), no wider than kSliverWidth of the page,
// beyond a clear band at least kGutterShare of the page wide and
// kGutterFactor times as wide as any gap between the print further in (a
// gutter, not a column gap or a marginal note's distance).  A wider part of
// the facing page is not told from art printed to the edge, and stays.
constexpr double kTouchShare = 0.015;
constexpr double kSliverWidth = 0.08;
constexpr double kGutterShare = 0.02;
constexpr double kGutterFactor = 1.5;

// A punched hole: a blot of the longer side / kHoleMinDivisor (about 3.7
// mm) to the longer side / kHoleMaxDivisor (about 12 mm) across, no longer
// than kHoleAspect times its width (a hole cut in half by the edge of a
// copy), dark over kHoleFill of its box and over kHoleSolid of the ellipse
// kHoleCore the size of its box, within kHoleZone of an edge (a hole's
// middle lies about a tenth of a page's width in)...
constexpr int kHoleMinDivisor = 80;
constexpr int kHoleMaxDivisor = 25;
constexpr double kHoleAspect = 2.5;
constexpr double kHoleFill = 0.55;
constexpr double kHoleCore = 0.75;
constexpr double kHoleSolid = 0.95;
constexpr double kHoleZone = 0.12;
// ... and two corners of its box at least clear: a kHoleCorner square of it
// less than kHoleCornerInk dark.
constexpr double kHoleCorner = 0.2;
constexpr double kHoleCornerInk = 0.3;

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

// The plane seen from one of its edges: depth a from the edge (0 on it),
// position t along it.
struct TEdgeView {
    int edge = 0, w = 0, h = 0;
    int Span() const { return edge <= 1 ? w : h; }
    int Lines() const { return edge <= 1 ? h : w; }
    std::size_t At(int a, int t) const
    {
        const int x = edge == 0 ? a : edge == 1 ? w - 1 - a : t;
        const int y = edge == 2 ? a : edge == 3 ? h - 1 - a : t;
        return std::size_t(y) * std::size_t(w) + std::size_t(x);
    }
    // A block's depths (near, far) and place along (t0, t1), inclusive.
    void Extent(const TBlock& b, int& nearA, int& farA, int& t0, int& t1) const
    {
        switch (edge) {
        case 0:
            nearA = b.left, farA = b.right, t0 = b.top, t1 = b.bottom;
            break;
        case 1:
            nearA = w - 1 - b.right, farA = w - 1 - b.left, t0 = b.top, t1 = b.bottom;
            break;
        case 2:
            nearA = b.top, farA = b.bottom, t0 = b.left, t1 = b.right;
            break;
        default:
            nearA = h - 1 - b.bottom, farA = h - 1 - b.top, t0 = b.left, t1 = b.right;
            break;
        }
    }
};

// The blocks that lie wholly within depth `limit` of the view's edge go.
// Returns the dark cells they held.
long DropOutside(std::vector<TBlock>& blocks, const TEdgeView& v, int limit)
{
    long dark = 0;
    for (TBlock& b : blocks) {
        int nearA = 0, farA = 0, t0 = 0, t1 = 0;
        v.Extent(b, nearA, farA, t0, t1);
        if (b.used && farA < limit) {
            b.used = false;
            dark += b.dark;
        }
    }
    return dark;
}

// The largest block still counted (by ink); nullptr when none is.
const TBlock* Largest(const std::vector<TBlock>& blocks)
{
    const TBlock* largest = nullptr;
    for (const TBlock& b : blocks)
        if (b.used && (!largest || b.ink > largest->ink))
            largest = &b;
    return largest;
}

// A line along an edge beyond the print (see kLineLength): its ink, and all
// ink between it and the edge, goes from `ink` (the plane's ink cells, 1
// dark, 2 a step).  Returns the dark cells dropped.
long DropBeyondEdgeLine(std::vector<std::uint8_t>& ink, const std::vector<int>& pieceOf, int pieceCount,
                        const TGrayPlane& g, int inkLevel, const TEdgeView& v)
{
    const int span = v.Span(), lines = v.Lines();
    const int reachA = int(kOuterShare * span);
    const int thin = std::max(2, int(kLineThin * span));
    const int minRun = std::max(3, int(kLineRun * lines));
    const int breakT = std::max(2, int(kLineBreak * lines));
    if (reachA <= 0)
        return 0;
    // Per line along the edge, the count of long-run cells up to each depth.
    std::vector<int> runs(std::size_t(lines) * std::size_t(reachA + 1), 0);
    auto runsAt = [&](int t, int a) -> int& { return runs[std::size_t(t) * std::size_t(reachA + 1) + std::size_t(a)]; };
    std::vector<std::uint8_t> longCell(std::size_t(lines), 0);
    for (int a = 0; a < reachA; ++a) {
        for (int t = 0; t < lines;) {
            if (!ink[v.At(a, t)]) {
                longCell[std::size_t(t++)] = 0;
                continue;
            }
            int end = t;
            while (end < lines && ink[v.At(a, end)])
                ++end;
            for (int k = t; k < end; ++k)
                longCell[std::size_t(k)] = end - t >= minRun;
            t = end;
        }
        for (int t = 0; t < lines; ++t)
            runsAt(t, a + 1) = runsAt(t, a) + longCell[std::size_t(t)];
    }
    std::vector<long> occupied(std::size_t(span), 0);
    for (int a = 0; a < span; ++a)
        for (int t = 0; t < lines; ++t)
            occupied[std::size_t(a)] += ink[v.At(a, t)] != 0;
    const int minGap = std::max(2, int(kMinGap * span));
    const int fringe = std::max(1, int(kLineFringe * span));
    const int overrun = std::max(1, int(kLineOverrun * lines));
    // The innermost such line first: what lies beyond it goes with it.
    for (int a0 = reachA - 1; a0 >= 0; --a0) {
        const int a1 = std::min(reachA, a0 + thin);
        // The longest stretch along the edge holding long runs in the
        // window, with breaks of up to breakT.
        int tMin = 0, tMax = -1;
        for (int t = 0; t < lines;) {
            while (t < lines && runsAt(t, a1) == runsAt(t, a0))
                ++t;
            if (t >= lines)
                break;
            const int first = t;
            int last = t;
            while (t < lines && t - last <= breakT) {
                if (runsAt(t, a1) > runsAt(t, a0))
                    last = t;
                ++t;
            }
            if (last - first > tMax - tMin)
                tMin = first, tMax = last;
            t = last + 1;
        }
        if (tMax - tMin + 1 < kLineLength * lines)
            continue;
        // The line's inner side: where nine in ten of its lines end (a
        // slant, and print stuck to it here and there, go past it).
        std::vector<int> ends;
        for (int t = tMin; t <= tMax; ++t)
            for (int a = a1 - 1; a >= a0; --a)
                if (runsAt(t, a + 1) > runsAt(t, a)) {
                    ends.push_back(a);
                    break;
                }
        std::nth_element(ends.begin(), ends.begin() + std::ptrdiff_t(ends.size() * 9 / 10), ends.end());
        const int deepest = ends[ends.size() * 9 / 10];
        // A gap within the fringe beyond the line's inner side: no ink of
        // the line's own parts (a frame's sides go on from its corners),
        // and next to no other ink (a page number or a note may come close
        // to the line somewhere).
        std::vector<std::uint8_t> ofLine(std::size_t(pieceCount) + 1, 0);
        for (int t = tMin; t <= tMax; ++t)
            for (int a = a0; a <= deepest; ++a)
                if (runsAt(t, a + 1) > runsAt(t, a))
                    ofLine[std::size_t(pieceOf[v.At(a, t)])] = 1;
        auto clear = [&](int a) {
            if (occupied[std::size_t(a)] > kGapInk * lines)
                return false;
            for (int t = 0; t < lines; ++t)
                if (ink[v.At(a, t)] && ofLine[std::size_t(pieceOf[v.At(a, t)])])
                    return false;
            return true;
        };
        int gapStart = -1, gapEnd = -1;
        for (int a = deepest + 1; a <= deepest + 1 + fringe && a < span; ++a) {
            if (!clear(a))
                continue;
            int e = a;
            while (e < span && clear(e))
                ++e;
            if (e - a >= minGap) {
                gapStart = a, gapEnd = e;
                break;
            }
            a = e;
        }
        if (gapStart < 0 || gapEnd >= span)
            continue;
        // The print kept: its place along the edge (of its ink in runs
        // shorter than a line's, all but the outermost kKeptTail at either
        // end: another line or marks along the far edge are no print), and
        // more of it than of what goes.
        std::vector<long> keptAt(std::size_t(lines), 0);
        long inside = 0, outside = 0;
        for (int a = 0; a < span; ++a)
            for (int t = 0; t < lines;) {
                if (!ink[v.At(a, t)]) {
                    ++t;
                    continue;
                }
                int end = t;
                while (end < lines && ink[v.At(a, end)])
                    ++end;
                if (a < gapEnd) {
                    outside += end - t;
                } else {
                    inside += end - t;
                    if (end - t < minRun)
                        for (int k = t; k < end; ++k)
                            ++keptAt[std::size_t(k)];
                }
                t = end;
            }
        long keptCells = 0;
        for (long c : keptAt)
            keptCells += c;
        const long tail = long(kKeptTail * double(keptCells));
        int keptT0 = 0, keptT1 = lines - 1;
        for (long seen = 0; keptT0 < lines && (seen += keptAt[std::size_t(keptT0)]) <= tail;)
            ++keptT0;
        for (long seen = 0; keptT1 >= 0 && (seen += keptAt[std::size_t(keptT1)]) <= tail;)
            --keptT1;
        const bool toCorner = tMin <= overrun || tMax >= lines - 1 - overrun;
        const bool runsOn = tMin < keptT0 - overrun || tMax > keptT1 + overrun;
        if ((!toCorner && !runsOn) || inside < 2 * outside)
            continue;
        // Far from the edge, the line must stand alone: a panel's frame
        // has its art beside it, on the edge's side where the panel is
        // printed to the edge, and its other sides run on toward it.
        if (gapStart > kSliverWidth * span) {
            long reaching = 0, own = 0;
            for (int a = 0; a < a0; ++a)
                for (int t = 0; t < lines; ++t) {
                    const std::size_t i = v.At(a, t);
                    if (ink[i] && ofLine[std::size_t(pieceOf[i])])
                        (a < a0 - fringe ? reaching : own) += 1;
                }
            for (int a = a0; a <= deepest; ++a)
                for (int t = 0; t < lines; ++t)
                    own += ink[v.At(a, t)] && ofLine[std::size_t(pieceOf[v.At(a, t)])];
            if (reaching > kLineReach * own)
                continue;
        }
        long dark = 0;
        for (int a = 0; a < gapStart; ++a)
            for (int t = 0; t < lines; ++t) {
                std::uint8_t& c = ink[v.At(a, t)];
                dark += c != 0 && g.px[v.At(a, t)] < inkLevel;
                c = 0;
            }
        return dark;
    }
    return 0;
}

// A sliver of the facing page cut by the left or right edge (see
// kSliverWidth) goes; blocks within `letterSize` both ways are letters or
// specks, which break no gap.  Returns the dark cells dropped.
long DropFacingSliver(std::vector<TBlock>& blocks, const TEdgeView& v, int letterSize)
{
    const TBlock* body = Largest(blocks);
    if (!body)
        return 0;
    const int span = v.Span();
    int bodyNear = 0, bodyFar = 0, bodyT0 = 0, bodyT1 = 0;
    v.Extent(*body, bodyNear, bodyFar, bodyT0, bodyT1);
    // Depths covered by the blocks still counted: all of them, and those
    // larger than a letter (the gaps between these are the page's columns
    // and margins; a speck or a lone figure in a margin breaks none).
    std::vector<std::uint8_t> covered(std::size_t(span), 0);
    for (const TBlock& b : blocks) {
        int n = 0, fa = 0, t0 = 0, t1 = 0;
        v.Extent(b, n, fa, t0, t1);
        if (b.used)
            for (int a = n; a <= fa; ++a)
                covered[std::size_t(a)] |= std::uint8_t(b.Width() > letterSize || b.Height() > letterSize ? 3 : 1);
    }
    const int touch = std::max(1, int(kTouchShare * span));
    int start = 0;
    while (start < span && !covered[std::size_t(start)])
        ++start;
    if (start > touch || start >= span)
        return 0;
    int sliverEnd = start;
    while (sliverEnd < span && covered[std::size_t(sliverEnd)])
        ++sliverEnd;
    int gapEnd = sliverEnd;
    while (gapEnd < span && covered[std::size_t(gapEnd)] < 3)
        ++gapEnd;
    for (std::uint8_t& c : covered)
        c = c >= 3;
    if (gapEnd >= span || gapEnd > bodyNear || sliverEnd > kOuterShare * span)
        return 0;
    // The gaps between the print further in; the last one is left out
    // where the print beyond it is cut by the far edge (a sliver there).
    int widest = 0, lastGap = 0, a = gapEnd;
    while (a < span) {
        while (a < span && covered[std::size_t(a)])
            ++a;
        const int g0 = a;
        while (a < span && !covered[std::size_t(a)])
            ++a;
        if (a >= span)
            break;
        widest = std::max(widest, lastGap);
        lastGap = a - g0;
    }
    int farEnd = span;
    while (farEnd > 0 && !covered[std::size_t(farEnd - 1)])
        --farEnd;
    if (farEnd < span - touch)
        widest = std::max(widest, lastGap);
    const int gap = gapEnd - sliverEnd;
    if (gap < kGutterShare * span || gap < kGutterFactor * widest)
        return 0;
    if (sliverEnd > kSliverWidth * span)
        return 0;
    return DropOutside(blocks, v, sliverEnd);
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
    const int longSide = std::max(w, h);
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
        for (TBlock& b : pieces) {
            if (b.right < 0) {
                b.used = false;
                continue;
            }
            b.used = IsRemain(b, w, h, true);
        }
        for (std::size_t i = 0; i < ink.size(); ++i)
            if (own[i] && pieces[std::size_t(own[i])].used) {
                ink[i] = 0;
                dropped += g.px[i] < inkLevel;
            }
    }

    // Punched holes: solid round blots, larger than any dot of print, near
    // an edge.  Their dark middle is a part of its own even where print
    // comes so close that the steps round them touch it.
    {
        std::vector<std::uint8_t> darkCells(g.px.size());
        for (std::size_t i = 0; i < g.px.size(); ++i)
            darkCells[i] = g.px[i] < darkLevel;
        int blots = 0;
        const std::vector<int> blot = Label(darkCells, w, h, blots);
        std::vector<TBlock> blotBoxes(std::size_t(blots) + 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (const int l = blot[std::size_t(y) * w + x]) {
                    TBlock& b = blotBoxes[std::size_t(l)];
                    b.left = std::min(b.left, x), b.right = std::max(b.right, x);
                    b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
                    ++b.dark;
                }
        for (const TBlock& b : blotBoxes) {
            if (b.right < 0)
                continue;
            const int bw = b.Width(), bh = b.Height(), across = std::max(bw, bh);
            const bool size = across >= longSide / kHoleMinDivisor && across <= longSide / kHoleMaxDivisor &&
                              across <= kHoleAspect * std::min(bw, bh);
            const bool nearEdge = b.right < kHoleZone * w || b.left >= (1 - kHoleZone) * w ||
                                  b.bottom < kHoleZone * h || b.top >= (1 - kHoleZone) * h;
            if (!size || !nearEdge || b.dark < kHoleFill * bw * bh)
                continue;
            // Round and solid: dark all over the middle of its box (an
            // ellipse a little smaller than the box), where letters and
            // figures have their counters and the gaps between them.
            long inner = 0, solid = 0;
            const double cx = 0.5 * (b.left + b.right), cy = 0.5 * (b.top + b.bottom);
            const double rx = kHoleCore * 0.5 * bw, ry = kHoleCore * 0.5 * bh;
            for (int y = b.top; y <= b.bottom; ++y)
                for (int x = b.left; x <= b.right; ++x) {
                    const double dx = (x - cx) / rx, dy = (y - cy) / ry;
                    if (dx * dx + dy * dy > 1)
                        continue;
                    ++inner;
                    solid += blot[std::size_t(y) * w + x] != 0;
                }
            if (solid < kHoleSolid * inner)
                continue;
            // ...with two corners of its box clear at least (a hole cut in
            // half by the copy's edge keeps two), where a square mark has
            // none.
            int clearCorners = 0;
            const int cw = std::max(1, int(kHoleCorner * bw)), ch = std::max(1, int(kHoleCorner * bh));
            for (const auto& [x0, y0] :
                 {std::pair{b.left, b.top}, std::pair{b.right + 1 - cw, b.top}, std::pair{b.left, b.bottom + 1 - ch},
                  std::pair{b.right + 1 - cw, b.bottom + 1 - ch}}) {
                int dark = 0;
                for (int y = y0; y < y0 + ch; ++y)
                    for (int x = x0; x < x0 + cw; ++x)
                        dark += blot[std::size_t(y) * w + x] != 0;
                clearCorners += dark < kHoleCornerInk * cw * ch;
            }
            if (clearCorners < 2)
                continue;
            // The blot and the steps round it.
            for (int y = std::max(0, b.top - 2); y <= std::min(h - 1, b.bottom + 2); ++y)
                for (int x = std::max(0, b.left - 2); x <= std::min(w - 1, b.right + 2); ++x) {
                    std::uint8_t& c = ink[std::size_t(y) * w + x];
                    dropped += c != 0 && g.at(x, y) < inkLevel;
                    c = 0;
                }
        }
    }

    // Lines along the left and right edges beyond the print (the edges of
    // the page, of the page block or of a copy), with all beyond them.
    for (int edge = 0; edge < 2; ++edge)
        dropped += DropBeyondEdgeLine(ink, own, parts, g, inkLevel, TEdgeView{edge, w, h});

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

    // Things in a corner beside the print, lined up with it neither across
    // nor down (a thumb, a finger, a clamp, a corner of the page beneath):
    // print in a margin keeps to the text's lines or to its columns.  A
    // page number is smaller, and is judged as a margin mark below.
    if (const TBlock* largest = Largest(blocks)) {
        TBlock main;
        for (const TBlock& b : blocks)
            if (b.used &&
                double(b.Width()) * b.Height() >= kPeripheral * double(largest->Width()) * largest->Height()) {
                main.left = std::min(main.left, b.left), main.right = std::max(main.right, b.right);
                main.top = std::min(main.top, b.top), main.bottom = std::max(main.bottom, b.bottom);
            }
        const int small = std::max(2, longSide / kSmallDivisor);
        for (TBlock& b : blocks) {
            if (!b.used || (b.Width() <= small && b.Height() <= small))
                continue;
            const bool beside = b.right < main.left || b.left > main.right;
            const bool beyond = b.bottom < main.top || b.top > main.bottom;
            if (beside && beyond) {
                b.used = false;
                dropped += b.dark;
            }
        }
    }

    // A sliver of the facing page cut by the left or right edge.
    for (int edge = 0; edge < 2; ++edge)
        dropped += DropFacingSliver(blocks, TEdgeView{edge, w, h}, std::max(2, longSide / kSmallDivisor));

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
