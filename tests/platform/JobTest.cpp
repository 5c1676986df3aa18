// Long work off the calling thread: completion on the context's thread after
// every mark, cancel at a mark, failures as text, owners and contexts that go
// first, a refused thread start, and waiting with or without events.
#include "platform/Job.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

namespace
{

// Runs the event loop until done() holds or two seconds pass.
template <class F> bool SpinUntil(F done)
{
    QElapsedTimer t;
    t.start();
    // The final done() is evaluated again after the loop, so a condition that turns true on the
    // last pass still counts.
    while (!done() && t.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Work that marks until it is cancelled (or gives up after ten seconds).
void MarkUntilCancelled(TJobControl& c)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        c.Mark();
        QThread::msleep(1);
    }
    // Throwing here makes a job that was never cancelled end with a visible error instead of a
    // silent success.
    throw std::runtime_error("never cancelled");
}

TEST(Job, CompletionComesOnTheContextsThreadAfterEveryMark)
{
    QObject context;
    std::vector<int> marks;
    Qt::HANDLE workThread = nullptr;
    std::optional<TJobResult> result;
    bool marksBeforeDone = false;
    TJob job([&](TJobControl& c) {
        workThread = QThread::currentThreadId();
        for (int i = 0; i < 5; ++i)
            c.Mark();
    });
    job.Start(
        &context,
        [&](const TJobResult& r) {
            EXPECT_EQ(QThread::currentThread(), context.thread());
            // Set inside the completion, so it shows that all five progress calls arrived before
            // the completion did.
            marksBeforeDone = marks.size() == 5;
            result = r;
        },
        [&](int n) { marks.push_back(n); });
    // Completion is queued to the context's event loop, so it can only arrive during SpinUntil.
    EXPECT_FALSE(result); // never inside Start
    ASSERT_TRUE(SpinUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->Ok());
    EXPECT_NE(workThread, QThread::currentThreadId());
    EXPECT_EQ(marks, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(marksBeforeDone);
    EXPECT_FALSE(job.Running());
}

TEST(Job, CancelStopsAtTheNextMarkAndFailuresComeAsText)
{
    QObject context;
    const struct {
        const char* what;
        TJob::TWork work;
        bool cancelBefore, cancelAfter; // Cancel before or after Start
        bool cancelled;
        const char* error;
    } cases[] = {
        {"cancelled", MarkUntilCancelled, false, true, true, ""},
        {"thrown", [](TJobControl&) { throw std::runtime_error("disk full"); }, false, false, false, "disk full"},
        {"cancelled before it ran", [](TJobControl&) {}, true, false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<TJobResult> result;
        TJob job(c.work);
        if (c.cancelBefore)
            job.Cancel();
        job.Start(&context, [&](const TJobResult& r) { result = r; });
        if (c.cancelAfter)
            job.Cancel();
        ASSERT_TRUE(SpinUntil([&] { return result.has_value(); }));
        EXPECT_EQ(result->cancelled, c.cancelled);
        // A thrown std::runtime_error's message becomes the error text, as in "disk full".
        EXPECT_EQ(result->error, QString::fromLatin1(c.error));
    }
}

TEST(Job, AnOwnerOrContextThatGoesFirstGetsNoCompletion)
{
    int done = 0;
    {
        QObject context;
        TJob job(MarkUntilCancelled);
        job.Start(&context, [&](const TJobResult&) { ++done; });
        // The pause lets the work start marking before the job is destroyed at the end of the
        // block.
        QThread::msleep(20);
    } // the job goes first: cancelled and waited for
    {
        TJob job([](TJobControl&) { QThread::msleep(30); });
        {
            QObject context;
            job.Start(&context, [&](const TJobResult&) { ++done; });
        } // the context goes first
        // The job outlives its context, so Wait and Result still report success even though no
        // completion is delivered.
        job.Wait();
        EXPECT_TRUE(job.Result().Ok());
    }
    // Events are processed twice with a pause in between, so any completion still queued would
    // have arrived before done is checked.
    QCoreApplication::processEvents();
    QThread::msleep(20);
    QCoreApplication::processEvents();
    EXPECT_EQ(done, 0);
}

TEST(Job, ARefusedThreadStartRunsTheWorkHereAndStillCompletesLater)
{
    QObject context;
    // The next thread start fails, so Start runs the work on this thread (checked below). The
    // completion still waits for the event loop, and the count is reset to 0 so later jobs get
    // real threads.
    TJob::FailThreadStartsForTest(1);
    Qt::HANDLE workThread = nullptr;
    std::optional<TJobResult> result;
    int marks = 0;
    TJob job([&](TJobControl& c) {
        workThread = QThread::currentThreadId();
        c.Mark();
    });
    job.Start(
        &context, [&](const TJobResult& r) { result = r; }, [&](int n) { marks = n; });
    TJob::FailThreadStartsForTest(0);
    EXPECT_EQ(workThread, QThread::currentThreadId());
    EXPECT_FALSE(result);
    ASSERT_TRUE(SpinUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->Ok());
    EXPECT_EQ(marks, 1);
}

TEST(Job, RunAndWaitKeepsTheEventsGoingOnlyWhenAsked)
{
    for (bool events : {false, true}) {
        SCOPED_TRACE(events);
        bool fired = false;
        // This zero-delay timer fires during RunAndWait only if that call processes events while
        // it waits.
        QTimer::singleShot(0, [&] { fired = true; });
        std::atomic<bool> ran{false};
        const TJobResult r = TJob::RunAndWait(
            [&](TJobControl&) {
                QThread::msleep(50);
                ran = true;
            },
            events);
        EXPECT_TRUE(r.Ok());
        EXPECT_TRUE(ran);
        EXPECT_EQ(fired, events);
        // The timer lambda holds this iteration's fired by reference, so it must run here, before
        // that local goes away.
        QCoreApplication::processEvents();
    }
    const TJobResult failed = TJob::RunAndWait([](TJobControl&) { throw std::runtime_error("unreadable"); }, true);
    EXPECT_EQ(failed.error, QStringLiteral("unreadable"));
}

TEST(Job, DetachedJobsCompleteOrAreWaitedForAtTheEnd)
{
    std::atomic<int> ran{0};
    int done = 0;
    {
        QObject context;
        TJob::StartDetached(
            &context, [&](TJobControl&) { ++ran; }, [&](const TJobResult&) { ++done; });
        // The wait stays inside the scope, so the first completion arrives while its context is
        // still alive.
        ASSERT_TRUE(SpinUntil([&] { return done == 1; }));
    }
    std::atomic<bool> stopped{false};
    {
        QObject context;
        TJob::StartDetached(
            &context,
            [&](TJobControl& c) {
                try {
                    MarkUntilCancelled(c);
                } catch (const TJobCancelled&) {
                    stopped = true;
                    // Rethrowing lets the job still end as cancelled after the flag is set.
                    throw;
                }
            },
            [&](const TJobResult&) { ++done; });
        QThread::msleep(10);
    } // the context goes: the job is told to stop
    // This blocks until the second detached work has ended. stopped shows that the destroyed
    // context led to a cancel seen at a mark.
    TJob::WaitForDetachedJobs();
    EXPECT_TRUE(stopped);
    QCoreApplication::processEvents();
    // done stays at 1 because the second context was gone, so its completion was dropped; ran
    // counts only the first work.
    EXPECT_EQ(done, 1);
    EXPECT_EQ(ran, 1);
}

} // namespace
