// A volume: the recipe of a book, its scans in reading order and what a
// person decided for each page in place of the automatic steps, kept as one
// readable UTF-8 text file beside the scans (NAME.korvane; the format is
// written down in docs/volume-file.md).  The outputs are made from the
// untouched scans whenever a decision changes: by korvane-cli --volume, or
// by the window's page list through the calls below.
//
// Besides the decisions given, the file keeps what the last run found, in
// two kinds of lines:
//   - the analyses of the volume steps ("found": each page's content box
//     for layout), so one page can be made again alone, among the kept
//     analyses of the others, exactly as a run of all pages makes it (also
//     one page per process through GNU parallel);
//   - what every automatic step decided and the flags ("seen", "flags"), for
//     a person to read; these are never used to make a page.
// The analyses are tied to the recipe they were made with: when the recipe
// changes they are dropped, and all pages must be made again before one can
// be made alone.
//
// The calls are plain values and functions: a TVolume can be copied to a
// worker thread, RunVolume made there (with a cancel flag looked at between
// the steps of a page), and its result taken back into the volume on the
// thread that owns it (TakeRun).
#pragma once

#include "pipeline/Recipe.h"
#include "pipeline/Run.h"

#include <QString>
#include <QStringList>
#include <map>
#include <stdexcept>
#include <vector>

// What is wrong with a volume file, for a front end that explains it in
// its own words.
enum class TVolumeFault {
    Other,      // not about the file (a page it names, a run it cannot make)
    Unreadable, // missing, not a regular file, too large, or unreadable
    NotVolume,  // no volume file at all
    Damaged,    // a volume file with a line that makes no sense
    Older,      // written in a format older than this program reads
    Newer,      // written in a format newer than this program reads
};

// A volume file that cannot be read: damaged, of another version, or naming
// what does not exist.  The message names the file and the line.
class EVolumeError : public std::runtime_error
{
public:
    explicit EVolumeError(const std::string& what, TVolumeFault fault = TVolumeFault::Other, int line = 0)
        : std::runtime_error(what), fault(fault), line(line)
    {
    }
    TVolumeFault fault;
    int line; // 1-based; 0 when about the whole file
};

// The format version this program writes, and the oldest it reads.
inline constexpr int kVolumeFormatVersion = 1;
inline constexpr int kOldestVolumeFormatVersion = 1;

// A line of what a step decided or found for one page (or part).
struct TVolumeLine {
    QString part;      // "" the page itself; "a", "b" the parts of a split
    QString step;      // the operation ("layout", "deskew", ...)
    QStringList words; // "found": the step's written analysis; "seen": KEY=VALUE words
};

struct TVolumePage {
    // As the file holds it: relative to the volume file's folder, or
    // absolute; a page of a TIFF, PDF or archive by its page name
    // ("book.tif#3", "vol.cbz#ch1/p002.jpg").
    QString source;
    TGivenDecisions given; // what a person decided for it
    // What the last run found.  analysed: the page went through the
    // analysis passes of the last run with this recipe (found holds its
    // analyses, none when it failed or the step is off for it).
    bool analysed = false;
    std::vector<TVolumeLine> found;
    std::vector<TVolumeLine> seen;
    std::vector<TVolumeLine> flags; // the flags of a part: its first in step, the others in words
};

// What a run of some pages of a volume found, to be taken back into it.
struct TVolumeRun {
    TRunSummary summary;
    std::vector<int> pages; // the pages made (indexes into TVolume::pages)
    // Per page made: the analyses of the volume steps, and whether they
    // differ from those the volume held (then the plan of the volume may
    // have changed, and the other pages may need making again).
    std::map<int, std::vector<TVolumeLine>> found;
    std::vector<int> analysesChanged;
    // The recipe's fingerprint the run used.
    QString fingerprint;
};

class TVolume
{
public:
    // The folder relative sources are read from (the volume file's).
    QString folder;
    QStringList recipe; // the recipe's lines, as a recipe file holds them
    std::vector<TVolumePage> pages;
    // The fingerprint of the recipe the kept analyses were made with (empty:
    // none kept).
    QString madeWith;

    // A new volume of sources (paths as given) and a recipe, to be kept in a
    // file in folder.  Sources inside folder are kept relative to it.
    static TVolume Make(const QStringList& recipeLines, const QStringList& sources, const QString& folder);

    // Reads a volume file; throws EVolumeError with the file, the line and
    // what is wrong.  Every decision and analysis is checked against the
    // recipe's operations, so a volume that loads can be run.
    static TVolume Load(const QString& path);
    static TVolume Parse(const QString& text, const QString& name, const QString& folder);
    // The file's text, and writing it atomically (a temporary file beside it,
    // then put in place; a link or device refused).  Save throws
    // std::runtime_error.
    QString Text() const;
    void Save(const QString& path) const;

    // The recipe parsed; throws EVolumeError.
    TRecipe Recipe() const;
    QString Fingerprint() const;
    // The pages as run items: the sources' paths and the decisions given.
    std::vector<TRunItem> Items() const;
    QString SourcePath(int page) const;

    // Sets a decision for a page (replacing the one for the same step and
    // part); throws EDecisionFormat for words the step does not take, or a
    // step the recipe does not have.
    void SetDecision(int page, const TGivenDecision& decision);
    // Removes it: the step decides by itself again.  False when none was set.
    bool ClearDecision(int page, const QString& step, const QString& part);

    // Takes what a run found (analyses, decisions seen, flags) into the
    // pages it made.
    void TakeRun(const TVolumeRun& run);
};

// Makes the pages of the volume (empty: all) through namer and sink.  When
// only some are made and the recipe has a volume step, the others' kept
// analyses are used and must be there (else EVolumeError, before any work).
// Any thread; options.cancel stops between pages and steps.
TVolumeRun RunVolume(const TVolume& volume, const std::vector<int>& pages, TSettingsFile& settings, TOutputNamer& namer,
                     TOutputSink& sink, TRunOptions options);

// The volume steps of a chain by the name a volume file gives them: the
// step's name, with "#2", "#3" for a later step of the same name.
std::map<QString, std::size_t> VolumeStepNames(const TPipeline& steps);

// "3,5-7" (1-based, as a person counts) as page indexes; throws
// EVolumeError for a number outside 1..count or a malformed list.
std::vector<int> ParsePageList(const QString& text, int count);
