#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A folder of our own in the temporary folder; empty when it cannot be had
// safely (someone else owns it, it is a link, or others may write into it).
QString OwnTempSubfolder()
{
    const QByteArray path =
        QFile::encodeName(QDir::tempPath() + QStringLiteral("/korvane-") + QString::number(::getuid()));
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {
    };
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0)
        return {};
    return QFile::decodeName(path);
}

} // namespace

QString TSingleInstance::LockFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(QFile::decodeName(runtime)).isDir())
        return QFile::decodeName(runtime);
    return OwnTempSubfolder();
}

TSingleInstance::TSingleInstance(const QString& name)
{
    const QString folder = LockFolder();
    if (folder.isEmpty())
        return;
    lockPath_ = folder + QLatin1Char('/') + name + QStringLiteral(".lock");
    // Close-on-exec: a program started from here (a browser opened for the
    // support page) must not inherit the lock and outlive us holding it.
    fd_ = ::open(QFile::encodeName(lockPath_).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return;
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK)
        first_ = false;
}

TSingleInstance::~TSingleInstance()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool AppendToQueueFile(const QString& queueFilePath, const QString& argument)
{
    if (argument.isEmpty())
        return false;
    const QFileInfo info(argument);
    if (!info.isFile())
        return false;
    // The running instance may have another working folder: hand over the
    // full path.
    const QString path = info.absoluteFilePath();
    if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')))
        return false;
    const QByteArray line = path.toUtf8() + "\r\n";
    const QByteArray queue = QFile::encodeName(queueFilePath);

    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(queue.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        if (::flock(fd, LOCK_EX) != 0) {
            ::close(fd);
            return false;
        }
        // The reader may have taken the file between open and lock: then
        // this descriptor writes a file nobody will read, so start again.
        struct stat mine {
        }, named{};
        if (::fstat(fd, &mine) == 0 && ::stat(queue.constData(), &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino) {
            const bool ok = ::write(fd, line.constData(), size_t(line.size())) == ssize_t(line.size());
            ::close(fd);
            return ok;
        }
        ::close(fd);
    }
    return false;
}

QStringList TakeQueuedFiles(const QString& queueFilePath)
{
    const QByteArray queue = QFile::encodeName(queueFilePath);
    const QByteArray taken = queue + ".taking." + QByteArray::number(qint64(::getpid()));
    if (::rename(queue.constData(), taken.constData()) != 0)
        return {};
    QByteArray text;
    const int fd = ::open(taken.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX); // waits for an append in progress
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            text.append(buf, n);
        ::close(fd);
    }
    ::unlink(taken.constData());

    QStringList lines;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        qsizetype i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i < line.size())
            lines.append(QString::fromUtf8(line.mid(i)));
    }
    return lines;
}

bool RunSingleInstanceRule(const TSingleInstance& instance, const QString& argument, const QString& queueFilePath)
{
    if (!instance.IsFirst()) {
        AppendToQueueFile(queueFilePath, argument);
        return false;
    }
    QFile::remove(queueFilePath);
    return true;
}
