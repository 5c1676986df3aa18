// korvane-cli: page operations for batch work without the window.
//
//   korvane-cli [--set KEY=VALUE]... OP [ARGS] [+ OP [ARGS]]... IN OUT
//   korvane-cli [--set KEY=VALUE]... OP [ARGS] [+ OP [ARGS]]... IN... -o OUTDIR
//   korvane-cli [--set KEY=VALUE]... COMMAND ARGS...      (info, convert, split, glue ...)
//
// Page operations chain with "+" and run in order on every input; inputs may
// be files or folders (their image files).  The output kind follows OUT's
// extension (with -o: the input's name in OUTDIR), written with "PngOpt",
// "JpgOpt" and the page's classification exactly as the window's save does.
//
// Settings: the tool reads the "korvane.ini" the program uses (beside the
// executable, or the per-user fallback, see AppPaths.h; "--ini FILE" names
// another) and never writes it.  Keys that are missing or empty read as their
// defaults, as they do in the program after its start-up; "--set" overrides a
// key for the run.
//
// Outputs never replace an input of the run (links resolved): such an output
// is refused, unless "--in-place" is given and it is its own input, which is
// then replaced with the old file kept as OUT.bak, as the window keeps one.
//
// Failures: each failing file is reported on stderr as "FILE: message" (one
// whole line, written at once, so lines of jobs running side by side never
// mix) and the tool goes on with the next one.  Exit code 0 when everything
// worked, 1 when a file failed, 2 for wrong arguments.
//
// Batches: "--recipe FILE" takes the operations from a recipe (Recipe.h);
// "--jobs N" treats N files at once, each job's operations on fewer threads;
// every page starts the diffused 16-level mode's generator afresh at seed 0,
// so a page's pixels depend neither on the other pages nor on the jobs.
//
// Each Cmd*.cpp file registers its operations with a static TCliRegistrar, so
// adding an operation touches no shared list.
#pragma once

#include "image/VelDIB.h"
#include "settings/Settings.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

// The page and its classification, as the window keeps them.
struct TCliPage {
    TVelDIB page;
    bool ColourPage = true;
    int BitsNeeded = 24;
    QString sourcePath; // the file the page came from
    // An operation that makes two pages of one (the spread split) leaves the
    // first here and the second in `next`; the later operations run on both,
    // and each is written with its suffix ('a', 'b') before the extension.
    QChar partSuffix;
    std::vector<TCliPage> next;
    // Set by the e-reader operation with 16 grays: a PNG output is written
    // with 4-bit gray samples, as long as the page still holds only those 16
    // levels when it is saved.
    bool Gray4Png = false;
};

struct TCliContext {
    TSettingsFile& settings;
    int jobs = 0;          // files treated at once; 0: one per core
    int threads = 0;       // threads of each job's operations; 0: the cores shared among the jobs
    bool progress = false; // the self-updating progress line and the summary on stderr
    QString kind;          // with -o: "png", "jpg" or "bmp" replaces the input's extension
    // "--in-place": an output may be its own input; the old file is kept as
    // OUT.bak.  Without it such an output is refused.
    bool inPlace = false;
};

// Raised for wrong arguments; main prints the message and the usage.
class ECliUsage : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A page operation with its arguments already parsed.
using TCliPageOp = std::function<void(TCliPage&, TCliContext&)>;
// Parses the operation's arguments from the front of args (removing what it
// takes) and returns the bound operation; throws ECliUsage on bad arguments.
using TCliPageOpParser = std::function<TCliPageOp(QStringList& args)>;
// A whole command with its own handling of files; returns the exit code.
using TCliCommand = std::function<int(const QStringList& args, TCliContext&)>;

// usage: the name with its arguments, then a short description, as one line
// of --help shows it ("info FILE...   one JSON line per file ...").
struct TCliRegistrar {
    TCliRegistrar(const char* name, const char* usage, TCliPageOpParser parser);
    TCliRegistrar(const char* name, const char* usage, TCliCommand command);
};

// Everything registered, in registration order: exactly one of parser and
// command is set.
struct TCliEntry {
    QString name;
    QString usage;
    TCliPageOpParser parser;
    TCliCommand command;
};
const std::vector<TCliEntry>& CliRegistry();
const TCliEntry* CliFind(const QString& name);

// Runs the operations on every input of "IN OUT" or "IN... -o OUTDIR" (the
// arguments after the pipeline) and writes each result; returns the exit code.
int CliRunPipeline(const std::vector<TCliPageOp>& ops, const QStringList& fileArgs, TCliContext& ctx);
// The image files that files and folders stand for: a file as named, a folder
// as its ".jpg", ".jpeg", ".png" and ".bmp" files sorted by name ignoring
// case (subfolders not searched).  Items that do not exist are reported and
// counted in failures.
QStringList CliExpandInputs(const QStringList& items, int& failures);
// "FILE: message" on stderr, as one line written at once (any progress line
// is cleared first).
void CliReportError(const QString& file, const QString& message);
// Runs work; an exception is reported as "FILE: message" and gives false.
bool CliTryFile(const QString& file, const std::function<void()>& work);

// The input files of one run, known by their identity (device and inode), so
// that links and other spellings of a name are seen through.
class TCliInputs
{
public:
    explicit TCliInputs(const QStringList& paths);
    bool Contains(const QString& path) const;

private:
    std::vector<std::pair<unsigned long long, unsigned long long>> ids_;
};
// Throws std::runtime_error when out is one of the run's inputs: always when it
// is another input (it would be lost before being read), and without
// ctx.inPlace when it is `in` itself.  Called before any work on `in`.
void CliCheckOutput(const QString& in, const QString& out, const TCliInputs& inputs, const TCliContext& ctx);
// CliSavePage for an output that CliCheckOutput accepted: when out is `in`
// itself (in place), the old file is first kept as out + ".bak" (hard-linked
// or copied, so the input is never missing); an existing ".bak" is never
// replaced, the page is not written then.
void CliWriteOutput(TCliPage& page, const QString& in, const QString& out, TCliContext& ctx);

// The commands that print one JSON line per page file (info, skew): loads
// each page the items stand for and prints {"file":...} with what fields
// returns inside the braces (",\"key\":value" pairs); a failing file is
// named on stderr.  Returns the exit code; command names the command in a
// usage error.
int CliPrintPageLines(const QStringList& items, const char* command,
                      const std::function<QString(const TCliPage&)>& fields);
// s as a JSON string, quotes included.
QString CliJsonString(const QString& s);

// Helpers for parsers and commands.  They take the first argument; a missing
// or wrong one throws ECliUsage naming what was expected.  "+" and "-o" are
// never taken as a word.
// Every number of the command line lies within +-kCliMaxNumber: far beyond
// any page side, and small enough that sums and differences of two of them
// (the sides of a rectangle) cannot overflow.
constexpr int kCliMaxNumber = 1000000;
int CliTakeInt(QStringList& args, const char* what); // throws ECliUsage
QString CliTakeWord(QStringList& args, const char* what);
bool CliNextIsInt(const QStringList& args);
// Parses "white", "black" or "RRGGBB" (hex, red first) into a TColor.
TColor CliParseColour(const QString& text);
// Reads a page file and classifies it (24-bit, ColourPage, BitsNeeded).  As
// the window does, a file not named as JPEG or PNG must be a BMP of 4, 8 or
// 24 bits.  Throws std::runtime_error with the reader's message.
TCliPage CliLoadPage(const QString& path);
// Writes the page by OUT's extension with the settings and its classification:
// ".png" PNG level "PngOpt", ".jpg"/".jpeg" JPEG quality "JpgOpt" (both gray
// for a black-and-white page), ".bmp" at the depth BitsNeeded names.  Any
// other extension is refused.
void CliSavePage(TCliPage& page, const QString& path, TCliContext& ctx);
