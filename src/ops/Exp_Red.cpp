#include "ops/Exp_Red.h"

#include "ops/OpsCommon.h"
#include "ops/ParallelRows.h"
#include "ops/QbicKernels.h"

#include <algorithm>
#include <vector>

namespace {

struct TResizeJob {
    std::vector<const std::uint8_t*> src;
    std::vector<std::uint8_t*> dst;
    int w = 0, h = 0, w2 = 0, h2 = 0;
    std::int32_t stepX = 0, stepY = 0;
    std::vector<int> xi, fx;           // per destination column
    std::vector<int> cols;             // source columns the cubic methods read, ascending
    bool denseCols = false;            // cols covers most of the row: do the whole row
};

template <bool Colour>
void LinearRows(const TResizeJob& job, int first, int last)
{
    const int w = job.w;
    for (int j = first; j < last; ++j) {
        const std::int32_t posY = j * job.stepY;
        const int yi = int(std::uint32_t(posY) >> 8), fy = posY & 255;
        const int yb = yi + 1 < job.h ? yi + 1 : yi;
        const std::uint8_t* a = job.src[std::size_t(yi)];
        const std::uint8_t* b = job.src[std::size_t(yb)];
        std::uint8_t* out = job.dst[std::size_t(j)];
        for (int i = 0; i < job.w2; ++i, out += 3) {
            const int x = job.xi[std::size_t(i)], f = job.fx[std::size_t(i)];
            const int o0 = 3 * x, o1 = 3 * (x + 1 < w ? x + 1 : x);
            if constexpr (Colour) {
                qbic::Put(out, qbic::Lin(a[o0 + 2], a[o1 + 2], b[o0 + 2], b[o1 + 2], f, fy),
                          qbic::Lin(a[o0 + 1], a[o1 + 1], b[o0 + 1], b[o1 + 1], f, fy),
                          qbic::Lin(a[o0], a[o1], b[o0], b[o1], f, fy));
            } else {
                const int v = qbic::Lin(a[o0 + 2], a[o1 + 2], b[o0 + 2], b[o1 + 2], f, fy);
                qbic::Put(out, v, v, v);
            }
        }
    }
}

// The cubic methods are separable in the order they are defined: each column
// of a block is first interpolated vertically (and cut to a byte), then the
// four column results horizontally.  Within one destination row the vertical
// step depends only on the source column, so it is done once per column.
template <bool Colour, bool Clamp>
void CubicRows(const TResizeJob& job, int first, int last)
{
    const int w = job.w;
    std::vector<std::int16_t> vert(std::size_t(3 * w));
    for (int j = first; j < last; ++j) {
        const std::int32_t posY = j * job.stepY;
        const int yi = int(std::uint32_t(posY) >> 8), fy = posY & 255;
        int dy[4];
        qbic::BlockOffsets(yi, job.h, dy);
        const std::uint8_t* r0 = job.src[std::size_t(yi + dy[0])];
        const std::uint8_t* r1 = job.src[std::size_t(yi + dy[1])];
        const std::uint8_t* r2 = job.src[std::size_t(yi + dy[2])];
        const std::uint8_t* r3 = job.src[std::size_t(yi + dy[3])];
        const int* wy = qbic::kCubicWeights[std::size_t(fy)].data();
        const int w0 = wy[0], w1 = wy[1], w2 = wy[2], w3 = wy[3];
        auto cub = [&](int k) {
            int s = r0[k] * w0 + r1[k] * w1 + r2[k] * w2 + r3[k] * w3;
            s = s < 0 ? 0 : (s > 65535 ? 65535 : s);
            return std::int16_t(s >> 8);
        };
        if (job.denseCols) {
            std::int16_t* v = vert.data();
            for (int k = 0; k < 3 * w; ++k)
                v[k] = cub(k);
        } else {
            for (int x : job.cols) {
                if constexpr (Colour) {
                    vert[std::size_t(3 * x)] = cub(3 * x);
                    vert[std::size_t(3 * x + 1)] = cub(3 * x + 1);
                }
                vert[std::size_t(3 * x + 2)] = cub(3 * x + 2);
            }
        }
        std::uint8_t* out = job.dst[std::size_t(j)];
        const std::int16_t* v = vert.data();
        for (int i = 0; i < job.w2; ++i, out += 3) {
            const int x = job.xi[std::size_t(i)];
            int dx[4];
            qbic::BlockOffsets(x, w, dx);
            const int o0 = 3 * (x + dx[0]), o1 = 3 * x, o2 = 3 * (x + dx[2]), o3 = 3 * (x + dx[3]);
            const int* wx = qbic::kCubicWeights[std::size_t(job.fx[std::size_t(i)])].data();
            auto channel = [&](int ch) {
                int s = qbic::Cub4(v[o0 + ch], v[o1 + ch], v[o2 + ch], v[o3 + ch], wx);
                if constexpr (Clamp) {
                    const int p = r1[o1 + ch], q = r1[o2 + ch], t = r2[o1 + ch], u = r2[o2 + ch];
                    const int hi = std::max(std::max(p, q), std::max(t, u));
                    const int lo = std::min(std::min(p, q), std::min(t, u));
                    s = s > hi ? hi : (s < lo ? lo : s);
                }
                return s;
            };
            if constexpr (Colour) {
                qbic::Put(out, channel(2), channel(1), channel(0));
            } else {
                const int g = channel(2);
                qbic::Put(out, g, g, g);
            }
        }
    }
}

template <bool Colour>
void ResizeRows(int method, const TResizeJob& job, int first, int last)
{
    switch (method) {
    case 0: LinearRows<Colour>(job, first, last); break;
    case 1: CubicRows<Colour, false>(job, first, last); break;
    case 2: CubicRows<Colour, true>(job, first, last); break;
    default: break;
    }
}

} // namespace

TVelDIB ResizePage(const TVelDIB& page, int w2, int h2, int method, int colourKind,
                   const std::function<void()>& progressMark)
{
    Require24Bit(page, "ResizePage");
    if (w2 < 1 || h2 < 1)
        throw EVelDIBInvalidDIBPara("ResizePage: Invalid Size");
    TVelDIB out = TVelDIB::Blank(w2, h2, 24);
    TResizeJob job;
    job.w = page.Width();
    job.h = page.Height();
    job.w2 = w2;
    job.h2 = h2;
    job.stepX = std::int32_t(std::int64_t(job.w) * 256 / w2);
    job.stepY = std::int32_t(std::int64_t(job.h) * 256 / h2);
    job.src = ReadRows(page);
    job.dst = WriteRows(out);
    job.xi.resize(std::size_t(w2));
    job.fx.resize(std::size_t(w2));
    std::vector<char> needed(std::size_t(job.w), 0);
    for (int i = 0; i < w2; ++i) {
        const std::int32_t posX = i * job.stepX;
        const int x = int(std::uint32_t(posX) >> 8);
        job.xi[std::size_t(i)] = x;
        job.fx[std::size_t(i)] = posX & 255;
        int dx[4];
        qbic::BlockOffsets(x, job.w, dx);
        for (int c = 0; c < 4; ++c)
            needed[std::size_t(x + dx[c])] = 1;
    }
    for (int x = 0; x < job.w; ++x)
        if (needed[std::size_t(x)])
            job.cols.push_back(x);
    job.denseCols = 2 * job.cols.size() > std::size_t(job.w);

    const int step = std::max(1, h2 / 32);
    for (int j0 = 0; j0 < h2; j0 += step) {
        if (progressMark)
            progressMark();
        const int j1 = std::min(h2, j0 + step);
        ParallelRows(j1 - j0, [&](int a, int b) {
            if (colourKind == 0)
                ResizeRows<false>(method, job, j0 + a, j0 + b);
            else
                ResizeRows<true>(method, job, j0 + a, j0 + b);
        }, 4);
    }
    return out;
}

TExReThread::TExReThread(const TVelDIB& page, int width, int height, int colourKind, int method, QObject* parent)
    : QThread(parent), page_(page), width_(width), height_(height), colourKind_(colourKind), method_(method)
{
}

void TExReThread::run()
{
    progressText_.clear();
    try {
        result_ = ResizePage(page_, width_, height_, method_, colourKind_, [this] {
            progressText_ = QStringLiteral("■") + progressText_;
            Q_EMIT progress(progressText_);
        });
    } catch (const std::exception& e) {
        result_.AssignNothing();
        error_ = QString::fromUtf8(e.what());
    }
    page_.AssignNothing();
}
