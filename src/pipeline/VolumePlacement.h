// Where the volume steps put each page of a volume, worked out from the
// analyses the volume keeps, without making a page.  A person's decision on
// one page may change its analysis (a content box), and with it the plan
// of the whole volume (the page size, the block's place): comparing the
// placements before and after tells which other pages the change moves,
// and only those are made again.
#pragma once

#include "pipeline/Volume.h"

#include <QString>
#include <optional>
#include <vector>

// Per page of the volume, a text that is equal for two states of the
// volume exactly when the volume steps place the page alike in both (empty
// for a recipe without a volume step).  nullopt where it is not known: the
// volume's pages were not all analysed with its recipe, or a step cannot
// say where it puts its pages.
std::vector<std::optional<QString>> VolumePlacements(const TVolume& volume);

// The pages whose placement differs between two states of one volume (an
// unknown placement differs from everything).
std::vector<int> PagesMoved(const std::vector<std::optional<QString>>& before,
                            const std::vector<std::optional<QString>>& after);
