/*
 * Finds the connected components of a two-valued plane by working on horizontal runs instead of
 * pixels. Each row's runs are collected in parallel and then laid end to end, with rowStart
 * marking where each row begins. Runs in adjacent rows that touch are merged with a union-find
 * over run indices. A final top-to-bottom pass numbers each root and gathers each component's box,
 * area and centre sums.
 */
#include "ops/Components.h"

#include "ops/ParallelRows.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace
{

// Path halving: each step points a node at its grandparent, so later searches through the same
// chain are shorter.
int Find(std::vector<int>& parent, int i)
{
    while (parent[std::size_t(i)] != i) {
        parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
        i = parent[std::size_t(i)];
    }
    return i;
}

void Join(std::vector<int>& parent, int a, int b)
{
    a = Find(parent, a);
    b = Find(parent, b);
    if (a == b)
        return;
    // the older run stays the root, so labels follow the first runs' order
    if (a < b)
        parent[std::size_t(b)] = a;
    else
        parent[std::size_t(a)] = b;
}

} // namespace

TComponents LabelComponents(const std::uint8_t* plane, int width, int height, std::uint8_t value, bool eightConnected)
{
    TComponents cc;
    cc.width = width;
    cc.height = height;
    cc.rowStart.assign(std::size_t(height) + 1, 0);

    // The runs of each band of rows, found on every core, then laid end to end.
    // Planes hold two values; `other` is eight pixels of the one not sought.
    const std::uint64_t same = 0x0101010101010101ull * value;
    // With value 1, same is 0x0101010101010101 and other is 0. A word holding any pixel of the
    // sought value ends the fast skip, and so does a byte that is neither 0 nor 1, which the byte
    // loop then steps past.
    const std::uint64_t other = 0x0101010101010101ull * std::uint8_t(value ? 0 : 1);
    // Each row has its own vector, so the bands write without sharing. Clamping to zero keeps a
    // negative height from becoming a huge size.
    std::vector<std::vector<TPixelRun>> rowRuns(std::size_t(std::max(height, 0)));
    ParallelRows(
        height,
        [&](int first, int last) {
            for (int y = first; y < last; ++y) {
                const std::uint8_t* p = plane + std::size_t(y) * std::size_t(width);
                auto& out = rowRuns[std::size_t(y)];
                int x = 0;
                while (x < width) {
                    // eight pixels at a time through long stretches of the
                    // other value (the paper around ink, the ink of a solid)
                    while (x + 8 <= width) {
                        std::uint64_t word;
                        std::memcpy(&word, p + x, 8);
                        if (word != other)
                            break;
                        x += 8;
                    }
                    while (x < width && p[x] != value)
                        ++x;
                    if (x >= width)
                        break;
                    const int x0 = x;
                    while (x + 8 <= width) {
                        std::uint64_t word;
                        std::memcpy(&word, p + x, 8);
                        if (word != same)
                            break;
                        x += 8;
                    }
                    while (x < width && p[x] == value)
                        ++x;
                    // The label is filled in by the numbering pass below.
                    out.push_back({x0, x, 0});
                }
            }
        },
        64);
    std::size_t total = 0;
    // Prefix sums of the per-row run counts: counts 2, 0, 3 give rowStart 0, 2, 2, 5.
    for (int y = 0; y < height; ++y) {
        cc.rowStart[std::size_t(y)] = int(total);
        total += rowRuns[std::size_t(y)].size();
    }
    cc.rowStart[std::size_t(height)] = int(total);
    cc.runs.reserve(total);
    for (auto& r : rowRuns)
        cc.runs.insert(cc.runs.end(), r.begin(), r.end());
    rowRuns.clear();
    rowRuns.shrink_to_fit();

    std::vector<int> parent(total);
    std::iota(parent.begin(), parent.end(), 0);
    // With reach 1, runs that meet only at a corner also join. A run ending at x1 = 5 (last pixel
    // 4) touches a run below that starts at x0 = 5, because 5 + 1 > 5.
    const int reach = eightConnected ? 1 : 0;
    for (int y = 1; y < height; ++y) {
        int a = cc.rowStart[std::size_t(y - 1)];
        const int aEnd = cc.rowStart[std::size_t(y)];
        const int bEnd = cc.rowStart[std::size_t(y + 1)];
        for (int b = aEnd; b < bEnd; ++b) {
            const TPixelRun& cur = cc.runs[std::size_t(b)];
            // runs of the row above that end before this one can touch are done
            while (a < aEnd && cc.runs[std::size_t(a)].x1 + reach <= cur.x0)
                ++a;
            // Runs in a row run left to right, so the scan can stop at the first run above that
            // starts beyond this run's reach. The pointer a is not moved past it, because the next
            // run in this row may still touch it.
            for (int k = a; k < aEnd && cc.runs[std::size_t(k)].x0 < cur.x1 + reach; ++k)
                Join(parent, k, b);
        }
    }

    // Runs are visited in row order, so each root gets its label when its first run is met.
    std::vector<int> labelOfRoot(total, -1);
    for (int y = 0; y < height; ++y)
        for (int i = cc.rowStart[std::size_t(y)]; i < cc.rowStart[std::size_t(y + 1)]; ++i) {
            const int root = Find(parent, i);
            int& label = labelOfRoot[std::size_t(root)];
            if (label < 0) {
                label = int(cc.comps.size());
                TComponent c;
                c.left = cc.runs[std::size_t(i)].x0;
                c.right = cc.runs[std::size_t(i)].x1;
                c.top = y;
                c.bottom = y + 1;
                cc.comps.push_back(c);
            }
            TPixelRun& run = cc.runs[std::size_t(i)];
            run.label = label;
            TComponent& c = cc.comps[std::size_t(label)];
            const int n = run.x1 - run.x0;
            c.left = std::min(c.left, run.x0);
            c.right = std::max(c.right, run.x1);
            // Rows come in ascending order, so the latest row seen is the component's bottom.
            c.bottom = y + 1;
            c.area += n;
            // sum of x + 0.5 over the run
            c.sumX += double(n) * (double(run.x0) + double(run.x1)) * 0.5;
            c.sumY += double(n) * (double(y) + 0.5);
        }
    return cc;
}
