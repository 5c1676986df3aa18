#include "ops/PageWorker.h"

#include <exception>

void TPageWorker::run()
{
    progressText_.clear();
    try {
        result_ = Work(page_, [this] {
            progressText_ = QStringLiteral("■") + progressText_;
            Q_EMIT progress(progressText_);
        });
    } catch (const std::exception& e) {
        result_.AssignNothing();
        error_ = QString::fromUtf8(e.what());
    }
    // The page copy is let go at once, so the main window's page is the only
    // owner of its store again and the next edit need not copy it.
    page_.AssignNothing();
}
