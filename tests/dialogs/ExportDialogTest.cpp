// The export dialog: which pages, the book's file and kind, what keeps it
// from running; its file and folder dialogs go through the prompter.
#include "dialogs/Frm_Export.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>

namespace
{

// Answers the file and folder dialogs from a script.
class TFilePrompter : public TPrompter
{
public:
    struct TSave {
        QString name;
        int index;
    };
    std::deque<TSave> saves;
    QString folder;
    std::vector<int> indexesShown;
    TModalResult Message(QWidget*, TMsgKind, const QString&, int, const QString&) override
    {
        return TModalResult::Cancel;
    }
    QStringList OpenFiles(QWidget*, const QString&, const QString&, bool) override { return {}; }
    QString SaveFile(QWidget*, const QString&, const QString&, int& index) override
    {
        indexesShown.push_back(index);
        if (saves.empty())
            return {};
        const TSave s = saves.front();
        saves.pop_front();
        index = s.index;
        return s.name;
    }
    bool ChooseFont(QWidget*, TFontChoice&) override { return false; }
    bool ShowLevels(QWidget*, const std::array<int, 256>&, int, TLevelsParams&) override { return false; }
    bool RunResize(QWidget*, const TResizeRequest&, TResizeAnswer&) override { return false; }
    void InputString(QWidget*, QPoint, bool, QString&) override {}
    void ShowSettings(QWidget*) override {}
    QString SelectFolder(QWidget*, const QString&) override { return folder; }
};

} // namespace

TEST(ExportDialog, SaysWhatKeepsItFromRunningAndAnswersWithItsControls)
{
    QTemporaryDir dir;
    TFilePrompter prompter;
    TFrm_Export dlg(prompter);
    // Nothing saved yet: the folder's pages are the only choice.
    dlg.Prepare(TExportChoice{0, true, QString(), QString(), QString(), false});
    EXPECT_FALSE(dlg.rdb_Saved->isEnabled());
    EXPECT_TRUE(dlg.rdb_Folder->isChecked());
    struct Step {
        QString folder, output;
        const char* problem;
    };
    const Step steps[] = {
        {QString(), QString(), "ページのフォルダを指定して下さい"},
        {dir.path(), QString(), "書き出すファイルを指定して下さい"},
        {dir.path(), dir.filePath(QStringLiteral("book.zip")),
         "ファイル名は .cbz .epub .pdf .tif のいずれかで終えて下さい"},
        {dir.path(), dir.path() + QStringLiteral("/"), "ファイル名は .cbz .epub .pdf .tif のいずれかで終えて下さい"},
        {dir.path(), dir.filePath(QStringLiteral("book.CBZ")), ""},
    };
    for (const Step& s : steps) {
        dlg.ed_Folder->setText(s.folder);
        dlg.ed_Output->setText(s.output);
        EXPECT_EQ(dlg.lbl_Problem->text(), QString::fromUtf8(s.problem)) << s.output.toStdString();
        EXPECT_EQ(dlg.btn_Ok->isEnabled(), *s.problem == 0);
    }

    dlg.ed_Title->setText(QStringLiteral("第1巻"));
    dlg.chk_Rtl->setChecked(true);
    const TExportChoice c = dlg.Choice();
    EXPECT_FALSE(c.fromSaved);
    EXPECT_EQ(c.folder, dir.path());
    EXPECT_EQ(c.title, QStringLiteral("第1巻"));
    EXPECT_TRUE(c.rtl);

    // Pages saved: they are offered and chosen, the folder put aside.
    dlg.Prepare(TExportChoice{3, true, dir.path(), dir.filePath(QStringLiteral("v.pdf")), QString(), false});
    EXPECT_TRUE(dlg.rdb_Saved->isChecked());
    EXPECT_TRUE(dlg.rdb_Saved->text().contains(QStringLiteral("3 枚")));
    EXPECT_FALSE(dlg.ed_Folder->isEnabled());
    EXPECT_TRUE(dlg.lbl_Problem->text().isEmpty());
}

// The file chosen in the save dialog takes the extension of the entry
// chosen; the folder comes from the folder dialog.
TEST(ExportDialog, BrowsingChoosesTheKindByTheEntryAndTheFolder)
{
    QTemporaryDir dir;
    TFilePrompter prompter;
    TFrm_Export dlg(prompter);
    dlg.Prepare(TExportChoice{1, true, QString(), dir.filePath(QStringLiteral("old.pdf")), QString(), false});
    const struct {
        QString typed;
        int entry;
        QString becomes;
    } cases[] = {
        {dir.filePath(QStringLiteral("vol")), 1, dir.filePath(QStringLiteral("vol.cbz"))},
        {dir.filePath(QStringLiteral("vol.cbz")), 2, dir.filePath(QStringLiteral("vol.epub"))},
        {dir.filePath(QStringLiteral("v2.1")), 3, dir.filePath(QStringLiteral("v2.1.pdf"))},
        {dir.filePath(QStringLiteral("scan.TIF")), 4, dir.filePath(QStringLiteral("scan.TIF"))},
    };
    for (const auto& c : cases)
        prompter.saves.push_back({c.typed, c.entry});
    for (const auto& c : cases) {
        QTest::mouseClick(dlg.btn_Output, Qt::LeftButton);
        EXPECT_EQ(dlg.ed_Output->text(), c.becomes);
    }
    // The entry shown first follows the file's kind (old.pdf: PDF).
    ASSERT_FALSE(prompter.indexesShown.empty());
    EXPECT_EQ(prompter.indexesShown[0], 3);

    dlg.rdb_Folder->setChecked(true);
    prompter.folder = dir.path();
    QTest::mouseClick(dlg.btn_Folder, Qt::LeftButton);
    EXPECT_EQ(dlg.ed_Folder->text(), dir.path());

    // Confirmed: the answer as the controls hold it.
    TExportChoice choice{1, true, QString(), dir.filePath(QStringLiteral("a.cbz")), QString(), true};
    QTimer::singleShot(0, &dlg, [&] { QTest::mouseClick(dlg.btn_Ok, Qt::LeftButton); });
    ASSERT_TRUE(dlg.RunDialog(choice));
    EXPECT_EQ(choice.output, dir.filePath(QStringLiteral("a.cbz")));
    EXPECT_TRUE(choice.fromSaved);
    EXPECT_TRUE(choice.rtl);
}
