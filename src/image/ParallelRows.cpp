#include "image/ParallelRows.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace {
std::atomic<int> g_threads{0};
}

int OpsThreadCount()
{
    const int n = g_threads.load();
    if (n > 0)
        return n;
    return std::max(1u, std::thread::hardware_concurrency());
}

void SetOpsThreadCount(int n) { g_threads.store(std::max(0, n)); }

void ParallelRows(int count, const std::function<void(int, int)>& body, int minBand)
{
    if (count <= 0)
        return;
    const int threads = std::max(1, std::min(OpsThreadCount(), (count + minBand - 1) / std::max(1, minBand)));
    if (threads == 1) {
        body(0, count);
        return;
    }
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    pool.reserve(std::size_t(threads - 1));
    auto band = [&](int k) {
        const int first = int(std::int64_t(count) * k / threads);
        const int last = int(std::int64_t(count) * (k + 1) / threads);
        try {
            body(first, last);
        } catch (...) {
            errors[std::size_t(k)] = std::current_exception();
        }
    };
    for (int k = 1; k < threads; ++k)
        pool.emplace_back(band, k);
    band(0);
    for (auto& t : pool)
        t.join();
    for (auto& e : errors)
        if (e)
            std::rethrow_exception(e);
}

void ParallelRowsMarked(int count, int marks, const std::function<void()>& mark,
                        const std::function<void(int, int)>& body, int minBand)
{
    int shown = 0;
    auto show = [&] {
        ++shown;
        if (mark)
            mark();
    };
    ParallelRows(
        count,
        [&](int first, int last) {
            if (first != 0) {
                body(first, last);
                return;
            }
            // the calling thread's band, in as many pieces as there are marks
            for (int k = 0; k < marks; ++k) {
                show();
                const int a = first + int(std::int64_t(last - first) * k / marks);
                const int b = first + int(std::int64_t(last - first) * (k + 1) / marks);
                if (a < b)
                    body(a, b);
            }
            if (marks <= 0)
                body(first, last);
        },
        minBand);
    while (shown < marks)  // no rows at all
        show();
}
