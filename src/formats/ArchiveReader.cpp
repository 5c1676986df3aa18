/*
 * Reads page images out of archives through libarchive, into memory, and refuses damaged or
 * hostile archives. The constructor runs TImpl::List once. List checks every header against the
 * limits and the name rules, records where each image entry sits in archive order, and then drops
 * the libarchive handle. Read looks up that index and walks forward from the last header read.
 * When the wanted entry is at or behind that header, it first reopens from the start of the same
 * open file. Bytes handed out by all reads are summed in totalRead and checked against
 * maxTotalBytes.
 */
#include "formats/ArchiveReader.h"

#include "formats/NaturalOrder.h"
#include "image/VelDIB.h"
#include "platform/FileNames.h"

#include <QFile>
#include <QHash>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <unistd.h>

namespace
{

std::string Show(const QString& s)
{
    return DisplayFileName(s).toStdString();
}

// Names that would leave the folder the archive is unpacked into, by any
// unpacker: absolute, with a drive, or with a ".." part ("/" and "\" both
// separate parts).
bool LeavesTheFolder(const QString& name)
{
    // A leading slash or backslash makes the name absolute for either platform's unpacker.
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return true;
    // Only position 1 is tested, so any first character followed by a colon, as in "C:x", counts
    // as a drive.
    if (name.size() >= 2 && name[1] == QLatin1Char(':'))
        return true;
    // Backslashes become slashes first, so "a\..\b" splits into "a", "..", "b" and is caught.
    QString parts = name;
    parts.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const QStringView part : QStringView(parts).split(QLatin1Char('/')))
        if (part == QLatin1String(".."))
            return true;
    return false;
}

// Prefers libarchive's UTF-8 pathname and falls back to the raw bytes. An entry with neither
// yields an empty name, which List refuses.
QString EntryName(archive_entry* e)
{
    if (const char* utf8 = archive_entry_pathname_utf8(e))
        return DecodeFileName(QByteArray(utf8));
    if (const char* raw = archive_entry_pathname(e))
        return DecodeFileName(QByteArray(raw));
    return {};
}

// Frees the libarchive handle whenever a TArchivePtr is reset or destroyed, so every throw path
// releases it.
struct TArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
using TArchivePtr = std::unique_ptr<archive, TArchiveDeleter>;

} // namespace

// Every part of the path is checked, so "a/.b/c.jpg" and "__MACOSX/p.png" are refused. A leaf
// without a dot, such as "cover", is no image. Example: "Vol1/p10.JPG" gives the extension "jpg"
// and is accepted.
bool IsArchiveImageName(const QString& entry)
{
    const QList<QStringView> parts = QStringView(entry).split(QLatin1Char('/'));
    for (const QStringView part : parts)
        if (part.startsWith(QLatin1Char('.')) || part == QLatin1String("__MACOSX"))
            return false;
    const QStringView leaf = parts.back();
    const qsizetype dot = leaf.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return false;
    const QString ext = leaf.mid(dot + 1).toString().toLower();
    return ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") || ext == QLatin1String("png") ||
           ext == QLatin1String("bmp") || ext == QLatin1String("tif") || ext == QLatin1String("tiff");
}

struct TArchiveReader::TImpl {
    QString path;
    TArchiveLimits limits;
    QFile file;
    TArchivePtr a;
    int position = -1; // archive-order index of the entry whose header was read last
    // Sums the bytes of every Read on this reader. Reopening does not reset it.
    std::int64_t totalRead = 0;
    QStringList images;
    QHash<QString, int> indexOf; // image name -> archive-order index

    [[noreturn]] void Fail(const std::string& why) const
    {
        throw EVelDIBInvalidDIBFile("Read archive " + Show(path) + ": " + why);
    }
    [[noreturn]] void FailLib() const
    {
        // Uses libarchive's last error text when there is one, else a generic cause.
        const char* why = a ? archive_error_string(a.get()) : nullptr;
        Fail(why ? why : "damaged archive");
    }

    // Starts a fresh pass and sets position back to -1, so the first Next makes it 0. The QFile
    // stays open across passes. Its descriptor is rewound with lseek because the dup made below
    // shares that file offset.
    void Open()
    {
        a.reset();
        position = -1;
        if (!file.isOpen()) {
            QString why;
            if (!OpenForReading(file, path, &why))
                throw std::runtime_error("Cannot open " + Show(path) + ": " + why.toStdString());
        }
        if (::lseek(file.handle(), 0, SEEK_SET) < 0)
            throw std::runtime_error("Cannot read " + Show(path));
        a.reset(archive_read_new());
        if (!a)
            throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
        // Only these formats are recognised. The filters add compressed streams, such as a gzipped
        // tar.
        archive_read_support_format_zip(a.get());
        archive_read_support_format_rar(a.get());
        archive_read_support_format_rar5(a.get());
        archive_read_support_format_7zip(a.get());
        archive_read_support_format_tar(a.get());
        archive_read_support_filter_all(a.get());
        // libarchive closes the descriptor it is given: hand it a copy.
        const int fd = ::dup(file.handle());
        if (fd < 0 || archive_read_open_fd(a.get(), fd, 1 << 16) != ARCHIVE_OK) {
            if (fd >= 0)
                ::close(fd);
            FailLib();
        }
    }

    // Reads the next header; false at the end.
    bool Next(archive_entry*& e)
    {
        // Warnings are accepted; only results below ARCHIVE_WARN abort. Every header of any type
        // advances position, so it matches the archive-order index List stores.
        const int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF)
            return false;
        if (r < ARCHIVE_WARN)
            FailLib();
        ++position;
        return true;
    }

    void List()
    {
        Open();
        std::vector<std::pair<QString, int>> found;
        archive_entry* e = nullptr;
        while (Next(e)) {
            // The limit counts entries of every kind. With maxEntries 100000, the header at
            // position 100000 (the 100001st) fails.
            if (position + 1 > limits.maxEntries)
                Fail("more than " + std::to_string(limits.maxEntries) + " entries");
            const QString name = EntryName(e);
            if (name.isEmpty())
                Fail("an entry without a name");
            if (LeavesTheFolder(name))
                Fail("the entry name " + Show(name) + " leads outside the archive's folder");
            if (archive_entry_is_encrypted(e))
                Fail("the entry " + Show(name) + " is encrypted");
            // Name, encryption and path checks run before this skip, so one bad entry of any type
            // refuses the whole archive.
            if (archive_entry_filetype(e) != AE_IFREG || !IsArchiveImageName(name))
                continue;
            // Only a declared size can be checked here. An entry without one is bounded while Read
            // copies it.
            if (archive_entry_size_is_set(e) && archive_entry_size(e) > limits.maxEntryBytes)
                Fail("the entry " + Show(name) + " declares " + std::to_string(archive_entry_size(e)) +
                     " bytes, more than the " + std::to_string(limits.maxEntryBytes) + " allowed");
            if (indexOf.contains(name))
                Fail("two entries are named " + Show(name));
            indexOf.insert(name, position);
            found.emplace_back(name, position);
        }
        // found is in archive order. images is then sorted naturally, while indexOf keeps the
        // archive positions Read walks to.
        for (const auto& f : found)
            images << f.first;
        SortNatural(images);
        a.reset(); // reopened by the first Read
    }

    // Example: after reading index 5, reading 7 walks on two headers. Reading 3, or 5 again,
    // reopens, because data already consumed cannot be read twice.
    std::vector<std::uint8_t> Read(const QString& name)
    {
        const auto it = indexOf.constFind(name);
        if (it == indexOf.constEnd())
            Fail("no image entry named " + Show(name));
        const int target = it.value();
        if (!a || position >= target)
            Open();
        archive_entry* e = nullptr;
        while (position < target)
            if (!Next(e))
                Fail("the entry " + Show(name) + " has gone");
        // The header at the stored index must still carry the listed name; otherwise the entry is
        // reported gone.
        if (EntryName(e) != name)
            Fail("the entry " + Show(name) + " has gone");
        if (archive_entry_is_encrypted(e))
            Fail("the entry " + Show(name) + " is encrypted");
        std::vector<std::uint8_t> bytes;
        // The reservation is clamped to the limit, so a huge declared size cannot force a huge
        // allocation.
        if (archive_entry_size_is_set(e))
            bytes.reserve(std::size_t(std::clamp<la_int64_t>(archive_entry_size(e), 0, limits.maxEntryBytes)));
        std::uint8_t chunk[1 << 16];
        for (;;) {
            const la_ssize_t n = archive_read_data(a.get(), chunk, sizeof chunk);
            if (n < 0) {
                const std::string why = archive_error_string(a.get()) ? archive_error_string(a.get()) : "read error";
                a.reset(); // the stream is broken: the next read starts afresh
                Fail(Show(name) + ": " + why);
            }
            if (n == 0)
                break;
            // Checked before appending, so bytes never exceeds maxEntryBytes. The handle is
            // dropped because the stream is left mid-entry.
            if (std::int64_t(bytes.size()) + n > limits.maxEntryBytes) {
                a.reset();
                Fail("the entry " + Show(name) + " holds more than the " + std::to_string(limits.maxEntryBytes) +
                     " bytes allowed");
            }
            totalRead += n;
            if (totalRead > limits.maxTotalBytes) {
                a.reset();
                Fail("more than the " + std::to_string(limits.maxTotalBytes) + " bytes allowed read in all");
            }
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return bytes;
    }
};

// The archive is listed eagerly, so a hostile archive throws from the constructor and no reader
// exists.
TArchiveReader::TArchiveReader(const QString& path, const TArchiveLimits& limits) : impl_(std::make_unique<TImpl>())
{
    impl_->path = path;
    impl_->limits = limits;
    impl_->List();
}

TArchiveReader::~TArchiveReader() = default;

const QStringList& TArchiveReader::Images() const
{
    return impl_->images;
}

std::vector<std::uint8_t> TArchiveReader::Read(const QString& entry)
{
    return impl_->Read(entry);
}
