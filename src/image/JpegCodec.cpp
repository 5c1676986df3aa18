// JPEG reading and writing through libjpeg.
//
// libjpeg reports fatal errors by calling error_exit, which must not return.
// We leave through longjmp, so every call into libjpeg happens inside one of
// the small "Protected" functions below: they hold only plain C data, no C++
// object with a destructor is alive between setjmp and a longjmp, and they
// report failure through a message buffer.  The C++ wrappers turn that message
// into an exception after the jump has landed.
#include "image/ImageFiles.h"
#include "image/ImageFilesInternal.h"
#include "image/VelDIBStore.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <jpeglib.h>
// after jpeglib.h, which brings the configuration jerror.h depends on
#include <jerror.h>

namespace
{

// ---------------------------------------------------------------------------
// Error handling

struct TJpegError {
    jpeg_error_mgr mgr; // first member: libjpeg's err pointer is cast back to this
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// libjpeg only warns about a truncated or corrupt stream and then fills the
// rest of the picture with gray.  A half page must never reach the user, so
// these warnings end the decode like an error.  Harmless warnings (extra bytes
// before a marker, an unknown JFIF revision) are ignored.
void JpegEmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace messages
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
        JpegErrorExit(cinfo);
    default:
        cinfo->err->num_warnings++;
        break;
    }
}

void InitError(TJpegError& err)
{
    jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegEmitMessage;
    err.message[0] = 0;
}

// A progressive or multi-scan file may hold any number of scans, each of which
// walks the whole coefficient buffer; a few kilobytes of scan headers could
// keep the decoder busy for minutes.  Ordinary progressive files have about
// ten scans, elaborate encoders a few dozen.  The scans are counted twice:
// in the file's marker structure before decoding starts (WalkScans), so a
// file with too many is refused at once, and by libjpeg's progress monitor
// as they are decoded, which holds whatever the marker walk made of the file.
constexpr int kMaxJpegScans = 100;

struct TJpegProgress {
    jpeg_progress_mgr mgr;
    TJpegError* err;
};

void JpegProgress(j_common_ptr cinfo)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxJpegScans) {
        auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "too many scans (more than %d)", kMaxJpegScans);
        std::longjmp(err->jump, 1);
    }
}

// What a walk through the file's marker structure found: the number of
// start-of-scan markers, counted up to limit + 1, and whether the data ran
// out before the end marker.
struct TScanWalk {
    int scans = 0;
    bool runsOut = false;
};

// Segments are skipped by their lengths and entropy-coded data up to the next
// marker that is not a restart marker (a 0xFF byte inside the data is always
// followed by 0 there), so markers inside embedded thumbnails do not count.
// Where the structure is broken the walk stops and says nothing more: libjpeg
// reports the damage (it also skips stray bytes between markers).
TScanWalk WalkScans(const std::uint8_t* data, std::size_t size, int limit)
{
    TScanWalk walk;
    std::size_t pos = 2; // after SOI
    while (walk.scans <= limit) {
        if (pos + 1 >= size) {
            walk.runsOut = true;
            break;
        }
        if (data[pos] != 0xFF)
            break;
        const std::uint8_t marker = data[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        pos += 2;
        if (marker == 0xD9) // EOI
            break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length
        if (pos + 1 >= size) {
            walk.runsOut = true;
            break;
        }
        const std::size_t len = std::size_t(data[pos]) << 8 | data[pos + 1];
        if (len < 2)
            break;
        pos += len;
        if (marker != 0xDA)
            continue;
        ++walk.scans;
        while (pos + 1 < size) {
            const void* ff = std::memchr(data + pos, 0xFF, size - pos - 1);
            if (!ff) {
                pos = size;
                break;
            }
            pos = std::size_t(static_cast<const std::uint8_t*>(ff) - data);
            const std::uint8_t next = data[pos + 1];
            if (next != 0 && (next < 0xD0 || next > 0xD7))
                break;
            pos += 2;
        }
    }
    return walk;
}

// ---------------------------------------------------------------------------
// Source: the file in memory.  When the data runs out, a single-scan file
// gets an end marker: if rows were still missing, the entropy decoder then
// meets that marker too early and warns (fatal above); if only the end
// marker itself was missing, nothing is lost and the page loads whole.  A
// file that runs out before its first scan, or a multi-scan (progressive)
// file, which keeps reading scans until the end marker and could otherwise
// come out half refined, fails with "Premature end of JPEG file".

struct TJpegSource {
    jpeg_source_mgr pub; // first member
    const JOCTET* data;
    std::size_t size;
    bool singleScan; // set once the header is read and the file has one scan
};

void SourceInit(j_decompress_ptr) {}
void SourceTerm(j_decompress_ptr) {}

boolean SourceFill(j_decompress_ptr cinfo)
{
    static const JOCTET kEoi[2] = {0xFF, JPEG_EOI};
    auto* src = reinterpret_cast<TJpegSource*>(cinfo->src);
    if (!src->singleScan) {
        cinfo->err->msg_code = JWRN_JPEG_EOF;
        JpegErrorExit(reinterpret_cast<j_common_ptr>(cinfo));
    }
    src->pub.next_input_byte = kEoi;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
}

void SourceSkip(j_decompress_ptr cinfo, long n)
{
    auto* src = reinterpret_cast<TJpegSource*>(cinfo->src);
    if (n <= 0)
        return;
    if (std::size_t(n) > src->pub.bytes_in_buffer) {
        SourceFill(cinfo); // past the end: fails, or leaves the end marker to read
        return;
    }
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= std::size_t(n);
}

void SetSource(j_decompress_ptr cinfo, TJpegSource* src, const unsigned char* data, std::size_t size)
{
    src->pub.init_source = SourceInit;
    src->pub.fill_input_buffer = SourceFill;
    src->pub.skip_input_data = SourceSkip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = SourceTerm;
    src->pub.next_input_byte = data;
    src->pub.bytes_in_buffer = size;
    src->data = data;
    src->size = size;
    src->singleScan = false;
    cinfo->src = &src->pub;
}

// ---------------------------------------------------------------------------
// Decoding

// How the decoded rows are produced.
enum TJpegOutput { joBGR, joGray236, joCMYK };

struct TJpegDecode {
    jpeg_decompress_struct cinfo;
    TJpegError err;
    TJpegProgress progress;
    TJpegSource source;
    bool created;
    TJpegOutput output;
    bool adobeInverted; // CMYK stored inverted (Adobe marker)
};

// Reads the header and chooses the output colour space.  Returns false with a
// message on failure.
bool ProtectedReadHeader(TJpegDecode* d, const unsigned char* data, unsigned long size)
{
    InitError(d->err);
    d->cinfo.err = &d->err.mgr;
    if (setjmp(d->err.jump))
        return false;
    jpeg_create_decompress(&d->cinfo);
    d->created = true;
    d->progress.mgr.progress_monitor = JpegProgress;
    d->progress.err = &d->err;
    d->cinfo.progress = &d->progress.mgr;
    SetSource(&d->cinfo, &d->source, data, size);
    jpeg_read_header(&d->cinfo, TRUE);
    d->source.singleScan = !jpeg_has_multiple_scans(&d->cinfo);

    d->cinfo.scale_num = 1;
    d->cinfo.scale_denom = 1;
    d->cinfo.dct_method = JDCT_ISLOW;
    d->cinfo.do_block_smoothing = TRUE;
    d->cinfo.buffered_image = FALSE; // no progressive display
    switch (d->cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        d->output = joGray236;
        d->cinfo.out_color_space = JCS_GRAYSCALE;
        d->cinfo.quantize_colors = TRUE;
        d->cinfo.desired_number_of_colors = 236;
        d->cinfo.two_pass_quantize = FALSE;
        d->cinfo.dither_mode = JDITHER_FS;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        d->output = joBGR;
        d->cinfo.out_color_space = JCS_EXT_BGR;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        d->output = joCMYK;
        d->cinfo.out_color_space = JCS_CMYK;
        d->adobeInverted = d->cinfo.saw_Adobe_marker;
        break;
    default:
        std::snprintf(d->err.message, sizeof d->err.message, "unsupported colour space (%d components)",
                      d->cinfo.num_components);
        return false;
    }
    return true;
}

bool ProtectedStart(TJpegDecode* d)
{
    if (setjmp(d->err.jump))
        return false;
    jpeg_start_decompress(&d->cinfo);
    return true;
}

// Decodes up to maxRows further rows into rows[0 ..] (each the destination of
// one row, top to bottom); *got is the number decoded.  For CMYK output the
// rows go through cmykRow and are converted to B,G,R.
bool ProtectedReadRows(TJpegDecode* d, unsigned char* const* rows, JDIMENSION maxRows, unsigned char* cmykRow,
                       JDIMENSION* got)
{
    *got = 0;
    if (setjmp(d->err.jump))
        return false;
    j_decompress_ptr c = &d->cinfo;
    if (d->output != joCMYK) {
        // as many rows as libjpeg has ready
        *got = jpeg_read_scanlines(c, const_cast<JSAMPARRAY>(rows), maxRows);
        return true;
    }
    JSAMPROW row = cmykRow;
    *got = jpeg_read_scanlines(c, &row, 1);
    if (*got == 0)
        return true;
    unsigned char* out = rows[0];
    const bool inv = d->adobeInverted;
    for (JDIMENSION x = 0; x < c->output_width; ++x) {
        unsigned cc = cmykRow[4 * x], m = cmykRow[4 * x + 1], yy = cmykRow[4 * x + 2], k = cmykRow[4 * x + 3];
        if (!inv) {
            cc = 255 - cc;
            m = 255 - m;
            yy = 255 - yy;
            k = 255 - k;
        }
        out[3 * x] = (unsigned char)((yy * k + 127) / 255);
        out[3 * x + 1] = (unsigned char)((m * k + 127) / 255);
        out[3 * x + 2] = (unsigned char)((cc * k + 127) / 255);
    }
    return true;
}

bool ProtectedFinish(TJpegDecode* d)
{
    if (setjmp(d->err.jump))
        return false;
    jpeg_finish_decompress(&d->cinfo);
    return true;
}

// Owns the libjpeg decompressor on the C++ side (outside every setjmp frame).
struct TJpegDecodeHolder {
    TJpegDecode* d;
    TJpegDecodeHolder() : d(static_cast<TJpegDecode*>(std::calloc(1, sizeof(TJpegDecode))))
    {
        if (!d)
            throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
    }
    ~TJpegDecodeHolder()
    {
        if (d->created)
            jpeg_destroy_decompress(&d->cinfo);
        std::free(d);
    }
    TJpegDecodeHolder(const TJpegDecodeHolder&) = delete;
    TJpegDecodeHolder& operator=(const TJpegDecodeHolder&) = delete;
    [[noreturn]] void Fail() const { throw EVelDIBInvalidDIBFile(std::string("JPEG: ") + d->err.message); }
};

} // namespace

// Declared size limit.  Besides the absolute limits, a Huffman-coded file
// cannot describe more than a fixed number of pixels per byte: every 8 x 8
// block costs at least one bit (a one-symbol DC code in a progressive DC-only
// scan; sequential files need two, DC plus end-of-block).  That makes 512
// pixels per byte for a flat gray picture; libjpeg's own optimised baseline
// and progressive encoders reach 256 (gray) and 205 (colour, 4:2:0) on a flat
// 8192 x 8192 page, its standard tables 85.  We allow 1024 pixels per byte,
// twice the theoretical bound.  Arithmetic coding has no per-block floor (a
// flat 8192 x 8192 page takes 125 bytes), so a header word alone could ask
// for the largest page; such files are held to the same rule, which refuses
// only nearly blank arithmetic-coded pages (no scanner writes them).
constexpr std::int64_t kJpegMaxPixelsPerByte = 1024;

void CheckJpegDeclaredSize(std::int64_t width, std::int64_t height, std::size_t fileSize)
{
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
        throw EVelDIBInvalidDIBFile("JPEG: image too large (" + ImageSizeAndLimits(width, height) + ")");
    if (width * height > std::int64_t(fileSize) * kJpegMaxPixelsPerByte)
        throw EVelDIBInvalidDIBFile("JPEG: declared size " + std::to_string(width) + " x " + std::to_string(height) +
                                    " is more than the file can hold");
}

struct TJpegPageReader::TImpl {
    TJpegDecodeHolder h;
    std::shared_ptr<TVelDIB::Store> store;
    bool expand = false; // grayscale file expanded to 24 bits on the way
};

// Reads the header and allocates the picture.  as24: a grayscale file is
// expanded through its colour table straight into a 24-bit page that keeps
// the table, which is what SetPixelFormat(pf24Bit) makes of the 8-bit
// picture, without ever holding that picture whole.
TJpegPageReader::TJpegPageReader(const std::uint8_t* data, std::size_t size, bool as24)
    : impl_(std::make_unique<TImpl>())
{
    if (size == 0)
        throw EVelDIBInvalidDIBFile("JPEG: Empty input file");
    TJpegDecodeHolder& h = impl_->h;
    TJpegDecode* d = h.d;
    if (!ProtectedReadHeader(d, data, (unsigned long)size))
        h.Fail();
    CheckJpegDeclaredSize(d->cinfo.image_width, d->cinfo.image_height, size);
    if (!d->source.singleScan) {
        // A multi-scan file is decoded whole, every scan over every block,
        // before the first row comes out, so a file cut short would fail
        // only after all that work: the walk sees the cut at once.
        const TScanWalk walk = WalkScans(data, size, kMaxJpegScans);
        if (walk.scans > kMaxJpegScans)
            throw EVelDIBInvalidDIBFile("JPEG: too many scans (more than " + std::to_string(kMaxJpegScans) + ")");
        if (walk.runsOut)
            throw EVelDIBInvalidDIBFile("JPEG: Premature end of JPEG file");
    }
    if (!ProtectedStart(d))
        h.Fail();

    const int w = int(d->cinfo.output_width);
    const int ht = int(d->cinfo.output_height);
    const bool indexed = d->output == joGray236;
    impl_->expand = indexed && as24;
    if (indexed) {
        const int n = d->cinfo.actual_number_of_colors;
        // every byte of every row is written by ReadRows, padding included
        impl_->store = TVelDIB::Store::MakeBlank(w, ht, impl_->expand ? 24 : 8, n, false);
        for (int i = 0; i < n; ++i) {
            const std::uint8_t v = d->cinfo.colormap[0][i];
            impl_->store->palette[std::size_t(i)] = TRGBQuad{v, v, v, 0};
        }
    } else {
        impl_->store = TVelDIB::Store::MakeBlank(w, ht, 24, 0, false);
    }
}

TJpegPageReader::~TJpegPageReader() = default;

bool TJpegPageReader::Grayscale() const
{
    return impl_->h.d->output == joGray236;
}

TVelDIB TJpegPageReader::Page() const
{
    return TVelDIBAccess::Wrap(impl_->store);
}

void TJpegPageReader::ReadRows(const std::function<void(int)>& rowsDone)
{
    TJpegDecodeHolder& h = impl_->h;
    TJpegDecode* d = h.d;
    TVelDIB::Store& store = *impl_->store;
    const bool expand = impl_->expand;
    const int w = store.width, ht = store.AbsHeight();
    const std::size_t usedBytes = std::size_t(w) * (store.bitCount / 8);
    const std::size_t padBytes = std::size_t(store.RowBytes()) - usedBytes;

    // A band of 8-bit rows when a grayscale file is expanded on the way.
    constexpr int kBand = 16;
    std::vector<unsigned char> band(expand ? std::size_t(w) * kBand : 0);
    std::uint8_t lut[256][3] = {};
    if (expand)
        for (std::size_t i = 0; i < store.palette.size() && i < 256; ++i)
            lut[i][0] = lut[i][1] = lut[i][2] = store.palette[i].rgbBlue; // gray: blue = green = red
    // Destinations: the band's rows, or every row of the page.
    std::vector<unsigned char*> rows(std::size_t(expand ? kBand : ht));
    for (std::size_t k = 0; k < rows.size(); ++k)
        rows[k] = expand ? band.data() + k * std::size_t(w) : store.Row(int(k));
    std::vector<unsigned char> cmyk(d->output == joCMYK ? std::size_t(w) * 4 : 0);
    int y = 0;
    while (y < ht) {
        JDIMENSION got = 0;
        if (expand) {
            if (!ProtectedReadRows(d, rows.data(), JDIMENSION(std::min(kBand, ht - y)), nullptr, &got))
                h.Fail();
            for (JDIMENSION k = 0; k < got; ++k) {
                const unsigned char* src = band.data() + std::size_t(k) * std::size_t(w);
                std::uint8_t* dst = store.Row(y + int(k));
                for (int x = 0; x < w; ++x, dst += 3)
                    std::memcpy(dst, lut[src[x]], 3);
                std::memset(dst, 0, padBytes);
            }
        } else {
            if (!ProtectedReadRows(d, rows.data() + y, JDIMENSION(ht - y), cmyk.data(), &got))
                h.Fail();
            if (padBytes)
                for (JDIMENSION k = 0; k < got; ++k)
                    std::memset(store.Row(y + int(k)) + usedBytes, 0, padBytes);
        }
        if (got == 0) { // cannot happen with the whole file in memory; never loop forever
            std::snprintf(d->err.message, sizeof d->err.message, "no rows decoded");
            h.Fail();
        }
        y += int(got);
        if (rowsDone)
            rowsDone(y);
    }
    if (!ProtectedFinish(d))
        h.Fail();
}

TVelDIB DecodeJpegMemory(const std::uint8_t* data, std::size_t size)
{
    TJpegPageReader r(data, size, false);
    r.ReadRows({});
    return r.Page();
}

TVelDIB DecodeJpegFile(const QString& path)
{
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    return DecodeJpegMemory(bytes.data(), bytes.size());
}

// ---------------------------------------------------------------------------
// Encoding

namespace
{

struct TJpegEncode {
    jpeg_compress_struct cinfo;
    TJpegError err;
    bool created;
    unsigned char* out; // malloc'd by jpeg_mem_dest
    unsigned long outSize;
};

bool ProtectedEncode(TJpegEncode* e, const TVelDIB::Store* page, int quality, bool gray)
{
    InitError(e->err);
    e->cinfo.err = &e->err.mgr;
    if (setjmp(e->err.jump))
        return false;
    jpeg_create_compress(&e->cinfo);
    e->created = true;
    jpeg_mem_dest(&e->cinfo, &e->out, &e->outSize);
    j_compress_ptr c = &e->cinfo;
    c->image_width = JDIMENSION(page->width);
    c->image_height = JDIMENSION(page->AbsHeight());
    c->input_components = 3;
    c->in_color_space = JCS_EXT_BGR; // the page's rows are B,G,R
    jpeg_set_defaults(c);
    jpeg_set_quality(c, quality, TRUE);
    if (gray)
        jpeg_set_colorspace(c, JCS_GRAYSCALE); // libjpeg turns the rows into luminance
    jpeg_start_compress(c, TRUE);
    while (c->next_scanline < c->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(page->Row(int(c->next_scanline)));
        jpeg_write_scanlines(c, &row, 1);
    }
    jpeg_finish_compress(c);
    return true;
}

struct TJpegEncodeHolder {
    TJpegEncode* e;
    TJpegEncodeHolder() : e(static_cast<TJpegEncode*>(std::calloc(1, sizeof(TJpegEncode))))
    {
        if (!e)
            throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
    }
    ~TJpegEncodeHolder()
    {
        if (e->created)
            jpeg_destroy_compress(&e->cinfo);
        std::free(e->out);
        std::free(e);
    }
    TJpegEncodeHolder(const TJpegEncodeHolder&) = delete;
    TJpegEncodeHolder& operator=(const TJpegEncodeHolder&) = delete;
};

} // namespace

std::vector<std::uint8_t> EncodeJpeg(const TVelDIB& page, int quality, bool gray)
{
    if (page.PixelFormat() != TPixelFormat::pf24Bit)
        throw EVelDIBBadDIBType("Write Image (JPEG): page is not 24 bits per pixel");
    TJpegEncodeHolder h;
    if (!ProtectedEncode(h.e, &TVelDIBAccess::Get(page), quality, gray))
        throw EVelDIBCompressionFailed(std::string("Write Image (JPEG): ") + h.e->err.message);
    return std::vector<std::uint8_t>(h.e->out, h.e->out + h.e->outSize);
}
