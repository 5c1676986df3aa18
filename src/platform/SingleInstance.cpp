#include "platform/SingleInstance.h"

#include "platform/FileNames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

QString TSingleInstance::NameForFolder(const QString& folder)
{
    QByteArray key = EncodeFileName(AbsolutePath(folder));
    if (char* real = ::realpath(key.constData(), nullptr)) {
        key = real;
        ::free(real);
    }
    return QStringLiteral("korvane-") +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16));
}

TSingleInstance::TSingleInstance(const QString& name, const QString& queueFilePath) : name_(name)
{
    const QString folder = LockFolder();
    if (folder.isEmpty())
        return;
    // A queue file left from before is locked first (an append in progress
    // is waited for), so that nothing can be added to it between our taking
    // the instance lock and its deletion.
    int queueFd = -1;
    const QByteArray queue = EncodeFileName(queueFilePath);
    if (!queueFilePath.isEmpty()) {
        queueFd = ::open(queue.constData(), O_RDONLY | O_CLOEXEC);
        if (queueFd >= 0)
            while (::flock(queueFd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    struct TCloseQueue {
        int& fd;
        ~TCloseQueue()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closeQueue{queueFd};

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
    if (first_ && !queueFilePath.isEmpty()) {
        if (queueFd >= 0) {
            struct stat mine {
            }, named{};
            if (::fstat(queueFd, &mine) == 0 && ::stat(queue.constData(), &named) == 0 && mine.st_dev == named.st_dev &&
                mine.st_ino == named.st_ino)
                ::unlink(queue.constData());
        }
        droppedQueue_ = true;
    }
}

TSingleInstance::~TSingleInstance()
{
    server_.reset();
    if (fd_ >= 0)
        ::close(fd_);
}

namespace
{

QString SocketPath(const QString& name)
{
    const QString folder = TSingleInstance::LockFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name + QStringLiteral(".sock");
}

} // namespace

bool TSingleInstance::ListenForStarts(std::function<void()> onActivate)
{
    const QString path = SocketPath(name_);
    if (!first_ || path.isEmpty() || lockPath_.isEmpty())
        return false;
    // We hold the lock: a socket file left there belongs to a dead instance.
    QLocalServer::removeServer(path);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        server_.reset();
        return false;
    }
    QLocalServer* server = server_.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [server, onActivate] {
        while (QLocalSocket* s = server->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            if (onActivate)
                onActivate();
        }
    });
    return true;
}

bool TSingleInstance::ActivateRunning(const QString& name)
{
    const QString path = SocketPath(name);
    if (path.isEmpty())
        return false;
    // A connection is the request; no answer is awaited, since the running
    // window may be busy (or, in tests, be this very thread).
    QLocalSocket s;
    s.connectToServer(path);
    if (!s.waitForConnected(2000))
        return false;
    s.disconnectFromServer();
    return true;
}

int AppendToQueueFile(const QString& queueFilePath, const QStringList& arguments)
{
    // The running instance may have another working folder: hand over full
    // paths, as their bytes; the last name first (it takes the last line first).
    QByteArray text;
    int count = 0;
    for (auto it = arguments.crbegin(); it != arguments.crend(); ++it) {
        if (it->isEmpty() || (!IsFilePath(*it) && !IsFolderPath(*it)))
            continue;
        const QByteArray path = EncodeFileName(AbsolutePath(*it));
        const bool escape = path.contains('\n') || path.contains('\r') || path.startsWith('%');
        text += (escape ? "%" + path.toPercentEncoding("/") : path) + "\r\n";
        ++count;
    }
    if (count == 0)
        return 0;
    const QByteArray queue = EncodeFileName(queueFilePath);

    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(queue.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return 0;
        if (::flock(fd, LOCK_EX) != 0) {
            ::close(fd);
            return 0;
        }
        // The reader may have taken the file between open and lock: then
        // this descriptor writes a file nobody will read, so start again.
        struct stat mine {
        }, named{};
        if (::fstat(fd, &mine) == 0 && ::stat(queue.constData(), &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino) {
            const bool ok = ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size());
            ::close(fd);
            return ok ? count : 0;
        }
        ::close(fd);
    }
    return 0;
}

QStringList TakeQueuedFiles(const QString& queueFilePath)
{
    const QByteArray queue = EncodeFileName(queueFilePath);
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
        if (i >= line.size())
            continue;
        line = line.mid(i);
        if (line.startsWith('%'))
            line = QByteArray::fromPercentEncoding(line.mid(1));
        lines.append(DecodeFileName(line));
    }
    return lines;
}

int CountQueuedFiles(const QString& queueFilePath)
{
    const int fd = ::open(EncodeFileName(queueFilePath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ::flock(fd, LOCK_SH); // an append in progress is waited for
    QByteArray text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, n);
    ::close(fd);
    int count = 0;
    for (const QByteArray& line : text.split('\n'))
        if (!line.trimmed().isEmpty())
            ++count;
    return count;
}

bool RunSingleInstanceRule(const TSingleInstance& instance, const QStringList& arguments, const QString& queueFilePath)
{
    if (!instance.IsFirst()) {
        AppendToQueueFile(queueFilePath, arguments);
        TSingleInstance::ActivateRunning(instance.Name());
        return false;
    }
    if (!instance.DroppedOldQueue())
        RemoveFilePath(queueFilePath);
    return true;
}
