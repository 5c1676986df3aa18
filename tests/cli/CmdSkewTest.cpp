// korvane-cli skew (one JSON line per file) and the page operation
// "deskew auto", chained with "+" like the others.
#include "image/ImageFiles.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

namespace
{

const QString kCli = QStringLiteral(KORVANE_BIN_DIR "/korvane-cli");

// The out field collects standard output, where skew prints its JSON lines.
struct TRun {
    int code = -1;
    QString out, err;
};

TRun RunCli(const QStringList& args)
{
    QProcess p;
    p.start(kCli, args);
    TRun r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Lines of text-like strokes on a colour page, turned by angle degrees
// (clockwise) about the middle: each point of a stroke is turned, and the
// strokes are drawn thick enough that the turn leaves no holes.
TVelDIB TextPage(double angle)
{
    const int W = 900, H = 1200;
    TVelDIB page = TVelDIB::Blank(W, H, 24);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            page.SetPixels(x, y, int(RGBColor(240, 232, 210)));
    // Degrees are converted to radians. A point (u, v), measured from the page's middle, moves to
    // (c·u − s·v, s·u + c·v). Because y grows downward, a positive angle turns clockwise on
    // screen.
    const double a = angle * 3.14159265358979 / 180.0, c = std::cos(a), s = std::sin(a);
    // The fixed seed 99 makes the generated page the same on every run.
    std::uint32_t r = 99;
    // The comma expression advances r, then yields bits 16..30, a number from 0 to 32767.
    auto next = [&] { return r = r * 1103515245u + 12345u, (r >> 16) & 0x7FFF; };
    // Text lines are 14 pixels high every 24 pixels. The first top is 150, and the last is 1014,
    // since 1038 + 14 would pass 1050. That gives 37 lines.
    for (int top = 150; top + 14 < H - 150; top += 24) {
        int x = 120;
        while (x < W - 120) {
            // Words are 20 to 99 pixels wide, with 12-pixel gaps between them.
            const int word = 20 + int(next() % 80);
            // Strokes stand every 6 pixels and are 3 pixels wide. About three in four are drawn,
            // since only a remainder of 0 skips one. Each starts 0 to 3 rows below the line's top.
            for (int gx = x; gx < std::min(x + word, W - 120); gx += 6)
                if (next() % 4)
                    for (int y = top + int(next() % 4); y < top + 14; ++y)
                        for (int dx = 0; dx < 3; ++dx) {
                            const double u = gx + dx - W / 2.0, v = y - H / 2.0;
                            page.SetPixels(int(std::lround(c * u - s * v + W / 2.0)),
                                           int(std::lround(s * u + c * v + H / 2.0)), int(RGBColor(40, 30, 90)));
                        }
            x += word + 12;
        }
    }
    return page;
}

class CmdSkew : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ini = dir.filePath(QStringLiteral("korvane.ini"));
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("BgColor=0\r\n");
        f.close();
        tilted = dir.filePath(QStringLiteral("tilted.png"));
        // The test page is tilted by -2.4°, the angle skew must report.
        WritePngFile(TextPage(-2.4), tilted, 1, false);
        blank = dir.filePath(QStringLiteral("blank.png"));
        TVelDIB b = TVelDIB::Blank(200, 100, 24);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x)
                b.SetPixels(x, y, int(clWhite));
        WritePngFile(b, blank, 1, false);
    }
    TRun Cli(QStringList args)
    {
        args.prepend(ini);
        args.prepend(QStringLiteral("--ini"));
        return RunCli(args);
    }
    QTemporaryDir dir;
    QString ini, tilted, blank;
};

TEST_F(CmdSkew, PrintsOneJsonLinePerFileAndReportsAMissingOne)
{
    const QString missing = dir.filePath(QStringLiteral("none.png"));
    // A readable page, a blank one and a missing one are passed together. The run as a whole exits
    // with 1, yet it still prints a line for each page it could read.
    const TRun r = Cli({QStringLiteral("skew"), tilted, blank, missing});
    EXPECT_EQ(r.code, 1);
    // The complaint about the missing file begins with its path.
    EXPECT_TRUE(r.err.startsWith(missing)) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    const QJsonObject a = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    EXPECT_EQ(a.value(QStringLiteral("file")).toString(), tilted);
    EXPECT_TRUE(a.value(QStringLiteral("found")).toBool());
    // The reported angle has the sign given to TextPage and must lie within 0.1° of it.
    EXPECT_NEAR(a.value(QStringLiteral("angle")).toDouble(), -2.4, 0.1);
    EXPECT_GT(a.value(QStringLiteral("confidence")).toDouble(), 0.5);
    const QJsonObject b = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    EXPECT_FALSE(b.value(QStringLiteral("found")).toBool());
    // A blank page reports found as false and an angle of exactly zero.
    EXPECT_EQ(b.value(QStringLiteral("angle")).toDouble(), 0.0);
}

TEST_F(CmdSkew, DeskewAutoChainsWithOtherOperations)
{
    const QString out = dir.filePath(QStringLiteral("straight.png"));
    const TRun r = Cli({QStringLiteral("deskew"), QStringLiteral("auto"), QStringLiteral("+"),
                        QStringLiteral("grayscale"), tilted, out});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    TVelDIB page;
    ReadPageFile(out, page);
    // Turning a 900×1200 page by 2.4° gives a bounding box of about 900·0.9991 + 1200·0.0419 ≈ 949
    // by 1200·0.9991 + 900·0.0419 ≈ 1237, so both sides grow.
    EXPECT_GT(page.Width(), 900); // turned into its bounding box
    EXPECT_GT(page.Height(), 1200);
    // Measuring the written page again checks the straightening itself: what is left must be
    // within 0.1° of level.
    const TRun again = Cli({QStringLiteral("skew"), out});
    const QJsonObject e = QJsonDocument::fromJson(again.out.toUtf8()).object();
    EXPECT_NEAR(e.value(QStringLiteral("angle")).toDouble(), 0.0, 0.1);

    // nothing to straighten: the page is written as it was read
    const QString same = dir.filePath(QStringLiteral("same.png"));
    ASSERT_EQ(Cli({QStringLiteral("deskew"), QStringLiteral("auto"), blank, same}).code, 0);
    TVelDIB b;
    ReadPageFile(same, b);
    // Both sizes stay exactly as they were, so the blank page was not turned.
    EXPECT_EQ(b.Width(), 200);
    EXPECT_EQ(b.Height(), 100);
    // An unknown --method value is refused as a bad argument.
    EXPECT_EQ(Cli({QStringLiteral("deskew"), QStringLiteral("auto"), QStringLiteral("--method"), QStringLiteral("7"),
                   blank, same})
                  .code,
              2);
}

// "deskew auto" fills the uncovered corners with the paper, whatever the
// settings' background ("BgColor=1" is black), unless --bg says otherwise.
TEST_F(CmdSkew, DeskewAutoFillsWithThePaperUnlessAsked)
{
    // Opening for writing truncates the settings file that SetUp wrote, so only the new line
    // stays.
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("BgColor=1\r\n");
    f.close();
    const QString out = dir.filePath(QStringLiteral("paper.png"));
    ASSERT_EQ(Cli({QStringLiteral("deskew"), QStringLiteral("auto"), tilted, out}).code, 0);
    TVelDIB page;
    ReadPageFile(out, page);
    // Both the top-left and bottom-right corners, which the turn uncovers, take the generated
    // paper colour.
    EXPECT_EQ(TColor(page.GetPixels(0, 0)), RGBColor(240, 232, 210));
    EXPECT_EQ(TColor(page.GetPixels(page.Width() - 1, page.Height() - 1)), RGBColor(240, 232, 210));

    const QString black = dir.filePath(QStringLiteral("black.png"));
    ASSERT_EQ(Cli({QStringLiteral("deskew"), QStringLiteral("auto"), QStringLiteral("--bg"), QStringLiteral("black"),
                   tilted, black})
                  .code,
              0);
    ReadPageFile(black, page);
    // With --bg black, the uncovered corner is filled black instead.
    EXPECT_EQ(TColor(page.GetPixels(0, 0)), clBlack);
}

} // namespace
