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
// Each Cmd*.cpp file registers its operations with a static TCliRegistrar, so
// adding an operation touches no shared list.
#pragma once

#include "app/settings/Settings.h"
#include "image/VelDIB.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

// The page and its classification, as the window keeps them.
struct TCliPage {
    TVelDIB page;
    bool ColourPage = true;
    int BitsNeeded = 24;
    QString sourcePath;  // the file the page came from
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

struct TCliRegistrar {
    TCliRegistrar(const char* name, const char* usage, TCliPageOpParser parser);
    TCliRegistrar(const char* name, const char* usage, TCliCommand command);
};

// Helpers for parsers and commands.
int CliTakeInt(QStringList& args, const char* what);   // throws ECliUsage
QString CliTakeWord(QStringList& args, const char* what);
bool CliNextIsInt(const QStringList& args);
// Parses "white", "black" or "RRGGBB" (hex, red first) into a TColor.
TColor CliParseColour(const QString& text);
// Reads a page file and classifies it (24-bit, ColourPage, BitsNeeded).
TCliPage CliLoadPage(const QString& path);
// Writes the page by OUT's extension with the settings and its classification.
void CliSavePage(TCliPage& page, const QString& path, TCliContext& ctx);
