#include "ops/ParallelRows.h"

#include "OpsTestUtil.h"
#include "ops/Exp_Red.h"
#include "ops/Levels.h"
#include "ops/PicRound.h"
#include "ops/Qbic.h"
#include "ops/Random.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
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

TEST(ParallelRows, RefusedThreadStartsCostOnlySpeed)
{
    // Bands without a thread run on the calling thread; every row is still
    // done exactly once and nothing is left running.
    SetOpsThreadCount(4);
    for (int refused = 1; refused <= 3; ++refused) {
        std::vector<std::atomic<int>> done(1000);
        FailThreadStartsForTest(refused);
        ParallelRows(1000, [&](int a, int b) {
            for (int j = a; j < b; ++j)
                ++done[std::size_t(j)];
        });
        for (std::size_t j = 0; j < done.size(); ++j)
            ASSERT_EQ(done[j], 1) << "row " << j << ", " << refused << " refused";

        FailThreadStartsForTest(refused);
        int shown = 0;
        std::vector<std::atomic<int>> marked(500);
        ParallelRowsMarked(
            500, 17, [&] { ++shown; },
            [&](int a, int b) {
                for (int j = a; j < b; ++j)
                    ++marked[std::size_t(j)];
            });
        EXPECT_EQ(shown, 17);
        for (std::size_t j = 0; j < marked.size(); ++j)
            ASSERT_EQ(marked[j], 1) << "row " << j << ", " << refused << " refused";
    }
    FailThreadStartsForTest(0);

    // A team is as large as the threads it got, and its bands run at once:
    // each waits here for all the others.
    for (int refused : {0, 1, 3}) {
        FailThreadStartsForTest(refused);
        TBandTeam team(4);
        FailThreadStartsForTest(0);
        EXPECT_EQ(team.Size(), 4 - refused);
        std::latch all(team.Size());
        std::vector<int> ran(std::size_t(team.Size()), 0);
        team.Run([&](int k) {
            all.arrive_and_wait();
            ++ran[std::size_t(k)];
        });
        EXPECT_EQ(ran, std::vector<int>(std::size_t(team.Size()), 1));
        // the exception of a band reaches the caller
        EXPECT_THROW(team.Run([&](int k) {
            if (k == team.Size() - 1)
                throw std::runtime_error("band");
        }),
                     std::runtime_error);
    }
    SetOpsThreadCount(0);
}

// The diffused pass hands the seed from segment to segment, each on a thread
// of its own: with threads refused it must neither hang nor change a pixel.
TEST(ParallelRows, DiffusedLevelsPassSurvivesRefusedThreads)
{
    const TVelDIB src = opstest::RandomPage(97, 200, 7);
    const TLevelsParams p{230, 20, 130, glDiffused16};
    SetOpsThreadCount(1);
    TVelDIB expected = src;
    SetRandomSeed(99);
    TPageClass cls;
    ApplyLevels(expected, p, cls);
    const std::uint32_t seedAfter = RandomSeed();

    SetOpsThreadCount(4);
    for (int refused = 0; refused <= 3; ++refused) {
        TVelDIB page = src;
        SetRandomSeed(99);
        FailThreadStartsForTest(refused);
        ApplyLevels(page, p, cls);
        FailThreadStartsForTest(0);
        EXPECT_EQ(opstest::FirstDifference(page, expected), std::make_pair(-1, -1)) << refused << " refused";
        EXPECT_EQ(RandomSeed(), seedAfter);
    }
    SetOpsThreadCount(0);
}

TEST(ParallelRows, AThrowingMarkStopsTheJobAndReachesTheCaller)
{
    SetOpsThreadCount(3);
    std::vector<std::atomic<int>> done(3000);
    int shown = 0;
    EXPECT_THROW(ParallelRowsMarked(
                     3000, 33,
                     [&] {
                         if (++shown == 3)
                             throw std::runtime_error("cancelled");
                     },
                     [&](int a, int b) {
                         for (int j = a; j < b; ++j)
                             ++done[std::size_t(j)];
                     }),
                 std::runtime_error);
    EXPECT_EQ(shown, 3);
    for (std::size_t j = 0; j < done.size(); ++j)
        ASSERT_LE(done[j], 1) << "row " << j;
    SetOpsThreadCount(0);
}

// A long operation stops at the progress mark that throws (a cancelled job's
// mark does), with nothing returned.
TEST(PageOperations, AMarkThatThrowsStopsTheOperation)
{
    const TVelDIB page = opstest::RandomPage(300, 400, 3);
    struct TStop {
    };
    const std::function<void(const std::function<void()>&)> ops[] = {
        [&](const std::function<void()>& mark) { (void)RotatePage(page, 30.0f, clWhite, ckColour, rmBicubic, mark); },
        [&](const std::function<void()>& mark) {
            (void)ResizePage(page, {900, 1200}, rmBicubic, ckColour, mark);
        },
    };
    for (const auto& op : ops) {
        int marks = 0;
        EXPECT_THROW(op([&] {
                         if (++marks == 2)
                             throw TStop{};
                     }),
                     TStop);
        EXPECT_EQ(marks, 2);
    }
}
