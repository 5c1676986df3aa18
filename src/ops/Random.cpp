/*
 * Keeps one process-wide seed and a per-thread pointer to the innermost TRandomStream's seed.
 * Seed() picks which of the two Random, RandomSeed and SetRandomSeed work on.
 */
#include "ops/Random.h"

namespace
{
std::uint32_t g_seed = 0;
// The seed of the innermost TRandomStream of this thread, or null.
thread_local std::uint32_t* t_stream = nullptr;

std::uint32_t& Seed()
{
    return t_stream ? *t_stream : g_seed;
}
} // namespace

std::uint32_t Random(std::uint32_t n)
{
    std::uint32_t& seed = Seed();
    seed = seed * 134775813u + 1u;
    // With n = 10 and an updated seed of 2^31, (10 * 2^31) >> 32 = 5.
    return std::uint32_t((std::uint64_t(n) * seed) >> 32);
}

std::uint32_t RandomSeed()
{
    return Seed();
}
void SetRandomSeed(std::uint32_t seed)
{
    Seed() = seed;
}

TRandomStream::TRandomStream(std::uint32_t seed) : seed_(seed), outer_(t_stream)
{
    t_stream = &seed_;
}
TRandomStream::~TRandomStream()
{
    t_stream = outer_;
}
