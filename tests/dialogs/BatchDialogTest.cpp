#include "dialogs/Frm_Batch.h"
#include "support/FileBytes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

// Building a recipe with the buttons, then saving and opening it again.
TEST(BatchDialog, EditsSavesAndOpensARecipe)
{
    TFrm_Batch dlg;
    dlg.SetRecipeText(QStringLiteral("# volume 1\r\n\ngrayscale\nresize 1200 1697 --method 1\n"));
    ASSERT_EQ(dlg.lst_Steps->count(), 3); // the comment stays, the blank line goes
    EXPECT_EQ(dlg.lst_Steps->currentRow(), 0);

    // Selecting a line shows its operation and parameters.
    dlg.lst_Steps->setCurrentRow(2);
    EXPECT_EQ(dlg.cmb_Op->currentText(), QStringLiteral("resize"));
    EXPECT_EQ(dlg.ed_Args->text(), QStringLiteral("1200 1697 --method 1"));

    dlg.lst_Steps->setCurrentRow(1);
    dlg.cmb_Op->setCurrentIndex(dlg.cmb_Op->findText(QStringLiteral("levels")));
    dlg.ed_Args->setText(QStringLiteral("230 30 130 S16"));
    QTest::mouseClick(dlg.btn_Add, Qt::LeftButton); // after the selected line
    EXPECT_EQ(dlg.lst_Steps->currentRow(), 2);
    QTest::mouseClick(dlg.btn_Up, Qt::LeftButton);
    QTest::mouseClick(dlg.btn_Up, Qt::LeftButton);
    QTest::mouseClick(dlg.btn_Up, Qt::LeftButton); // already at the top: stays
    EXPECT_EQ(dlg.lst_Steps->currentRow(), 0);
    dlg.lst_Steps->setCurrentRow(1);
    QTest::mouseClick(dlg.btn_Remove, Qt::LeftButton);
    dlg.lst_Steps->setCurrentRow(1);
    QTest::mouseClick(dlg.btn_Down, Qt::LeftButton);
    const QString expected = QStringLiteral("levels 230 30 130 S16\nresize 1200 1697 --method 1\ngrayscale\n");
    EXPECT_EQ(dlg.RecipeText(), expected);
    EXPECT_TRUE(dlg.Validate());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vol.recipe"));
    ASSERT_TRUE(dlg.SaveRecipe(path));
    EXPECT_EQ(Slurp(path), expected.toUtf8());
    TFrm_Batch other;
    ASSERT_TRUE(other.OpenRecipe(path));
    EXPECT_EQ(other.RecipeText(), expected);
    EXPECT_EQ(other.RecipePath(), path);
    EXPECT_FALSE(other.OpenRecipe(dir.filePath(QStringLiteral("absent.recipe"))));
}

// "実行" accepts only a recipe that parses: a mistake is shown with its line,
// which is selected, and the dialog stays open until it is mended.
TEST(BatchDialog, RunRefusesARecipeWithAMistake)
{
    TFrm_Batch dlg;
    QString text = QStringLiteral("grayscale\nlevels 230 30 x S16\n");
    QString path;
    bool checked = false;
    QTimer::singleShot(0, &dlg, [&] {
        QTest::mouseClick(dlg.btn_Run, Qt::LeftButton);
        EXPECT_TRUE(dlg.isVisible());
        // In the window's language, with the line, the operation, its form
        // and the tool's own words for the detail.
        EXPECT_TRUE(dlg.ErrorText().startsWith(QStringLiteral("2 行目（levels）: 引数が正しくありません")))
            << dlg.ErrorText().toStdString();
        EXPECT_TRUE(dlg.ErrorText().contains(QStringLiteral("expected gamma"))) << dlg.ErrorText().toStdString();
        EXPECT_EQ(dlg.lst_Steps->currentRow(), 1);
        dlg.lst_Steps->item(1)->setText(QStringLiteral("levels 230 30 130 S16"));
        checked = true;
        QTest::mouseClick(dlg.btn_Run, Qt::LeftButton);
    });
    ASSERT_TRUE(dlg.RunDialog(text, path));
    EXPECT_TRUE(checked);
    EXPECT_EQ(text, QStringLiteral("grayscale\nlevels 230 30 130 S16\n"));
    EXPECT_TRUE(dlg.ErrorText().isEmpty());
}

// The dialog says which pages the batch takes, offers the page on screen,
// adds the page's levels as a line, keeps its width when a long hint or
// error shows, forgets a mistake once it is mended, and saves a recipe
// named without an extension as NAME.recipe.
TEST(BatchDialog, SaysWhatItTakesAndStaysTidy)
{
    TFrm_Batch dlg;
    dlg.SetRecipeText(QStringLiteral("grayscale\n"));
    dlg.show();
    const int width = dlg.width();
    dlg.cmb_Op->setCurrentIndex(dlg.cmb_Op->findText(QStringLiteral("ereader")));
    EXPECT_TRUE(dlg.lbl_Usage->text().contains(QStringLiteral("電子書籍"))) << dlg.lbl_Usage->text().toStdString();
    dlg.lst_Steps->item(0)->setText(QStringLiteral("levels 230 30 x S16"));
    EXPECT_FALSE(dlg.Validate());
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.width(), width);
    dlg.lst_Steps->item(0)->setText(QStringLiteral("levels 230 30 130 S16"));
    EXPECT_TRUE(dlg.ErrorText().isEmpty()) << dlg.ErrorText().toStdString();

    QTemporaryDir dir;
    ASSERT_TRUE(dlg.SaveRecipe(dir.filePath(QStringLiteral("plain"))));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("plain.recipe"))));
    dlg.hide();

    QString text = QStringLiteral("grayscale\n"), path;
    bool takeCurrent = false;
    QTimer::singleShot(0, &dlg, [&] {
        EXPECT_EQ(dlg.lbl_Pages->text(), QStringLiteral("処理するページ: 待機中の 3 枚"));
        EXPECT_TRUE(dlg.chk_Current->isVisible());
        dlg.chk_Current->setChecked(true);
        QTest::mouseClick(dlg.btn_Levels, Qt::LeftButton);
        QTest::mouseClick(dlg.btn_Run, Qt::LeftButton);
    });
    ASSERT_TRUE(dlg.RunDialog(text, path, QStringLiteral("処理するページ: 待機中の 3 枚"), true, takeCurrent,
                              QStringLiteral("levels 229 30 130 S16")));
    EXPECT_TRUE(takeCurrent);
    EXPECT_EQ(text, QStringLiteral("grayscale\nlevels 229 30 130 S16\n"));
}
