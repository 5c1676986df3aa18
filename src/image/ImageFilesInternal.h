// Helpers shared by the codec units of the image layer.
#pragma once

#include "image/VelDIB.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The whole file in memory.  Throws std::runtime_error with the system's text
// when it cannot be opened or read.
std::vector<std::uint8_t> ReadWholeFile(const QString& path);

// The size rule of the JPEG reader, exposed for tests: throws when a picture
// of width x height may not be decoded from a file of fileSize bytes.
void CheckJpegDeclaredSize(std::int64_t width, std::int64_t height, std::size_t fileSize);

// Decodes a JPEG held in memory (which must outlive the reader).  The
// constructor reads the header and allocates the picture: with as24, the
// page ReadPageFile makes of the file (24 bits, a grayscale file expanded
// through its 236-level colour table, which the page keeps); without, the
// picture DecodeJpegMemory returns.  Throws as DecodeJpegMemory does.
class TJpegPageReader
{
public:
    TJpegPageReader(const std::uint8_t* data, std::size_t size, bool as24);
    ~TJpegPageReader();
    // A single-component file: the page is gray whatever its content.
    bool Grayscale() const;
    // The picture; shares the store that ReadRows fills.
    TVelDIB Page() const;
    // Decodes every row, calling rowsDone(n) on the calling thread as rows
    // 0 .. n-1 become final.  Call once.
    void ReadRows(const std::function<void(int)>& rowsDone);
    TJpegPageReader(const TJpegPageReader&) = delete;
    TJpegPageReader& operator=(const TJpegPageReader&) = delete;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

// The rows of a page that one thread is still producing, top to bottom,
// while other threads read the rows above.  Thread-safe.
class TRowGate
{
public:
    // Rows 0 .. rows-1 are final.
    void Publish(int rows)
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            ready_ = rows;
        }
        cv_.notify_all();
    }
    // The producer gave up: every waiting and later WaitFor returns false.
    void Fail()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            failed_ = true;
        }
        cv_.notify_all();
    }
    // Blocks until rows 0 .. rows-1 are final (true) or the producer failed.
    bool WaitFor(int rows)
    {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return failed_ || ready_ >= rows; });
        return !failed_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int ready_ = 0;
    bool failed_ = false;
};

// A file replaced atomically: written to a temporary file beside the target
// and renamed over it by Commit.  Unbuffered underneath, so a short write (a
// full disk) is seen at once; throws std::runtime_error with the system's
// text.  Destroyed without Commit, it leaves the old file as it was.
class TAtomicFile
{
public:
    explicit TAtomicFile(const QString& path);
    ~TAtomicFile();
    void Write(const std::uint8_t* data, std::size_t size);
    void Commit();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};
