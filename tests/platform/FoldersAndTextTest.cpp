/*
 * Checks three platform helpers separately: ForceFolders making nested folders and reporting
 * whether the folder exists afterwards, case-blind sorting and comparison of text, and
 * OpenWithAssociation passing a path to whatever handler is installed. The last test installs a
 * recording handler and puts a null one back at the end.
 */
#include "platform/Folders.h"
#include "platform/Shell.h"
#include "platform/TextCompare.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

TEST(ForceFolders, MakesEveryMissingLevelAndSucceedsOnlyWhenTheFolderExists)
{
    QTemporaryDir dir;
    // An empty file named "file" sets up the two cases that must fail because a file sits at the
    // path, or in it.
    QFile(dir.filePath(QStringLiteral("file"))).open(QIODevice::WriteOnly);
    const struct {
        QString path;
        bool ok;
    } cases[] = {
        {dir.filePath(QStringLiteral("out/vol1")), true},   // two new levels
        {dir.filePath(QStringLiteral("out2/vol1/")), true}, // trailing "/" ignored
        {dir.filePath(QStringLiteral("out/vol1")), true},   // already there
        {dir.path(), true},
        {dir.filePath(QStringLiteral("file")), false},     // a file, not a folder
        {dir.filePath(QStringLiteral("file/sub")), false}, // a file in the way
        {QString(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ForceFolders(c.path), c.ok) << c.path.toStdString();
        if (c.ok) {
            EXPECT_TRUE(QFileInfo(c.path).isDir());
        }
    }
}

TEST(TextCompare, SortsByTextIgnoringCase)
{
    // Comparison goes character by character without regard to case, not by number: "P10.jpg"
    // sorts before "p2.jpg" because '1' comes before '2'.
    QStringList names{QStringLiteral("p2.jpg"), QStringLiteral("P10.jpg"), QStringLiteral("b.png"),
                      QStringLiteral("A.JPG")};
    SortTextNoCase(names);
    EXPECT_EQ(names, (QStringList{QStringLiteral("A.JPG"), QStringLiteral("b.png"), QStringLiteral("P10.jpg"),
                                  QStringLiteral("p2.jpg")}));
    EXPECT_EQ(CompareTextNoCase(QStringLiteral("AutoLoad"), QStringLiteral("AUTOLOAD")), 0);
    EXPECT_LT(CompareTextNoCase(QStringLiteral("abc"), QStringLiteral("ABD")), 0);
    EXPECT_GT(CompareTextNoCase(QStringLiteral("Zeta"), QStringLiteral("alpha")), 0);
}

namespace
{
QString g_opened;
bool RecordOpen(const QString& path)
{
    g_opened = path;
    return true;
}
} // namespace

TEST(OpenWithAssociation, GoesThroughTheInstalledHandler)
{
    SetOpenWithAssociationHandler(&RecordOpen);
    EXPECT_TRUE(OpenWithAssociation(QStringLiteral("https://example.invalid/support.html")));
    EXPECT_EQ(g_opened, QStringLiteral("https://example.invalid/support.html"));
    // RecordOpen would return true, so this false comes from OpenWithAssociation itself refusing
    // an empty path.
    EXPECT_FALSE(OpenWithAssociation(QString()));
    SetOpenWithAssociationHandler(nullptr);
}
