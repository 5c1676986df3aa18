// The page list without a window: a volume of a few synthetic scans (single
// pages, spreads, turned pages, a landscape picture) made on a worker, the
// pages a change touches made again and nothing else, the history of
// changes walked back and forth, the cache, the volume file and the export.
#include "session/PageList.h"

#include "image/ImageFiles.h"
#include "pipeline/Report.h"
#include "settings/Settings.h"
#include "support/FileBytes.h"
#include "support/SyntheticBook.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include <map>

namespace
{

class TCountingHost : public TPageListHost
{
public:
    int shown = 0, changed = 0, history = 0;
    QString exportMessage;
    bool exportFinished = false;
    void PageShown(int) override { ++shown; }
    std::function<void()> onChanged; // what the window would read again
    void PagesChanged() override
    {
        ++changed;
        if (onChanged)
            onChanged();
    }
    void HistoryChanged() override { ++history; }
    void ExportChanged(int, int, bool finished, const QString& message) override
    {
        exportFinished = finished;
        if (finished)
            exportMessage = message;
    }
};

const QString kPlainRecipe = QStringLiteral("border cut\ndeskew auto --bg white\nsplit-spread\nmode mixed");
const QString kLayoutRecipe = QStringLiteral("split-spread\nlayout --margins 2");

class PageListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const synth::TBookScan& s : synth::MakeBook()) {
            const QString path = scans.filePath(s.name);
            WritePngFile(s.scan, path, 1, false);
            sources.append(path);
        }
    }
    TVolume Volume(const QString& recipe) const
    {
        return TVolume::Make(recipe.split(QLatin1Char('\n')), sources, scans.path());
    }
    // Opens the volume and waits until every page is made.
    void OpenMade(TPageList& list, const QString& recipe)
    {
        list.Open(Volume(recipe), QString());
        ASSERT_TRUE(list.WaitIdle(120000));
    }
    // The bytes of every output of every page, by page and part.
    std::map<QString, QByteArray> Outputs(const TPageList& list) const
    {
        std::map<QString, QByteArray> out;
        for (int i = 0; i < list.Count(); ++i)
            for (const auto& [suffix, path] : list.Outputs(i))
                out[QString::number(i) + suffix] = Slurp(path);
        return out;
    }
    // The pixels of each output (a PNG file also holds the time it was
    // written).
    static std::map<QString, QByteArray> Pixels(const std::map<QString, QByteArray>& files)
    {
        std::map<QString, QByteArray> out;
        for (const auto& [name, bytes] : files) {
            const TVelDIB page =
                DecodePngMemory(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
            QByteArray& px = out[name];
            px += QByteArray::number(page.Width()) + 'x' + QByteArray::number(page.Height());
            for (int y = 0; y < page.Height(); ++y)
                px += QByteArray(reinterpret_cast<const char*>(page.ScanLine(y)), page.Width() * (page.BitCount() / 8));
        }
        return out;
    }
    // What a fresh run of all pages of the volume makes.
    std::map<QString, QByteArray> FreshRun(const TVolume& v)
    {
        TPageList fresh(settings, host, cacheOfFresh.path());
        fresh.Open(v, QString());
        EXPECT_TRUE(fresh.WaitIdle(120000));
        return Outputs(fresh);
    }
    QTemporaryDir scans, cache, cacheOfFresh;
    QStringList sources;
    TSettingsFile settings{QStringLiteral("/nonexistent/korvane.ini")};
    TCountingHost host;
};

// Every page is made on a worker while the events of the window's thread
// go on, with a thumbnail of what the recipe made of it: a spread shows
// its two pages side by side, the landscape picture left whole is flagged
// and among the pages to look at.
TEST_F(PageListTest, MakesEveryPageOffTheWindowsThread)
{
    TPageList list(settings, host, cache.path());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks += list.Working(); });
    timer.start(1);
    // What the window shows of a page when told of a change: the outputs
    // of a page are there by the last telling, not only when asked later.
    std::size_t toldOutputs = 0;
    host.onChanged = [&] { toldOutputs = list.Count() > 1 ? list.Outputs(1).size() : 0; };
    list.Open(Volume(kPlainRecipe), QString());
    EXPECT_TRUE(list.Working());
    ASSERT_TRUE(list.WaitIdle(120000));
    EXPECT_GT(ticks, 3); // the timer ran while pages were made
    EXPECT_EQ(toldOutputs, 2u);
    host.onChanged = nullptr;

    ASSERT_EQ(list.Count(), 6);
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(list.State(i), TPageState::Made) << i;
        EXPECT_TRUE(list.ThumbnailMade(i)) << i;
        EXPECT_FALSE(list.Thumbnail(i).isNull()) << i;
        EXPECT_EQ(list.Makes(i), 1) << i;
    }
    // scan02 and scan04 are spreads: two outputs, a wide thumbnail.
    EXPECT_EQ(list.Outputs(1).size(), 2u);
    EXPECT_GT(list.Thumbnail(1).width(), list.Thumbnail(1).height());
    EXPECT_EQ(list.Outputs(2).size(), 1u);
    EXPECT_LT(list.Thumbnail(2).width(), list.Thumbnail(2).height());
    EXPECT_TRUE(list.Flags(5).contains(QStringLiteral("landscape-left-whole")));
    EXPECT_TRUE(list.NeedsLook(5));
    EXPECT_FALSE(list.NeedsLook(2));
    EXPECT_GE(host.shown, 6);
}

// A change applied to the odd pages makes those again and nothing else:
// the even pages' outputs stay byte for byte.  Undo and redo walk back to
// the start and forth again, taking what was made before from the cache.
TEST_F(PageListTest, AChangeOnOddPagesRemakesOnlyThoseAndUndoReturns)
{
    TPageList list(settings, host, cache.path());
    OpenMade(list, kPlainRecipe);
    const std::map<QString, QByteArray> start = Outputs(list);
    const QString startText = list.Volume().Text();

    const std::vector<int> odd = TPageList::RangePages(TApplyRange::Odd, {}, 0, list.Count());
    ASSERT_EQ(odd, (std::vector<int>{0, 2, 4}));
    ASSERT_TRUE(list.Apply(odd, {{QStringLiteral("mode"), QString(), {QStringLiteral("gray")}}}, QStringLiteral("m")));
    EXPECT_TRUE(list.Modified());
    ASSERT_TRUE(list.WaitIdle(120000));
    const std::map<QString, QByteArray> gray = Outputs(list);
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(list.Makes(i), i % 2 == 0 ? 2 : 1) << i;
        for (const auto& [suffix, path] : list.Outputs(i)) {
            const QString k = QString::number(i) + suffix;
            if (i % 2 == 0)
                EXPECT_NE(gray.at(k), start.at(k)) << k.toStdString();
            else
                EXPECT_EQ(gray.at(k), start.at(k)) << k.toStdString();
        }
    }
    // The same change again changes nothing and is no step of the history.
    EXPECT_FALSE(list.Apply(odd, {{QStringLiteral("mode"), QString(), {QStringLiteral("gray")}}}, QStringLiteral("m")));

    list.Undo();
    EXPECT_FALSE(list.CanUndo());
    ASSERT_TRUE(list.WaitIdle(120000));
    EXPECT_EQ(Outputs(list), start);
    EXPECT_EQ(list.Volume().Text(), startText);
    list.Redo();
    ASSERT_TRUE(list.WaitIdle(120000));
    EXPECT_EQ(Outputs(list), gray);
    for (int i = 0; i < list.Count(); ++i)
        EXPECT_EQ(list.Makes(i), i % 2 == 0 ? 2 : 1) << i; // all from the cache
    EXPECT_FALSE(list.CanRedo());

    // Words a step does not take change nothing.
    EXPECT_THROW(list.Apply({1}, {{QStringLiteral("mode"), QString(), {QStringLiteral("purple")}}}, QString()),
                 EDecisionFormat);
    EXPECT_THROW(list.Apply({1}, {{QStringLiteral("layout"), QString(), {QStringLiteral("blank")}}}, QString()),
                 EDecisionFormat);
    EXPECT_TRUE(list.Volume().pages[1].given.empty());
}

// A content box that grows the volume's page size moves every page: all
// are made again, and what the list holds then is what a fresh run of all
// pages makes.  A second change while the first is being made cancels it;
// the list ends with the pages of the last decisions.
TEST_F(PageListTest, ALayoutChangeRemakesThePagesItMoves)
{
    TPageList list(settings, host, cache.path());
    OpenMade(list, kLayoutRecipe);
    const QStringList box{QStringLiteral("box"), "0", "0", "520", "740"};
    ASSERT_TRUE(list.Apply({2}, {{QStringLiteral("layout"), QString(), box}}, QString()));
    ASSERT_TRUE(
        list.Apply({2, 3}, {{QStringLiteral("layout"), QStringLiteral("b"), {QStringLiteral("blank")}}}, QString()));
    ASSERT_TRUE(list.WaitIdle(120000));
    for (int i = 0; i < list.Count(); ++i)
        EXPECT_GE(list.Makes(i), 2) << i;

    TVolume expected = Volume(kLayoutRecipe);
    for (int i = 0; i < list.Count(); ++i)
        expected.pages[std::size_t(i)].given = list.Volume().pages[std::size_t(i)].given;
    EXPECT_EQ(Pixels(Outputs(list)), Pixels(FreshRun(expected)));
}

// The volume file is written beside the scans and reads back as it was; a
// list opened on it again finds every page in the cache and makes none.
TEST_F(PageListTest, TheVolumeFileReadsBackAndTheCacheServesItAgain)
{
    const QString file = scans.filePath(QStringLiteral("book.korvane"));
    QString text;
    std::vector<QImage> shown;
    {
        TPageList list(settings, host, cache.path());
        // mode mixed: gray pages and colour ones.
        OpenMade(list, QStringLiteral("split-spread\nmode mixed\nlayout --margins 2"));
        ASSERT_TRUE(
            list.Apply({1}, {{QStringLiteral("split-spread"), QString(), {QStringLiteral("none")}}}, QString()));
        ASSERT_TRUE(list.WaitIdle(120000));
        list.Save(file);
        EXPECT_FALSE(list.Modified());
        text = list.Volume().Text();
        for (int i = 0; i < list.Count(); ++i)
            shown.push_back(list.Thumbnail(i));
    }
    const TVolume back = TVolume::Load(file);
    EXPECT_EQ(back.Text(), text);
    TPageList again(settings, host, cache.path());
    again.Open(back, file);
    ASSERT_TRUE(again.WaitIdle(120000));
    // The thumbnails come back from the cache as they were shown, a gray
    // one kept with one byte a pixel (a volume of gray pages then fits in
    // memory), and only a gray one.
    int gray = 0;
    for (int i = 0; i < again.Count(); ++i) {
        EXPECT_EQ(again.Makes(i), 0) << i;
        EXPECT_EQ(again.State(i), TPageState::Made) << i;
        const QImage thumb = again.Thumbnail(i);
        EXPECT_EQ(thumb.convertToFormat(QImage::Format_RGB888),
                  shown[std::size_t(i)].convertToFormat(QImage::Format_RGB888))
            << i;
        EXPECT_EQ(thumb.format() == QImage::Format_Grayscale8, thumb.allGray()) << i;
        gray += thumb.format() == QImage::Format_Grayscale8;
    }
    EXPECT_GT(gray, 0);
    EXPECT_LT(gray, again.Count());
    EXPECT_EQ(again.Volume().Text(), text);
}

// The export writes every page, numbered as korvane-cli --volume names
// them: the pages made are copied, the others made, and a page whose name
// exists is refused unless replacing was asked for.
TEST_F(PageListTest, TheExportWritesEveryPageNumbered)
{
    TPageList list(settings, host, cache.path());
    OpenMade(list, kPlainRecipe);
    const std::map<QString, QByteArray> made = Outputs(list);
    QTemporaryDir out;
    EXPECT_FALSE(list.ExportWouldReplace(out.path()));
    ASSERT_TRUE(list.StartExport(out.path(), false));
    ASSERT_TRUE(list.WaitIdle(120000));
    EXPECT_TRUE(host.exportFinished);
    EXPECT_EQ(Slurp(out.filePath(QStringLiteral("0001.png"))), made.at(QStringLiteral("0")));
    EXPECT_EQ(Slurp(out.filePath(QStringLiteral("0002a.png"))), made.at(QStringLiteral("1a")));
    EXPECT_EQ(Slurp(out.filePath(QStringLiteral("0002b.png"))), made.at(QStringLiteral("1b")));
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), 8);

    EXPECT_TRUE(list.ExportWouldReplace(out.path()));
    ASSERT_TRUE(list.StartExport(out.path(), false));
    ASSERT_TRUE(list.WaitIdle(120000));
    EXPECT_TRUE(host.exportMessage.contains(QStringLiteral("書き出せなかった"))) << host.exportMessage.toStdString();
    ASSERT_TRUE(list.StartExport(out.path(), true));
    ASSERT_TRUE(list.WaitIdle(120000));
    EXPECT_TRUE(host.exportMessage.contains(QStringLiteral("8 ページ"))) << host.exportMessage.toStdString();
}

TEST(PageListRanges, RangesAsAPersonCountsPages)
{
    const struct {
        TApplyRange range;
        std::vector<int> selection;
        int current;
        std::vector<int> pages;
    } cases[] = {
        {TApplyRange::Selection, {4, 1, 4, 9}, 0, {1, 4}},
        {TApplyRange::Odd, {}, 3, {0, 2, 4}},
        {TApplyRange::Even, {}, 3, {1, 3, 5}},
        {TApplyRange::FromHere, {}, 3, {3, 4, 5}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TPageList::RangePages(c.range, c.selection, c.current, 6), c.pages) << int(c.range);
}

} // namespace
