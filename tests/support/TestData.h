// Where the tests find their data.
//
// Real scans made by others live in the repository (tests/data/real, sources
// and licences in its SOURCES.md), so every test that needs them runs on any
// clone.  Data that may not be copied into the repository (the DIBCO contest
// images) is read from outside it: $KORVANE_OUTSIDE_DATA, or the folder
// beside the project; a test that needs it skips, saying what it needs, where
// it is absent.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstdlib>

namespace testdata
{

// The folder of the real scans held by the repository.
inline QString RealScansDir()
{
    return QStringLiteral(KORVANE_TESTDATA_DIR "/real");
}

// A real scan held by the repository, by its path below tests/data/real
// ("leptonica/cat.035.jpg").
inline QString RealScan(const char* relative)
{
    return RealScansDir() + QLatin1Char('/') + QString::fromUtf8(relative);
}

// The folder of the data kept outside the repository, or "" when there is
// none.  KORVANE_OUTSIDE_DATA set to a folder that does not exist hides the
// folder beside the project, so a run can prove that the suite passes
// without it.
inline QString OutsideDataDir()
{
    if (const char* env = std::getenv("KORVANE_OUTSIDE_DATA"))
        return QDir(QString::fromLocal8Bit(env)).exists() ? QString::fromLocal8Bit(env) : QString();
    const QString beside = QStringLiteral(KORVANE_OUTSIDE_DATA_DIR);
    return QDir(beside).exists() ? beside : QString();
}

// A file kept outside the repository ("dibco/PR1.png"), or "" when it is not
// there.
inline QString OutsideData(const char* relative)
{
    const QString dir = OutsideDataDir();
    if (dir.isEmpty())
        return {};
    const QString path = dir + QLatin1Char('/') + QString::fromUtf8(relative);
    return QFileInfo::exists(path) ? path : QString();
}

} // namespace testdata

// Declares `var` as the path of a file kept outside the repository and skips
// the test, naming the file it needs, when the file is absent.
#define KORVANE_OUTSIDE_DATA_OR_SKIP(var, relative)                                                                    \
    const QString var = ::testdata::OutsideData(relative);                                                             \
    if (var.isEmpty())                                                                                                 \
    GTEST_SKIP() << "needs " << (relative)                                                                             \
                 << " from the data kept outside the repository (../shared/testdata/real beside the project, or "      \
                    "$KORVANE_OUTSIDE_DATA)"
