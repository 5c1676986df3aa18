// "layout": one page size for the whole run, the content at one place on
// every page.  A volume step: the first pass finds every page's content box
// (or takes the box a person gave), the second plans the volume from all of
// them and places each page (ops/Layout.h).
#include "pipeline/DecisionText.h"
#include "pipeline/Operation.h"

#include "ops/ContentBox.h"
#include "ops/Layout.h"
#include "ops/PageDecisions.h"

#include <algorithm>
#include <cmath>

namespace
{

// Below this the content box is worth a person's look.
constexpr double kLowContentConfidence = 0.4;

// The first-pass result for one page. The page member (size, dpi and content box) is what
// PlanLayout reads. The given flag, confidence and marginMarks are only reported again in Place.
struct TLayoutAnalysis : TPageAnalysis {
    TLayoutPage page;
    bool given = false;
    double confidence = 0;
    int marginMarks = 0;
};

// The content box a person gave: all of it content, nothing beside it.
TContentBox GivenContent(const TRect& box, int width, int height)
{
    TContentBox c;
    c.blank = false;
    // Clamped to the page. For example, 50,-10,900,2000 on an 800x1200 page becomes 50,0,800,1200.
    // A box left empty after clamping is an error.
    c.box = {std::clamp(box.left, 0, width), std::clamp(box.top, 0, height), std::clamp(box.right, 0, width),
             std::clamp(box.bottom, 0, height)};
    if (c.box.right <= c.box.left || c.box.bottom <= c.box.top)
        throw std::runtime_error("layout: the content box given lies outside the page");
    c.inkBox = c.box;
    // The order is left, right, top, bottom, the same as kEdgeNames. The clamped example touches
    // right, top and bottom.
    c.touches = {c.box.left == 0, c.box.right == width, c.box.top == 0, c.box.bottom == height};
    c.confidence = 1;
    return c;
}

void CheckLayoutGiven(const QStringList& words)
{
    // "blank" is accepted only as the sole word. Anything else must be "box" with four numbers,
    // and DecisionRect is called only to validate them.
    if (words == QStringList{QStringLiteral("blank")})
        return;
    if (words.isEmpty() || words.front() != QLatin1String("box"))
        throw EDecisionFormat("layout takes \"blank\" or \"box LEFT TOP RIGHT BOTTOM\"");
    DecisionWordCount(words, 5, "box LEFT TOP RIGHT BOTTOM");
    (void)DecisionRect(words, 1, "the content box");
}

// The index of each name matches the index of TContentBox::touches, and both Write and Read rely
// on this.
const char* const kEdgeNames[] = {"left", "right", "top", "bottom"};

class TLayoutStep : public TVolumeStep
{
public:
    explicit TLayoutStep(TLayoutOptions options) : options_(options) {}

    std::unique_ptr<TPageAnalysis> Analyse(const TPipelinePage& p, TOpContext&) const override
    {
        auto a = std::make_unique<TLayoutAnalysis>();
        a->page.width = p.page.Width();
        a->page.height = p.page.Height();
        // The resolution the scan's file gives; unknown, the layout's default.
        a->page.dpi = p.xDpi > 0 ? p.xDpi : 0;
        const TGivenDecision* given = p.Given(QStringLiteral("layout"));
        a->given = given;
        // Three cases: no decision means the box is found from the pixels, "box" means the
        // person's rectangle, and otherwise ("blank") an empty TContentBox is used.
        if (!given) {
            a->page.content = FindContentBox(p.page);
            a->confidence = a->page.content.confidence;
            a->marginMarks = int(a->page.content.marginMarks.size());
        } else if (given->words.front() == QLatin1String("box")) {
            a->page.content =
                GivenContent(DecisionRect(given->words, 1, "the content box"), a->page.width, a->page.height);
            a->confidence = 1;
        } else { // "blank"
            a->page.content = TContentBox{};
            a->confidence = 1;
        }
        // Only what the plan reads is kept, so an analysis read back from
        // its words plans exactly as the one made here.
        TContentBox& c = a->page.content;
        // These are cleared because Write does not save them. An analysis read back then matches
        // this one field for field.
        c.marginMarks.clear();
        c.confidence = 0;
        // A degenerate ink box is stored as all zeros. Write then writes "0 0 0 0", which Read
        // accepts as the empty box.
        if (c.inkBox.right <= c.inkBox.left || c.inkBox.bottom <= c.inkBox.top)
            c.inkBox = {};
        return a;
    }

    void Place(TPipelinePage& p, const TPageAnalysis& own, const std::vector<const TPageAnalysis*>& volume,
               TOpContext&) const override
    {
        std::vector<TLayoutPage> pages;
        std::size_t index = 0;
        // The plan is rebuilt from the whole volume for every page. This page's place in it is
        // found by pointer identity with own.
        for (const TPageAnalysis* a : volume) {
            if (a == &own)
                index = pages.size();
            // The static_cast relies on every analysis in the volume having come from this step's
            // Analyse or Read.
            pages.push_back(static_cast<const TLayoutAnalysis*>(a)->page);
        }
        const TLayoutPlan plan = PlanLayout(pages, options_);
        const auto& mine = static_cast<const TLayoutAnalysis&>(own);
        const TContentDecision c = ContentDecision(mine.page.content);
        const TPlacementDecision d = PlacementDecision(plan, index);
        const QString step = QStringLiteral("layout");
        p.Decide(step, QStringLiteral("given"), JsonBool(mine.given));
        p.Decide(step, QStringLiteral("page"), QStringLiteral("[%1,%2]").arg(mine.page.width).arg(mine.page.height));
        p.Decide(step, QStringLiteral("blank"), JsonBool(c.blank));
        if (!c.blank) {
            p.Decide(step, QStringLiteral("box"), JsonRect(c.box));
            p.Decide(step, QStringLiteral("ink"), JsonRect(c.inkBox));
            p.Decide(step, QStringLiteral("full-bleed"), JsonBool(c.fullBleed));
        }
        if (!mine.given) {
            p.Decide(step, QStringLiteral("margin-marks"), QString::number(mine.marginMarks));
            p.Decide(step, QStringLiteral("confidence"), JsonNumber(mine.confidence));
            // Flagged only for a found box that is not blank and has confidence below 0.4. Given
            // and blank pages are not flagged.
            if (!c.blank && mine.confidence < kLowContentConfidence)
                p.Flag(QStringLiteral("content-low-confidence"));
        }
        p.Decide(step, QStringLiteral("size"), QStringLiteral("[%1,%2]").arg(d.width).arg(d.height));
        p.Decide(step, QStringLiteral("placed"), JsonRect(d.target));
        if (!c.blank)
            p.Decide(step, QStringLiteral("content-placed"), JsonRect(d.content));
        p.Decide(step, QStringLiteral("scaled"), JsonBool(d.scaled));
        p.Decide(step, QStringLiteral("shifted"), JsonBool(d.shifted));
        if (d.scaled)
            p.Flag(QStringLiteral("layout-scaled"));
        // The page becomes exactly plan.width by plan.height, with what lies outside the placed
        // page filled by LayoutFillColour. Reclassify follows because the fill can change the
        // page's kind.
        const TVelDIB placed =
            PlacePage(p.page, plan.pages[index], plan.width, plan.height, LayoutFillColour(p.page, options_.fill));
        p.page.Assign(placed);
        p.Reclassify();
    }

    // One word list per planned page: width, height, the source, target and content rectangles,
    // then four flags packed as bits. Blank is 1, fullBleed 2, scaled 4 and shifted 8, so a page
    // that is scaled and shifted gives 12.
    std::vector<QStringList> Placements(const std::vector<const TPageAnalysis*>& volume) const override
    {
        std::vector<TLayoutPage> pages;
        for (const TPageAnalysis* a : volume)
            pages.push_back(static_cast<const TLayoutAnalysis*>(a)->page);
        const TLayoutPlan plan = PlanLayout(pages, options_);
        std::vector<QStringList> out;
        for (std::size_t i = 0; i < plan.pages.size(); ++i) {
            const TPlacementDecision d = PlacementDecision(plan, i);
            out.push_back(
                QStringList{QString::number(d.width), QString::number(d.height)}
                << RectWords(d.source) << RectWords(d.target) << RectWords(d.content)
                << QString::number(int(d.blank) | int(d.fullBleed) << 1 | int(d.scaled) << 2 | int(d.shifted) << 3));
        }
        return out;
    }

    // "size W H dpi D box L T R B ink L T R B touches left,top" ("blank" for
    // the box of a blank page; "touches -" for none).
    QStringList Write(const TPageAnalysis& a) const override
    {
        const auto& l = static_cast<const TLayoutAnalysis&>(a);
        const TContentBox& c = l.page.content;
        QStringList w{QStringLiteral("size"), QString::number(l.page.width), QString::number(l.page.height),
                      QStringLiteral("dpi"), DecisionNumber(l.page.dpi)};
        // A blank page writes only "blank" with no rectangle; Read mirrors this.
        if (c.blank)
            w << QStringLiteral("blank");
        else
            w << QStringLiteral("box") << RectWords(c.box);
        w << QStringLiteral("ink") << RectWords(c.inkBox);
        QStringList edges;
        for (std::size_t e = 0; e < 4; ++e)
            if (c.touches[e])
                edges << QLatin1String(kEdgeNames[e]);
        w << QStringLiteral("touches") << (edges.isEmpty() ? QStringLiteral("-") : edges.join(QLatin1Char(',')));
        if (l.given)
            w << QStringLiteral("given");
        return w;
    }

    // A strict positional parse. expect names the missing keyword by its 1-based word position.
    std::unique_ptr<TPageAnalysis> Read(const QStringList& w) const override
    {
        auto a = std::make_unique<TLayoutAnalysis>();
        auto expect = [&](qsizetype at, const char* word) {
            if (w.size() <= at || w[at] != QLatin1String(word))
                throw EDecisionFormat(std::string("a layout analysis: expected \"") + word + "\" as word " +
                                      std::to_string(at + 1));
        };
        expect(0, "size");
        // Five words are needed for "size W H dpi D" before any of them is read.
        if (w.size() < 5)
            throw EDecisionFormat("a layout analysis: the page's size and resolution are missing");
        a->page.width = ParseDecisionInt(w[1], "the page's width");
        a->page.height = ParseDecisionInt(w[2], "the page's height");
        if (a->page.width < 1 || a->page.height < 1)
            throw EDecisionFormat("a layout analysis: a page of no pixels");
        expect(3, "dpi");
        a->page.dpi = ParseDecisionNumber(w[4], "the resolution");
        if (a->page.dpi < 0 || a->page.dpi > 100000)
            throw EDecisionFormat("a layout analysis: the resolution must lie in 0..100000");
        qsizetype at = 5;
        TContentBox& c = a->page.content;
        // "blank" takes one word; "box" takes five, the keyword and four numbers.
        if (w.size() > at && w[at] == QLatin1String("blank")) {
            c.blank = true;
            ++at;
        } else {
            expect(at, "box");
            c.blank = false;
            c.box = DecisionRect(w, at + 1, "the content box");
            at += 5;
        }
        expect(at, "ink");
        // Four literal zeros are read directly as the empty ink box that Write produces for a
        // degenerate box, rather than through DecisionRect.
        if (w.size() >= at + 5 && w[at + 1] == QLatin1String("0") && w[at + 2] == QLatin1String("0") &&
            w[at + 3] == QLatin1String("0") && w[at + 4] == QLatin1String("0"))
            c.inkBox = {};
        else
            c.inkBox = DecisionRect(w, at + 1, "the ink's box");
        at += 5;
        expect(at, "touches");
        if (w.size() <= at + 1)
            throw EDecisionFormat("a layout analysis: the edges touched are missing");
        // "-" means no edges. Otherwise each comma-separated name must be one of kEdgeNames, and a
        // repeated name just sets the same flag again.
        if (w[at + 1] != QLatin1String("-"))
            for (const QString& e : w[at + 1].split(QLatin1Char(','))) {
                const auto* name = std::find_if(std::begin(kEdgeNames), std::end(kEdgeNames),
                                                [&](const char* n) { return e == QLatin1String(n); });
                if (name == std::end(kEdgeNames))
                    throw EDecisionFormat("a layout analysis: unknown edge " + QuoteUserTextUtf8(e));
                c.touches[std::size_t(name - std::begin(kEdgeNames))] = true;
            }
        // The step covers the keyword "touches" and its list.
        at += 2;
        if (w.size() > at && w[at] == QLatin1String("given")) {
            a->given = true;
            ++at;
        }
        // Any word after the optional "given" makes the whole analysis invalid.
        if (w.size() != at)
            throw EDecisionFormat("a layout analysis: " + QuoteUserTextUtf8(w[at]) + " is left over");
        return a;
    }

private:
    TLayoutOptions options_;
};

double TakeMargins(QStringList& args)
{
    const QString word = TakeWord(args, "margins in millimetres");
    bool ok = false;
    const double mm = word.toDouble(&ok);
    // The negated test also rejects NaN. The bounds 0 and kMaxLayoutMarginMm are themselves
    // allowed.
    if (!ok || !(mm >= 0 && mm <= kMaxLayoutMarginMm))
        throw EUsageError("--margins must be a number of millimetres from 0 to 500, got " + QuoteUserTextUtf8(word));
    return mm;
}

void TakeSize(QStringList& args, TLayoutOptions& o)
{
    const QString word = TakeWord(args, "match or WxH");
    if (word == QLatin1String("match")) {
        o.matchSize = true;
        return;
    }
    // Split at the first 'x'. For example, "1200x1800" gives 1200 by 1800. "x1800" has its x at 0,
    // leaves okW false and fails. An upper-case "X" is not found at all and also fails.
    const qsizetype x = word.indexOf(QLatin1Char('x'));
    bool okW = false, okH = false;
    const int w = x > 0 ? word.left(x).toInt(&okW) : 0;
    const int h = x > 0 ? word.mid(x + 1).toInt(&okH) : 0;
    if (!okW || !okH || w < 1 || h < 1 || w > kMaxArgNumber || h > kMaxArgNumber)
        throw EUsageError("--size must be match or WIDTHxHEIGHT in pixels, got " + QuoteUserTextUtf8(word));
    o.matchSize = false;
    o.width = w;
    o.height = h;
}

const TOperationRegistrar
    layout("layout",
           "layout [--margins MM] [--size match|WxH] [--align center|top] [--rtl] [--fill paper|white]   every page of "
           "the run on one size with its content at one place: the largest content box plus the margins (10 mm; match) "
           "or the size given; --rtl for lines set right to left; a page whose art reaches its edge is never cut or "
           "shrunk (a volume step: the run reads its pages twice)",
           [](QStringList& args) -> TPipelineStep {
               TLayoutOptions o;
               // Options come in any order and repeat with the last winning. The loop stops at the
               // first unknown word and leaves it in args.
               for (;;) {
                   if (args.isEmpty())
                       break;
                   const QString w = args.front();
                   if (w == QLatin1String("--margins")) {
                       args.pop_front();
                       o.marginMm = TakeMargins(args);
                   } else if (w == QLatin1String("--size")) {
                       args.pop_front();
                       TakeSize(args, o);
                   } else if (w == QLatin1String("--align")) {
                       args.pop_front();
                       const QString a = TakeWord(args, "center or top");
                       if (a == QLatin1String("center"))
                           o.align = TLayoutAlign::Center;
                       else if (a == QLatin1String("top"))
                           o.align = TLayoutAlign::Top;
                       else
                           throw EUsageError("--align must be center or top, got " + QuoteUserTextUtf8(a));
                   } else if (w == QLatin1String("--rtl")) {
                       args.pop_front();
                       o.rightToLeft = true;
                   } else if (w == QLatin1String("--fill")) {
                       args.pop_front();
                       const QString f = TakeWord(args, "paper or white");
                       if (f == QLatin1String("paper"))
                           o.fill = TLayoutFill::Paper;
                       else if (f == QLatin1String("white"))
                           o.fill = TLayoutFill::White;
                       else
                           throw EUsageError("--fill must be paper or white, got " + QuoteUserTextUtf8(f));
                   } else {
                       break;
                   }
               }
               TPipelineStep step(std::make_shared<TLayoutStep>(o));
               // Only a fixed size is known before the pages are read. With match, the size comes
               // from the plan over all pages, so no size rule is set.
               if (!o.matchSize) {
                   const int w = o.width, h = o.height;
                   step.size = [w, h](std::int64_t& pw, std::int64_t& ph) { pw = w, ph = h; };
               }
               return step;
           },
           {"layout [--margins MM] [--size match|幅x高さ] [--align center|top] [--rtl] [--fill paper|white] — "
            "全ページを一つの大きさにそろえ、内容を同じ位置に置きます（2 回読みます）",
            {},
            CheckLayoutGiven});

} // namespace
