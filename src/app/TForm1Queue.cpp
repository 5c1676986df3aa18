// TForm1: the image queue and loading.
#include "app/AppSupport.h"
#include "app/PageView.h"
#include "app/TForm1.h"
#include "image/ImageFiles.h"
#include "platform/SingleInstance.h"
#include "platform/TextCompare.h"
#include "settings/Settings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QWindow>

#include <thread>

using namespace korvane_app;

namespace
{

const char* const kOpenFilter = "画像ﾌｧｲﾙ(*.jpg,*.bmp,*.png)|*.bmp;*.jpeg;*.jpg;*.png";

struct TDecodedPage {
    TVelDIB page;
    TPageClass cls;
    QString error; // empty when the page was read
};

// Reads a page file into a 24-bit page and classifies it on a thread of its
// own (runs on the window's thread, waiting).  A large scan takes seconds to
// decode: meanwhile a window on screen keeps painting, moving and resizing;
// pointer and key input waits until the page is there, so no command can act
// on the page being replaced.  A window not on screen yet (the start-up
// argument is loaded while the window is being shown) runs no events: the
// show itself is not finished.
TDecodedPage DecodePageOffThread(const QString& path, QWidget* window)
{
    TDecodedPage r;
    QEventLoop loop;
    std::thread decoder([&r, &loop, path] {
        try {
            ReadPageFile(path, r.page);
            if (r.page.BitCount() != 24)
                r.page.SetBitCount(24);
            r.cls = ClassifyPage(r.page);
        } catch (const std::exception& e) {
            r.error = QString::fromUtf8(e.what());
        } catch (...) {
            r.error = QStringLiteral("unknown failure");
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    const QWindow* handle = window->windowHandle();
    if (handle && handle->isExposed())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    decoder.join();
    return r;
}

} // namespace

void TForm1::DropPaths(const QStringList& dropped)
{
    QStringList paths = dropped;
    SortTextNoCase(paths);
    for (const QString& p : paths) {
        QStringList batch;
        ListImageFiles(p, batch);
        EnqueueImages(batch);
    }
}

void TForm1::mnFRenExecClick()
{
    SetStatusText(QString());
    const QString start = settings_->Read(QStringLiteral("IniDir"));
    const QStringList files =
        prompter_.OpenFiles(this, start, QtFilterFromWindows(QString::fromUtf8(kOpenFilter)), PreviewOpen);
    EnqueueImages(files);
}

void TForm1::EnqueueImages(QStringList batch)
{
    if (batch.isEmpty())
        return;
    settings_->Write(QStringLiteral("IniDir"), FolderOf(batch.first()));
    SortTextNoCase(batch);
    // Entries are taken from the end: the batch goes in front of everything
    // waiting, in descending order, so it comes out ascending after them.
    const int n = int(batch.size());
    for (int i = 0; i < n; ++i) {
        LoadList.insert(i, batch[n - 1 - i]);
        NameList.insert(i, batch[n - 1 - i]);
    }
    if (CurrentLoadPath.isEmpty()) {
        LoadNextImage();
        SetStatusText(QString());
    } else {
        UpdateCaption();
    }
}

void TForm1::LoadNextImage()
{
    SetMode(pmIdle);
    StopTimer();
    if (GlueState == 1 || GlueState == 2) {
        try {
            TVelDIB first(Page);
            if (first.BitCount() != 24)
                first.SetBitCount(24);
            first.SaveToFile(TempPagePath);
            GlueState += 2;
            glueFirstName_ = CurrentSourceName;
        } catch (const std::exception& e) {
            ReportError(QString::fromUtf8(e.what()));
            GlueState = 0;
            bbtn_glue->setEnabled(HasPage);
        }
        UpdateGlueIndicator();
    }
    // Names handed over by a second start come out next, the file's last line first.
    for (const QString& line : TakeQueuedFiles(QueueFilePath)) {
        LoadList.append(line);
        NameList.append(line);
    }
    if (LoadList.isEmpty()) {
        prompter_.Message(this, TMsgKind::Plain, QStringLiteral("次の画像はありません"), mbOK);
        return;
    }
    const QString prevLoad = CurrentLoadPath, prevName = CurrentSourceName;
    CurrentLoadPath = LoadList.takeLast();
    CurrentSourceName = NameList.takeLast();
    if (CurrentSourceName.isEmpty())
        return; // the empty start-up argument: consumed, nothing loaded
    settings_->Write(QStringLiteral("IniDir"), FolderOf(CurrentSourceName));
    if (!LoadCurrentImage()) {
        // The page on screen is still the previous one: keep its names with it,
        // so Retry and Save act on what the user sees.
        CurrentLoadPath = prevLoad;
        CurrentSourceName = prevName;
        UpdateCaption();
    }
}

bool TForm1::LoadCurrentImage()
{
    const QString name = FileNameOf(CurrentLoadPath);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot).toLower();
    const bool jpegOrPng =
        ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg") || ext == QLatin1String(".png");
    if (!jpegOrPng && !IsSupportedBmp(CurrentLoadPath)) {
        prompter_.Message(this, TMsgKind::Warning, QStringLiteral("サポートされていない形式のファイルです"), mbOK);
        return false;
    }
    {
        korvane_app::TBusyCursor wait;
        loading_ = true;
        TDecodedPage fresh = DecodePageOffThread(CurrentLoadPath, this);
        loading_ = false;
        if (!fresh.error.isEmpty()) {
            QApplication::restoreOverrideCursor();
            ReportError(fresh.error);
            QApplication::setOverrideCursor(Qt::WaitCursor);
            return false;
        }
        Page = std::move(fresh.page);
        HasPage = true;
        ColourPage = fresh.cls.ColourPage;
        BitsNeeded = fresh.cls.BitsNeeded;
    }
    FitWindowToPage();
    Modified = false;
    prevModified_ = false;
    UndoImage.AssignNothing();
    bbtn_Undo->setEnabled(false);
    splitUndo_.reset();
    EnablePageCommands();
    if (AutoTrim) {
        SaveUndo();
        if (!AutoTrimPage())
            RestoreUndo();
    }
    ShowPage();
    // A new page starts at its top-left corner, not where the last one was left.
    ScrollBox1->horizontalScrollBar()->setValue(0);
    ScrollBox1->verticalScrollBar()->setValue(0);
    UpdateCommandStates();
    return true;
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
    mnAEReader->setEnabled(true);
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
    if (Modified) {
        const TModalResult r =
            prompter_.Message(this, TMsgKind::Confirmation, QStringLiteral("画像は変更されています。保存しますか？"),
                              mbYes | mbNo | mbCancel);
        if (r == TModalResult::Yes) {
            if (!SavePage())
                return;
        } else if (r != TModalResult::No) {
            return;
        }
    }
    LoadNextImage();
}

void TForm1::bbtn_RetryClick()
{
    LoadCurrentImage();
}

void TForm1::mnFClearClick()
{
    LoadList.clear();
    NameList.clear();
    UpdateCaption();
}
