/*
 * Orders names the way pages are numbered. CompareNatural splits each name at "/" and compares the
 * parts pairwise with ComparePart, which walks both parts in step, reading each digit run as a
 * number and each other run as case-insensitive text. When every shared part ties, the name with
 * fewer parts sorts first, and a case-sensitive compare of the whole names breaks the last tie.
 * SortNatural runs a stable sort with this order.
 */
#include "formats/NaturalOrder.h"

#include <algorithm>

namespace
{

bool IsDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// One "/" part of each name.
int ComparePart(QStringView a, QStringView b)
{
    qsizetype i = 0, j = 0;
    // Leading zeros decide only when all else ties: "p01" against "p1" is value 1 against 1, then
    // zeros 1 against 0, so "p1" sorts first.
    int zerosOrder = 0; // the first difference in leading zeros, as a last resort
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            qsizetype i0 = i, j0 = j;
            while (i < a.size() && a[i] == QLatin1Char('0'))
                ++i;
            while (j < b.size() && b[j] == QLatin1Char('0'))
                ++j;
            const qsizetype zerosA = i - i0, zerosB = j - j0;
            i0 = i;
            j0 = j;
            while (i < a.size() && IsDigit(a[i]))
                ++i;
            while (j < b.size() && IsDigit(b[j]))
                ++j;
            const qsizetype lenA = i - i0, lenB = j - j0;
            // Zeros are already skipped, so the run length measures the value: "p2" against "p10"
            // is 1 digit against 2, so "p2" comes first; "007" against "10" is 1 against 2 as
            // well.
            if (lenA != lenB)
                return lenA < lenB ? -1 : 1; // fewer significant digits, smaller value
            // Runs of equal length compare as text, which matches their numeric order because '0'
            // to '9' are consecutive characters.
            if (const int c = a.mid(i0, lenA).compare(b.mid(j0, lenB)); c != 0)
                return c < 0 ? -1 : 1;
            if (zerosOrder == 0 && zerosA != zerosB)
                zerosOrder = zerosA < zerosB ? -1 : 1;
            continue;
        }
        qsizetype i1 = i, j1 = j;
        while (i1 < a.size() && !IsDigit(a[i1]))
            ++i1;
        while (j1 < b.size() && !IsDigit(b[j1]))
            ++j1;
        if (const int c = a.mid(i, i1 - i).compare(b.mid(j, j1 - j), Qt::CaseInsensitive); c != 0)
            return c < 0 ? -1 : 1;
        i = i1;
        j = j1;
    }
    // One part is a prefix of the other, and the shorter one sorts first.
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return zerosOrder;
}

} // namespace

int CompareNatural(const QString& a, const QString& b)
{
    const QList<QStringView> pa = QStringView(a).split(QLatin1Char('/'));
    const QList<QStringView> pb = QStringView(b).split(QLatin1Char('/'));
    for (qsizetype k = 0; k < pa.size() && k < pb.size(); ++k)
        if (const int c = ComparePart(pa[k], pb[k]); c != 0)
            return c;
    if (pa.size() != pb.size())
        return pa.size() < pb.size() ? -1 : 1;
    // Reached only by names that differ in case alone, such as "A.jpg" and "a.jpg", so distinct
    // names never compare equal.
    const int c = a.compare(b); // names that differ only in case
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void SortNatural(QStringList& names)
{
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return CompareNatural(a, b) < 0; });
}
