#include "cli/CliCommand.h"

#include "settings/StartupSettings.h"
#include "image/ImageFiles.h"
#include "platform/Folders.h"
#include "platform/TextCompare.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <set>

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

// Loads, runs the operations, writes; a failure is reported with the input's name.
bool ProcessOne(const std::vector<TCliPageOp>& ops, const QString& in, const QString& out, TCliContext& ctx)
{
    try {
        TCliPage page = CliLoadPage(in);
        for (const TCliPageOp& op : ops)
            op(page, ctx);
        CliSavePage(page, out, ctx);
        return true;
    } catch (const std::exception& e) {
        CliReportError(in, QString::fromUtf8(e.what()));
    } catch (...) {
        CliReportError(in, QStringLiteral("unknown failure"));
    }
    return false;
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
    std::fprintf(stderr, "%s: %s\n", file.toLocal8Bit().constData(), message.toLocal8Bit().constData());
    std::fflush(stderr);
}

QStringList CliExpandInputs(const QStringList& items, int& failures)
{
    QStringList files;
    for (const QString& item : items) {
        const QFileInfo info(item);
        if (info.isFile()) {
            files.append(item);
        } else if (info.isDir()) {
            QStringList names;
            const QDir dir(item);
            for (const QString& name : dir.entryList(QDir::Files | QDir::Readable))
                if (HasImageExtension(name))
                    names.append(name);
            SortTextNoCase(names);
            for (const QString& name : names)
                files.append(dir.filePath(name));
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
        if (QFileInfo(in).isDir())
            throw ECliUsage("a folder as input needs -o OUTDIR");
        if (!QFileInfo(in).isFile()) {
            CliReportError(in, QStringLiteral("no such file"));
            return 1;
        }
        return ProcessOne(ops, in, fileArgs[1], ctx) ? 0 : 1;
    }

    if (dashO == 0 || dashO != fileArgs.size() - 2)
        throw ECliUsage("expected IN... -o OUTDIR");
    const QString outDir = fileArgs.last();
    const QStringList inputs = CliExpandInputs(fileArgs.mid(0, dashO), failures);
    if (!ForceFolders(outDir)) {
        CliReportError(outDir, QStringLiteral("cannot make the output folder"));
        return 1;
    }
    // Two inputs of the same name from different folders would write the
    // same output: the later one is refused instead of replacing the first.
    std::set<QString> written;
    for (const QString& in : inputs) {
        const QString out = QDir(outDir).filePath(QFileInfo(in).fileName());
        const QString key = QFileInfo(out).absoluteFilePath();
        if (!written.insert(key).second) {
            CliReportError(in, QStringLiteral("another input already wrote %1").arg(out));
            ++failures;
            continue;
        }
        if (!ProcessOne(ops, in, out, ctx))
            ++failures;
    }
    return failures ? 1 : 0;
}

int CliTakeInt(QStringList& args, const char* what)
{
    if (args.isEmpty())
        throw ECliUsage(std::string("missing ") + what);
    bool ok = false;
    const int v = args.first().toInt(&ok, 10);
    if (!ok)
        throw ECliUsage(std::string("expected ") + what + ", got \"" + args.first().toStdString() + "\"");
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
    const QFileInfo info(path);
    if (!info.isFile())
        Fail(QStringLiteral("no such file"));
    const QString ext = info.suffix().toLower();
    const bool named = ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") || ext == QLatin1String("png");
    if (!named && !IsSupportedBmp(path))
        Fail(QStringLiteral("unsupported file format (not JPEG or PNG by its name, nor a 4-, 8- or 24-bit BMP)"));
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
