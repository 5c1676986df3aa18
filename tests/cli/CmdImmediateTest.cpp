// The immediate page operations of korvane-cli, run as a user would: what
// they leave in the page's classification shows in the BMP depth written.
#include "image/ImageFiles.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace
{

// The path to the freshly built tool.
const QString kCli = QStringLiteral(KORVANE_BIN_DIR "/korvane-cli");

struct TImmediateRun {
    int code = -1;
    QString err;
};

// A timeout keeps code -1 after the child is killed, and a crash gives -2.
TImmediateRun RunImmediate(const QStringList& args)
{
    QProcess p;
    p.start(kCli, args);
    TImmediateRun r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// This reads the 16-bit little-endian bits-per-pixel field at bytes 28–29 of a BMP header. It
// returns -1 when the file is missing or shorter than 30 bytes, for example when a run wrote
// nothing.
int BmpBitCount(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray h = f.read(30);
    return h.size() < 30 ? -1 : int(std::uint8_t(h[28])) | (int(std::uint8_t(h[29])) << 8);
}

class CmdImmediate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ini = dir.filePath(QStringLiteral("korvane.ini"));
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // These settings lines are written with CRLF line ends. Every run of the fixture reads
        // this file through Op.
        f.write("BgColor=0\r\nRdMethod=2\r\n");
        f.close();
        // 16 gray levels (black-and-white, 4 bits), a colour page needing 24 bits
        // and a blank white one
        TVelDIB g = TVelDIB::Blank(60, 40, 24), c = TVelDIB::Blank(60, 40, 24);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) {
                // x / 4 · 17 steps every four columns through multiples of 17. Columns 0..3 give 0
                // and columns 56..59 give 14·17 = 238, so every value lies on a 16-step scale of
                // 0..255.
                g.SetPixels(x, y, int(GrayColor(x / 4 * 17)));
                // Each channel stays within 0..255: red reaches 59·4 = 236, green 39·6 = 234 and
                // blue 98·2 = 196.
                c.SetPixels(x, y, int(RGBColor(x * 4, y * 6, (x + y) * 2)));
            }
        gray = dir.filePath(QStringLiteral("gray.png"));
        colour = dir.filePath(QStringLiteral("colour.png"));
        WritePngFile(g, gray, 6, false);
        WritePngFile(c, colour, 6, false);
        white = dir.filePath(QStringLiteral("white.png"));
        TVelDIB w = TVelDIB::Blank(60, 40, 24);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x)
                w.SetPixels(x, y, int(clWhite));
        WritePngFile(w, white, 6, false);
    }
    TImmediateRun Op(QStringList args, const QString& in, const QString& out)
    {
        args.prepend(ini);
        args.prepend(QStringLiteral("--ini"));
        // The operation's own arguments come first, then the input, then the output, after the
        // prepended --ini.
        args << in << out;
        return RunImmediate(args);
    }
    QTemporaryDir dir;
    QString ini, gray, colour, white;
};

} // namespace

TEST_F(CmdImmediate, OperationsLeaveTheClassificationTheWindowWould)
{
    // Each case gives the operation's arguments, which of the two pages it reads, and the BMP bit
    // depth its result must be written with.
    const struct {
        const char* args;
        bool fromColour;
        int bits;
    } cases[] = {
        {"grayscale", true, 8},                // colour page becomes gray, 8 bits
        {"levels 200 30 130 S16", false, 4},   // 16 levels: 4 bits
        {"levels 200 30 130 256", false, 4},   // 256 levels leave the class (still 4)
        {"resize 30 20 --method 1", false, 8}, // a resized gray page needs 8 bits
        {"filter median", false, 4},
        {"rotate 360", true, 24},
        {"blackred", true, 24},
    };
    for (const auto& c : cases) {
        const QString out = dir.filePath(QStringLiteral("out.bmp"));
        // The previous case's output is removed, so a run that fails writes nothing and
        // BmpBitCount returns -1 instead of reading a stale file.
        QFile::remove(out);
        const TImmediateRun r =
            Op(QString::fromUtf8(c.args).split(QLatin1Char(' ')), c.fromColour ? colour : gray, out);
        EXPECT_EQ(r.code, 0) << c.args << " " << r.err.toStdString();
        EXPECT_EQ(BmpBitCount(out), c.bits) << c.args;
    }
}

TEST_F(CmdImmediate, RefusesBadArgumentsAndReportsWhatDeskewCannotFind)
{
    const QString out = dir.filePath(QStringLiteral("out.png"));
    // Each of these argument lists is refused as bad arguments with code 2, before any page is
    // written.
    for (const char* args : {"levels 100 200 100 S16", "levels 200 30 5 256", "levels 200 30 100 D8", "filter blur",
                             "filter soft 0", "rotate east", "rotate 5 --method 3", "resize 0 5"})
        EXPECT_EQ(Op(QString::fromUtf8(args).split(QLatin1Char(' ')), gray, out).code, 2) << args;

    const TImmediateRun flat = Op({QStringLiteral("deskew"), QStringLiteral("30"), QStringLiteral("20")}, white, out);
    // A failed step exits with 1, which keeps it apart from the 2 given for bad arguments.
    EXPECT_EQ(flat.code, 1);
    EXPECT_TRUE(flat.err.contains(QStringLiteral("基準線の検出に失敗しました"))) << flat.err.toStdString();
    // Nothing is written when the step fails.
    EXPECT_FALSE(QFile::exists(out));

    // A width of 300 on the 60-wide page is a factor of 5. It is refused as a failure with exit
    // code 1, and the message is matched word for word.
    const TImmediateRun big = Op({QStringLiteral("resize"), QStringLiteral("300"), QStringLiteral("20")}, gray, out);
    EXPECT_EQ(big.code, 1);
    EXPECT_TRUE(big.err.contains(QStringLiteral("４倍以上は指定できません")));
}
