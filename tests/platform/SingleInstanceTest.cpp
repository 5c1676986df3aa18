#include "platform/SingleInstance.h"
#include "platform/FileNames.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace
{

QByteArray SlurpOrAbsent(const QString& path)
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

// Two real processes: the second start hands over every existing file and
// folder it is given, in one write that the running instance takes in the
// order given, and ends; missing files and no argument hand over nothing;
// when the first instance is killed, the next start is a first instance
// again and drops the queue file.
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
    for (const QString& arg : {base.filePath(QStringLiteral("missing.jpg")), QString()})
        EXPECT_EQ(RunStart(lock, base.path(), arg.isEmpty() ? QStringList{} : QStringList{arg}), 3)
            << arg.toStdString();
    const QByteArray line = image.toUtf8() + "\r\n";
    EXPECT_EQ(SlurpOrAbsent(queue), line + line);
    EXPECT_EQ(CountQueuedFiles(queue), 2);
    EXPECT_EQ(TakeQueuedFiles(queue), (QStringList{image, image}));
    EXPECT_FALSE(QFileInfo::exists(queue));
    EXPECT_EQ(CountQueuedFiles(queue), 0);

    // Several names in one start (a file manager's selection), a folder among
    // them: the last one is written first, so the first comes out first.
    const QString folder = base.filePath(QStringLiteral("folder"));
    const QString second = base.filePath(QStringLiteral("page 2.jpg"));
    QFile(second).open(QIODevice::WriteOnly);
    EXPECT_EQ(RunStart(lock, base.path(), {image, base.filePath(QStringLiteral("missing.jpg")), folder, second}), 3);
    EXPECT_EQ(TakeQueuedFiles(queue), (QStringList{second, folder, image}));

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

namespace
{

// A held first start of the program's own lock for a base folder.
struct THeldFirst {
    QProcess p;
    explicit THeldFirst(const QString& base)
    {
        p.start(kHelper, {QStringLiteral("-"), base, QStringLiteral("--hold")});
    }
    ~THeldFirst()
    {
        p.closeWriteChannel();
        if (!p.waitForFinished(20000))
            p.kill();
    }
    // Waits for one line of output.
    QByteArray Line()
    {
        while (!p.canReadLine())
            if (!p.waitForReadyRead(20000))
                return "<timeout>";
        return p.readLine();
    }
};

} // namespace

// Two installs side by side: each folder has its own running window, and a
// second start from either folder hands its name to the window that reads
// that folder's queue file.  A second start without a file still reaches the
// running window (which comes to the front).
TEST(SingleInstance, EachQueueFolderHasItsOwnRunningInstance)
{
    QTemporaryDir a, b;
    THeldFirst firstA(a.path());
    THeldFirst firstB(b.path());
    ASSERT_EQ(firstA.Line(), QByteArray("first\n"));
    ASSERT_EQ(firstB.Line(), QByteArray("first\n")); // not a second start of A's window

    const QString image = b.filePath(QStringLiteral("p.jpg"));
    QFile(image).open(QIODevice::WriteOnly);
    EXPECT_EQ(RunStart(QStringLiteral("-"), b.path(), {image}), 3);
    EXPECT_EQ(firstB.Line(), QByteArray("activated\n"));
    EXPECT_EQ(TakeQueuedFiles(b.filePath(QStringLiteral("addfile.dat"))), QStringList{image});
    EXPECT_FALSE(QFileInfo::exists(a.filePath(QStringLiteral("addfile.dat"))));

    EXPECT_EQ(RunStart(QStringLiteral("-"), a.path(), {}), 3);
    EXPECT_EQ(firstA.Line(), QByteArray("activated\n"));
    EXPECT_FALSE(QFileInfo::exists(a.filePath(QStringLiteral("addfile.dat"))));

    // The same folder reached through a link is the same instance.
    const QString link = a.path() + QStringLiteral("-link");
    ASSERT_TRUE(QFile::link(a.path(), link));
    EXPECT_EQ(TSingleInstance::NameForFolder(link), TSingleInstance::NameForFolder(a.path()));
    QFile::remove(link);
}

// Names that are not valid UTF-8 (Latin-1, Shift-JIS) and names with a line
// break arrive as the very bytes that were handed over.
TEST(SingleInstance, HandedOverNamesKeepTheirBytes)
{
    QTemporaryDir base;
    THeldFirst first(base.path());
    ASSERT_EQ(first.Line(), QByteArray("first\n"));
    const QString queue = base.filePath(QStringLiteral("addfile.dat"));
    const QByteArray folder = QFile::encodeName(base.path()) + '/';
    const QList<QByteArray> names = {
        "caf\xE9.jpg", "\x83\x79\x81\x5B\x83\x57.png", "two\nlines.jpg", "cr\r.jpg", "%41.jpg", "\xE9\x81\x93.jpg"};
    QStringList expected;
    for (const QByteArray& n : names) {
        const QByteArray path = folder + n;
        SpitRaw(path, {});
        QProcess p;
        // The argument's bytes reach the helper unchanged through a shell.
        p.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("exec \"$0\" - \"$1\" \"$(printf '%b' \"$2\")\""), kHelper,
                 base.path(), OctalEscaped(path)});
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 3) << path.toHex().toStdString();
        EXPECT_EQ(first.Line(), QByteArray("activated\n"));
        expected.append(DecodeFileName(path));
    }
    const QStringList got = TakeQueuedFiles(queue);
    ASSERT_EQ(got, expected);
    for (int i = 0; i < got.size(); ++i)
        EXPECT_EQ(EncodeFileName(got[i]), folder + names[i]);
    std::filesystem::remove_all(QFile::encodeName(base.path()).toStdString()); // Qt cannot see these names
}

TEST(FileNames, BytesSurviveTheRoundTripAndFilesAreReachable)
{
    const QList<QByteArray> cases = {"plain.jpg",        "\xE9\x81\x93.jpg", "caf\xE9.jpg",      "\x83\x79\x81\x5B.png",
                                     "\xED\xA0\x80.bmp", "\xC0\xAF.jpg",     "\xF4\x90\x80\x80", "\xF0\x9F\x93\x96.png",
                                     "\xFF\xFE"};
    for (const QByteArray& c : cases) {
        const QString s = DecodeFileName(c);
        EXPECT_EQ(EncodeFileName(s), c) << c.toHex().toStdString();
        EXPECT_EQ(HasRawBytes(s), QString::fromUtf8(c).toUtf8() != c) << c.toHex().toStdString();
    }
    EXPECT_EQ(DecodeFileName("\xE9\x81\x93"), QStringLiteral("道"));

    QTemporaryDir dir;
    const QString folder = DecodeFileName(QFile::encodeName(dir.path()) + "/sub\xE9");
    ASSERT_TRUE(MakeFolder(folder));
    EXPECT_TRUE(IsFolderPath(folder));
    const QString file = folder + QLatin1Char('/') + DecodeFileName("\x83\x79.jpg");
    {
        TSaveTarget target(file);
        QFile f(target.QtPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("data");
        f.close();
        QString why;
        ASSERT_TRUE(target.Finish(&why)) << why.toStdString();
    }
    EXPECT_TRUE(IsFilePath(file));
    EXPECT_EQ(ListFolderFiles(folder), QStringList{DecodeFileName("\x83\x79.jpg")});
    QFile f;
    QString why;
    ASSERT_TRUE(OpenForReading(f, file, &why)) << why.toStdString();
    EXPECT_EQ(f.readAll(), QByteArray("data"));
    EXPECT_FALSE(OpenForReading(f, file + QStringLiteral("x"), &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_TRUE(RenamePath(file, file + QStringLiteral(".bak")));
    EXPECT_TRUE(SameFile(file + QStringLiteral(".bak"), file + QStringLiteral(".bak")));
    EXPECT_FALSE(PathExists(file));
    std::filesystem::remove_all(QFile::encodeName(dir.path()).toStdString()); // Qt cannot see these names
}
