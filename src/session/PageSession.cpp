// TPageSession: construction, the queue and loading, undo.
#include "session/PageSession.h"

#include "formats/PageSource.h"
#include "image/ImageFiles.h"
#include "platform/FileNames.h"
#include "platform/Job.h"
#include "platform/SingleInstance.h"
#include "platform/TextCompare.h"
#include "session/PageNames.h"
#include "settings/Settings.h"
#include "settings/StartupSettings.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace korvane_names;

TPageSession::TPageSession(TSettingsFile& settings, TSessionHost& host, TPaths paths)
    : settings_(settings), host_(host), paths_(std::move(paths))
{
    MakeRecoveryId();
}

TPageSession::~TPageSession()
{
    // A job still running is stopped; its completion will not come.
    job_.reset();
}

// ---------------------------------------------------------------------------
// The queue

std::vector<TWaitingPage> TPageSession::WaitingPages() const
{
    std::vector<TWaitingPage> pages;
    pages.reserve(std::size_t(LoadList.size()));
    for (qsizetype i = LoadList.size() - 1; i >= 0; --i)
        pages.push_back({LoadList[i], NameList[i]});
    return pages;
}

void TPageSession::RemoveWaitingPages(const std::vector<TWaitingPage>& pages)
{
    for (const TWaitingPage& p : pages) {
        for (qsizetype i = LoadList.size() - 1; i >= 0; --i) {
            if (LoadList[i] == p.loadPath && NameList[i] == p.sourceName) {
                LoadList.removeAt(i);
                NameList.removeAt(i);
                break;
            }
        }
    }
    host_.CaptionChanged();
}

void TPageSession::DropPaths(const QStringList& dropped)
{
    QStringList paths = dropped;
    SortTextNoCase(paths);
    for (const QString& p : paths) {
        QStringList batch;
        ListImageFiles(p, batch);
        EnqueueImages(batch);
    }
}

QStringList TPageSession::ExpandManyPageFiles(const QStringList& names)
{
    QStringList out;
    for (const QString& name : names) {
        if (!IsMultiPageSource(name) || !IsFilePath(name)) {
            out.append(name);
            continue;
        }
        // Listing a large archive reads it through: a window on screen
        // keeps painting meanwhile.
        std::vector<TPageRef> pages;
        TSourceOptions options;
        options.pdfDpi = ReadPdfDpi(settings_);
        host_.Busy(true);
        const TJobResult r = TJob::RunAndWait([&](TJobControl&) { pages = ExpandPages(name, options); },
                                              host_.PaintsWhileLoading(), QEventLoop::ExcludeUserInputEvents);
        host_.Busy(false);
        if (!r.Ok()) {
            host_.Message(
                TMsgKind::Error,
                QStringLiteral("読み込めませんでした\n") + r.error + QLatin1Char('\n') + DisplayFileName(name), mbOK);
            continue;
        }
        if (pages.empty())
            host_.Message(TMsgKind::Warning, QStringLiteral("ページがありません\n") + DisplayFileName(name), mbOK);
        for (const TPageRef& p : pages)
            out.append(p.Name());
    }
    return out;
}

void TPageSession::EnqueueImages(QStringList batch)
{
    if (batch.isEmpty())
        return;
    settings_.Write(QStringLiteral("IniDir"), FolderOf(batch.first()));
    SortTextNoCase(batch);
    // After the sort: a file's pages keep their own order (10 after 9).
    batch = ExpandManyPageFiles(batch);
    if (batch.isEmpty()) {
        host_.CaptionChanged();
        return;
    }
    // Entries are taken from the end: the batch goes in front of everything
    // waiting, in descending order, so it comes out ascending after them.
    const int n = int(batch.size());
    for (int i = 0; i < n; ++i) {
        LoadList.insert(i, batch[n - 1 - i]);
        NameList.insert(i, batch[n - 1 - i]);
    }
    if (CurrentLoadPath.isEmpty()) {
        LoadNextImage();
        host_.SetStatusText(QString());
    } else {
        host_.CaptionChanged();
    }
}

void TPageSession::LoadNextImage()
{
    host_.BeforeNextImage();
    if (GlueState == 1 || GlueState == 2) {
        try {
            TVelDIB first(Page);
            if (first.BitCount() != 24)
                first.SetBitCount(24);
            first.SaveToFile(paths_.tempPage);
            GlueState += 2;
            glueFirstName_ = CurrentSourceName;
        } catch (const std::exception& e) {
            host_.Message(TMsgKind::Error, QString::fromUtf8(e.what()), mbOK);
            GlueState = 0;
        }
        host_.GlueChanged();
    }
    // Names handed over by a second start come out next, the file's last
    // line first; a folder stands for its images, as when it is dropped.
    for (const QString& line : TakeQueuedFiles(paths_.queueFile)) {
        QStringList names;
        if (IsFolderPath(line)) {
            ListImageFiles(line, names);
            SortTextNoCase(names);
        } else {
            names.append(line);
        }
        names = ExpandManyPageFiles(names);
        std::reverse(names.begin(), names.end());
        for (const QString& name : std::as_const(names)) {
            LoadList.append(name);
            NameList.append(name);
        }
    }
    if (LoadList.isEmpty()) {
        host_.Message(TMsgKind::Plain, QStringLiteral("次の画像はありません"), mbOK);
        return;
    }
    const QString prevLoad = CurrentLoadPath, prevName = CurrentSourceName;
    CurrentLoadPath = LoadList.takeLast();
    CurrentSourceName = NameList.takeLast();
    if (CurrentSourceName.isEmpty())
        return; // the empty start-up argument: consumed, nothing loaded
    if (CurrentLoadPath == CurrentSourceName && IsMultiPageSource(CurrentLoadPath) && IsFilePath(CurrentLoadPath)) {
        // A whole TIFF, PDF or archive that came in as a name (the command
        // line): its pages take its place, the first of them now.
        QStringList pages = ExpandManyPageFiles({CurrentLoadPath});
        if (pages.isEmpty()) {
            CurrentLoadPath = prevLoad;
            CurrentSourceName = prevName;
            host_.CaptionChanged();
            return;
        }
        std::reverse(pages.begin(), pages.end());
        for (const QString& page : std::as_const(pages)) {
            LoadList.append(page);
            NameList.append(page);
        }
        CurrentLoadPath = LoadList.takeLast();
        CurrentSourceName = NameList.takeLast();
    }
    settings_.Write(QStringLiteral("IniDir"), FolderOf(CurrentSourceName));
    if (!LoadCurrentImage()) {
        // The page on screen is still the previous one: keep its names with it,
        // so Retry and Save act on what the user sees.
        CurrentLoadPath = prevLoad;
        CurrentSourceName = prevName;
        host_.CaptionChanged();
    }
}

namespace
{

struct TDecodedPage {
    TVelDIB page;
    TPageClass cls;
};

} // namespace

bool TPageSession::LoadCurrentImage()
{
    if (loading_)
        return false;
    // A page of a TIFF, PDF or archive is read by its reader; a page file as
    // it always was.
    const std::optional<TPageRef> many = ManyFilePage(CurrentLoadPath);
    const QString name = FileNameOf(CurrentLoadPath);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot).toLower();
    const bool jpegOrPng =
        ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg") || ext == QLatin1String(".png");
    // A refused or unreadable file is named in the box and in the status
    // bar: the title still names the page on screen, not the file that failed.
    const QString shownName = DisplayFileName(CurrentLoadPath);
    auto sayFailed = [&] {
        host_.SetStatusText(QStringLiteral("読み込めませんでした: ") + DisplayFileName(FileNameOf(CurrentLoadPath)));
    };
    if (!many && !jpegOrPng && !IsSupportedBmp(CurrentLoadPath)) {
        host_.Message(TMsgKind::Warning, QStringLiteral("サポートされていない形式のファイルです\n") + shownName, mbOK);
        sayFailed();
        return false;
    }
    // A large scan takes seconds to decode: it is read and classified on a
    // worker.  A host on screen keeps painting meanwhile, its input waits, so
    // no command can act on the page being replaced.
    TDecodedPage fresh;
    if (many && (!reader_ || readerDpi_ != ReadPdfDpi(settings_))) {
        TSourceOptions options;
        readerDpi_ = ReadPdfDpi(settings_);
        options.pdfDpi = readerDpi_;
        reader_ = std::make_unique<TPageReader>(options);
    }
    {
        host_.Busy(true);
        loading_ = true;
        const QString path = CurrentLoadPath;
        TPageReader* reader = many ? reader_.get() : nullptr;
        const TJobResult r = TJob::RunAndWait(
            [&fresh, path, reader, &many](TJobControl&) {
                if (reader) {
                    TSourcePage p = reader->Read(*many);
                    fresh.page = std::move(p.page);
                    fresh.cls = p.cls;
                    return;
                }
                ReadPageFile(path, fresh.page);
                if (fresh.page.BitCount() != 24)
                    fresh.page.SetBitCount(24);
                fresh.cls = ClassifyPage(fresh.page);
            },
            host_.PaintsWhileLoading(), QEventLoop::ExcludeUserInputEvents);
        loading_ = false;
        host_.Busy(false);
        if (!r.Ok()) {
            if (many)
                reader_.reset(); // a source read halfway is opened afresh next time
            host_.Message(TMsgKind::Error, r.error + QLatin1Char('\n') + shownName, mbOK);
            sayFailed();
            return false;
        }
    }
    Page = std::move(fresh.page);
    HasPage = true;
    edits_.clear();
    editsAtUndo_ = 0;
    NoteEdit({TPageEdit::TKind::Loaded});
    ColourPage = fresh.cls.ColourPage;
    BitsNeeded = fresh.cls.BitsNeeded;
    host_.PageLoaded();
    Modified = false;
    prevModified_ = false;
    UndoImage.AssignNothing();
    SetUndoAvailable(false);
    splitUndo_.reset();
    // A page kept from an earlier run is modified until it is saved.
    currentRecovery_.reset();
    for (const auto& [id, lock] : heldRecoveries_) {
        if (SameFile(CurrentLoadPath, RecoveryPagePath(id))) {
            currentRecovery_ = id;
            Modified = true;
            prevModified_ = true;
        }
    }
    host_.RetryAvailable(true);
    if (Applied.autoTrim) {
        SaveUndo();
        if (!AutoTrimPage())
            RestoreUndo();
    }
    ShowPage();
    host_.PageLoadShown();
    host_.CommandStatesChanged();
    return true;
}

void TPageSession::NextImage()
{
    if (Modified) {
        const TModalResult r = host_.Message(
            TMsgKind::Confirmation, QStringLiteral("画像は変更されています。保存しますか？"), mbYes | mbNo | mbCancel);
        if (r == TModalResult::Yes) {
            if (!SavePage())
                return;
        } else if (r != TModalResult::No) {
            return;
        } else {
            ForgetRecoveredPage(); // discarded
        }
    }
    LoadNextImage();
}

void TPageSession::ClearWaiting()
{
    LoadList.clear();
    NameList.clear();
    host_.CaptionChanged();
}

// ---------------------------------------------------------------------------
// Undo

void TPageSession::SetUndoAvailable(bool on)
{
    undoAvailable_ = on;
    host_.UndoAvailable(on);
}

void TPageSession::ShowPage()
{
    host_.PageChanged();
}

void TPageSession::Classify()
{
    const TPageClass c = ClassifyPage(Page);
    ColourPage = c.ColourPage;
    BitsNeeded = c.BitsNeeded;
}

void TPageSession::SaveUndo()
{
    splitUndo_.reset(); // the slot now holds a page after any split
    editsAtUndo_ = edits_.size();
    UndoImage.Assign(Page);
    SetUndoAvailable(true);
    prevModified_ = Modified;
    Modified = true;
    savedBitsNeeded_ = BitsNeeded;
    savedColourPage_ = ColourPage;
}

void TPageSession::RestoreUndo()
{
    host_.Busy(true);
    Page.Assign(UndoImage);
    edits_.resize(std::min(edits_.size(), std::max<std::size_t>(editsAtUndo_, 1)));
    ShowPage();
    SetUndoAvailable(false);
    Modified = prevModified_;
    BitsNeeded = savedBitsNeeded_;
    ColourPage = savedColourPage_;
    UndoSplit();
    host_.CommandStatesChanged();
    host_.Busy(false);
}

void TPageSession::NoteEdit(TPageEdit edit)
{
    edit.width = Page.Width();
    edit.height = Page.Height();
    edits_.push_back(edit);
}

void TPageSession::Undo()
{
    if (undoAvailable_ && !job_)
        RestoreUndo();
}

void TPageSession::MarkSaved()
{
    Modified = false;
    prevModified_ = false;
    SetUndoAvailable(false);
    splitUndo_.reset();
    host_.CommandStatesChanged();
}
