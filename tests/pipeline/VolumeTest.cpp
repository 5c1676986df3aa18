// Decisions given from outside in place of the automatic steps, the volume
// file's reading and writing, making single pages of a volume among the
// analyses kept, and the flags that need the whole volume.
#include "pipeline/Volume.h"
#include "pipeline/Report.h"

#include "image/ImageFiles.h"
#include "support/SyntheticBook.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace
{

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
    QString ReserveKey(const TRunItem& item, const QString& suffix) const override { return item.source + suffix; }
    QString Target(const TRunItem& item, const TPipelinePage*, const QString& suffix, TWriteRules&) override
    {
        return QFileInfo(item.source).completeBaseName() + suffix;
    }
};

class VolumeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const synth::TBookScan& s : synth::MakeBook()) {
            const QString path = dir.filePath(s.name);
            WritePngFile(s.scan, path, 1, false);
            sources.append(path);
        }
    }
    TPipeline Chain(const QString& text) { return ParseRecipe(text, QStringLiteral("test")).Steps(); }
    // Runs steps over the scan named with the decisions given; the pages made.
    std::map<QString, TPipelinePage> Run(const TPipeline& steps, const QString& name, TGivenDecisions given = {})
    {
        TRunItem item{dir.filePath(name), name, {}};
        if (!given.empty())
            item.given = std::make_shared<const TGivenDecisions>(std::move(given));
        TMemorySink sink;
        TNamer namer;
        const TRunSummary s = RunPipeline(steps, {item}, settings, namer, sink, {});
        EXPECT_EQ(s.failed, 0) << (s.reports.empty() ? std::string() : s.reports[0].error.toStdString());
        return std::move(sink.pages);
    }
    QTemporaryDir dir;
    QStringList sources;
    TSettingsFile settings{QStringLiteral("/nonexistent/korvane.ini")};
};

QString DecisionOf(const TPipelinePage& p, const char* step, const char* key)
{
    for (const TPageDecision& d : p.decisions)
        if (d.step == QLatin1String(step) && d.key == QLatin1String(key))
            return d.value;
    return {};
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

// "mode mixed" keeps a page of colour pictures as it is, and says why; a
// page given mixed, or one with only a little colour, is made black and
// white with its tones.
TEST_F(VolumeFixture, MixedModeKeepsAColourPageUnlessItIsGiven)
{
    const QString chart = dir.filePath(QStringLiteral("chart.png"));
    // a light blue chart with an orange bar over a third of a gray text page
    TVelDIB page = TVelDIB::Blank(300, 400, 24);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 300; ++x) {
            const bool inChart = y >= 20 && y < 160 && x >= 20 && x < 280;
            const bool bar = inChart && x >= 60 && x < 100 && y >= 60;
            const bool text =
                !inChart && y >= 200 && y % 18 < 6 && ((x + 31 * (y / 18)) / 24) % 4 != 0 && x > 20 && x < 280;
            page.SetPixels(x, y,
                           int(bar       ? RGBColor(230, 150, 20)
                               : inChart ? RGBColor(170, 210, 235)
                               : text    ? GrayColor(20)
                                         : GrayColor(235)));
        }
    WritePngFile(page, chart, 1, false);
    const auto kept = Run(Chain(QStringLiteral("mode mixed")), QStringLiteral("chart.png"));
    EXPECT_TRUE(SamePixels(kept.begin()->second.page, page));
    EXPECT_EQ(DecisionOf(kept.begin()->second, "mode", "mode"), QStringLiteral("\"colour\""));
    EXPECT_EQ(DecisionOf(kept.begin()->second, "mode", "why"), QStringLiteral("\"colour-page\""));

    const auto given = Run(Chain(QStringLiteral("mode mixed")), QStringLiteral("chart.png"), {{"mode", "", {"mixed"}}});
    EXPECT_EQ(DecisionOf(given.begin()->second, "mode", "mode"), QStringLiteral("\"mixed\""));
    EXPECT_FALSE(SamePixels(given.begin()->second.page, page));

    // Yellowed paper with brown foxing over half of it is no colour page.
    TVelDIB aged = page;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 300; ++x)
            if (TColor(aged.GetPixels(x, y)) != GrayColor(20))
                aged.SetPixels(x, y, int((x / 30 + y / 40) % 2 ? RGBColor(200, 160, 90) : RGBColor(240, 228, 200)));
    WritePngFile(aged, dir.filePath(QStringLiteral("aged.png")), 1, false);
    const auto made = Run(Chain(QStringLiteral("mode mixed")), QStringLiteral("aged.png"));
    EXPECT_EQ(DecisionOf(made.begin()->second, "mode", "mode"), QStringLiteral("\"mixed\""));
    EXPECT_EQ(DecisionOf(made.begin()->second, "mode", "why"), QString());
}

// Each automatic step takes the decision given instead of its own, and
// "off" switches any step off for the page alone.
TEST_F(VolumeFixture, StepsTakeTheDecisionGivenForThePage)
{
    const TPipeline split = Chain(QStringLiteral("split-spread"));
    ASSERT_EQ(Run(split, QStringLiteral("scan04.png")).size(), 2u); // a spread by itself
    EXPECT_EQ(Run(split, QStringLiteral("scan04.png"), {{"split-spread", "", {"none"}}}).size(), 1u);
    const auto at = Run(split, QStringLiteral("scan03.png"), {{"split-spread", "", {"at", "200"}}});
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(at.at(QStringLiteral("scan03a")).page.Width(), 200);
    EXPECT_EQ(DecisionOf(at.at(QStringLiteral("scan03b")), "split-spread", "given"), QStringLiteral("true"));

    const auto border = Run(Chain(QStringLiteral("border cut")), QStringLiteral("scan03.png"),
                            {{"border", "", {"paper", "10", "20", "110", "70"}}});
    EXPECT_EQ(border.begin()->second.page.Width(), 100);
    EXPECT_EQ(border.begin()->second.page.Height(), 50);

    // The angle given is turned away: a straight page turned by 10 degrees
    // grows to the turned box.
    const auto turned = Run(Chain(QStringLiteral("deskew auto --bg white")), QStringLiteral("scan03.png"),
                            {{"deskew", "", {"angle", "10"}}});
    EXPECT_GT(turned.begin()->second.page.Width(), 600);
    EXPECT_EQ(DecisionOf(turned.begin()->second, "deskew", "angle"), QStringLiteral("10"));

    const auto gray = Run(Chain(QStringLiteral("mode bw")), QStringLiteral("scan03.png"), {{"mode", "", {"gray"}}});
    EXPECT_FALSE(gray.begin()->second.ColourPage);
    EXPECT_EQ(DecisionOf(gray.begin()->second, "mode", "mode"), QStringLiteral("\"gray\""));

    // A decision for part "b" only: the spread's right page is left as it is.
    const auto part = Run(Chain(QStringLiteral("split-spread\nnormalize")), QStringLiteral("scan04.png"),
                          {{"normalize", "b", {"off"}}});
    const auto plain = Run(Chain(QStringLiteral("split-spread")), QStringLiteral("scan04.png"));
    EXPECT_TRUE(SamePixels(part.at(QStringLiteral("scan04b")).page, plain.at(QStringLiteral("scan04b")).page));
    EXPECT_FALSE(SamePixels(part.at(QStringLiteral("scan04a")).page, plain.at(QStringLiteral("scan04a")).page));
}

// Words a step does not take are refused: by the volume file's reader with
// its line, and by the run before the page is read.
TEST_F(VolumeFixture, RefusesDecisionsAStepDoesNotTake)
{
    const TPipeline steps = Chain(QStringLiteral("deskew auto"));
    TRunItem item{sources[0], sources[0], {}};
    item.given = std::make_shared<const TGivenDecisions>(TGivenDecisions{{"deskew", "", {"angle"}}});
    TMemorySink sink;
    TNamer namer;
    const TRunSummary s = RunPipeline(steps, {item}, settings, namer, sink, {});
    ASSERT_EQ(s.failed, 1);
    EXPECT_TRUE(s.reports[0].error.contains(QStringLiteral("angle DEGREES"))) << s.reports[0].error.toStdString();

    TVolume v = TVolume::Make({QStringLiteral("deskew auto"), QStringLiteral("layout")}, sources, dir.path());
    const struct {
        TGivenDecision d;
        bool ok;
    } cases[] = {
        {{"deskew", "", {"angle", "-0.85"}}, true},
        {{"deskew", "", {"angle", "90"}}, false},
        {{"deskew", "", {"off"}}, true},
        {{"layout", "a", {"box", "1", "2", "30", "40"}}, true},
        {{"layout", "", {"box", "30", "2", "1", "40"}}, false},
        {{"normalize", "", {"off"}}, false}, // not a step of this recipe
        {{"deskew", "A", {"off"}}, false},   // not a part's name
    };
    for (const auto& c : cases) {
        if (c.ok)
            EXPECT_NO_THROW(v.SetDecision(0, c.d)) << c.d.words.join(' ').toStdString();
        else
            EXPECT_THROW(v.SetDecision(0, c.d), EDecisionFormat) << c.d.words.join(' ').toStdString();
    }
}

// A volume file read back is the same volume; damaged, older and newer ones
// are refused naming the line and what is wrong.
TEST_F(VolumeFixture, TheFileReadsBackAndDamageIsNamed)
{
    TVolume v =
        TVolume::Make({QStringLiteral("border cut"), QStringLiteral("layout --margins 5")}, sources, dir.path());
    v.SetDecision(1, {"border", "", {"none"}});
    v.SetDecision(2, {"layout", "b", {"blank"}});
    TMemorySink sink;
    TNamer namer;
    const TVolumeRun run = RunVolume(v, {}, settings, namer, sink, {});
    ASSERT_EQ(run.summary.failed, 0);
    v.TakeRun(run);
    const QString path = dir.filePath(QStringLiteral("book.korvane"));
    v.Save(path);
    const TVolume back = TVolume::Load(path);
    EXPECT_EQ(back.Text(), v.Text());
    EXPECT_EQ(back.pages[1].given.size(), 1u);
    EXPECT_EQ(back.pages[0].source, QStringLiteral("scan01.png")); // beside the file: kept relative
    EXPECT_TRUE(back.pages[0].analysed);

    const QString head = QStringLiteral("korvane-volume 1\nrecipe\n  border cut\n  layout\nend\npage a.png\n");
    const struct {
        QString text;
        const char* says;
    } bad[] = {
        {QString(), "empty"},
        {QStringLiteral("hello\n"), "not a volume file"},
        {QStringLiteral("korvane-volume 2\n"), "newer Korvane"},
        {QStringLiteral("korvane-volume zero\n"), "format version"},
        {QStringLiteral("korvane-volume 1\nrecipe\n  border cut\n"), "no \"end\""},
        {QStringLiteral("korvane-volume 1\nrecipe\n  border\nend\n"), ":3: in the recipe: border"},
        {head + QStringLiteral("  set normalize white\n"), ":7: normalize: \"normalize\" takes only"},
        {head + QStringLiteral("  set border paper 1 2\n"), ":7: border: expected paper"},
        {head + QStringLiteral("  set nosuch off\n"), ":7: a decision for \"nosuch\""},
        {head + QStringLiteral("  set border none\n  set border none\n"), ":8: a second decision"},
        {head + QStringLiteral("  whatever\n"), ":7: unknown line"},
        {QStringLiteral("korvane-volume 1\npage a.png\n"), "holds no recipe"},
    };
    for (const auto& c : bad) {
        try {
            (void)TVolume::Parse(c.text, QStringLiteral("v.korvane"), dir.path());
            ADD_FAILURE() << "accepted: " << c.says;
        } catch (const EVolumeError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromUtf8(c.says)) &&
                        QString::fromUtf8(e.what()).startsWith(QStringLiteral("v.korvane")))
                << e.what() << " / " << c.says;
        }
    }
    // Analyses kept with another recipe are dropped, not used.
    QString edited = v.Text();
    edited.replace(QStringLiteral("layout --margins 5"), QStringLiteral("layout --margins 6"));
    const TVolume stale = TVolume::Parse(edited, QStringLiteral("v.korvane"), dir.path());
    EXPECT_TRUE(stale.madeWith.isEmpty());
    EXPECT_FALSE(stale.pages[0].analysed);
}

// One page made alone among the kept analyses is the page a run of all
// makes; before a run of all there is nothing to place it among.
TEST_F(VolumeFixture, ASinglePageIsMadeAsARunOfAllMakesIt)
{
    TVolume v = TVolume::Make({QStringLiteral("split-spread"), QStringLiteral("layout")}, sources, dir.path());
    TNamer namer;
    TMemorySink none;
    EXPECT_THROW(RunVolume(v, {3}, settings, namer, none, {}), EVolumeError);
    TMemorySink all;
    const TVolumeRun run = RunVolume(v, {}, settings, namer, all, {});
    v.TakeRun(run);
    // Read back from its text, as another process would.
    const TVolume again = TVolume::Parse(v.Text(), QStringLiteral("v"), v.folder);
    TMemorySink one;
    TRunOptions o;
    o.jobs = 1;
    const TVolumeRun single = RunVolume(again, {3}, settings, namer, one, o);
    ASSERT_EQ(one.pages.size(), 2u);
    for (const auto& [name, page] : one.pages)
        EXPECT_TRUE(SamePixels(page.page, all.pages.at(name).page)) << name.toStdString();
    EXPECT_TRUE(single.analysesChanged.empty());

    // A cancel before the first step makes nothing and reaches nothing.
    std::atomic<bool> cancel{true};
    TRunOptions c;
    c.cancel = &cancel;
    TMemorySink cancelled;
    const TVolumeRun stopped = RunVolume(again, {3}, settings, namer, cancelled, c);
    EXPECT_TRUE(cancelled.pages.empty());
    EXPECT_EQ(stopped.summary.notReached, 1);
}

namespace
{

// Names each page's PNG in one folder.
class TFolderNamer : public TOutputNamer
{
public:
    explicit TFolderNamer(QString folder) : folder_(std::move(folder)) {}
    QString ReserveKey(const TRunItem& item, const QString& suffix) const override { return item.source + suffix; }
    QString Target(const TRunItem& item, const TPipelinePage*, const QString& suffix, TWriteRules&) override
    {
        return folder_ + QLatin1Char('/') + QFileInfo(item.source).completeBaseName() + suffix + QStringLiteral(".png");
    }

private:
    QString folder_;
};

std::map<QString, QByteArray> FilesIn(const QString& folder)
{
    std::map<QString, QByteArray> out;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        QFile f(folder + QLatin1Char('/') + name);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        out[name] = f.readAll();
    }
    return out;
}

// The seconds since 1970 a PNG's tIME chunk records (UTC).
std::int64_t TimeChunkOf(const QByteArray& png)
{
    const qsizetype at = png.indexOf("tIME");
    if (at < 0 || png.size() < at + 11)
        return -1;
    const auto b = [&](int i) { return int(std::uint8_t(png[at + 4 + i])); };
    const QDate d(b(0) * 256 + b(1), b(2), b(3));
    return QDateTime(d, QTime(b(4), b(5), b(6)), Qt::UTC).toSecsSinceEpoch();
}

} // namespace

// A volume's pages made again, all or one alone, come out byte for byte the
// same: their PNGs record the newest scan's time, not the time of making;
// SOURCE_DATE_EPOCH, where set, is recorded instead, and a malformed one
// fails the pages, naming it.
TEST_F(VolumeFixture, PagesMadeAgainAreTheSameBytes)
{
    const std::int64_t newest = 1500000000;
    for (int i = 0; i < sources.size(); ++i) {
        QFile f(sources[i]);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(newest - 1000 * (i % 3), Qt::UTC),
                                  QFileDevice::FileModificationTime));
    }
    const TVolume v = TVolume::Make({QStringLiteral("normalize"), QStringLiteral("despeckle")}, sources, dir.path());
    TFileSink sink(settings, TInputSet(sources));
    const auto make = [&](const QString& name, const std::vector<int>& pages) {
        const QString out = dir.filePath(name);
        EXPECT_TRUE(QDir().mkpath(out));
        TFolderNamer namer(out);
        const TVolumeRun run = RunVolume(v, pages, settings, namer, sink, {});
        EXPECT_EQ(run.summary.failed, 0);
        return FilesIn(out);
    };
    const std::map<QString, QByteArray> first = make(QStringLiteral("first"), {});
    ASSERT_EQ(first.size(), std::size_t(sources.size()));
    for (const auto& [name, bytes] : first)
        EXPECT_EQ(TimeChunkOf(bytes), newest) << name.toStdString();
    // a second later, as a later run would be
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(make(QStringLiteral("again"), {}), first);
    const std::map<QString, QByteArray> one = make(QStringLiteral("one"), {2});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one.begin()->second, first.at(one.begin()->first));

    qputenv("SOURCE_DATE_EPOCH", "1234567890");
    const std::map<QString, QByteArray> epoch = make(QStringLiteral("epoch"), {2});
    ASSERT_EQ(epoch.size(), 1u);
    EXPECT_EQ(TimeChunkOf(epoch.begin()->second), 1234567890);

    qputenv("SOURCE_DATE_EPOCH", "yesterday");
    const QString out = dir.filePath(QStringLiteral("bad"));
    QDir().mkpath(out);
    TFolderNamer namer(out);
    const TVolumeRun bad = RunVolume(v, {2}, settings, namer, sink, {});
    qunsetenv("SOURCE_DATE_EPOCH");
    EXPECT_EQ(bad.summary.failed, 1);
    ASSERT_FALSE(bad.summary.reports.empty());
    EXPECT_TRUE(bad.summary.reports[0].error.contains(QStringLiteral("SOURCE_DATE_EPOCH")))
        << bad.summary.reports[0].error.toStdString();
    EXPECT_TRUE(FilesIn(out).empty());
}

// The analysis of the layout reads back from its words exactly.
TEST_F(VolumeFixture, TheLayoutAnalysisReadsBackExactly)
{
    const TPipeline steps = Chain(QStringLiteral("layout"));
    ASSERT_TRUE(steps[0].volume);
    TSettingsFile s(QStringLiteral("/nonexistent.ini"));
    TOpContext ctx{s};
    for (const QString& src : sources) {
        const TPipelinePage page = LoadPage(src);
        const auto a = steps[0].volume->Analyse(page, ctx);
        const QStringList words = steps[0].volume->Write(*a);
        EXPECT_EQ(steps[0].volume->Write(*steps[0].volume->Read(words)), words) << words.join(' ').toStdString();
    }
    EXPECT_THROW(steps[0].volume->Read({"size", "10", "10", "dpi", "300", "box", "1", "1", "5", "5", "ink"}),
                 EDecisionFormat);
}

TEST(VolumePages, ListsAreCountedFromOneAndChecked)
{
    EXPECT_EQ(ParsePageList(QStringLiteral("3,1-2,2"), 5), (std::vector<int>{0, 1, 2}));
    for (const char* bad : {"0", "6", "2-1", "x", "1,", ""})
        EXPECT_THROW(ParsePageList(QString::fromLatin1(bad), 5), EVolumeError) << bad;
}

// A page much darker than the rest, and a content box far from its
// neighbours', are flagged; with too few pages nothing is.
TEST(VolumeFlags, OutliersAmongTheirNeighboursAreFlagged)
{
    std::vector<TPageReport> reports(8);
    for (int i = 0; i < 8; ++i) {
        TPartReport p;
        p.meanLuma = i == 5 ? 150 : 240 + i % 3;
        const TRect box = i == 2 ? TRect{100, 400, 400, 900} : TRect{100, 100, 900 + i % 2 * 10, 1300};
        p.decisions = {{"layout", "page", "[1000,1400]"},
                       {"layout", "box",
                        QStringLiteral("[%1,%2,%3,%4]").arg(box.left).arg(box.top).arg(box.right).arg(box.bottom)}};
        reports[std::size_t(i)].parts.push_back(p);
    }
    AddVolumeFlags(reports);
    for (int i = 0; i < 8; ++i) {
        const QStringList& f = reports[std::size_t(i)].parts[0].flags;
        EXPECT_EQ(f.contains(QStringLiteral("much-darker")), i == 5) << i;
        EXPECT_EQ(f.contains(QStringLiteral("content-far-from-neighbours")), i == 2) << i;
    }
    EXPECT_EQ(CountFlags(reports).at(QStringLiteral("much-darker")), 1);
    std::vector<TPageReport> few(reports.begin(), reports.begin() + 3);
    for (TPageReport& r : few)
        r.parts[0].flags.clear();
    AddVolumeFlags(few);
    EXPECT_TRUE(CountFlags(few).empty());
}

} // namespace
