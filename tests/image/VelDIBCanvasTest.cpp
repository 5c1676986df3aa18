// The drawing surface: clipped fills and copies, text cells and the
// sideways glyphs of "@" fonts.
#include "image/VelDIBCanvas.h"
#include "image/BmpTestUtil.h"

#include <gtest/gtest.h>

#include <QFontDatabase>

using namespace bmptest;

namespace
{

constexpr TColor kPaper = 0x808080;

TVelDIB Paper(int w, int h)
{
    TVelDIB d = TVelDIB::Blank(w, h, 24);
    TVelDIBCanvas c(d);
    c.BrushColor = kPaper;
    c.FillRect({0, 0, w, h});
    return d;
}

// Pixels of colour c as a set of rectangles' worth: the bounding box of
// everything that is not `except`.
TRect InkBox(const TVelDIB& d, TColor except1, TColor except2)
{
    TRect box{d.Width(), d.Height(), 0, 0};
    for (int y = 0; y < d.Height(); ++y)
        for (int x = 0; x < d.Width(); ++x) {
            const TColor c = TColor(d.GetPixels(x, y));
            if (c == except1 || c == except2)
                continue;
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x + 1);
            box.bottom = std::max(box.bottom, y + 1);
        }
    return box;
}

TRect BoxOf(const TVelDIB& d, TColor c)
{
    TRect box{d.Width(), d.Height(), 0, 0};
    for (int y = 0; y < d.Height(); ++y)
        for (int x = 0; x < d.Width(); ++x)
            if (TColor(d.GetPixels(x, y)) == c) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    return box;
}

} // namespace

TEST(VelDIBCanvas, FillIsClippedToTheImage)
{
    const struct {
        TRect fill;
        TRect painted; // empty when nothing is painted
    } cases[] = {
        {{1, 1, 3, 4}, {1, 1, 3, 4}},
        {{-5, -5, 2, 2}, {0, 0, 2, 2}},
        {{4, 3, 100, 100}, {4, 3, 6, 5}},
        {{3, 3, 3, 5}, {}},
        {{5, 4, 2, 1}, {}},
        {{6, 0, 9, 5}, {}},
    };
    for (const auto& c : cases) {
        TVelDIB d = Paper(6, 5);
        TVelDIBCanvas canvas(d);
        canvas.BrushColor = RGBColor(1, 2, 3);
        canvas.FillRect(c.fill);
        const TRect got = BoxOf(d, RGBColor(1, 2, 3));
        if (c.painted.Width() <= 0) {
            EXPECT_EQ(got.Width(), -6) << c.fill.left; // nothing painted
            continue;
        }
        EXPECT_EQ(got, c.painted);
        int count = 0;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x)
                count += d.GetPixels(x, y) == int(RGBColor(1, 2, 3));
        EXPECT_EQ(count, c.painted.Width() * c.painted.Height());
    }
}

TEST(VelDIBCanvas, CopyTakesExactPixelsAndLeavesTheUncoveredPart)
{
    TVelDIB src = TVelDIB::Blank(4, 3, 24);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            src.SetPixels(x, y, int(RGBColor(10 * x + 1, 10 * y + 1, 7)));
    const struct {
        TRect dst, from;
    } cases[] = {
        {{1, 1, 3, 3}, {0, 0, 2, 2}},
        {{0, 0, 4, 4}, {2, 1, 6, 5}},     // source rectangle runs past the source image
        {{-1, -1, 2, 2}, {-1, -1, 2, 2}}, // both start outside
        {{4, 3, 8, 6}, {0, 0, 4, 3}},     // destination runs past this image
    };
    for (const auto& c : cases) {
        TVelDIB dst = Paper(6, 5);
        TVelDIBCanvas canvas(dst);
        canvas.CopyRect(c.dst, src, c.from);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                const int sx = x - c.dst.left + c.from.left, sy = y - c.dst.top + c.from.top;
                const bool inDst = x >= c.dst.left && x < c.dst.right && y >= c.dst.top && y < c.dst.bottom;
                const bool inSrc = sx >= 0 && sx < 4 && sy >= 0 && sy < 3;
                const int expect = inDst && inSrc ? src.GetPixels(sx, sy) : int(kPaper);
                ASSERT_EQ(dst.GetPixels(x, y), expect) << x << "," << y << " case " << c.dst.left;
            }
    }
}

TEST(VelDIBCanvas, OverlappingCopyWithinOneImageUsesTheOldPixels)
{
    TVelDIB d = TVelDIB::Blank(5, 1, 24);
    for (int x = 0; x < 5; ++x)
        d.SetPixels(x, 0, x + 1);
    TVelDIB shared = d;
    TVelDIBCanvas canvas(d);
    canvas.CopyRect({1, 0, 5, 1}, d, {0, 0, 4, 1});
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(d.GetPixels(x, 0), x == 0 ? 1 : x);
    EXPECT_EQ(shared.GetPixels(4, 0), 5); // the other owner of the store is untouched
}

TEST(VelDIBCanvas, OnlyUncompressed24BitImagesGetACanvas)
{
    TVelDIB d = TVelDIB::Blank(2, 2, 8);
    try {
        TVelDIBCanvas c(d);
        ADD_FAILURE();
    } catch (const EVelDIBCanvasFailed& e) {
        EXPECT_STREQ(e.what(), "TVelDIBCanvas.Create: Cannot Create Canvas");
    }
}

TEST(VelDIBCanvas, TextCellStartsAtTheGivenTopLeftOnAnOpaqueBackground)
{
    TVelDIB d = Paper(120, 60);
    TVelDIBCanvas c(d);
    c.BrushColor = clWhite;
    c.Font.name = QStringLiteral("ＭＳ 明朝");
    c.Font.height = 20;
    c.Font.color = clBlack;
    const QString text = QStringLiteral("国語ABC");
    const int w = c.TextWidth(text);
    ASSERT_GT(w, 40);
    c.TextOut(10, 25, text);
    // The background cell is exactly [10, 10 + w) x [25, 45).
    const TRect cell = InkBox(d, kPaper, kPaper);
    EXPECT_EQ(cell, (TRect{10, 25, 10 + w, 45}));
    EXPECT_EQ(TColor(d.GetPixels(10, 25)), clWhite);
    const TRect ink = InkBox(d, kPaper, clWhite);
    EXPECT_GE(ink.left, 10);
    EXPECT_GE(ink.top, 25);
    EXPECT_LE(ink.bottom, 45);
    EXPECT_GT(ink.Width(), w / 2);
    EXPECT_GT(ink.Height(), 8);

    // A cell reaching past the image is clipped, never wraps.
    c.TextOut(100, 50, text);
    EXPECT_EQ(TColor(d.GetPixels(0, 59)), kPaper);
    for (int y = 50; y < 60; ++y)
        for (int x = 100; x < 120; ++x)
            ASSERT_NE(TColor(d.GetPixels(x, y)), kPaper) << x << "," << y;
}

TEST(VelDIBCanvas, AtFontsLayEachCharacterOnItsSideInASquareCell)
{
    // "└": a stroke down from the top centre and one right from the centre.
    // Turned a quarter counter-clockwise its ink lies in the left and top
    // halves of the cell; upright it lies in the top and right halves.
    const auto render = [](const QString& font, const QString& text, int* width) {
        TVelDIB d = Paper(130, 50);
        TVelDIBCanvas c(d);
        c.BrushColor = clWhite;
        c.Font.name = font;
        c.Font.height = 40;
        *width = c.TextWidth(text);
        c.TextOut(5, 5, text);
        return d;
    };
    int w = 0;
    const TVelDIB upright = render(QStringLiteral("ＭＳ ゴシック"), QStringLiteral("└"), &w);
    const TRect up = InkBox(upright, kPaper, clWhite);
    EXPECT_GT(up.left, 5 + 12);
    EXPECT_LT(up.bottom, 5 + 32);

    const TVelDIB side = render(QStringLiteral("@ＭＳ ゴシック"), QStringLiteral("└└"), &w);
    EXPECT_EQ(w, 80); // one square cell of the font height per character
    EXPECT_EQ(InkBox(side, kPaper, kPaper), (TRect{5, 5, 85, 45}));
    for (const int cell : {0, 1}) {
        TVelDIB one = Paper(130, 50);
        TVelDIBCanvas c(one);
        c.CopyRect({5 + 40 * cell, 5, 45 + 40 * cell, 45}, side, {5 + 40 * cell, 5, 45 + 40 * cell, 45});
        const TRect ink = InkBox(one, kPaper, clWhite);
        EXPECT_LT(ink.right, 5 + 40 * cell + 28) << cell; // nothing in the right part of the cell
        EXPECT_LT(ink.bottom, 5 + 28) << cell;            // nothing in the bottom part
        EXPECT_GT(ink.Height(), 12) << cell;
    }
}

TEST(VelDIBCanvas, WindowsJapaneseNamesResolveToInstalledFamilies)
{
    const struct {
        const char* name;
        const char* kind; // "Mincho" / "Gothic" / "Serif" / "Sans"
    } cases[] = {
        {"ＭＳ 明朝", "Mincho"},     {"@ＭＳ 明朝", "Mincho"},      {"ＭＳ Ｐ明朝", "Mincho"},
        {"ＭＳ ゴシック", "Gothic"}, {"ＭＳ Ｐゴシック", "Gothic"},
    };
    for (const auto& c : cases) {
        const QString family = ResolveFontFamily(QString::fromUtf8(c.name));
        EXPECT_TRUE(QFontDatabase::hasFamily(family)) << c.name << " -> " << family.toStdString();
        const bool mincho = std::string(c.kind) == "Mincho";
        EXPECT_TRUE(family.contains(mincho ? QStringLiteral("Mincho") : QStringLiteral("Gothic")) ||
                    family.contains(mincho ? QStringLiteral("Serif") : QStringLiteral("Sans")))
            << c.name << " -> " << family.toStdString();
    }
    EXPECT_EQ(ResolveFontFamily(QStringLiteral("ＭＳ Ｐ明朝")), QStringLiteral("IPAPMincho"));
    EXPECT_EQ(ResolveFontFamily(QStringLiteral("IPAGothic")), QStringLiteral("IPAGothic"));
}

TEST(VelDIBCanvas, AtFontsTurnLongMarksWithTheLine)
{
    // Before the image is turned back: a character stroke that will stand
    // upright lies across the cell (tall ink), a long mark that runs along the
    // column lies along it (wide ink).
    const struct {
        const char* text;
        bool tall;
    } cases[] = {{"一", true}, {"ー", false}, {"〜", false}};
    for (const auto& c : cases) {
        TVelDIB d = Paper(60, 60);
        TVelDIBCanvas canvas(d);
        canvas.BrushColor = clWhite;
        canvas.Font.name = QStringLiteral("@ＭＳ 明朝");
        canvas.Font.height = 48;
        canvas.TextOut(6, 6, QString::fromUtf8(c.text));
        const TRect ink = InkBox(d, kPaper, clWhite);
        EXPECT_EQ(ink.Height() > ink.Width(), c.tall) << c.text << " " << ink.Width() << "x" << ink.Height();
    }
}
