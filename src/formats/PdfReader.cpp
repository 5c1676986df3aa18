/*
 * Reads PDF pages as pf24Bit bitmaps, preferring the page's own image over rendering it. qpdf
 * opens and parses the file once in the constructor and lists its pages. ReadPage first asks
 * ImagePage whether the page content only draws one upright, unmirrored image XObject. If so,
 * DecodeImage converts that image's samples exactly: a JPEG kept as its stream, CCITT fax, or
 * Flate, LZW, ASCII or run-length coded gray, RGB or palette samples. When any check fails, Render
 * has poppler draw the page at the asked resolution, opening its own document on first use and
 * keeping it for later pages; failures become EVelDIBInvalidDIBFile naming the file.
 */
#include "formats/PdfReader.h"

#include "formats/PageFiles.h"
#include "formats/TiffCodec.h"
#include "platform/FileNames.h"

#include <QFile>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace
{

// Gives a path as DisplayFileName shows it, as a std::string for error messages and for the
// description qpdf is given.
std::string Show(const QString& s)
{
    return DisplayFileName(s).toStdString();
}

using TMatrix = std::array<double, 6>; // a b c d e f, as PDF writes it

// Composes two PDF matrices with points as row vectors, so a point goes through m first and n
// after; for example scaling {2,0,0,2,0,0} then translating {1,0,0,1,10,5} gives {2,0,0,2,10,5}.
TMatrix Multiply(const TMatrix& m, const TMatrix& n) // m then n
{
    return {m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3],        m[2] * n[0] + m[3] * n[2],
            m[2] * n[1] + m[3] * n[3], m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

// Walks a page's content and tells whether it only draws one image
// (XObject), and how.  Text is allowed when it is invisible (render mode 3),
// so a searchable scan still counts as its image.
class TImageOnlyCheck : public QPDFObjectHandle::ParserCallbacks
{
public:
    // Cleared by the first operator that could paint anything other than the one image; after that
    // the rest of the content is skipped.
    bool imageOnly = true;
    // Counts Do operators; ImagePage needs exactly one.
    int draws = 0;
    std::string name;    // the XObject drawn
    TMatrix placement{}; // the transformation in force when it was drawn

    // Operands arrive before their operator, so they are gathered until an operator comes and then
    // dropped once it is handled.
    void handleObject(QPDFObjectHandle obj, size_t, size_t) override
    {
        if (!imageOnly)
            return;
        if (!obj.isOperator()) {
            operands_.push_back(obj);
            return;
        }
        Operator(obj.getOperatorValue());
        operands_.clear();
    }
    void handleEOF() override {}

private:
    // The part of the graphics state that matters here, saved by q and restored by Q.
    struct TState {
        TMatrix ctm{1, 0, 0, 1, 0, 0};
        int textRender = 0;
    };

    // Operators in the harmless list change no pixels and are allowed anywhere; any operator
    // neither handled by name nor listed marks the page as not image-only.
    void Operator(const std::string& op)
    {
        static const char* const harmless[] = {// graphics state that paints nothing
                                               "w", "J", "j", "M", "d", "ri", "i",
                                               // colours
                                               "g", "G", "rg", "RG", "k", "K", "cs", "CS", "sc", "SC", "scn", "SCN",
                                               // marked content
                                               "BMC", "BDC", "EMC", "MP", "DP",
                                               // text state and positioning
                                               "BT", "ET", "Tc", "Tw", "Tz", "TL", "Tf", "Ts", "Td", "TD", "Tm", "T*",
                                               // compatibility sections
                                               "BX", "EX"};
        if (op == "q") {
            stack_.push_back(state_);
        } else if (op == "Q") {
            // A Q without a matching q means unbalanced content, which goes to rendering.
            if (stack_.empty()) {
                imageOnly = false;
                return;
            }
            state_ = stack_.back();
            stack_.pop_back();
        } else if (op == "cm") {
            TMatrix m{};
            if (!Numbers(m.data(), 6)) {
                imageOnly = false;
                return;
            }
            // The cm matrix applies before the current one, as PDF defines it.
            state_.ctm = Multiply(m, state_.ctm);
        } else if (op == "Tr") {
            double mode = 0;
            if (!Numbers(&mode, 1)) {
                imageOnly = false;
                return;
            }
            // Kept in the saved state, so a q ... Q pair restores the render mode too.
            state_.textRender = int(mode);
        } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
            // Mode 3 draws nothing, so text in it, such as the hidden layer of a searchable scan,
            // is allowed.
            if (state_.textRender != 3)
                imageOnly = false;
        } else if (op == "Do") {
            // A Do needs one name operand; a second Do, even of the same image, counts as more
            // than one draw.
            if (operands_.size() != 1 || !operands_[0].isName() || ++draws > 1) {
                imageOnly = false;
                return;
            }
            name = operands_[0].getName();
            // The transformation in force at the Do maps the image's unit square onto the page.
            placement = state_.ctm;
        } else if (std::find_if(std::begin(harmless), std::end(harmless), [&](const char* h) { return op == h; }) ==
                   std::end(harmless)) {
            imageOnly = false; // paths, shadings, inline images, gs, anything unknown
        }
    }

    // Reads exactly n numeric operands; a wrong count or a non-number fails the operator.
    bool Numbers(double* out, std::size_t n)
    {
        if (operands_.size() != n)
            return false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!operands_[i].isNumber())
                return false;
            out[i] = operands_[i].getNumericValue();
        }
        return true;
    }

    std::vector<QPDFObjectHandle> operands_;
    TState state_;
    std::vector<TState> stack_;
};

// Collects decoded stream data up to a bound; beyond it, stops the decoding.
class TBoundedSink : public Pipeline
{
public:
    // Thrown from write to stop qpdf's decoding once the bound is reached.
    struct TTooMuch : std::exception {
        const char* what() const noexcept override { return "more data than the image needs"; }
    };
    // Appends into the caller's vector, which must outlive the sink.
    TBoundedSink(std::vector<std::uint8_t>& out, std::size_t bound)
        : Pipeline("image data", nullptr), out_(out), bound_(bound)
    {
    }
    // The room left is the bound less what is held, never below zero; with bound 100 and 90 bytes
    // held, a 25-byte write keeps 10 bytes, sets Full and throws.
    void write(unsigned char const* data, size_t len) override
    {
        if (len > bound_ - std::min(bound_, out_.size())) {
            const std::size_t room = bound_ - std::min(bound_, out_.size());
            out_.insert(out_.end(), data, data + room);
            full_ = true;
            throw TTooMuch();
        }
        out_.insert(out_.end(), data, data + len);
    }
    void finish() override {}
    bool Full() const { return full_; }

private:
    std::vector<std::uint8_t>& out_;
    std::size_t bound_;
    bool full_ = false;
};

// Reads a /Filter value as a list of names: one name, or each item of an array with ? for a
// non-name so that no filter check accepts it; anything else gives an empty list, meaning no
// filter.
std::vector<std::string> NameList(QPDFObjectHandle o)
{
    std::vector<std::string> names;
    if (o.isName()) {
        names.push_back(o.getName());
    } else if (o.isArray()) {
        for (QPDFObjectHandle& item : o.getArrayAsVector())
            names.push_back(item.isName() ? item.getName() : std::string("?"));
    }
    return names;
}

// Only the parameters of the first filter are read; a missing or non-dictionary entry gives null,
// so each getKeyIfDict on it falls back to the caller's default.
QPDFObjectHandle FirstParms(QPDFObjectHandle dict)
{
    QPDFObjectHandle p = dict.getKey("/DecodeParms");
    if (p.isArray() && p.getArrayNItems() > 0)
        p = p.getArrayItem(0);
    return p.isDictionary() ? p : QPDFObjectHandle::newNull();
}

// Integers beyond the int range are clamped rather than wrapped; non-integers, reals included,
// give the fallback.
int IntOf(QPDFObjectHandle o, int fallback)
{
    if (o.isInteger())
        return int(std::clamp<long long>(o.getIntValue(), -0x7FFFFFFF, 0x7FFFFFFF));
    return fallback;
}

bool BoolOf(QPDFObjectHandle o, bool fallback)
{
    return o.isBool() ? o.getBoolValue() : fallback;
}

// A colour space the exact decoding handles: gray or RGB (device,
// calibrated or ICC-based with that many components), or a palette of one.
struct TColourSpace {
    // For an indexed space this is the base space's count; the samples themselves are then single
    // indices.
    int components = 0; // of the samples' colours: 1 or 3
    bool indexed = false;
    std::vector<std::uint8_t> lookup; // indexed: (hival + 1) x components bytes
    // Largest valid index, 0 to 255; larger samples are clamped to it when decoding.
    int hival = 0;
};

// Gives the component count of a gray or RGB space, by name or as a CalGray, CalRGB or ICCBased
// array whose stream says /N 1 or 3, and nothing for any other space.
std::optional<int> BaseComponents(QPDFObjectHandle cs)
{
    if (cs.isName()) {
        const std::string n = cs.getName();
        if (n == "/DeviceGray" || n == "/CalGray" || n == "/G")
            return 1;
        if (n == "/DeviceRGB" || n == "/CalRGB" || n == "/RGB")
            return 3;
        return std::nullopt;
    }
    if (cs.isArray() && cs.getArrayNItems() >= 1 && cs.getArrayItem(0).isName()) {
        const std::string n = cs.getArrayItem(0).getName();
        if (n == "/CalGray")
            return 1;
        if (n == "/CalRGB")
            return 3;
        if (n == "/ICCBased" && cs.getArrayNItems() >= 2 && cs.getArrayItem(1).isStream()) {
            const int comps = IntOf(cs.getArrayItem(1).getDict().getKey("/N"), 0);
            if (comps == 1 || comps == 3)
                return comps;
        }
    }
    return std::nullopt;
}

// An indexed space needs exactly four items: name, base, hival and lookup; the lookup may be a
// string or a stream and must hold at least (hival + 1) x components bytes, any excess dropped, so
// hival 255 over RGB needs 768 bytes.
std::optional<TColourSpace> ColourSpaceOf(QPDFObjectHandle cs)
{
    TColourSpace result;
    if (const auto n = BaseComponents(cs)) {
        result.components = *n;
        return result;
    }
    if (!cs.isArray() || cs.getArrayNItems() != 4 || !cs.getArrayItem(0).isName())
        return std::nullopt;
    const std::string kind = cs.getArrayItem(0).getName();
    if (kind != "/Indexed" && kind != "/I")
        return std::nullopt;
    const auto base = BaseComponents(cs.getArrayItem(1));
    const int hival = IntOf(cs.getArrayItem(2), -1);
    if (!base || hival < 0 || hival > 255)
        return std::nullopt;
    QPDFObjectHandle table = cs.getArrayItem(3);
    std::string bytes;
    if (table.isString()) {
        bytes = table.getStringValue();
    } else if (table.isStream()) {
        const std::shared_ptr<Buffer> data = table.getStreamData(qpdf_dl_generalized);
        bytes.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    } else {
        return std::nullopt;
    }
    const std::size_t need = std::size_t(hival + 1) * std::size_t(*base);
    if (bytes.size() < need)
        return std::nullopt;
    result.components = *base;
    result.indexed = true;
    result.hival = hival;
    result.lookup.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(need));
    return result;
}

// Poppler's error and debug output is discarded, installed once per process by whichever thread
// renders first.
void SilencePoppler()
{
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

} // namespace

// Per-reader state: the qpdf document and its page list, both filled by the constructor, and the
// poppler document, opened only when a page must be rendered.
struct TPdfReader::TImpl {
    QString path;
    std::int64_t maxPixels = kMaxImagePixels;
    QPDF qpdf;
    std::vector<QPDFPageObjectHelper> pages;
    std::unique_ptr<poppler::document> rendering;

    [[noreturn]] void Fail(const std::string& why) const
    {
        throw EVelDIBInvalidDIBFile("Read PDF " + Show(path) + ": " + why);
    }

    // The negated test also refuses NaN, and the pixel limit is the smaller of the reader's and
    // the global one; 3000 x 4000 passes only when both are at least 12 million.
    void CheckSize(double w, double h) const
    {
        if (!(w >= 1 && h >= 1) || w > kMaxImageSide || h > kMaxImageSide ||
            w * h > double(std::min(maxPixels, kMaxImagePixels)))
            Fail("page too large (" + ImageSizeAndLimits(std::int64_t(w), std::int64_t(h)) + ")");
    }

    std::optional<TPdfPage> ImagePage(QPDFPageObjectHelper& page);
    std::optional<TPdfPage> DecodeImage(QPDFObjectHandle image, double xDpi, double yDpi);
    TPdfPage Render(int index, double dpi);
};

TPdfReader::TPdfReader(const QString& path, std::int64_t maxPixels) : impl_(std::make_unique<TImpl>())
{
    TImpl& m = *impl_;
    m.path = path;
    m.maxPixels = maxPixels;
    QFile file;
    QString why;
    if (!OpenForReading(file, path, &why))
        throw std::runtime_error("Cannot open " + Show(path) + ": " + why.toStdString());
    // The handle is duplicated so that qpdf can own and close its own FILE while the QFile closes
    // the original.
    const int fd = ::dup(file.handle());
    FILE* f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    // When fdopen fails no FILE owns the duplicate, so it is closed here.
    if (!f) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("Cannot open " + Show(path));
    }
    try {
        m.qpdf.setSuppressWarnings(true);
        // The true argument hands the FILE to qpdf, which closes it; qpdf errors are caught below
        // and rethrown through Fail with the file name.
        m.qpdf.processFile(Show(path).c_str(), f, true);
        m.pages = QPDFPageDocumentHelper(m.qpdf).getAllPages();
    } catch (const std::exception& e) {
        m.Fail(e.what());
    }
    // Checked once the page tree is read, so a file with too many pages is refused before any page
    // is decoded.
    if (m.pages.size() > std::size_t(kMaxPdfPages))
        m.Fail("more than " + std::to_string(kMaxPdfPages) + " pages");
}

TPdfReader::~TPdfReader() = default;

int TPdfReader::PageCount() const
{
    return int(impl_->pages.size());
}

// index counts from 0, while messages show it from 1.
TPdfPage TPdfReader::ReadPage(int index, double renderDpi)
{
    TImpl& m = *impl_;
    if (index < 0 || index >= PageCount())
        m.Fail("no page " + std::to_string(index + 1));
    // The negated form also refuses NaN.
    if (!(renderDpi >= 1 && renderDpi <= 4800))
        m.Fail("a rendering resolution of " + std::to_string(renderDpi) + " dpi");
    std::optional<TPdfPage> image;
    try {
        image = m.ImagePage(m.pages[std::size_t(index)]);
    } catch (const EVelDIBError&) {
        throw;
    } catch (const std::exception& e) {
        m.Fail(e.what());
    }
    // A page that is one image comes at that image's own resolution; any other goes to poppler at
    // renderDpi.
    if (image)
        return std::move(*image);
    return m.Render(index, renderDpi);
}

std::optional<TPdfPage> TPdfReader::TImpl::ImagePage(QPDFPageObjectHelper& page)
{
    // A page turned by a /Rotate that is not a multiple of 360 is left to poppler to draw turned.
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    if (rotate.isInteger() && rotate.getIntValue() % 360 != 0)
        return std::nullopt;
    TImageOnlyCheck check;
    try {
        page.parseContents(&check);
    } catch (const std::exception&) {
        return std::nullopt; // poppler gets its chance with the damaged content
    }
    // A draw count of 0 means no image was drawn at all.
    if (!check.imageOnly || check.draws != 1)
        return std::nullopt;
    // The name is looked up among the page's image XObjects; a form XObject is not among them, so
    // it also falls back to rendering.
    const std::map<std::string, QPDFObjectHandle> images = page.getImages();
    const auto it = images.find(check.name);
    if (it == images.end())
        return std::nullopt; // a form or nothing
    const TMatrix& m = check.placement;
    // Only a matrix that scales both axes positively is accepted, so the image lies straight and
    // unflipped on the page.
    if (std::abs(m[1]) > 1e-6 || std::abs(m[2]) > 1e-6 || m[0] <= 0 || m[3] <= 0)
        return std::nullopt; // turned, mirrored or sheared
    QPDFObjectHandle image = it->second;
    QPDFObjectHandle dict = image.getDict();
    // For example an image 2550 pixels wide drawn 612 units wide shows at 2550 x 72 / 612 = 300
    // dpi.
    const int w = IntOf(dict.getKey("/Width"), 0), h = IntOf(dict.getKey("/Height"), 0);
    if (w <= 0 || h <= 0)
        return std::nullopt;
    // The resolution at which the page shows the image (72 units an inch).
    return DecodeImage(image, w * 72.0 / m[0], h * 72.0 / m[3]);
}

// Gives nothing for any image it cannot decode exactly, so the caller renders the page instead;
// what it throws are size and decoder failures.
std::optional<TPdfPage> TPdfReader::TImpl::DecodeImage(QPDFObjectHandle image, double xDpi, double yDpi)
{
    QPDFObjectHandle dict = image.getDict();
    // Masked and stencil images need compositing with the page, which is left to rendering.
    if (BoolOf(dict.getKey("/ImageMask"), false) || dict.hasKey("/SMask") || dict.hasKey("/Mask"))
        return std::nullopt;
    const int w = IntOf(dict.getKey("/Width"), 0), h = IntOf(dict.getKey("/Height"), 0);
    // Checked before any stream data is read, so an oversized image throws rather than falling
    // back.
    CheckSize(w, h);
    const std::vector<std::string> filters = NameList(dict.getKey("/Filter"));
    QPDFObjectHandle decode = dict.getKey("/Decode");
    const std::optional<TColourSpace> cs = ColourSpaceOf(dict.getKey("/ColorSpace"));

    // A one-component image may be stored inverted; anything else must keep
    // the default mapping.
    bool inverted = false;
    // A Decode array other than the default mapping or a one-component inversion sends the page to
    // rendering; a non-number entry becomes -1 so it matches neither form.
    if (decode.isArray()) {
        std::vector<double> d;
        for (QPDFObjectHandle& v : decode.getArrayAsVector())
            d.push_back(v.isNumber() ? v.getNumericValue() : -1);
        const bool oneComponent = cs && cs->components == 1 && !cs->indexed;
        if (oneComponent && d == std::vector<double>{1, 0})
            inverted = true;
        else if (!(oneComponent && d == std::vector<double>{0, 1}) &&
                 !(cs && !cs->indexed && cs->components == 3 && d == std::vector<double>{0, 1, 0, 1, 0, 1}))
            return std::nullopt;
    }

    TPdfPage out;
    out.xDpi = xDpi;
    out.yDpi = yDpi;

    // A lone DCT filter keeps the raw stream as the page's JPEG once its header agrees with the
    // dictionary's size and component count; an inverted or palette JPEG is rendered instead.
    if (filters == std::vector<std::string>{"/DCTDecode"}) {
        if (!cs || cs->indexed || inverted)
            return std::nullopt;
        const std::shared_ptr<Buffer> raw = image.getRawStreamData();
        std::vector<std::uint8_t> jpeg(raw->getBuffer(), raw->getBuffer() + raw->getSize());
        TPageFileInfo info;
        if (!ReadJpegInfo(jpeg.data(), jpeg.size(), info) || info.width != w || info.height != h ||
            info.components != cs->components)
            return std::nullopt;
        out.page = DecodePageFile(jpeg.data(), jpeg.size(), TPageFileKind::Jpeg);
        out.jpeg = std::move(jpeg);
        return out;
    }

    // Columns defaults to 1728 and Rows to 0, meaning any height; both must agree with the image
    // size.
    if (filters == std::vector<std::string>{"/CCITTFaxDecode"} || filters == std::vector<std::string>{"/CCF"}) {
        if (!cs || cs->indexed || cs->components != 1)
            return std::nullopt;
        QPDFObjectHandle parms = FirstParms(dict);
        const int k = IntOf(parms.getKeyIfDict("/K"), 0);
        const int columns = IntOf(parms.getKeyIfDict("/Columns"), 1728);
        const int rows = IntOf(parms.getKeyIfDict("/Rows"), 0);
        if (columns != w || (rows != 0 && rows != h))
            return std::nullopt;
        const std::shared_ptr<Buffer> raw = image.getRawStreamData();
        out.page = DecodeCcitt(raw->getBuffer(), raw->getSize(), w, h, k,
                               BoolOf(parms.getKeyIfDict("/EncodedByteAlign"), false));
        // The coding's black runs become samples 0 (1 with BlackIs1); sample
        // 0 is black unless the Decode array turns it round.
        const bool blackIs1 = BoolOf(parms.getKeyIfDict("/BlackIs1"), false);
        // The samples are flipped when exactly one of BlackIs1 and an inverted Decode holds;
        // together they cancel.
        if (blackIs1 != inverted) {
            for (int y = 0; y < h; ++y) {
                std::uint8_t* p = out.page.MutableScanLine(y);
                // All three bytes of each pixel are flipped, leaving the row padding as it is.
                for (int i = 0; i < 3 * w; ++i)
                    p[i] = std::uint8_t(255 - p[i]);
            }
        }
        return out;
    }

    // Each filter must be one of these lossless ones for the samples to be decoded here.
    for (const std::string& f : filters)
        if (f != "/FlateDecode" && f != "/Fl" && f != "/LZWDecode" && f != "/LZW" && f != "/ASCII85Decode" &&
            f != "/A85" && f != "/ASCIIHexDecode" && f != "/AHx" && f != "/RunLengthDecode" && f != "/RL")
            return std::nullopt; // JBIG2, JPEG 2000, filter chains: poppler draws them
    const int bpc = IntOf(dict.getKey("/BitsPerComponent"), 0);
    // Palette indices must fit in a byte, so 16-bit indexed samples are refused.
    if (!cs || !(bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16) || (cs->indexed && bpc == 16))
        return std::nullopt;
    const int samples = cs->indexed ? 1 : cs->components;
    // Rows start on byte boundaries: 1000 one-bit gray samples take (1000 + 7) / 8 = 125 bytes a
    // row.
    const std::size_t rowBytes = (std::size_t(w) * std::size_t(samples) * std::size_t(bpc) + 7) / 8;
    const std::size_t need = rowBytes * std::size_t(h);
    std::vector<std::uint8_t> data;
    data.reserve(need);
    // The sink stops decoding at exactly the bytes the image needs, so a stream that inflates far
    // beyond them costs no more memory.
    TBoundedSink sink(data, need);
    bool ok = false;
    try {
        ok = image.pipeStreamData(&sink, nullptr, 0, qpdf_dl_specialized, true, false);
    } catch (const std::exception&) {
        // An exception after the sink is full is its own TTooMuch or damage past the needed bytes;
        // either way the image is complete.
        ok = sink.Full(); // stopped at the bound: the rest is not needed
    }
    // A stream that ends short of the size the dictionary gives is rendered instead.
    if ((!ok && !sink.Full()) || data.size() < need)
        return std::nullopt; // damaged data: poppler draws what it can
    out.page = TVelDIB::BlankForOverwrite(w, h);
    // Largest sample value: 1, 3, 15 or 255; 16-bit samples use only their high byte, so 255 too.
    const int top = (1 << std::min(bpc, 8)) - 1;
    auto sample = [&](const std::uint8_t* row, std::size_t i) -> unsigned {
        switch (bpc) {
        case 8:
            return row[i];
        case 16:
            return row[2 * i]; // the high byte
        default: {
            // Samples are packed from the high bit: with 2 bits, sample 5 starts at bit 10, so it
            // is byte 1 shifted right by 4 and masked with 3.
            const std::size_t bit = i * std::size_t(bpc);
            return (row[bit >> 3] >> (8 - bpc - int(bit & 7))) & unsigned(top);
        }
        }
    };
    auto level = [&](unsigned s) {
        // Short samples are stretched to 0 to 255: with 4 bits, 15 gives 255 and 7 gives 119.
        const unsigned v = bpc >= 8 ? s : s * 255u / unsigned(top);
        return std::uint8_t(inverted ? 255 - v : v);
    };
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = data.data() + std::size_t(y) * rowBytes;
        std::uint8_t* p = out.page.MutableScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            if (cs->indexed) {
                // Indices above hival are clamped to it, so a damaged sample cannot read past the
                // lookup.
                const unsigned i = std::min<unsigned>(sample(row, std::size_t(x)), unsigned(cs->hival));
                const std::uint8_t* c = cs->lookup.data() + std::size_t(i) * std::size_t(cs->components);
                // Scan lines hold blue, green, red, so the lookup's first byte, red, goes last; a
                // gray lookup fills all three.
                p[2] = c[0];
                p[1] = cs->components == 3 ? c[1] : c[0];
                p[0] = cs->components == 3 ? c[2] : c[0];
            } else if (cs->components == 1) {
                p[0] = p[1] = p[2] = level(sample(row, std::size_t(x)));
            } else {
                p[2] = level(sample(row, 3 * std::size_t(x)));
                p[1] = level(sample(row, 3 * std::size_t(x) + 1));
                p[0] = level(sample(row, 3 * std::size_t(x) + 2));
            }
        }
        // Bytes after the last pixel, up to RowBytes, are zeroed.
        std::memset(p, 0, std::size_t(out.page.RowBytes() - 3 * w));
    }
    return out;
}

// The poppler document is opened on the first call and kept, so later pages of the same file reuse
// it.
TPdfPage TPdfReader::TImpl::Render(int index, double dpi)
{
    SilencePoppler();
    if (!rendering) {
        rendering.reset(poppler::document::load_from_file(EncodeFileName(path).toStdString()));
        if (!rendering)
            Fail("poppler cannot read the file");
        if (rendering->is_locked())
            Fail("the file needs a password");
    }
    // Poppler reads the file apart from qpdf and may find fewer pages.
    if (index >= rendering->pages())
        Fail("poppler finds no page " + std::to_string(index + 1));
    const std::unique_ptr<poppler::page> page(rendering->create_page(index));
    if (!page)
        Fail("poppler cannot read page " + std::to_string(index + 1));
    // The size comes from the crop box, with width and height swapped when poppler reports the
    // page turned a quarter.
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    double wPt = box.width(), hPt = box.height();
    if (page->orientation() == poppler::page::landscape || page->orientation() == poppler::page::seascape)
        std::swap(wPt, hPt);
    // The expected size is checked before drawing, so an oversized page is refused unallocated; a
    // 612 x 792 page at 300 dpi comes to 2550 x 3300.
    CheckSize(std::ceil(wPt * dpi / 72.0), std::ceil(hPt * dpi / 72.0));
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_paper_color(0xFFFFFFFF);
    renderer.set_image_format(poppler::image::format_argb32);
    const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
    if (!image.is_valid() || image.width() <= 0 || image.height() <= 0)
        Fail("poppler cannot draw page " + std::to_string(index + 1));
    // Checked again on the size poppler actually produced.
    CheckSize(image.width(), image.height());
    TPdfPage out;
    out.rendered = true;
    out.xDpi = out.yDpi = dpi;
    out.page = TVelDIB::BlankForOverwrite(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(image.const_data() +
                                                                std::size_t(y) * std::size_t(image.bytes_per_row()));
        std::uint8_t* p = out.page.MutableScanLine(y);
        for (int x = 0; x < image.width(); ++x, p += 3) {
            // The low byte of an ARGB32 word is blue, so bytes copy straight into blue, green, red
            // order and alpha is dropped.
            const std::uint32_t argb = in[x]; // opaque on white paper
            p[0] = std::uint8_t(argb);
            p[1] = std::uint8_t(argb >> 8);
            p[2] = std::uint8_t(argb >> 16);
        }
        std::memset(p, 0, std::size_t(out.page.RowBytes() - 3 * image.width()));
    }
    return out;
}
