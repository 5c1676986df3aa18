#include "ops/Random.h"

#include <gtest/gtest.h>

// The generator must reproduce the same sequence in every run: the diffused
// 16-level mode depends on it.
TEST(Random, FollowsTheLinearCongruentialSequenceFromSeedZero)
{
    SetRandomSeed(0);
    EXPECT_EQ(Random(100), 0u); // seed 1: (100 * 1) >> 32 = 0
    EXPECT_EQ(RandomSeed(), 1u);
    EXPECT_EQ(Random(0x80000000u), std::uint32_t((std::uint64_t(0x80000000u) * 134775814u) >> 32));
    EXPECT_EQ(Random(0), 0u);
    const std::uint32_t s = RandomSeed();
    for (int i = 0; i < 1000; ++i)
        EXPECT_LT(Random(17), 17u);
    SetRandomSeed(s);
}

// A stream draws its own sequence from its own start and leaves the
// process-wide seed exactly where it was, on its thread and on others.
TEST(Random, AStreamLeavesTheProcessWideSeedAlone)
{
    SetRandomSeed(12345);
    std::uint32_t first = 0, inner = 0;
    {
        TRandomStream stream;
        EXPECT_EQ(RandomSeed(), 0u);
        first = Random(1000);
        {
            TRandomStream nested(7);
            inner = Random(1000);
            EXPECT_EQ(RandomSeed(), 7u * 134775813u + 1u);
        }
        EXPECT_EQ(RandomSeed(), 1u); // the outer stream goes on where it was
    }
    EXPECT_EQ(RandomSeed(), 12345u);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(inner, std::uint32_t((1000ull * (7u * 134775813u + 1u)) >> 32));
    SetRandomSeed(0);
}
