// A file that replaces its target in one step.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// Written as a temporary file in the target's folder and renamed over the
// target by Commit, so the target holds either its old bytes or the whole new
// file, never a part.  Unlike TAtomicFile the temporary file is an ordinary
// descriptor that may be read and sought while it is written (libtiff needs
// that).  Destroyed without Commit, the temporary file is removed and the
// target is left as it was.  Any name works, also one that is not UTF-8
// (see platform/FileNames.h).  A target that is a link is replaced by the
// file, never written through; refusing such targets is the caller's rule.  Failures throw std::runtime_error with the
// system's text.
class TReplacingFile
{
public:
    explicit TReplacingFile(const QString& path);
    ~TReplacingFile();
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;

    // The temporary file, opened for reading and writing.
    int Descriptor() const { return fd_; }
    // Appends bytes (buffered; not to be mixed with writes through the
    // descriptor).
    void Write(const std::uint8_t* data, std::size_t size);
    void Write(const std::vector<std::uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
    void Write(const char* text);
    // Bytes written through Write so far: the offset of the next byte.
    std::uint64_t Position() const { return written_ + buffer_.size(); }
    // Writes what is buffered, makes the file durable and renames it over the
    // target.
    void Commit();

private:
    void Put(const std::uint8_t* data, std::size_t size);
    void Flush();
    [[noreturn]] void Fail(const char* what, int error);
    QString path_;
    int dirFd_ = -1;
    int fd_ = -1;
    std::vector<char> leaf_, tempLeaf_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t written_ = 0;
    std::uint64_t synced_ = 0; // bytes whose writing out has been started
    bool committed_ = false;
};
