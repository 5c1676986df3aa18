// The order in which people number pages: "p2.jpg" before "p10.jpg".
#pragma once

#include <QString>
#include <QStringList>

// < 0, 0 or > 0.  Names are compared folder by folder ("/" parts); within a
// part, runs of digits compare by their value (then the shorter run of
// leading zeros first) and everything else without regard to case, then
// with it, so two different names never compare equal.
int CompareNatural(const QString& a, const QString& b);
void SortNatural(QStringList& names);
