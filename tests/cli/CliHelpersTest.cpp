/*
 * Checks the command line's argument helpers: parsing a colour, and taking an integer or a word
 * off the front of an argument list, with each failure thrown as ECliUsage.
 */
#include "cli/CliCommand.h"

#include <gtest/gtest.h>

TEST(CliHelpers, ParseColoursByNameOrRedGreenBlueHex)
{
    EXPECT_EQ(CliParseColour(QStringLiteral("white")), clWhite);
    EXPECT_EQ(CliParseColour(QStringLiteral("Black")), clBlack);
    // Six hex digits read as red, green, blue, with or without a leading '#': "#00ff80" gives 0,
    // 255, 128.
    EXPECT_EQ(CliParseColour(QStringLiteral("FF0000")), RGBColor(255, 0, 0));
    EXPECT_EQ(CliParseColour(QStringLiteral("#00ff80")), RGBColor(0, 255, 128));
    for (const char* bad : {"red", "12345", "1234567", "GG0000", "", "#"})
        EXPECT_THROW(CliParseColour(QString::fromUtf8(bad)), ECliUsage) << bad;
}

TEST(CliHelpers, TakeArgumentsOnlyWhenTheyFit)
{
    QStringList args{QStringLiteral("-5"), QStringLiteral("in.png")};
    EXPECT_TRUE(CliNextIsInt(args));
    EXPECT_EQ(CliTakeInt(args, "an angle"), -5);
    EXPECT_FALSE(CliNextIsInt(args));
    // "in.png" is not an integer, so the throw leaves it in the list for CliTakeWord.
    EXPECT_THROW(CliTakeInt(args, "a width"), ECliUsage);
    EXPECT_EQ(args, QStringList{QStringLiteral("in.png")}); // nothing taken on failure
    EXPECT_EQ(CliTakeWord(args, "a name"), QStringLiteral("in.png"));
    EXPECT_THROW(CliTakeInt(args, "a width"), ECliUsage);
    EXPECT_THROW(CliTakeWord(args, "a name"), ECliUsage);

    // "+" and "-o" are never taken as a name, and they stay in the list.
    for (const char* stop : {"+", "-o"}) {
        QStringList rest{QString::fromUtf8(stop)};
        EXPECT_THROW(CliTakeWord(rest, "a name"), ECliUsage) << stop;
        EXPECT_EQ(rest.size(), 1);
    }
}
