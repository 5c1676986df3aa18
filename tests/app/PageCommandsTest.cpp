// The window's frame around the page operations, end to end: questions,
// undo, names and the queue entries a split or glue leaves behind.
#include "AppFixture.h"

#include <QLabel>
#include <QMenu>

namespace
{

// Each test starts with the AutoLoad setting written OFF; it is set in SetUp, before any test body
// opens the window.
class PageCommandsTest : public WindowTest
{
protected:
    void SetUp() override { Setting("AutoLoad", QStringLiteral("OFF")); }
};

// A white page with a black border `border` pixels wide.
TVelDIB BorderedPage(int w, int h, int border)
{
    TVelDIB page = SolidPage(w, h, clWhite);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = page.MutableScanLine(y);
        // Every pixel within `border` of any edge is set to zero in all three channels. For 120 x
        // 100 with a border of 20, that leaves a white 80 x 60 middle.
        for (int x = 0; x < w; ++x)
            if (x < border || y < border || x >= w - border || y >= h - border)
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 0;
    }
    return page;
}

// The drag from (20, 30) to (120, 90) frames a 100 x 60 area, which is the size checked after the
// OK pass. That size is also what TrimW and TrimH hold in the settings.
TEST_F(PageCommandsTest, FreeTrimCutsToTheFrameAfterItsQuestion)
{
    Open(WriteGrayScan(QStringLiteral("p.png"), 200, 150));
    Click("Btn_Triming");
    Drag({20, 30}, {120, 90});
    // Cancel comes first: it must leave the 200-wide page untouched, yet still end the mode. That
    // is why the OK pass presses the trim button again before its right click.
    for (TModalResult answer : {TModalResult::Cancel, TModalResult::OK}) {
        if (answer == TModalResult::OK)
            Click("Btn_Triming");
        prompter.answers = {answer};
        // The right click at (5, 5) lies outside the frame; it is what asks the trim question.
        Press({5, 5}, Qt::RightButton);
        Release({5, 5}, Qt::RightButton);
        EXPECT_EQ(prompter.messages.back().text, QStringLiteral("トリミングを実行します"));
        EXPECT_EQ(form->PointerMode, pmIdle);
        EXPECT_TRUE(form->mnFile->isEnabled());
        EXPECT_EQ(form->StatusText(), QString());
    }
    EXPECT_EQ(form->Session().Page.Width(), 100);
    EXPECT_EQ(form->Session().Page.Height(), 60);
    EXPECT_EQ(ReadIni("TrimW"), QStringLiteral("100"));
    EXPECT_EQ(ReadIni("TrimH"), QStringLiteral("60"));
    Click("bbtn_Undo");
    EXPECT_EQ(form->Session().Page.Width(), 200);
}

// A Yes to the question keeps the right part first, renamed with "a". The left part is queued as
// "b" in a temporary file that the session owns. Closing the window deletes that file.
TEST_F(PageCommandsTest, SplitQueuesTheOtherHalfUnderItsOwnName)
{
    Open(WriteGrayScan(QStringLiteral("p001.png"), 200, 100));
    Click("bbtn_split");
    prompter.answers = {TModalResult::Yes};
    Drag({100, 50}, {150, 50}); // the right side: a vertical line at x = 150
    EXPECT_EQ(prompter.messages.back().text, QStringLiteral("右を先に処理しますか？"));
    EXPECT_EQ(form->Session().Page.Width(), 49); // columns 151..199 stay
    EXPECT_EQ(form->Session().CurrentSourceName, Scan(QStringLiteral("p001a.png")));
    ASSERT_EQ(form->NameList.size(), 1);
    EXPECT_EQ(form->NameList.last(), Scan(QStringLiteral("p001b.png")));
    const QString part = form->LoadList.last();
    EXPECT_TRUE(form->Session().TempFiles.contains(part));

    Click("bbtn_Save");
    EXPECT_TRUE(QFileInfo::exists(Scan(QStringLiteral("png/p001a.png"))));
    Click("bbtn_Next");
    // The queued half is columns 0..149, so it comes back 150 wide.
    EXPECT_EQ(form->Session().Page.Width(), 150);
    Click("bbtn_Save");
    EXPECT_TRUE(QFileInfo::exists(Scan(QStringLiteral("png/p001b.png"))));
    form->close();
    EXPECT_FALSE(QFileInfo::exists(part));
}

// The first page is 40 x 30 in gray 10 and the second is 60 x 20 in gray 250. Glued at save, they
// make 40 + 60 = 100 columns and max(30, 20) = 30 rows. The dark page sits on the left, and the
// file is named after the second scan with "_" added.
TEST_F(PageCommandsTest, GlueJoinsThePageWithTheNextOneAtSaveTime)
{
    Open(WriteGrayScan(QStringLiteral("p001.png"), 40, 30, 10));
    form->EnqueueImages({WriteGrayScan(QStringLiteral("p002.png"), 60, 20, 250)});
    prompter.answers = {TModalResult::No}; // the next page goes on the right
    Click("bbtn_glue");
    EXPECT_FALSE(Find<QPushButton>("bbtn_glue")->isEnabled());
    Click("bbtn_Next");
    // GlueState 4 means the first page is set aside and the join waits for Save; saving brings it
    // back to 0.
    EXPECT_EQ(form->Session().GlueState, 4);
    Click("bbtn_Save");
    EXPECT_EQ(form->Session().GlueState, 0);
    EXPECT_EQ(form->Session().Page.Width(), 100);
    EXPECT_EQ(form->Session().Page.Height(), 30);
    EXPECT_EQ(form->Session().Page.GetPixels(0, 15), int(GrayColor(10)));
    EXPECT_EQ(form->Session().Page.GetPixels(99, 15), int(GrayColor(250)));
    EXPECT_EQ(form->Session().CurrentSourceName, Scan(QStringLiteral("p002_.png")));
    EXPECT_TRUE(QFileInfo::exists(Scan(QStringLiteral("png/p002_.png"))));
    EXPECT_TRUE(Find<QPushButton>("bbtn_glue")->isEnabled());
}

// The plain white page has nothing to cut, so it must stay unmodified with no undo step. The
// framed page's 20-pixel black border is cut, and only that makes it modified and undoable.
TEST_F(PageCommandsTest, AutomaticTrimMarksThePageModifiedOnlyWhenItCuts)
{
    Setting("AuTrim", QStringLiteral("ON"));
    const QString plain = WriteScan(QStringLiteral("plain.png"), SolidPage(120, 100, clWhite));
    const QString framed = WriteScan(QStringLiteral("framed.png"), BorderedPage(120, 100, 20));
    Open(plain);
    EXPECT_FALSE(form->Session().Modified);
    EXPECT_FALSE(Find<QPushButton>("bbtn_Undo")->isEnabled());
    EXPECT_EQ(form->Session().Page.Width(), 120);
    form->EnqueueImages({framed});
    Click("bbtn_Next");
    EXPECT_TRUE(form->Session().Modified);
    EXPECT_LT(form->Session().Page.Width(), 120);
    EXPECT_TRUE(Find<QPushButton>("bbtn_Undo")->isEnabled());
}

TEST_F(PageCommandsTest, ShowThroughSampleSetsTheWhiteLimitAndEnablesRepeat)
{
    // Each channel is 200 + (x + y) % 40, a gray haze of 200..239. The point (30, 30) samples 220.
    TVelDIB page = TVelDIB::Blank(60, 60, 24);
    for (int y = 0; y < 60; ++y) {
        std::uint8_t* row = page.MutableScanLine(y);
        for (int x = 0; x < 60; ++x)
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = std::uint8_t(200 + (x + y) % 40);
    }
    Open(WriteScan(QStringLiteral("haze.png"), page));
    ASSERT_EQ(form->Session().BitsNeeded, 8);
    Click("btn_EWhite");
    Press({30, 30});
    Release({30, 30});
    // Sampling the haze pulls the white limit below 255, so the sampled pixel itself turns full
    // white.
    EXPECT_LT(form->Session().LevelsParams.WhiteLimit, 255);
    EXPECT_TRUE(Find<QPushButton>("btn_Redo")->isEnabled());
    EXPECT_EQ(form->PointerMode, pmShowThrough);
    EXPECT_EQ(form->Session().Page.GetPixels(30, 30), int(GrayColor(255)));
}

} // namespace

namespace
{

// Undo after a split gives the spread back under its own name and takes its
// queued half out of the queue (and deletes it), so nothing is done twice.
TEST_F(PageCommandsTest, UndoOfASplitRestoresTheSpreadAndDequeuesTheOtherHalf)
{
    // The second scan is queued before the split, so after it LoadList holds that scan and then
    // the split's half.
    const QString spread = WriteGrayScan(QStringLiteral("p001.png"), 200, 100);
    Open(spread);
    const QString waiting = WriteGrayScan(QStringLiteral("p002.png"), 30, 20);
    form->EnqueueImages({waiting});
    Click("bbtn_split");
    prompter.answers = {TModalResult::Yes};
    Drag({100, 50}, {150, 50});
    ASSERT_EQ(form->Session().Page.Width(), 49);
    ASSERT_EQ(form->LoadList.size(), 2);
    const QString part = form->LoadList.last();
    QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier); // Ctrl+Z undoes as the button does
    EXPECT_EQ(form->Session().Page.Width(), 200);
    EXPECT_EQ(form->Session().CurrentSourceName, spread);
    // Undo must drop only the split's half, leaving the scan queued earlier as the sole entry. The
    // title's "残1" counts that one remaining page.
    EXPECT_EQ(form->LoadList, QStringList{waiting});
    EXPECT_EQ(form->NameList, QStringList{waiting});
    EXPECT_FALSE(QFileInfo::exists(part));
    EXPECT_FALSE(Find<QPushButton>("bbtn_Undo")->isEnabled());
    EXPECT_FALSE(form->Session().Modified);
    EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral("残1")));
}

// An armed glue is in sight for as long as it is pending; cancelling it
// after its first page was set aside puts that page back at the head of the
// queue instead of dropping it or gluing it to whatever is saved next.
TEST_F(PageCommandsTest, PendingGlueIsShownAndEscapeCancelsItWithoutLosingTheFirstPage)
{
    const QString first = WriteGrayScan(QStringLiteral("p001.png"), 40, 30, 10);
    Open(first);
    form->EnqueueImages({WriteGrayScan(QStringLiteral("p002.png"), 60, 20, 250)});
    QLabel* glue = Find<QLabel>("lbl_Glue");
    ASSERT_NE(glue, nullptr);
    EXPECT_FALSE(glue->isVisibleTo(form.get()));
    prompter.answers = {TModalResult::No};
    Click("bbtn_glue");
    EXPECT_TRUE(glue->isVisibleTo(form.get()));
    EXPECT_TRUE(glue->text().contains(QStringLiteral("右側")));
    // SaveUndo marks the first page as edited. The No queued next answers whatever Next asks about
    // that page before moving on.
    form->Session().SaveUndo(); // the first page has edits that were never saved
    prompter.answers = {TModalResult::No};
    Click("bbtn_Next");
    ASSERT_EQ(form->Session().GlueState, 4);
    EXPECT_TRUE(glue->isVisibleTo(form.get()));
    EXPECT_TRUE(glue->text().contains(QStringLiteral("保存時")));

    // Escape clears the pending glue. The page set aside returns to the head of NameList, so the
    // page now shown is saved alone at 60 wide, and Next reopens the 40-wide first page.
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_EQ(form->Session().GlueState, 0);
    EXPECT_FALSE(glue->isVisibleTo(form.get()));
    ASSERT_EQ(form->NameList, QStringList{first});
    Click("bbtn_Save");
    EXPECT_EQ(form->Session().Page.Width(), 60); // saved alone
    EXPECT_TRUE(QFileInfo::exists(Scan(QStringLiteral("png/p002.png"))));
    Click("bbtn_Next");
    EXPECT_EQ(form->Session().CurrentSourceName, first);
    EXPECT_EQ(form->Session().Page.Width(), 40);
    EXPECT_EQ(form->Session().Page.GetPixels(5, 5), int(GrayColor(10)));
}

} // namespace
