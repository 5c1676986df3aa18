/*
 * Builds a file beside its target under a random temporary name. Commit writes out the buffer,
 * syncs, closes and renames the file over the target; the destructor deletes the temporary unless
 * Commit got to the end. The folder stays open as a descriptor, and every later call names files
 * relative to it. Write gathers pieces in a 1 MiB buffer, and Put writes them out with retries
 * and, on Linux, starts write-back every 16 MiB.
 */
#include "formats/ReplacingFile.h"

#include "platform/FileNames.h"

#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr std::size_t kBufferBytes = std::size_t(1) << 20;

std::vector<char> Bytes(const QByteArray& b)
{
    // The terminating zero is kept so data() can go straight to the *at calls as a C string.
    return std::vector<char>(b.constData(), b.constData() + b.size() + 1); // with its terminating zero
}

} // namespace

TReplacingFile::TReplacingFile(const QString& path) : path_(path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Splits at the last slash: "a" lives in ".", "/a" in "/", and "d/a" in "d".
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
    const QString leaf = path.mid(slash + 1);
    if (leaf.isEmpty() || leaf == QLatin1String(".") || leaf == QLatin1String(".."))
        throw std::runtime_error("Cannot write " + DisplayFileName(path).toStdString() + ": not a file name");
    dirFd_ = ::open(EncodeFileName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0)
        Fail("Cannot write", errno);
    leaf_ = Bytes(EncodeFileName(leaf));
    // A fresh random name, opened below with O_EXCL, never opens or truncates an existing file.
    tempLeaf_ = Bytes(".korvane-" + QUuid::createUuid().toString(QUuid::Id128).toLatin1() + ".tmp");
    // The new file gets the permissions of the one it replaces, else the
    // usual ones (the umask applies).
    mode_t mode = 0666;
    struct stat st;
    // Flag 0 follows links, so a link lends the mode of the file it points at; anything but a
    // regular file keeps the default.
    if (::fstatat(dirFd_, leaf_.data(), &st, 0) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 07777;
    fd_ = ::openat(dirFd_, tempLeaf_.data(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        const int error = errno;
        ::close(dirFd_);
        dirFd_ = -1;
        Fail("Cannot write", error);
    }
    if (mode != 0666)
        ::fchmod(fd_, mode);
    else {
        // The umask can only be read by setting it, so it is put straight back; fchmod ignores the
        // umask, which is why it is applied by hand.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0666 & ~mask);
    }
}

TReplacingFile::~TReplacingFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (dirFd_ >= 0) {
        if (!committed_)
            ::unlinkat(dirFd_, tempLeaf_.data(), 0);
        ::close(dirFd_);
    }
}

void TReplacingFile::Fail(const char* what, int error)
{
    throw std::runtime_error(std::string(what) + " " + DisplayFileName(path_).toStdString() + ": " +
                             std::strerror(error));
}

void TReplacingFile::Put(const std::uint8_t* data, std::size_t size)
{
    // A book runs to gigabytes and Commit makes it durable before the
    // rename: start writing it out to disk as it comes, so that the final
    // sync has little left to do.
#ifdef __linux__
    constexpr std::uint64_t kWriteBehind = std::uint64_t(16) << 20;
    // Every 16 MiB, the bytes written since the last mark are handed to write-back without waiting
    // for them.
    if (written_ - synced_ >= kWriteBehind) {
        ::sync_file_range(fd_, off64_t(synced_), off64_t(written_ - synced_), SYNC_FILE_RANGE_WRITE);
        synced_ = written_;
    }
#endif
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that reports zero bytes is taken as a full disk.
        if (n <= 0)
            Fail("Cannot write", n < 0 ? errno : ENOSPC);
        done += std::size_t(n);
    }
    written_ += size;
}

void TReplacingFile::Flush()
{
    Put(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void TReplacingFile::Write(const std::uint8_t* data, std::size_t size)
{
    // Example: with 900 KiB buffered, a 200 KiB piece first flushes the buffer. A piece of 1 MiB
    // or more then goes out directly, after what came before it, so the order is kept.
    if (buffer_.size() + size > kBufferBytes)
        Flush();
    if (size >= kBufferBytes)
        Put(data, size);
    else
        buffer_.insert(buffer_.end(), data, data + size);
}

void TReplacingFile::Write(const char* text)
{
    Write(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

void TReplacingFile::Commit()
{
    Flush();
    if (::fsync(fd_) != 0)
        Fail("Cannot write", errno);
    // fd_ is cleared even when close fails, so the destructor does not close it a second time.
    if (::close(fd_) != 0) {
        fd_ = -1;
        Fail("Cannot write", errno);
    }
    fd_ = -1;
    if (::renameat(dirFd_, tempLeaf_.data(), dirFd_, leaf_.data()) != 0)
        Fail("Cannot write", errno);
    committed_ = true;
}
