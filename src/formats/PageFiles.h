// Page files held in memory: what kind a file is, the facts its header gives
// (size, components, resolution) and its decoding into a page.
#pragma once

#include "image/VelDIB.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

enum class TPageFileKind { Unknown, Jpeg, Png, Bmp, Tiff };

// The whole file, any name (platform/FileNames.h).  Throws
// std::runtime_error with the system's text when it cannot be read, or when
// it is larger than any page file can be (4 GiB).
std::vector<std::uint8_t> ReadFileBytes(const QString& path);

// By the file's first bytes, whatever its name says.
TPageFileKind SniffPageFile(const std::uint8_t* data, std::size_t size);
// "jpg", "png", "bmp", "tif" (and "" for Unknown).
const char* PageFileExtension(TPageFileKind kind);

// What a JPEG or PNG header says, without decoding the picture.
struct TPageFileInfo {
    int width = 0;
    int height = 0;
    int components = 0; // JPEG: 1 gray, 3 YCbCr (or RGB), 4 CMYK; PNG: samples a pixel
    int bitDepth = 8;   // PNG: bits a sample
    int pngColourType = -1;
    bool interlaced = false; // PNG Adam7
    double xDpi = 0;         // 0: the file does not say
    double yDpi = 0;
};

// False when the header is damaged or not of that kind.  JPEG: the first
// frame header and the JFIF density; PNG: IHDR and pHYs.
bool ReadJpegInfo(const std::uint8_t* data, std::size_t size, TPageFileInfo& info);
bool ReadPngInfo(const std::uint8_t* data, std::size_t size, TPageFileInfo& info);

// False when a gray PNG certainly holds a sample that is neither black nor
// white; true when it may be a black-and-white page (then decode it to
// know).  An 8-bit gray file is inflated only until the first such sample,
// which on a gray scan is in its first row.
bool PngMayBeBilevel(const std::uint8_t* data, std::size_t size);

// The page ReadPageFile makes of a JPEG, PNG or BMP file, from its bytes: a
// pf24Bit page, a gray JPEG through its 236-level colour table, a PNG with
// its stored colours, a BMP as IsSupportedBmp allows (no 1-bit files).
// Raises what ReadPageFile raises for a damaged file; a BMP of 1 bit, or an
// unknown kind, raises EVelDIBInvalidDIBFile.
TVelDIB DecodePageFile(const std::uint8_t* data, std::size_t size, TPageFileKind kind);

// The resolution a page's header gives (PNG pHYs, JPEG JFIF density, BMP
// pixels per metre); 0 where it says nothing.
void PageFileResolution(const std::uint8_t* data, std::size_t size, TPageFileKind kind, double& xDpi, double& yDpi);
