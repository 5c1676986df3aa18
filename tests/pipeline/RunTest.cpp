// The runner's own rules, driven without any front end: the volume step's
// two passes, the per-page record, the reservation, and the safe writing
// primitive; and the page sizes read from headers without decoding.
#include "pipeline/Run.h"
#include "image/ImageFiles.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <map>
#include <mutex>

namespace
{

// A volume step for the test: every page is padded on the right to the
// widest page of the run, and says which width it took.
struct TWidth : TPageAnalysis {
    explicit TWidth(int w) : width(w) {}
    int width;
};

class TPadToWidest : public TVolumeStep
{
public:
    std::unique_ptr<TPageAnalysis> Analyse(const TPipelinePage& page, TOpContext&) const override
    {
        return std::make_unique<TWidth>(page.page.Width());
    }
    void Place(TPipelinePage& page, const TPageAnalysis&, const std::vector<const TPageAnalysis*>& volume,
               TOpContext&) const override
    {
        int widest = 0;
        for (const TPageAnalysis* a : volume)
            widest = std::max(widest, static_cast<const TWidth*>(a)->width);
        TVelDIB out = TVelDIB::Blank(widest, page.page.Height(), 24);
        for (int y = 0; y < page.page.Height(); ++y)
            for (int x = 0; x < page.page.Width(); ++x)
                out.SetPixels(x, y, page.page.GetPixels(x, y));
        page.page = out;
        page.Decide(QStringLiteral("pad"), QStringLiteral("width"), QString::number(widest));
    }
};

const TOperationRegistrar padOp("test-pad-to-widest", "test-pad-to-widest",
                                [](QStringList&) { return TPipelineStep(std::make_shared<TPadToWidest>()); });

// Keeps every page in memory, by its target name.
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

class TNamer : public TOutputNamer
{
public:
    QString ReserveKey(const TRunItem& item, const QString& suffix) const override
    {
        return QFileInfo(item.source).completeBaseName().left(1) + suffix; // "p1" and "p2" clash
    }
    QString Target(const TRunItem& item, const TPipelinePage*, const QString& suffix, TWriteRules&) override
    {
        return QFileInfo(item.source).completeBaseName() + suffix;
    }
};

TVelDIB Solid(int w, int h, TColor c)
{
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            page.SetPixels(x, y, int(c));
    return page;
}

} // namespace

// Pass 1 sees every page before pass 2 places any: all pages come out as
// wide as the widest, whatever the jobs, and each page's record says so.
TEST(PipelineRun, AVolumeStepPlacesEveryPageWithAllPagesAnalysed)
{
    QTemporaryDir dir;
    std::vector<TRunItem> items;
    const int widths[] = {30, 70, 50};
    for (int k = 0; k < 3; ++k) {
        const QString path = dir.filePath(QStringLiteral("%1.png").arg(QChar('a' + k)));
        WritePngFile(Solid(widths[k], 20, clBlack), path, 1, false);
        items.push_back({path, path, {}});
    }
    QStringList args{QStringLiteral("grayscale"), QStringLiteral("+"), QStringLiteral("test-pad-to-widest")};
    const TPipeline steps = ParsePipeline(args);
    TSettingsFile settings(dir.filePath(QStringLiteral("none.ini")));
    for (int jobs : {1, 3}) {
        TMemorySink sink;
        TNamer namer;
        TRunOptions options;
        options.jobs = jobs;
        const TRunSummary s = RunPipeline(steps, items, settings, namer, sink, options);
        EXPECT_EQ(s.done, 3) << jobs;
        ASSERT_EQ(sink.pages.size(), 3u);
        for (const auto& [name, page] : sink.pages) {
            EXPECT_EQ(page.page.Width(), 70) << name.toStdString();
            EXPECT_EQ(page.page.GetPixels(0, 0), int(clBlack));
        }
        for (const TPageReport& r : s.reports) {
            ASSERT_EQ(r.decisions.size(), 1u);
            EXPECT_EQ(r.decisions[0].value, QStringLiteral("70"));
        }
    }
}

// The reservation refuses the later of two items whose names clash, and a
// cancel before the run leaves every other item not reached.
TEST(PipelineRun, ClashesAreRefusedFirstAndACancelReachesNothing)
{
    QTemporaryDir dir;
    std::vector<TRunItem> items;
    for (const char* name : {"p1.png", "p2.png", "q.png"}) {
        items.push_back({dir.filePath(QString::fromLatin1(name)), QString::fromLatin1(name), {}});
        WritePngFile(Solid(8, 8, clWhite), items.back().source, 1, false);
    }
    TSettingsFile settings(dir.filePath(QStringLiteral("none.ini")));
    TNamer namer;
    TMemorySink sink;
    std::atomic<bool> cancel{true};
    TRunOptions options;
    options.cancel = &cancel;
    QStringList args{QStringLiteral("grayscale")};
    const TRunSummary s = RunPipeline(ParsePipeline(args), items, settings, namer, sink, options);
    ASSERT_EQ(s.reports.size(), 3u);
    EXPECT_TRUE(s.reports[1].Failed());
    EXPECT_TRUE(s.reports[1].error.contains(QStringLiteral("p1.png"))) << s.reports[1].error.toStdString();
    EXPECT_FALSE(s.reports[0].reached);
    EXPECT_FALSE(s.reports[2].reached);
    EXPECT_EQ(s.notReached, 2);
    EXPECT_TRUE(sink.pages.empty());
}

// A write that fails leaves the old file and no temporary file; the
// window's rule moves an old output to .bak only when the new one is
// complete, and keeps an older .bak unless told otherwise.
TEST(SafeWrite, AFailedWriteLeavesTheOldFileAndNoLeftovers)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.png"));
    Spit(out, "old");
    TWriteRules replace;
    replace.existing = TExisting::Replace;
    const TOutputPlan plan = PlanOutput(out, dir.filePath(QStringLiteral("in.png")), TInputSet(), replace);
    EXPECT_THROW(CommitOutput(plan, replace,
                              [](const QString& temp) {
                                  Spit(temp, "half");
                                  throw std::runtime_error("disk full");
                              }),
                 std::runtime_error);
    EXPECT_EQ(Slurp(out), QByteArray("old"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.png")});

    TWriteRules keep;
    keep.existing = TExisting::KeepAsBackup;
    const auto write = [](const QString& temp) { Spit(temp, "new"); };
    CommitOutput(PlanOutput(out, QString(), TInputSet(), keep), keep, write);
    EXPECT_EQ(Slurp(out), QByteArray("new"));
    EXPECT_EQ(Slurp(out + QStringLiteral(".bak")), QByteArray("old"));
    EXPECT_THROW(CommitOutput(PlanOutput(out, QString(), TInputSet(), keep), keep, write), std::runtime_error);
    EXPECT_EQ(Slurp(out + QStringLiteral(".bak")), QByteArray("old"));
    keep.replaceOldBackup = true;
    CommitOutput(PlanOutput(out, QString(), TInputSet(), keep), keep, write);
    EXPECT_EQ(Slurp(out + QStringLiteral(".bak")), QByteArray("new"));
}

// The size in the header is the size the decoder gives, for every kind.
TEST(PageFiles, HeadersGiveThePageSizeWithoutDecoding)
{
    QTemporaryDir dir;
    const TVelDIB page = Solid(37, 23, RGBColor(10, 200, 30));
    const QString png = dir.filePath(QStringLiteral("a.png")), jpg = dir.filePath(QStringLiteral("a.jpg")),
                  bmp = dir.filePath(QStringLiteral("a.bmp"));
    WritePngFile(page, png, 1, false);
    WriteJpegFile(page, jpg, 90, false);
    TVelDIB b = page;
    WriteBmpFile(b, bmp, 24);
    for (const QString& path : {png, jpg, bmp}) {
        std::int64_t w = 0, h = 0;
        ASSERT_TRUE(PeekPageSize(path, w, h)) << path.toStdString();
        EXPECT_EQ(w, 37) << path.toStdString();
        EXPECT_EQ(h, 23) << path.toStdString();
    }
    Spit(dir.filePath(QStringLiteral("junk.png")), "not a page");
    std::int64_t w = 0, h = 0;
    EXPECT_FALSE(PeekPageSize(dir.filePath(QStringLiteral("junk.png")), w, h));
}
