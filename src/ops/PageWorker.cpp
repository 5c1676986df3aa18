#include "ops/PageWorker.h"

#include <exception>

namespace
{
// Thrown by a progress mark of a cancelled job; caught in run() only.
struct TJobCancelled {
};
} // namespace

TPageWorker::~TPageWorker()
{
    CancelAndWait();
}

void TPageWorker::CancelAndWait()
{
    Cancel();
    wait();
}

void TPageWorker::run()
{
    progressText_.clear();
    try {
        if (cancel_.load())
            throw TJobCancelled{};
        result_ = Work(page_, [this] {
            if (cancel_.load())
                throw TJobCancelled{};
            progressText_ = QStringLiteral("■") + progressText_;
            Q_EMIT progress(progressText_);
        });
    } catch (const TJobCancelled&) {
        result_.AssignNothing();
        cancelled_ = true;
    } catch (const std::exception& e) {
        result_.AssignNothing();
        error_ = QString::fromUtf8(e.what());
    }
    // The page copy is let go at once, so the main window's page is the only
    // owner of its store again and the next edit need not copy it.
    page_.AssignNothing();
}
