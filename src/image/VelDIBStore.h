// The shared pixel store behind TVelDIB.  Internal to the image layer: the
// BMP reader and writer, the format conversions and the canvas work on it.
#pragma once

#include "image/VelDIB.h"

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Pixel stores of scanned pages run to hundreds of megabytes.  Large ones are
// mapped on their own, aligned to and marked for huge pages where the system
// offers them: a fresh page image then costs a few hundred page faults
// instead of tens of thousands, and walking it misses the address cache far
// less often.  Small ones come from the ordinary heap.  Raises std::bad_alloc.
void* AllocatePixelMemory(std::size_t bytes);
void FreePixelMemory(void* p, std::size_t bytes) noexcept;
// For tests: called with the size of every pixel store about to be made,
// mapped or not (nullptr: none).  Set while no image is being made.
void SetPixelAllocationObserver(void (*observer)(std::size_t bytes));

// An allocator whose value-less construct leaves the bytes as they are, so that
// resize() on a store about to be fully overwritten neither zero-fills nor
// touches the memory (the writer's first touch then does the page faults).
// assign(n, 0) and every construct with a value behave as usual.
template <class T> struct TDefaultInitAllocator : std::allocator<T> {
    using value_type = T;
    template <class U> struct rebind {
        using other = TDefaultInitAllocator<U>;
    };
    TDefaultInitAllocator() noexcept = default;
    template <class U> TDefaultInitAllocator(const TDefaultInitAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(AllocatePixelMemory(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { FreePixelMemory(p, n * sizeof(T)); }
    template <class U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using TPixelBytes = std::vector<std::uint8_t, TDefaultInitAllocator<std::uint8_t>>;

struct TVelDIB::Store {
    // BITMAPINFOHEADER fields, in header order.
    int width = 1;
    int height = 1; // > 0 bottom-up, < 0 top-down
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 8;
    std::uint32_t compression = BI_RGB;
    std::uint32_t sizeImage = 0; // 0 after a conversion: follows from the geometry
    int xPelsPerMeter = 3780;
    int yPelsPerMeter = 3780;
    int colorsUsed = 0;
    int colorsImportant = 0;

    std::vector<TRGBQuad> palette; // colorsUsed entries
    TPixelBytes bits;              // the pixel bytes as stored (compressed or not)

    int AbsHeight() const { return height < 0 ? -height : height; }
    int RowBytes() const;
    // Row y from the top of an uncompressed store.
    std::uint8_t* Row(int y);
    const std::uint8_t* Row(int y) const { return const_cast<Store*>(this)->Row(y); }
    // Allocates pixel bytes for the geometry, zeroed unless zero is false
    // (then left unset for a caller that writes every byte); raises EOutOfResources.
    void AllocateBits(bool zero = true);

    static std::shared_ptr<Store> MakeBlank(int width, int height, int bitCount, int colorsUsed, bool zero = true);
};

inline int RowBytesFor(int width, int bitCount)
{
    return int(((std::int64_t(width) * bitCount + 31) / 32) * 4);
}

// Raises EOutOfResources when an image of this size may not be allocated.
void CheckImageSize(std::int64_t width, std::int64_t height);

// The uncompressed pixel bytes of a store in stored-row order: a copy of an
// uncompressed store, the expansion of RLE8/RLE4 data (raises EVelDIBInvalidDIB
// with the "Bad RLE Data" texts when the data leaves the image).
std::vector<std::uint8_t> ExpandedBits(const TVelDIB::Store& s);
// A new 24-bit store with the pixels of s (1, 4, 8 bits or RLE) looked up in
// its colour table; the table and colours used are kept.
std::shared_ptr<TVelDIB::Store> ConvertStoreTo24(const TVelDIB::Store& s);

// Gives code of the image layer access to an image's store.
struct TVelDIBAccess {
    static TVelDIB::Store& Mutable(TVelDIB& img)
    {
        img.MakeUnique();
        return *img.store_;
    }
    static const TVelDIB::Store& Get(const TVelDIB& img) { return *img.store_; }
    static void Replace(TVelDIB& img, std::shared_ptr<TVelDIB::Store> s) { img.store_ = std::move(s); }
    static TVelDIB Wrap(std::shared_ptr<TVelDIB::Store> s) { return TVelDIB(std::move(s)); }
};
