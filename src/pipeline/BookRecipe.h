// The recipe of a finished book: the order of steps that works on turned
// spreads on a dark surround.  korvane-cli book runs it, and the window's
// page list starts a new volume with it, so both make the same pages.
#pragma once

#include <QString>
#include <QStringList>

struct TBookRecipeOptions {
    bool rtl = false;                         // right to left: the spread's right page first
    QString mode = QStringLiteral("mixed");   // gray, bw, mixed or colour
    QString margins = QStringLiteral("10");   // millimetres round the content block
    QString size = QStringLiteral("match");   // match or WxH
    QString align = QStringLiteral("center"); // center or top
};

// The recipe's lines, as a recipe file holds them.  The words are not
// checked here: ParseRecipe refuses a wrong margin or size.
QStringList BookRecipeLines(const TBookRecipeOptions& options);

// True when the recipe reads right to left (a step of it takes --rtl).
bool RecipeReadsRightToLeft(const QStringList& recipeLines);
