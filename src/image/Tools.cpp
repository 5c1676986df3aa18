/*
 * Splits text on CR LF pairs only, so a lone CR or LF stays inside a line. Also does 8.8
 * fixed-point conversion and multiplication, swaps points, and gives a direction in degrees. Each
 * function stands alone and keeps no state.
 */
#include "image/Tools.h"

#include <cmath>
#include <utility>

int LineCount(const QString& text)
{
    return int(text.count(QStringLiteral("\r\n"))) + 1;
}

QString NthLine(const QString& text, int n)
{
    if (n < 1)
        return {};
    qsizetype start = 0;
    for (int k = 1; k < n; ++k) {
        const qsizetype at = text.indexOf(QStringLiteral("\r\n"), start);
        if (at < 0)
            return {};
        // Skips both characters of the CR LF, so the next search starts on the following line.
        start = at + 2;
    }
    const qsizetype end = text.indexOf(QStringLiteral("\r\n"), start);
    return text.mid(start, end < 0 ? -1 : end - start);
}

QString IntToStr(long long v)
{
    return QString::number(v);
}

std::int32_t Fix(float v)
{
    const float whole = std::trunc(v);
    const float frac = v - whole;
    return std::int32_t(whole) * 256 + std::int32_t(std::trunc(frac * 256.0f));
}

std::int32_t FixMul(std::int32_t a, std::int32_t b)
{
    std::int32_t p = std::int32_t(std::uint32_t(a) * std::uint32_t(b)); // 32-bit product, wrapping
    // Worked case: a=-1, b=1 gives p=-1, which becomes 254 and shifts to 0. Without the bias the
    // shift would give -1.
    if (p < 0)
        p += 255;
    return p >> 8;
}

std::int32_t FixToInt(std::int32_t v)
{
    return v < 0 ? -((-v) >> 8) : (v >> 8);
}

void ExchangePoints(TPoint& a, TPoint& b)
{
    std::swap(a, b);
}

float LineAngle(TPoint p1, TPoint p2)
{
    const int dx = p2.x - p1.x;
    const int dy = p2.y - p1.y;
    if (dx == 0)
        return dy > 0 ? 90.0f : (dy < 0 ? 270.0f : -1.0f);
    float a = float(std::atan(static_cast<long double>(dy) / static_cast<long double>(dx)));
    a = float(a * 180.0 / M_PI);
    if (dx < 0)
        a = a + 180.0f;
    if (a < 0)
        a = a + 360.0f;
    return a;
}
