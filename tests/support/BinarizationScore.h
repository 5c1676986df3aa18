// The measures of the document binarization contests, for the tests and the
// benchmarks: F-measure, PSNR and DRD of a black-and-white result against
// its ground truth.
//
// DRD (distance-reciprocal distortion): every pixel k that differs from the
// ground truth costs DRD_k = sum over its 5 x 5 neighbourhood of
// W(i, j) * |GT(i, j) - B(k)|, where W(i, j) = 1 / sqrt(di^2 + dj^2) (0 at the
// centre), normalised to sum 1, and neighbours outside the page cost nothing.
// DRD = sum DRD_k / NUBN, NUBN being the number of 8 x 8 blocks of the
// ground truth (whole blocks, from the top left) holding both ink and paper.
#pragma once

#include "image/VelDIB.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace binscore
{

struct TScore {
    double fMeasure = 0; // percent
    double psnr = 0;     // dB; 99 for a perfect result
    double drd = 0;
};

// ink and truth: width x height, 1 for ink, 0 for paper.
inline TScore Score(const std::vector<std::uint8_t>& ink, const std::vector<std::uint8_t>& truth, int W, int H)
{
    double weight[5][5];
    double total = 0;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            weight[i][j] = (i == 2 && j == 2) ? 0.0 : 1.0 / std::sqrt(double((i - 2) * (i - 2) + (j - 2) * (j - 2)));
            total += weight[i][j];
        }
    for (auto& row : weight)
        for (double& w : row)
            w /= total;

    auto at = [W](const std::vector<std::uint8_t>& m, int x, int y) { return m[std::size_t(y) * std::size_t(W) + x]; };
    double tp = 0, fp = 0, fn = 0, drdSum = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int b = at(ink, x, y), g = at(truth, x, y);
            tp += b && g;
            fp += b && !g;
            fn += !b && g;
            if (b == g)
                continue;
            for (int i = 0; i < 5; ++i)
                for (int j = 0; j < 5; ++j) {
                    const int xx = x + j - 2, yy = y + i - 2;
                    if (xx >= 0 && yy >= 0 && xx < W && yy < H && at(truth, xx, yy) != b)
                        drdSum += weight[i][j];
                }
        }
    int nubn = 0;
    for (int by = 0; by + 8 <= H; by += 8)
        for (int bx = 0; bx + 8 <= W; bx += 8) {
            int n = 0;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x)
                    n += at(truth, x, y);
            nubn += n > 0 && n < 64;
        }
    TScore s;
    const double precision = tp + fp > 0 ? tp / (tp + fp) : 0, recall = tp + fn > 0 ? tp / (tp + fn) : 0;
    s.fMeasure = precision + recall > 0 ? 200.0 * precision * recall / (precision + recall) : 0;
    const double mse = (fp + fn) / (double(W) * double(H));
    s.psnr = mse > 0 ? 10.0 * std::log10(1.0 / mse) : 99.0;
    s.drd = nubn > 0 ? drdSum / nubn : 0;
    return s;
}

// A black-and-white page (or a ground-truth image) as a mask: luma below 128
// is ink.
inline std::vector<std::uint8_t> InkOf(const TVelDIB& page)
{
    std::vector<std::uint8_t> m(std::size_t(page.Width()) * std::size_t(page.Height()));
    for (int y = 0; y < page.Height(); ++y) {
        const std::uint8_t* p = page.ScanLine(y);
        for (int x = 0; x < page.Width(); ++x)
            m[std::size_t(y) * std::size_t(page.Width()) + std::size_t(x)] =
                LumaRGB(p[3 * x + 2], p[3 * x + 1], p[3 * x]) < 128 ? 1 : 0;
    }
    return m;
}

} // namespace binscore
