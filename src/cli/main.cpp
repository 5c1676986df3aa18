// korvane-cli's entry point: global options, then a pipeline of page
// operations or one whole command (see CliCommand.h).
#include "cli/CliCommand.h"
#include "cli/Recipe.h"

#include "platform/FileNames.h"
#include "settings/AppPaths.h"

#include <QGuiApplication>

#include <cstdlib>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include <unistd.h>

namespace
{

void PrintHelp(std::FILE* to)
{
    QString text =
        QStringLiteral("korvane-cli: page operations on scanned pages, without the window.\n"
                       "\n"
                       "Usage:\n"
                       "  korvane-cli [OPTIONS] OP [ARGS] [+ OP [ARGS]]... IN OUT\n"
                       "  korvane-cli [OPTIONS] OP [ARGS] [+ OP [ARGS]]... IN... -o OUTDIR\n"
                       "  korvane-cli [OPTIONS] --recipe FILE IN... -o OUTDIR\n"
                       "  korvane-cli [OPTIONS] COMMAND ARGS...\n"
                       "\n"
                       "Options:\n"
                       "  --recipe FILE    run the page operations of a recipe: a UTF-8 text file with one\n"
                       "                   operation per line as written here (\"levels 230 30 130 S16\"),\n"
                       "                   # comments and blank lines allowed; \"word with blanks\" quoted\n"
                       "  --jobs N         treat N files at once (default: one per core); each job's\n"
                       "                   operations then use the cores / N threads\n"
                       "  --threads N      threads of each job's operations (default: cores / jobs)\n"
                       "  --kind png|jpg|bmp  with -o: write this kind, named INPUT-NAME.KIND\n"
                       "  --quiet          no progress line and no summary\n"
                       "  --set KEY=VALUE  use VALUE for the setting KEY in this run (never written)\n"
                       "  --ini FILE       read the settings from FILE instead of the program's korvane.ini\n"
                       "  --in-place       let an output be its own input: the old file is kept as OUT.bak\n"
                       "                   (never replaced; without this option such an output is refused)\n"
                       "  --version        print the version\n"
                       "  --help           show this text\n"
                       "\n"
                       "An input may be a folder: it stands for its .jpg, .jpeg, .png and .bmp files in\n"
                       "name order.  The output kind follows OUT's extension (.png, .jpg/.jpeg, .bmp); with\n"
                       "-o each page keeps its file name in OUTDIR.  Settings are read, never written.\n"
                       "When stderr is a terminal a progress line (pages done, pages/s, time left) and a\n"
                       "summary are shown there.  Every page starts the generator of \"levels ... D16\"\n"
                       "afresh at seed 0, so each page gives the same pixels whatever --jobs, the order\n"
                       "of the files or the other files of the run.\n"
                       "Exit code: 0 all done, 1 a file failed (named on stderr, one line each), 2 wrong\n"
                       "arguments or a mistake in the recipe (nothing is written then).\n");
    std::vector<const TCliEntry*> ops, commands;
    for (const TCliEntry& e : CliRegistry())
        (e.parser ? ops : commands).push_back(&e);
    const auto byName = [](const TCliEntry* a, const TCliEntry* b) { return a->name < b->name; };
    std::sort(ops.begin(), ops.end(), byName);
    std::sort(commands.begin(), commands.end(), byName);
    text += QStringLiteral("\nPage operations (join several with +):\n");
    for (const TCliEntry* e : ops)
        text += QStringLiteral("  ") + e->usage + QLatin1Char('\n');
    text += QStringLiteral("\nCommands:\n");
    for (const TCliEntry* e : commands)
        text += QStringLiteral("  ") + e->usage + QLatin1Char('\n');
    std::fputs(text.toUtf8().constData(), to);
}

int UsageError(const QString& message)
{
    std::fprintf(stderr, "korvane-cli: %s\n(korvane-cli --help lists the commands)\n", qPrintable(message));
    return 2;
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
    QGuiApplication app(argc, argv);
    // The arguments as their bytes (QGuiApplication has taken its own options
    // out of argv): a file name that is not valid UTF-8 still names its file.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(DecodeFileName(QByteArray(argv[i])));

    QString iniPath, recipePath, kind;
    int jobs = 0, threads = 0;
    bool quiet = false, inPlace = false;
    QList<QPair<QString, QString>> overrides;
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString opt = args.takeFirst();
        if (opt == QLatin1String("--"))
            break; // what follows is no option, even when it begins with "--"
        if (opt == QLatin1String("--help")) {
            PrintHelp(stdout);
            return 0;
        }
        if (opt == QLatin1String("--version")) {
            std::printf("korvane-cli %s\n", KORVANE_VERSION);
            return 0;
        }
        if (opt == QLatin1String("--in-place")) {
            inPlace = true;
            continue;
        }
        if (opt == QLatin1String("--quiet")) {
            quiet = true;
            continue;
        }
        static const char* const withValue[] = {"--set", "--ini", "--recipe", "--jobs", "--threads", "--kind"};
        if (std::none_of(std::begin(withValue), std::end(withValue),
                         [&](const char* o) { return opt == QLatin1String(o); }))
            return UsageError(QStringLiteral("unknown option %1").arg(opt));
        if (args.isEmpty())
            return UsageError(QStringLiteral("%1 needs a value").arg(opt));
        const QString value = args.takeFirst();
        if (opt == QLatin1String("--ini")) {
            iniPath = value;
            continue;
        }
        if (opt == QLatin1String("--recipe")) {
            recipePath = value;
            continue;
        }
        if (opt == QLatin1String("--kind")) {
            kind = value.toLower();
            if (kind != QLatin1String("png") && kind != QLatin1String("jpg") && kind != QLatin1String("bmp"))
                return UsageError(QStringLiteral("--kind must be png, jpg or bmp"));
            continue;
        }
        if (opt == QLatin1String("--jobs") || opt == QLatin1String("--threads")) {
            bool ok = false;
            const int n = value.toInt(&ok);
            if (!ok || n < 1 || n > 1024)
                return UsageError(QStringLiteral("%1 needs a number of 1 or more, got \"%2\"").arg(opt, value));
            (opt == QLatin1String("--jobs") ? jobs : threads) = n;
            continue;
        }
        const qsizetype eq = value.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return UsageError(QStringLiteral("--set needs KEY=VALUE, got \"%1\"").arg(value));
        overrides.append({value.left(eq), value.mid(eq + 1)});
    }
    if (recipePath.isEmpty() && (args.isEmpty() || args.first() == QLatin1String("-h"))) {
        PrintHelp(args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }

    TSettingsFile settings(iniPath.isEmpty() ? SettingsPathForReading() : iniPath);
    // The settings do not change during a run: one reading serves it all.
    const TSettingsFile::TUse use(settings);
    if (const QString problem = settings.ProblemMessage(); !problem.isEmpty())
        std::fprintf(stderr, "korvane-cli: %s\n", qPrintable(problem));
    settings.UseDefaultsForEmptyKeys();
    for (const auto& [key, value] : overrides)
        settings.SetOverride(key, value);
    TCliContext ctx{settings, jobs, threads, !quiet && isatty(2), kind, inPlace};

    if (!recipePath.isEmpty()) {
        // The whole recipe is read and checked before any page is touched.
        TRecipe recipe;
        try {
            recipe = LoadRecipe(recipePath);
        } catch (const ERecipeError& e) {
            std::fprintf(stderr, "korvane-cli: %s\n", e.what());
            return 2;
        }
        try {
            return CliRunPipeline(recipe.Ops(), args, ctx);
        } catch (const ECliUsage& e) {
            return UsageError(QString::fromUtf8(e.what()));
        }
    }

    const QString name = args.takeFirst();
    const TCliEntry* entry = CliFind(name);
    try {
        if (!entry)
            throw ECliUsage("unknown command or operation \"" + name.toStdString() + "\"");
        if (entry->command)
            return entry->command(args, ctx);
        std::vector<TCliPageOp> ops;
        for (;;) {
            ops.push_back(entry->parser(args));
            if (args.isEmpty() || args.first() != QLatin1String("+"))
                break;
            args.removeFirst();
            if (args.isEmpty())
                throw ECliUsage("an operation must follow \"+\"");
            const QString next = args.takeFirst();
            entry = CliFind(next);
            if (!entry || !entry->parser)
                throw ECliUsage("\"" + next.toStdString() + "\" is not a page operation");
        }
        return CliRunPipeline(ops, args, ctx);
    } catch (const ECliUsage& e) {
        int rc = UsageError(QString::fromUtf8(e.what()));
        if (entry)
            std::fprintf(stderr, "usage: korvane-cli %s\n", qPrintable(entry->usage));
        return rc;
    } catch (const std::exception& e) {
        // Commands report their files themselves; this is the last word for
        // anything they let through, never an abort.
        std::fprintf(stderr, "korvane-cli %s: %s\n", qPrintable(name), e.what());
        return 1;
    }
}
