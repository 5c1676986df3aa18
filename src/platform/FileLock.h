// An advisory lock on a file (flock), held until released or until this
// object goes; the system releases it whenever the process ends, also when
// it is killed, so a lock never outlives its holder.
#pragma once

#include <QString>

class TFileLock
{
public:
    TFileLock() = default;
    ~TFileLock() { Release(); }
    TFileLock(TFileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TFileLock& operator=(TFileLock&& other) noexcept;
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    // Takes the lock of an existing file without waiting; false when another
    // holder has it or the file cannot be opened.  A lock held already is
    // released first.
    bool TryLock(const QString& path);
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
