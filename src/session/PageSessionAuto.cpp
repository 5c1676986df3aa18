// TPageSession: the commands that finish a page by themselves (paper,
// black and white, specks, curvature), each a page job on a worker and one
// undo step.  A page they leave exactly as it was keeps its undo step and
// its modified mark, and the status bar says why.
#include "session/PageSession.h"

#include "ops/Binarize.h"
#include "ops/Dewarp.h"
#include "ops/Dust.h"
#include "ops/Normalize.h"

#include <cstring>
#include <memory>

namespace
{

// True only when width, height and bit depth match and every row's pixel bytes match. Row padding
// is never compared.
bool SamePixels(const TVelDIB& a, const TVelDIB& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitCount() != b.BitCount())
        return false;
    // This is the pixel bytes of one row: a 100-pixel 24-bit row gives 100 * 24/8 = 300 bytes.
    const std::size_t bytes = std::size_t(a.Width()) * std::size_t(a.BitCount() / 8);
    for (int y = 0; y < a.Height(); ++y)
        if (a.ScanLine(y) != b.ScanLine(y) && std::memcmp(a.ScanLine(y), b.ScanLine(y), bytes) != 0)
            return false;
    return true;
}

// Auto, and any value the switch does not list, falls through to the label for the automatic
// choice.
const char* MethodName(TBinarizeMethod m)
{
    switch (m) {
    case TBinarizeMethod::Otsu:
        return "Otsu";
    case TBinarizeMethod::Sauvola:
        return "Sauvola";
    case TBinarizeMethod::Wolf:
        return "Wolf";
    case TBinarizeMethod::Auto:
        break;
    }
    return "自動";
}

// Why the automatic model left the page, as the user reads it.
QString DewarpReason(const std::string& reason)
{
    // Reasons must match exactly. Any other reason gets the general could-not-determine text.
    if (reason == "flat")
        return QStringLiteral("ゆがみはありません");
    if (reason == "nothing to go by")
        return QStringLiteral("ゆがみの手がかりになる行や枠が見つかりませんでした");
    if (reason == "page too small")
        return QStringLiteral("ページが小さすぎるためゆがみを調べられません");
    return QStringLiteral("ゆがみを確かに求められませんでした");
}

} // namespace

// Turns a refusal reason from FitGuides into the text the user reads, by exact match with a
// general fallback. DewarpByGuides uses it to fill its why text.
QString DewarpGuidesRefusal(const std::string& reason)
{
    if (reason == "the corners do not make a quadrilateral in their order")
        return QStringLiteral("四隅の順序が正しくありません（左上・右上・右下・左下）");
    if (reason == "a point lies beyond the corners of its line")
        return QStringLiteral("線の点が両端の角の外にあります");
    if (reason == "the guides would fold the page")
        return QStringLiteral("上下の線が交差しているため補正できません");
    if (reason == "the corners are too close together")
        return QStringLiteral("四隅が近すぎます");
    if (reason == "the guides would grow the page beyond twice its size")
        return QStringLiteral("指定どおりに補正するとページが大きくなりすぎます");
    return QStringLiteral("指定された線からゆがみを求められませんでした");
}

void TPageSession::NormalizePaper()
{
    TPageJobSpec spec;
    spec.work = [](TVelDIB& page, TJobControl&) {
        const TVelDIB before = page; // shared until the operation writes
        NormalizePage(page);
        // Returning false makes JobFinished give back the undo step and modified mark, and show
        // nothingText instead of doneText.
        return !SamePixels(before, page);
    };
    spec.finish = [this] { Classify(); };
    spec.doneText = QStringLiteral("用紙を白くしました");
    spec.nothingText = QStringLiteral("用紙はすでに白です");
    StartPageJob(std::move(spec));
}

void TPageSession::Binarize(const TBinarizeOptions& options)
{
    // The worker fills this and textOf reads it on the session's thread after the job ends, so
    // both lambdas hold it through a shared_ptr.
    struct TTold {
        TBinarizeResult result;
        bool changed = false;
    };
    auto told = std::make_shared<TTold>();
    TPageJobSpec spec;
    spec.work = [options, told](TVelDIB& page, TJobControl&) {
        const TVelDIB before = page;
        told->result = BinarizePage(page, options);
        // Storing and returning in one step means textOf reports the same answer JobFinished acted
        // on.
        return told->changed = !SamePixels(before, page);
    };
    spec.finish = [this] { Classify(); };
    spec.textOf = [options, told] {
        if (!told->changed)
            return QStringLiteral("すでに白黒です");
        // The text grows piece by piece: method first, stroke width only when positive, then the
        // tone share as a percent with one decimal (keptShare 0.125 gives 12.5), and the closing
        // bracket last.
        QString text = QStringLiteral("白黒にしました（%1").arg(QString::fromUtf8(MethodName(options.method)));
        if (told->result.strokeWidth > 0)
            text += QStringLiteral("、線の太さ %1 px").arg(told->result.strokeWidth);
        if (options.keepTones)
            text += QStringLiteral("、トーン %1 %").arg(told->result.keptShare * 100, 0, 'f', 1);
        return text + QStringLiteral("）");
    };
    StartPageJob(std::move(spec));
}

void TPageSession::Despeckle()
{
    auto told = std::make_shared<TDespeckleResult>();
    TPageJobSpec spec;
    spec.work = [told](TVelDIB& page, TJobControl&) {
        *told = DespecklePage(page);
        // Here a change is judged by the speck counts, not by comparing pixels. Zero removed means
        // the page is treated as untouched.
        return told->darkRemoved + told->lightRemoved > 0;
    };
    spec.finish = [this] { Classify(); };
    spec.textOf = [told] {
        const int n = told->darkRemoved + told->lightRemoved;
        return n == 0 ? QStringLiteral("ゴミは見つかりませんでした")
                      : QStringLiteral("ゴミを %1 個取りました（%2 px 以下）").arg(n).arg(told->size);
    };
    StartPageJob(std::move(spec));
}

void TPageSession::AutoDewarp(std::function<void(const TDewarpResult&)> ended)
{
    TDewarpOptions options;
    // The dewarp is told 1 for a colour page and 0 otherwise.
    options.colourKind = ColourPage ? 1 : 0;
    auto told = std::make_shared<TDewarpResult>();
    TPageJobSpec spec;
    spec.work = [options, told](TVelDIB& page, TJobControl&) {
        *told = DewarpPage(page, options);
        return told->changed;
    };
    spec.finish = [this] { Classify(); };
    spec.textOf = [told] {
        if (!told->changed)
            return DewarpReason(told->reason);
        // A perspective-only correction found from no lines gets its own message. Otherwise the
        // message says how many lines were used and whether they were vertical ones.
        if (told->perspective && told->lines == 0)
            return QStringLiteral("ページの遠近を補正しました");
        return QStringLiteral("ゆがみを補正しました（%1 %2 本から）")
            .arg(told->transposed ? QStringLiteral("縦の行") : QStringLiteral("行"))
            .arg(told->lines);
    };
    if (ended)
        spec.ended = [told, ended = std::move(ended)](bool) { ended(*told); };
    StartPageJob(std::move(spec));
}

bool TPageSession::DewarpByGuides(const TDewarpGuides& guides, QString* why)
{
    // No page or a running job: refused without touching why.
    if (!HasPage || JobRunning())
        return false;
    // Checked here first, so a refusal leaves the mode and the page alone.
    const TGuideMap map = FitGuides(Page.Width(), Page.Height(), guides);
    // A refusal returns before SaveUndo, so neither the undo step nor the modified mark changes.
    if (!map.ok) {
        if (why)
            *why = DewarpGuidesRefusal(map.reason);
        return false;
    }
    TDewarpOptions options;
    options.colourKind = ColourPage ? 1 : 0;
    TPageJobSpec spec;
    spec.work = [guides, options](TVelDIB& page, TJobControl&) { return DewarpPageByGuides(page, guides, options); };
    spec.finish = [this] { Classify(); };
    spec.doneText = QStringLiteral("指定した線に沿ってゆがみを補正しました");
    // True means the job started, not that the page changed. The worker's own answer decides
    // whether the step is kept.
    return StartPageJob(std::move(spec));
}
