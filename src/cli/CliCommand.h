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
// Failures: each failing file is reported on stderr as "FILE: message" and
// the tool goes on with the next one.  Exit code 0 when everything worked,
// 1 when a file failed, 2 for wrong arguments.
//
// Each Cmd*.cpp file registers its operations with a static TCliRegistrar, so
// adding an operation touches no shared list.
#pragma once

#include "settings/Settings.h"
#include "image/VelDIB.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>
#include <vector>

// The page and its classification, as the window keeps them.
struct TCliPage {
    TVelDIB page;
    bool ColourPage = true;
    int BitsNeeded = 24;
    QString sourcePath;  // the file the page came from
    // Set by the e-reader operation with 16 grays: a PNG output is written
    // with 4-bit gray samples, as long as the page still holds only those 16
    // levels when it is saved.
    bool Gray4Png = false;
};

struct TCliContext {
    TSettingsFile& settings;
};

// Raised for wrong arguments; main prints the message and the usage.
class ECliUsage : public std::runtime_error {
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
// "FILE: message" on stderr.
void CliReportError(const QString& file, const QString& message);

// Helpers for parsers and commands.  They take the first argument; a missing
// or wrong one throws ECliUsage naming what was expected.  "+" and "-o" are
// never taken as a word.
int CliTakeInt(QStringList& args, const char* what);   // throws ECliUsage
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
