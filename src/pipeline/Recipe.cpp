#include "pipeline/Recipe.h"

#include <QFile>
#include <QFileInfo>

namespace
{

[[noreturn]] void Fail(const QString& name, int line, const QString& what)
{
    throw ERecipeError(QStringLiteral("%1:%2: %3").arg(name).arg(line).arg(what).toStdString());
}

bool NeedsQuotes(const QString& word)
{
    // An empty word must be written as "" or splitting would lose it.
    if (word.isEmpty())
        return true;
    for (QChar c : word)
        if (c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('#') || c == QLatin1Char('\\'))
            return true;
    return false;
}

} // namespace

TPipeline TRecipe::Steps() const
{
    TPipeline out;
    out.reserve(steps.size());
    for (const TRecipeStep& s : steps)
        out.push_back(s.step);
    return out;
}

namespace
{

bool IsHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// "#RRGGBB" at i, ending the word: a colour, not a comment.
bool IsHashColour(const QString& line, qsizetype i)
{
    // Example: "#1a2B3c" at the end or before a space is a colour; "#1a2B3c4" starts a comment.
    if (i + 7 > line.size())
        return false;
    for (qsizetype k = i + 1; k < i + 7; ++k)
        if (!IsHexDigit(line[k]))
            return false;
    return i + 7 == line.size() || line[i + 7].isSpace();
}

} // namespace

QStringList SplitRecipeLine(const QString& line)
{
    QStringList words;
    qsizetype i = 0;
    const qsizetype n = line.size();
    for (;;) {
        while (i < n && line[i].isSpace())
            ++i;
        // A # counts only at the start of a word; inside an unquoted word it is kept as text.
        if (i >= n || (line[i] == QLatin1Char('#') && !IsHashColour(line, i)))
            return words;
        QString word;
        if (line[i] == QLatin1Char('"')) {
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar c = line[i++];
                if (c == QLatin1Char('"')) {
                    closed = true;
                    break;
                }
                if (c == QLatin1Char('\\') && i < n && (line[i] == QLatin1Char('"') || line[i] == QLatin1Char('\\')))
                    word += line[i++];
                else
                    word += c;
            }
            if (!closed)
                throw ERecipeError("a closing \" is missing");
        } else {
            while (i < n && !line[i].isSpace())
                word += line[i++];
        }
        words.append(word);
    }
}

QString JoinRecipeLine(const QStringList& words)
{
    QStringList out;
    for (QString w : words) {
        if (NeedsQuotes(w)) {
            // Backslashes are doubled before quotes are escaped; in the other order the backslash
            // added for a quote would be doubled too. Example: a"b becomes "a\"b".
            w.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
            w.replace(QLatin1Char('"'), QLatin1String("\\\""));
            w = QLatin1Char('"') + w + QLatin1Char('"');
        }
        out.append(w);
    }
    return out.join(QLatin1Char(' '));
}

TRecipe ParseRecipe(const QString& text, const QString& name, const TRecipeOptions& options)
{
    TRecipe recipe;
    recipe.name = name;
    QString body = text;
    if (body.startsWith(QChar(0xFEFF))) // a byte-order mark some editors write
        body.remove(0, 1);
    // Splitting on \n and removing a trailing \r reads both LF and CRLF files with the same line
    // numbers.
    const QStringList lines = body.split(QLatin1Char('\n'));
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const int lineNo = int(k + 1);
        QString line = lines[k];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        QStringList words;
        try {
            words = SplitRecipeLine(line);
        } catch (const ERecipeError& e) {
            Fail(name, lineNo, QString::fromUtf8(e.what()));
        }
        // Blank lines and comment-only lines make no step, but they still count toward later line
        // numbers.
        if (words.isEmpty())
            continue;
        TRecipeStep step;
        step.line = lineNo;
        step.name = words.takeFirst();
        step.args = words;
        const TOperation* entry = FindOperation(step.name);
        // The optional isCommand callback only sharpens the message for a word that is a command
        // rather than an operation.
        if (!entry && options.isCommand && options.isCommand(step.name))
            Fail(name, lineNo,
                 QStringLiteral("%1 is a command of its own, not a page operation").arg(QuoteUserText(step.name)));
        if (!entry)
            Fail(name, lineNo, QStringLiteral("unknown operation %1").arg(QuoteUserText(step.name)));
        const QString usage = QStringLiteral(" (usage: %1)").arg(entry->usage);
        // Parse consumes from this copy; whatever remains afterwards is reported as too many
        // arguments.
        QStringList rest = words;
        try {
            step.step = entry->Parse(rest);
        } catch (const EUsageError& e) {
            Fail(name, lineNo, step.name + QStringLiteral(": ") + QString::fromUtf8(e.what()) + usage);
        } catch (const std::exception& e) {
            Fail(name, lineNo, step.name + QStringLiteral(": ") + QString::fromUtf8(e.what()) + usage);
        }
        if (!rest.isEmpty())
            Fail(name, lineNo,
                 QStringLiteral("%1: too many arguments, %2 is left over (one operation per line)%3")
                     .arg(step.name, QuoteUserText(rest.first()), usage));
        recipe.steps.push_back(std::move(step));
    }
    // A recipe made only of comments or blank lines is refused.
    if (recipe.steps.empty())
        throw ERecipeError(QStringLiteral("%1: the recipe holds no operation").arg(name).toStdString());
    return recipe;
}

TRecipe LoadRecipe(const QString& path, const TRecipeOptions& options)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ERecipeError(QStringLiteral("%1: cannot read the recipe: %2").arg(path, f.errorString()).toStdString());
    // A recipe is a few lines; a huge file is a mistake, not a recipe.
    if (f.size() > (1 << 20))
        throw ERecipeError(QStringLiteral("%1: too large for a recipe").arg(path).toStdString());
    // Only the first 1 MiB check guards size; the text is decoded as UTF-8 and parsed with the
    // path as its name.
    return ParseRecipe(QString::fromUtf8(f.readAll()), path, options);
}
