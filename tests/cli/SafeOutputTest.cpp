// What korvane-cli does with names that would lose data: links, devices and
// FIFOs, outputs that exist, outputs two inputs would share, in-place runs
// after a failure; and the checks made before a page is decoded.
#include "image/ImageFiles.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

const QString kCli = QStringLiteral(KORVANE_BIN_DIR "/korvane-cli");

struct TRun {
    int code = -1;
    QString out, err;
    QByteArray rawErr;
};

TRun RunTool(const QStringList& args, const QString& program = kCli)
{
    QProcess p;
    p.start(program, args);
    TRun r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("timed out");
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.rawErr = p.readAllStandardError();
    r.err = QString::fromUtf8(r.rawErr);
    return r;
}

TVelDIB Ramp(int w, int h, int shift)
{
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            page.SetPixels(x, y, int(RGBColor((x * 4 + shift) % 256, (y * 5) % 256, 90)));
    return page;
}

bool IsLink(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsFifo(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

class SafeOutput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(kCli).isExecutable());
        ini = Path("korvane.ini");
        Spit(ini, "PngOpt=1\n");
        page = Path("page.png");
        WritePngFile(Ramp(40, 30, 0), page, 1, false);
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
    TRun Cli(const QStringList& args) { return RunTool(QStringList{QStringLiteral("--ini"), ini} + args); }
    // No leftover of a write anywhere in the folder.
    void ExpectNoTemporaryFiles(const QString& folder)
    {
        const QStringList left =
            QDir(folder).entryList({QStringLiteral("*.tmp*")}, QDir::Files | QDir::Hidden | QDir::System);
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
    }

    QTemporaryDir dir;
    QString ini, page;
};

} // namespace

// --in-place through a symbolic link to the input: the input is replaced,
// its backup holds its original bytes (a file, not another link), and the
// link still names it.
TEST_F(SafeOutput, InPlaceThroughALinkKeepsTheOriginalBytes)
{
    const QByteArray original = Slurp(page);
    const QString link = Path("link.png");
    ASSERT_TRUE(QFile::link(page, link));
    const TRun r = Cli({QStringLiteral("--in-place"), QStringLiteral("grayscale"), page, link});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(Slurp(page + QStringLiteral(".bak")), original);
    EXPECT_FALSE(IsLink(page + QStringLiteral(".bak")));
    EXPECT_TRUE(IsLink(link));
    EXPECT_NE(Slurp(page), original);
    EXPECT_FALSE(QFileInfo::exists(link + QStringLiteral(".bak")));
}

// A name that is a FIFO, or a link to one, is refused and left as it was; a
// link to a file outside the output folder is replaced by the new file with
// --overwrite, and the file it named is untouched.
TEST_F(SafeOutput, OnlyRegularFilesAreWrittenAndLinksAreNeverFollowed)
{
    const QString fifo = Path("pipe.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const QString toFifo = Path("to-pipe.png");
    ASSERT_TRUE(QFile::link(fifo, toFifo));
    for (const QString& out : {fifo, toFifo}) {
        for (const char* overwrite : {"--quiet", "--overwrite"}) {
            const TRun r = Cli({QString::fromLatin1(overwrite), QStringLiteral("convert"), page, out});
            EXPECT_EQ(r.code, 1) << out.toStdString() << overwrite;
            EXPECT_TRUE(r.err.contains(QStringLiteral("FIFO"))) << r.err.toStdString();
        }
    }
    EXPECT_TRUE(IsFifo(fifo));
    EXPECT_TRUE(IsLink(toFifo));

    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("precious.png"));
    Spit(outside, "not to be touched");
    ASSERT_TRUE(QDir().mkdir(Path("out")));
    const QString link = Path("out/page.png");
    ASSERT_TRUE(QFile::link(outside, link));
    const TRun kept = Cli({QStringLiteral("convert"), page, QStringLiteral("-o"), Path("out")});
    EXPECT_EQ(kept.code, 1);
    EXPECT_TRUE(kept.err.contains(QStringLiteral("--overwrite"))) << kept.err.toStdString();
    EXPECT_TRUE(IsLink(link));
    const TRun replaced =
        Cli({QStringLiteral("--overwrite"), QStringLiteral("convert"), page, QStringLiteral("-o"), Path("out")});
    ASSERT_EQ(replaced.code, 0) << replaced.err.toStdString();
    EXPECT_FALSE(IsLink(link));
    EXPECT_EQ(Slurp(link).left(4), QByteArray("\x89PNG"));
    EXPECT_EQ(Slurp(outside), QByteArray("not to be touched"));
    ExpectNoTemporaryFiles(Path("out"));
}

// An existing output is refused unless --overwrite is given, also when many
// runs side by side write into one folder (GNU parallel as the README shows
// it): one file per name, never one over another.
TEST_F(SafeOutput, ExistingOutputsAreKeptWithoutOverwrite)
{
    const QString out = Path("out.png");
    ASSERT_EQ(Cli({QStringLiteral("convert"), page, out}).code, 0);
    const QByteArray first = Slurp(out);
    const TRun again = Cli({QStringLiteral("grayscale"), page, out});
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.contains(QStringLiteral("exists already"))) << again.err.toStdString();
    EXPECT_EQ(Slurp(out), first);
    ASSERT_EQ(Cli({QStringLiteral("grayscale"), page, out, QStringLiteral("--overwrite")}).code, 0);
    EXPECT_NE(Slurp(out), first);

    if (QStandardPaths::findExecutable(QStringLiteral("parallel")).isEmpty())
        GTEST_SKIP() << "GNU parallel is not installed (scripts/install-deps.sh installs it)";
    QStringList inputs;
    for (int k = 0; k < 4; ++k) {
        const QString folder = Path(QStringLiteral("vol%1").arg(k));
        ASSERT_TRUE(QDir().mkdir(folder));
        inputs.append(folder + QStringLiteral("/p.png"));
        WritePngFile(Ramp(30, 20, 40 * k), inputs.last(), 1, false);
    }
    const TRun spread =
        RunTool(QStringList{QStringLiteral("--will-cite"), QStringLiteral("-j"), QStringLiteral("4"), kCli,
                            QStringLiteral("--ini"), ini, QStringLiteral("--quiet"), QStringLiteral("grayscale"),
                            QStringLiteral("{}"), QStringLiteral("-o"), Path("all"), QStringLiteral(":::")} +
                    inputs,
                QStringLiteral("parallel"));
    EXPECT_EQ(spread.code, 3) << "three of the four same-name outputs are refused: " << spread.err.toStdString();
    EXPECT_EQ(QDir(Path("all")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("p.png")});
}

// Every output name of a run, a spread's parts included, is reserved before
// any page is written: x.png's part xa.png and the input xa.png clash, and
// the later input is refused whatever --jobs says, before it is read.
TEST_F(SafeOutput, OutputNamesAreReservedBeforeAnyPageIsWritten)
{
    const QString in = Path("in");
    ASSERT_TRUE(QDir().mkdir(in));
    WritePngFile(Ramp(40, 30, 0), in + QStringLiteral("/x.png"), 1, false);
    WritePngFile(Ramp(40, 30, 99), in + QStringLiteral("/xa.png"), 1, false);
    for (const char* jobs : {"1", "2"}) {
        const QString out = Path(QStringLiteral("out") + QString::fromLatin1(jobs));
        const TRun r = Cli({QStringLiteral("--jobs"), QString::fromLatin1(jobs), QStringLiteral("split-spread"), in,
                            QStringLiteral("-o"), out});
        EXPECT_EQ(r.code, 1) << jobs;
        EXPECT_TRUE(r.err.startsWith(in + QStringLiteral("/xa.png: "))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(in + QStringLiteral("/x.png"))) << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        // x.png is no spread: it keeps its name, and nothing of xa.png exists.
        EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList{QStringLiteral("x.png")}) << jobs;
    }
}

// A backup left by an --in-place run that failed (a second name of the
// input) serves the next run; any other file of that name stops the run
// with a message that names it and says what to do.
TEST_F(SafeOutput, InPlaceAfterAFailureRecoversOrSaysHow)
{
    const QByteArray original = Slurp(page);
    const QString bak = page + QStringLiteral(".bak");
    ASSERT_EQ(::link(QFile::encodeName(page).constData(), QFile::encodeName(bak).constData()), 0);
    const TRun r = Cli({QStringLiteral("--in-place"), QStringLiteral("grayscale"), page, page});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(Slurp(bak), original);
    EXPECT_NE(Slurp(page), original);

    const QByteArray grayed = Slurp(page);
    const TRun stuck = Cli({QStringLiteral("--in-place"), QStringLiteral("blackred"), page, page});
    EXPECT_EQ(stuck.code, 1);
    EXPECT_TRUE(stuck.err.contains(bak)) << stuck.err.toStdString();
    EXPECT_TRUE(stuck.err.contains(QStringLiteral("Move"))) << stuck.err.toStdString();
    EXPECT_EQ(Slurp(page), grayed);
    EXPECT_EQ(Slurp(bak), original);
    ExpectNoTemporaryFiles(dir.path());
}

// Pages beyond --max-pixels, pages a step would make too large, and pages a
// JPEG cannot hold are refused before anything is decoded or written; a
// header that claims a huge page is refused at once.
TEST_F(SafeOutput, LimitsAreCheckedBeforeDecoding)
{
    const QString bomb = Path("bomb.png");
    // A PNG signature and an IHDR for 60000 x 60000 pixels, and nothing else.
    Spit(bomb, QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\xea\x60\0\0\xea\x60\x08\x02\0\0\0\0\0\0\0", 33));
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"--max-pixels", "1000", "convert", page, Path("a.png")}, "1000 (--max-pixels)"},
        {{"--max-pixels", "100000", "resize", "120", "90", "+", "resize", "480", "360", page, Path("b.png")},
         "after \"resize\""},
        {{"trim", "0", "0", "65535", "10", page, Path("c.jpg")}, "65500"},
        {{"convert", bomb, Path("d.png")}, "3600000000"},
    };
    for (const auto& c : cases) {
        const TRun r = Cli(c.args);
        EXPECT_EQ(r.code, 1) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
    }
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("?.png"), QStringLiteral("?.jpg")}).isEmpty());
    const TRun fine =
        Cli({QStringLiteral("--max-pixels"), QStringLiteral("1200"), QStringLiteral("convert"), page, Path("e.png")});
    EXPECT_EQ(fine.code, 0) << fine.err.toStdString();
}
