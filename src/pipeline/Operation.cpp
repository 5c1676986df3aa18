/*
 * Keeps the table of named page operations and turns command words into a pipeline of steps. It
 * also holds the shared helpers that read numbers, words and colours from arguments and decisions,
 * and that quote user text for messages. Registrars add entries at start-up, FindOperation
 * searches the table by name, and ParsePipeline consumes args one operation at a time, each parser
 * taking its own words. TPipelinePage's decision lookup and reclassification live here too, as
 * does PixelFingerprint, which tells whether a page still holds the pixels of the JPEG it was read
 * from.
 */
#include "pipeline/Operation.h"

#include "image/ImageFiles.h"

#include <QLocale>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

std::vector<TOperation>& Registry()
{
    // Built on first use: registrars in other files run during static
    // initialisation, in an order nobody controls.
    static std::vector<TOperation> entries;
    return entries;
}

} // namespace

const TGivenDecision* TPipelinePage::Given(const QString& step) const
{
    if (!given)
        return nullptr;
    // The page's own part first, then each page it was split from.
    for (QString p = part;; p.chop(1)) {
        // One character is chopped per round: part "12" tries "12", then "1", then the empty part,
        // after which the search gives up.
        for (const TGivenDecision& d : *given)
            if (d.step == step && d.part == p)
                return &d;
        if (p.isEmpty())
            return nullptr;
    }
}

std::unique_ptr<TPageAnalysis> TVolumeStep::Read(const QStringList&) const
{
    throw EDecisionFormat("this step keeps no analysis in writing");
}

void TPipelinePage::Reclassify()
{
    const TPageClass c = ClassifyPage(page);
    ColourPage = c.ColourPage;
    BitsNeeded = c.BitsNeeded;
}

bool TPipelinePage::JpegUnchanged() const
{
    // The stream counts as unchanged only while the page's fingerprint equals jpegPixels.
    return jpeg && !jpeg->empty() && PixelFingerprint(page) == jpegPixels;
}

std::uint64_t PixelFingerprint(const TVelDIB& page)
{
    // Eight bytes at a time, each word mixed in by a multiply and a turn:
    // about memory speed, and no two pages a run meets share a value by
    // chance.
    constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ULL;
    // Shift binds tighter than ^, so the seed is Width * kPrime xor Height xor BitCount << 48.
    std::uint64_t h =
        std::uint64_t(page.Width()) * kPrime ^ std::uint64_t(page.Height()) ^ std::uint64_t(page.BitCount()) << 48;
    // Only the bytes that hold pixels are hashed, so row padding never changes the value.
    const std::size_t rowBytes = (std::size_t(page.Width()) * std::size_t(page.BitCount()) + 7) / 8;
    for (int y = 0; y < page.Height(); ++y) {
        const std::uint8_t* p = page.ScanLine(y);
        std::size_t x = 0;
        for (; x + 8 <= rowBytes; x += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + x, 8);
            h = ((h ^ w) * kPrime);
            h ^= h >> 29;
        }
        std::uint64_t tail = 0;
        // The last 0 to 7 bytes are zero-extended into one word. y is mixed in with that word, so
        // moving identical rows to other places changes the value.
        std::memcpy(&tail, p + x, rowBytes - x);
        h = ((h ^ tail ^ std::uint64_t(y)) * kPrime);
        h ^= h >> 31;
    }
    return h;
}

TOperationRegistrar::TOperationRegistrar(const char* name, const char* usage, TStepParser parser,
                                         TOperationTraits traits)
{
    if (FindOperation(QString::fromUtf8(name))) {
        // A programming mistake found at start-up, before any page is touched.
        std::fprintf(stderr, "korvane: the operation \"%s\" is registered twice\n", name);
        std::abort();
    }
    // The hint comes from traits when they give one, otherwise from OperationHint by name, and it
    // may stay empty.
    const char* hint = traits.hint ? traits.hint : OperationHint(name);
    Registry().push_back({QString::fromUtf8(name), QString::fromUtf8(usage), hint ? QString::fromUtf8(hint) : QString(),
                          std::move(parser), traits.partSuffixes, std::move(traits.checkGiven)});
}

const std::vector<TOperation>& OperationRegistry()
{
    return Registry();
}

const TOperation* FindOperation(const QString& name)
{
    for (const TOperation& e : Registry())
        if (e.name == name)
            return &e;
    return nullptr;
}

void TOperation::CheckGiven(const QStringList& words) const
{
    // "off" is accepted for every operation; any other decision needs the operation's own checker.
    if (words.size() == 1 && words.front() == QLatin1String("off"))
        return;
    if (!checkGiven)
        throw EDecisionFormat(("\"" + name + "\" takes only \"off\" as a decision").toStdString());
    checkGiven(words);
}

double ParseDecisionNumber(const QString& word, const char* what)
{
    // QString::toDouble reads the C locale's form whatever the user's locale.
    bool ok = false;
    const double v = word.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        throw EDecisionFormat(std::string("expected ") + what + ", a number, got " + QuoteUserTextUtf8(word));
    return v;
}

int ParseDecisionInt(const QString& word, const char* what)
{
    bool ok = false;
    const int v = word.toInt(&ok, 10);
    if (!ok || v < -kMaxArgNumber || v > kMaxArgNumber)
        throw EDecisionFormat(std::string("expected ") + what + ", a whole number from " +
                              std::to_string(-kMaxArgNumber) + " to " + std::to_string(kMaxArgNumber) + ", got " +
                              QuoteUserTextUtf8(word));
    return v;
}

QString DecisionNumber(double v)
{
    // The shortest form that reads back as the same double.
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

TPipelineStep TOperation::Parse(QStringList& args) const
{
    // The name and part suffixes are set here, so a parser need not fill them in.
    TPipelineStep step = parser(args);
    step.name = name;
    step.partSuffixes = partSuffixes;
    return step;
}

TPipeline ParsePipeline(QStringList& args)
{
    TPipeline steps;
    if (args.isEmpty())
        throw EUsageError("missing operation");
    for (;;) {
        const QString name = args.takeFirst();
        const TOperation* op = FindOperation(name);
        // The first word may also have been meant as a command, so its message differs from the
        // one for a word after "+".
        if (!op)
            throw EUsageError(steps.empty() ? "unknown command or operation " + QuoteUserTextUtf8(name)
                                            : QuoteUserTextUtf8(name) + " is not a page operation");
        steps.push_back(op->Parse(args));
        // Parsing stops at the first word that is not "+", leaving that word and the rest in args
        // for the caller; a "+" must be followed by another operation.
        if (args.isEmpty() || args.first() != QLatin1String("+"))
            return steps;
        args.removeFirst();
        if (args.isEmpty())
            throw EUsageError("an operation must follow \"+\"");
    }
}

QString QuoteUserText(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // C0 controls, DEL and C1 controls become \xNN, and a backslash is doubled, so such an
        // escape cannot be mistaken for the text itself.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

std::string QuoteUserTextUtf8(const QString& text)
{
    return QuoteUserText(text).toStdString();
}

int TakeInt(QStringList& args, const char* what)
{
    if (args.isEmpty())
        throw EUsageError(std::string("missing ") + what);
    bool ok = false;
    const int v = args.first().toInt(&ok, 10);
    if (!ok || v < -kMaxArgNumber || v > kMaxArgNumber)
        throw EUsageError(std::string("expected ") + what + ", a whole number from " + std::to_string(-kMaxArgNumber) +
                          " to " + std::to_string(kMaxArgNumber) + ", got " + QuoteUserTextUtf8(args.first()));
    // The word is removed only once it has been read as a number within range.
    args.removeFirst();
    return v;
}

QString TakeWord(QStringList& args, const char* what)
{
    // "+" and "-o" are refused as values, so a missing argument never swallows the next step or
    // the output option.
    if (args.isEmpty() || args.first().isEmpty() || args.first() == QLatin1String("+") ||
        args.first() == QLatin1String("-o"))
        throw EUsageError(std::string("missing ") + what);
    return args.takeFirst();
}

bool NextIsInt(const QStringList& args)
{
    if (args.isEmpty())
        return false;
    bool ok = false;
    // Only the form is checked, not the range, so TakeInt can still refuse a word this accepts.
    args.first().toInt(&ok, 10);
    return ok;
}

TColor ParseColour(const QString& text)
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
        throw EUsageError("bad colour " + QuoteUserTextUtf8(text) + ": use white, black or RRGGBB");
    // Case does not matter and "#" is optional: #FF8000 gives red 255, green 128, blue 0.
    const uint v = hex.toUInt(nullptr, 16);
    return RGBColor(int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF));
}
