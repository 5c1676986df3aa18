#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder of our own in the temporary folder; empty when it cannot be had
// safely (someone else owns it, it is a link, or others may write into it).
QString OwnTempSubfolder()
{
    const QByteArray path = QFile::encodeName(
        QDir::tempPath() + QStringLiteral("/korvane-") + QString::number(::getuid()));
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 0077) != 0)
        return {};
    return QFile::decodeName(path);
}

}  // namespace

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
    fd_ = ::open(QFile::encodeName(lockPath_).constData(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    QFile f(queueFilePath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // One write call: appends of two second instances do not interleave.
    const QByteArray line = path.toUtf8() + "\r\n";
    const bool ok = f.write(line) == line.size() && f.flush();
    f.close();
    return ok;
}

bool RunSingleInstanceRule(const TSingleInstance& instance, const QString& argument,
                           const QString& queueFilePath)
{
    if (!instance.IsFirst()) {
        AppendToQueueFile(queueFilePath, argument);
        return false;
    }
    QFile::remove(queueFilePath);
    return true;
}
