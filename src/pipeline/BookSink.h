// The book sink: every page of a run into one CBZ, EPUB, PDF or TIFF file
// (formats/BookWriter.h), in the run's order whatever the jobs, put in
// place only when every page of the run went in.
//
// The book's name is held to the rules of page outputs (SafeWrite.h) before
// any page is read: an input, a device, a FIFO or a folder is refused, an
// existing file too unless the rules replace it, and a link is replaced by
// the new file, never written through.  The book is written under a hidden
// name beside its target; a page that failed, a run that was cancelled or
// stopped, or a sink destroyed before Finish leaves the old file (or none)
// and removes what was written.
//
// Pages go in as the run makes them: a page whose pixels are still those of
// the JPEG stream it was read from goes in as that stream, byte for byte; a
// run without steps stores JPEG and PNG files and archive entries as they
// are, without decoding them; every other page is encoded by the writer
// (a page of 16 grays made for an e-reader as 4-bit gray PNG, as its PNG
// output would be).  Pages made ahead by other jobs wait for their turn, so
// no more than one page per job is held.
#pragma once

#include "formats/BookWriter.h"
#include "pipeline/Run.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// Names every page of a run into one book: each page is reserved under its
// own name, every target is the book (the sink keeps the order).
class TBookNamer : public TOutputNamer
{
public:
    explicit TBookNamer(QString path) : path_(std::move(path)) {}
    QString ReserveKey(const TRunItem& item, const QString& suffix) const override
    {
        return item.source + QChar(0) + suffix;
    }
    QString Target(const TRunItem&, const TPipelinePage*, const QString&, TWriteRules&) override { return path_; }

private:
    QString path_;
};

class TBookSink : public TOutputSink
{
public:
    // Throws std::runtime_error when path may not be written by rules, or
    // names no book kind.  inputs: the files of the run.
    TBookSink(const QString& path, TBookOptions options, const TInputSet& inputs, const TWriteRules& rules,
              const TSourceOptions& source);
    ~TBookSink() override;

    void Begin(const std::vector<TRunItem>& items, const std::vector<int>& order) override;
    void Check(const QString&, const TRunItem&, const TWriteRules&) override {}
    void Write(TPipelinePage& page, const QString& target, const TRunItem& item, const TWriteRules& rules) override;
    bool WriteUnchanged(const TRunItem& item, const QString& target, const TWriteRules& rules) override;
    bool KeepsJpeg() const override { return true; }
    void ItemEnded(int item) override;
    // Completes the book and puts it in place, unless a page is missing.
    void Finish() override;

    const QString& Path() const { return path_; }
    // After Finish: true when the book is in place.
    bool Written() const { return written_; }
    // Why the book was not written (empty when it was, or Finish was not
    // called).
    const QString& Error() const { return error_; }
    // Pages in the book, and how many of them were stored as they came.
    int Pages() const;
    int PagesStoredAsRead() const { return asRead_; }

private:
    // Blocks until every item before item in the run's order has ended.
    // Returns false when the book has failed already.
    bool WaitTurn(const TRunItem& item);
    void Failed(const QString& why);

    QString path_, temp_;
    TOutputPlan plan_;
    TWriteRules rules_;
    TSourceOptions source_;
    int pngLevel_ = 6;
    std::unique_ptr<TBookWriter> writer_;
    const std::vector<TRunItem>* items_ = nullptr;
    std::vector<int> order_;
    std::vector<int> place_;   // by item: its place in order_, -1 when not made
    std::vector<int> pagesOf_; // by place: pages put in
    std::vector<bool> ended_;  // by place
    std::size_t next_ = 0;     // the place whose pages go in now
    std::mutex lock_;
    std::condition_variable turn_;
    QString error_;
    bool written_ = false;
    int asRead_ = 0;
};
