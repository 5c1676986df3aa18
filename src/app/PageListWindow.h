// "ページ一覧": a window of its own, opened from the main window's menu
// "自動(&A)", that shows a whole volume at a glance (TPageList): one
// thumbnail per page in reading order, with marks for what should be looked
// at, and beside the list what the automatic steps decided for the page
// selected and what a person decides instead.  A change applies to the
// selection, to the odd or even pages, or to every page from the one
// selected on; every change can be undone and redone (Ctrl+Z, Ctrl+Y) back
// to the opening of the volume.  The volume file is kept beside the scans.
//
// A double click opens the page's scan in the main window; its deskew, trim
// and split there become the page's decisions when the person says so
// ("メイン画面の編集を取り込む").
//
// Every question goes through the window's TPrompter, so tests drive the
// page list headless.
#pragma once

#include "session/PageList.h"

#include <QMainWindow>
#include <QStringList>

#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QListView;
class QProgressDialog;
class QPushButton;
class QTimer;
class TPrompter;
class TSettingsFile;
class TPageListModel;
class TPageListPanel;
struct TPageEdit;

// What the page list needs of the main window.
class TPageListOwner
{
public:
    virtual ~TPageListOwner() = default;
    // The main window's current page and its waiting pages, in the order
    // they come.
    virtual QStringList QueueFiles() const = 0;
    // Shows the scan as the main window's page (its own save question
    // first when its page is modified); about: a line for its status bar.
    // False when the main window did not take it.
    virtual bool OpenInMainWindow(const QString& path, const QString& about) = 0;
    // The page's geometric edits in the main window since the scan was
    // loaded, when the main window shows that scan; false otherwise.
    virtual bool EditsInMainWindow(const QString& path, std::vector<TPageEdit>& edits, bool& exact) const = 0;
};

class TPageListWindow : public QMainWindow, private TPageListHost
{
public:
    TPageListWindow(TPrompter& prompter, TSettingsFile& settings, TPageListOwner& owner, QString cacheFolder);
    ~TPageListWindow() override;

    TPageList& List() { return *list_; }
    // Opens a volume file; a file that cannot be read is refused with a
    // message and changes nothing.  True when opened.
    bool OpenVolume(const QString& path);
    // A new volume of the scans with the book's recipe, saved beside them.
    bool NewVolume(const QStringList& scans, const QString& name);

    // ---- the window's commands (as the menus and buttons bind them) ---------
    void mnOpenClick();
    void mnNewFolderClick();
    void mnNewQueueClick();
    bool mnSaveClick();
    void mnExportClick();
    // "本のファイルに書き出し…": every page into one CBZ, EPUB, PDF or TIFF.
    void mnExportBookClick();
    void ShowExportProgress();
    void mnUndoClick();
    void mnRedoClick();
    void ApplyClick();
    void OpenInMainClick();
    void TakeEditsClick();

    // ---- what tests look at ------------------------------------------------------
    QListView* View() const { return view_; }
    // The pages shown, in their order (all, or those to look at).
    std::vector<int> ShownPages() const;
    // The pages selected and the current one (-1: none).
    std::vector<int> SelectedPages() const;
    int CurrentPage() const;
    void SelectPages(const std::vector<int>& pages);
    TPageListPanel* Panel() const { return panel_; }
    QCheckBox* OnlyToLook() const { return onlyToLook_; }
    QComboBox* RangeBox() const { return range_; }
    QAction *actUndo = nullptr, *actRedo = nullptr, *actSave = nullptr, *actExport = nullptr, *actExportBook = nullptr;
    QString StatusText() const;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // ---- the page list's notices -------------------------------------------
    void PageShown(int page) override;
    void PagesChanged() override;
    void HistoryChanged() override;
    void WorkChanged(int waiting, const QString& text) override;
    void ExportChanged(int done, int total, bool finished, const QString& message) override;

    void BuildMenus();
    void UpdateTitle();
    void UpdatePanel();
    void UpdateSummary();
    void TellVisible();
    bool AskToSave();
    void RefuseVolume(const QString& path, const class EVolumeError& e);

    TPrompter& prompter_;
    TSettingsFile& settings_;
    TPageListOwner& owner_;
    std::unique_ptr<TPageList> list_;
    TPageListModel* model_ = nullptr;
    QListView* view_ = nullptr;
    TPageListPanel* panel_ = nullptr;
    QCheckBox* onlyToLook_ = nullptr;
    QComboBox* range_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer* visibleTimer_ = nullptr;
    QProgressDialog* exportProgress_ = nullptr;
    QString workText_;
};
