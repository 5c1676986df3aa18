// The content's box on pages made in the test, where the drawing knows where
// every ink pixel of the content went, and what was added around it that is
// no content (specks, a surround's last strip, a gutter's shadow, a thumb,
// punched holes, a page number).
#include "ops/ContentBox.h"
#include "ops/SpreadSplit.h"

#include "support/RealScans.h"
#include "support/SyntheticPages.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

namespace
{

using namespace synth;

constexpr int kW = 1000, kH = 1400;
const TRect kBlock{130, 160, 870, 1240};

struct TMadePage {
    TVelDIB page;
    TRect content; // where the content's ink is
};

TMadePage TextOnly(std::uint32_t seed = 1)
{
    TMadePage m{Paper(kW, kH), {}};
    m.content = DrawText(m.page, kBlock, {}, seed).box;
    return m;
}

// A page number: three small digits centred under the block.
TRect DrawPageNumber(TVelDIB& p, int y)
{
    TExtent e;
    for (int i = 0; i < 3; ++i) {
        const int x = kW / 2 - 21 + 15 * i;
        e.Add(Fill(p, {x, y, x + 3, y + 16}, GrayColor(20)));
        e.Add(Fill(p, {x, y, x + 10, y + 3}, GrayColor(20)));
        e.Add(Fill(p, {x, y + 13, x + 10, y + 16}, GrayColor(20)));
    }
    return e.box;
}

void Specks(TVelDIB& p, int count, std::uint32_t seed, const TRect& avoid)
{
    std::mt19937 rng(seed);
    for (int i = 0; i < count;) {
        const int x = int(rng() % unsigned(kW - 4)), y = int(rng() % unsigned(kH - 4));
        if (x + 3 >= avoid.left - 40 && x <= avoid.right + 40 && y + 3 >= avoid.top - 40 && y <= avoid.bottom + 40)
            continue;
        Fill(p, {x, y, x + 1 + int(rng() % 3), y + 1 + int(rng() % 3)}, GrayColor(int(rng() % 60)));
        ++i;
    }
}

struct TBoxCase {
    std::string name;
    std::function<TMadePage()> make;
};

void PrintTo(const TBoxCase& c, std::ostream* os)
{
    *os << c.name;
}

class ContentBoxOfMadePages : public ::testing::TestWithParam<TBoxCase>
{
};

// The box holds every ink pixel of the content and reaches no further than
// the reduced copy's cell beyond it.
TEST_P(ContentBoxOfMadePages, IsTheContentsBoxAndNothingElse)
{
    const TMadePage m = GetParam().make();
    const TContentBox c = FindContentBox(m.page);
    ASSERT_FALSE(c.blank);
    EXPECT_LE(c.box.left, m.content.left);
    EXPECT_LE(c.box.top, m.content.top);
    EXPECT_GE(c.box.right, m.content.right);
    EXPECT_GE(c.box.bottom, m.content.bottom);
    const int slack = 2; // the page is reduced by 2: a cell of it
    EXPECT_GE(c.box.left, m.content.left - slack);
    EXPECT_GE(c.box.top, m.content.top - slack);
    EXPECT_LE(c.box.right, m.content.right + slack);
    EXPECT_LE(c.box.bottom, m.content.bottom + slack);
    EXPECT_FALSE(c.FullBleed());
    EXPECT_GT(c.confidence, 0.6);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ContentBoxOfMadePages,
    ::testing::Values(
        TBoxCase{"Text", [] { return TextOnly(); }},
        TBoxCase{"TextWithSpecksInTheMargins",
                 [] {
                     TMadePage m = TextOnly(2);
                     Specks(m.page, 60, 5, m.content);
                     return m;
                 }},
        // What a border cut leaves: a strip of the dark surround along the
        // left edge, a shadow toward the gutter at the right, the lines of
        // a page block along the bottom.
        TBoxCase{"TextWithSurroundRemains",
                 [] {
                     TMadePage m = TextOnly(3);
                     Fill(m.page, {0, 0, 18, kH}, GrayColor(30));
                     GutterShadow(m.page, kW + 10, 30, 0.7);
                     for (int y = kH - 30; y < kH - 4; y += 6)
                         Fill(m.page, {60, y, kW - 60, y + 2}, GrayColor(120));
                     return m;
                 }},
        TBoxCase{"TextWithAThumbAndPunchedHoles",
                 [] {
                     TMadePage m = TextOnly(4);
                     for (int y = kH - 140; y < kH; ++y) // a thumb from the bottom edge
                         Fill(m.page, {0, y, 60 + (y - kH + 140) / 3, y + 1}, RGBColor(200, 120, 110));
                     for (int cy : {350, 700, 1050}) // holes in the left margin
                         for (int y = cy - 14; y <= cy + 14; ++y) {
                             const int half = int(std::sqrt(196.0 - (y - cy) * (y - cy)));
                             Fill(m.page, {55 - half, y, 55 + half + 1, y + 1}, GrayColor(10));
                         }
                     return m;
                 }},
        // The edge of the page beneath, its line running on past the
        // text, with marks of the page block beyond it.
        TBoxCase{"TextBesideAPageEdgeLine",
                 [] {
                     TMadePage m = TextOnly(10);
                     Fill(m.page, {kW - 72, 0, kW - 69, kH}, GrayColor(40));
                     for (int y = 300; y < 1100; y += 90)
                         Fill(m.page, {kW - 50, y, kW - 40, y + 40}, GrayColor(30));
                     return m;
                 }},
        // A copy's edge: a dark band down the whole page, and the
        // copier's grey mottle beside the text short of it.
        TBoxCase{"TextBesideACopyEdge",
                 [] {
                     TMadePage m = TextOnly(11);
                     Fill(m.page, {kW - 60, 0, kW - 46, kH}, GrayColor(15));
                     std::mt19937 rng(4);
                     for (int y = 700; y < 1100; ++y)
                         for (int x = kBlock.right - 100; x < kBlock.right; ++x)
                             if (rng() % 3 == 0 && LumaAt(m.page, x, y) > 200)
                                 Fill(m.page, {x, y, x + 1, y + 1}, GrayColor(150));
                     return m;
                 }},
        // Letters of the facing page cut by the edge, beyond the gutter.
        TBoxCase{"TextBesideASliverOfTheFacingPage",
                 [] {
                     TMadePage m = TextOnly(12);
                     DrawText(m.page, {kW - 30, 200, kW + 400, 1250}, {}, 13);
                     return m;
                 }},
        // Both edges of a page block seen beside the text: a band with
        // the edges of the pages under it beyond, at either side.
        TBoxCase{"TextBetweenPageBlockEdges",
                 [] {
                     TMadePage m = TextOnly(14);
                     Fill(m.page, {86, 90, 96, 1310}, GrayColor(10));
                     Fill(m.page, {kW - 80, 70, kW - 72, 1330}, GrayColor(10));
                     for (int y = 120; y < 1280; y += 70) {
                         Fill(m.page, {40, y, 76, y + 45}, GrayColor(30));
                         Fill(m.page, {kW - 60, y + 20, kW - 30, y + 60}, GrayColor(30));
                     }
                     return m;
                 }},
        // Punched holes so close to the text that a gap between
        // letters is wider, and a finger's tip in the corner, lighter
        // than print.
        TBoxCase{"TextWithHolesCloseByAndAFinger",
                 [] {
                     TMadePage m = TextOnly(15);
                     for (int cy : {400, 900})
                         for (int y = cy - 15; y <= cy + 15; ++y) {
                             const int half = int(std::sqrt(225.0 - (y - cy) * (y - cy)));
                             Fill(m.page, {100 - half, y, 100 + half + 1, y + 1}, GrayColor(15));
                         }
                     for (int y = 1290; y < 1380; ++y)
                         Fill(m.page, {30 + (1380 - y) / 4, y, 100 - (1380 - y) / 6, y + 1}, RGBColor(225, 160, 150));
                     return m;
                 }},
        TBoxCase{"MangaPanels",
                 [] {
                     TMadePage m{Paper(kW, kH), {}};
                     m.content = DrawPanels(m.page, {90, 110, 910, 1290}, 9).box;
                     Specks(m.page, 30, 6, m.content);
                     return m;
                 }},
        TBoxCase{"PictureAndCaption",
                 [] {
                     TMadePage m{Paper(kW, kH), {}};
                     TExtent e;
                     e.Add(DrawPicture(m.page, {200, 300, 800, 800}, 3));
                     e.Add(DrawText(m.page, {200, 830, 800, 900}, {}, 8));
                     m.content = e.box;
                     return m;
                 }},
        TBoxCase{"VerticalTextOnCreamPaper",
                 [] {
                     TMadePage m{Paper(kW, kH, RGBColor(238, 228, 200)), {}};
                     TTextStyle v;
                     v.vertical = true;
                     v.pitch = 26;
                     m.content = DrawText(m.page, kBlock, v, 7).box;
                     AddNoise(m.page, 4, 3);
                     return m;
                 }}),
    [](const ::testing::TestParamInfo<TBoxCase>& info) { return info.param.name; });

TEST(ContentBox, PageNumbersCountOnlyWhenAskedButAreAlwaysKept)
{
    TMadePage m = TextOnly(5);
    const TRect number = DrawPageNumber(m.page, 1300);
    const TContentBox without = FindContentBox(m.page);
    EXPECT_EQ(without.box.bottom, m.content.bottom);
    ASSERT_EQ(without.marginMarks.size(), 1u);
    EXPECT_LE(without.marginMarks[0].top, number.top);
    EXPECT_GE(without.marginMarks[0].bottom, number.bottom);
    EXPECT_GE(without.inkBox.bottom, number.bottom);
    EXPECT_EQ(without.inkBox.top, without.box.top);

    TContentOptions with;
    with.pageNumbers = true;
    const TContentBox counted = FindContentBox(m.page, with);
    EXPECT_GE(counted.box.bottom, number.bottom);
    EXPECT_LE(counted.box.bottom, number.bottom + 4);

    // A running head at the top is such a line too.
    TMadePage head = TextOnly(6);
    const TRect top = DrawText(head.page, {130, 80, 600, 100}, {}, 9).box;
    const TContentBox h = FindContentBox(head.page);
    EXPECT_EQ(h.box.top, head.content.top);
    ASSERT_EQ(h.marginMarks.size(), 1u);
    EXPECT_LE(h.inkBox.top, top.top);
}

TEST(ContentBox, ArtToTheEdgeReachesTheEdge)
{
    // A picture bleeding off the left and top edges, text beside it.
    TVelDIB page = Paper(kW, kH);
    DrawPicture(page, {0, 0, 620, 700}, 2);
    DrawText(page, {130, 760, 870, 1240}, {}, 3);
    const TContentBox c = FindContentBox(page);
    EXPECT_TRUE(c.touches[0]);
    EXPECT_FALSE(c.touches[1]);
    EXPECT_TRUE(c.touches[2]);
    EXPECT_FALSE(c.touches[3]);
    EXPECT_TRUE(c.FullBleed());
    EXPECT_EQ(c.box.left, 0);
    EXPECT_EQ(c.box.top, 0);
    // Lines of text cut by the page's edge: their cut letters are content,
    // not remains along the edge.
    TVelDIB cut = Paper(kW, kH);
    DrawText(cut, {20, 160, 870, 1240}, {}, 4);
    for (int y = 164; y < 1220; y += 22) // the last letter of a word before each line, cut
        Fill(cut, {0, y, 5, y + 9}, GrayColor(25));
    const TContentBox text = FindContentBox(cut);
    EXPECT_EQ(text.box.left, 0);
    EXPECT_TRUE(text.touches[0]);
    // A dark picture filling the page: all of it content.
    const TContentBox dark = FindContentBox(Paper(300, 400, GrayColor(30)));
    EXPECT_EQ(dark.box, (TRect{0, 0, 300, 400}));
    EXPECT_TRUE(dark.FullBleed());
}

// What lies beside the text and is print: art printed to the edge beside a
// gutter-wide gap, a panel bleeding off the top and side with its frame
// running from the top edge, a rule as long as the text, notes in the
// margin.  The box holds all of it.
TEST(ContentBox, PrintBesideTheTextStays)
{
    struct {
        const char* name;
        std::function<void(TVelDIB&, TExtent&)> draw;
    } cases[] = {
        {"art to the edge",
         [](TVelDIB& p, TExtent& e) {
             e.Add(DrawText(p, {130, 160, 640, 1240}, {}, 21));
             e.Add(DrawPicture(p, {700, 0, kW, 900}, 22));
             DrawTone(p, {700, 0, kW, 900}, 7, 2.0);
         }},
        {"narrow art to the edge",
         [](TVelDIB& p, TExtent& e) {
             e.Add(DrawText(p, {130, 160, 780, 1240}, {}, 23));
             e.Add(DrawPicture(p, {kW - 140, 300, kW, 1000}, 24));
             DrawTone(p, {kW - 140, 300, kW, 1000}, 7, 2.0);
         }},
        {"panel bleeding off the top and the side",
         [](TVelDIB& p, TExtent& e) {
             e.Add(DrawPanels(p, {90, 110, 620, 1290}, 25));
             e.Add(Fill(p, {680, 0, 684, 700}, clBlack));
             e.Add(Fill(p, {680, 696, kW, 700}, clBlack));
             DrawTone(p, {690, 0, kW, 690}, 6, 1.6);
             for (int x = 700; x < kW; x += 9)
                 Fill(p, {x, 40, x + 2, 650}, GrayColor(40));
         }},
        {"a rule beside the text",
         [](TVelDIB& p, TExtent& e) {
             e.Add(DrawText(p, kBlock, {}, 26));
             e.Add(Fill(p, {kBlock.right + 40, kBlock.top, kBlock.right + 43, kBlock.bottom}, clBlack));
         }},
        {"notes in the margin",
         [](TVelDIB& p, TExtent& e) {
             e.Add(DrawText(p, kBlock, {}, 27));
             for (int y : {300, 700, 1000})
                 e.Add(DrawText(p, {kBlock.right + 12, y, kBlock.right + 90, y + 60}, {}, 28 + y));
         }},
    };
    for (const auto& c : cases) {
        TVelDIB page = Paper(kW, kH);
        TExtent ink;
        c.draw(page, ink);
        const TContentBox box = FindContentBox(page);
        EXPECT_LE(box.box.left, ink.box.left) << c.name;
        EXPECT_LE(box.box.top, ink.box.top) << c.name;
        EXPECT_GE(box.box.right, ink.box.right) << c.name;
        EXPECT_GE(box.box.bottom, ink.box.bottom) << c.name;
    }
}

// The pages of a turned spread, split at its gutter: the shadow's core and
// the line where the slanted cut meets it run along each page's inner edge,
// where the text's lines end.  The text is the box, not art to the edge.
TEST(ContentBox, PagesOfASplitSpreadEndAtTheirText)
{
    for (double turn : {-1.0, 1.0}) {
        TVelDIB left = Paper(700, 1000, RGBColor(245, 240, 225)), right = Paper(700, 1000, RGBColor(245, 240, 225));
        DrawText(left, {90, 100, 660, 880}, {}, 1);
        DrawText(right, {40, 110, 610, 890}, {}, 2);
        TVelDIB spread = CurlTowardGutter(SideBySide(left, right), 700, 180, 0.6, 20);
        GutterShadow(spread, 700, 35, 0.6);
        AddNoise(spread, 4, 3);
        spread = TurnOnSurround(spread, turn, 0, RGBColor(245, 240, 225));
        const TSpreadGutter g = DetectSpread(spread);
        ASSERT_TRUE(g.isSpread) << turn;
        const auto [l, r] = SplitSpread(spread, g);
        const TContentBox cl = FindContentBox(l), cr = FindContentBox(r);
        EXPECT_FALSE(cl.FullBleed()) << turn;
        EXPECT_FALSE(cr.FullBleed()) << turn;
        EXPECT_LT(cl.box.right, l.Width() - 5) << turn;
        EXPECT_GT(cr.box.left, 5) << turn;
        EXPECT_NEAR(cl.box.Height(), 780, 40) << turn;
        EXPECT_NEAR(cr.box.Height(), 780, 40) << turn;
    }
}

TEST(ContentBox, APageOfSpecksIsBlank)
{
    TVelDIB page = Paper(kW, kH);
    Specks(page, 80, 8, {-100, -100, -100, -100});
    const TContentBox c = FindContentBox(page);
    EXPECT_TRUE(c.blank);
    EXPECT_EQ(c.box.Width(), 0);
    EXPECT_TRUE(FindContentBox(Paper(kW, kH)).blank);
    EXPECT_THROW(FindContentBox(TVelDIB::Blank(8, 8, 8)), EVelDIBError);
}

TEST(ContentBox, OfRealPagesHoldsTheirPrint)
{
    // Boxes drawn by eye round the print of real scans (text and its
    // running head, the drawing and its caption), and the pixel bounds that
    // the box may not pass on the way out (the paper's edge, a speck).
    const struct {
        const char* scan;
        TRect print; // the box must hold this
        TRect outer; // and lie within this
        TRect kept;  // and the ink box hold this
    } scans[] = {
        // Clean text; its running head is a margin mark, a speck above it
        // is dropped.
        {"leptonica/lucasta.047.jpg", {40, 185, 890, 1695}, {20, 165, 910, 1720}, {40, 110, 890, 1695}},
        // A drawing, its caption and text; the paper's edges round it.
        {"ocrmypdf/c02-22_page-image.jpg", {50, 20, 765, 960}, {30, 5, 785, 975}, {50, 20, 765, 960}},
        // A catalogue page beside a gutter's shadow at the left.
        {"leptonica/cat.035.jpg", {80, 145, 930, 1930}, {60, 30, 950, 1950}, {80, 145, 930, 1930}},
        // Two columns and the page number; marks of the scanner along the
        // left edge, black corners at the bottom left and a clipped column of
        // the facing page at the right stay out.
        {"leptonica/shearer.148.png", {140, 130, 2120, 2750}, {100, 100, 2150, 2790}, {140, 130, 2120, 2750}},
        // A finger at the bottom left, a library stamp and grey page edges.
        {"leptonica/amoris.2.150.jpg", {225, 120, 760, 980}, {180, 60, 800, 1030}, {225, 120, 760, 980}},
        // A spread on a black ground, turned: the edges of both page blocks
        // run along its sides, outside the text of either page.
        {"leptonica/binding-example.45.jpg", {130, 50, 605, 415}, {105, 0, 640, 440}, {130, 50, 605, 415}},
        // A water stain at the bottom left, shaded page edges.
        {"leptonica/1555.007.jpg", {40, 50, 790, 1345}, {10, 20, 820, 1390}, {40, 50, 790, 1345}},
    };
    for (const auto& s : scans) {
        const TContentBox c = FindContentBox(testdata::LoadRealScan(s.scan));
        EXPECT_LE(c.box.left, s.print.left) << s.scan;
        EXPECT_LE(c.box.top, s.print.top) << s.scan;
        EXPECT_GE(c.box.right, s.print.right) << s.scan;
        EXPECT_GE(c.box.bottom, s.print.bottom) << s.scan;
        EXPECT_GE(c.box.left, s.outer.left) << s.scan;
        EXPECT_GE(c.box.top, s.outer.top) << s.scan;
        EXPECT_LE(c.box.right, s.outer.right) << s.scan;
        EXPECT_LE(c.box.bottom, s.outer.bottom) << s.scan;
        EXPECT_LE(c.inkBox.left, s.kept.left) << s.scan;
        EXPECT_LE(c.inkBox.top, s.kept.top) << s.scan;
        EXPECT_GE(c.inkBox.right, s.kept.right) << s.scan;
        EXPECT_GE(c.inkBox.bottom, s.kept.bottom) << s.scan;
        EXPECT_FALSE(c.FullBleed()) << s.scan;
    }
}

} // namespace
