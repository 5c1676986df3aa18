// Comic archives through libarchive: CBZ/ZIP, CBR/RAR (4 and 5), CB7/7z and
// CBT/tar.  The images inside are read entry by entry into memory; nothing
// is ever unpacked to disk.
//
// Hostile archives are refused as a whole with a message naming the cause:
// an entry name that would leave the archive's folder ("../", "/", "C:",
// backslashes), an encrypted entry, two image entries of one name, more
// entries than TArchiveLimits allows, an image entry larger than allowed
// (declared or found while reading, so a lying header does not help a zip
// bomb), or more bytes read from one archive in all than allowed.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

struct TArchiveLimits {
    std::int64_t maxEntryBytes = std::int64_t(512) << 20; // one image entry
    std::int64_t maxTotalBytes = std::int64_t(32) << 30;  // everything read from one archive
    int maxEntries = 100000;                              // entries of any kind
};

// True for the names of page images in an archive: .jpg, .jpeg, .png, .bmp,
// .tif, .tiff (any case), outside hidden folders and files (a part starting
// with ".") and the resource forks of "__MACOSX".
bool IsArchiveImageName(const QString& entry);

class TArchiveReader
{
public:
    // Lists the archive.  Throws std::runtime_error when the file cannot be
    // opened, EVelDIBInvalidDIBFile when it is damaged or hostile.
    explicit TArchiveReader(const QString& path, const TArchiveLimits& limits = {});
    ~TArchiveReader();
    TArchiveReader(const TArchiveReader&) = delete;
    TArchiveReader& operator=(const TArchiveReader&) = delete;

    // The image entries in natural order (2 before 10, folder by folder).
    // Names are UTF-8 where the archive says so or they are valid UTF-8;
    // other bytes are held as file names hold them (platform/FileNames.h).
    const QStringList& Images() const;
    // The bytes of an image entry.  Entries read in the archive's own order
    // cost one pass; going back reopens the archive.
    std::vector<std::uint8_t> Read(const QString& entry);

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};
