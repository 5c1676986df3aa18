/*
 * Copies each analysis result into a flat record that a report prints, reading only the argument's
 * fields. No state is shared, so the four functions can be called in any order.
 */
#include "ops/PageDecisions.h"

#include <algorithm>

TBorderDecision BorderDecision(const TPageBorder& border)
{
    TBorderDecision d;
    d.found = border.Any();
    d.paper = border.paper;
    // Starts at 1 and only drops to the weakest found edge, so a page with no surround reports 1.
    // For example, edges found at 0.9 and 0.6 give 0.6.
    d.confidence = 1;
    for (std::size_t e = 0; e < 4; ++e) {
        d.edges[e] = border.edges[e].found;
        if (d.edges[e])
            d.confidence = std::min(d.confidence, border.edges[e].confidence);
    }
    return d;
}

TSpreadDecision SpreadDecision(const TSpreadGutter& gutter, int width, int height)
{
    TSpreadDecision d;
    d.landscape = width > height;
    d.split = gutter.isSpread;
    d.verdict = gutter.verdict;
    // The gutter is sampled only when a gap was measured or the page is a spread; a height of 1000
    // reads XAt(500).
    d.gutterX = gutter.gapWidth > 0 || gutter.isSpread ? gutter.XAt(height / 2) : 0;
    d.slope = gutter.slope;
    d.gapWidth = gutter.gapWidth;
    d.confidence = gutter.confidence;
    return d;
}

TContentDecision ContentDecision(const TContentBox& content)
{
    TContentDecision d;
    d.blank = content.blank;
    d.box = content.box;
    d.inkBox = content.inkBox;
    d.marginMarks = int(content.marginMarks.size());
    d.touches = content.touches;
    // A blank page never counts as full-bleed, whatever FullBleed() says.
    d.fullBleed = !content.blank && content.FullBleed();
    d.confidence = content.confidence;
    return d;
}

TPlacementDecision PlacementDecision(const TLayoutPlan& plan, std::size_t page)
{
    const TPagePlacement& p = plan.pages.at(page);
    TPlacementDecision d;
    d.width = plan.width;
    d.height = plan.height;
    d.source = p.source;
    d.target = p.target;
    d.content = p.content;
    d.blank = p.blank;
    d.fullBleed = p.fullBleed;
    d.scaled = p.scaled;
    d.shifted = p.shifted;
    return d;
}
