// Reading a page from a file by extension, the file writers, the BMP test and
// the page classification.
#include "image/ImageFiles.h"
#include "image/ImageFilesInternal.h"
#include "image/VelDIBStore.h"
#include "platform/FileNames.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>
#include <ostream>
#include <streambuf>

namespace
{

std::string Utf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

// Files larger than this are not page images we can hold (the largest legal
// page is 3 GiB of pixels; its BMP is barely larger, and a BMP's size field
// stops at 4 GiB).
constexpr qint64 kMaxFileBytes = qint64(1) << 32;

// An output stream into a QSaveFile, so that the BMP writer streams straight
// into the temporary file.
class TSaveFileBuf : public std::streambuf
{
public:
    explicit TSaveFileBuf(QSaveFile& f) : file_(f) { setp(buf_, buf_ + sizeof buf_); }
    bool Flush()
    {
        const auto n = pptr() - pbase();
        if (n > 0 && file_.write(pbase(), n) != n)
            return false;
        setp(buf_, buf_ + sizeof buf_);
        return true;
    }

protected:
    int_type overflow(int_type ch) override
    {
        if (!Flush())
            return traits_type::eof();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        if (n >= std::streamsize(sizeof buf_)) {
            if (!Flush() || file_.write(s, n) != n)
                return 0;
            return n;
        }
        return std::streambuf::xsputn(s, n);
    }
    int sync() override { return Flush() ? 0 : -1; }

private:
    QSaveFile& file_;
    char buf_[1 << 16];
};

[[noreturn]] void ThrowWriteFailure(const QString& path, const QString& why)
{
    throw std::runtime_error("Cannot write " + Utf8(path) + ": " + Utf8(why));
}

} // namespace

std::vector<std::uint8_t> ReadWholeFile(const QString& path)
{
    QFile f;
    QString why;
    if (!OpenForReading(f, path, &why))
        throw std::runtime_error("Cannot open " + Utf8(DisplayFileName(path)) + ": " + Utf8(why));
    const qint64 size = f.size();
    if (size > kMaxFileBytes)
        throw std::runtime_error("Cannot read " + Utf8(path) + ": file too large");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    qint64 got = 0;
    while (got < size) {
        const qint64 n = f.read(reinterpret_cast<char*>(bytes.data()) + got, size - got);
        if (n < 0)
            throw std::runtime_error("Cannot read " + Utf8(path) + ": " + Utf8(f.errorString()));
        if (n == 0)
            break; // the file shrank while being read
        got += n;
    }
    bytes.resize(std::size_t(got));
    return bytes;
}

void ReadPageFile(const QString& path, TVelDIB& page)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    TVelDIB picture;
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) {
        const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
        TJpegPageReader reader(bytes.data(), bytes.size(), true);
        reader.ReadRows({});
        picture = reader.Page();
    } else if (ext == QLatin1String("png")) {
        picture = DecodePngFile(path);
    } else {
        picture.LoadFromFile(path);
    }
    picture.SetPixelFormat(TPixelFormat::pf24Bit);
    page.Assign(picture);
}

struct TAtomicFile::TImpl {
    // The name may hold bytes that are no UTF-8: QSaveFile writes through a
    // path Qt can spell, and the target gives the result its real name.
    TSaveTarget target;
    QSaveFile file;
    QString path;
    std::vector<std::uint8_t> buffer;
    explicit TImpl(const QString& p) : target(p), file(target.QtPath()), path(p) {}
    void Put(const std::uint8_t* data, std::size_t size)
    {
        std::size_t done = 0;
        while (done < size) {
            const qint64 n = file.write(reinterpret_cast<const char*>(data) + done, qint64(size - done));
            if (n <= 0) {
                const QString why = file.errorString();
                file.cancelWriting();
                ThrowWriteFailure(path, why);
            }
            done += std::size_t(n);
        }
    }
};

// Writes go out in pieces of this size: few system calls, little memory.
constexpr std::size_t kAtomicFileBuffer = std::size_t(1) << 20;

TAtomicFile::TAtomicFile(const QString& path) : impl_(std::make_unique<TImpl>(path))
{
    // Unbuffered, so that a short write (a full disk) shows here: a failure
    // met while QSaveFile flushes its own buffer does not stop its commit.
    if (!impl_->file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        ThrowWriteFailure(path, impl_->file.errorString());
}

TAtomicFile::~TAtomicFile() = default;

void TAtomicFile::Write(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t>& b = impl_->buffer;
    if (b.size() + size > kAtomicFileBuffer) {
        impl_->Put(b.data(), b.size());
        b.clear();
    }
    if (size >= kAtomicFileBuffer)
        impl_->Put(data, size);
    else
        b.insert(b.end(), data, data + size);
}

void TAtomicFile::Commit()
{
    impl_->Put(impl_->buffer.data(), impl_->buffer.size());
    impl_->buffer.clear();
    if (!impl_->file.commit())
        ThrowWriteFailure(impl_->path, impl_->file.errorString());
    if (QString why; !impl_->target.Finish(&why))
        ThrowWriteFailure(impl_->path, why);
}

void WriteFileAtomically(const QString& path, const std::uint8_t* data, std::size_t size)
{
    TAtomicFile f(path);
    f.Write(data, size);
    f.Commit();
}

void WritePngGray4File(const TVelDIB& page, const QString& path, int pngLevel, TPngTime time)
{
    const std::vector<std::uint8_t> bytes = EncodePngGray4(page, pngLevel, time);
    WriteFileAtomically(path, bytes.data(), bytes.size());
}

bool IsGray16Page(const TVelDIB& page)
{
    if (page.PixelFormat() != TPixelFormat::pf24Bit)
        return false;
    for (int y = 0; y < page.Height(); ++y) {
        const std::uint8_t* p = page.ScanLine(y);
        for (int x = 0; x < page.Width(); ++x, p += 3)
            if (p[0] != p[2] || p[1] != p[2] || p[2] % 17 != 0)
                return false;
    }
    return true;
}

void WriteJpegFile(const TVelDIB& page, const QString& path, int quality, bool gray)
{
    const std::vector<std::uint8_t> bytes = EncodeJpeg(page, quality, gray);
    WriteFileAtomically(path, bytes.data(), bytes.size());
}

void WriteBmpFile(TVelDIB& page, const QString& path, int bitsNeeded)
{
    // Whatever happens, the page goes back to 24 bits: the page operations
    // expect TColor pixels.
    struct TBackTo24 {
        TVelDIB& page;
        ~TBackTo24()
        {
            try {
                page.SetPixelFormat(TPixelFormat::pf24Bit);
            } catch (...) {
            }
        }
    } backTo24{page};

    if (bitsNeeded == 4)
        page.SetPixelFormat(TPixelFormat::pf4Bit);
    else if (bitsNeeded == 8)
        page.SetPixelFormat(TPixelFormat::pf8Bit);

    TSaveTarget target(path);
    QSaveFile f(target.QtPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) // see WriteFileAtomically
        ThrowWriteFailure(path, f.errorString());
    TSaveFileBuf buf(f);
    std::ostream os(&buf);
    const auto failed = [&](const std::string& what) {
        const QString why = f.errorString();
        f.cancelWriting();
        throw EVelDIBError(what + " (cannot write " + Utf8(path) + ": " + Utf8(why) + ")");
    };
    try {
        page.SaveToStream(os);
    } catch (const EVelDIBError& e) {
        if (os)
            throw; // not a failure of the file
        failed(e.what());
    }
    os.flush();
    if (!os || !buf.Flush())
        failed("TVelDIB.SaveToStream: Write Error");
    if (!f.commit())
        ThrowWriteFailure(path, f.errorString());
    if (QString why; !target.Finish(&why))
        ThrowWriteFailure(path, why);
}

bool IsSupportedBmp(const QString& path)
{
    QFile f;
    if (!OpenForReading(f, path, nullptr))
        return false;
    char head[14 + 40];
    const qint64 n = f.read(head, sizeof head);
    if (n < 2 || head[0] != 'B' || head[1] != 'M')
        return false;
    if (n < 30)
        return true; // too short to tell; the BMP reader gives the precise error
    const int bitCount = std::uint8_t(head[28]) | (std::uint8_t(head[29]) << 8);
    return bitCount != 1;
}

// Looks at the pixels (x, y) with x and y multiples of 3.  The table of
// distinct colours stops growing at 257 entries, so the result does not
// depend on the order of the samples: we go row by row (cache friendly), and
// stop as soon as the page is known to be colour and to need 24 bits.
TPageClass ClassifyPage(const TVelDIB& page)
{
    if (page.PixelFormat() != TPixelFormat::pf24Bit)
        throw EVelDIBBadDIBType("ClassifyPage: page is not 24 bits per pixel");
    const int w = page.Width(), h = page.Height();

    // Open addressing, 1024 slots for at most 257 colours; 0 marks a free slot,
    // a stored colour carries bit 24.
    constexpr std::uint32_t kSlots = 1024, kUsed = 0x1000000;
    std::uint32_t table[kSlots] = {};
    int count = 0;
    auto insert = [&](std::uint32_t c) {
        const std::uint32_t key = c | kUsed;
        std::uint32_t i = (c * 0x9E3779B1u) >> 22;
        while (table[i] != 0) {
            if (table[i] == key)
                return;
            i = (i + 1) & (kSlots - 1);
        }
        table[i] = key;
        ++count;
    };

    bool colour = false;
    {
        const std::uint8_t* p = page.ScanLine(0);
        insert(std::uint32_t(p[2]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[0]) << 16));
    }
    std::uint32_t last = 0xFFFFFFFF;
    for (int y = 0; y < h && !(colour && count >= 257); y += 3) {
        const std::uint8_t* p = page.ScanLine(y);
        const std::uint8_t* end = p + 3 * std::size_t(w);
        if (!colour) {
            for (; p < end; p += 9) {
                if (p[2] != p[1] || p[2] != p[0]) {
                    colour = true;
                    break;
                }
                const std::uint32_t c = std::uint32_t(p[0]) * 0x010101u;
                if (count < 257 && c != last) {
                    last = c;
                    insert(c);
                }
            }
        }
        if (count < 257) { // also the rest of a row where colour was found
            for (; p < end && count < 257; p += 9) {
                const std::uint32_t c = std::uint32_t(p[2]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[0]) << 16);
                if (c != last) {
                    last = c;
                    insert(c);
                }
            }
        }
    }
    TPageClass result;
    result.ColourPage = colour;
    result.BitsNeeded = count <= 16 ? 4 : count <= 256 ? 8 : 24;
    return result;
}
