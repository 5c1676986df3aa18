/*
 * Tests for the resize dialog TFrm_SizeInp: the width and height fields, their coupling when the
 * aspect is kept, the factor labels, key filtering and the checks on OK. The dialog reports its
 * warnings through a scripted prompter. Each test queues the messages it expects before the click,
 * and TearDown checks that all of them were used. Open calls Prepare and then show. Retype selects
 * the text and types through key events, so the dialog's key filter sees every character.
 */
#include "dialogs/Frm_SizeInp.h"
#include "support/ScriptedPrompter.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace
{

struct ResizeDialogTest : ::testing::Test {
    TScriptedPrompter prompter;
    TFrm_SizeInp dlg{prompter};
    QCheckBox* prop = dlg.findChild<QCheckBox*>(QStringLiteral("chk_prop"));
    QLineEdit* edX = dlg.findChild<QLineEdit*>(QStringLiteral("ed_X"));
    QLineEdit* edY = dlg.findChild<QLineEdit*>(QStringLiteral("ed_Y"));
    QLabel* xExp = dlg.findChild<QLabel*>(QStringLiteral("lbl_Xexp"));
    QLabel* yExp = dlg.findChild<QLabel*>(QStringLiteral("lbl_Yexp"));
    QPushButton* ok = dlg.findChild<QPushButton*>(QStringLiteral("btn_OK"));
    QPushButton* cancel = dlg.findChild<QPushButton*>(QStringLiteral("btn_Cancel"));

    void SetUp() override
    {
        for (QObject* o : std::initializer_list<QObject*>{prop, edX, edY, xExp, yExp, ok, cancel})
            ASSERT_NE(o, nullptr);
    }
    // Fails the test if any queued message was never asked for.
    void TearDown() override { prompter.ExpectDone(); }

    // The arguments are the source size, the remembered size and whether to keep the aspect, as
    // the test below shows them on screen.
    void Open(int sw, int sh, int lw, int lh, bool keep)
    {
        dlg.Prepare(sw, sh, lw, lh, keep);
        dlg.show();
    }
    static void Retype(QLineEdit* ed, const QString& text)
    {
        ed->selectAll();
        // Typing key by key, instead of calling setText, goes through the same filter and change
        // handlers a user would trigger.
        QTest::keyClicks(ed, text);
    }
};

TEST_F(ResizeDialogTest, OpensWithTheWidthRecomputedFromTheLastHeightWhenKeepingTheAspect)
{
    Open(1000, 1500, 1200, 1697, true);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("リサイズ(dot)"));
    EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("lbl_SrcSize"))->text(), QStringLiteral("元画像サイズ(1000×1500)"));
    EXPECT_TRUE(prop->isChecked());
    EXPECT_EQ(edY->text(), QStringLiteral("1697"));
    // The factor label is 1131 / 1000 = 1.131, cut to 1.13. The height gives 1697 / 1500 = 1.131,
    // also shown as 1.13.
    EXPECT_EQ(edX->text(), QStringLiteral("1131")); // 1697 * 1000 div 1500
    EXPECT_EQ(xExp->text(), QStringLiteral("(×1.13)"));
    EXPECT_EQ(yExp->text(), QStringLiteral("(×1.13)"));
}

TEST_F(ResizeDialogTest, WithoutKeepingTheAspectTheRememberedSizeShowsAsItWas)
{
    Open(1000, 1500, 1200, 1000, false);
    EXPECT_FALSE(prop->isChecked());
    EXPECT_EQ(edX->text(), QStringLiteral("1200"));
    EXPECT_EQ(edY->text(), QStringLiteral("1000"));
    Retype(edX, QStringLiteral("900"));
    EXPECT_EQ(edY->text(), QStringLiteral("1000")); // no coupling

    // Ticking the box makes the width follow the height.
    QTest::mouseClick(prop, Qt::LeftButton);
    ASSERT_TRUE(prop->isChecked());
    // Ticking the box recomputes the width from the height 1000: 1000 * 1000 / 1500 = 666.67,
    // truncated to 666.
    EXPECT_EQ(edX->text(), QStringLiteral("666"));
}

TEST_F(ResizeDialogTest, WidthDrivesHeightRoundedAndHeightDrivesWidthTruncated)
{
    Open(1000, 1500, 1200, 1697, true);
    Retype(edX, QStringLiteral("333"));
    EXPECT_EQ(edY->text(), QStringLiteral("500")); // 499.5 rounds up
    Retype(edY, QStringLiteral("500"));
    EXPECT_EQ(edX->text(), QStringLiteral("333")); // 333.33 cut
    Retype(edX, QStringLiteral("1"));
    EXPECT_EQ(edY->text(), QStringLiteral("2")); // 1.5 rounds up
    // 1 / 1000 = 0.001 shows as 0.00.
    EXPECT_EQ(xExp->text(), QStringLiteral("(×0.00)"));
}

TEST_F(ResizeDialogTest, FactorLabels)
{
    const struct {
        int n, s;
        const char16_t* text;
    } cases[] = {{1050, 1000, u"(×1.05)"}, {1500, 1000, u"(×1.50)"}, {1000, 1000, u"(×1.00)"},
                 {333, 1000, u"(×0.33)"},  {4000, 1000, u"(×4.00)"}, {2, 3, u"(×0.66)"}};
    for (const auto& c : cases)
        EXPECT_EQ(TFrm_SizeInp::FactorLabel(c.n, c.s), QString::fromUtf16(c.text)) << c.n << "/" << c.s;
}

TEST_F(ResizeDialogTest, OnlyDigitsAndBackspaceAreTyped)
{
    Open(1000, 1000, 800, 600, false);
    // The cursor goes to the end of "800" so that typed digits append.
    edX->setCursorPosition(3);
    // Letters, '-', space and '.' are all dropped, and only the '1' is kept.
    QTest::keyClicks(edX, QStringLiteral("a-1 .x"));
    EXPECT_EQ(edX->text(), QStringLiteral("8001"));
    QTest::keyClick(edX, Qt::Key_Backspace);
    EXPECT_EQ(edX->text(), QStringLiteral("800"));
    QTest::keyClicks(edX, QStringLiteral("123456"));
    EXPECT_EQ(edX->text(), QStringLiteral("80012")); // at most five characters
}

TEST_F(ResizeDialogTest, DeletingAllDigitsLeavesZeroWhichOkRefuses)
{
    Open(1000, 1000, 80, 600, false);
    // end(false) moves the cursor to the end without selecting, so the two backspaces delete "80".
    edX->end(false);
    QTest::keyClick(edX, Qt::Key_Backspace);
    QTest::keyClick(edX, Qt::Key_Backspace);
    EXPECT_EQ(edX->text(), QStringLiteral("0"));
    // The 0 left in place of an empty field is selected, so the next digit replaces it.
    EXPECT_EQ(edX->selectedText(), QStringLiteral("0"));

    // The warning is queued before the click, because the scripted prompter answers calls in
    // order.
    prompter.ExpectMessage(TMsgKind::Warning, QStringLiteral("ゼロは指定できません"), TModalResult::OK);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.Confirmed());
    EXPECT_EQ(edX->text(), QStringLiteral("0"));
}

TEST_F(ResizeDialogTest, FourTimesIsAcceptedAndMoreIsRefused)
{
    // The limit is four times the source size: 4000 of 1000 is allowed and 4001 is refused.
    Open(1000, 1500, 1000, 1500, false);
    Retype(edX, QStringLiteral("4001"));
    prompter.ExpectMessage(TMsgKind::Warning, QStringLiteral("４倍以上は指定できません"), TModalResult::OK);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(edX->text(), QStringLiteral("4001"));

    Retype(edX, QStringLiteral("4000"));
    // Height is checked on its own: 6001 is more than 4 × 1500.
    Retype(edY, QStringLiteral("6001"));
    prompter.ExpectMessage(TMsgKind::Warning, QStringLiteral("４倍以上は指定できません"), TModalResult::OK);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(dlg.isVisible());

    Retype(edY, QStringLiteral("1")); // any reduction is fine
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(dlg.Confirmed());
    EXPECT_EQ(dlg.NewWidth(), 4000);
    EXPECT_EQ(dlg.NewHeight(), 1);
    EXPECT_FALSE(dlg.KeepAspect());
}

TEST_F(ResizeDialogTest, PastedTextThatIsNoNumberKeepsTheDialogOpenWithTheTextAsTyped)
{
    Open(1000, 1500, 1000, 1500, true);
    // A paste skips the key filter, so text that is not a number reaches OK. A leading space, as
    // in " 7", is refused too.
    for (const QString& pasted : {QStringLiteral("ab"), QStringLiteral("-5"), QStringLiteral(" 7")}) {
        edY->setText(QStringLiteral("900"));
        edX->selectAll();
        edX->insert(pasted); // what a paste does: no key filter on the way
        // The height is recorded after the insert, and OK must leave both fields as they were.
        const QString y = edY->text();
        prompter.ExpectMessage(TMsgKind::Warning, QStringLiteral("数値を入力して下さい"), TModalResult::OK);
        QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_TRUE(dlg.isVisible()) << pasted.toStdString();
        EXPECT_FALSE(dlg.Confirmed());
        EXPECT_EQ(edX->text(), pasted);
        EXPECT_EQ(edY->text(), y);
    }
}

TEST_F(ResizeDialogTest, RunDialogReturnsTheConfirmedSizeAndCancelReturnsFalse)
{
    QTimer::singleShot(0, ok, [this] {
        // With the aspect kept, width 500 gives height 500 * 1500 / 1000 = 750.
        Retype(edX, QStringLiteral("500"));
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    ASSERT_TRUE(dlg.RunDialog(1000, 1500, 1200, 1697, true));
    EXPECT_EQ(dlg.NewWidth(), 500);
    EXPECT_EQ(dlg.NewHeight(), 750);
    EXPECT_TRUE(dlg.KeepAspect());

    // Cancel and Escape must both make RunDialog return false.
    QTimer::singleShot(0, cancel, [this] { QTest::mouseClick(cancel, Qt::LeftButton); });
    EXPECT_FALSE(dlg.RunDialog(1000, 1500, 1200, 1697, true));
    QTimer::singleShot(0, edX, [this] { QTest::keyClick(edX, Qt::Key_Escape); });
    EXPECT_FALSE(dlg.RunDialog(1000, 1500, 1200, 1697, true));
}

} // namespace
