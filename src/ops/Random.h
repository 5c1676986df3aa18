// The process-wide pseudo-random generator: seed 0 at start, never re-seeded,
// so the dither of the diffused 16-level mode depends only on how many numbers
// were drawn since the program started.  Main thread only, unless a thread
// holds its own stream (TRandomStream below).
#pragma once

#include <cstdint>

// seed := seed * 134775813 + 1 (mod 2^32); the result is the upper 32 bits of
// n * seed, i.e. 0..n-1 (0 when n = 0).
std::uint32_t Random(std::uint32_t n);
// For tests: the current seed, and setting it back (the program never does).
std::uint32_t RandomSeed();
void SetRandomSeed(std::uint32_t seed);

// While one lives, Random, RandomSeed and SetRandomSeed on the thread that
// made it use a seed of its own, starting at `seed`, and leave the
// process-wide one alone.  Batch work gives every page such a stream, so a
// page's pixels do not depend on which pages ran before it or beside it.
// Streams nest; each is undone by its destructor on the same thread.
class TRandomStream
{
public:
    explicit TRandomStream(std::uint32_t seed = 0);
    ~TRandomStream();
    TRandomStream(const TRandomStream&) = delete;
    TRandomStream& operator=(const TRandomStream&) = delete;

private:
    std::uint32_t seed_;
    std::uint32_t* outer_;
};
