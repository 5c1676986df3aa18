#include "ops/Random.h"

#include <gtest/gtest.h>

// The generator must reproduce the same sequence in every run: the diffused
// 16-level mode depends on it.
TEST(Random, FollowsTheLinearCongruentialSequenceFromSeedZero)
{
    SetRandomSeed(0);
    EXPECT_EQ(Random(100), 0u);  // seed 1: (100 * 1) >> 32 = 0
    EXPECT_EQ(RandomSeed(), 1u);
    EXPECT_EQ(Random(0x80000000u), std::uint32_t((std::uint64_t(0x80000000u) * 134775814u) >> 32));
    EXPECT_EQ(Random(0), 0u);
    const std::uint32_t s = RandomSeed();
    for (int i = 0; i < 1000; ++i)
        EXPECT_LT(Random(17), 17u);
    SetRandomSeed(s);
}
