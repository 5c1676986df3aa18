// korvane-cli with files of many pages in and one book out, run as a user
// runs it: round trips through every book kind, TIFF and PDF pages through
// a chain and through book, hostile archives, interrupted runs, the book's
// name rules and its options, and volumes of a TIFF's pages.
#include "formats/ArchiveReader.h"
#include "formats/BookWriter.h"
#include "formats/PageFiles.h"
#include "formats/PageSource.h"
#include "formats/PdfReader.h"
#include "formats/ReplacingFile.h"
#include "formats/ZipWriter.h"
#include "image/ImageFiles.h"
#include "pipeline/PageFiles.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace
{

const QString kCli = QStringLiteral(KORVANE_BIN_DIR "/korvane-cli");

struct TRun {
    int code = -1;
    QString err;
};

TRun RunCli(const QStringList& args)
{
    QProcess p;
    p.start(kCli, args);
    TRun r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("timed out");
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TVelDIB MakePage(int w, int h, const std::function<TColor(int, int)>& at)
{
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            page.SetPixels(x, y, int(at(x, y)));
    return page;
}

TVelDIB GrayRamp(int w, int h)
{
    return MakePage(w, h, [](int x, int y) { return GrayColor((x * 7 + y * 3) & 0xFF); });
}

TVelDIB Colour(int w, int h)
{
    return MakePage(w, h, [](int x, int y) { return RGBColor((x * 5) & 0xFF, (y * 3) & 0xFF, (x * y) & 0xFF); });
}

TVelDIB Bilevel(int w, int h)
{
    return MakePage(w, h, [](int x, int y) { return (x / 4 + y / 6) % 5 == 0 ? clBlack : clWhite; });
}

// Printed paper: black marks on white, the kind of page book works on.
TVelDIB Printed(int w, int h, int seed)
{
    return MakePage(w, h, [=](int x, int y) {
        const bool text = x > w / 8 && x < w * 7 / 8 && y > h / 8 && y < h * 7 / 8 && (y / 9) % 2 == 0 &&
                          ((x * 7 + y * 3 + seed) / 5) % 3 != 0;
        return text ? clBlack : RGBColor(244, 242, 236);
    });
}

bool SamePixels(const TVelDIB& a, const TVelDIB& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), std::size_t(a.Width()) * 3) != 0)
            return false;
    return true;
}

void WriteBook(const QString& path, const std::vector<TVelDIB>& pages, double dpi = 300)
{
    std::unique_ptr<TBookWriter> w = TBookWriter::Open(path);
    for (const TVelDIB& p : pages)
        w->AddPage(p, ClassifyPage(p), dpi, dpi);
    w->Finish();
}

QStringList HiddenFiles(const QString& folder)
{
    return QDir(folder).entryList(QDir::Hidden | QDir::Files | QDir::System).filter(QStringLiteral(".korvane"));
}

class BookOutputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(kCli).isExecutable()) << kCli.toStdString();
        ini = Path("korvane.ini");
        Spit(ini, "PngOpt=1\r\nJpgOpt=90\r\n");
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
    QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    TRun Cli(QStringList args) const
    {
        args.prepend(ini);
        args.prepend(QStringLiteral("--ini"));
        return RunCli(args);
    }
    // A folder of pages of every kind a scan comes as: gray and colour,
    // black and white, JPEG, PNG and BMP.
    QString PageFolder()
    {
        const QString folder = Path("pages");
        QDir().mkpath(folder);
        TVelDIB gray = GrayRamp(120, 90), colour = Colour(100, 80), bw = Bilevel(130, 70);
        WritePngFile(gray, folder + QStringLiteral("/a-gray.png"), 6, true);
        WriteJpegFile(colour, folder + QStringLiteral("/b-colour.jpg"), 90, false);
        WritePngFile(bw, folder + QStringLiteral("/c-bilevel.png"), 6, true);
        WriteBmpFile(colour, folder + QStringLiteral("/d-colour.bmp"), 24);
        WriteJpegFile(gray, folder + QStringLiteral("/e-gray.jpg"), 90, true);
        return folder;
    }
    QStringList Pages(const QString& folder) const
    {
        QStringList out;
        for (const QString& f : QDir(folder).entryList(QDir::Files, QDir::Name))
            out.append(folder + QLatin1Char('/') + f);
        return out;
    }

    QTemporaryDir dir;
    QString ini;
};

} // namespace

// Pages written into a CBZ, EPUB, PDF or TIFF come back pixel for pixel, and
// JPEG pages byte for byte where the book stores files.
TEST_F(BookOutputTest, AFolderOfPagesRoundTripsThroughEveryKind)
{
    const QStringList originals = Pages(PageFolder());
    for (const char* kind : {"cbz", "epub", "pdf", "tif"}) {
        SCOPED_TRACE(kind);
        const QString book = Path(QStringLiteral("book.%1").arg(QLatin1String(kind)));
        const TRun made = Cli({QStringLiteral("convert"), Path("pages"), QStringLiteral("-o"), book});
        ASSERT_EQ(made.code, 0) << made.err.toStdString();

        std::vector<TVelDIB> back;
        std::vector<std::vector<std::uint8_t>> stored; // the files a ZIP book holds
        if (QLatin1String(kind) == QLatin1String("epub")) {
            // No page source reads an EPUB: its images, as a reader finds them.
            TArchiveReader zip(book);
            for (const QString& entry : zip.Images()) {
                stored.push_back(zip.Read(entry));
                back.push_back(DecodePageFile(stored.back().data(), stored.back().size(),
                                              SniffPageFile(stored.back().data(), stored.back().size())));
            }
        } else {
            // Read back as a user would: its pages to PNG files.
            const QString out = Path(QStringLiteral("back-%1").arg(QLatin1String(kind)));
            const TRun read =
                Cli({QStringLiteral("convert"), QStringLiteral("--kind"), QStringLiteral("png"), book, "-o", out});
            ASSERT_EQ(read.code, 0) << read.err.toStdString();
            for (const QString& f : Pages(out))
                back.push_back(LoadPage(f).page);
            TPageReader reader;
            for (const TPageRef& ref : ExpandPages(book))
                stored.push_back(reader.ReadStoredFile(ref));
        }
        ASSERT_EQ(back.size(), std::size_t(originals.size()));
        for (int i = 0; i < originals.size(); ++i) {
            EXPECT_TRUE(SamePixels(back[std::size_t(i)], LoadPage(originals[i]).page)) << originals[i].toStdString();
            if (originals[i].endsWith(QLatin1String(".jpg")) && QLatin1String(kind) != QLatin1String("tif")) {
                const std::vector<std::uint8_t> jpeg = QLatin1String(kind) == QLatin1String("pdf")
                                                           ? TPdfReader(book).ReadPage(i).jpeg
                                                           : stored[std::size_t(i)];
                EXPECT_EQ(jpeg, ReadFileBytes(originals[i])) << originals[i].toStdString();
            }
        }
    }
}

// The pages of a TIFF and of a PDF of image pages are inputs like page files:
// a chain gives each the pixels it gives the page as a file, named after its
// page, and book makes of them the book it makes of the files.
TEST_F(BookOutputTest, TiffAndPdfPagesFeedAChainAndBook)
{
    const std::vector<TVelDIB> pages = {Printed(300, 420, 1), Printed(300, 420, 2), Printed(300, 420, 3)};
    const QString single = Path("single");
    QDir().mkpath(single);
    for (std::size_t i = 0; i < pages.size(); ++i)
        WritePngFile(pages[i], single + QStringLiteral("/p%1.png").arg(i + 1), 1, false);
    WriteBook(Path("scan.tif"), pages);
    WriteBook(Path("scan.pdf"), pages);

    // The chain on each page as a file of its own.
    for (std::size_t i = 0; i < pages.size(); ++i)
        ASSERT_EQ(Cli({"levels", "230", "30", "130", "S16", "+", "grayscale",
                       single + QStringLiteral("/p%1.png").arg(i + 1), Path(QStringLiteral("one-%1.png").arg(i + 1))})
                      .code,
                  0);
    for (const char* kind : {"tif", "pdf"}) {
        SCOPED_TRACE(kind);
        const QString source = Path(QStringLiteral("scan.%1").arg(QLatin1String(kind)));
        const QString out = Path(QStringLiteral("chain-%1").arg(QLatin1String(kind)));
        const TRun r = Cli({"levels", "230", "30", "130", "S16", "+", "grayscale", source, "-o", out});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(QDir(out).entryList(QDir::Files), (QStringList{"scan#0001.png", "scan#0002.png", "scan#0003.png"}));
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const QString one = Path(QStringLiteral("one-%1.png").arg(i + 1));
            EXPECT_TRUE(SamePixels(LoadPage(out + QStringLiteral("/scan#%1.png").arg(i + 1, 4, 10, QChar('0'))).page,
                                   LoadPage(one).page))
                << i;
        }
    }

    // book: the TIFF's pages make the book the page files make.
    ASSERT_EQ(Cli({"book", Path("scan.tif"), "-o", Path("from-tif.cbz")}).code, 0);
    const TRun files = Cli({"book", single, "-o", Path("from-files.cbz")});
    ASSERT_EQ(files.code, 0) << files.err.toStdString();
    const std::vector<TPageRef> a = ExpandPages(Path("from-tif.cbz")), b = ExpandPages(Path("from-files.cbz"));
    ASSERT_EQ(a.size(), pages.size());
    ASSERT_EQ(b.size(), pages.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_TRUE(SamePixels(ReadSourcePage(a[i]).page, ReadSourcePage(b[i]).page)) << i;
    // And the PDF's pages into numbered pages.
    const TRun numbered = Cli({"book", Path("scan.pdf"), "-o", Path("numbered")});
    ASSERT_EQ(numbered.code, 0) << numbered.err.toStdString();
    EXPECT_EQ(QDir(Path("numbered")).entryList(QDir::Files), (QStringList{"0001.png", "0002.png", "0003.png"}));

    // One page of the TIFF by its name; the whole TIFF to one page file is a
    // mistake that says how to write it.
    ASSERT_EQ(Cli({"convert", Path("scan.tif#2"), Path("two.png")}).code, 0);
    EXPECT_TRUE(SamePixels(LoadPage(Path("two.png")).page, pages[1]));
    const TRun many = Cli({"convert", Path("scan.tif"), Path("all.png")});
    EXPECT_EQ(many.code, 2);
    EXPECT_TRUE(many.err.contains(QLatin1String("holds 3 pages"))) << many.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path("all.png")));
}

// A hostile archive is refused with its cause, and nothing is written, in
// the run's folders or beside them.
TEST_F(BookOutputTest, AHostileArchiveIsRefusedWithItsCause)
{
    const std::vector<std::uint8_t> png = EncodePng(Colour(20, 20), 1, false);
    {
        TReplacingFile file(Path("evil.cbz"));
        TZipWriter zip(file, QDateTime::currentDateTime());
        zip.Add("ok.png", png.data(), png.size(), TZipWriter::TMethod::Store);
        zip.Add("../evil.png", png.data(), png.size(), TZipWriter::TMethod::Store);
        zip.Finish();
        file.Commit();
    }
    const QString encrypted = QStringLiteral(KORVANE_TESTDATA_DIR "/hostile/encrypted-data.cb7");
    struct Case {
        QString archive;
        const char* says;
    };
    for (const Case& c : {Case{Path("evil.cbz"), "leads outside"}, Case{encrypted, "ncrypt"}}) {
        SCOPED_TRACE(c.says);
        const TRun pages = Cli({"convert", c.archive, "-o", Path("out")});
        EXPECT_EQ(pages.code, 1);
        EXPECT_TRUE(pages.err.contains(QFileInfo(c.archive).fileName())) << pages.err.toStdString();
        EXPECT_TRUE(pages.err.contains(QLatin1String(c.says))) << pages.err.toStdString();
        EXPECT_TRUE(QDir(Path("out")).entryList(QDir::Files | QDir::Hidden).isEmpty());
        const TRun book = Cli({"book", c.archive, "-o", Path("vol.cbz")});
        EXPECT_EQ(book.code, 1);
        EXPECT_TRUE(book.err.contains(QLatin1String(c.says))) << book.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(Path("vol.cbz")));
    }
    EXPECT_FALSE(QFileInfo::exists(Path("evil.png")));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(dir.path()).dir().filePath(QStringLiteral("evil.png"))));
    EXPECT_TRUE(HiddenFiles(dir.path()).isEmpty());
}

// A run that fails, or that a signal stops, leaves the old book as it was
// and nothing of the new one.
TEST_F(BookOutputTest, AnInterruptedRunLeavesTheOldBook)
{
    const QString book = Path("vol.cbz");
    Spit(book, "the old book");
    PageFolder();
    Spit(Path("pages/f-broken.jpg"), "\xFF\xD8\xFF\xE0 not really");
    const TRun failed = Cli({"--overwrite", "grayscale", Path("pages"), "-o", book});
    EXPECT_EQ(failed.code, 1);
    EXPECT_TRUE(failed.err.contains(QLatin1String("f-broken.jpg"))) << failed.err.toStdString();
    EXPECT_TRUE(failed.err.contains(QLatin1String("vol.cbz: "))) << failed.err.toStdString();
    EXPECT_EQ(Slurp(book), QByteArray("the old book"));
    EXPECT_TRUE(HiddenFiles(dir.path()).isEmpty());

    // Stopped by SIGTERM once the book is being written.
    const QString big = Path("big");
    QDir().mkpath(big);
    for (int i = 0; i < 40; ++i)
        WritePngFile(Printed(600, 800, i), big + QStringLiteral("/p%1.png").arg(i, 2, 10, QChar('0')), 1, false);
    QProcess p;
    p.start(kCli, {"--ini", ini, "--overwrite", "--jobs", "1", "resize", "2400", "3200", "+", "resize", "600", "800",
                   big, "-o", book});
    QElapsedTimer clock;
    clock.start();
    while (HiddenFiles(dir.path()).isEmpty() && clock.elapsed() < 20000 && p.state() != QProcess::NotRunning)
        QThread::msleep(5);
    ASSERT_FALSE(HiddenFiles(dir.path()).isEmpty()) << "the book was never started";
    QThread::msleep(200);
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QLatin1String("stopped")));
    EXPECT_EQ(Slurp(book), QByteArray("the old book"));
    EXPECT_TRUE(HiddenFiles(dir.path()).isEmpty()) << HiddenFiles(dir.path()).join(' ').toStdString();
}

// The book's name follows the rules of page outputs; its options reach it,
// and are refused where no book is written.
TEST_F(BookOutputTest, TheBooksNameAndOptions)
{
    PageFolder();
    const QString book = Path("vol.pdf");
    Spit(book, "old");
    const TRun kept = Cli({"convert", Path("pages"), "-o", book});
    EXPECT_EQ(kept.code, 1);
    EXPECT_TRUE(kept.err.contains(QLatin1String("exists already"))) << kept.err.toStdString();
    EXPECT_EQ(Slurp(book), QByteArray("old"));

    const TRun titled =
        Cli({"--overwrite", "--title", "Vol 1", "grayscale", Path("pages"), "-o", book, QStringLiteral("--rtl")});
    ASSERT_EQ(titled.code, 0) << titled.err.toStdString();
    const QByteArray pdf = Slurp(book);
    EXPECT_TRUE(pdf.contains("/Title (Vol 1)"));
    EXPECT_TRUE(pdf.contains("/Direction /R2L"));

    // An input is never the book; book options without a book are a mistake.
    WriteBook(Path("in.tif"), {Colour(10, 10)});
    const TRun input = Cli({"--overwrite", "convert", Path("in.tif"), Path("in.tif")});
    EXPECT_EQ(input.code, 1);
    EXPECT_TRUE(input.err.contains(QLatin1String("another input"))) << input.err.toStdString();
    EXPECT_EQ(Cli({"grayscale", Path("pages"), "-o", Path("folder"), "--rtl"}).code, 2);
    EXPECT_EQ(Cli({"--png-filter", "none", "grayscale", Path("pages"), "-o", Path("folder")}).code, 2);
    EXPECT_EQ(Cli({"--png-filter", "sometimes", "convert", Path("pages"), "-o", Path("x.cbz")}).code, 2);

    // Adaptive row filters make pages a book encodes smaller than filter None.
    QDir().mkpath(Path("ramp"));
    TVelDIB ramp = Colour(400, 300);
    WriteBmpFile(ramp, Path("ramp/r.bmp"), 24);
    ASSERT_EQ(Cli({"--png-filter", "none", "convert", Path("ramp"), "-o", Path("none.cbz")}).code, 0);
    ASSERT_EQ(Cli({"convert", Path("ramp"), "-o", Path("adaptive.cbz")}).code, 0);
    EXPECT_LT(QFileInfo(Path("adaptive.cbz")).size() * 2, QFileInfo(Path("none.cbz")).size());
}

// A volume of a TIFF's pages keeps each by its file and page, so one page
// made again alone is the page the run of all made, and the volume makes a
// book as well.
TEST_F(BookOutputTest, AVolumeOfATiffKeepsItsPages)
{
    WriteBook(Path("scan.tif"), {Printed(300, 420, 1), Printed(300, 420, 2), Printed(300, 420, 3)});
    const QString volume = Path("scan.korvane");
    const TRun all = Cli({"book", Path("scan.tif"), "-o", Path("all"), "--volume-out", volume});
    ASSERT_EQ(all.code, 0) << all.err.toStdString();
    const QString text = QString::fromUtf8(Slurp(volume));
    EXPECT_TRUE(text.contains(QLatin1String("page \"scan.tif#1\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("page \"scan.tif#3\"")));

    const TRun one = Cli({"--volume", volume, "--pages", "2", "-o", Path("one")});
    ASSERT_EQ(one.code, 0) << one.err.toStdString();
    EXPECT_EQ(QDir(Path("one")).entryList(QDir::Files), QStringList{"0002.png"});
    EXPECT_TRUE(SamePixels(LoadPage(Path("one/0002.png")).page, LoadPage(Path("all/0002.png")).page));

    const TRun book = Cli({"--volume", volume, "-o", Path("vol.epub")});
    ASSERT_EQ(book.code, 0) << book.err.toStdString();
    EXPECT_EQ(TArchiveReader(Path("vol.epub")).Images().size(), 3);
    EXPECT_EQ(Cli({"--volume", volume, "--pages", "2", "-o", Path("two.cbz")}).code, 2);
}
