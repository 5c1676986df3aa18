// The PDF book: written as it goes, one image, one content stream and one
// page object per page; the page tree, the catalogue, the document
// information and the cross-reference table at the end.
#include "formats/BookWriterInternal.h"
#include "formats/PageFiles.h"
#include "formats/ReplacingFile.h"
#include "formats/TiffCodec.h"

#include <QUuid>

#include <cstdio>
#include <cstring>

namespace
{

// Reads a big-endian 32-bit number, the form PNG uses for chunk lengths; the caller makes sure
// four bytes lie at p.
std::uint32_t BE32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// A length in points: at most four decimals, no trailing zeros.
std::string Points(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", v);
    std::string s = text;
    // Example: 612 prints as 612.0000, loses its zeros to become "612." and then its point, giving
    // 612; 595.2756 stays as it is.
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s;
}

// A PDF text string: literal when it is printable ASCII, else UTF-16BE with
// its byte-order mark.
std::string TextString(const QString& text)
{
    bool ascii = true;
    // One character outside space to tilde, control characters included, turns the whole string
    // into UTF-16.
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            ascii = false;
    if (ascii) {
        std::string s = "(";
        for (const QChar c : text) {
            const char ch = char(c.unicode());
            // Parentheses and the backslash are escaped so the literal keeps its bounds: the title
            // a(b) becomes (a\(b\)).
            if (ch == '(' || ch == ')' || ch == '\\')
                s += '\\';
            s += ch;
        }
        return s + ")";
    }
    static const char hex[] = "0123456789ABCDEF";
    // Each UTF-16 unit of the QString becomes four hex digits after the FEFF mark, so é gives
    // <FEFF00E9> and a character outside the basic plane keeps its two surrogate units.
    std::string s = "<FEFF";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        for (int shift : {12, 8, 4, 0})
            s += hex[(u >> shift) & 15];
    }
    return s + ">";
}

std::string PdfDate(const QDateTime& t)
{
    // Fourteen digits from year to second, in UTC with Z saying so, wrapped in a literal string.
    return "(D:" + t.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toStdString() + "Z)";
}

// The image data of a PNG file (its IDAT chunks joined: one zlib stream),
// or nothing when the file is damaged.
bool PngImageData(const std::vector<std::uint8_t>& png, std::vector<std::uint8_t>& out)
{
    out.clear();
    // Chunks start after the 8-byte signature; each is a 4-byte length, a 4-byte type, its data
    // and a 4-byte CRC, hence the 12 bytes added to len.
    std::size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const std::uint32_t len = BE32(&png[pos]);
        // Written as len > size - pos - 12, which cannot overflow because the loop already holds
        // pos + 12 <= size.
        if (len > png.size() - pos - 12)
            return false;
        // IDAT data is joined in file order; a file that reaches IEND or its end without any IDAT
        // yields false.
        if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0)
            out.insert(out.end(), png.begin() + std::ptrdiff_t(pos + 8), png.begin() + std::ptrdiff_t(pos + 8 + len));
        else if (std::memcmp(&png[pos + 4], "IEND", 4) == 0)
            return !out.empty();
        pos += 12 + std::size_t(len);
    }
    return false;
}

// Object numbers 1 to 3 are kept for the catalogue, page tree and information that Complete writes
// last. Every page then takes three fresh numbers from Begin, for its image, its content stream
// and its page object, and offsets_ records where each one starts, for the cross-reference table.
class TPdfWriter : public TBookWriter
{
public:
    TPdfWriter(const QString& path, const TBookOptions& options) : TBookWriter(path, options), file_(path)
    {
        // A binary comment on the second line marks the file as binary.
        file_.Write("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
        // Index 0 stands for the free object 0 that the cross-reference table begins with.
        offsets_.assign(4, 0); // 1 catalogue, 2 page tree, 3 information: written last
    }

protected:
    void PutFile(const std::vector<std::uint8_t>& bytes, bool jpeg, int width, int height, double xDpi,
                 double yDpi) override
    {
        // A gray or RGB JPEG is embedded byte for byte under DCTDecode, with no decoding and no
        // loss.
        if (jpeg) {
            TPageFileInfo info;
            ReadJpegInfo(bytes.data(), bytes.size(), info);
            if (info.components == 1 || info.components == 3) {
                PutImage(std::string("/ColorSpace ") + (info.components == 1 ? "/DeviceGray" : "/DeviceRGB") +
                             " /BitsPerComponent 8 /Filter /DCTDecode",
                         bytes, width, height, xDpi, yDpi);
                return;
            }
            // CMYK: what the page's colours are, as the program reads them.
            const TVelDIB page = DecodePageFile(bytes.data(), bytes.size(), TPageFileKind::Jpeg);
            // Any other component count, CMYK among them, is decoded and stored as colour pixels
            // through PutPixels.
            PutPixels(page, TShade::Colour, xDpi, yDpi);
            return;
        }
        TPageFileInfo info;
        ReadPngInfo(bytes.data(), bytes.size(), info);
        // PNG colour type 0 is gray and 2 is RGB. Only these, when not interlaced, have IDAT data
        // that the Flate filter with PNG predictors reads as it is, so palettes and alpha are left
        // out.
        const int ct = info.pngColourType, depth = info.bitDepth;
        const bool plain = (ct == 0 || ct == 2) && !info.interlaced &&
                           (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16);
        if (plain && ct == 2) {
            // RGB data goes in unchanged, keeping the file's own bit depth.
            PutPng(bytes, 3, depth, width, height, xDpi, yDpi);
            return;
        }
        // Gray files may be black-and-white pages (G4 then); palettes,
        // alpha and interlacing go through the pixels.
        if (plain && !PngMayBeBilevel(bytes.data(), bytes.size())) {
            PutPng(bytes, 1, depth, width, height, xDpi, yDpi);
            return;
        }
        // Decoded only when a gray file may be black and white or the file is not plain. A bilevel
        // result becomes G4, a plain gray file that turns out not bilevel is still copied raw, and
        // the rest is re-encoded.
        const TVelDIB page = DecodePageFile(bytes.data(), bytes.size(), TPageFileKind::Png);
        if (IsBilevelPage(page))
            PutPixels(page, TShade::Bilevel, xDpi, yDpi);
        else if (plain)
            PutPng(bytes, 1, depth, width, height, xDpi, yDpi);
        else
            PutPixels(page, IsGrayPage(page) ? TShade::Gray : TShade::Colour, xDpi, yDpi);
    }

    void PutPixels(const TVelDIB& page, TShade shade, double xDpi, double yDpi) override
    {
        if (shade == TShade::Bilevel) {
            // K -1 selects pure two-dimensional coding, and Columns and Rows give the filter the
            // image's size.
            const std::vector<std::uint8_t> g4 = EncodeCcittG4(page);
            PutImage("/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
                     "/Columns " +
                         std::to_string(page.Width()) + " /Rows " + std::to_string(page.Height()) + " >>",
                     g4, page.Width(), page.Height(), xDpi, yDpi);
            return;
        }
        // The PNG writer's rows (filtered, deflated on every core) are a
        // Flate stream with PNG predictors.
        const bool gray = shade == TShade::Gray;
        // The PNG's timestamp comes from modified_; only its IDAT data reaches the PDF, through
        // PutPng, at 8 bits per sample.
        const std::vector<std::uint8_t> png =
            EncodePng(page, options_.pngLevel, gray, options_.pngFilter, modified_.toSecsSinceEpoch());
        PutPng(png, gray ? 1 : 3, 8, page.Width(), page.Height(), xDpi, yDpi);
    }

    void Complete() override
    {
        // Objects 2, 3 and 1 are written after all pages, so the page tree can list every page;
        // their offsets fill the slots reserved in the constructor.
        offsets_[2] = file_.Position();
        std::string tree = "2 0 obj\n<< /Type /Pages /Kids [";
        for (std::size_t i = 0; i < pageObjects_.size(); ++i) {
            // A line break before every tenth reference keeps the array's lines short: 25 pages
            // give lines of 10, 10 and 5.
            tree += i % 10 == 0 ? '\n' : ' ';
            tree += std::to_string(pageObjects_[i]);
            tree += " 0 R";
        }
        tree += " ]\n/Count " + std::to_string(pageObjects_.size()) + " >>\nendobj\n";
        file_.Write(tree.c_str());

        offsets_[3] = file_.Position();
        const std::string info = "3 0 obj\n<< /Title " + TextString(options_.title) +
                                 " /Producer (Korvane) /CreationDate " + PdfDate(modified_) + " /ModDate " +
                                 PdfDate(modified_) + " >>\nendobj\n";
        file_.Write(info.c_str());

        offsets_[1] = file_.Position();
        std::string catalogue = "1 0 obj\n<< /Type /Catalog /Pages 2 0 R";
        if (options_.rtl)
            catalogue += " /ViewerPreferences << /Direction /R2L >>";
        catalogue += " >>\nendobj\n";
        file_.Write(catalogue.c_str());

        const std::uint64_t xref = file_.Position();
        // One subsection from object 0: the free entry with generation 65535, then one entry per
        // object in number order.
        std::string table = "xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n";
        char line[32];
        for (std::size_t i = 1; i < offsets_.size(); ++i) {
            // Each entry is exactly 20 bytes: a 10-digit offset, a 5-digit generation, n, and a
            // space before the newline.
            std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(offsets_[i]));
            table += line;
        }
        // The same 16 bytes, as 32 upper-case hex digits, serve as both parts of the file
        // identifier.
        const QByteArray id = BookId().toRfc4122().toHex().toUpper();
        table += "trailer\n<< /Size " + std::to_string(offsets_.size()) + " /Root 1 0 R /Info 3 0 R /ID [<" +
                 id.toStdString() + "> <" + id.toStdString() + ">] >>\nstartxref\n" + std::to_string(xref) +
                 "\n%%EOF\n";
        file_.Write(table.c_str());
        // Only a finished file replaces the target; an exception before this line leaves the old
        // file in place.
        file_.Commit();
    }

private:
    // Starts object n (the next number) at the current position.
    int Begin()
    {
        // The offset is taken before the "n 0 obj" line is written, so the table points at the
        // object's header; with four reserved slots, the first number handed out is 4.
        offsets_.push_back(file_.Position());
        const int n = int(offsets_.size()) - 1;
        file_.Write((std::to_string(n) + " 0 obj\n").c_str());
        return n;
    }

    void Stream(const std::string& dict, const std::uint8_t* data, std::size_t size)
    {
        // The Length is the exact data size, and Stream closes the object too, so callers write
        // nothing more for that object.
        file_.Write(("<< " + dict + " /Length " + std::to_string(size) + " >>\nstream\n").c_str());
        file_.Write(data, size);
        file_.Write("\nendstream\nendobj\n");
    }

    void PutPng(const std::vector<std::uint8_t>& png, int colours, int depth, int width, int height, double xDpi,
                double yDpi)
    {
        std::vector<std::uint8_t> zlib;
        // Damaged PNG data is refused rather than embedded, since its Flate stream would not
        // decode.
        if (!PngImageData(png, zlib))
            throw EVelDIBInvalidDIBFile("PNG: damaged image data");
        const std::string bits = std::to_string(depth);
        // Predictor 15 means PNG predictors with a filter byte on each row. Colors,
        // BitsPerComponent and Columns must match the PNG's header, or the rows fall apart when
        // decoded.
        PutImage(std::string("/ColorSpace ") + (colours == 1 ? "/DeviceGray" : "/DeviceRGB") + " /BitsPerComponent " +
                     bits + " /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors " + std::to_string(colours) +
                     " /BitsPerComponent " + bits + " /Columns " + std::to_string(width) + " >>",
                 zlib, width, height, xDpi, yDpi);
    }

    void PutImage(const std::string& dict, const std::vector<std::uint8_t>& data, int width, int height, double xDpi,
                  double yDpi)
    {
        const int image = Begin();
        Stream("/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(height) +
                   " " + dict,
               data.data(), data.size());
        // The page size in points is pixels times 72 over the resolution: 2480 pixels at 300 dpi
        // give 595.2 points.
        const std::string w = Points(width * 72.0 / xDpi), h = Points(height * 72.0 / yDpi);
        // The cm operator stretches the image's unit square over the whole page; Im0 is looked up
        // in this page's own resources, so every page may use that name.
        const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q";
        const int contents = Begin();
        Stream("", reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
        const int page = Begin();
        file_.Write(("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
                     "] /Resources << /XObject << /Im0 " + std::to_string(image) + " 0 R >> >> /Contents " +
                     std::to_string(contents) + " 0 R >>\nendobj\n")
                        .c_str());
        // Kept for the Kids array that Complete writes into the page tree.
        pageObjects_.push_back(page);
    }

    TReplacingFile file_;
    std::vector<std::uint64_t> offsets_; // by object number
    std::vector<int> pageObjects_;
};

} // namespace

std::unique_ptr<TBookWriter> MakePdfWriter(const QString& path, const TBookOptions& options)
{
    return std::make_unique<TPdfWriter>(path, options);
}
