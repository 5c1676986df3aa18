// Not a check: with KORVANE_SCREENSHOT=path.png set, grabs the window showing
// a real scan and writes it there (the picture in the README is made so).
#include "AppFixture.h"
#include "support/TestData.h"

#include <QPixmap>
#include <QTabWidget>

TEST(Screenshot, WindowWithARealScan)
{
    const char* out = std::getenv("KORVANE_SCREENSHOT");
    if (!out)
        GTEST_SKIP() << "set KORVANE_SCREENSHOT to write the picture";
    QTemporaryDir base;
    RecordingPrompter prompter;
    const QString scan = testdata::RealScan("leptonica/cat.035.jpg");
    ASSERT_TRUE(QFileInfo::exists(scan));
    TForm1 form(prompter, base.path(), scan);
    form.show();
    QTest::qWait(50);
    if (const char* tab = std::getenv("KORVANE_SCREENSHOT_TAB"))
        form.pg_ctrl->setCurrentIndex(std::atoi(tab));
    QTest::qWait(50);
    EXPECT_TRUE(form.grab().save(QString::fromLocal8Bit(out)));
    form.Modified = false;
}
