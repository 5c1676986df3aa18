// Reading and writing page files: JPEG through libjpeg, PNG through libpng,
// BMP through TVelDIB itself.  Every reader leaves the page untouched when it
// fails and raises an exception carrying the codec's message text.
#pragma once

#include "image/VelDIB.h"

#include <QString>

#include <cstdint>
#include <optional>

// Reads the file into the page as a pf24Bit image.  The lower-cased extension
// chooses the reader: ".jpg"/".jpeg" JPEG, ".png" PNG, anything else BMP
// (callers test IsSupportedBmp first for the BMP path).
void ReadPageFile(const QString& path, TVelDIB& page);

// Decoders.  A colour JPEG gives 24-bit RGB; a grayscale JPEG goes through the
// one-pass quantiser to 236 levels with Floyd-Steinberg dithering and arrives
// as an 8-bit picture with its colour table.  PNG gives the stored colours
// (16-bit samples keep their high byte; alpha and tRNS are ignored).
// Both return the decoded picture before the conversion to 24 bits.
// Damaged, truncated or oversized files raise EVelDIBInvalidDIBFile with the
// codec's message; a file that cannot be opened raises std::runtime_error
// with the system's text.  Neither allocates a picture that the file's size
// could not justify.
TVelDIB DecodeJpegFile(const QString& path);
TVelDIB DecodePngFile(const QString& path);
TVelDIB DecodeJpegMemory(const std::uint8_t* data, std::size_t size);
TVelDIB DecodePngMemory(const std::uint8_t* data, std::size_t size);

// The PNG writer's row filters.  None (filter type 0 on every row) is what a
// saved page gets, so its bytes never change.  Adaptive chooses for each row
// the filter (None, Sub, Up, Average, Paeth) whose output looks cheapest to
// code: colour gradients then compress many times better, colour scans
// about a fifth, and any reader decodes the same pixels.  Meant for pages
// written into containers (books, archives).
enum class TPngFilter { None, Adaptive };

// The time a PNG's tIME chunk records, in seconds since 1970-01-01 UTC; none
// (the default): the moment of writing.  Outputs that must come out the
// same byte for byte when made again give a time that depends only on what
// they are made from.
using TPngTime = std::optional<std::int64_t>;

// Writers.  gray = the page is black-and-white (ColourPage false): PNG colour
// type 0 with Luma samples, JPEG single component.  pngLevel outside 0..9
// means zlib's default level.
void WritePngFile(const TVelDIB& page, const QString& path, int pngLevel, bool gray,
                  TPngFilter filter = TPngFilter::None, TPngTime time = {});
void WriteJpegFile(const TVelDIB& page, const QString& path, int quality, bool gray);
// Converts the page to 4 or 8 bits as bitsNeeded says (24: no conversion),
// writes an uncompressed BMP and returns the page to pf24Bit, whether or not
// the write worked.  The page then holds the colours that were written.
void WriteBmpFile(TVelDIB& page, const QString& path, int bitsNeeded);

// In-memory forms, used by the file forms and by tests and benchmarks.
std::vector<std::uint8_t> EncodePng(const TVelDIB& page, int pngLevel, bool gray, TPngFilter filter = TPngFilter::None,
                                    TPngTime time = {});
std::vector<std::uint8_t> EncodeJpeg(const TVelDIB& page, int quality, bool gray);

// A 4-bit gray PNG (colour type 0, bit depth 4) of a page of the 16 gray
// levels 17 k: each red byte becomes its nearest level k.  For e-ink screens,
// which show exactly these 16 levels.
std::vector<std::uint8_t> EncodePngGray4(const TVelDIB& page, int pngLevel, TPngTime time = {});
void WritePngGray4File(const TVelDIB& page, const QString& path, int pngLevel, TPngTime time = {});
// True when every pixel of the 24-bit page is gray (R = G = B) and one of the
// 16 levels 17 k, so a 4-bit gray PNG holds it exactly.
bool IsGray16Page(const TVelDIB& page);

// A file read through the BMP path must begin with "BM" and must not be 1 bit
// per pixel.
bool IsSupportedBmp(const QString& path);

struct TPageClass {
    bool ColourPage = false;
    int BitsNeeded = 4; // 4, 8 or 24
    friend bool operator==(const TPageClass&, const TPageClass&) = default;
};
// Samples every third column and row of a 24-bit page.
TPageClass ClassifyPage(const TVelDIB& page);

// ReadPageFile, ClassifyPage and WritePngFile with the page's gray flag in
// one go: the same page, classification and file, sooner.  A JPEG's rows are
// compressed while later rows are still being decoded.  On failure nothing
// is written and the page is unchanged.
TPageClass ReadPageWritePng(const QString& in, TVelDIB& page, const QString& out, int pngLevel, TPngTime time = {});

// Writes bytes to path atomically: a temporary file beside it, renamed over
// the target only when everything was written.  Throws std::runtime_error
// with the system's text on failure; the old file is then left as it was.
void WriteFileAtomically(const QString& path, const std::uint8_t* data, std::size_t size);
