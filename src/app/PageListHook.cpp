// TForm1: "ページ一覧", the window of a whole volume, and what it needs of
// the main window: the queue's scans for a new volume, a scan opened as
// the main window's page, and that page's crops, turns and splits.
#include "app/PageListWindow.h"
#include "app/TForm1.h"
#include "platform/FileNames.h"
#include "platform/TempFolder.h"
#include "settings/AppPaths.h"

#include <QFileInfo>

namespace
{

class TFormPageListOwner : public TPageListOwner
{
public:
    explicit TFormPageListOwner(TForm1& form) : form_(form) {}

    QStringList QueueFiles() const override
    {
        const TPageSession& s = form_.Session();
        QStringList out;
        // The parts a split set aside are temporary files, no scans.
        const auto scan = [&](const QString& path) { return !path.isEmpty() && !s.TempFiles.contains(path); };
        if (s.HasPage && scan(s.CurrentLoadPath))
            out.append(s.CurrentLoadPath);
        for (const TWaitingPage& w : s.WaitingPages())
            if (scan(w.loadPath) && !out.contains(w.loadPath))
                out.append(w.loadPath);
        return out;
    }

    bool OpenInMainWindow(const QString& path, const QString& about) override
    {
        TPageSession& s = form_.Session();
        if (form_.WorkerRunning() || form_.BatchRunning() || s.Loading())
            return false;
        form_.LeaveMode();
        // The scan comes next; the main window's own question about its
        // modified page comes first, and a "cancel" leaves everything.
        s.LoadList.append(path);
        s.NameList.append(path);
        s.NextImage();
        if (!SameFile(s.CurrentLoadPath, path)) {
            if (!s.LoadList.isEmpty() && s.LoadList.last() == path) {
                s.LoadList.removeLast();
                s.NameList.removeLast();
            }
            form_.UpdateCaption();
            return false;
        }
        form_.SetStatusText(about);
        form_.raise();
        form_.activateWindow();
        return true;
    }

    bool EditsInMainWindow(const QString& path, std::vector<TPageEdit>& edits, bool& exact) const override
    {
        const TPageSession& s = form_.Session();
        if (!s.HasPage || !SameFile(s.CurrentLoadPath, path) || s.PageEdits().empty())
            return false;
        edits = s.PageEdits();
        // Anything that moved pixels without being recorded shows in the size.
        exact = edits.back().width == s.Page.Width() && edits.back().height == s.Page.Height();
        return true;
    }

private:
    TForm1& form_;
};

} // namespace

void TForm1::mnAPageListClick()
{
    if (!pageList_) {
        pageListOwner_ = std::make_unique<TFormPageListOwner>(*this);
        pageList_ = std::make_unique<TPageListWindow>(prompter_, *settings_, *pageListOwner_,
                                                      AppTempFolder().Path() + QStringLiteral("/pagelist"));
    }
    pageList_->show();
    pageList_->raise();
    pageList_->activateWindow();
}

bool TForm1::ClosePageList()
{
    return !pageList_ || !pageList_->isVisible() || pageList_->close();
}

void TForm1::KeepPageListForSignal()
{
    // No questions now: decisions made are kept in their file.
    if (pageList_ && pageList_->List().IsOpen() && pageList_->List().Modified() &&
        !pageList_->List().Path().isEmpty()) {
        try {
            pageList_->List().Save();
        } catch (const std::exception&) {
        }
    }
}
