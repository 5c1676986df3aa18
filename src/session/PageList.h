// TPageList: a whole volume at a glance, without a window.
//
// It holds a volume (src/pipeline/Volume.h: the recipe, the scans in
// reading order, the decisions a person gave) and keeps, for every page, a
// thumbnail of the page as the recipe makes it, its flags and what the
// automatic steps decided.  The pages are made on a worker (TJob), in
// batches, the newest request first: the pages a person just changed, then
// the pages on screen, then the rest.  Until a page is made its thumbnail
// is the scan itself, reduced.  A change of decisions cancels the batch
// under way; the pages it touched are made again from the untouched scans,
// and so are the pages whose place on the volume's one page size the change
// moves (VolumePlacement.h), nothing else.
//
// Every change of decisions is one step of a history that reaches back to
// the opening of the volume: Undo and Redo walk it.
//
// What is made is kept in a cache folder (the private temporary folder):
// each page's outputs, its thumbnail and what the run said of it, under a
// key of everything the page depends on (the recipe, the scan's identity,
// the decisions given, its placement, the settings the writer reads).  A
// page whose key is found there is taken from the cache instead of being
// made, and an export copies the outputs of every page that is up to date.
//
// Everything here runs on one thread (the window's); the batches run on a
// worker and report back on that thread.
#pragma once

#include "pipeline/Volume.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TJob;
struct TJobResult;
class TSettingsFile;

// What the page list tells whoever shows it.  Every notice has a default
// that does nothing.
class TPageListHost
{
public:
    virtual ~TPageListHost() = default;
    // A page's thumbnail or state changed.
    virtual void PageShown(int page) { (void)page; }
    // Flags, decisions or states of many pages changed (a batch ended).
    virtual void PagesChanged() {}
    // The history changed (undo or redo became available or not, the
    // volume's modified mark).
    virtual void HistoryChanged() {}
    // The background work: pages still to make (0: all made), and a line
    // for the status bar ("" when idle).
    virtual void WorkChanged(int waiting, const QString& text)
    {
        (void)waiting;
        (void)text;
    }
    // An export advanced (done of total) or ended (finished true, with the
    // message to show).
    virtual void ExportChanged(int done, int total, bool finished, const QString& message)
    {
        (void)done, (void)total, (void)finished, (void)message;
    }
};

// A change of one step's decision: words as the step takes them (or
// "off"); no words: the step decides by itself again.
struct TDecisionEdit {
    QString step;
    QString part; // "" the page (and the parts a split makes of it), "a", "b" one part
    QStringList words;
};

// The pages a change applies to ("適用範囲").
enum class TApplyRange {
    Selection, // the pages selected
    Odd,       // pages 1, 3, 5, ... of the volume
    Even,      // pages 2, 4, 6, ...
    FromHere,  // the current page and every page after it
};

// How far a page is.
enum class TPageState {
    Waiting, // not made with its present decisions yet
    Making,  // in the batch under way
    Made,    // made with its present decisions
    Failed,  // its scan could not be made (the error says why)
};

class TPageList
{
public:
    // cacheFolder: where made pages are kept (made when missing); the
    // settings are read for the writer and the steps, never written.
    TPageList(TSettingsFile& settings, TPageListHost& host, QString cacheFolder);
    ~TPageList(); // the work under way is stopped and waited for
    TPageList(const TPageList&) = delete;
    TPageList& operator=(const TPageList&) = delete;

    // ---- the volume ----------------------------------------------------------
    // Shows a volume (path: its file, empty when not saved yet); the history
    // starts here.  Throws EVolumeError for a recipe that does not parse.
    void Open(TVolume volume, const QString& path);
    // Closes the volume: the work stops, the list is empty.
    void Close();
    bool IsOpen() const { return open_; }
    const TVolume& Volume() const { return volume_; }
    const QString& Path() const { return path_; }
    // Decisions changed since the volume was opened or saved.
    bool Modified() const { return modified_; }
    // Writes the volume file atomically (throws std::runtime_error); path
    // empty: the file it was opened from.
    void Save(const QString& path = QString());
    int Count() const;
    bool RightToLeft() const { return rtl_; }

    // ---- what is shown -------------------------------------------------------
    // The thumbnail (null before anything was made or read of the page) and
    // whether it shows the page as made (false: the scan itself).
    QImage Thumbnail(int page);
    bool ThumbnailMade(int page) const;
    TPageState State(int page) const;
    QString Error(int page) const;
    // The flags of all parts of the page, each once.
    QStringList Flags(int page) const;
    // A page to look at: flagged, or failed.
    bool NeedsLook(int page) const;
    // How often the page was made in this list (not counting the cache).
    int Makes(int page) const;
    // The outputs of a page made with its present decisions, in the cache,
    // by part suffix ("" the page, "a", "b"); empty while it is not made.
    std::vector<std::pair<QString, QString>> Outputs(int page) const;
    // Pages still to make, and whether a batch is under way.
    int Waiting() const;
    bool Working() const;
    // The pages on screen, made first; each one's scan is shown until it is.
    void SetVisible(std::vector<int> pages);

    // ---- decisions -----------------------------------------------------------
    // The pages a range stands for, in order.  current: the page the range
    // starts at (FromHere); selection: the pages selected.
    static std::vector<int> RangePages(TApplyRange range, const std::vector<int>& selection, int current, int count);
    // Sets the edits on the pages as one step of the history and starts
    // making them again.  Throws EDecisionFormat (and changes nothing) for
    // words a step does not take or a step the recipe does not have.
    // Returns false when no page changed.
    bool Apply(const std::vector<int>& pages, const std::vector<TDecisionEdit>& edits, const QString& label);
    bool CanUndo() const { return done_ > 0; }
    bool CanRedo() const;
    QString UndoLabel() const;
    QString RedoLabel() const;
    void Undo();
    void Redo();

    // ---- export ------------------------------------------------------------------
    // The names the export writes into folder ("0001.png", "0002a.png",
    // ...) as far as they are known now (pages made), and whether any of
    // them exists already.
    bool ExportWouldReplace(const QString& folder) const;
    // Writes every page into folder, numbered in reading order as
    // korvane-cli --volume names them: the outputs of pages made are
    // copied, the others are made.  replace: files of those names are
    // replaced (otherwise such a page fails).  Progress and the end come
    // through the host.  False when an export runs already.
    bool StartExport(const QString& folder, bool replace);
    // Every page, made with its decisions, into one CBZ, EPUB, PDF or TIFF
    // (the extension says which), read right to left as the volume is; the
    // book is put in place only when every page went in.  Throws
    // std::runtime_error when path may not be written (replace: an existing
    // file is replaced).
    bool StartExportBook(const QString& path, bool replace);
    void CancelExport();
    bool Exporting() const { return exportJob_ != nullptr; }

    // For tests: waits (running the events of this thread) until nothing is
    // under way or waiting, or until the time is up; true when idle.
    bool WaitIdle(int milliseconds);

private:
    struct TPage;
    struct TBatch;
    struct TEntry;
    struct TFiled;
    class TWorkerSink;

    void Pump();
    void StartBatch(std::vector<int> pages, bool full);
    void StartScans(std::vector<int> pages);
    void BatchPosted(int page, int revision, QImage thumb, bool made);
    void BatchEnded(const std::shared_ptr<TBatch>& batch, const TJobResult& result);
    void PagesEdited(const std::vector<int>& pages);
    void SetGiven(int page, const TGivenDecisions& given);
    void CancelMaking();
    void StartFiling(std::shared_ptr<std::vector<TFiled>> filing, const QString& work, const QString& prefix);
    void UpdateFlags();
    void TellWork();
    QString PageKey(int page) const;
    QString SettingsDigest() const;
    void KeepThumbnail(int page, QImage thumb, bool made);
    void TrimMemory();
    // book: one file, written whole or not at all.
    void ExportEnded(const TJobResult& result, int written, const QStringList& failures, bool cancelled,
                     const QString& where, bool book);
    std::vector<int> NextPages(bool& full) const;

    TSettingsFile& settings_;
    TPageListHost& host_;
    QString cache_;
    bool open_ = false;
    TVolume volume_;
    QString path_;
    bool rtl_ = false;
    bool modified_ = false;
    bool hasVolumeStep_ = false;
    std::vector<TPage> pages_;
    std::vector<std::optional<QString>> placements_;
    std::vector<int> visible_;
    std::uint64_t wish_ = 0; // the order of requests: a higher one is made first
    std::uint64_t tick_ = 0; // the order of uses of thumbnails, for the memory bound
    std::int64_t thumbBytes_ = 0;
    int batchCount_ = 0;
    std::vector<TEntry> history_;
    std::size_t done_ = 0; // history_[0 .. done_) is done
    std::size_t savedAt_ = 0;
    // Declared before the jobs: a job is stopped and gone before the object
    // its completions are queued on.
    std::unique_ptr<QObject> context_;
    std::shared_ptr<TBatch> batch_;
    std::unique_ptr<TJob> job_;
    std::unique_ptr<TJob> exportJob_;
    // The scans of pages on screen that show nothing yet, read beside the
    // batch under way (they come quickly, and a first run of all pages
    // shows nothing made for a while).
    std::unique_ptr<TJob> scanJob_;
    // The made pages being put into the cache, one job per batch.
    std::vector<std::unique_ptr<TJob>> filings_;
    std::shared_ptr<std::atomic<bool>> scanCancel_;
    std::shared_ptr<std::atomic<bool>> exportCancel_;
};
