// The one way the program runs long work off the window's thread.
//
// A TJob runs a function on a thread of its own.  The function reports
// progress marks through its TJobControl and sees a cancel request at each
// mark (Mark() then throws, and the job ends as cancelled).  When the
// function has returned, the job's completion runs on the thread of a
// context object (the window, a dialog), queued like a signal: never while
// the caller is still inside Start, and never after the context or the job
// object is gone.
//
// A thread the system refuses to start costs only responsiveness: the
// function then runs on the calling thread inside Start, and the completion
// still comes queued.
//
// Destroying a TJob whose function still runs cancels it and waits for it,
// so an owner may go away at any time.  Jobs nobody waits for (a preview that
// may be outrun by the next one) are started with StartDetached; the program
// waits for those that are still running once its event loop has ended.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// Thrown by TJobControl::Mark of a cancelled job; the job catches it.
struct TJobCancelled {
};

// What the running function sees.  Mark and CancelRequested may be called
// only from the function's own thread.
class TJobControl
{
public:
    virtual ~TJobControl() = default;
    // One progress mark; throws TJobCancelled once the job was asked to stop.
    virtual void Mark() = 0;
    // True once the job was asked to stop (for work that has no marks to
    // throw from and ends early on its own).
    virtual bool CancelRequested() const = 0;
};

struct TJobResult {
    bool cancelled = false;
    QString error; // the failure's text (an exception's what()), empty otherwise
    bool Ok() const { return !cancelled && error.isEmpty(); }
};

class TJobThread;

class TJob
{
public:
    using TWork = std::function<void(TJobControl&)>;
    using TDone = std::function<void(const TJobResult&)>;
    using TProgress = std::function<void(int marks)>;

    explicit TJob(TWork work);
    ~TJob(); // cancels a running function and waits for it
    TJob(const TJob&) = delete;
    TJob& operator=(const TJob&) = delete;

    // Starts the function (once).  done and progress (the number of marks so
    // far) run on context's thread; either may be empty.
    void Start(QObject* context, TDone done, TProgress progress = {});
    // Asks the function to stop at its next mark.  Any thread.
    void Cancel();
    // Blocks until the function has returned (the completion still comes
    // later, queued).  Returns at once when it never started.
    void Wait();
    // True from Start until the function has returned.
    bool Running() const;
    // How the function ended; valid once Wait returned or done was called.
    const TJobResult& Result() const;

    // Runs work on a thread and returns when it has ended.  Meanwhile the
    // calling thread runs its event loop with flags (a window on screen keeps
    // painting) when processEvents is true, and only waits otherwise.
    static TJobResult RunAndWait(TWork work, bool processEvents,
                                 QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

    // A job nobody waits for: done runs on context's thread unless the
    // context is gone.  The job object deletes itself once finished.
    static void StartDetached(QObject* context, TWork work, TDone done);
    // Waits for every detached job still running (the program calls it when
    // its event loop has ended).  Their completions are not delivered.
    static void WaitForDetachedJobs();

    // For tests: the next n thread starts fail as a refused start does.
    static void FailThreadStartsForTest(int n);

private:
    friend class TJobThread;
    struct TShared;
    std::shared_ptr<TShared> shared_;
    std::unique_ptr<TJobThread> thread_;
};
