/*
 * Tests a folder picker that lists only the subfolders of its current folder, under a ".." entry
 * except at the top, with a drive list and a button that asks the prompter for a new folder's
 * name. Each test builds a fresh tree in a temporary folder: "a", "b/inner" and a file "plain.txt"
 * that must never be listed. Tests either call Prepare and show and then work the controls
 * directly, or call the modal SelectFolder with a click queued to run inside its loop. The
 * scripted prompter supplies the typed names and expected warnings, and is checked after every
 * test.
 */
#include "dialogs/Frm_FolderSel.h"
#include "support/ScriptedPrompter.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace
{

// Collects the entries in display order, so a comparison also checks that ".." comes first and
// that the folders are sorted.
QStringList Items(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out.append(list->item(i)->text());
    return out;
}

struct FolderSelTest : ::testing::Test {
    QTemporaryDir tmp;
    // Cleaned so that it compares equal to CurrentFolder, which the tests expect without a
    // trailing slash: Prepare(root + "/") still reports root.
    QString root = QDir::cleanPath(tmp.path());
    TScriptedPrompter prompter;
    TFrm_FolderSel dlg{prompter};
    // Each control is found by its object name, which gives null if a name changes; SetUp asserts
    // all five before any test uses them.
    QLabel* label = dlg.findChild<QLabel*>(QStringLiteral("lbl_Dir"));
    QListWidget* list = dlg.findChild<QListWidget*>(QStringLiteral("DirLisBox"));
    QPushButton* ok = dlg.findChild<QPushButton*>(QStringLiteral("btn_OK"));
    QPushButton* cancel = dlg.findChild<QPushButton*>(QStringLiteral("Btn_Cancel"));
    QPushButton* newFolder = dlg.findChild<QPushButton*>(QStringLiteral("btn_NewFolder"));

    void SetUp() override
    {
        for (QObject* o : std::initializer_list<QObject*>{label, list, ok, cancel, newFolder})
            ASSERT_NE(o, nullptr);
        // mkpath makes "b" and "b/inner" in one call, so "b" has a subfolder to move into.
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("b/inner")));
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("a")));
        // Opening for writing creates an empty file; it checks that files are left out of the
        // list, and its name clashes when a folder of that name is asked for.
        QFile file(root + QStringLiteral("/plain.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Runs the prompter's ExpectDone check after every test.
    void TearDown() override { prompter.ExpectDone(); }

    // Selects the entry whose text matches exactly, then presses Return on the list to open it;
    // the assertion fails if the name is missing or appears more than once.
    void Activate(const QString& text)
    {
        const auto found = list->findItems(text, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        list->setCurrentItem(found.first());
        QTest::keyClick(list, Qt::Key_Return);
    }
};

TEST_F(FolderSelTest, ListsSubfoldersAndMovesIntoAndOutOfThem)
{
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("フォルダの指定"));
    dlg.Prepare(root + QStringLiteral("/"));
    dlg.show();
    EXPECT_EQ(dlg.CurrentFolder(), root);
    EXPECT_EQ(label->text(), root);
    // plain.txt is absent and ".." leads, followed by the folders in alphabetical order.
    EXPECT_EQ(Items(list), QStringList({"..", "a", "b"}));

    Activate(QStringLiteral("b"));
    EXPECT_EQ(dlg.CurrentFolder(), root + QStringLiteral("/b"));
    EXPECT_EQ(label->text(), root + QStringLiteral("/b"));
    EXPECT_EQ(Items(list), QStringList({"..", "inner"}));
    Activate(QStringLiteral(".."));
    EXPECT_EQ(dlg.CurrentFolder(), root);

    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.Result(), root);
}

TEST_F(FolderSelTest, DriveListStartsWithTheRootAndChoosingADriveMovesThere)
{
    auto* drives = dlg.findChild<QComboBox*>(QStringLiteral("DrCombo"));
    ASSERT_NE(drives, nullptr);
    ASSERT_GE(drives->count(), 1);
    // Before Prepare is called, the dialog stands at the process's current folder.
    EXPECT_EQ(drives->itemText(0), QStringLiteral("/"));
    EXPECT_EQ(dlg.CurrentFolder(), QDir::currentPath());
    dlg.Prepare(root);
    drives->setCurrentIndex(0);
    // activated is emitted by hand because setCurrentIndex alone does not emit it; the dialog
    // moves only on that signal.
    Q_EMIT drives->activated(0);
    EXPECT_EQ(dlg.CurrentFolder(), QStringLiteral("/"));
    // At the file system root there is nothing above, so no ".." entry is offered.
    EXPECT_FALSE(Items(list).contains(QStringLiteral("..")));
}

TEST_F(FolderSelTest, AMissingStartFolderOpensAtTheCurrentFolder)
{
    // The zero-delay timer fires only once SelectFolder's modal loop is running, so the click
    // lands on the open dialog; a start folder that does not exist falls back to the current
    // folder.
    QTimer::singleShot(0, ok, [this] { QTest::mouseClick(ok, Qt::LeftButton); });
    EXPECT_EQ(dlg.SelectFolder(root + QStringLiteral("/missing")), QDir::currentPath());
    QTimer::singleShot(0, ok, [this] { QTest::mouseClick(ok, Qt::LeftButton); });
    EXPECT_EQ(dlg.SelectFolder(QString()), QDir::currentPath());
}

TEST_F(FolderSelTest, CancelAndEscapeReturnEmpty)
{
    QTimer::singleShot(0, ok, [this] { QTest::mouseClick(ok, Qt::LeftButton); });
    ASSERT_EQ(dlg.SelectFolder(root), root);
    QTimer::singleShot(0, cancel, [this] { QTest::mouseClick(cancel, Qt::LeftButton); });
    EXPECT_EQ(dlg.SelectFolder(root), QString());
    QTimer::singleShot(0, ok, [this] { QTest::mouseClick(ok, Qt::LeftButton); });
    ASSERT_EQ(dlg.SelectFolder(root), root);
    // Escape pressed on the list closes the dialog as a cancel, giving the same empty answer as
    // the Cancel button.
    QTimer::singleShot(0, list, [this] { QTest::keyClick(list, Qt::Key_Escape); });
    EXPECT_EQ(dlg.SelectFolder(root), QString());
}

TEST_F(FolderSelTest, NewFolderIsCreatedOneLevelAndSelected)
{
    dlg.Prepare(root);
    dlg.show();
    prompter.ExpectInputString(QStringLiteral("NewFolder")).text = QStringLiteral("NewFolder");
    QTest::mouseClick(newFolder, Qt::LeftButton);
    // The name is asked for on one line, with the box placed at the button's top-left corner in
    // screen coordinates.
    EXPECT_FALSE(prompter.lastInputMultiLine);
    EXPECT_EQ(prompter.lastInputPos, newFolder->mapToGlobal(QPoint(0, 0)));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/NewFolder")).isDir());
    EXPECT_EQ(dlg.CurrentFolder(), root + QStringLiteral("/NewFolder"));

    // An existing name just selects it; an empty answer does nothing.
    dlg.MoveTo(root);
    // Answering with "b", a name that already exists, moves into that folder without a warning; an
    // empty answer leaves the current folder unchanged.
    prompter.ExpectInputString(QStringLiteral("b"));
    QTest::mouseClick(newFolder, Qt::LeftButton);
    EXPECT_EQ(dlg.CurrentFolder(), root + QStringLiteral("/b"));
    prompter.ExpectInputString(QString());
    QTest::mouseClick(newFolder, Qt::LeftButton);
    EXPECT_EQ(dlg.CurrentFolder(), root + QStringLiteral("/b"));
    EXPECT_TRUE(prompter.Messages().isEmpty());
}

TEST_F(FolderSelTest, AFolderThatCannotBeMadeIsReportedAndTheListStays)
{
    // "plain.txt" clashes with an existing file, and "x/y" would need two levels; both cases must
    // give the warning and leave the list and the folder as they were.
    for (const QString& name : {QStringLiteral("plain.txt"), QStringLiteral("x/y")}) {
        dlg.Prepare(root);
        dlg.show();
        const QStringList before = Items(list);
        prompter.ExpectInputString(name);
        prompter.ExpectMessage(TMsgKind::Warning, QStringLiteral("フォルダを作成できませんでした"), TModalResult::OK);
        QTest::mouseClick(newFolder, Qt::LeftButton);
        EXPECT_EQ(dlg.CurrentFolder(), root) << name.toStdString();
        EXPECT_EQ(Items(list), before);
        EXPECT_TRUE(dlg.isVisible());
    }
    // Not even the first level of "x/y" is made.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/x")));
}

} // namespace
