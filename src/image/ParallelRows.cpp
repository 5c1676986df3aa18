/*
 * Splits a row loop into bands and runs them on threads, whose count comes from a global setting
 * or, when it is 0, the hardware. A helper thread the system refuses (or that a test makes fail)
 * costs only its own thread: ParallelRows runs that band on the calling thread, and TBandTeam
 * simply has fewer members. ParallelRowsMarked is ParallelRows with each band cut into pieces, so
 * the calling thread can call mark between them and a thrown mark stops the other bands. TBandTeam
 * keeps its helpers waiting on one mutex and a generation counter; Run publishes a job, runs band
 * 0, waits until `running` drops to zero, then rethrows a band's exception.
 */
#include "image/ParallelRows.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>

namespace
{
// 0 means the hardware count; the setter never stores a negative value.
std::atomic<int> g_threads{0};
std::atomic<int> g_failStarts{0};

// A thread running f, or an empty (not joinable) one when the system
// refuses to start it.
template <class F> std::thread TryStartThread(F&& f)
{
    int fail = g_failStarts.load();
    // Each successful exchange uses up one forced failure; a failed exchange reloads fail, so two
    // threads never use the same one.
    while (fail > 0 && !g_failStarts.compare_exchange_weak(fail, fail - 1)) {
    }
    if (fail > 0)
        return {};
    try {
        return std::thread(std::forward<F>(f));
    } catch (const std::system_error&) {
        return {};
    }
}
} // namespace

int OpsThreadCount()
{
    const int n = g_threads.load();
    if (n > 0)
        return n;
    // hardware_concurrency may report 0, hence at least 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

void SetOpsThreadCount(int n)
{
    g_threads.store(std::max(0, n));
}

void FailThreadStartsForTest(int n)
{
    g_failStarts.store(std::max(0, n));
}

void ParallelRows(int count, const std::function<void(int, int)>& body, int minBand)
{
    if (count <= 0)
        return;
    // For example, count 40 and minBand 16 allow (40 + 15) / 16 = 3 threads even on 8 cores; a
    // minBand of 0 or less divides by 1.
    const int threads = std::max(1, std::min(OpsThreadCount(), (count + minBand - 1) / std::max(1, minBand)));
    if (threads == 1) {
        body(0, count);
        return;
    }
    // Everything that can fail to allocate is made before the first thread
    // starts: from then on nothing may throw until every thread is joined.
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    pool.reserve(std::size_t(threads - 1));
    std::vector<int> refused;
    refused.reserve(std::size_t(threads - 1));
    auto band = [&](int k) {
        // The 64-bit product cannot overflow; count 40 over 3 threads gives [0,13), [13,26),
        // [26,40).
        const int first = int(std::int64_t(count) * k / threads);
        const int last = int(std::int64_t(count) * (k + 1) / threads);
        try {
            body(first, last);
        } catch (...) {
            errors[std::size_t(k)] = std::current_exception();
        }
    };
    for (int k = 1; k < threads; ++k) {
        // band is captured by reference; it outlives every thread because all are joined below.
        std::thread t = TryStartThread([&band, k] { band(k); });
        if (t.joinable())
            pool.push_back(std::move(t));
        else
            refused.push_back(k);
    }
    band(0);
    for (const int k : refused)
        band(k);
    for (auto& t : pool)
        t.join();
    // Only the first exception in band order is rethrown; the others are dropped.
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
    // Set when the calling thread's band ends by an exception (a mark that
    // cancels the job): the other bands give up at their next piece.
    std::atomic<bool> abandoned{false};
    // At least one piece, so marks 0 still runs the whole band.
    const int pieces = std::max(1, marks);
    ParallelRows(
        count,
        [&](int first, int last) {
            const bool own = first == 0;
            try {
                for (int k = 0; k < pieces; ++k) {
                    if (abandoned.load(std::memory_order_relaxed))
                        return;
                    // the calling thread's band, in as many pieces as there are marks
                    if (own && k < marks)
                        show();
                    // Band [0,13) with 4 marks gives [0,3), [3,6), [6,9), [9,13); a band shorter
                    // than pieces skips its empty pieces.
                    const int a = first + int(std::int64_t(last - first) * k / pieces);
                    const int b = first + int(std::int64_t(last - first) * (k + 1) / pieces);
                    if (a < b)
                        body(a, b);
                }
            } catch (...) {
                abandoned.store(true);
                throw;
            }
        },
        minBand);
    // Reached with marks still owed only when count <= 0, because ParallelRows then never calls
    // the body.
    while (shown < marks) // no rows at all
        show();
}

// ---------------------------------------------------------------------------
// TBandTeam

struct TBandTeam::TShared {
    std::mutex mutex;
    std::condition_variable wake; // a new job, or the end
    std::condition_variable done; // the last helper finished its band
    // Points at Run's argument; valid only while Run waits for the helpers.
    const std::function<void(int)>* job = nullptr;
    // A helper runs the job once per increment, so a spurious wakeup never repeats a job.
    unsigned generation = 0;
    int running = 0;
    bool quit = false;
    std::vector<std::exception_ptr> errors;
};

TBandTeam::TBandTeam(int wanted) : shared_(std::make_unique<TShared>())
{
    const int helpers = std::max(0, wanted - 1);
    helpers_.reserve(std::size_t(helpers));
    shared_->errors.reserve(std::size_t(helpers) + 1);
    TShared* s = shared_.get();
    for (int attempt = 0; attempt < helpers; ++attempt) {
        // Numbered by the helpers that did start, so the bands stay 0..Size()-1.
        const int k = int(helpers_.size()) + 1;
        std::thread t = TryStartThread([s, k] {
            unsigned seen = 0;
            for (;;) {
                std::unique_lock lock(s->mutex);
                s->wake.wait(lock, [&] { return s->quit || s->generation != seen; });
                if (s->quit)
                    return;
                seen = s->generation;
                const std::function<void(int)>* job = s->job;
                // Unlocked while the job runs, so the bands run at the same time.
                lock.unlock();
                std::exception_ptr error;
                try {
                    (*job)(k);
                } catch (...) {
                    error = std::current_exception();
                }
                lock.lock();
                s->errors[std::size_t(k)] = error;
                if (--s->running == 0)
                    s->done.notify_one();
            }
        });
        if (t.joinable())
            helpers_.push_back(std::move(t));
    }
}

TBandTeam::~TBandTeam()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->quit = true;
    }
    shared_->wake.notify_all();
    for (auto& t : helpers_)
        t.join();
}

void TBandTeam::Run(const std::function<void(int)>& band)
{
    TShared& s = *shared_;
    {
        std::lock_guard lock(s.mutex);
        s.job = &band;
        // Size() never exceeds the capacity reserved in the constructor, so this assign does not
        // allocate.
        s.errors.assign(std::size_t(Size()), nullptr);
        s.running = Size() - 1;
        ++s.generation;
    }
    s.wake.notify_all();
    std::exception_ptr own;
    try {
        band(0);
    } catch (...) {
        own = std::current_exception();
    }
    std::unique_lock lock(s.mutex);
    // Waits even when band 0 threw, so no helper still uses the job or errors after Run returns.
    s.done.wait(lock, [&] { return s.running == 0; });
    s.errors[0] = own;
    for (auto& e : s.errors)
        if (e)
            std::rethrow_exception(e);
}
