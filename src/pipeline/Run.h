// The run of a chain of steps over many pages, the one runner korvane-cli and
// the window's batch share: input expansion, the reservation of every output
// name before any page is written, the checks before decoding, jobs and
// threads, progress, cancel between pages, the writing of every page an
// operation makes, and a report per page.
//
// Order of a run:
//   1. Every item's output names are reserved, for every part a step may make
//      ("a", "b" of a spread).  An item given twice, or whose names clash with
//      an earlier item's, is refused before any page is touched; the others go
//      on.
//   2. Volume steps (TVolumeStep): for each, a pass over all pages runs the
//      steps before it and keeps each page's analysis; pages are not kept in
//      memory between passes but made again, so a run of a thousand pages
//      holds no more than one page per job.
//   3. The last pass runs every step and writes each page through the sink
//      (the one place where pages leave a run) to the name the namer gives.
// Each page starts the diffused mode's generator afresh at seed 0, so its
// pixels depend neither on the other pages nor on the jobs.
#pragma once

#include "formats/PageSource.h"
#include "pipeline/Operation.h"
#include "pipeline/PageFiles.h"
#include "pipeline/SafeWrite.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// One page of a run's input.  Every input goes through ExpandInputs, the one
// place where a name becomes pages: a multi-page file (a TIFF, an archive, a
// PDF) expands there into one item per page, named as ExpandPages names
// them ("book.tif#3", "vol.cbz#ch1/p002.jpg").
struct TRunItem {
    QString source;  // the page: a page file, or a page of a multi-page file by its page name
    QString display; // the name messages give (the source unless a part is named)
    // A page given in memory (the window's page on screen, edits included)
    // instead of being read from source.
    std::shared_ptr<const TPipelinePage> page;
    // What a person decided for this page in place of the automatic steps.
    std::shared_ptr<const TGivenDecisions> given = {};
};

// The page an item's source names; a name that is no page name stands for
// the page file of that name.
TPageRef ItemPage(const TRunItem& item);
// The file the item's page is read from (the TIFF, PDF or archive for one of
// their pages): the file an output must never replace.
QString ItemFile(const TRunItem& item);

// Reads an item's page: from memory, from its file, or from the multi-page
// file it is a page of (with source's options), with the resolution its
// source gives.  keepJpeg: a page decoded from a JPEG stream keeps the
// stream (TPipelinePage::jpeg).  The one place where an item becomes a page.
TPipelinePage LoadItem(const TRunItem& item, const TSourceOptions& source = {}, bool keepJpeg = false);
// The page reader of the calling thread (one per thread, kept while its
// options stay the same, so the pages of one book read it once).
TPageReader& ThreadPageReader(const TSourceOptions& options);

// One page that left the run: the item's page itself, or a part a step
// made of it.
struct TPartReport {
    QString suffix; // "" the page itself; "a", "b" the parts of a split
    QString output; // where it was written
    QStringList notes, flags;
    std::vector<TPageDecision> decisions;
    int width = 0, height = 0; // as written
    double meanLuma = 0;       // the mean luma of the page as written (0..255)
};

// What happened to one item.
struct TPageReport {
    int item = -1;
    QString source;
    bool reached = false; // false: a cancel came first
    QString error;        // empty when every page of the item was written
    QStringList outputs;  // the files written, parts included
    // The record the steps kept, over all parts of the item.
    QStringList notes, flags;
    std::vector<TPageDecision> decisions;
    std::vector<TPartReport> parts; // every page written, in the order of their suffixes
    bool Failed() const { return !error.isEmpty(); }
};

struct TRunSummary {
    std::vector<TPageReport> reports; // in item order; with TRunOptions::only, those items only
    int items = 0, done = 0, failed = 0, notReached = 0;
    int pagesWritten = 0; // parts included
    double seconds = 0;
    bool cancelled = false;
};

// Why the reservation refused an item.
enum class TRefusal { GivenTwice, NameClash };

// Names the outputs of a run.
class TOutputNamer
{
public:
    virtual ~TOutputNamer() = default;
    // The message for an item refused before any work: given twice, or an
    // output key (key) that other's output holds already.
    virtual QString Refusal(TRefusal why, const QString& key, const QString& other) const;
    // The key under which the output of item's page (suffix "" for the page
    // itself, "a", "b" for the parts a step makes) is reserved before any
    // page is read; two outputs with one key clash.  A namer whose names
    // depend on the page (the window's kind by colour) gives a key that
    // covers all its possible names.
    virtual QString ReserveKey(const TRunItem& item, const QString& suffix) const = 0;
    // The file the page goes to, or, with page null (before any work), the
    // name when it is known without the page (empty otherwise).  Throws
    // std::runtime_error to refuse the page; may set rules for this page.
    virtual QString Target(const TRunItem& item, const TPipelinePage* page, const QString& suffix,
                           TWriteRules& rules) = 0;
};

// Where pages leave a run.  The file sink writes each page to its own file
// by SafeWrite's rules; the book sink (BookSink.h) puts every page into one
// container file, in the run's order.
class TOutputSink
{
public:
    virtual ~TOutputSink() = default;
    // Before any work: the run's items, and the indexes of those it makes in
    // the order of the run.  The items passed to Write and WriteUnchanged
    // are elements of items.
    virtual void Begin(const std::vector<TRunItem>& items, const std::vector<int>& order) { (void)items, (void)order; }
    // Called before any work on a page whose target is known: throws to
    // refuse it.
    virtual void Check(const QString& target, const TRunItem& item, const TWriteRules& rules) = 0;
    virtual void Write(TPipelinePage& page, const QString& target, const TRunItem& item, const TWriteRules& rules) = 0;
    // A run without steps offers each page read from a file here first: the
    // sink may take it from its source as it is stored, without the run
    // decoding it.  True when it did (the page is then written).
    virtual bool WriteUnchanged(const TRunItem& item, const QString& target, const TWriteRules& rules)
    {
        (void)item, (void)target, (void)rules;
        return false;
    }
    // Whether pages decoded from a JPEG stream should keep it (LoadItem's
    // keepJpeg), for a sink that may store it unchanged.
    virtual bool KeepsJpeg() const { return false; }
    // The run is done with an item (its pages written, or it failed, was
    // refused or not reached), once per item of the order, on any thread.
    virtual void ItemEnded(int item) { (void)item; }
    // After the last page (not called when the run was cancelled).
    virtual void Finish() {}
};

class TFileSink : public TOutputSink
{
public:
    TFileSink(const TSettingsFile& settings, TInputSet inputs) : settings_(settings), inputs_(std::move(inputs)) {}
    void Check(const QString& target, const TRunItem& item, const TWriteRules& rules) override;
    void Write(TPipelinePage& page, const QString& target, const TRunItem& item, const TWriteRules& rules) override;
    // Reads the item and writes it as PNG in one go (no step between):
    // rows are compressed while later rows are still being decoded.
    void Stream(const TRunItem& item, const QString& target, const TWriteRules& rules);
    const TInputSet& Inputs() const { return inputs_; }

private:
    const TSettingsFile& settings_;
    TInputSet inputs_;
};

// A volume step's analysis of one page kept from an earlier run: the run
// places its pages among these instead of analysing pages it does not make.
struct TKnownAnalysis {
    int item = -1;
    QString part;         // "" the page itself, "a", "b" the parts of a split
    std::size_t step = 0; // the volume step's index in the chain
    std::shared_ptr<const TPageAnalysis> analysis;
};

struct TRunOptions {
    int jobs = 1;    // pages at once; 0: one per core
    int threads = 0; // threads of each page's operations; 0: the cores shared among the jobs
    TPageLimits limits;
    // How pages of TIFF, PDF and archives are read; their pixels are held to
    // limits.maxPixels.
    TSourceOptions source;
    TWriteRules rules;
    // Looked at between pages and between the steps of a page; a page
    // stopped by it is not reached and nothing of it is written.
    const std::atomic<bool>* cancel = nullptr;
    // The items to make, by index (empty: every item).  The others are not
    // read: their analyses for the volume steps come from `known`, so one
    // page of a volume can be made alone, exactly as in a run of all.
    std::vector<int> only;
    std::vector<TKnownAnalysis> known;
    // Each analysis of a volume step as it is made (any thread, one call at
    // a time), for a caller that keeps them (a volume file).
    std::function<void(int item, const QString& part, std::size_t step, const TPageAnalysis&)> analysed;
    // Each item as it ends (failures included), one call at a time, on any
    // thread of the run.
    std::function<void(const TPageReport&)> pageDone;
    // On the calling thread, about four times a second and once at the end.
    std::function<void(int done, int total, int failed, double seconds)> progress;
};

// The pages that files and folders stand for: a page file as named; a TIFF,
// PDF or archive as its pages (formats/PageSource.h); a page name
// ("book.tif#3") as that page; a folder as its page files (".jpg", ".jpeg",
// ".png", ".bmp") and multi-page files (".tif", ".tiff", ".pdf", ".cbz",
// ".zip", ".cbr", ".rar", ".cb7", ".7z", ".cbt", ".tar") sorted by name
// ignoring case, each expanded so (subfolders not searched).  A name that is
// none of these, or a source that cannot be read (damaged or hostile: the
// reader's message names the cause), is added to failures.
std::vector<TRunItem> ExpandInputs(const QStringList& names, std::vector<TPageReport>& failures,
                                   const TSourceOptions& source = {});

// Runs steps over items.  The settings serve every page (read only, but for
// overrides a step makes).
TRunSummary RunPipeline(const TPipeline& steps, const std::vector<TRunItem>& items, TSettingsFile& settings,
                        TOutputNamer& namer, TOutputSink& sink, const TRunOptions& options);

// The suffixes of every page the steps may make of one page: "" and, after
// each step that splits, each earlier suffix followed by each of its parts.
QStringList PossibleSuffixes(const TPipeline& steps);
