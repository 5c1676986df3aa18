// Replaces the global operator new of the image test executable, and watches
// the page allocator (whose large stores are mapped directly and never reach
// operator new), so that tests can see the largest allocation a reader made
// for a hostile file.
#include "image/BmpTestUtil.h"
#include "image/VelDIBStore.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<int> gActive{0};
std::atomic<std::size_t> gLargest{0};

void Note(std::size_t n)
{
    if (gActive.load(std::memory_order_relaxed) > 0) {
        std::size_t cur = gLargest.load(std::memory_order_relaxed);
        while (n > cur && !gLargest.compare_exchange_weak(cur, n, std::memory_order_relaxed)) {
        }
    }
}

void* Allocate(std::size_t n)
{
    Note(n);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t n)
{
    return Allocate(n);
}
void* operator new[](std::size_t n)
{
    return Allocate(n);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace bmptest
{
AllocationProbe::AllocationProbe()
{
    gLargest = 0;
    ++gActive;
    SetPixelAllocationObserver(&Note);
}
AllocationProbe::~AllocationProbe()
{
    --gActive;
}
std::size_t AllocationProbe::Largest() const
{
    return gLargest.load();
}
} // namespace bmptest
