// Which pages a changed decision moves: the placements worked out from the
// kept analyses, checked against what runs of the pages make; and what a
// front end learns about a volume file it cannot read.
#include "pipeline/VolumePlacement.h"
#include "pipeline/BookRecipe.h"
#include "pipeline/Recipe.h"

#include "image/ImageFiles.h"
#include "support/SyntheticBook.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>
#include <map>
#include <mutex>

namespace
{

class TKeepSink : public TOutputSink
{
public:
    void Check(const QString&, const TRunItem&, const TWriteRules&) override {}
    void Write(TPipelinePage& page, const QString& target, const TRunItem&, const TWriteRules&) override
    {
        std::lock_guard<std::mutex> g(lock);
        pages[target] = page.page;
    }
    std::mutex lock;
    std::map<QString, TVelDIB> pages;
};

class TIndexNamer : public TOutputNamer
{
public:
    explicit TIndexNamer(const TVolume& v)
    {
        for (int i = 0; i < int(v.pages.size()); ++i)
            index_[v.SourcePath(i)] = i;
    }
    QString ReserveKey(const TRunItem& item, const QString& suffix) const override { return item.source + suffix; }
    QString Target(const TRunItem& item, const TPipelinePage*, const QString& suffix, TWriteRules&) override
    {
        return QString::number(index_.at(item.source)) + suffix;
    }

private:
    std::map<QString, int> index_;
};

bool SamePixels(const TVelDIB& a, const TVelDIB& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), std::size_t(a.Width()) * 3) != 0)
            return false;
    return true;
}

class VolumePlacementTest : public ::testing::Test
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
    TVolumeRun Make(TVolume& v, const std::vector<int>& pages, TKeepSink& sink)
    {
        TIndexNamer namer(v);
        TVolumeRun run = RunVolume(v, pages, settings, namer, sink, {});
        v.TakeRun(run);
        return run;
    }
    QTemporaryDir dir;
    QStringList sources;
    TSettingsFile settings{QStringLiteral("/nonexistent/korvane.ini")};
};

// A decision that changes one page's content box moves exactly the pages
// whose placement says so: making the changed page and those again, among
// the kept outputs of the others, gives every page a fresh run of all
// makes.  A box far larger than any other grows the page size and moves
// every page; a box a little inside the one found moves that page alone;
// the box taken back moves nothing.
TEST_F(VolumePlacementTest, ThePagesAChangeMovesAreThoseToMakeAgain)
{
    const struct {
        const char* box[4];
        bool movesAll;
    } cases[] = {
        {{"0", "0", "520", "740"}, true},
        {{"70", "80", "450", "630"}, false},
    };
    for (const auto& c : cases) {
        TVolume v =
            TVolume::Make({QStringLiteral("split-spread"), QStringLiteral("layout --margins 2")}, sources, dir.path());
        EXPECT_FALSE(VolumePlacements(v)[0].has_value()); // nothing analysed yet
        TKeepSink kept;
        Make(v, {}, kept);
        const auto before = VolumePlacements(v);
        for (const auto& p : before)
            ASSERT_TRUE(p.has_value());

        v.SetDecision(
            2, {QStringLiteral("layout"), QString(), {QStringLiteral("box"), c.box[0], c.box[1], c.box[2], c.box[3]}});
        const TVolumeRun changed = Make(v, {2}, kept);
        ASSERT_EQ(changed.analysesChanged, std::vector<int>{2});
        const std::vector<int> moved = PagesMoved(before, VolumePlacements(v));
        if (c.movesAll)
            EXPECT_EQ(moved.size(), v.pages.size());
        else
            EXPECT_EQ(moved, std::vector<int>{2});
        std::vector<int> again;
        for (const int p : moved)
            if (p != 2)
                again.push_back(p);
        if (!again.empty())
            Make(v, again, kept);

        TVolume fresh = TVolume::Make(v.recipe, sources, dir.path());
        fresh.pages[2].given = v.pages[2].given;
        TKeepSink all;
        Make(fresh, {}, all);
        ASSERT_EQ(all.pages.size(), kept.pages.size());
        for (const auto& [name, page] : all.pages)
            EXPECT_TRUE(SamePixels(page, kept.pages.at(name))) << c.box[0] << " " << name.toStdString();

        v.ClearDecision(2, QStringLiteral("layout"), QString());
        Make(v, {2}, kept);
        EXPECT_EQ(PagesMoved(before, VolumePlacements(v)), std::vector<int>{});
    }
}

// A recipe without a volume step places nothing: every placement is known
// and empty, so a change moves no other page.
TEST_F(VolumePlacementTest, WithoutAVolumeStepNothingMoves)
{
    TVolume v = TVolume::Make({QStringLiteral("split-spread")}, sources, dir.path());
    for (const auto& p : VolumePlacements(v))
        EXPECT_EQ(p, QString());
    EXPECT_EQ(PagesMoved({QString(), std::nullopt}, {QString(), QString()}), std::vector<int>{1});
}

// A front end learns what is wrong with a volume file, not only the text.
TEST(VolumeFaults, EachKindOfTroubleIsToldApart)
{
    const struct {
        QString text;
        TVolumeFault fault;
        int line;
    } cases[] = {
        {QString(), TVolumeFault::NotVolume, 0},
        {QStringLiteral("hello\n"), TVolumeFault::NotVolume, 1},
        {QStringLiteral("korvane-volume 2\n"), TVolumeFault::Newer, 1},
        {QStringLiteral("korvane-volume 0\n"), TVolumeFault::Older, 1},
        {QStringLiteral("korvane-volume zero\n"), TVolumeFault::Damaged, 1},
        {QStringLiteral("korvane-volume 1\nrecipe\n  border cut\nend\npage a.png\n  set border paper 1\n"),
         TVolumeFault::Damaged, 6},
    };
    for (const auto& c : cases) {
        try {
            (void)TVolume::Parse(c.text, QStringLiteral("v.korvane"), QStringLiteral("/tmp"));
            ADD_FAILURE() << "accepted: " << c.text.toStdString();
        } catch (const EVolumeError& e) {
            EXPECT_EQ(e.fault, c.fault) << e.what();
            EXPECT_EQ(e.line, c.line) << e.what();
        }
    }
    try {
        (void)TVolume::Load(QStringLiteral("/nonexistent/v.korvane"));
        ADD_FAILURE();
    } catch (const EVolumeError& e) {
        EXPECT_EQ(e.fault, TVolumeFault::Unreadable);
    }
}

// The book's recipe reads right to left exactly when asked to.
TEST(BookRecipe, ReadsRightToLeftWhenAsked)
{
    TBookRecipeOptions o;
    EXPECT_FALSE(RecipeReadsRightToLeft(BookRecipeLines(o)));
    o.rtl = true;
    EXPECT_TRUE(RecipeReadsRightToLeft(BookRecipeLines(o)));
    EXPECT_NO_THROW(ParseRecipe(BookRecipeLines(o).join(QLatin1Char('\n')), QStringLiteral("book")));
}

} // namespace
