#include "pipeline/BookRecipe.h"

#include "pipeline/Recipe.h"

QStringList BookRecipeLines(const TBookRecipeOptions& a)
{
    QStringList r;
    // Paper to white first, before anything paints or fills: normalize reads
    // the scan's own paper up to the surround (a white fill or a whitened
    // surround in the corners misleads its paper map), and what later steps
    // fill with white then matches the paper.
    r << QStringLiteral("normalize");
    r << QStringLiteral("border cut");
    // A spread scanned as one is turned as one: straightened whole, its
    // gutter stands upright for the split.  Bicubic and white are written
    // out, so the recipe makes the same pages whatever the settings of the
    // machine it runs on.
    r << QStringLiteral("deskew auto --method 1 --bg white");
    r << (a.rtl ? QStringLiteral("split-spread --rtl") : QStringLiteral("split-spread"));
    // Each page flattened on its own: a spread's two pages curve apart at
    // the gutter.  A flat page, or one with nothing straight to go by, is
    // left as it is, and the report says which.
    r << QStringLiteral("dewarp --method 1 --bg white");
    // Once more on each page: the gutter's shadow now runs to the page's
    // edge, where normalize lifts it.
    r << QStringLiteral("normalize");
    r << QStringLiteral("mode ") + a.mode;
    r << QStringLiteral("despeckle");
    QStringList layout{QStringLiteral("layout"),
                       QStringLiteral("--margins"),
                       a.margins,
                       QStringLiteral("--size"),
                       a.size,
                       QStringLiteral("--align"),
                       a.align};
    if (a.rtl)
        layout << QStringLiteral("--rtl");
    layout << QStringLiteral("--fill") << QStringLiteral("white");
    r << JoinRecipeLine(layout);
    return r;
}

bool RecipeReadsRightToLeft(const QStringList& recipeLines)
{
    for (const QString& line : recipeLines) {
        try {
            if (SplitRecipeLine(line).contains(QStringLiteral("--rtl")))
                return true;
        } catch (const ERecipeError&) {
        }
    }
    return false;
}
