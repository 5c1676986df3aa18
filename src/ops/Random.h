// The process-wide pseudo-random generator: seed 0 at start, never re-seeded,
// so the dither of the diffused 16-level mode depends only on how many numbers
// were drawn since the program started.  Main thread only.
#pragma once

#include <cstdint>

// seed := seed * 134775813 + 1 (mod 2^32); the result is the upper 32 bits of
// n * seed, i.e. 0..n-1 (0 when n = 0).
std::uint32_t Random(std::uint32_t n);
// For tests: the current seed, and setting it back (the program never does).
std::uint32_t RandomSeed();
void SetRandomSeed(std::uint32_t seed);
