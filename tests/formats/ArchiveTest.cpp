#include "formats/ArchiveReader.h"
#include "formats/NaturalOrder.h"

#include "formats/FormatsTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <gtest/gtest.h>

using namespace formatstest;

namespace
{

struct Entry {
    std::string name;
    Bytes data;
    bool directory = false;
};

// An archive written by libarchive: "zip" (Deflate), "zipstore", "7zip" or
// "tar"; options as libarchive takes them, a passphrase for encryption.
void WriteArchive(const QString& path, const char* format, const std::vector<Entry>& entries,
                  const char* options = nullptr, const char* passphrase = nullptr)
{
    archive* a = archive_write_new();
    const std::string f = format;
    if (f == "zip" || f == "zipstore")
        archive_write_set_format_zip(a);
    else if (f == "7zip")
        archive_write_set_format_7zip(a);
    else
        archive_write_set_format_pax_restricted(a);
    if (f == "zipstore") {
        ASSERT_EQ(archive_write_set_options(a, "zip:compression=store"), ARCHIVE_OK);
    }
    if (options) {
        ASSERT_EQ(archive_write_set_options(a, options), ARCHIVE_OK) << archive_error_string(a);
    }
    if (passphrase) {
        ASSERT_EQ(archive_write_set_passphrase(a, passphrase), ARCHIVE_OK);
    }
    ASSERT_EQ(archive_write_open_filename(a, path.toLocal8Bit().constData()), ARCHIVE_OK);
    for (const Entry& e : entries) {
        archive_entry* ae = archive_entry_new();
        archive_entry_set_pathname(ae, e.name.c_str());
        archive_entry_set_filetype(ae, e.directory ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(ae, 0644);
        archive_entry_set_size(ae, la_int64_t(e.data.size()));
        ASSERT_EQ(archive_write_header(a, ae), ARCHIVE_OK) << archive_error_string(a);
        if (!e.data.empty())
            archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(ae);
    }
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
    archive_write_free(a);
}

// A RAR (version 4) archive of stored entries, built by hand: the format
// has no free writer, and this is what a comic shop's CBR holds.
Bytes RarOf(const std::vector<Entry>& entries)
{
    Bytes out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    auto block = [&](Bytes body) { // body from HEAD_TYPE on; the CRC goes in front
        const std::uint32_t crc = std::uint32_t(crc32(0, body.data(), uInt(body.size())));
        out.push_back(std::uint8_t(crc));
        out.push_back(std::uint8_t(crc >> 8));
        out.insert(out.end(), body.begin(), body.end());
    };
    auto le = [](Bytes& b, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(std::uint8_t(v >> (8 * i)));
    };
    Bytes main = {0x73};
    le(main, 0, 2);  // flags
    le(main, 13, 2); // header size
    le(main, 0, 6);  // reserved
    block(main);
    for (const Entry& e : entries) {
        Bytes h = {0x74};
        le(h, 0x8000, 2); // a data area follows
        le(h, 32 + std::uint32_t(e.name.size()), 2);
        le(h, std::uint32_t(e.data.size()), 4); // packed
        le(h, std::uint32_t(e.data.size()), 4); // unpacked
        h.push_back(3);                         // Unix
        le(h, std::uint32_t(crc32(0, e.data.data(), uInt(e.data.size()))), 4);
        le(h, 0x5A210000, 4); // 2025-01-01
        h.push_back(20);      // version to unpack
        h.push_back(0x30);    // stored
        le(h, std::uint32_t(e.name.size()), 2);
        le(h, 0x81A4, 4); // rw-r--r--
        h.insert(h.end(), e.name.begin(), e.name.end());
        block(h);
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    Bytes end = {0x7B};
    le(end, 0x4000, 2);
    le(end, 7, 2);
    block(end);
    return out;
}

Bytes Filled(std::size_t n, std::uint8_t v)
{
    return Bytes(n, v);
}

std::string Refusal(const QString& path, const TArchiveLimits& limits = {})
{
    try {
        TArchiveReader r(path, limits);
        for (const QString& e : r.Images())
            r.Read(e);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(NaturalOrder, NumbersCompareByValueFolderByFolder)
{
    QStringList names = {"p10.jpg",
                         "p2.jpg",
                         "P1.jpg",
                         "p02.jpg",
                         "ch10/001.jpg",
                         "ch2/010.jpg",
                         "ch2/2.jpg",
                         "cover.jpg",
                         "p1a.jpg",
                         "p1.JPG",
                         "x99999999999999999999.jpg",
                         "x100000000000000000000.jpg"};
    SortNatural(names);
    EXPECT_EQ(names,
              (QStringList{"ch2/2.jpg", "ch2/010.jpg", "ch10/001.jpg", "cover.jpg", "P1.jpg", "p1.JPG", "p1a.jpg",
                           "p2.jpg", "p02.jpg", "p10.jpg", "x99999999999999999999.jpg", "x100000000000000000000.jpg"}));
    EXPECT_NE(CompareNatural("a", "A"), 0) << "two names never compare equal";
}

// What a comic archive holds besides its pages is left out; the pages come
// in natural order whatever order the archive stores them in.
TEST(ArchiveRead, ImagesOfEveryKindOfArchiveInNaturalOrder)
{
    QTemporaryDir dir;
    const std::vector<Entry> entries = {
        {"vol/10.jpg", Bytes{1, 2, 3}},
        {"vol/", {}, true},
        {"vol/2.PNG", Bytes{4, 5}},
        {"vol/1.bmp", Bytes{6}},
        {"ComicInfo.xml", Bytes{'<', '/', '>'}},
        {"__MACOSX/vol/._2.PNG", Bytes{9}},
        {"vol/.hidden.jpg", Bytes{9}},
        {"vol/notes.txt", Bytes{9}},
        {"vol/3.tiff", Bytes{7, 7}},
    };
    const QStringList expected = {"vol/1.bmp", "vol/2.PNG", "vol/3.tiff", "vol/10.jpg"};
    struct Kind {
        const char* format;
        const char* name;
    };
    for (const Kind k :
         {Kind{"zip", "a.cbz"}, Kind{"zipstore", "a.zip"}, Kind{"7zip", "a.cb7"}, Kind{"tar", "a.cbt"}}) {
        const QString path = dir.filePath(k.name);
        WriteArchive(path, k.format, entries);
        TArchiveReader r(path);
        EXPECT_EQ(r.Images(), expected) << k.name;
        // Forwards, then back: the archive is reopened.
        EXPECT_EQ(r.Read("vol/2.PNG"), (Bytes{4, 5})) << k.name;
        EXPECT_EQ(r.Read("vol/3.tiff"), (Bytes{7, 7})) << k.name;
        EXPECT_EQ(r.Read("vol/10.jpg"), (Bytes{1, 2, 3})) << k.name;
        EXPECT_EQ(r.Read("vol/1.bmp"), (Bytes{6})) << k.name;
        EXPECT_THROW(r.Read("ComicInfo.xml"), EVelDIBInvalidDIBFile) << k.name;
    }
    std::vector<Entry> rarEntries;
    for (const Entry& e : entries)
        if (!e.directory)
            rarEntries.push_back(e);
    WriteBytes(dir.filePath("a.cbr"), RarOf(rarEntries));
    TArchiveReader rar(dir.filePath("a.cbr"));
    EXPECT_EQ(rar.Images(), expected);
    EXPECT_EQ(rar.Read("vol/10.jpg"), (Bytes{1, 2, 3}));
}

// Hostile archives are refused as a whole, with the cause, and never make
// the reader hold more than its limits.
TEST(ArchiveRead, HostileArchivesAreRefusedWithTheirCause)
{
    QTemporaryDir dir;
    TArchiveLimits small;
    small.maxEntryBytes = 1 << 20;
    small.maxTotalBytes = 3 << 19; // 1.5 MiB
    small.maxEntries = 50;
    std::vector<Entry> many;
    for (int i = 0; i < 51; ++i) {
        std::string name = "p";
        name += std::to_string(i);
        many.push_back({name + ".jpg", Bytes{1}});
    }
    struct Case {
        const char* what;
        const char* format;
        std::vector<Entry> entries;
        const char* options;
        const char* passphrase;
        const char* says;
    };
    const Case cases[] = {
        {"a name leaving the folder",
         "zip",
         {{"ok.jpg", Bytes{1}}, {"../../evil.jpg", Bytes{1}}},
         nullptr,
         nullptr,
         "leads outside"},
        {"an absolute name", "tar", {{"/etc/evil.png", Bytes{1}}}, nullptr, nullptr, "leads outside"},
        {"a backslash name", "zip", {{"..\\evil.jpg", Bytes{1}}}, nullptr, nullptr, "leads outside"},
        {"an encrypted entry", "zip", {{"p1.jpg", Bytes{1, 2, 3}}}, "zip:encryption=zipcrypt", "secret", "encrypted"},
        {"too many entries", "zip", many, nullptr, nullptr, "more than 50 entries"},
        {"an entry larger than allowed (a bomb: 3 MiB of zeros)",
         "zip",
         {{"bomb.png", Filled(3 << 20, 0)}},
         nullptr,
         nullptr,
         "declares"},
        {"more read in all than allowed",
         "zip",
         {{"a.jpg", Filled(700 << 10, 1)}, {"b.jpg", Filled(700 << 10, 2)}, {"c.jpg", Filled(700 << 10, 3)}},
         nullptr,
         nullptr,
         "in all"},
        {"two entries of one name", "tar", {{"p.jpg", Bytes{1}}, {"p.jpg", Bytes{2}}}, nullptr, nullptr, "two entries"},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath("h.cbz");
        WriteArchive(path, c.format, c.entries, c.options, c.passphrase);
        const std::string why = Refusal(path, small);
        EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
        EXPECT_NE(why.find("h.cbz"), std::string::npos) << c.what << ": " << why;
    }

    // A header that lies about the size: the data is read in pieces and
    // stopped at the limit.
    const QString liar = dir.filePath("liar.cbz");
    WriteArchive(liar, "tar", {{"big.jpg", Filled(2 << 20, 7)}});
    Bytes tar = ReadBytes(liar);
    // The size field of the first ustar header (octal, 12 bytes at 124)
    // says 10 bytes; the data stays 2 MiB and the next header is garbage.
    const char small10[] = "00000000012";
    std::memcpy(&tar[124], small10, 11);
    WriteBytes(liar, tar);
    EXPECT_NE(Refusal(liar, small), "no error");

    // Encrypted 7z archives, which no library at hand writes: the data
    // alone, or the names too.
    for (const char* name : {"encrypted-data.cb7", "encrypted-names.cb7"}) {
        const std::string why = Refusal(QStringLiteral(KORVANE_TESTDATA_DIR "/hostile/") + name);
        EXPECT_NE(why.find(name), std::string::npos) << why;
        EXPECT_NE(QString::fromStdString(why).toLower().indexOf("encrypt"), -1) << why;
    }

    // Damaged and foreign files.
    WriteBytes(dir.filePath("cut.cbz"), Bytes{'P', 'K', 3, 4, 20, 0, 0, 0});
    EXPECT_NE(Refusal(dir.filePath("cut.cbz")).find("cut.cbz"), std::string::npos);
    WriteBytes(dir.filePath("text.cbr"), Bytes(100, 'x'));
    EXPECT_NE(Refusal(dir.filePath("text.cbr")).find("text.cbr"), std::string::npos);
}
