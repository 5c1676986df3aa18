// The recipe parser shared by korvane-cli --recipe and the window's batch.
#include "pipeline/Recipe.h"

#include <gtest/gtest.h>

namespace
{

// Parses the text as a recipe file named vol1.recipe and returns the ERecipeError message, or "(no
// error)" when parsing succeeds, so each case is judged by its message alone.
std::string ErrorOf(const char* text)
{
    try {
        // A front end names its own commands, so a line naming one is told so.
        TRecipeOptions options;
        // Only "info" counts as a front-end command here; the "info page.png" case below needs
        // that to get "not a page operation".
        options.isCommand = [](const QString& name) { return name == QLatin1String("info"); };
        ParseRecipe(QString::fromUtf8(text), QStringLiteral("vol1.recipe"), options);
    } catch (const ERecipeError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

// Every mistake is named with the file, the line and what was expected.
TEST(Recipe, MistakesNameTheFileTheLineAndWhatWasExpected)
{
    const struct {
        const char* text;
        const char* prefix;
        const char* says;
    } cases[] = {
        {"grayscale\nlevls 230 30 130 S16\n", "vol1.recipe:2: ", "unknown operation \"levls\""},
        {"# comment\n\nlevels 230 30 130\n", "vol1.recipe:3: ", "levels: missing gray levels"},
        {"levels 230 30 130 S16 9\n", "vol1.recipe:1: ", "too many arguments, \"9\" is left over"},
        {"grayscale extra\n", "vol1.recipe:1: ", "\"extra\" is left over"},
        {"grayscale\r\nresize 1200 tall\r\n", "vol1.recipe:2: ", "got \"tall\""},
        {"levels 230 30 130 S17\n", "vol1.recipe:1: ", "S16, D16 or 256"},
        {"levels 30 230 130 S16\n", "vol1.recipe:1: ", "0 <= BLACK < WHITE <= 255"},
        {"grayscale + blackred\n", "vol1.recipe:1: ", "\"+\" is left over"},
        {"info page.png\n", "vol1.recipe:1: ", "not a page operation"},
        {"paint 0 0 9 9 \"white\n", "vol1.recipe:1: ", "closing \" is missing"},
        {"# nothing but comments\n\n", "vol1.recipe: ", "holds no operation"},
    };
    for (const auto& c : cases) {
        const std::string e = ErrorOf(c.text);
        // rfind from position 0 checks that the message starts with the prefix. Comment and blank
        // lines still count, so "levels" on the third line reports 3, and a recipe holding no
        // operation is named without a line number.
        EXPECT_EQ(e.rfind(c.prefix, 0), 0u) << c.text << " -> " << e;
        EXPECT_NE(e.find(c.says), std::string::npos) << c.text << " -> " << e;
    }
    // The usage of the operation is shown with a wrong argument.
    EXPECT_NE(ErrorOf("levels 1\n").find("levels WHITE BLACK GANMA S16|D16|256"), std::string::npos);
}

TEST(Recipe, CommentsBlankLinesQuotesAndLineEndsAreRead)
{
    const TRecipe r = ParseRecipe(QString::fromUtf8("\xEF\xBB\xBFgrayscale   # to gray first\r\n"
                                                    "\n"
                                                    "   # a whole comment line\n"
                                                    "levels 230 30 130 D16\n"
                                                    "paint 0 0 10 10 \"white\"\n"
                                                    "resize 1200 1697 --method 1"),
                                  QStringLiteral("r"));
    ASSERT_EQ(r.steps.size(), 4u);
    EXPECT_EQ(r.steps[0].name, QStringLiteral("grayscale"));
    EXPECT_EQ(r.steps[1].line, 4);
    EXPECT_EQ(r.steps[1].args, (QStringList{"230", "30", "130", "D16"}));
    // The surrounding quotes are not kept in the argument.
    EXPECT_EQ(r.steps[2].args.last(), QStringLiteral("white"));
    EXPECT_EQ(r.steps[3].line, 6);
    EXPECT_EQ(r.Steps().size(), 4u);
    for (const TRecipeStep& s : r.steps)
        EXPECT_TRUE(bool(s.step.op));
}

TEST(Recipe, JoinedWordsSplitBackToTheSameWords)
{
    const QStringList cases[] = {
        {"levels", "230", "30", "130", "S16"},
        {"text", "two words", "a \"quoted\" one", "back\\slash", "#hash", ""},
    };
    // JoinRecipeLine has to quote whatever SplitRecipeLine would otherwise split or drop: spaces,
    // quotes, backslashes, a leading hash and an empty word.
    for (const QStringList& words : cases)
        EXPECT_EQ(SplitRecipeLine(JoinRecipeLine(words)), words) << JoinRecipeLine(words).toStdString();
}
