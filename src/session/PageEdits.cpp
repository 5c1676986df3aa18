/*
 * Translates the edits made on the main window's page (turns, crops and a spread split) into
 * recipe decisions, each a step name, an optional part and argument words, along with a Japanese
 * line describing each one. The recipe is parsed into steps first. Each edit is then matched, in
 * order, to the next suitable step at or after pos, and holdBefore pins every pixel-moving step
 * that is passed over to its still decision. Consecutive turns add up and become one deskew angle
 * when their run ends. An edit that cannot be mapped sets refused and stops the walk; the
 * decisions made up to then stay in the result.
 */
#include "session/PageEdits.h"

#include "pipeline/Recipe.h"

#include <cmath>
#include <set>

namespace
{

// Steps that change pixels but never where they are.
const char* const kInPlace[] = {"normalize", "binarize", "despeckle", "mode",        "grayscale", "blackred",
                                "levels",    "filter",   "paint",     "showthrough", "slit"};

bool InPlace(const QString& step, const QStringList& args)
{
    // A step counts as in place only when its name is in the list; border counts as well, but only
    // without a "cut" argument.
    for (const char* s : kInPlace)
        if (step == QLatin1String(s))
            return true;
    // The surround painted white leaves the page's size.
    return step == QLatin1String("border") && !args.contains(QStringLiteral("cut"));
}

// The decision that holds a step still, for the steps that move pixels.
QStringList Identity(const QString& step)
{
    // An empty answer means the step has no still decision, and holdBefore then refuses.
    if (step == QLatin1String("border"))
        return {QStringLiteral("none")};
    if (step == QLatin1String("deskew"))
        return {QStringLiteral("angle"), QStringLiteral("0")};
    if (step == QLatin1String("split-spread"))
        return {QStringLiteral("none")};
    // The main window shows the page as it was scanned: what is marked on it
    // holds only on a page the curvature step leaves as it is.
    if (step == QLatin1String("dewarp"))
        return {QStringLiteral("off")};
    return {};
}

QString Number(double v, int decimals)
{
    // Fixed decimals first, then trailing zeros and a bare point are chopped: Number(100, 1) goes
    // "100.0" to "100." to "100", and Number(-0.0001, 3) goes "-0.000" to "-0", which becomes "0".
    QString s = QString::number(v, 'f', decimals);
    while (s.contains(QLatin1Char('.')) && (s.endsWith(QLatin1Char('0')) || s.endsWith(QLatin1Char('.'))))
        s.chop(1);
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

QString RectText(const TRect& r)
{
    return QStringLiteral("(%1, %2)–(%3, %4)").arg(r.left).arg(r.top).arg(r.right).arg(r.bottom);
}

QStringList RectWords(const TRect& r)
{
    return {QString::number(r.left), QString::number(r.top), QString::number(r.right), QString::number(r.bottom)};
}

// An angle as -180..180.
double Normalised(double a)
{
    // fmod keeps the sign, so the result lies in (-180, 180]: -190 becomes 170, 540 becomes 180,
    // and -180 becomes 180.
    a = std::fmod(a, 360.0);
    if (a > 180)
        a -= 360;
    if (a <= -180)
        a += 360;
    return a;
}

} // namespace

TEditsAsDecisions EditsAsDecisions(const QStringList& recipe, const std::vector<TPageEdit>& edits, bool rtl, bool exact)
{
    TEditsAsDecisions out;
    struct TStep {
        QString name;
        QStringList args;
    };
    std::vector<TStep> steps;
    // Lines that SplitRecipeLine rejects, and blank lines, are dropped, so the step indexes below
    // count only parsed steps.
    for (const QString& line : recipe) {
        try {
            QStringList w = SplitRecipeLine(line);
            if (!w.isEmpty()) {
                const QString name = w.takeFirst();
                steps.push_back({name, w});
            }
        } catch (const ERecipeError&) {
        }
    }
    // For a page changed in ways the edits do not record, only the refusal is given, with no
    // decisions.
    if (!exact) {
        out.refused =
            QStringLiteral("メイン画面のページは、記録していない操作（90°回転・サイズ変更など）で形が変わっています");
        return out;
    }
    // Gives the index of the first step with that name at or after from, or steps.size() when
    // there is none.
    const auto find = [&](const char* name, std::size_t from) {
        for (std::size_t k = from; k < steps.size(); ++k)
            if (steps[k].name == QLatin1String(name))
                return k;
        return steps.size();
    };
    std::size_t pos = 0; // the edits are in the pixels of the page as steps[pos] gets it
    QString part;        // the part the person went on with after a split
    std::set<QString> decided;
    // The steps before `to` that move pixels hold still unless an edit
    // decided them; false when one cannot be held (a resize).
    const auto holdBefore = [&](std::size_t to) {
        // Scans from the first step rather than from pos; decided keeps a step that an edit or an
        // earlier hold already set from being pinned again.
        for (std::size_t k = 0; k < to; ++k) {
            const TStep& s = steps[k];
            if (decided.count(s.name) || InPlace(s.name, s.args))
                continue;
            const QStringList words = Identity(s.name);
            if (words.isEmpty())
                return false;
            out.edits.push_back({s.name, QString(), words});
            decided.insert(s.name);
            if (s.name == QLatin1String("border"))
                out.said.append(QStringLiteral("枠: なし（メイン画面で切り取らなかったため）"));
            else if (s.name == QLatin1String("deskew"))
                out.said.append(QStringLiteral("傾き: 0°（メイン画面で回転しなかったため）"));
            else if (s.name == QLatin1String("dewarp"))
                out.said.append(QStringLiteral("曲がりの補正: しない（メイン画面のページのまま）"));
            else
                out.said.append(QStringLiteral("見開き: 分割しない（メイン画面で分割しなかったため）"));
        }
        return true;
    };
    const auto set = [&](const QString& step, const QString& forPart, const QStringList& words, const QString& said) {
        out.edits.push_back({step, forPart, words});
        out.said.append(said);
        decided.insert(step);
    };
    double turned = 0;
    bool turning = false;
    // Example: turns of 10° and 5° add up to 15, so the skew is -15, which lies within range;
    // deskew gets "angle -15", and pos moves past it.
    const auto closeTurn = [&](std::size_t deskew) {
        if (!turning)
            return true;
        turning = false;
        // The pipeline turns by minus the skew it is given.
        const double skew = Normalised(-turned);
        // A run of 30° and 30° gives a skew of -60 and is refused.
        if (std::abs(skew) > 45) {
            out.refused = QStringLiteral("%1° の回転は傾きとして扱えません（-45°〜45°）").arg(Number(skew, 2));
            return false;
        }
        set(QStringLiteral("deskew"), QString(), {QStringLiteral("angle"), Number(skew, 3)},
            QStringLiteral("傾き: %1°").arg(Number(skew, 2)));
        pos = deskew + 1;
        return true;
    };
    std::size_t deskewAt = steps.size();
    for (std::size_t k = 1; k < edits.size(); ++k) {
        const TPageEdit& e = edits[k];
        if (e.kind == TPageEdit::TKind::Turn) {
            if (!turning) {
                // The deskew is looked for once per run, from the pos at which the run began.
                deskewAt = find("deskew", pos);
                if (deskewAt == steps.size()) {
                    out.refused = QStringLiteral("回転: レシピのこの位置に deskew がありません");
                    break;
                }
                turning = true;
                turned = 0;
            }
            turned += e.angle;
            continue;
        }
        // A run of turns that is still open is closed first, which moves pos past its deskew, so
        // the crop or split is looked for after it.
        if (!closeTurn(deskewAt))
            break;
        if (e.kind == TPageEdit::TKind::Crop) {
            const std::size_t border = find("border", pos), layout = find("layout", pos);
            // Whichever of border and layout comes first takes the crop; when both are missing,
            // both equal steps.size() and the crop is refused.
            const std::size_t at = std::min(border, layout);
            if (at == steps.size()) {
                out.refused = QStringLiteral("トリミング: レシピのこの位置に border も layout もありません");
                break;
            }
            if (!holdBefore(at)) {
                out.refused =
                    QStringLiteral("トリミング: その前に位置を変える手順（%1）があります").arg(steps[at].name);
                break;
            }
            if (at == border) {
                set(QStringLiteral("border"), QString(), QStringList{QStringLiteral("paper")} + RectWords(e.rect),
                    QStringLiteral("枠: 用紙 %1").arg(RectText(e.rect)));
            } else {
                // Empty before any split. Part "a" with rtl false, or part "b" with rtl true, is
                // the left page.
                const QString which = part.isEmpty()                        ? QString()
                                      : (part == QLatin1String("a")) != rtl ? QStringLiteral("（左のページ）")
                                                                            : QStringLiteral("（右のページ）");
                set(QStringLiteral("layout"), part, QStringList{QStringLiteral("box")} + RectWords(e.rect),
                    QStringLiteral("本文の範囲%1: %2").arg(which, RectText(e.rect)));
            }
            // pos moves just past the step that took the crop, so a later crop goes to a later
            // border or layout.
            pos = at + 1;
        } else if (e.kind == TPageEdit::TKind::Split) {
            const std::size_t at = find("split-spread", pos);
            if (at == steps.size()) {
                out.refused = QStringLiteral("分割: レシピのこの位置に split-spread がありません");
                break;
            }
            if (!holdBefore(at)) {
                out.refused = QStringLiteral("分割: その前に位置を変える手順があります");
                break;
            }
            // Example: at 1234.56 with slope 0.0123456 gives "at 1234.6 0.01235"; a slope of zero
            // adds no word.
            QStringList words{QStringLiteral("at"), Number(e.at, 1)};
            if (e.slope != 0)
                words.append(Number(e.slope, 5));
            set(QStringLiteral("split-spread"), QString(), words,
                QStringLiteral("見開き: x = %1 で分割").arg(Number(e.at, 1)));
            // "a" is the left page, or the right one when the volume reads right to left.
            part = e.keptRight != rtl ? QStringLiteral("b") : QStringLiteral("a");
            pos = at + 1;
        } else {
            // Any other kind of edit refuses the whole walk at this point.
            out.refused = QStringLiteral(
                "メイン画面の操作のうち、回転・トリミング・分割以外のもの（90°回転など）は判定にできません");
            break;
        }
    }
    // A run of turns at the end of the list is closed here; if it is out of range, refused is set,
    // and the result is still returned.
    if (out.refused.isEmpty())
        (void)closeTurn(deskewAt);
    return out;
}
