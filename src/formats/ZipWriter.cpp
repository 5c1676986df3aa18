/*
 * Writes a ZIP archive in one pass. Add computes an entry's CRC with libdeflate, compresses it at
 * level 9 when asked, writes its local header and data at the current output position, and
 * remembers its name, sizes, CRC and offset. Finish then writes one central directory record per
 * remembered entry, followed by the end records. Any size or offset reaching 0xFFFFFFFF, or an
 * entry count reaching 0xFFFF, is written as an all-ones marker, with the real value in a ZIP64
 * extra field or end record. Finish must come after the last Add.
 */
#include "formats/ZipWriter.h"

#include "image/VelDIB.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>

namespace
{

constexpr std::uint32_t kNoFit = 0xFFFFFFFFu; // a 32-bit field whose value is in the ZIP64 record

// Builds fields low byte first, as ZIP stores them: U16(0x0102) appends 02 then 01.
struct TBytes {
    std::vector<std::uint8_t> b;
    void U16(std::uint32_t v)
    {
        b.push_back(std::uint8_t(v));
        b.push_back(std::uint8_t(v >> 8));
    }
    void U32(std::uint32_t v)
    {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void U64(std::uint64_t v)
    {
        U32(std::uint32_t(v));
        U32(std::uint32_t(v >> 32));
    }
    void Str(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
};

// Values of 0xFFFFFFFF or more become the marker; for example, an offset of 5 GiB is written as
// 0xFFFFFFFF, with the real offset in the ZIP64 extra field.
std::uint32_t Fit32(std::uint64_t v)
{
    return v >= kNoFit ? kNoFit : std::uint32_t(v);
}

// Flag bit 0x0800 is set only for names containing a byte of 0x80 or more.
bool IsAscii(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

TZipWriter::TZipWriter(TReplacingFile& out, const QDateTime& time) : out_(out)
{
    const QDateTime t = time.toLocalTime();
    // DOS dates count a 7-bit year from 1980, so the year is clamped to 1980..2107. Seconds are
    // halved, so 14:30:59 is stored as 14<<11 | 30<<5 | 29.
    const int year = std::clamp(t.date().year(), 1980, 2107);
    dosDate_ = std::uint16_t(((year - 1980) << 9) | (t.date().month() << 5) | t.date().day());
    dosTime_ = std::uint16_t((t.time().hour() << 11) | (t.time().minute() << 5) | (t.time().second() / 2));
}

void TZipWriter::Add(const std::string& name, const std::uint8_t* data, std::size_t size, TMethod method)
{
    TEntry e;
    e.name = name;
    e.size = size;
    // Empty data still gets a non-null pointer; the CRC of zero bytes is 0.
    e.crc = std::uint32_t(libdeflate_crc32(0, size ? data : reinterpret_cast<const std::uint8_t*>(""), size));
    // This offset is where the local header begins; the central directory points back to it.
    e.offset = out_.Position();
    std::vector<std::uint8_t> packed;
    if (method == TMethod::Deflate && size > 0) {
        std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> c(libdeflate_alloc_compressor(9),
                                                                                   libdeflate_free_compressor);
        if (!c)
            throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
        packed.resize(libdeflate_deflate_compress_bound(c.get(), size));
        const std::size_t n = libdeflate_deflate_compress(c.get(), data, size, packed.data(), packed.size());
        packed.resize(n);
        // Store is chosen when compression fails (n is 0) or saves nothing: 1000 bytes packing to
        // 1000 or more are stored raw.
        if (n == 0 || n >= size)
            method = TMethod::Store;
    }
    e.method = method == TMethod::Deflate ? 8 : 0;
    e.packed = e.method == 8 ? packed.size() : size;

    // The local header carries the sizes; a ZIP64 field only when they do
    // not fit (never for the small first entry of an EPUB).
    const bool zip64 = e.size >= kNoFit || e.packed >= kNoFit;
    TBytes h;
    h.U32(0x04034B50);
    // Version 4.5 is needed for ZIP64, 2.0 otherwise. The extra length of 20 is a 4-byte tag and
    // length plus two 8-byte sizes.
    h.U16(zip64 ? 45 : 20);
    h.U16(IsAscii(name) ? 0 : 0x0800); // names in UTF-8
    h.U16(e.method);
    h.U16(dosTime_);
    h.U16(dosDate_);
    h.U32(e.crc);
    h.U32(zip64 ? kNoFit : std::uint32_t(e.packed));
    h.U32(zip64 ? kNoFit : std::uint32_t(e.size));
    h.U16(std::uint16_t(name.size()));
    h.U16(zip64 ? 20 : 0);
    h.Str(name);
    if (zip64) {
        h.U16(0x0001);
        h.U16(16);
        h.U64(e.size);
        h.U64(e.packed);
    }
    out_.Write(h.b);
    if (e.method == 8)
        out_.Write(packed);
    else
        out_.Write(data, size);
    entries_.push_back(std::move(e));
}

void TZipWriter::Finish()
{
    // The central directory starts right after the last entry's data.
    const std::uint64_t cdStart = out_.Position();
    for (const TEntry& e : entries_) {
        const bool bigSize = e.size >= kNoFit || e.packed >= kNoFit;
        const bool bigOffset = e.offset >= kNoFit;
        TBytes extra;
        if (bigSize || bigOffset) {
            extra.U16(0x0001);
            // Only the fields at the marker appear, in the order uncompressed size, packed size,
            // offset: 16 bytes for the sizes, 8 for the offset.
            extra.U16(std::uint16_t((bigSize ? 16 : 0) + (bigOffset ? 8 : 0)));
            if (bigSize) {
                extra.U64(e.size);
                extra.U64(e.packed);
            }
            if (bigOffset)
                extra.U64(e.offset);
        }
        TBytes c;
        c.U32(0x02014B50);
        c.U16(0x031E); // made by: Unix, 3.0
        c.U16(bigSize || bigOffset ? 45 : 20);
        c.U16(IsAscii(e.name) ? 0 : 0x0800);
        c.U16(e.method);
        c.U16(dosTime_);
        c.U16(dosDate_);
        c.U32(e.crc);
        c.U32(bigSize ? kNoFit : std::uint32_t(e.packed));
        c.U32(bigSize ? kNoFit : std::uint32_t(e.size));
        c.U16(std::uint16_t(e.name.size()));
        c.U16(std::uint16_t(extra.b.size()));
        c.U16(0);              // comment
        c.U16(0);              // disk
        c.U16(0);              // internal attributes
        // The high 16 bits of the external attributes hold the Unix file mode.
        c.U32(0100644u << 16); // a regular file, rw-r--r--
        c.U32(Fit32(e.offset));
        c.Str(e.name);
        c.b.insert(c.b.end(), extra.b.begin(), extra.b.end());
        out_.Write(c.b);
    }
    const std::uint64_t cdEnd = out_.Position();
    const std::uint64_t count = entries_.size();
    TBytes end;
    // In the ZIP64 record, 44 is its length after the signature and the length field itself. The
    // locator points at cdEnd, where that record begins, and gives one disk in total.
    if (count >= 0xFFFF || cdStart >= kNoFit || cdEnd - cdStart >= kNoFit) {
        end.U32(0x06064B50); // ZIP64 end of central directory
        end.U64(44);
        end.U16(0x031E);
        end.U16(45);
        end.U32(0);
        end.U32(0);
        end.U64(count);
        end.U64(count);
        end.U64(cdEnd - cdStart);
        end.U64(cdStart);
        end.U32(0x07064B50); // its locator
        end.U32(0);
        end.U64(cdEnd);
        end.U32(1);
    }
    end.U32(0x06054B50);
    end.U16(0);
    end.U16(0);
    // A count of 0xFFFF or more is capped at 0xFFFF, which sends readers to the ZIP64 record.
    end.U16(std::uint16_t(std::min<std::uint64_t>(count, 0xFFFF)));
    end.U16(std::uint16_t(std::min<std::uint64_t>(count, 0xFFFF)));
    end.U32(Fit32(cdEnd - cdStart));
    end.U32(Fit32(cdStart));
    end.U16(0);
    out_.Write(end.b);
}
