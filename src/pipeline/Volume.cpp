/*
 * Reads, checks, writes and runs a volume file: a recipe block, page sources and per-page
 * decisions and analyses. Load checks the bytes and hands the text to Parse, which walks the lines
 * through a header, top-level and recipe-block state, holds back the set, found, seen and flags
 * lines, then parses the recipe and checks each held line against it. Text writes the same layout
 * back, and Save puts it in place through PlanOutput and CommitOutput. RunVolume turns the pages
 * into run items, feeds in the kept analyses of the pages not made, and gathers new ones under a
 * mutex. TakeRun then folds that result back into the pages on the thread that owns the volume.
 */
#include "pipeline/Volume.h"

#include "pipeline/SafeWrite.h"
#include "platform/FileNames.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

namespace
{

// First word of the header line; Parse requires it to be followed by exactly one version number.
const QString kMagic = QStringLiteral("korvane-volume");
// A volume file is text of a few lines a page; anything larger is no volume.
constexpr qint64 kMaxVolumeBytes = 64 << 20;

// Every reading error goes through here. With line > 0 the message is "NAME:LINE: what" and the
// line is kept in the exception; with 0 it is "NAME: what". Example: ("v.korvane", 12, "unknown
// line x") gives "v.korvane:12: unknown line x".
[[noreturn]] void Fail(const QString& name, int line, const QString& what, TVolumeFault fault = TVolumeFault::Damaged)
{
    if (line > 0)
        throw EVolumeError(QStringLiteral("%1:%2: %3").arg(name, QString::number(line), what).toStdString(), fault,
                           line);
    throw EVolumeError(QStringLiteral("%1: %2").arg(name, what).toStdString(), fault);
}

// "part=a" at the front of words: taken off and returned ("" when absent).
QString TakePart(QStringList& words)
{
    // Only the first word is looked at, so a "part=" later on stays among the words. mid(5) drops
    // the five characters of "part=": ["part=b", "layout", "x"] returns "b" and leaves ["layout",
    // "x"].
    if (!words.isEmpty() && words.front().startsWith(QLatin1String("part=")))
        return words.takeFirst().mid(5);
    return QString();
}

// The empty part (the page itself) passes. Otherwise only lowercase a to z, at most 16 of them:
// "ab" passes, while "A", "a1" or 17 letters fail.
bool ValidPart(const QString& part)
{
    for (QChar c : part)
        if (c < QLatin1Char('a') || c > QLatin1Char('z'))
            return false;
    return part.size() <= 16;
}

// Reverse lookup from a step index to its volume-file name, rebuilt from VolumeStepNames on each
// call. A step that is no volume step gets its plain name.
QString VolumeStepName(const TPipeline& steps, std::size_t index)
{
    for (const auto& [name, k] : VolumeStepNames(steps))
        if (k == index)
            return name;
    return steps[index].name;
}

// Builds "  KIND [part=P] STEP WORDS...", indented by two spaces, with the part word left out for
// the page itself.
QString LineText(const QString& kind, const TVolumeLine& l)
{
    QStringList words{kind};
    if (!l.part.isEmpty())
        words.append(QStringLiteral("part=") + l.part);
    words.append(l.step);
    words += l.words;
    return QStringLiteral("  ") + JoinRecipeLine(words);
}

// Takes copies so the callers' vectors are not reordered. Sorting both by "part step" makes the
// comparison ignore line order, so the same analyses in another order count as the same.
bool SameLines(std::vector<TVolumeLine> a, std::vector<TVolumeLine> b)
{
    const auto key = [](const TVolumeLine& l) { return l.part + QLatin1Char(' ') + l.step; };
    const auto less = [&](const TVolumeLine& x, const TVolumeLine& y) { return key(x) < key(y); };
    std::sort(a.begin(), a.end(), less);
    std::sort(b.begin(), b.end(), less);
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].part != b[i].part || a[i].step != b[i].step || a[i].words != b[i].words)
            return false;
    return true;
}

// A decision's JSON value as a person reads it on a "seen" line: strings
// without their quotes.
QString Readable(const QString& json)
{
    // Every double quote is removed, not only the outer pair.
    QString v = json;
    v.remove(QLatin1Char('"'));
    return v;
}

// The decisions as "seen" lines, one per step: "seen [part=a] STEP KEY=VALUE...".
void SeenLines(const QString& part, const std::vector<TPageDecision>& decisions, std::vector<TVolumeLine>& out)
{
    // count numbers the groups per step name, so a later group of the same step is written
    // "STEP#2", "STEP#3". Example: deskew angle=1, deskew conf=2, deskew angle=3 gives "deskew
    // angle=1 conf=2" and then "deskew#2 angle=3".
    std::map<QString, int> count;
    TVolumeLine current;
    QStringList keys;
    // Pushes only a group that was started, so an empty decision list adds no line.
    auto close = [&] {
        if (!current.step.isEmpty())
            out.push_back(current);
        current = {};
        keys.clear();
    };
    for (const TPageDecision& d : decisions) {
        // A decision joins the open group when its step matches the group's step (its "#N" suffix
        // taken off) and its key is not in the group yet; a repeated key starts a new group.
        const bool same =
            !current.step.isEmpty() && current.step.section(QLatin1Char('#'), 0, 0) == d.step && !keys.contains(d.key);
        if (!same) {
            close();
            const int n = ++count[d.step];
            current.part = part;
            current.step = n == 1 ? d.step : QStringLiteral("%1#%2").arg(d.step).arg(n);
        }
        current.words.append(d.key + QLatin1Char('=') + Readable(d.value));
        keys.append(d.key);
    }
    // Flushes the last open group.
    close();
}

} // namespace

// Only steps with a volume part are named, and the numbering counts only those. Example: [layout
// (volume), deskew, layout (volume)] gives {"layout": 0, "layout#2": 2}.
std::map<QString, std::size_t> VolumeStepNames(const TPipeline& steps)
{
    std::map<QString, std::size_t> out;
    std::map<QString, int> seen;
    for (std::size_t k = 0; k < steps.size(); ++k)
        if (steps[k].volume) {
            const int n = ++seen[steps[k].name];
            out[n == 1 ? steps[k].name : QStringLiteral("%1#%2").arg(steps[k].name).arg(n)] = k;
        }
    return out;
}

// An empty folder means the current directory. The folder is stored absolute and cleaned, so
// relative sources resolve the same wherever the process runs later.
TVolume TVolume::Make(const QStringList& recipeLines, const QStringList& sources, const QString& folder)
{
    TVolume v;
    v.folder = QDir::cleanPath(QFileInfo(folder.isEmpty() ? QStringLiteral(".") : folder).absoluteFilePath());
    v.recipe = recipeLines;
    const QDir dir(v.folder);
    for (const QString& s : sources) {
        TVolumePage p;
        // A page of a TIFF, PDF or archive is kept as its file and its page
        // ("book.tif#3"): only the file's part is a path.
        QString file = s, page;
        // For a page inside a multi-page file, only the file's part is resolved and the remainder,
        // from the file's length on, is appended unchanged. Example: "scans/book.tif#3" gives file
        // "scans/book.tif" and page "#3".
        if (const std::optional<TPageRef> ref = ParsePageName(s); ref && !ref->IsPageFile()) {
            file = ref->file;
            page = s.mid(file.size());
        }
        const QString abs = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
        // Example with folder /v: /v/s/a.tif gives "s/a.tif", which is kept. /x/a.tif gives
        // "../x/a.tif", so the absolute path is stored instead.
        const QString rel = dir.relativeFilePath(abs);
        // Beside the volume or below it: kept relative, so the folder can move.
        p.source = (rel.startsWith(QLatin1String("../")) || rel == QLatin1String("..") ? abs : rel) + page;
        v.pages.push_back(std::move(p));
    }
    return v;
}

// The checks run from cheapest to most costly. A missing or non-regular path is Unreadable, a file
// over kMaxVolumeBytes (64 MiB) is NotVolume and is never read, and bad UTF-8 is Damaged. Relative
// sources resolve from the file's own folder.
TVolume TVolume::Load(const QString& path)
{
    QFile f(path);
    if (!IsFilePath(path))
        Fail(path, 0, PathExists(path) ? QStringLiteral("not a regular file") : QStringLiteral("no such file"),
             TVolumeFault::Unreadable);
    if (!f.open(QIODevice::ReadOnly))
        Fail(path, 0, QStringLiteral("cannot read the volume file: %1").arg(f.errorString()), TVolumeFault::Unreadable);
    if (f.size() > kMaxVolumeBytes)
        Fail(path, 0, QStringLiteral("too large for a volume file"), TVolumeFault::NotVolume);
    // Reads at most one byte past the limit, in case the file grew after its size was taken.
    const QByteArray bytes = f.read(kMaxVolumeBytes + 1);
    QString text = QString::fromUtf8(bytes);
    // Decoding replaces invalid UTF-8 sequences, so re-encoding gives back the same bytes only
    // when the file was valid UTF-8.
    if (text.toUtf8() != bytes)
        Fail(path, 0, QStringLiteral("not UTF-8 text: the volume file is damaged"));
    return Parse(text, path, QFileInfo(path).absolutePath());
}

TVolume TVolume::Parse(const QString& text, const QString& name, const QString& folder)
{
    TVolume v;
    v.folder = QDir::cleanPath(QFileInfo(folder.isEmpty() ? QStringLiteral(".") : folder).absoluteFilePath());
    QString body = text;
    // A leading byte-order mark is dropped, so it is not taken as part of the header word.
    if (body.startsWith(QChar(0xFEFF)))
        body.remove(0, 1);
    if (body.contains(QChar(0)))
        Fail(name, 0, QStringLiteral("holds a NUL character: the volume file is damaged"));
    // Split on LF only; the CR of each CRLF line is chopped below, so both line endings read the
    // same.
    const QStringList lines = body.split(QLatin1Char('\n'));
    enum { Header, Top, InRecipe } state = Header;
    int recipeLine = 0;
    bool sawRecipe = false;
    struct TPending {
        int line;
        int page;
        QString kind;
        TVolumeLine l;
    };
    // set and found lines can only be checked against the recipe, which may come after them, so
    // they wait here with their line number and page index.
    std::vector<TPending> pending; // checked once the recipe is known
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const int lineNo = int(k + 1);
        QString line = lines[k];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Recipe lines are kept unsplit: the two-space indent that Text adds is taken off, and
        // other lines are trimmed. Any line that reads "end" once trimmed closes the block.
        if (state == InRecipe) {
            if (line.trimmed() == QLatin1String("end")) {
                state = Top;
                continue;
            }
            v.recipe.append(line.startsWith(QLatin1String("  ")) ? line.mid(2) : line.trimmed());
            continue;
        }
        QStringList words;
        try {
            words = SplitRecipeLine(line);
        } catch (const ERecipeError& e) {
            // Lines that cannot be split are reported with the file and the line number.
            Fail(name, lineNo, QString::fromUtf8(e.what()));
        }
        // Lines that split to no words, such as the blank lines Text puts between pages, are
        // skipped in every state.
        if (words.isEmpty())
            continue;
        const QString head = words.takeFirst();
        // The first line with words must be the header.
        if (state == Header) {
            if (head != kMagic)
                Fail(name, lineNo,
                     QStringLiteral("not a volume file (it must begin with \"%1 %2\")")
                         .arg(kMagic)
                         .arg(kVolumeFormatVersion),
                     TVolumeFault::NotVolume);
            bool ok = false;
            // Exactly one word must follow the magic word; otherwise ok stays false.
            const int version = words.size() == 1 ? words.front().toInt(&ok) : 0;
            if (!ok)
                Fail(name, lineNo, QStringLiteral("the format version is missing or not a number"));
            // Newer and Older get their own faults so a front end can tell a version mismatch from
            // damage.
            if (version > kVolumeFormatVersion)
                Fail(name, lineNo,
                     QStringLiteral("written in format %1 by a newer Korvane; this one reads format %2 and older: "
                                    "open it with a newer Korvane")
                         .arg(version)
                         .arg(kVolumeFormatVersion),
                     TVolumeFault::Newer);
            if (version < kOldestVolumeFormatVersion)
                Fail(name, lineNo,
                     QStringLiteral("written in format %1, older than this Korvane reads (format %2 to %3)")
                         .arg(version)
                         .arg(kOldestVolumeFormatVersion)
                         .arg(kVolumeFormatVersion),
                     TVolumeFault::Older);
            state = Top;
            continue;
        }
        // Each branch matches the head and its word count together. A known head with the wrong
        // count, such as "page" with two words, falls through to "unknown line".
        if (head == QLatin1String("recipe") && words.isEmpty()) {
            if (sawRecipe)
                Fail(name, lineNo, QStringLiteral("a second recipe"));
            sawRecipe = true;
            recipeLine = lineNo;
            state = InRecipe;
        } else if (head == QLatin1String("made-with") && words.size() == 1) {
            v.madeWith = words.front();
        } else if (head == QLatin1String("page") && words.size() == 1 && !words.front().isEmpty()) {
            TVolumePage p;
            p.source = words.front();
            v.pages.push_back(std::move(p));
        } else if (head == QLatin1String("set") || head == QLatin1String("found") || head == QLatin1String("seen") ||
                   head == QLatin1String("flags")) {
            if (v.pages.empty())
                Fail(name, lineNo, QStringLiteral("\"%1\" before the first page").arg(head));
            TVolumeLine l;
            l.part = TakePart(words);
            if (!ValidPart(l.part))
                Fail(name, lineNo, QStringLiteral("the part %1 is not a part's name").arg(QuoteUserText(l.part)));
            if (words.isEmpty())
                Fail(name, lineNo, QStringLiteral("\"%1\" names no step").arg(head));
            l.step = words.takeFirst();
            l.words = words;
            // The page index is the last page read: page count minus one.
            pending.push_back({lineNo, int(v.pages.size()) - 1, head, l});
        } else if (head == QLatin1String("analysed") && words.isEmpty()) {
            if (v.pages.empty())
                Fail(name, lineNo, QStringLiteral("\"analysed\" before the first page"));
            v.pages.back().analysed = true;
        } else {
            Fail(name, lineNo, QStringLiteral("unknown line %1").arg(QuoteUserText(head)));
        }
    }
    // Still in Header means no line had any words.
    if (state == Header)
        Fail(name, 0, QStringLiteral("empty: not a volume file"), TVolumeFault::NotVolume);
    if (state == InRecipe)
        Fail(name, recipeLine, QStringLiteral("the recipe has no \"end\""));
    if (!sawRecipe)
        Fail(name, 0, QStringLiteral("holds no recipe"));

    TRecipe recipe;
    try {
        TRecipeOptions o;
        recipe = ParseRecipe(v.recipe.join(QLatin1Char('\n')), name, o);
    } catch (const ERecipeError& e) {
        // "NAME:LINE:" of the recipe block, as lines of the file.
        const QString what = QString::fromUtf8(e.what());
        const QString prefix = name + QLatin1Char(':');
        QString rest = what.startsWith(prefix) ? what.mid(prefix.size()) : what;
        bool ok = false;
        const int at = rest.section(QLatin1Char(':'), 0, 0).toInt(&ok);
        if (ok)
            Fail(name, recipeLine + at,
                 QStringLiteral("in the recipe: ") + rest.section(QLatin1Char(':'), 1).trimmed());
        Fail(name, recipeLine, QStringLiteral("in the recipe: ") + what);
    }
    const TPipeline steps = recipe.Steps();
    const std::map<QString, std::size_t> volumeSteps = VolumeStepNames(steps);
    // Needs the complete recipe, so it is worked out after the loop. Analyses count only when
    // made-with matches the fingerprint of the recipe as read.
    const bool fresh = !v.madeWith.isEmpty() && v.madeWith == v.Fingerprint();
    for (const TPending& p : pending) {
        TVolumePage& page = v.pages[std::size_t(p.page)];
        // Given decisions are checked whether or not the analyses are fresh, so they survive a
        // change of recipe. There is at most one per step and part.
        if (p.kind == QLatin1String("set")) {
            const TOperation* op = FindOperation(p.l.step);
            if (!op)
                Fail(name, p.line,
                     QStringLiteral("a decision for %1, which is no operation").arg(QuoteUserText(p.l.step)));
            try {
                op->CheckGiven(p.l.words);
            } catch (const EDecisionFormat& e) {
                Fail(name, p.line, p.l.step + QStringLiteral(": ") + QString::fromUtf8(e.what()));
            }
            for (const TGivenDecision& d : page.given)
                if (d.step == p.l.step && d.part == p.l.part)
                    Fail(name, p.line, QStringLiteral("a second decision for %1 of this page").arg(p.l.step));
            page.given.push_back({p.l.step, p.l.part, p.l.words});
        } else if (p.kind == QLatin1String("found")) {
            // A stale analysis is dropped without any check.
            if (!fresh)
                continue; // made with another recipe: of no use now
            // The name must be a volume step's name, "layout" or "layout#2". Read's result is
            // thrown away: it only proves the words can be read.
            const auto it = volumeSteps.find(p.l.step);
            if (it == volumeSteps.end())
                Fail(name, p.line,
                     QStringLiteral("an analysis for %1, which is no volume step of the recipe")
                         .arg(QuoteUserText(p.l.step)));
            try {
                (void)steps[it->second].volume->Read(p.l.words);
            } catch (const EDecisionFormat& e) {
                Fail(name, p.line, QString::fromUtf8(e.what()));
            }
            page.found.push_back(p.l);
        } else if (p.kind == QLatin1String("seen")) {
            page.seen.push_back(p.l);
        } else {
            page.flags.push_back(p.l);
        }
    }
    // With stale or absent analyses, made-with and every analysed mark are cleared. Text then
    // writes no analyses, and RunVolume refuses single pages until all pages have been made again.
    if (!fresh) {
        v.madeWith.clear();
        for (TVolumePage& p : v.pages)
            p.analysed = false;
    }
    return v;
}

// Writes the lines in the order Parse accepts them: header, comments, made-with, the recipe block,
// then for each page a blank line, "page", set, analysed with found, seen and flags. The text ends
// with a newline.
QString TVolume::Text() const
{
    QStringList out;
    out << QStringLiteral("%1 %2").arg(kMagic).arg(kVolumeFormatVersion);
    out << QStringLiteral("# A Korvane volume: the recipe, the scans in reading order and the decisions a person")
        << QStringLiteral("# made for single pages (\"set\").  \"found\", \"seen\" and \"flags\" lines are what the")
        << QStringLiteral("# last run decided, kept for reading; see docs/volume-file.md.  The scans are never")
        << QStringLiteral("# changed.");
    if (!madeWith.isEmpty())
        out << QStringLiteral("made-with ") + madeWith;
    out << QStringLiteral("recipe");
    for (const QString& l : recipe)
        out << QStringLiteral("  ") + l;
    out << QStringLiteral("end");
    for (const TVolumePage& p : pages) {
        out << QString() << JoinRecipeLine({QStringLiteral("page"), p.source});
        for (const TGivenDecision& d : p.given)
            out << LineText(QStringLiteral("set"), {d.part, d.step, d.words});
        // Analyses are written only together with made-with, since Parse would drop them anyway
        // without it.
        if (p.analysed && !madeWith.isEmpty()) {
            out << QStringLiteral("  analysed");
            for (const TVolumeLine& l : p.found)
                out << LineText(QStringLiteral("found"), l);
        }
        for (const TVolumeLine& l : p.seen)
            out << LineText(QStringLiteral("seen"), l);
        for (const TVolumeLine& l : p.flags)
            out << LineText(QStringLiteral("flags"), l);
    }
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Replace with no inputs leaves only PlanOutput's checks on the destination name itself. An error
// thrown from the writer makes CommitOutput fail and leave the old file as it was.
void TVolume::Save(const QString& path) const
{
    TWriteRules rules;
    rules.existing = TExisting::Replace;
    const TOutputPlan plan = PlanOutput(path, QString(), TInputSet(), rules);
    const QByteArray bytes = Text().toUtf8();
    CommitOutput(plan, rules, [&](const QString& temp) {
        QFile f(temp);
        // A short write or a failed flush counts as failure, so a partial file is never put in
        // place.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush())
            throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()).toStdString());
        f.close();
    });
}

TRecipe TVolume::Recipe() const
{
    try {
        return ParseRecipe(recipe.join(QLatin1Char('\n')), QStringLiteral("the volume's recipe"));
    } catch (const ERecipeError& e) {
        throw EVolumeError(e.what());
    }
}

// Each line is rebuilt from its words, and lines with no words are left out, so lines that split
// to the same words give the same fingerprint. Lines that cannot be split go in raw. The result is
// the first 16 hex digits (64 bits) of SHA-256.
QString TVolume::Fingerprint() const
{
    // Blank lines and comments change nothing that is made.
    QStringList words;
    for (const QString& l : recipe) {
        QStringList w;
        try {
            w = SplitRecipeLine(l);
        } catch (const ERecipeError&) {
            w = {l};
        }
        if (!w.isEmpty())
            words.append(JoinRecipeLine(w));
    }
    return QString::fromLatin1(
        QCryptographicHash::hash(words.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

QString TVolume::SourcePath(int page) const
{
    // at() throws std::out_of_range for a page outside the volume. A relative source is joined to
    // the volume's folder.
    const QString& s = pages.at(std::size_t(page)).source;
    return QFileInfo(s).isAbsolute() ? s : folder + QLatin1Char('/') + s;
}

std::vector<TRunItem> TVolume::Items() const
{
    std::vector<TRunItem> items;
    // Items follow page order, so an item index equals a page index; TakeRun and RunVolume rely on
    // this.
    for (int i = 0; i < int(pages.size()); ++i) {
        const QString path = SourcePath(i);
        // The source path goes into both of the first two fields.
        TRunItem item{path, path, {}};
        if (!pages[std::size_t(i)].given.empty())
            item.given = std::make_shared<const TGivenDecisions>(pages[std::size_t(i)].given);
        items.push_back(std::move(item));
    }
    return items;
}

// The checks run in a fixed order: the operation exists, some recipe line begins with that step's
// name (lines that cannot be split are passed over), the part is valid, and the words are
// accepted. The page is changed only after every check passes.
void TVolume::SetDecision(int page, const TGivenDecision& decision)
{
    TVolumePage& p = pages.at(std::size_t(page));
    const TOperation* op = FindOperation(decision.step);
    if (!op)
        throw EDecisionFormat("no operation is named " + QuoteUserTextUtf8(decision.step));
    bool inRecipe = false;
    for (const QString& l : recipe) {
        try {
            const QStringList w = SplitRecipeLine(l);
            inRecipe = inRecipe || (!w.isEmpty() && w.front() == decision.step);
        } catch (const ERecipeError&) {
        }
    }
    if (!inRecipe)
        throw EDecisionFormat("the recipe has no step " + QuoteUserTextUtf8(decision.step));
    if (!ValidPart(decision.part))
        throw EDecisionFormat("not a part's name: " + QuoteUserTextUtf8(decision.part));
    op->CheckGiven(decision.words);
    // Replacing keeps at most one decision per step and part, as Parse does.
    for (TGivenDecision& d : p.given)
        if (d.step == decision.step && d.part == decision.part) {
            d.words = decision.words;
            return;
        }
    p.given.push_back(decision);
}

// Removes only the first match; SetDecision and Parse keep at most one per step and part.
bool TVolume::ClearDecision(int page, const QString& step, const QString& part)
{
    TGivenDecisions& given = pages.at(std::size_t(page)).given;
    const auto it = std::find_if(given.begin(), given.end(),
                                 [&](const TGivenDecision& d) { return d.step == step && d.part == part; });
    if (it == given.end())
        return false;
    given.erase(it);
    return true;
}

void TVolume::TakeRun(const TVolumeRun& run)
{
    // A run of only some pages does not overwrite a made-with already kept; a full run, or a
    // volume with none kept, takes the run's fingerprint.
    if (run.pages.size() == pages.size() || madeWith.isEmpty())
        madeWith = run.fingerprint;
    for (const TPageReport& r : run.summary.reports) {
        // Reports outside the pages or not reached are skipped, and those pages keep their old
        // lines.
        if (r.item < 0 || r.item >= int(pages.size()) || !r.reached)
            continue;
        TVolumePage& p = pages[std::size_t(r.item)];
        p.analysed = true;
        const auto f = run.found.find(r.item);
        // found is replaced as a whole; a page the run found nothing for gets an empty list.
        p.found = f == run.found.end() ? std::vector<TVolumeLine>{} : f->second;
        p.seen.clear();
        p.flags.clear();
        // What the parts share (the steps before a split) is said once, for
        // the page itself.
        std::size_t shared = 0;
        if (r.parts.size() > 1) {
            const auto same = [](const TPageDecision& a, const TPageDecision& b) {
                return a.step == b.step && a.key == b.key && a.value == b.value;
            };
            for (;;) {
                bool all = true;
                for (const TPartReport& part : r.parts)
                    all = all && shared < part.decisions.size() &&
                          same(part.decisions[shared], r.parts.front().decisions[shared]);
                if (!all)
                    break;
                ++shared;
            }
            // Never half a step's decisions.
            const std::vector<TPageDecision>& first = r.parts.front().decisions;
            // Moves the boundary back past a step split by it. Example: shared 1 with first[0] and
            // first[1] both deskew drops to 0.
            while (shared > 0 && shared < first.size() && first[shared].step == first[shared - 1].step)
                --shared;
        }
        for (std::size_t k = 0; k < r.parts.size(); ++k) {
            const TPartReport& part = r.parts[k];
            // The shared decisions are written once, from the first part, as lines for the page
            // itself.
            if (k == 0 && shared > 0)
                SeenLines(QString(), {part.decisions.begin(), part.decisions.begin() + std::ptrdiff_t(shared)}, p.seen);
            // The part's name is used only when the page was split; a single part stands for the
            // page itself.
            SeenLines(r.parts.size() > 1 ? part.suffix : QString(),
                      {part.decisions.begin() + std::ptrdiff_t(shared), part.decisions.end()}, p.seen);
            if (!part.flags.isEmpty())
                p.flags.push_back({part.suffix, part.flags.front(), part.flags.mid(1)});
        }
    }
}

namespace
{

// The newest modification time of the items' files (a page of a book or an
// archive, "NAME#PAGE", by its file's), in whole seconds since 1970; none
// when no file is there.
std::optional<std::int64_t> NewestSourceTime(const std::vector<TRunItem>& items)
{
    // A source that does not exist is tried again with the text before its last '#':
    // "/s/book.tif#3" becomes "/s/book.tif". A '#' at position 0 is not taken as a page mark.
    // Files still missing are skipped; none found gives no value.
    std::optional<std::int64_t> newest;
    for (const TRunItem& item : items) {
        QFileInfo info(item.source);
        const qsizetype hash = item.source.lastIndexOf(QLatin1Char('#'));
        if (!info.exists() && hash > 0)
            info = QFileInfo(item.source.left(hash));
        if (!info.exists())
            continue;
        const std::int64_t t = info.lastModified().toSecsSinceEpoch();
        newest = newest ? std::max(*newest, t) : t;
    }
    return newest;
}

} // namespace

TVolumeRun RunVolume(const TVolume& volume, const std::vector<int>& pages, TSettingsFile& settings, TOutputNamer& namer,
                     TOutputSink& sink, TRunOptions options)
{
    TVolumeRun run;
    const TRecipe recipe = volume.Recipe();
    const TPipeline steps = recipe.Steps();
    const std::vector<TRunItem> items = volume.Items();
    run.fingerprint = volume.Fingerprint();
    // Each page must be in range, and the error names it 1-based. The set drops duplicates and
    // sorts.
    const int n = int(items.size());
    std::set<int> chosen;
    for (const int p : pages) {
        if (p < 0 || p >= n)
            throw EVolumeError(QStringLiteral("the volume has no page %1").arg(p + 1).toStdString());
        chosen.insert(p);
    }
    // No pages, or every page named, counts as a full run.
    const bool all = chosen.empty() || int(chosen.size()) == n;
    if (all)
        for (int i = 0; i < n; ++i)
            chosen.insert(i);
    run.pages.assign(chosen.begin(), chosen.end());
    const std::map<QString, std::size_t> volumeSteps = VolumeStepNames(steps);

    // known starts empty and is filled only for a partial run of a recipe with volume steps.
    options.known.clear();
    options.only = all ? std::vector<int>{} : run.pages;
    if (!all && !volumeSteps.empty()) {
        // The other pages' analyses, as the last run of all pages left them.
        if (volume.madeWith != run.fingerprint)
            throw EVolumeError("the volume's pages were not all made with its recipe yet: make all of them once "
                               "before making single pages");
        for (int i = 0; i < n; ++i) {
            if (chosen.count(i))
                continue;
            const TVolumePage& p = volume.pages[std::size_t(i)];
            if (!p.analysed)
                throw EVolumeError(QStringLiteral("page %1 (%2) was not made with the volume's recipe yet: make all "
                                                  "pages once before making single pages")
                                       .arg(i + 1)
                                       .arg(p.source)
                                       .toStdString());
            // Each kept analysis whose name is still a volume step is read back and given with its
            // page, part and step index.
            for (const TVolumeLine& l : p.found) {
                const auto it = volumeSteps.find(l.step);
                if (it == volumeSteps.end())
                    continue;
                options.known.push_back({i, l.part, it->second, steps[it->second].volume->Read(l.words)});
            }
        }
    }
    std::mutex lock;
    // Called through options, and the mutex guards run.found against callers on several threads.
    // Analyses that write no words are not recorded. The name comes from VolumeStepName so Parse
    // finds it again.
    options.analysed = [&](int item, const QString& part, std::size_t step, const TPageAnalysis& a) {
        const QStringList words = steps[step].volume->Write(a);
        if (words.isEmpty())
            return;
        std::lock_guard<std::mutex> g(lock);
        run.found[item].push_back({part, VolumeStepName(steps, step), words});
    };
    // a volume's PNG pages record the time of its newest scan, so making
    // them again, here or on another machine with the scans' times kept,
    // gives the same bytes whichever pages are made
    if (!options.rules.pngTime)
        options.rules.pngTime = NewestSourceTime(items);
    run.summary = RunPipeline(steps, items, settings, namer, sink, options);
    // A page counts as changed when it had no analyses before, or its new lines differ from the
    // kept ones in any order.
    for (const int i : run.pages) {
        const auto f = run.found.find(i);
        const std::vector<TVolumeLine> now = f == run.found.end() ? std::vector<TVolumeLine>{} : f->second;
        const TVolumePage& p = volume.pages[std::size_t(i)];
        if (!p.analysed || !SameLines(p.found, now))
            run.analysesChanged.push_back(i);
    }
    return run;
}

// Each comma-separated entry is a number or a FROM-TO range, checked against 1..count after
// trimming. The result is 0-based, sorted and free of duplicates. Example: "3,5-7" with count 10
// gives {2,4,5,6}. An empty entry, as in "" or "5-", fails the number check and throws.
std::vector<int> ParsePageList(const QString& text, int count)
{
    std::set<int> out;
    const auto number = [&](const QString& w) {
        bool ok = false;
        const int v = w.trimmed().toInt(&ok);
        if (!ok || v < 1 || v > count)
            throw EVolumeError(QStringLiteral("page %1: the volume has pages 1 to %2")
                                   .arg(QuoteUserText(w.trimmed()))
                                   .arg(count)
                                   .toStdString());
        return v;
    };
    for (const QString& part : text.split(QLatin1Char(','))) {
        // The first dash splits the range, so "-3" has an empty FROM and is refused.
        const qsizetype dash = part.indexOf(QLatin1Char('-'));
        if (dash < 0) {
            out.insert(number(part) - 1);
            continue;
        }
        const int from = number(part.left(dash)), to = number(part.mid(dash + 1));
        if (to < from)
            throw EVolumeError(
                QStringLiteral("pages %1: the range runs backwards").arg(QuoteUserText(part)).toStdString());
        for (int p = from; p <= to; ++p)
            out.insert(p - 1);
    }
    return {out.begin(), out.end()};
}
