// TPageSession: the work on one page after another, without a window.
//
// It owns everything that lives longer than one command: the current page
// and its undo copy, the queue of waiting pages and their names, the names
// of the current page, its classification and modified mark, the glue
// state, the levels, the resize memory and the paint colour.  It carries out
// the queue and loading rules, the save rules (kind, folder, name, ".bak"
// backups), undo, the page commands and the long page jobs, which run on a
// worker (TJob) as one undo step.
//
// What the user must see or answer goes to its host: the window, or a test.
// The session tells the host when the page, the caption, the command states
// or the availability of undo changed, and asks its questions through it.
//
// Everything here runs on one thread (the window's); page jobs run their
// pixel work on a worker and finish on that thread.
#pragma once

#include "image/ImageFiles.h"
#include "image/VelDIB.h"
#include "ops/Binarize.h"
#include "ops/Dewarp.h"
#include "ops/EReader.h"
#include "ops/LevelsParams.h"
#include "ops/TextPlacement.h"
#include "pipeline/SafeWrite.h"
#include "platform/FileLock.h"
#include "session/PageEdits.h"
#include "session/Questions.h"
#include "settings/StartupSettings.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class TJob;
class TJobControl;
class TPageReader;
struct TJobResult;
class TSettingsFile;

// Why guides placed by hand make no map (FitGuides' reason), as the user
// reads it.
QString DewarpGuidesRefusal(const std::string& reason);

// What the session needs from whoever shows it.  Every notice has a default
// that does nothing, so a test implements only the questions it answers.
class TSessionHost
{
public:
    virtual ~TSessionHost() = default;

    // A message box; buttons as TMsgButtons.  An unanswered question answers
    // as a closed box would (Cancel, or OK / No when there is no Cancel).
    virtual TModalResult Message(TMsgKind kind, const QString& text, int buttons) = 0;
    // The save dialog of Save As: a name, or empty when cancelled.
    // filterIndex 1 PNG, 2 JPEG, 3 BMP, in and out.
    virtual QString AskSaveName(const QString& startName, int& filterIndex)
    {
        (void)startName, (void)filterIndex;
        return {};
    }

    // The page changed (ShowPage): show it, its size may have changed.
    virtual void PageChanged() {}
    // Only the pixels changed, not the size (a BMP save's colours).
    virtual void PixelsChanged() {}
    // The classification changed or a command may have become (un)available
    // (UpdateCommandStates).
    virtual void CommandStatesChanged() {}
    // The names or the number of waiting pages changed (UpdateCaption).
    virtual void CaptionChanged() {}
    virtual void UndoAvailable(bool) {}
    virtual void RetryAvailable(bool) {}
    // A glue was armed, composed or dropped.
    virtual void GlueChanged() {}
    virtual void SetStatusText(const QString&) {}
    virtual void Busy(bool) {} // the wait cursor, nested

    // Loading: a page file is about to be decoded (the host leaves its pointer
    // mode); the decoded page has replaced the old one, before it is shown
    // (the host fits itself to it and enables the page commands); it has been
    // shown (the host starts at its top-left corner).
    virtual void BeforeNextImage() {}
    virtual void PageLoaded() {}
    virtual void PageLoadShown() {}
    // True when the host is on screen and keeps painting while a page file
    // is decoded (its input waits); false decodes with no events at all.
    virtual bool PaintsWhileLoading() const { return false; }

    // A page job started (true) or ended (false): the host keeps everything
    // that could touch the page from acting meanwhile.
    virtual void JobRunning(bool) {}
    // One more progress mark of the running job.
    virtual void JobProgress(int marks) { (void)marks; }
};

// A page waiting in the queue: the file to load and the name its output is
// derived from (they differ for the second part of a split).
struct TWaitingPage {
    QString loadPath;
    QString sourceName;
    friend bool operator==(const TWaitingPage&, const TWaitingPage&) = default;
};

// Where a page goes by the save rules, decided before it is written.
// Deciding touches no file: the old output is moved to its ".bak" only once
// the new one is written whole (SafeWrite.h).
struct TSavePlan {
    QString path;      // the output file
    QString kind;      // "png", "jpg" or "bmp"
    TWriteRules rules; // an old output kept as ".bak"; an older ".bak" replaced only when answered so
    QString problem;   // why it cannot be saved ("" when it can)
};

// What a page job does with the page on the worker, and what it leaves for
// the window's thread.
struct TPageJobSpec {
    // Runs on the worker with a copy of the page: changes it (or replaces it)
    // and returns false when it found nothing to do (the page is then left
    // as it was and the undo step taken for the job is given back).
    std::function<bool(TVelDIB& page, TJobControl& control)> work;
    // Runs on the session's thread after work succeeded, with the new page
    // already in place, to bring the rest up to date (classification, queue,
    // names); when empty, the classification stays as it was.
    std::function<void()> finish;
    // The status text once done ("" leaves the status bar empty), and when
    // the work found nothing to do.
    QString doneText, nothingText;
    // When set, gives the status text instead of both, read on the session's
    // thread once the job has ended (for texts the work itself finds out).
    std::function<QString()> textOf;
    // A turn: the automatic border trim follows it when "AuTrim" is on.
    bool rotation = false;
    // Runs on the session's thread last of all, once the job has ended and
    // the page is shown, whatever happened: whether the page changed.
    std::function<void(bool changed)> ended;
};

class TPageSession : public QObject
{
public:
    // Files the session keeps: the hand-off file of second starts, the file a
    // glue sets its first page aside in, and the folder of the recoveries of
    // pages left modified by a termination signal.
    struct TPaths {
        QString queueFile, tempPage, recoveryFolder;
    };

    TPageSession(TSettingsFile& settings, TSessionHost& host, TPaths paths);
    ~TPageSession() override; // a running job is stopped and waited for
    TPageSession(const TPageSession&) = delete;
    TPageSession& operator=(const TPageSession&) = delete;

    TSettingsFile& Settings() const { return settings_; }
    const TPaths& Paths() const { return paths_; }

    // ---- the page and its state -------------------------------------------
    TVelDIB Page;
    TVelDIB UndoImage;
    // The queue: the next page is the last entry; LoadList and NameList are
    // changed together.  TempFiles: page files made by splits, removed at Close.
    QStringList LoadList, NameList, TempFiles;
    QString CurrentLoadPath, CurrentSourceName;
    bool ColourPage = false;
    int BitsNeeded = 24;
    bool Modified = false;
    bool HasPage = false; // a page has been loaded since start-up
    // 0 none; 1, 2 armed (the next page joins on the left, right); 3, 4 the
    // first page set aside, joined at save time.
    int GlueState = 0;
    TLevelsParams LevelsParams;
    TResizeMemory ResizeMemory;
    TAppliedSettings Applied; // the switches as ApplySettings last read them
    TColor PickColour = clBlack;

    bool CanUndo() const { return undoAvailable_; }
    // The page's crops, turns and splits since its scan was loaded, in
    // order, each with the page's size after it (the first entry is the
    // scan as loaded), so a page list can take them as the page's
    // decisions; an undo takes its command's edit back.
    const std::vector<TPageEdit>& PageEdits() const { return edits_; }
    bool Loading() const { return loading_; }

    // ---- the queue and loading ---------------------------------------------
    // A TIFF, PDF or comic archive joins the queue as its pages, by their
    // page names (PageNames.h), wherever it comes from: the open dialog, a
    // drop, the command line or a second start.
    // The waiting pages in the order they come out (the next one first).
    std::vector<TWaitingPage> WaitingPages() const;
    // Takes the given waiting pages out of the queue (each once, the first
    // match from the next one on); the others keep their order.
    void RemoveWaitingPages(const std::vector<TWaitingPage>& pages);
    // A drop: each path sorted, expanded to its image files, one batch each.
    void DropPaths(const QStringList& paths);
    void EnqueueImages(QStringList batch);
    void LoadNextImage();
    // False when refused or unreadable (the page is unchanged).
    bool LoadCurrentImage();
    // "次の画像へ": the save question for a modified page, then the next page.
    void NextImage();
    void ClearWaiting();

    // ---- saving ----------------------------------------------------------------
    // "保存": SavePage, then the next page when "AutoLoad" is on.
    void SaveCommand();
    bool SavePage();
    // Save As; loadNext: the next image afterwards when "AutoLoad" is on.
    bool SaveAs(bool loadNext);
    // The close question; true: the window may close.
    bool ConfirmDiscard();
    // The backup step before a page is written to target: refused (false)
    // when target or its ".bak" is a page of the queue, or when an older
    // ".bak" exists and the user does not let it go; rules then say how the
    // write keeps the old output.
    bool BackupBeforeSave(const QString& target, TWriteRules& rules);
    // The file is the current page's source or waits in the queue.
    bool IsQueuedSource(const QString& path) const;
    // The files saved in this run (a save, Save As, the batch), each once, in
    // the order they were first saved: the pages an export puts into a book.
    const QStringList& SavedFiles() const { return savedFiles_; }
    void NoteSaved(const QString& path);
    // The output path of a page named sourceName written as kind, its folder
    // made; false when the folder cannot be made (why: the system's reason
    // when the kind folder beside the source could not be made).
    bool SaveTarget(const QString& sourceName, const QString& kind, QString& path, QString* why = nullptr) const;
    // "png", "jpg" or "bmp" for a page of this colour class.
    QString SaveKind(bool colourPage) const;
    // Where the output of a page named sourceName goes whatever its kind:
    // the absolute folder of the kind folders (or the save folder), "*/"
    // and the base name.  Two pages with one key would write one file.
    QString SaveReserveKey(const QString& sourceName) const;

    // Saving a page other than the current one by the same rules (the
    // window's batch): where it goes and how, with replaceOldBackup deciding
    // about an older ".bak" (nullopt: the plan fails with the question's
    // text as its problem, for the caller to ask).
    TSavePlan PlanSave(const QString& sourceName, bool colourPage, std::optional<bool> replaceOldBackup) const;
    // Writes the page by the plan, on any thread, the one safe way: checked
    // against source and the other inputs (devices, FIFOs, folders and links
    // out of their folder refused), written whole beside the output, then
    // put in place with the old output kept as ".bak".  Throws
    // std::runtime_error; the old output and its backup are then as they were.
    static void WritePlanned(const TSavePlan& plan, TVelDIB& page, bool colourPage, int bitsNeeded, int pngLevel,
                             int jpegQuality, const QString& source = {}, const TInputSet& inputs = {});
    // The pages of the queue and the current page's file, as a run's inputs.
    TInputSet QueuedInputs() const;

    // ---- undo --------------------------------------------------------------------
    void SaveUndo();
    void RestoreUndo();
    void Undo(); // the undo command: RestoreUndo when undo is available
    void MarkSaved();

    // ---- page commands -------------------------------------------------------------
    // The frame of every page edit: undo copy, busy, change (an exception is
    // reported and leaves the page as the operation left it), page shown,
    // command states.  False when the change threw.
    bool EditPage(const std::function<void(TPageClass&)>& edit);
    // A change inside the frame, without undo or showing; false when it threw.
    bool RunPageEdit(const std::function<void()>& edit);
    void Grayscale();
    void GrayPlusRed();
    void Soften();
    void Sharpen();
    void Denoise();
    void ApplyLevels(); // with LevelsParams
    // Fills the rectangle, corners inclusive, with PickColour.
    void PaintRectangle(TPoint a, TPoint b);
    void PaintWhiteStrip(bool vertical, TPoint p);
    void FillWhite(const TRect& r); // no undo step: the caller took one
    void CropToFrame(const TRect& frame);
    void RootTwoTrim(int x);
    void CropFixed(int w, int h, TPoint at);
    bool AutoTrimPage(); // true when a border was cut
    void ShiftContent(const TRect& content, int position);
    void SampleShowThrough(TPoint p);
    void RemoveSlits(const TRect& inclusive);
    // Places the text in the box with PickColour as background; a box of no
    // area only turns the font (a leading "@" for vertical writing).
    void PlaceText(const TRect& box, const QString& text, TFontSpec& font);
    // Splits at p: the kept part stays, the rest waits at the head of the
    // queue under the name with "b"; this page's name gets "a".  False when
    // nothing was split.
    bool Split(TPoint p, bool horizontal, bool firstPart);
    // The glue command's answer: 1 left, 2 right, 0 none.
    void ArmGlue(int state);
    // Drops an armed glue; a first page already set aside goes back to the
    // head of the queue.
    void CancelGlue();
    // Composes a pending glue at save time.
    void GlueWithSaved();
    // The background a turn, trim or glue uncovers.
    TColor TrimBackground() const;

    // ---- page jobs -------------------------------------------------------------------
    // Runs a job on a worker as one undoable command: undo copy, the host
    // kept from touching the page, progress marks, and on the session's
    // thread the new page shown, or the page put back when it failed or was
    // cancelled.  False when the job could not start (no page, one running).
    bool StartPageJob(TPageJobSpec spec);
    // A pure page operation as one undoable job; the page is classified
    // afresh afterwards.  The one line a new 自動 command needs.
    bool RunPageOp(const QString& doneText, std::function<void(TVelDIB&)> op);
    bool JobRunning() const { return job_ != nullptr; }
    // Stops a running job at its next mark and puts the page back as it was
    // before it (the completion has been dealt with when this returns).
    void CancelJob();
    // Waits for a running job and keeps its result (a signal's close).
    void FinishJob();

    // The deskew's turn (the precise one when "PreciseRot" is on).
    void Rotate(float angle);
    void RotatePrecise(double angle, const QString& doneText = {});
    void Resize(int width, int height);
    // The page fitted to an e-reader screen.
    bool MakeEReaderPage(const TEReaderParams& params);
    void AutoDeskew();
    void AutoBorder();
    void AutoSpread(bool rightFirst);
    // Turns by a multiple of 90 degrees (1 right, 2 half, 3 left) or as the
    // source file's EXIF orientation says.
    void Turn(int quarters);
    void TurnAsExif();
    // The paper made white and even and the ink black (NormalizePage).
    void NormalizePaper();
    // Black and white by the method, tones kept when asked (BinarizePage).
    void Binarize(const TBinarizeOptions& options);
    // Isolated specks taken away (DespecklePage, its size from the page).
    void Despeckle();
    // The page's curvature and slant found and taken away (DewarpPage);
    // ended (may be empty) hears whether the page changed.
    void AutoDewarp(std::function<void(const TDewarpResult&)> ended = {});
    // The page flattened from guides placed by hand (DewarpPageByGuides).
    // False when the guides make no map (why gets the reason, as the status
    // bar says it) or a job could not start.
    bool DewarpByGuides(const TDewarpGuides& guides, QString* why = nullptr);

    // ---- recovery and the end ---------------------------------------------------------
    // Keeps a modified page for the next start under this session's own
    // recovery name; false when it could not.
    bool WriteRecovery();
    // Offers, one question each, every page kept by a run that has ended;
    // true when one was queued.  A page taken is modified until it is saved
    // (its recovery then goes) or discarded at the save question.
    bool OfferRecovery();
    // This session's own recovery page file.
    QString RecoveryPagePath() const;
    // The end of the run: temporary files removed, the page let go.
    void Close();

private:
    struct TSplitUndo {
        QString partPath, nameBefore;
    };
    void SetUndoAvailable(bool on);
    void ShowPage();
    void Classify();
    void UndoSplit();
    bool WritePage(const QString& path, const QString& kind, const TWriteRules& rules);
    // What the save rules say of an existing output (nullopt for an older
    // ".bak": ask).
    enum class TOutputCheck { Ok, QueuedSource, BackupQuestion, BackupKept };
    TOutputCheck CheckOutput(const QString& target, std::optional<bool> replaceOldBackup, TWriteRules& rules) const;
    void JobFinished(const TJobResult& result);
    void PutBackBeforeJob();
    // The pages names stand for, in the order they come out: a TIFF, PDF or
    // archive as its pages, anything else as it is.  A file that cannot be
    // read as pages is said in a message box and left out.
    QStringList ExpandManyPageFiles(const QStringList& names);

    QString RecoveryPagePath(const QString& id) const;
    QString RecoveryNamePath(const QString& id) const;
    QStringList RecoveryIds() const;
    void MakeRecoveryId();
    // The page was saved or discarded: the recovery it came from goes.
    void ForgetRecoveredPage();

    TSettingsFile& settings_;
    TSessionHost& host_;
    TPaths paths_;
    bool undoAvailable_ = false;
    bool prevModified_ = false;
    int savedBitsNeeded_ = 24;
    bool savedColourPage_ = false;
    bool loading_ = false;
    QString glueFirstName_;
    std::optional<TSplitUndo> splitUndo_;
    std::unique_ptr<TJob> job_;
    // Reads the pages of TIFF, PDF and archives, keeping the last file open
    // so that the pages of one book read it once; used by one load at a time.
    std::unique_ptr<TPageReader> reader_;
    int readerDpi_ = 0;
    QStringList savedFiles_;
    TPageJobSpec jobSpec_;
    std::shared_ptr<void> jobState_;
    // The undo step and marks as they were before a job, put back when the
    // job changes nothing.
    // Adds an edit to PageEdits with the page's size now.
    void NoteEdit(TPageEdit edit);
    void NoteTurn(double angle)
    {
        TPageEdit e{TPageEdit::TKind::Turn};
        e.angle = angle;
        NoteEdit(e);
    }
    std::vector<TPageEdit> edits_;
    std::size_t editsAtUndo_ = 0; // PageEdits' length when the undo copy was taken
    struct TBeforeJob {
        std::size_t editsAtUndo;
        TVelDIB undoImage;
        bool undoAvailable, prevModified, modified, colourPage, savedColourPage;
        int bitsNeeded, savedBitsNeeded;
        std::optional<TSplitUndo> splitUndo;
    };
    std::unique_ptr<TBeforeJob> before_;
    QString recoveryId_;                          // this session's recovery name
    std::optional<QString> currentRecovery_;      // the recovery the page came from
    std::map<QString, TFileLock> heldRecoveries_; // taken by this session, by id
    TFileLock ownRecoveryLock_;
};
