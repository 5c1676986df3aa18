/*
 * Reads a page's width and height from its PNG, JPEG or BMP header without decoding, then walks
 * the size callbacks of the pipeline steps to predict every page the chain makes, refusing too
 * many pixels, a side too long for JPEG, or more memory than is free. LoadPage checks the file,
 * reads it and classifies the page, keeping its path for later steps. OutputKindOf turns an output
 * name's suffix into the kind word that both the budget check and EncodePageFile compare against.
 * OutputPngTime lets SOURCE_DATE_EPOCH replace the time a PNG records.
 */
#include "pipeline/PageFiles.h"

#include "image/ImageFiles.h"
#include "platform/FileNames.h"
#include "settings/StartupSettings.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace
{

[[noreturn]] void Fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

std::uint32_t Be32(const unsigned char* p)
{
    // Big-endian, as PNG and JPEG store numbers. Example: bytes 00 00 01 00 give 256.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint16_t Be16(const unsigned char* p)
{
    return std::uint16_t(p[0] << 8 | p[1]);
}

std::int32_t Le32(const unsigned char* p)
{
    // Little-endian and signed, because a BMP height may be negative.
    return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                        std::uint32_t(p[3]) << 24);
}

bool ReadExactly(QFile& f, unsigned char* to, qint64 n)
{
    // A short read counts as failure, so a truncated header ends the peek with false.
    return f.read(reinterpret_cast<char*>(to), n) == n;
}

// The first SOFn frame header of a JPEG: walks the marker segments from the
// start, skipping each by its length, so large EXIF or ICC segments cost
// nothing.  At most a few hundred segments are looked at.
bool JpegSize(QFile& f, std::int64_t& w, std::int64_t& h)
{
    unsigned char b[8];
    // The caller has already seen the SOI marker at offset 0, so the walk starts at offset 2.
    if (!f.seek(2))
        return false;
    for (int segments = 0; segments < 512; ++segments) {
        if (!ReadExactly(f, b, 2))
            return false;
        if (b[0] != 0xFF)
            return false;
        unsigned char marker = b[1];
        while (marker == 0xFF) { // fill bytes
            if (!ReadExactly(f, &marker, 1))
                return false;
        }
        // SOI, the restart markers and TEM have no length field and are followed directly by the
        // next marker.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue; // no length
        if (!ReadExactly(f, b, 2))
            return false;
        const int length = Be16(b);
        // The length counts its own two bytes, so below 2 is invalid; the skip further on
        // therefore moves length - 2 bytes.
        if (length < 2)
            return false;
        // SOF0 to SOF15, leaving out C4, C8 and CC, which use that range for other segments.
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (!ReadExactly(f, b, 5))
                return false;
            // After the precision byte come height, then width. Example: 08 0B B8 0F A0 gives
            // height 3000, width 4000.
            h = Be16(b + 1);
            w = Be16(b + 3);
            return true;
        }
        if (marker == 0xDA || marker == 0xD9)
            return false; // scan data before a frame header: damaged
        if (!f.seek(f.pos() + length - 2))
            return false;
    }
    return false;
}

} // namespace

bool PeekPageSize(const QString& path, std::int64_t& width, std::int64_t& height)
{
    QFile f;
    if (!OpenForReading(f, path, nullptr))
        return false;
    unsigned char head[26] = {};
    const qint64 got = f.read(reinterpret_cast<char*>(head), sizeof head);
    // 24 bytes cover the 8-byte signature, the IHDR chunk's length and type, and its width and
    // height at offsets 16 and 20.
    if (got >= 24 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp(head + 12, "IHDR", 4) == 0) {
        width = Be32(head + 16);
        height = Be32(head + 20);
        return true;
    }
    if (got >= 4 && head[0] == 0xFF && head[1] == 0xD8)
        return JpegSize(f, width, height);
    // The 14-byte file header is followed by the info header, whose first field is its own size.
    if (got >= 26 && head[0] == 'B' && head[1] == 'M') {
        // The info header's size tells the old 12-byte core header apart.
        unsigned char info[12];
        if (!f.seek(14) || !ReadExactly(f, info, 12))
            return false;
        if (Le32(info) == 12) {
            width = info[4] | info[5] << 8;
            height = info[6] | info[7] << 8;
        } else {
            width = Le32(info + 4);
            // A negative height marks a bottom-up order reversed, so only its magnitude is the
            // size.
            height = std::abs(std::int64_t(Le32(info + 8)));
        }
        return width >= 0;
    }
    return false;
}

void CheckPageBudget(const QString& path, const TPipeline& steps, const TPageLimits& limits, const QString& outputKind)
{
    std::int64_t w = 0, h = 0;
    // A header that cannot be read skips every check here; decoding reports the problem later.
    if (PeekPageSize(path, w, h))
        CheckPageSizeBudget(w, h, steps, limits, outputKind);
}

void CheckPageSizeBudget(std::int64_t w, std::int64_t h, const TPipeline& steps, const TPageLimits& limits,
                         const QString& outputKind)
{
    const auto tooLarge = [&](const QString& what, std::int64_t pw, std::int64_t ph) {
        Fail(QStringLiteral("%1 would be %2 x %3 = %4 pixels, more than the limit of %5 (--max-pixels)")
                 .arg(what)
                 .arg(pw)
                 .arg(ph)
                 .arg(pw * ph)
                 .arg(limits.maxPixels));
    };
    // Example: 40000 x 30000 is 1.2e9 pixels, above the default limit of 2^30.
    if (w * h > limits.maxPixels)
        tooLarge(QStringLiteral("the page"), w, h);
    // Decoding holds the decoded picture and the 24-bit page; every step then
    // holds its page and the page it makes.
    std::int64_t peak = w * h * 4;
    for (const TPipelineStep& s : steps) {
        const std::int64_t before = w * h;
        // A step without a size callback leaves the predicted size unchanged.
        if (s.size)
            s.size(w, h);
        if (w > 65535 || h > 65535 || w * h > limits.maxPixels)
            tooLarge(QStringLiteral("the page after \"%1\"").arg(s.name), w, h);
        // Three bytes per pixel for the page a step takes and the page it makes. Example: 4000 x
        // 3000 trimmed to 2000 x 3000 needs (12e6 + 6e6) * 3 = 54e6 bytes.
        peak = std::max(peak, (before + w * h) * 3);
    }
    // Checked on the final size only; an empty kind skips it.
    if (outputKind == QLatin1String("jpg") && (w > 65500 || h > 65500))
        Fail(QStringLiteral("the page would be %1 x %2 pixels; a JPEG file holds at most 65500 pixels a side: "
                            "write PNG or BMP, or make the page smaller first")
                 .arg(w)
                 .arg(h));
    // Work below 64 MiB is never checked, and a negative answer from AvailableMemoryBytes means
    // free memory is unknown and passes; the MiB figure in the message is rounded up.
    if (limits.checkMemory && peak >= (std::int64_t(64) << 20)) {
        const std::int64_t free = AvailableMemoryBytes();
        if (free >= 0 && peak > free)
            Fail(QStringLiteral("the work on this page needs about %1 MiB of memory, more than the %2 MiB free now")
                     .arg((peak + (1 << 20) - 1) >> 20)
                     .arg(free >> 20));
    }
}

void CheckInputFile(const QString& path)
{
    const QFileInfo info(path); // for the suffix only: the name may hold raw bytes
    if (!IsFilePath(path))
        Fail(PathExists(path) ? QStringLiteral("not a regular file") : QStringLiteral("no such file"));
    const QString ext = info.suffix().toLower();
    // The suffix only decides whether the BMP probe is needed; a file named .jpg or .png is not
    // examined here, and its reader reports a mismatch.
    const bool named = ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") || ext == QLatin1String("png");
    if (!named && !IsSupportedBmp(path))
        Fail(QStringLiteral("unsupported file format (not JPEG or PNG by its name, nor a 4-, 8- or 24-bit BMP)"));
}

TPipelinePage LoadPage(const QString& path)
{
    CheckInputFile(path);
    TPipelinePage p;
    ReadPageFile(path, p.page);
    p.Reclassify();
    // Kept so that orient exif can read the orientation from the file when the page holds no JPEG
    // bytes.
    p.sourcePath = path;
    return p;
}

QString OutputKindOf(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("png") || ext == QLatin1String("bmp"))
        return ext;
    // .jpeg is reported as "jpg", so callers compare against a single word.
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return QStringLiteral("jpg");
    return {};
}

void EncodePageFile(TPipelinePage& page, const QString& kind, const QString& path, const TSettingsFile& settings,
                    TPngTime pngTime)
{
    // The 4-bit gray PNG needs both the Gray4Png flag and a page that truly holds 16 grays;
    // otherwise an ordinary PNG is written, gray when the page is not in colour.
    if (kind == QLatin1String("png") && page.Gray4Png && IsGray16Page(page.page))
        WritePngGray4File(page.page, path, ReadPngLevel(settings), OutputPngTime(pngTime));
    else if (kind == QLatin1String("png"))
        WritePngFile(page.page, path, ReadPngLevel(settings), !page.ColourPage, TPngFilter::None,
                     OutputPngTime(pngTime));
    else if (kind == QLatin1String("jpg"))
        WriteJpegFile(page.page, path, ReadJpegQuality(settings), !page.ColourPage);
    else if (kind == QLatin1String("bmp"))
        WriteBmpFile(page.page, path, page.BitsNeeded);
    else
        Fail(QStringLiteral("cannot write %1: the output name must end in .png, .jpg, .jpeg or .bmp").arg(path));
}

TPngTime OutputPngTime(TPngTime given)
{
    const char* env = std::getenv("SOURCE_DATE_EPOCH");
    // An empty value counts as unset.
    if (!env || !*env)
        return given;
    // digits only, as date +%s gives; at most 18 of them, so the number fits
    const std::size_t n = std::strlen(env);
    // 18 digits stay below the int64 maximum of 19 digits; the message shows at most 40 characters
    // of the bad value.
    if (n > 18 || std::strspn(env, "0123456789") != n)
        throw std::runtime_error(
            QStringLiteral("SOURCE_DATE_EPOCH must be a whole number of seconds since 1970-01-01 (as date +%s "
                           "gives), not \"%1\"")
                .arg(QString::fromLocal8Bit(env, int(std::min<std::size_t>(n, 40))))
                .toStdString());
    return std::int64_t(std::strtoll(env, nullptr, 10));
}
