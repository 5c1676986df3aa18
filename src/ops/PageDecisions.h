// What the automatic analyses decided about one page, as plain values that a
// run's report prints beside the page's name, with what a person should look
// at (a landscape page left whole, a weak confidence).  Pure functions.
#pragma once

#include "image/Geometry.h"
#include "ops/ContentBox.h"
#include "ops/Layout.h"
#include "ops/PageBorder.h"
#include "ops/SpreadSplit.h"

#include <array>
#include <cstddef>
#include <optional>

struct TBorderDecision {
    bool found = false;
    std::array<bool, 4> edges{}; // a surround along the left, right, top, bottom edge
    TRect paper;                 // the paper kept, page pixels
    double confidence = 0;       // the weakest found edge's (0..1); 1 when none was found
};

struct TSpreadDecision {
    bool landscape = false; // wider than tall
    bool split = false;
    TSpreadVerdict verdict = TSpreadVerdict::NotLandscape;
    const char* Reason() const { return SpreadVerdictName(verdict); }
    double gutterX = 0; // the gutter's x at mid-height, page pixels (0 when none was looked for)
    double slope = 0;   // its slant: x moves this much per row
    double gapWidth = 0;
    double confidence = 0;
    // A landscape page left whole: worth a look.
    bool LeftWhole() const { return landscape && !split; }
};

struct TContentDecision {
    bool blank = true;
    TRect box, inkBox;
    int marginMarks = 0;
    std::array<bool, 4> touches{};
    bool fullBleed = false;
    double confidence = 0;
};

struct TPlacementDecision {
    int width = 0, height = 0; // the volume's page size
    TRect source, target, content;
    bool blank = false, fullBleed = false, scaled = false, shifted = false;
};

struct TPageDecisions {
    std::optional<TBorderDecision> border;
    std::optional<TSpreadDecision> spread;
    std::optional<TContentDecision> content;
    std::optional<TPlacementDecision> placement;
};

TBorderDecision BorderDecision(const TPageBorder& border);
TSpreadDecision SpreadDecision(const TSpreadGutter& gutter, int width, int height);
TContentDecision ContentDecision(const TContentBox& content);
// Throws std::out_of_range for a page the plan does not hold.
TPlacementDecision PlacementDecision(const TLayoutPlan& plan, std::size_t page);
