// TForm1: the image queue and loading.
#include "app/AppSupport.h"
#include "app/PageView.h"
#include "app/TForm1.h"
#include "settings/Settings.h"
#include "image/ImageFiles.h"
#include "platform/SingleInstance.h"
#include "platform/TextCompare.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

using namespace korvane_app;

namespace
{

const char* const kOpenFilter = "画像ﾌｧｲﾙ(*.jpg,*.bmp,*.png)|*.bmp;*.jpeg;*.jpg;*.png";

// Shows the wait cursor for its lifetime (also when an exception leaves).
struct TWaitCursor {
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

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
        } catch (const std::exception& e) {
            ReportError(QString::fromUtf8(e.what()));
            GlueState = 0;
        }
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
        TWaitCursor wait;
        TVelDIB fresh;
        try {
            ReadPageFile(CurrentLoadPath, fresh);
            if (fresh.BitCount() != 24)
                fresh.SetBitCount(24);
        } catch (const std::exception& e) {
            QApplication::restoreOverrideCursor();
            ReportError(QString::fromUtf8(e.what()));
            QApplication::setOverrideCursor(Qt::WaitCursor);
            return false;
        }
        Page = std::move(fresh);
        HasPage = true;
        const TPageClass c = ClassifyPage(Page);
        ColourPage = c.ColourPage;
        BitsNeeded = c.BitsNeeded;
    }
    FitWindowToPage();
    Modified = false;
    prevModified_ = false;
    UndoImage.AssignNothing();
    bbtn_Undo->setEnabled(false);
    EnablePageCommands();
    if (AutoTrim) {
        SaveUndo();
        if (!AutoTrimPage())
            RestoreUndo();
    }
    ShowPage();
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
    int w = viewW + extraW + 4;
    int h = viewH + extraH + 4;
    if (frame.left() + viewW + extraW > avail.right() + 1)
        w = avail.right() + 1 - frame.left() - 50;
    if (frame.top() + viewH + extraH > avail.bottom() + 1)
        h = avail.bottom() + 1 - frame.top() - 50;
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
