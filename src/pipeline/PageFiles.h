// Page files for a run: reading a page with its classification, the checks
// made before a page is decoded (its declared size against the limits and the
// free memory, through every step of the chain), and encoding a page in the
// kind its output name asks for.
#pragma once

#include "image/ImageFiles.h"
#include "pipeline/Operation.h"
#include "platform/Memory.h"

#include <QString>
#include <cstdint>

// Limits a run holds every page to, checked before the page is decoded.
struct TPageLimits {
    // Pixels of the page read and of every page a step makes of it;
    // korvane-cli's --max-pixels.  The default is the largest page the
    // window loads.
    std::int64_t maxPixels = std::int64_t(1) << 30;
    // Refuse a page whose work would need more memory than is free now.
    bool checkMemory = true;
};

// The size a page file declares in its header (PNG IHDR, JPEG SOFn, BMP
// info header), read without decoding anything.  False when the header is
// not understood (the decoder will then say why).
bool PeekPageSize(const QString& path, std::int64_t& width, std::int64_t& height);

// Throws std::runtime_error when the page path declares, or a page a step of
// steps would make of it, exceeds limits, the largest side outputKind
// ("png", "jpg", "bmp"; empty: not known yet) can hold, or the memory free.
// Nothing is decoded.  A header that cannot be read passes: the reader then
// reports the damage.
void CheckPageBudget(const QString& path, const TPipeline& steps, const TPageLimits& limits, const QString& outputKind);
// The same for a page of known size (a page of a TIFF, PDF or archive, its
// size known once its reader has read it within the limits).
void CheckPageSizeBudget(std::int64_t width, std::int64_t height, const TPipeline& steps, const TPageLimits& limits,
                         const QString& outputKind);

// The checks made before a file is read: it exists as a regular file, and a
// file not named as JPEG or PNG must be a BMP of 4, 8 or 24 bits, as the
// window requires.  Throws std::runtime_error.
void CheckInputFile(const QString& path);
// Reads a page file and classifies it (24-bit, ColourPage, BitsNeeded).
// Throws std::runtime_error with the reader's message.
TPipelinePage LoadPage(const QString& path);

// "png", "jpg" or "bmp" for a name ending in .png, .jpg/.jpeg or .bmp (any
// case); empty otherwise.
QString OutputKindOf(const QString& path);
// Writes the page as kind ("png", "jpg" or "bmp") to path with the
// settings and its classification, exactly as the window's save does: PNG
// level "PngOpt", JPEG quality "JpgOpt" (both gray for a black-and-white
// page), BMP at the depth BitsNeeded names; a page of 16 grays made for an
// e-reader as a 4-bit gray PNG.
// A PNG records the time OutputPngTime(pngTime) gives.
void EncodePageFile(TPipelinePage& page, const QString& kind, const QString& path, const TSettingsFile& settings,
                    TPngTime pngTime = {});

// The time a page made by a run records in a PNG, so that the same outputs
// come out byte for byte when made again: the environment's
// SOURCE_DATE_EPOCH where it is set (the reproducible-builds convention:
// whole seconds since 1970-01-01 UTC, as `date +%s` gives), else `given`
// (none: the moment of writing).  Throws std::runtime_error for a
// SOURCE_DATE_EPOCH that is not such a number.
TPngTime OutputPngTime(TPngTime given);
