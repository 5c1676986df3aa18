/*
 * Builds the tool's --help text and its roff manual page from the same sources: the option table,
 * the paragraphs about inputs, books, outputs, settings and exit codes, and the operation and
 * command registries. CliPrintHelp lays each option out with a 21-column head and a description
 * wrapped to 100 columns. CliPrintManual passes the same strings through Roff and splits each
 * registry usage line into a synopsis and a description. Both outputs list operations and commands
 * sorted by name, read from the registries when called, so they show whatever had been registered
 * by then. CliOptions and CliFindOption give other code this table, by count and by name.
 */
#include "cli/CliHelp.h"

#include "cli/CliCommand.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace
{

// Each entry is the option's name, its value placeholder (nullptr for a flag that takes none) and
// its description. The fourth field is written only for --rtl, and the others take its default.
// Help and manual list the options in this order. CliFindOption returns the first exact match, so
// a duplicated name would hide the later entry.
const TCliOption kOptions[] = {
    {"--recipe", "FILE",
     "run the page operations of a recipe: a UTF-8 text file with one operation per line as written here "
     "(\"levels 230 30 130 S16\"); blank lines allowed, a word beginning with # starts a comment (a colour "
     "#RRGGBB excepted), \"word with blanks\" quoted"},
    {"--report", "FILE",
     "write a report of the run as JSON: one entry per page written, with its source and part, what every "
     "automatic step decided and flags for what a person should look at (docs/report-format.md); the flags are "
     "counted on stderr"},
    {"--volume", "FILE",
     "make the pages of a volume file (NAME.korvane: a recipe, its scans and the decisions given for single "
     "pages, see docs/volume-file.md) into -o OUTDIR, named by their place in the volume; the scans are never "
     "changed"},
    {"--pages", "LIST",
     "with --volume: make only these pages (\"3\", \"3,5-7\", counted from 1), exactly as a run of all makes "
     "them"},
    {"--volume-out", "FILE",
     "keep the run as a volume file (with -o OUTDIR, or with --volume to update it), so that a page list can "
     "open it and single pages can be made again"},
    {"--numbered", nullptr,
     "with -o: name the outputs by their input's place in the run (0001.png, 0002a.png, 0002b.png, ...), so they "
     "sort in reading order; the kind is --kind's or PNG"},
    {"--jobs", "N",
     "treat N files at once, 1 to 1024 (default: one per core); each job's operations then use the cores / N "
     "threads"},
    {"--threads", "N", "threads of each job's operations, 1 to 1024 (default: cores / jobs)"},
    {"--kind", "png|jpg|bmp", "with -o OUTDIR: write this kind, named INPUT-NAME.KIND"},
    {"--dpi", "N",
     "render the PDF pages that are not one image at N pixels per inch, 10 to 2400 (default 300); a page that is "
     "one image gives that image as it is, at its own resolution"},
    {"--title", "TEXT", "with -o BOOK: the book's title (default: the book's file name without its extension)"},
    {"--rtl", nullptr,
     "with -o BOOK: the book reads right to left, as manga do (ComicInfo's Manga=YesAndRightToLeft, the EPUB's "
     "page-progression-direction, the PDF's reading direction); written after the operations, since split-spread "
     "and layout take a --rtl of their own (book --rtl sets both)",
     true},
    {"--png-filter", "none|adaptive",
     "with -o BOOK: the row filters of the pages a book encodes as PNG (CBZ and EPUB pages, the PDF's gray and colour "
     "images): adaptive (the default) is many times smaller on gradients and colour pages; none writes every row "
     "unfiltered, as page outputs are written"},
    {"--overwrite", nullptr,
     "replace outputs that exist already (never an input; a symbolic link is replaced by the new file, the file "
     "it names is left alone); without this option an existing output is refused, so runs side by side (GNU "
     "parallel) never write over one another"},
    {"--in-place", nullptr,
     "let an output be its own input: the input is replaced and its old bytes kept as INPUT.bak (never replacing "
     "another .bak; through a link, the linked input is replaced and its .bak lies beside it); without this "
     "option such an output is refused"},
    {"--max-pixels", "N",
     "refuse, before anything is decoded, a page of more than N pixels, or one that a step would make that "
     "large (default 1073741824, the largest page the window loads); a page whose work needs more memory than "
     "is free is refused the same way"},
    {"--quiet", nullptr, "no progress line and no summary"},
    {"--set", "KEY=VALUE", "use VALUE for the setting KEY in this run (never written)"},
    {"--ini", "FILE", "read the settings from FILE instead of the program's korvane.ini"},
    {"--version", nullptr, "print the version"},
    {"--help", nullptr, "show this text"},
    {"--manual", nullptr, "print the manual page korvane-cli(1) (roff), made from the same table as this text"},
};

// Each paragraph is one unbroken string. --help wraps it with Wrap after the options, and the
// manual prints it through Roff as a .PP paragraph after DESCRIPTION, so it must carry no roff of
// its own.
const char* const kAbout[] = {
    "An input may be a page file (.jpg, .jpeg, .png, .bmp), a file of many pages (TIFF: every page; PDF: pages "
    "that are one image give it unchanged, others are rendered at --dpi; comic archives .cbz/.zip, .cbr/.rar, "
    ".cb7/.7z, .cbt/.tar: their images in natural order, 2 before 10), one page of such a file by its page name "
    "(book.tif#3, vol.cbz#ch1/p002.jpg), or a folder: it stands for all of these in name order.  A damaged or "
    "hostile file (a zip bomb, names leaving the archive, too many entries, encrypted entries) is refused, naming "
    "the cause, and nothing is unpacked to disk.  The output kind follows OUT's extension (.png, .jpg/.jpeg, "
    ".bmp); with -o OUTDIR each page keeps its file name in OUTDIR, a page of a many-page file the name of its "
    "page: book.tif#3 gives book#0003.png (the page number in four digits at least), vol.cbz#ch1/p002.jpg gives "
    "vol#p002.jpg.  Options may stand anywhere before \"--\"; what follows \"--\" is never an option.",
    "-o BOOK.cbz, BOOK.epub, BOOK.pdf or BOOK.tif writes every page of the run, in order, into one file: a CBZ of "
    "the pages with a ComicInfo.xml, a fixed-layout EPUB 3, a PDF of one image a page (at the page's resolution), "
    "or a multi-page TIFF (G4 for black and white, Deflate otherwise).  A page no operation changed goes in as it "
    "was read (JPEG and PNG files byte for byte).  The book is written under a hidden name beside it and put in "
    "place only when every page went in: a failed page, a run stopped by a signal (Ctrl-C) or a failure leaves "
    "the old file, or none.  Its name follows the rules of page outputs (an existing book needs --overwrite; an "
    "input, a device, a FIFO or a folder is refused).",
    "Every output name of a run is reserved before any page is written, the \"a\" and \"b\" names of a spread "
    "included: an input given twice, or whose output would also be another input's, is refused before any page "
    "is touched.  An output is written whole under a temporary name and then put in place; outputs that are "
    "devices, FIFOs or folders (directly or through a link) and outputs that are inputs are refused.",
    "Settings are read, never written.  When stderr is a terminal a progress line (pages done, pages/s, time "
    "left) and a summary are shown there.  Every page starts the generator of \"levels ... D16\" afresh at seed "
    "0, so each page gives the same pixels whatever --jobs, the order of the files or the other files of the "
    "run.",
    "Exit code: 0 all done, 1 a file failed (named on stderr, one line each), 2 wrong arguments or a mistake in "
    "the recipe (nothing is written then).",
};

// Words of text in lines of at most width columns, each after indent.
QString Wrap(const QString& text, int indent, int width, int firstUsed)
{
    // Greedy fill: each word goes on the current line unless it would pass width, and then a new
    // line starts after indent blanks. firstUsed counts the columns already taken on the first
    // line by the caller's text. For example, with width 100 and used at 97, a 5-letter word needs
    // 97+1+5=103 > 100, so it moves to a new line and used becomes indent+5.
    QString out;
    int used = firstUsed;
    bool first = true;
    // Splitting on single blanks and dropping empty parts collapses runs of blanks, so the two
    // blanks after a sentence in kAbout come out as one. Empty text gives an empty string.
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The check is skipped for the first word on a line, so a word longer than width minus
        // indent stands alone on an overlong line instead of moving again and again.
        if (!first && used + 1 + word.size() > width) {
            out += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            used = indent;
            first = true;
        }
        if (!first) {
            out += QLatin1Char(' ');
            ++used;
        }
        out += word;
        used += int(word.size());
        first = false;
    }
    return out;
}

// One listed entry, its name used for sorting and its usage line printed as it stands.
struct TListed {
    QString name, usage;
};

// Copies the operation registry and sorts it by name, so help and manual do not depend on the
// order of registration. QString's < compares UTF-16 code units, so the order is case-sensitive.
std::vector<TListed> Operations()
{
    std::vector<TListed> out;
    for (const TOperation& e : OperationRegistry())
        out.push_back({e.name, e.usage});
    // std::sort is not stable, so entries with equal names come out in no fixed order.
    std::sort(out.begin(), out.end(), [](const TListed& a, const TListed& b) { return a.name < b.name; });
    return out;
}

// The same as Operations, for the registered whole commands.
std::vector<TListed> Commands()
{
    std::vector<TListed> out;
    for (const TCliCommandEntry& e : CliCommands())
        out.push_back({e.name, e.usage});
    std::sort(out.begin(), out.end(), [](const TListed& a, const TListed& b) { return a.name < b.name; });
    return out;
}

// roff: a backslash doubled, a leading dot or quote guarded, "-" as \-.
QString Roff(const QString& text)
{
    // Escapes text so troff prints it literally, one escaped line in, one out.
    QString s = text;
    // Backslashes are replaced first, otherwise the backslashes that the next step adds before
    // each "-" would be escaped again. \e is troff's printable backslash.
    s.replace(QLatin1Char('\\'), QLatin1String("\\e"));
    s.replace(QLatin1Char('-'), QLatin1String("\\-"));
    // \& is a zero-width character, so troff does not take a leading dot or quote as the start of
    // a request.
    if (s.startsWith(QLatin1Char('.')) || s.startsWith(QLatin1Char('\'')))
        s.prepend(QLatin1String("\\&"));
    // Characters beyond ASCII by their code, which every troff reads.
    QString out;
    // toUcs4 gives one code point for a character beyond the 16-bit range, not a surrogate pair.
    // For example, é (U+00E9) becomes \[u00E9], padded to at least four upper-case hex digits.
    for (const uint c : s.toUcs4())
        out +=
            c < 0x80
                ? QString(QChar(c))
                : QStringLiteral("\\[u%1]").arg(QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0')));
    return out;
}

// A usage line: the synopsis, then (after three blanks or on the following
// lines) its description.
void SplitUsage(const QString& usage, QString& synopsis, QString& description)
{
    // For example, "info FILE...   one JSON line per file" gives the synopsis "info FILE..." and
    // the description "one JSON line per file". Without a three-blank gap, the whole first line is
    // the synopsis.
    const QString firstLine = usage.section(QLatin1Char('\n'), 0, 0);
    const qsizetype gap = firstLine.indexOf(QLatin1String("   "));
    synopsis = (gap < 0 ? firstLine : firstLine.left(gap)).trimmed();
    // The rest of the first line is joined with every following line. For a one-line usage the
    // second part is empty.
    description = (gap < 0 ? QString() : firstLine.mid(gap)) + QLatin1Char(' ') + usage.section(QLatin1Char('\n'), 1);
    // simplified trims the text and turns runs of blanks and newlines into single blanks. A usage
    // with nothing after its synopsis therefore ends empty, which CliPrintManual replaces with a
    // fixed phrase.
    description = description.simplified();
}

} // namespace

// count receives the number of entries. The returned pointer is to the static table and stays
// valid for the whole program.
const TCliOption* CliOptions(int& count)
{
    count = int(std::size(kOptions));
    return kOptions;
}

// Exact, case-sensitive comparison of the whole name, so a prefix such as "--jo" finds nothing.
// Gives nullptr when no entry matches. name must not be null, since strcmp reads it.
const TCliOption* CliFindOption(const char* name)
{
    for (const TCliOption& o : kOptions)
        if (std::strcmp(o.name, name) == 0)
            return &o;
    return nullptr;
}

void CliPrintHelp(std::FILE* to)
{
    // The whole text is built first and written once as UTF-8.
    QString text =
        QStringLiteral("korvane-cli: page operations on scanned pages, without the window.\n"
                       "\n"
                       "Usage:\n"
                       "  korvane-cli [OPTIONS] OP [ARGS] [+ OP [ARGS]]... IN OUT\n"
                       "  korvane-cli [OPTIONS] OP [ARGS] [+ OP [ARGS]]... IN... -o OUTDIR\n"
                       "  korvane-cli [OPTIONS] OP [ARGS] [+ OP [ARGS]]... IN... -o BOOK.cbz|.epub|.pdf|.tif\n"
                       "  korvane-cli [OPTIONS] --recipe FILE IN... -o OUTDIR\n"
                       "  korvane-cli [OPTIONS] --volume FILE [--pages LIST] -o OUTDIR\n"
                       "  korvane-cli [OPTIONS] COMMAND ARGS...\n"
                       "\n"
                       "Options:\n");
    // Descriptions start at column 21, and wrapped lines end by column 100.
    constexpr int kColumn = 21, kWidth = 100;
    for (const TCliOption& o : kOptions) {
        QString head = QStringLiteral("  ") + QString::fromUtf8(o.name);
        if (o.value)
            head += QLatin1Char(' ') + QString::fromUtf8(o.value);
        // A head that reaches column 21, such as "  --png-filter none|adaptive" (28 characters),
        // puts its description on the next line, indented to column 21. A shorter head such as "
        // --jobs N" is padded to 21. Either way the description starts at column 21, which is the
        // firstUsed passed to Wrap.
        if (head.size() >= kColumn)
            head += QLatin1Char('\n') + QString(kColumn, QLatin1Char(' '));
        else
            head = head.leftJustified(kColumn);
        text += head + Wrap(QString::fromUtf8(o.text), kColumn, kWidth, kColumn) + QLatin1Char('\n');
    }
    // Paragraphs have no indent and start at column 0.
    for (const char* paragraph : kAbout)
        text += QLatin1Char('\n') + Wrap(QString::fromUtf8(paragraph), 0, kWidth, 0) + QLatin1Char('\n');
    text += QStringLiteral("\nPage operations (join several with +):\n");
    // Usage lines are printed verbatim and not wrapped, so their own line breaks and spacing are
    // kept.
    for (const TListed& e : Operations())
        text += QStringLiteral("  ") + e.usage + QLatin1Char('\n');
    text += QStringLiteral("\nCommands:\n");
    for (const TListed& e : Commands())
        text += QStringLiteral("  ") + e.usage + QLatin1Char('\n');
    std::fputs(text.toUtf8().constData(), to);
}

void CliPrintManual(std::FILE* to, const QString& version)
{
    // Title, section 1, an empty date field, the source with the version, and the manual's name.
    QString m = QStringLiteral(".TH KORVANE-CLI 1 \"\" \"Korvane %1\" \"User Commands\"\n").arg(version);
    // These fixed lines are escaped by hand (\\- for a hyphen, \\e nowhere), since they do not
    // pass through Roff.
    m += QStringLiteral(".SH NAME\nkorvane-cli \\- page operations on scanned pages, without the window\n"
                        ".SH SYNOPSIS\n"
                        ".B korvane-cli\n.RI [ OPTIONS ]\n.I OP\n.RI [ ARGS ]\n.RB [ +\n.I OP\n.RI [ ARGS ]]...\n"
                        ".I IN OUT\n.br\n"
                        ".B korvane-cli\n.RI [ OPTIONS ]\n.I OP\n.RI [ ARGS ]\n.RB [ +\n.I OP\n.RI [ ARGS ]]...\n"
                        ".IR IN ...\n.B \\-o\n.I OUTDIR\n.br\n"
                        ".B korvane-cli\n.RI [ OPTIONS ]\n.I OP\n.RI [ ARGS ]\n.RB [ +\n.I OP\n.RI [ ARGS ]]...\n"
                        ".IR IN ...\n.B \\-o\n.IR BOOK .cbz|.epub|.pdf|.tif\n.br\n"
                        ".B korvane-cli\n.RI [ OPTIONS ]\n.B \\-\\-recipe\n.I FILE\n.IR IN ...\n.B \\-o\n"
                        ".I OUTDIR\n.br\n"
                        ".B korvane-cli\n.RI [ OPTIONS ]\n.I COMMAND ARGS...\n"
                        ".SH DESCRIPTION\n"
                        ".B korvane-cli\napplies the page operations of\n.BR korvane (1)\n"
                        "to image files in batch and gives exactly the pixels the window gives.\n"
                        "Operations join with\n.B +\nand run in order on every input.\n");
    // The same paragraphs as --help, left unwrapped, because troff fills the lines itself.
    for (const char* paragraph : kAbout)
        m += QStringLiteral(".PP\n") + Roff(QString::fromUtf8(paragraph)) + QLatin1Char('\n');
    m += QStringLiteral(".SH OPTIONS\n");
    for (const TCliOption& o : kOptions) {
        m += QStringLiteral(".TP\n");
        // .BI alternates bold and italic: the name is bold and the placeholder italic. The blank
        // inside the first quotes separates them, since .BI joins its arguments with no space.
        m += o.value ? QStringLiteral(".BI \"%1 \" \"%2\"\n")
                           .arg(Roff(QString::fromUtf8(o.name)), Roff(QString::fromUtf8(o.value)))
                     : QStringLiteral(".B %1\n").arg(Roff(QString::fromUtf8(o.name)));
        m += Roff(QString::fromUtf8(o.text)) + QLatin1Char('\n');
    }
    // Appends a section to m, captured by reference, with one tagged paragraph per entry.
    const auto list = [&](const char* title, const std::vector<TListed>& entries) {
        m += QStringLiteral(".SH %1\n").arg(QString::fromUtf8(title));
        for (const TListed& e : entries) {
            QString synopsis, description;
            SplitUsage(e.usage, synopsis, description);
            // The synopsis is quoted so that its blanks keep it one argument to .B.
            m += QStringLiteral(".TP\n.B \"%1\"\n").arg(Roff(synopsis));
            m += (description.isEmpty() ? QStringLiteral("(no arguments beyond those shown)") : Roff(description)) +
                 QLatin1Char('\n');
        }
    };
    list("PAGE OPERATIONS", Operations());
    list("COMMANDS", Commands());
    // Settings, exit status, examples and see also are fixed text, escaped by hand like the
    // synopsis.
    m += QStringLiteral(
        ".SH SETTINGS\nThe tool reads the\n.I korvane.ini\nthat\n.BR korvane (1)\n"
        "uses and never writes it: beside the executable when the user can write that folder, otherwise in\n"
        ".I $XDG_CONFIG_HOME/korvane/\n(by default\n.IR ~/.config/korvane/ ).\n"
        "Missing or empty keys read as their defaults.  \"PngOpt\" sets the PNG compression level (0 to 9), "
        "\"JpgOpt\" the JPEG quality (1 to 100).\n"
        ".SH EXIT STATUS\n.TP\n.B 0\nEvery file was done.\n.TP\n.B 1\n"
        "A file failed; each failure is named on standard error as \"FILE: message\" and the other files go on.\n"
        ".TP\n.B 2\nWrong arguments, or a mistake in the recipe; nothing is written then.\n"
        ".SH EXAMPLES\nTurn every page of a folder gray and level it, writing PNG files:\n.PP\n.nf\n.RS\n"
        "korvane\\-cli grayscale + levels 230 30 130 S16 scans/ \\-o cleaned/\n.RE\n.fi\n.PP\n"
        "Run a recipe over a folder, two files at once:\n.PP\n.nf\n.RS\n"
        "korvane\\-cli \\-\\-jobs 2 \\-\\-recipe clean.recipe \\-\\-kind png scans/ \\-o out/\n.RE\n.fi\n.PP\n"
        "Describe pages as JSON lines:\n.PP\n.nf\n.RS\nkorvane\\-cli info scans/*.jpg\n.RE\n.fi\n.PP\n"
        "A finished book from a folder of scans, as one CBZ that reads right to left:\n.PP\n.nf\n.RS\n"
        "korvane\\-cli book \\-\\-rtl scans/ \\-o volume.cbz\n.RE\n.fi\n.PP\n"
        "The pages of a multi\\-page TIFF into one PDF, unchanged:\n.PP\n.nf\n.RS\n"
        "korvane\\-cli convert scan.tif \\-o scan.pdf\n.RE\n.fi\n"
        ".SH SEE ALSO\n.BR korvane (1)\n");
    std::fputs(m.toUtf8().constData(), to);
}
