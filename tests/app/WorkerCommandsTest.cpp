// Levels with its dialog and settings, and the two commands that hand the
// page to a worker thread: the interface is disabled while it runs and the
// result comes back as one undoable step.
#include "AppFixture.h"

#include <QMenu>
#include <QTabWidget>

namespace
{

class WorkerCommandsTest : public WindowTest
{
protected:
    void WaitForWorker()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->WorkerRunning(); }, 20000));
    }
};

TVelDIB Ramp(int w, int h)
{
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = page.MutableScanLine(y);
        for (int x = 0; x < w; ++x)
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = std::uint8_t(x * 255 / (w - 1));
    }
    return page;
}

TEST_F(WorkerCommandsTest, LevelsWritesItsSettingsReducesAndEnablesRepeat)
{
    Open(WriteScan(QStringLiteral("ramp.png"), Ramp(256, 20)));
    ASSERT_EQ(form->Session().BitsNeeded, 8);
    Click("btn_Ganma"); // cancelled: nothing changes
    EXPECT_FALSE(form->Session().Modified);
    EXPECT_FALSE(Find<QPushButton>("btn_Redo")->isEnabled());

    prompter.levelsAnswer = TLevelsParams{200, 40, 100, 0};
    Click("btn_Ganma");
    EXPECT_EQ(ReadIni("WhiteLimit"), QStringLiteral("200"));
    EXPECT_EQ(ReadIni("BlackLimit"), QStringLiteral("40"));
    EXPECT_EQ(ReadIni("Ganma"), QStringLiteral("100"));
    EXPECT_EQ(ReadIni("GrayLevel"), QStringLiteral("S16"));
    EXPECT_EQ(form->Session().BitsNeeded, 4);
    EXPECT_EQ(form->Session().Page.GetPixels(250, 5), int(GrayColor(255)));
    EXPECT_EQ(form->Session().Page.GetPixels(10, 5), int(GrayColor(0)));
    EXPECT_TRUE(Find<QPushButton>("btn_Redo")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("btn_Centering")->isEnabled()); // a 16-level page
}

TEST_F(WorkerCommandsTest, ResizeRunsOnAWorkerAndComesBackAsOneStep)
{
    Open(WriteScan(QStringLiteral("ramp.png"), Ramp(300, 200)));
    prompter.resizeAnswer = TResizeAnswer{150, 100, false};
    Find<QTabWidget>("pg_ctrl")->setCurrentIndex(4);
    Click("btn_ExpRed");
    ASSERT_EQ(prompter.resizeRequests.size(), 1u);
    EXPECT_EQ(prompter.resizeRequests[0].srcWidth, 300);
    EXPECT_EQ(prompter.resizeRequests[0].lastWidth, 1200);
    EXPECT_TRUE(form->WorkerRunning());
    EXPECT_FALSE(form->toolbarH->isEnabled());
    EXPECT_FALSE(form->pnl_Side->isEnabled());
    EXPECT_FALSE(form->mnFile->isEnabled());
    WaitForWorker();
    EXPECT_EQ(form->Session().Page.Width(), 150);
    EXPECT_EQ(form->Session().Page.Height(), 100);
    EXPECT_TRUE(form->toolbarH->isEnabled());
    EXPECT_TRUE(form->mnSetting->isEnabled());
    EXPECT_EQ(ReadIni("Resize_X"), QStringLiteral("150"));
    EXPECT_EQ(ReadIni("Resize_P"), QStringLiteral("OFF"));
    Click("bbtn_Undo");
    EXPECT_EQ(form->Session().Page.Width(), 300);
}

// Closing the window while the page is being resized stops the worker at its
// next mark and closes at once; the page was never changed, so nothing is
// asked.
TEST_F(WorkerCommandsTest, ClosingDuringAResizeCancelsItAndCloses)
{
    Open(WriteScan(QStringLiteral("ramp.png"), Ramp(1000, 1000)));
    prompter.resizeAnswer = TResizeAnswer{6000, 6000, false};
    Find<QTabWidget>("pg_ctrl")->setCurrentIndex(4);
    Click("btn_ExpRed");
    ASSERT_TRUE(form->WorkerRunning());
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->WorkerRunning());
    // a finished resize would have left a modified page, and a question
    EXPECT_TRUE(prompter.MessageTexts().isEmpty());
}

TEST_F(WorkerCommandsTest, AManuallyDrawnLineRotatesThePage)
{
    Setting("AutoRd", QStringLiteral("OFF"));
    Open(WriteScan(QStringLiteral("page.png"), Ramp(200, 150)));
    Click("bbtn_Round");
    Drag({10, 40}, {190, 60}); // a line falling to the right: about 6 degrees
    WaitForWorker();
    EXPECT_GT(form->Session().Page.Width(), 200);
    EXPECT_GT(form->Session().Page.Height(), 150);
    EXPECT_EQ(form->PointerMode, pmIdle);
    EXPECT_TRUE(form->Session().Modified);
    EXPECT_TRUE(Find<QPushButton>("bbtn_Undo")->isEnabled());
}

} // namespace
