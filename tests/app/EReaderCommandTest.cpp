// "電子書籍用に縮小…": the dialog's answer runs on a worker and comes back as
// one undoable step; the settings it keeps are written only once changed.
#include "AppFixture.h"

#include <QAction>
#include <QMenu>

namespace
{

class EReaderCommandTest : public WindowTest
{
protected:
    QAction* Command() { return form->findChild<QAction*>(QStringLiteral("mnAEReader")); }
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

TEST_F(EReaderCommandTest, FitsThePageAsOneUndoStep)
{
    Open();
    QAction* command = Command();
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->text(), QStringLiteral("電子書籍用に縮小…"));
    EXPECT_TRUE(form->mnAuto->actions().contains(command));
    EXPECT_FALSE(command->isEnabled()); // no page yet

    const QString path = WriteScan(QStringLiteral("ramp.png"), Ramp(300, 400));
    form->DropPaths({path});
    ASSERT_EQ(form->Session().Page.Width(), 300);
    ASSERT_TRUE(command->isEnabled());
    const QByteArray iniBefore = [&] {
        QFile f(Base(QStringLiteral("korvane.ini")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    // Cancelled: nothing changes, nothing is written.
    command->trigger();
    ASSERT_EQ(prompter.ereaderRequests.size(), 1u);
    EXPECT_EQ(prompter.ereaderRequests[0].profile, QStringLiteral("kindle-paperwhite-2021"));
    EXPECT_FALSE(form->Session().Modified);
    EXPECT_FALSE(form->WorkerRunning());

    // A typed screen of 100 x 200 with white padding and 16 grays: the page
    // fits as 100 x 133 at y 34.
    TEReaderChoice c;
    c.params.width = 100;
    c.params.height = 200;
    c.params.method = TReduceMethod::Area;
    c.params.gray16 = true;
    prompter.ereaderAnswer = c;
    command->trigger();
    EXPECT_TRUE(form->WorkerRunning());
    EXPECT_FALSE(form->toolbarH->isEnabled());
    WaitForWorker();
    ASSERT_EQ(form->Session().Page.Width(), 100);
    ASSERT_EQ(form->Session().Page.Height(), 200);
    EXPECT_EQ(form->Session().Page.GetPixels(50, 0), int(clWhite));
    EXPECT_EQ(form->Session().Page.GetPixels(0, 100), int(GrayColor(0)));
    for (int x = 0; x < 100; ++x)
        ASSERT_EQ(TColor(form->Session().Page.GetPixels(x, 100)) % 17, 0u) << x;
    EXPECT_FALSE(form->Session().ColourPage);
    EXPECT_EQ(form->Session().BitsNeeded, 4);
    EXPECT_TRUE(form->Session().Modified);
    EXPECT_TRUE(form->toolbarH->isEnabled());
    // Only what differs from the defaults is written.
    EXPECT_EQ(ReadIni("EbProfile"), QStringLiteral("custom"));
    EXPECT_EQ(ReadIni("EbWidth"), QStringLiteral("100"));
    EXPECT_EQ(ReadIni("EbGray16"), QStringLiteral("ON"));
    const QString ini = [&] {
        QFile f(Base(QStringLiteral("korvane.ini")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }();
    EXPECT_FALSE(ini.contains(QStringLiteral("EbMethod")));
    EXPECT_FALSE(ini.contains(QStringLiteral("EbPad")));
    EXPECT_FALSE(iniBefore.contains("EbGray16"));

    // One undo brings the page and its classification back.
    Click("bbtn_Undo");
    EXPECT_EQ(form->Session().Page.Width(), 300);
    EXPECT_EQ(form->Session().Page.Height(), 400);
    EXPECT_EQ(form->Session().BitsNeeded, 8);
    EXPECT_FALSE(form->Session().Modified);
    EXPECT_FALSE(Find<QPushButton>("bbtn_Undo")->isEnabled());

    // The next run offers the kept answer.
    prompter.ereaderAnswer.reset();
    command->trigger();
    ASSERT_EQ(prompter.ereaderRequests.size(), 3u);
    EXPECT_TRUE(prompter.ereaderRequests[2].profile.isEmpty());
    EXPECT_EQ(prompter.ereaderRequests[2].params.width, 100);
    EXPECT_TRUE(prompter.ereaderRequests[2].params.gray16);
}

} // namespace
