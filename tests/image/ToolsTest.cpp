/*
 * Checks the text, fixed-point and geometry helpers against tables of inputs and expected results,
 * each table checked in a loop whose failure message names the input. Text is split only at CR LF
 * pairs and lines are picked by a 1-based index. Fixed point uses 256 units per 1.0, and
 * conversion, multiplication and the integer part all cut toward zero. Line angles are in degrees,
 * measured with y growing downward.
 */
#include "image/Tools.h"

#include <gtest/gtest.h>

TEST(Tools, CountsAndPicksCrLfLines)
{
    const struct {
        const char* text;
        int count;
        const char* line2;
    } cases[] = {
        {"", 1, ""},
        {"one", 1, ""},
        {"one\r\ntwo", 2, "two"},
        {"one\r\ntwo\r\n", 3, "two"}, // a trailing CR LF adds an empty last line
        {"one\ntwo", 1, ""},          // LF alone does not end a line
        {"one\r\n\r\nthree", 3, ""},
        {"a=b\r\nc=d\re\r\nf", 3, "c=d\re"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // An empty text still counts as one (empty) line, and a lone CR or LF stays inside its
        // line.
        EXPECT_EQ(LineCount(text), c.count) << c.text;
        EXPECT_EQ(NthLine(text, 2), QString::fromUtf8(c.line2)) << c.text;
    }
    const QString text = QStringLiteral("first\r\nsecond\r\nthird");
    EXPECT_EQ(NthLine(text, 1), QStringLiteral("first"));
    EXPECT_EQ(NthLine(text, 3), QStringLiteral("third"));
    // Indexes are 1-based: 0 and any index past the last line give an empty string rather than
    // failing.
    EXPECT_EQ(NthLine(text, 4), QString());
    EXPECT_EQ(NthLine(text, 0), QString());
    // The value is beyond 32 bits, so IntToStr must format the full 64-bit range.
    EXPECT_EQ(IntToStr(-1234567890123LL), QStringLiteral("-1234567890123"));
}

TEST(Tools, FixedPointCutsTowardZero)
{
    const struct {
        float v;
        std::int32_t fix;
    } fixes[] = {
        {0.0f, 0},       {1.0f, 256},   {1.5f, 384},  {-1.5f, -384},      {0.999f, 255},
        {-0.999f, -255}, {-0.004f, -1}, {2.75f, 704}, {-100.25f, -25664},
    };
    // Example: -100.25 × 256 = -25664 exactly, while 0.999 × 256 = 255.744 is cut to 255.
    for (const auto& c : fixes)
        EXPECT_EQ(Fix(c.v), c.fix) << c.v;

    const struct {
        std::int32_t a, b, product, toInt;
    } muls[] = {
        {256, 256, 256, 1},                                                  // 1.0 x 1.0
        {384, 512, 768, 3},                                                  // 1.5 x 2.0
        {-3, 1, 0, 0},                                                       // -3/256 cut toward zero, not down to -1
        {-256, 1, -1, 0},     {-257, 1, -1, 0},       {-384, 256, -384, -1}, // -1.5 x 1.0
        {-384, -256, 384, 1}, {1000, 1000, 3906, 15},                        // 3.906..., integer part 15
    };
    for (const auto& c : muls) {
        // Example: 1000 × 1000 / 256 = 3906.25, cut to 3906, whose integer part 3906 / 256 = 15.26
        // gives 15.
        EXPECT_EQ(FixMul(c.a, c.b), c.product) << c.a << " x " << c.b;
        EXPECT_EQ(FixToInt(c.product), c.toInt) << c.product;
    }
    EXPECT_EQ(FixToInt(-255), 0);
    EXPECT_EQ(FixToInt(511), 1);
    EXPECT_EQ(FixToInt(-511), -1);
}

TEST(Tools, LineAngleGoesClockwiseFromPlusXWithYDown)
{
    const struct {
        TPoint p1, p2;
        float angle;
    } cases[] = {
        {{0, 0}, {10, 0}, 0.0f},     {{0, 0}, {10, 10}, 45.0f},   {{0, 0}, {0, 10}, 90.0f},
        {{0, 0}, {-10, 10}, 135.0f}, {{5, 5}, {-5, 5}, 180.0f},   {{0, 0}, {-10, -10}, 225.0f},
        {{0, 0}, {0, -10}, 270.0f},  {{0, 0}, {10, -10}, 315.0f}, {{3, 3}, {3, 3}, -1.0f},
    };
    // The coincident points (3,3)-(3,3) have no direction and give -1 instead of an angle.
    for (const auto& c : cases)
        EXPECT_NEAR(LineAngle(c.p1, c.p2), c.angle, 1e-4f) << c.p2.x << "," << c.p2.y;
    // A gentle slope, as a scanned page's panel border gives it.
    EXPECT_NEAR(LineAngle({0, 0}, {1000, 17}), 0.97394f, 1e-4f);

    TPoint a{1, 2}, b{3, 4};
    // Both points are swapped in place through their references.
    ExchangePoints(a, b);
    EXPECT_EQ(a, (TPoint{3, 4}));
    EXPECT_EQ(b, (TPoint{1, 2}));
}
