#include "ops/ParallelRows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(ParallelRows, MarkedJobsCoverEveryRowOnceAndShowEveryMarkOnTheCallingThread)
{
    struct Case {
        int count, marks, threads;
    };
    // more marks than rows of the first band, none, no rows at all
    for (const Case c : {Case{1000, 33, 1}, Case{1000, 33, 3}, Case{40, 33, 3}, Case{17, 0, 2}, Case{0, 5, 2}}) {
        SetOpsThreadCount(c.threads);
        std::vector<std::atomic<int>> done(static_cast<std::size_t>(c.count));
        int shown = 0;
        bool offThread = false;
        const auto caller = std::this_thread::get_id();
        ParallelRowsMarked(
            c.count, c.marks,
            [&] {
                ++shown;
                offThread = offThread || std::this_thread::get_id() != caller;
            },
            [&](int a, int b) {
                for (int j = a; j < b; ++j)
                    ++done[std::size_t(j)];
            },
            4);
        EXPECT_EQ(shown, c.marks) << c.count << " rows, " << c.threads << " threads";
        EXPECT_FALSE(offThread);
        for (int j = 0; j < c.count; ++j)
            ASSERT_EQ(done[std::size_t(j)], 1) << "row " << j;
    }
    SetOpsThreadCount(0);
}
