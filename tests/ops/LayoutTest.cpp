// One page size for a volume: volumes made in the test whose pages differ in
// size and in where their text lies, with specks, surround remains, a page
// number, a short page, a picture, art printed to the edge and a blank page;
// and a few real scans.  Each page is found, planned, placed and found again.
#include "ops/Layout.h"

#include "ops/ContentBox.h"
#include "support/RealScans.h"
#include "support/SyntheticPages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{

using namespace synth;

// Every pixel of `from` inside r is found unchanged in `to` at r moved by
// (dx, dy): the placement cut nothing and changed nothing.
bool SameBlock(const TVelDIB& from, const TRect& r, const TVelDIB& to, int dx, int dy)
{
    for (int y = r.top; y < r.bottom; ++y)
        if (std::memcmp(from.ScanLine(y) + std::size_t(r.left) * 3, to.ScanLine(y + dy) + std::size_t(r.left + dx) * 3,
                        std::size_t(r.Width()) * 3) != 0)
            return false;
    return true;
}

long DarkPixels(const TVelDIB& p, const TRect& r)
{
    long n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            n += LumaAt(p, x, y) < 128;
    return n;
}

struct TVolumePage {
    TVelDIB page;
    enum { Text, Short, Picture, Bleed, Blank } kind;
};

// A volume as a scanner gives it: pages of different sizes, the same text
// block (560 x 800) at different places on them, each page's own specks.
std::vector<TVolumePage> MadeVolume()
{
    std::vector<TVolumePage> v;
    const struct {
        int w, h, x, y;
    } text[] = {{760, 1080, 100, 120}, {800, 1100, 140, 150}, {740, 1060, 90, 110}, {780, 1120, 130, 170}};
    std::uint32_t seed = 1;
    for (const auto& t : text) {
        TVelDIB p = Paper(t.w, t.h);
        DrawText(p, {t.x, t.y, t.x + 560, t.y + 800}, {}, seed++);
        std::mt19937 rng(seed);
        for (int i = 0; i < 12; ++i) { // dust away from the text
            const int x = int(rng() % 40) + (i % 2 ? t.w - 45 : 5), y = int(rng() % unsigned(t.h - 10));
            Fill(p, {x, y, x + 2, y + 2}, GrayColor(30));
        }
        v.push_back({std::move(p), TVolumePage::Text});
    }
    // A page number under the text of the second page.
    Fill(v[1].page, {410, 1010, 440, 1026}, GrayColor(20));
    // A strip of the surround left along the third page's left edge.
    Fill(v[2].page, {0, 0, 12, v[2].page.Height()}, GrayColor(25));
    // The end of a chapter: a third of the block.
    TVelDIB shortPage = Paper(770, 1090);
    DrawText(shortPage, {110, 140, 670, 400}, {}, 9);
    v.push_back({std::move(shortPage), TVolumePage::Short});
    // A picture page: a smaller block of another shape.
    TVelDIB picture = Paper(760, 1100);
    DrawPicture(picture, {200, 300, 560, 700}, 4);
    v.push_back({std::move(picture), TVolumePage::Picture});
    // Art printed to the edge on every side, larger than any text page.
    TVelDIB bleed = Paper(820, 1150);
    DrawPicture(bleed, {0, 0, 820, 1150}, 5);
    DrawPanels(bleed, {30, 30, 790, 1120}, 6);
    v.push_back({std::move(bleed), TVolumePage::Bleed});
    v.push_back({Paper(750, 1070), TVolumePage::Blank});
    return v;
}

TEST(Layout, GivesAVolumeOneSizeWithTheTextAtOnePlaceAndCutsNothing)
{
    const std::vector<TVolumePage> volume = MadeVolume();
    std::vector<TLayoutPage> found;
    for (const TVolumePage& v : volume)
        found.push_back({v.page.Width(), v.page.Height(), 100, FindContentBox(v.page)});
    TLayoutOptions options;
    options.marginMm = 12.7; // 50 pixels at 100 dpi
    const TLayoutPlan plan = PlanLayout(found, options);
    ASSERT_EQ(plan.pages.size(), volume.size());
    EXPECT_EQ(plan.margin, 50);
    // The largest text box plus the margins, grown to hold the art whole.
    EXPECT_EQ(plan.width, 820);
    EXPECT_EQ(plan.height, 1150);

    std::vector<TContentBox> placed;
    for (std::size_t i = 0; i < volume.size(); ++i) {
        const TVolumePage& v = volume[i];
        const TPagePlacement& pl = plan.pages[i];
        const TVelDIB out = PlacePage(v.page, pl, plan.width, plan.height, clWhite);
        ASSERT_EQ(out.Width(), plan.width);
        ASSERT_EQ(out.Height(), plan.height);
        EXPECT_FALSE(pl.scaled) << i;
        // Nothing cut: all the ink kept, pixel for pixel (all of a page
        // printed to the edge).
        const TRect ink = pl.source;
        const TRect foundInk = found[i].content.inkBox;
        EXPECT_TRUE(ink.left <= foundInk.left && ink.top <= foundInk.top && ink.right >= foundInk.right &&
                    ink.bottom >= foundInk.bottom)
            << i;
        if (v.kind != TVolumePage::Blank) {
            EXPECT_EQ(pl.target.Width(), ink.Width()) << i;
            EXPECT_TRUE(SameBlock(v.page, ink, out, pl.target.left - ink.left, pl.target.top - ink.top)) << i;
            EXPECT_EQ(DarkPixels(out, {0, 0, out.Width(), out.Height()}), DarkPixels(v.page, ink)) << i;
        } else {
            EXPECT_EQ(DarkPixels(out, {0, 0, out.Width(), out.Height()}), 0);
        }
        placed.push_back(FindContentBox(out));
    }
    // The text pages' blocks at one place, the page number with its page.
    const TRect& first = placed[0].box;
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_NEAR(placed[i].box.left, first.left, 0.01 * plan.width) << i;
        EXPECT_NEAR(placed[i].box.top, first.top, 0.01 * plan.height) << i;
        EXPECT_EQ(plan.pages[i].content.left, plan.pages[0].content.left) << i;
        EXPECT_EQ(plan.pages[i].content.top, plan.pages[0].content.top) << i;
    }
    EXPECT_EQ(plan.pages[0].content.left, plan.block.left);
    EXPECT_EQ(plan.pages[0].content.top, plan.block.top);
    EXPECT_EQ(plan.block.left, (820 - 560) / 2);
    // The short page starts where the others do; the picture is centred.
    EXPECT_EQ(plan.pages[4].content.left, plan.block.left);
    EXPECT_EQ(plan.pages[4].content.top, plan.block.top);
    const TRect pic = plan.pages[5].content;
    EXPECT_NEAR(pic.left + pic.right, plan.width, 2);
    EXPECT_NEAR(pic.top + pic.bottom, plan.height, 2);
    // The art fills the page edge to edge, unscaled.
    EXPECT_TRUE(plan.pages[6].fullBleed);
    EXPECT_EQ(plan.pages[6].target, (TRect{0, 0, 820, 1150}));
    EXPECT_TRUE(plan.pages[7].blank);
}

// Art reaching a page's right edge goes flush with the book's right edge
// when the page is about the book's size; a much smaller page (a plate, a
// scan at another resolution) is centred rather than put in a corner.
TEST(Layout, FullBleedArtIsFlushOnlyOnAPageOfTheBooksSize)
{
    auto page = [](int w, int h, TRect box, bool bleedsRight) {
        TContentBox c;
        c.blank = false;
        c.box = c.inkBox = box;
        c.confidence = 1;
        c.touches[1] = bleedsRight;
        return TLayoutPage{w, h, 300, c};
    };
    std::vector<TLayoutPage> pages{page(1000, 1400, {100, 100, 900, 1300}, false),
                                   page(1000, 1400, {100, 100, 900, 1300}, false),
                                   page(960, 1400, {0, 100, 960, 1300}, true), page(400, 600, {0, 0, 400, 600}, true)};
    TLayoutOptions options;
    options.marginMm = 0;
    const TLayoutPlan plan = PlanLayout(pages, options);
    ASSERT_EQ(plan.width, 960);
    EXPECT_EQ(plan.pages[2].target.right, plan.width);
    const TRect small = plan.pages[3].target;
    EXPECT_NEAR(small.left + small.right, plan.width, 2);
    EXPECT_NEAR(small.top + small.bottom, plan.height, 2);
}

TEST(Layout, AlignsAtTheTopOrByTheRightEdgeWhenAsked)
{
    // Two text pages and a narrower one; a picture.
    std::vector<TLayoutPage> pages;
    auto page = [](TRect box) {
        TContentBox c;
        c.blank = false;
        c.box = c.inkBox = box;
        c.confidence = 1;
        return TLayoutPage{1000, 1400, 300, c};
    };
    pages.push_back(page({100, 100, 700, 1100}));
    pages.push_back(page({150, 200, 750, 1200}));
    pages.push_back(page({100, 100, 660, 1100})); // 560 wide: within a tenth of 600
    pages.push_back(page({300, 300, 500, 500}));  // a small picture
    TLayoutOptions options;
    options.marginMm = 0;
    options.align = TLayoutAlign::Top;
    const TLayoutPlan top = PlanLayout(pages, options);
    EXPECT_EQ(top.width, 600);
    EXPECT_EQ(top.height, 1000);
    EXPECT_EQ(top.pages[2].content.left, 0); // left edges together
    EXPECT_EQ(top.pages[3].content.top, 0);  // the picture at the block's top
    EXPECT_EQ(top.pages[3].content.left, 200);

    options.rightToLeft = true;
    const TLayoutPlan rtl = PlanLayout(pages, options);
    EXPECT_EQ(rtl.pages[2].content.right, 600); // right edges together
    EXPECT_EQ(rtl.pages[0].content.right, 600);

    // A size given: larger centres the block with its margins; smaller
    // reduces what does not fit and says so.
    options = {};
    options.matchSize = false;
    options.width = 800, options.height = 1200;
    const TLayoutPlan large = PlanLayout(pages, options);
    EXPECT_EQ(large.pages[0].content, (TRect{100, 100, 700, 1100}));
    EXPECT_FALSE(large.pages[0].scaled || large.pages[0].shifted);
    options.width = 300, options.height = 400;
    const TLayoutPlan small = PlanLayout(pages, options);
    EXPECT_TRUE(small.pages[0].scaled);
    EXPECT_LE(small.pages[0].target.right, 300);
    EXPECT_LE(small.pages[0].target.bottom, 400);
    EXPECT_FALSE(small.pages[3].scaled); // the picture fits, moved inside
}

TEST(Layout, FillsWithThePapersColourAndRefusesWhatCannotBe)
{
    TVelDIB cream = Paper(400, 500, RGBColor(240, 230, 200));
    DrawText(cream, {60, 60, 340, 440}, {}, 2);
    const TContentBox c = FindContentBox(cream);
    TLayoutOptions options;
    options.marginMm = 25.4; // 100 pixels at 100 dpi
    const TLayoutPlan plan = PlanLayout({{400, 500, 100, c}}, options);
    const TVelDIB out = PlacePage(cream, plan.pages[0], plan.width, plan.height, LayoutFillColour(cream, options.fill));
    EXPECT_EQ(TColor(out.GetPixels(2, 2)), RGBColor(240, 230, 200));
    EXPECT_EQ(LayoutFillColour(cream, TLayoutFill::White), clWhite);

    EXPECT_THROW(PlanLayout({}, options), EVelDIBInvalidDIBPara);
    options.marginMm = -1;
    EXPECT_THROW(PlanLayout({{400, 500, 100, c}}, options), EVelDIBInvalidDIBPara);
    options.marginMm = 10;
    options.matchSize = false;
    EXPECT_THROW(PlanLayout({{400, 500, 100, c}}, options), EVelDIBInvalidDIBPara);
    EXPECT_THROW(PlanLayout({{0, 500, 100, c}}, TLayoutOptions{}), EVelDIBInvalidDIBPara);
    EXPECT_THROW(PlacePage(cream, plan.pages[0], 0, 10, clWhite), EVelDIBInvalidDIBPara);
    EXPECT_THROW(PlacePage(cream, plan.pages[0], 65536, 65536, clWhite), EOutOfResources);
    EXPECT_THROW(PlacePage(TVelDIB::Blank(8, 8, 8), plan.pages[0], 10, 10, clWhite), EVelDIBError);
}

TEST(Layout, PlacesRealPagesWithoutCuttingTheirInk)
{
    std::vector<TVelDIB> scans;
    std::vector<TLayoutPage> found;
    for (const char* name : {"leptonica/lucasta.047.jpg", "ocrmypdf/c02-22_page-image.jpg", "leptonica/cat.035.jpg",
                             "leptonica/pedante.079.jpg"}) {
        scans.push_back(testdata::LoadRealScan(name));
        found.push_back({scans.back().Width(), scans.back().Height(), 150, FindContentBox(scans.back())});
    }
    const TLayoutPlan plan = PlanLayout(found, TLayoutOptions{});
    for (std::size_t i = 0; i < scans.size(); ++i) {
        const TPagePlacement& pl = plan.pages[i];
        ASSERT_FALSE(pl.scaled) << i;
        const TVelDIB out = PlacePage(scans[i], pl, plan.width, plan.height, clWhite);
        const TRect ink = pl.source;
        EXPECT_TRUE(SameBlock(scans[i], ink, out, pl.target.left - ink.left, pl.target.top - ink.top)) << i;
    }
}

} // namespace
