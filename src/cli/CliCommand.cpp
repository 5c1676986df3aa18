#include "cli/CliCommand.h"

#include "ops/SplitGlue.h"
#include "pipeline/Run.h"
#include "platform/FileNames.h"
#include "platform/Folders.h"

#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace
{

std::vector<TCliCommandEntry>& Commands()
{
    // Built on first use: registrars run during static initialisation.
    static std::vector<TCliCommandEntry> entries;
    return entries;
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

QString WithSuffix(const QString& path, const QString& suffix)
{
    QString out = path;
    for (QChar c : suffix)
        out = SplitPartName(out, c);
    return out;
}

// "IN OUT": one output name; "IN... -o OUTDIR": each input's file name in
// the folder, with the extension --kind names.
class TCliNamer : public TOutputNamer
{
public:
    TCliNamer(QString single, QString folder, QString kind)
        : single_(std::move(single)), folder_(std::move(folder)), kind_(std::move(kind))
    {
    }
    QString Name(const TRunItem& item, const QString& suffix) const
    {
        if (!single_.isEmpty())
            return WithSuffix(single_, suffix);
        const qsizetype slash = item.source.lastIndexOf(QLatin1Char('/'));
        QString name = item.source.mid(slash + 1);
        if (!kind_.isEmpty())
            name = QFileInfo(name).completeBaseName() + QLatin1Char('.') + kind_;
        return WithSuffix(folder_ + name, suffix);
    }
    QString ReserveKey(const TRunItem& item, const QString& suffix) const override
    {
        return AbsolutePath(Name(item, suffix));
    }
    QString Target(const TRunItem& item, const TPipelinePage*, const QString& suffix, TWriteRules&) override
    {
        return Name(item, suffix);
    }

private:
    QString single_, folder_, kind_;
};

} // namespace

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
                const QString line = QStringLiteral("{\"file\":") + CliJsonString(item.display) +
                                     fields(LoadPage(item.source)) + QStringLiteral("}\n");
                std::fputs(line.toUtf8().constData(), stdout);
                std::fflush(stdout);
            }))
            ++failed;
    }
    return failed ? 1 : 0;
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

void CliCheckOutput(const QString& in, const QString& out, const TInputSet& inputs, const TCliContext& ctx)
{
    (void)PlanOutput(out, in, inputs, ctx.Rules());
}

void CliWriteOutput(TPipelinePage& page, const QString& in, const QString& out, const TInputSet& inputs,
                    TCliContext& ctx)
{
    const TWriteRules rules = ctx.Rules();
    const TOutputPlan plan = PlanOutput(out, in, inputs, rules);
    const QString kind = OutputKindOf(out);
    if (kind.isEmpty())
        throw std::runtime_error(
            QStringLiteral("cannot write %1: the output name must end in .png, .jpg, .jpeg or .bmp")
                .arg(out)
                .toStdString());
    CommitOutput(plan, rules, [&](const QString& temp) { EncodePageFile(page, kind, temp, ctx.settings); });
}

int CliRunPipeline(const TPipeline& steps, const QStringList& fileArgs, TCliContext& ctx)
{
    const qsizetype dashO = fileArgs.indexOf(QStringLiteral("-o"));
    std::vector<TPageReport> failures;
    std::vector<TRunItem> items;
    QString single, folder;
    if (dashO < 0) {
        if (fileArgs.size() != 2)
            throw EUsageError("expected IN OUT, or IN... -o OUTDIR");
        const QString& in = fileArgs[0];
        if (IsFolderPath(in))
            throw EUsageError("a folder as input needs -o OUTDIR");
        if (!IsFilePath(in)) {
            CliReportError(in, PathExists(in) ? QStringLiteral("not a regular file") : QStringLiteral("no such file"));
            return 1;
        }
        items.push_back({in, in, {}});
        single = fileArgs[1];
    } else {
        if (dashO == 0 || dashO != fileArgs.size() - 2)
            throw EUsageError("expected IN... -o OUTDIR");
        folder = fileArgs.last();
        items = ExpandInputs(fileArgs.mid(0, dashO), failures);
        for (const TPageReport& f : failures)
            CliReportError(f.source, f.error);
        if (!ForceFolders(folder)) {
            const int error = errno;
            CliReportError(folder, PathExists(folder) && !IsFolderPath(folder)
                                       ? QStringLiteral("cannot make the output folder: a file of that name is there")
                                       : QStringLiteral("cannot make the output folder: %1").arg(SystemReason(error)));
            return 1;
        }
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
    }

    QStringList sources;
    for (const TRunItem& item : items)
        sources.append(item.source);
    TCliNamer namer(single, folder, ctx.kind);
    TFileSink sink(ctx.settings, TInputSet(sources));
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
        options.progress = [](int done, int total, int failed, double seconds) {
            if (done >= total)
                return;
            const double rate = seconds > 0 ? done / seconds : 0;
            QString line = QStringLiteral("%1/%2 pages").arg(done).arg(total);
            if (done > 0)
                line +=
                    QStringLiteral(", %1 pages/s, %2 left").arg(rate, 0, 'f', 2).arg(Duration((total - done) / rate));
            if (failed > 0)
                line += QStringLiteral(", %1 failed").arg(failed);
            std::lock_guard<std::mutex> e(g_errLock);
            WriteAll(2, "\r\x1b[K" + line.toLocal8Bit());
            g_progressShown = true;
        };
    const TRunSummary s = RunPipeline(steps, items, ctx.settings, namer, sink, options);
    if (ctx.progress && !items.empty()) {
        const QString summary = QStringLiteral("%1 pages: %2 done, %3 failed, %4 s, %5 pages/s\n")
                                    .arg(s.items)
                                    .arg(s.done)
                                    .arg(s.failed)
                                    .arg(s.seconds, 0, 'f', 1)
                                    .arg(s.seconds > 0 ? s.items / s.seconds : 0.0, 0, 'f', 2);
        std::lock_guard<std::mutex> e(g_errLock);
        WriteErrLocked(summary.toLocal8Bit());
    }
    return failures.empty() && s.failed == 0 && s.notReached == 0 ? 0 : 1;
}
