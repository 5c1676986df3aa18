/*
 * Works out, for each page, a text that describes where every volume step places that page, using
 * analyses stored in the volume instead of running the steps. The recipe's volume steps are found
 * by name through VolumeStepNames. For each step, the analyses of the lines on every page that
 * name that step are read back and passed together to the step's Placements. Each answer is
 * appended to its page's text. Any failure along the way makes every page unknown. PagesMoved then
 * compares two such results page by page.
 */
#include "pipeline/VolumePlacement.h"

#include <map>
#include <memory>

std::vector<std::optional<QString>> VolumePlacements(const TVolume& volume)
{
    const std::size_t n = volume.pages.size();
    // This all-nullopt vector is returned on every failure, so one bad page or step makes every
    // page unknown, not just the affected one.
    const std::vector<std::optional<QString>> unknown(n);
    TPipeline steps;
    try {
        steps = volume.Recipe().Steps();
    } catch (const EVolumeError&) {
        return unknown;
    }
    const std::map<QString, std::size_t> volumeSteps = VolumeStepNames(steps);
    // Every entry starts as an engaged empty string, so a recipe without a volume step gives equal
    // texts for both states, and the dereference below never meets nullopt.
    std::vector<std::optional<QString>> out(n, QString());
    if (volumeSteps.empty())
        return out;
    // An empty or different madeWith means the stored analyses may not belong to the current
    // recipe.
    if (volume.madeWith.isEmpty() || volume.madeWith != volume.Fingerprint())
        return unknown;
    for (const TVolumePage& p : volume.pages)
        if (!p.analysed)
            return unknown;
    for (const auto& [name, index] : volumeSteps) {
        // In the order a run keeps them: by page, then by part.
        std::map<std::pair<int, QString>, std::unique_ptr<TPageAnalysis>> kept;
        try {
            for (std::size_t i = 0; i < n; ++i)
                for (const TVolumeLine& l : volume.pages[i].found)
                    if (l.step == name)
                        kept[{int(i), l.part}] = steps[index].volume->Read(l.words);
        } catch (const EDecisionFormat&) {
            return unknown;
        }
        if (kept.empty())
            continue;
        std::vector<const TPageAnalysis*> all;
        for (const auto& [key, a] : kept)
            all.push_back(a.get());
        std::vector<QStringList> placed;
        try {
            placed = steps[index].volume->Placements(all);
        } catch (const std::exception&) {
            return unknown; // the run would fail these pages too
        }
        // Answers are matched to analyses by position, so a count that differs cannot be assigned
        // to pages.
        if (placed.size() != all.size())
            return unknown;
        std::size_t k = 0;
        for (const auto& [key, a] : kept) {
            QString& text = *out[std::size_t(key.first)];
            // For example, step "s" with page 2, part "a" and placement {"x","y"} adds "s part=a:
            // x y\n" to page 2's text.
            text += QStringLiteral("%1 part=%2: %3\n").arg(name, key.second, placed[k++].join(QLatin1Char(' ')));
        }
    }
    return out;
}

std::vector<int> PagesMoved(const std::vector<std::optional<QString>>& before,
                            const std::vector<std::optional<QString>>& after)
{
    std::vector<int> moved;
    const std::size_t n = std::max(before.size(), after.size());
    for (std::size_t i = 0; i < n; ++i) {
        // A page present in only one state, or unknown in either, counts as moved; a before of
        // size 3 and an after of size 4 always report page 3.
        const bool known = i < before.size() && i < after.size() && before[i] && after[i];
        if (!known || *before[i] != *after[i])
            moved.push_back(int(i));
    }
    return moved;
}
