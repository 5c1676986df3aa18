// PDF pages in.  qpdf reads the file's structure and streams; poppler's C++
// interface renders the pages that are more than one image.
//
// A page whose content does nothing but draw one image, unrotated and
// unmasked (an invisible text layer, as scan-to-PDF programs add for
// searching, may lie over it), gives that image as it is stored, at the
// resolution at which the page shows it:
//   - a JPEG (DCTDecode) stream is decoded from its own bytes, which come
//     with the page so that a writer can pass them on unchanged;
//   - CCITT G3/G4 and Flate, LZW, RunLength or uncompressed samples (gray,
//     RGB, or a palette of either; 1 to 16 bits) give their exact pixels.
// Every other page (drawn content, JBIG2 or JPEG 2000 images, CMYK, masks)
// is rendered at the resolution the caller asks for.
//
// Hostile files: sizes are checked against the page limits before anything
// is decoded or rendered, decompressed image data is bounded by what the
// image's size needs, and every failure of qpdf or poppler becomes an
// EVelDIBInvalidDIBFile naming the file and the cause.
#pragma once

#include "image/VelDIB.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct TPdfPage {
    TVelDIB page;                   // pf24Bit
    double xDpi = 0, yDpi = 0;      // the image's resolution on the page, or the rendering's
    std::vector<std::uint8_t> jpeg; // the JPEG stream when the page is one, else empty
    bool rendered = false;          // drawn by poppler rather than taken from an image
};

// More pages than this make a file hostile, not a book.
constexpr int kMaxPdfPages = 100000;

class TPdfReader
{
public:
    // Throws std::runtime_error when the file cannot be opened,
    // EVelDIBInvalidDIBFile when it is no PDF, is damaged beyond repair or
    // needs a password.
    explicit TPdfReader(const QString& path, std::int64_t maxPixels = kMaxImagePixels);
    ~TPdfReader();
    TPdfReader(const TPdfReader&) = delete;
    TPdfReader& operator=(const TPdfReader&) = delete;

    int PageCount() const;
    // Page index (from 0).  renderDpi: the resolution of a rendered page.
    TPdfPage ReadPage(int index, double renderDpi = 300);

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};
