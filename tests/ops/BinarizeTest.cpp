// Black and white: the methods on pages whose ink is known, the contest's
// measures (and the DIBCO images, where they are), and the tones a manga page
// keeps with keepTones.
#include "ops/Binarize.h"

#include "image/ImageFiles.h"
#include "ops/PageFixtures.h"
#include "support/BinarizationScore.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace
{

using Mask = std::vector<std::uint8_t>;

TEST(BinarizationScore, MeasuresAsTheContestDefinesThem)
{
    // 16 x 16 ground truth: a 4 x 4 square at (2..5, 2..5); one 8 x 8 block
    // holds ink and paper, so NUBN = 1
    const int W = 16, H = 16;
    Mask truth(W * H, 0);
    for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 6; ++x)
            truth[std::size_t(y * W + x)] = 1;
    // a speck far from the square: its 24 neighbours all differ from it
    Mask speck = truth;
    speck[12 * W + 12] = 1;
    const binscore::TScore s = binscore::Score(speck, truth, W, H);
    EXPECT_NEAR(s.drd, 1.0, 1e-9);
    EXPECT_NEAR(s.fMeasure, 100.0 * 32.0 / 33.0, 1e-9);
    EXPECT_NEAR(s.psnr, 10.0 * std::log10(256.0), 1e-9);
    // the square's corner missing: only its 8 ink neighbours in the 5 x 5
    // window differ from the paper it became, weighed by 1 / distance
    Mask corner = truth;
    corner[2 * W + 2] = 0;
    double all = 0, differing = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            if (!dx && !dy)
                continue;
            const double w = 1.0 / std::hypot(dx, dy);
            all += w;
            if (dx >= 0 && dy >= 0)
                differing += w;
        }
    EXPECT_NEAR(binscore::Score(corner, truth, W, H).drd, differing / all, 1e-9);
    EXPECT_EQ(binscore::Score(truth, truth, W, H).psnr, 99.0);
}

// Known ink (words of strokes) on paper under a lighting slope, with the
// mirrored, blurred and fainter ink of the other side showing through.
struct TTextPage {
    TVelDIB page;
    Mask ink, showThrough;
};

TTextPage ShowThroughPage()
{
    const int W = 640, H = 480;
    TTextPage t;
    t.ink.assign(W * H, 0);
    t.showThrough.assign(W * H, 0);
    std::mt19937 rng(11);
    auto words = [&](Mask& m, int seedShift) {
        std::mt19937 r(std::uint32_t(5 + seedShift));
        for (int top = 40; top + 20 < H - 30; top += 34) {
            int x = 30 + int(r() % 20);
            while (x < W - 60) {
                const int len = 20 + int(r() % 60);
                for (int gx = x; gx < std::min(x + len, W - 40); gx += 8)
                    for (int y = top + int(r() % 6); y < top + 20; ++y)
                        for (int dx = 0; dx < 3; ++dx)
                            m[std::size_t(y * W + gx + dx)] = 1;
                x += len + 14;
            }
        }
    };
    words(t.ink, 0);
    Mask back(W * H, 0);
    words(back, 1);
    t.page = pagetest::PageOf(W, H, [&](int x, int y) {
        // the other side, mirrored and blurred over 3 x 3
        int b = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int xx = std::clamp(W - 1 - x + dx, 0, W - 1), yy = std::clamp(y + 17 + dy, 0, H - 1);
                b += back[std::size_t(yy * W + xx)];
            }
        const double paper = 225.0 - 40.0 * x / W;
        double v = paper * (1.0 - 0.25 * b / 9.0);
        if (t.ink[std::size_t(y * W + x)])
            v = 40;
        if (b >= 5 && !t.ink[std::size_t(y * W + x)])
            t.showThrough[std::size_t(y * W + x)] = 1;
        v += int(rng() % 7) - 3;
        return GrayColor(std::clamp(int(std::lround(v)), 0, 255));
    });
    return t;
}

TEST(Binarize, AutoFindsTheInkAndLeavesShowThroughAndABlankPageWhite)
{
    const TTextPage t = ShowThroughPage();
    const int W = t.page.Width(), H = t.page.Height();
    TBinarizeResult info;
    const Mask got = BinarizeMask(t.page, TBinarizeMethod::Auto, &info);
    EXPECT_EQ(info.strokeWidth, 3);
    EXPECT_GE(binscore::Score(got, t.ink, W, H).fMeasure, 98.0);
    long through = 0, kept = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (t.showThrough[i]) {
            ++through;
            kept += got[i];
        }
    ASSERT_GT(through, 1000);
    // what stays is the show-through's core where it runs into a stroke
    EXPECT_LE(kept, through * 3 / 100);

    // paper with a slope and noise, nothing printed: no ink at all (Wolf's
    // rule alone marks the noise)
    std::mt19937 rng(2);
    const TVelDIB blank = pagetest::PageOf(
        400, 300, [&](int x, int y) { return GrayColor(200 + x / 20 - y / 30 + int(rng() % 13) - 6); });
    const Mask none = BinarizeMask(blank, TBinarizeMethod::Auto);
    EXPECT_EQ(std::count(none.begin(), none.end(), 1), 0);
    const Mask wolf = BinarizeMask(blank, TBinarizeMethod::Wolf);
    EXPECT_GT(std::count(wolf.begin(), wolf.end(), 1), 1000);
}

// Blurs a plane of levels as a scanner's optics do: a Gaussian of sigma 1
// pixel, edges held.
std::vector<double> Blur(const std::vector<double>& v, int W, int H)
{
    const double k[7] = {0.0044, 0.054, 0.242, 0.399, 0.242, 0.054, 0.0044};
    std::vector<double> across(v.size()), out(v.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double s = 0;
            for (int d = -3; d <= 3; ++d)
                s += k[d + 3] * v[std::size_t(y * W + std::clamp(x + d, 0, W - 1))];
            across[std::size_t(y * W + x)] = s;
        }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double s = 0;
            for (int d = -3; d <= 3; ++d)
                s += k[d + 3] * across[std::size_t(std::clamp(y + d, 0, H - 1) * W + x)];
            out[std::size_t(y * W + x)] = s;
        }
    return out;
}

// Upright strokes 2 to 7 pixels wide in rows, in ink that takes `ink` of the
// paper's level, scanned: blurred, with noise, on paper under a lighting
// slope.  The strokes' middle rows and their widths, and the ink as drawn.
struct TStrokePage {
    TVelDIB page;
    Mask truth;
    struct TStroke {
        int x, y, w;
    };
    std::vector<TStroke> strokes;
};

TStrokePage StrokePage(double ink, std::uint32_t seed)
{
    const int W = 480, H = 240;
    TStrokePage t;
    t.truth.assign(std::size_t(W * H), 0);
    std::vector<double> depth(std::size_t(W * H), 0.0);
    for (int top = 20; top + 40 < H; top += 55) {
        int x = 20;
        for (int k = 0; x < W - 30; ++k) {
            const int w = 2 + (k * 5 + top) % 6;
            t.strokes.push_back({x, top + 20, w});
            for (int y = top; y < top + 40; ++y)
                for (int dx = 0; dx < w; ++dx) {
                    t.truth[std::size_t(y * W + x + dx)] = 1;
                    depth[std::size_t(y * W + x + dx)] = ink;
                }
            x += w + 4 + k % 4;
        }
    }
    const std::vector<double> blurred = Blur(depth, W, H);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 3.0);
    t.page = pagetest::PageOf(W, H, [&](int x, int y) {
        const double paper = 212.0 + 25.0 * x / W;
        const double v = paper * (1.0 - blurred[std::size_t(y * W + x)]) + noise(rng);
        return GrayColor(std::clamp(int(std::lround(v)), 0, 255));
    });
    return t;
}

TEST(Binarize, AutoPutsEveryStrokesEdgesAtTheSameShareOfItsDepth)
{
    // bold and thin strokes, in dark ink and in ink half as deep: no stroke
    // comes out thinner than drawn, nor more than the blur's reach (two
    // pixels) wider, so none turns bolder or thinner than the others
    for (const double ink : {0.85, 0.45}) {
        const TStrokePage t = StrokePage(ink, 4);
        const int W = t.page.Width();
        const Mask got = BinarizeMask(t.page, TBinarizeMethod::Auto);
        int least = 99, most = -99;
        for (const auto& s : t.strokes) {
            int width = 0;
            for (int x = s.x - 4; x < s.x + s.w + 4; ++x)
                width += got[std::size_t(s.y * W + x)];
            least = std::min(least, width - s.w);
            most = std::max(most, width - s.w);
        }
        EXPECT_GE(least, 0) << "ink " << ink;
        EXPECT_LE(most, 2) << "ink " << ink;
    }
}

TEST(Binarize, AutoDropsFaintSpecksApartFromThePrintAndKeepsFaintPiecesOfLetters)
{
    // dark letters (3-pixel strokes) on paper; beside some letters, a faint
    // hairline a pixel off the stem (a letter's pale part); far from any
    // letter, sharp faint marks of the same faintness (the other side's
    // print, dirt)
    const int W = 480, H = 320;
    std::vector<std::uint8_t> level(std::size_t(W * H), 225);
    Mask letters(std::size_t(W * H), 0), hairlines(std::size_t(W * H), 0), specks(std::size_t(W * H), 0);
    auto put = [&](Mask& m, int x0, int y0, int w, int h, std::uint8_t v) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                m[std::size_t(y * W + x)] = 1;
                level[std::size_t(y * W + x)] = v;
            }
    };
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < 12; ++k) {
            const int x = 20 + k * 22, y = 20 + row * 40;
            put(letters, x, y, 3, 24, 30);
            put(letters, x, y + 21, 12, 3, 30);
            if (k % 3 == 0)
                put(hairlines, x + 5, y + 2, 2, 14, 100);
        }
    for (int k = 0; k < 10; ++k)
        put(specks, 330 + (k % 2) * 60, 30 + (k / 2) * 55, 4 + k % 5, 3 + k % 4, 100);
    for (int k = 0; k < 6; ++k)
        put(specks, 30 + k * 45, 200 + (k % 2) * 50, 3 + k % 3, 6, 100);
    const TVelDIB page = pagetest::PageOf(W, H, [&](int x, int y) { return GrayColor(level[std::size_t(y * W + x)]); });
    const Mask got = BinarizeMask(page, TBinarizeMethod::Auto);
    long lettersLost = 0, hairlinesKept = 0, hairline = 0, specksKept = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        lettersLost += letters[i] && !got[i];
        hairline += hairlines[i];
        hairlinesKept += hairlines[i] && got[i];
        specksKept += specks[i] && got[i];
    }
    EXPECT_EQ(lettersLost, 0);
    EXPECT_EQ(hairlinesKept, hairline);
    EXPECT_EQ(specksKept, 0);
}

TEST(Binarize, AutoLeavesACleanBlackAndWhitePageAsItIs)
{
    // lines one and two pixels wide across and down, a diagonal, single
    // pixels and a solid block: every method of placing edges again must
    // leave them exactly as they are
    const int W = 200, H = 120;
    const TVelDIB page = pagetest::PageOf(W, H, [](int x, int y) {
        const bool ink = (y == 20 && x > 10 && x < 190) || ((y == 40 || y == 41) && x > 10 && x < 190) ||
                         (x == 30 && y > 50 && y < 110) || ((x == 50 || x == 51) && y > 50 && y < 110) ||
                         (x - y == 10 && x > 70 && x < 120) || ((x % 9 == 0) && (y % 11 == 0) && x > 130) ||
                         (x > 150 && x < 180 && y > 60 && y < 100);
        return ink ? clBlack : clWhite;
    });
    const Mask got = BinarizeMask(page, TBinarizeMethod::Auto);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(got[std::size_t(y * W + x)], TColor(page.GetPixels(x, y)) == clBlack ? 1 : 0) << x << "," << y;
}

TEST(Binarize, EveryMethodWritesOnlyBlackAndWhiteAndOtsuSplitsTwoLevels)
{
    // two levels in a known pattern, a little apart
    const TVelDIB page =
        pagetest::PageOf(97, 61, [](int x, int y) { return GrayColor((x * 7 + y * 3) % 11 < 4 ? 70 : 190); });
    const Mask otsu = BinarizeMask(page, TBinarizeMethod::Otsu);
    for (int y = 0; y < page.Height(); ++y)
        for (int x = 0; x < page.Width(); ++x)
            ASSERT_EQ(otsu[std::size_t(y * page.Width() + x)], Luma(TColor(page.GetPixels(x, y))) == 70 ? 1 : 0);
    for (TBinarizeMethod m :
         {TBinarizeMethod::Auto, TBinarizeMethod::Otsu, TBinarizeMethod::Sauvola, TBinarizeMethod::Wolf}) {
        TVelDIB out = ShowThroughPage().page;
        BinarizePage(out, {m, false});
        for (int y = 0; y < out.Height(); ++y)
            for (int x = 0; x < out.Width(); ++x) {
                const TColor c = TColor(out.GetPixels(x, y));
                ASSERT_TRUE(c == clBlack || c == clWhite) << int(m) << " " << x << "," << y;
            }
    }
}

TEST(Binarize, DibcoPrintedImagesAboveOtsuAndWolf)
{
    const char* names[] = {"dibco/PR1.png", "dibco/PR2.png", "dibco/PR3.png"};
    const char* truths[] = {"dibco/PR1-gt.png", "dibco/PR2-gt.png", "dibco/PR3-gt.png"};
    const TBinarizeMethod methods[] = {TBinarizeMethod::Auto, TBinarizeMethod::Otsu, TBinarizeMethod::Wolf};
    binscore::TScore mean[3];
    for (int i = 0; i < 3; ++i) {
        KORVANE_OUTSIDE_DATA_OR_SKIP(path, names[i]);
        KORVANE_OUTSIDE_DATA_OR_SKIP(truthPath, truths[i]);
        TVelDIB page, truthPage;
        ReadPageFile(path, page);
        ReadPageFile(truthPath, truthPage);
        const Mask truth = binscore::InkOf(truthPage);
        for (int m = 0; m < 3; ++m) {
            const binscore::TScore s =
                binscore::Score(BinarizeMask(page, methods[m]), truth, page.Width(), page.Height());
            mean[m].fMeasure += s.fMeasure / 3;
            mean[m].psnr += s.psnr / 3;
            mean[m].drd += s.drd / 3;
        }
    }
    RecordProperty("auto_F", std::to_string(mean[0].fMeasure));
    RecordProperty("auto_PSNR", std::to_string(mean[0].psnr));
    RecordProperty("auto_DRD", std::to_string(mean[0].drd));
    EXPECT_GE(mean[0].fMeasure, 90.0);
    EXPECT_LE(mean[0].drd, 3.5);
    EXPECT_GE(mean[0].psnr, 17.5);
    for (int m = 1; m < 3; ++m) {
        EXPECT_GT(mean[0].fMeasure, mean[m].fMeasure) << int(methods[m]);
        EXPECT_GT(mean[0].psnr, mean[m].psnr) << int(methods[m]);
        EXPECT_LT(mean[0].drd, mean[m].drd) << int(methods[m]);
    }
}

// A manga-like page: six panels of 45-degree dot screens of several periods
// and densities (the densest with merged dots and light holes), each with
// diagonal line art and a white balloon of text strokes; black borders.
struct TManga {
    TVelDIB page;
    std::vector<TRect> panels;
    std::vector<TRect> balloons;
    std::vector<std::pair<int, int>> dots; // centres of the screens' dots
};

TManga MangaPage()
{
    const int W = 1000, H = 1400;
    TManga m;
    std::vector<std::uint8_t> g(W * H, 255);
    const double periods[] = {6.0, 7.0, 8.0, 9.0, 10.0, 12.0};
    const double tones[] = {0.12, 0.25, 0.4, 0.55, 0.3, 0.7};
    for (int k = 0; k < 6; ++k) {
        const int x0 = 60 + (k % 2) * 450, y0 = 60 + (k / 2) * 440;
        const TRect panel{x0, y0, x0 + 420, y0 + 400};
        m.panels.push_back(panel);
        const double p = periods[k], rad = std::sqrt(tones[k] / M_PI) * p, s = std::sqrt(0.5);
        for (int y = panel.top; y < panel.bottom; ++y)
            for (int x = panel.left; x < panel.right; ++x) {
                int ink = 0;
                for (int sy = 0; sy < 2; ++sy)
                    for (int sx = 0; sx < 2; ++sx) {
                        const double X = x + 0.25 + 0.5 * sx, Y = y + 0.25 + 0.5 * sy;
                        double u = (X + Y) * s / p, v = (X - Y) * s / p;
                        u = (u - std::floor(u) - 0.5) * p;
                        v = (v - std::floor(v) - 0.5) * p;
                        ink += u * u + v * v < rad * rad;
                    }
                g[std::size_t(y * W + x)] = std::uint8_t(255 - ink * 255 / 4);
            }
        // the dots' centres: (u, v) at half-integers of the lattice
        for (int i = -200; i < 200; ++i)
            for (int j = -200; j < 200; ++j) {
                const double u = (i + 0.5) * p, v = (j + 0.5) * p;
                const int x = int(std::floor((u + v) * s)), y = int(std::floor((u - v) * s));
                if (x >= panel.left + 6 && x < panel.right - 6 && y >= panel.top + 6 && y < panel.bottom - 6)
                    m.dots.push_back({x, y});
            }
        // line art across the tone
        for (int t = 0; t < 300; ++t)
            for (int w = 0; w < 3; ++w) {
                const int x = panel.left + 40 + t, y = panel.top + 330 - t / 2 + w;
                g[std::size_t(y * W + x)] = 0;
            }
        // a balloon of text strokes
        const TRect balloon{x0 + 230, y0 + 30, x0 + 390, y0 + 190};
        m.balloons.push_back(balloon);
        for (int y = balloon.top; y < balloon.bottom; ++y)
            for (int x = balloon.left; x < balloon.right; ++x)
                g[std::size_t(y * W + x)] = 255;
        for (int col = balloon.right - 30; col > balloon.left + 10; col -= 26)
            for (int y = balloon.top + 12; y < balloon.bottom - 12; y += 3)
                if ((y / 18 + col) % 3)
                    for (int x = col; x < col + 14; ++x)
                        g[std::size_t(y * W + x)] = (y % 6 < 3) ? 0 : 255;
        // border
        for (int y = panel.top - 4; y < panel.bottom + 4; ++y)
            for (int x = panel.left - 4; x < panel.right + 4; ++x)
                if (x < panel.left || x >= panel.right || y < panel.top || y >= panel.bottom)
                    g[std::size_t(y * W + x)] = 0;
    }
    m.page = pagetest::PageOf(W, H, [&](int x, int y) { return GrayColor(g[std::size_t(y * W + x)]); });
    return m;
}

double MeanLuma(const TVelDIB& p, const TRect& r)
{
    double s = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            s += Luma(TColor(p.GetPixels(x, y)));
    return s / double((r.right - r.left) * (r.bottom - r.top));
}

TEST(Binarize, KeepTonesLeavesEveryScreenDotAndEachPanelsToneAndThresholdsTheText)
{
    const TManga m = MangaPage();
    TVelDIB out = m.page;
    const TBinarizeResult r = BinarizePage(out, {TBinarizeMethod::Auto, true});
    EXPECT_GT(r.keptShare, 0.3);
    int lost = 0;
    for (const auto& [x, y] : m.dots)
        lost += out.GetPixels(x, y) != m.page.GetPixels(x, y);
    EXPECT_EQ(lost, 0) << "of " << m.dots.size() << " dots";
    for (std::size_t k = 0; k < m.panels.size(); ++k) {
        EXPECT_NEAR(MeanLuma(out, m.panels[k]), MeanLuma(m.page, m.panels[k]), 2.0) << "panel " << k;
        // the balloon's text is black and white
        const TRect& b = m.balloons[k];
        for (int y = b.top + 4; y < b.bottom - 4; ++y)
            for (int x = b.left + 4; x < b.right - 4; ++x) {
                const TColor c = TColor(out.GetPixels(x, y));
                ASSERT_TRUE(c == clBlack || c == clWhite) << "panel " << k << " " << x << "," << y;
            }
    }
    // without keepTones the dots' soft edges are thresholded away
    TVelDIB plain = m.page;
    BinarizePage(plain, {TBinarizeMethod::Auto, false});
    long changed = 0;
    for (int y = m.panels[0].top; y < m.panels[0].bottom; ++y)
        for (int x = m.panels[0].left; x < m.panels[0].right; ++x)
            changed += plain.GetPixels(x, y) != m.page.GetPixels(x, y);
    EXPECT_GT(changed, 10000);
}

// An engraving is shading with light gaps (clouds, hatching over paper):
// the gaps belong to the picture and keep their pixels too, rather than
// printing as white blocks inside it.  A balloon-sized hole of text stays
// black and white.
TEST(Binarize, KeepTonesKeepsAPicturesLightGapsWhole)
{
    const int W = 1000, H = 1000;
    const TRect picture{100, 100, 700, 700}, hole{420, 420, 640, 640};
    const auto gray = [&](int x, int y) -> int {
        const bool inPicture = x >= picture.left && x < picture.right && y >= picture.top && y < picture.bottom;
        if (x >= hole.left && x < hole.right && y >= hole.top && y < hole.bottom)
            return (y % 12 < 3 && x % 40 < 30) ? 0 : 255; // lines of text on paper
        if (!inPicture)
            return 255;
        // light gaps, each less than a cell across, one every 90 pixels
        if ((x - picture.left) % 90 >= 60 && (y - picture.top) % 90 >= 60)
            return ((x + y) % 9 == 0) ? 90 : 240; // faint hatching on light paper
        return 110 + (x * 7 + y * 3) % 40;
    };
    const TVelDIB page = pagetest::PageOf(W, H, [&](int x, int y) { return GrayColor(std::uint8_t(gray(x, y))); });
    TVelDIB out = page;
    BinarizePage(out, {TBinarizeMethod::Auto, true});
    long changed = 0;
    for (int y = picture.top; y < picture.bottom; ++y)
        for (int x = picture.left; x < picture.right; ++x)
            if (x < hole.left - 30 || x >= hole.right + 30 || y < hole.top - 30 || y >= hole.bottom + 30)
                changed += out.GetPixels(x, y) != page.GetPixels(x, y);
    EXPECT_EQ(changed, 0);
    for (int y = hole.top + 30; y < hole.bottom - 30; ++y)
        for (int x = hole.left + 30; x < hole.right - 30; ++x) {
            const TColor c = TColor(out.GetPixels(x, y));
            ASSERT_TRUE(c == clBlack || c == clWhite) << x << "," << y;
        }
}

} // namespace
