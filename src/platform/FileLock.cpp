/*
 * Each lock is one open descriptor. TryLock opens the file and takes a non-blocking exclusive
 * flock on it. Closing that descriptor, in Release, move-assignment or the destructor, drops the
 * lock.
 */
#include "platform/FileLock.h"

#include "platform/FileNames.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TFileLock& TFileLock::operator=(TFileLock&& other) noexcept
{
    if (this != &other) {
        // The lock already held is dropped before taking the other's descriptor, so it is not left
        // open.
        Release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool TFileLock::TryLock(const QString& path)
{
    Release();
    // Close-on-exec: a program started from here must not inherit the lock.
    const int fd = ::open(EncodeFileName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void TFileLock::Release()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}
