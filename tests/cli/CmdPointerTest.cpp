// korvane-cli's pointer-mode operations, run as the user runs them: BMP pages
// in a temporary folder, the tool started as a process, the results read back.
#include "image/VelDIB.h"
#include "image/VelDIBCanvas.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace
{

QString CliPath()
{
    // The KORVANE_CLI environment variable, when set, replaces the built tool with another binary.
    const QString over = qEnvironmentVariable("KORVANE_CLI");
    return over.isEmpty() ? QStringLiteral(KORVANE_BIN_DIR "/korvane-cli") : over;
}

int RunCli(const QStringList& args)
{
    QProcess p;
    // The tool's output goes straight to the test's own streams and nothing is captured, so only
    // the exit code can be checked.
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the tool start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(CliPath(), args);
    if (!p.waitForFinished(60000))
        return -1;
    // A crash and a timeout both give -1.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A page whose pixel colours encode their position (x in red, y in green).
TVelDIB Coded(int W, int H)
{
    TVelDIB p = TVelDIB::Blank(W, H, 24);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            p.SetPixels(x, y, int(RGBColor(x & 0xFF, y & 0xFF, 77)));
    return p;
}

TVelDIB Solid(int W, int H, TColor c)
{
    TVelDIB p = TVelDIB::Blank(W, H, 24);
    TVelDIBCanvas canvas(p);
    canvas.BrushColor = c;
    canvas.FillRect(TRect{0, 0, W, H});
    return p;
}

// Outputs are written as PNG (exact colours whatever the page's
// classification) and read back here through Qt.
TVelDIB Load(const QString& path)
{
    QImage im(path);
    // An unreadable or missing file gives an empty page, whose sizes then fail the checks.
    if (im.isNull())
        return TVelDIB();
    // Whatever format the file was decoded to, such as gray or indexed, is converted to 32-bit RGB
    // so that qRed, qGreen and qBlue give the true colours.
    im = im.convertToFormat(QImage::Format_RGB32);
    TVelDIB p = TVelDIB::Blank(im.width(), im.height(), 24);
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x) {
            const QRgb c = im.pixel(x, y);
            p.SetPixels(x, y, int(RGBColor(qRed(c), qGreen(c), qBlue(c))));
        }
    return p;
}

class CliPointer : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

} // namespace

TEST_F(CliPointer, SplitWritesTheKeptPartAndTheRest)
{
    Coded(200, 60).SaveToFile(Path("spread.bmp"));
    ASSERT_EQ(RunCli({"split", "vertical", "99", "first", Path("spread.bmp"), Path("a.png"), Path("b.png")}), 0);
    const TVelDIB keep = Load(Path("a.png")), rest = Load(Path("b.png"));
    EXPECT_EQ(keep.Width(), 100); // columns 100..199: the right part for "first"
    EXPECT_EQ(rest.Width(), 99);  // columns 0..98; column 99 belongs to neither
    // The kept part's column 0 is column 100 of the spread, so its colour is (100, 5, 77).
    EXPECT_EQ(TColor(keep.GetPixels(0, 5)), RGBColor(100, 5, 77));
    EXPECT_EQ(TColor(rest.GetPixels(98, 5)), RGBColor(98, 5, 77));

    // Splitting at position 0 is refused, and no output is written.
    EXPECT_NE(RunCli({"split", "vertical", "0", "first", Path("spread.bmp"), Path("c.png"), Path("d.png")}), 0);
    EXPECT_FALSE(QFile::exists(Path("c.png")));
}

TEST_F(CliPointer, GlueLeftPutsTheSecondPageLeftAndCentresIt)
{
    Solid(40, 30, RGBColor(200, 0, 0)).SaveToFile(Path("first.bmp"));
    Solid(20, 20, RGBColor(0, 0, 200)).SaveToFile(Path("second.bmp"));
    // The first page is red and 40×30, and the second is blue and 20×20, placed on the left. The
    // result is 40 + 20 = 60 wide and 30 high. The second page is centred at (30 - 20) / 2 = 5
    // rows down, so it fills rows 5..24 of columns 0..19 and leaves the rows above and below
    // white.
    ASSERT_EQ(RunCli({"--set", "BgColor=0", "glue", Path("first.bmp"), Path("second.bmp"), Path("out.png"), "left"}),
              0);
    const TVelDIB out = Load(Path("out.png"));
    ASSERT_EQ(out.Width(), 60);
    ASSERT_EQ(out.Height(), 30);
    EXPECT_EQ(TColor(out.GetPixels(0, 4)), clWhite);
    EXPECT_EQ(TColor(out.GetPixels(0, 5)), RGBColor(0, 0, 200));
    EXPECT_EQ(TColor(out.GetPixels(19, 24)), RGBColor(0, 0, 200));
    EXPECT_EQ(TColor(out.GetPixels(19, 25)), clWhite);
    // The first page starts at column 20, right after the second.
    EXPECT_EQ(TColor(out.GetPixels(20, 0)), RGBColor(200, 0, 0));
}

TEST_F(CliPointer, PageOperations)
{
    struct Case {
        QStringList op;
        int width, height;
        int x, y;
        TColor expected;
    };
    // For "trim -10 5 90 65", the output is 90 - (-10) = 100 by 65 - 5 = 60. Output (10, 0) is
    // source (0, 5), while output (5, 56) would be source (-5, 61), off the page and filled white.
    // For "trim-fixed", output (0, 0) is source (50, 40), so the 30×20 part ends at the 80×60
    // page's right and bottom edges. "paint 10 10 10 10" changes pixel (10, 10) but not (11, 10),
    // and "whitestrip vertical 40" whitens column 40 but leaves column 39.
    const Case cases[] = {
        {{"trim", "-10", "5", "90", "65", "--fill", "white"}, 100, 60, 5, 56, clWhite},
        {{"trim", "-10", "5", "90", "65", "--fill", "white"}, 100, 60, 10, 0, RGBColor(0, 5, 77)},
        {{"trim-fixed", "30", "20", "9"}, 30, 20, 0, 0, RGBColor(50, 40, 77)},
        {{"paint", "10", "10", "10", "10", "00FF00"}, 80, 60, 10, 10, RGBColor(0, 255, 0)},
        {{"paint", "10", "10", "10", "10", "00FF00"}, 80, 60, 11, 10, RGBColor(11, 10, 77)},
        {{"whitestrip", "vertical", "40"}, 80, 60, 40, 3, clWhite},
        {{"whitestrip", "vertical", "40"}, 80, 60, 39, 3, RGBColor(39, 3, 77)},
    };
    Coded(80, 60).SaveToFile(Path("page.bmp"));
    for (const Case& c : cases) {
        QStringList args = c.op;
        // Every case writes the same output name, so --overwrite is needed from the second case
        // on.
        args << Path("page.bmp") << Path("out.png") << "--overwrite"; // one output for every case
        ASSERT_EQ(RunCli(args), 0) << c.op.join(' ').toStdString();
        const TVelDIB out = Load(Path("out.png"));
        EXPECT_EQ(out.Width(), c.width) << c.op.join(' ').toStdString();
        EXPECT_EQ(out.Height(), c.height) << c.op.join(' ').toStdString();
        EXPECT_EQ(TColor(out.GetPixels(c.x, c.y)), c.expected) << c.op.join(' ').toStdString();
    }
}

TEST_F(CliPointer, BadArgumentsFailWithoutOutput)
{
    Coded(20, 20).SaveToFile(Path("page.bmp"));
    // These include a trim whose left and right are both 5, and words that are not directions.
    const QStringList bad[] = {
        {"trim", "5", "5", "5", "9"},
        {"centering", "10"},
        {"trim-root2", "up"},
        {"whitestrip", "diagonal", "3"},
    };
    for (const QStringList& op : bad) {
        QStringList args = op;
        args << Path("page.bmp") << Path("bad.png");
        EXPECT_NE(RunCli(args), 0) << op.join(' ').toStdString();
        // A refused run leaves no output file behind.
        EXPECT_FALSE(QFile::exists(Path("bad.png"))) << op.join(' ').toStdString();
    }
}

TEST_F(CliPointer, TextWritesOneLineFillingTheBox)
{
    Solid(100, 60, clWhite).SaveToFile(Path("page.bmp"));
    ASSERT_EQ(RunCli({"text", "木木", "10", "10", "90", "40", Path("page.bmp"), Path("out.png")}), 0);
    const TVelDIB out = Load(Path("out.png"));
    int black = 0, outside = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x) {
            // Any non-white pixel counts as ink, which includes anti-aliased gray, but only pure
            // black adds to black.
            const bool ink = TColor(out.GetPixels(x, y)) != clWhite;
            black += TColor(out.GetPixels(x, y)) == clBlack;
            // Ink above, below or to the left of the box counts as outside. Columns to the right
            // of x = 90 are not checked.
            outside += ink && (y < 10 || y >= 40 || x < 10);
        }
    // More than 30 pure black pixels show the text was really drawn.
    EXPECT_GT(black, 30);
    EXPECT_EQ(outside, 0);
}
