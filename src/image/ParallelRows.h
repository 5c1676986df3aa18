// Splitting a row loop over the cores.  Used only where every row is computed
// independently of the others, so the split cannot change a pixel.  It sits in
// the image layer so that the codecs (the PNG writer) share it with the page
// operations and obey the same thread count.
//
// A thread the system refuses to start (std::thread throws std::system_error
// when threads or memory run out) costs only speed: its band runs on the
// calling thread, after the calling thread's own, and every thread that did
// start is joined before the call returns.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Number of threads the page operations use: the hardware count unless set.
int OpsThreadCount();
// 0 restores the hardware count.  For benchmarks and tests; call it while no
// operation runs.
void SetOpsThreadCount(int n);

// For tests: the next n starts of a helper thread (by ParallelRows or a
// TBandTeam) fail as a refused start does.  0 ends it.
void FailThreadStartsForTest(int n);

// Runs body(first, last) on consecutive bands [first, last) that together
// cover 0..count-1, on up to OpsThreadCount() threads (the calling thread
// takes the first band).  Bands are at least minBand rows.  Returns when all
// are done; an exception from a band is rethrown on the calling thread.
// Bands may run one after another on one thread: a body never waits for
// another band (that is what TBandTeam is for).
void ParallelRows(int count, const std::function<void(int, int)>& body, int minBand = 16);

// ParallelRows for a job that shows `marks` progress marks: mark (when
// given) is called exactly `marks` times on the calling thread, the first
// before any row is done and the others spread over the calling thread's own
// band, which keeps pace with the rest.  One split for the whole job, so short
// jobs do not pay a start of threads per mark.  Every band is done in as many
// pieces: when mark throws (a cancelled job), the other bands stop at their
// next piece and the exception reaches the caller once they have.
void ParallelRowsMarked(int count, int marks, const std::function<void()>& mark,
                        const std::function<void(int, int)>& body, int minBand = 16);

// Bands that wait for one another (one publishes what another needs) must all
// run at the same time.  A team starts its helper threads up front; when the
// system refuses one, the team is smaller, so the caller sizes its work by
// Size() and every band still has a thread of its own.
class TBandTeam
{
public:
    // Up to `wanted` members: the calling thread and wanted - 1 helpers.
    explicit TBandTeam(int wanted);
    ~TBandTeam(); // the helpers are told to end and joined
    TBandTeam(const TBandTeam&) = delete;
    TBandTeam& operator=(const TBandTeam&) = delete;

    int Size() const { return int(helpers_.size()) + 1; }
    // band(k) for every k in 0..Size()-1 at the same time, k = 0 on the
    // calling thread.  Returns when all are done; the exception of a band is
    // rethrown here (a band that others wait for must not end early without
    // releasing them).
    void Run(const std::function<void(int)>& band);

private:
    struct TShared;
    std::unique_ptr<TShared> shared_;
    std::vector<std::thread> helpers_;
};
