/*
 * Tests text drawing into a page box: where the lines of a box start, how entered text is trimmed,
 * and how PlaceTextLines picks direction, font name, glyph size and text colour. A box wider than
 * it is tall gets horizontal lines and a font name without "@"; any other box gets vertical
 * columns and the "@" name. InkIn and InkBox measure the result against the background, and
 * SaveForLooking writes pages as PNG files when KORVANE_RENDER_DIR is set.
 */
#include "ops/TextPlacement.h"

#include "PageFixtures.h"

#include "support/TestData.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <cstdlib>

using namespace pagetest;

namespace
{

// Pixels of r that differ from colour.
int InkIn(const TVelDIB& p, const TRect& r, TColor paper)
{
    // The rectangle is clipped to the page first, so a test may pass a box reaching past an edge.
    int n = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, p.Height()); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, p.Width()); ++x)
            n += TColor(p.GetPixels(x, y)) != paper;
    return n;
}

// Bounding box of the pixels that differ from paper (right/bottom exclusive).
TRect InkBox(const TVelDIB& p, TColor paper)
{
    // Starts inverted, so the first ink pixel sets every side; a page with no ink keeps left >
    // right and top > bottom.
    TRect b{p.Width(), p.Height(), 0, 0};
    for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x)
            if (TColor(p.GetPixels(x, y)) != paper) {
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x + 1);
                b.bottom = std::max(b.bottom, y + 1);
            }
    return b;
}

// Writes the page as PNG into KORVANE_RENDER_DIR when that is set.
void SaveForLooking(const TVelDIB& page, const char* name)
{
    // Without the variable nothing is written, so ordinary test runs leave no files.
    const char* dir = std::getenv("KORVANE_RENDER_DIR");
    if (!dir)
        return;
    QImage out(page.Width(), page.Height(), QImage::Format_RGB32);
    for (int y = 0; y < page.Height(); ++y)
        for (int x = 0; x < page.Width(); ++x) {
            const TColor c = TColor(page.GetPixels(x, y));
            out.setPixel(x, y, qRgb(RedOf(c), GreenOf(c), BlueOf(c)));
        }
    // The save result is not checked; a failed write does not fail the test.
    out.save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name)));
}

TFontSpec Gothic(int height)
{
    TFontSpec f;
    f.name = QStringLiteral("ＭＳ ゴシック");
    f.height = height;
    return f;
}

} // namespace

// Lines share the spare height in whole-pixel steps and the last is pinned to the bottom. For
// 13-pixel lines in a 60-pixel box, 60 - 13 = 47 spare pixels; with five lines the step is 47 / 4
// = 11, giving 20, 31, 42, 53, and then 80 - 13 = 67 for the last line rather than 64.
TEST(HorizontalLineOrigins, LinesSpreadWithTheLastAtTheBottom)
{
    const TRect box{10, 20, 200, 80}; // 60 high
    EXPECT_EQ(HorizontalLineOrigins(box, 3, 13), (std::vector<TPoint>{{10, 20}, {10, 43}, {10, 67}}));
    EXPECT_EQ(HorizontalLineOrigins(box, 2, 13), (std::vector<TPoint>{{10, 20}, {10, 67}}));
    EXPECT_EQ(HorizontalLineOrigins(box, 1, 60), (std::vector<TPoint>{{10, 20}}));
    EXPECT_EQ(HorizontalLineOrigins(box, 5, 13),
              (std::vector<TPoint>{{10, 20}, {10, 31}, {10, 42}, {10, 53}, {10, 67}}));
}

TEST(TextEntry, TrimsBlanksAndControlsButNotIdeographicSpace)
{
    // Blanks and line breaks at either end go, but U+3000 at the ends and the inner line break
    // stay.
    EXPECT_EQ(TrimEnteredText(QStringLiteral(" \t\r\n\u3000あ\r\nい\u3000\r\n ")),
              QStringLiteral("\u3000あ\r\nい\u3000"));
    EXPECT_EQ(TrimEnteredText(QStringLiteral("\r\n")), QString());
    // Points become pixels at about four thirds: 10 → 13, 9 → 12, 12 → 16.
    EXPECT_EQ(FontPointsToPixels(10), 13);
    EXPECT_EQ(FontPointsToPixels(9), 12);
    EXPECT_EQ(FontPointsToPixels(12), 16);
}

TEST(PlaceTextLines, OneHorizontalLineFillsTheBoxHeight)
{
    TVelDIB page = Page(400, 200, GrayColor(200));
    TFontSpec font = Gothic(13);
    // A 300 x 100 box is wider than tall, so the line is horizontal and the "@" must be dropped.
    font.name = QStringLiteral("@ＭＳ ゴシック");
    ASSERT_TRUE(PlaceTextLines(page, TRect{50, 40, 350, 140}, QStringLiteral("あいう"), font, GrayColor(200)));
    EXPECT_EQ(font.name, QStringLiteral("ＭＳ ゴシック")); // the "@" is gone
    EXPECT_EQ(font.height, 13);                            // the one-line height does not persist
    EXPECT_EQ(font.color, clBlack);
    const TRect ink = InkBox(page, GrayColor(200));
    EXPECT_GE(ink.top, 40);
    EXPECT_LE(ink.bottom, 140);
    EXPECT_GE(ink.left, 50);
    // With one line, the glyph cell follows the 100-pixel box height, not the font's 13.
    EXPECT_GT(ink.Height(), 60); // glyphs of a 100-pixel cell
    EXPECT_GT(ink.Width(), 200); // three of them
}

TEST(PlaceTextLines, TextColourContrastsWithTheBackground)
{
    struct Case {
        TColor background;
        TColor text;
    };
    // Gray 129 and gray 128 sit on either side of the switch from black text to white; pure blue
    // counts as dark.
    for (const Case c :
         {Case{GrayColor(129), clBlack}, Case{GrayColor(128), clWhite}, Case{RGBColor(0, 0, 255), clWhite}}) {
        TVelDIB page = Page(120, 40, c.background);
        TFontSpec font = Gothic(20);
        ASSERT_TRUE(PlaceTextLines(page, TRect{0, 0, 120, 30}, QStringLiteral("木"), font, c.background));
        EXPECT_EQ(font.color, c.text);
        int textPixels = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 120; ++x)
                textPixels += TColor(page.GetPixels(x, y)) == c.text;
        EXPECT_GT(textPixels, 20);
    }
}

TEST(PlaceTextLines, EmptyBoxDrawsNothingButAdjustsTheFontName)
{
    TVelDIB page = Page(50, 50);
    const TVelDIB before = page;
    TFontSpec font = Gothic(13);
    // A zero-width box counts as taller than wide, so "@" is added even though nothing is drawn;
    // the zero-height box below removes it.
    EXPECT_FALSE(PlaceTextLines(page, TRect{10, 10, 10, 40}, QStringLiteral("あ"), font, clWhite));
    EXPECT_EQ(font.name, QStringLiteral("@ＭＳ ゴシック"));
    EXPECT_FALSE(PlaceTextLines(page, TRect{10, 10, 40, 10}, QStringLiteral("あ"), font, clWhite));
    EXPECT_EQ(font.name, QStringLiteral("ＭＳ ゴシック"));
    // Nothing was written, so the page still shares its storage with the copy.
    EXPECT_TRUE(page.SharesStoreWith(before));
}

TEST(PlaceTextLines, OneVerticalLineFillsTheBoxWidthTopDown)
{
    TVelDIB page = Page(300, 400);
    TFontSpec font = Gothic(13);
    ASSERT_TRUE(PlaceTextLines(page, TRect{100, 20, 200, 320}, QStringLiteral("あいう"), font, clWhite));
    EXPECT_EQ(font.name, QStringLiteral("@ＭＳ ゴシック"));
    const TRect ink = InkBox(page, clWhite);
    EXPECT_GE(ink.left, 100);
    EXPECT_LE(ink.right, 200);
    EXPECT_GT(ink.Width(), 60);
    // One character per 100-row cell, from the top of the box.
    for (int k = 0; k < 3; ++k)
        EXPECT_GT(InkIn(page, TRect{100, 20 + 100 * k, 200, 120 + 100 * k}, clWhite), 200) << k;
    // The rows below the box must stay untouched even though three 100-row cells fill the box
    // exactly.
    EXPECT_EQ(InkIn(page, TRect{0, 320, 300, 400}, clWhite), 0);
}

TEST(PlaceTextLines, VerticalColumnsRunRightToLeft)
{
    TVelDIB page = Page(300, 300);
    TFontSpec font = Gothic(40);
    const QString text = QStringLiteral("あ\r\nいいいい");
    // Box 200 wide: the first column takes the rightmost 40 pixels, and the second, being the
    // last, is pinned to the left edge.
    ASSERT_TRUE(PlaceTextLines(page, TRect{50, 20, 250, 290}, text, font, clWhite));
    // Line 1 in the rightmost 40 columns, one character long; line 2 at the left edge, four long.
    EXPECT_GT(InkIn(page, TRect{210, 20, 250, 60}, clWhite), 50);
    EXPECT_EQ(InkIn(page, TRect{210, 60, 250, 300}, clWhite), 0);
    for (int k = 0; k < 4; ++k)
        EXPECT_GT(InkIn(page, TRect{50, 20 + 40 * k, 90, 60 + 40 * k}, clWhite), 50) << k;
    // The gap between the two columns must stay blank.
    EXPECT_EQ(InkIn(page, TRect{90, 0, 210, 300}, clWhite), 0);
}

TEST(PlaceTextLines, VerticalGlyphsStandUpright)
{
    // The same character written horizontally and vertically in a 100-pixel
    // cell must cover nearly the same pixels; a glyph lying on its side would not.
    const QString ch = QStringLiteral("ト");
    TVelDIB across = Page(101, 100);
    TFontSpec font = Gothic(13);
    // A 101 x 100 box is wider than tall and draws horizontally; the 100 x 100 box below is square
    // and draws vertically.
    ASSERT_TRUE(PlaceTextLines(across, TRect{0, 0, 101, 100}, ch, font, clWhite));
    TVelDIB down = Page(101, 100);
    ASSERT_TRUE(PlaceTextLines(down, TRect{0, 0, 100, 100}, ch, font, clWhite));
    SaveForLooking(across, "upright_across.png");
    SaveForLooking(down, "upright_down.png");
    // Share of one glyph's ink lying within 3 pixels of the other's ink;
    // `turn` compares against the vertical rendering turned a quarter.
    auto ink = [](const TVelDIB& p, int x, int y) {
        // Anything outside the 100 x 100 area counts as no ink, so neighbourhood probes may run
        // off the edge.
        return x >= 0 && y >= 0 && x < 100 && y < 100 && TColor(p.GetPixels(x, y)) != clWhite;
    };
    auto near = [&](const TVelDIB& p, int x, int y, bool turn) {
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const int u = x + dx, v = y + dy;
                // With turn set, (u, v) is read from (99 - v, u) of the vertical drawing, a
                // quarter turn of it.
                if (turn ? ink(p, 99 - v, u) : ink(p, u, v))
                    return true;
            }
        return false;
    };
    auto match = [&](bool turn) {
        int total = 0, hit = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                if (ink(across, x, y)) {
                    ++total;
                    hit += near(down, x, y, turn);
                }
        return double(hit) / std::max(total, 1);
    };
    // An upright vertical glyph matches the horizontal one closely; the turned comparison must
    // score at least 0.2 lower.
    const double upright = match(false), lying = match(true);
    EXPECT_GT(upright, 0.85);
    EXPECT_LT(lying, upright - 0.2);
}

TEST(DrawVerticalText, UntouchedPixelsSurviveTheTwoTurns)
{
    // Each pixel gets a colour made from its coordinates, so any pixel that changes shows up as a
    // mismatch.
    TVelDIB page = PageOf(37, 23, [](int x, int y) { return RGBColor(x * 5, y * 9, (x + y) & 0xFF); });
    const TVelDIB before = page;
    TFontSpec font = Gothic(10);
    font.name = QStringLiteral("@ＭＳ ゴシック");
    DrawVerticalText(page, TRect{20, 2, 30, 20}, clWhite, font, QStringLiteral("a"));
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            if (x < 20 || x >= 30 || y < 2 || y >= 12) {
                ASSERT_EQ(page.GetPixels(x, y), before.GetPixels(x, y)) << x << "," << y;
            }
}

// Writes a horizontal and a vertical Japanese text box onto a real scan when
// KORVANE_RENDER_DIR names a folder, for looking at the result.
TEST(PlaceTextLines, RenderOnARealPage)
{
    const char* dir = std::getenv("KORVANE_RENDER_DIR");
    if (!dir)
        GTEST_SKIP() << "set KORVANE_RENDER_DIR to write the rendered pages";
    // Needs the test data scan; a missing file fails rather than skips.
    QImage scan(testdata::RealScan("leptonica/cat.035.jpg"));
    ASSERT_FALSE(scan.isNull());
    scan = scan.convertToFormat(QImage::Format_RGB32);
    TVelDIB page = PageOf(scan.width(), scan.height(), [&](int x, int y) {
        const QRgb c = scan.pixel(x, y);
        return RGBColor(qRed(c), qGreen(c), qBlue(c));
    });
    TFontSpec font;
    font.height = 40;
    const int W = page.Width();
    const TRect vbox{W - 400, 80, W - 60, 900};
    // The background is sampled from the box's top-left pixel, so the text colour adapts to the
    // scan.
    ASSERT_TRUE(PlaceTextLines(page, vbox, QStringLiteral("吾輩は猫である。\r\n名前はまだ無い。\r\nどこで生れたか"),
                               font, TColor(page.GetPixels(vbox.left, vbox.top))));
    const TRect hbox{60, 80, 640, 260};
    ASSERT_TRUE(PlaceTextLines(page, hbox, QStringLiteral("横書きの一行目「ABC」\r\n二行目、ーー〜。\r\n三行目です"),
                               font, TColor(page.GetPixels(hbox.left, hbox.top))));
    const TRect one{60, 320, 160, 900};
    // A dark gray background makes the contrast rule choose white text for this vertical line.
    ASSERT_TRUE(PlaceTextLines(page, one, QStringLiteral("縦一行ー。"), font, GrayColor(40)));
    SaveForLooking(page, "text_on_page.png");
}
