#include "ops/Random.h"

namespace {
std::uint32_t g_seed = 0;
}

std::uint32_t Random(std::uint32_t n)
{
    g_seed = g_seed * 134775813u + 1u;
    return std::uint32_t((std::uint64_t(n) * g_seed) >> 32);
}

std::uint32_t RandomSeed() { return g_seed; }
void SetRandomSeed(std::uint32_t seed) { g_seed = seed; }
