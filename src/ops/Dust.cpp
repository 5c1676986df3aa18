/*
 * Removes specks from a 24-bit page. The luma plane is thresholded once, and dark and light
 * connected components are labelled on that one mask. Components no larger than the speck size in
 * either direction are chained into groups by union-find over a bucket grid. A group is removed
 * only when it has fewer than three members and none of them lies near a larger component. Each
 * removed speck is painted over with the colour just around it; dark specks go first, then light
 * ones, both judged from the mask and luma taken before any painting.
 */
#include "ops/Dust.h"

#include "ops/Components.h"
#include "ops/LumaPlane.h"
#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace
{

// Path halving: each step points a node at its grandparent, so later finds on the same chain are
// shorter.
int FindRoot(std::vector<int>& parent, int i)
{
    while (parent[std::size_t(i)] != i) {
        parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
        i = parent[std::size_t(i)];
    }
    return i;
}

// True when a component that is not small has a pixel within `reach` pixels
// (across and down) of c's bounding box.
bool NearLarger(const TComponents& cc, const std::vector<char>& small, const TComponent& c, int reach)
{
    // Rows are clamped to the label image, but columns need not be, since they are only compared
    // with run ends; rowStart is read at y + 1, so it holds one entry past the last row.
    const int y0 = std::max(0, c.top - reach), y1 = std::min(cc.height, c.bottom + reach);
    const int x0 = c.left - reach, x1 = c.right + reach;
    for (int y = y0; y < y1; ++y) {
        const auto first = cc.runs.begin() + cc.rowStart[std::size_t(y)];
        const auto last = cc.runs.begin() + cc.rowStart[std::size_t(y + 1)];
        // A row's runs must be sorted by x for partition_point: this finds the first run ending
        // after x0, and the loop walks on until a run starts at or past x1.
        auto it = std::partition_point(first, last, [&](const TPixelRun& r) { return r.x1 <= x0; });
        for (; it != last && it->x0 < x1; ++it)
            if (!small[std::size_t(it->label)])
                return true;
    }
    return false;
}

// Which components of cc are specks to remove.
std::vector<char> Specks(const TComponents& cc, int size)
{
    const std::size_t n = cc.comps.size();
    std::vector<char> small(n, 0);
    std::vector<int> smalls;
    // A component is small when both its width and its height are at most size.
    for (std::size_t i = 0; i < n; ++i)
        if (cc.comps[i].Width() <= size && cc.comps[i].Height() <= size) {
            small[i] = 1;
            smalls.push_back(int(i));
        }
    std::vector<char> remove(n, 0);
    if (smalls.empty())
        return remove;
    // For example, size 3 gives nearLarge 6 and nearSmall 12.
    const int nearLarge = 2 * size, nearSmall = 4 * size;

    // groups of specks, each within nearSmall of another of the group
    const int bucket = std::max(1, nearSmall + size);
    // Buckets are keyed by a component's top-left corner. Two small components within nearSmall of
    // each other have lefts and tops at most nearSmall + size apart, which is one bucket side, so
    // the 3 x 3 neighbourhood finds every such pair. With size 3 the side is 15.
    const int bcols = (cc.width + bucket - 1) / bucket, brows = (cc.height + bucket - 1) / bucket;
    std::vector<std::vector<int>> grid(std::size_t(bcols) * std::size_t(brows));
    auto bucketOf = [&](const TComponent& c, int& bc, int& br) {
        bc = std::min(bcols - 1, c.left / bucket);
        br = std::min(brows - 1, c.top / bucket);
    };
    for (std::size_t k = 0; k < smalls.size(); ++k) {
        int bc, br;
        bucketOf(cc.comps[std::size_t(smalls[k])], bc, br);
        grid[std::size_t(br) * std::size_t(bcols) + std::size_t(bc)].push_back(int(k));
    }
    std::vector<int> parent(smalls.size());
    std::iota(parent.begin(), parent.end(), 0);
    for (std::size_t k = 0; k < smalls.size(); ++k) {
        const TComponent& a = cc.comps[std::size_t(smalls[k])];
        int bc, br;
        bucketOf(a, bc, br);
        for (int r = std::max(0, br - 1); r <= std::min(brows - 1, br + 1); ++r)
            for (int c = std::max(0, bc - 1); c <= std::min(bcols - 1, bc + 1); ++c)
                for (int j : grid[std::size_t(r) * std::size_t(bcols) + std::size_t(c)]) {
                    // Each pair is looked at once, from its lower index.
                    if (std::size_t(j) <= k)
                        continue;
                    const TComponent& b = cc.comps[std::size_t(smalls[std::size_t(j)])];
                    const int gapX = std::max({0, b.left - a.right, a.left - b.right});
                    const int gapY = std::max({0, b.top - a.bottom, a.top - b.bottom});
                    if (gapX <= nearSmall && gapY <= nearSmall) {
                        const int ra = FindRoot(parent, int(k)), rb = FindRoot(parent, j);
                        if (ra != rb)
                            parent[std::size_t(std::max(ra, rb))] = std::min(ra, rb);
                    }
                }
    }
    std::vector<int> groupSize(smalls.size(), 0);
    std::vector<char> groupAnchored(smalls.size(), 0);
    for (std::size_t k = 0; k < smalls.size(); ++k) {
        const int root = FindRoot(parent, int(k));
        ++groupSize[std::size_t(root)];
        // NearLarger is skipped once the group is anchored, since one member near larger ink keeps
        // the whole group.
        if (!groupAnchored[std::size_t(root)] && NearLarger(cc, small, cc.comps[std::size_t(smalls[k])], nearLarge))
            groupAnchored[std::size_t(root)] = 1;
    }
    for (std::size_t k = 0; k < smalls.size(); ++k) {
        const int root = FindRoot(parent, int(k));
        // A lone speck or a pair goes; three or more within reach of one another, or any group
        // near a component that is not small, stays.
        if (groupSize[std::size_t(root)] < 3 && !groupAnchored[std::size_t(root)])
            remove[std::size_t(smalls[k])] = 1;
    }
    return remove;
}

// Paints a removed speck with the mean colour of the pixels just around it
// on the other side of the threshold; dark says which kind it is.
void Paint(TVelDIB& page, const TLumaPlane& Y, const TBytePlane& darkMask, const TComponent& c, bool dark,
           int threshold)
{
    const int W = Y.width, H = Y.height;
    // The sampled ring lies two pixels outside the bounding box, whose right and bottom are
    // exclusive, and is clamped to the page.
    const int rx0 = std::max(0, c.left - 2), rx1 = std::min(W, c.right + 2);
    const int ry0 = std::max(0, c.top - 2), ry1 = std::min(H, c.bottom + 2);
    double sum[3] = {0, 0, 0};
    int n = 0;
    auto consider = [&](int x, int y) {
        const int v = Y.Row(y)[x];
        // Only pixels on the other side of the threshold from the speck count, so the fill takes
        // its surroundings' colour, not the speck's.
        if (dark ? v <= threshold : v > threshold)
            return;
        const std::uint8_t* p = page.ScanLine(y) + 3 * std::size_t(x);
        for (int k = 0; k < 3; ++k)
            sum[k] += p[k];
        ++n;
    };
    for (int x = rx0; x < rx1; ++x) {
        consider(x, ry0);
        // A ring one row tall is sampled once, not twice.
        if (ry1 - 1 != ry0)
            consider(x, ry1 - 1);
    }
    for (int y = ry0 + 1; y < ry1 - 1; ++y) {
        consider(rx0, y);
        if (rx1 - 1 != rx0)
            consider(rx1 - 1, y);
    }
    std::uint8_t fill[3];
    for (int k = 0; k < 3; ++k)
        fill[k] = n ? std::uint8_t(std::lround(sum[k] / n)) : (dark ? 255 : 0);
    // Pixel bytes run blue, green, red, hence the reversed order passed to LumaRGB.
    const int fillLuma = LumaRGB(fill[2], fill[1], fill[0]);
    const std::uint8_t member = dark ? 1 : 0;
    // The painted box reaches one pixel past the bounding box. A pixel is filled when it lies
    // inside the box on the speck's side of the mask, or when it lies beyond the fill's luma in
    // the speck's direction, which covers a soft edge around it.
    for (int y = std::max(0, c.top - 1); y < std::min(H, c.bottom + 1); ++y) {
        std::uint8_t* p = page.MutableScanLine(y);
        for (int x = std::max(0, c.left - 1); x < std::min(W, c.right + 1); ++x) {
            const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom &&
                                darkMask[std::size_t(y) * std::size_t(W) + std::size_t(x)] == member;
            const int v = Y.Row(y)[x];
            const bool shaded = dark ? v < fillLuma : v > fillLuma;
            if (inside || shaded) {
                p[3 * x] = fill[0];
                p[3 * x + 1] = fill[1];
                p[3 * x + 2] = fill[2];
            }
        }
    }
}

} // namespace

int DefaultSpeckSize(const TVelDIB& page)
{
    // Longest side over 700, rounded, at least 1: a 3508 x 2480 page gives 5.
    return std::max(1, int(std::lround(double(std::max(page.Width(), page.Height())) / 700.0)));
}

TDespeckleResult DespecklePage(TVelDIB& page, int size)
{
    Require24Bit(page, "DespecklePage");
    if (size < 0)
        throw EVelDIBInvalidDIBPara("DespecklePage: the speck size must be 0 (from the page) or more");
    TDespeckleResult result;
    result.size = size == 0 ? DefaultSpeckSize(page) : size;
    TLevelHistogram hist;
    const TLumaPlane Y = MakeLumaPlane(page, &hist);
    const int W = Y.width, H = Y.height;
    std::uint64_t seen = 0;
    int paper = 255;
    // paper is the luma at which the brightest 5% of pixels begin, found by counting down from 255
    // until that share is reached.
    for (int v = 255; v >= 0; --v) {
        seen += hist[std::size_t(v)];
        if (double(seen) >= 0.05 * double(Y.px.size())) {
            paper = v;
            break;
        }
    }
    // Capping at three quarters of the paper level keeps anything lighter than that from counting
    // as dark; paper 240 caps the threshold at 180.
    const int threshold = std::min(OtsuThreshold(hist), paper * 3 / 4);
    TBytePlane dark(Y.px.size()); // every byte is written below
    ParallelRows(H, [&](int first, int last) {
        for (std::size_t i = std::size_t(first) * std::size_t(W); i < std::size_t(last) * std::size_t(W); ++i)
            dark[i] = Y.px[i] <= threshold ? 1 : 0;
    });

    // Both labellings and both speck lists are made before any pixel is painted, so removing one
    // speck cannot change which others qualify.
    const TComponents darkCC = LabelComponents(dark.data(), W, H, 1, true);
    const TComponents lightCC = LabelComponents(dark.data(), W, H, 0, false);
    const std::vector<char> darkGo = Specks(darkCC, result.size);
    const std::vector<char> lightGo = Specks(lightCC, result.size);
    page.MakeUnique();
    for (std::size_t i = 0; i < darkGo.size(); ++i)
        if (darkGo[i]) {
            Paint(page, Y, dark, darkCC.comps[i], true, threshold);
            ++result.darkRemoved;
        }
    for (std::size_t i = 0; i < lightGo.size(); ++i)
        if (lightGo[i]) {
            Paint(page, Y, dark, lightCC.comps[i], false, threshold);
            ++result.lightRemoved;
        }
    return result;
}
