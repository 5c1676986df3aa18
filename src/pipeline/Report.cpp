#include "pipeline/Report.h"

#include "pipeline/DecisionText.h"

#include <algorithm>
#include <cmath>

namespace
{

// The volume's flags are only worth giving with this many pages to compare.
constexpr int kMinPagesToCompare = 5;
// Neighbours each side a content box is compared with.
constexpr int kNeighbours = 4;
// A content box this much wider or taller than its neighbours' (share of
// theirs), or with an edge this far from theirs (share of the page), is far
// from them.  The bottom edge is left out: a chapter's last page ends early.
constexpr double kSizeTolerance = 0.25;
constexpr double kEdgeToleranceX = 0.12, kEdgeToleranceY = 0.08;
// A page's mean luma this far from the volume's median, in units of the
// median absolute deviation (and at least kMinLumaGap levels), is much
// darker or lighter.
constexpr double kLumaDeviations = 5, kMinLumaGap = 15;

const TPageDecision* FindDecision(const TPartReport& p, const char* step, const char* key)
{
    for (const TPageDecision& d : p.decisions)
        if (d.step == QLatin1String(step) && d.key == QLatin1String(key))
            return &d;
    return nullptr;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    const std::size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(mid), v.end());
    return v[mid];
}

// A content box as shares of the page it was found on.
struct TBoxShare {
    double left = 0, top = 0, right = 0, width = 0, height = 0;
};

bool ContentShare(const TPartReport& p, TBoxShare& s)
{
    const TPageDecision* box = FindDecision(p, "layout", "box");
    const TPageDecision* page = FindDecision(p, "layout", "page");
    TRect b;
    if (!box || !page || !ParseJsonRect(box->value, b))
        return false;
    // "[w,h]" read as a rectangle's first two numbers.
    QString v = page->value;
    v.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    const QStringList wh = v.split(QLatin1Char(','));
    if (wh.size() != 2)
        return false;
    const double W = wh[0].toDouble(), H = wh[1].toDouble();
    if (W < 1 || H < 1)
        return false;
    s = {b.left / W, b.top / H, b.right / W, b.Width() / W, b.Height() / H};
    return true;
}

void AddOnce(QStringList& flags, const QString& flag)
{
    if (!flags.contains(flag))
        flags.append(flag);
}

} // namespace

bool ParseJsonRect(const QString& value, TRect& r)
{
    QString v = value.trimmed();
    if (!v.startsWith(QLatin1Char('[')) || !v.endsWith(QLatin1Char(']')))
        return false;
    const QStringList n = v.mid(1, v.size() - 2).split(QLatin1Char(','));
    if (n.size() != 4)
        return false;
    bool ok[4];
    r = {n[0].toInt(&ok[0]), n[1].toInt(&ok[1]), n[2].toInt(&ok[2]), n[3].toInt(&ok[3])};
    return ok[0] && ok[1] && ok[2] && ok[3];
}

void AddVolumeFlags(std::vector<TPageReport>& reports)
{
    std::vector<TPartReport*> parts;
    for (TPageReport& r : reports)
        for (TPartReport& p : r.parts)
            parts.push_back(&p);

    // Content boxes against their neighbours'.
    std::vector<std::pair<TPartReport*, TBoxShare>> boxes;
    for (TPartReport* p : parts) {
        TBoxShare s;
        if (ContentShare(*p, s))
            boxes.push_back({p, s});
    }
    if (int(boxes.size()) >= kMinPagesToCompare)
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            std::vector<double> left, top, right, width, height;
            for (int d = -kNeighbours; d <= kNeighbours; ++d) {
                const std::ptrdiff_t j = std::ptrdiff_t(i) + d;
                if (d == 0 || j < 0 || j >= std::ptrdiff_t(boxes.size()))
                    continue;
                const TBoxShare& n = boxes[std::size_t(j)].second;
                left.push_back(n.left), top.push_back(n.top), right.push_back(n.right);
                width.push_back(n.width), height.push_back(n.height);
            }
            const TBoxShare& s = boxes[i].second;
            const double w = Median(width), h = Median(height);
            // Facing pages mirror their margins: an edge counts as far only
            // when both side edges are (the box moved, not mirrored).
            const bool sideFar = std::abs(s.left - Median(left)) > kEdgeToleranceX &&
                                 std::abs(s.right - Median(right)) > kEdgeToleranceX;
            const bool far = s.width > w * (1 + kSizeTolerance) || s.width < w * (1 - kSizeTolerance) ||
                             s.height > h * (1 + kSizeTolerance) || std::abs(s.top - Median(top)) > kEdgeToleranceY ||
                             sideFar;
            if (far)
                AddOnce(boxes[i].first->flags, QStringLiteral("content-far-from-neighbours"));
        }

    // Much darker or lighter than the volume's usual page.
    if (int(parts.size()) >= kMinPagesToCompare) {
        std::vector<double> lumas;
        for (const TPartReport* p : parts)
            lumas.push_back(p->meanLuma);
        const double m = Median(lumas);
        std::vector<double> dev;
        for (const double l : lumas)
            dev.push_back(std::abs(l - m));
        const double gap = std::max(kMinLumaGap, kLumaDeviations * Median(dev));
        for (TPartReport* p : parts) {
            if (p->meanLuma < m - gap)
                AddOnce(p->flags, QStringLiteral("much-darker"));
            else if (p->meanLuma > m + gap)
                AddOnce(p->flags, QStringLiteral("much-lighter"));
        }
    }
}

std::map<QString, int> CountFlags(const std::vector<TPageReport>& reports)
{
    std::map<QString, int> counts;
    for (const TPageReport& r : reports)
        for (const TPartReport& p : r.parts)
            for (const QString& f : p.flags)
                ++counts[f];
    return counts;
}

QString FlagSummary(const std::map<QString, int>& counts)
{
    QStringList out;
    for (const auto& [flag, n] : counts)
        out.append(QStringLiteral("%1 %2").arg(n).arg(flag));
    return out.join(QStringLiteral(", "));
}

QByteArray ReportJson(const std::vector<TPageReport>& reports, const std::vector<TRunItem>& items,
                      const QStringList& recipe)
{
    QStringList lines;
    QStringList recipeJson;
    for (const QString& l : recipe)
        recipeJson.append(JsonText(l));
    int number = 0, failed = 0;
    for (const TPageReport& r : reports) {
        const QString source =
            r.item >= 0 && r.item < int(items.size()) ? items[std::size_t(r.item)].display : r.source;
        if (r.Failed() || !r.reached) {
            ++failed;
            lines.append(
                QStringLiteral("    {\"page\":null,\"source\":") + JsonText(source) + QStringLiteral(",\"error\":") +
                JsonText(r.reached ? r.error : QStringLiteral("not made: the run was cancelled")) + QLatin1Char('}'));
            continue;
        }
        for (const TPartReport& p : r.parts) {
            // Decisions by step, in the order the steps ran; a step that runs
            // twice gets "#2" after its name the second time.
            QStringList steps;
            std::map<QString, int> seen;
            QString current, body;
            QStringList keys;
            auto close = [&] {
                if (!current.isEmpty())
                    steps.append(QStringLiteral("%1:{%2}").arg(JsonText(current), body));
                current.clear(), body.clear(), keys.clear();
            };
            for (const TPageDecision& d : p.decisions) {
                const bool sameStep =
                    !current.isEmpty() && current.section(QLatin1Char('#'), 0, 0) == d.step && !keys.contains(d.key);
                if (!sameStep) {
                    close();
                    const int k = ++seen[d.step];
                    current = k == 1 ? d.step : QStringLiteral("%1#%2").arg(d.step).arg(k);
                }
                body +=
                    (body.isEmpty() ? QString() : QStringLiteral(",")) + JsonText(d.key) + QLatin1Char(':') + d.value;
                keys.append(d.key);
            }
            close();
            QStringList flags, notes;
            for (const QString& f : p.flags)
                flags.append(JsonText(f));
            for (const QString& n : p.notes)
                notes.append(JsonText(n));
            // Concatenated, never through arg(): a name holding "%1" stays as it is.
            lines.append(QStringLiteral("    {\"page\":") + QString::number(++number) + QStringLiteral(",\"source\":") +
                         JsonText(source) + QStringLiteral(",\"part\":") + JsonText(p.suffix) +
                         QStringLiteral(",\"output\":") + JsonText(p.output) + QStringLiteral(",\"size\":[") +
                         QString::number(p.width) + QLatin1Char(',') + QString::number(p.height) +
                         QStringLiteral("],\"mean-luma\":") + JsonNumber(p.meanLuma, 1) +
                         QStringLiteral(",\"decisions\":{") + steps.join(QLatin1Char(',')) +
                         QStringLiteral("},\"flags\":[") + flags.join(QLatin1Char(',')) +
                         QStringLiteral("],\"notes\":[") + notes.join(QLatin1Char(',')) + QStringLiteral("]}"));
        }
    }
    QStringList counts;
    for (const auto& [flag, n] : CountFlags(reports))
        counts.append(QStringLiteral("%1:%2").arg(JsonText(flag)).arg(n));
    const QString text = QStringLiteral("{\n  \"format\":\"korvane-report\",\n  \"version\":1,\n  \"recipe\":[") +
                         recipeJson.join(QLatin1Char(',')) + QStringLiteral("],\n  \"pages\":[\n") +
                         lines.join(QStringLiteral(",\n")) + QStringLiteral("\n  ],\n  \"summary\":{\"sources\":") +
                         QString::number(reports.size()) + QStringLiteral(",\"pages\":") + QString::number(number) +
                         QStringLiteral(",\"failed\":") + QString::number(failed) + QStringLiteral(",\"flags\":{") +
                         counts.join(QLatin1Char(',')) + QStringLiteral("}}\n}\n");
    return text.toUtf8();
}
