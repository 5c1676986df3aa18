/*
 * Turns input names into run items and runs a pipeline of operations over them on several threads,
 * writing every resulting page through an output sink and keeping a report per item. TRunner holds
 * the state the passes share: the per-item reports, which items this run makes, which are refused,
 * and the analyses of the volume steps. Run calls things in a fixed order: names are reserved
 * first, then one analysis pass per volume step runs the earlier steps and analyses each page, and
 * a last pass runs every step and writes. Each worker thread reuses its own page reader for as
 * long as the source options stay the same.
 */
#include "pipeline/Run.h"

#include "formats/PageFiles.h"
#include "image/ImageFiles.h"
#include "image/ParallelRows.h"
#include "ops/PageAnalysis.h"
#include "ops/Random.h"
#include "platform/FileNames.h"
#include "platform/TextCompare.h"
#include "settings/StartupSettings.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace
{

// Compares the suffix case-insensitively, so "scan.JPG" counts and "scan.tif" does not;
// ExpandInputs also accepts folder files that are multi-page sources.
bool HasImageExtension(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    return ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") || ext == QLatin1String("png") ||
           ext == QLatin1String("bmp");
}

// Calls ended(i) when it goes out of scope, however the item's work ended.
struct TItemEnd {
    TOutputSink& sink;
    int item;
    ~TItemEnd() { sink.ItemEnded(item); }
};

// The resolution a page file's header gives (the first bytes hold it in
// every kind the program reads), 0 where it says nothing.
void HeaderResolution(const QString& path, double& xDpi, double& yDpi)
{
    // Zeroed first, so a file that cannot be opened, or whose header gives nothing, leaves 0 for
    // both.
    xDpi = yDpi = 0;
    QFile f;
    if (!OpenForReading(f, path, nullptr))
        return;
    // Only the first 256 << 10 = 262144 bytes are read, for both sniffing and the resolution.
    const QByteArray head = f.read(256 << 10);
    const auto* data = reinterpret_cast<const std::uint8_t*>(head.constData());
    const TPageFileKind kind = SniffPageFile(data, std::size_t(head.size()));
    PageFileResolution(data, std::size_t(head.size()), kind, xDpi, yDpi);
}

// Rethrows the stored exception to reach its message; an empty what() or a non-std exception both
// give "unknown failure".
QString ErrorText(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        const QString text = QString::fromUtf8(x.what());
        return text.isEmpty() ? QStringLiteral("unknown failure") : text;
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

// Runs fn(i) for i in 0..n-1 on up to jobs threads while the calling thread
// reports progress.
void ForEachItem(int n, int jobs, const std::function<void(int)>& fn, const std::function<void()>& tick)
{
    // With no items no thread is started and tick is never called.
    if (n == 0)
        return;
    // Each worker takes the next unclaimed index with fetch_add, so every index is run exactly
    // once and taken in rising order, though items may finish in any order.
    std::atomic<int> next{0};
    std::mutex lock;
    std::condition_variable finished;
    // The last worker to run out of indexes brings this to zero and wakes the waiting thread.
    int running = jobs;
    auto work = [&] {
        for (int i; (i = next.fetch_add(1)) < n;)
            fn(i);
        std::lock_guard<std::mutex> g(lock);
        if (--running == 0)
            finished.notify_all();
    };
    std::vector<std::thread> pool;
    for (int k = 0; k < jobs; ++k)
        pool.emplace_back(work);
    {
        std::unique_lock<std::mutex> g(lock);
        while (running > 0) {
            // The wait ends at least every 250 ms, so while workers run, tick is called about four
            // times a second; a spurious wakeup just loops.
            finished.wait_for(g, std::chrono::milliseconds(250));
            if (running > 0 && tick) {
                // The lock is released during tick so that workers finishing meanwhile can count
                // themselves down without waiting for the callback.
                g.unlock();
                tick();
                g.lock();
            }
        }
    }
    for (std::thread& t : pool)
        t.join();
}

// The analyses of one volume step, by item and part, in page order.
using TAnalyses = std::map<std::pair<int, QString>, std::shared_ptr<const TPageAnalysis>>;

// Element v of each vector belongs to volume step steps[v]. The analyses map is ordered by item
// and then part suffix, which is the page order, and all is filled from it in that order once a
// pass is over. The lock guards the maps while workers add to them.
struct TVolumeState {
    std::vector<std::size_t> steps;                     // indexes of the volume steps
    std::vector<TAnalyses> analyses;                    // per volume step
    std::vector<std::vector<const TPageAnalysis*>> all; // per volume step, in page order
    std::mutex lock;
};

// Thrown between two steps of a page when the run is cancelled.
struct TStopped {
};

// The mean luma of a page, from its reduced copy: enough to tell a page much
// darker or lighter than the others.
double MeanLuma(const TVelDIB& page)
{
    // An empty page or one that is not 24-bit gives 0 rather than a mean.
    if (page.Width() < 1 || page.Height() < 1 || page.BitCount() != 24)
        return 0;
    const TGrayPlane plane = ReducedGray(page, 256);
    if (plane.px.empty())
        return 0;
    double sum = 0;
    for (const std::uint8_t v : plane.px)
        sum += v;
    // The mean of the reduced grey samples, so it lies between 0 and 255.
    return sum / double(plane.px.size());
}

// Keeps references to the caller's steps, items, settings, namer, sink and options, so all of them
// must outlive the runner.
class TRunner
{
public:
    TRunner(const TPipeline& steps, const std::vector<TRunItem>& items, TSettingsFile& settings, TOutputNamer& namer,
            TOutputSink& sink, const TRunOptions& options)
        : steps_(steps), items_(items), settings_(settings), namer_(namer), sink_(sink), options_(options)
    {
        // Records the positions of the volume steps in chain order; a chain without one gets no
        // analysis pass.
        for (std::size_t k = 0; k < steps.size(); ++k)
            if (steps[k].volume)
                volume_.steps.push_back(k);
        volume_.analyses.resize(volume_.steps.size());
        volume_.all.resize(volume_.steps.size());
        source_ = options.source;
        // The smaller of the two limits applies, e.g. a source limit of 50 million pixels and a
        // run limit of 20 million give 20 million.
        source_.maxPixels = std::min(source_.maxPixels, options.limits.maxPixels);
    }

    TRunSummary Run();

private:
    // Runs steps [from, to) on page; each page a step splits off continues
    // from the next step, and leaf gets every resulting page with its part.
    void RunRange(TPipelinePage page, const QString& suffix, int item, std::size_t from, std::size_t to,
                  TOpContext& ctx, const std::function<void(TPipelinePage&, const QString&)>& leaf);
    void Reserve();
    void Finish(TPageReport& report);
    // A run given no cancel flag is never cancelled.
    bool Cancelled() const { return options_.cancel && options_.cancel->load(); }
    // Reads an item's page for a pass; a page of a multi-page file is held
    // to the steps' limits once its size is known.
    TPipelinePage Load(const TRunItem& item, const QString& outputKind)
    {
        TPipelinePage page = LoadItem(item, source_, sink_.KeepsJpeg());
        // Only pages from multi-page sources are checked here, after reading, because only then is
        // their size known; page files are checked before reading in the last pass.
        if (!item.page && !ItemPage(item).IsPageFile())
            CheckPageSizeBudget(page.page.Width(), page.page.Height(), steps_, options_.limits, outputKind);
        return page;
    }
    // A step is skipped only when the page carries a decision given for it that is Off.
    bool Skips(const TPipelinePage& page, const TPipelineStep& step) const
    {
        const TGivenDecision* g = page.Given(step.name);
        return g && g->Off();
    }

    const TPipeline& steps_;
    const std::vector<TRunItem>& items_;
    TSettingsFile& settings_;
    TOutputNamer& namer_;
    TOutputSink& sink_;
    const TRunOptions& options_;
    TSourceOptions source_; // options_.source held to the run's pixel limit
    std::vector<TPageReport> reports_;
    // All items when options_.only is empty, otherwise only the listed ones.
    std::vector<bool> runs_;    // the items this run makes
    std::vector<bool> refused_; // by the reservation or an analysis pass
    TVolumeState volume_;
    std::mutex reportLock_;
    // Atomic because Finish is called from every worker thread.
    std::atomic<int> done_{0}, failed_{0};
};

void TRunner::RunRange(TPipelinePage page, const QString& suffix, int item, std::size_t from, std::size_t to,
                       TOpContext& ctx, const std::function<void(TPipelinePage&, const QString&)>& leaf)
{
    // The page carries the part suffix it is run under.
    page.part = suffix;
    for (std::size_t k = from; k < to; ++k) {
        // Checked before every step, so a cancelled page stops between two steps; the callers
        // catch TStopped.
        if (Cancelled())
            throw TStopped();
        const TPipelineStep& step = steps_[k];
        // A skipped step still leaves a decision, "off" = "true", so the report shows it was left
        // out.
        if (Skips(page, step)) {
            page.Decide(step.name, QStringLiteral("off"), QStringLiteral("true"));
            continue;
        }
        if (step.volume) {
            // The position of k among the volume steps; k is always one of them here, since only
            // volume steps have volume set.
            const std::size_t v =
                std::size_t(std::find(volume_.steps.begin(), volume_.steps.end(), k) - volume_.steps.begin());
            const TPageAnalysis* own = nullptr;
            {
                std::lock_guard<std::mutex> g(volume_.lock);
                const auto it = volume_.analyses[v].find({item, suffix});
                if (it != volume_.analyses[v].end())
                    own = it->second.get();
            }
            // Reached when no analysis was stored for this item and part, for instance when that
            // part skipped the step during the analysis pass.
            if (!own)
                throw std::runtime_error("the page was not analysed for \"" + step.name.toStdString() + "\"");
            step.volume->Place(page, *own, volume_.all[v], ctx);
        } else {
            step.op(page, ctx);
        }
        // A step that splits a page leaves the extra pages in next. The page and each split-off
        // continue from step k + 1 under its own suffix: with suffix "" and parts "a" and "b", the
        // pages run on as "a" and "b", and a part whose partSuffix is null keeps its parent's
        // suffix.
        if (!page.next.empty()) {
            std::vector<TPipelinePage> parts = std::exchange(page.next, {});
            parts.insert(parts.begin(), std::move(page));
            for (TPipelinePage& part : parts) {
                const QString name = part.partSuffix.isNull() ? suffix : suffix + part.partSuffix;
                part.partSuffix = QChar();
                RunRange(std::move(part), name, item, k + 1, to, ctx, leaf);
            }
            // The recursive calls have already run the remaining steps and called leaf for every
            // part, so nothing is left to do here.
            return;
        }
    }
    leaf(page, suffix);
}

void TRunner::Reserve()
{
    // Items in order: the earlier keeps its names, the later is refused, so
    // which one is refused never depends on the jobs.
    const QStringList suffixes = PossibleSuffixes(steps_);
    std::map<QString, int> owner;
    // A page is known by its file's identity and its place in the file.
    using TIdentity = std::pair<std::pair<unsigned long long, unsigned long long>, QString>;
    std::vector<std::pair<TIdentity, int>> seen;
    for (int i = 0; i < int(items_.size()); ++i) {
        if (!runs_[std::size_t(i)])
            continue;
        const TRunItem& item = items_[std::size_t(i)];
        TPageReport& r = reports_[std::size_t(i)];
        struct stat st;
        // Items given as pages and files stat cannot read are not checked for being given twice.
        // The identity is the device and inode plus the page name with its file cleared, so the
        // same page reached through two different paths is still caught.
        if (!item.page && ::stat(EncodeFileName(ItemFile(item)).constData(), &st) == 0) {
            TPageRef ref = ItemPage(item);
            ref.file.clear();
            const TIdentity id{{st.st_dev, st.st_ino}, ref.Name()};
            const auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == id; });
            if (it != seen.end()) {
                // The refusal names the earlier item, which keeps the page.
                r.error = namer_.Refusal(TRefusal::GivenTwice, QString(), items_[std::size_t(it->second)].display);
                refused_[std::size_t(i)] = true;
                continue;
            }
            seen.push_back({id, i});
        }
        QStringList keys;
        for (const QString& s : suffixes) {
            const QString key = namer_.ReserveKey(item, s);
            // A key an earlier item already owns refuses this item; its own keys are not in owner
            // yet, so an item never clashes with itself.
            if (const auto it = owner.find(key); it != owner.end()) {
                r.error = namer_.Refusal(TRefusal::NameClash, key, items_[std::size_t(it->second)].display);
                refused_[std::size_t(i)] = true;
                break;
            }
            keys.append(key);
        }
        // Keys are owned only by an accepted item, so a refused item never blocks a later one.
        if (!refused_[std::size_t(i)])
            for (const QString& key : keys)
                owner.emplace(key, i);
    }
}

void TRunner::Finish(TPageReport& report)
{
    // reached tells that the item has a result; an item never finished stays unreached.
    report.reached = true;
    if (report.Failed())
        ++failed_;
    ++done_;
    if (options_.pageDone) {
        // pageDone is called under the lock, so two calls never overlap even though Finish runs on
        // every worker thread.
        std::lock_guard<std::mutex> g(reportLock_);
        options_.pageDone(report);
    }
}

TRunSummary TRunner::Run()
{
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const int n = int(items_.size());
    reports_.resize(items_.size());
    refused_.assign(items_.size(), false);
    // Indexes in only that lie outside the item list are ignored.
    runs_.assign(items_.size(), options_.only.empty());
    for (const int i : options_.only)
        if (i >= 0 && i < n)
            runs_[std::size_t(i)] = true;
    std::vector<int> order; // the items made, in item order
    for (int i = 0; i < n; ++i) {
        reports_[std::size_t(i)].item = i;
        reports_[std::size_t(i)].source = items_[std::size_t(i)].source;
        if (runs_[std::size_t(i)])
            order.push_back(i);
    }
    const int total = int(order.size());
    sink_.Begin(items_, order);
    Reserve();
    // Refused items are finished at once with the refusal as their error, and every later pass
    // skips them.
    for (const int i : order)
        if (refused_[std::size_t(i)])
            Finish(reports_[std::size_t(i)]);

    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    // The jobs are the given count or the number of cores, held between 1 and the number of items
    // made: with 8 cores and 3 items, 3 jobs run.
    const int jobs = std::clamp(options_.jobs > 0 ? options_.jobs : cores, 1, std::max(1, total));
    // The operations split their rows over OpsThreadCount() threads; with
    // several jobs each takes its share of the cores.
    const int before = OpsThreadCount();
    // With 8 cores and 3 jobs each operation splits its rows over 8 / 3 = 2 threads; the earlier
    // count is put back once the passes are over.
    SetOpsThreadCount(options_.threads > 0 ? options_.threads : std::max(1, cores / jobs));
    const auto tick = [&] {
        if (options_.progress)
            options_.progress(done_.load(), total, failed_.load(), elapsed());
    };

    // Analysis passes, one per volume step: the pages this run makes are
    // analysed, the others' analyses are those an earlier run kept.
    for (std::size_t v = 0; v < volume_.steps.size(); ++v) {
        const std::size_t at = volume_.steps[v];
        // Analyses kept by an earlier run are used only for items this run does not make; an item
        // made now is always analysed afresh.
        for (const TKnownAnalysis& k : options_.known)
            if (k.step == at && k.analysis && k.item >= 0 && k.item < n && !runs_[std::size_t(k.item)])
                volume_.analyses[v][{k.item, k.part}] = k.analysis;
        ForEachItem(
            total, jobs,
            [&](int j) {
                const int i = order[std::size_t(j)];
                if (refused_[std::size_t(i)] || Cancelled())
                    return;
                TRandomStream stream(0);
                TOpContext ctx{settings_};
                try {
                    TPipelinePage page = Load(items_[std::size_t(i)], QString());
                    // Runs only the steps before the volume step; leaf analyses each resulting
                    // part and stores the result under its item and suffix.
                    RunRange(std::move(page), QString(), i, 0, at, ctx, [&](TPipelinePage& p, const QString& suffix) {
                        if (Skips(p, steps_[at]))
                            return;
                        std::shared_ptr<const TPageAnalysis> a = steps_[at].volume->Analyse(p, ctx);
                        std::lock_guard<std::mutex> g(volume_.lock);
                        volume_.analyses[v][{i, suffix}] = a;
                        if (options_.analysed)
                            options_.analysed(i, suffix, at, *a);
                    });
                } catch (const TStopped&) {
                    // A cancelled item is marked refused but not finished, so it stays unreached.
                    refused_[std::size_t(i)] = true; // not reached: never finished
                } catch (...) {
                    // A failed item gets its error and is finished, and every later pass skips it.
                    reports_[std::size_t(i)].error = ErrorText(std::current_exception());
                    refused_[std::size_t(i)] = true;
                    Finish(reports_[std::size_t(i)]);
                }
            },
            tick);
        // Filled after the pass, in map order, so every page sees the analyses in page order.
        for (const auto& [key, a] : volume_.analyses[v])
            volume_.all[v].push_back(a.get());
    }

    // The last pass: every step, then the sink.
    auto* files = dynamic_cast<TFileSink*>(&sink_);
    // When the chain may split pages, the output name depends on the part, so it cannot be checked
    // before the page is made.
    const bool splits = PossibleSuffixes(steps_).size() > 1;
    ForEachItem(
        total, jobs,
        [&](int j) {
            const int i = order[std::size_t(j)];
            // ItemEnded is called for every item this pass takes, also when it returns early or is
            // cancelled.
            const TItemEnd ended{sink_, i};
            if (refused_[std::size_t(i)] || Cancelled())
                return;
            const TRunItem& item = items_[std::size_t(i)];
            TPageReport& report = reports_[std::size_t(i)];
            TRandomStream stream(0); // each page draws from a generator of its own
            TOpContext ctx{settings_};
            try {
                TWriteRules early = options_.rules;
                // The name is predicted without a page; it is checked early only when no step can
                // split.
                const QString known = namer_.Target(item, nullptr, QString(), early);
                if (!known.isEmpty() && !splits)
                    sink_.Check(known, item, early);
                const bool pageFile = !item.page && ItemPage(item).IsPageFile();
                if (pageFile)
                    CheckPageBudget(item.source, steps_, options_.limits, OutputKindOf(known));
                // With no steps, the sink may write the input unchanged; when it declines, the
                // next cases are tried.
                if (steps_.empty() && !item.page && !known.isEmpty() && sink_.WriteUnchanged(item, known, early)) {
                    report.outputs.append(known);
                    report.parts.push_back({QString(), known, {}, {}, {}, 0, 0, 0});
                } else if (steps_.empty() && files && pageFile && !known.isEmpty() &&
                           OutputKindOf(known) == QLatin1String("png")) {
                    files->Stream(item, known, early);
                    report.outputs.append(known);
                    report.parts.push_back({QString(), known, {}, {}, {}, 0, 0, 0});
                } else {
                    RunRange(Load(item, OutputKindOf(known)), QString(), i, 0, steps_.size(), ctx,
                             [&](TPipelinePage& page, const QString& suffix) {
                                 // The rules are copied for each part, since Target receives them
                                 // for that part alone.
                                 TWriteRules rules = options_.rules;
                                 const QString target = namer_.Target(item, &page, suffix, rules);
                                 sink_.Check(target, item, rules);
                                 TPartReport part;
                                 part.suffix = suffix;
                                 part.output = target;
                                 part.width = page.page.Width();
                                 part.height = page.page.Height();
                                 part.meanLuma = MeanLuma(page.page);
                                 part.notes = page.notes;
                                 part.flags = page.flags;
                                 part.decisions = page.decisions;
                                 sink_.Write(page, target, item, rules);
                                 report.outputs.append(target);
                                 report.notes += page.notes;
                                 report.flags += page.flags;
                                 report.decisions.insert(report.decisions.end(), page.decisions.begin(),
                                                         page.decisions.end());
                                 report.parts.push_back(std::move(part));
                             });
                }
            } catch (const TStopped&) {
                // Returns before Finish, so the item stays unreached.
                return; // not reached; what was written of it stays written
            } catch (...) {
                report.error = ErrorText(std::current_exception());
            }
            Finish(report);
        },
        tick);
    SetOpsThreadCount(before);

    TRunSummary s;
    s.items = total;
    s.cancelled = Cancelled();
    // The sink is finished only when the run was not cancelled.
    if (!s.cancelled)
        sink_.Finish();
    // Counted over the items made: cancelled items count as not reached, and every item adds the
    // outputs it wrote.
    for (const int i : order) {
        TPageReport& r = reports_[std::size_t(i)];
        if (!r.reached)
            ++s.notReached;
        else if (r.Failed())
            ++s.failed;
        else
            ++s.done;
        s.pagesWritten += int(r.outputs.size());
        // The reports are moved into the summary, which leaves the runner's copies empty.
        s.reports.push_back(std::move(r));
    }
    s.seconds = elapsed();
    // A last progress call gives the final counts and time.
    if (options_.progress)
        options_.progress(done_.load(), total, failed_.load(), s.seconds);
    return s;
}

} // namespace

QString TOutputNamer::Refusal(TRefusal why, const QString& key, const QString& other) const
{
    // The key is not used for a page given twice; only the earlier item's name is.
    if (why == TRefusal::GivenTwice)
        return QStringLiteral("this input is given twice (also as %1); it is done once").arg(other);
    return QStringLiteral("its output %1 would also be the output of %2; it is refused, so that neither replaces "
                          "the other")
        .arg(key, other);
}

// A source that is not a page name is taken to be a whole file, as page 0.
TPageRef ItemPage(const TRunItem& item)
{
    if (std::optional<TPageRef> ref = ParsePageName(item.source))
        return *ref;
    return TPageRef{item.source, 0, {}};
}

QString ItemFile(const TRunItem& item)
{
    return ItemPage(item).file;
}

namespace
{

// One reader per worker thread, so threads never share a reader.
thread_local std::unique_ptr<TPageReader> t_reader;
thread_local TSourceOptions t_readerOptions;

} // namespace

TPageReader& ThreadPageReader(const TSourceOptions& options)
{
    std::unique_ptr<TPageReader>& reader = t_reader;
    TSourceOptions& held = t_readerOptions;
    const auto same = [](const TSourceOptions& a, const TSourceOptions& b) {
        return a.pdfDpi == b.pdfDpi && a.maxPixels == b.maxPixels &&
               a.archive.maxEntryBytes == b.archive.maxEntryBytes &&
               a.archive.maxTotalBytes == b.archive.maxTotalBytes && a.archive.maxEntries == b.archive.maxEntries;
    };
    // A new reader is made whenever the DPI, pixel limit or any archive limit differs from the
    // ones the held reader was made with.
    if (!reader || !same(held, options)) {
        reader = std::make_unique<TPageReader>(options);
        held = options;
    }
    return *reader;
}

TPipelinePage LoadItem(const TRunItem& item, const TSourceOptions& source, bool keepJpeg)
{
    // Decisions given for steps are checked before the page is read, so a
    // step never meets words it does not take.
    if (item.given)
        for (const TGivenDecision& d : *item.given) {
            // A decision given for a name that is no registered operation fails the item before
            // the page is read.
            const TOperation* op = FindOperation(d.step);
            if (!op)
                throw std::runtime_error("a decision is given for " + QuoteUserTextUtf8(d.step) +
                                         ", which is no operation");
            try {
                // A format error is rethrown as a runtime_error that names the step.
                op->CheckGiven(d.words);
            } catch (const EDecisionFormat& e) {
                throw std::runtime_error("the decision given for " + QuoteUserTextUtf8(d.step) + ": " + e.what());
            }
        }
    TPipelinePage page;
    const TPageRef ref = item.page ? TPageRef{} : ItemPage(item);
    if (item.page) {
        // A page handed in with the item is copied and not read again.
        page = *item.page;
    } else if (ref.IsPageFile()) {
        // A page file reads exactly as the window reads it.
        page = LoadPage(item.source);
        HeaderResolution(item.source, page.xDpi, page.yDpi);
        // The file's bytes are kept only when the sink asks for it, the name makes it a JPEG and
        // the bytes really sniff as JPEG; a fingerprint of the decoded pixels is stored with them.
        if (keepJpeg && OutputKindOf(item.source) == QLatin1String("jpg")) {
            auto bytes = std::make_shared<std::vector<std::uint8_t>>(ReadFileBytes(item.source));
            if (SniffPageFile(bytes->data(), bytes->size()) == TPageFileKind::Jpeg) {
                page.jpeg = std::move(bytes);
                page.jpegPixels = PixelFingerprint(page.page);
            }
        }
    } else {
        TSourcePage p;
        try {
            p = ThreadPageReader(source).Read(ref);
        } catch (...) {
            // A reader that failed may hold a source half read: the next
            // page opens it afresh.
            t_reader.reset();
            throw;
        }
        page.page = std::move(p.page);
        page.ColourPage = p.cls.ColourPage;
        page.BitsNeeded = p.cls.BitsNeeded;
        page.sourcePath = item.source;
        page.xDpi = p.xDpi;
        page.yDpi = p.yDpi;
        // JPEG bytes delivered by the reader are always kept; the fingerprint is taken only when
        // the sink asks to keep JPEGs.
        if (!p.jpeg.empty()) {
            page.jpeg = std::make_shared<const std::vector<std::uint8_t>>(std::move(p.jpeg));
            if (keepJpeg)
                page.jpegPixels = PixelFingerprint(page.page);
        }
    }
    // The given decisions go with the page, so that Skips and the steps can see them.
    page.given = item.given;
    return page;
}

// Every combination of the steps' part suffixes, in first-seen order without duplicates: starting
// from "", a step with "a" and "b" gives "", "a", "b", and a later step with "x" adds "x", "ax"
// and "bx".
QStringList PossibleSuffixes(const TPipeline& steps)
{
    QStringList out{QString()};
    for (const TPipelineStep& s : steps) {
        const QStringList before = out;
        for (const QString& b : before)
            for (const QString& p : s.partSuffixes)
                if (!out.contains(b + p))
                    out.append(b + p);
    }
    return out;
}

// Names that cannot be used are not items; each becomes a failure report, already reached and
// carrying its error.
std::vector<TRunItem> ExpandInputs(const QStringList& names, std::vector<TPageReport>& failures,
                                   const TSourceOptions& source)
{
    std::vector<TRunItem> items;
    const auto fail = [&](const QString& name, const QString& error) {
        TPageReport r;
        r.source = name;
        r.reached = true;
        r.error = error;
        failures.push_back(r);
    };
    // A file, as its pages.
    const auto add = [&](const QString& path) {
        // A single-page file is one item; a multi-page source becomes one item per page, and a
        // source that cannot be expanded is recorded as a failure.
        if (!IsMultiPageSource(path)) {
            items.push_back({path, path, {}});
            return;
        }
        try {
            for (const TPageRef& ref : ExpandPages(path, source))
                items.push_back({ref.Name(), ref.Name(), {}});
        } catch (const std::exception& e) {
            fail(path, QString::fromUtf8(e.what()));
        }
    };
    // Names are taken as bytes: files whose names are not valid UTF-8 are
    // inputs like any other.
    for (const QString& name : names) {
        if (IsFilePath(name)) {
            add(name);
        } else if (IsFolderPath(name)) {
            QStringList files;
            for (const QString& f : ListFolderFiles(name))
                if (HasImageExtension(f) || IsMultiPageSource(f))
                    files.append(f);
            // Folder files are sorted without regard to case, so the items follow that order.
            SortTextNoCase(files);
            const QString folder = name.endsWith(QLatin1Char('/')) ? name : name + QLatin1Char('/');
            for (const QString& f : files)
                add(folder + f);
        } else if (const std::optional<TPageRef> ref = ParsePageName(name); ref && !ref->IsPageFile()) {
            items.push_back({name, name, {}});
        } else {
            // The error tells a path that exists but is neither a regular file nor a folder apart
            // from one that does not exist.
            fail(name, PathExists(name) ? QStringLiteral("not a regular file or folder")
                                        : QStringLiteral("no such file or folder"));
        }
    }
    return items;
}

TRunSummary RunPipeline(const TPipeline& steps, const std::vector<TRunItem>& items, TSettingsFile& settings,
                        TOutputNamer& namer, TOutputSink& sink, const TRunOptions& options)
{
    TRunner runner(steps, items, settings, namer, sink, options);
    return runner.Run();
}

// PlanOutput is called only for the checks it makes; the plan itself is discarded.
void TFileSink::Check(const QString& target, const TRunItem& item, const TWriteRules& rules)
{
    (void)PlanOutput(target, ItemFile(item), inputs_, rules);
}

void TFileSink::Write(TPipelinePage& page, const QString& target, const TRunItem& item, const TWriteRules& rules)
{
    // The plan is made before the output kind is checked.
    const TOutputPlan plan = PlanOutput(target, ItemFile(item), inputs_, rules);
    const QString kind = OutputKindOf(target);
    if (kind.isEmpty())
        throw std::runtime_error(
            QStringLiteral("cannot write %1: the output name must end in .png, .jpg, .jpeg or .bmp")
                .arg(target)
                .toStdString());
    // The page is encoded to the temporary path CommitOutput hands over.
    CommitOutput(plan, rules, [&](const QString& temp) { EncodePageFile(page, kind, temp, settings_); });
}

void TFileSink::Stream(const TRunItem& item, const QString& target, const TWriteRules& rules)
{
    // The plan uses the item's source itself rather than the file part of a page name.
    const TOutputPlan plan = PlanOutput(target, item.source, inputs_, rules);
    CheckInputFile(item.source);
    CommitOutput(plan, rules, [&](const QString& temp) {
        TVelDIB page;
        // Reads the page file and writes a PNG to the temporary path in one call, at the PNG level
        // the settings give.
        ReadPageWritePng(item.source, page, temp, ReadPngLevel(settings_));
    });
}
