// korvane-cli's "dewarp" operation: a curved page comes out with straight
// lines and chains with "+"; a flat page is written as it was read, and
// "--why" says what was decided.
#include "image/ImageFiles.h"
#include "support/RealScans.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

namespace
{

// The tool is found through KORVANE_BIN_DIR, which the build supplies, and each call starts it as
// a separate process.
const QString kCli = QStringLiteral(KORVANE_BIN_DIR "/korvane-cli");

// The code keeps its default of -1 when the run did not finish in time. The err field holds only
// standard error, which is where the "--why" reasons are checked.
struct TRun {
    int code = -1;
    QString err;
};

TRun Cli(const QStringList& args)
{
    QProcess p;
    p.start(kCli, args);
    TRun r;
    // The wait lasts up to 60 seconds. On a timeout the child is killed and waited for, so it does
    // not outlive the test, and the result keeps code -1.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crash is reported as -2, which keeps it apart from a timeout and from any exit code the
    // tool chooses.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TEST(CmdDewarp, FlattensACurvedPageAndLeavesAFlatOne)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("korvane.ini"));
    const QString curved = testdata::RealScan("leptonica/cat.035.jpg");
    const QString out = dir.filePath(QStringLiteral("flat.png"));
    // The chain runs dewarp with its reasons turned on, then grayscale on the dewarped page,
    // reading the scan and writing flat.png.
    const TRun r = Cli({QStringLiteral("--ini"), ini, QStringLiteral("dewarp"), QStringLiteral("--why"),
                        QStringLiteral("+"), QStringLiteral("grayscale"), curved, out});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("dewarp: "))) << r.err.toStdString();
    // The phrase used for an unchanged page must not appear, so the curved scan really went down
    // the dewarping path.
    EXPECT_FALSE(r.err.contains(QStringLiteral("left as it is"))) << r.err.toStdString();
    TVelDIB page;
    ReadPageFile(out, page);
    // Only lower bounds are checked, because dewarping may change the page's size.
    EXPECT_GE(page.Width(), 1138);
    EXPECT_GE(page.Height(), 1998);

    // a blank page: nothing to go by, written as read
    TVelDIB blank = TVelDIB::Blank(300, 200, 24);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            blank.SetPixels(x, y, int(clWhite));
    const QString in = dir.filePath(QStringLiteral("blank.png"));
    WritePngFile(blank, in, 1, false);
    const QString same = dir.filePath(QStringLiteral("same.png"));
    const TRun b = Cli({QStringLiteral("--ini"), ini, QStringLiteral("dewarp"), QStringLiteral("--why"), in, same});
    ASSERT_EQ(b.code, 0) << b.err.toStdString();
    EXPECT_TRUE(b.err.contains(QStringLiteral("left as it is (nothing to go by)"))) << b.err.toStdString();
    ReadPageFile(same, page);
    // The page's exact size comes back, which shows it was passed through unchanged.
    EXPECT_EQ(page.Width(), 300);
    EXPECT_EQ(page.Height(), 200);

    // An unknown --method value is refused with exit code 2, the code these tests expect for bad
    // arguments.
    EXPECT_EQ(Cli({QStringLiteral("--ini"), ini, QStringLiteral("dewarp"), QStringLiteral("--method"),
                   QStringLiteral("9"), in, same})
                  .code,
              2);
}

} // namespace
