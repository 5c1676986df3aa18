// The page operations as one library: each operation registers a parser that
// takes its arguments (in korvane-cli's syntax, "levels 230 30 130 S16") and
// binds them into a step that runs on a page.  korvane-cli, recipes and the
// window's batch all reach the operations through this registry, so an
// operation added here is at once an operation of the tool, of recipes and
// of the batch dialog.
//
// Each Ops*.cpp registers its operations with a static TOperationRegistrar,
// so adding an operation touches no shared list (the library is linked whole,
// see CMakeLists.txt).  Nothing here ends the process or writes to a
// terminal: operations raise exceptions, and what they have to say about a
// page goes into the page's record (notes, decisions, flags).
#pragma once

#include "image/VelDIB.h"
#include "settings/Settings.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// One decision an automatic step took for a page ("deskew", "angle", "0.41"),
// kept for the per-page report of a run.  value is JSON text (a number, true,
// false, or a quoted string).
struct TPageDecision {
    QString step, key, value;
};

// A decision a person gave for one step of one page, to be taken instead of
// the step's own ("deskew angle -0.8", "split-spread none", "normalize off"):
// what a page list changes when the automatic steps got a page wrong.  The
// words are those the step's operation accepts (TOperation::checkGiven);
// "off" switches any step off for the page.
struct TGivenDecision {
    QString step;      // the operation's name, as in the recipe
    QString part;      // "" the page as read; "a", "b" a part a split made ("ab" a part of a part)
    QStringList words; // "off", or the step's own form
    bool Off() const { return words.size() == 1 && words.front() == QLatin1String("off"); }
};
using TGivenDecisions = std::vector<TGivenDecision>;

// The page, its classification as the window keeps it, and what the steps
// said about it.
struct TPipelinePage {
    TVelDIB page;
    bool ColourPage = true;
    int BitsNeeded = 24;
    QString sourcePath; // the file the page came from
    // Which part of its source page this is: "" the page as read, "a", "b"
    // after a split (kept up to date by the run as parts are made).
    QString part;
    // What a person decided for this source page in place of the automatic
    // steps (null: nothing); see Given.
    std::shared_ptr<const TGivenDecisions> given;
    // An operation that makes two pages of one (the spread split) leaves the
    // first here and the second in `next`; the later operations run on both,
    // and each is written with its suffix ('a', 'b') before the extension.
    QChar partSuffix;
    std::vector<TPipelinePage> next;
    // Set by the e-reader operation with 16 grays: a PNG output is written
    // with 4-bit gray samples, as long as the page still holds only those 16
    // levels when it is saved.
    bool Gray4Png = false;
    // The resolution the source gives, in pixels per inch (0: it says
    // nothing): the layout's millimetres and a book's page size use it.
    double xDpi = 0, yDpi = 0;
    // The JPEG stream the page was decoded from, when the run keeps it (a
    // book stores it unchanged; the EXIF turn reads it for a page inside an
    // archive), and a fingerprint of the pixels it decoded to.
    std::shared_ptr<const std::vector<std::uint8_t>> jpeg;
    std::uint64_t jpegPixels = 0;
    // True while the page still holds exactly the pixels the kept JPEG
    // stream decodes to: no step changed them.
    bool JpegUnchanged() const;

    // The record of the page: notes for the person running the batch (one
    // line each, "autotrim: no dark border to cut"), the decisions of the
    // automatic steps, and flags ("low-confidence", ...) for the report.
    QStringList notes;
    std::vector<TPageDecision> decisions;
    QStringList flags;
    void Decide(const QString& step, const QString& key, const QString& jsonValue)
    {
        decisions.push_back({step, key, jsonValue});
    }
    void Flag(const QString& flag)
    {
        if (!flags.contains(flag))
            flags.append(flag);
    }
    // The decision given for step on this page: the one for its own part, or
    // else for the nearest page it was split from; null when none was given.
    const TGivenDecision* Given(const QString& step) const;
    // Takes the classification afresh after a step changed the pixels, so a
    // page that became gray or black and white is written as such.
    void Reclassify();
};

// A fingerprint of a page's size and pixels (64 bits, not cryptographic).
std::uint64_t PixelFingerprint(const TVelDIB& page);

// What operations may read while they run.  The settings are shared by every
// page of a run; an operation that changes one for later operations
// (showthrough's sampled limit) does so with an override, never on disk.
struct TOpContext {
    TSettingsFile& settings;
};

// Wrong arguments of an operation: what was expected and what was given.
class EUsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A page operation with its arguments bound.
using TPageOp = std::function<void(TPipelinePage&, TOpContext&)>;

// What a page's analysis leaves for the placing pass of a volume step.
struct TPageAnalysis {
    virtual ~TPageAnalysis() = default;
};

// A mistake in the written form of an analysis or of a given decision.
class EDecisionFormat : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A step that needs every page of the run before it places any (the layout
// of a volume: pass 1 finds each page's content box, pass 2 puts them all on
// one size).  The run calls Analyse on every page after the steps before this
// one, then Place on every page, in the run's page order, with the analyses
// of all pages (null where a page failed before the step).  Both may be
// called from several threads at once, each with its own page.
class TVolumeStep
{
public:
    virtual ~TVolumeStep() = default;
    virtual std::unique_ptr<TPageAnalysis> Analyse(const TPipelinePage& page, TOpContext& ctx) const = 0;
    virtual void Place(TPipelinePage& page, const TPageAnalysis& own, const std::vector<const TPageAnalysis*>& volume,
                       TOpContext& ctx) const = 0;
    // An analysis as words and back, exactly, so that a page of a volume can
    // be placed later among the analyses an earlier run kept (a volume file)
    // without analysing every page again.  Read throws EDecisionFormat for
    // words it does not take.  A step without a written form returns no
    // words, and its pages are always analysed afresh.
    virtual QStringList Write(const TPageAnalysis&) const { return {}; }
    virtual std::unique_ptr<TPageAnalysis> Read(const QStringList& words) const;
    // What Place does with each page, from the analyses alone: one entry per
    // analysis of volume, in its order, equal for two volumes exactly when
    // Place treats the page alike in both.  A change of one page's analysis
    // then makes again only the pages it moves.  Empty: the step cannot say,
    // and any change of an analysis may move every page.
    virtual std::vector<QStringList> Placements(const std::vector<const TPageAnalysis*>& volume) const
    {
        (void)volume;
        return {};
    }
};

// The size a step gives a page of the given size, known before any pixel is
// read, so that a run can refuse a page whose work would exceed a limit
// before it starts.  Unset: the step keeps the size or makes it smaller.
using TSizeRule = std::function<void(std::int64_t& width, std::int64_t& height)>;

// One step of a chain: a page operation or a volume step, with what the run
// must know of it beforehand.
struct TPipelineStep {
    TPipelineStep() = default;
    TPipelineStep(TPageOp o) : op(std::move(o)) {}
    TPipelineStep(TPageOp o, TSizeRule s) : op(std::move(o)), size(std::move(s)) {}
    explicit TPipelineStep(std::shared_ptr<const TVolumeStep> v) : volume(std::move(v)) {}

    QString name;                              // the operation, as written
    TPageOp op;                                // set for a page operation
    std::shared_ptr<const TVolumeStep> volume; // set for a volume step
    TSizeRule size;
    // The suffixes of the pages a step may make of one ("a", "b" for the
    // spread split), so every output name is known before a page is written.
    QStringList partSuffixes;
};
using TPipeline = std::vector<TPipelineStep>;

// Parses the operation's arguments from the front of args (removing what it
// takes) and returns the bound step; throws EUsageError on bad arguments.
using TStepParser = std::function<TPipelineStep(QStringList& args)>;

// Checks the words of a decision given for the operation (TGivenDecision,
// "off" excepted, which every step takes); throws EDecisionFormat saying
// what it takes.
using TGivenChecker = std::function<void(const QStringList& words)>;

// The registry's entry of one operation.
struct TOperation {
    QString name;
    // The name with its arguments, then a short description, as one line of
    // korvane-cli --help shows it ("levels WHITE BLACK GANMA S16|D16|256").
    QString usage;
    // The same for the window (Japanese); empty: the usage serves.
    QString hint;
    TStepParser parser;
    QStringList partSuffixes;
    // The decisions a person may give in its place (unset: only "off").
    TGivenChecker checkGiven;
    // Throws EDecisionFormat unless words is "off" or a form checkGiven takes.
    void CheckGiven(const QStringList& words) const;
    // Parses args as a step, name and suffixes filled in.
    TPipelineStep Parse(QStringList& args) const;
};

struct TOperationTraits {
    const char* hint = nullptr;    // Japanese hint for the batch dialog
    QStringList partSuffixes = {}; // see TPipelineStep
    TGivenChecker checkGiven = {}; // see TOperation
};

// The window's (Japanese) hint for an operation, null when none is written
// (OperationHints.cpp); a registration without its own hint takes this one.
const char* OperationHint(const char* name);

struct TOperationRegistrar {
    TOperationRegistrar(const char* name, const char* usage, TStepParser parser, TOperationTraits traits = {});
};

// Every operation registered, in registration order.
const std::vector<TOperation>& OperationRegistry();
const TOperation* FindOperation(const QString& name);

// Parses "OP ARGS [+ OP ARGS]..." from the front of args up to the first
// word that belongs to no operation; throws EUsageError.
TPipeline ParsePipeline(QStringList& args);

// Helpers for parsers.  They take the first argument; a missing or wrong one
// throws EUsageError naming what was expected.  "+" and "-o" are never taken
// as a word.  Every number lies within +-kMaxArgNumber: far beyond any page
// side, and small enough that sums and differences of two of them (the sides
// of a rectangle) cannot overflow.
constexpr int kMaxArgNumber = 1000000;
int TakeInt(QStringList& args, const char* what);
QString TakeWord(QStringList& args, const char* what);
bool NextIsInt(const QStringList& args);
// A finite number written in C's plain form ("-0.85", "1e-3"), read the same
// in every locale; throws EDecisionFormat naming what.
double ParseDecisionNumber(const QString& word, const char* what);
int ParseDecisionInt(const QString& word, const char* what);
// A number written so that ParseDecisionNumber gives the same double back.
QString DecisionNumber(double v);
// Parses "white", "black" or "RRGGBB" (hex, red first; "#RRGGBB" too) into a TColor.
TColor ParseColour(const QString& text);
// What the user wrote, in double quotes, for a message: control characters
// (escape sequences, NUL) shown as \xHH, so a message never drives the
// terminal and never ends early.
QString QuoteUserText(const QString& text);
std::string QuoteUserTextUtf8(const QString& text);
