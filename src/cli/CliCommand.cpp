/*
 * Runs the command-line tool: a table of named commands filled by registrar objects, one stderr
 * shared by jobs and a progress line, and the run entry points. CliRunPipeline reads the file
 * arguments as one output file, a folder of outputs or one book, and CliRunVolume makes the pages
 * a saved volume names. Each run checks the report and volume file names before any page is made,
 * runs the pipeline through a namer and a sink, and ends in Conclude, which writes the report,
 * prints the summary and returns the exit code. A book run stops between pages on the first SIGINT
 * or SIGTERM.
 */
#include "cli/CliCommand.h"

#include "formats/BookWriter.h"
#include "ops/SplitGlue.h"
#include "pipeline/BookSink.h"
#include "pipeline/DecisionText.h"
#include "pipeline/Recipe.h"
#include "pipeline/Report.h"
#include "pipeline/Run.h"
#include "pipeline/Volume.h"
#include "platform/FileNames.h"
#include "platform/Folders.h"
#include "settings/StartupSettings.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace
{

// CliCommands and CliFindCommand read this same vector; the function-local static is constructed
// before the first registrar that calls it, whatever the translation units' order.
std::vector<TCliCommandEntry>& Commands()
{
    // Built on first use: registrars run during static initialisation.
    static std::vector<TCliCommandEntry> entries;
    return entries;
}

// stderr is shared by the jobs and the progress line: every write is one
// whole line under this lock, and a shown progress line is wiped first.
std::mutex g_errLock;
// True while stderr ends in an unfinished progress line with no line end. Read and written only
// under g_errLock.
bool g_progressShown = false;

// A write may take fewer bytes than asked, so it loops until all are gone; EINTR retries, and any
// other error or a zero return drops the rest without a report.
void WriteAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, std::size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= n;
    }
}

// The caller holds g_errLock. A carriage return and an erase-to-end-of-line go in front, so the
// message overwrites the progress line instead of running on after it; the next ShowProgress draws
// the line again.
void WriteErrLocked(QByteArray text)
{
    if (g_progressShown) {
        text.prepend("\r\x1b[K");
        g_progressShown = false;
    }
    WriteAll(2, text);
}

// Rounds to whole seconds, a negative value to 0. For example 3725 s gives "1:02:05" and 125 s
// gives "2:05": below an hour the minutes are not padded.
QString Duration(double seconds)
{
    const long s = std::lround(std::max(0.0, seconds));
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// SplitPartName is applied once per character of suffix, in order, so "ab" applies "a" and then
// "b"; an empty suffix returns the path unchanged.
QString WithSuffix(const QString& path, const QString& suffix)
{
    QString out = path;
    for (QChar c : suffix)
        out = SplitPartName(out, c);
    return out;
}

// "IN OUT": one output name; "IN... -o OUTDIR": each input's file name in
// the folder, with the extension --kind names; numbered: the input's place
// in the run, zero-padded so that the names sort in reading order
// ("0001.png", "0002a.png", "0002b.png"), the kind --kind names or PNG.
class TCliNamer : public TOutputNamer
{
public:
    TCliNamer(QString single, QString folder, QString kind)
        : single_(std::move(single)), folder_(std::move(folder)), kind_(std::move(kind))
    {
    }
    // Each source maps to its 1-based place in items; emplace keeps the first place when a source
    // repeats. The width is at least 4 digits and grows with the count: 12345 items give 5.
    void Number(const std::vector<TRunItem>& items)
    {
        numbers_.clear();
        for (std::size_t i = 0; i < items.size(); ++i)
            numbers_.emplace(items[i].source, int(i) + 1);
        digits_ = std::max(4, int(QString::number(qulonglong(items.size())).size()));
        numbered_ = true;
    }
    // Order of choice: the single output name, then numbering, then a page of a many-page file,
    // then the input's own file name. A numbered item missing from the map gets 0. For example
    // item 2 of 10 with suffix "a" and no kind gives folder + "0002a.png".
    QString Name(const TRunItem& item, const QString& suffix) const
    {
        if (!single_.isEmpty())
            return WithSuffix(single_, suffix);
        if (numbered_) {
            const auto it = numbers_.find(item.source);
            const int n = it == numbers_.end() ? 0 : it->second;
            return folder_ + QStringLiteral("%1").arg(n, digits_, 10, QLatin1Char('0')) + suffix + QLatin1Char('.') +
                   (kind_.isEmpty() ? QStringLiteral("png") : kind_);
        }
        const TPageRef ref = ItemPage(item);
        if (!ref.IsPageFile()) {
            // A page of a many-page file: the name of its page, in the kind
            // asked for, or a page file's own kind, or PNG.
            QString kind = kind_;
            if (kind.isEmpty() && ref.page == 0)
                kind = OutputKindOf(ref.entry);
            if (kind.isEmpty())
                kind = QStringLiteral("png");
            return WithSuffix(folder_ + PageStem(ref) + QLatin1Char('.') + kind, suffix);
        }
        // Without a slash lastIndexOf gives -1 and mid(0) keeps the whole source. completeBaseName
        // drops only the last extension: "scan.v2.jpg" with kind png becomes "scan.v2.png".
        const qsizetype slash = item.source.lastIndexOf(QLatin1Char('/'));
        QString name = item.source.mid(slash + 1);
        if (!kind_.isEmpty())
            name = QFileInfo(name).completeBaseName() + QLatin1Char('.') + kind_;
        return WithSuffix(folder_ + name, suffix);
    }
    // The same name Target gives, made absolute, so one file named through different relative
    // paths yields one key.
    QString ReserveKey(const TRunItem& item, const QString& suffix) const override
    {
        return AbsolutePath(Name(item, suffix));
    }
    // The page and the write rules are not used: the name depends on the item and the suffix
    // alone.
    QString Target(const TRunItem& item, const TPipelinePage*, const QString& suffix, TWriteRules&) override
    {
        return Name(item, suffix);
    }

private:
    QString single_, folder_, kind_;
    bool numbered_ = false;
    int digits_ = 4;
    std::map<QString, int> numbers_;
};

// Set by the first SIGINT or SIGTERM of a run writing a book: the run stops
// between pages, and the book's file is left as it was.  A second signal
// ends the process as usual.
std::atomic<bool> g_stopRequested{false};

// The handler does nothing but store into the atomic flag, which the run polls through
// options.cancel.
extern "C" void OnStopSignal(int)
{
    g_stopRequested.store(true);
}

void StopOnSignals()
{
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    // SA_RESETHAND puts back the default action after the first delivery, which is what lets a
    // second signal end the process.
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

// A name with a book's extension that is an existing folder counts as an output folder, not a
// book.
bool IsBookName(const QString& path)
{
    return BookKindOf(path).has_value() && !IsFolderPath(path);
}

// Nothing is drawn once done reaches total, so no stale line is left at the end. The rate is used
// only when done > 0, which keeps the division for the time left off zero: 50 of 200 pages in 25 s
// gives 2.00 pages/s and 150 / 2 = 75 s, "1:15 left". The line has no line end, so the flag is set
// for the next writer to wipe it.
void ShowProgress(int done, int total, int failed, double seconds)
{
    if (done >= total)
        return;
    const double rate = seconds > 0 ? done / seconds : 0;
    QString line = QStringLiteral("%1/%2 pages").arg(done).arg(total);
    if (done > 0)
        line += QStringLiteral(", %1 pages/s, %2 left").arg(rate, 0, 'f', 2).arg(Duration((total - done) / rate));
    if (failed > 0)
        line += QStringLiteral(", %1 failed").arg(failed);
    std::lock_guard<std::mutex> e(g_errLock);
    WriteAll(2, "\r\x1b[K" + line.toLocal8Bit());
    g_progressShown = true;
}

// Each finished page prints its notes, then its failure if it failed; the progress callback is set
// only when ctx.progress asks for it.
TRunOptions CliRunOptions(const TCliContext& ctx)
{
    TRunOptions options;
    options.jobs = ctx.jobs;
    options.threads = ctx.threads;
    options.limits = ctx.limits;
    options.rules = ctx.Rules();
    options.pageDone = [](const TPageReport& r) {
        for (const QString& note : r.notes)
            CliNote(note);
        if (r.Failed())
            CliReportError(r.source, r.error);
    };
    if (ctx.progress)
        options.progress = ShowProgress;
    return options;
}

// Refuses the report's and the volume file's names before any page is made
// (an input, a device, or an existing file without --overwrite), so a long
// run never ends without them.  True when both may be written.
bool CheckSideOutputs(const TCliContext& ctx, const TInputSet& inputs, const QString& volumeIn = {})
{
    // inPlace is turned off, so a report or volume file can never be written over one of the
    // inputs.
    bool ok = true;
    const QString names[] = {ctx.report, ctx.volumeOut};
    for (const QString& name : names) {
        if (name.isEmpty())
            continue;
        TWriteRules rules = ctx.Rules();
        rules.inPlace = false;
        // A volume file updated in place is the point of --volume-out.
        if (!volumeIn.isEmpty() && name == ctx.volumeOut && AbsolutePath(name) == AbsolutePath(volumeIn))
            rules.existing = TExisting::Replace;
        // The call comes before "&& ok" so every name is still checked after an earlier one
        // failed, and each bad name is reported in one go.
        ok = CliTryFile(name, [&] { (void)PlanOutput(name, QString(), inputs, rules); }) && ok;
    }
    // Compared as absolute paths, so "r.json" and "./r.json" count as one file.
    if (!ctx.report.isEmpty() && !ctx.volumeOut.isEmpty() && AbsolutePath(ctx.report) == AbsolutePath(ctx.volumeOut)) {
        CliReportError(ctx.report, QStringLiteral("the report and the volume file cannot be one file"));
        ok = false;
    }
    return ok;
}

// What every run ends with: the volume's flags, the report, the summary and
// the count of the flags on the terminal.  Returns the exit code.
int Conclude(TRunSummary& s, const std::vector<TRunItem>& items, const TInputSet& inputs, int failures,
             TCliContext& ctx)
{
    // The volume's flags are added before the report is built, so the JSON holds them.
    AddVolumeFlags(s.reports);
    bool ok = true;
    if (!ctx.report.isEmpty()) {
        TWriteRules rules = ctx.Rules();
        rules.inPlace = false;
        // The JSON is written to the temporary file CommitOutput hands over; a failed open, short
        // write or flush throws, and CliTryFile reports it under the report's name.
        ok = CliTryFile(ctx.report, [&] {
            const QByteArray json = ReportJson(s.reports, items, ctx.recipe);
            CommitOutput(PlanOutput(ctx.report, QString(), inputs, rules), rules, [&](const QString& temp) {
                QFile f(temp);
                if (!f.open(QIODevice::WriteOnly) || f.write(json) != json.size() || !f.flush())
                    throw std::runtime_error(
                        QStringLiteral("cannot write the report: %1").arg(f.errorString()).toStdString());
            });
        });
    }
    // The summary line goes through WriteErrLocked, so it replaces a progress line still on screen
    // instead of following it.
    if (ctx.progress && s.items > 0) {
        const QString summary = QStringLiteral("%1 pages: %2 done, %3 failed, %4 s, %5 pages/s\n")
                                    .arg(s.items)
                                    .arg(s.done)
                                    .arg(s.failed)
                                    .arg(s.seconds, 0, 'f', 1)
                                    .arg(s.seconds > 0 ? s.items / s.seconds : 0.0, 0, 'f', 2);
        std::lock_guard<std::mutex> e(g_errLock);
        WriteErrLocked(summary.toLocal8Bit());
    }
    // What needs a person's look is said on a terminal, and always in the
    // runs that are about a book (a report, a volume, numbered pages); a
    // plain chain keeps stderr for failures.
    const std::map<QString, int> flags = CountFlags(s.reports);
    const bool aboutBook = !ctx.report.isEmpty() || !ctx.volumeOut.isEmpty() || ctx.numbered;
    if (!flags.empty() && !ctx.quiet && (ctx.progress || aboutBook)) {
        // Counts parts that carry any flag, so a page split into two flagged halves counts twice.
        int pages = 0;
        for (const TPageReport& r : s.reports)
            for (const TPartReport& p : r.parts)
                pages += p.flags.isEmpty() ? 0 : 1;
        CliNote(QStringLiteral("%1 %2 to look at: %3")
                    .arg(pages)
                    .arg(pages == 1 ? QStringLiteral("page") : QStringLiteral("pages"))
                    .arg(FlagSummary(flags)));
    }
    // Exit 0 only when the report was written (or not asked for), no input failed to read, no page
    // failed and none was left unreached.
    return ok && failures == 0 && s.failed == 0 && s.notReached == 0 ? 0 : 1;
}

} // namespace

// A name already taken by a command or an operation ends the program at start-up: CliFindCommand
// returns the first match, so a second entry of that name would never be found.
TCliCommandRegistrar::TCliCommandRegistrar(const char* name, const char* usage, TCliCommand command)
{
    if (CliFindCommand(QString::fromUtf8(name)) || FindOperation(QString::fromUtf8(name))) {
        std::fprintf(stderr, "korvane-cli: \"%s\" is registered twice\n", name);
        std::abort();
    }
    Commands().push_back({QString::fromUtf8(name), QString::fromUtf8(usage), std::move(command)});
}

const std::vector<TCliCommandEntry>& CliCommands()
{
    return Commands();
}

// Linear search for the first exact, case-sensitive match; null when there is none.
const TCliCommandEntry* CliFindCommand(const QString& name)
{
    for (const TCliCommandEntry& e : Commands())
        if (e.name == name)
            return &e;
    return nullptr;
}

void CliReportError(const QString& file, const QString& message)
{
    // A message of several lines still makes one line per failure.
    QString text = message;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Text still in stdio's stderr buffer goes out before this raw write, so the order of messages
    // is kept.
    std::fflush(stderr);
    std::lock_guard<std::mutex> g(g_errLock);
    // The name as its bytes, so that it can be copied back into a command.
    WriteErrLocked(EncodeFileName(file) + ": " + text.toLocal8Bit() + '\n');
}

void CliNote(const QString& text)
{
    std::fflush(stderr);
    std::lock_guard<std::mutex> g(g_errLock);
    WriteErrLocked(text.toLocal8Bit() + '\n');
}

// Prints one JSON object per page on stdout, its "file" member followed by whatever fields
// returns. A page that cannot be loaded is reported and counted with the inputs that failed to
// expand; any failure makes the result 1. Each line is flushed as soon as it is made.
int CliPrintPageLines(const QStringList& items, const char* command,
                      const std::function<QString(const TPipelinePage&)>& fields)
{
    if (items.isEmpty())
        throw EUsageError(std::string(command) + " needs at least one FILE");
    std::vector<TPageReport> failures;
    const std::vector<TRunItem> pages = ExpandInputs(items, failures);
    for (const TPageReport& f : failures)
        CliReportError(f.source, f.error);
    int failed = int(failures.size());
    for (const TRunItem& item : pages) {
        if (!CliTryFile(item.display, [&] {
                const QString line = QStringLiteral("{\"file\":") + JsonText(item.display) + fields(LoadItem(item)) +
                                     QStringLiteral("}\n");
                std::fputs(line.toUtf8().constData(), stdout);
                std::fflush(stdout);
            }))
            ++failed;
    }
    return failed ? 1 : 0;
}

// Runs work and turns any exception into one reported line under file; true only when work
// returned normally.
bool CliTryFile(const QString& file, const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        CliReportError(file, QString::fromUtf8(e.what()));
    } catch (...) {
        CliReportError(file, QStringLiteral("unknown failure"));
    }
    return false;
}

// PlanOutput is called only for the exception it throws on a refused output; its plan is
// discarded.
void CliCheckOutput(const QString& in, const QString& out, const TInputSet& inputs, const TCliContext& ctx)
{
    (void)PlanOutput(out, in, inputs, ctx.Rules());
}

void CliWriteOutput(TPipelinePage& page, const QString& in, const QString& out, const TInputSet& inputs,
                    TCliContext& ctx)
{
    const TWriteRules rules = ctx.Rules();
    // The output is planned before its kind is checked, so a refused name is reported even when
    // its extension is also wrong.
    const TOutputPlan plan = PlanOutput(out, in, inputs, rules);
    const QString kind = OutputKindOf(out);
    if (kind.isEmpty())
        throw std::runtime_error(
            QStringLiteral("cannot write %1: the output name must end in .png, .jpg, .jpeg or .bmp")
                .arg(out)
                .toStdString());
    CommitOutput(plan, rules, [&](const QString& temp) { EncodePageFile(page, kind, temp, ctx.settings); });
}

// Takes every "--rtl" out of args and sets the book flags; from "--" on, the words, "--" included,
// are kept unread.
void CliTakeAfterChainOptions(QStringList& args, TCliContext& ctx)
{
    QStringList rest;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--")) {
            rest += args.mid(i);
            break;
        }
        if (args[i] == QLatin1String("--rtl")) {
            ctx.rtl = true;
            ctx.bookOptionGiven = true;
        } else {
            rest.append(args[i]);
        }
    }
    args = rest;
}

namespace
{

// The book's options from the run's.
TBookOptions BookOptions(const TCliContext& ctx, int pages)
{
    TBookOptions o;
    o.title = ctx.title;
    o.rtl = ctx.rtl;
    o.pngFilter = ctx.pngFilter;
    o.pngLevel = ReadPngLevel(ctx.settings);
    o.expectedPages = pages;
    return o;
}

// A file is added only when it differs from the previous item's file, so the run of pages of one
// many-page file adds that file once.
TInputSet InputFiles(const std::vector<TRunItem>& items)
{
    TInputSet set;
    QString last;
    for (const TRunItem& item : items) {
        const QString file = ItemFile(item);
        if (file != last)
            set.Add(file);
        last = file;
    }
    return set;
}

// Folders are read one level deep: scans in their subfolders are not pages.
const QString kNoPages = QStringLiteral("no pages: the inputs hold no page files (the files of a folder are read, "
                                        "not those of its subfolders)");

// A run whose pages all go into one book.  volume: the volume whose pages
// are made (its items are items), or null.
int RunIntoBook(const TPipeline& steps, const std::vector<TRunItem>& items, int failures, const QString& out,
                TCliContext& ctx, TVolume* volume, const TInputSet& inputs, const QString& volumeIn = {})
{
    // Checked in order: unreadable inputs, no pages, the side outputs, then the sink can be made;
    // each refusal writes nothing and returns 1.
    if (failures > 0) {
        // A book missing a page is no book: nothing is written.
        CliReportError(out, QStringLiteral("not written: %1 of its inputs could not be read").arg(failures));
        return 1;
    }
    if (items.empty()) {
        CliReportError(out, QStringLiteral("not written: ") + kNoPages);
        return 1;
    }
    if (!CheckSideOutputs(ctx, inputs, volumeIn))
        return 1;
    std::unique_ptr<TBookSink> sink;
    if (!CliTryFile(out, [&] {
            sink =
                std::make_unique<TBookSink>(out, BookOptions(ctx, int(items.size())), inputs, ctx.Rules(), ctx.source);
        }))
        return 1;
    TBookNamer namer(out);
    TRunOptions options = CliRunOptions(ctx);
    options.source = ctx.source;
    // The first failed page ends the run: the book will not be written.
    g_stopRequested = false;
    StopOnSignals();
    options.cancel = &g_stopRequested;
    const auto report = options.pageDone;
    options.pageDone = [report](const TPageReport& r) {
        report(r);
        if (r.Failed())
            g_stopRequested = true;
    };
    TRunSummary s;
    bool saved = true;
    if (volume) {
        TVolumeRun run = RunVolume(*volume, {}, ctx.settings, namer, *sink, options);
        volume->TakeRun(run);
        saved = CliTryFile(ctx.volumeOut, [&] { volume->Save(ctx.volumeOut); });
        s = std::move(run.summary);
    } else {
        s = RunPipeline(steps, items, ctx.settings, namer, *sink, options);
    }
    // The default actions come back once the run is over, so a later signal ends the process at
    // once.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (!sink->Written()) {
        // A stop with no failed page says it was stopped; otherwise the sink's own error wins, and
        // only without one is a failed page blamed.
        const QString why = s.cancelled && s.failed == 0
                                ? QStringLiteral("not written: the run was stopped; the old file, if any, is kept")
                            : !sink->Error().isEmpty()
                                ? sink->Error()
                                : QStringLiteral("not written: a page failed; the old file, if any, is kept");
        CliReportError(out, why);
    }
    const int code = Conclude(s, items, inputs, failures, ctx);
    // The book not written or the volume file not saved makes the exit code 1 whatever Conclude
    // returned.
    return sink->Written() && saved ? code : 1;
}

} // namespace

int CliRunPipeline(const TPipeline& steps, const QStringList& fileArgs, TCliContext& ctx)
{
    const qsizetype dashO = fileArgs.indexOf(QStringLiteral("-o"));
    std::vector<TPageReport> failures;
    std::vector<TRunItem> items;
    QString single, folder;
    // With -o the output is the last argument; without it, the second of exactly two. For example
    // "a.jpg b.cbz" makes a book of a.jpg alone.
    const QString out = dashO >= 0 ? fileArgs.last() : fileArgs.size() == 2 ? fileArgs[1] : QString();
    if (!out.isEmpty() && IsBookName(out)) {
        // -o must stand second to last with at least one input before it.
        if (dashO >= 0 && (dashO == 0 || dashO != fileArgs.size() - 2))
            throw EUsageError("expected IN... -o BOOK");
        items = ExpandInputs(dashO >= 0 ? fileArgs.mid(0, dashO) : fileArgs.mid(0, 1), failures, ctx.source);
        for (const TPageReport& f : failures)
            CliReportError(f.source, f.error);
        const TInputSet inputs = InputFiles(items);
        if (ctx.volumeOut.isEmpty())
            return RunIntoBook(steps, items, int(failures.size()), out, ctx, nullptr, inputs);
        QStringList sources;
        for (const TRunItem& item : items)
            sources.append(item.source);
        TVolume volume = TVolume::Make(ctx.recipe, sources, QFileInfo(ctx.volumeOut).absolutePath());
        return RunIntoBook(steps, volume.Items(), int(failures.size()), out, ctx, &volume, inputs);
    }
    if (ctx.bookOptionGiven)
        throw EUsageError("--title, --rtl and --png-filter are a book's: give -o BOOK.cbz, .epub, .pdf or .tif");
    if (dashO < 0) {
        if (fileArgs.size() != 2)
            throw EUsageError("expected IN OUT, IN... -o OUTDIR, or IN... -o BOOK");
        const QString& in = fileArgs[0];
        if (IsFolderPath(in))
            throw EUsageError("a folder as input needs -o OUTDIR or -o BOOK");
        items = ExpandInputs({in}, failures, ctx.source);
        for (const TPageReport& f : failures)
            CliReportError(f.source, f.error);
        // Any unreadable input ends an "IN OUT" run before anything is written.
        if (!failures.empty())
            return 1;
        if (items.size() != 1) {
            CliReportError(in, QStringLiteral("holds %1 pages: write them with -o OUTDIR, or into one book with -o "
                                              "BOOK.cbz, .epub, .pdf or .tif")
                                   .arg(items.size()));
            // Exit 2, as for a usage error: the arguments, not a page, are at fault.
            return 2;
        }
        single = fileArgs[1];
    } else {
        if (dashO == 0 || dashO != fileArgs.size() - 2)
            throw EUsageError("expected IN... -o OUTDIR");
        folder = fileArgs.last();
        items = ExpandInputs(fileArgs.mid(0, dashO), failures, ctx.source);
        for (const TPageReport& f : failures)
            CliReportError(f.source, f.error);
        // With no pages but some failures the run goes on, so Conclude reports the failures and
        // returns 1.
        if (items.empty() && failures.empty()) {
            // Nothing to make is a mistake, not a finished run.
            CliReportError(fileArgs.first(), kNoPages);
            return 1;
        }
        if (!ForceFolders(folder)) {
            // errno is read at once, before later calls could change it.
            const int error = errno;
            CliReportError(folder, PathExists(folder) && !IsFolderPath(folder)
                                       ? QStringLiteral("cannot make the output folder: a file of that name is there")
                                       : QStringLiteral("cannot make the output folder: %1").arg(SystemReason(error)));
            return 1;
        }
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
    }

    // One output name has no folder to number pages in or to keep a volume beside.
    if (!single.isEmpty() && (ctx.numbered || !ctx.volumeOut.isEmpty()))
        throw EUsageError(ctx.numbered ? "--numbered needs IN... -o OUTDIR" : "--volume-out needs IN... -o OUTDIR");

    QStringList sources;
    for (const TRunItem& item : items)
        sources.append(item.source);
    const TInputSet inputs = InputFiles(items);
    TCliNamer namer(single, folder, ctx.kind);
    if (!CheckSideOutputs(ctx, inputs))
        return 1;
    TFileSink sink(ctx.settings, inputs);
    TRunOptions options = CliRunOptions(ctx);
    options.source = ctx.source;
    if (ctx.volumeOut.isEmpty()) {
        // Numbering comes from the items' order here; with a volume it comes from the volume's
        // items below.
        if (ctx.numbered)
            namer.Number(items);
        TRunSummary s = RunPipeline(steps, items, ctx.settings, namer, sink, options);
        return Conclude(s, items, inputs, int(failures.size()), ctx);
    }
    // Kept as a volume: run as one, so the analyses go into the file.
    TVolume volume = TVolume::Make(ctx.recipe, sources, QFileInfo(ctx.volumeOut).absolutePath());
    const std::vector<TRunItem> volumeItems = volume.Items();
    if (ctx.numbered)
        namer.Number(volumeItems);
    TVolumeRun run = RunVolume(volume, {}, ctx.settings, namer, sink, options);
    volume.TakeRun(run);
    const bool saved = CliTryFile(ctx.volumeOut, [&] { volume.Save(ctx.volumeOut); });
    const int code = Conclude(run.summary, volumeItems, inputs, int(failures.size()), ctx);
    return saved ? code : 1;
}

int CliRunVolume(const QString& volumePath, const QString& pages, const QStringList& fileArgs, TCliContext& ctx)
{
    // Exactly "-o" and one output: the pages come from the volume, not from the arguments.
    if (fileArgs.size() != 2 || fileArgs[0] != QLatin1String("-o"))
        throw EUsageError("--volume FILE needs -o OUTDIR or -o BOOK and no inputs (the volume names its pages)");
    const bool book = IsBookName(fileArgs[1]);
    if (book && !pages.isEmpty())
        throw EUsageError("--pages makes single pages into -o OUTDIR; a book takes every page");
    if (!book && ctx.bookOptionGiven)
        throw EUsageError("--title, --rtl and --png-filter are a book's: give -o BOOK.cbz, .epub, .pdf or .tif");
    TVolume volume;
    std::vector<int> chosen;
    try {
        // A volume that cannot be read, or a page list out of range, ends with exit 2 before
        // anything is made.
        volume = TVolume::Load(volumePath);
        if (!pages.isEmpty())
            chosen = ParsePageList(pages, int(volume.pages.size()));
    } catch (const EVolumeError& e) {
        std::fprintf(stderr, "korvane-cli: %s\n", e.what());
        return 2;
    }
    // The run's recipe becomes the volume's, so the report names the recipe the pages were made
    // with.
    ctx.recipe = volume.recipe;
    const std::vector<TRunItem> items = volume.Items();
    TInputSet inputs = InputFiles(items);
    inputs.Add(volumePath); // never an output
    if (book) {
        // Called once only to catch its error here with exit 2; the call in RunIntoBook below then
        // succeeds.
        try {
            (void)volume.Recipe();
        } catch (const EVolumeError& e) {
            std::fprintf(stderr, "korvane-cli: %s: %s\n", qPrintable(volumePath), e.what());
            return 2;
        }
        // The volume is handed on only when --volume-out asks for it to be saved; otherwise it is
        // a plain book run of its items.
        return RunIntoBook(volume.Recipe().Steps(), items, 0, fileArgs[1], ctx,
                           ctx.volumeOut.isEmpty() ? nullptr : &volume, inputs, volumePath);
    }
    QString folder = fileArgs[1];
    if (!ForceFolders(folder)) {
        const int error = errno;
        CliReportError(folder, QStringLiteral("cannot make the output folder: %1").arg(SystemReason(error)));
        return 1;
    }
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    if (!CheckSideOutputs(ctx, inputs, volumePath))
        return 1;
    // Always numbered by the page's place in the volume, so a page made
    // alone gets the name a run of all gives it.
    TCliNamer namer(QString(), folder, ctx.kind);
    namer.Number(items);
    TFileSink sink(ctx.settings, inputs);
    TVolumeRun run;
    TRunOptions options = CliRunOptions(ctx);
    options.source = ctx.source;
    // A volume error met while running also exits 2, with the volume's path in front of the
    // message.
    try {
        run = RunVolume(volume, chosen, ctx.settings, namer, sink, options);
    } catch (const EVolumeError& e) {
        std::fprintf(stderr, "korvane-cli: %s: %s\n", qPrintable(volumePath), e.what());
        return 2;
    }
    bool saved = true;
    if (!ctx.volumeOut.isEmpty()) {
        volume.TakeRun(run);
        saved = CliTryFile(ctx.volumeOut, [&] { volume.Save(ctx.volumeOut); });
    }
    const int code = Conclude(run.summary, items, inputs, 0, ctx);
    return saved ? code : 1;
}

// Splits the words at each "+" into recipe lines: "crop x + gray" gives two lines. A trailing "+"
// adds no empty line, but "+ +" joins an empty word list.
QStringList CliChainLines(const QStringList& chainWords)
{
    QStringList lines, words;
    for (const QString& w : chainWords) {
        if (w == QLatin1String("+")) {
            lines.append(JoinRecipeLine(words));
            words.clear();
        } else {
            words.append(w);
        }
    }
    if (!words.isEmpty())
        lines.append(JoinRecipeLine(words));
    return lines;
}
