#include "ops/Slits.h"

#include "ops/PageRows.h"

#include <algorithm>
#include <vector>

void RemoveSlits(TVelDIB& page, const TRect& rect)
{
    RequirePage24(page, "RemoveSlits");
    const int W = page.Width();
    const int H = page.Height();
    const int left = std::max(std::min(rect.left, rect.right), 0);
    const int right = std::min(std::max(rect.left, rect.right), W - 1);
    const int top = std::max(std::min(rect.top, rect.bottom), 0);
    const int bottom = std::min(std::max(rect.top, rect.bottom), H - 1);
    if (right < left || bottom < top)
        return;
    const int n = right - left + 1;
    const int a = bottom - top + 1;

    std::vector<std::int64_t> sum(std::size_t(n), 0);
    for (int y = top; y <= bottom; ++y) {
        const std::uint8_t* p = page.ScanLine(y) + std::size_t(left) * 3;
        for (int i = 0; i < n; ++i, p += 3)
            sum[std::size_t(i)] += p[0];
    }
    int maxMean = 0;
    std::vector<int> mean(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        mean[std::size_t(i)] = int(sum[std::size_t(i)] / a);
        maxMean = std::max(maxMean, mean[std::size_t(i)]);
    }
    std::vector<std::uint8_t> corr(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        corr[std::size_t(i)] = std::uint8_t(maxMean - mean[std::size_t(i)]);

    for (int y = 0; y < H; ++y) {
        std::uint8_t* p = page.MutableScanLine(y) + std::size_t(left) * 3;
        for (int i = 0; i < n; ++i, p += 3) {
            const int v = std::min(p[0] + corr[std::size_t(i)], 255);
            p[0] = p[1] = p[2] = std::uint8_t(v);
        }
    }
}
