/*
 * Tests for the levels dialog TFrm_BrCorrect. The fixture finds its sliders, spin box, labels and
 * buttons by object name. Some tests run the modal ShowLevels and act inside it from a zero-delay
 * timer, which fires only once the dialog's event loop is running. Others call Prepare and Collect
 * directly, without showing anything. The histogram tests read pixels from Picture() and check
 * bars, limit lines and the gamma curve at chosen points.
 */
#include "dialogs/Frm_BrCorrect.h"

#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace
{

struct LevelsDialogTest : ::testing::Test {
    // Each test gets a new dialog, because gtest builds a fresh fixture for every test.
    TFrm_BrCorrect dlg;
    QSlider* white = dlg.findChild<QSlider*>(QStringLiteral("Tb_White"));
    QSlider* black = dlg.findChild<QSlider*>(QStringLiteral("Tb_Black"));
    QSlider* zoom = dlg.findChild<QSlider*>(QStringLiteral("Tb_DistZoom"));
    QSpinBox* coef = dlg.findChild<QSpinBox*>(QStringLiteral("spin_coef"));
    QLabel* lblWhite = dlg.findChild<QLabel*>(QStringLiteral("lbl_White"));
    QLabel* lblBlack = dlg.findChild<QLabel*>(QStringLiteral("lbl_Black"));
    QPushButton* up = dlg.findChild<QPushButton*>(QStringLiteral("btn_pg"));
    QPushButton* down = dlg.findChild<QPushButton*>(QStringLiteral("btn_dg"));
    QPushButton* ok = dlg.findChild<QPushButton*>(QStringLiteral("btn_OK"));
    QPushButton* cancel = dlg.findChild<QPushButton*>(QStringLiteral("btn_Cancel"));
    // Every bin starts at zero, and the histogram tests set only the bins they check.
    std::array<int, 256> counts{};

    void SetUp() override
    {
        // A renamed widget fails here with a clear assertion instead of a null dereference later
        // in the test.
        for (QObject* o :
             std::initializer_list<QObject*>{white, black, zoom, coef, lblWhite, lblBlack, up, down, ok, cancel})
            ASSERT_NE(o, nullptr);
    }
    // The mask drops the alpha byte, so comparisons with constants like kBackground use RGB only.
    QRgb At(int x, int y) const { return dlg.Picture().pixel(x, y) & 0xFFFFFF; }
};

constexpr QRgb kBackground = 0x008080; // red 0, green 128, blue 128
constexpr QRgb kRed = 0xFF0000;

TEST_F(LevelsDialogTest, WhiteLimitIsShownPlusOneAndReadBackMinusOne)
{
    // White 255 would show as 256, but the white slider stops at 255, as the limit test below
    // confirms, so OK reads back 255 - 1 = 254.
    TLevelsParams params{255, 0, 130, 2};
    // Using ok as the timer's context ties the lambda to a widget of the dialog, and the zero
    // delay lets the checks run inside ShowLevels' modal loop.
    QTimer::singleShot(0, ok, [this] {
        EXPECT_EQ(white->value(), 255);
        EXPECT_EQ(lblWhite->text(), QStringLiteral("255→白"));
        EXPECT_EQ(lblBlack->text(), QStringLiteral("黒←0"));
        EXPECT_TRUE(dlg.findChild<QRadioButton*>(QStringLiteral("RG_clev_2"))->isChecked());
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    // OK makes ShowLevels return true and write the collected values into params.
    EXPECT_TRUE(dlg.ShowLevels(counts, params, 0));
    EXPECT_EQ(params, (TLevelsParams{254, 0, 130, 2}));
}

TEST_F(LevelsDialogTest, CancelLeavesTheParametersAlone)
{
    TLevelsParams params{200, 20, 150, 0};
    // The sliders are moved before the click, so the test shows that Cancel throws those edits
    // away.
    QTimer::singleShot(0, cancel, [this] {
        black->setValue(100);
        coef->setValue(40);
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    EXPECT_FALSE(dlg.ShowLevels(counts, params, 0));
    EXPECT_EQ(params, (TLevelsParams{200, 20, 150, 0}));
}

TEST_F(LevelsDialogTest, EachShowingStartsFromTheParametersGiven)
{
    dlg.Prepare(counts, {100, 50, 999, 1}, 0);
    // The second Prepare must fully replace the first, so nothing from {100, 50, 999, 1} remains.
    // The gamma 5 is raised to 10, and the fourth value 7 comes back as 2.
    dlg.Prepare(counts, {180, 20, 5, 7}, 0);
    EXPECT_EQ(white->value(), 181);
    EXPECT_EQ(black->value(), 20);
    EXPECT_EQ(coef->value(), 10); // kept within 10..300
    EXPECT_EQ(dlg.Collect(), (TLevelsParams{180, 20, 10, 2}));
}

TEST_F(LevelsDialogTest, TheLimitsPushEachOtherSoThatBlackStaysBelowWhite)
{
    dlg.Prepare(counts, {149, 0, 100, 2}, 0);
    ASSERT_EQ(white->value(), 150);
    // The sliders keep black strictly below white. Black 200 pushes white to 201, and white 50
    // pulls black to 49.
    black->setValue(200);
    EXPECT_EQ(white->value(), 201);
    EXPECT_EQ(lblWhite->text(), QStringLiteral("201→白"));
    EXPECT_EQ(lblBlack->text(), QStringLiteral("黒←200"));

    white->setValue(50);
    EXPECT_EQ(black->value(), 49);

    black->setValue(255); // white cannot pass 255: black is pulled back
    EXPECT_EQ(white->value(), 255);
    EXPECT_EQ(black->value(), 254);

    white->setValue(0);
    // At the low end black cannot go below 0, so white is pushed back up to 1.
    EXPECT_EQ(black->value(), 0);
    EXPECT_EQ(white->value(), 1);
}

TEST_F(LevelsDialogTest, ArrowButtonsStepTheGammaToTensWithinItsRange)
{
    // The expected values fit one rule: step by ten, cut to a multiple of ten, then keep within
    // 10..300. So 95 up is 105 cut to 100, 95 down is 85 cut to 80, and 19 down is 9, which is cut
    // to 0 and then raised to 10.
    const struct {
        int from;
        QPushButton* button;
        int to;
    } cases[] = {{95, up, 100},  {95, down, 80}, {300, up, 300}, {100, up, 110},
                 {10, down, 10}, {19, down, 10}, {296, up, 300}};
    for (const auto& c : cases) {
        // Each case sets its own starting value, so no case depends on the one before it.
        coef->setValue(c.from);
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(coef->value(), c.to) << c.from << " " << c.button->text().toStdString();
    }
}

TEST_F(LevelsDialogTest, HistogramShowsGrayBarsInsideTheLimitsAndRedOutside)
{
    counts[10] = 4; // outside (below the black limit 20)
    counts[60] = 5;
    counts[100] = 10;
    dlg.Prepare(counts, {200, 20, 100, 2}, 10);
    // z = 9: d = 100 div 10 = 10; count 10 reaches the top, count 5 half way.
    EXPECT_EQ(At(100, 0), qRgb(100, 100, 100) & 0xFFFFFF);
    // The bar for count 5 has its top at 145 - 145 * 5 / 10 = 72.5, so row 72 is still background
    // and row 73 is the first gray row.
    EXPECT_EQ(At(60, 72), kBackground);
    EXPECT_EQ(At(60, 73), qRgb(60, 60, 60) & 0xFFFFFF);
    EXPECT_EQ(At(60, 144), qRgb(60, 60, 60) & 0xFFFFFF);
    // Bin 10 lies below the black limit 20, so its bar is drawn red rather than gray.
    EXPECT_EQ(At(10, 144), kRed);
    EXPECT_EQ(At(10, 87), kRed); // 145 - 145 * 4 / 10 = 87 is the top
    EXPECT_EQ(At(10, 86), kBackground);
    // The limit lines at x = 20 and x = 201 invert what lies under them.
    EXPECT_EQ(At(20, 10), kBackground ^ 0xFFFFFF);
    EXPECT_EQ(At(201, 10), kBackground ^ 0xFFFFFF);
    // Gamma 100 is the straight line: at b = 90 of 181, e = 127, y = 145 - 127 * 145 / 256 = 74.
    EXPECT_EQ(At(110, 74), kBackground ^ 0xFFFFFF);
    // Row 60 is above the curve point at row 74 and is not touched by it.
    EXPECT_EQ(At(110, 60), kBackground);

    zoom->setValue(0); // d = 100 div 100 = 1: every bar that has pixels reaches the top
    EXPECT_EQ(At(60, 0), qRgb(60, 60, 60) & 0xFFFFFF);
}

TEST_F(LevelsDialogTest, PeakZeroStillDraws)
{
    counts[0] = 5000;
    counts[255] = 7000;
    // The zoom slider is set before each Prepare, so every pass redraws at the new zoom.
    for (int z : {9, 5, 0}) {
        zoom->setValue(z);
        dlg.Prepare(counts, {254, 0, 130, 2}, 0);
        // Bins 0 and 255 lie under the black and white limit lines, so their full bars read as
        // inverted red.
        EXPECT_EQ(At(255, 10), kRed ^ 0xFFFFFF) << z; // the full red bar, inverted by the white line
        EXPECT_EQ(At(0, 10), kRed ^ 0xFFFFFF) << z;
        // Bin 128 is empty, so its bottom row stays background at every zoom.
        EXPECT_EQ(At(128, 144), kBackground) << z;
    }
}

} // namespace
