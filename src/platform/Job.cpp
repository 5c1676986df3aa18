#include "platform/Job.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

namespace
{
std::atomic<int> failStarts{0};
} // namespace

// What the function's thread and the completion share: the result and the
// cancel request.  The completion holds it weakly, so a job destroyed before
// its completion was delivered delivers nothing.
struct TJob::TShared {
    TWork work;
    TDone done;
    TJobResult result;
    std::atomic<bool> cancel{false};
    std::atomic<bool> running{false};
    std::atomic<int> marks{0};
};

namespace
{

class TControl : public TJobControl
{
public:
    TControl(std::atomic<bool>& cancel, std::atomic<int>& marks, std::function<void(int)> onMark)
        : cancel_(cancel), marks_(marks), onMark_(std::move(onMark))
    {
    }
    void Mark() override
    {
        if (cancel_.load())
            throw TJobCancelled{};
        const int n = ++marks_;
        if (onMark_)
            onMark_(n);
    }
    bool CancelRequested() const override { return cancel_.load(); }

private:
    std::atomic<bool>& cancel_;
    std::atomic<int>& marks_;
    std::function<void(int)> onMark_;
};

// Runs the function, turning its end into a result.
void RunWork(TJob::TWork& work, TJobResult& result, std::atomic<bool>& cancel, std::atomic<int>& marks,
             std::function<void(int)> onMark)
{
    TControl control(cancel, marks, std::move(onMark));
    try {
        if (cancel.load())
            throw TJobCancelled{};
        work(control);
    } catch (const TJobCancelled&) {
        result.cancelled = true;
    } catch (const std::exception& e) {
        result.error = QString::fromUtf8(e.what());
        if (result.error.isEmpty())
            result.error = QStringLiteral("unknown failure");
    } catch (...) {
        result.error = QStringLiteral("unknown failure");
    }
    // The function's captures (a page copy among them) go now, on this
    // thread, not when the job object happens to be destroyed.
    work = nullptr;
}

} // namespace

// The thread.  Its signal marked() is emitted on the function's thread and
// delivered queued to the context.
class TJobThread : public QThread
{
    Q_OBJECT
public:
    explicit TJobThread(std::shared_ptr<TJob::TShared> shared) : shared_(std::move(shared)) {}

Q_SIGNALS:
    void marked(int marks);

protected:
    void run() override
    {
        RunWork(shared_->work, shared_->result, shared_->cancel, shared_->marks, [this](int n) { Q_EMIT marked(n); });
        shared_->running.store(false);
    }

private:
    std::shared_ptr<TJob::TShared> shared_;
};

TJob::TJob(TWork work) : shared_(std::make_shared<TShared>())
{
    shared_->work = std::move(work);
}

TJob::~TJob()
{
    Cancel();
    Wait();
}

void TJob::Start(QObject* context, TDone done, TProgress progress)
{
    if (thread_ || !shared_->work)
        return;
    shared_->done = std::move(done);
    shared_->running.store(true);
    // The completion runs on the context's thread once the function has
    // returned; it holds the shared state weakly, so it does nothing for a
    // job that was destroyed meanwhile.
    const std::weak_ptr<TShared> weak = shared_;
    auto deliver = [weak] {
        if (const std::shared_ptr<TShared> s = weak.lock())
            if (s->done)
                s->done(s->result);
    };
    thread_ = std::make_unique<TJobThread>(shared_);
    if (progress)
        QObject::connect(thread_.get(), &TJobThread::marked, context, [weak, progress](int n) {
            // Marks are posted before the completion, so they arrive first.
            if (weak.lock())
                progress(n);
        });
    QObject::connect(thread_.get(), &QThread::finished, context, deliver);
    bool started = false;
    if (failStarts.load() > 0) {
        --failStarts;
    } else {
        thread_->start();
        // A refused start leaves the thread neither running nor finished
        // (one that has already ended is finished).
        started = thread_->isRunning() || thread_->isFinished();
    }
    if (!started) {
        thread_.reset();
        RunWork(shared_->work, shared_->result, shared_->cancel, shared_->marks, [progress, context](int n) {
            if (progress)
                QMetaObject::invokeMethod(
                    context, [progress, n] { progress(n); }, Qt::QueuedConnection);
        });
        shared_->running.store(false);
        QMetaObject::invokeMethod(context, deliver, Qt::QueuedConnection);
    }
}

void TJob::Cancel()
{
    shared_->cancel.store(true);
}

void TJob::Wait()
{
    if (thread_)
        thread_->wait();
}

bool TJob::Running() const
{
    return shared_->running.load();
}

const TJobResult& TJob::Result() const
{
    return shared_->result;
}

TJobResult TJob::RunAndWait(TWork work, bool processEvents, QEventLoop::ProcessEventsFlags flags)
{
    TJob job(std::move(work));
    QEventLoop loop;
    bool ended = false;
    job.Start(&loop, [&](const TJobResult&) {
        ended = true;
        loop.quit();
    });
    if (processEvents && !ended)
        loop.exec(flags);
    job.Wait();
    return job.Result();
}

namespace
{

// The detached jobs still running, so the program can wait for them; each
// known by a number of its own (an address may be reused).
struct TDetached {
    std::mutex mutex;
    std::uint64_t next = 0;
    std::vector<std::pair<std::uint64_t, TJob*>> jobs;
    // Takes the job out of the list; null when it was not there (any more).
    TJob* Take(std::uint64_t id)
    {
        const std::lock_guard lock(mutex);
        for (auto it = jobs.begin(); it != jobs.end(); ++it)
            if (it->first == id) {
                TJob* job = it->second;
                jobs.erase(it);
                return job;
            }
        return nullptr;
    }
};
TDetached& Detached()
{
    static TDetached d;
    return d;
}

} // namespace

void TJob::StartDetached(QObject* context, TWork work, TDone done)
{
    auto* job = new TJob(std::move(work));
    std::uint64_t id;
    {
        TDetached& d = Detached();
        const std::lock_guard lock(d.mutex);
        id = d.next++;
        d.jobs.emplace_back(id, job);
    }
    // Taken out of the list by whoever gets to it first: the completion,
    // which then deletes the finished job, or WaitForDetachedJobs.
    job->Start(context, [done, id](const TJobResult& r) {
        if (done)
            done(r);
        delete Detached().Take(id);
    });
    // A context that goes first never sees the completion: the job is asked
    // to stop, and WaitForDetachedJobs collects it.
    QObject::connect(context, &QObject::destroyed, [id] {
        TDetached& d = Detached();
        const std::lock_guard lock(d.mutex);
        for (const auto& [jobId, job] : d.jobs)
            if (jobId == id)
                job->Cancel();
    });
}

void TJob::WaitForDetachedJobs()
{
    std::vector<std::pair<std::uint64_t, TJob*>> jobs;
    {
        const std::lock_guard lock(Detached().mutex);
        jobs.swap(Detached().jobs);
    }
    for (const auto& [id, job] : jobs)
        delete job; // cancels and waits
}

void TJob::FailThreadStartsForTest(int n)
{
    failStarts.store(n);
}

#include "Job.moc"
