// "自動傾き補正" of the 自動 menu: the page's skew is estimated, told in the
// status bar and turned away on the rotation worker as one undoable step;
// and the switch that lets the hand deskew use the precise rotation.
#include "AppFixture.h"

#include "ops/PicRound.h"
#include "ops/Skew.h"

#include <QAction>
#include <QMenu>

#include <cstring>

namespace
{

class AutoDeskewTest : public WindowTest
{
protected:
    void WaitForWorker()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->WorkerRunning(); }, 20000));
    }
    QAction* Action(const char* name) const { return Find<QAction>(name); }
};

// Lines of text-like strokes, turned by angle.
TVelDIB TextPage(double angle)
{
    TVelDIB page = SolidPage(600, 500, GrayColor(235));
    std::uint32_t r = 12345;
    auto next = [&] { return r = r * 1103515245u + 12345u, (r >> 16) & 0x7FFF; };
    for (int top = 50; top + 14 < 450; top += 24)
        for (int x = 60; x < 540; x += 6)
            if (next() % 5 != 0 && (x / 60) % 4 != 3)
                for (int y = top + int(next() % 4); y < top + 14; ++y)
                    for (int dx = 0; dx < 3; ++dx)
                        page.SetPixels(x + dx, y, int(GrayColor(30)));
    return RotatePagePrecise(page, angle, clWhite, 0, 0);
}

bool SamePixels(const TVelDIB& a, const TVelDIB& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), std::size_t(3 * a.Width())) != 0)
            return false;
    return true;
}

TEST_F(AutoDeskewTest, StraightensThePageAsOneUndoableStep)
{
    Open(WriteScan(QStringLiteral("tilted.png"), TextPage(1.37)));
    const TVelDIB before = form->Session().Page;
    QAction* deskew = Action("mnAutoDeskew");
    ASSERT_NE(deskew, nullptr);
    EXPECT_TRUE(form->mnAuto->actions().contains(deskew));
    ASSERT_TRUE(deskew->isEnabled());
    deskew->trigger();
    // the estimate and the turn run on a worker, the menus kept from acting
    EXPECT_TRUE(form->WorkerRunning());
    EXPECT_FALSE(form->mnAuto->isEnabled());
    WaitForWorker();
    // told once the page is turned, the angle found to two decimals
    const QRegularExpression told(QStringLiteral("^傾き 1\\.3[0-9]° を補正しました$"));
    EXPECT_TRUE(told.match(form->StatusText()).hasMatch()) << form->StatusText().toStdString();
    EXPECT_FALSE(SamePixels(form->Session().Page, before));
    EXPECT_TRUE(form->Session().Modified);
    EXPECT_TRUE(form->mnAuto->isEnabled());
    // the automatic turn's own pixels: the uncovered corners take the page's
    // paper, not the hand deskew's "BgColor" (black by default), and the
    // kernel is bicubic whatever "RdMethod" says
    TVelDIB expected = before;
    ASSERT_TRUE(AutoDeskewPage(expected, {.colourKind = 0}).turned);
    EXPECT_TRUE(SamePixels(form->Session().Page, expected));
    EXPECT_GT(Luma(TColor(form->Session().Page.GetPixels(0, 0))), 200);

    Click("bbtn_Undo");
    EXPECT_TRUE(SamePixels(form->Session().Page, before));
}

TEST_F(AutoDeskewTest, APageWithoutSkewIsLeftAsItIs)
{
    // a smooth shading and nothing else
    TVelDIB shade = SolidPage(300, 200, clWhite);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            shade.SetPixels(x, y, int(GrayColor(150 + (x + y) / 5)));
    Open(WriteScan(QStringLiteral("shade.png"), shade));
    const TVelDIB before = form->Session().Page;
    Action("mnAutoDeskew")->trigger();
    WaitForWorker();
    EXPECT_EQ(form->StatusText(), QStringLiteral("傾きを検出できませんでした"));
    EXPECT_TRUE(SamePixels(form->Session().Page, before));
    EXPECT_FALSE(form->Session().Modified);
    EXPECT_FALSE(Find<QPushButton>("bbtn_Undo")->isEnabled());
}

TEST_F(AutoDeskewTest, PreciseRotationSwitchIsWrittenOnlyWhenChangedAndTurnsTheHandDeskew)
{
    Open(WriteScan(QStringLiteral("tilted.png"), TextPage(0.9)));
    QAction* precise = Action("mnAutoPreciseRot");
    ASSERT_NE(precise, nullptr);
    EXPECT_TRUE(precise->isCheckable());
    EXPECT_FALSE(precise->isChecked());
    EXPECT_TRUE(ReadIni("PreciseRot").isEmpty()); // a fresh file does not know the key

    // off: the hand deskew gives the 8.8 rotation's pixels
    const TVelDIB page = form->Session().Page;
    const TColor bg = clBlack; // "BgColor" 1, the default
    form->StartRotation(359.1f);
    WaitForWorker();
    EXPECT_TRUE(SamePixels(form->Session().Page, RotatePage(page, 359.1f, bg, 0, 0)));
    Click("bbtn_Undo");

    precise->trigger();
    EXPECT_EQ(ReadIni("PreciseRot"), QStringLiteral("ON"));
    form->StartRotation(359.1f);
    WaitForWorker();
    EXPECT_TRUE(SamePixels(form->Session().Page, RotatePagePrecise(page, 359.1f, bg, 0, 0)));

    precise->trigger();
    EXPECT_EQ(ReadIni("PreciseRot"), QStringLiteral("OFF"));
}

} // namespace
