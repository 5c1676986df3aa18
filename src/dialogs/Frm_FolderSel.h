// TFrm_FolderSel: the folder selection dialog for the save folder.  A drive
// list (the mounted file systems), the current folder's subfolders with ".."
// to go up, and a button that makes a new folder through the text entry box.
// Window thread only.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class TPrompter;

class TFrm_FolderSel : public QDialog
{
    Q_OBJECT
public:
    explicit TFrm_FolderSel(TPrompter& prompter, QWidget* parent = nullptr);

    // Runs the dialog modally, starting at startFolder (the process's current
    // folder when that does not exist).  Returns the chosen folder without a
    // trailing "/" (except the root), or empty when cancelled.
    QString SelectFolder(const QString& startFolder);
    // The first step of SelectFolder, for callers that drive the window themselves.
    void Prepare(const QString& startFolder);

    // The folder the list shows; the result of the last OK or Cancel.
    const QString& CurrentFolder() const { return dir_; }
    const QString& Result() const { return result_; }

    // Moves the list to folder; false (nothing changes) when it is no folder.
    bool MoveTo(const QString& folder);

    void reject() override;

private:
    void btn_OKClick();
    void Btn_CancelClick();
    void btn_NewFolderClick();
    void DirLisBoxActivated(QListWidgetItem* item);
    void DrComboChange(int index);
    void FillDrives();

    TPrompter& prompter_;
    QString dir_;
    QString result_;

    QLabel* lbl_Dir;
    QComboBox* DrCombo;
    QPushButton* btn_NewFolder;
    QListWidget* DirLisBox;
    QPushButton* btn_OK;
    QPushButton* Btn_Cancel;
};
