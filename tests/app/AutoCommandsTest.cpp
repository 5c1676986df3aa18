// The automatic commands of the "自動(&A)" menu in the window: each one undo
// step, nothing changed (nor marked modified) when the analysis finds nothing.
#include "AppFixture.h"

#include "image/ImageFiles.h"
#include "support/TestData.h"

#include <QAction>
#include <QFile>

namespace
{

class AutoCommandsTest : public WindowTest
{
protected:
    // The commands run on a worker: triggered, then waited for.
    void Run(QAction* command)
    {
        command->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->WorkerRunning(); }, 20000));
    }
    QString CopyScan(const char* real)
    {
        const QString from = testdata::RealScan(real);
        const QString to = Scan(QFileInfo(from).fileName());
        QFile::copy(from, to);
        return to;
    }
};

TEST_F(AutoCommandsTest, SpreadSplitQueuesTheLeftPageAndUndoTakesItBack)
{
    const QString spread = CopyScan("leptonica/binding-example.45.jpg");
    ASSERT_TRUE(QFileInfo::exists(spread));
    Open(spread);
    const TVelDIB before = form->Session().Page;
    const QString name = form->Session().CurrentSourceName;
    Run(form->mnASpread); // right page first, by default
    EXPECT_LT(form->Session().Page.Width(), before.Width() / 2 + 20);
    ASSERT_EQ(form->LoadList.size(), 1);
    EXPECT_TRUE(form->Session().CurrentSourceName.endsWith(QStringLiteral("binding-example.45a.jpg")));
    EXPECT_TRUE(form->NameList.last().endsWith(QStringLiteral("binding-example.45b.jpg")));
    TVelDIB queued;
    ReadPageFile(form->LoadList.last(), queued);
    EXPECT_LT(queued.Width(), before.Width() / 2 + 20);
    EXPECT_TRUE(form->Session().Modified);

    form->mnEundoClick();
    EXPECT_EQ(form->Session().Page.Width(), before.Width());
    EXPECT_TRUE(form->LoadList.isEmpty());
    EXPECT_EQ(form->Session().CurrentSourceName, name);
    EXPECT_FALSE(form->Session().Modified);
}

TEST_F(AutoCommandsTest, BorderRemovalIsOneUndoStepAndASinglePageIsNoSpread)
{
    const QString scan = CopyScan("leptonica/contrast-orig-60.jpg");
    ASSERT_TRUE(QFileInfo::exists(scan));
    Open(scan);
    const int width = form->Session().Page.Width();
    Run(form->mnASpread);
    EXPECT_EQ(form->StatusText(), QStringLiteral("見開きではありません"));
    EXPECT_FALSE(form->Session().Modified);
    EXPECT_FALSE(form->bbtn_Undo->isEnabled());

    Run(form->mnABorder);
    EXPECT_LT(form->Session().Page.Width(), width);
    EXPECT_EQ(form->StatusText(), QStringLiteral("枠を除去しました"));
    form->mnEundoClick();
    EXPECT_EQ(form->Session().Page.Width(), width);
    EXPECT_FALSE(form->Session().Modified);
}

} // namespace
