// Sorting names as the user's language orders them, ignoring case: used for
// dropped items and for the files of a folder.  A text order, not a numeric
// one: "p10.jpg" sorts before "p2.jpg".
#pragma once

#include <QString>
#include <QStringList>

// < 0, 0 or > 0.  Names that differ only in case compare equal.
int CompareTextNoCase(const QString& a, const QString& b);
// Sorts ascending by CompareTextNoCase; names that compare equal keep their order.
void SortTextNoCase(QStringList& names);
