// Runs over files of many pages and into one book: inputs expanded into
// their pages, a page known by its file and place, the resolution that comes
// with a page, and the book sink's order, its pages stored as read, and the
// old file kept whenever the book cannot be whole.
#include "formats/BookWriter.h"
#include "formats/PageFiles.h"
#include "formats/ReplacingFile.h"
#include "formats/ZipWriter.h"
#include "image/ImageFiles.h"
#include "pipeline/BookSink.h"
#include "pipeline/Run.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace
{

const TColor clRed = RGBColor(255, 0, 0), clLime = RGBColor(0, 255, 0), clBlue = RGBColor(0, 0, 255),
             clYellow = RGBColor(255, 255, 0), clFuchsia = RGBColor(255, 0, 255), clAqua = RGBColor(0, 255, 255);

TVelDIB Solid(int w, int h, TColor c)
{
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            page.SetPixels(x, y, int(c));
    return page;
}

// White paper with a black block in its middle: a content box to lay out.
TVelDIB Paper(int w, int h)
{
    TVelDIB page = Solid(w, h, clWhite);
    for (int y = h / 3; y < 2 * h / 3; ++y)
        for (int x = w / 3; x < 2 * w / 3; ++x)
            page.SetPixels(x, y, int(clBlack));
    return page;
}

void WriteBook(const QString& path, const std::vector<TVelDIB>& pages, double dpi)
{
    std::unique_ptr<TBookWriter> w = TBookWriter::Open(path);
    for (const TVelDIB& p : pages)
        w->AddPage(p, ClassifyPage(p), dpi, dpi);
    w->Finish();
}

// A ZIP of the given entries, stored.
void WriteZip(const QString& path, const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& entries)
{
    TReplacingFile file(path);
    TZipWriter zip(file, QDateTime::currentDateTime());
    for (const auto& [name, bytes] : entries)
        zip.Add(name, bytes.data(), bytes.size(), TZipWriter::TMethod::Store);
    zip.Finish();
    file.Commit();
}

std::vector<std::uint8_t> PngBytes(const TVelDIB& page)
{
    return EncodePng(page, 1, false);
}

// Names each page after its item's display name.
class TDisplayNamer : public TOutputNamer
{
public:
    QString ReserveKey(const TRunItem& item, const QString& suffix) const override { return item.display + suffix; }
    QString Target(const TRunItem& item, const TPipelinePage*, const QString& suffix, TWriteRules&) override
    {
        return item.display + suffix;
    }
};

class TMemorySink : public TOutputSink
{
public:
    void Check(const QString&, const TRunItem&, const TWriteRules&) override {}
    void Write(TPipelinePage& page, const QString& target, const TRunItem&, const TWriteRules&) override
    {
        std::lock_guard<std::mutex> g(lock);
        pages[target] = page;
    }
    std::mutex lock;
    std::map<QString, TPipelinePage> pages;
};

// A step for the tests: pages whose file name holds "slow" take a while (the
// earlier, the longer), pages whose name holds "inv" are inverted, the
// others are left exactly as they are.
TPipeline TestSteps()
{
    TPipelineStep step([](TPipelinePage& p, TOpContext&) {
        const QString name = QFileInfo(p.sourcePath).fileName();
        if (name.contains(QLatin1String("slow")))
            std::this_thread::sleep_for(std::chrono::milliseconds(40 * (9 - name.at(0).digitValue())));
        if (name.contains(QLatin1String("inv")))
            for (int y = 0; y < p.page.Height(); ++y)
                for (int x = 0; x < p.page.Width(); ++x)
                    p.page.SetPixels(x, y, 0xFFFFFF ^ p.page.GetPixels(x, y));
    });
    step.name = QStringLiteral("test-step");
    return {step};
}

QStringList HiddenFiles(const QString& folder)
{
    return QDir(folder).entryList(QDir::Hidden | QDir::Files | QDir::System).filter(QStringLiteral(".korvane"));
}

} // namespace

TEST(ManyPageInputs, FilesOfManyPagesBecomeTheirPagesInNameOrder)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in"));
    QDir().mkpath(in + QStringLiteral("/sub"));
    WritePngFile(Solid(8, 8, clWhite), in + QStringLiteral("/p2.png"), 1, false);
    WritePngFile(Solid(8, 8, clWhite), in + QStringLiteral("/p10.png"), 1, false);
    WriteBook(in + QStringLiteral("/b.tif"), {Solid(8, 8, clRed), Solid(8, 8, clLime), Solid(8, 8, clBlue)}, 300);
    WriteZip(in + QStringLiteral("/a.cbz"), {{"x/10.png", PngBytes(Solid(4, 4, clBlack))},
                                             {"x/2.png", PngBytes(Solid(4, 4, clWhite))},
                                             {"readme.txt", {'h', 'i'}}});
    Spit(in + QStringLiteral("/notes.txt"), "not a page");
    Spit(in + QStringLiteral("/c.pdf"), "%PDF-1.4 and nothing else");

    std::vector<TPageReport> failures;
    const std::vector<TRunItem> items = ExpandInputs({in}, failures);
    QStringList names;
    for (const TRunItem& i : items)
        names.append(i.source.mid(in.size() + 1));
    // Files in text order, each file's pages in its own (2 before 10).
    EXPECT_EQ(names,
              (QStringList{"a.cbz#x/2.png", "a.cbz#x/10.png", "b.tif#1", "b.tif#2", "b.tif#3", "p10.png", "p2.png"}));
    // A damaged file is named with its cause; the others are still there.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].source.endsWith(QLatin1String("c.pdf")));
    EXPECT_FALSE(failures[0].error.isEmpty());

    // A page by its page name, and what each item reads.
    failures.clear();
    const std::vector<TRunItem> one = ExpandInputs({in + QStringLiteral("/b.tif#2")}, failures);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(ItemFile(one[0]), in + QStringLiteral("/b.tif"));
    const TPipelinePage page = LoadItem(one[0]);
    EXPECT_EQ(page.page.GetPixels(3, 3), int(clLime));
    EXPECT_TRUE(page.ColourPage);
    EXPECT_EQ(page.xDpi, 300);
}

// One page of a file given twice is refused as one input given twice; two
// pages of one file are two inputs.
TEST(ManyPageInputs, APageGivenTwiceIsRefusedOthersOfItsFileAreNot)
{
    QTemporaryDir dir;
    const QString tif = dir.filePath(QStringLiteral("b.tif"));
    WriteBook(tif, {Solid(8, 8, clRed), Solid(8, 8, clBlue)}, 300);
    std::vector<TRunItem> items;
    for (const char* p : {"#1", "#2", "#1"})
        items.push_back({tif + QLatin1String(p), QStringLiteral("item%1").arg(items.size()), {}});
    TSettingsFile settings(dir.filePath(QStringLiteral("none.ini")));
    TDisplayNamer namer;
    TMemorySink sink;
    const TRunSummary s = RunPipeline({}, items, settings, namer, sink, {});
    EXPECT_EQ(s.done, 2);
    ASSERT_EQ(s.reports.size(), 3u);
    EXPECT_TRUE(s.reports[2].error.contains(QLatin1String("given twice"))) << s.reports[2].error.toStdString();
    EXPECT_EQ(sink.pages.at(QStringLiteral("item1")).page.GetPixels(0, 0), int(clBlue));
}

// The resolution a page's file gives travels with the page: the layout's
// margins in millimetres come out twice as many pixels at 600 dpi as at 300.
TEST(ManyPageInputs, TheLayoutMeasuresMarginsAtThePagesOwnResolution)
{
    QTemporaryDir dir;
    QStringList args{QStringLiteral("layout"), QStringLiteral("--margins"), QStringLiteral("10")};
    const TPipeline steps = ParsePipeline(args);
    TSettingsFile settings(dir.filePath(QStringLiteral("none.ini")));
    std::map<int, int> width;
    for (int dpi : {300, 600}) {
        const QString tif = dir.filePath(QStringLiteral("p%1.tif").arg(dpi));
        WriteBook(tif, {Paper(900, 1200)}, dpi);
        std::vector<TPageReport> failures;
        const std::vector<TRunItem> items = ExpandInputs({tif}, failures);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(LoadItem(items[0]).xDpi, dpi);
        TDisplayNamer namer;
        TMemorySink sink;
        ASSERT_EQ(RunPipeline(steps, items, settings, namer, sink, {}).done, 1);
        width[dpi] = sink.pages.begin()->second.page.Width();
    }
    // The block is 300 pixels wide; 10 mm a side is 118 pixels at 300 dpi.
    EXPECT_NEAR(width[300], 300 + 2 * 118, 4);
    EXPECT_NEAR(width[600], 300 + 2 * 236, 4);
}

// Pages go into the book in the run's order whatever the jobs finish first;
// a JPEG page no step changed goes in as its bytes, a changed one as pixels.
TEST(BookSink, PagesGoInInOrderAndUnchangedJpegPagesAsTheyWereRead)
{
    QTemporaryDir dir;
    const TColor colours[] = {clRed, clLime, clBlue, clYellow, clFuchsia, clAqua};
    std::vector<TRunItem> items;
    for (int k = 0; k < 6; ++k) {
        // The first pages take longest; pages 1 and 4 are JPEG files, 4 is
        // inverted by the step.
        const QString name = QStringLiteral("%1-slow%2.%3")
                                 .arg(k)
                                 .arg(k == 4 ? QStringLiteral("-inv") : QString())
                                 .arg(k == 1 || k == 4 ? QStringLiteral("jpg") : QStringLiteral("png"));
        const QString path = dir.filePath(name);
        TVelDIB page = Solid(64, 48, colours[k]);
        if (k == 1 || k == 4)
            WriteJpegFile(page, path, 95, false);
        else
            WritePngFile(page, path, 1, false);
        items.push_back({path, name, {}});
    }
    TSettingsFile settings(dir.filePath(QStringLiteral("none.ini")));
    const QString book = dir.filePath(QStringLiteral("out.cbz"));
    TBookSink sink(book, {}, TInputSet(), {}, {});
    TBookNamer namer(book);
    TRunOptions options;
    options.jobs = 3;
    const TRunSummary s = RunPipeline(TestSteps(), items, settings, namer, sink, options);
    EXPECT_EQ(s.done, 6);
    ASSERT_TRUE(sink.Written()) << sink.Error().toStdString();
    EXPECT_EQ(sink.Pages(), 6);
    EXPECT_EQ(sink.PagesStoredAsRead(), 1);

    const std::vector<TPageRef> pages = ExpandPages(book);
    ASSERT_EQ(pages.size(), 6u);
    TPageReader reader;
    for (int k = 0; k < 6; ++k) {
        const TSourcePage p = reader.Read(pages[std::size_t(k)]);
        const TVelDIB original = LoadPage(items[std::size_t(k)].source).page;
        const int expected = k == 4 ? 0xFFFFFF ^ original.GetPixels(10, 10) : original.GetPixels(10, 10);
        EXPECT_EQ(p.page.GetPixels(10, 10), expected) << k;
    }
    EXPECT_EQ(reader.ReadStoredFile(pages[1]), ReadFileBytes(items[1].source));
    EXPECT_EQ(SniffPageFile(reader.ReadStoredFile(pages[4]).data(), reader.ReadStoredFile(pages[4]).size()),
              TPageFileKind::Png);
    EXPECT_TRUE(HiddenFiles(dir.path()).isEmpty()) << HiddenFiles(dir.path()).join(' ').toStdString();
}

// A run without steps stores page files as they are, without decoding them.
TEST(BookSink, ARunWithoutStepsStoresPageFilesAsTheyAre)
{
    QTemporaryDir dir;
    std::vector<TRunItem> items;
    for (const char* name : {"a.jpg", "b.png"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        if (QString::fromLatin1(name).endsWith(QLatin1String("jpg")))
            WriteJpegFile(Solid(40, 30, clBlue), path, 80, false);
        else
            WritePngFile(Solid(40, 30, clRed), path, 9, false);
        items.push_back({path, path, {}});
    }
    TSettingsFile settings(dir.filePath(QStringLiteral("none.ini")));
    const QString book = dir.filePath(QStringLiteral("out.epub"));
    TBookSink sink(book, {}, TInputSet(), {}, {});
    TBookNamer namer(book);
    ASSERT_EQ(RunPipeline({}, items, settings, namer, sink, {}).done, 2);
    ASSERT_TRUE(sink.Written()) << sink.Error().toStdString();
    EXPECT_EQ(sink.PagesStoredAsRead(), 2);
}

// Whatever keeps the book from being whole leaves the old file as it was and
// nothing beside it: a page that fails, a cancel.
TEST(BookSink, AFailedPageOrACancelKeepsTheOldBook)
{
    QTemporaryDir dir;
    std::vector<TRunItem> items;
    for (const char* name : {"1.png", "2.png", "3.png"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        WritePngFile(Solid(16, 16, clWhite), path, 1, false);
        items.push_back({path, path, {}});
    }
    const QString broken = dir.filePath(QStringLiteral("2-broken.png"));
    Spit(broken, "\x89PNG\r\n\x1a\n but nothing after");
    const QString book = dir.filePath(QStringLiteral("old.pdf"));
    Spit(book, "the old book");
    TSettingsFile settings(dir.filePath(QStringLiteral("none.ini")));
    TWriteRules replace;
    replace.existing = TExisting::Replace;

    std::vector<TRunItem> failing = items;
    failing[1] = {broken, broken, {}};
    {
        TBookSink sink(book, {}, TInputSet(), replace, {});
        TBookNamer namer(book);
        const TRunSummary s = RunPipeline(TestSteps(), failing, settings, namer, sink, {});
        // The broken page fails, and so does every later one: the book
        // cannot take it any more.
        EXPECT_EQ(s.failed, 2);
        EXPECT_TRUE(s.reports[2].error.contains(QLatin1String("an earlier page failed")))
            << s.reports[2].error.toStdString();
        EXPECT_FALSE(sink.Written());
        EXPECT_TRUE(sink.Error().contains(QLatin1String("2-broken.png"))) << sink.Error().toStdString();
    }
    EXPECT_EQ(Slurp(book), QByteArray("the old book"));
    EXPECT_TRUE(HiddenFiles(dir.path()).isEmpty()) << HiddenFiles(dir.path()).join(' ').toStdString();

    {
        std::atomic<bool> cancel{false};
        TRunOptions options;
        options.cancel = &cancel;
        options.pageDone = [&](const TPageReport&) { cancel = true; };
        TBookSink sink(book, {}, TInputSet(), replace, {});
        TBookNamer namer(book);
        const TRunSummary s = RunPipeline(TestSteps(), items, settings, namer, sink, options);
        EXPECT_TRUE(s.cancelled);
        EXPECT_FALSE(sink.Written());
    }
    EXPECT_EQ(Slurp(book), QByteArray("the old book"));
    EXPECT_TRUE(HiddenFiles(dir.path()).isEmpty()) << HiddenFiles(dir.path()).join(' ').toStdString();
}

// The book's name is held to the rules of page outputs before any page is
// read.
TEST(BookSink, ItsNameIsRefusedAsAPageOutputWouldBe)
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("in.tif"));
    WriteBook(input, {Solid(8, 8, clWhite)}, 300);
    const QString existing = dir.filePath(QStringLiteral("old.cbz"));
    Spit(existing, "old");
    const QString fifo = dir.filePath(QStringLiteral("pipe.pdf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir().mkpath(dir.filePath(QStringLiteral("folder.epub")));
    struct Case {
        QString path;
        TExisting existing;
        const char* says;
    };
    const Case cases[] = {
        {existing, TExisting::Refuse, "exists already"},
        {input, TExisting::Replace, "another input"},
        {fifo, TExisting::Replace, "FIFO"},
        {dir.filePath(QStringLiteral("folder.epub")), TExisting::Replace, "folder"},
        {dir.filePath(QStringLiteral("book.zip")), TExisting::Replace, ".cbz, .epub, .pdf or .tif"},
    };
    for (const Case& c : cases) {
        TWriteRules rules;
        rules.existing = c.existing;
        try {
            TBookSink sink(c.path, {}, TInputSet({input}), rules, {});
            ADD_FAILURE() << c.path.toStdString() << " was not refused";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(Slurp(existing), QByteArray("old"));
    EXPECT_TRUE(HiddenFiles(dir.path()).isEmpty());

    // A link as the book's name is replaced by the book; the file it named
    // elsewhere stays as it was.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("t.cbz"));
    Spit(target, "not mine");
    const QString link = dir.filePath(QStringLiteral("link.cbz"));
    ASSERT_TRUE(QFile::link(target, link));
    TWriteRules replace;
    replace.existing = TExisting::Replace;
    TBookSink sink(link, {}, TInputSet({input}), replace, {});
    TBookNamer namer(link);
    TSettingsFile settings(dir.filePath(QStringLiteral("none.ini")));
    std::vector<TPageReport> failures;
    ASSERT_EQ(RunPipeline({}, ExpandInputs({input}, failures), settings, namer, sink, {}).done, 1);
    ASSERT_TRUE(sink.Written()) << sink.Error().toStdString();
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(Slurp(target), QByteArray("not mine"));
}
