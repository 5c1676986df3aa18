// korvane-cli's entry point: the options (anywhere before "--"), then a chain
// of page operations, a recipe, or one whole command (see CliCommand.h).
#include "cli/CliCommand.h"
#include "cli/CliHelp.h"

#include "ops/EReader.h"
#include "pipeline/Recipe.h"
#include "platform/FileNames.h"
#include "settings/AppPaths.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace
{

// Usage errors return status 2, apart from the status 1 that file failures return.
int UsageError(const QString& message)
{
    std::fprintf(stderr, "korvane-cli: %s\n(korvane-cli --help lists the commands)\n", qPrintable(message));
    return 2;
}

void PrintEReaderProfiles()
{
    // Each profile prints as a padded key, width x height and the display name, one line each.
    for (const TEReaderProfile& p : EReaderProfiles())
        std::printf("%-24s %5d x %-5d %s\n", p.key, p.width, p.height, p.name);
    std::fflush(stdout);
}

struct TOptions {
    QString iniPath, recipePath, kind, report, volume, volumeOut, pages, title;
    // The defaults come from default-built TSourceOptions and TPngFilter, so the option parser and
    // the pipeline agree on them.
    double dpi = TSourceOptions{}.pdfDpi;
    TPngFilter pngFilter = TPngFilter::Adaptive;
    // Set only by --title and --png-filter.
    bool bookOptionGiven = false;
    bool numbered = false;
    int jobs = 0, threads = 0;
    bool quiet = false, inPlace = false, overwrite = false, help = false, version = false, manual = false;
    std::int64_t maxPixels = TPageLimits{}.maxPixels;
    QList<QPair<QString, QString>> overrides;
};

// Takes the program's options out of args, wherever they stand before "--"
// (which is dropped); the operations' own options ("--method", ...) stay
// for their parsers.  Returns an error message, empty when all is well.
QString TakeOptions(QStringList& args, TOptions& o)
{
    // Words that are not this program's options collect here in order and replace args at the end.
    QStringList rest;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& word = args[i];
        // "--" stops option scanning; every word after it is kept even if it starts with "--".
        if (word == QLatin1String("--")) {
            rest += args.mid(i + 1);
            break;
        }
        // Only words that start with "--" are looked up; unknown ones and options marked
        // afterChain stay in the list for the operations' parsers and CliTakeAfterChainOptions.
        const TCliOption* opt =
            word.startsWith(QLatin1String("--")) ? CliFindOption(word.toUtf8().constData()) : nullptr;
        if (!opt || opt->afterChain) {
            rest.append(word);
            continue;
        }
        QString value;
        // An option that takes a value consumes the next word, whatever it looks like; a value
        // option given as the last word is an error.
        if (opt->value) {
            if (i + 1 >= args.size())
                return QStringLiteral("%1 needs a value").arg(word);
            value = args[++i];
        }
        if (word == QLatin1String("--help"))
            o.help = true;
        else if (word == QLatin1String("--version"))
            o.version = true;
        else if (word == QLatin1String("--manual"))
            o.manual = true;
        else if (word == QLatin1String("--in-place"))
            o.inPlace = true;
        else if (word == QLatin1String("--overwrite"))
            o.overwrite = true;
        else if (word == QLatin1String("--quiet"))
            o.quiet = true;
        else if (word == QLatin1String("--ini"))
            o.iniPath = value;
        else if (word == QLatin1String("--recipe"))
            o.recipePath = value;
        else if (word == QLatin1String("--report"))
            o.report = value;
        else if (word == QLatin1String("--volume"))
            o.volume = value;
        else if (word == QLatin1String("--volume-out"))
            o.volumeOut = value;
        else if (word == QLatin1String("--pages"))
            o.pages = value;
        else if (word == QLatin1String("--numbered"))
            o.numbered = true;
        else if (word == QLatin1String("--title")) {
            o.title = value;
            o.bookOptionGiven = true;
        } else if (word == QLatin1String("--png-filter")) {
            if (value != QLatin1String("none") && value != QLatin1String("adaptive"))
                return QStringLiteral("--png-filter must be none or adaptive, got %1").arg(QuoteUserText(value));
            o.pngFilter = value == QLatin1String("none") ? TPngFilter::None : TPngFilter::Adaptive;
            o.bookOptionGiven = true;
        } else if (word == QLatin1String("--dpi")) {
            bool ok = false;
            const double d = value.toDouble(&ok);
            // The condition is written as a negated range so that a NaN, which fails both
            // comparisons, is refused too.
            if (!ok || !(d >= 10 && d <= 2400))
                return QStringLiteral("--dpi needs a number from 10 to 2400, got %1").arg(QuoteUserText(value));
            o.dpi = d;
        } else if (word == QLatin1String("--kind")) {
            // Lowercasing accepts "PNG" or "Jpg"; the stored kind is always lowercase.
            o.kind = value.toLower();
            if (o.kind != QLatin1String("png") && o.kind != QLatin1String("jpg") && o.kind != QLatin1String("bmp"))
                return QStringLiteral("--kind must be png, jpg or bmp, got %1").arg(QuoteUserText(value));
        } else if (word == QLatin1String("--jobs") || word == QLatin1String("--threads")) {
            bool ok = false;
            const int n = value.toInt(&ok);
            if (!ok || n < 1 || n > 1024)
                return QStringLiteral("%1 needs a whole number from 1 to 1024, got %2").arg(word, QuoteUserText(value));
            (word == QLatin1String("--jobs") ? o.jobs : o.threads) = n;
        } else if (word == QLatin1String("--max-pixels")) {
            bool ok = false;
            const qlonglong n = value.toLongLong(&ok);
            if (!ok || n < 1)
                return QStringLiteral("--max-pixels needs a whole number of 1 or more, got %1")
                    .arg(QuoteUserText(value));
            o.maxPixels = n;
        } else { // --set
            // eq is -1 when there is no '=' and 0 when the key is empty; both are refused. Later
            // '=' signs stay in the value, so "A=b=c" sets A to "b=c".
            const qsizetype eq = value.indexOf(QLatin1Char('='));
            if (eq <= 0)
                return QStringLiteral("--set needs KEY=VALUE, got %1").arg(QuoteUserText(value));
            o.overrides.append({value.left(eq), value.mid(eq + 1)});
        }
    }
    args = rest;
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    // stderr carries one line per failed file; Qt's own notes (fonts, runtime
    // folders) would drown them.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "korvane-cli: %s\n", qPrintable(msg));
    });
    // The tool never shows a window, but text placement needs the font system:
    // run a GUI application on the offscreen platform unless told otherwise.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The application is built after QT_QPA_PLATFORM is set, so the offscreen platform takes
    // effect; a value already in the environment is kept.
    QGuiApplication app(argc, argv);
    // The arguments as their bytes (QGuiApplication has taken its own options
    // out of argv): a file name that is not valid UTF-8 still names its file.
    QStringList args;
    // argv[0] is skipped, and each word is decoded from its bytes as a file name.
    for (int i = 1; i < argc; ++i)
        args.append(DecodeFileName(QByteArray(argv[i])));

    TOptions o;
    // An option error returns status 2 before any settings file is read.
    if (const QString error = TakeOptions(args, o); !error.isEmpty())
        return UsageError(error);
    // --help wins over --manual, and --manual wins over --version, when more than one is given.
    if (o.help) {
        CliPrintHelp(stdout);
        return 0;
    }
    if (o.manual) {
        CliPrintManual(stdout, QStringLiteral(KORVANE_VERSION));
        return 0;
    }
    if (o.version) {
        std::printf("korvane-cli %s\n", KORVANE_VERSION);
        return 0;
    }
    if (!o.volume.isEmpty() && !o.recipePath.isEmpty())
        return UsageError(QStringLiteral("--volume and --recipe cannot go together: the volume holds its recipe"));
    if (!o.pages.isEmpty() && o.volume.isEmpty())
        return UsageError(QStringLiteral("--pages needs --volume FILE"));
    // With no recipe and no volume, an empty command line prints help to stderr with status 2,
    // while a lone "-h" first word prints it to stdout with status 0.
    if (o.recipePath.isEmpty() && o.volume.isEmpty() && (args.isEmpty() || args.first() == QLatin1String("-h"))) {
        CliPrintHelp(args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }
    // Listing the e-reader profiles is a question, answered here and never
    // a step of a chain or a recipe.
    if (o.recipePath.isEmpty() && args == QStringList{QStringLiteral("ereader"), QStringLiteral("--list")}) {
        PrintEReaderProfiles();
        return 0;
    }

    // --ini replaces the usual settings path for reading.
    TSettingsFile settings(o.iniPath.isEmpty() ? SettingsPathForReading() : o.iniPath);
    // The settings do not change during a run: one reading serves it all.
    const TSettingsFile::TUse use(settings);
    // A settings problem is reported but does not stop the run.
    if (const QString problem = settings.ProblemMessage(); !problem.isEmpty())
        std::fprintf(stderr, "korvane-cli: %s\n", qPrintable(problem));
    // Defaults fill empty keys first, and the --set overrides are applied afterwards, so an
    // override always wins over both the file and the defaults.
    settings.UseDefaultsForEmptyKeys();
    for (const auto& [key, value] : o.overrides)
        settings.SetOverride(key, value);
    // Aggregate initialisation fills fields in declaration order, so these positions must match
    // TCliContext; progress is shown only when not quiet and stderr is a terminal.
    TCliContext ctx{settings,
                    o.jobs,
                    o.threads,
                    !o.quiet && isatty(2),
                    o.quiet,
                    o.kind,
                    o.inPlace,
                    o.overwrite,
                    {},
                    o.report,
                    o.volumeOut,
                    o.numbered,
                    {},
                    {},
                    {},
                    false,
                    TPngFilter::Adaptive,
                    false};
    // The same pixel limit is given to page handling and to reading the sources.
    ctx.limits.maxPixels = o.maxPixels;
    ctx.source.maxPixels = o.maxPixels;
    ctx.source.pdfDpi = o.dpi;
    ctx.title = o.title;
    ctx.pngFilter = o.pngFilter;
    ctx.bookOptionGiven = o.bookOptionGiven;

    // In a volume run, the after-chain options are taken first; any "--" word still left is an
    // unknown option.
    if (!o.volume.isEmpty()) {
        try {
            CliTakeAfterChainOptions(args, ctx);
            for (const QString& a : args)
                if (a.startsWith(QLatin1String("--")))
                    throw EUsageError("unknown option " + QuoteUserTextUtf8(a));
            return CliRunVolume(o.volume, o.pages, args, ctx);
        } catch (const EUsageError& e) {
            return UsageError(QString::fromUtf8(e.what()));
        }
    }

    if (!o.recipePath.isEmpty()) {
        // The whole recipe is read and checked before any page is touched.
        TRecipe recipe;
        try {
            TRecipeOptions ro;
            // The recipe loader is told which names are whole commands, so it can tell them apart
            // from page operations.
            ro.isCommand = [](const QString& name) { return CliFindCommand(name) != nullptr; };
            recipe = LoadRecipe(o.recipePath, ro);
        } catch (const ERecipeError& e) {
            std::fprintf(stderr, "korvane-cli: %s\n", e.what());
            return 2;
        }
        // Each step is joined back into one text line for ctx.recipe.
        for (const TRecipeStep& step : recipe.steps)
            ctx.recipe.append(JoinRecipeLine(QStringList{step.name} + step.args));
        try {
            CliTakeAfterChainOptions(args, ctx);
            for (const QString& a : args)
                if (a.startsWith(QLatin1String("--")))
                    throw EUsageError("unknown option " + QuoteUserTextUtf8(a));
            return CliRunPipeline(recipe.Steps(), args, ctx);
        } catch (const EUsageError& e) {
            return UsageError(QString::fromUtf8(e.what()));
        }
    }

    // args is not empty here: with no recipe and no volume, an empty list already returned after
    // printing help.
    const QString name = args.first();
    const TCliCommandEntry* command = CliFindCommand(name);
    const TOperation* first = FindOperation(name);
    try {
        // A whole command gets every word after its name and does its own parsing.
        if (command)
            return command->command(args.mid(1), ctx);
        // A first word that is neither a command nor an operation but starts with "--" is reported
        // as an unknown option before any chain parsing.
        if (!first && name.startsWith(QLatin1String("--")))
            throw EUsageError("unknown option " + QuoteUserTextUtf8(name));
        const QStringList chain = args;
        TPipeline steps = ParsePipeline(args);
        // ParsePipeline removes the words it uses from args, so the size difference is the chain's
        // length; with 5 words, 2 of them files, the first 3 become the recipe lines.
        ctx.recipe = CliChainLines(chain.mid(0, chain.size() - args.size()));
        CliTakeAfterChainOptions(args, ctx);
        for (const QString& a : args)
            if (a.startsWith(QLatin1String("--")))
                throw EUsageError("unknown option " + QuoteUserTextUtf8(a));
        return CliRunPipeline(steps, args, ctx);
    } catch (const EUsageError& e) {
        // The usage line of the command or of the chain's first operation is printed under the
        // error.
        const int rc = UsageError(QString::fromUtf8(e.what()));
        if (command)
            std::fprintf(stderr, "usage: korvane-cli %s\n", qPrintable(command->usage));
        else if (first)
            std::fprintf(stderr, "usage: korvane-cli %s\n", qPrintable(first->usage));
        return rc;
    } catch (const std::exception& e) {
        // Commands report their files themselves; this is the last word for
        // anything they let through, never an abort.
        std::fprintf(stderr, "korvane-cli %s: %s\n", qPrintable(name), e.what());
        // Status 1 sets these failures apart from usage errors, which return 2.
        return 1;
    }
}
