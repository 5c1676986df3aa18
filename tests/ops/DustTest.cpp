// Specks away, dots that belong to something kept: a page made for it with
// i-dots, full stops, a colon, dot leaders, a screen and letters with holes,
// and specks of both kinds strewn over it.
#include "ops/Dust.h"

#include "ops/PageFixtures.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

struct TSpeckPage {
    TVelDIB page;
    std::vector<TRect> keep;        // dots that belong to something
    std::vector<TRect> darkSpecks;  // on the paper
    std::vector<TRect> lightSpecks; // in solid black
    std::vector<TRect> holes;       // counters of letters, to stay open
};

TSpeckPage SpeckPage()
{
    const int W = 1400, H = 1000, S = 2; // the default size on this page is 2
    TSpeckPage t;
    t.page = pagetest::Page(W, H, clWhite);
    auto ink = [&](const TRect& r) { pagetest::Fill(t.page, r, clBlack); };
    // lines of "words": stems, i-stems with their dots, letters with a hole
    // (a 7 x 9 ring), a full stop after each word
    for (int top = 60; top < 420; top += 40)
        for (int x = 40; x < W - 120;) {
            for (int k = 0; k < 6; ++k, x += 9) {
                if (k == 2) { // an i: stem and dot above it
                    ink({x, top + 8, x + 2, top + 20});
                    ink({x, top + 3, x + 2, top + 5});
                    t.keep.push_back({x, top + 3, x + 2, top + 5});
                } else if (k == 4) { // an o
                    ink({x, top + 11, x + 7, top + 20});
                    pagetest::Fill(t.page, {x + 2, top + 13, x + 5, top + 18}, clWhite);
                    t.holes.push_back({x + 2, top + 13, x + 5, top + 18});
                } else {
                    ink({x, top + 8, x + 2, top + 20});
                }
            }
            ink({x - 5, top + 18, x - 3, top + 20}); // a full stop after the last stem
            t.keep.push_back({x - 5, top + 18, x - 3, top + 20});
            x += 30;
        }
    // a colon after a word: two dots, the lower one at the word's foot
    ink({200, 440, 202, 452});
    ink({205, 450, 207, 452});
    ink({205, 442, 207, 444});
    t.keep.push_back({205, 450, 207, 452});
    t.keep.push_back({205, 442, 207, 444});
    // dot leaders between a word and a page number
    ink({40, 500, 42, 512});
    for (int x = 52; x < 600; x += 8) {
        ink({x, 510, x + 2, 512});
        t.keep.push_back({x, 510, x + 2, 512});
    }
    ink({606, 500, 608, 512});
    // a screen of dots
    for (int y = 560; y < 760; y += 5)
        for (int x = 40 + (y / 5 % 2) * 2; x < 500; x += 5) {
            ink({x, y, x + 2, y + 2});
            t.keep.push_back({x, y, x + 2, y + 2});
        }
    // solid black with light specks inside, away from its edge
    ink({700, 560, 1300, 960});
    std::mt19937 rng(9);
    for (int k = 0; k < 60; ++k) {
        const int s = 1 + int(rng() % S), x = 710 + int(rng() % 580), y = 570 + int(rng() % 380);
        pagetest::Fill(t.page, {x, y, x + s, y + s}, clWhite);
        t.lightSpecks.push_back({x, y, x + s, y + s});
    }
    // dark specks on the paper, isolated: nothing printed within three times
    // their size (beside a letter a speck is a full stop for all one can
    // tell), though they may fall near one another
    while (t.darkSpecks.size() < 300) {
        const int s = 1 + int(rng() % S), x = int(rng() % (W - s)), y = int(rng() % (H - s));
        if (!pagetest::AllOf(t.page, {x - 3 * S, y - 3 * S, x + s + 3 * S, y + s + 3 * S}, clWhite))
            continue;
        pagetest::Fill(t.page, {x, y, x + s, y + s}, clBlack);
        t.darkSpecks.push_back({x, y, x + s, y + s});
    }
    return t;
}

TEST(Despeckle, RemovesIsolatedSpecksAndKeepsTheDotsThatBelongToSomething)
{
    const TSpeckPage t = SpeckPage();
    TVelDIB out = t.page;
    const TDespeckleResult r = DespecklePage(out, 0);
    EXPECT_EQ(r.size, 2);
    int darkGone = 0, lightGone = 0, dotsLost = 0, holesFilled = 0;
    for (const TRect& s : t.darkSpecks)
        darkGone += pagetest::AllOf(out, s, clWhite);
    for (const TRect& s : t.lightSpecks)
        lightGone += pagetest::AllOf(out, s, clBlack);
    for (const TRect& d : t.keep)
        dotsLost += !pagetest::AllOf(out, d, clBlack);
    for (const TRect& h : t.holes)
        holesFilled += !pagetest::AllOf(out, h, clWhite);
    EXPECT_GE(darkGone * 100, int(t.darkSpecks.size()) * 95);
    EXPECT_GE(lightGone * 100, int(t.lightSpecks.size()) * 95);
    EXPECT_EQ(dotsLost, 0) << "of " << t.keep.size();
    EXPECT_EQ(holesFilled, 0);
}

TEST(Despeckle, ASpeckTakesThePaperAroundItAndItsShadedRim)
{
    // cream paper, a speck of 3 x 3 with a rim of gray pixels (5 x 5 in all)
    TVelDIB page = pagetest::Page(60, 40, RGBColor(240, 230, 200));
    pagetest::Fill(page, {29, 19, 34, 24}, RGBColor(150, 140, 120));
    pagetest::Fill(page, {30, 20, 33, 23}, RGBColor(20, 20, 20));
    DespecklePage(page, 5);
    EXPECT_TRUE(pagetest::AllOf(page, {0, 0, 60, 40}, RGBColor(240, 230, 200)));
}

TEST(Despeckle, TheDefaultSizeFollowsThePagesSizeAndANegativeSizeIsRefused)
{
    const struct {
        int w, h, size;
    } cases[] = {{4960, 7016, 10}, {2480, 3508, 5}, {1000, 1400, 2}, {120, 90, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(DefaultSpeckSize(TVelDIB::Blank(c.w, c.h, 24)), c.size) << c.w << "x" << c.h;
    TVelDIB page = pagetest::Page(20, 20, clWhite);
    page.SetPixels(10, 10, int(clBlack));
    EXPECT_THROW(DespecklePage(page, -1), EVelDIBInvalidDIBPara);
    EXPECT_EQ(TColor(page.GetPixels(10, 10)), clBlack);
}

} // namespace
