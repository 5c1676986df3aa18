// TForm1: saving, output naming, backups, undo and the discard questions.
#include "app/AppSupport.h"
#include "app/PageView.h"
#include "app/TForm1.h"
#include "image/ImageFiles.h"
#include "platform/FileNames.h"
#include "platform/Folders.h"
#include "settings/Settings.h"
#include "settings/StartupSettings.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

using namespace korvane_app;

namespace
{

const char* const kSaveFilter = "PNG file(*.png)|*.png|JPEG File(*.jpg)|*.jpg|BITMAP file (*.bmp)|*.bmp";
const char* const kSaveQuestion = "画像は変更されています。保存しますか？";
const char* const kFolderFailed = "指定位置のフォルダ作成に失敗しました。保存場所を確認して下さい";

} // namespace

bool TForm1::SaveTarget(const QString& sourceName, const QString& kind, QString& path, QString* why)
{
    QString folder;
    if (SaveDef) {
        const QString src = FolderOf(sourceName);
        folder = (src.endsWith(QLatin1Char('/')) ? src : src + QLatin1Char('/')) + kind;
        if (!IsFolderPath(folder) && !MakeFolder(folder)) {
            const int error = errno;
            if (!IsFolderPath(folder)) { // not made meanwhile by someone else
                if (why)
                    *why = QStringLiteral("Cannot make the folder %1: %2")
                               .arg(folder, QString::fromLocal8Bit(std::strerror(error)));
                return false;
            }
        }
    } else {
        folder = SaveDir;
        if (!ForceFolders(folder))
            return false;
    }
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    path = folder + QLatin1Char('/') + BaseNameOf(sourceName) + QLatin1Char('.') + kind;
    return true;
}

bool TForm1::SavePage()
{
    if (GlueState == 3 || GlueState == 4) {
        const QString folder = FolderOf(CurrentSourceName);
        const QString name = FileNameOf(CurrentSourceName);
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        const QString stem = dot < 0 ? name : name.left(dot);
        const QString ext = dot < 0 ? QString() : name.mid(dot);
        CurrentSourceName =
            (folder.isEmpty() ? QString() : (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'))) +
            stem + QLatin1Char('_') + ext;
        GlueWithSaved();
    }
    const QString kind = ReadSaveKind(*settings_, ColourPage);
    QString path, why;
    if (!SaveTarget(CurrentSourceName, kind, path, &why)) {
        // A kind folder that cannot be made is reported with the system's
        // reason (a read-only source folder), not as the missing folder the
        // write would meet.
        if (!why.isEmpty())
            ReportError(why);
        else
            prompter_.Message(this, TMsgKind::Error, QString::fromUtf8(kFolderFailed), mbOK);
        return false;
    }
    if (!BackupBeforeSave(path))
        return false;
    if (!WritePage(path, kind))
        return false;
    SetRetryEnabled(false);
    return true;
}

void TForm1::mnFSaveClick()
{
    if (SavePage() && AutoLoad)
        LoadNextImage();
}

void TForm1::mnFAsSaveClick()
{
    SaveAs(true);
}

bool TForm1::SaveAs(bool loadNext)
{
    SetStatusText(QString());
    QString start;
    if (!SaveDef) {
        if (SaveDir.isEmpty())
            SaveDir = FolderOf(CurrentSourceName); // for this run only
        if (!SaveDir.isEmpty() && !IsFolderPath(SaveDir))
            MakeFolder(SaveDir);
        start = SaveDir;
    } else {
        // The source's own folder: the user sees the scans beside the output
        // folders and picks the place.
        start = FolderOf(CurrentSourceName);
    }
    while (start.size() > 1 && start.endsWith(QLatin1Char('/')))
        start.chop(1);
    const QString base = BaseNameOf(CurrentSourceName);
    const QString startName = start.isEmpty() ? base : start + QLatin1Char('/') + base;
    const QString kind = ReadSaveKind(*settings_, ColourPage);
    int index = kind == QLatin1String("bmp") ? 3 : kind == QLatin1String("jpg") ? 2 : 1;
    const QString chosen =
        prompter_.SaveFile(this, startName, QtFilterFromWindows(QString::fromUtf8(kSaveFilter)), index);
    if (chosen.isEmpty())
        return false;
    static const char* const exts[] = {".png", ".jpg", ".bmp"};
    static const char* const kinds[] = {"png", "jpg", "bmp"};
    if (index < 1 || index > 3)
        index = 1;
    const QString path = ReplaceExtension(chosen, QString::fromLatin1(exts[index - 1]));
    if (!BackupBeforeSave(path))
        return false;
    if (!WritePage(path, QString::fromLatin1(kinds[index - 1])))
        return false;
    SetRetryEnabled(false);
    if (loadNext && AutoLoad)
        LoadNextImage();
    return true;
}

bool TForm1::WritePage(const QString& path, const QString& kind)
{
    SetStatusText(QString());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString error;
    try {
        if (kind == QLatin1String("bmp")) {
            WriteBmpFile(Page, path, BitsNeeded);
        } else if (kind == QLatin1String("jpg")) {
            WriteJpegFile(Page, path, ReadJpegQuality(*settings_), !ColourPage);
        } else {
            WritePngFile(Page, path, ReadPngLevel(*settings_), !ColourPage);
        }
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        if (error.isEmpty())
            error = QStringLiteral("Write error: ") + path;
    }
    QApplication::restoreOverrideCursor();
    if (kind == QLatin1String("bmp"))
        RefreshDisplay(); // the page now holds the colours that were written
    if (!error.isEmpty()) {
        // Nothing changes: the page keeps its modified mark, undo and Retry.
        ReportError(error);
        return false;
    }
    MarkSaved();
    return true;
}

void TForm1::MarkSaved()
{
    Modified = false;
    prevModified_ = false;
    bbtn_Undo->setEnabled(false);
    splitUndo_.reset();
    UpdateCommandStates();
}

bool TForm1::IsQueuedSource(const QString& path) const
{
    if (SameFile(path, CurrentLoadPath))
        return true;
    for (const QString& waiting : LoadList)
        if (SameFile(path, waiting))
            return true;
    return false;
}

bool TForm1::BackupBeforeSave(const QString& target)
{
    if (!PathExists(target))
        return true;
    // An output named like a source in the same folder (a.jpg saved as PNG
    // beside a.png) must not push that source aside: the queue would load the
    // new output in its place, and the next save could delete the original.
    const QString backup = target + QStringLiteral(".bak");
    if (IsQueuedSource(target) || IsQueuedSource(backup)) {
        ReportError(
            QStringLiteral("保存先は処理中または待機中の元画像です。元画像は上書きしません。保存先を確認して下さい\n") +
            DisplayFileName(target));
        return false;
    }
    if (PathExists(backup)) {
        // Yes deletes the only copy of what was there before: No is the default.
        const TModalResult r =
            prompter_.Message(this, TMsgKind::Confirmation,
                              QStringLiteral("既にバックアップファイルがあります。上書きしてよろしいですか？"),
                              mbYes | mbNo | mbDefaultNo);
        if (r != TModalResult::Yes)
            return false;
        RemoveFilePath(backup);
    }
    // The old output must be safe before a new one replaces it: when it
    // cannot be moved aside, nothing is written.
    if (!RenamePath(target, backup)) {
        ReportError(QStringLiteral("既存のファイルをバックアップに移せませんでした。保存を中止します\n") +
                    DisplayFileName(target));
        return false;
    }
    return true;
}

bool TForm1::ConfirmDiscard()
{
    SetStatusText(QString());
    if (!Modified)
        return true;
    const TModalResult r =
        prompter_.Message(this, TMsgKind::Confirmation, QString::fromUtf8(kSaveQuestion), mbYes | mbNo | mbCancel);
    if (r == TModalResult::No)
        return true;
    if (r != TModalResult::Yes)
        return false;
    // Close only when the page really reached a file; a cancelled or failed
    // Save As keeps the window (and the changes) open.
    return SaveAs(false);
}

// ---------------------------------------------------------------------------
// Undo

void TForm1::SaveUndo()
{
    splitUndo_.reset(); // the slot now holds a page after any split
    UndoImage.Assign(Page);
    bbtn_Undo->setEnabled(true);
    prevModified_ = Modified;
    Modified = true;
    savedBitsNeeded_ = BitsNeeded;
    savedColourPage_ = ColourPage;
}

void TForm1::RestoreUndo()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Page.Assign(UndoImage);
    ShowPage();
    bbtn_Undo->setEnabled(false);
    Modified = prevModified_;
    BitsNeeded = savedBitsNeeded_;
    ColourPage = savedColourPage_;
    UndoSplit();
    UpdateCommandStates();
    QApplication::restoreOverrideCursor();
}

void TForm1::mnEundoClick()
{
    if (bbtn_Undo->isEnabled())
        RestoreUndo();
}
