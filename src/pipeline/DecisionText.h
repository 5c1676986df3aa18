// The written forms the automatic steps share for what they decided (JSON
// values for a run's report) and for what a person decides in their place
// (the words of a TGivenDecision).
#pragma once

#include "image/Geometry.h"
#include "pipeline/Operation.h"

#include <QString>
#include <QStringList>

#include <array>

inline QString JsonBool(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

// A number for a report: rounded to `decimals` places, never in exponent form.
inline QString JsonNumber(double v, int decimals = 3)
{
    QString s = QString::number(v, 'f', decimals);
    if (s.contains(QLatin1Char('.'))) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
    }
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

inline QString JsonText(const QString& s)
{
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + QString(c);
        else if (c.unicode() < 0x20)
            out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

// [left, top, right, bottom]
inline QString JsonRect(const TRect& r)
{
    return QStringLiteral("[%1,%2,%3,%4]").arg(r.left).arg(r.top).arg(r.right).arg(r.bottom);
}

// The names of the edges set, as a JSON array: ["left","top"].
inline QString JsonEdges(const std::array<bool, 4>& edges)
{
    static const char* const names[] = {"left", "right", "top", "bottom"};
    QStringList out;
    for (std::size_t e = 0; e < 4; ++e)
        if (edges[e])
            out.append(QStringLiteral("\"%1\"").arg(QLatin1String(names[e])));
    return QLatin1Char('[') + out.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Four whole numbers from words[at..at+3] as a rectangle (left top right
// bottom, right and bottom exclusive) that holds at least one pixel.
inline TRect DecisionRect(const QStringList& words, qsizetype at, const char* what)
{
    if (words.size() < at + 4)
        throw EDecisionFormat(std::string("expected ") + what + " as LEFT TOP RIGHT BOTTOM");
    TRect r{ParseDecisionInt(words[at], what), ParseDecisionInt(words[at + 1], what),
            ParseDecisionInt(words[at + 2], what), ParseDecisionInt(words[at + 3], what)};
    if (r.right <= r.left || r.bottom <= r.top)
        throw EDecisionFormat(std::string(what) + " must have its right beyond its left and its bottom below its top");
    return r;
}

inline QStringList RectWords(const TRect& r)
{
    return {QString::number(r.left), QString::number(r.top), QString::number(r.right), QString::number(r.bottom)};
}

// Throws unless words holds exactly n words.
inline void DecisionWordCount(const QStringList& words, qsizetype n, const char* form)
{
    if (words.size() != n)
        throw EDecisionFormat(std::string("expected ") + form);
}
