// korvane-cli: page operations for batch work without the window.
//
//   korvane-cli [OPTIONS] OP [ARGS] [+ OP [ARGS]]... IN OUT
//   korvane-cli [OPTIONS] OP [ARGS] [+ OP [ARGS]]... IN... -o OUTDIR
//   korvane-cli [OPTIONS] COMMAND ARGS...      (info, convert, split, glue ...)
//
// The tool is argument parsing over the pipeline library (src/pipeline): the
// page operations, recipes and the run of a chain over many files live
// there; this folder holds the options, the commands with their own file
// handling (info, skew, convert, split, glue, text), and what the terminal
// shows (one stderr line per failed file, the progress line, the summary).
//
// Settings: the tool reads the "korvane.ini" the program uses (beside the
// executable, or the per-user fallback, see AppPaths.h; "--ini FILE" names
// another) and never writes it.  Keys that are missing or empty read as their
// defaults; "--set" overrides a key for the run.
//
// Failures: each failing file is reported on stderr as "FILE: message" (one
// whole line, written at once, so lines of jobs running side by side never
// mix) and the tool goes on with the next one.  Exit code 0 when everything
// worked, 1 when a file failed, 2 for wrong arguments.
#pragma once

#include "formats/PageSource.h"
#include "image/ImageFiles.h"
#include "pipeline/Operation.h"
#include "pipeline/PageFiles.h"
#include "pipeline/SafeWrite.h"
#include "settings/Settings.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

struct TCliContext {
    TSettingsFile& settings;
    int jobs = 0;          // files treated at once; 0: one per core
    int threads = 0;       // threads of each job's operations; 0: the cores shared among the jobs
    bool progress = false; // the self-updating progress line and the summary on stderr
    bool quiet = false;    // "--quiet": nothing on stderr but failures
    QString kind;          // with -o: "png", "jpg" or "bmp" replaces the input's extension
    // "--in-place": an output may be its own input; the old file is kept as
    // OUT.bak.  Without it such an output is refused.
    bool inPlace = false;
    // "--overwrite": an existing output (not an input) is replaced; without
    // it, refused.
    bool overwrite = false;
    TPageLimits limits;
    // "--report FILE": the run's report as JSON (pipeline/Report.h).
    QString report;
    // "--volume-out FILE": the run kept as a volume file (pipeline/Volume.h).
    QString volumeOut;
    // "--numbered": outputs named by their input's place in the run (0001,
    // 0002a, 0002b, ...), so they sort in reading order.
    bool numbered = false;
    // The lines of the chain being run, as a recipe holds them (for the
    // report and the volume file).
    QStringList recipe;
    // How pages of TIFF, PDF and archives are read ("--dpi", "--max-pixels").
    TSourceOptions source;
    // A book output (-o BOOK.cbz|.epub|.pdf|.tif): "--title", "--rtl",
    // "--png-filter".  bookOptionGiven: one of them was written, so an
    // output that is no book is a mistake.
    QString title;
    bool rtl = false;
    TPngFilter pngFilter = TPngFilter::Adaptive;
    bool bookOptionGiven = false;
    TWriteRules Rules() const
    {
        TWriteRules r;
        r.existing = overwrite ? TExisting::Replace : TExisting::Refuse;
        r.inPlace = inPlace;
        return r;
    }
};

// A whole command with its own handling of files; returns the exit code.
// Throws EUsageError for wrong arguments.
using TCliCommand = std::function<int(const QStringList& args, TCliContext&)>;

// usage: the name with its arguments, then a short description, as one line
// of --help shows it ("info FILE...   one JSON line per file ...").
struct TCliCommandRegistrar {
    TCliCommandRegistrar(const char* name, const char* usage, TCliCommand command);
};
struct TCliCommandEntry {
    QString name;
    QString usage;
    TCliCommand command;
};
const std::vector<TCliCommandEntry>& CliCommands();
const TCliCommandEntry* CliFindCommand(const QString& name);

// Runs the steps on every input of "IN OUT", "IN... -o OUTDIR" or
// "IN... -o BOOK" (the arguments after the chain) and writes each result,
// or every page in order into the book; returns the exit code.
int CliRunPipeline(const TPipeline& steps, const QStringList& fileArgs, TCliContext& ctx);
// Takes the options that stand after the operations ("--rtl" of a book)
// out of args into ctx.
void CliTakeAfterChainOptions(QStringList& args, TCliContext& ctx);
// Makes the pages of a volume file (all, or those pages names: "3,5-7") in
// the folder of "-o OUTDIR" (fileArgs); returns the exit code.  A volume
// file that cannot be read is reported with exit code 2.
int CliRunVolume(const QString& volumePath, const QString& pages, const QStringList& fileArgs, TCliContext& ctx);
// The recipe lines of a chain written as korvane-cli's words ("levels 230 30
// 130 S16 + despeckle"): one line per operation.
QStringList CliChainLines(const QStringList& chainWords);
// "FILE: message" on stderr, as one line written at once (any progress line
// is cleared first).
void CliReportError(const QString& file, const QString& message);
// A note of an operation on stderr, as one line.
void CliNote(const QString& text);
// Runs work; an exception is reported as "FILE: message" and gives false.
bool CliTryFile(const QString& file, const std::function<void()>& work);

// The commands that print one JSON line per page file (info, skew): loads
// each page the items stand for and prints {"file":...} with what fields
// returns inside the braces (",\"key\":value" pairs); a failing file is
// named on stderr.  Returns the exit code; command names the command in a
// usage error.
int CliPrintPageLines(const QStringList& items, const char* command,
                      const std::function<QString(const TPipelinePage&)>& fields);

// For the whole commands: refuses out before any work (see SafeWrite.h), and
// writes page to it by the run's rules, the kind by its extension.
void CliCheckOutput(const QString& in, const QString& out, const TInputSet& inputs, const TCliContext& ctx);
void CliWriteOutput(TPipelinePage& page, const QString& in, const QString& out, const TInputSet& inputs,
                    TCliContext& ctx);

// The help: options, operations and commands from one table, printed as
// --help text or as the sections of the manual page, so the two cannot
// drift apart.
void CliPrintHelp(std::FILE* to);
void CliPrintManual(std::FILE* to, const QString& version);
