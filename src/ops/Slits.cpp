/*
 * Evens out vertical streaks in a band of columns. The blue byte is averaged per column over the
 * sampled rows, each column's shortfall from the brightest mean becomes a per-column correction,
 * and that correction is added to every page row in those columns, written as gray. Both passes
 * run inside CpuDispatch.
 */
#include "ops/Slits.h"

#include "ops/CpuFeatures.h"
#include "ops/PageRows.h"

#include <algorithm>
#include <vector>

namespace
{

void LiftRow(std::uint8_t* __restrict p, int n, const std::uint8_t* __restrict corr)
{
    for (int i = 0; i < n; ++i) {
        // The blue byte is the one read. The sum is capped at 255, so blue 250 with a correction
        // of 10 gives 255 rather than wrapping.
        int v = p[3 * i] + corr[i];
        v = v > 255 ? 255 : v;
        p[3 * i] = p[3 * i + 1] = p[3 * i + 2] = std::uint8_t(v);
    }
}

void AddBlue(const std::uint8_t* __restrict p, int n, std::uint32_t* __restrict sum)
{
    for (int i = 0; i < n; ++i)
        sum[i] += p[3 * i];
}

} // namespace

void RemoveSlits(TVelDIB& page, const TRect& rect)
{
    Require24Bit(page, "RemoveSlits");
    const int W = page.Width();
    const int H = page.Height();
    const int left = std::max(std::min(rect.left, rect.right), 0);
    const int right = std::min(std::max(rect.left, rect.right), W - 1);
    const int top = std::max(std::min(rect.top, rect.bottom), 0);
    const int bottom = std::min(std::max(rect.top, rect.bottom), H - 1);
    if (right < left || bottom < top)
        return;
    const int n = right - left + 1;
    // Both counts are at least 1 after the early return, so the division below never divides by
    // zero.
    const int a = bottom - top + 1;

    // At most 65535 rows of 255: the sums fit 32 bits.
    std::vector<std::uint32_t> sum(static_cast<std::size_t>(n), 0);
    CpuDispatch([&] {
        for (int y = top; y <= bottom; ++y)
            AddBlue(page.ScanLine(y) + std::size_t(left) * 3, n, sum.data());
    });
    int maxMean = 0;
    std::vector<int> mean(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Integer division truncates: a sum of 500 over 3 rows gives a mean of 166.
        mean[std::size_t(i)] = int(sum[std::size_t(i)] / std::uint32_t(a));
        maxMean = std::max(maxMean, mean[std::size_t(i)]);
    }
    std::vector<std::uint8_t> corr(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        corr[std::size_t(i)] = std::uint8_t(maxMean - mean[std::size_t(i)]);

    CpuDispatch([&] {
        // Every page row is lifted, not only the sampled rows.
        for (int y = 0; y < H; ++y)
            LiftRow(page.MutableScanLine(y) + std::size_t(left) * 3, n, corr.data());
    });
}
