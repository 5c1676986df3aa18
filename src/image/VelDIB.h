// TVelDIB: the page image.  A device-independent bitmap of 1, 4, 8 or 24 bits
// per pixel whose rows are stored exactly as in a BMP file (rows padded to four
// bytes, bottom-up unless the height is negative).  Every page, the undo copy
// and every intermediate picture are held in this type.
//
// The pixel store is shared between images assigned from each other and copied
// on the first write (Assign is cheap; writing one side never changes the
// other, also when the two sides live on different threads).
//
// Thread use: an image may be read from several threads at once; only one
// thread may change a given image at a time.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QString>

// ---------------------------------------------------------------------------
// Colours

// A 32-bit colour: red in bits 0-7, green in 8-15, blue in 16-23, the rest 0.
using TColor = std::uint32_t;

constexpr int RedOf(TColor c)
{
    return int(c & 0xFF);
}
constexpr int GreenOf(TColor c)
{
    return int((c >> 8) & 0xFF);
}
constexpr int BlueOf(TColor c)
{
    return int((c >> 16) & 0xFF);
}
constexpr TColor RGBColor(int r, int g, int b)
{
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}
constexpr TColor GrayColor(int v)
{
    return TColor(v & 0xFF) * 0x010101u;
}
// (77 R + 150 G + 29 B) >> 8; the weights sum to 256, so a gray gives its own level.
constexpr int LumaRGB(int r, int g, int b)
{
    return (77 * r + 150 * g + 29 * b) >> 8;
}
constexpr int Luma(TColor c)
{
    return LumaRGB(RedOf(c), GreenOf(c), BlueOf(c));
}
constexpr int IntMax(int a, int b)
{
    return a > b ? a : b;
}
constexpr int IntMin(int a, int b)
{
    return a < b ? a : b;
}

constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBlack = 0x000000;

// One colour-table entry, in file order.
struct TRGBQuad {
    std::uint8_t rgbBlue = 0;
    std::uint8_t rgbGreen = 0;
    std::uint8_t rgbRed = 0;
    std::uint8_t rgbReserved = 0;
    friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};

// ---------------------------------------------------------------------------
// Errors.  The message texts are part of the program's behaviour.

class EVelDIBError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
class EVelDIBInvalidDIB : public EVelDIBError
{
public:
    using EVelDIBError::EVelDIBError;
};
class EVelDIBInvalidDIBFile : public EVelDIBError
{
public:
    using EVelDIBError::EVelDIBError;
};
class EVelDIBInvalidDIBPara : public EVelDIBError
{
public:
    using EVelDIBError::EVelDIBError;
};
class EVelDIBBadDIBType : public EVelDIBError
{
public:
    using EVelDIBError::EVelDIBError;
};
class EVelDIBPixelPositionRange : public EVelDIBError
{
public:
    using EVelDIBError::EVelDIBError;
};
class EVelDIBInvalidPalette : public EVelDIBError
{
public:
    using EVelDIBError::EVelDIBError;
};
class EVelDIBCompressionFailed : public EVelDIBError
{
public:
    using EVelDIBError::EVelDIBError;
};
class EVelDIBCanvasFailed : public EVelDIBError
{
public:
    using EVelDIBError::EVelDIBError;
};
// Memory or drawing resources could not be had.
class EOutOfResources : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Size limits.  No image larger than this is ever allocated; readers refuse a
// header that declares more before they allocate anything.
// The pixel limit holds a 1200-dpi A3 scan (14032 x 19843, 278 M pixels)
// with room to spare.
constexpr int kMaxImageSide = 65535;                            // pixels, either side
constexpr std::int64_t kMaxImagePixels = std::int64_t(1) << 30; // 1073 M pixels (3 GiB at 24 bits)

// The out-of-resources text for an image of width x height that may not be
// made: "GetMemory: Cannot Make File Mapping Object" followed by the size and
// the limits, so the user sees what was asked and what is allowed.
std::string ImageTooLargeText(std::int64_t width, std::int64_t height);
// "W x H pixels; a page may have at most ... pixels a side and ... pixels in
// all", for the readers' refusals of oversized headers.
std::string ImageSizeAndLimits(std::int64_t width, std::int64_t height);

// ---------------------------------------------------------------------------

enum class TPixelFormat { pf1Bit = 0, pf4Bit, pf4BitRLE, pf8Bit, pf8BitRLE, pf24Bit };

// BMP compression values held in the info header.
constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;

// The picture a JPEG or PNG decoder hands over before it becomes a page:
// top-down rows of bitsPerPixel (1, 4, 8, 16, 24 or 32; 16 = little-endian
// words of 5-5-5 bits (x,R,G,B), 24 = B,G,R bytes, 32 = B,G,R,x), each row
// padded to four bytes, and a colour table for palettised depths.
struct TDecodedBitmap {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 24;
    std::vector<TRGBQuad> palette;
    std::vector<std::uint8_t> bits;
    int Stride() const { return ((width * bitsPerPixel + 31) / 32) * 4; }
};

class TVelDIB
{
public:
    // Create: 1 x 1 pixel, 8 bits, 256 black colour-table entries, pixel index 0.
    TVelDIB();
    // Copies share the pixel store until one side writes (same as Assign).
    TVelDIB(const TVelDIB& other);
    TVelDIB& operator=(const TVelDIB& other);
    TVelDIB(TVelDIB&&) noexcept;
    TVelDIB& operator=(TVelDIB&&) noexcept;
    ~TVelDIB();

    // A blank (all bytes 0) bottom-up image of the given size and depth in one
    // allocation; the same as Create, SetWidth, SetHeight, SetBitCount.
    static TVelDIB Blank(int width, int height, int bitCount = 24);
    // A 24-bit bottom-up image like Blank(width, height, 24) whose pixel bytes
    // are left unset: for a caller that writes every byte of every row,
    // row padding included (padding must be written as 0).  Saves the
    // zero-fill pass over a page that is overwritten at once.
    static TVelDIB BlankForOverwrite(int width, int height);

    int Width() const;
    int Height() const;     // magnitude
    bool IsTopDown() const; // negative height in the header
    void SetWidth(int w);
    void SetHeight(int h);
    int BitCount() const;
    void SetBitCount(int n);
    TPixelFormat PixelFormat() const;
    void SetPixelFormat(TPixelFormat f);

    // Checked single-pixel access; y = 0 is the top row whatever the storage order.
    // 24 bits: a TColor; 1/4/8 bits: the colour-table index.
    int GetPixels(int x, int y) const;
    void SetPixels(int x, int y, int v);

    std::vector<TRGBQuad> GetPalette() const;
    void SetPalette(const std::vector<TRGBQuad>& entries);

    // Assign from another image (shares the store; assigning to itself does nothing).
    void Assign(const TVelDIB& src);
    // Assign from a decoded bitmap (16 and 32 bits become 24; colours used 0
    // becomes 2^bits for palettised depths; resolutions become 3780).
    void Assign(const TDecodedBitmap& bmp);
    // Assign from nothing: become a fresh Create image.
    void AssignNothing();
    void AssignTo(TDecodedBitmap& bmp) const;

    // BMP files.  Reading refuses damaged or hostile files with an EVelDIBError
    // and leaves the image unchanged; writing stores the image as it is held
    // (SaveToFile writes a temporary file beside the target and renames it).
    void LoadFromFile(const QString& path);
    void LoadFromStream(std::istream& s);
    void LoadFromMemory(const std::uint8_t* data, std::size_t size);
    void SaveToFile(const QString& path) const;
    void SaveToStream(std::ostream& s) const;
    std::vector<std::uint8_t> SaveToMemory() const;

    // --- Row access for the hot loops (no per-pixel checks). ---
    // Bytes per stored row: ((width * bitCount + 31) / 32) * 4.
    int RowBytes() const;
    // Row y counted from the top (y = 0 is the top row).  The const form never
    // copies the store; MutableScanLine makes the store private first.
    const std::uint8_t* ScanLine(int y) const;
    std::uint8_t* MutableScanLine(int y);
    // Makes the store private to this image (copy on first write).
    void MakeUnique();
    // True when both images share one pixel store (for tests of copy on write).
    bool SharesStoreWith(const TVelDIB& other) const;

    // Header fields, as a BMP info header holds them.
    int XPelsPerMeter() const;
    int YPelsPerMeter() const;
    int ColorsUsed() const;
    std::uint32_t Compression() const;

    // Settings that travel with Assign.
    std::uint8_t ConversionMode = 0;  // quantiser choice; only 0 is used
    TColor BackgroundColor = clWhite; // for conversions to 1 bit only
    std::uint8_t PaletteMode = 0;     // 0 = the image's own colour table

    struct Store; // the shared pixel store (defined in VelDIB.cpp)

private:
    explicit TVelDIB(std::shared_ptr<Store> store);
    std::shared_ptr<Store> store_;
    friend class TVelDIBCanvas;
    friend struct TVelDIBAccess;
};
