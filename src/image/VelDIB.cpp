/*
 * Provides pixel memory, the shared pixel store and the TVelDIB handle around it. On Linux, large
 * blocks come from anonymous mappings aligned to 2 MiB huge pages, and smaller ones come from the
 * heap. MakeBlank checks the page size limits, then AllocateBits checks free memory and reserves
 * the bytes. TVelDIB copies share one Store through shared_ptr. Reads go straight to it, while
 * pixel and palette writes first call MakeUnique to copy a shared store. Geometry setters swap in
 * a fresh blank store, so other holders keep the old pixels.
 */
#include "image/VelDIB.h"

#include "image/VelDIBStore.h"
#include "platform/Memory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// ---------------------------------------------------------------------------
// Pixel memory

// The address sanitizer watches heap blocks only, so its builds keep every
// store on the heap.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#define KORVANE_MAP_PIXELS 1
#else
#define KORVANE_MAP_PIXELS 0
#endif

namespace
{
#if KORVANE_MAP_PIXELS
constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Below this a mapping of its own gains nothing over the heap.
constexpr std::size_t kMapFrom = 4 * kHugePage;

std::size_t MappedSize(std::size_t bytes)
{
    // Rounds up to whole huge pages: 8 MiB plus one byte becomes 10 MiB.
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}
#endif
} // namespace

namespace
{
// Atomic, so it can be set from one thread while others allocate. A null value means nothing is
// reported.
std::atomic<void (*)(std::size_t)> g_pixelObserver{nullptr};
} // namespace

void SetPixelAllocationObserver(void (*observer)(std::size_t bytes))
{
    g_pixelObserver.store(observer);
}

// A block must go back through FreePixelMemory with the same byte count, because that count
// decides between munmap and operator delete.
void* AllocatePixelMemory(std::size_t bytes)
{
    if (auto* observe = g_pixelObserver.load(std::memory_order_relaxed))
        observe(bytes);
#if KORVANE_MAP_PIXELS
    if (bytes >= kMapFrom) {
        // Over-map by one huge page and trim, so the region starts on a
        // huge-page boundary and every part of it can be backed by one.
        const std::size_t size = MappedSize(bytes);
        void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(raw);
        // If raw lies 1 MiB past a boundary, aligned is 1 MiB further on. The 1 MiB head is
        // unmapped, and the tail of 2 MiB minus 1 MiB is unmapped after aligned plus size.
        const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t(kHugePage) - 1);
        if (aligned > start)
            munmap(raw, aligned - start);
        // When raw is already aligned, the head is empty and the whole extra huge page is the
        // tail.
        if (const std::size_t tail = (start + kHugePage) - aligned)
            munmap(reinterpret_cast<void*>(aligned + size), tail);
        madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE); // advice only: failure is harmless
        return reinterpret_cast<void*>(aligned);
    }
#endif
    return ::operator new(bytes);
}

void FreePixelMemory(void* p, [[maybe_unused]] std::size_t bytes) noexcept
{
#if KORVANE_MAP_PIXELS
    if (bytes >= kMapFrom) {
        // Unmaps exactly the rounded region left after trimming, which began at the aligned
        // address returned to the caller.
        munmap(p, MappedSize(bytes));
        return;
    }
#endif
    ::operator delete(p);
}

// ---------------------------------------------------------------------------
// Store

int TVelDIB::Store::RowBytes() const
{
    return RowBytesFor(width, bitCount);
}

std::shared_ptr<TVelDIB::Store> TVelDIB::Store::MakeBlank(int width, int height, int bitCount, int colorsUsed,
                                                          bool zero)
{
    // A negative height marks a top-down page, so the limits see its absolute value.
    CheckImageSize(width, height < 0 ? -std::int64_t(height) : height);
    auto s = std::make_shared<Store>();
    s->width = width;
    s->height = height;
    s->bitCount = std::uint16_t(bitCount);
    s->colorsUsed = colorsUsed;
    // Entries start zeroed, and a 24-bit store gets none because colorsUsed is 0.
    s->palette.assign(std::size_t(colorsUsed), TRGBQuad{});
    // If this throws, the half-built store is dropped and nothing is returned.
    s->AllocateBits(zero);
    return s;
}

namespace
{

std::string Mib(std::int64_t bytes)
{
    // Rounds up, so one byte reads as 1 MiB.
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

// Below this a store is not checked against the free memory.
constexpr std::int64_t kCheckMemoryFrom = std::int64_t(64) << 20;

} // namespace

void TVelDIB::Store::AllocateBits(bool zero)
{
    // The product is taken in 64 bits so that large pages cannot overflow int.
    const std::int64_t bytes = std::int64_t(RowBytes()) * AbsHeight();
    const auto noRoom = [&](const std::string& why) {
        return EOutOfResources("GetMemory: Cannot Make File Mapping Object (a " + std::to_string(width) + " x " +
                               std::to_string(AbsHeight()) + " page of " + std::to_string(bitCount) +
                               " bits per pixel needs " + Mib(bytes) + why + ")");
    };
    // Only stores of 64 MiB or more are checked, and a negative free-memory figure skips the
    // check.
    if (bytes >= kCheckMemoryFrom) {
        const std::int64_t available = AvailableMemoryBytes();
        if (available >= 0 && bytes > available)
            throw noRoom(", more than the " + Mib(available) + " of memory that are free");
    }
    try {
        if (zero) {
            bits.assign(std::size_t(bytes), 0);
        } else {
            bits = TPixelBytes();
            bits.resize(std::size_t(bytes));
        }
    } catch (const std::bad_alloc&) {
        // A refused allocation becomes EOutOfResources naming the page size and the bytes it
        // needed.
        throw noRoom(", which the system did not grant");
    } catch (const std::length_error&) {
        // length_error comes from a size beyond the container's maximum.
        throw EOutOfResources("GetMemory: Cannot Make View of File Map");
    }
}

std::uint8_t* TVelDIB::Store::Row(int y)
{
    const int h = AbsHeight();
    // A positive height stores rows bottom-up: with a height of 4, y=0 is stored row 3. A negative
    // height keeps y as is. y is not checked here and must lie in [0, height).
    const int stored = height > 0 ? h - 1 - y : y;
    return bits.data() + std::size_t(stored) * std::size_t(RowBytes());
}

std::string ImageSizeAndLimits(std::int64_t width, std::int64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height) + " pixels; a page may have at most " +
           std::to_string(kMaxImageSide) + " pixels a side and " + std::to_string(kMaxImagePixels) + " pixels in all";
}

std::string ImageTooLargeText(std::int64_t width, std::int64_t height)
{
    return "GetMemory: Cannot Make File Mapping Object (" + ImageSizeAndLimits(width, height) + ")";
}

void CheckImageSize(std::int64_t width, std::int64_t height)
{
    // The area is computed in 64 bits, so huge sides do not wrap before the comparison.
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
        throw EOutOfResources(ImageTooLargeText(width, height));
}

// ---------------------------------------------------------------------------

TVelDIB::TVelDIB() : store_(Store::MakeBlank(1, 1, 8, 256)) {}
TVelDIB::TVelDIB(std::shared_ptr<Store> store) : store_(std::move(store)) {}
// The defaulted copy shares the store, so no pixels are copied until a write calls MakeUnique.
TVelDIB::TVelDIB(const TVelDIB& other) = default;
TVelDIB::TVelDIB(TVelDIB&&) noexcept = default;
TVelDIB& TVelDIB::operator=(TVelDIB&&) noexcept = default;
TVelDIB::~TVelDIB() = default;

// Goes through Assign, which ignores self-assignment and copies the store pointer and the three
// mode fields.
TVelDIB& TVelDIB::operator=(const TVelDIB& other)
{
    Assign(other);
    return *this;
}

TVelDIB TVelDIB::Blank(int width, int height, int bitCount)
{
    if (width <= 0)
        throw EVelDIBInvalidDIBPara("TVelDIB.SetWidth: Invalid Width");
    if (height == 0)
        throw EVelDIBInvalidDIBPara("TVelDIB.SetWidth: Invalid Height");
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24)
        throw EVelDIBInvalidDIBPara("TVelDIB.SetBitCount: Invalid BitCount");
    // An 8-bit page gets 1<<8 = 256 palette entries, and a 24-bit page gets none.
    const int colors = bitCount == 24 ? 0 : (1 << bitCount);
    return TVelDIB(Store::MakeBlank(width, height, bitCount, colors));
}

// Always 24-bit, and the bytes are not zeroed, so the caller must write every pixel before reading
// it.
TVelDIB TVelDIB::BlankForOverwrite(int width, int height)
{
    if (width <= 0)
        throw EVelDIBInvalidDIBPara("TVelDIB.SetWidth: Invalid Width");
    if (height == 0)
        throw EVelDIBInvalidDIBPara("TVelDIB.SetWidth: Invalid Height");
    return TVelDIB(Store::MakeBlank(width, height, 24, 0, false));
}

void TVelDIB::Assign(const TVelDIB& src)
{
    if (&src == this)
        return;
    // Shares the pixel store instead of copying it.
    store_ = src.store_;
    ConversionMode = src.ConversionMode;
    BackgroundColor = src.BackgroundColor;
    PaletteMode = src.PaletteMode;
}

// Replaces everything, mode fields included, with the default 1 x 1 8-bit page.
void TVelDIB::AssignNothing()
{
    *this = TVelDIB();
}

int TVelDIB::Width() const
{
    return store_->width;
}
int TVelDIB::Height() const
{
    return store_->AbsHeight();
}
bool TVelDIB::IsTopDown() const
{
    return store_->height < 0;
}
int TVelDIB::BitCount() const
{
    return store_->bitCount;
}
int TVelDIB::RowBytes() const
{
    return store_->RowBytes();
}
int TVelDIB::XPelsPerMeter() const
{
    return store_->xPelsPerMeter;
}
int TVelDIB::YPelsPerMeter() const
{
    return store_->yPelsPerMeter;
}
int TVelDIB::ColorsUsed() const
{
    return store_->colorsUsed;
}
std::uint32_t TVelDIB::Compression() const
{
    return store_->compression;
}

bool TVelDIB::SharesStoreWith(const TVelDIB& other) const
{
    return store_ == other.store_;
}

void TVelDIB::MakeUnique()
{
    // use_count() is a relaxed read: the fence orders our writes after the
    // reads another thread made before it released its share.
    if (store_.use_count() == 1) {
        std::atomic_thread_fence(std::memory_order_acquire);
    } else {
        try {
            // Copies this holder's Store; every other holder keeps the old one unchanged.
            store_ = std::make_shared<Store>(*store_);
        } catch (const std::bad_alloc&) {
            throw EOutOfResources("GetMemory: Cannot Make File Mapping Object");
        }
    }
}

// The returned row may be shared with other TVelDIB objects.
const std::uint8_t* TVelDIB::ScanLine(int y) const
{
    return store_->Row(y);
}

std::uint8_t* TVelDIB::MutableScanLine(int y)
{
    // Unsharing comes first, so writes through the pointer cannot reach other holders. The pointer
    // is invalidated by a later setter or assignment that replaces store_.
    MakeUnique();
    return store_->Row(y);
}

// Rebuilds the store blank with a new geometry or depth; the old one stays
// in place until the new one exists.
static std::shared_ptr<TVelDIB::Store> Rebuilt(const TVelDIB::Store& old, int width, int height, int bitCount,
                                               int colorsUsed)
{
    // Only planes and resolution carry over. The pixels come back zeroed and the palette comes
    // back as zeroed entries, so old image data and colours are lost.
    auto s = TVelDIB::Store::MakeBlank(width, height, bitCount, colorsUsed);
    s->planes = old.planes;
    s->xPelsPerMeter = old.xPelsPerMeter;
    s->yPelsPerMeter = old.yPelsPerMeter;
    s->colorsImportant = 0;
    return s;
}

void TVelDIB::SetWidth(int w)
{
    if (w <= 0)
        throw EVelDIBInvalidDIBPara("TVelDIB.SetWidth: Invalid Width");
    if (w == store_->width)
        return;
    // Keeps the height sign, so top-down stays top-down. The old store is released here only if no
    // other TVelDIB shares it.
    store_ = Rebuilt(*store_, w, store_->height, store_->bitCount, store_->colorsUsed);
}

void TVelDIB::SetHeight(int h)
{
    if (h == 0)
        throw EVelDIBInvalidDIBPara("TVelDIB.SetWidth: Invalid Height");
    if (h == store_->height)
        return;
    store_ = Rebuilt(*store_, store_->width, h, store_->bitCount, store_->colorsUsed);
}

void TVelDIB::SetBitCount(int n)
{
    if (n != 1 && n != 4 && n != 8 && n != 24)
        throw EVelDIBInvalidDIBPara("TVelDIB.SetBitCount: Invalid BitCount");
    if (n == store_->bitCount)
        return;
    // Changing depth also resets the palette size: 4 bits gives 16 entries and 24 bits gives none.
    store_ = Rebuilt(*store_, store_->width, store_->height, n, n == 24 ? 0 : (1 << n));
}

TPixelFormat TVelDIB::PixelFormat() const
{
    const auto& s = *store_;
    switch (s.bitCount) {
    case 1:
        if (s.compression == BI_RGB)
            return TPixelFormat::pf1Bit;
        throw EVelDIBInvalidDIB("TVelInternalDIB.GetPixelFormat: Invalid DIB(1Bit)");
    case 4:
        if (s.compression == BI_RGB)
            return TPixelFormat::pf4Bit;
        // Run-length compression is accepted only for 4-bit and 8-bit pages.
        if (s.compression == BI_RLE4)
            return TPixelFormat::pf4BitRLE;
        throw EVelDIBInvalidDIB("TVelInternalDIB.GetPixelFormat: Invalid DIB(4Bit)");
    case 8:
        if (s.compression == BI_RGB)
            return TPixelFormat::pf8Bit;
        if (s.compression == BI_RLE8)
            return TPixelFormat::pf8BitRLE;
        throw EVelDIBInvalidDIB("TVelInternalDIB.GetPixelFormat: Invalid DIB(8Bit)");
    case 24:
        if (s.compression == BI_RGB)
            return TPixelFormat::pf24Bit;
        throw EVelDIBInvalidDIB("TVelInternalDIB.GetPixelFormat: Invalid DIB(24Bit)");
    default:
        throw EVelDIBInvalidDIB("TVelInternalDIB.GetPixelFormat: Invalid DIB(Illegal BitCount)");
    }
}

int TVelDIB::GetPixels(int x, int y) const
{
    const auto& s = *store_;
    if (x < 0 || x >= s.width || y < 0 || y >= s.AbsHeight())
        throw EVelDIBPixelPositionRange("TVelDIB.GetPixels: Pixel Position is Out of Range");
    // Compressed rows have no fixed pixel offsets, so single pixels cannot be addressed.
    if (s.compression != BI_RGB)
        throw EVelDIBBadDIBType("TVelDIB.GetPixels: Bad DIB Type");
    const std::uint8_t* row = store_->Row(y);
    switch (s.bitCount) {
    case 24: {
        const std::uint8_t* p = row + 3 * x;
        // Stored bytes run blue, green, red, so p[2] is red.
        return int(RGBColor(p[2], p[1], p[0]));
    }
    case 8:
        return row[x];
    case 4:
        // The high nibble holds the even pixel: x=0 reads the top four bits of byte 0, and x=1
        // reads the bottom four.
        return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    default:
        // The most significant bit comes first: x=10 reads byte 1, bit 7-2=5.
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
}

void TVelDIB::SetPixels(int x, int y, int v)
{
    {
        // The checks run before any copy, and the scope ends s before MutableScanLine can replace
        // store_.
        const auto& s = *store_;
        if (x < 0 || x >= s.width || y < 0 || y >= s.AbsHeight())
            throw EVelDIBPixelPositionRange("TVelDIB.SetPixels: Pixel Position is Out of Range");
        if (s.compression != BI_RGB)
            throw EVelDIBBadDIBType("TVelDIB.SetPixels: Bad DIB Type");
        // 4-bit and 1-bit values are not range-checked. Only the low nibble is stored, and any
        // nonzero value sets the bit.
        if ((s.bitCount == 8 && (v < 0 || v > 255)) || (s.bitCount == 24 && v < 0))
            throw EVelDIBPixelPositionRange("TVelDIB.SetPixels: Pixel Position is Out of Range");
    }
    std::uint8_t* row = MutableScanLine(y);
    switch (store_->bitCount) {
    case 24: {
        std::uint8_t* p = row + 3 * x;
        const TColor c = TColor(v);
        p[0] = std::uint8_t(BlueOf(c));
        p[1] = std::uint8_t(GreenOf(c));
        p[2] = std::uint8_t(RedOf(c));
        break;
    }
    case 8:
        row[x] = std::uint8_t(v);
        break;
    case 4: {
        std::uint8_t& b = row[x >> 1];
        // An odd x replaces the low nibble and keeps the even pixel's high nibble.
        b = (x & 1) ? std::uint8_t((b & 0xF0) | (v & 0x0F)) : std::uint8_t((b & 0x0F) | ((v & 0x0F) << 4));
        break;
    }
    default: {
        std::uint8_t& b = row[x >> 3];
        const std::uint8_t mask = std::uint8_t(0x80 >> (x & 7));
        b = v != 0 ? std::uint8_t(b | mask) : std::uint8_t(b & ~mask);
        break;
    }
    }
}

std::vector<TRGBQuad> TVelDIB::GetPalette() const
{
    return store_->palette;
}

void TVelDIB::SetPalette(const std::vector<TRGBQuad>& entries)
{
    MakeUnique();
    // At most 256 entries are kept, and colorsUsed follows the kept count, so an empty vector
    // gives 0.
    const std::size_t n = std::min<std::size_t>(entries.size(), 256);
    store_->palette.assign(entries.begin(), entries.begin() + std::ptrdiff_t(n));
    store_->colorsUsed = int(n);
}
