// korvane-cli's arguments and recipes as a user writes them: options in any
// place, questions that are no operations, what the messages echo, and the
// manual page made from the help's table.
#include "image/ImageFiles.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace
{

const QString kCli = QStringLiteral(KORVANE_BIN_DIR "/korvane-cli");

struct TRun {
    int code = -1;
    QString out, err;
    QByteArray rawErr;
};

TRun RunTool(const QStringList& args, const QString& workingFolder = QString())
{
    QProcess p;
    p.setWorkingDirectory(workingFolder);
    p.start(kCli, args);
    TRun r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.rawErr = p.readAllStandardError();
    r.err = QString::fromUtf8(r.rawErr);
    return r;
}

class CliArguments : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ini = Path("korvane.ini");
        Spit(ini, "PngOpt=1\n");
        page = Path("page.png");
        TVelDIB p = TVelDIB::Blank(40, 30, 24);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                p.SetPixels(x, y, int(RGBColor(x * 6, y * 8, 120)));
        WritePngFile(p, page, 1, false);
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
    TRun Cli(const QStringList& args) { return RunTool(QStringList{QStringLiteral("--ini"), ini} + args); }
    TRun Recipe(const QByteArray& text)
    {
        Spit(Path("r.recipe"), text);
        return Cli({QStringLiteral("--recipe"), Path("r.recipe"), page, QStringLiteral("-o"), Path("out")});
    }

    QTemporaryDir dir;
    QString ini, page;
};

} // namespace

// "ereader --list" answers alone; in a recipe or a chain it is refused with
// a message, the later lines are still checked, and nothing is written.
TEST_F(CliArguments, ListingTheScreensIsACommandNotAStep)
{
    const TRun list = Cli({QStringLiteral("ereader"), QStringLiteral("--list")});
    EXPECT_EQ(list.code, 0);
    EXPECT_GT(list.out.count(QLatin1Char('\n')), 3);

    const TRun recipe = Recipe("grayscale\nereader --list\nlevels 1\n");
    EXPECT_EQ(recipe.code, 2);
    EXPECT_TRUE(recipe.err.contains(QStringLiteral(":2: ereader: --list is a command of its own")))
        << recipe.err.toStdString();
    EXPECT_TRUE(recipe.out.isEmpty());
    const TRun chain = Cli({QStringLiteral("grayscale"), QStringLiteral("+"), QStringLiteral("ereader"),
                            QStringLiteral("--list"), page, Path("x.png")});
    EXPECT_EQ(chain.code, 2);
    EXPECT_FALSE(QFileInfo::exists(Path("out")));
    EXPECT_FALSE(QFileInfo::exists(Path("x.png")));
}

// What the user wrote comes back quoted with control characters shown as
// \xHH: an escape sequence never reaches the terminal, a NUL never ends
// the message.
TEST_F(CliArguments, MessagesQuoteWhatTheUserWrote)
{
    static constexpr char kLine[] = "levels 230 30 \x1b[31mred\0after S16\n";
    const TRun r = Recipe(QByteArray(kLine, sizeof kLine - 1));
    EXPECT_EQ(r.code, 2);
    EXPECT_FALSE(r.rawErr.contains('\x1b')) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("\"\\x1b[31mred\\x00after\""))) << r.err.toStdString();
    const TRun unknown = Recipe("gr\x07y\n");
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("unknown operation \"gr\\x07y\""))) << unknown.err.toStdString();
}

// The small mistakes of the messages: "#RRGGBB" is a colour, not a comment;
// the limit of --jobs is said; a missing output folder gives its reason;
// glue --in-place replaces its first page as it says; showthrough refuses
// every point beside the page.
TEST_F(CliArguments, MessagesSayWhatIsMeant)
{
    const TRun hash = Recipe("paint 0 0 9 9 #ff00ff   # magenta corner\n");
    ASSERT_EQ(hash.code, 0) << hash.err.toStdString();
    TVelDIB out;
    ReadPageFile(Path("out/page.png"), out);
    EXPECT_EQ(TColor(out.GetPixels(3, 3)), RGBColor(255, 0, 255));

    const TRun jobs =
        Cli({QStringLiteral("--jobs"), QStringLiteral("1025"), QStringLiteral("convert"), page, Path("j.png")});
    EXPECT_EQ(jobs.code, 2);
    EXPECT_TRUE(jobs.err.contains(QStringLiteral("1 to 1024"))) << jobs.err.toStdString();

    Spit(Path("file"), "a file where the folder would go");
    const TRun folder = Cli({QStringLiteral("convert"), page, QStringLiteral("-o"), Path("file/sub")});
    EXPECT_EQ(folder.code, 1);
    EXPECT_TRUE(folder.err.contains(QStringLiteral("cannot make the output folder: "))) << folder.err.toStdString();
    EXPECT_TRUE(folder.err.contains(QStringLiteral("Not a directory"))) << folder.err.toStdString();

    const QString second = Path("second.png");
    ASSERT_TRUE(QFile::copy(page, second));
    const QByteArray before = Slurp(page);
    const TRun glue =
        Cli({QStringLiteral("--in-place"), QStringLiteral("glue"), page, second, page, QStringLiteral("left")});
    ASSERT_EQ(glue.code, 0) << glue.err.toStdString();
    EXPECT_EQ(Slurp(page + QStringLiteral(".bak")), before);
    TVelDIB glued;
    ReadPageFile(page, glued);
    EXPECT_EQ(glued.Width(), 80);

    for (const char* point : {"-1", "80"}) {
        const TRun r = Cli({QStringLiteral("showthrough"), QString::fromLatin1(point), QString::fromLatin1(point),
                            second, Path("s.png")});
        EXPECT_EQ(r.code, 1) << point;
        EXPECT_TRUE(r.err.contains(QStringLiteral("outside the page"))) << r.err.toStdString();
    }
}

// Options may stand anywhere before "--"; after it every word is a name.
TEST_F(CliArguments, OptionsAreTakenAnywhereBeforeTheDoubleDash)
{
    const TRun r =
        RunTool({QStringLiteral("border"), QStringLiteral("cut"), QStringLiteral("--kind"), QStringLiteral("bmp"), page,
                 QStringLiteral("-o"), Path("out"), QStringLiteral("--ini"), ini});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(Path("out/page.bmp")));

    // A BMP named like an option, in the working folder.
    TVelDIB bmp;
    ReadPageFile(page, bmp);
    bmp.SaveToFile(Path("--quiet"));
    const TRun named = RunTool({QStringLiteral("--ini"), ini, QStringLiteral("convert"), QStringLiteral("--"),
                                QStringLiteral("--quiet"), QStringLiteral("odd.png")},
                               dir.path());
    EXPECT_EQ(named.code, 0) << named.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(Path("odd.png")));
    const TRun unknown = Cli({QStringLiteral("convert"), page, Path("u.png"), QStringLiteral("--bogus")});
    EXPECT_EQ(unknown.code, 2);
}

// The manual page is printed from the table --help is printed from: every
// option, operation and command of the help is in it.
TEST_F(CliArguments, TheManualDocumentsEverythingTheHelpLists)
{
    const TRun help = RunTool({QStringLiteral("--help")});
    const TRun manual = RunTool({QStringLiteral("--manual")});
    ASSERT_EQ(manual.code, 0);
    EXPECT_TRUE(manual.out.startsWith(QStringLiteral(".TH KORVANE-CLI 1")));
    QString roff = manual.out;
    roff.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    static const QRegularExpression option(QStringLiteral("^  (--[a-z-]+)"), QRegularExpression::MultilineOption);
    int options = 0;
    for (const QRegularExpressionMatch& m : option.globalMatch(help.out)) {
        EXPECT_TRUE(roff.contains(QStringLiteral(".BI \"") + m.captured(1)) ||
                    roff.contains(QStringLiteral(".B ") + m.captured(1)))
            << m.captured(1).toStdString();
        ++options;
    }
    EXPECT_GE(options, 12);
    const QString listed = help.out.section(QStringLiteral("Page operations"), 1);
    int entries = 0;
    for (const QString& line : listed.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("  ")) || line.startsWith(QStringLiteral("   ")))
            continue;
        const QString name = line.trimmed().section(QLatin1Char(' '), 0, 0);
        EXPECT_TRUE(roff.contains(QStringLiteral(".B \"") + name)) << name.toStdString();
        ++entries;
    }
    EXPECT_GE(entries, 25);
}
