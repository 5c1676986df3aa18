/*
 * Tests a small input box that holds a text memo with a confirm button beside it. In multi-line
 * mode, each Return adds a line and the box grows; in single-line mode, Return confirms. The
 * confirmed text is returned with CR LF line ends. Escape leaves the previous result unchanged,
 * and pressing and dragging on the memo moves the whole box. The fixture sets the position, mode
 * and preset text before showing the box, and waits until it is exposed so that the geometry can
 * be checked.
 */
#include "dialogs/Frm_InputString.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace
{

struct InputStringTest : ::testing::Test {
    TFrm_InputString box;
    QPlainTextEdit* memo = box.findChild<QPlainTextEdit*>(QStringLiteral("mm_Inarea"));
    QPushButton* exec = box.findChild<QPushButton*>(QStringLiteral("btn_Exec"));

    void Open(bool multiLine, const QString& preset)
    {
        box.SetPosition(QPoint(100, 100));
        box.SetMultiLine(multiLine);
        box.SetText(preset);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    }
};

TEST_F(InputStringTest, ShowsOneLineWithTheButtonBeside)
{
    ASSERT_NE(memo, nullptr);
    ASSERT_NE(exec, nullptr);
    EXPECT_EQ(exec->text(), QStringLiteral("決定"));
    Open(true, QString());
    // The memo sits 2 px inside the edge; the button starts at 164 = 2 + 161 + 1, and the box
    // measures 214 by 24, which is 2 px around a row 20 high.
    EXPECT_EQ(memo->geometry(), QRect(2, 2, 161, 20));
    EXPECT_EQ(exec->geometry(), QRect(164, 2, 49, 20));
    EXPECT_EQ(box.size(), QSize(214, 24));
    EXPECT_EQ(box.pos(), QPoint(100, 100));
}

TEST_F(InputStringTest, EachEnterInMultiLineModeAddsALineAndKeepsTheButtonAtTheBottomRight)
{
    Open(true, QString());
    QTest::keyClicks(memo, QStringLiteral("a"));
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClicks(memo, QStringLiteral("b"));
    // Four lines take the memo from 20 to 56 px, 12 px per added line, and the box stays 4 px
    // taller than the memo.
    EXPECT_EQ(memo->height(), 56);
    EXPECT_EQ(box.height(), 60);
    EXPECT_EQ(exec->geometry().bottom(), memo->geometry().bottom());
    // geometry().right() is x + width - 1, so the button keeps its 2 px gap after the memo: 2 +
    // 161 - 1 + 2 = 164.
    EXPECT_EQ(exec->x(), memo->geometry().right() + 2);
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("a\n\n\nb"));

    QTest::mouseClick(exec, Qt::LeftButton);
    EXPECT_FALSE(box.isVisible());
    // Line ends are turned into CR LF only in the result; the memo itself keeps bare line feeds.
    EXPECT_EQ(box.Result(), QStringLiteral("a\r\n\r\n\r\nb"));
}

TEST_F(InputStringTest, SingleLineEnterConfirmsWithoutALineBreakAndTypingReplacesThePreset)
{
    // Typing replaces the preset, so the preset must start out selected.
    Open(false, QStringLiteral("NewFolder"));
    QTest::keyClicks(memo, QStringLiteral("scans"));
    QTest::keyClick(memo, Qt::Key_Return);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.Result(), QStringLiteral("scans"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("scans"));
}

TEST_F(InputStringTest, ClosingWithoutConfirmingKeepsThePreviousResult)
{
    Open(false, QStringLiteral("first"));
    QTest::keyClick(memo, Qt::Key_Return);
    ASSERT_EQ(box.Result(), QStringLiteral("first"));

    Open(false, QStringLiteral("second"));
    EXPECT_EQ(box.height(), 24); // shrunk again on every showing
    QTest::keyClick(memo, Qt::Key_Escape);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.Result(), QStringLiteral("first"));
}

TEST_F(InputStringTest, PressingAndMovingOnTheMemoDragsTheBox)
{
    Open(true, QStringLiteral("text"));
    QWidget* vp = memo->viewport();
    // Pressing at (10,5) and moving to (40,25) is a shift of (30,20), which carries the box from
    // (100,100) to (130,120).
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(10, 5));
    QTest::mouseMove(vp, QPoint(40, 25));
    // Positions are taken from the pointer's screen position, so the move
    // is relative to where the box stood when the drag started.
    EXPECT_EQ(box.pos(), QPoint(130, 120));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(40, 25));
    // The drag must not leave a partial selection; selecting the whole text is still allowed.
    EXPECT_FALSE(memo->textCursor().hasSelection() && memo->textCursor().selectedText() != QStringLiteral("text"));
    const QPoint after = box.pos();
    QTest::mouseMove(vp, QPoint(5, 5));
    EXPECT_EQ(box.pos(), after); // released: moving no longer drags
}

} // namespace
