// The EXIF orientation of JPEG files: both byte orders, the segments around
// it, and damaged or hostile headers that must give 0, never a read past
// the data.
#include "image/JpegExif.h"
#include "image/ImageFiles.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace
{

using TBytes = std::vector<std::uint8_t>;

// "Exif\0\0", a TIFF header in the byte order and one directory whose
// entries are (tag, type, count, value).
struct TEntry {
    unsigned tag, type;
    std::uint32_t count, value;
};
TBytes ExifBlock(bool little, const std::vector<TEntry>& entries, std::uint32_t ifdOffset = 8)
{
    TBytes b = {'E', 'x', 'i', 'f', 0, 0};
    auto u16 = [&](unsigned v) {
        if (little) {
            b.push_back(std::uint8_t(v));
            b.push_back(std::uint8_t(v >> 8));
        } else {
            b.push_back(std::uint8_t(v >> 8));
            b.push_back(std::uint8_t(v));
        }
    };
    auto u32 = [&](std::uint32_t v) {
        if (little) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        } else {
            u16(v >> 16);
            u16(v & 0xFFFF);
        }
    };
    b.push_back(little ? 'I' : 'M');
    b.push_back(little ? 'I' : 'M');
    u16(42);
    u32(ifdOffset);
    u16(unsigned(entries.size()));
    for (const TEntry& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        // A SHORT sits in the first two bytes of the value field.
        if (e.type == 3) {
            u16(e.value);
            u16(0);
        } else {
            u32(e.value);
        }
    }
    u32(0);
    return b;
}

TBytes Segment(std::uint8_t marker, const TBytes& body)
{
    const std::size_t n = body.size() + 2;
    TBytes s;
    s.reserve(n + 2);
    for (std::uint8_t b : {std::uint8_t(0xFF), marker, std::uint8_t(n >> 8), std::uint8_t(n)})
        s.push_back(b);
    for (std::uint8_t b : body)
        s.push_back(b);
    return s;
}

// A real JPEG with the segments inserted right after its start marker.
TBytes JpegWith(const std::vector<TBytes>& segments)
{
    TVelDIB page = TVelDIB::Blank(16, 8, 24);
    const TBytes jpeg = EncodeJpeg(page, 80, false);
    TBytes out(jpeg.begin(), jpeg.begin() + 2);
    for (const TBytes& s : segments)
        out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

const TEntry kMake{0x010F, 2, 4, 0};

TEST(JpegExif, OrientationInEitherByteOrderAmongOtherSegments)
{
    const TBytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0};
    const struct {
        const char* what;
        std::vector<TBytes> segments;
        int expected;
    } cases[] = {
        {"little-endian", {Segment(0xE1, ExifBlock(true, {kMake, {0x0112, 3, 1, 6}}))}, 6},
        {"big-endian", {Segment(0xE1, ExifBlock(false, {{0x0112, 3, 1, 3}}))}, 3},
        {"after JFIF and XMP",
         {Segment(0xE0, {'J', 'F', 'I', 'F', 0}), Segment(0xE1, xmp),
          Segment(0xE1, ExifBlock(true, {{0x0112, 3, 1, 8}}))},
         8},
        {"no EXIF", {Segment(0xE0, {'J', 'F', 'I', 'F', 0})}, 0},
        {"no orientation tag", {Segment(0xE1, ExifBlock(true, {kMake}))}, 0},
        {"a value beyond 8", {Segment(0xE1, ExifBlock(true, {{0x0112, 3, 1, 9}}))}, 0},
        {"orientation as a LONG", {Segment(0xE1, ExifBlock(true, {{0x0112, 4, 1, 6}}))}, 0},
        {"directory beyond the segment", {Segment(0xE1, ExifBlock(true, {{0x0112, 3, 1, 6}}, 4000))}, 0},
    };
    for (const auto& c : cases) {
        const TBytes jpeg = JpegWith(c.segments);
        EXPECT_EQ(ExifOrientationOfJpeg(jpeg.data(), jpeg.size()), c.expected) << c.what;
    }
}

TEST(JpegExif, DamagedHeadersGiveNothing)
{
    TBytes block = ExifBlock(true, {{0x0112, 3, 1, 6}});
    // An entry count far beyond the segment.
    TBytes many = block;
    many[6 + 8] = 0xFF;
    many[6 + 9] = 0xFF;
    const TBytes good = JpegWith({Segment(0xE1, block)});
    const struct {
        const char* what;
        TBytes data;
    } cases[] = {
        {"entry count beyond the segment", JpegWith({Segment(0xE1, many)})},
        {"cut inside the segment", TBytes(good.begin(), good.begin() + 20)},
        {"no JPEG", TBytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}},
        {"a segment length below 2", TBytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xD9}},
        {"empty", TBytes{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExifOrientationOfJpeg(c.data.data(), c.data.size()), 0) << c.what;
}

TEST(JpegExif, FromAFileReadsOnlyItsHead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    // A large segment of padding first: the orientation lies past the first
    // read, and the file is far larger than its head.
    TBytes jpeg = JpegWith({Segment(0xE2, TBytes(60000, 7)), Segment(0xE1, ExifBlock(false, {{0x0112, 3, 1, 6}}))});
    jpeg.insert(jpeg.end() - 2, 3 << 20, 0);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(jpeg.data()), qint64(jpeg.size()));
    f.close();
    EXPECT_EQ(ReadExifOrientation(path), 6);
    EXPECT_EQ(ReadExifOrientation(dir.filePath(QStringLiteral("missing.jpg"))), 0);
}

} // namespace
