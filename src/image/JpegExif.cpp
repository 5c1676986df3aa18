#include "image/JpegExif.h"

#include "platform/FileNames.h"

#include <QFile>

#include <vector>

namespace
{

// The orientation in an EXIF block ("Exif\0\0", then a TIFF header), or 0.
int OrientationInExif(const std::uint8_t* p, std::size_t n)
{
    if (n < 6 + 8 || p[0] != 'E' || p[1] != 'x' || p[2] != 'i' || p[3] != 'f' || p[4] != 0 || p[5] != 0)
        return 0;
    const std::uint8_t* t = p + 6; // the TIFF header; offsets count from here
    const std::size_t tn = n - 6;
    bool little;
    if (t[0] == 'I' && t[1] == 'I')
        little = true;
    else if (t[0] == 'M' && t[1] == 'M')
        little = false;
    else
        return 0;
    auto u16 = [&](std::size_t at) -> unsigned {
        return little ? unsigned(t[at]) | unsigned(t[at + 1]) << 8 : unsigned(t[at]) << 8 | unsigned(t[at + 1]);
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16
                      : std::uint32_t(u16(at)) << 16 | std::uint32_t(u16(at + 2));
    };
    if (u16(2) != 42)
        return 0;
    const std::uint32_t ifd = u32(4);
    if (ifd < 8 || std::size_t(ifd) + 2 > tn)
        return 0;
    const unsigned entries = u16(ifd);
    // A directory that does not fit its segment is damaged: nothing in it is
    // trusted.
    if (std::size_t(ifd) + 2 + std::size_t(entries) * 12 > tn)
        return 0;
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t e = std::size_t(ifd) + 2 + std::size_t(i) * 12;
        if (u16(e) != 0x0112)
            continue;
        // SHORT (3), count 1: the value sits in the first two bytes of the
        // value field in the file's byte order.
        if (u16(e + 2) != 3 || u32(e + 4) != 1)
            return 0;
        const unsigned v = u16(e + 8);
        return v >= 1 && v <= 8 ? int(v) : 0;
    }
    return 0;
}

// Walks the segments before the image data.  Found: o holds the
// orientation; Ended: there is none (image data reached, or no JPEG);
// Short: the data ends before either.
enum class TScan { Found, Ended, Short };

TScan ScanSegments(const std::uint8_t* data, std::size_t size, int& o)
{
    if (size < 2)
        return TScan::Short;
    if (data[0] != 0xFF || data[1] != 0xD8)
        return TScan::Ended;
    std::size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return TScan::Ended;
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // image data, or the end
            return TScan::Ended;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2)
            return TScan::Ended;
        if (at + 2 + length > size)
            return TScan::Short;
        if (marker == 0xE1) {
            o = OrientationInExif(data + at + 4, length - 2);
            if (o != 0)
                return TScan::Found;
        }
        at += 2 + length;
    }
    return TScan::Short;
}

} // namespace

int ExifOrientationOfJpeg(const std::uint8_t* data, std::size_t size)
{
    int o = 0;
    return ScanSegments(data, size, o) == TScan::Found ? o : 0;
}

int ReadExifOrientation(const QString& path)
{
    QFile f;
    if (!OpenForReading(f, path, nullptr))
        return 0;
    // The file is read in steps until the segments before the image data
    // have been seen: a large file costs no more than its head, and a
    // hostile one no more than 16 MiB.
    std::vector<std::uint8_t> head;
    constexpr std::size_t kMaxHead = 16 << 20;
    while (head.size() < kMaxHead) {
        const QByteArray more = f.read(qint64(1) << 16);
        if (more.isEmpty())
            return 0;
        head.insert(head.end(), more.begin(), more.end());
        int o = 0;
        switch (ScanSegments(head.data(), head.size(), o)) {
        case TScan::Found:
            return o;
        case TScan::Ended:
            return 0;
        case TScan::Short:
            break;
        }
    }
    return 0;
}
