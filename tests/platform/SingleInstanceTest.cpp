#include "platform/SingleInstance.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>
#include <vector>

namespace
{

QByteArray Slurp(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

QString UniqueLockName()
{
    return QStringLiteral("korvane-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

const QString kHelper = QStringLiteral(KORVANE_BIN_DIR "/korvane_instance_helper");

// Runs one helper start to its end; returns its exit code.
int RunStart(const QString& lock, const QString& base, const QStringList& extra, const QString& workDir = QString())
{
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(kHelper, QStringList{lock, base} + extra);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

} // namespace

TEST(SingleInstance, SecondLockInTheSameProcessIsRefused)
{
    const QString name = UniqueLockName();
    TSingleInstance a(name);
    EXPECT_TRUE(a.IsFirst());
    {
        TSingleInstance b(name);
        EXPECT_FALSE(b.IsFirst());
    }
    EXPECT_EQ(a.LockPath(), TSingleInstance::LockFolder() + QLatin1Char('/') + name + QStringLiteral(".lock"));
    QFile::remove(a.LockPath());
}

TEST(SingleInstance, TakingTheQueueReadsItsLinesAndDeletesIt)
{
    QTemporaryDir dir;
    const QString queue = dir.filePath(QStringLiteral("addfile.dat"));
    EXPECT_TRUE(TakeQueuedFiles(queue).isEmpty());
    {
        QFile f(queue);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("  /a.jpg\r\n\r\n\t/b c.png\n   \r\n/d/\xE9\x81\x93.bmp");
    }
    EXPECT_EQ(TakeQueuedFiles(queue),
              (QStringList{QStringLiteral("/a.jpg"), QStringLiteral("/b c.png"), QStringLiteral("/d/道.bmp")}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

// Two real processes: the second start hands over an existing file and
// ends; folders, missing files and no argument hand over nothing; when the
// first instance is killed, the next start is a first instance again and
// drops the queue file.
TEST(SingleInstance, SecondProcessHandsItsFileToTheRunningOne)
{
    ASSERT_TRUE(QFileInfo(kHelper).isExecutable()) << kHelper.toStdString();
    QTemporaryDir base;
    const QString queue = base.filePath(QStringLiteral("addfile.dat"));
    const QString image = base.filePath(QStringLiteral("page 1.jpg"));
    QFile(image).open(QIODevice::WriteOnly);
    QDir(base.path()).mkdir(QStringLiteral("folder"));
    {
        QFile stale(queue);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("/left/from/before.jpg\r\n");
    }
    const QString lock = UniqueLockName();

    QProcess first;
    first.start(kHelper, {lock, base.path(), QStringLiteral("--hold")});
    ASSERT_TRUE(first.waitForReadyRead(20000));
    EXPECT_EQ(first.readAllStandardOutput(), QByteArray("first\n"));
    EXPECT_FALSE(QFileInfo::exists(queue)); // the first start drops the old hand-offs

    EXPECT_EQ(RunStart(lock, base.path(), {image}), 3);
    // A relative name from another working folder arrives as a full path.
    EXPECT_EQ(RunStart(lock, base.path(), {QStringLiteral("page 1.jpg")}, base.path()), 3);
    for (const QString& arg :
         {base.filePath(QStringLiteral("folder")), base.filePath(QStringLiteral("missing.jpg")), QString()})
        EXPECT_EQ(RunStart(lock, base.path(), arg.isEmpty() ? QStringList{} : QStringList{arg}), 3)
            << arg.toStdString();
    const QByteArray line = image.toUtf8() + "\r\n";
    EXPECT_EQ(Slurp(queue), line + line);
    EXPECT_EQ(TakeQueuedFiles(queue), (QStringList{image, image}));
    EXPECT_FALSE(QFileInfo::exists(queue));

    // Many second starts at once while the running instance keeps taking the
    // queue: every name arrives exactly once.
    std::vector<std::unique_ptr<QProcess>> starts;
    for (int i = 0; i < 12; ++i) {
        starts.push_back(std::make_unique<QProcess>());
        starts.back()->start(kHelper, {lock, base.path(), image});
    }
    QStringList received;
    for (auto& p : starts) {
        received += TakeQueuedFiles(queue);
        ASSERT_TRUE(p->waitForFinished(20000));
        EXPECT_EQ(p->exitCode(), 3);
    }
    received += TakeQueuedFiles(queue);
    EXPECT_EQ(received.size(), 12);
    EXPECT_EQ(received.count(image), 12);

    QFile(queue).open(QIODevice::WriteOnly); // names from this run, to be dropped by the next

    // The first instance dies without any clean-up: its lock goes with it.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(RunStart(lock, base.path(), {image}), 0);
    EXPECT_FALSE(QFileInfo::exists(queue));
    QFile::remove(TSingleInstance::LockFolder() + QLatin1Char('/') + lock + QStringLiteral(".lock"));
}
