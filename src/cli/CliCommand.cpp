#include "cli/CliCommand.h"

#include "image/ImageFiles.h"
#include "ops/ParallelRows.h"
#include "ops/Random.h"
#include "ops/SplitGlue.h"
#include "platform/FileNames.h"
#include "platform/Folders.h"
#include "platform/TextCompare.h"
#include "settings/StartupSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace
{

std::vector<TCliEntry>& Registry()
{
    // Built on first use: registrars in other files run during static
    // initialisation, in an order nobody controls.
    static std::vector<TCliEntry> entries;
    return entries;
}

void Register(TCliEntry entry)
{
    if (CliFind(entry.name)) {
        std::fprintf(stderr, "korvane-cli: \"%s\" is registered twice\n", qPrintable(entry.name));
        std::abort();
    }
    Registry().push_back(std::move(entry));
}

bool HasImageExtension(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    return ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") || ext == QLatin1String("png") ||
           ext == QLatin1String("bmp");
}

[[noreturn]] void Fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// stderr is shared by the jobs and the progress line: every write is one
// whole line under this lock, and a shown progress line is wiped first.
std::mutex g_errLock;
bool g_progressShown = false;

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

void WriteErrLocked(QByteArray text)
{
    if (g_progressShown) {
        text.prepend("\r\x1b[K");
        g_progressShown = false;
    }
    WriteAll(2, text);
}

// The checks CliLoadPage makes before reading a file.
void CheckInputFile(const QString& path)
{
    const QFileInfo info(path); // for the suffix only: the name may hold raw bytes
    if (!IsFilePath(path))
        Fail(QStringLiteral("no such file"));
    const QString ext = info.suffix().toLower();
    const bool named = ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") || ext == QLatin1String("png");
    if (!named && !IsSupportedBmp(path))
        Fail(QStringLiteral("unsupported file format (not JPEG or PNG by its name, nor a 4-, 8- or 24-bit BMP)"));
}

// Runs ops[from..] on the page and writes it (and any pages an operation
// split off) under out, each part named with its suffix; a part's name is
// checked against the run's inputs as the output itself was.
void RunAndSave(TCliPage page, const std::vector<TCliPageOp>& ops, std::size_t from, const QString& in,
                const QString& out, const TCliInputs& inputs, TCliContext& ctx)
{
    for (std::size_t k = from; k < ops.size(); ++k) {
        ops[k](page, ctx);
        if (!page.next.empty()) {
            std::vector<TCliPage> parts = std::exchange(page.next, {});
            parts.insert(parts.begin(), std::move(page));
            for (TCliPage& part : parts) {
                const QString name = part.partSuffix.isNull() ? out : SplitPartName(out, part.partSuffix);
                part.partSuffix = QChar();
                CliCheckOutput(in, name, inputs, ctx);
                RunAndSave(std::move(part), ops, k + 1, in, name, inputs, ctx);
            }
            return;
        }
    }
    CliWriteOutput(page, in, out, ctx);
}

// Loads, runs the operations, writes; a failure is reported with the input's name.
bool ProcessOne(const std::vector<TCliPageOp>& ops, const QString& in, const QString& out, const TCliInputs& inputs,
                TCliContext& ctx)
{
    // Each page draws from a generator of its own that starts at seed 0.
    TRandomStream stream(0);
    return CliTryFile(in, [&] {
        CliCheckOutput(in, out, inputs, ctx);
        if (ops.empty() && !ctx.inPlace && QFileInfo(out).suffix().toLower() == QLatin1String("png")) {
            // Nothing to do between reading and writing: the writer starts
            // on the first rows while the rest are still being decoded.
            CheckInputFile(in);
            TVelDIB page;
            ReadPageWritePng(in, page, out, ReadPngLevel(ctx.settings));
            return;
        }
        RunAndSave(CliLoadPage(in), ops, 0, in, out, inputs, ctx);
    });
}

// Device and inode of an existing file.
bool FileId(const QString& path, std::pair<unsigned long long, unsigned long long>& id)
{
    struct stat st;
    if (::stat(EncodeFileName(path).constData(), &st) != 0)
        return false;
    id = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    return true;
}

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

struct TItem {
    QString in, out;
};

// Runs the items on up to ctx.jobs threads; returns the number that failed.
int RunItems(const std::vector<TCliPageOp>& ops, const std::vector<TItem>& items, const TCliInputs& inputs,
             TCliContext& ctx)
{
    const int n = int(items.size());
    if (n == 0)
        return 0;
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int jobs = std::clamp(ctx.jobs > 0 ? ctx.jobs : cores, 1, n);
    // The operations split their rows over OpsThreadCount() threads; with
    // several jobs each takes its share of the cores, so the machine is busy
    // but not oversubscribed.
    const int before = OpsThreadCount();
    SetOpsThreadCount(ctx.threads > 0 ? ctx.threads : std::max(1, cores / jobs));

    std::atomic<int> next{0}, done{0}, failed{0};
    std::mutex lock;
    std::condition_variable finished;
    int running = jobs;
    auto work = [&] {
        for (int i; (i = next.fetch_add(1)) < n;) {
            if (!ProcessOne(ops, items[std::size_t(i)].in, items[std::size_t(i)].out, inputs, ctx))
                ++failed;
            ++done;
        }
        std::lock_guard<std::mutex> g(lock);
        if (--running == 0)
            finished.notify_all();
    };
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<std::thread> pool;
    for (int k = 0; k < jobs; ++k)
        pool.emplace_back(work);
    {
        std::unique_lock<std::mutex> g(lock);
        while (running > 0) {
            finished.wait_for(g, std::chrono::milliseconds(250));
            if (!ctx.progress || running == 0)
                continue;
            const int d = done.load();
            const double t = elapsed();
            const double rate = t > 0 ? d / t : 0;
            QString line = QStringLiteral("%1/%2 pages").arg(d).arg(n);
            if (d > 0)
                line += QStringLiteral(", %1 pages/s, %2 left").arg(rate, 0, 'f', 2).arg(Duration((n - d) / rate));
            if (failed.load() > 0)
                line += QStringLiteral(", %1 failed").arg(failed.load());
            std::lock_guard<std::mutex> e(g_errLock);
            WriteAll(2, "\r\x1b[K" + line.toLocal8Bit());
            g_progressShown = true;
        }
    }
    for (std::thread& t : pool)
        t.join();
    SetOpsThreadCount(before);
    if (ctx.progress) {
        const double t = elapsed();
        const QString summary = QStringLiteral("%1 pages: %2 done, %3 failed, %4 s, %5 pages/s\n")
                                    .arg(n)
                                    .arg(n - failed.load())
                                    .arg(failed.load())
                                    .arg(t, 0, 'f', 1)
                                    .arg(t > 0 ? n / t : 0.0, 0, 'f', 2);
        std::lock_guard<std::mutex> e(g_errLock);
        WriteErrLocked(summary.toLocal8Bit());
    }
    return failed.load();
}

} // namespace

TCliRegistrar::TCliRegistrar(const char* name, const char* usage, TCliPageOpParser parser)
{
    Register({QString::fromUtf8(name), QString::fromUtf8(usage), std::move(parser), {}});
}

TCliRegistrar::TCliRegistrar(const char* name, const char* usage, TCliCommand command)
{
    Register({QString::fromUtf8(name), QString::fromUtf8(usage), {}, std::move(command)});
}

const std::vector<TCliEntry>& CliRegistry()
{
    return Registry();
}

const TCliEntry* CliFind(const QString& name)
{
    for (const TCliEntry& e : Registry())
        if (e.name == name)
            return &e;
    return nullptr;
}

void CliReportError(const QString& file, const QString& message)
{
    // A message of several lines still makes one line per failure.
    QString text = message;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fflush(stderr);
    std::lock_guard<std::mutex> g(g_errLock);
    // The name as its bytes, so that it can be copied back into a command.
    WriteErrLocked(EncodeFileName(file) + ": " + text.toLocal8Bit() + '\n');
}

QString CliJsonString(const QString& s)
{
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + QString(c);
        else if (c.unicode() < 0x20)
            out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

int CliPrintPageLines(const QStringList& items, const char* command,
                      const std::function<QString(const TCliPage&)>& fields)
{
    if (items.isEmpty())
        throw ECliUsage(std::string(command) + " needs at least one FILE");
    int failures = 0;
    for (const QString& path : CliExpandInputs(items, failures)) {
        if (!CliTryFile(path, [&] {
                const QString line = QStringLiteral("{\"file\":") + CliJsonString(path) + fields(CliLoadPage(path)) +
                                     QStringLiteral("}\n");
                std::fputs(line.toUtf8().constData(), stdout);
                std::fflush(stdout);
            }))
            ++failures;
    }
    return failures ? 1 : 0;
}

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

TCliInputs::TCliInputs(const QStringList& paths)
{
    for (const QString& p : paths) {
        std::pair<unsigned long long, unsigned long long> id;
        if (FileId(p, id))
            ids_.push_back(id);
    }
}

bool TCliInputs::Contains(const QString& path) const
{
    std::pair<unsigned long long, unsigned long long> id;
    return FileId(path, id) && std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

void CliCheckOutput(const QString& in, const QString& out, const TCliInputs& inputs, const TCliContext& ctx)
{
    if (SameFile(in, out)) {
        if (!ctx.inPlace)
            Fail(QStringLiteral("the output %1 is this input itself; name another output, or give --in-place to "
                                "replace it and keep the old file as %1.bak")
                     .arg(out));
    } else if (inputs.Contains(out)) {
        Fail(QStringLiteral("the output %1 is another input of this run, which it would replace before it is read; "
                            "name another output")
                 .arg(out));
    }
}

void CliWriteOutput(TCliPage& page, const QString& in, const QString& out, TCliContext& ctx)
{
    if (SameFile(in, out)) {
        // The old file gets a second name before the new one replaces it, so
        // the input exists under one of its names at every moment.
        const QString bak = out + QStringLiteral(".bak");
        if (QFileInfo::exists(bak) || QFileInfo(bak).isSymLink())
            Fail(QStringLiteral("%1 exists already; it is kept, and %2 is not replaced").arg(bak, out));
        const QByteArray from = QFile::encodeName(out), to = QFile::encodeName(bak);
        if (::link(from.constData(), to.constData()) != 0) {
            QFile source(out); // a file system without hard links: a copy
            if (!source.copy(bak))
                Fail(
                    QStringLiteral("cannot keep %1 as %2: %3; %1 is not replaced").arg(out, bak, source.errorString()));
        }
    }
    CliSavePage(page, out, ctx);
}

QStringList CliExpandInputs(const QStringList& items, int& failures)
{
    QStringList files;
    // Names are taken as bytes: files whose names are not valid UTF-8 are
    // inputs like any other.
    for (const QString& item : items) {
        if (IsFilePath(item)) {
            files.append(item);
        } else if (IsFolderPath(item)) {
            QStringList names;
            for (const QString& name : ListFolderFiles(item))
                if (HasImageExtension(name))
                    names.append(name);
            SortTextNoCase(names);
            const QString folder = item.endsWith(QLatin1Char('/')) ? item : item + QLatin1Char('/');
            for (const QString& name : names)
                files.append(folder + name);
        } else {
            CliReportError(item, QStringLiteral("no such file or folder"));
            ++failures;
        }
    }
    return files;
}

int CliRunPipeline(const std::vector<TCliPageOp>& ops, const QStringList& fileArgs, TCliContext& ctx)
{
    int failures = 0;
    const qsizetype dashO = fileArgs.indexOf(QStringLiteral("-o"));
    if (dashO < 0) {
        if (fileArgs.size() != 2)
            throw ECliUsage("expected IN OUT, or IN... -o OUTDIR");
        const QString& in = fileArgs[0];
        if (IsFolderPath(in))
            throw ECliUsage("a folder as input needs -o OUTDIR");
        if (!IsFilePath(in)) {
            CliReportError(in, QStringLiteral("no such file"));
            return 1;
        }
        return ProcessOne(ops, in, fileArgs[1], TCliInputs({in}), ctx) ? 0 : 1;
    }

    if (dashO == 0 || dashO != fileArgs.size() - 2)
        throw ECliUsage("expected IN... -o OUTDIR");
    const QString outDir = fileArgs.last();
    const QStringList inputs = CliExpandInputs(fileArgs.mid(0, dashO), failures);
    const TCliInputs inputIds(inputs);
    if (!ForceFolders(outDir)) {
        CliReportError(outDir, QStringLiteral("cannot make the output folder"));
        return 1;
    }
    // Two inputs of the same name from different folders would write the
    // same output: the later one is refused instead of replacing the first.
    std::set<QString> written;
    std::vector<TItem> items;
    for (const QString& in : inputs) {
        QString name = QFileInfo(in).fileName();
        if (!ctx.kind.isEmpty())
            name = QFileInfo(in).completeBaseName() + QLatin1Char('.') + ctx.kind;
        const QString out = QDir(outDir).filePath(name);
        const QString key = QFileInfo(out).absoluteFilePath();
        if (!written.insert(key).second) {
            CliReportError(in, QStringLiteral("another input already wrote %1").arg(out));
            ++failures;
            continue;
        }
        items.push_back({in, out});
    }
    failures += RunItems(ops, items, inputIds, ctx);
    return failures ? 1 : 0;
}

int CliTakeInt(QStringList& args, const char* what)
{
    if (args.isEmpty())
        throw ECliUsage(std::string("missing ") + what);
    bool ok = false;
    const int v = args.first().toInt(&ok, 10);
    if (!ok || v < -kCliMaxNumber || v > kCliMaxNumber)
        throw ECliUsage(std::string("expected ") + what + ", a whole number from " + std::to_string(-kCliMaxNumber) +
                        " to " + std::to_string(kCliMaxNumber) + ", got \"" + args.first().toStdString() + "\"");
    args.removeFirst();
    return v;
}

QString CliTakeWord(QStringList& args, const char* what)
{
    if (args.isEmpty() || args.first().isEmpty() || args.first() == QLatin1String("+") ||
        args.first() == QLatin1String("-o"))
        throw ECliUsage(std::string("missing ") + what);
    return args.takeFirst();
}

bool CliNextIsInt(const QStringList& args)
{
    if (args.isEmpty())
        return false;
    bool ok = false;
    args.first().toInt(&ok, 10);
    return ok;
}

TColor CliParseColour(const QString& text)
{
    const QString t = text.toLower();
    if (t == QLatin1String("white"))
        return clWhite;
    if (t == QLatin1String("black"))
        return clBlack;
    const QString hex = t.startsWith(QLatin1Char('#')) ? t.mid(1) : t;
    bool ok = hex.size() == 6;
    for (QChar c : hex)
        ok = ok &&
             ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')));
    if (!ok)
        throw ECliUsage("bad colour \"" + text.toStdString() + "\": use white, black or RRGGBB");
    const uint v = hex.toUInt(nullptr, 16);
    return RGBColor(int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF));
}

TCliPage CliLoadPage(const QString& path)
{
    CheckInputFile(path);
    TCliPage p;
    ReadPageFile(path, p.page);
    const TPageClass c = ClassifyPage(p.page);
    p.ColourPage = c.ColourPage;
    p.BitsNeeded = c.BitsNeeded;
    p.sourcePath = path;
    return p;
}

void CliSavePage(TCliPage& page, const QString& path, TCliContext& ctx)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("png") && page.Gray4Png && IsGray16Page(page.page))
        WritePngGray4File(page.page, path, ReadPngLevel(ctx.settings));
    else if (ext == QLatin1String("png"))
        WritePngFile(page.page, path, ReadPngLevel(ctx.settings), !page.ColourPage);
    else if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        WriteJpegFile(page.page, path, ReadJpegQuality(ctx.settings), !page.ColourPage);
    else if (ext == QLatin1String("bmp"))
        WriteBmpFile(page.page, path, page.BitsNeeded);
    else
        Fail(QStringLiteral("cannot write %1: the output name must end in .png, .jpg, .jpeg or .bmp").arg(path));
}
