// The 自動 commands that finish a page, in the window: the black-and-white
// dialog's answer (remembered in the settings only once changed), the hand
// dewarp's guides (dragged, added, drawn over the page, Escape leaves them,
// a right click flattens the page from them), and the automatic dewarp
// offering the guides when it finds nothing to go by.
#include "AppFixture.h"

#include "ops/Binarize.h"
#include "ops/Dewarp.h"

#include <QAction>
#include <QMenu>

#include <cstring>

namespace
{

class FinishCommandsTest : public WindowTest
{
protected:
    void Run(QAction* command)
    {
        command->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->WorkerRunning(); }, 20000));
    }
    QPoint View(TDewarpGuides::TPointD p) const
    {
        return QPoint(int(std::lround(p.x * form->Zoom)), int(std::lround(p.y * form->Zoom)));
    }
};

bool SamePixels(const TVelDIB& a, const TVelDIB& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), std::size_t(3 * a.Width())) != 0)
            return false;
    return true;
}

// Grey paper and bars of ink: something for every finishing command to do.
TVelDIB WornPage(int w, int h)
{
    TVelDIB page = SolidPage(w, h, RGBColor(205, 198, 178));
    for (int y = 20; y + 4 < h - 20; y += 16)
        for (int x = 20; x < w - 20; ++x)
            if ((x / 9) % 3 != 2)
                for (int t = 0; t < 4; ++t)
                    page.SetPixels(x, y + t, int(RGBColor(40, 38, 34)));
    return page;
}

TEST_F(FinishCommandsTest, TheBlackAndWhiteChoiceIsAskedAndKeptOnlyOnceChanged)
{
    Open(WriteScan(QStringLiteral("worn.png"), WornPage(200, 160), false));
    const TVelDIB before = form->Session().Page;
    // cancelled: nothing runs, nothing is written
    Run(form->mnABinarize);
    ASSERT_EQ(prompter.binarizeRequests.size(), 1u);
    EXPECT_EQ(prompter.binarizeRequests[0].method, TBinarizeMethod::Auto);
    EXPECT_FALSE(prompter.binarizeRequests[0].keepTones);
    EXPECT_FALSE(form->Session().Modified);

    // the defaults confirmed: the page is the operation's, the file unchanged
    prompter.binarizeAnswer = TBinarizeOptions{};
    Run(form->mnABinarize);
    TVelDIB expected = before;
    BinarizePage(expected, {});
    EXPECT_TRUE(SamePixels(form->Session().Page, expected));
    EXPECT_TRUE(form->Session().Modified);
    EXPECT_TRUE(ReadIni("BinMethod").isEmpty());
    EXPECT_TRUE(ReadIni("BinKeepTones").isEmpty());
    form->mnEundoClick();

    // another choice is written, and offered the next time
    prompter.binarizeAnswer = TBinarizeOptions{TBinarizeMethod::Wolf, true};
    Run(form->mnABinarize);
    EXPECT_EQ(ReadIni("BinMethod"), QStringLiteral("wolf"));
    EXPECT_EQ(ReadIni("BinKeepTones"), QStringLiteral("ON"));
    expected = before;
    BinarizePage(expected, {TBinarizeMethod::Wolf, true});
    EXPECT_TRUE(SamePixels(form->Session().Page, expected));
    form->mnEundoClick();
    prompter.binarizeAnswer.reset();
    Run(form->mnABinarize);
    EXPECT_EQ(prompter.binarizeRequests.back().method, TBinarizeMethod::Wolf);
    EXPECT_TRUE(prompter.binarizeRequests.back().keepTones);
}

TEST_F(FinishCommandsTest, GuidesAreDraggedDrawnAndFlattenThePage)
{
    // lines bending down toward the right, as near a gutter
    TVelDIB page = SolidPage(240, 200, clWhite);
    for (int y = 30; y < 170; y += 14)
        for (int x = 20; x < 220; ++x)
            for (int t = 0; t < 2; ++t)
                page.SetPixels(x, y + t + (x * x) / 5000, int(clBlack));
    Open(WriteScan(QStringLiteral("bent.png"), page));
    const TVelDIB before = form->Session().Page;
    ASSERT_GE(form->Zoom, 1.0f);
    form->mnADewarpGuides->trigger();
    ASSERT_EQ(form->PointerMode, pmDewarpGuides);
    TDewarpGuidesMode& mode = form->DewarpGuidesMode();
    ASSERT_EQ(mode.Guides.top.size(), 3u);
    // the handles and lines are drawn over the page, not into it
    const auto corner = mode.Guides.corners[0];
    EXPECT_EQ(form->DisplayCopy().pixel(int(corner.x), int(corner.y)) & 0xFFFFFFu, 0xE60000u);
    EXPECT_TRUE(SamePixels(form->Session().Page, before));

    // each corner dragged onto the first and last line's ends
    using P = TDewarpGuides::TPointD;
    const P target[4] = {P{20, 30}, P{219, 39}, P{219, 164}, P{20, 156}};
    for (int k = 0; k < 4; ++k)
        Drag(View(mode.Guides.corners[std::size_t(k)]), View(target[k]));
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(mode.Guides.corners[std::size_t(k)].x, target[k].x, 1.0) << k;
        EXPECT_NEAR(mode.Guides.corners[std::size_t(k)].y, target[k].y, 1.0) << k;
    }
    // the points onto the lines' bends; a press on the line between two
    // points adds one
    for (std::size_t i = 0; i < 3; ++i) {
        const double x = mode.Guides.top[i].x;
        Drag(View(mode.Guides.top[i]), View(P{x, 30 + x * x / 5000}));
        Drag(View(mode.Guides.bottom[i]), View(P{x, 156 + x * x / 5000}));
    }
    const P onLine = mode.Guides.top[2];
    Drag(View(P{(onLine.x + 219) / 2, (onLine.y + 39) / 2}), View(P{200, 30 + 200.0 * 200 / 5000}));
    EXPECT_EQ(mode.Guides.top.size(), 4u);

    // Escape leaves the guides and the page alone; they come back next time
    const TDewarpGuides placed = mode.Guides;
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_EQ(form->PointerMode, pmIdle);
    EXPECT_TRUE(SamePixels(form->Session().Page, before));
    form->mnADewarpGuides->trigger();
    ASSERT_EQ(form->PointerMode, pmDewarpGuides);
    EXPECT_EQ(mode.Guides.top.size(), 4u);

    // a right click flattens the page from them, one undo step
    Press({100, 100}, Qt::RightButton);
    Release({100, 100}, Qt::RightButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->WorkerRunning(); }, 20000));
    EXPECT_EQ(form->PointerMode, pmIdle);
    TVelDIB expected = before;
    ASSERT_TRUE(DewarpPageByGuides(expected, placed, {.colourKind = 0}));
    EXPECT_TRUE(SamePixels(form->Session().Page, expected));
    form->mnEundoClick();
    EXPECT_TRUE(SamePixels(form->Session().Page, before));
}

TEST_F(FinishCommandsTest, GuidesThatMakeNoSheetKeepTheModeAndSayWhy)
{
    Open(WriteGrayScan(QStringLiteral("plain.png"), 200, 160, 230));
    form->mnADewarpGuides->trigger();
    TDewarpGuidesMode& mode = form->DewarpGuidesMode();
    // the top line's middle point dragged below the bottom line
    Drag(View(mode.Guides.top[1]), View({mode.Guides.top[1].x, 158}));
    EXPECT_EQ(form->StatusText(), QStringLiteral("上下の線が交差しているため補正できません"));
    QTest::keyClick(form.get(), Qt::Key_Return);
    EXPECT_FALSE(form->WorkerRunning());
    EXPECT_EQ(form->PointerMode, pmDewarpGuides);
    EXPECT_FALSE(form->Session().Modified);
}

// The automatic dewarp offers the guides when the page gives it nothing to
// go by, and says nothing more of a flat page.
TEST_F(FinishCommandsTest, TheAutomaticDewarpOffersGuidesWhenItFindsNothing)
{
    Open(WriteGrayScan(QStringLiteral("blank.png"), 300, 400, 240));
    prompter.answers = {TModalResult::Yes};
    Run(form->mnADewarp);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_TRUE(prompter.messages[0].text.endsWith(QStringLiteral("四隅と上下の線を指定して補正しますか？")))
        << prompter.messages[0].text.toStdString();
    EXPECT_EQ(form->PointerMode, pmDewarpGuides);
    EXPECT_FALSE(form->Session().Modified);
    QTest::keyClick(form.get(), Qt::Key_Escape);
    TearDown(); // one window at a time

    TVelDIB lines = SolidPage(400, 500, clWhite);
    for (int y = 40; y < 460; y += 20)
        for (int x = 40; x < 360; ++x)
            if ((x / 12) % 4 != 3)
                for (int t = 0; t < 8; ++t)
                    lines.SetPixels(x, y + t, int(clBlack));
    Open(WriteScan(QStringLiteral("flat.png"), lines));
    prompter.messages.clear();
    Run(form->mnADewarp);
    EXPECT_EQ(form->StatusText(), QStringLiteral("ゆがみはありません"));
    EXPECT_TRUE(prompter.messages.empty());
}

} // namespace
