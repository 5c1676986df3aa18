// Pages for e-reader screens: "ereader PROFILE|WxH [--gray16] [--pad
// white|black|none] [--method area|lanczos]" and "ereader --list".
#include "pipeline/Operation.h"

#include "image/ImageFiles.h"
#include "ops/EReader.h"

namespace
{

// "1264x1680" (also with "X"); false when the word is no such size.
bool ParseSize(const QString& word, int& w, int& h)
{
    // Lowercasing lets "1264X1680" parse like "1264x1680". "12x34x5" splits into three parts and
    // is refused.
    const QStringList parts = word.toLower().split(QLatin1Char('x'));
    if (parts.size() != 2)
        return false;
    bool okW = false, okH = false;
    w = parts[0].toInt(&okW);
    h = parts[1].toInt(&okH);
    // Both sides must be integers, so "1264x" fails on the empty second part. w and h are written
    // even when false comes back; the caller throws in that case. A negative side such as "-5x10"
    // parses here and is refused by the range check that follows.
    return okW && okH;
}

// This parser returns a whole TPipelineStep, so it can attach a size rule to the operation.
const TOperationRegistrar
    ereader("ereader",
            "ereader PROFILE|WxH [--gray16] [--pad white|black|none] [--method area|lanczos]   fit to an e-reader "
            "screen (ereader --list shows the profiles)",
            [](QStringList& args) -> TPipelineStep {
                // The list of profiles is a question for the front end
                // (korvane-cli ereader --list), never a step of a chain.
                if (!args.isEmpty() && args.front() == QLatin1String("--list"))
                    throw EUsageError("--list is a command of its own (korvane-cli ereader --list), not a step of "
                                      "a recipe or a chain of operations");
                TEReaderParams p;
                // The word is tried as a profile name first, and only then as a size.
                const QString target = TakeWord(args, "profile or size");
                if (const TEReaderProfile* prof = FindEReaderProfile(target.toStdString())) {
                    p.width = prof->width;
                    p.height = prof->height;
                } else if (!ParseSize(target, p.width, p.height)) {
                    throw EUsageError("unknown screen " + QuoteUserTextUtf8(target) +
                                      ": give a profile (ereader --list) or a size such as 1264x1680");
                }
                // The bound applies to a profile's size as well as to a written size.
                if (p.width < 1 || p.height < 1 || p.width > 16384 || p.height > 16384)
                    throw EUsageError("the screen size must lie in 1..16384 each way");
                // Options may come in any order, and the last of a repeated one wins. The first
                // other word ends the step and is left in args.
                for (;;) {
                    if (args.isEmpty())
                        break;
                    const QString opt = args.front();
                    if (opt == QLatin1String("--gray16")) {
                        args.pop_front();
                        p.gray16 = true;
                    } else if (opt == QLatin1String("--pad")) {
                        args.pop_front();
                        const QString v = TakeWord(args, "padding");
                        if (v == QLatin1String("white"))
                            p.pad = TEReaderPad::White;
                        else if (v == QLatin1String("black"))
                            p.pad = TEReaderPad::Black;
                        else if (v == QLatin1String("none"))
                            p.pad = TEReaderPad::None;
                        else
                            throw EUsageError("--pad must be white, black or none");
                    } else if (opt == QLatin1String("--method")) {
                        args.pop_front();
                        const QString v = TakeWord(args, "method");
                        if (v == QLatin1String("area"))
                            p.method = TReduceMethod::Area;
                        else if (v == QLatin1String("lanczos"))
                            p.method = TReduceMethod::Lanczos;
                        else
                            throw EUsageError("--method must be area or lanczos");
                    } else {
                        break;
                    }
                }
                // p is captured by value, so every page of the run uses the same screen and
                // options.
                TPageOp op = [p](TPipelinePage& page, TOpContext&) {
                    // The third argument passes the page's colour state as 1 for a colour page and
                    // 0 otherwise. The result replaces the pixels through Assign.
                    TVelDIB out = EReaderPage(page.page, p, page.ColourPage ? 1 : 0);
                    page.page.Assign(out);
                    // --gray16 makes the page gray at 4 bits and asks for a 4-bit PNG. The header
                    // states that this holds only while the page keeps just those 16 levels.
                    if (p.gray16) {
                        page.ColourPage = false;
                        page.BitsNeeded = 4;
                        page.Gray4Png = true;
                    } else if (!page.ColourPage) {
                        page.BitsNeeded = 8;
                    }
                };
                // The size rule reports the screen size as the page's size after this step,
                // whatever the input's size was, so a run can check its limit before reading any
                // pixel.
                return {std::move(op), [p](std::int64_t& w, std::int64_t& h) { w = p.width, h = p.height; }};
            });

} // namespace
