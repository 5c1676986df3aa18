/*
 * Collects a run's pages into one book. The constructor checks the target and opens a TBookWriter
 * on a hidden name beside it, and Finish renames that file into place through CommitOutput. Begin
 * records the run's order; Write and WriteUnchanged then block in WaitTurn until their item's
 * place is current. ItemEnded marks a place done, moves next_ past every ended place and wakes the
 * waiting jobs. lock_ guards this order state, error_ keeps the first failure, and the destructor
 * removes the hidden file unless written_ was set.
 */
#include "pipeline/BookSink.h"

#include "formats/PageFiles.h"
#include "image/ImageFiles.h"
#include "platform/FileNames.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace
{

QString Extension(const QString& path)
{
    // Only a dot after the last slash counts, so a/b.c/d has no extension.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > slash ? path.mid(dot + 1) : QString();
}

// A hidden name beside path with its extension (the writer chooses its kind
// by it), unique in this process and among processes.
QString HiddenBookName(const QString& path)
{
    static std::atomic<unsigned> counter{0};
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QString leaf = path.mid(slash + 1);
    // For a.cbz this gives .a.cbz.korvane-PID-N.book.cbz beside it. The pid keeps processes apart,
    // the shared atomic counter keeps sinks of one process apart, and the leaf is cut to 40
    // characters.
    return folder + QStringLiteral(".%1.korvane-%2-%3.book.%4")
                        .arg(leaf.left(40))
                        .arg(::getpid())
                        .arg(counter.fetch_add(1))
                        .arg(Extension(path));
}

QString TitleOf(const QString& path)
{
    const QString leaf = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = leaf.lastIndexOf(QLatin1Char('.'));
    // dot > 0 keeps a name whose only dot is its first character whole; Vol 1.epub gives Vol 1.
    return dot > 0 ? leaf.left(dot) : leaf;
}

} // namespace

TBookSink::TBookSink(const QString& path, TBookOptions options, const TInputSet& inputs, const TWriteRules& rules,
                     const TSourceOptions& source)
    : path_(path), rules_(rules), source_(source)
{
    if (!BookKindOf(path))
        throw std::runtime_error(
            QStringLiteral("cannot write %1: a book is .cbz, .epub, .pdf or .tif").arg(path).toStdString());
    // A book is never its own input: its pages would be gone before they
    // are read.
    rules_.inPlace = false;
    // The output plan is made before the writer creates the hidden file, so a refused name throws
    // with nothing yet on disk.
    plan_ = PlanOutput(path, QString(), inputs, rules_);
    if (options.title.isEmpty())
        options.title = TitleOf(path);
    pngLevel_ = options.pngLevel;
    temp_ = HiddenBookName(path);
    writer_ = TBookWriter::Open(temp_, options);
}

TBookSink::~TBookSink()
{
    writer_.reset(); // an unfinished writer removes its own file
    if (!written_)
        ::unlink(EncodeFileName(temp_).constData());
}

void TBookSink::Begin(const std::vector<TRunItem>& items, const std::vector<int>& order)
{
    std::lock_guard<std::mutex> g(lock_);
    items_ = &items;
    order_ = order;
    // place_ maps an item's index to its position in order, and items left out of the order keep
    // -1. Only a pointer to items is kept, so the items must outlive the run.
    place_.assign(items.size(), -1);
    for (std::size_t k = 0; k < order.size(); ++k)
        place_[std::size_t(order[k])] = int(k);
    pagesOf_.assign(order.size(), 0);
    ended_.assign(order.size(), false);
    next_ = 0;
}

bool TBookSink::WaitTurn(const TRunItem& item)
{
    if (!items_ || &item < items_->data() || &item >= items_->data() + items_->size())
        throw std::logic_error("TBookSink: a page of an item that is not the run's");
    const int place = place_[std::size_t(&item - items_->data())];
    std::unique_lock<std::mutex> g(lock_);
    // Wakes when this item's place is current or when every place has ended; only the first case
    // lets the page go in.
    turn_.wait(g, [&] { return next_ >= order_.size() || int(next_) == place; });
    return error_.isEmpty() && int(next_) == place;
}

void TBookSink::Failed(const QString& why)
{
    if (error_.isEmpty())
        error_ = why;
}

void TBookSink::Write(TPipelinePage& page, const QString&, const TRunItem& item, const TWriteRules&)
{
    if (!WaitTurn(item))
        throw std::runtime_error(QStringLiteral("not put into %1: an earlier page failed").arg(path_).toStdString());
    const double x = page.xDpi > 0 && page.yDpi > 0 ? page.xDpi : 0;
    const double y = page.xDpi > 0 && page.yDpi > 0 ? page.yDpi : 0;
    if (page.JpegUnchanged()) {
        writer_->AddPageFile(*page.jpeg, x, y);
        ++asRead_;
    } else if (page.Gray4Png && IsGray16Page(page.page)) {
        writer_->AddPageFile(EncodePngGray4(page.page, pngLevel_), x, y);
    } else {
        writer_->AddPage(page.page, TPageClass{page.ColourPage, page.BitsNeeded}, x, y);
    }
    std::lock_guard<std::mutex> g(lock_);
    // next_ moves past this place only in ItemEnded for this item, so here it still names this
    // item's place.
    ++pagesOf_[next_];
}

bool TBookSink::WriteUnchanged(const TRunItem& item, const QString&, const TWriteRules&)
{
    const TPageRef ref = ItemPage(item);
    if (ref.page > 0)
        return false; // a page of a TIFF or PDF is decoded by its reader
    const QString ext = Extension(ref.IsPageFile() ? ref.file : ref.entry).toLower();
    const bool jpeg = ext == QLatin1String("jpg") || ext == QLatin1String("jpeg");
    if (!jpeg && ext != QLatin1String("png"))
        return false;
    std::vector<std::uint8_t> bytes = ThreadPageReader(source_).ReadStoredFile(ref);
    // Only what the page's reader would take for that kind passes as it is;
    // anything else is read as a page, which says what is wrong with it.
    const TPageFileKind kind = SniffPageFile(bytes.data(), bytes.size());
    TPageFileInfo info;
    // The sniffed kind must match the extension and the header must parse; any other file returns
    // false and is decoded instead.
    if (jpeg ? kind != TPageFileKind::Jpeg || !ReadJpegInfo(bytes.data(), bytes.size(), info)
             : kind != TPageFileKind::Png || !ReadPngInfo(bytes.data(), bytes.size(), info))
        return false;
    if (info.width < 1 || info.height < 1 || std::int64_t(info.width) * info.height > source_.maxPixels)
        return false;
    // The turn is taken only after every check, so a refused file costs no wait.
    if (!WaitTurn(item))
        throw std::runtime_error(QStringLiteral("not put into %1: an earlier page failed").arg(path_).toStdString());
    writer_->AddPageFile(bytes);
    std::lock_guard<std::mutex> g(lock_);
    ++pagesOf_[next_];
    ++asRead_;
    return true;
}

void TBookSink::ItemEnded(int item)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (item < 0 || std::size_t(item) >= place_.size() || place_[std::size_t(item)] < 0)
            return;
        const std::size_t place = std::size_t(place_[std::size_t(item)]);
        ended_[place] = true;
        // An item that ended without putting in a page fails the whole book.
        if (pagesOf_[place] == 0 && error_.isEmpty())
            error_ = QStringLiteral("%1 is not written: the page %2 is missing")
                         .arg(path_, (*items_)[std::size_t(item)].display);
        // Example: with order places 0, 1, 2, if 1 and 2 end first, next_ stays at 0; when 0 ends,
        // next_ jumps to 3 and every waiter is released.
        while (next_ < order_.size() && ended_[next_])
            ++next_;
    }
    turn_.notify_all();
}

int TBookSink::Pages() const
{
    return writer_ ? writer_->Pages() : 0;
}

void TBookSink::Finish()
{
    if (!error_.isEmpty() || !writer_)
        return;
    if (next_ < order_.size()) {
        Failed(QStringLiteral("%1 is not written: the run ended before its last page").arg(path_));
        return;
    }
    try {
        writer_->Finish();
        // The writer completes the hidden file first, and CommitOutput then supplies the name to
        // rename it to. written_ is set only after that succeeds, so the destructor still cleans
        // up after any failure.
        CommitOutput(plan_, rules_, [&](const QString& temp) {
            if (!RenamePath(temp_, temp))
                throw std::runtime_error(
                    QStringLiteral("cannot write %1: %2").arg(path_, SystemReason(errno)).toStdString());
        });
        written_ = true;
    } catch (const std::exception& e) {
        Failed(QString::fromUtf8(e.what()));
    }
}
