// Splitting a row loop over the cores.  Used only where every row is computed
// independently of the others, so the split cannot change a pixel.  It sits in
// the image layer so that the codecs (the PNG writer) share it with the page
// operations and obey the same thread count.
#pragma once

#include <functional>

// Number of threads the page operations use: the hardware count unless set.
int OpsThreadCount();
// 0 restores the hardware count.  For benchmarks and tests; call it while no
// operation runs.
void SetOpsThreadCount(int n);

// Runs body(first, last) on consecutive bands [first, last) that together
// cover 0..count-1, on up to OpsThreadCount() threads (the calling thread
// takes the first band).  Bands are at least minBand rows.  Returns when all
// are done; an exception from a band is rethrown on the calling thread.
void ParallelRows(int count, const std::function<void(int, int)>& body, int minBand = 16);

// ParallelRows for a job that shows `marks` progress marks: mark (when
// given) is called exactly `marks` times on the calling thread, the first
// before any row is done and the others spread over the calling thread's own
// band, which keeps pace with the rest.  One split for the whole job, so short
// jobs do not pay a start of threads per mark.
void ParallelRowsMarked(int count, int marks, const std::function<void()>& mark,
                        const std::function<void(int, int)>& body, int minBand = 16);
