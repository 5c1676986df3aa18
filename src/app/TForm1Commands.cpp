// TForm1: the queue, loading and saving, forwarded to the session, and what
// the window does around them (the open dialog, fitting itself to a page,
// the commands a loaded page enables).
#include "app/AppSupport.h"
#include "app/PageView.h"
#include "app/TForm1.h"
#include "platform/FileNames.h"
#include "settings/Settings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QWindow>

using namespace korvane_app;

namespace
{

// The page files first, as they always were; then the files that hold many
// pages (each joins the queue as its pages), and both at once.
const char* const kOpenFilter =
    "画像ﾌｧｲﾙ(*.jpg,*.bmp,*.png)|*.bmp;*.jpeg;*.jpg;*.png"
    "|TIFF・PDF・ｱｰｶｲﾌﾞ(*.tif,*.pdf,*.cbz,*.cbr,*.cb7)|*.tif;*.tiff;*.pdf;*.cbz;*.zip;*.cbr;*.rar;*.cb7;*.7z;*.cbt;*."
    "tar"
    "|すべての対応ﾌｧｲﾙ|*.bmp;*.jpeg;*.jpg;*.png;*.tif;*.tiff;*.pdf;*.cbz;*.zip;*.cbr;*.rar;*.cb7;*.7z;*.cbt;*.tar";

} // namespace

void TForm1::DropPaths(const QStringList& dropped)
{
    session_->DropPaths(dropped);
}

void TForm1::mnFRenExecClick()
{
    SetStatusText(QString());
    const QString start = settings_->Read(QStringLiteral("IniDir"));
    const QStringList files = prompter_.OpenFiles(this, start, QtFilterFromWindows(QString::fromUtf8(kOpenFilter)),
                                                  session_->Applied.preview);
    EnqueueImages(files);
}

void TForm1::EnqueueImages(QStringList batch)
{
    session_->EnqueueImages(std::move(batch));
}

void TForm1::LoadNextImage()
{
    session_->LoadNextImage();
}

void TForm1::BeforeNextImage()
{
    SetMode(pmIdle);
    StopTimer();
}

void TForm1::PageLoaded()
{
    FitWindowToPage();
    EnablePageCommands();
}

void TForm1::PageLoadShown()
{
    // A new page starts at its top-left corner, not where the last one was left.
    ScrollBox1->horizontalScrollBar()->setValue(0);
    ScrollBox1->verticalScrollBar()->setValue(0);
}

bool TForm1::PaintsWhileLoading() const
{
    // A window not on screen yet (the start-up argument is loaded while the
    // window is being shown) runs no events: the show itself is not finished.
    const QWindow* handle = windowHandle();
    return handle && handle->isExposed();
}

void TForm1::EnablePageCommands()
{
    SetRetryEnabled(true);
    for (QPushButton* b : {bbtn_Save, bbtn_SavNxt, bbtn_AsSave, bbtn_split, bbtn_glue, bbtn_ZoomUp, bbtn_ZoomDown,
                           Btn_Triming, btn_Paint, btn_Chousei, btn_ForceTrim, btn_WhiteLine, btn_AsSame, btn_Full})
        b->setEnabled(true);
    mnFSave->setEnabled(true);
    mnFAsSave->setEnabled(true);
    ckb_Grid->setEnabled(true);
    for (QAction* a : {mnAEReader, mnATurnRight, mnATurnLeft, mnATurnHalf, mnATurnExif})
        a->setEnabled(true);
    UpdateGlueIndicator();
}

void TForm1::SetRetryEnabled(bool on)
{
    mnFRetry->setEnabled(on);
    bbtn_Retry->setEnabled(on);
}

void TForm1::FitWindowToPage()
{
    UpdateViewGeometry(); // the page is shown right after
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    const QRect frame = frameGeometry();
    const int frameW = frame.width() - width(), frameH = frame.height() - height();
    const int viewW = Image1->width(), viewH = Image1->height();
    const int extraW = frameW + pnl_Side->width();
    const int extraH = frameH + menuBar()->sizeHint().height() + toolbarH->height() + statusBar()->height();
    const int sb = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    int w = viewW + extraW + 4;
    int h = viewH + extraH + 4;
    const bool fitsH = frame.top() + viewH + extraH <= avail.bottom() + 1;
    const bool fitsW = frame.left() + viewW + extraW + (fitsH ? 0 : sb) <= avail.right() + 1;
    if (!fitsH)
        w += sb; // room for the vertical scroll bar
    if (!fitsW) {
        w = avail.right() + 1 - frame.left() - 50;
        h += sb;
    }
    if (!fitsH)
        h = avail.bottom() + 1 - frame.top() - 50;
    // Never past the screen's usable area: the status bar must stay in sight.
    w = std::min(w, avail.right() + 1 - frame.left());
    h = std::min(h, avail.bottom() + 1 - frame.top());
    resize(std::max(w - frameW, minimumWidth()), std::max(h - frameH, minimumHeight()));
}

void TForm1::bbtn_NextClick()
{
    session_->NextImage();
}

void TForm1::bbtn_RetryClick()
{
    session_->LoadCurrentImage();
}

void TForm1::mnFClearClick()
{
    session_->ClearWaiting();
}

void TForm1::mnFSaveClick()
{
    session_->SaveCommand();
}

void TForm1::mnFAsSaveClick()
{
    session_->SaveAs(true);
}

void TForm1::mnEundoClick()
{
    if (bbtn_Undo->isEnabled())
        session_->Undo();
}

bool TForm1::IsQueuedSource(const QString& path) const
{
    return session_->IsQueuedSource(path);
}

void TForm1::NamesHandedOver(int n)
{
    if (n > 0)
        SetStatusText(QStringLiteral("%1 件を受け取りました").arg(n));
}
