// TPageSession: saving, output naming, backups and the discard question.
// The rules (where a page goes, of which kind, what happens to an old output
// and an older ".bak") are decided here, for the window's own saves and for
// its batch alike; the writing is SafeWrite's, the one safe way a file is
// put in place.
#include "session/PageSession.h"

#include "image/ImageFiles.h"
#include "platform/FileNames.h"
#include "platform/Folders.h"
#include "session/PageNames.h"
#include "settings/Settings.h"
#include "settings/StartupSettings.h"

#include <cerrno>
#include <cstring>

using namespace korvane_names;

namespace
{

const char* const kSaveQuestion = "画像は変更されています。保存しますか？";
const char* const kFolderFailed = "指定位置のフォルダ作成に失敗しました。保存場所を確認して下さい";
const char* const kBackupQuestion = "既にバックアップファイルがあります。上書きしてよろしいですか？";

} // namespace

QString TPageSession::SaveKind(bool colourPage) const
{
    return ReadSaveKind(settings_, colourPage);
}

bool TPageSession::SaveTarget(const QString& sourceName, const QString& kind, QString& path, QString* why) const
{
    QString folder;
    if (Applied.saveDef) {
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
        folder = Applied.saveDir;
        if (!ForceFolders(folder))
            return false;
    }
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    path = folder + QLatin1Char('/') + BaseNameOf(sourceName) + QLatin1Char('.') + kind;
    return true;
}

QString TPageSession::SaveReserveKey(const QString& sourceName) const
{
    QString folder;
    if (Applied.saveDef) {
        const QString src = FolderOf(sourceName);
        folder = src.endsWith(QLatin1Char('/')) ? src : src + QLatin1Char('/');
    } else {
        folder = Applied.saveDir.endsWith(QLatin1Char('/')) ? Applied.saveDir : Applied.saveDir + QLatin1Char('/');
    }
    return AbsolutePath(folder + QStringLiteral("*/") + BaseNameOf(sourceName));
}

bool TPageSession::SavePage()
{
    if (GlueState == 3 || GlueState == 4) {
        if (const std::optional<TPageRef> page = ManyFilePage(CurrentSourceName); page && page->page > 0) {
            // A page of a TIFF or PDF: after its number ("book.tif#3_").
            CurrentSourceName = PartName(CurrentSourceName, QLatin1Char('_'));
        } else {
            const QString folder = FolderOf(CurrentSourceName);
            const QString name = FileNameOf(CurrentSourceName);
            const int dot = name.lastIndexOf(QLatin1Char('.'));
            const QString stem = dot < 0 ? name : name.left(dot);
            const QString ext = dot < 0 ? QString() : name.mid(dot);
            CurrentSourceName =
                (folder.isEmpty() ? QString()
                                  : (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'))) +
                stem + QLatin1Char('_') + ext;
        }
        GlueWithSaved();
    }
    const QString kind = SaveKind(ColourPage);
    QString path, why;
    if (!SaveTarget(CurrentSourceName, kind, path, &why)) {
        // A kind folder that cannot be made is reported with the system's
        // reason (a read-only source folder), not as the missing folder the
        // write would meet.
        host_.Message(TMsgKind::Error, why.isEmpty() ? QString::fromUtf8(kFolderFailed) : why, mbOK);
        return false;
    }
    TWriteRules rules;
    if (!BackupBeforeSave(path, rules))
        return false;
    if (!WritePage(path, kind, rules))
        return false;
    host_.RetryAvailable(false);
    return true;
}

void TPageSession::SaveCommand()
{
    if (SavePage() && Applied.autoLoad)
        LoadNextImage();
}

bool TPageSession::SaveAs(bool loadNext)
{
    host_.SetStatusText(QString());
    QString start;
    if (!Applied.saveDef) {
        if (Applied.saveDir.isEmpty())
            Applied.saveDir = FolderOf(CurrentSourceName); // for this run only
        if (!Applied.saveDir.isEmpty() && !IsFolderPath(Applied.saveDir))
            MakeFolder(Applied.saveDir);
        start = Applied.saveDir;
    } else {
        // The source's own folder: the user sees the scans beside the output
        // folders and picks the place.
        start = FolderOf(CurrentSourceName);
    }
    while (start.size() > 1 && start.endsWith(QLatin1Char('/')))
        start.chop(1);
    const QString base = BaseNameOf(CurrentSourceName);
    const QString startName = start.isEmpty() ? base : start + QLatin1Char('/') + base;
    const QString kind = SaveKind(ColourPage);
    int index = kind == QLatin1String("bmp") ? 3 : kind == QLatin1String("jpg") ? 2 : 1;
    const QString chosen = host_.AskSaveName(startName, index);
    if (chosen.isEmpty())
        return false;
    static const char* const exts[] = {".png", ".jpg", ".bmp"};
    static const char* const kinds[] = {"png", "jpg", "bmp"};
    if (index < 1 || index > 3)
        index = 1;
    const QString path = ReplaceExtension(chosen, QString::fromLatin1(exts[index - 1]));
    TWriteRules rules;
    if (!BackupBeforeSave(path, rules))
        return false;
    if (!WritePage(path, QString::fromLatin1(kinds[index - 1]), rules))
        return false;
    host_.RetryAvailable(false);
    if (loadNext && Applied.autoLoad)
        LoadNextImage();
    return true;
}

bool TPageSession::WritePage(const QString& path, const QString& kind, const TWriteRules& rules)
{
    host_.SetStatusText(QString());
    host_.Busy(true);
    QString error;
    try {
        TSavePlan plan;
        plan.path = path;
        plan.kind = kind;
        plan.rules = rules;
        WritePlanned(plan, Page, ColourPage, BitsNeeded, ReadPngLevel(settings_), ReadJpegQuality(settings_),
                     CurrentLoadPath, QueuedInputs());
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        if (error.isEmpty())
            error = QStringLiteral("Write error: ") + path;
    }
    host_.Busy(false);
    if (kind == QLatin1String("bmp"))
        host_.PixelsChanged(); // the page now holds the colours that were written
    if (!error.isEmpty()) {
        // Nothing changes: the page keeps its modified mark, undo and Retry,
        // and the old output is where it was.
        host_.Message(TMsgKind::Error, error, mbOK);
        return false;
    }
    MarkSaved();
    NoteSaved(path);
    // A page kept from an earlier run is safe in its file now.
    ForgetRecoveredPage();
    return true;
}

void TPageSession::NoteSaved(const QString& path)
{
    // A page saved again keeps its place in the book.
    const QString abs = AbsolutePath(path);
    if (!savedFiles_.contains(abs))
        savedFiles_.append(abs);
}

void TPageSession::WritePlanned(const TSavePlan& plan, TVelDIB& page, bool colourPage, int bitsNeeded, int pngLevel,
                                int jpegQuality, const QString& source, const TInputSet& inputs)
{
    const TOutputPlan output = PlanOutput(plan.path, source, inputs, plan.rules);
    CommitOutput(output, plan.rules, [&](const QString& temp) {
        if (plan.kind == QLatin1String("bmp"))
            WriteBmpFile(page, temp, bitsNeeded);
        else if (plan.kind == QLatin1String("jpg"))
            WriteJpegFile(page, temp, jpegQuality, !colourPage);
        else
            WritePngFile(page, temp, pngLevel, !colourPage);
    });
}

TInputSet TPageSession::QueuedInputs() const
{
    TInputSet inputs(LoadList);
    if (!CurrentLoadPath.isEmpty())
        inputs.Add(CurrentLoadPath);
    return inputs;
}

TPageSession::TOutputCheck TPageSession::CheckOutput(const QString& target, std::optional<bool> replaceOldBackup,
                                                     TWriteRules& rules) const
{
    rules = TWriteRules{};
    rules.existing = TExisting::KeepAsBackup;
    // An output named like a source in the same folder (a.jpg saved as PNG
    // beside a.png) must neither replace it nor push it aside: the queue
    // would load the new output in its place, and the next save could
    // delete the original.
    const QString backup = target + QStringLiteral(".bak");
    if (IsQueuedSource(target) || IsQueuedSource(backup))
        return TOutputCheck::QueuedSource;
    if (!PathExists(target) || !PathExists(backup))
        return TOutputCheck::Ok;
    if (!replaceOldBackup)
        return TOutputCheck::BackupQuestion;
    if (!*replaceOldBackup)
        return TOutputCheck::BackupKept;
    rules.replaceOldBackup = true;
    return TOutputCheck::Ok;
}

TSavePlan TPageSession::PlanSave(const QString& sourceName, bool colourPage, std::optional<bool> replaceOldBackup) const
{
    TSavePlan plan;
    plan.kind = SaveKind(colourPage);
    if (!SaveTarget(sourceName, plan.kind, plan.path)) {
        plan.problem = QString::fromUtf8(kFolderFailed);
        return plan;
    }
    switch (CheckOutput(plan.path, replaceOldBackup, plan.rules)) {
    case TOutputCheck::Ok:
        break;
    case TOutputCheck::QueuedSource:
        plan.problem = QStringLiteral("保存先が処理待ちの画像と同じ名前のため保存しませんでした");
        break;
    case TOutputCheck::BackupQuestion:
        plan.problem = QString::fromUtf8(kBackupQuestion);
        break;
    case TOutputCheck::BackupKept:
        plan.problem = QStringLiteral("バックアップファイルが既にあるため保存しませんでした");
        break;
    }
    return plan;
}

bool TPageSession::IsQueuedSource(const QString& path) const
{
    if (SameFile(path, CurrentLoadPath))
        return true;
    for (const QString& waiting : LoadList)
        if (SameFile(path, waiting))
            return true;
    return false;
}

bool TPageSession::BackupBeforeSave(const QString& target, TWriteRules& rules)
{
    TOutputCheck check = CheckOutput(target, std::nullopt, rules);
    if (check == TOutputCheck::BackupQuestion) {
        // Yes deletes the only copy of what was there before: No is the default.
        const TModalResult r =
            host_.Message(TMsgKind::Confirmation, QString::fromUtf8(kBackupQuestion), mbYes | mbNo | mbDefaultNo);
        check = CheckOutput(target, r == TModalResult::Yes, rules);
    }
    switch (check) {
    case TOutputCheck::Ok:
        return true;
    case TOutputCheck::QueuedSource:
        host_.Message(
            TMsgKind::Error,
            QStringLiteral("保存先は処理中または待機中の元画像です。元画像は上書きしません。保存先を確認して下さい\n") +
                DisplayFileName(target),
            mbOK);
        return false;
    case TOutputCheck::BackupQuestion:
    case TOutputCheck::BackupKept:
        break;
    }
    return false;
}

bool TPageSession::ConfirmDiscard()
{
    host_.SetStatusText(QString());
    if (!Modified)
        return true;
    const TModalResult r =
        host_.Message(TMsgKind::Confirmation, QString::fromUtf8(kSaveQuestion), mbYes | mbNo | mbCancel);
    if (r == TModalResult::No) {
        ForgetRecoveredPage(); // discarded
        return true;
    }
    if (r != TModalResult::Yes)
        return false;
    // Close only when the page really reached a file; a cancelled or failed
    // Save As keeps the window (and the changes) open.
    return SaveAs(false);
}
