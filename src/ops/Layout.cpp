#include "ops/Layout.h"

#include "ops/PageAnalysis.h"
#include "ops/PageRows.h"
#include "ops/Reduce.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// A box within a tenth of the typical block's width (height) counts as the
// typical width (height): lines ending short, a heading wider than the
// measure by a little.  A box further off is some other kind of page.
// A full-bleed page at least this share of the book's size in an axis goes
// flush with the edges its art reaches; a smaller one is centred.
constexpr double kBleedShare = 0.85;
constexpr double kTypicalTolerance = 0.1;
// Sizes grow at most this many times while the places settle (each round
// makes room for every page that did not fit).
constexpr int kMaxRounds = 16;

bool Empty(const TRect& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

int Median(std::vector<int> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// How one page is placed along one axis.
enum class TAnchor {
    Block,      // its box's near edge on the block's near edge
    BlockFar,   // its box's far edge on the block's far edge (right to left)
    Centre,     // its box centred on the page
    BlockStart, // its box's near edge on the block's near edge, whatever its size (top alignment)
    Near,       // flush with the page's near edge (art reaching it)
    Far,        // flush with the page's far edge
    Both,       // art reaching both edges: centred, at its own scale
};

struct TAxis {
    int boxFrom = 0, boxTo = 0; // the content box along this axis, source pixels
    int inkFrom = 0, inkTo = 0; // the ink box
    TAnchor anchor = TAnchor::Centre;
    bool nearMargin = true, farMargin = true; // the box keeps the margin on this side
};

// The box's near edge on the new page, for a page size `size` and the
// block's place [blockFrom, blockFrom + blockSize).
int BoxStart(const TAxis& a, int size, int blockFrom, int blockSize)
{
    const int box = a.boxTo - a.boxFrom;
    switch (a.anchor) {
    case TAnchor::Block:
    case TAnchor::BlockStart:
        return blockFrom;
    case TAnchor::BlockFar:
        return blockFrom + blockSize - box;
    case TAnchor::Centre:
    case TAnchor::Both:
        return (size - box) / 2;
    case TAnchor::Near:
        return 0;
    case TAnchor::Far:
        return size - box;
    }
    return 0;
}

// How much more room the page needs along the axis at this size: below the
// start and beyond the end (0 when it fits).
void Shortfall(const TAxis& a, int size, int blockFrom, int blockSize, int margin, int& before, int& after)
{
    const int start = BoxStart(a, size, blockFrom, blockSize);
    const int inkFrom = start + a.inkFrom - a.boxFrom, inkTo = start + a.inkTo - a.boxFrom;
    const int boxTo = start + a.boxTo - a.boxFrom;
    before = std::max(0, -inkFrom);
    after = std::max(0, inkTo - size);
    if (a.nearMargin)
        before = std::max(before, margin - start);
    if (a.farMargin)
        after = std::max(after, boxTo - (size - margin));
}

struct TPageAxes {
    TAxis x, y;
    bool blank = false, fullBleed = false;
};

} // namespace

TLayoutPlan PlanLayout(const std::vector<TLayoutPage>& pages, const TLayoutOptions& options)
{
    if (pages.empty())
        throw EVelDIBInvalidDIBPara("PlanLayout: no pages");
    if (!(options.marginMm >= 0 && options.marginMm <= kMaxLayoutMarginMm))
        throw EVelDIBInvalidDIBPara("PlanLayout: the margin must be 0 to 500 mm");
    if (!options.matchSize && (options.width < 1 || options.height < 1))
        throw EVelDIBInvalidDIBPara("PlanLayout: the page size must be at least 1 x 1 pixel");
    std::vector<double> dpis;
    for (const TLayoutPage& p : pages) {
        if (p.width < 1 || p.height < 1)
            throw EVelDIBInvalidDIBPara("PlanLayout: a page without pixels");
        dpis.push_back(p.dpi > 0 ? p.dpi : kDefaultLayoutDpi);
    }
    std::nth_element(dpis.begin(), dpis.begin() + std::ptrdiff_t(dpis.size() / 2), dpis.end());
    TLayoutPlan plan;
    plan.margin = int(std::lround(options.marginMm / 25.4 * dpis[dpis.size() / 2]));
    const int m = plan.margin;

    // The typical block.
    std::vector<int> widths, heights;
    for (const TLayoutPage& p : pages)
        if (!p.content.blank && !p.content.FullBleed()) {
            widths.push_back(p.content.box.Width());
            heights.push_back(p.content.box.Height());
        }
    const int blockW = Median(widths), blockH = Median(heights);
    auto closeTo = [](int v, int typical) { return std::abs(v - typical) <= kTypicalTolerance * typical; };

    // Each page's anchors.
    std::vector<TPageAxes> axes(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const TLayoutPage& p = pages[i];
        const TContentBox& c = p.content;
        TPageAxes& a = axes[i];
        a.blank = c.blank;
        a.fullBleed = !c.blank && c.FullBleed();
        if (a.blank) {
            // Only its margin marks, if any: they keep their place on the
            // page, scaled to the new size below.
            const TRect ink = Empty(c.inkBox) ? TRect{0, 0, 0, 0} : c.inkBox;
            a.x = {ink.left, ink.right, ink.left, ink.right, TAnchor::Centre, false, false};
            a.y = {ink.top, ink.bottom, ink.top, ink.bottom, TAnchor::Centre, false, false};
            continue;
        }
        if (a.fullBleed) {
            // Art reaching an edge may go on beyond the box in shades too
            // smooth to tell from paper: the whole page goes, at its own
            // scale, flush with the edges the art reaches, and with no
            // margin of its own.
            a.x = {0, p.width, 0, p.width, TAnchor::Centre, false, false};
            a.y = {0, p.height, 0, p.height, TAnchor::Centre, false, false};
            auto bleed = [](TAxis& axis, bool nearEdge, bool farEdge) {
                axis.anchor = nearEdge && farEdge ? TAnchor::Both
                              : nearEdge          ? TAnchor::Near
                              : farEdge           ? TAnchor::Far
                                                  : TAnchor::Centre;
            };
            bleed(a.x, c.touches[0], c.touches[1]);
            bleed(a.y, c.touches[2], c.touches[3]);
            continue;
        }
        a.x = {c.box.left, c.box.right, c.inkBox.left, c.inkBox.right, TAnchor::Centre, true, true};
        a.y = {c.box.top, c.box.bottom, c.inkBox.top, c.inkBox.bottom, TAnchor::Centre, true, true};
        const bool typicalW = closeTo(c.box.Width(), blockW);
        const bool typicalH = closeTo(c.box.Height(), blockH) || (typicalW && c.box.Height() < blockH);
        a.x.anchor = typicalW ? (options.rightToLeft ? TAnchor::BlockFar : TAnchor::Block) : TAnchor::Centre;
        a.y.anchor = typicalH || options.align == TLayoutAlign::Top ? TAnchor::BlockStart : TAnchor::Centre;
    }

    // The size, and the block's place on it.
    int W = options.matchSize ? std::max(1, blockW + 2 * m) : options.width;
    int H = options.matchSize ? std::max(1, blockH + 2 * m) : options.height;
    int blockTop = m; // with top alignment; centred otherwise
    auto blockLeftAt = [&](int w) { return (w - blockW) / 2; };
    auto blockTopAt = [&](int h) { return options.align == TLayoutAlign::Top ? blockTop : (h - blockH) / 2; };
    if (options.matchSize) {
        for (int round = 0; round < kMaxRounds; ++round) {
            int growW = 0, growH = 0, lowerTop = 0;
            for (const TPageAxes& a : axes) {
                if (a.blank)
                    continue;
                int before = 0, after = 0;
                Shortfall(a.x, W, blockLeftAt(W), blockW, m, before, after);
                // Centred things gain half of what the page grows by on each side.
                growW = std::max(growW, a.x.anchor == TAnchor::Near || a.x.anchor == TAnchor::Far
                                            ? before + after
                                            : 2 * std::max(before, after));
                Shortfall(a.y, H, blockTopAt(H), blockH, m, before, after);
                if (options.align == TLayoutAlign::Top && a.y.anchor == TAnchor::BlockStart) {
                    lowerTop = std::max(lowerTop, before);
                    growH = std::max(growH, after);
                } else {
                    growH = std::max(growH, a.y.anchor == TAnchor::Near || a.y.anchor == TAnchor::Far
                                                ? before + after
                                                : 2 * std::max(before, after));
                }
            }
            if (growW == 0 && growH == 0 && lowerTop == 0)
                break;
            W += growW, H += growH + lowerTop, blockTop += lowerTop;
        }
    }
    plan.width = W, plan.height = H;
    plan.block = {blockLeftAt(W), blockTopAt(H), blockLeftAt(W) + blockW, blockTopAt(H) + blockH};
    // Art flush with the edges it reaches is right where the page is about
    // the book's size; a page much smaller than it (a plate, a scan of
    // another resolution) would sit in a corner: it is centred instead.
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (axes[i].fullBleed) {
            if (pages[i].width < kBleedShare * W)
                axes[i].x.anchor = TAnchor::Centre;
            if (pages[i].height < kBleedShare * H)
                axes[i].y.anchor = TAnchor::Centre;
        }

    // Each page's place.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const TLayoutPage& p = pages[i];
        const TPageAxes& a = axes[i];
        TPagePlacement pl;
        pl.blank = a.blank;
        pl.fullBleed = a.fullBleed;
        pl.source = {a.x.inkFrom, a.y.inkFrom, a.x.inkTo, a.y.inkTo};
        if (a.blank) {
            if (!Empty(pl.source)) {
                // Margin marks of a blank page keep their place in proportion.
                const int w = pl.source.Width(), h = pl.source.Height();
                const int x = std::clamp(int(std::lround(double(pl.source.left) * W / p.width)), 0, std::max(0, W - w));
                const int y = std::clamp(int(std::lround(double(pl.source.top) * H / p.height)), 0, std::max(0, H - h));
                pl.target = {x, y, x + w, y + h};
                pl.shifted = w > W || h > H;
                if (pl.shifted) {
                    const double s = std::min(double(W) / w, double(H) / h);
                    pl.target = {0, 0, std::max(1, int(w * s)), std::max(1, int(h * s))};
                    pl.scaled = true;
                }
            }
            plan.pages.push_back(pl);
            continue;
        }
        const int inkW = pl.source.Width(), inkH = pl.source.Height();
        const int boxX = BoxStart(a.x, W, plan.block.left, blockW);
        const int boxY = BoxStart(a.y, H, plan.block.top, blockH);
        int x = boxX + a.x.inkFrom - a.x.boxFrom, y = boxY + a.y.inkFrom - a.y.boxFrom;
        if (inkW <= W && inkH <= H) {
            // Inside the page whatever the anchors asked (a size given too small
            // for the margins): moved, never cut.
            const int cx = std::clamp(x, 0, W - inkW), cy = std::clamp(y, 0, H - inkH);
            pl.shifted = cx != x || cy != y;
            x = cx, y = cy;
            pl.target = {x, y, x + inkW, y + inkH};
            pl.content = {x + a.x.boxFrom - a.x.inkFrom, y + a.y.boxFrom - a.y.inkFrom, x + a.x.boxTo - a.x.inkFrom,
                          y + a.y.boxTo - a.y.inkFrom};
        } else {
            // A size given smaller than the ink: reduced to fit, centred (flush
            // with the edges the art reaches).
            const double s = std::min(double(W) / inkW, double(H) / inkH);
            const int w = std::clamp(int(inkW * s), 1, W), h = std::clamp(int(inkH * s), 1, H);
            auto place = [](const TAxis& axis, int size, int length) {
                return axis.anchor == TAnchor::Near  ? 0
                       : axis.anchor == TAnchor::Far ? size - length
                                                     : (size - length) / 2;
            };
            x = place(a.x, W, w), y = place(a.y, H, h);
            pl.scaled = true;
            pl.target = {x, y, x + w, y + h};
            auto scaled = [&](int v, int from, int to) { return to + int(std::lround((v - from) * s)); };
            pl.content = {scaled(a.x.boxFrom, a.x.inkFrom, x), scaled(a.y.boxFrom, a.y.inkFrom, y),
                          scaled(a.x.boxTo, a.x.inkFrom, x), scaled(a.y.boxTo, a.y.inkFrom, y)};
        }
        plan.pages.push_back(pl);
    }
    return plan;
}

TColor LayoutFillColour(const TVelDIB& page, TLayoutFill fill)
{
    return fill == TLayoutFill::White ? clWhite : EstimatePaper(page).colour;
}

TVelDIB PlacePage(const TVelDIB& page, const TPagePlacement& placement, int width, int height, TColor fill)
{
    Require24Bit(page, "PlacePage");
    if (width < 1 || height < 1)
        throw EVelDIBInvalidDIBPara("PlacePage: the page size must be at least 1 x 1 pixel");
    TVelDIB out = TVelDIB::BlankForOverwrite(width, height);
    {
        // Whole rows, their padding written as 0 too: the bytes of a file
        // written from the page must not depend on what memory held before.
        std::vector<std::uint8_t> row(std::size_t(out.RowBytes()), 0);
        for (int x = 0; x < width; ++x) {
            row[3 * std::size_t(x)] = std::uint8_t(BlueOf(fill));
            row[3 * std::size_t(x) + 1] = std::uint8_t(GreenOf(fill));
            row[3 * std::size_t(x) + 2] = std::uint8_t(RedOf(fill));
        }
        for (int y = 0; y < height; ++y)
            std::memcpy(out.MutableScanLine(y), row.data(), row.size());
    }
    const TRect src = ClipToPage(placement.source, page.Width(), page.Height());
    const TRect& dst = placement.target;
    if (Empty(src) || Empty(dst))
        return out;
    // The part to copy, at the target's size.
    TVelDIB part = TVelDIB::Blank(src.Width(), src.Height(), 24);
    const std::size_t rowBytes = std::size_t(unsigned(src.Width())) * 3;
    for (int y = 0; y < src.Height(); ++y)
        std::copy_n(page.ScanLine(src.top + y) + std::size_t(src.left) * 3, rowBytes, part.MutableScanLine(y));
    if (dst.Width() != src.Width() || dst.Height() != src.Height())
        part = ReducePage(part, dst.Width(), dst.Height(), TReduceMethod::Area, 1);
    // Copied where it lands on the page.
    const int x0 = std::max(0, dst.left), x1 = std::min(width, dst.left + part.Width());
    const int y0 = std::max(0, dst.top), y1 = std::min(height, dst.top + part.Height());
    const std::size_t spanBytes = x1 > x0 ? std::size_t(unsigned(x1 - x0)) * 3 : 0;
    for (int y = y0; y < y1; ++y)
        std::copy_n(part.ScanLine(y - dst.top) + std::size_t(x0 - dst.left) * 3, spanBytes,
                    out.MutableScanLine(y) + std::size_t(x0) * 3);
    return out;
}
