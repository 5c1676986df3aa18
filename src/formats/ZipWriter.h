// ZIP files written in one pass: every entry is given whole, so its header
// carries its sizes and checksum (no data descriptors, no extra fields),
// which is what the EPUB container asks of its first entry.  ZIP64 records
// are added only where sizes, offsets or the entry count need them.
#pragma once

#include "formats/ReplacingFile.h"

#include <QDateTime>

#include <cstdint>
#include <string>
#include <vector>

class TZipWriter
{
public:
    // Entries carry this time (local time, two-second steps as ZIP keeps it).
    TZipWriter(TReplacingFile& out, const QDateTime& time);

    enum class TMethod { Store, Deflate };
    // name: UTF-8, "/" between folders.  Deflate falls back to Store when it
    // would not make the entry smaller.
    void Add(const std::string& name, const std::uint8_t* data, std::size_t size, TMethod method);
    void Add(const std::string& name, const std::string& text, TMethod method)
    {
        Add(name, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), method);
    }
    // Writes the central directory.  The file itself is committed by its owner.
    void Finish();

private:
    struct TEntry {
        std::string name;
        std::uint16_t method;
        std::uint32_t crc;
        std::uint64_t packed, size, offset;
    };
    TReplacingFile& out_;
    std::uint16_t dosTime_ = 0, dosDate_ = 0;
    std::vector<TEntry> entries_;
};
