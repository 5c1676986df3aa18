// Not a check: with KORVANE_SCREENSHOT=path.png set, grabs the window showing
// a real scan and writes it there (the picture in the README is made so).
// With KORVANE_SCREENSHOT_DIR=folder set, writes one picture of the page view
// for each of a set of scenes (zooms, the grid, the outlines of the pointer
// modes halfway through their gestures), so that two builds can be compared
// pixel for pixel.
#include "AppFixture.h"
#include "support/TestData.h"

#include <QCheckBox>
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
    form.Session().Modified = false;
}

namespace
{

class ScreenshotScenes : public WindowTest
{
protected:
    QString dir;
    void SetUp() override
    {
        const char* out = std::getenv("KORVANE_SCREENSHOT_DIR");
        if (!out)
            GTEST_SKIP() << "set KORVANE_SCREENSHOT_DIR to write the pictures";
        dir = QString::fromLocal8Bit(out);
        QDir().mkpath(dir);
    }
    void OpenScan()
    {
        Setting("TrimW", QStringLiteral("300"));
        Setting("TrimH", QStringLiteral("420"));
        Open(testdata::RealScan("leptonica/cat.035.jpg"));
        QTest::qWait(20);
    }
    void Shoot(const char* name)
    {
        QApplication::processEvents();
        EXPECT_TRUE(form->View()->grab().save(dir + QLatin1Char('/') + QString::fromLatin1(name) + ".png"));
    }
};

TEST_F(ScreenshotScenes, ViewsOfARealScan)
{
    OpenScan();
    Shoot("01-plain");
    Click("bbtn_ZoomDown");
    Click("bbtn_ZoomDown");
    QCheckBox* grid = Find<QCheckBox>("ckb_Grid");
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, QPoint(5, grid->height() / 2));
    Shoot("02-grid-small");
    Click("btn_AsSame");
    Click("bbtn_ZoomUp");
    Shoot("03-grid-large");
    Click("Btn_Triming");
    Drag({100, 120}, {400, 500});
    Shoot("04-free-trim-grid");
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, QPoint(5, grid->height() / 2));
    Shoot("05-free-trim");
    Press({200, 220});
    Move({260, 300});
    Shoot("06-free-trim-dragging");
    Release({260, 300});
    Click("btn_AsSame");
    Click("btn_ForceTrim");
    Shoot("07-fixed-trim");
    Press({20, 20}, Qt::RightButton);
    Release({20, 20}, Qt::RightButton);
    Shoot("08-fixed-trim-moved");
    QTest::keyClick(form.get(), Qt::Key_Escape);
    Click("bbtn_ZoomDown");
    Click("btn_Paint");
    Press({50, 60});
    Move({200, 260});
    Move({300, 320});
    Shoot("09-rubber-band");
    QTest::keyClick(form.get(), Qt::Key_Escape);
    Release({300, 320});
    Click("bbtn_split");
    Press({300, 300});
    Move({310, 320});
    Shoot("10-split-line");
    QTest::keyClick(form.get(), Qt::Key_Escape);
    Release({310, 320});
    prompter.inputAnswers = {QStringLiteral("one\r\ntwo\r\nthree")};
    Click("btn_TextOut");
    Press({40, 40});
    Move({400, 200});
    Shoot("11-text-box");
    QTest::keyClick(form.get(), Qt::Key_Escape);
    Release({400, 200});
    Click("btn_AsSame");
    Shoot("12-after-escape");
    form->Session().Modified = false;
}

} // namespace
