// TIFF through libtiff: every page of a file in, multi-page files out, and
// the CCITT fax codings the PDF reader and writer share with TIFF.
//
// Reading takes 1-, 2-, 4-, 8- and 16-bit gray (either polarity), palette
// pictures, RGB (contiguous or planar, with or without alpha, which is left
// unblended as the PNG reader does), YCbCr, CMYK and CIE L*a*b*, stripped or
// tiled, in every compression libtiff decodes (none, PackBits, LZW, Deflate,
// JPEG, CCITT G3/G4 and the rest).  Rows are decoded strip by strip or in
// bands of rows, never as a whole picture beside the page.
//
// A header is checked before anything is allocated: the page limits of the
// image layer, and the compressed data the file really holds (a picture
// larger than its data could describe in its compression is refused).
// libtiff's own allocations are bounded too.  Damaged files raise
// EVelDIBInvalidDIBFile with libtiff's message after "Read Image (TIFF): ".
#pragma once

#include "image/VelDIB.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct TTiffPage {
    TVelDIB page;    // pf24Bit
    double xDpi = 0; // 0: the file does not say
    double yDpi = 0;
};

class TTiffReader
{
public:
    // A file.  Throws std::runtime_error when it cannot be opened,
    // EVelDIBInvalidDIBFile when it is no TIFF.
    explicit TTiffReader(const QString& path, std::int64_t maxPixels = kMaxImagePixels);
    // A file in memory; data must outlive the reader.
    TTiffReader(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels = kMaxImagePixels);
    ~TTiffReader();
    TTiffReader(const TTiffReader&) = delete;
    TTiffReader& operator=(const TTiffReader&) = delete;

    // Pages in the file: its directories, less reduced-resolution copies
    // (thumbnails); at most kMaxTiffPages.
    int PageCount();
    // Page index (from 0) as a 24-bit page.
    TTiffPage ReadPage(int index);

    struct TImpl;

private:
    std::unique_ptr<TImpl> impl_;
    friend TVelDIB DecodeCcitt(const std::uint8_t*, std::size_t, int, int, int, bool);
};

// More directories than this make a file hostile, not a book.
constexpr int kMaxTiffPages = 100000;

// True when every pixel of the 24-bit page is pure black or pure white.
bool IsBilevelPage(const TVelDIB& page);
// True when every pixel is gray (R = G = B).
bool IsGrayPage(const TVelDIB& page);

// The CCITT Group 4 coding (T.6, first pixel in the high bit, no byte
// alignment, no end of block) of a page, black where its Luma is below 128:
// what a PDF's CCITTFaxDecode with K -1 and BlackIs1 false reads back.
std::vector<std::uint8_t> EncodeCcittG4(const TVelDIB& page);

// Decodes CCITT fax data as a PDF holds it: k < 0 Group 4, k = 0 Group 3
// one-dimensional, k > 0 Group 3 two-dimensional; byteAligned when every row
// starts on a byte.  The page is black where the coding has black runs.
TVelDIB DecodeCcitt(const std::uint8_t* data, std::size_t size, int width, int height, int k, bool byteAligned);

// Writes pages one after another into a multi-page TIFF: black-and-white
// pages as CCITT G4, gray pages as 8-bit gray and colour pages as RGB, both
// Deflate with the horizontal predictor, strips compressed on every core.
// The file is written beside the target and renamed over it by Finish;
// destroyed before, it leaves the target as it was.
class TTiffWriter
{
public:
    enum class TKind { Bilevel, Gray, Colour };
    TTiffWriter(const QString& path, const QString& documentName, int deflateLevel = 6);
    ~TTiffWriter();
    TTiffWriter(const TTiffWriter&) = delete;
    TTiffWriter& operator=(const TTiffWriter&) = delete;

    // Gray and Bilevel store the page's Luma (Bilevel: black below 128).
    // dpi 0 writes no resolution.
    void AddPage(const TVelDIB& page, TKind kind, double xDpi, double yDpi);
    void Finish();
    int Pages() const;

    struct TImpl;

private:
    std::unique_ptr<TImpl> impl_;
};
