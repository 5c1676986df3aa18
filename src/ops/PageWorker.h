// The frame shared by the rotation and resize workers: a thread that owns its
// own copy of the page, computes a new page from it, reports progress as a
// growing row of "■" marks and hands the result back.
//
// Created per job on the main thread with all its parameters; run() and
// Work() execute on the worker thread; Result(), Error() and Cancelled() are
// read on the main thread after finished() (or after wait()).
//
// A job can be cancelled from the main thread: the worker sees the request at
// its next progress mark and ends with no result.  Destroying a worker that
// still runs cancels it and waits for it, so the window can go away while a
// page is being worked on.
#pragma once

#include "image/VelDIB.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

class TPageWorker : public QThread
{
    Q_OBJECT
public:
    ~TPageWorker() override;

    // Asks the job to stop at its next progress mark.  Any thread.
    void Cancel() { cancel_.store(true); }

    // After finished(): the new page (an empty Create image on failure or
    // cancellation), the failure text (empty on success and on cancellation)
    // and whether the job stopped because it was cancelled.
    const TVelDIB& Result() const { return result_; }
    const QString& Error() const { return error_; }
    bool Cancelled() const { return cancelled_; }

Q_SIGNALS:
    // The progress text, one more "■" in front each time; emitted on the
    // worker thread, delivered queued to the receiver's thread.
    void progress(const QString& text);

protected:
    TPageWorker(const TVelDIB& page, QObject* parent) : QThread(parent), page_(page) {}
    // Computes the new page from page, calling mark() whenever a progress
    // mark is due; mark() throws when the job is cancelled, and Work lets
    // that pass (it holds nothing that outlives it).
    virtual TVelDIB Work(const TVelDIB& page, const std::function<void()>& mark) = 0;
    // Cancels and waits: the first thing a derived destructor does, so that
    // Work never runs on a half-destroyed object.
    void CancelAndWait();

private:
    void run() override;

    TVelDIB page_;
    QString progressText_;
    TVelDIB result_;
    QString error_;
    bool cancelled_ = false;
    std::atomic<bool> cancel_{false};
};
