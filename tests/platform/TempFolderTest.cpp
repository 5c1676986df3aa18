/*
 * Tests a private temp folder made directly under the system temp path, mode 0700 and owned by the
 * user, which hands out Tmp file names and is removed with its files when it goes out of scope,
 * and a sweep that removes such folders left by ended processes.
 */
#include "platform/TempFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <set>
#include <sys/stat.h>
#include <unistd.h>

TEST(PrivateTempFolder, IsPrivateHoldsTmpNamesAndIsRemovedWithItsFiles)
{
    QString path;
    {
        TPrivateTempFolder folder;
        ASSERT_TRUE(folder.IsValid());
        path = folder.Path();
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        struct stat st {
        };
        // The 0777 mask drops the file-type bits, so 0700 means only the owner may read, write or
        // enter.
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::getuid());

        EXPECT_EQ(folder.PagePath(), path + QStringLiteral("/Tmp1.TMP"));
        // Part names are new each time and skip files already there.
        QFile(path + QStringLiteral("/Tmp3.TMP")).open(QIODevice::WriteOnly);
        // Seeding with the page name makes a part that repeated Tmp1.TMP fail the insert check
        // too.
        std::set<QString> names{folder.PagePath()};
        for (int i = 0; i < 5; ++i) {
            const QString part = folder.MakePartPath();
            EXPECT_TRUE(QFileInfo(part).fileName().startsWith(QLatin1String("Tmp")));
            EXPECT_EQ(QFileInfo(part).absolutePath(), path);
            EXPECT_FALSE(QFileInfo::exists(part));
            EXPECT_TRUE(names.insert(part).second) << part.toStdString();
            // Creating each part means the next call must skip it as well.
            QFile(part).open(QIODevice::WriteOnly);
        }
        QFile(folder.PagePath()).open(QIODevice::WriteOnly);
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(PrivateTempFolder, RemovesOnlyFoldersOfEndedRuns)
{
    // A process id that is free now: that of a child that has ended.
    QProcess child;
    // sleep 0 ends at once, so once it is waited for, its pid belongs to no running process unless
    // reused.
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("0")});
    ASSERT_TRUE(child.waitForStarted(10000));
    const qint64 pid = child.processId();
    ASSERT_TRUE(child.waitForFinished(10000));

    const QDir temp(QDir::tempPath());
    const QString stale = temp.filePath(QStringLiteral("korvane-%1-AbC123").arg(pid));
    // Named with this test's own live pid, so the sweep must keep it.
    const QString live = temp.filePath(QStringLiteral("korvane-%1-XyZ789").arg(::getpid()));
    ASSERT_TRUE(QDir().mkpath(stale + QStringLiteral("/inner")));
    QFile(stale + QStringLiteral("/Tmp1.TMP")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir().mkpath(live));

    // At least one, since other stale folders in the shared temp path may go too.
    EXPECT_GE(TPrivateTempFolder::RemoveStaleFolders(), 1);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(live));
    QDir(live).removeRecursively();
}
