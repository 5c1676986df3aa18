// Replaces the global operator new of the image test executable so that
// tests can see the largest allocation a reader made for a hostile file.
#include "image/BmpTestUtil.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<int> gActive{0};
std::atomic<std::size_t> gLargest{0};

void* Allocate(std::size_t n)
{
    if (gActive.load(std::memory_order_relaxed) > 0) {
        std::size_t cur = gLargest.load(std::memory_order_relaxed);
        while (n > cur && !gLargest.compare_exchange_weak(cur, n, std::memory_order_relaxed)) {
        }
    }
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
