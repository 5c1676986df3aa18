// The main window's crops, turns and splits taken as a page's decisions:
// which step each becomes in the book's recipe, which steps are held still
// so the frames match, what cannot be taken; the session's record of the
// edits; and the decisions making, in a run, the page the person saw.
#include "session/PageEdits.h"

#include "image/ImageFiles.h"
#include "pipeline/BookRecipe.h"
#include "pipeline/Recipe.h"
#include "pipeline/Volume.h"
#include "session/PageSession.h"
#include "settings/Settings.h"
#include "support/SyntheticBook.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>

namespace
{

TPageEdit Crop(int l, int t, int r, int b)
{
    TPageEdit e(TPageEdit::TKind::Crop);
    e.rect = {l, t, r, b};
    return e;
}
TPageEdit Turn(double a)
{
    TPageEdit e(TPageEdit::TKind::Turn);
    e.angle = a;
    return e;
}
TPageEdit Split(double at, bool keptRight)
{
    TPageEdit e(TPageEdit::TKind::Split);
    e.at = at;
    e.keptRight = keptRight;
    return e;
}

QStringList Text(const std::vector<TDecisionEdit>& edits)
{
    QStringList out;
    for (const TDecisionEdit& e : edits)
        out.append((e.part.isEmpty() ? QString() : QStringLiteral("part=") + e.part + QLatin1Char(' ')) + e.step +
                   QLatin1Char(' ') + e.words.join(QLatin1Char(' ')));
    return out;
}

// Each edit becomes the decision of the step whose input it was made on;
// the steps that move pixels and were passed over without an edit are held
// still, so the pixels the decisions name are those the person saw.
TEST(PageEdits, EachEditBecomesTheDecisionOfItsStep)
{
    const QStringList book = BookRecipeLines({});
    const struct {
        std::vector<TPageEdit> edits;
        bool rtl;
        QStringList decisions;
    } cases[] = {
        {{Crop(10, 20, 500, 700)}, false, {"border paper 10 20 500 700"}},
        {{Turn(1.25), Turn(0.25)}, false, {"deskew angle -1.5"}},
        {{Crop(10, 20, 500, 700), Turn(-2), Split(300, false), Crop(5, 6, 200, 400)},
         false,
         {"border paper 10 20 500 700", "deskew angle 2", "split-spread at 300", "dewarp off",
          "part=a layout box 5 6 200 400"}},
        // Right to left, "a" is the right page.
        {{Split(300, true), Crop(5, 6, 200, 400)},
         true,
         {"border none", "deskew angle 0", "split-spread at 300", "dewarp off", "part=a layout box 5 6 200 400"}},
        {{Split(300, true), Crop(5, 6, 200, 400)},
         false,
         {"border none", "deskew angle 0", "split-spread at 300", "dewarp off", "part=b layout box 5 6 200 400"}},
        // A trim after a turn is the content box: no surround was cut first.
        {{Turn(3), Crop(5, 6, 200, 400)},
         false,
         {"deskew angle -3", "border none", "split-spread none", "dewarp off", "layout box 5 6 200 400"}},
    };
    for (const auto& c : cases) {
        std::vector<TPageEdit> edits{TPageEdit(TPageEdit::TKind::Loaded)};
        edits.insert(edits.end(), c.edits.begin(), c.edits.end());
        const TEditsAsDecisions d = EditsAsDecisions(book, edits, c.rtl, true);
        EXPECT_TRUE(d.refused.isEmpty()) << d.refused.toStdString();
        QStringList got = Text(d.edits), want = c.decisions;
        got.sort();
        want.sort();
        EXPECT_EQ(got, want) << c.decisions.join(" | ").toStdString();
        EXPECT_EQ(d.said.size(), d.edits.size());
        // Every decision is one the step takes.
        TVolume v = TVolume::Make(book, {QStringLiteral("x.png")}, QStringLiteral("/tmp"));
        for (const TDecisionEdit& e : d.edits)
            EXPECT_NO_THROW(v.SetDecision(0, {e.step, e.part, e.words})) << e.step.toStdString();
    }
}

// What the steps cannot take is refused, saying why, and nothing after it
// is taken.
TEST(PageEdits, WhatNoStepTakesIsRefused)
{
    const QStringList book = BookRecipeLines({});
    const TPageEdit loaded(TPageEdit::TKind::Loaded);
    const struct {
        QStringList recipe;
        std::vector<TPageEdit> edits;
        bool exact;
    } cases[] = {
        {book, {loaded, TPageEdit(TPageEdit::TKind::Other), Crop(1, 1, 9, 9)}, true},
        {book, {loaded, Turn(60)}, true},
        {book, {loaded, Crop(1, 1, 9, 9)}, false},
        {{QStringLiteral("resize 100 100"), QStringLiteral("layout")}, {loaded, Crop(1, 1, 9, 9)}, true},
        {{QStringLiteral("normalize")}, {loaded, Split(5, false)}, true},
    };
    for (const auto& c : cases) {
        const TEditsAsDecisions d = EditsAsDecisions(c.recipe, c.edits, false, c.exact);
        EXPECT_FALSE(d.refused.isEmpty()) << c.recipe.join(" | ").toStdString();
        for (const TDecisionEdit& e : d.edits)
            EXPECT_NE(e.step, QStringLiteral("layout"));
    }
}

class TQuietHost : public TSessionHost
{
public:
    TModalResult Message(TMsgKind, const QString&, int) override { return TModalResult::No; }
};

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

class TSuffixNamer : public TOutputNamer
{
public:
    QString ReserveKey(const TRunItem& item, const QString& suffix) const override { return item.source + suffix; }
    QString Target(const TRunItem&, const TPipelinePage*, const QString& suffix, TWriteRules&) override
    {
        return suffix;
    }
};

class PageEditsSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings.UseDefaultsForEmptyKeys();
        session =
            std::make_unique<TPageSession>(settings, host,
                                           TPageSession::TPaths{dir.filePath(QStringLiteral("addfile.dat")),
                                                                dir.filePath(QStringLiteral("Tmp1.TMP")), dir.path()});
        session->Applied.autoLoad = false;
        const synth::TBookScan spread = synth::MakeBook()[3]; // a straight spread
        scan = dir.filePath(QStringLiteral("spread.png"));
        WritePngFile(spread.scan, scan, 1, false);
        session->EnqueueImages({scan});
        ASSERT_EQ(session->CurrentLoadPath, scan);
    }
    void WaitForJob()
    {
        QElapsedTimer t;
        t.start();
        while (session->JobRunning() && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_FALSE(session->JobRunning());
    }
    QTemporaryDir dir;
    TSettingsFile settings{dir.filePath(QStringLiteral("korvane.ini"))};
    TQuietHost host;
    std::unique_ptr<TPageSession> session;
    QString scan;
};

// The session records the page's crops, turns and splits with the size
// after each; an undo takes its command's edit back, and a load starts
// afresh.
TEST_F(PageEditsSession, TheSessionRecordsCropsTurnsAndSplits)
{
    ASSERT_EQ(session->PageEdits().size(), 1u);
    EXPECT_EQ(session->PageEdits()[0].kind, TPageEdit::TKind::Loaded);
    session->CropToFrame({10, 12, 1000, 700});
    session->RotatePrecise(2.0);
    WaitForJob();
    ASSERT_EQ(session->PageEdits().size(), 3u);
    EXPECT_EQ(session->PageEdits()[1].kind, TPageEdit::TKind::Crop);
    EXPECT_EQ(session->PageEdits()[1].width, 990);
    EXPECT_EQ(session->PageEdits()[2].kind, TPageEdit::TKind::Turn);
    EXPECT_EQ(session->PageEdits()[2].angle, 2.0);
    EXPECT_EQ(session->PageEdits().back().width, session->Page.Width());
    session->Undo();
    EXPECT_EQ(session->PageEdits().size(), 2u);
    session->Turn(2);
    WaitForJob();
    EXPECT_EQ(session->PageEdits().back().kind, TPageEdit::TKind::Other);
    session->LoadCurrentImage();
    EXPECT_EQ(session->PageEdits().size(), 1u);
}

// A trim of the surround and a split at the gutter, taken as decisions,
// make in a run of the book's first steps exactly the page the main window
// shows.
TEST_F(PageEditsSession, TheDecisionsMakeThePageThePersonSaw)
{
    session->CropToFrame({4, 3, 1030, 737});
    ASSERT_TRUE(session->Split({500, 300}, false, false));
    const TEditsAsDecisions d =
        EditsAsDecisions({QStringLiteral("border cut"), QStringLiteral("deskew auto"), QStringLiteral("split-spread")},
                         session->PageEdits(), false, true);
    ASSERT_TRUE(d.refused.isEmpty()) << d.refused.toStdString();

    TVolume v =
        TVolume::Make({QStringLiteral("border cut"), QStringLiteral("deskew auto"), QStringLiteral("split-spread")},
                      {scan}, dir.path());
    for (const TDecisionEdit& e : d.edits)
        v.SetDecision(0, {e.step, e.part, e.words});
    TKeepSink sink;
    TSuffixNamer namer;
    (void)RunVolume(v, {}, settings, namer, sink, {});
    ASSERT_TRUE(sink.pages.count(QStringLiteral("a")));
    const TVelDIB& made = sink.pages.at(QStringLiteral("a"));
    ASSERT_EQ(made.Width(), session->Page.Width());
    ASSERT_EQ(made.Height(), session->Page.Height());
    for (int y = 0; y < made.Height(); ++y)
        ASSERT_EQ(std::memcmp(made.ScanLine(y), session->Page.ScanLine(y), std::size_t(made.Width()) * 3), 0) << y;

    // With a turn between them the page is sampled by each its own way, but
    // it is the same page: of the same size.
    session->LoadCurrentImage();
    session->CropToFrame({4, 3, 1030, 737});
    session->RotatePrecise(-1.5);
    WaitForJob();
    ASSERT_TRUE(session->Split({480, 300}, false, true));
    const TEditsAsDecisions turned = EditsAsDecisions(v.recipe, session->PageEdits(), false, true);
    ASSERT_TRUE(turned.refused.isEmpty()) << turned.refused.toStdString();
    TVolume w = TVolume::Make(v.recipe, {scan}, dir.path());
    for (const TDecisionEdit& e : turned.edits)
        w.SetDecision(0, {e.step, e.part, e.words});
    TKeepSink sink2;
    (void)RunVolume(w, {}, settings, namer, sink2, {});
    ASSERT_TRUE(sink2.pages.count(QStringLiteral("b")));
    EXPECT_EQ(sink2.pages.at(QStringLiteral("b")).Width(), session->Page.Width());
    EXPECT_EQ(sink2.pages.at(QStringLiteral("b")).Height(), session->Page.Height());
}

} // namespace
