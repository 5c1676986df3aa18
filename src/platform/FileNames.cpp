/*
 * Converts between byte file names and QStrings, keeping each byte that is not valid UTF-8 as a
 * character in U+DC80..U+DCFF. Wraps stat, unlink, rename, mkdir, opendir and open so the system
 * always receives the encoded bytes. TSaveTarget lets QSaveFile write a name Qt cannot encode. It
 * writes to an ASCII temporary name reached through the folder's descriptor, and renameat then
 * gives the file its real name.
 */
#include "platform/FileNames.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// For example, byte 0xE9 is held as U+DCE9; ASCII bytes always decode as themselves and never take
// this form.
constexpr char16_t kRawBase = 0xDC00; // raw byte b is held as kRawBase + b (b >= 0x80)

bool IsRaw(char16_t u)
{
    // Lone low surrogates below U+DC80 are outside this range, so EncodeFileName writes them as
    // U+FFFD instead.
    return u >= 0xDC80 && u <= 0xDCFF;
}

// Length of the valid UTF-8 sequence at p (at most n bytes), 0 when invalid.
int Utf8SequenceLength(const unsigned char* p, qsizetype n)
{
    const unsigned char b = p[0];
    int len;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    // A lead byte of C0 or C1 could only start an overlong form, and bytes above F4 lie beyond
    // U+10FFFF, so both give 0. So do continuation bytes 80..BF seen as a lead.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        // E0 followed by 80..9F would be an overlong form; ED followed by A0..BF would encode a
        // surrogate, which could be mistaken for a raw byte.
        if (b == 0xE0)
            lo = 0xA0; // overlong
        if (b == 0xED)
            hi = 0x9F; // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        // F0 needs 90 or more so the sequence is not overlong; F4 allows at most 8F so the
        // sequence stays at or below U+10FFFF.
        if (b == 0xF0)
            lo = 0x90;
        if (b == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name is invalid, so a name ending in a lone C3 keeps
    // that byte raw.
    if (n < len || p[1] < lo || p[1] > hi)
        return 0;
    for (int i = 2; i < len; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return len;
}

void AppendUtf8(QByteArray& out, char32_t c)
{
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xC0 | (c >> 6)));
        out.append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(char(0xE0 | (c >> 12)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xF0 | (c >> 18)));
        out.append(char(0x80 | ((c >> 12) & 0x3F)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    }
}

bool StatPath(const QString& path, struct stat& st)
{
    if (path.isEmpty())
        return false;
    return ::stat(EncodeFileName(path).constData(), &st) == 0;
}

QString FolderPart(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

QString DecodeFileName(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            out.append(QChar(char16_t(p[i])));
            ++i;
            continue;
        }
        const int len = Utf8SequenceLength(p + i, n - i);
        // Only the first byte becomes raw, and decoding resumes right after it, so C3 41 gives
        // U+DCC3 then "A".
        if (len == 0) {
            out.append(QChar(char16_t(kRawBase + p[i])));
            ++i;
            continue;
        }
        out.append(QString::fromUtf8(reinterpret_cast<const char*>(p + i), len));
        i += len;
    }
    return out;
}

QByteArray EncodeFileName(const QString& name)
{
    QByteArray out;
    out.reserve(name.size() * 3);
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = name.at(i).unicode();
        // A surrogate pair is tested first because its low half may lie in the raw range and would
        // otherwise be written as a single byte.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            AppendUtf8(out, QChar::surrogateToUcs4(u, name.at(i + 1).unicode()));
            ++i;
        } else if (IsRaw(u)) {
            out.append(char(u - kRawBase));
        } else if (QChar::isSurrogate(u)) {
            // Other lone surrogates have no byte form and become EF BF BD, so such a name does not
            // survive a round trip.
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

// Index of the first raw byte at or after i, or -1.  The low half of a
// surrogate pair (a character beyond U+FFFF) is no raw byte.
qsizetype NextRaw(const QString& name, qsizetype i)
{
    for (; i < name.size(); ++i) {
        const char16_t u = name.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < name.size() && QChar::isLowSurrogate(name.at(i + 1).unicode()))
            ++i;
        else if (IsRaw(u))
            return i;
    }
    return -1;
}

bool HasRawBytes(const QString& name)
{
    return NextRaw(name, 0) >= 0;
}

QString DisplayFileName(const QString& name)
{
    QString out = name;
    for (qsizetype i = NextRaw(out, 0); i >= 0; i = NextRaw(out, i + 1))
        out[i] = QChar(0xFFFD);
    return out;
}

bool PathExists(const QString& path)
{
    struct stat st {
    };
    return StatPath(path, st);
}

bool IsFilePath(const QString& path)
{
    struct stat st {
    };
    return StatPath(path, st) && S_ISREG(st.st_mode);
}

bool IsFolderPath(const QString& path)
{
    struct stat st {
    };
    return StatPath(path, st) && S_ISDIR(st.st_mode);
}

bool SameFile(const QString& a, const QString& b)
{
    struct stat sa {
    }, sb{};
    return StatPath(a, sa) && StatPath(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

QString AbsolutePath(const QString& path)
{
    if (path.startsWith(QLatin1Char('/')))
        return path;
    // This Qt value is used only if getcwd fails, for example because the path is longer than the
    // buffer; getcwd's bytes keep any raw bytes.
    QString here = DecodeFileName(QFile::encodeName(QDir::currentPath()));
    if (char buf[4096]; ::getcwd(buf, sizeof buf))
        here = DecodeFileName(QByteArray(buf));
    return QDir::cleanPath(here + QLatin1Char('/') + path);
}

bool RemoveFilePath(const QString& path)
{
    return ::unlink(EncodeFileName(path).constData()) == 0;
}

bool RenamePath(const QString& from, const QString& to)
{
    return ::rename(EncodeFileName(from).constData(), EncodeFileName(to).constData()) == 0;
}

bool MakeFolder(const QString& path)
{
    return ::mkdir(EncodeFileName(path).constData(), 0777) == 0;
}

QStringList ListFolderFiles(const QString& folder)
{
    QStringList names;
    const QByteArray dirBytes = EncodeFileName(folder);
    DIR* dir = ::opendir(dirBytes.constData());
    if (!dir)
        return names;
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        // Every name beginning with a dot is skipped, not just "." and "..".
        if (e->d_name[0] == '.')
            continue; // hidden, and "." and ".."
        struct stat st {
        };
        // With flags 0, fstatat follows links relative to the folder's descriptor; an entry that
        // vanishes before it is checked is left out.
        if (::fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.append(DecodeFileName(QByteArray(e->d_name)));
    }
    ::closedir(dir);
    return names;
}

bool OpenForReading(QFile& f, const QString& path, QString* error)
{
    const int fd = ::open(EncodeFileName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {
    };
    // A folder opens with O_RDONLY, so it is rejected here with EISDIR's text; if fstat itself
    // fails, the open goes on.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(EISDIR));
        return false;
    }
    // With AutoCloseHandle, f owns the descriptor after a successful open; after a failed open the
    // descriptor is closed here.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

TSaveTarget::TSaveTarget(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString leaf = path.mid(slash + 1);
    // A plain name, or a path ending in "/", goes to Qt as it is; dirFd_ stays -1, so Finish and
    // the destructor do nothing.
    if (!HasRawBytes(path) || leaf.isEmpty()) {
        qtPath_ = path;
        return;
    }
    dirFd_ = ::open(EncodeFileName(FolderPart(path)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) {
        qtPath_ = DisplayFileName(path); // fails to open, with the system's reason
        return;
    }
    leaf_ = EncodeFileName(leaf);
    // The temporary file is placed in the destination's own folder, so renameat replaces the file
    // in one step. The leading dot keeps it out of ListFolderFiles.
    tempLeaf_ = ".korvane-" + QUuid::createUuid().toString(QUuid::Id128).toLatin1() + ".tmp";
    // Qt only has to encode this ASCII path; the raw-byte folder is reached through the descriptor
    // number.
    qtPath_ = QStringLiteral("/proc/self/fd/%1/").arg(dirFd_) + QString::fromLatin1(tempLeaf_);
}

TSaveTarget::~TSaveTarget()
{
    if (dirFd_ >= 0) {
        // If QSaveFile never created the temporary file, this unlinkat simply fails, and the
        // result is not checked.
        if (!finished_)
            ::unlinkat(dirFd_, tempLeaf_.constData(), 0);
        ::close(dirFd_);
    }
}

bool TSaveTarget::Finish(QString* error)
{
    if (dirFd_ < 0)
        return true;
    if (::renameat(dirFd_, tempLeaf_.constData(), dirFd_, leaf_.constData()) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Marks the temporary name as used up, so the destructor does not try to remove it.
    finished_ = true;
    return true;
}
