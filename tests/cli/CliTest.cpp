// Runs the built korvane-cli as a user would and checks what it writes.
#include "image/ImageFiles.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <filesystem>

namespace
{

const QString kCli = QStringLiteral(KORVANE_BIN_DIR "/korvane-cli");

struct TRun {
    int code = -1;
    QString out;
    QString err;
};

TRun RunCli(const QStringList& args, const QString& program = kCli)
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
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A 64 x 48 page: a gray ramp of `levels` steps, or with a red stripe for a colour page.
TVelDIB MakePage(int levels, bool colour)
{
    TVelDIB page = TVelDIB::Blank(64, 48, 24);
    for (int y = 0; y < page.Height(); ++y)
        for (int x = 0; x < page.Width(); ++x)
            page.SetPixels(x, y, int(GrayColor((x * levels / 64) * (255 / (levels - 1)))));
    if (colour)
        for (int x = 0; x < page.Width(); ++x)
            page.SetPixels(x, 3, int(RGBColor(200, 10, 10)));
    return page;
}

QJsonObject ParseLine(const QString& line)
{
    QJsonParseError e{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << line.toStdString();
    return doc.object();
}

class CliTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(kCli).isExecutable()) << kCli.toStdString();
        ini = dir.filePath(QStringLiteral("korvane.ini"));
        Spit(ini, "PngOpt=0\r\nJpgOpt=90\r\n");
        gray = dir.filePath(QStringLiteral("gray.png"));
        colour = dir.filePath(QStringLiteral("colour.png"));
        WritePngFile(MakePage(16, false), gray, 6, false); // stored as RGB, classified gray
        WritePngFile(MakePage(16, true), colour, 6, false);
    }
    QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

    QTemporaryDir dir;
    QString ini, gray, colour;
};

} // namespace

TEST_F(CliTest, InfoPrintsOneJsonLinePerFileAndNamesTheFailures)
{
    const QString bad = Path("damaged.jpg");
    Spit(bad, "\xFF\xD8\xFF\xE0 this is not a JPEG");
    const QString odd = Path("say \"hi\" \\ 頁.png"); // quotes, backslash, non-ASCII in the JSON text
    ASSERT_TRUE(QFile::copy(colour, odd));
    const TRun r = RunCli({QStringLiteral("--ini"), ini, QStringLiteral("info"), gray, bad, odd});
    EXPECT_EQ(r.code, 1);
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    const QJsonObject g = ParseLine(lines[0]);
    EXPECT_EQ(g.value(QStringLiteral("file")).toString(), gray);
    EXPECT_EQ(g.value(QStringLiteral("width")).toInt(), 64);
    EXPECT_EQ(g.value(QStringLiteral("height")).toInt(), 48);
    EXPECT_EQ(g.value(QStringLiteral("ColourPage")).toBool(true), false);
    EXPECT_EQ(g.value(QStringLiteral("BitsNeeded")).toInt(), 4);
    const QJsonObject c = ParseLine(lines[1]);
    EXPECT_EQ(c.value(QStringLiteral("file")).toString(), odd);
    EXPECT_EQ(c.value(QStringLiteral("ColourPage")).toBool(false), true);
    EXPECT_EQ(c.value(QStringLiteral("BitsNeeded")).toInt(), 8);
    EXPECT_TRUE(r.err.startsWith(bad + QStringLiteral(": "))) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1);
}

// The kind follows OUT's extension; a black-and-white page becomes a gray
// PNG or JPEG and a BMP of the depth it needs, a colour page stays colour.
TEST_F(CliTest, ConvertWritesTheKindTheExtensionNamesAsTheSaveCommandDoes)
{
    const struct {
        const QString* in;
        const char* out;
        int bits; // of the file read back: PNG colour type, JPEG components, BMP depth
    } cases[] = {
        {&gray, "g.png", 0}, {&colour, "c.png", 2},  // PNG colour type byte
        {&gray, "g.jpg", 1}, {&colour, "c.jpeg", 3}, // JPEG components
        {&gray, "g.bmp", 4}, {&colour, "c.bmp", 8},  // BMP bits per pixel
    };
    for (const auto& c : cases) {
        const QString out = Path(c.out);
        const TRun r = RunCli({QStringLiteral("--ini"), ini, QStringLiteral("convert"), *c.in, out});
        ASSERT_EQ(r.code, 0) << c.out << ": " << r.err.toStdString();
        const QByteArray bytes = Slurp(out);
        const QString ext = QFileInfo(out).suffix();
        if (ext == QLatin1String("png")) {
            ASSERT_GT(bytes.size(), 26);
            EXPECT_EQ(int(quint8(bytes[25])), c.bits) << c.out;
        } else if (ext.startsWith(QLatin1String("jp"))) {
            const qsizetype sof = bytes.indexOf("\xFF\xC0");
            ASSERT_GE(sof, 0) << c.out;
            EXPECT_EQ(int(quint8(bytes[sof + 9])), c.bits) << c.out;
        } else {
            TVelDIB back;
            back.LoadFromFile(out);
            EXPECT_EQ(back.BitCount(), c.bits) << c.out;
        }
    }
    // An unknown output kind is a failure named on stderr, not a silent BMP.
    const TRun r = RunCli({QStringLiteral("--ini"), ini, QStringLiteral("convert"), gray, Path("g.gif")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(gray)) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path("g.gif")));
}

TEST_F(CliTest, FolderWithADamagedFileConvertsTheOthersAndFails)
{
    const QString in = Path("in");
    ASSERT_TRUE(QDir().mkdir(in));
    WritePngFile(MakePage(4, false), in + QStringLiteral("/a.png"), 6, false);
    Spit(in + QStringLiteral("/b.png"), "\x89PNG\r\n\x1a\n damaged");
    WritePngFile(MakePage(8, true), in + QStringLiteral("/C.PNG"), 6, false);
    Spit(in + QStringLiteral("/notes.txt"), "not an image");
    const QString outDir = Path("out/deeper");

    const TRun r = RunCli({QStringLiteral("--ini"), ini, QStringLiteral("convert"), in, QStringLiteral("-o"), outDir});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.startsWith(in + QStringLiteral("/b.png: "))) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
    QStringList written = QDir(outDir).entryList(QDir::Files);
    written.sort();
    EXPECT_EQ(written, (QStringList{QStringLiteral("C.PNG"), QStringLiteral("a.png")}));

    // One input given twice would write one output twice: the second is
    // refused, and the message says it was given twice.
    const TRun twice =
        RunCli({QStringLiteral("--ini"), ini, QStringLiteral("--overwrite"), QStringLiteral("convert"),
                in + QStringLiteral("/a.png"), in + QStringLiteral("/../in/a.png"), QStringLiteral("-o"), outDir});
    EXPECT_EQ(twice.code, 1);
    EXPECT_TRUE(twice.err.contains(QStringLiteral("given twice"))) << twice.err.toStdString();
}

// Scans kept in subfolders are not pages of the folder: a run with nothing
// to make fails and says why, for a folder of pages and a book alike, and
// makes no output.
TEST_F(CliTest, AFolderWithNoPagesOfItsOwnIsAFailureThatSaysWhy)
{
    const QString in = Path("book");
    ASSERT_TRUE(QDir().mkpath(in + QStringLiteral("/chapter1")));
    WritePngFile(MakePage(4, false), in + QStringLiteral("/chapter1/a.png"), 6, false);
    for (const QString& out : {Path("pages"), Path("book.cbz")}) {
        const TRun r = RunCli({QStringLiteral("--ini"), ini, QStringLiteral("book"), in, QStringLiteral("-o"), out});
        EXPECT_EQ(r.code, 1) << out.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("no pages"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("subfolders"))) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out)) << out.toStdString();
    }
}

TEST_F(CliTest, SetOverridesASettingForTheRunWithoutWritingIt)
{
    const QByteArray before = Slurp(ini);
    ASSERT_EQ(RunCli({QStringLiteral("--ini"), ini, QStringLiteral("convert"), gray, Path("stored.png")}).code, 0);
    const TRun r = RunCli({QStringLiteral("--ini"), ini, QStringLiteral("--set"), QStringLiteral("pngopt=9"),
                           QStringLiteral("convert"), gray, Path("packed.png")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_LT(QFileInfo(Path("packed.png")).size(), QFileInfo(Path("stored.png")).size() / 2);
    EXPECT_EQ(Slurp(ini), before);
}

// Without --ini the tool reads "korvane.ini" beside its own executable and
// creates nothing there.
TEST_F(CliTest, ReadsTheSettingsFileBesideItselfWithoutWritingOne)
{
    const QString bin = Path("bin");
    ASSERT_TRUE(QDir().mkdir(bin));
    const QString cli = bin + QStringLiteral("/korvane-cli");
    ASSERT_TRUE(QFile::copy(kCli, cli));

    ASSERT_EQ(RunCli({QStringLiteral("convert"), gray, Path("default.png")}, cli).code, 0);
    EXPECT_EQ(QDir(bin).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("korvane-cli")});

    Spit(bin + QStringLiteral("/korvane.ini"), "PngOpt=0\r\n");
    ASSERT_EQ(RunCli({QStringLiteral("convert"), gray, Path("beside.png")}, cli).code, 0);
    EXPECT_GT(QFileInfo(Path("beside.png")).size(), QFileInfo(Path("default.png")).size() * 2);
    EXPECT_EQ(Slurp(bin + QStringLiteral("/korvane.ini")), QByteArray("PngOpt=0\r\n"));
}

// A settings file that cannot be read is said once, and the run goes on
// with the defaults.
TEST_F(CliTest, AnUnreadableSettingsFileIsSaidOnceAndTheDefaultsServe)
{
    const QString folder = Path("folder.ini");
    ASSERT_TRUE(QDir().mkdir(folder));
    const TRun run = RunCli({QStringLiteral("--ini"), folder, QStringLiteral("convert"), gray, Path("a.jpg")});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(run.err.count(QStringLiteral("cannot read the settings file")), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QDir::toNativeSeparators(folder))) << run.err.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // A readable file gives no such line.
    const TRun fine = RunCli({QStringLiteral("--ini"), ini, QStringLiteral("convert"), gray, Path("b.jpg")});
    EXPECT_TRUE(fine.err.isEmpty()) << fine.err.toStdString();
}

TEST_F(CliTest, HelpListsEveryCommandAndWrongArgumentsExitWithTwo)
{
    const TRun help = RunCli({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("info FILE...")));
    EXPECT_TRUE(help.out.contains(QStringLiteral("convert IN OUT")));

    const QStringList wrong[] = {
        {},
        {QStringLiteral("no-such-command")},
        {QStringLiteral("--set"), QStringLiteral("PngOpt")},
        {QStringLiteral("--bogus")},
        {QStringLiteral("info")},
        {QStringLiteral("convert"), gray},
        {QStringLiteral("convert"), gray, Path("a.png"), Path("b.png")},
        {QStringLiteral("convert"), dir.path(), Path("x.png")}, // a folder needs -o
        {QStringLiteral("convert"), QStringLiteral("-o"), Path("out")},
    };
    for (const QStringList& args : wrong) {
        const TRun r = RunCli(QStringList{QStringLiteral("--ini"), ini} + args);
        EXPECT_EQ(r.code, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
}

// An output that is an input of the run (by any name) would destroy the scan:
// refused and nothing touched, unless --in-place asks for it, which keeps the
// old file as .bak and never replaces a .bak.
TEST_F(CliTest, RefusesToWriteOverAnInputUnlessInPlaceKeepsABackup)
{
    const QString folder = Path("scans");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString page = folder + QStringLiteral("/p1.png");
    const QString other = folder + QStringLiteral("/p2.png");
    ASSERT_TRUE(QFile::copy(colour, page));
    ASSERT_TRUE(QFile::copy(gray, other));
    ASSERT_TRUE(QFile::link(page, Path("link.png")));
    const QByteArray original = Slurp(page);

    const QStringList refused[] = {
        {QStringLiteral("convert"), page, page},
        {QStringLiteral("convert"), page, Path("link.png")}, // a symbolic link to the input
        {QStringLiteral("convert"), page, folder + QStringLiteral("/../scans/p1.png")},
        {QStringLiteral("convert"), folder, QStringLiteral("-o"), folder},
        {QStringLiteral("grayscale"), QStringLiteral("+"), QStringLiteral("filter"), QStringLiteral("soft"), page,
         page},
        {QStringLiteral("split"), QStringLiteral("vertical"), QStringLiteral("30"), QStringLiteral("first"), page,
         Path("left.png"), page},
        {QStringLiteral("text"), QStringLiteral("x"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("9"),
         QStringLiteral("9"), page, page},
    };
    for (const QStringList& args : refused) {
        const TRun r = RunCli(QStringList{QStringLiteral("--ini"), ini} + args);
        EXPECT_EQ(r.code, 1) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("--in-place"))) << r.err.toStdString();
        EXPECT_EQ(Slurp(page), original) << args.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(Path("left.png")));

    // Writing into the folder of another input of the same name is refused even
    // with --in-place: that input would be gone before it is read.
    const QString second = Path("second");
    ASSERT_TRUE(QDir().mkdir(second));
    ASSERT_TRUE(QFile::copy(gray, second + QStringLiteral("/p1.png")));
    const QByteArray secondBytes = Slurp(second + QStringLiteral("/p1.png"));
    const TRun cross = RunCli({QStringLiteral("--ini"), ini, QStringLiteral("--in-place"), QStringLiteral("convert"),
                               page, second + QStringLiteral("/p1.png"), QStringLiteral("-o"), second});
    EXPECT_EQ(cross.code, 1);
    EXPECT_EQ(Slurp(second + QStringLiteral("/p1.png")), secondBytes);

    const QStringList inPlace{QStringLiteral("--ini"),     ini,  QStringLiteral("--in-place"),
                              QStringLiteral("grayscale"), page, page};
    const TRun done = RunCli(inPlace);
    ASSERT_EQ(done.code, 0) << done.err.toStdString();
    EXPECT_EQ(Slurp(page + QStringLiteral(".bak")), original);
    const QByteArray grayed = Slurp(page);
    EXPECT_NE(grayed, original);

    const TRun again = RunCli(inPlace); // the backup of the real original is never replaced
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.contains(QStringLiteral(".bak"))) << again.err.toStdString();
    EXPECT_EQ(Slurp(page + QStringLiteral(".bak")), original);
    EXPECT_EQ(Slurp(page), grayed);
}

// The whole commands report a missing or unsupported input like the page
// operations: the file named on stderr, exit code 1, no abort.
TEST_F(CliTest, SplitGlueAndTextReportABadInputAndExitWithOne)
{
    const QString missing = Path("missing.png");
    const QString unsupported = Path("notes.gif");
    Spit(unsupported, "GIF89a not a page");
    for (const QString& in : {missing, unsupported}) {
        const QStringList runs[] = {
            {QStringLiteral("split"), QStringLiteral("vertical"), QStringLiteral("10"), QStringLiteral("first"), in,
             Path("a.png"), Path("b.png")},
            {QStringLiteral("glue"), gray, in, Path("g.png"), QStringLiteral("left")},
            {QStringLiteral("text"), QStringLiteral("x"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("9"),
             QStringLiteral("9"), in, Path("t.png")},
        };
        for (const QStringList& args : runs) {
            const TRun r = RunCli(QStringList{QStringLiteral("--ini"), ini} + args);
            EXPECT_EQ(r.code, 1) << args.join(QLatin1Char(' ')).toStdString();
            EXPECT_TRUE(r.err.startsWith(in + QStringLiteral(": "))) << r.err.toStdString();
        }
    }
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("?.png")}, QDir::Files).isEmpty());
    const TRun help = RunCli({QStringLiteral("--help")});
    EXPECT_TRUE(help.out.contains(QStringLiteral("first:"))) << help.out.toStdString();
}

// Numbers far outside any page are wrong arguments, not an overflow in the
// rectangle arithmetic.
TEST_F(CliTest, RefusesNumbersBeyondAnyPage)
{
    constexpr int kFar = 1000000;
    const QStringList runs[] = {
        {QStringLiteral("trim"), QStringLiteral("-2147483648"), QStringLiteral("0"), QStringLiteral("100"),
         QStringLiteral("100")},
        {QStringLiteral("trim-fixed"), QStringLiteral("-2147483648"), QStringLiteral("5"), QStringLiteral("5")},
        {QStringLiteral("paint"), QStringLiteral("2147483647"), QStringLiteral("0"), QStringLiteral("-2147483647"),
         QStringLiteral("9"), QStringLiteral("white")},
    };
    for (const QStringList& op : runs) {
        const TRun r = RunCli(QStringList{QStringLiteral("--ini"), ini} + op + QStringList{gray, Path("o.png")});
        EXPECT_EQ(r.code, 2) << op.join(QLatin1Char(' ')).toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("1000000"))) << r.err.toStdString();
    }
    // At the edge of the accepted range the operations refuse by size or clamp.
    const TRun wide =
        RunCli({QStringLiteral("--ini"), ini, QStringLiteral("trim"), QStringLiteral("-1000000"),
                QStringLiteral("-1000000"), QStringLiteral("1000000"), QStringLiteral("1000000"), gray, Path("o.png")});
    EXPECT_EQ(wide.code, 1);
    EXPECT_TRUE(wide.err.contains(QStringLiteral("2000000"))) << wide.err.toStdString();
    const QString far = QString::number(kFar), near = QString::number(-kFar);
    const QStringList edges[] = {
        {QStringLiteral("paint"), near, far, far, near, QStringLiteral("white")},
        {QStringLiteral("slit"), near, far, far, near},
        {QStringLiteral("text"), QStringLiteral("x"), near, near, far, far},
        {QStringLiteral("whitestrip"), QStringLiteral("vertical"), far},
        {QStringLiteral("showthrough"), near, far},
        {QStringLiteral("deskew"), far, near},
        {QStringLiteral("trim-fixed"), far, near, QStringLiteral("9")},
        {QStringLiteral("split"), QStringLiteral("horizontal"), near, QStringLiteral("first")},
    };
    for (const QStringList& op : edges) {
        QStringList args = QStringList{QStringLiteral("--ini"), ini} + op + QStringList{gray, Path("o.png")};
        if (op.first() == QLatin1String("split"))
            args << Path("o2.png");
        const TRun r = RunCli(args);
        // Done or refused, but never a crash (the sanitizer build watches the arithmetic).
        EXPECT_TRUE(r.code == 0 || r.code == 1) << op.join(QLatin1Char(' ')).toStdString() << r.err.toStdString();
    }
}

// Scans copied from older systems carry Latin-1 or Shift-JIS names: they are
// found in a folder, opened when named directly, and written under the same
// bytes.
TEST_F(CliTest, NamesThatAreNotUtf8AreInputsLikeAnyOther)
{
    const QByteArray in = QFile::encodeName(Path("in")) + '/';
    ASSERT_TRUE(QDir().mkdir(Path("in")));
    const QList<QByteArray> names = {"caf\xE9.png", "\x83\x79\x81\x5B\x83\x57.png"};
    WritePngFile(MakePage(4, false), Path("plain.png"), 6, false);
    for (const QByteArray& n : names)
        SpitRaw(in + n, Slurp(Path("plain.png")));

    const TRun r = RunCli(
        {QStringLiteral("--ini"), ini, QStringLiteral("convert"), Path("in"), QStringLiteral("-o"), Path("out")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QByteArray out = QFile::encodeName(Path("out")) + '/';
    for (const QByteArray& n : names) {
        FILE* f = std::fopen((out + n).constData(), "rb");
        EXPECT_NE(f, nullptr) << n.toHex().toStdString();
        if (f)
            std::fclose(f);
    }

    // Named directly, through a shell so that the bytes arrive unchanged.
    for (const QByteArray& n : names) {
        QProcess p;
        p.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("exec \"$0\" --ini \"$1\" convert \"$(printf '%b' \"$2\")\" \"$3\""), kCli, ini,
                 OctalEscaped(in + n), Path("direct.bmp")});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        EXPECT_EQ(Slurp(Path("direct.bmp")).left(2), QByteArray("BM"));
        QFile::remove(Path("direct.bmp"));
    }
    std::filesystem::remove_all(QFile::encodeName(dir.path()).toStdString()); // Qt cannot see these names
}

namespace
{

// The pixels of a page file, as the program reads it.
QByteArray PixelsOf(const QString& path)
{
    TVelDIB page;
    ReadPageFile(path, page);
    QByteArray bytes;
    for (int y = 0; y < page.Height(); ++y)
        bytes.append(reinterpret_cast<const char*>(page.ScanLine(y)), page.Width() * 3);
    return bytes;
}

// A page with a smooth ramp, so the diffused 16-level mode draws for most pixels.
TVelDIB RampPage(int w, int h, int shift)
{
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            page.SetPixels(x, y, int(GrayColor((x * 255 / (w - 1) + y + shift) % 256)));
    return page;
}

} // namespace

// A recipe over a folder with a damaged file: the same pixels with one job or
// two, and the same as each page run alone, since every page starts the
// diffused mode's generator afresh; the damaged file is named on one line.
TEST_F(CliTest, RecipeOutputsDoNotDependOnTheJobs)
{
    const QString in = Path("in");
    ASSERT_TRUE(QDir().mkdir(in));
    for (int k = 0; k < 5; ++k)
        WritePngFile(RampPage(90 + k, 70, 13 * k), in + QStringLiteral("/p%1.png").arg(k), 1, true);
    Spit(in + QStringLiteral("/p2b.jpg"), "\xFF\xD8\xFF\xE0 damaged");
    const QString recipe = Path("clean.recipe");
    Spit(recipe, "# a volume's cleaning\nlevels 230 30 130 D16\n\nfilter sharp 30\n");

    QStringList names;
    for (const char* jobs : {"1", "2"}) {
        const QString out = Path("out") + QString::fromLatin1(jobs);
        const TRun r = RunCli({QStringLiteral("--ini"), ini, QStringLiteral("--recipe"), recipe,
                               QStringLiteral("--jobs"), QString::fromLatin1(jobs), QStringLiteral("--kind"),
                               QStringLiteral("bmp"), in, QStringLiteral("-o"), out});
        EXPECT_EQ(r.code, 1) << jobs;
        EXPECT_EQ(r.err, in + QStringLiteral("/p2b.jpg: JPEG: ") + r.err.section(QStringLiteral(": JPEG: "), 1))
            << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        names = QDir(out).entryList(QDir::Files, QDir::Name);
        EXPECT_EQ(names.size(), 5) << jobs;
    }
    for (const QString& name : names) {
        const QByteArray one = Slurp(Path("out1/") + name);
        EXPECT_EQ(one, Slurp(Path("out2/") + name)) << name.toStdString();
        // The page alone, as the pipeline form of the same operations.
        const QString alone = Path("alone.bmp");
        const TRun r =
            RunCli({QStringLiteral("--ini"), ini, QStringLiteral("--overwrite"), QStringLiteral("levels"),
                    QStringLiteral("230"), QStringLiteral("30"), QStringLiteral("130"), QStringLiteral("D16"),
                    QStringLiteral("+"), QStringLiteral("filter"), QStringLiteral("sharp"), QStringLiteral("30"),
                    in + QLatin1Char('/') + QFileInfo(name).completeBaseName() + QStringLiteral(".png"), alone});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(PixelsOf(alone), PixelsOf(Path("out1/") + name)) << name.toStdString();
    }
}

// A mistake in the recipe stops the run before any page is touched.
TEST_F(CliTest, AWrongRecipeWritesNothingAndExitsWithTwo)
{
    const QString recipe = Path("wrong.recipe");
    Spit(recipe, "grayscale\nlevels 230 30 gamma S16\n");
    const QString out = Path("never");
    const TRun r =
        RunCli({QStringLiteral("--ini"), ini, QStringLiteral("--recipe"), recipe, gray, QStringLiteral("-o"), out});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(recipe + QStringLiteral(":2: levels: expected gamma"))) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
    const TRun missing = RunCli({QStringLiteral("--recipe"), Path("absent.recipe"), gray, QStringLiteral("-o"), out});
    EXPECT_EQ(missing.code, 2);
    const TRun version = RunCli({QStringLiteral("--version")});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("korvane-cli "))) << version.out.toStdString();
}

// The README's way to spread a recipe with GNU parallel, run locally: the
// same files as one korvane-cli run with --jobs 1, whole stderr lines naming
// the damaged files, and a non-zero exit.
TEST_F(CliTest, GnuParallelGivesTheSameOutputsAsTheRecipeRun)
{
    if (QStandardPaths::findExecutable(QStringLiteral("parallel")).isEmpty())
        GTEST_SKIP() << "GNU parallel is not installed (scripts/install-deps.sh installs it)";
    const QString in = Path("scans");
    ASSERT_TRUE(QDir().mkdir(in));
    QStringList files;
    for (int k = 0; k < 6; ++k) {
        files.append(in + QStringLiteral("/p%1.png").arg(k));
        WritePngFile(RampPage(80 + k, 60, 11 * k), files.last(), 1, true);
    }
    for (const char* bad : {"/q1.jpg", "/q2.png"}) {
        files.append(in + QString::fromLatin1(bad));
        Spit(files.last(), "damaged");
    }
    const QString recipe = Path("clean.recipe");
    Spit(recipe, "levels 230 30 130 D16\nresize 60 45\n");
    const QStringList common{QStringLiteral("--ini"),    ini,    QStringLiteral("--quiet"),
                             QStringLiteral("--recipe"), recipe, QStringLiteral("--kind"),
                             QStringLiteral("bmp")};

    const TRun one = RunCli(
        common + QStringList{QStringLiteral("--jobs"), QStringLiteral("1"), in, QStringLiteral("-o"), Path("one")});
    EXPECT_EQ(one.code, 1);

    QStringList args{QStringLiteral("--will-cite"), QStringLiteral("-j"), QStringLiteral("4"), kCli};
    args += common;
    args += QStringList{QStringLiteral("--threads"), QStringLiteral("1"), QStringLiteral("{}"),
                        QStringLiteral("-o"),        Path("spread"),      QStringLiteral(":::")};
    args += files;
    const TRun spread = RunCli(args, QStringLiteral("parallel"));
    EXPECT_EQ(spread.code, 2) << "parallel exits with the number of failed jobs";
    QStringList lines = spread.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    ASSERT_EQ(lines.size(), 2) << spread.err.toStdString();
    EXPECT_TRUE(lines[0].startsWith(in + QStringLiteral("/q1.jpg: JPEG: "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(in + QStringLiteral("/q2.png: "))) << lines[1].toStdString();

    const QStringList written = QDir(Path("one")).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(written.size(), 6);
    EXPECT_EQ(QDir(Path("spread")).entryList(QDir::Files, QDir::Name), written);
    for (const QString& name : written)
        EXPECT_EQ(Slurp(Path("spread/") + name), Slurp(Path("one/") + name)) << name.toStdString();
}
