// Page operations that find the paper and the pages by themselves: the
// surround's removal and the spread's split.  Each says in the page's record
// what it found, and takes the decision a person gave instead where there is
// one ("border paper L T R B", "split-spread at X").
#include "pipeline/DecisionText.h"
#include "pipeline/Operation.h"

#include "image/ImageFiles.h"
#include "ops/PageBorder.h"
#include "ops/PageDecisions.h"
#include "ops/SpreadSplit.h"

#include <algorithm>

namespace
{

// Below this a found edge or a split is worth a person's look.
constexpr double kLowBorderConfidence = 0.5;
// Lower than the border's threshold: a split below a quarter's confidence is flagged for a person
// to look at.
constexpr double kLowSplitConfidence = 0.25;

// The surround a person gave: everything outside paper (cut to the page),
// as the detector would describe it.
TPageBorder GivenBorder(const TVelDIB& page, const TRect& given)
{
    // Each side of the given rectangle is clamped into the page. On a 1000x1400 page, "paper -20
    // 30 1010 1380" becomes 0 30 1000 1380: left and right depth 0, top 30, bottom 20.
    const int W = page.Width(), H = page.Height();
    const TRect paper{std::clamp(given.left, 0, W), std::clamp(given.top, 0, H), std::clamp(given.right, 0, W),
                      std::clamp(given.bottom, 0, H)};
    // Raised at run time, not while checking words, because only the page's size shows this. For
    // example, "paper 1200 0 1500 100" on a page 1000 wide clamps to left = right = 1000.
    if (paper.right <= paper.left || paper.bottom <= paper.top)
        throw std::runtime_error("border: the paper given lies outside the page");
    TPageBorder b;
    b.paper = paper;
    // The depth order is left, right, top, bottom. Edges 0 and 1 run down the page, so their depth
    // profile has one entry per row (H); the top and bottom edges have one entry per column (W).
    const int depth[4] = {paper.left, W - paper.right, paper.top, H - paper.bottom};
    for (std::size_t e = 0; e < 4; ++e) {
        // An edge counts as found only where the surround has some depth. Confidence is 1 because
        // a person gave the surround.
        b.edges[e].found = depth[e] > 0;
        b.edges[e].depth0 = depth[e];
        b.edges[e].confidence = 1;
        b.depth[e].assign(std::size_t(e <= 1 ? H : W), depth[e]);
    }
    return b;
}

// Accepts exactly "none", or "paper" followed by four numbers. The rectangle is read with the same
// DecisionRect call the step uses later, so words accepted here parse again when the page runs.
void CheckBorderGiven(const QStringList& words)
{
    if (words == QStringList{QStringLiteral("none")})
        return;
    if (words.isEmpty() || words.front() != QLatin1String("paper"))
        throw EDecisionFormat("border takes \"none\" or \"paper LEFT TOP RIGHT BOTTOM\"");
    DecisionWordCount(words, 5, "paper LEFT TOP RIGHT BOTTOM");
    (void)DecisionRect(words, 1, "the paper");
}

// The traits give no hint of their own and no part suffixes, and name CheckBorderGiven as the
// checker for a person's decisions.
const TOperationRegistrar
    border("border", "border white|cut   find a dark surround round the paper: paint it white, or also cut it off",
           [](QStringList& args) -> TPageOp {
               // The mode is checked while the chain is parsed, so a wrong word fails before any
               // page is read.
               const QString mode = TakeWord(args, "white or cut");
               if (mode != QLatin1String("white") && mode != QLatin1String("cut"))
                   throw EUsageError("expected white or cut, got " + QuoteUserTextUtf8(mode));
               const bool cut = mode == QLatin1String("cut");
               return [cut](TPipelinePage& p, TOpContext&) {
                   const QString step = QStringLiteral("border");
                   const TGivenDecision* given = p.Given(step);
                   TPageBorder b;
                   // Three cases: "paper" builds the surround from the given rectangle; no
                   // decision runs the detector; "none" leaves b default-constructed.
                   if (given && given->words.front() == QLatin1String("paper"))
                       b = GivenBorder(p.page, DecisionRect(given->words, 1, "the paper"));
                   else if (!given) // "none": no surround
                       b = DetectPageBorder(p.page);
                   const TBorderDecision d = BorderDecision(b);
                   // "given" is recorded on every page. The edges, the paper and the confidence
                   // are recorded only when a surround was found.
                   p.Decide(step, QStringLiteral("given"), JsonBool(given));
                   p.Decide(step, QStringLiteral("found"), JsonBool(d.found));
                   if (d.found) {
                       p.Decide(step, QStringLiteral("edges"), JsonEdges(d.edges));
                       p.Decide(step, QStringLiteral("paper"), JsonRect(d.paper));
                       p.Decide(step, QStringLiteral("confidence"), JsonNumber(d.confidence));
                       // Only a detected surround can be flagged; a given one always has
                       // confidence 1.
                       if (!given && d.confidence < kLowBorderConfidence)
                           p.Flag(QStringLiteral("border-low-confidence"));
                   }
                   // The page is reclassified only when pixels actually changed, so an untouched
                   // page keeps its classification.
                   if (cut ? CutPageBorder(p.page, b) : WhitenPageBorder(p.page, b))
                       p.Reclassify();
               };
           },
           {nullptr, {}, CheckBorderGiven});

// Accepts "none", or "at X" with an optional slope: two or three words in all.
void CheckSplitGiven(const QStringList& words)
{
    if (words == QStringList{QStringLiteral("none")})
        return;
    // isEmpty is tested before front() is read, so an empty word list throws EDecisionFormat
    // instead of reading past the end.
    if (words.isEmpty() || words.front() != QLatin1String("at") || words.size() < 2 || words.size() > 3)
        throw EDecisionFormat("split-spread takes \"none\" or \"at X [SLOPE]\"");
    (void)ParseDecisionNumber(words[1], "the gutter's x");
    if (words.size() == 3) {
        const double slope = ParseDecisionNumber(words[2], "the gutter's slope");
        // A slope outside -1..1 means the gutter moves more than one pixel across for each row
        // down.
        if (std::abs(slope) > 1)
            throw EDecisionFormat("the gutter's slope must lie in -1..1");
    }
}

const TOperationRegistrar
    spread("split-spread",
           "split-spread [--rtl]   a two-page spread becomes two pages at its gutter, written as NAMEa and NAMEb "
           "(left page first; --rtl: right page first, as manga read); other pages pass unchanged",
           [](QStringList& args) -> TPageOp {
               // --rtl is recognised only as the first argument; any other word is left for the
               // next step.
               bool rtl = false;
               if (!args.isEmpty() && args.first() == QLatin1String("--rtl")) {
                   args.removeFirst();
                   rtl = true;
               }
               return [rtl](TPipelinePage& p, TOpContext&) {
                   const QString step = QStringLiteral("split-spread");
                   const TGivenDecision* given = p.Given(step);
                   // W and H are taken from the whole page, before any split.
                   const int W = p.page.Width(), H = p.page.Height();
                   TSpreadGutter g;
                   if (!given) {
                       g = DetectSpread(p.page);
                   } else if (given->words.front() == QLatin1String("at")) {
                       // x is where the gutter crosses the middle row, as the report gives it.
                       const double slope =
                           given->words.size() > 2 ? ParseDecisionNumber(given->words[2], "the gutter's slope") : 0;
                       g.isSpread = true;
                       g.verdict = TSpreadVerdict::Split;
                       g.slope = slope;
                       // The report gives x where the gutter crosses the middle row; x0 is its x
                       // at row 0. For H = 1400 and "at 1000 0.01": x0 = 1000 − 0.01 × 700 = 993.
                       // H/2 is integer division, so H = 1401 also uses 700.
                       g.x0 = ParseDecisionNumber(given->words[1], "the gutter's x") - slope * (H / 2);
                       g.confidence = 1;
                   } // "none": left whole
                   const TSpreadDecision d = SpreadDecision(g, W, H);
                   p.Decide(step, QStringLiteral("given"), JsonBool(given));
                   p.Decide(step, QStringLiteral("split"), JsonBool(d.split));
                   // "why", "gap" and "confidence" describe only detection, so a given decision
                   // records none of them.
                   if (!given)
                       p.Decide(step, QStringLiteral("why"), JsonText(QString::fromLatin1(d.Reason())));
                   // The gutter's position is recorded when the page is split, and also when a gap
                   // was measured without a split.
                   if (d.split || d.gapWidth > 0) {
                       p.Decide(step, QStringLiteral("x"), JsonNumber(d.gutterX, 1));
                       p.Decide(step, QStringLiteral("slope"), JsonNumber(d.slope, 5));
                   }
                   if (!given) {
                       p.Decide(step, QStringLiteral("gap"), JsonNumber(d.gapWidth, 1));
                       p.Decide(step, QStringLiteral("confidence"), JsonNumber(d.confidence));
                       // The "left whole" flag takes precedence: a page it marks is never also
                       // flagged for a low-confidence split.
                       if (d.LeftWhole())
                           p.Flag(QStringLiteral("landscape-left-whole"));
                       else if (d.split && d.confidence < kLowSplitConfidence)
                           p.Flag(QStringLiteral("split-low-confidence"));
                   }
                   // Whether the page is cut depends on the gutter g, not on the summary d
                   // recorded above.
                   if (!g.isSpread)
                       return;
                   auto [left, right] = SplitSpread(p.page, g);
                   // The second page starts as a full copy of the first: its source path, given
                   // decisions and the record made so far all carry over to both parts.
                   TPipelinePage second = p;
                   // With --rtl the right half becomes part 'a', so it is written first.
                   second.page = std::move(rtl ? left : right);
                   p.page = std::move(rtl ? right : left);
                   // The suffixes match those registered for the operation, so every output name
                   // is known before a page is written.
                   p.partSuffix = QLatin1Char('a');
                   second.partSuffix = QLatin1Char('b');
                   // Each half is classified on its own: a colour plate beside a page of text
                   // keeps its colour, and the text page can become gray.
                   p.Reclassify();
                   second.Reclassify();
                   p.next.push_back(std::move(second));
               };
           },
           {nullptr, {QStringLiteral("a"), QStringLiteral("b")}, CheckSplitGiven});

} // namespace
