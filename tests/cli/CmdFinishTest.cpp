// korvane-cli normalize, binarize and despeckle: chained with "+" and in a
// recipe, their arguments checked.
#include "image/ImageFiles.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

namespace
{

// This is the binary that was just built, started once per call.
const QString kCli = QStringLiteral(KORVANE_BIN_DIR "/korvane-cli");

struct TRun {
    int code = -1;
    QString err;
};

// Lines of strokes on yellowed paper that darkens toward the left edge, and
// a few specks in the margin.
TVelDIB YellowedPage()
{
    // The paper darkens toward x = 0 by the factor l = 1 - 0.3·exp(-x/40). At x = 0, l is 0.7, so
    // the paper is about (164, 155, 129). At x = 120, l is about 0.985, which is close to the full
    // (235, 222, 185).
    const int W = 600, H = 400;
    TVelDIB page = TVelDIB::Blank(W, H, 24);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double l = 1.0 - 0.3 * std::exp(-x / 40.0);
            // The ink fills rows 60..339 where y % 40 < 24, which gives 4 + 6·24 + 20 = 168 rows.
            // It fills columns 80..559 where x % 9 < 3, which gives 161 columns. That makes 27048
            // stroke pixels, the source of the "more than 26000 black" bound below.
            const bool ink = y >= 60 && y < 340 && (y % 40) < 24 && x >= 80 && x < 560 && (x % 9) < 3;
            // Ink keeps 15% of the shaded paper tone, so it stays dark after any lightening of the
            // paper.
            const double v = ink ? 0.15 : 1.0;
            page.SetPixels(x, y, int(RGBColor(int(235 * l * v), int(222 * l * v), int(185 * l * v))));
        }
    // There are five 2×2 black specks: d % 2 steps x and d / 2 steps y. They sit at x = 20 + 100k
    // on rows 370..371, below the last text band, which ends at row 339.
    for (int k = 0; k < 5; ++k)
        for (int d = 0; d < 4; ++d)
            page.SetPixels(20 + 100 * k + d % 2, 370 + d / 2, int(clBlack));
    return page;
}

class CmdFinish : public ::testing::Test
{
protected:
    // An empty settings file is created for each test, and Cli points every run at it.
    void SetUp() override
    {
        ini = dir.filePath(QStringLiteral("korvane.ini"));
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        in = dir.filePath(QStringLiteral("page.png"));
        WritePngFile(YellowedPage(), in, 1, false);
    }
    TRun Cli(QStringList args)
    {
        // Prepending the path first and then the flag yields "--ini <path>" at the front, ahead of
        // the operation.
        args.prepend(ini);
        args.prepend(QStringLiteral("--ini"));
        QProcess p;
        p.start(kCli, args);
        TRun r;
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    QTemporaryDir dir;
    QString ini, in;
};

// Counts of black, white and other pixels.
std::array<int, 3> Census(const TVelDIB& page)
{
    std::array<int, 3> n{};
    for (int y = 0; y < page.Height(); ++y)
        for (int x = 0; x < page.Width(); ++x) {
            const TColor c = TColor(page.GetPixels(x, y));
            // The comparison is exact, so any gray or tinted pixel lands in slot 2. A truly
            // black-and-white result must leave that slot at 0.
            ++n[c == clBlack ? 0 : c == clWhite ? 1 : 2];
        }
    return n;
}

TEST_F(CmdFinish, ChainsIntoABlackAndWhitePageWithoutSpecks)
{
    const QString out = dir.filePath(QStringLiteral("out.png"));
    const TRun r = Cli({QStringLiteral("normalize"), QStringLiteral("+"), QStringLiteral("binarize"),
                        QStringLiteral("+"), QStringLiteral("despeckle"), QStringLiteral("3"), in, out});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    TVelDIB page;
    ReadPageFile(out, page);
    const auto n = Census(page);
    // The chain must leave only pure black and pure white pixels.
    EXPECT_EQ(n[2], 0);
    EXPECT_GT(n[0], 26000); // the strokes
    // The top-left pixel of every speck must be gone after "despeckle 3".
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(TColor(page.GetPixels(20 + 100 * k, 370)), clWhite) << k;
    // normalize alone: the paper is white up to the shaded edge
    const QString white = dir.filePath(QStringLiteral("white.png"));
    ASSERT_EQ(Cli({QStringLiteral("normalize"), in, white}).code, 0);
    ReadPageFile(white, page);
    // At x = 30 the paper was darkened to about 0.86 of its tone, so its red channel was near 201.
    // Normalize has to lift this shaded corner to a luma of at least 245.
    EXPECT_GE(Luma(TColor(page.GetPixels(30, 20))), 245);
    EXPECT_GE(Luma(TColor(page.GetPixels(590, 380))), 245);
}

TEST_F(CmdFinish, TakesItsOptionsInARecipeAndRefusesBadOnes)
{
    const QString recipe = dir.filePath(QStringLiteral("finish.recipe"));
    QFile f(recipe);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A recipe holds one operation per line, written with the same words and options as on the
    // command line.
    f.write("normalize\nbinarize sauvola --keep-tones\ndespeckle 3\n");
    f.close();
    const QString out = dir.filePath(QStringLiteral("recipe.png"));
    const TRun r = Cli({QStringLiteral("--recipe"), recipe, in, out});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(out));
    const QString keep = dir.filePath(QStringLiteral("keep.png"));
    EXPECT_EQ(Cli({QStringLiteral("binarize"), QStringLiteral("--keep-tones"), in, keep}).code, 0);

    // Zero, a negative size and 1001 are each refused as bad arguments.
    for (const char* bad : {"0", "-2", "1001"}) {
        const TRun b =
            Cli({QStringLiteral("despeckle"), QString::fromLatin1(bad), in, dir.filePath(QStringLiteral("bad.png"))});
        EXPECT_EQ(b.code, 2) << bad;
    }
    // Reopening for writing truncates the recipe, so it now holds only the line with the unknown
    // method.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("binarize bradley\n");
    f.close();
    const TRun unknown = Cli({QStringLiteral("--recipe"), recipe, in, out});
    EXPECT_EQ(unknown.code, 2);
    // The refusal names the method it did not know.
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("bradley"))) << unknown.err.toStdString();
}

} // namespace
