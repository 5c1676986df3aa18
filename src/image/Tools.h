// Small helpers shared by every layer: CR LF text lines, 8.8 fixed point,
// line angles.
#pragma once

#include <cstdint>

#include <QString>

#include "image/VelDIBCanvas.h"

// Number of lines of a CR LF separated text: the CR LF pairs plus one, so an
// empty text has one line and a trailing CR LF adds an empty last line.
int LineCount(const QString& text);
// Line n (counted from 1) of a CR LF separated text, without its CR LF; empty
// when there is no such line.
QString NthLine(const QString& text, int n);
QString IntToStr(long long v);

// 8.8 fixed point: value x 256 in a 32-bit signed integer.
// Fix(v) = Trunc(v)*256 + Trunc(Frac(v)*256): v*256 cut toward zero.
std::int32_t Fix(float v);
// (a*b)/256 cut toward zero (a negative product has 255 added before the shift).
std::int32_t FixMul(std::int32_t a, std::int32_t b);
// v/256 cut toward zero.
std::int32_t FixToInt(std::int32_t v);

void ExchangePoints(TPoint& a, TPoint& b);

// Direction from p1 to p2 (x right, y down), degrees in [0, 360) measured from
// +x towards +y; -1 for identical points.
float LineAngle(TPoint p1, TPoint p2);
