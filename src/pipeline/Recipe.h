// Recipes: a chain of page operations kept in a plain UTF-8 text file, one
// operation per line in exactly the syntax of korvane-cli ("levels 230 30 130
// S16", "resize 1200 1697 --method 1"); blank lines are allowed, and a word
// beginning with "#" starts a comment that runs to the end of the line,
// except a colour written "#RRGGBB".  A word holding blanks is written in
// double quotes, with \" for a quote and a doubled backslash for a backslash
// inside.  korvane-cli --recipe and the window's batch both read recipes
// here, and every line goes through the parser its operation registered, so
// an operation added to the registry is at once available in recipes.
#pragma once

#include "pipeline/Operation.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>
#include <vector>

// A mistake in a recipe: "FILE:LINE: what was expected".
class ERecipeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct TRecipeStep {
    int line = 0;       // 1-based line of the recipe text
    QString name;       // the operation
    QStringList args;   // its arguments as written
    TPipelineStep step; // bound by the operation's parser
};

struct TRecipe {
    QString name; // the file name errors are reported with
    std::vector<TRecipeStep> steps;
    TPipeline Steps() const;
};

// What a front end adds to the parsing: which names are its own commands
// (korvane-cli's info, convert, ...), so a line naming one is told so.
struct TRecipeOptions {
    std::function<bool(const QString&)> isCommand;
};

// Parses a whole recipe; name is the file name its errors carry.  Throws
// ERecipeError at the first mistake, and for a recipe without an operation.
TRecipe ParseRecipe(const QString& text, const QString& name, const TRecipeOptions& options = {});
// Reads and parses a recipe file (UTF-8); a file that cannot be read is an
// ERecipeError too.
TRecipe LoadRecipe(const QString& path, const TRecipeOptions& options = {});

// The words of one line, comment removed; throws ERecipeError (without the
// file and line, which the caller adds) on an unclosed quote.
QStringList SplitRecipeLine(const QString& line);
// One line as a recipe file holds it: words joined by blanks, quoted where
// needed, so that SplitRecipeLine gives the same words back.
QString JoinRecipeLine(const QStringList& words);
