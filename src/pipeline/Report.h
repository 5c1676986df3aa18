// The report of a run (korvane-cli --report FILE.json): one entry per page
// written, with its source and part, what every automatic step decided (or
// was told) and flags for what a person should look at; the format is
// written down in docs/report-format.md.
//
// Flags a step sets on its own page (low confidence, a landscape page left
// whole, ...) come with the page's record; the flags that need the whole
// volume are added here, from all pages at once:
//   content-far-from-neighbours  the content box's size or place differs
//                                clearly from the pages around it
//   much-darker, much-lighter    the page as written is much darker or
//                                lighter than the volume's usual page
#pragma once

#include "image/Geometry.h"
#include "pipeline/Run.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

// Adds the volume's flags to the parts of the reports (in item order).
void AddVolumeFlags(std::vector<TPageReport>& reports);

// How many pages carry each flag.
std::map<QString, int> CountFlags(const std::vector<TPageReport>& reports);
// "3 angle-low-confidence, 1 landscape-left-whole" (empty: no flag).
QString FlagSummary(const std::map<QString, int>& counts);

// The report as JSON (UTF-8): recipe holds the lines of the chain run,
// items the run's items (for the names of the sources).
QByteArray ReportJson(const std::vector<TPageReport>& reports, const std::vector<TRunItem>& items,
                      const QStringList& recipe);

// A JSON value of a decision read back as a rectangle ("[l,t,r,b]");
// false when it is none.
bool ParseJsonRect(const QString& value, TRect& r);
