/*
 * Checks the command-line helpers that read a colour and take an integer or a word off the front
 * of an argument list, including what each refuses and that a refused argument stays in the list.
 */
#include "pipeline/Operation.h"

#include <gtest/gtest.h>

TEST(CliHelpers, ParseColoursByNameOrRedGreenBlueHex)
{
    EXPECT_EQ(ParseColour(QStringLiteral("white")), clWhite);
    EXPECT_EQ(ParseColour(QStringLiteral("Black")), clBlack);
    EXPECT_EQ(ParseColour(QStringLiteral("FF0000")), RGBColor(255, 0, 0));
    EXPECT_EQ(ParseColour(QStringLiteral("#00ff80")), RGBColor(0, 255, 128));
    for (const char* bad : {"red", "12345", "1234567", "GG0000", "", "#"})
        EXPECT_THROW(ParseColour(QString::fromUtf8(bad)), EUsageError) << bad;
}

TEST(CliHelpers, TakeArgumentsOnlyWhenTheyFit)
{
    QStringList args{QStringLiteral("-5"), QStringLiteral("in.png")};
    EXPECT_TRUE(NextIsInt(args));
    EXPECT_EQ(TakeInt(args, "an angle"), -5);
    EXPECT_FALSE(NextIsInt(args));
    EXPECT_THROW(TakeInt(args, "a width"), EUsageError);
    EXPECT_EQ(args, QStringList{QStringLiteral("in.png")}); // nothing taken on failure
    EXPECT_EQ(TakeWord(args, "a name"), QStringLiteral("in.png"));
    EXPECT_THROW(TakeInt(args, "a width"), EUsageError);
    EXPECT_THROW(TakeWord(args, "a name"), EUsageError);

    // A "+" or an option such as "-o" is refused as a word and left in place, though "-5" above
    // was taken as an integer.
    for (const char* stop : {"+", "-o"}) {
        QStringList rest{QString::fromUtf8(stop)};
        EXPECT_THROW(TakeWord(rest, "a name"), EUsageError) << stop;
        EXPECT_EQ(rest.size(), 1);
    }
}
