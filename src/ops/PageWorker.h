// The frame shared by the rotation and resize workers: a thread that owns its
// own copy of the page, computes a new page from it, reports progress as a
// growing row of "■" marks and hands the result back.
//
// Created per job on the main thread with all its parameters; run() and
// Work() execute on the worker thread; Result() and Error() are read on the
// main thread after finished().
#pragma once

#include "image/VelDIB.h"

#include <QString>
#include <QThread>

#include <functional>

class TPageWorker : public QThread {
    Q_OBJECT
public:
    // After finished(): the new page (an empty Create image on failure) and the
    // failure text (empty on success).
    const TVelDIB& Result() const { return result_; }
    const QString& Error() const { return error_; }

Q_SIGNALS:
    // The progress text, one more "■" in front each time; emitted on the
    // worker thread, delivered queued to the receiver's thread.
    void progress(const QString& text);

protected:
    TPageWorker(const TVelDIB& page, QObject* parent) : QThread(parent), page_(page) {}
    // Computes the new page from page, calling mark() whenever a progress mark is due.
    virtual TVelDIB Work(const TVelDIB& page, const std::function<void()>& mark) = 0;

private:
    void run() override;

    TVelDIB page_;
    QString progressText_;
    TVelDIB result_;
    QString error_;
};
